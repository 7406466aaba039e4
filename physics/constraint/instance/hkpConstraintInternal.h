// The record an attached constraint has in its master entity's constraint array: what the island solve
// walks and the Jacobian builder reads. Kept by value, sorted by priority and the entities' uids.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpEntity;
class hkpConstraintInstance;
struct hkpConstraintAtom;

struct hkpConstraintInternal
{
    hkpConstraintInstance* m_constraint;
    hkpEntity* m_entities[2];
    const hkpConstraintAtom* m_atoms; // the outermost modifier, else the data's own run
    hkUint16 m_atomsSize;
    hkUint8 m_callbackRequest; // hkpConstraintCallbackRequest bits
    hkUint8 m_priority;
    hkUint16 m_sizeOfSchemas;
    hkUint16 m_numSolverResults;
    hkUint16 m_numSolverElemTemps;
    hkUint8 m_whoIsMaster; // 0: entity A, 1: entity B
    hkUint8 m_isNormalType;
    void* m_runtime; // in the master's runtime buffer, or null
    hkUint16 m_runtimeSize;
    hkUint16 m_slaveIndex;

    HK_FORCE_INLINE hkpEntity* getMasterEntity() const { return m_entities[m_whoIsMaster]; }
    HK_FORCE_INLINE hkpEntity* getSlaveEntity() const { return m_entities[1 - m_whoIsMaster]; }
};
static_assert(sizeof(hkpConstraintInternal) == 64, "constraint record at pointer size");

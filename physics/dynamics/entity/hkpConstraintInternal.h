// The record an entity keeps, by value, for every constraint it owns (its master constraints): what the
// island solve walks and the Jacobian builder reads. The constraint attachment fills it.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpConstraintInstance;
class hkpEntity;
struct hkpConstraintAtom;

struct hkpConstraintInternal
{
    hkpConstraintInstance* m_constraint;
    hkpEntity* m_entities[2];
    const hkpConstraintAtom* m_atoms;
    hkUint16 m_atomsSize;
    hkUint8 m_callbackRequest;
    hkUint8 m_priority;
    hkUint16 m_sizeOfSchemas;
    hkUint16 m_numSolverResults;
    hkUint16 m_numSolverElemTemps;
    hkUint8 m_whoIsMaster; // 0: entity A is the master
    hkUint8 m_isNormalType;
    void* m_runtime; // in the master's runtime buffer, null without one
    hkUint16 m_runtimeSize;
    hkUint16 m_slaveIndex; // in the slave entity's constraintsSlave
};

// 48 bytes with 4-byte pointers; the five pointers are widened here.
static_assert(sizeof(hkpConstraintInternal) == 64, "constraint record stride");

// What a constraint's atom run costs the solver: schema bytes, solver results and solver temps. Cost
// adjustments (a modifier that removes a constraint's schemas) are negative, so the counts are signed.
#pragma once

#include "physics/base/hkBaseTypes.h"

struct hkpConstraintAtom;

struct hkpConstraintInfo
{
    hkInt32 m_maxSizeOfSchema = 0; // the largest schema run one build writes at once (contacts only)
    hkInt32 m_sizeOfSchemas = 0;   // every schema byte, header included
    hkInt32 m_numSolverResults = 0;
    hkInt32 m_numSolverElemTemps = 0;
    const hkpConstraintAtom* m_atoms = HK_NULL;
    hkUint32 m_sizeOfAllAtoms = 0;

    void clear()
    {
        m_maxSizeOfSchema = 0;
        m_sizeOfSchemas = 0;
        m_numSolverResults = 0;
        m_numSolverElemTemps = 0;
    }
    void add(hkInt32 schemaBytes, hkInt32 results, hkInt32 temps)
    {
        m_sizeOfSchemas += schemaBytes;
        m_numSolverResults += results;
        m_numSolverElemTemps += temps;
    }
};

namespace hkpConstraintInfoUtil
{
// The header schema's share of every constraint's schema bytes.
constexpr hkInt32 kHeaderSchemaBytes = 32;

// Walks a run: the header's bytes plus each atom's cost; a contact atom first decides the whole info; a
// bridge, a modifier or a type the walk does not know ends it.
void getConstraintInfoFromAtoms(const hkpConstraintAtom* atoms, int byteSize, hkpConstraintInfo& info);

// The schema bytes, results and temps of a contact atom with n points.
void getContactCost(int numPoints, hkpConstraintInfo& info);

// The cost of the contact point that makes the count k: what adding it adds to an owner.
void getAddedContactPointCost(int k, hkpConstraintInfo& info);

// The callbackRequest bits a modifier asks for, and its cost adjustment added to info.
int getModifierFlags(const hkpConstraintAtom* modifier, hkpConstraintInfo& info);

// ORs getModifierFlags over a chain, from the head inwards.
int collectModifierFlags(const hkpConstraintAtom* head, hkpConstraintInfo& info);

// The innermost run of a modifier chain (the head itself when it is no modifier), with its byte size.
const hkpConstraintAtom* getTerminalAtom(const hkpConstraintAtom* head, int headSize, int& sizeOut);
} // namespace hkpConstraintInfoUtil

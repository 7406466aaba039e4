/*
 * Adds up what a constraint costs the solver, either by formula for a contact atom or by walking a
 * packed run of atoms with a cost table. Modifier adjustments are then applied on top of that
 * info, so the run's cost has to be filled in first: getConstraintInfoFromAtoms overwrites the
 * totals, while the modifier functions add to them.
 */
#include "physics/constraint/data/hkpConstraintInfo.h"

#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"

void hkpConstraintInfoUtil::getContactCost(int n, hkpConstraintInfo& info)
{
    // One point gives 4 * 48 = 192 schema bytes, 3 results and 4 temps. Two points give 3 * 48 +
    // 112 = 256, raised to 288 by the branch below, with 5 results and 6 temps.
    info.m_sizeOfSchemas = ((n & 1) + 3) * 48 + (n >> 1) * 112;
    info.m_maxSizeOfSchema = info.m_sizeOfSchemas + 32;
    info.m_numSolverResults = n + 2;
    info.m_numSolverElemTemps = n + 3;
    if (n >= 2)
    {
        info.m_sizeOfSchemas = info.m_maxSizeOfSchema;
        info.m_numSolverResults = n + 3;
        info.m_numSolverElemTemps = n + 4;
    }
}

void hkpConstraintInfoUtil::getAddedContactPointCost(int k, hkpConstraintInfo& info)
{
    info.m_maxSizeOfSchema = (k & 1) * 48 + (k >> 1) * 112 + 160;
    // These are the differences between neighbouring counts in getContactCost: going from 1 point
    // to 2 adds 288 - 192 = 96 bytes and 2 results. After that an odd count adds 48 and an even
    // one 64. Both formulas must change together, or an owner's totals drift from the real cost.
    info.m_sizeOfSchemas = (k == 2) ? 96 : ((k & 1) ? 48 : 64);
    info.m_numSolverResults = (k == 2) ? 2 : 1;
    info.m_numSolverElemTemps = info.m_numSolverResults;
}

void hkpConstraintInfoUtil::getConstraintInfoFromAtoms(const hkpConstraintAtom* atoms, int byteSize,
                                                       hkpConstraintInfo& info)
{
    info.m_atoms = atoms;
    info.m_sizeOfAllAtoms = hkUint32(byteSize);
    info.m_maxSizeOfSchema = 0;
    info.m_sizeOfSchemas = kHeaderSchemaBytes;
    info.m_numSolverResults = 0;
    info.m_numSolverElemTemps = 0;
    // With no run to read, the info keeps the header's bytes alone.
    if (!atoms || byteSize < int(sizeof(hkUint16))) return;

    if (atoms->m_type == TYPE_CONTACT)
    {
        if (byteSize < int(sizeof(hkpSimpleContactConstraintAtom))) return; // not a whole contact atom
        const hkpSimpleContactConstraintAtom* contact =
            reinterpret_cast<const hkpSimpleContactConstraintAtom*>(atoms);
        getContactCost(contact->m_numContactPoints, info);
        return;
    }

    const hkUint8* base = reinterpret_cast<const hkUint8*>(atoms);
    const hkUint8* p = base;
    const hkUint8* end = base + byteSize;
    while (p + sizeof(hkUint16) <= end)
    {
        hkUint16 type;
        memcpy(&type, p, sizeof(type));
        if (type == TYPE_INVALID)
        {
            // Continue at the next 16-byte boundary of the run (the run starts on one).
            hkUlong offset = hkUlong(p - base);
            // Offset 20 goes to 32, and offset 32 goes to 48, so the walk moves forward even from
            // a boundary.
            p = base + ((offset + 16) & ~hkUlong(15));
            continue;
        }
        if (type >= TYPE_NUM_TYPES) return;
        const hkpConstraintAtomCost& cost = hkpConstraintAtomTables::s_costs[type];
        // A zero size would also keep the walk from advancing.
        if (cost.m_size == 0) return; // bridge, contact past the first place, unassigned, modifiers
        // An atom cut off by the end of the run is not counted.
        if (p + cost.m_size > end) return;
        int multiplier = 1;
        // Packed runs leave atoms at any even offset: the axis counts are read as bytes.
        if (type == TYPE_ANG) multiplier = p[3];
        if (type == TYPE_ANG_FRICTION) multiplier = p[4];
        info.add(cost.m_schemaBytes * multiplier, cost.m_solverResults * multiplier,
                 cost.m_solverTemps * multiplier);
        p += cost.m_size;
    }
}

const hkpConstraintAtom* hkpConstraintInfoUtil::getTerminalAtom(const hkpConstraintAtom* head, int headSize,
                                                                int& sizeOut)
{
    sizeOut = headSize;
    const hkpConstraintAtom* atom = head;
    while (atom && atom->isModifierType())
    {
        const hkpModifierConstraintAtom* m = static_cast<const hkpModifierConstraintAtom*>(atom);
        // Each modifier knows its child's size, so the last one passed supplies the size of the
        // run that is returned.
        sizeOut = m->m_childSize;
        atom = m->m_child;
    }
    return atom;
}

int hkpConstraintInfoUtil::getModifierFlags(const hkpConstraintAtom* modifier, hkpConstraintInfo& info)
{
    switch (modifier->m_type)
    {
        case TYPE_MODIFIER_SOFT_CONTACT:
        case TYPE_MODIFIER_VISCOUS_SURFACE:
            return hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK;
        case TYPE_MODIFIER_MASS_CHANGER:
            // A header of its own and two set-mass schemas around the child's.
            info.m_sizeOfSchemas += kHeaderSchemaBytes + 64;
            return 0;
        case TYPE_MODIFIER_MOVING_SURFACE:
            // Two add-velocity schemas; the child's header replaces the one taken back.
            info.m_sizeOfSchemas += 80;
            return 0;
        case TYPE_MODIFIER_IGNORE_CONSTRAINT:
        {
            int size;
            // The head size of 0 is replaced by m_childSize, because the walk starts at a
            // modifier.
            const hkpConstraintAtom* run = getTerminalAtom(modifier, 0, size);
            if (!run || run->m_type == TYPE_CONTACT || run->m_type == TYPE_BRIDGE) return 0;
            hkpConstraintInfo runInfo;
            getConstraintInfoFromAtoms(run, size, runInfo);
            // The whole run is taken back, header included, so an info holding just that run's
            // cost falls to zero.
            info.add(-runInfo.m_sizeOfSchemas, -runInfo.m_numSolverResults, -runInfo.m_numSolverElemTemps);
            return 0;
        }
        default:
            return 0;
    }
}

int hkpConstraintInfoUtil::collectModifierFlags(const hkpConstraintAtom* head, hkpConstraintInfo& info)
{
    int flags = 0;
    for (const hkpConstraintAtom* atom = head; atom && atom->isModifierType();
         atom = static_cast<const hkpModifierConstraintAtom*>(atom)->m_child)
        flags |= getModifierFlags(atom, info);
    return flags;
}

/*
 * Grows a contact atom point by point and keeps three things in step with it: the pointer and size
 * held here, the constraint instance's link to the atom, and the owner's solver totals. A point's
 * id is a slot in m_idMgrA whose value is the point's index in the atom, so slots never shift when
 * another id is freed. Around an immediate solve the two modifier functions walk the same chain
 * and work as a pair: the first runs before the solve, the second after it with the same scratch
 * and normal.
 */
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"

namespace
{
int maxCapacityFor(int userDatasA, int userDatasB)
{
    // Integer division drops the remainder: if 100 bytes were allowed and a stride took 30, the
    // answer would be 3 points.
    return hkpSimpleContactConstraintAtom::MAX_PROPERTY_BYTES /
           hkpSimpleContactConstraintAtom::getPropertyStride(userDatasA, userDatasB);
}
} // namespace

hkpSimpleContactConstraintData::hkpSimpleContactConstraintData(hkpConstraintInstance* constraint,
                                                               int userDatasA, int userDatasB)
    : m_idMgrA(m_idInlineStorage, 8), m_constraint(constraint)
{
    m_atom = hkpSimpleContactConstraintAtom::allocateAtom(1, userDatasA, userDatasB,
                                                          maxCapacityFor(userDatasA, userDatasB));
    // A failed allocation leaves a null atom and size 0. The destructor, canBeReset and
    // getConstraintInfo accept that state, but addContactPoint and reset dereference the atom and
    // need it to exist.
    m_atomSize = m_atom ? m_atom->m_sizeOfAllAtoms : 0;
}

bool hkpSimpleContactConstraintData::canBeReset() const
{
    return getReferenceCount() == 1 && getAllocatedSize() != 0 && m_atom && !m_idMgrA.ownsStorage();
}

bool hkpSimpleContactConstraintData::reset(int userDatasA, int userDatasB)
{
    // Call this only after canBeReset has answered true, because the atom is read here without a
    // null test.
    const int size = hkpSimpleContactConstraintAtom::getAllocationSize(1, userDatasA, userDatasB);
    if (m_atom->m_sizeOfAllAtoms == size)
    {
        hkpSimpleContactConstraintAtom::initAtom(m_atom, 1, userDatasA, userDatasB,
                                                 maxCapacityFor(userDatasA, userDatasB));
    }
    else
    {
        hkpSimpleContactConstraintAtom* atom = hkpSimpleContactConstraintAtom::allocateAtom(
            1, userDatasA, userDatasB, maxCapacityFor(userDatasA, userDatasB));
        // The new atom is taken before the old one is freed, so a failure here leaves the data as
        // it was.
        if (!atom) return false;
        hkpSimpleContactConstraintAtom::freeAtom(m_atom);
        m_atom = atom;
    }
    m_atomSize = m_atom->m_sizeOfAllAtoms;
    m_idMgrA.clear();
    m_userData = 0;
    return true;
}

hkpSimpleContactConstraintData::~hkpSimpleContactConstraintData()
{
    if (m_atom) hkpSimpleContactConstraintAtom::freeAtom(m_atom);
}

void hkpSimpleContactConstraintData::getConstraintInfo(hkpConstraintInfo& infoOut) const
{
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(m_atom, m_atom ? m_atom->m_sizeOfAllAtoms : 0, infoOut);
}

void hkpSimpleContactConstraintData::setAtom(hkpSimpleContactConstraintAtom* atom)
{
    // Neither pointer is freed here, so the old atom's block stays the caller's concern. The new
    // atom must not be null, since its size is read at once.
    if (atom == m_atom) return;
    hkpSimpleContactConstraintAtom* old = m_atom;
    m_atom = atom;
    m_atomSize = atom->m_sizeOfAllAtoms;
    if (m_constraint) m_constraint->replaceChildAtoms(old, atom, atom->m_sizeOfAllAtoms);
}

hkUint16 hkpSimpleContactConstraintData::addContactPoint(hkpConstraintOwner* owner, hkContactPoint** pointOut,
                                                         hkpContactPointProperties** propertiesOut)
{
    hkpSimpleContactConstraintAtom* atom = m_atom;
    // The count before the add is also the new point's index: with 3 points present, the new one
    // lands at index 3 and makes the count 4.
    const int n = atom->m_numContactPoints;
    if (n >= atom->m_maxNumContactPoints) return INVALID_CONTACT_POINT_ID;
    atom->m_infoFlags |= hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY;

    hkpSimpleContactConstraintAtom* grown = hkpSimpleContactConstraintAtom::growAtom(atom);
    if (grown->m_numContactPoints != n + 1) return INVALID_CONTACT_POINT_ID; // out of memory
    hkpContactPointProperties* props = grown->getProperties(n);
    props->m_impulseApplied = 0.0f;
    props->m_internalSolverData = 0.0f;
    props->m_flags = hkpContactPointProperties::CONTACT_IS_NEW;
    // Solver path 2 alternates along a row of points whose m_maxImpulse is 0. Point 0 never gets
    // the flag here, point 1 gets it because point 0 lacks it, and point 2 does not because point
    // 1 has it. A previous point with a nonzero m_maxImpulse also leaves the flag off.
    if (n > 0)
    {
        const hkpContactPointProperties* prev = grown->getProperties(n - 1);
        if (!(prev->m_flags & hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2) &&
            prev->m_maxImpulse == 0)
            props->m_flags = hkpContactPointProperties::CONTACT_IS_NEW |
                             hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2;
    }
    *pointOut = grown->getContactPoints() + n;
    *propertiesOut = props;

    // The owner is charged only for the difference this point makes, so the cost is asked for the
    // new count n + 1. A null owner skips the totals.
    if (owner)
    {
        hkpConstraintInfo cost;
        hkpConstraintInfoUtil::getAddedContactPointCost(n + 1, cost);
        owner->addConstraintStatistics(m_constraint, cost);
    }
    if (grown != atom)
    {
        // Growing may have moved the atom, so the instance is given both the old and the new
        // address to relink.
        m_atom = grown;
        if (m_constraint) m_constraint->replaceChildAtoms(atom, grown, grown->m_sizeOfAllAtoms);
    }
    m_atomSize = grown->m_sizeOfAllAtoms;
    return allocateContactPointId(n);
}

hkUint16 hkpSimpleContactConstraintData::allocateContactPointId(int atomIndex)
{
    // A freed slot is used again before the array grows. With slots 0, 255, 1, 255 and atom index
    // 2, the search from the end finds slot 3 first, stores 2 there and returns id 3.
    for (int i = m_idMgrA.getSize() - 1; i >= 0; --i)
    {
        if (m_idMgrA[i] == FREE_ID)
        {
            m_idMgrA[i] = hkUint8(atomIndex);
            return hkUint16(i);
        }
    }
    m_idMgrA.pushBack(hkUint8(atomIndex));
    return hkUint16(m_idMgrA.getSize() - 1);
}

void hkpSimpleContactConstraintData::freeContactPointId(hkUint16 id)
{
    // The slot is marked free but not removed, so the ids after it keep their meaning. An id past
    // the end is ignored.
    if (id < m_idMgrA.getSize()) m_idMgrA[id] = FREE_ID;
}

void hkpSimpleContactConstraintData::applyModifiersBeforeBuild(
    const hkVector4& normal, hkpSimpleContactVelocities& velocitiesA, hkpSimpleContactBody& bodyA,
    hkpSimpleContactVelocities& velocitiesB, hkpSimpleContactBody& bodyB, hkVector4& surfaceVelocityInOut,
    ModifierScratch& scratch) const
{
    if (!m_constraint) return;
    // The walk runs from the outermost modifier inwards and stops at the first atom that is not a
    // modifier, or at a null child.
    for (const hkpConstraintAtom* a = m_constraint->m_constraintModifiers; a && a->isModifierType();
         a = static_cast<const hkpModifierConstraintAtom*>(a)->m_child)
    {
        switch (a->m_type)
        {
            case TYPE_MODIFIER_SOFT_CONTACT:
                // No case in this loop changes the velocities, so the saved values are those from
                // before the solve wherever this modifier stands in the chain.
                scratch.m_savedVelocities[0] = velocitiesA.m_linear;
                scratch.m_savedVelocities[1] = velocitiesA.m_angular;
                scratch.m_savedVelocities[2] = velocitiesB.m_linear;
                scratch.m_savedVelocities[3] = velocitiesB.m_angular;
                break;
            case TYPE_MODIFIER_MASS_CHANGER:
            {
                const auto* m = static_cast<const hkpMassChangerModifierConstraintAtom*>(a);
                // Mass and inertia are scaled in place, and several mass changers multiply
                // together. The function run after the solve does not receive the bodies, so this
                // scaling is not undone there.
                bodyA.m_invMass *= m->m_factorA;
                bodyA.m_invInertiaWorld.setMulScalar(m->m_factorA, bodyA.m_invInertiaWorld);
                bodyB.m_invMass *= m->m_factorB;
                bodyB.m_invInertiaWorld.setMulScalar(m->m_factorB, bodyB.m_invInertiaWorld);
                break;
            }
            case TYPE_MODIFIER_MOVING_SURFACE:
            {
                hkVector4 t;
                hkpSimpleConstraintContactSolver::getSurfaceVelocity(
                    static_cast<const hkpMovingSurfaceModifierConstraintAtom*>(a)->m_velocity, normal, t);
                surfaceVelocityInOut.add4(t);
                break;
            }
            default:
                break;
        }
    }
}

void hkpSimpleContactConstraintData::applyModifiersAfterSolve(const hkVector4& normal,
                                                              hkpSimpleContactVelocities& velocitiesA,
                                                              hkpSimpleContactVelocities& velocitiesB,
                                                              hkVector4& surfaceVelocityInOut,
                                                              const ModifierScratch& scratch) const
{
    if (!m_constraint) return;
    for (const hkpConstraintAtom* a = m_constraint->m_constraintModifiers; a && a->isModifierType();
         a = static_cast<const hkpModifierConstraintAtom*>(a)->m_child)
    {
        switch (a->m_type)
        {
            case TYPE_MODIFIER_SOFT_CONTACT:
            {
                const hkReal f = static_cast<const hkpSoftContactModifierConstraintAtom*>(a)->m_tau;
                hkVector4* v[4] = {&velocitiesA.m_linear, &velocitiesA.m_angular, &velocitiesB.m_linear,
                                   &velocitiesB.m_angular};
                for (int i = 0; i < 4; ++i)
                {
                    // The result is (1 - f) * saved + f * solved: with f = 0.25, a saved 4 and a
                    // solved 0 give 3. The sum is built in a temporary because the solved value is
                    // still needed after the saved part has been written.
                    hkVector4 blended;
                    blended.setMul4(1.0f - f, scratch.m_savedVelocities[i]);
                    blended.addMul4(f, *v[i]);
                    *v[i] = blended;
                }
                break;
            }
            case TYPE_MODIFIER_MOVING_SURFACE:
            {
                hkVector4 t;
                hkpSimpleConstraintContactSolver::getSurfaceVelocity(
                    static_cast<const hkpMovingSurfaceModifierConstraintAtom*>(a)->m_velocity, normal, t);
                // This cancels the earlier add4 only when the normal and the modifier's velocity
                // are the same as before the solve.
                surfaceVelocityInOut.sub4(t);
                break;
            }
            default:
                break;
        }
    }
}

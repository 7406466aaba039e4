// The contact atom (type 22): every contact point of one colliding pair, their property records and the
// builder's per-contact values, in one allocation that grows and shrinks with the number of points.
#pragma once

#include "physics/collide/agent/hkContactPoint.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"

// The property record of one contact point; the first 8 bytes are its solver-result slot.
struct hkpContactPointProperties
{
    enum Flags
    {
        CONTACT_IS_NEW = 1,
        CONTACT_USES_SOLVER_PATH2 = 2, // paired with the point before it
        // A new point still apart that bounces: its callbacks have run, and it stays new until the step
        // in which the bodies reach it, whose pre-solve callback bounces it.
        CONTACT_BOUNCE_PENDING = 4
    };

    hkReal m_impulseApplied;
    hkReal m_internalSolverData;
    hkUint32 m_userData;
    hkUint8 m_friction;    // hkUFloat8 code
    hkUint8 m_restitution; // restitution x 128
    hkUint8 m_maxImpulse;  // hkUFloat8 code, 0: no limit
    hkUint8 m_flags;
    hkReal m_internalDataA; // the recovery value the builder keeps (never above -FLT_EPSILON)
    // Followed by the user-data words of body A and body B.

    HK_FORCE_INLINE hkReal getRestitution() const { return hkReal(m_restitution) * (1.0f / 128.0f); }
};
static_assert(sizeof(hkpContactPointProperties) == 20, "property record");

struct alignas(16) hkpSimpleContactConstraintAtom : public hkpConstraintAtom
{
    enum
    {
        HEADER_SIZE = 48,
        MAX_PROPERTY_BYTES = 5120,
        INFO_FLAG_RADIUS_DIRTY = 4,
        MEMORY_CLASS = 4
    };

    hkUint16 m_sizeOfAllAtoms;
    hkUint16 m_numContactPoints;
    hkUint16 m_numReservedContactPoints; // capacity
    hkUint8 m_numUserDatasForBodyA;
    hkUint8 m_numUserDatasForBodyB;
    hkUint16 m_contactPointPropertiesStriding;
    hkUint16 m_maxNumContactPoints;
    hkUint16 m_pad;
    hkUint16 m_infoFlags;
    hkUint16 m_frictionAxis; // 3 until the builder chooses one
    hkReal m_contactRadius;
    hkReal m_frictionResults[6]; // appliedImpulse and residualError of friction rows 1, 2 and the angular row

    HK_FORCE_INLINE hkContactPoint* getContactPoints()
    {
        return reinterpret_cast<hkContactPoint*>(reinterpret_cast<hkUint8*>(this) + HEADER_SIZE);
    }
    HK_FORCE_INLINE hkUint8* getPropertiesBase()
    {
        return reinterpret_cast<hkUint8*>(this) + HEADER_SIZE + 32 * int(m_numReservedContactPoints);
    }
    HK_FORCE_INLINE hkpContactPointProperties* getProperties(int i)
    {
        return reinterpret_cast<hkpContactPointProperties*>(getPropertiesBase() +
                                                            i * m_contactPointPropertiesStriding);
    }

    static int getPropertyStride(int userDatasA, int userDatasB)
    {
        return 20 + 4 * (userDatasA + userDatasB);
    }
    static int getAllocationSize(int capacity, int userDatasA, int userDatasB)
    {
        return (((userDatasA + userDatasB) * 4 + 52) * capacity + 63) & ~15;
    }

    // The atom operations; atoms come from the thread memory with class 4.
    static hkpSimpleContactConstraintAtom* allocateAtom(int capacity, int userDatasA, int userDatasB,
                                                        int maxCapacity);
    static void freeAtom(hkpSimpleContactConstraintAtom* atom);
    // Writes the header of an empty atom of that capacity into a block of getAllocationSize bytes (what
    // allocateAtom does to the block it takes); the points and properties are left as they are.
    static void initAtom(hkpSimpleContactConstraintAtom* atom, int capacity, int userDatasA, int userDatasB,
                         int maxCapacity);
    static void copyAtom(hkpSimpleContactConstraintAtom* to, const hkpSimpleContactConstraintAtom* from);
    // Makes room for one more point (a new atom when full, capacity 2 max(n, 2) up to the maximum),
    // counts it and zero-fills its property record. Answers the atom, new or old.
    static hkpSimpleContactConstraintAtom* growAtom(hkpSimpleContactConstraintAtom* atom);
    // Halves the capacity when 2 (n + extra) fits in it; answers the atom, new or old.
    static hkpSimpleContactConstraintAtom* shrinkAtom(hkpSimpleContactConstraintAtom* atom, int extra);
};
static_assert(sizeof(hkpSimpleContactConstraintAtom) == 48, "contact atom header");

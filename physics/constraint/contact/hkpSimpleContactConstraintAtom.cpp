/*
 * Manages the single memory block that holds a pair's contact points, moving it to a larger or
 * smaller block as the number of points changes. The header comes first, then room for the points
 * up to the capacity, then the property records, so changing the capacity moves the records.
 * Growing and shrinking both allocate, copy and free in that order, and the caller must go on with
 * the returned pointer, because the old one may have been freed.
 */
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"

#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

hkpSimpleContactConstraintAtom* hkpSimpleContactConstraintAtom::allocateAtom(int capacity, int userDatasA,
                                                                             int userDatasB, int maxCapacity)
{
    const int size = getAllocationSize(capacity, userDatasA, userDatasB);
    auto* atom = static_cast<hkpSimpleContactConstraintAtom*>(
        hkThreadMemory::getInstance().allocateChunk(size, MEMORY_CLASS));
    if (!atom) return HK_NULL;
    initAtom(atom, capacity, userDatasA, userDatasB, maxCapacity);
    return atom;
}

// With capacity 4 and no user data the size is 48 + 4 x 32 + 4 x 20 = 256 bytes. It must fit 16
// bits, since freeAtom hands the stored size back to the allocator; without user data that allows
// 1259 points.
void hkpSimpleContactConstraintAtom::initAtom(hkpSimpleContactConstraintAtom* atom, int capacity,
                                              int userDatasA, int userDatasB, int maxCapacity)
{
    memset(static_cast<void*>(atom), 0, HEADER_SIZE);
    atom->m_type = TYPE_CONTACT;
    atom->m_sizeOfAllAtoms = hkUint16(getAllocationSize(capacity, userDatasA, userDatasB));
    atom->m_numContactPoints = 0;
    atom->m_numReservedContactPoints = hkUint16(capacity);
    atom->m_numUserDatasForBodyA = hkUint8(userDatasA);
    atom->m_numUserDatasForBodyB = hkUint8(userDatasB);
    atom->m_contactPointPropertiesStriding = hkUint16(getPropertyStride(userDatasA, userDatasB));
    atom->m_maxNumContactPoints = hkUint16(maxCapacity);
    atom->m_infoFlags = 0;
    atom->m_frictionAxis = 3;
}

void hkpSimpleContactConstraintAtom::freeAtom(hkpSimpleContactConstraintAtom* atom)
{
    hkThreadMemory::getInstance().deallocateChunk(atom, atom->m_sizeOfAllAtoms, MEMORY_CLASS);
}

// The target needs room for the source's points and the same user-data counts, or the strides
// would differ. The first 16 bytes are left out because they hold the target's own size and
// capacity.
void hkpSimpleContactConstraintAtom::copyAtom(hkpSimpleContactConstraintAtom* to,
                                              const hkpSimpleContactConstraintAtom* from)
{
    const hkUint8* src = reinterpret_cast<const hkUint8*>(from);
    memcpy(reinterpret_cast<hkUint8*>(to) + 16, src + 16, HEADER_SIZE - 16);
    to->m_numContactPoints = from->m_numContactPoints;
    const int n = from->m_numContactPoints;
    auto* f = const_cast<hkpSimpleContactConstraintAtom*>(from);
    memcpy(static_cast<void*>(to->getContactPoints()), f->getContactPoints(), size_t(32 * n));
    const int stride = from->m_contactPointPropertiesStriding;
    // Records are addressed through each atom's own capacity: going from 4 to 8 points moves their
    // start from byte 176 to byte 304.
    for (int i = 0; i < n; ++i) memcpy(to->getProperties(i), f->getProperties(i), size_t(stride));
}

// At the maximum, or when allocation fails, the atom comes back with its count unchanged, which is
// how a caller can tell that no point was added.
hkpSimpleContactConstraintAtom* hkpSimpleContactConstraintAtom::growAtom(hkpSimpleContactConstraintAtom* atom)
{
    const int n = atom->m_numContactPoints;
    if (n >= atom->m_numReservedContactPoints)
    {
        int capacity = 2 * (n > 2 ? n : 2);
        if (capacity > atom->m_maxNumContactPoints) capacity = atom->m_maxNumContactPoints;
        if (capacity <= n) return atom; // at the maximum: the caller refuses such a point
        hkpSimpleContactConstraintAtom* grown =
            allocateAtom(capacity, atom->m_numUserDatasForBodyA, atom->m_numUserDatasForBodyB,
                         atom->m_maxNumContactPoints);
        if (!grown) return atom;
        copyAtom(grown, atom);
        freeAtom(atom);
        atom = grown;
    }
    // The slot may hold bytes of a removed point or of a fresh block. The contact point itself is
    // not cleared.
    memset(atom->getProperties(n), 0, atom->m_contactPointPropertiesStriding);
    atom->m_numContactPoints = hkUint16(n + 1);
    return atom;
}

// The extra count keeps room for points still to come: capacity 8 with 3 points and 1 extra halves
// to 4, with 2 extra it stays. If allocation fails, the old atom remains in use.
hkpSimpleContactConstraintAtom*
hkpSimpleContactConstraintAtom::shrinkAtom(hkpSimpleContactConstraintAtom* atom, int extra)
{
    const int capacity = atom->m_numReservedContactPoints;
    if (2 * (atom->m_numContactPoints + extra) > capacity || capacity < 2) return atom;
    hkpSimpleContactConstraintAtom* shrunk =
        allocateAtom(capacity / 2, atom->m_numUserDatasForBodyA, atom->m_numUserDatasForBodyB,
                     atom->m_maxNumContactPoints);
    if (!shrunk) return atom;
    copyAtom(shrunk, atom);
    freeAtom(atom);
    return shrunk;
}

// The contact atom's layout, growth and shrink, point ids, and what adding points costs the owner.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Drives the contact constraint data and its atom through creation, growth, shrinking and id
// reuse, and checks what added points cost the owner. Points and their property records live in
// one allocation that is replaced when its capacity runs out, so the tests fetch the atom again
// after adding points. Point ids form a separate table that maps to atom indices. The last tests
// follow the owner's running totals and the refusal once the atom is full.
struct ContactFixture : public ::testing::Test
{
    hkMallocMemory memory;
    // Members are built in order and destroyed in reverse, so memory must stay declared before
    // threadMemory, which takes its address.
    hkScopedThreadMemory threadMemory{&memory};
};

struct CountingOwner : public hkpConstraintOwner
{
};
} // namespace

TEST_F(ContactFixture, StrideAndMaximumCapacityFollowTheUserData)
{
    struct Case
    {
        int userA, userB, stride, maxCapacity, allocation;
    };
    // The stride is 20 bytes plus 4 per user word of either body, and the capacity limit fits 5120
    // / stride rounded down: for 8 and 8, 20 + 64 = 84 gives 60. The allocation is 48 + 32 +
    // stride rounded up to 16, so 164 becomes 176.
    const Case cases[] = {{0, 0, 20, 256, 112},
                          {1, 1, 28, 182, 112},
                          {2, 0, 28, 182, 112},
                          {0, 3, 32, 160, 112},
                          {8, 8, 84, 60, 176}};
    for (const Case& c : cases)
    {
        hkpSimpleContactConstraintData data(HK_NULL, c.userA, c.userB);
        hkpSimpleContactConstraintAtom* atom = data.getAtom();
        EXPECT_EQ(atom->m_type, TYPE_CONTACT);
        EXPECT_EQ(atom->m_contactPointPropertiesStriding, c.stride);
        EXPECT_EQ(atom->m_maxNumContactPoints, c.maxCapacity);
        EXPECT_EQ(atom->m_numReservedContactPoints, 1);
        EXPECT_EQ(atom->m_sizeOfAllAtoms, c.allocation);
        EXPECT_EQ(data.m_atomSize, c.allocation);
        EXPECT_EQ(atom->m_frictionAxis, 3);
        EXPECT_EQ(atom->m_infoFlags, 0);
        EXPECT_EQ(atom->m_numUserDatasForBodyA, c.userA);
        // The last property record ends inside the allocation.
        EXPECT_LE(48 + 32 + c.stride, c.allocation);
    }
}

TEST_F(ContactFixture, CapacityGrowsOneFourEightSixteenAndKeepsPoints)
{
    for (int userData : {0, 1})
    {
        hkpSimpleContactConstraintData data(HK_NULL, userData, userData);
        std::vector<int> capacities;
        for (int i = 0; i < 17; ++i)
        {
            hkContactPoint* point;
            hkpContactPointProperties* props;
            hkUint16 id = data.addContactPoint(HK_NULL, &point, &props);
            EXPECT_EQ(id, i);
            // point and props lead into the current atom, which the next add may replace, so they
            // are filled at once.
            point->set(hkVector4(hkReal(i), 0, 0, 0), hkVector4(0, 1, 0, 0), -0.01f * hkReal(i));
            props->m_userData = hkUint32(100 + i);
            hkpSimpleContactConstraintAtom* atom = data.getAtom();
            if (capacities.empty() || capacities.back() != atom->m_numReservedContactPoints)
                capacities.push_back(atom->m_numReservedContactPoints);
            EXPECT_EQ(data.m_atomSize, atom->m_sizeOfAllAtoms);
            EXPECT_EQ(atom->m_infoFlags & 4, 4);
        }
        // The capacity changes at i = 1, 4, 8 and 16, when the atom is full, so 17 points are the
        // fewest that reach 32.
        EXPECT_EQ(capacities, (std::vector<int>{1, 4, 8, 16, 32}));
        hkpSimpleContactConstraintAtom* atom = data.getAtom();
        for (int i = 0; i < 17; ++i)
        {
            EXPECT_EQ(atom->getContactPoints()[i].getPosition()(0), hkReal(i));
            EXPECT_EQ(atom->getProperties(i)->m_userData, hkUint32(100 + i));
        }
        // Shrinking halves the capacity only while twice the points (plus the extra) still fit.
        atom->m_numContactPoints = 7;
        // Twice the sum of 7 points and 1 extra is 16, so 32 can be halved. The call may return a
        // different atom, so the data must be given the result.
        hkpSimpleContactConstraintAtom* shrunk = hkpSimpleContactConstraintAtom::shrinkAtom(atom, 1);
        EXPECT_EQ(shrunk->m_numReservedContactPoints, 16);
        data.setAtom(shrunk);
        EXPECT_EQ(hkpSimpleContactConstraintAtom::shrinkAtom(shrunk, 2), shrunk); // 2 x 9 > 16
        EXPECT_EQ(shrunk->getProperties(6)->m_userData, 106u);
        EXPECT_EQ(shrunk->getContactPoints()[6].getDistance(), -0.06f);
    }
}

TEST_F(ContactFixture, NewPointsArePairedWithAnUnpairedUncappedPredecessor)
{
    hkpSimpleContactConstraintData data(HK_NULL, 0, 0);
    hkContactPoint* point;
    hkpContactPointProperties* props;
    std::vector<int> flags;
    for (int i = 0; i < 5; ++i)
    {
        // The cap is set before point 3 is added because pairing is decided during the add.
        if (i == 3) data.getAtom()->getProperties(2)->m_maxImpulse = 7; // a capped point is never paired
        data.addContactPoint(HK_NULL, &point, &props);
        EXPECT_EQ(props->m_impulseApplied, 0.0f);
        EXPECT_EQ(props->m_internalSolverData, 0.0f);
    }
    for (int i = 0; i < 5; ++i) flags.push_back(data.getAtom()->getProperties(i)->m_flags);
    // The flag value 2 marks the second point of a pair. Point 1 pairs with 0; point 2 finds 1
    // already paired; point 3 finds 2 capped; point 4 pairs with 3.
    EXPECT_EQ(flags, (std::vector<int>{1, 3, 1, 1, 3}));
}

TEST_F(ContactFixture, PointIdsAreReusedFromTheEnd)
{
    hkpSimpleContactConstraintData data(HK_NULL, 0, 0);
    hkContactPoint* point;
    hkpContactPointProperties* props;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data.addContactPoint(HK_NULL, &point, &props), i);
    data.freeContactPointId(1);
    EXPECT_EQ(data.getAtomIndexOfId(1), hkpSimpleContactConstraintData::FREE_ID);
    EXPECT_EQ(data.addContactPoint(HK_NULL, &point, &props), 1);
    // Freeing an id leaves the three points in the atom, so the new point goes to index 3 although
    // its id is 1.
    EXPECT_EQ(data.getAtomIndexOfId(1), 3);
    data.freeContactPointId(0);
    data.freeContactPointId(2);
    EXPECT_EQ(data.allocateContactPointId(9), 2); // the last free entry first
    EXPECT_EQ(data.allocateContactPointId(10), 0);
    EXPECT_EQ(data.allocateContactPointId(11), 3);
    for (int i = 0; i < 20; ++i) data.allocateContactPointId(i); // past the inline storage
    // Ids 0 to 3 are all in use by now, so the 20 calls append ids 4 to 23, and id 23 holds the
    // last argument, 19.
    EXPECT_EQ(data.getNumIds(), 24);
    EXPECT_EQ(data.getAtomIndexOfId(23), 19);
}

TEST_F(ContactFixture, AddingPointsRaisesTheOwnersTotalsAndRelinksTheRecord)
{
    hkpConstraintInstance instance(hkUint8(1));
    hkpSimpleContactConstraintData data(&instance, 0, 0);
    hkpConstraintInternal record = {};
    record.m_atoms = data.getAtom();
    record.m_atomsSize = data.m_atomSize;
    instance.m_internal = &record;
    CountingOwner owner;
    hkpConstraintInfo start;
    data.getConstraintInfo(start);
    owner.addConstraintStatistics(&instance, start);
    EXPECT_EQ(record.m_sizeOfSchemas, 144);

    struct Step
    {
        int schemas, results, maximum;
    };
    // From 144 with no points, the schema size grows by 48, 96, 48, 64 and 48. The second point of
    // a pair costs more than the first.
    const Step steps[] = {{192, 3, 208}, {288, 5, 288}, {336, 6, 336}, {400, 7, 400}, {448, 8, 448}};
    for (const Step& s : steps)
    {
        hkContactPoint* point;
        hkpContactPointProperties* props;
        data.addContactPoint(&owner, &point, &props);
        EXPECT_EQ(owner.m_constraintInfo.m_sizeOfSchemas, s.schemas);
        EXPECT_EQ(owner.m_constraintInfo.m_numSolverResults, s.results);
        EXPECT_EQ(owner.m_constraintInfo.m_numSolverElemTemps, s.results + 1);
        EXPECT_GE(owner.m_constraintInfo.m_maxSizeOfSchema, s.maximum);
        EXPECT_EQ(record.m_sizeOfSchemas, s.schemas);
        EXPECT_EQ(record.m_atoms, data.getAtom()); // follows every reallocation
        EXPECT_EQ(record.m_atomsSize, data.getAtom()->m_sizeOfAllAtoms);
        // Recomputing the info from the atom must agree with the total built up add by add.
        hkpConstraintInfo direct;
        data.getConstraintInfo(direct);
        EXPECT_EQ(direct.m_sizeOfSchemas, s.schemas);
    }
    // record was declared after instance and is destroyed before it, so the pointer is cleared
    // while both still exist.
    instance.m_internal = HK_NULL;
}

TEST_F(ContactFixture, AFullAtomRefusesFurtherPoints)
{
    hkpSimpleContactConstraintData data(HK_NULL, 255, 255); // stride 2060: two points at most
    EXPECT_EQ(data.getAtom()->m_maxNumContactPoints, 2);
    hkContactPoint* point;
    hkpContactPointProperties* props;
    EXPECT_EQ(data.addContactPoint(HK_NULL, &point, &props), 0);
    EXPECT_EQ(data.addContactPoint(HK_NULL, &point, &props), 1);
    // The stride 20 + 4 x 510 = 2060 fits twice in 5120. The refusal must leave the two stored
    // points in place.
    EXPECT_EQ(data.addContactPoint(HK_NULL, &point, &props),
              hkpSimpleContactConstraintData::INVALID_CONTACT_POINT_ID);
    EXPECT_EQ(data.getAtom()->m_numContactPoints, 2);
}

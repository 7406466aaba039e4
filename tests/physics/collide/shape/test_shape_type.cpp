/*
 * Exercises the shape base layer without building a physics world: the lookup of type names, the
 * default answers of shape containers, what a root shape derives from its virtual methods, and
 * reference counting. Two small test types drive the middle part: ThreeKeys supplies the keys that
 * the container defaults walk, and Composite hands such a container out under a type chosen by the
 * test. Containers and children are borrowed pointers to locals, so each child is declared before
 * whatever points at it. The reference counting test installs a thread memory first, because it is
 * the one that allocates a shape.
 */
#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkRealUtil.h"
#include "physics/collide/util/hkpSortOperations.h"
#include "physics/collide/util/hkpSweptAabbInfo.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/collide/world/hkpConstraintTreeBodyInterface.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(hkpShapeType, NamesCoverBothEndsAndNothingBeyond)
{
    struct Case
    {
        int type;
        const char* name;
    };
    const Case cases[] = {
        {-1, "HK_SHAPE_ALL"},
        {0, "HK_SHAPE_INVALID"},
        {2, "HK_SHAPE_SPHERE"},
        {5, "HK_SHAPE_BOX"},
        {16, "HK_SHAPE_MAX_ID_COPROCESSOR"},
        {17, "HK_SHAPE_PACKED_CONVEX_VERTICES"},
        {32, "HK_SHAPE_USER2"},
    };
    for (const Case& c : cases)
    {
        // Asserted before the comparison because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(hkGetShapeTypeName(c.type), nullptr) << c.type;
        EXPECT_EQ(std::string(hkGetShapeTypeName(c.type)), c.name) << c.type;
    }
    // -2 and 33 lie one step outside the named range -1 to 32, so an off-by-one bound shows here.
    EXPECT_EQ(hkGetShapeTypeName(-2), nullptr);
    EXPECT_EQ(hkGetShapeTypeName(33), nullptr);
    EXPECT_EQ(hkGetShapeTypeName(1 << 30), nullptr);
}

TEST(hkpShapeType, EveryTypeHasADistinctName)
{
    // Starting b at a + 1 compares each pair once. Two null names count as equal strings, so a
    // second type without a name fails as well.
    for (int a = HK_SHAPE_ALL; a < HK_SHAPE_TYPE_COUNT; ++a)
        for (int b = a + 1; b < HK_SHAPE_TYPE_COUNT; ++b)
            EXPECT_STRNE(hkGetShapeTypeName(a), hkGetShapeTypeName(b)) << a << " " << b;
}

} // namespace

#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/hkTestMemory.h"

namespace
{

// Keys 3, 9 and 12, each naming the same sphere.
struct ThreeKeys : hkpShapeContainer
{
    // The count must stay within 0 to 3, since a larger one would read past m_keys. The child is
    // not owned.
    explicit ThreeKeys(const hkpShape* child, int count = 3) : m_child(child), m_count(count) {}
    hkpShapeKey getFirstKey() const override { return m_count ? m_keys[0] : HK_INVALID_SHAPE_KEY; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        // With three keys the walk goes 3, 9, 12, invalid. The last key and an unknown key both
        // end it.
        for (int i = 0; i + 1 < m_count; ++i)
            if (m_keys[i] == key) return m_keys[i + 1];
        return HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return m_child; }
    const hkpShape* m_child;
    int m_count;
    hkpShapeKey m_keys[3] = {3, 9, 12};
};

// A root shape that offers a container, typed as a collection or not.
struct Composite : hkpShape
{
    Composite(hkpShapeType type, const hkpShapeContainer* c) : hkpShape(type), m_container(c) {}
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4&) const override { return 0.0f; }
    const hkpShapeContainer* getContainer() const override { return m_container; }
    int calcSizeForLocalCopy(const void*, int) const override { return -1; }
    // The box has a different middle on each axis, so swapped axes show up. Only the translation
    // of t is applied; its rotation is ignored.
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        out.m_min.set(1.0f, 2.0f, 3.0f);
        out.m_max.set(3.0f, 6.0f, 3.0f);
        out.m_min.add4(t.translation);
        out.m_max.add4(t.translation);
        out.expandBy(tolerance);
    }
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    const hkpShapeContainer* m_container;
};

TEST(hkpShapeContainer, DefaultsCountKeysAndAnswerForEveryKey)
{
    hkpSphereShape sphere(1.0f);
    ThreeKeys three(&sphere), none(&sphere, 0);
    EXPECT_EQ(three.getNumChildShapes(), 3);
    EXPECT_EQ(none.getNumChildShapes(), 0);
    EXPECT_EQ(three.getCollisionFilterInfo(9), 0u);
    EXPECT_TRUE(three.childKeyQuery(12));
    EXPECT_TRUE(three.isWeldingEnabled());

    hkpSingleShapeContainer single(&sphere);
    EXPECT_EQ(single.getNumChildShapes(), 1);
    EXPECT_EQ(single.getFirstKey(), 0u);
    EXPECT_EQ(single.getNextKey(0), HK_INVALID_SHAPE_KEY);
    hkpShapeContainer::ShapeBuffer buffer;
    EXPECT_EQ(single.getChildShape(0, buffer), &sphere);
    EXPECT_EQ(alignof(hkpShapeContainer::ShapeBuffer), 16u);
    EXPECT_EQ(sizeof(hkpShapeContainer::ShapeBuffer), 512u);
}

TEST(hkpShape, RootChildCountsAndTheCentreOfTheLocalBox)
{
    hkpSphereShape sphere(1.0f);
    ThreeKeys three(&sphere);
    // All three share one container, so the type alone decides: the mopp reports 0 children
    // although it offers the same three keys.
    Composite collection(HK_SHAPE_COLLECTION, &three), list(HK_SHAPE_LIST, &three),
        mopp(HK_SHAPE_MOPP, &three);
    EXPECT_EQ(collection.getNumChildShapesOfRoot(), 3);
    EXPECT_EQ(list.getNumChildShapesOfRoot(), 3);
    EXPECT_EQ(mopp.getNumChildShapesOfRoot(), 0);
    EXPECT_EQ(sphere.getNumChildShapesOfRoot(), 0);
    hkVector4 centre;
    collection.getCentreOfLocalAabb(centre);
    // The middle of (1, 2, 3) and (3, 6, 3) is (2, 4, 3), exact in floats, hence the zero
    // tolerance.
    EXPECT_TRUE(centre.equals3(hkVector4(2.0f, 4.0f, 3.0f), 0.0f));
    EXPECT_EQ(collection.getUserData(), 0u);
    EXPECT_EQ(collection.getReferenceCount(), 1);
}

TEST(hkpShape, CountingTouchesOnlyShapesFromTheLibrarysNew)
{
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory(&memory);
    hkpSphereShape onStack(1.0f);
    EXPECT_EQ(onStack.m_memSizeAndFlags, 0);
    // The count starts at 1, so three removals would destroy a counted object. With a recorded
    // size of 0 they change nothing.
    for (int i = 0; i < 3; ++i) onStack.removeReference();
    onStack.addReference();
    EXPECT_EQ(onStack.getReferenceCount(), 1);

    hkpSphereShape* counted = new hkpSphereShape(1.0f);
    EXPECT_EQ(counted->m_memSizeAndFlags, sizeof(hkpSphereShape));
    counted->addReference();
    EXPECT_EQ(counted->getReferenceCount(), 2);
    // The count goes from 2 to 1 here, and the next call takes it to 0.
    counted->removeReference();
    counted->removeReference(); // freed: the sanitizer build sees any use after this
}

} // namespace

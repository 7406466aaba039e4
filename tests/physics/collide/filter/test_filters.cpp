/*
 * Checks what the collision filters and the null broad phase listener answer when nothing has been
 * set up for them. The null filter is asked through its four base interfaces and then destroyed
 * through each of them, while the convex list filter is tried with and without a lookup function.
 * That lookup is static state shared by all tests here, so a test that binds it has to unbind it
 * again. A scoped test memory opens each test body and therefore outlives the objects made after
 * it.
 */
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/filter/hkpDefaultConvexListFilter.h"
#include "physics/collide/filter/hkpNullBroadPhaseListener.h"
#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/util/hkAabb.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

namespace
{

// The records the null filter is handed but never reads: storage of the right alignment stands in for the
// inputs of the layers above.
struct alignas(16) OpaqueInput
{
    char m_bytes[512] = {};
};
template<typename T>
const T& opaque(const OpaqueInput& input)
{
    // No T is ever constructed here. The reference may be passed along, but a callee that read a
    // member through it would get raw zero bytes.
    return *reinterpret_cast<const T*>(&input);
}

// A container without children: iteration ends at the first key and a lookup gives null. The child
// keys 0, 1, 3 and 7 used below name nothing in it, so a filter that fetched a child would have no
// shape to work on.
struct EmptyContainer : hkpShapeContainer
{
    hkpShapeKey getFirstKey() const override { return HK_INVALID_SHAPE_KEY; }
    hkpShapeKey getNextKey(hkpShapeKey) const override { return HK_INVALID_SHAPE_KEY; }
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return nullptr; }
};

TEST(hkpNullCollisionFilter, EnablesEveryPairChildAndRayAndKeepsEveryKey)
{
    hkScopedTestMemory memory;
    hkpNullCollisionFilter* filter = new hkpNullCollisionFilter();
    EXPECT_EQ(filter->m_type, hkUint32(hkpCollisionFilter::HK_FILTER_NULL)); // type word 1
    EXPECT_EQ(filter->getReferenceCount(), 1);
    hkpCollidable a, b;
    OpaqueInput input;
    EmptyContainer container;
    hkpShapeRayCastInput rayInput;
    // Calling through base references selects one interface's overloads at a time, the way a
    // caller that holds only that interface sees the filter.
    const hkpCollidableCollidableFilter& pairs = *filter;
    const hkpShapeCollectionFilter& children = *filter;
    const hkpRayShapeCollectionFilter& rayChildren = *filter;
    const hkpRayCollidableFilter& rays = *filter;
    const hkpCollisionInput& collisionInput = opaque<hkpCollisionInput>(input);
    EXPECT_TRUE(pairs.isCollisionEnabled(a, b));
    EXPECT_TRUE(children.isCollisionEnabled(collisionInput, a, b, container, container, 0, 1));
    EXPECT_TRUE(children.isCollisionEnabled(collisionInput, a, b, container, 3));
    EXPECT_TRUE(rayChildren.isCollisionEnabled(rayInput, opaque<hkpShape>(input), container, 7));
    EXPECT_TRUE(rays.isCollisionEnabled(opaque<hkpWorldRayCastInput>(input), a));
    hkpShapeKey keys[5] = {1, 2, 3, 4, 5};
    hkAabb box;
    // The result is the number of keys kept: 5 in and 5 back means none was dropped.
    EXPECT_EQ(children.numShapeKeyHitsLimit(collisionInput, a, b, nullptr, box, keys, 5), 5);
    filter->removeReference();
}

// Counts its own destruction through the pointer, so the pointed-to int has to outlive the filter.
struct CountedFilter : hkpNullCollisionFilter
{
    explicit CountedFilter(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedFilter() override { ++*m_destroyed; }
    int* m_destroyed;
};

TEST(hkpCollisionFilter, DestroyingThroughAnyInterfaceDestroysTheWholeObjectOnce)
{
    hkScopedTestMemory memory;
    for (int via = 0; via < 5; ++via)
    {
        int destroyed = 0;
        CountedFilter* filter = new CountedFilter(&destroyed);
        // The size must be that of the most derived object, although CountedFilter overrides
        // nothing but the destructor.
        EXPECT_EQ(filter->getAllocatedSize(), int(sizeof(CountedFilter)));
        switch (via)
        {
            case 0:
                // Deleting through a base pointer reaches ~CountedFilter only if that base has a
                // virtual destructor, which must also recover the start of the whole object.
                delete static_cast<hkpCollidableCollidableFilter*>(filter);
                break;
            case 1:
                delete static_cast<hkpShapeCollectionFilter*>(filter);
                break;
            case 2:
                delete static_cast<hkpRayShapeCollectionFilter*>(filter);
                break;
            case 3:
                delete static_cast<hkpRayCollidableFilter*>(filter);
                break;
            default:
                filter->removeReference();
                break; // the world's last reference
        }
        // A 0 would mean the derived destructor was skipped, a 2 that it ran twice.
        EXPECT_EQ(destroyed, 1) << via;
    }
}

TEST(hkpNullBroadPhaseListener, IgnoresEveryPair)
{
    hkScopedTestMemory memory;
    hkpNullBroadPhaseListener listener;
    hkpBroadPhasePair pair = {nullptr, nullptr};
    listener.addPairs(pair);
    listener.removePairs(pair);
    EXPECT_EQ(pair.m_a, nullptr);
    emptyStepHook();
    emptyStepHook2();
}

// The type-family test itself belongs with the collision dispatcher, which provides the families; here only
// the unbound state is pinned.
TEST(hkpDefaultConvexListFilter, WithoutTheDispatcherBoundEveryShapeMeetsTheListNormally)
{
    hkScopedTestMemory memory;
    // An assertion, because a lookup left bound by another test would void the premise of this
    // one.
    ASSERT_EQ(hkpDefaultConvexListFilter::getTypeFamilyLookup(), nullptr);
    hkpDefaultConvexListFilter* filter = new hkpDefaultConvexListFilter();
    hkpCollidable a, b;
    OpaqueInput input;
    EXPECT_EQ(filter->getConvexListCollisionType(a, b, opaque<hkpCollisionInput>(input)),
              hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL);
    filter->removeReference();
}

// A stand-in for the dispatcher's family table: boxes are counted in the tree family.
hkUint32 boxesAreTrees(const hkpCollisionInput&, int shapeType)
{
    // The answer is a mask with one bit per shape type, so a type can belong to several families.
    return shapeType == HK_SHAPE_BOX ? (1u << HK_SHAPE_BV_TREE) : (1u << HK_SHAPE_CONVEX);
}

TEST(hkpDefaultConvexListFilter, AnOtherShapeOfTheTreeFamilyMeetsTheListAsAList)
{
    hkScopedTestMemory memory;
    hkpDefaultConvexListFilter::setTypeFamilyLookup(&boxesAreTrees);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1, 1, 1), 0.05f);
    hkpDefaultConvexListFilter filter;
    hkpCdBody list, other(box), none;
    OpaqueInput input;
    EXPECT_EQ(filter.getConvexListCollisionType(list, other, opaque<hkpCollisionInput>(input)),
              hkpConvexListFilter::TREAT_CONVEX_LIST_AS_LIST);
    EXPECT_EQ(filter.getConvexListCollisionType(list, none, opaque<hkpCollisionInput>(input)),
              hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL); // no shape
    // The same pair now gives NORMAL instead of LIST, so the filter consults the lookup on each
    // call and does not keep the one bound when it was built.
    hkpDefaultConvexListFilter::setTypeFamilyLookup(nullptr);
    EXPECT_EQ(filter.getConvexListCollisionType(list, other, opaque<hkpCollisionInput>(input)),
              hkpConvexListFilter::TREAT_CONVEX_LIST_AS_NORMAL);
    box->removeReference();
}

} // namespace

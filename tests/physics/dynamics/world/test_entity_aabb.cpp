/*
 * Checks how the box of a body becomes an unsigned integer record: a static box for the pose at
 * the end of the step, plus expansion bytes under one common shift that reach over the rest of the
 * motion. Most fixture tests edit the motion state by hand, call updateAabb and compare the record
 * with float boxes sent through convertAabbToUint32. Others call the expansion, conversion and
 * sort helpers directly. The last test integrates a whole field of boxes and samples poses along
 * each sweep.
 */
#include <gtest/gtest.h>

#include "physics/collide/util/hkAabb.h"
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/dynamics/hkpTestWorld.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace hkpEntityAabbUtil;

namespace
{
class hkpEntityAabbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f));
        m_body =
            new hkpRigidBody(hkpTestBoxBodyInfo(m_box, hkVector4(0.5f, 0.5f, 0.5f), hkVector4(10, 20, 30)));
        // The body has to be in the world, since updateAabb does nothing for a body outside one.
        m_world.addEntity(m_body);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: out of the world first, then the body's reference, then the
        // shape's.
        m_world.removeEntity(m_body);
        m_body->removeReference();
        m_box->removeReference();
    }

    const hkpCollidableBoundingVolumeData& volume() const
    {
        return m_body->getCollidable()->m_boundingVolumeData;
    }
    // A float box in the world's integer space.
    void toIntegers(const hkAabb& aabb, hkUint32 mn[3], hkUint32 mx[3]) const
    {
        convertAabbToUint32(aabb, m_world.m_input.m_aabb32Info, mn, mx);
    }
    // Integer units per unit of length, read from x; dividing an integer difference by it gives a
    // distance.
    hkReal scale() const { return m_world.m_input.m_aabb32Info.m_bitScale(0); }
    // The swept box of the stored record: the static box grown by the expansion bytes.
    void sweptIntegers(hkUint32 mn[3], hkUint32 mx[3]) const
    {
        const hkpCollidableBoundingVolumeData& v = volume();
        for (int i = 0; i < 3; ++i)
        {
            // The byte is widened before the shift, so the sum stays in unsigned 32-bit
            // arithmetic. A byte of 0x80 with shift 4 moves the side out by 0x800 units.
            mn[i] = v.m_min[i] - (hkUint32(v.m_expansionMin[i]) << v.m_expansionShift);
            mx[i] = v.m_max[i] + (hkUint32(v.m_expansionMax[i]) << v.m_expansionShift);
        }
    }

    hkScopedTestMemory m_memory;
    // The second argument is the collision tolerance; half of it, 0.05, is the margin that the
    // tests below add to each side of a box.
    hkpTestWorld m_world{1000.0f, 0.1f};
    hkpTestBoxShape* m_box = nullptr;
    hkpRigidBody* m_body = nullptr;
};
} // namespace

TEST_F(hkpEntityAabbTest, BodyAtRestHasNoExpansion)
{
    m_body->updateAabb();
    const hkpCollidableBoundingVolumeData& v = volume();
    // On x this is 10 - 0.5 - 0.05 = 9.45 up to 10 + 0.5 + 0.05 = 10.55.
    hkAabb expected(hkVector4(9.45f, 19.45f, 29.45f), hkVector4(10.55f, 20.55f, 30.55f)); // tolerance / 2
    hkUint32 mn[3], mx[3];
    toIntegers(expected, mn, mx);
    for (int i = 0; i < 3; ++i)
    {
        // Two units of room absorb float rounding on the way to integers.
        EXPECT_NEAR(double(v.m_min[i]), double(mn[i]), 2.0);
        EXPECT_NEAR(double(v.m_max[i]), double(mx[i]), 2.0);
        EXPECT_EQ(v.m_expansionMin[i], 0);
        EXPECT_EQ(v.m_expansionMax[i], 0);
    }
    EXPECT_EQ(v.m_expansionShift, 0);
}

TEST_F(hkpEntityAabbTest, LinearMotionWidensTowardTheStart)
{
    // Moved by +2 along x during the step.
    hkMotionState& ms = *m_body->getMotionState();
    // Only the start is moved back, from x = 10 to x = 8; the end pose, and with it the static
    // box, stays where it was. The sweep therefore has to show up in the expansion alone.
    ms.sweptTransform.centerOfMass0(0) -= 2.0f;
    ms.sweptTransform.centerOfMass1(3) = 60.0f;
    m_body->updateAabb();
    hkUint32 smin[3], smax[3];
    sweptIntegers(smin, smax);
    const hkpCollidableBoundingVolumeData& v = volume();
    const double covered = double(v.m_min[0] - smin[0]) / double(scale());
    EXPECT_GE(covered, 2.0 * (1.0 - 1.0 / 256.0)) << "the two units, less the rounding of the shift";
    // Dropping low bits can only shorten the reach, so more than two units would mean a sweep that
    // is too wide.
    EXPECT_LE(covered, 2.0);
    // The end pose is already the farthest point toward +x, so that side needs nothing.
    EXPECT_EQ(v.m_expansionMax[0], 0);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(v.m_expansionMin[i], 0);
}

TEST_F(hkpEntityAabbTest, RotationStaysInsideTheRadiusSphereAndCoversTheShape)
{
    // 100 radians is about 16 turns: an expansion that simply grew with the angle would burst the
    // sphere, so this case shows that it is capped. Each pass sets the angle anew and updates the
    // same body.
    for (hkReal angle : {0.1f, 1.0f, 3.0f, 100.0f})
    {
        SCOPED_TRACE(angle);
        hkMotionState& ms = *m_body->getMotionState();
        // The axis is z, and the fourth component carries the size of the angle.
        ms.deltaAngle.set(0, 0, angle, angle);
        m_body->updateAabb();
        hkUint32 smin[3], smax[3];
        sweptIntegers(smin, smax);
        const hkVector4& c = ms.sweptTransform.centerOfMass1;
        // The radius gets the same half tolerance as the box, or the margin alone could push the
        // record outside the sphere.
        const hkReal r = ms.objectRadius + 0.05f;
        hkAabb sphere(c, c);
        sphere.expandBy(r);
        hkUint32 spMin[3], spMax[3];
        toIntegers(sphere, spMin, spMax);
        const hkpCollidableBoundingVolumeData& v = volume();
        for (int i = 0; i < 3; ++i)
        {
            // The shift rounds the stored expansion down, so the record can only be tighter.
            EXPECT_GE(smin[i] + 1, spMin[i]);
            EXPECT_LE(smax[i], spMax[i] + 1);
            // Whatever the rounding, the swept box may never be smaller than the static one.
            EXPECT_LE(smin[i], v.m_min[i]);
            EXPECT_GE(smax[i], v.m_max[i]);
        }
        if (angle >= 1.0f)
        {
            // A full turn reaches the sphere: the box of the unit cube grows on x and y.
            EXPECT_GT(v.m_expansionMin[0], 0);
            EXPECT_GT(v.m_expansionMax[1], 0);
        }
    }
}

// The shift is the smallest that brings the largest difference down to a byte. 0xff fits as it is;
// 0x100 needs shift 1 and becomes 0x80; 0x7ff >> 3 is 0xff, while 0x800 has one bit more and needs
// shift 4, giving 0x80.
TEST(hkpEntityAabbExpansion, ShiftBoundaries)
{
    struct Case
    {
        hkUint32 diff;
        int shift;
        int byte;
    };
    const Case cases[] = {{0, 0, 0},        {0xff, 0, 0xff},   {0x100, 1, 0x80},
                          {0x1ff, 1, 0xff}, {0x7ff, 3, 0xff},  {0x800, 4, 0x80},
                          {0xfff, 4, 0xff}, {0x8000, 8, 0x80}, {0x7fffffff, 23, 0xff}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.diff);
        // Starting at 0x80000000 leaves room to subtract even 0x7fffffff without wrapping below
        // zero. The other axes have no difference, so the shift depends on c.diff alone.
        const hkUint32 smin[3] = {0x80000000u, 100, 100}, smax[3] = {0x80000000u, 200, 200};
        const hkUint32 wmin[3] = {0x80000000u - c.diff, 100, 100}, wmax[3] = {0x80000000u, 200, 200};
        hkUint8 emin[3], emax[3], shift;
        calcExpansion(smin, smax, wmin, wmax, emin, shift, emax);
        EXPECT_EQ(shift, c.shift);
        EXPECT_EQ(emin[0], c.byte);
        EXPECT_EQ(emax[0], 0);
    }
    // One shift for all six: a small difference loses its low bits to a large one elsewhere.
    const hkUint32 smin[3] = {1000, 1000, 1000}, smax[3] = {2000, 2000, 2000};
    // The differences are 1 on the low x side and 0x800 on the high z side. The larger one forces
    // shift 4, so 1 >> 4 stores 0 and 0x800 >> 4 stores 0x80.
    const hkUint32 wmin[3] = {999, 1000, 1000}, wmax[3] = {2000, 2000, 2000 + 0x800};
    hkUint8 emin[3], emax[3], shift;
    calcExpansion(smin, smax, wmin, wmax, emin, shift, emax);
    EXPECT_EQ(shift, 4);
    EXPECT_EQ(emin[0], 0);
    EXPECT_EQ(emax[2], 0x80);
}

TEST(hkpEntityAabbConversion, ClampsToTheIntegerSpace)
{
    hkpCollisionInput::Aabb32Info info;
    // With equal offsets both corners map as (value + 10) * 1000: 0 gives 10000, 5 gives 15000 and
    // 1.0004 gives 11000.4. The value -50 would give -40000 and is held at 0.
    info.m_bitOffsetLow.setAll(10.0f);
    info.m_bitOffsetHigh.setAll(10.0f);
    info.m_bitScale.setAll(1000.0f);
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    hkAabb aabb(hkVector4(-50.0f, 0.0f, nan), hkVector4(1e30f, 1.0004f, 5.0f));
    hkUint32 mn[3], mx[3];
    convertAabbToUint32(aabb, info, mn, mx);
    EXPECT_EQ(mn[0], 0u);
    EXPECT_EQ(mn[1], 10000u);
    EXPECT_EQ(mn[2], 0u) << "NaN goes to the bottom, never to an undefined integer";
    // The upper limit is below 2^31 and exact as a float, so clamping in float cannot round it up
    // out of range.
    EXPECT_EQ(mx[0], 2147352576u);
    EXPECT_EQ(mx[1], 11000u) << "rounded to the nearest";
    EXPECT_EQ(mx[2], 15000u);
}

TEST_F(hkpEntityAabbTest, ChildRecordsCoverTheirChildrenAndDisabledOnesStayEmpty)
{
    const hkVector4 half(0.25f, 0.25f, 0.25f);
    hkArray<const hkpShape*> children;
    // Keeps non-const pointers to the same shapes, so that their references can be dropped at the
    // end.
    hkArray<hkpShape*> owned;
    const hkReal xs[] = {3.0f, -2.0f, 0.0f, 1.0f};
    for (hkReal x : xs)
    {
        hkpShape* s = new hkpTestBoxShape(half, hkVector4(x, 0, 0));
        owned.pushBack(s);
        children.pushBack(s);
    }
    hkpTestCollectionShape* collection = new hkpTestCollectionShape(children);
    // Child 2, the one at x = 0, is switched off before the body is built and its box computed.
    collection->setChildEnabled(2, false);
    hkpRigidBody* body =
        new hkpRigidBody(hkpTestBoxBodyInfo(collection, hkVector4(3, 1, 1), hkVector4(0, 0, 0)));
    m_world.addEntity(body);
    hkMotionState& ms = *body->getMotionState();
    ms.sweptTransform.centerOfMass0(1) -= 1.0f; // moved +1 along y
    ms.sweptTransform.centerOfMass1(3) = 60.0f;
    body->updateAabb();

    const hkpCollidableBoundingVolumeData& v = body->getCollidable()->m_boundingVolumeData;
    // A disabled child still has a record, so records can be indexed by child number.
    ASSERT_EQ(v.m_numChildShapeAabbs, 4);
    const hkAabbUint32* records = v.m_childShapeAabbs;
    const hkAabbUint32& disabled = records[2];
    for (int i = 0; i < 3; ++i)
    {
        // The minimum lies above the maximum, which makes the box empty.
        EXPECT_EQ(disabled.m_min[i], 0x7fffffffu);
        EXPECT_EQ(disabled.m_max[i], 0u);
        EXPECT_EQ(disabled.m_expansionMin[i], 0);
        EXPECT_EQ(disabled.m_expansionMax[i], 0);
    }
    EXPECT_EQ(disabled.m_expansionShift, 0);

    for (int k : {0, 1, 3})
    {
        SCOPED_TRACE(k);
        hkAabb childBox;
        // The static part of a child record is taken at the end pose, so the current transform is
        // used, not the start of the sweep.
        owned[k]->getAabb(ms.transform, 0.05f, childBox);
        hkUint32 mn[3], mx[3];
        toIntegers(childBox, mn, mx);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(double(records[k].m_min[i]), double(mn[i]), 2.0);
            EXPECT_NEAR(double(records[k].m_max[i]), double(mx[i]), 2.0);
        }
        EXPECT_GT(records[k].m_expansionMin[1], 0) << "the child's sweep reaches back along y";
        // The entity covers each enabled child.
        EXPECT_LE(v.m_min[0], records[k].m_min[0]);
        EXPECT_GE(v.m_max[0], records[k].m_max[0]);
    }
    // The disabled child at x = 0 adds nothing, yet the entity spans from -2 to 3.
    hkUint32 mn[3], mx[3];
    // The outer children are centred at -2 and 3; a half extent of 0.25 and the margin of 0.05
    // give -2.3 and 3.3.
    toIntegers(hkAabb(hkVector4(-2.3f, -0.3f, -0.3f), hkVector4(3.3f, 0.3f, 0.3f)), mn, mx);
    EXPECT_NEAR(double(v.m_min[0]), double(mn[0]), 2.0);
    EXPECT_NEAR(double(v.m_max[0]), double(mx[0]), 2.0);

    // Sort indices order the records by their first minimum word (the disabled one, at 0x7fffffff, last).
    EXPECT_EQ(records[1].m_shapeKeyByte, 0);
    EXPECT_EQ(records[3].m_shapeKeyByte, 1);
    EXPECT_EQ(records[0].m_shapeKeyByte, 2);
    EXPECT_EQ(records[2].m_shapeKeyByte, 3);

    m_world.removeEntity(body);
    body->removeReference();
    collection->removeReference();
    for (hkpShape* s : owned) s->removeReference();
}

TEST_F(hkpEntityAabbTest, ManyChildrenGetTheirCacheOrderAsSortIndex)
{
    hkpShape* child = new hkpTestBoxShape(hkVector4(0.1f, 0.1f, 0.1f));
    hkArray<const hkpShape*> children;
    // One shape is listed 300 times, so all boxes are equal and their minima give no order of
    // their own.
    for (int i = 0; i < 300; ++i) children.pushBack(child);
    hkpTestCollectionShape* collection = new hkpTestCollectionShape(children);
    hkpRigidBody* body =
        new hkpRigidBody(hkpTestBoxBodyInfo(collection, hkVector4(1, 1, 1), hkVector4(0, 0, 0)));
    m_world.addEntity(body);
    body->updateAabb();
    const hkpCollidableBoundingVolumeData& v = body->getCollidable()->m_boundingVolumeData;
    const hkAabbUint32* records = v.m_childShapeAabbs;
    // With more children than a byte can count, the index keeps only its low eight bits: record
    // 255 holds 255, record 256 holds 0 and record 299 holds 43.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(records[i].m_shapeKeyByte, hkUint8(i)) << i;
    m_world.removeEntity(body);
    body->removeReference();
    collection->removeReference();
    child->removeReference();
}

TEST(hkpEntityAabbSort, KeyPairsSortAscendingAsUnsigned)
{
    // A fixed seed keeps the keys the same from run to run.
    std::mt19937 random(7);
    for (int n : {1, 2, 3, 17, 255, 1000})
    {
        SCOPED_TRACE(n);
        std::vector<KeyPair> pairs(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            // Few distinct keys (duplicates) and keys above 0x80000000 (signed order would differ).
            const hkUint32 key = (random() % 2 ? 0x80000000u : 0u) | (random() % 13);
            // The value remembers the starting position, which the permutation check below relies
            // on.
            pairs[size_t(i)] = {key, hkUint32(i)};
        }
        // Both bounds are inclusive, so a single pair is passed as 0, 0.
        quickSortKeyPairs(pairs.data(), 0, n - 1);
        for (int i = 1; i < n; ++i) ASSERT_LE(pairs[size_t(i) - 1].m_key, pairs[size_t(i)].m_key);
        std::vector<hkUint32> values;
        for (const KeyPair& p : pairs) values.push_back(p.m_value);
        // Sorted values must read 0 to n - 1, which shows that no pair was lost or doubled. The
        // order among equal keys is left open.
        std::sort(values.begin(), values.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(values[size_t(i)], hkUint32(i)) << "a permutation";
    }
}

TEST_F(hkpEntityAabbTest, NothingHappensForAnEmptyListOrAShapelessBody)
{
    hkpRigidBodyCinfo info;
    hkpRigidBody* shapeless = new hkpRigidBody(info);
    hkpEntity* list[] = {shapeless};
    calcSweptAabbsOfEntities(m_world.m_input, list, 1);
    // Without a shape there is nothing to bound, so the volume must stay invalid.
    EXPECT_FALSE(shapeless->getCollidable()->m_boundingVolumeData.isValid());
    calcSweptAabbsOfEntities(m_world.m_input, list, 0);
    // A negative count is treated like an empty list.
    calcSweptAabbsOfEntities(m_world.m_input, list, -3);
    shapeless->updateAabb(); // outside a world: nothing
    shapeless->removeReference();
}

// Whatever the body does within the step, its swept record covers where it started and where it ends,
// and every pose between (sampled), for a field of boxes moving and spinning from a fixed seed.
TEST(hkpEntityAabbField, SweptRecordsCoverTheWholeStep)
{
    hkScopedTestMemory memory;
    hkpTestWorld world(1000.0f, 0.1f);
    hkpTestMovingBoxes boxes(500, 99u);
    const hkReal dt = 1.0f / 10.0f; // long steps: large sweeps and rotations
    // Has to come first: it gives every body the start and end poses from which the swept boxes
    // are computed.
    hkpTestIntegrateMotionStates(boxes.m_bodies.data(), int(boxes.m_bodies.size()), dt);
    // A vector of hkpRigidBody pointers cannot be passed as an array of hkpEntity pointers, so the
    // pointers are converted one by one.
    std::vector<hkpEntity*> entities(boxes.m_bodies.begin(), boxes.m_bodies.end());
    calcSweptAabbsOfEntities(world.m_input, entities.data(), int(entities.size()));
    for (hkpRigidBody* body : boxes.m_bodies)
    {
        const hkpCollidableBoundingVolumeData& v = body->getCollidable()->m_boundingVolumeData;
        const hkSweptTransform& st = body->getMotionState()->sweptTransform;
        // Nine poses, from the start at 0 to the end at 1 in steps of an eighth.
        for (int k = 0; k <= 8; ++k)
        {
            hkTransform t;
            st.calcTransformAtInterpolationValue(hkReal(k) / 8.0f, t);
            hkAabb pose;
            // Zero tolerance gives the bare shape, which is all that the sweep has to cover.
            body->getShape()->getAabb(t, 0.0f, pose);
            hkUint32 mn[3], mx[3];
            convertAabbToUint32(pose, world.m_input.m_aabb32Info, mn, mx);
            for (int i = 0; i < 3; ++i)
            {
                const hkUint32 sweptMin = v.m_min[i] - (hkUint32(v.m_expansionMin[i]) << v.m_expansionShift);
                const hkUint32 sweptMax = v.m_max[i] + (hkUint32(v.m_expansionMax[i]) << v.m_expansionShift);
                // The expansion is stored rounded down by its shift: allow that much.
                const hkUint32 slack = 1u << v.m_expansionShift;
                // The slack is added to the larger side instead of subtracted from the other, so a
                // value near zero cannot wrap.
                ASSERT_LE(sweptMin, mn[i] + slack) << "pose " << k << " axis " << i;
                ASSERT_GE(sweptMax + slack, mx[i]) << "pose " << k << " axis " << i;
            }
        }
    }
}

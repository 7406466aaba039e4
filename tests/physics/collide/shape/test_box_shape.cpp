/*
 * Checks box shapes against references worked out separately in the tests. Random rays are turned
 * into each box's local space and given both to the shape and to a slab test in doubles, and a
 * result too close to call is skipped; fixed cases then pin down the boundaries. Bounds are
 * compared with the transformed corners, and support queries with a loop over the eight corners.
 * The id tests join these up: the id a support query packs into w must survive a float copy and
 * convert back to the same corner. Random boxes arrive with a reference that each pass gives back.
 */
#include "hkpShapeTestUtil.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The fraction, axis and sign describe the last slab entered and can be filled in when m_hit is
// false, so they mean something only after m_hit and m_ambiguous have been looked at.
struct SlabHit
{
    bool m_hit = false;
    bool m_ambiguous = false;
    double m_fraction = 0.0;
    int m_axis = 0;
    double m_sign = 0.0;
};

// The slab method on the box [-e, e] in doubles: the segment enters where the last slab is entered.
SlabHit referenceSlab(const hkVector4& from, const hkVector4& to, const hkVector4& e)
{
    SlabHit r;
    // tEnter is the latest entry so far and second the runner-up. The runner-up is kept only to
    // notice near ties between two faces.
    double tEnter = -1e30, tExit = 1e30, second = -1e30;
    bool inside = true;
    for (int i = 0; i < 3; ++i)
    {
        const double f = from(i), d = double(to(i)) - f, ext = e(i);
        inside = inside && std::fabs(f) < ext;
        // The segment runs along this slab, so dividing by d would be meaningless. It either
        // misses outright or the slab sets no limit, and a start close to the face is marked as
        // too close to call.
        if (std::fabs(d) < 1e-6)
        {
            if (std::fabs(f) >= ext) return r;
            r.m_ambiguous = r.m_ambiguous || std::fabs(std::fabs(f) - ext) < 1e-3;
            continue;
        }
        // For example f = -5.5, d = 10 and ext = 1.5 give t0 = 0.4 and t1 = 0.7: entry through the
        // negative face, with the normal pointing to -1.
        double t0 = (-ext - f) / d, t1 = (ext - f) / d;
        double sign = -1.0;
        // A segment running towards negative coordinates meets the positive face first, so the two
        // fractions change places and the normal points to +1.
        if (t0 > t1)
        {
            std::swap(t0, t1);
            sign = 1.0;
        }
        if (t0 > tEnter)
        {
            second = tEnter;
            tEnter = t0;
            r.m_axis = i;
            r.m_sign = sign;
        }
        else if (t0 > second)
        {
            second = t0;
        }
        tExit = std::min(tExit, t1);
    }
    // The four near ties are an entry at an edge where two faces compete for the normal, a graze
    // where entry and exit meet, and a start or an end on the face. Rounding could tip the float
    // cast either way there.
    r.m_ambiguous = r.m_ambiguous || std::fabs(tEnter - second) < 1e-4 || std::fabs(tEnter - tExit) < 1e-4 ||
                    std::fabs(tEnter) < 1e-4 || std::fabs(tEnter - 1.0) < 1e-4;
    r.m_hit = !inside && tEnter <= tExit && tEnter >= 0.0 && tEnter <= 1.0;
    r.m_fraction = tEnter;
    return r;
}

TEST_F(ShapeTest, BoxRaysOnRotatedBoxesAgreeWithTheSlabMethod)
{
    hkpTestRandom random(21);
    int hits = 0, compared = 0;
    for (int i = 0; i < 3000; ++i)
    {
        hkpTestShapes::PlacedShape placed = hkpTestShapes::randomRotatedBox(random, 2.0f, 0.3f);
        const hkpBoxShape* box = static_cast<const hkpBoxShape*>(placed.m_shape);
        const hkVector4 worldFrom = random.vector(-6.0f, 6.0f);
        const hkVector4 worldTo = random.vector(-6.0f, 6.0f);

        hkpShapeRayCastInput input;
        // Both ends go into the box's own space, where the faces are aligned with the axes as the
        // slab test needs. The shape's cast takes its input in that space too.
        input.m_from.setTransformedInversePos(placed.m_transform, worldFrom);
        input.m_to.setTransformedInversePos(placed.m_transform, worldTo);
        hkVector4 e = box->getHalfExtents();
        // For rays the radius moves each face outwards, so the reference box is the half extents
        // plus the radius, with sharp corners.
        e.add4(hkVector4(box->m_radius, box->m_radius, box->m_radius, 0.0f));
        const SlabHit expected = referenceSlab(input.m_from, input.m_to, e);

        hkpCdBody body(box, &placed.m_transform);
        AllHitsCollector collector;
        box->castRayWithCollector(input, body, collector);
        // The box is released before the checks because they can leave the pass early. What
        // follows reads only the collector's copies and the transform.
        const_cast<hkpShape*>(placed.m_shape)->removeReference();
        if (expected.m_ambiguous) continue;
        ++compared;
        ASSERT_EQ(collector.m_hits.size(), expected.m_hit ? 1u : 0u) << "ray " << i;
        if (!expected.m_hit) continue;
        ++hits;
        const hkpShapeRayCastOutput& out = collector.m_hits[0].m_output;
        EXPECT_NEAR(out.m_hitFraction, expected.m_fraction, 1e-4) << "ray " << i;
        hkVector4 localNormal(0.0f, 0.0f, 0.0f, 0.0f);
        localNormal(expected.m_axis) = hkReal(expected.m_sign);
        hkVector4 worldNormal;
        // The input was local, but the collector's normal comes back in world space through the
        // body's transform, so the expected one is rotated before comparing.
        worldNormal.setRotatedDir(placed.m_transform.rotation, localNormal);
        EXPECT_TRUE(out.m_normal.equals3(worldNormal, 1e-5f)) << "ray " << i;
        EXPECT_EQ(out.m_normal(3), 0.0f);
    }
    // These floors keep the test from passing empty, with nearly every ray skipped as ambiguous or
    // missing its box.
    EXPECT_GT(compared, 2500);
    EXPECT_GT(hits, 250);
}

TEST_F(ShapeTest, BoxRayEdgeCases)
{
    hkpBoxShape box(hkVector4(1.0f, 2.0f, 3.0f), 0.5f);
    struct Case
    {
        const char* what;
        hkVector4 from, to;
        bool hit;
        hkReal fraction;
    };
    // With the radius the faces lie at 1.5, 2.5 and 3.5. The straight ray covers 10 units and
    // meets x = -1.5 after 4, so its fraction is 0.4. A start exactly on a face is a hit at 0,
    // while an end exactly on a face is a miss.
    const Case cases[] = {
        {"starting inside the radius shell", hkVector4(1.2f, 0.0f, 0.0f), hkVector4(5.0f, 0.0f, 0.0f), false,
         0},
        {"both beyond the +x face", hkVector4(2.0f, -9.0f, 0.0f), hkVector4(3.0f, 9.0f, 0.0f), false, 0},
        {"both beyond the -z face", hkVector4(0.0f, 0.0f, -4.0f), hkVector4(9.0f, 1.0f, -3.5f), false, 0},
        {"straight into -x", hkVector4(-5.5f, 0.0f, 0.0f), hkVector4(4.5f, 0.0f, 0.0f), true, 0.4f},
        {"starting on the face", hkVector4(0.0f, 2.5f, 0.0f), hkVector4(0.0f, -2.5f, 0.0f), true, 0.0f},
        {"ending exactly on the face (beyond it too)", hkVector4(0.0f, 0.0f, 6.5f),
         hkVector4(0.0f, 0.0f, 3.5f), false, 0},
    };
    for (const Case& c : cases)
    {
        hkpShapeRayCastInput input;
        input.m_from = c.from;
        input.m_to = c.to;
        hkpShapeRayCastOutput output;
        ASSERT_EQ(bool(box.castRay(input, output)), c.hit) << c.what;
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(output.m_hitFraction, c.fraction) << c.what;
        }
    }

    // A hit exactly at the incoming fraction is reported (unlike spheres).
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-5.5f, 0.0f, 0.0f);
    input.m_to = hkVector4(4.5f, 0.0f, 0.0f);
    hkpShapeRayCastOutput output;
    // The fraction in the output is also the limit for the cast. This ray hits at 0.4, so a limit
    // of 0.4 lets it through and 0.39 does not.
    output.m_hitFraction = 0.4f;
    ASSERT_TRUE(box.castRay(input, output));
    EXPECT_TRUE(output.m_normal.equals4(hkVector4(-1.0f, 0.0f, 0.0f, 0.0f), 0.0f));
    output.m_hitFraction = 0.39f;
    EXPECT_FALSE(box.castRay(input, output));
}

TEST_F(ShapeTest, BoxBoundsEncloseItsTransformedCornersExactly)
{
    hkpTestRandom random(22);
    for (int i = 0; i < 500; ++i)
    {
        hkpTestShapes::PlacedShape placed = hkpTestShapes::randomRotatedBox(random, 10.0f, 0.2f);
        const hkpBoxShape* box = static_cast<const hkpBoxShape*>(placed.m_shape);
        const hkReal tolerance = random.range(0.0f, 0.5f);
        hkAabb aabb;
        box->getAabb(placed.m_transform, tolerance, aabb);
        hkVector4 mn, mx;
        // The corners leave the radius out, so it is added to the tolerance as the distance to
        // grow by.
        boundsOfTransformed(boxCorners(box->getHalfExtents()), placed.m_transform, box->m_radius + tolerance,
                            mn, mx);
        // The bounds must equal the reference and not merely contain it: for a box, no slack is
        // allowed beyond rounding.
        EXPECT_TRUE(aabb.m_min.equals3(mn, 1e-4f)) << i;
        EXPECT_TRUE(aabb.m_max.equals3(mx, 1e-4f)) << i;
        const_cast<hkpShape*>(placed.m_shape)->removeReference();
    }
}

TEST(hkpBoxShape, TheSmallestHalfExtentGoesToW)
{
    struct Case
    {
        hkVector4 half;
        hkReal w;
    };
    // The smallest value sits in y, x and z in turn, and the last case has a tie. The w passed in
    // must be ignored, as the 9 in the first case shows.
    const Case cases[] = {{hkVector4(3.0f, 1.0f, 2.0f, 9.0f), 1.0f},
                          {hkVector4(1.0f, 2.0f, 3.0f, 0.0f), 1.0f},
                          {hkVector4(5.0f, 4.0f, 0.5f, 0.0f), 0.5f},
                          {hkVector4(2.0f, 2.0f, 3.0f, 0.0f), 2.0f}};
    for (const Case& c : cases)
    {
        hkpBoxShape box(c.half, 0.0f);
        EXPECT_EQ(box.getHalfExtents()(3), c.w);
        // If w took part in the minimum, this -1 would win.
        box.setHalfExtents(hkVector4(c.half(0), c.half(1), c.half(2), -1.0f));
        EXPECT_EQ(box.getHalfExtents()(3), c.w);
    }
    hkpBoxShape box(hkVector4(1.0f, 1.0f, 1.0f), 0.0f);
    // The raw setter stores w as given, so here it is 7 and not the smallest extent.
    box.setHalfExtentsRaw(hkVector4(1.0f, 2.0f, 3.0f, 7.0f));
    EXPECT_EQ(box.getHalfExtents()(3), 7.0f);
}

int bruteForceCornerId(const hkVector4& h, const hkVector4& d)
{
    // Each coordinate takes the sign bit of the direction: a zero component picks the side of its sign.
    int id = 0;
    // signbit tells -0 from +0, which a comparison with zero can't do. A direction with signs (-,
    // +, -) gives 8 + 2 = 10, so the ids are the even numbers from 0 to 14.
    if (std::signbit(d(0))) id |= 8;
    if (std::signbit(d(1))) id |= 4;
    if (std::signbit(d(2))) id |= 2;
    (void)h;
    return id;
}

TEST(hkpBoxShape, SupportVerticesMatchTheBestCornerWithSignBitTies)
{
    const hkVector4 h(1.0f, 2.0f, 3.0f);
    hkpBoxShape box(h, 0.1f);
    struct Case
    {
        hkVector4 d;
        int id;
    };
    // Where a component is zero, both corners along that axis score the same and only its sign bit
    // decides. That is why -0 in all three gives 14 and +0 gives 0.
    const Case ties[] = {{hkVector4(-0.0f, 1.0f, 1.0f), 8},
                         {hkVector4(0.0f, 0.0f, 0.0f), 0},
                         {hkVector4(-0.0f, -0.0f, -0.0f), 14},
                         {hkVector4(1.0f, -0.0f, 0.0f), 4},
                         {hkVector4(0.0f, 0.0f, -1.0f), 2}};
    for (const Case& c : ties)
    {
        hkpCdVertex v;
        box.getSupportingVertex(c.d, v);
        EXPECT_EQ(v.getId(), c.id);
        // The id sits in the low bits of the float 0.5, whose pattern is 0x3F000000, so id 14 is
        // stored as 0x3F00000E.
        EXPECT_EQ(floatBits(v(3)), 0x3F000000u | hkUint32(c.id));
    }

    hkpTestRandom random(23);
    const std::vector<hkVector4> corners = boxCorners(h);
    for (int i = 0; i < 1000; ++i)
    {
        const hkVector4 d = random.unitVector();
        hkpCdVertex v;
        box.getSupportingVertex(d, v);
        hkReal best = -HK_REAL_MAX;
        for (const hkVector4& c : corners) best = std::max(best, c.dot3(d));
        EXPECT_FLOAT_EQ(v.dot3(d), best);
        EXPECT_EQ(v.getId(), bruteForceCornerId(h, d));
        // The projection includes the radius of 0.1, while the support vertex is the bare corner.
        EXPECT_NEAR(box.getMaximumProjection(d), best + 0.1f, 1e-5f);
    }
}

TEST(hkpBoxShape, VertexIdsRoundTripThroughConversionAndFloatCopies)
{
    hkpBoxShape box(hkVector4(1.0f, 2.0f, 3.0f), 0.25f);
    // Five ids: one pass of four, then the rest.
    const hkpVertexId ids[5] = {14, 0, 6, 8, 10};
    hkpCdVertex out[5];
    box.convertVertexIdsToVertices(ids, 5, out);
    for (int i = 0; i < 5; ++i)
    {
        // A corner used as a direction has itself as its support vertex, because each of its
        // coordinates has the sign that picks it.
        hkVector4 d(out[i](0), out[i](1), out[i](2), 0.0f);
        hkpCdVertex support;
        box.getSupportingVertex(d, support);
        EXPECT_TRUE(support.equals3(out[i], 0.0f)) << ids[i];
        // The float in w survives being copied as a float.
        volatile hkReal w = out[i](3);
        hkVector4 copy;
        copy.setXYZ_W(support, w);
        EXPECT_TRUE(hkpCdVertex::haveSameId(copy, support)) << ids[i];
        EXPECT_EQ(hkpCdVertex::getId(copy), ids[i]);
    }
    hkVector4 spheres[8];
    ASSERT_EQ(box.getNumCollisionSpheres(), 8);
    box.getCollisionSpheres(spheres);
    // Bit 0 is not used, so id / 2 numbers the corners without gaps: id 14 is sphere 7.
    for (int id = 0; id < 16; id += 2)
    {
        hkpCdVertex corner;
        const hkpVertexId vid = hkpVertexId(id);
        box.convertVertexIdsToVertices(&vid, 1, &corner);
        EXPECT_TRUE(spheres[id / 2].equals3(corner, 0.0f)) << id;
        EXPECT_EQ(spheres[id / 2](3), 0.25f);
    }
    hkVector4 first;
    box.getFirstVertex(first);
    EXPECT_TRUE(first.equals4(box.getHalfExtents(), 0.0f));
}

TEST(hkpCdVertex, IdsCompareUnderTheMaskForEveryId)
{
    EXPECT_EQ(hkpCdVertex::encodeId(0), 0.5f);
    for (int id = 0; id <= 0xFFFF; ++id)
    {
        hkVector4 a(1.0f, 2.0f, 3.0f, hkpCdVertex::encodeId(id));
        // Packed into the low bits of 0.5, the ids stay ordinary floats a little above 0.5, so a
        // plain copy keeps each bit.
        const hkReal asFloat = a(3); // a plain float copy
        hkVector4 b(4.0f, 5.0f, 6.0f, asFloat);
        ASSERT_TRUE(hkpCdVertex::haveSameId(a, b)) << id;
        ASSERT_EQ(hkpCdVertex::getId(b), id);
        // Flipping the lowest bit gives the nearest other id, the one a comparison with too coarse
        // a mask would take for the same.
        hkVector4 c(0.0f, 0.0f, 0.0f, hkpCdVertex::encodeId(id ^ 1));
        ASSERT_FALSE(hkpCdVertex::haveSameId(a, c)) << id;
    }
}

} // namespace

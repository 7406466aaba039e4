/*
 * Checks convex shapes made of vertices and planes against slower references written out here.
 * Support queries are compared with a scalar loop that copies the tie rules of the four-wide
 * blocks, and ray casts with a segment clipped plane by plane in doubles, leaving out results too
 * close to call. Bounds must enclose the transformed points and be tight when there is no
 * rotation. The last tests cover storage: a shape laid over the caller's arrays must neither
 * change nor free them, and vertex data with a bad stride empties the shape with a warning.
 */
#include "hkpShapeTestUtil.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

// The shapes are reference counted, so the smart pointer gives back its reference and doesn't
// delete the object itself.
struct ShapeRef
{
    void operator()(hkpShape* s) const { s->removeReference(); }
};
typedef std::unique_ptr<hkpConvexVerticesShape, ShapeRef> ConvexVerticesPtr;

// The vertex index the support rules pick: largest dot product, ties to the earlier block and, within a
// block, to the later lane (the padding of the last block repeats the last vertex).
int referenceSupportIndex(const std::vector<hkVector4>& points, const hkVector4& d)
{
    // The count is rounded up to whole blocks: 5 points make 8 slots and 17 make 20.
    const int numSlots = int((points.size() + 3) / 4 * 4);
    hkReal best = -HK_REAL_MAX;
    int bestIndex = 0;
    for (int block = 0; block < numSlots / 4; ++block)
    {
        hkReal blockBest = -HK_REAL_MAX;
        int blockIndex = -1;
        for (int lane = 0; lane < 4; ++lane)
        {
            const int i = block * 4 + lane;
            // Slots past the end read the last point again. With 5 points, slots 5 to 7 all read
            // point 4.
            const hkVector4& p = points[size_t(std::min(i, int(points.size()) - 1))];
            // The same sum order as four lanes at once: (x dx + y dy) + z dz.
            const hkReal dot = (p(0) * d(0) + p(1) * d(1)) + p(2) * d(2);
            // Against earlier blocks the dot product must be strictly larger, but within the block
            // an equal one also wins. This gives the two different tie rules.
            if (dot > best && dot >= blockBest)
            {
                blockBest = dot;
                blockIndex = i;
            }
        }
        // best changes only after the whole block has been seen. If it rose lane by lane, a later
        // equal lane would fail the strict test and the tie would go to the earlier lane. An index
        // of -1 means that nothing here beat the earlier blocks.
        if (blockIndex >= 0)
        {
            best = blockBest;
            bestIndex = blockIndex;
        }
    }
    return bestIndex;
}

TEST_F(ShapeTest, SupportVerticesFollowTheBruteForceMaximumAndItsTieRules)
{
    hkpTestRandom random(30);
    // The counts sit on and around multiples of four, so the last block is tried both full and
    // padded.
    for (int numPoints : {1, 3, 4, 5, 16, 17, 64})
    {
        const std::vector<hkVector4> points = hkpTestShapes::randomPointCloud(random, numPoints, 3.0f);
        ConvexVerticesPtr shape(hkpTestShapes::convexVerticesOfPoints(points, 0.05f));
        for (int i = 0; i < 200; ++i)
        {
            const hkVector4 d = random.unitVector();
            hkpCdVertex v;
            shape->getSupportingVertex(d, v);
            const int expected = referenceSupportIndex(points, d);
            ASSERT_EQ(v.getId(), expected) << numPoints << " points, direction " << i;
            // The id may name a padded slot, so it is brought back to the last real point before
            // the positions are compared.
            EXPECT_TRUE(v.equals3(points[size_t(std::min(expected, numPoints - 1))], 0.0f));
            EXPECT_NEAR(shape->getMaximumProjection(d), v.dot3(d) + 0.05f, 1e-5f);
        }
    }
}

TEST_F(ShapeTest, SupportTiesGoToTheEarlierBlockAndTheLaterLane)
{
    // Vertices 1 and 2 tie in block 0, vertex 5 ties with them in block 1.
    const std::vector<hkVector4> points = {hkVector4(0.0f, 0.0f, 0.0f),  hkVector4(1.0f, 5.0f, 0.0f),
                                           hkVector4(-1.0f, 5.0f, 0.0f), hkVector4(0.0f, 1.0f, 0.0f),
                                           hkVector4(0.0f, 2.0f, 0.0f),  hkVector4(3.0f, 5.0f, 0.0f)};
    ConvexVerticesPtr shape(hkpTestShapes::convexVerticesOfPoints(points));
    hkpCdVertex v;
    // Along +y block 0 scores 0, 5, 5, 1, so lane 2 wins the tie there. Vertex 5 and its padding
    // also score 5 in block 1, but an equal score doesn't displace an earlier block.
    shape->getSupportingVertex(hkVector4(0.0f, 1.0f, 0.0f), v);
    EXPECT_EQ(v.getId(), 2);
    // Five vertices make two blocks, the second holding the fifth vertex four times.
    std::vector<hkVector4> five(points.begin(), points.begin() + 5);
    five[4] = hkVector4(0.0f, 2.0f, 7.0f);
    ConvexVerticesPtr fiveShape(hkpTestShapes::convexVerticesOfPoints(five));
    ASSERT_EQ(fiveShape->m_rotatedVertices.getSize(), 2);
    for (int lane = 0; lane < 4; ++lane)
    {
        // Each block holds one row per coordinate, so row 1 has the four y values and row 2 the
        // four z values. All lanes must repeat the fifth vertex.
        EXPECT_EQ(fiveShape->m_rotatedVertices[1].m_vertices[1](lane), 2.0f);
        EXPECT_EQ(fiveShape->m_rotatedVertices[1].m_vertices[2](lane), 7.0f);
    }
    // The scores are 0 for vertex 0 and -5, -5, -1 and -9 for the rest, so neither the padding nor
    // a later block may win.
    fiveShape->getSupportingVertex(hkVector4(0.0f, -1.0f, -1.0f), v);
    EXPECT_EQ(v.getId(), 0);
    // A direction the padded lanes win: the later lane of the padding, the same point.
    fiveShape->getSupportingVertex(hkVector4(0.0f, 0.0f, 1.0f), v);
    EXPECT_EQ(v.getId(), 7);
    hkpCdVertex converted;
    const hkpVertexId id = hkpVertexId(v.getId());
    // The id 7 is beyond the five real vertices, yet it must convert to the same point, because
    // callers may keep ids that name a padded slot.
    fiveShape->convertVertexIdsToVertices(&id, 1, &converted);
    EXPECT_TRUE(converted.equals3(five[4], 0.0f));
    EXPECT_TRUE(hkpCdVertex::haveSameId(converted, v));
}

// The entry fraction of the segment into the intersection of the planes, by clipping it plane by plane in
// doubles; returns false when nothing is left, the segment starts inside or the result is too close to
// call (ambiguous).
bool referenceClip(const hkArray<hkVector4>& planes, const hkVector4& from, const hkVector4& to,
                   double& tEnter, int& plane, bool& ambiguous)
{
    // lo and hi bound the part of the segment still left. The second-latest entry is kept so that
    // a near tie between two planes can be noticed.
    double lo = 0.0, hi = 1.0;
    bool entered = false;
    double second = -1.0;
    ambiguous = false;
    for (int i = 0; i < planes.getSize(); ++i)
    {
        const hkVector4& p = planes[i];
        // The signed distances of the two ends from the plane: positive is outside, and the
        // plane's w is its offset.
        const double a = double(p(0)) * from(0) + double(p(1)) * from(1) + double(p(2)) * from(2) + p(3);
        const double b = double(p(0)) * to(0) + double(p(1)) * to(1) + double(p(2)) * to(2) + p(3);
        if (std::fabs(a) < 1e-4 || std::fabs(b) < 1e-4) ambiguous = true;
        // One plane with both ends on or beyond its outer side is enough for a miss. The entry
        // fraction is then left as the caller set it.
        if (a >= 0.0 && b >= 0.0) return false;
        if (a < 0.0 && b < 0.0) continue;
        // For a segment from x = -3 to x = 1 and the plane at x = -1, a is 2 and b is -2, so t is
        // 0.5.
        const double t = a / (a - b);
        if (a >= 0.0)
        {
            entered = true;
            // lo starts at 0, so the test on plane lets the first entering plane be taken even at
            // t = 0. The caller must therefore pass plane as -1.
            if (t > lo || plane < 0)
            {
                second = lo;
                lo = t;
                plane = i;
            }
            else
            {
                second = std::max(second, t);
            }
        }
        else
        {
            hi = std::min(hi, t);
        }
    }
    // Two entries almost together leave the normal undecided, and an entry almost at the exit only
    // grazes the solid. Since lo starts at 0, an entry very near the start is marked here as well.
    if (std::fabs(lo - second) < 1e-5 || std::fabs(lo - hi) < 1e-5) ambiguous = true;
    tEnter = lo;
    // If no plane was entered from outside, the segment began inside, and that counts as a miss.
    return entered && lo <= hi;
}

TEST_F(ShapeTest, RayCastsAgreeWithClippingTheSegmentByThePlanes)
{
    hkpTestRandom random(31);
    int hits = 0, compared = 0;
    for (int s = 0; s < 40; ++s)
    {
        ConvexVerticesPtr shape(hkpTestShapes::randomPolytope(random, random.rangeInt(0, 12), 2.0f));
        for (int i = 0; i < 100; ++i)
        {
            hkpShapeRayCastInput input;
            input.m_from = random.vector(-4.0f, 4.0f);
            input.m_to = random.vector(-4.0f, 4.0f);
            double t = 0.0;
            int plane = -1;
            bool ambiguous = false;
            const bool expected =
                referenceClip(shape->getPlaneEquations(), input.m_from, input.m_to, t, plane, ambiguous);
            if (ambiguous) continue;
            ++compared;
            hkpShapeRayCastOutput output;
            ASSERT_EQ(bool(shape->castRay(input, output)), expected) << s << " " << i;
            if (!expected) continue;
            ++hits;
            EXPECT_NEAR(output.m_hitFraction, t, 1e-5);
            // The normal must be the whole plane equation, offset in w included and with no
            // tolerance, so it shows which plane was chosen.
            EXPECT_TRUE(output.m_normal.equals4(shape->getPlaneEquations()[plane], 0.0f));
            // There is no child shape to name, so the first key slot holds the invalid key.
            EXPECT_EQ(output.m_shapeKeys[0], HK_INVALID_SHAPE_KEY);
        }
    }
    // Without these floors the test could pass with almost every ray skipped or missing.
    EXPECT_GT(compared, 3000);
    EXPECT_GT(hits, 500);
}

TEST_F(ShapeTest, RaysStartingInsideOrOutsideAParallelPlaneMiss)
{
    hkpTestRandom random(32);
    ConvexVerticesPtr cube(hkpTestShapes::randomPolytope(random, 0, 1.0f));
    struct Case
    {
        const char* what;
        hkVector4 from, to;
    };
    const Case cases[] = {
        {"starting inside", hkVector4(0.0f, 0.0f, 0.0f), hkVector4(5.0f, 0.0f, 0.0f)},
        {"parallel and outside +y", hkVector4(-5.0f, 1.5f, 0.0f), hkVector4(5.0f, 1.5f, 0.0f)},
        {"stopping short", hkVector4(-5.0f, 0.0f, 0.0f), hkVector4(-2.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        hkpShapeRayCastInput input;
        input.m_from = c.from;
        input.m_to = c.to;
        hkpShapeRayCastOutput output;
        EXPECT_FALSE(cube->castRay(input, output)) << c.what;
        // A miss must leave the output's starting fraction of 1 alone, because it serves as the
        // limit for whatever is cast next.
        EXPECT_EQ(output.m_hitFraction, 1.0f) << c.what;
    }
    // A hit exactly at the incoming fraction is reported.
    hkpShapeRayCastInput input;
    input.m_from = hkVector4(-3.0f, 0.0f, 0.0f);
    input.m_to = hkVector4(1.0f, 0.0f, 0.0f);
    hkpShapeRayCastOutput output;
    // The ray travels 4 units and meets the face at x = -1 after 2, so its hit lies exactly at the
    // limit of 0.5.
    output.m_hitFraction = 0.5f;
    ASSERT_TRUE(cube->castRay(input, output));
    EXPECT_EQ(output.m_hitFraction, 0.5f);
    EXPECT_TRUE(output.m_normal.equals4(hkVector4(-1.0f, 0.0f, 0.0f, -1.0f), 0.0f))
        << "w is the plane offset";
}

TEST_F(ShapeTest, BoundsEncloseTheTransformedVertices)
{
    hkpTestRandom random(33);
    for (int i = 0; i < 200; ++i)
    {
        const std::vector<hkVector4> points =
            hkpTestShapes::randomPointCloud(random, random.rangeInt(1, 40), 3.0f);
        const hkReal radius = random.range(0.0f, 0.3f);
        ConvexVerticesPtr shape(hkpTestShapes::convexVerticesOfPoints(points, radius));
        const hkTransform t = random.transform(20.0f);
        const hkReal tolerance = random.range(0.0f, 0.2f);
        hkAabb aabb;
        shape->getAabb(t, tolerance, aabb);
        hkVector4 mn, mx;
        boundsOfTransformed(points, t, radius + tolerance, mn, mx);
        // The local box turned with its rotation encloses the turned points; with the identity it is exact.
        for (int k = 0; k < 3; ++k)
        {
            // The slack goes one way, since the bounds may be larger than needed. Points (1, 1)
            // and (-1, -1) turned by 45 degrees lie on one axis, but their square box turned the
            // same way still reaches about 1.41 along both.
            EXPECT_LE(aabb.m_min(k), mn(k) + 1e-4f) << i;
            EXPECT_GE(aabb.m_max(k), mx(k) - 1e-4f) << i;
        }
        hkAabb local;
        // With no rotation the local box is the answer itself, so here both sides must match.
        shape->getAabb(hkTransform::getIdentity(), tolerance, local);
        boundsOfTransformed(points, hkTransform::getIdentity(), radius + tolerance, mn, mx);
        EXPECT_TRUE(local.m_min.equals3(mn, 1e-5f)) << i;
        EXPECT_TRUE(local.m_max.equals3(mx, 1e-5f)) << i;
    }
}

TEST_F(ShapeTest, APackedShapeNeverFreesOrWritesTheCallersArrays)
{
    alignas(16) hkFourTransposedPoints blocks[2];
    for (int r = 0; r < 3; ++r) blocks[0].m_vertices[r] = hkVector4(hkReal(r), 1.0f, 2.0f, 3.0f);
    blocks[1] = blocks[0];
    hkVector4 planes[2] = {hkVector4(1.0f, 0.0f, 0.0f, -3.0f), hkVector4(-1.0f, 0.0f, 0.0f, 0.0f)};
    const hkAabb aabb(hkVector4(0.0f, 0.0f, 0.0f, 0.0f), hkVector4(3.0f, 3.0f, 3.0f, 0.0f));
    {
        // Five vertices fill two blocks. The shape uses the caller's blocks and planes in place,
        // so they must outlive it or be replaced first.
        hkpConvexVerticesShape* shape = new hkpConvexVerticesShape(blocks, 5, planes, 2, aabb, 0.1f);
        EXPECT_FALSE(shape->m_rotatedVertices.ownsStorage());
        // The low bits hold the capacity of 2, and the top bit marks storage that the array
        // doesn't own and so must not free.
        EXPECT_EQ(shape->m_rotatedVertices.getCapacityAndFlags(), 0x80000002u);
        EXPECT_EQ(shape->m_planeEquations.getCapacityAndFlags(), 0x80000002u);
        EXPECT_EQ(shape->m_rotatedVertices.getSize(), 2);
        hkVector4 centre;
        shape->getCentre(centre);
        // The centre is the middle of the bounds passed in, 0 to 3 on each axis, and not an
        // average of the vertices.
        EXPECT_TRUE(centre.equals4(hkVector4(1.5f, 1.5f, 1.5f, 0.0f), 0.0f));
        // Copying other points in takes storage of its own instead of writing into the caller's blocks.
        const hkReal other[6] = {9.0f, 9.0f, 9.0f, 8.0f, 8.0f, 8.0f};
        // The stride is in bytes: 12 is three floats, so the six values make two points.
        shape->copyVertexData(other, 12, 2);
        EXPECT_TRUE(shape->m_rotatedVertices.ownsStorage());
        EXPECT_EQ(shape->getNumVertices(), 2);
        shape->removeReference(); // a free of the caller's arrays would fail the sanitizer build
    }
    // Both blocks must still hold what was written before the shape existed, although the shape
    // was given other points in the meantime.
    EXPECT_EQ(blocks[0].m_vertices[0](1), 1.0f);
    EXPECT_EQ(blocks[1].m_vertices[2](0), 2.0f);
}

TEST_F(ShapeTest, VerticesSpheresAndBadStridesOfTheCopyingConstructor)
{
    const std::vector<hkVector4> points = {hkVector4(1.0f, 2.0f, 3.0f), hkVector4(-1.0f, 0.5f, 2.0f),
                                           hkVector4(0.0f, -4.0f, 1.0f)};
    ConvexVerticesPtr shape(hkpTestShapes::convexVerticesOfPoints(points, 0.2f));
    hkArray<hkVector4> original;
    shape->getOriginalVertices(original);
    ASSERT_EQ(original.getSize(), 3);
    hkVector4 spheres[3];
    // The padding isn't counted: three points fill a block of four but give three spheres, each
    // with the radius in w.
    ASSERT_EQ(shape->getNumCollisionSpheres(), 3);
    shape->getCollisionSpheres(spheres);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(original[i].equals4(
            hkVector4(points[size_t(i)](0), points[size_t(i)](1), points[size_t(i)](2), 0.0f), 0.0f));
        EXPECT_TRUE(spheres[i].equals3(points[size_t(i)], 0.0f));
        EXPECT_EQ(spheres[i](3), 0.2f);
    }
    hkVector4 first;
    shape->getFirstVertex(first);
    EXPECT_TRUE(first.equals4(hkVector4(1.0f, 2.0f, 3.0f, 0.0f), 0.0f));
    hkVector4 centre;
    shape->getCentre(centre);
    // This too is the middle of the bounds: y runs from -4 to 2, which gives -1, while the mean of
    // the three points would be -0.5.
    EXPECT_TRUE(centre.equals3(hkVector4(0.0f, -1.0f, 2.0f), 0.0f));

    hkMessageRecorder recorder;
    // A stride of 4 bytes can't hold a point of three floats. The shape ends up empty with a
    // single warning, and its old vertices are not kept.
    shape->copyVertexData(&points[0](0), 4, 3);
    EXPECT_EQ(shape->getNumVertices(), 0);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].type, int(hkMessageHook::MESSAGE_WARNING));
    hkpCdVertex v;
    shape->getSupportingVertex(hkVector4(1.0f, 0.0f, 0.0f), v);
    EXPECT_TRUE(v.equals3(hkVector4Zero, 0.0f)) << "no vertices: the origin";
}

} // namespace

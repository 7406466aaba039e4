// The convex kernel's distance and contact position at every gap, from a millionth of a metre to a
// metre, and for cores that touch, judged against closed forms and the double-precision closest points
// of the two cores.
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

namespace
{
// The agents' query (surface distance, world normal from B to A, position on B's surface) from a fresh
// cache, and again from the cache it left.
struct SurfaceAnswer
{
    double m_distance;
    Vec3d m_normal;
    Vec3d m_position;
};

SurfaceAnswer querySurfaces(const hkpConvexShape* a, const hkTransform& ta, const hkpConvexShape* b,
                            const hkTransform& tb, hkpGskCache& cache, bool fresh)
{
    hkpGsk::GetClosestPointInput input;
    input.m_aTb.setMulInverseMul(ta, tb);
    input.m_transformA = &ta;
    input.m_shapeA = a;
    input.m_shapeB = b;
    input.m_tolerance = 1e30f;
    if (fresh) hkpGsk::initCacheFromShapes(cache, a, b, input.m_aTb);
    hkVector4 normal, position;
    EXPECT_EQ(hkpGsk::getClosestPointsAndManifold(input, cache, normal, position), 0);
    return {double(normal(3)), Vec3d(normal), Vec3d(position)};
}

// Where the answer must stand: its distance within `tolerance` of the reference, its position on B's
// surface and, moved back along the normal by the distance, on A's.
void expectOnBothSurfaces(const SurfaceAnswer& answer, double reference, const hkpTestCoreShape& a,
                          const hkTransform& ta, const hkpTestCoreShape& b, const hkTransform& tb,
                          double tolerance, double positionTolerance)
{
    EXPECT_NEAR(answer.m_distance, reference, tolerance);
    EXPECT_NEAR(answer.m_normal.length(), 1.0, 1e-5);
    EXPECT_NEAR(hkpTestDistanceToSurface(answer.m_position, b, tb), 0.0, positionTolerance);
    const Vec3d onA = answer.m_position + answer.m_normal * answer.m_distance;
    EXPECT_NEAR(hkpTestDistanceToSurface(onA, a, ta), 0.0, positionTolerance);
}
} // namespace

// Seeded pairs set at gaps drawn log-uniformly in each decade: the sweep of near-touching pairs (boxes,
// triangles and hulls without radius, where a normal taken from a tiny difference used to turn its
// angular error into millimetres of distance, and where a progress threshold that grew with every pass
// stopped queries on the wrong feature) and the same with spheres, capsules and convex radii up to 1 m
// gaps. Every answer is within 1e-5 of the reference, the warm cache answers alike, and the contact lies
// on both surfaces.
TEST_F(KernelTest, GapPairsMatchTheDoublePrecisionClosestPointsInEveryDecade)
{
    struct Row
    {
        const char* m_name;
        std::vector<hkpTestCoreKind> m_kinds;
        hkReal m_maxRadius;
        int m_firstDecade, m_numDecades;
    };
    const Row rows[] = {
        {"polytopes", {TEST_CORE_BOX, TEST_CORE_TRIANGLE, TEST_CORE_HULL}, 0.0f, -6, 5},
        {"rounded",
         {TEST_CORE_BOX, TEST_CORE_TRIANGLE, TEST_CORE_HULL, TEST_CORE_SPHERE, TEST_CORE_CAPSULE},
         0.1f,
         -6,
         6},
    };
    constexpr int kPairsPerDecade = 150;
    hkpTestRandom random(5151);
    for (const Row& row : rows)
        for (int decade = row.m_firstDecade; decade < row.m_firstDecade + row.m_numDecades; ++decade)
        {
            double worst = 0.0;
            for (int i = 0; i < kPairsPerDecade; ++i)
            {
                const double gap = std::pow(10.0, decade + double(random.nextReal01()));
                const hkpTestGapPair p = hkpTestMakeGapPair(random, row.m_kinds, row.m_maxRadius, gap);
                SCOPED_TRACE(testing::Message()
                             << row.m_name << " decade " << decade << " pair " << i << " kinds "
                             << p.m_a.m_kind << "," << p.m_b.m_kind << " gap " << p.m_reference);
                ASSERT_LT(p.m_closest.m_distance - p.m_closest.m_lowerBound, 1e-9);
                hkpGskCache cache;
                const SurfaceAnswer cold =
                    querySurfaces(p.m_a.m_shape, p.m_transformA, p.m_b.m_shape, p.m_transformB, cache, true);
                expectOnBothSurfaces(cold, p.m_reference, p.m_a, p.m_transformA, p.m_b, p.m_transformB, 1e-5,
                                     1e-4);
                const SurfaceAnswer warm =
                    querySurfaces(p.m_a.m_shape, p.m_transformA, p.m_b.m_shape, p.m_transformB, cache, false);
                EXPECT_NEAR(warm.m_distance, cold.m_distance, 1e-6);
                worst = std::max(worst, std::fabs(cold.m_distance - p.m_reference));
            }
            EXPECT_LT(worst, 1e-5) << row.m_name << " decade " << decade;
        }
}

namespace
{
std::vector<hkVector4> boxCorners(const hkVector4& half)
{
    std::vector<hkVector4> out;
    for (int i = 0; i < 8; ++i)
        out.emplace_back((i & 1) ? -half(0) : half(0), (i & 2) ? -half(1) : half(1),
                         (i & 4) ? -half(2) : half(2), 0.0f);
    return out;
}
} // namespace

// A corner of one box beside an edge of another, at gaps from ten micrometres to a millimetre. In B's
// frame the corner lies on the bisector of the edge's two faces, at the gap from the edge, and A is turned
// so that the bisector lies inside the corner's cone of normals: the separation along the bisector is
// then the gap, and so is the distance from the corner to the edge. The normal from the difference of
// the corner and its foot on the edge used to carry its rounding, times the length of the edge, into
// the distance (9.5e-3 at a gap of 3e-5).
TEST_F(KernelTest, ABoxCornerBesideABoxEdgeIsAsFarAsItWasPut)
{
    const hkVector4 halfA(0.6f, 0.35f, 0.5f, 0.0f), halfB(0.9f, 0.5f, 0.4f, 0.0f);
    hkpBoxShape* boxA = new hkpBoxShape(halfA, 0.0f);
    hkpBoxShape* boxB = new hkpBoxShape(halfB, 0.0f);
    const Vec3d bisector = Vec3d(0, halfB(2), halfB(1)) * (1.0 / Vec3d(0, halfB(2), halfB(1)).length());
    // A's corner (-, -, -) is its support along -(1, 1, 1): turn that direction onto -bisector.
    hkVector4 from(-1, -1, -1, 0), to = (bisector * -1.0).toVector(), axis;
    from.normalize3();
    axis.setCross(from, to);
    const hkReal sine = axis.normalizeWithLength3();
    const hkQuaternion onBisector(axis, std::atan2(sine, from.dot3(to)));
    hkpTestRandom random(5152);
    for (const double gap : {1e-5, 3e-5, 1e-4, 3e-4, 1e-3})
        for (int trial = 0; trial < 30; ++trial)
        {
            hkQuaternion rotationA;
            rotationA.setMul(hkQuaternion(to, random.range(-0.5f, 0.5f)), onBisector);
            hkRotation r;
            r.setFromQuaternion(rotationA);
            hkVector4 corner;
            corner.setRotatedDir(r, hkVector4(-halfA(0), -halfA(1), -halfA(2), 0.0f));
            const Vec3d onEdge(double(random.range(-0.8f, 0.8f)) * halfB(0), halfB(1), halfB(2));
            const Vec3d centreA = onEdge + bisector * gap - Vec3d(corner);
            const hkTransform world = random.transform(2.0f);
            hkTransform ta, tb;
            ta.setMul(world, hkTransform(rotationA, centreA.toVector()));
            tb = world;
            // The float placement moves the gap by rounding: measured from the placed corners.
            const double reference = hkpTestHullClosestPoints(hkpTestTransformPoints(boxCorners(halfA), ta),
                                                              hkpTestTransformPoints(boxCorners(halfB), tb))
                                         .m_distance;
            ASSERT_NEAR(reference, gap, 1e-6);
            for (int order = 0; order < 2; ++order)
            {
                SCOPED_TRACE(testing::Message() << "gap " << gap << " trial " << trial << " order " << order);
                hkpGskCache cache;
                const SurfaceAnswer answer = order == 0 ? querySurfaces(boxA, ta, boxB, tb, cache, true)
                                                        : querySurfaces(boxB, tb, boxA, ta, cache, true);
                EXPECT_NEAR(answer.m_distance, reference, 2e-6);
            }
        }
    boxA->removeReference();
    boxB->removeReference();
}

// Cores that touch or come within the solver's tolerance while the rounded shapes overlap deeply: the
// depth is the radii less the core distance, and the contact lies on B's surface (a capsule against a
// sphere on its axis used to report the midpoint of the capsule's core, up to a metre off B).
TEST_F(KernelTest, CoresThatTouchReportAPointOnBsSurface)
{
    hkpTestRandom random(5163);
    hkpTestCoreShape capsule, sphere, crossing, triangle;
    capsule.m_core = {hkVector4(-1, 0, 0), hkVector4(1, 0, 0)};
    capsule.m_kind = TEST_CORE_CAPSULE;
    capsule.m_radius = 0.2f;
    capsule.m_shape = new hkpCapsuleShape(capsule.m_core[0], capsule.m_core[1], capsule.m_radius);
    sphere.m_core = {hkVector4(0, 0, 0)};
    sphere.m_kind = TEST_CORE_SPHERE;
    sphere.m_radius = 0.5f;
    sphere.m_shape = new hkpSphereShape(sphere.m_radius);
    crossing.m_core = {hkVector4(0, 0, -0.6f), hkVector4(0, 0, 0.9f)};
    crossing.m_kind = TEST_CORE_CAPSULE;
    crossing.m_radius = 0.3f;
    crossing.m_shape = new hkpCapsuleShape(crossing.m_core[0], crossing.m_core[1], crossing.m_radius);
    triangle.m_core = {hkVector4(-1, 0, -1), hkVector4(1.2f, 0, -0.8f), hkVector4(0, 0, 1.1f)};
    triangle.m_kind = TEST_CORE_TRIANGLE;
    triangle.m_radius = 0.1f;
    triangle.m_shape = new hkpTriangleShape(triangle.m_core[0], triangle.m_core[1], triangle.m_core[2], 0.1f);

    struct Case
    {
        const hkpTestCoreShape* m_a;
        const hkpTestCoreShape* m_b;
        Vec3d m_offset; // of B's origin in A's frame before the core gap is added along y
    };
    const Case cases[] = {
        {&capsule, &sphere, Vec3d(0.7, 0, 0)},     {&sphere, &capsule, Vec3d(-0.7, 0, 0)},
        {&capsule, &sphere, Vec3d(-0.2, 0, 0)},    {&capsule, &crossing, Vec3d(0.3, 0, 0)},
        {&crossing, &capsule, Vec3d(0, 0, 0.4)},   {&triangle, &sphere, Vec3d(0.1, 0, 0.2)},
        {&sphere, &triangle, Vec3d(-0.3, 0, 0.1)},
    };
    for (const Case& c : cases)
        for (const double coreGap : {0.0, 1e-7, 1e-6, 1e-5, 5e-5, 2e-4})
            for (int trial = 0; trial < 4; ++trial)
            {
                // The pair in a frame of its own: A at a random pose, B offset in A's frame.
                const hkTransform ta = random.transform(1.0f);
                const Vec3d offsetLocal = c.m_offset + Vec3d(0, coreGap, 0);
                const std::vector<Vec3d> origin = hkpTestTransformPoints({offsetLocal.toVector()}, ta);
                const hkTransform tb(ta.getRotation(), origin[0].toVector());
                const hkpTestClosestPoints cores = hkpTestHullClosestPoints(
                    hkpTestTransformPoints(c.m_a->m_core, ta), hkpTestTransformPoints(c.m_b->m_core, tb));
                const double reference = cores.m_distance - c.m_a->m_radius - c.m_b->m_radius;
                SCOPED_TRACE(testing::Message() << "kinds " << c.m_a->m_kind << "," << c.m_b->m_kind
                                                << " offset " << c.m_offset.x << "," << c.m_offset.z
                                                << " core gap " << coreGap << " trial " << trial);
                hkpGskCache cache;
                const SurfaceAnswer answer =
                    querySurfaces(c.m_a->m_shape, ta, c.m_b->m_shape, tb, cache, true);
                EXPECT_NEAR(answer.m_distance, reference, 1e-4);
                EXPECT_NEAR(hkpTestDistanceToSurface(answer.m_position, *c.m_b, tb), 0.0, 1e-3);
            }
}

// Random rounded pairs (every kind, radii up to half the size) whose cores touch or come within a few
// rounding units of each other, from 0 to 1e-4 of the size apart, at random poses and sizes: the rounded
// shapes overlap by about their radii, and the contact must lie on both surfaces, a radius out from each
// core along the normal. Below the query's noise floor the answer used to come from the penetration
// solver, which takes a point touch's normal from the shapes' origins; a little above it, from the
// difference of two points that rounding turns by up to a tenth of a radian. Either put the contact up to
// a metre off a surface in about one pair of two hundred.
TEST_F(KernelTest, CoresWithinRoundingOfEachOtherReportAPointOnBothSurfaces)
{
    const std::vector<hkpTestCoreKind> kinds = {TEST_CORE_BOX, TEST_CORE_TRIANGLE, TEST_CORE_HULL,
                                                TEST_CORE_SPHERE, TEST_CORE_CAPSULE};
    hkpTestRandom random(5164);
    for (const hkReal scale : {0.1f, 1.0f, 5.0f})
    {
        int pairs = 0, off = 0;
        double worst = 0.0;
        for (int i = 0; i < 700; ++i)
        {
            hkpTestGapPair p = hkpTestMakeGapPair(random, kinds, 0.5f * scale, 0.01 * scale, scale);
            const double u = double(random.nextReal01());
            const double coreGap = u < 0.1 ? 0.0 : scale * std::pow(10.0, -9.0 + 5.0 * u);
            // Along the closest points' normal the cores' distance changes by exactly the distance moved.
            const Vec3d t = Vec3d(p.m_transformB.getTranslation()) +
                            p.m_closest.m_normal * (p.m_closest.m_distance - coreGap);
            p.m_transformB.getTranslation() = t.toVector();
            const hkpTestClosestPoints cores =
                hkpTestHullClosestPoints(hkpTestTransformPoints(p.m_a.m_core, p.m_transformA),
                                         hkpTestTransformPoints(p.m_b.m_core, p.m_transformB));
            if (cores.m_distance <= 0.0) continue; // rounding of the move made them overlap
            const double reference = cores.m_distance - p.m_a.m_radius - p.m_b.m_radius;
            SCOPED_TRACE(testing::Message() << "scale " << scale << " pair " << i << " kinds " << p.m_a.m_kind
                                            << "," << p.m_b.m_kind << " core gap " << cores.m_distance);
            hkpGskCache cache;
            const SurfaceAnswer answer =
                querySurfaces(p.m_a.m_shape, p.m_transformA, p.m_b.m_shape, p.m_transformB, cache, true);
            EXPECT_NEAR(answer.m_distance, reference, 1e-4);
            const double onB = std::fabs(hkpTestDistanceToSurface(answer.m_position, p.m_b, p.m_transformB));
            const double onA = std::fabs(hkpTestDistanceToSurface(
                answer.m_position + answer.m_normal * answer.m_distance, p.m_a, p.m_transformA));
            const double error = std::max(onA, onB);
            ++pairs;
            off += error > 1e-3 * std::min(double(scale), 1.0) ? 1 : 0;
            worst = std::max(worst, error);
        }
        EXPECT_GT(pairs, 600);
        EXPECT_EQ(off, 0) << "scale " << scale << ": worst " << worst << " of " << pairs << " pairs";
    }
}

// Two capsules lying across each other, their axes turned apart by a small angle about the line of their
// gap: the axes cross in projection, so the cores are exactly the gap apart. Nearly parallel edges are the
// hard case of an edge pair: the lines' solution is ill-conditioned, and clamping it can keep the wrong
// end of one edge (with a query that then cycles between the two ends).
TEST_F(KernelTest, NearlyParallelCapsulesAreAsFarAsTheirGap)
{
    hkpCapsuleShape* a = new hkpCapsuleShape(hkVector4(-0.8f, 0, 0), hkVector4(0.9f, 0, 0), 0.1f);
    hkpCapsuleShape* b = new hkpCapsuleShape(hkVector4(-0.7f, 0, 0), hkVector4(0.75f, 0, 0), 0.1f);
    hkpTestRandom random(5153);
    for (const double angle : {0.0, 1e-6, 5e-4, 1e-3, 3e-3, 1e-2, 0.1})
        for (int trial = 0; trial < 40; ++trial)
        {
            const double gap = std::pow(10.0, -5.0 + 3.0 * double(random.nextReal01()));
            const hkTransform ta = random.transform(1.0f);
            const hkTransform turned(hkQuaternion(hkVector4(0, 1, 0, 0), hkReal(angle)),
                                     hkVector4(random.range(-0.3f, 0.3f), hkReal(0.2 + gap), 0.0f));
            hkTransform tb;
            tb.setMul(ta, turned);
            const double reference =
                hkpTestHullClosestPoints(hkpTestTransformPoints({a->getVertex(0), a->getVertex(1)}, ta),
                                         hkpTestTransformPoints({b->getVertex(0), b->getVertex(1)}, tb))
                    .m_distance -
                0.2;
            ASSERT_NEAR(reference, gap, 1e-6);
            SCOPED_TRACE(testing::Message() << "angle " << angle << " gap " << gap << " trial " << trial);
            hkpGskCache cache;
            const SurfaceAnswer answer = querySurfaces(a, ta, b, tb, cache, true);
            EXPECT_NEAR(answer.m_distance, reference, 2e-6);
        }
    a->removeReference();
    b->removeReference();
}

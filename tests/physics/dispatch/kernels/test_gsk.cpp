/*
 * Checks the closest-point kernel on seeded random pairs and fixed cases: separated and
 * overlapping pairs against double-precision references, degenerate ones for finite answers,
 * moving ones with a warm cache against a cold one. makeShape builds each random shape with the
 * core points the references use, so both must describe the same geometry. A run turns two world
 * transforms into B's placement in A's space, starts a cache from it, and calls runGsk, which
 * leaves its final feature in the cache for the next run. Its distances are between cores, without
 * radii, and its normals point from B to A.
 */
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

namespace
{
// A shape and its core as points, for the hull reference.
struct RefShape
{
    RefShape() = default;
    // The destructor drops one reference, so a copy would drop the same reference twice. The move
    // constructor hands it over and leaves null behind, which the destructor skips.
    RefShape(const RefShape&) = delete;
    RefShape(RefShape&& o) : m_shape(o.m_shape), m_core(std::move(o.m_core)) { o.m_shape = nullptr; }
    ~RefShape()
    {
        if (m_shape) m_shape->removeReference();
    }
    // Holds the one reference that the destructor gives back; null until makeShape fills it and
    // again after a move.
    hkpConvexShape* m_shape = nullptr;
    // Points in the shape's own space, before any transform. The convex radius is not part of
    // them.
    std::vector<hkVector4> m_core;
};

// The low three bits of the index choose the signs of x, y and z: index 5 (binary 101) gives (-hx,
// +hy, -hz).
std::vector<hkVector4> boxCorners(const hkpBoxShape* box)
{
    std::vector<hkVector4> out;
    const hkVector4& h = box->getHalfExtents();
    for (int i = 0; i < 8; ++i)
        out.emplace_back((i & 1) ? -h(0) : h(0), (i & 2) ? -h(1) : h(1), (i & 4) ? -h(2) : h(2), 0.0f);
    return out;
}

// The tests loop from 0 up to NUM_KINDS, so it has to stay last. A new kind also needs its own
// case in makeShape, or it falls into the default and becomes a sphere.
enum ShapeKind
{
    KIND_BOX,
    KIND_HULL16,
    KIND_TRIANGLE,
    KIND_CAPSULE,
    KIND_SPHERE,
    NUM_KINDS
};

// The draws from random happen in a fixed order per kind, so a seed reproduces the same shapes.
// Adding or moving a draw changes every later shape and transform of the test.
RefShape makeShape(hkpTestRandom& random, int kind)
{
    RefShape s;
    switch (kind)
    {
        case KIND_BOX:
        {
            hkpBoxShape* box = hkpTestShapes::randomBox(random, 0.2f, 1.5f, 0.05f);
            s.m_shape = box;
            s.m_core = boxCorners(box);
            break;
        }
        case KIND_HULL16:
        {
            // All 16 points stay in the core, even those that fall inside the hull: an interior
            // point changes neither the distance to another hull nor the overlap with it.
            s.m_core = hkpTestShapes::randomPointCloud(random, 16, 1.0f);
            s.m_shape = hkpTestShapes::convexVerticesOfPoints(s.m_core, 0.02f);
            break;
        }
        case KIND_TRIANGLE:
        {
            for (int i = 0; i < 3; ++i) s.m_core.push_back(random.vector(-1.0f, 1.0f));
            s.m_shape = new hkpTriangleShape(s.m_core[0], s.m_core[1], s.m_core[2], 0.01f);
            break;
        }
        case KIND_CAPSULE:
        {
            // The elements of a braced list are evaluated left to right, so the two end points
            // take their draws in a defined order.
            s.m_core = {random.vector(-1.0f, 1.0f), random.vector(-1.0f, 1.0f)};
            s.m_shape = new hkpCapsuleShape(s.m_core[0], s.m_core[1], random.range(0.05f, 0.5f));
            break;
        }
        default:
        {
            hkpSphereShape* sphere = hkpTestShapes::randomSphere(random, 0.1f, 1.0f);
            s.m_shape = sphere;
            // A sphere's core is its centre alone; the radius appears nowhere in the reference
            // distance.
            s.m_core = {hkVector4(0, 0, 0, 0)};
            break;
        }
    }
    return s;
}

// Measured from the shape's own origin over the core points, not from their centroid. A sphere
// therefore gives 0.
hkReal boundingRadius(const RefShape& s)
{
    hkReal r = 0.0f;
    for (const hkVector4& p : s.m_core) r = hkMath::max2(r, p.length3());
    return r;
}

// Takes both placements in world space and forms inverse(ta) * tb, since the cache is started from
// B's placement relative to A.
void initCacheFor(hkpGskCache& cache, const hkpConvexShape* a, const hkTransform& ta, const hkpConvexShape* b,
                  const hkTransform& tb)
{
    hkTransform aTb;
    aTb.setMulInverseMul(ta, tb);
    hkpGsk::initCacheFromShapes(cache, a, b, aTb);
}
} // namespace

// Runs 25 ordered pairs of kinds 120 times each, 3000 in all, so each kind also appears on both
// sides.
TEST_F(KernelTest, SeparatedPairsMatchTheExactHullDistanceAndAWarmCacheAnswersAtOnce)
{
    hkpTestRandom random(2501);
    int tested = 0;
    for (int kindA = 0; kindA < NUM_KINDS; ++kindA)
        for (int kindB = 0; kindB < NUM_KINDS; ++kindB)
            for (int trial = 0; trial < 120; ++trial)
            {
                RefShape a = makeShape(random, kindA);
                RefShape b = makeShape(random, kindB);
                const hkTransform ta = randomTransform(random, 0.5f);
                // Bounding spheres apart: the pair cannot overlap.
                hkTransform tb = randomTransform(random, 0.5f);
                hkVector4 offset = random.unitVector();
                // With radii 1.2 and 0.8 and a drawn gap of 0.1 the origins lie 2.1 apart, which
                // leaves the cores at least 0.1 apart. The smallest gap is 0.001, so the reference
                // distance used as a divisor below stays above zero.
                offset.mul4(boundingRadius(a) + boundingRadius(b) + random.range(0.001f, 1.0f));
                // Overwrites the random translation of tb; only its rotation is kept.
                tb.getTranslation().setAdd4(ta.getTranslation(), offset);
                Vec3d onA, onB;
                const double reference = refHullDistance(transformedPoints(a.m_core, ta),
                                                         transformedPoints(b.m_core, tb), onA, onB);
                hkpGskCache cache;
                initCacheFor(cache, a.m_shape, ta, b.m_shape, tb);
                const GskAnswer first = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
                SCOPED_TRACE(testing::Message() << "kinds " << kindA << "," << kindB << " trial " << trial);
                // The allowance has an absolute and a relative part: 1e-4 near contact, 4e-4 at a
                // distance of 3.
                EXPECT_NEAR(first.m_distance, reference, 1e-4 * (1.0 + reference));
                // The vector from the nearest point on B to the nearest point on A, made unit
                // length by dividing by the distance between them.
                const Vec3d refNormal = (onA - onB) * (1.0 / reference);
                EXPECT_NEAR(Vec3d(first.m_normal).dot(refNormal), 1.0, 1e-4);
                EXPECT_FALSE(first.m_penetrationRan);

                const GskAnswer second = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
                EXPECT_NEAR(second.m_distance, first.m_distance, 1e-5 * (1.0 + reference));
                EXPECT_NEAR(Vec3d(second.m_normal).dot(Vec3d(first.m_normal)), 1.0, 1e-5);
                // The cache already holds the final feature of the first run, so confirming it may
                // take at most two support calls. A cold start would hide a cache that was not
                // written back.
                EXPECT_LE(second.m_supportCalls, 2);
                ++tested;
            }
    EXPECT_GT(tested, 500);
}

namespace
{
// Minimum translation of two overlapping point hulls: the least overlap over face normals (normals of
// every triple) and edge-edge cross products (of every pair); any direction's overlap bounds the depth
// from above, so a superset of the proper axes gives it exactly. Normal from B to A.
double refHullPenetration(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b, Vec3d& normal)
{
    // Two 16-point hulls give 560 triples each and 120 * 120 edge pairs, 15520 axes in all, so the
    // cost climbs steeply with the number of points.
    std::vector<Vec3d> axes;
    for (const std::vector<Vec3d>* s : {&a, &b})
    {
        const size_t n = s->size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                for (size_t k = j + 1; k < n; ++k)
                    axes.push_back(((*s)[j] - (*s)[i]).cross((*s)[k] - (*s)[i]));
    }
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            for (size_t k = 0; k < b.size(); ++k)
                for (size_t l = k + 1; l < b.size(); ++l) axes.push_back((a[j] - a[i]).cross(b[l] - b[k]));
    double best = 1e300;
    for (Vec3d axis : axes)
    {
        const double len = axis.length();
        // Collinear triples and parallel edges have a cross product near zero, which gives no
        // direction and could not be normalized.
        if (len < 1e-9) continue;
        axis = axis * (1.0 / len);
        // The overlap depends on the direction of the push. With A spanning 0 to 1 and B spanning
        // 0.8 to 3 along x, +x gives 1 - 0.8 = 0.2, while -x gives 0 - (-3) = 3.
        for (int sign = -1; sign <= 1; sign += 2)
        {
            const Vec3d l = axis * double(sign);
            double maxA = -1e300, minB = 1e300;
            for (const Vec3d& p : a) maxA = std::max(maxA, l.dot(p));
            for (const Vec3d& p : b) minB = std::min(minB, l.dot(p));
            if (maxA - minB < best)
            {
                best = maxA - minB;
                // l is the direction in which A reaches into B, so its negative leads from B to A.
                // In the example above that is -x, with A on the left.
                normal = l * -1.0;
            }
        }
    }
    // Negative when some axis separates the hulls: if B began at 1.5 in that example, the result
    // would be at most 1 - 1.5 = -0.5.
    return best;
}
} // namespace

TEST_F(KernelTest, OverlappingHullsAgreeWithTheMinimumTranslation)
{
    hkpTestRandom random(2508);
    int tested = 0;
    for (int trial = 0; trial < 60; ++trial)
    {
        RefShape a = makeShape(random, KIND_HULL16);
        // Every third trial pairs the hull with a box, 20 of the 60.
        RefShape b = makeShape(random, trial % 3 == 0 ? KIND_BOX : KIND_HULL16);
        const hkTransform ta = randomTransform(random, 0.3f);
        const hkTransform tb = randomTransform(random, 0.6f);
        Vec3d refNormal;
        const double depth =
            refHullPenetration(transformedPoints(a.m_core, ta), transformedPoints(b.m_core, tb), refNormal);
        // Drops separated pairs, whose depth is negative, together with overlaps too shallow to
        // test firmly. The count at the end guards against skipping nearly everything.
        if (depth < 0.01) continue;
        hkpGskCache cache;
        initCacheFor(cache, a.m_shape, ta, b.m_shape, tb);
        const GskAnswer answer = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        EXPECT_TRUE(answer.m_penetrationRan);
        // Overlap is reported as a negative distance between the cores, so a depth of 0.3 must
        // come back as about -0.3.
        EXPECT_NEAR(answer.m_distance, -depth, 1e-3);
        // The returned feature is a valid cache that answers the same again.
        EXPECT_LE(cache.m_dimA + cache.m_dimB, 4);
        const GskAnswer again = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
        EXPECT_NEAR(again.m_distance, -depth, 1e-3);
        ++tested;
    }
    EXPECT_GT(tested, 20);
}

TEST_F(KernelTest, CacheOrderAndMaxDims)
{
    hkpGsk gsk;
    struct Case
    {
        int m_dimA, m_dimB;
        // A's ids come first and B's follow directly: with dims 1 and 3, slot 0 belongs to A and
        // slots 1 to 3 to B. Slots past the last vertex are expected to be 0.
        int m_ids[4];
        int m_expected[4];
    };
    const Case cases[] = {
        {1, 3, {5, 2, 7, 3}, {5, 7, 3, 2}}, // a triangle rotates, keeping its winding
        {3, 1, {1, 9, 4, 6}, {9, 4, 1, 6}}, {2, 2, {1, 4, 6, 2}, {4, 1, 6, 2}}, // edges: the larger id first
        {2, 1, {3, 8, 0, 0}, {8, 3, 0, 0}}, {1, 1, {4, 4, 0, 0}, {4, 4, 0, 0}},
    };
    for (const Case& c : cases)
    {
        gsk.m_dimA = c.m_dimA;
        gsk.m_dimB = c.m_dimB;
        for (int i = 0; i < c.m_dimA; ++i) hkpCdVertex::setId(gsk.m_verticesA[i], c.m_ids[i]);
        // B's ids go into the vertices in B's own space, not into m_verticesB. Positions are left
        // unset, as this case checks ids and dims alone.
        for (int i = 0; i < c.m_dimB; ++i) hkpCdVertex::setId(gsk.m_verticesBLocal[i], c.m_ids[c.m_dimA + i]);
        hkpGskCache cache;
        gsk.getClosestFeature(cache);
        EXPECT_EQ(cache.m_dimA, c.m_dimA);
        EXPECT_EQ(cache.m_dimB, c.m_dimB);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cache.m_vertices[i], c.m_expected[i]) << "dims " << c.m_dimA << c.m_dimB;
    }

    // Spheres take one vertex a side, capsules two, triangles three, boxes any number.
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkpCapsuleShape* capsule = new hkpCapsuleShape(hkVector4(0, 0, 0), hkVector4(1, 0, 0), 0.1f);
    hkpTriangleShape* triangle =
        new hkpTriangleShape(hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 0, 1));
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1, 1, 1), 0.0f);
    hkTransform aTb = hkTransform::getIdentity();
    aTb.getTranslation().set(0, 3, 0);
    hkpGskCache cache;
    hkpGsk::initCache(cache, sphere, capsule, aTb);
    // The low four bits carry A's limit and the high four B's: sphere 1 and capsule 2 give 0x21,
    // box F and triangle 3 give 0x3F.
    EXPECT_EQ(cache.m_maxDims, 0x21);
    hkpGsk::initCacheFromShapes(cache, box, triangle, aTb);
    EXPECT_EQ(cache.m_maxDims, 0x3F);
    // The start takes the whole triangle on B's side and a single vertex of the box.
    EXPECT_EQ(cache.m_dimB, 3);
    EXPECT_EQ(cache.m_dimA, 1);
    // The box vertex deepest towards the triangle (which lies above it): a top corner.
    hkpCdVertex corner;
    box->convertVertexIdsToVertices(&cache.m_vertices[0], 1, &corner);
    EXPECT_EQ(corner(1), 1.0f);
    sphere->removeReference();
    capsule->removeReference();
    triangle->removeReference();
    box->removeReference();
}

TEST_F(KernelTest, ClosestPointsQueryEdgeCases)
{
    hkpSphereShape* a = new hkpSphereShape(0.5f);
    hkpSphereShape* b = new hkpSphereShape(0.25f);
    hkTransform ta = hkTransform::getIdentity();
    ta.getTranslation().set(1, 2, 3);
    hkpGsk::GetClosestPointInput input;
    input.m_aTb = hkTransform::getIdentity();
    input.m_aTb.getTranslation().set(2.0f, 0, 0);
    // The input keeps a pointer, so ta has to outlive the queries made with it.
    input.m_transformA = &ta;
    input.m_shapeA = a;
    input.m_shapeB = b;
    // Centres 2 apart less the radii 0.5 and 0.25 leave 1.25. The query accepts distances strictly
    // below the tolerance and returns 1 for none, 0 for a point.
    input.m_tolerance = 1.25f; // exactly the distance: no point
    hkpGskCache cache;
    hkpGsk::initCache(cache, a, b, input.m_aTb);
    hkVector4 normal, position;
    EXPECT_EQ(hkpGsk::getClosestPointsAndManifold(input, cache, normal, position), 1);
    // The distance is written to w even when the query reports no point.
    EXPECT_FLOAT_EQ(normal(3), 1.25f);
    input.m_tolerance = 1.3f;
    EXPECT_EQ(hkpGsk::getClosestPointsAndManifold(input, cache, normal, position), 0);
    EXPECT_FLOAT_EQ(normal(0), -1.0f);
    // The position is on B's surface, in world space.
    EXPECT_NEAR(position(0), 1.0f + 2.0f - 0.25f, 1e-6f);
    EXPECT_NEAR(position(1), 2.0f, 1e-6f);

    // The same feature as the cache: the cache is not rewritten.
    hkpGsk gsk;
    gsk.init(a, b, cache);
    hkVector4 out;
    gsk.getClosestPoint(a, b, input.m_aTb, out);
    // Both spheres have a single core vertex, so the cached feature is already final and one pass
    // settles it.
    EXPECT_EQ(gsk.m_cacheChanged, 0);
    EXPECT_EQ(gsk.m_numPasses, 1);

    // A point on a triangle's plane inside the triangle touches: distance 0, no separation.
    hkpTriangleShape* triangle =
        new hkpTriangleShape(hkVector4(-1, 0, -1), hkVector4(1, 0, -1), hkVector4(0, 0, 1), 0.0f);
    hkTransform aTb = hkTransform::getIdentity();
    hkpGsk::initCacheFromShapes(cache, a, triangle, aTb);
    // Set before the run because the same gsk is used again below with the flag at 1, where this
    // contact must end in a status instead of a distance.
    gsk.m_penetrationOnly = 0;
    gsk.init(a, triangle, cache);
    gsk.getClosestPoint(a, triangle, aTb, out);
    EXPECT_NEAR(out(3), 0.0f, 1e-4f);
    // At distance 0 either side of the triangle's plane is a valid normal, so the sign is left
    // open.
    EXPECT_NEAR(std::fabs(out(1)), 1.0f, 1e-4f);
    // An empty cache starts over instead of reading ids that are not there.
    hkpGskCache empty;
    empty.m_dimA = empty.m_dimB = 0;
    const GskAnswer fromEmpty = runGsk(a, ta, b, ta, empty);
    EXPECT_NEAR(fromEmpty.m_distance, 0.0f, 1e-4f); // concentric spheres: their cores touch
    hkTransform apart = ta;
    apart.getTranslation().add4(hkVector4(0, 3, 0, 0));
    // Emptied again because the run before may have stored a feature, and this one must start from
    // nothing too.
    empty.m_dimA = empty.m_dimB = 0;
    // The result is the distance between the centres, 3, with no radii taken off, unlike the query
    // above, which subtracted 0.75.
    EXPECT_NEAR(runGsk(a, ta, b, apart, empty).m_distance, 3.0f, 1e-5f);
    EXPECT_EQ(empty.m_dimA, 1);
    // With penetrationOnly the kernel only says so.
    gsk.m_penetrationOnly = 1;
    gsk.init(a, triangle, cache);
    EXPECT_EQ(gsk.getClosestPoint(a, triangle, aTb, out), hkpGsk::STATUS_PENETRATING);
    a->removeReference();
    b->removeReference();
    triangle->removeReference();
}

// Feeds hand-made features straight to calcFeaturePlane, without running the kernel. The plane
// carries the unit normal in xyz and the distance along it in w.
TEST_F(KernelTest, FeaturePlanesOfFinalSimplices)
{
    const hkVector4 up(0, 1, 0, 0);
    const hkVector4 tri[3] = {hkVector4(-1, 0, -1), hkVector4(1, 0, -1), hkVector4(0, 0, 1)};
    const hkVector4 above(0.2f, 0.5f, 0.1f), below(0.2f, -0.5f, 0.1f);
    const hkVector4 edgeA[2] = {hkVector4(-1, 0.5f, 0), hkVector4(1, 0.5f, 0)};
    const hkVector4 edgeB[2] = {hkVector4(0, 0, -1), hkVector4(0, 0, 1)};
    struct Case
    {
        const char* m_name;
        const hkVector4* m_a;
        const hkVector4* m_b;
        int m_dimA, m_dimB;
        hkReal m_distance;
        // The expected point lies on A's feature: the vertex itself when A is a vertex, and for
        // triangle-vertex the foot of B's vertex on the triangle.
        hkVector4 m_point;
    };
    // The vertex-edge case takes the reference direction as its normal. The vertex is also 0.2 off
    // the edge sideways, so the true distance is about 0.54, but along up it is 0.5.
    const Case cases[] = {
        {"vertex-vertex", &above, &tri[0], 1, 1, 0.0f, above}, // distance: |d| along d
        {"vertex-triangle", &above, tri, 1, 3, 0.5f, above},
        {"triangle-vertex", tri, &below, 3, 1, 0.5f, hkVector4(0.2f, 0, 0.1f)},
        {"edge-edge", edgeA, edgeB, 2, 2, 0.5f, hkVector4(0, 0.5f, 0)},
        {"vertex-edge", &above, edgeB, 1, 2, 0.5f, above},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkVector4 point, plane;
        // Triangle-vertex: B lies below A's triangle, so the reference points from B up to A.
        ASSERT_TRUE(hkpGsk::calcFeaturePlane(c.m_a, c.m_b, c.m_dimA, c.m_dimB, up, point, plane));
        if (c.m_dimA == 1 && c.m_dimB == 1)
        {
            hkVector4 d;
            // d is (1.2, 0.5, 1.1), so |d|^2 is 2.9 and d.ref is 0.5; 2.9 lies well under 500 and
            // the plane's distance is |d|, about 1.703.
            d.setSub4(above, tri[0]);
            EXPECT_NEAR(plane(3), d.length3(), 1e-6f); // |d|^2 <= 1000 d.ref: the plane of d itself
            continue;
        }
        EXPECT_NEAR(plane(1), 1.0f, 1e-6f);
        EXPECT_NEAR(plane(3), c.m_distance, 1e-6f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(point(i), c.m_point(i), 1e-6f);
    }
    hkVector4 point, plane;
    // Two triangles make six vertices, more than the four a final simplex can have, and the
    // function answers false.
    EXPECT_FALSE(hkpGsk::calcFeaturePlane(tri, tri, 3, 3, up, point, plane));
}

TEST_F(KernelTest, DegenerateShapesGiveFiniteAnswers)
{
    // Zero-length capsules, triangles without area, flat boxes and coincident placements.
    hkpTestRandom random(2513);
    std::vector<hkpConvexShape*> shapes;
    const hkVector4 p(0.3f, -0.2f, 0.5f, 0.0f), q(1.0f, 0.4f, -0.3f, 0.0f);
    hkVector4 mid;
    // A quarter of the way from p to q, so p, q and mid lie on one line and their triangle has no
    // area.
    mid.setInterpolate4(p, q, 0.25f);
    shapes.push_back(new hkpCapsuleShape(p, p, 0.2f));
    shapes.push_back(new hkpTriangleShape(p, p, p, 0.05f));
    shapes.push_back(new hkpTriangleShape(p, q, mid, 0.05f));
    shapes.push_back(new hkpTriangleShape(p, q, q, 0.0f));
    shapes.push_back(new hkpBoxShape(hkVector4(1.0f, 0.0f, 1.0f), 0.0f));
    shapes.push_back(new hkpSphereShape(0.5f));
    for (hkpConvexShape* a : shapes)
        for (hkpConvexShape* b : shapes)
            for (int trial = 0; trial < 20; ++trial)
            {
                const hkTransform ta = randomTransform(random, 0.5f);
                // The first trial places both shapes identically, so the relative transform is the
                // identity and a shape paired with itself coincides exactly.
                const hkTransform tb = trial == 0 ? ta : randomTransform(random, 1.5f);
                hkTransform aTb;
                aTb.setMulInverseMul(ta, tb);
                hkpGskCache cache;
                hkpGsk::initCacheFromShapes(cache, a, b, aTb);
                const GskAnswer answer = runGsk(a, ta, b, tb, cache);
                // No distance is checked here, just that normal and distance are finite and that
                // the cache left behind is small enough to use.
                ASSERT_TRUE(answer.m_normal.isOk3());
                ASSERT_TRUE(std::isfinite(answer.m_distance));
                EXPECT_LE(cache.m_dimA + cache.m_dimB, 4);
            }
    for (hkpConvexShape* s : shapes) s->removeReference();
}

TEST_F(KernelTest, ACacheCarriedThroughMotionAnswersLikeAFreshOne)
{
    hkpTestRandom random(2515);
    for (int pair = 0; pair < 20; ++pair)
    {
        RefShape a = makeShape(random, pair % 2 ? KIND_HULL16 : KIND_BOX);
        RefShape b = makeShape(random, pair % 3 ? KIND_BOX : KIND_CAPSULE);
        const hkQuaternion qa = random.rotation(), qb = random.rotation();
        hkVector4 axis = random.unitVector();
        // Declared outside the step loop so that each step starts from the feature of the step
        // before; one declared inside would make the comparison meaningless.
        hkpGskCache warm;
        for (int step = 0; step < 60; ++step)
        {
            // B circles A, passing in and out of contact.
            const hkReal angle = 0.05f * hkReal(step);
            hkQuaternion spin;
            spin.setAxisAngle(axis, angle);
            const hkTransform ta(qa, hkVector4::getZero());
            hkVector4 position(std::cos(angle) * 2.2f, std::sin(angle * 3.0f) * 0.8f, std::sin(angle) * 2.2f,
                               0.0f);
            hkQuaternion qbSpun;
            // Turns B by its own rotation first and then about the fixed world axis.
            qbSpun.setMul(spin, qb);
            const hkTransform tb(qbSpun, position);
            hkTransform aTb;
            aTb.setMulInverseMul(ta, tb);
            // Started once, at the first placement. From then on its feature may be out of date
            // for the new placement, and the kernel has to recover from it.
            if (step == 0) hkpGsk::initCacheFromShapes(warm, a.m_shape, b.m_shape, aTb);
            hkpGskCache cold;
            hkpGsk::initCacheFromShapes(cold, a.m_shape, b.m_shape, aTb);
            const GskAnswer fromWarm = runGsk(a.m_shape, ta, b.m_shape, tb, warm);
            const GskAnswer fromCold = runGsk(a.m_shape, ta, b.m_shape, tb, cold);
            SCOPED_TRACE(testing::Message() << "pair " << pair << " step " << step);
            // Just the signed distance is compared, since two different features can tie for the
            // same distance. It holds across contact as well, where the value turns negative.
            EXPECT_NEAR(fromWarm.m_distance, fromCold.m_distance, 2e-4);
        }
    }
}

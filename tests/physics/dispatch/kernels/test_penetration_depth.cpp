/*
 * Checks the penetration depth solver against answers worked out independently: separating axes
 * for random boxes, closed forms for spheres and hand-placed boxes. Pairs reach the solver either
 * through the closest-point kernel with a GSK cache, or directly through calcPenetrationDepth and
 * fallback. The solver works in A's space, so solve() forms B's pose relative to A and turns the
 * resulting normal back into world space. Overlap is reported as a negative distance along a
 * normal that points from B to A.
 */
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/kernels/hkpPenetrationDepth.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

namespace
{
// Minimum translation of two overlapping boxes over the 15 separating axes: depth and the unit normal
// from B to A. ambiguous is set when another axis comes within 1e-3 of the best.
double refBoxBoxDepth(const hkVector4& ha, const hkTransform& ta, const hkVector4& hb, const hkTransform& tb,
                      Vec3d& normal, bool& ambiguous)
{
    Vec3d axesA[3], axesB[3];
    for (int i = 0; i < 3; ++i)
    {
        axesA[i] = Vec3d(ta.getRotation().getColumn(i));
        axesB[i] = Vec3d(tb.getRotation().getColumn(i));
    }
    const Vec3d d = Vec3d(ta.getTranslation()) - Vec3d(tb.getTranslation());
    std::vector<Vec3d> axes(axesA, axesA + 3);
    axes.insert(axes.end(), axesB, axesB + 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes.push_back(axesA[i].cross(axesB[j]));
    double best = 1e300, second = 1e300;
    for (Vec3d l : axes)
    {
        const double len = l.length();
        // Crossing two nearly parallel edges gives almost zero, and dividing by that length would
        // give a meaningless axis. The face axes already cover that case.
        if (len < 1e-3) continue;
        l = l * (1.0 / len);
        double ra = 0, rb = 0;
        for (int i = 0; i < 3; ++i)
        {
            ra += ha(i) * std::fabs(l.dot(axesA[i]));
            rb += hb(i) * std::fabs(l.dot(axesB[i]));
        }
        // Positive when the projections overlap, negative when there is a gap. Half extents of 1
        // and 0.5 with centres 1.2 apart along l give 1 + 0.5 - 1.2 = 0.3.
        const double overlap = ra + rb - std::fabs(l.dot(d));
        if (overlap < best - 1e-9)
        {
            second = best;
            best = overlap;
            // d runs from B to A, so a negative projection means l has to be flipped.
            normal = l.dot(d) >= 0 ? l : l * -1.0;
        }
        else if (overlap < second)
            second = overlap;
    }
    // Axes that repeat a direction count as runners-up. With aligned boxes B's face axes repeat
    // A's, second equals best, and the flag is set whatever the sizes.
    ambiguous = second - best < 1e-3;
    return best;
}

// A core that is an exact ball (no flat faces): every support is a new vertex, so the polytope never
// settles on a face.
class RoundCoreShape : public hkpSphereShape
{
public:
    explicit RoundCoreShape(hkReal coreRadius) : hkpSphereShape(0.0f), m_coreRadius(coreRadius) {}
    int getNumCollisionSpheres() const override { return 8; }
    // The support of a ball is its radius along the given direction, so each call makes a new
    // point and stores it. convertVertexIdsToVertices can then return the point for its id.
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override
    {
        hkVector4 d = direction;
        d.zeroW();
        d.normalize3();
        d.mul4(m_coreRadius);
        // The id is the slot the new point is about to take, so it is read before push_back. Ids
        // wrap to 0 after 65535.
        const int id = int(m_vertices.size() % 65536);
        m_vertices.push_back(d);
        out.setXyzAndId(d, id);
    }
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override
    {
        for (int i = 0; i < numIds; ++i)
            out[i].setXyzAndId(
                ids[i] < m_vertices.size() ? m_vertices[ids[i]] : hkVector4(m_coreRadius, 0, 0, 0), ids[i]);
    }
    hkReal m_coreRadius;
    // Mutable because the support function is const. The list grows with each support call and is
    // shared by both sides when one ball plays A and B.
    mutable std::vector<hkVector4> m_vertices;
};

struct PenetrationAnswer
{
    int m_code;
    int m_numPoints;
    hkpPenetrationDepth::Result m_result;
};

PenetrationAnswer solve(const hkpConvexShape* a, const hkTransform& ta, const hkpConvexShape* b,
                        const hkTransform& tb, hkReal tolerance = 1e-4f)
{
    hkTransform aTb;
    aTb.setMulInverseMul(ta, tb);
    // With m_numPoints at 0 these hold no starting points, so they can stay uninitialized.
    hkVector4 pa[4], pb[4], pd[4];
    PenetrationAnswer answer;
    answer.m_numPoints = 0;
    answer.m_code = hkpPenetrationDepth::calcPenetrationDepth(a, b, aTb, tolerance, pa, pb, pd,
                                                              answer.m_numPoints, answer.m_result);
    // The solver's normal is in A's space and the references are in world space. A's rotation is
    // enough because a direction has no position.
    answer.m_result.m_normal.setRotatedDir(ta.getRotation(), answer.m_result.m_normal);
    return answer;
}
} // namespace

TEST_F(KernelTest, BoxPairsMatchTheMinimumTranslationOverTheFifteenAxes)
{
    hkpTestRandom random(2502);
    int checkedNormals = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        // Even trials keep both boxes axis-aligned, where many axes tie; odd trials rotate both.
        const bool rotated = trial % 2 == 1;
        const hkVector4 ha = random.vector(0.2f, 1.5f), hb = random.vector(0.2f, 1.5f);
        hkpBoxShape* a = new hkpBoxShape(ha, 0.0f);
        hkpBoxShape* b = new hkpBoxShape(hb, 0.0f);
        hkTransform ta = rotated ? randomTransform(random, 0.5f) : hkTransform::getIdentity();
        hkTransform tb = rotated ? randomTransform(random, 0.5f) : hkTransform::getIdentity();
        if (!rotated) tb.getTranslation() = random.vector(-0.8f, 0.8f);
        Vec3d refNormal;
        bool ambiguous;
        const double depth = refBoxBoxDepth(ha, ta, hb, tb, refNormal, ambiguous);
        if (depth > 0.01)
        {
            SCOPED_TRACE(testing::Message() << "trial " << trial);
            // Through the closest-feature kernel, which hands overlaps to the solver.
            hkpGskCache cache;
            hkTransform aTb;
            aTb.setMulInverseMul(ta, tb);
            hkpGsk::initCache(cache, a, b, aTb);
            const GskAnswer gsk = runGsk(a, ta, b, tb, cache);
            EXPECT_TRUE(gsk.m_penetrationRan);
            EXPECT_NEAR(gsk.m_distance, -depth, 1e-3);
            // Straight into the solver with an empty simplex.
            const PenetrationAnswer direct = solve(a, ta, b, tb);
            EXPECT_NEAR(direct.m_result.m_distance, -depth, 1e-3);
            EXPECT_LE(direct.m_code, 1);
            // In a near tie the solver may pick either axis at almost the same depth, so only the
            // depth is checked then.
            if (!ambiguous)
            {
                EXPECT_GT(Vec3d(gsk.m_normal).dot(refNormal), 0.999);
                EXPECT_GT(Vec3d(direct.m_result.m_normal).dot(refNormal), 0.999);
                ++checkedNormals;
            }
        }
        a->removeReference();
        b->removeReference();
    }
    // Aligned trials always tie, so at most the 200 rotated ones can count here. The bound keeps
    // the normal checks from being skipped unnoticed.
    EXPECT_GT(checkedNormals, 150);
}

TEST_F(KernelTest, SpherePairsAndBoxSphereMatchTheAnalyticOverlap)
{
    hkpTestRandom random(2503);
    for (int trial = 0; trial < 300; ++trial)
    {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const hkReal ra = random.range(0.2f, 1.0f), rb = random.range(0.2f, 1.0f);
        hkpSphereShape* sa = new hkpSphereShape(ra);
        hkpSphereShape* sb = new hkpSphereShape(rb);
        const hkVector4 h = random.vector(0.3f, 1.2f);
        hkpBoxShape* box = new hkpBoxShape(h, 0.0f);
        const hkTransform ta = randomTransform(random, 1.0f);
        hkTransform tb = ta;
        hkVector4 offset = random.unitVector();
        // The centres stay between 5% and 95% of the radius sum apart, so the spheres overlap but
        // never coincide, which would leave the normal undefined. With two radii of 0.5 and an
        // offset of 0.6 the distance is -0.4.
        offset.mul4(random.range(0.05f, 0.95f) * (ra + rb));
        tb.getTranslation().add4(offset);

        hkpGsk::GetClosestPointInput input;
        input.m_aTb.setMulInverseMul(ta, tb);
        input.m_transformA = &ta;
        input.m_shapeA = sa;
        input.m_shapeB = sb;
        input.m_tolerance = 0.1f;
        hkpGskCache cache;
        hkpGsk::initCache(cache, sa, sb, input.m_aTb);
        hkVector4 normal, position;
        ASSERT_EQ(hkpGsk::getClosestPointsAndManifold(input, cache, normal, position), 0);
        EXPECT_NEAR(normal(3), offset.length3() - ra - rb, 1e-4);
        EXPECT_NEAR(Vec3d(normal).dot(Vec3d(offset) * (-1.0 / offset.length3())), 1.0, 1e-4);

        // A sphere whose centre lies inside the box: out through the nearest face.
        const hkVector4 centre(random.range(-0.9f, 0.9f) * h(0), random.range(-0.9f, 0.9f) * h(1),
                               random.range(-0.9f, 0.9f) * h(2), 0.0f);
        hkTransform tc = hkTransform::getIdentity();
        tc.getTranslation() = centre;
        double faceDistance = 1e300;
        int faceAxis = 0;
        // The shortest way out is the smallest gap between centre and face over the three axes.
        // For h = (1, 0.5, 1) and centre (0.2, 0.3, 0) the gaps are 0.8, 0.2 and 1, so axis 1
        // wins; a radius of 0.5 then gives -0.7.
        for (int i = 0; i < 3; ++i)
            if (h(i) - std::fabs(centre(i)) < faceDistance)
                faceDistance = h(i) - std::fabs(centre(i)), faceAxis = i;
        input.m_aTb = tc;
        input.m_transformA = &hkTransform::getIdentity();
        input.m_shapeA = box;
        input.m_shapeB = sa;
        // The cache still describes the sphere pair and has to be started again for the new
        // shapes.
        hkpGsk::initCache(cache, box, sa, tc);
        ASSERT_EQ(hkpGsk::getClosestPointsAndManifold(input, cache, normal, position), 0);
        EXPECT_NEAR(normal(3), -faceDistance - ra, 1e-3);
        EXPECT_NEAR(std::fabs(normal(faceAxis)), 1.0, 1e-3);
        sa->removeReference();
        sb->removeReference();
        box->removeReference();
    }
}

TEST_F(KernelTest, IdenticalBoxesConcentricPointsAndThePolytopeLimit)
{
    // Identical boxes at one place: out through the thinnest side.
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1.0f, 0.5f, 2.0f), 0.0f);
    // Moving the boxes apart takes 2 along x, 1 along y and 4 along z, so y is the answer. Both
    // directions along y are equally good, hence the absolute value below.
    const PenetrationAnswer same = solve(box, hkTransform::getIdentity(), box, hkTransform::getIdentity());
    EXPECT_EQ(same.m_code, hkpPenetrationDepth::RESULT_POLYTOPE);
    EXPECT_NEAR(same.m_result.m_distance, -1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(same.m_result.m_normal(1)), 1.0f, 1e-3f);

    // Two points at one place touch: answered by the first support, no polytope.
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    const PenetrationAnswer touching =
        solve(sphere, hkTransform::getIdentity(), sphere, hkTransform::getIdentity());
    // The code is the same as for a finished polytope; the single simplex point is what shows the
    // early exit.
    EXPECT_EQ(touching.m_code, hkpPenetrationDepth::RESULT_POLYTOPE);
    EXPECT_EQ(touching.m_numPoints, 1);
    // The distance is between the sphere centres, without their radii; two radii of 0.5 would
    // otherwise give -1.
    EXPECT_FLOAT_EQ(touching.m_result.m_distance, 0.0f);

    // Round hulls need more vertices than the polytope holds at a tight tolerance: the best face so far.
    RoundCoreShape* ball = new RoundCoreShape(1.0f);
    hkTransform tb = hkTransform::getIdentity();
    tb.getTranslation().set(0.3f, 0.4f, 0.5f);
    const PenetrationAnswer limited = solve(ball, hkTransform::getIdentity(), ball, tb, 1e-7f);
    EXPECT_EQ(limited.m_code, hkpPenetrationDepth::RESULT_LIMIT);
    const hkVector4& n = limited.m_result.m_normal;
    EXPECT_NEAR(n.length3(), 1.0f, 1e-4f);
    // B lies sqrt(0.5) from A, so the exact normal is the opposite direction and the exact
    // distance is about 0.707 - 2 = -1.293. The wide bounds allow for a polytope that stopped
    // before converging.
    EXPECT_GT(Vec3d(n).dot(Vec3d(-0.3, -0.4, -0.5) * (1.0 / std::sqrt(0.5))), 0.95);
    EXPECT_NEAR(limited.m_result.m_distance, std::sqrt(0.5) - 2.0, 0.05);

    // The perturbation source is stateless and in [0, 1).
    EXPECT_EQ(hkpPenetrationDepth::pseudoRandom(7), hkpPenetrationDepth::pseudoRandom(7));
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_GE(hkpPenetrationDepth::pseudoRandom(i), 0.0f);
        EXPECT_LT(hkpPenetrationDepth::pseudoRandom(i), 1.0f);
    }
    box->removeReference();
    sphere->removeReference();
    ball->removeReference();
}

// B's centre is 1.2 up the y axis, so y overlaps by 1 + 0.5 - 1.2 = 0.3 while x and z overlap by
// 1.5. The normal points from B down to A, hence -1.
TEST_F(KernelTest, TheSamplingFallbackFindsTheLeastOverlap)
{
    hkpBoxShape* a = new hkpBoxShape(hkVector4(1.0f, 1.0f, 1.0f), 0.0f);
    hkpBoxShape* b = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkTransform aTb = hkTransform::getIdentity();
    aTb.getTranslation().set(0.0f, 1.2f, 0.0f);
    hkVector4 pa, pb;
    hkpPenetrationDepth::Result result;
    hkpPenetrationDepth::fallback(a, b, aTb, pa, pb, result);
    EXPECT_NEAR(result.m_distance, -0.3f, 1e-3f);
    EXPECT_NEAR(result.m_normal(1), -1.0f, 1e-3f);
    a->removeReference();
    b->removeReference();
}

TEST_F(KernelTest, AFlatStartingSimplexStillFindsTheDepth)
{
    // Four points of the overlap's difference lying in one plane: the solver leaves the plane first.
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1, 1, 1), 0.0f);
    hkTransform aTb = hkTransform::getIdentity();
    aTb.getTranslation().set(0.0f, 1.8f, 0.0f); // 0.2 deep along y
    hkVector4 pa[4], pb[4], pd[4];
    for (int i = 0; i < 4; ++i)
    {
        const hkpVertexId idA = hkpVertexId(i * 2), idB = hkpVertexId(i * 2 + 1);
        box->convertVertexIdsToVertices(&idA, 1, static_cast<hkpCdVertex*>(&pa[i]));
        box->convertVertexIdsToVertices(&idB, 1, static_cast<hkpCdVertex*>(&pb[i]));
        hkVector4 b;
        // pa and pb are kept in each shape's own space, but the difference needs both in A's
        // space, so B's corner is transformed into a copy.
        b.setTransformedPos(aTb, pb[i]);
        pd[i].setSub4(pa[i], b);
    }
    // Tells the solver that the arrays already hold four points, unlike solve(), which starts from
    // 0.
    int numPoints = 4;
    hkpPenetrationDepth::Result result;
    const int code =
        hkpPenetrationDepth::calcPenetrationDepth(box, box, aTb, 1e-4f, pa, pb, pd, numPoints, result);
    EXPECT_LE(code, hkpPenetrationDepth::RESULT_SAMPLED);
    EXPECT_NEAR(result.m_distance, -0.2f, 1e-3f);
    EXPECT_NEAR(result.m_normal(1), -1.0f, 1e-3f);
    box->removeReference();
}

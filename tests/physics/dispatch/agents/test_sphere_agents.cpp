/*
 * Checks the sphere agents against contacts worked out by hand and against a brute-force reference
 * in double precision. Hand-made cases pass through checkCase, which sends the same pair through
 * the static query and an agent step, so both paths must give one contact. Other tests follow
 * contact ids over several steps, where each step depends on the poses and refusals before it. The
 * last test compares the closest-point helpers with the reference on random triangles and a few
 * capsule poses.
 */
#include <algorithm>
#include <cmath>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpSphereAgents.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

namespace
{
// One sphere position and the contact expected for it. The normal points from B to the sphere, the
// distance is between the surfaces with both radii taken off, and the position lies on B's
// surface, including B's own radius.
struct GeometryCase
{
    const char* m_name;
    hkVector4 m_centreA;
    hkVector4 m_normal;
    hkReal m_distance;
    hkVector4 m_position;
};

using SphereAgents = AgentTest;

// Runs the static closest-point query and the agent's step and checks both against the expected contact.
void checkCase(AgentTest& t, const GeometryCase& c, const hkpShape* shapeB, const hkTransform& poseB,
               hkpCollisionAgentCreateFunc create, hkpGetClosestPointsFunc closest, hkReal radiusA)
{
    SCOPED_TRACE(c.m_name);
    hkpSphereShape sphere(radiusA);
    hkpTestBody a(&sphere, hkTransform(hkQuaternion::getIdentity(), c.m_centreA));
    hkpTestBody b(shapeB, poseB);
    hkpClosestCdPointCollector collector;
    closest(a.m_collidable, b.m_collidable, t.m_input, collector);
    // A failed ASSERT returns from this function only, so the calling loop goes on with its next
    // case.
    ASSERT_TRUE(collector.hasHit());
    const hkContactPoint& hit = collector.getHit().m_contact;
    EXPECT_VEC_NEAR(hit.getNormal(), c.m_normal(0), c.m_normal(1), c.m_normal(2), 1e-5f);
    EXPECT_NEAR(hit.getDistance(), c.m_distance, 1e-5f);
    EXPECT_VEC_NEAR(hit.getPosition(), c.m_position(0), c.m_position(1), c.m_position(2), 1e-5f);

    // The same bodies now go through a step with the contact manager, which has to accept a point
    // before it can appear in the output.
    hkpCollisionAgent* agent = create(a.m_collidable, b.m_collidable, t.m_input, &t.m_mgr);
    t.process(agent, a, b);
    ASSERT_EQ(t.m_output->getNumContactPoints(), 1);
    const hkContactPoint& p = t.m_output->m_contactPoints[0].m_contact;
    EXPECT_NEAR(p.getDistance(), c.m_distance, 1e-5f);
    EXPECT_VEC_NEAR(p.getPosition(), c.m_position(0), c.m_position(1), c.m_position(2), 1e-5f);
    agent->cleanup(*t.m_owner.get());
    // The one point taken during the step must have been handed back by cleanup.
    EXPECT_EQ(t.m_mgr.getNumLive(), 0);
}
} // namespace

TEST_F(SphereAgents, SphereSphereCases)
{
    // Has to exceed the 1.5 gap of the first case, or that contact would not be reported.
    m_input.m_tolerance = 2.0f;
    hkpSphereShape b(1.0f);
    // The radii add up to 1.5, so centres 3 apart give 1.5 and centres 1.2 apart give -0.3.
    // Coincident centres offer no direction: the expected normal is then the x axis, with the full
    // sum of the radii as depth.
    const GeometryCase cases[] = {
        {"apart along x", hkVector4(3, 0, 0, 0), hkVector4(1, 0, 0, 0), 1.5f, hkVector4(1, 0, 0, 0)},
        {"coincident centres", hkVector4(0, 0, 0, 0), hkVector4(1, 0, 0, 0), -1.5f, hkVector4(1, 0, 0, 0)},
        {"overlapping along y", hkVector4(0, 1.2f, 0, 0), hkVector4(0, 1, 0, 0), -0.3f,
         hkVector4(0, 1, 0, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &b, hkTransform::getIdentity(), &hkpSphereSphereAgent::createAgent,
                  &hkpSphereSphereAgent::staticGetClosestPoints, 0.5f);
}

TEST_F(SphereAgents, SphereCapsuleCases)
{
    m_input.m_tolerance = 2.0f;
    // The axis runs along z from -1 to 1 and the radii add up to 0.75. A centre on the axis has no
    // direction away from it, so the expected normal is one perpendicular to the axis. Beyond the
    // end, the nearest axis point is the end itself: 2 - 1 - 0.75 = 0.25.
    hkpCapsuleShape capsule(hkVector4(0, 0, -1, 0), hkVector4(0, 0, 1, 0), 0.5f);
    const GeometryCase cases[] = {
        {"centre on the axis", hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), -0.75f,
         hkVector4(0, 0.5f, 0, 0)},
        {"beside the side", hkVector4(1, 0, 0.5f, 0), hkVector4(1, 0, 0, 0), 0.25f,
         hkVector4(0.5f, 0, 0.5f, 0)},
        {"beyond an end", hkVector4(0, 0, 2, 0), hkVector4(0, 0, 1, 0), 0.25f, hkVector4(0, 0, 1.5f, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &capsule, hkTransform::getIdentity(), &hkpSphereCapsuleAgent::createAgent,
                  &hkpSphereCapsuleAgent::staticGetClosestPoints, 0.25f);
}

TEST_F(SphereAgents, SphereBoxCases)
{
    m_input.m_tolerance = 0.1f;
    // The radius lies outside the half extents, so the x face is at 1.05, and 0.5 + 0.05 = 0.55
    // comes off every centre distance.
    hkpBoxShape box(hkVector4(1, 2, 3, 0), 0.05f);
    const hkReal s3 = 1.0f / std::sqrt(3.0f);
    // The centre is 0.2 past the corner on each axis, at a distance of sqrt(3 * 0.04) =
    // sqrt(0.12), about 0.346, which leaves about -0.204.
    const hkReal dCorner = std::sqrt(0.12f) - 0.55f;
    // In the edge case the centre is (0.3, 0.4) past the edge, length 0.5, hence the normal (0.6,
    // 0.8) and 0.5 - 0.55 = -0.05. The position steps back from the centre by 0.5 - 0.05 = 0.45
    // along the normal, that is (0.27, 0.36). Inside the box, the depth to the nearest face counts
    // as negative: -0.2 - 0.55 = -0.75.
    const GeometryCase cases[] = {
        {"face region", hkVector4(1.5f, 0, 0, 0), hkVector4(1, 0, 0, 0), -0.05f, hkVector4(1.05f, 0, 0, 0)},
        {"edge region", hkVector4(1.3f, 2.4f, 0, 0), hkVector4(0.6f, 0.8f, 0, 0), -0.05f,
         hkVector4(1.3f - 0.27f, 2.4f - 0.36f, 0, 0)},
        {"corner region", hkVector4(1.2f, 2.2f, 3.2f, 0), hkVector4(s3, s3, s3, 0), dCorner,
         hkVector4(1.2f - s3 * (0.5f + dCorner), 2.2f - s3 * (0.5f + dCorner), 3.2f - s3 * (0.5f + dCorner),
                   0)},
        {"inside, nearest the negative y face", hkVector4(0, -1.8f, 0, 0), hkVector4(0, -1, 0, 0), -0.75f,
         hkVector4(0, -2.05f, 0, 0)},
    };
    for (const GeometryCase& c : cases)
        checkCase(*this, c, &box, hkTransform::getIdentity(), &hkpSphereBoxAgent::createAgent,
                  &hkpSphereBoxAgent::staticGetClosestPoints, 0.5f);

    // Equally deep on x and y: the later axis wins. The box is turned 90 degrees about z, so its y axis
    // is the world's -x.
    hkpBoxShape square(hkVector4(1, 1, 3, 0), 0.05f);
    const hkTransform turned = pose(hkVector4(0, 0, 1, 0), 0.5f * HK_REAL_PI, hkVector4(0, 0, 0, 0));
    // In the box's own frame the centre is at x = 0.5 and y = 0.5, so both faces are 0.5 away. The
    // y axis wins and gives the world normal -x, with a distance of -0.5 - 0.55 = -1.05.
    const GeometryCase tie = {"equally deep on x and y", hkVector4(-0.5f, 0.5f, 0, 0), hkVector4(-1, 0, 0, 0),
                              -1.05f, hkVector4(-1.05f, 0.5f, 0, 0)};
    checkCase(*this, tie, &square, turned, &hkpSphereBoxAgent::createAgent,
              &hkpSphereBoxAgent::staticGetClosestPoints, 0.5f);
}

TEST_F(SphereAgents, SphereTriangleAndMirroredPair)
{
    m_input.m_tolerance = 1.0f;
    // The radius thickens the triangle on the side of the sphere: the contact lies at z = 0.05 and
    // the gap is 1 - 0.5 - 0.05 = 0.45.
    hkpTriangleShape triangle(hkVector4(0, 0, 0, 0), hkVector4(2, 0, 0, 0), hkVector4(0, 2, 0, 0), 0.05f);
    const GeometryCase c = {"above the face", hkVector4(0.5f, 0.5f, 1, 0), hkVector4(0, 0, 1, 0), 0.45f,
                            hkVector4(0.5f, 0.5f, 0.05f, 0)};
    checkCase(*this, c, &triangle, hkTransform::getIdentity(), &hkpSphereTriangleAgent::createAgent,
              &hkpSphereTriangleAgent::staticGetClosestPoints, 0.5f);

    // The mirrored pair through the dispatcher: bodies exchanged, the normal turned, the point on the
    // sphere's surface.
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody s(&sphere, translation(1.3f, 0, 0));
    hkpTestBody b(&box);
    // Asks for the box first, the reverse of the order the sphere-box agent takes, so the entry
    // found has to be the flipped one.
    const hkpCollisionAgentFuncs& f =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_BOX, HK_SHAPE_SPHERE, false);
    EXPECT_EQ(f.m_isFlipped, 1);
    hkpClosestCdPointCollector collector;
    f.m_getClosestPointFunc(b.m_collidable, s.m_collidable, m_input, collector);
    ASSERT_TRUE(collector.hasHit());
    // The exchange must stay hidden from the caller: A in the result is the body passed first, the
    // box.
    EXPECT_EQ(collector.getHit().m_rootCollidableA, &b.m_collidable);
    EXPECT_VEC_NEAR(collector.getHit().m_contact.getNormal(), -1.0f, 0.0f, 0.0f, 1e-6f);
    EXPECT_NEAR(collector.getHit().m_contact.getDistance(), -0.2f, 1e-6f);
    // B is now the sphere, so the point is on its surface at 1.3 - 0.5 = 0.8 and not on the box
    // face at 1.0.
    EXPECT_VEC_NEAR(collector.getHit().m_contact.getPosition(), 0.8f, 0.0f, 0.0f, 1e-6f);
}

TEST_F(SphereAgents, PenetrationQueriesUseNoTolerance)
{
    // Far larger than the 0.01 gap of the second case, so a query that used the tolerance would
    // report that pair.
    m_input.m_tolerance = 1.0f;
    hkpSphereShape a(0.5f), b(0.5f);
    struct Case
    {
        hkReal m_x;
        // The radii add up to 1.0, so 0.99 and 1.01 sit just either side of touching. At 0 the
        // centres coincide, which must still count as penetration.
        bool m_penetrating;
    } cases[] = {{0.99f, true}, {1.01f, false}, {0.0f, true}};
    for (const Case& c : cases)
    {
        hkpTestBody ba(&a, translation(c.m_x, 0, 0)), bb(&b);
        hkpFlagCdBodyPairCollector flag;
        hkpSphereSphereAgent::staticGetPenetrations(ba.m_collidable, bb.m_collidable, m_input, flag);
        EXPECT_EQ(flag.hasHit(), c.m_penetrating) << c.m_x;
    }
}

// A point refused by the manager is not written and retried next step; leaving the band removes the
// point once; cleanup removes what is left.
TEST_F(SphereAgents, ContactIdLifecycleWithRefusals)
{
    hkpSphereShape shape(0.5f);
    hkpTestBody a(&shape, translation(0.95f, 0, 0)), b(&shape);
    // One entry for each request for a new point: the first is refused, the next three are
    // accepted.
    m_mgr.setRefusalSchedule({true, false, false, false});
    hkpCollisionAgent* agent =
        hkpSphereSphereAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.m_numRefused, 1);
    process(agent, a, b);
    ASSERT_EQ(m_output->getNumContactPoints(), 1);
    // The output carries the id that the manager gave to the accepted point.
    EXPECT_EQ(m_output->m_contactPoints[0].m_contactPointId, m_mgr.m_added[0].m_id);
    process(agent, a, b);
    // Two requests in three steps: the refused one and its retry.
    EXPECT_EQ(m_mgr.m_numRequests, 2) << "an accepted point is kept, not added again";

    a.setPose(translation(1.5f, 0, 0)); // beyond radii + tolerance
    process(agent, a, b);
    process(agent, a, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    // Two steps out of range but a single removal, so the agent must forget the id once it has
    // given it back.
    EXPECT_EQ(m_mgr.m_removed.size(), 1u);

    a.setPose(translation(1.0f, 0, 0));
    process(agent, a, b);
    // Back in touch at a gap of 0, the agent has to ask for a new point, which cleanup then finds
    // still live.
    EXPECT_EQ(m_mgr.getNumLive(), 1);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

TEST_F(SphereAgents, BoxAgentKeepsInsidePointsAndDropsFarOnes)
{
    hkpSphereShape sphere(0.5f);
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    // Centre in the middle of the box, where the contact is as deep as it can get, 1 + 0.5.
    hkpTestBody s(&sphere, translation(0, 0, 0)), b(&box);
    hkpCollisionAgent* agent =
        hkpSphereBoxAgent::createAgent(s.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 1) << "a centre inside the box always keeps a point";
    // The gap is 1.59 - 1 - 0.5 = 0.09. At 1.61 below it is 0.11, so the two poses enclose a
    // tolerance of 0.1.
    s.setPose(translation(1.59f, 0, 0)); // just inside the tolerance
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 1);
    s.setPose(translation(1.61f, 0, 0));
    process(agent, s, b);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    // The id is returned by the step that leaves the range, not by cleanup.
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    agent->cleanup(*m_owner.get());
}

namespace
{
// The closest point of triangle (a, b, c) to p in double precision by brute force: the projection onto the
// plane when its barycentric weights are all positive, else the nearest point of the three edges.
// regionOut: 1 face, 2 an edge or a vertex, 0 too close to the border between them to tell.
double referenceTriangleDistance(const hkVector4& p, const hkVector4* t, int& regionOut)
{
    double v[3][3], q[3];
    for (int i = 0; i < 3; ++i)
    {
        q[i] = p(i);
        for (int k = 0; k < 3; ++k) v[k][i] = t[k](i);
    }
    auto sub = [](const double* x, const double* y, double* out)
    {
        for (int i = 0; i < 3; ++i) out[i] = x[i] - y[i];
    };
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double e0[3], e1[3], w[3];
    sub(v[1], v[0], e0);
    sub(v[2], v[0], e1);
    sub(q, v[0], w);
    const double a = dot(e0, e0), b = dot(e0, e1), c = dot(e1, e1), d = dot(w, e0), e = dot(w, e1);
    // The squared length of e0 x e1, which is zero for a triangle without area. The caller has to
    // drop such triangles beforehand, as the next line divides by it.
    const double den = a * c - b * b;
    // Solves for the projection of w written as s * e0 + t2 * e1. With corners (0,0,0), (2,0,0),
    // (0,2,0) and p = (0.5, 0.5, 1): a = c = 4, b = 0, d = e = 1, den = 16, so s = t2 = 0.25 and
    // the weights are 0.5, 0.25, 0.25.
    const double s = (c * d - b * e) / den, t2 = (a * e - b * d) / den;
    const double weights[3] = {1.0 - s - t2, s, t2};
    const double low = std::min({weights[0], weights[1], weights[2]});
    // The smallest weight tells how far inside the projection lies. Within 0.01 of zero, single
    // and double precision might choose different regions, so no region is named, though the
    // distance returned is still valid.
    regionOut = low > 0.01 ? 1 : (low < -0.01 ? 2 : 0);
    if (low > 0.0)
    {
        double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                       e0[0] * e1[1] - e0[1] * e1[0]};
        // The height above the plane: w along the normal, divided by the normal's length as n is
        // not normalised. For the example above, 4 / 4 = 1.
        return std::fabs(dot(w, n)) / std::sqrt(dot(n, n));
    }
    double best = 1e300;
    for (int k = 0; k < 3; ++k)
    {
        double edge[3], from[3];
        sub(v[(k + 1) % 3], v[k], edge);
        sub(q, v[k], from);
        // Clamping to the edge's ends makes the nearest point a vertex when the projection falls
        // beyond them, so vertices need no case of their own.
        const double u = std::max(0.0, std::min(1.0, dot(from, edge) / dot(edge, edge)));
        double r[3];
        for (int i = 0; i < 3; ++i) r[i] = from[i] - u * edge[i];
        best = std::min(best, std::sqrt(dot(r, r)));
    }
    return best;
}
} // namespace

// The closest-point helpers of the sphere-triangle and sphere-capsule agents: 0 beyond the tolerance (the
// contact untouched), otherwise the same contact the agents report, the triangle's face told from its edges
// and corners, against brute force in double precision on seeded spheres.
TEST_F(SphereAgents, ClosestPointHelpersAgreeWithBruteForce)
{
    // A fixed seed gives the same spheres in every run, so an index printed by a failure can be
    // found again.
    hkpTestRandom random(4041);
    m_input.m_tolerance = 0.3f;
    // Count how often each outcome was reached, for the checks after the loop.
    int faces = 0, edges = 0, none = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const hkVector4 corners[3] = {random.vector(-1.5f, 1.5f), random.vector(-1.5f, 1.5f),
                                      random.vector(-1.5f, 1.5f)};
        hkpTriangleShape triangle(corners[0], corners[1], corners[2], random.range(0.0f, 0.1f));
        hkVector4 n;
        triangle.calcNormal(n);
        // A very short normal means a triangle with next to no area, for which the reference would
        // divide by almost zero.
        if (n.lengthSquared3() < 0.5f) continue;
        hkpSphereShape sphere(random.range(0.1f, 0.6f));
        // Centres around a point of the triangle, near enough for every region and for misses.
        hkVector4 centre;
        // Limiting v to 1 - u keeps the sum of both at most 1, so the starting point c0 + u * (c1
        // - c0) + v * (c2 - c0) lies within the triangle before the random offset is added.
        const hkReal u = random.range(0.0f, 1.0f), v = random.range(0.0f, 1.0f - u);
        centre.setInterpolate4(corners[0], corners[1], u);
        centre.addMul4(v, corners[2]);
        centre.subMul4(v, corners[0]);
        centre.add4(random.vector(-1.2f, 1.2f));
        centre.zeroW();
        hkpTestBody a(&sphere, hkTransform(hkQuaternion::getIdentity(), centre)), b(&triangle);
        int region = 0;
        // The reference measures from the centre to the bare triangle, so both radii come off to
        // match the surface distance of the contact.
        const double distance =
            referenceTriangleDistance(a.getTransform().getTranslation(), corners, region) -
            double(sphere.getRadius() + triangle.getRadius());
        // Skips spheres that rounding could push either way: a projection near an edge, or a
        // distance within 1e-4 of the tolerance.
        if (region == 0 || std::fabs(distance - m_input.m_tolerance) < 1e-4) continue;

        hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
        // The helper takes the cache as already filled from the same vertices.
        hkpCollideTriangleUtil::setupClosestPointTriangleCache(triangle.getVertices(), cache);
        hkContactPoint contact;
        // A marker well below any distance possible here, since the radii add up to at most 0.7.
        // If it is still there afterwards, the helper did not write the contact.
        contact.setDistance(-123.0f);
        const int result = hkpSphereTriangleAgent::getClosestPoint(a.m_collidable, b.m_collidable, cache,
                                                                   m_input.m_tolerance, contact);
        if (distance >= m_input.m_tolerance)
        {
            EXPECT_EQ(hkpSphereTriangleAgent::CLOSEST_POINT_NONE, result) << i;
            EXPECT_EQ(-123.0f, contact.getDistance()) << i;
            ++none;
            continue;
        }
        // Region 2 covers edges and vertices alike, and the helper is expected to answer
        // CLOSEST_POINT_EDGE for both.
        EXPECT_EQ(region == 1 ? hkpSphereTriangleAgent::CLOSEST_POINT_FACE
                              : hkpSphereTriangleAgent::CLOSEST_POINT_EDGE,
                  result)
            << i;
        EXPECT_NEAR(distance, contact.getDistance(), 2e-5) << i;
        hkpClosestCdPointCollector agent;
        hkpSphereTriangleAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, agent);
        ASSERT_TRUE(agent.hasHit()) << i;
        // Zero tolerance: helper and agent must give exactly the same numbers, not just close
        // ones.
        EXPECT_TRUE(agent.getHit().m_contact.getNormal().equals4(contact.getNormal(), 0.0f)) << i;
        EXPECT_TRUE(agent.getHit().m_contact.getPosition().equals3(contact.getPosition(), 0.0f)) << i;
        (region == 1 ? faces : edges)++;
    }
    // Guards against a run that passes because skipped or one-sided spheres left one of the
    // outcomes almost unchecked.
    EXPECT_GT(faces, 100);
    EXPECT_GT(edges, 100);
    EXPECT_GT(none, 100);

    // Sphere and capsule: the distance from the centre to the axis segment, less both radii.
    hkpCapsuleShape capsule(hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.25f);
    // The radii add up to 0.75, and the tolerance is still the 0.3 set at the start.
    hkpSphereShape ball(0.5f);
    const struct
    {
        hkVector4 centre;
        // 1 when a contact is written, 0 when the pair is beyond the tolerance.
        int result;
        hkReal distance;
    } cases[] = {
        {hkVector4(0.9f, 0.3f, 0), 1, 0.15f},         // beside the side
        {hkVector4(0, 1.6f, 0), 1, -0.15f},           // over the B cap, penetrating
        {hkVector4(0.6f, -1.8f, 0), 1, 1.0f - 0.75f}, // beyond the A cap: 0.6, 0.8 from A
        {hkVector4(1.06f, 0, 0), 0, 0.0f},            // 0.31 apart: beyond the tolerance
    };
    for (const auto& c : cases)
    {
        hkpTestBody a(&ball, hkTransform(hkQuaternion::getIdentity(), c.centre)), b(&capsule);
        hkContactPoint contact;
        contact.setDistance(-123.0f);
        EXPECT_EQ(c.result, hkpSphereCapsuleAgent::getClosestPoint(a.m_collidable, b.m_collidable,
                                                                   m_input.m_tolerance, contact));
        // With a result of 0 the marker must have survived; otherwise the distance is the centre's
        // distance to the axis less 0.75, for example 0.9 - 0.75 = 0.15.
        EXPECT_NEAR(c.result ? c.distance : -123.0f, contact.getDistance(), 1e-5f);
    }
}

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/agents/hkpBoxBoxAgent.h"
#include "physics/dispatch/agents/hkpBoxBoxCollisionDetection.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

using BoxBox = AgentTest;

namespace
{
hkQuaternion randomRotation(hkpTestRandom& random)
{
    hkQuaternion q;
    q.setAxisAngle(random.unitVector(), random.range(0.0f, HK_REAL_PI));
    return q;
}
} // namespace

namespace
{
// An independent separation test in double precision: the largest separation over the fifteen axes
// (edge axes normalised; exactly parallel edge pairs skipped).
double referenceSeparation(const hkTransform& ta, const hkVector4& ea, const hkTransform& tb,
                           const hkVector4& eb)
{
    double a[3][3], b[3][3], d[3];
    for (int i = 0; i < 3; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            a[i][k] = ta.getRotation().getColumn(i)(k);
            b[i][k] = tb.getRotation().getColumn(i)(k);
        }
        d[i] = double(tb.getTranslation()(i)) - double(ta.getTranslation()(i));
    }
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    auto separation = [&](const double* axis)
    {
        const double len = std::sqrt(dot(axis, axis));
        if (len < 1e-9) return -1e300;
        double ra = 0, rb = 0;
        for (int k = 0; k < 3; ++k)
        {
            ra += ea(k) * std::fabs(dot(a[k], axis));
            rb += eb(k) * std::fabs(dot(b[k], axis));
        }
        return (std::fabs(dot(d, axis)) - ra - rb) / len;
    };
    double best = -1e300;
    for (int i = 0; i < 3; ++i)
    {
        best = std::max(best, separation(a[i]));
        best = std::max(best, separation(b[i]));
        for (int j = 0; j < 3; ++j)
        {
            const double c[3] = {a[i][1] * b[j][2] - a[i][2] * b[j][1], a[i][2] * b[j][0] - a[i][0] * b[j][2],
                                 a[i][0] * b[j][1] - a[i][1] * b[j][0]};
            best = std::max(best, separation(c));
        }
    }
    return best;
}
} // namespace

// The separating-axis verdict agrees with an exact reference and with GSK's distance on seeded pairs
// outside a thin band around touching. Pairs that share an orientation have exactly parallel edges.
TEST_F(BoxBox, SeparationAgreesWithGsk)
{
    hkpTestRandom random(2027);
    const hkReal band = 1e-3f;
    int compared = 0, separated = 0, gskDisagrees = 0;
    for (int i = 0; i < 3000; ++i)
    {
        hkpBoxShape* boxA = hkpTestShapes::randomBox(random, 0.1f, 1.5f, 0.0f);
        hkpBoxShape* boxB = hkpTestShapes::randomBox(random, 0.1f, 1.5f, 0.0f);
        const hkQuaternion qA = randomRotation(random);
        hkQuaternion qB = random.rangeInt(0, 4) == 0 ? qA : randomRotation(random);
        hkpTestBody a(boxA, hkTransform(qA, random.vector(-2.0f, 2.0f)));
        hkpTestBody b(boxB, hkTransform(qB, random.vector(-2.0f, 2.0f)));
        const double reference = referenceSeparation(a.getTransform(), boxA->getHalfExtents(),
                                                     b.getTransform(), boxB->getHalfExtents());
        if (std::fabs(reference) > band)
        {
            hkpBoxBoxCollisionDetection detection(a.m_collidable, b.m_collidable, nullptr, nullptr, nullptr,
                                                  0.0f);
            EXPECT_EQ(detection.checkIntersection(0.0f), reference > 0.0)
                << "pair " << i << ", " << reference;
            ++compared;
            separated += reference > 0.0;

            m_input.m_tolerance = 100.0f;
            hkpClosestCdPointCollector gsk;
            hkpGskBaseAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, gsk);
            if (gsk.hasHit() && (gsk.getHitDistance() > 0.0f) != (reference > 0.0)) ++gskDisagrees;
        }
        boxA->removeReference();
        boxB->removeReference();
    }
    EXPECT_GT(compared, 2500);
    EXPECT_GT(separated, 300);
    EXPECT_LT(separated, compared - 300);
    EXPECT_EQ(gskDisagrees, 0) << "GSK's verdicts differ on " << gskDisagrees << " pairs";
    RecordProperty("gskDisagreements", gskDisagrees);
}

TEST_F(BoxBox, ParallelEdgesNeverSelectAnEdgeAxis)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    hkpTestBody a(&box, pose(hkVector4(0, 1, 0, 0), 0.3f, hkVector4(1.5f, 1.9f, 0.2f, 0))), b(&box);
    b.setPose(pose(hkVector4(0, 1, 0, 0), 0.3f, hkVector4(0, 0, 0, 0)));
    hkpBoxBoxCollisionDetection detection(a.m_collidable, b.m_collidable, nullptr, nullptr, nullptr, 0.1f);
    EXPECT_FALSE(detection.checkIntersection(0.1f));
    // Same orientation: every edge pair is parallel or perpendicular; a_y x b_y and the other equal
    // pairs are exactly parallel.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(detection.getSeparation(6 + 4 * i), -1e17f);
    hkpBoxBoxManifold empty;
    hkpBoxBoxManifold::Entry feature;
    hkContactPoint point;
    ASSERT_EQ(detection.calcManifold(empty, feature, point), hkpBoxBoxCollisionDetection::NEW_POINT);
    EXPECT_LT(feature.m_axis, 7) << "a face feature";
}

// A small box face-down on a large one: four points in one step; the next steps keep them without a new
// search while the normal stays in its cone.
TEST_F(BoxBox, RestingBoxGetsFourPointsAndKeepsThem)
{
    hkpBoxShape small(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
    hkpBoxShape large(hkVector4(5, 0.5f, 5, 0), 0.0f);
    hkpTestBody top(&small, translation(0.3f, 0.99f, -0.2f)), ground(&large);
    hkpBoxBoxAgent* agent = static_cast<hkpBoxBoxAgent*>(
        hkpBoxBoxAgent::createAgent(top.m_collidable, ground.m_collidable, m_input, &m_mgr));
    process(agent, top, ground);
    ASSERT_EQ(m_output->getNumContactPoints(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const hkContactPoint& c = m_output->m_contactPoints[i].m_contact;
        EXPECT_NEAR(c.getDistance(), -0.01f, 1e-5f);
        EXPECT_VEC_NEAR(c.getNormal(), 0.0f, 1.0f, 0.0f, 1e-6f);
        EXPECT_NEAR(c.getPosition()(1), 0.5f, 1e-5f) << "a lower corner carried to the ground's surface";
    }
    EXPECT_EQ(agent->m_manifold.m_isComplete, 1);
    const int requests = m_mgr.m_numRequests;
    for (int step = 0; step < 5; ++step)
    {
        process(agent, top, ground);
        EXPECT_EQ(m_output->getNumContactPoints(), 4);
    }
    EXPECT_EQ(m_mgr.m_numRequests, requests) << "no point added while resting";
    EXPECT_EQ(agent->m_manifold.m_normalStored, 1);

    // Lifted out of the tolerance, every point leaves.
    top.setPose(translation(0.3f, 1.2f, -0.2f));
    process(agent, top, ground);
    EXPECT_EQ(m_output->getNumContactPoints(), 0);
    EXPECT_EQ(m_mgr.getNumLive(), 0);
    agent->cleanup(*m_owner.get());
}

// A resting box turned over between steps, about the middle of its lower face, so that it now reaches
// into the ground by its whole height. Its four stored corners stay where they were (still valid points,
// 1 cm deep) and the manifold is complete, but the contact normal has left the cone of the stored one:
// the step searches again and finds the new lower face, as deep as the box is high plus 1 cm.
TEST_F(BoxBox, ABoxTurnedOverBetweenStepsIsSearchedAgain)
{
    hkpBoxShape small(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
    hkpBoxShape thick(hkVector4(5, 3, 5, 0), 0.0f);
    hkpTestBody ground(&thick, translation(0, -2.5f, 0)), top(&small, translation(0.3f, 0.99f, -0.2f));
    hkpBoxBoxAgent* agent = static_cast<hkpBoxBoxAgent*>(
        hkpBoxBoxAgent::createAgent(ground.m_collidable, top.m_collidable, m_input, &m_mgr));
    for (int step = 0; step < 3; ++step) process(agent, ground, top);
    ASSERT_EQ(agent->m_manifold.m_isComplete, 1);
    ASSERT_EQ(agent->m_manifold.m_normalStored, 1);

    // Half a turn about x through (0.3, 0.49, -0.2): the centre goes to y = 0.49 - 0.5.
    top.setPose(pose(hkVector4(1, 0, 0, 0), HK_REAL_PI, hkVector4(0.3f, -0.01f, -0.2f, 0)));
    process(agent, ground, top);
    hkReal deepest = HK_REAL_MAX;
    int atDepth = 0;
    for (int i = 0; i < m_output->getNumContactPoints(); ++i)
    {
        const hkContactPoint& c = m_output->m_contactPoints[i].m_contact;
        EXPECT_VEC_NEAR(c.getNormal(), 0.0f, -1.0f, 0.0f, 1e-5f); // from the box (B) to the ground (A)
        deepest = hkMath::min2(deepest, c.getDistance());
        atDepth += std::fabs(c.getDistance() + 1.01f) < 1e-4f ? 1 : 0;
    }
    EXPECT_NEAR(deepest, -1.01f, 1e-4f);
    EXPECT_EQ(atDepth, 4) << "the four corners of the new lower face";
    agent->cleanup(*m_owner.get());
}

// A point the manager refuses is neither kept in the manifold nor written; cleanup then removes only
// ids the manager gave (the recording manager fails the test otherwise).
TEST_F(BoxBox, RefusedPointsAreNotKept)
{
    hkpBoxShape small(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
    hkpBoxShape large(hkVector4(5, 0.5f, 5, 0), 0.0f);
    hkpTestBody top(&small, translation(0, 0.99f, 0)), ground(&large);
    m_mgr.setRefusalSchedule({true, false});
    hkpBoxBoxAgent* agent = static_cast<hkpBoxBoxAgent*>(
        hkpBoxBoxAgent::createAgent(top.m_collidable, ground.m_collidable, m_input, &m_mgr));
    process(agent, top, ground);
    EXPECT_EQ(agent->m_manifold.m_numPoints, m_mgr.getNumLive());
    EXPECT_EQ(m_output->getNumContactPoints(), m_mgr.getNumLive());
    for (int i = 0; i < agent->m_manifold.m_numPoints; ++i)
        EXPECT_NE(agent->m_manifold.m_contactPoints[i].m_contactPointId, HK_INVALID_CONTACT_POINT);
    const int kept = agent->m_manifold.m_numPoints;
    EXPECT_GE(kept, 1);
    for (int step = 0; step < 4; ++step)
    {
        process(agent, top, ground);
        EXPECT_EQ(m_output->getNumContactPoints(), agent->m_manifold.m_numPoints);
    }
    // A deeper placement searches again and offers the missing corners anew.
    top.setPose(translation(0, 0.97f, 0));
    process(agent, top, ground);
    EXPECT_EQ(agent->m_manifold.m_numPoints, m_mgr.getNumLive());
    EXPECT_GT(m_mgr.m_numRequests, 4);
    agent->cleanup(*m_owner.get());
    EXPECT_EQ(m_mgr.getNumLive(), 0);
}

TEST_F(BoxBox, ThinBoxesGetAGskAgent)
{
    hkpBoxShape thick(hkVector4(1, 1, 1, 0), 0.0f);
    const hkReal t = m_input.m_tolerance;
    hkpBoxShape thin(hkVector4(1, t / 1.999f, 1, 0), 0.0f);
    hkpBoxShape justThickEnough(hkVector4(1, t / 1.99f, 1, 0), 0.0f);
    hkpTestBody a(&thick), b(&thin), c(&justThickEnough);
    hkpCollisionAgent* withThin =
        hkpBoxBoxAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &m_mgr);
    hkpCollisionAgent* withThick =
        hkpBoxBoxAgent::createAgent(a.m_collidable, c.m_collidable, m_input, &m_mgr);
    EXPECT_NE(dynamic_cast<hkpGskfAgent*>(withThin), nullptr);
    EXPECT_NE(dynamic_cast<hkpBoxBoxAgent*>(withThick), nullptr);
    withThin->cleanup(*m_owner.get());
    withThick->cleanup(*m_owner.get());
}

// Penetration reports overlap only, as the other agents do, not pairs merely within the tolerance.
TEST_F(BoxBox, PenetrationsUseZeroTolerance)
{
    hkpBoxShape box(hkVector4(1, 1, 1, 0), 0.0f);
    struct Case
    {
        hkReal m_x;
        bool m_penetrating;
    } cases[] = {{2.05f, false}, {1.95f, true}, {0.0f, true}};
    for (const Case& c : cases)
    {
        hkpTestBody a(&box, translation(c.m_x, 0, 0)), b(&box);
        hkpFlagCdBodyPairCollector flag;
        hkpBoxBoxAgent::staticGetPenetrations(a.m_collidable, b.m_collidable, m_input, flag);
        EXPECT_EQ(flag.hasHit(), c.m_penetrating) << c.m_x;
        hkpClosestCdPointCollector closest;
        hkpBoxBoxAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, closest);
        ASSERT_TRUE(closest.hasHit());
        EXPECT_NEAR(closest.getHitDistance(), c.m_x - 2.0f, 1e-5f);
    }
}

TEST_F(BoxBox, ManifoldAddAndRemoveTable)
{
    hkpBoxBoxManifold m;
    struct Step
    {
        const char* m_what;
        hkUint8 m_axis, m_signs;
        int m_expected;
    } steps[] = {
        {"first", 0, 0x80, 0},      {"second", 0, 0xa0, 1},    {"same features", 0, 0x80, -1},
        {"other axis", 4, 0x80, 2}, {"edge pair", 9, 0x85, 3}, {"fifth", 1, 0x20, 4},
        {"sixth", 2, 0x20, 5},      {"seventh", 5, 0x40, 6},   {"eighth", 6, 0x40, 7},
        {"ninth", 6, 0x60, -1},
    };
    for (const Step& s : steps)
    {
        hkpBoxBoxManifold::Entry e{s.m_axis, s.m_signs, hkpContactPointId(10 + s.m_expected)};
        EXPECT_EQ(m.addPoint(e), s.m_expected) << s.m_what;
    }
    EXPECT_EQ(m.m_numPoints, 8);
    m.m_isComplete = 1;
    hkpBoxBoxManifold small;
    for (int i = 0; i < 4; ++i) small.addPoint({hkUint8(i), 0, hkpContactPointId(i)});
    small.m_isComplete = 1;
    small.removePoint(2);
    EXPECT_EQ(small.m_numPoints, 3);
    EXPECT_EQ(small.m_contactPoints[2].m_axis, 3) << "the former last entry";
    EXPECT_EQ(small.m_isComplete, 0);
    EXPECT_FALSE(small.findPoint({2, 0, 0}));
}

// A plank lying across the ridge of a box turned 45 degrees: the ridge crosses the plank's two lower edges
// along its length. From one of those edge pairs the four-way edge-edge search adds both crossings (the
// ridge's partner edge lies far below), each once, at the closed-form places.
TEST_F(BoxBox, FourWayEdgeEdgeSearchAddsBothCrossingsOfARidge)
{
    hkpBoxShape ridgeBox(hkVector4(2.0f, 0.5f, 0.5f, 0), 0.0f);
    hkpBoxShape plank(hkVector4(0.3f, 0.1f, 2.0f, 0), 0.0f);
    const hkReal top = 0.5f * std::sqrt(2.0f);
    hkpTestBody a(&ridgeBox, pose(hkVector4(1, 0, 0, 0), 0.25f * HK_REAL_PI, hkVector4(0, 0, 0, 0)));
    hkpTestBody b(&plank, translation(0.0f, top + 0.1f - 0.01f, 0.0f));
    m_output->reset();
    hkpBoxBoxCollisionDetection detection(a.m_collidable, b.m_collidable, &m_input, &m_mgr, m_output.get(),
                                          0.1f);
    // A's edge along x at its corner of positive y and negative z (the ridge), B's edge along z at negative x
    // and y; the axis between them points against the boxes' offset.
    hkpBoxBoxManifold::Entry ridge;
    ridge.m_axis = hkUint8(hkpBoxBoxCollisionDetection::EDGE_AXIS_BASE + 4 * 0 + 2);
    ridge.m_signs = hkUint8(0x20 | 0x04 | 0x02 | hkpBoxBoxCollisionDetection::SIGN_NEGATIVE_NORMAL);
    ridge.m_contactPointId = HK_INVALID_CONTACT_POINT;
    hkContactPoint point;
    ASSERT_TRUE(detection.calcEdgeEdgeClosestPoint(ridge, point));
    EXPECT_NEAR(-0.01f, point.getDistance(), 1e-5f);

    hkpBoxBoxManifold manifold;
    EXPECT_EQ(2, detection.addEdgeEdgePoints4(manifold, ridge));
    ASSERT_EQ(2, manifold.m_numPoints);
    ASSERT_EQ(2, m_output->getNumContactPoints());
    EXPECT_EQ(2, m_mgr.getNumLive());
    hkReal xs[2];
    for (int i = 0; i < 2; ++i)
    {
        const hkContactPoint& p = m_output->m_contactPoints[i].m_contact;
        EXPECT_NEAR(-0.01f, p.getDistance(), 1e-5f);
        EXPECT_VEC_NEAR(p.getNormal(), 0.0f, -1.0f, 0.0f, 1e-5f);
        EXPECT_NEAR(top - 0.01f, p.getPosition()(1), 1e-5f);
        EXPECT_NEAR(0.0f, p.getPosition()(2), 1e-5f);
        xs[i] = p.getPosition()(0);
        EXPECT_EQ(manifold.m_contactPoints[i].m_contactPointId,
                  m_output->m_contactPoints[i].m_contactPointId);
    }
    EXPECT_NEAR(-0.3f, std::min(xs[0], xs[1]), 1e-5f);
    EXPECT_NEAR(0.3f, std::max(xs[0], xs[1]), 1e-5f);
    // Nothing twice; a face feature is not an edge pair.
    EXPECT_EQ(0, detection.addEdgeEdgePoints4(manifold, ridge));
    EXPECT_FALSE(detection.addEdgeEdgePoints(manifold, ridge));
    hkpBoxBoxManifold::Entry face = ridge;
    face.m_axis = 1;
    EXPECT_FALSE(detection.addEdgeEdgePoints(manifold, face));
    EXPECT_EQ(2, manifold.m_numPoints);
    for (int i = 0; i < manifold.m_numPoints; ++i)
        m_mgr.removeContactPoint(manifold.m_contactPoints[i].m_contactPointId, *m_owner.get());
}

// The feature-id helpers: a feature byte as a float's exponent (ordered as the bytes), a point's signs as a
// corner's, and the completeness count of one feature at a time.
TEST_F(BoxBox, FeatureIdHelpers)
{
    hkReal previous = -1.0f;
    for (int feature = 0; feature < 256; ++feature)
    {
        const hkReal f = hkpBoxBoxCollisionDetection::featureToFloat(hkUint8(feature));
        hkUint32 bits;
        std::memcpy(&bits, &f, sizeof(bits));
        EXPECT_EQ(hkUint32(feature) << 23, bits) << feature;
        if (feature > 0 && feature < 255)
        {
            EXPECT_EQ(std::ldexp(1.0, feature - 127), double(f)) << feature;
        }
        if (feature < 255)
        {
            EXPECT_GT(f, previous) << feature;
        }
        previous = f;
    }
    const struct
    {
        hkVector4 point;
        hkUint8 signs;
    } points[] = {
        {hkVector4(1, 2, 3, -1), 0x00},   {hkVector4(-1, 2, 3, 0), 0x80},
        {hkVector4(1, -2, 3, 0), 0x40},   {hkVector4(1, 2, -3, 0), 0x20},
        {hkVector4(-1, -2, -3, 0), 0xE0}, {hkVector4(-0.0f, 0.0f, -0.0f, 0), 0xA0},
    };
    for (const auto& p : points) EXPECT_EQ(p.signs, hkpBoxBoxCollisionDetection::signsOfPoint(p.point));

    // Counters are two bits per edge, edge = axis * 4 + (sign of the next axis) * 2 + (sign of the one
    // after).
    auto count = [](const hkUint32* c, int box, int edge) { return int((c[box] >> (2 * edge)) & 3u); };
    hkUint32 counters[2] = {0, 0};
    hkpBoxBoxManifold::Entry corner = {1, 0xA0, 0}; // a corner of B (x, z negative) on A's face y
    hkpBoxBoxCollisionDetection::countFeatureEdges(corner, 1, counters);
    EXPECT_EQ(0u, counters[0]);
    EXPECT_EQ(1, count(counters, 1, 0 * 4 + 0 + 1)); // B's edge along x at y positive, z negative
    EXPECT_EQ(1, count(counters, 1, 2 * 4 + 2 + 0)); // B's edge along z at x negative, y positive
    EXPECT_FALSE(hkpBoxBoxCollisionDetection::edgeCountsComplete(counters));
    // The corner at the other end of the edge along x completes that edge; the z edge stays open.
    hkpBoxBoxManifold::Entry other = {1, 0x20, 0};
    hkpBoxBoxCollisionDetection::countFeatureEdges(other, 1, counters);
    EXPECT_EQ(2, count(counters, 1, 0 * 4 + 0 + 1));
    EXPECT_FALSE(hkpBoxBoxCollisionDetection::edgeCountsComplete(counters));
    hkpBoxBoxCollisionDetection::countFeatureEdges(other, 1, counters); // stops at 2
    EXPECT_EQ(2, count(counters, 1, 0 * 4 + 0 + 1));
    hkpBoxBoxManifold::Entry behind = {1, 0xA0 ^ 0x20, 0}; // x negative, z positive
    hkpBoxBoxCollisionDetection::countFeatureEdges(behind, 1, counters);
    hkpBoxBoxManifold::Entry last = {1, 0x00, 0};
    hkpBoxBoxCollisionDetection::countFeatureEdges(last, 1, counters);
    EXPECT_TRUE(hkpBoxBoxCollisionDetection::edgeCountsComplete(counters)) << "the four corners of one face";
    // An edge pair counts one edge of each box: A's along y at x negative, z positive; B's along x.
    hkUint32 pair[2] = {0, 0};
    hkpBoxBoxManifold::Entry edges = {hkUint8(hkpBoxBoxCollisionDetection::EDGE_AXIS_BASE + 4 * 1 + 0),
                                      hkUint8(0x80 | 0x02), 0};
    hkpBoxBoxCollisionDetection::countFeatureEdges(edges, 0, pair);
    EXPECT_EQ(1, count(pair, 0, 1 * 4 + 0 + 1));
    EXPECT_EQ(1, count(pair, 1, 0 * 4 + 2 + 0));
    EXPECT_EQ(hkUint32(1) << (2 * 5), pair[0]);
    EXPECT_EQ(hkUint32(1) << (2 * 2), pair[1]);
}

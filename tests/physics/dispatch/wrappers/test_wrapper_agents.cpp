/*
 * Runs the height field, transform, multi-sphere, phantom and bounding volume agents and compares
 * their contacts with distances worked out by hand or with an equivalent unwrapped pair. A test
 * places its bodies, creates an agent and calls step, which processes the pair into one output
 * shared by the whole fixture and returns a copy of the points. Contact ids come from a recording
 * manager and persist between steps, so cleanup has to run before a test expects no live points.
 * The static queries go through the same geometry without an agent.
 */
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agents/hkpHeightFieldAgent.h"
#include "physics/dispatch/agents/hkpWrapperAgents.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Greatest distance at which a contact is still wanted; the heights in the tests are chosen on
// either side of it.
constexpr hkReal kTolerance = 0.1f;

// Turns by the angle, in radians, about the axis and then moves by t. The axis must have unit
// length, as (0.6, 0.48, 0.64) does: 0.36 + 0.2304 + 0.4096 = 1.
hkTransform pose(const hkVector4& axis, hkReal angle, const hkVector4& t)
{
    hkTransform out;
    hkQuaternion q(axis, angle);
    out.set(q, t);
    return out;
}

class WrapperTest : public ::testing::Test
{
protected:
    WrapperTest()
    {
        m_dispatcher = hkpCreateTestDispatcher();
        // Registration has to come before a test asks the dispatcher for an agent or for its
        // static functions.
        hkpAgentRegistration::registerAllAgents(m_dispatcher);
        m_input.m_dispatcher = m_dispatcher;
        m_input.m_tolerance = kTolerance;
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(0);
        // The four step values must agree with each other: the end less the start is the delta of
        // 1/60, and its inverse is 60.
        m_input.m_stepInfo.m_startTime = 0.0f;
        m_input.m_stepInfo.m_endTime = 1.0f / 60.0f;
        m_input.m_stepInfo.m_deltaTime = 1.0f / 60.0f;
        m_input.m_stepInfo.m_invDeltaTime = 60.0f;
    }
    ~WrapperTest() override { m_dispatcher->removeReference(); }

    // Runs one step of the agent into a fresh output and answers the points.
    std::vector<hkpProcessCdPoint> step(hkpCollisionAgent* agent, const hkpTestBody& a, const hkpTestBody& b)
    {
        // The output is shared by all steps of a test, so without the reset the points of the
        // previous step would be returned again.
        m_output->reset();
        agent->processCollision(a.m_collidable, b.m_collidable, m_input, *m_output);
        // The points in use run from the first one up to, but not including, the first free slot.
        // They are copied, so a result stays valid after the next step overwrites the output.
        return std::vector<hkpProcessCdPoint>(m_output->getFirstContactPoint(),
                                              m_output->m_firstFreeContactPoint);
    }

    // Declared first so that it is constructed before the other members and destroyed after them;
    // the dispatcher and the output live entirely within its lifetime.
    hkScopedTestMemory m_memory;
    hkpCollisionDispatcher* m_dispatcher;
    hkpProcessCollisionInput m_input;
    std::unique_ptr<hkpProcessCollisionOutput> m_output{
        new hkpProcessCollisionOutput(&hkpTestConstraintOwner())};
};

void expectSamePoint(const hkContactPoint& a, const hkContactPoint& b)
{
    // Only x, y and z are compared here; the distance is checked on its own below.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(a.getPosition()(i), b.getPosition()(i), 1e-5f);
        EXPECT_NEAR(a.getNormal()(i), b.getNormal()(i), 1e-5f);
    }
    EXPECT_NEAR(a.getDistance(), b.getDistance(), 1e-5f);
}
} // namespace

TEST_F(WrapperTest, APlaneFieldGivesOnePersistentContactPerSphereWithinTheTolerance)
{
    // Heights of the lowest points: penetrating, exactly at the tolerance, beyond it.
    m_input.m_tolerance = 0.125f;
    // The fourth component is the radius, so the distances are 0.45 - 0.5 = -0.05, 0.625 - 0.5 =
    // 0.125 and 0.8 - 0.5 = 0.3. The tolerance 0.125 and the values of the middle sphere are exact
    // in binary, so that sphere tests the limit itself, which counts as inside, without rounding.
    const hkVector4 spheres[] = {hkVector4(0, 0, 0.45f, 0.5f), hkVector4(1, 0, 0.625f, 0.5f),
                                 hkVector4(-1, 0, 0.8f, 0.5f)};
    hkpTestMultiSphereShape rep(spheres, 3);
    hkpTestPlaneField field(10.0f);
    hkpTestBody a(&rep), b(&field);
    hkpRecordingContactMgr mgr;
    hkpCollisionAgent* agent =
        hkpHeightFieldAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &mgr);

    std::vector<hkpProcessCdPoint> points = step(agent, a, b);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].m_contact.getDistance(), -0.05f, 1e-6f);
    EXPECT_NEAR(points[0].m_contact.getPosition()(2), -0.05f, 1e-6f); // the sphere's lowest point
    EXPECT_EQ(points[1].m_contact.getDistance(), 0.125f);
    EXPECT_FLOAT_EQ(points[1].m_contact.getNormal()(2), 1.0f);
    const hkpContactPointId first = points[0].m_contactPointId;

    // The ids persist while the spheres stay; a sphere that leaves the tolerance loses its point.
    points = step(agent, a, b);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].m_contactPointId, first);
    // Still two additions after two steps: the second step reused the ids instead of asking the
    // manager again.
    EXPECT_EQ(mgr.m_added.size(), 2u);
    // Raising the body by 0.1 gives distances of 0.05, 0.225 and 0.4, so only the first sphere
    // stays within 0.125.
    a.setPose(pose(hkVector4(0, 0, 1), 0.0f, hkVector4(0, 0, 0.1f)));
    points = step(agent, a, b);
    EXPECT_EQ(points.size(), 1u);
    EXPECT_EQ(mgr.getNumLive(), 1);
    agent->cleanup(hkpTestConstraintOwner());
    EXPECT_EQ(mgr.getNumLive(), 0);
}

TEST_F(WrapperTest, HeightFieldEdgeCases)
{
    // The distances are -0.3, -0.2 and -0.4, so all three spheres are well inside the field.
    const hkVector4 spheres[] = {hkVector4(0, 0, 0.2f, 0.5f), hkVector4(1, 0, 0.3f, 0.5f),
                                 hkVector4(2, 0, 0.1f, 0.5f)};
    hkpTestMultiSphereShape rep(spheres, 3);
    hkpTestPlaneField field(10.0f);
    hkpTestBody a(&rep), b(&field);

    // Without a contact manager: no slots, nothing reported.
    hkpCollisionAgent* bare =
        hkpHeightFieldAgent::createAgent(a.m_collidable, b.m_collidable, m_input, nullptr);
    EXPECT_EQ(static_cast<hkpHeightFieldAgent*>(bare)->m_contactPointIds.getSize(), 0);
    EXPECT_TRUE(step(bare, a, b).empty());
    bare->cleanup(hkpTestConstraintOwner());

    // Three spheres penetrate: the pair is reported once.
    struct CountPairs : public hkpCdBodyPairCollector
    {
        // Only counts and never asks for an early end, so a count of one shows that the function
        // itself reports the pair once.
        void addCdBodyPair(const hkpCdBody&, const hkpCdBody&) override { ++m_count; }
        int m_count = 0;
    } pairs;
    hkpHeightFieldAgent::staticGetPenetrations(a.m_collidable, b.m_collidable, m_input, pairs);
    EXPECT_EQ(pairs.m_count, 1);

    // A refused point is neither kept nor counted; the next step asks again.
    hkpRecordingContactMgr mgr;
    // One answer is used per request. The first step asks three times and is refused once, leaving
    // 2 points; the second asks only for the missing one and reaches 3, which makes 4 requests in
    // all.
    mgr.setRefusalSchedule({false, true, false, false, false, false});
    hkpCollisionAgent* agent =
        hkpHeightFieldAgent::createAgent(a.m_collidable, b.m_collidable, m_input, &mgr);
    EXPECT_EQ(step(agent, a, b).size(), 2u);
    EXPECT_EQ(step(agent, a, b).size(), 3u);
    EXPECT_EQ(mgr.m_numRequests, 4);
    agent->cleanup(hkpTestConstraintOwner());

    // The mirrored registration reports the same points seen from the field.
    hkpAllCdPointCollector direct, mirrored;
    m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_MULTI_SPHERE, HK_SHAPE_PLANE, false);
    hkpHeightFieldAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, direct);
    m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_PLANE, HK_SHAPE_SPHERE, false)
        .m_getClosestPointFunc(b.m_collidable, a.m_collidable, m_input, mirrored);
    ASSERT_EQ(direct.m_hits.getSize(), 3);
    ASSERT_EQ(mirrored.m_hits.getSize(), 3);
    // With the field passed as the first body the normal is reversed, from +1 to -1 along z.
    EXPECT_NEAR(mirrored.m_hits[0].m_contact.getNormal()(2), -1.0f, 1e-6f);
}

TEST_F(WrapperTest, TransformAgentContactsEqualTheChildPlacedByTheTransform)
{
    hkpSphereShape sphere(0.5f);
    const hkTransform shapeT = pose(hkVector4(1, 0, 0), 1.2f, hkVector4(0.3f, -0.2f, 0.4f));
    hkpTestTransformShape wrapped(&sphere, shapeT);
    hkpTestPlaneField field(10.0f);
    const hkTransform bodyT = pose(hkVector4(0, 0, 1), 0.7f, hkVector4(1.0f, 2.0f, 0.0f));
    hkTransform childT;
    // Applies the shape's transform first and the body's second, which places the bare sphere
    // exactly where the wrapped one stands.
    childT.setMul(bodyT, shapeT);

    hkpTestBody a(&wrapped, bodyT), direct(&sphere, childT), b(&field);
    // Each agent gets its own manager, so the points of the two pairs cannot be mixed up.
    hkpRecordingContactMgr mgrWrapped, mgrDirect;
    hkpCollisionAgent* viaTransform =
        m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &mgrWrapped);
    hkpCollisionAgent* viaChild =
        m_dispatcher->getNewCollisionAgent(direct.m_collidable, b.m_collidable, m_input, &mgrDirect);
    // The sphere's centre is 0.4 above the body's origin, and a turn about z does not change that.
    // The distances are therefore -0.1, -0.15 and 0.2: contact, deeper contact, then none, where
    // both agents must drop their point.
    for (hkReal z : {0.0f, -0.05f, 0.3f})
    {
        hkTransform moved = bodyT;
        moved.getTranslation()(2) = z;
        hkTransform movedChild;
        // The child's pose has to be worked out again for every move, or the two bodies would no
        // longer match.
        movedChild.setMul(moved, shapeT);
        a.setPose(moved);
        direct.setPose(movedChild);
        const std::vector<hkpProcessCdPoint> p = step(viaTransform, a, b);
        // The second step overwrites the shared output; p is a copy and is not affected.
        const std::vector<hkpProcessCdPoint> q = step(viaChild, direct, b);
        ASSERT_EQ(p.size(), q.size()) << z;
        for (size_t i = 0; i < p.size(); ++i) expectSamePoint(p[i].m_contact, q[i].m_contact);
    }
    // The wrapper in second place answers the same points flipped.
    hkpAllCdPointCollector flipped;
    // The last move left the sphere 0.2 above the field, beyond the tolerance; the first pose
    // brings the contact back.
    a.setPose(bodyT);
    m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_PLANE, HK_SHAPE_TRANSFORM, false)
        .m_getClosestPointFunc(b.m_collidable, a.m_collidable, m_input, flipped);
    EXPECT_EQ(flipped.m_hits.getSize(), 1);
    viaTransform->cleanup(hkpTestConstraintOwner());
    viaChild->cleanup(hkpTestConstraintOwner());
}

TEST_F(WrapperTest, MultiSphereAgentRunsOneChildPerSphereAndMovesManySpheresOutOfLine)
{
    std::vector<hkVector4> spheres;
    // Odd spheres stand at 0.45 and reach 0.05 into the field, even ones at 2.0 are far above it.
    // That leaves contacts at x = 1, 3 and 5.
    for (int i = 0; i < 6; ++i) spheres.push_back(hkVector4(hkReal(i), 0, (i % 2) ? 0.45f : 2.0f, 0.5f));
    hkpTestMultiSphereShape shape(spheres.data(), 6);
    hkpTestPlaneField field(10.0f);
    hkpTestBody a(&shape), b(&field);
    hkpRecordingContactMgr mgr;
    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &mgr);
    auto* multi = static_cast<hkpMultiSphereAgent*>(agent);
    // Every sphere has an entry, including the three that are too far away to give a point.
    ASSERT_EQ(multi->m_entries.getSize(), 6);
    EXPECT_GE(multi->m_entries.getCapacity(), 6);
    const std::vector<hkpProcessCdPoint> points = step(agent, a, b);
    ASSERT_EQ(points.size(), 3u);
    for (const hkpProcessCdPoint& p : points) EXPECT_NEAR(p.m_contact.getDistance(), -0.05f, 1e-6f);
    // Points follow the order of the spheres, so the second one belongs to the sphere at x = 3.
    EXPECT_NEAR(points[1].m_contact.getPosition()(0), 3.0f, 1e-6f);
    agent->cleanup(hkpTestConstraintOwner());
    EXPECT_EQ(mgr.getNumLive(), 0);
}

// Three spheres of a multi-sphere body over a ground box, the body turned about several axes: each
// sphere stands at the body's rotation of its centre plus the body's position, and every contact (from a
// step, the agent's query and the static query) matches the closed form of the sphere it belongs to:
// the height of that centre over the ground less the radius, straight below the centre.
TEST_F(WrapperTest, MultiSphereContactsFollowTheBodysRotation)
{
    const hkVector4 spheres[3] = {hkVector4(0.8f, 0, 0, 0.3f), hkVector4(-0.4f, 0.6f, 0.3f, 0.25f),
                                  hkVector4(0, -0.5f, -0.7f, 0.35f)};
    hkpTestMultiSphereShape shape(spheres, 3);
    hkpBoxShape ground(hkVector4(10, 1, 10, 0), 0.0f);
    // The box has a half height of 1 and its centre at y = -1, so its top face lies at y = 0 and
    // the height over the ground is simply y.
    hkpTestBody b(&ground, pose(hkVector4(0, 1, 0, 0), 0.0f, hkVector4(0, -1, 0, 0)));
    struct Case
    {
        hkVector4 m_axis;
        hkReal m_angle;
    };
    const Case cases[] = {{hkVector4(0, 1, 0, 0), 0.0f},
                          {hkVector4(0, 0, 1, 0), 1.5707963f},
                          {hkVector4(1, 0, 0, 0), 0.7f},
                          {hkVector4(0, 1, 0, 0), 2.5f},
                          {hkVector4(0.6f, 0.48f, 0.64f, 0), 2.0f},
                          {hkVector4(-0.8f, 0, 0.6f, 0), -1.1f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "angle " << c.m_angle << " about " << c.m_axis(0) << ","
                                        << c.m_axis(1) << "," << c.m_axis(2));
        // The lowest sphere 2 cm into the ground; the others wherever the turn puts them.
        const hkTransform turned = pose(c.m_axis, c.m_angle, hkVector4::getZero());
        double centres[3][3], lowest = 1e30;
        for (int i = 0; i < 3; ++i)
        {
            // The rotation is multiplied out by hand in double precision, row k of the matrix
            // times the centre, so the expected values do not depend on the transform code that
            // the agents use.
            for (int k = 0; k < 3; ++k)
                centres[i][k] = double(turned.getRotation()(k, 0)) * spheres[i](0) +
                                double(turned.getRotation()(k, 1)) * spheres[i](1) +
                                double(turned.getRotation()(k, 2)) * spheres[i](2);
            lowest = std::min(lowest, centres[i][1] - spheres[i](3));
        }
        // Without a turn the lowest points are at -0.3, 0.35 and -0.85, so y becomes 0.85 - 0.02 =
        // 0.83 and the distances 0.53, 1.18 and -0.02: one contact is expected.
        const hkVector4 position(0.3f, hkReal(-lowest - 0.02), -0.2f, 0.0f);
        hkpTestBody a(&shape, hkTransform(turned.getRotation(), position));
        double expected[3];
        int expectedCount = 0;
        for (int i = 0; i < 3; ++i)
        {
            for (int k = 0; k < 3; ++k) centres[i][k] += position(k);
            expected[i] = centres[i][1] - spheres[i](3);
            expectedCount += expected[i] < kTolerance ? 1 : 0;
        }
        auto expectSphereContact = [&](const hkContactPoint& p)
        {
            // A point does not name its sphere, so the sphere is found by x and z, as the contact
            // lies straight below its centre. This needs spheres that do not stand above one
            // another.
            int sphere = -1;
            for (int i = 0; i < 3; ++i)
                if (std::fabs(p.getPosition()(0) - centres[i][0]) < 1e-4 &&
                    std::fabs(p.getPosition()(2) - centres[i][2]) < 1e-4)
                    sphere = i;
            // A failed assertion leaves only this lambda, not the test; it keeps expected from
            // being read at index -1.
            ASSERT_GE(sphere, 0) << "a contact below no sphere: " << p.getPosition()(0) << ", "
                                 << p.getPosition()(2);
            EXPECT_NEAR(p.getDistance(), expected[sphere], 1e-5);
            EXPECT_NEAR(p.getPosition()(1), 0.0f, 1e-5f);
            EXPECT_NEAR(p.getNormal()(1), 1.0f, 1e-5f);
        };

        hkpRecordingContactMgr mgr;
        hkpCollisionAgent* agent =
            m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &mgr);
        const std::vector<hkpProcessCdPoint> points = step(agent, a, b);
        EXPECT_EQ(int(points.size()), expectedCount);
        for (const hkpProcessCdPoint& p : points) expectSphereContact(p.m_contact);

        // Both queries must find the same contacts as the step, one through the existing agent and
        // one through the function registered for the pair of shape types.
        hkpAllCdPointCollector queried, statically;
        agent->getClosestPoints(a.m_collidable, b.m_collidable, m_input, queried);
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_MULTI_SPHERE, HK_SHAPE_BOX, false)
            .m_getClosestPointFunc(a.m_collidable, b.m_collidable, m_input, statically);
        EXPECT_EQ(queried.getNumHits(), expectedCount);
        EXPECT_EQ(statically.getNumHits(), expectedCount);
        for (int i = 0; i < queried.getNumHits(); ++i) expectSphereContact(queried.getHit(i).m_contact);
        for (int i = 0; i < statically.getNumHits(); ++i) expectSphereContact(statically.getHit(i).m_contact);

        hkpFlagCdBodyPairCollector penetrating;
        agent->getPenetrations(a.m_collidable, b.m_collidable, m_input, penetrating);
        // Holds in each case because the position always puts the lowest sphere 0.02 into the
        // ground.
        EXPECT_TRUE(penetrating.hasHit());
        // The manager and the body end with this pass of the loop, so the agent has to be cleaned
        // up inside it.
        agent->cleanup(hkpTestConstraintOwner());
        EXPECT_EQ(mgr.getNumLive(), 0);
    }
}

TEST_F(WrapperTest, PhantomSeesOneBeginAndOneEndPerAgent)
{
    hkpTestPhantomShape phantom(1.0f), other(1.0f);
    hkpSphereShape sphere(0.5f);
    // The second phantom is 100 away from the others, far beyond any overlap, so whatever is
    // reported for it cannot come from distance.
    hkpTestBody p(&phantom), q(&other, pose(hkVector4(0, 0, 1), 0.0f, hkVector4(100, 0, 0))), s(&sphere);

    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(s.m_collidable, p.m_collidable, m_input, nullptr);
    // The begin event is raised when the agent is created, before any step has run.
    ASSERT_EQ(phantom.m_events.size(), 1u);
    EXPECT_TRUE(phantom.m_events[0].m_begins);
    EXPECT_EQ(phantom.m_events[0].m_phantom, &p.m_collidable);
    EXPECT_EQ(phantom.m_events[0].m_other, &s.m_collidable);
    // Penetration is reported whatever the distance; no points.
    hkpFlagCdBodyPairCollector flag;
    // The agent was made for s and p but is asked about s and the distant q; the hit shows that no
    // geometry is tested.
    agent->getPenetrations(s.m_collidable, q.m_collidable, m_input, flag);
    EXPECT_TRUE(flag.hasHit());
    EXPECT_TRUE(step(agent, s, p).empty());
    agent->cleanup(hkpTestConstraintOwner());
    // The end event comes from cleanup; the step in between added none.
    ASSERT_EQ(phantom.m_events.size(), 2u);
    EXPECT_FALSE(phantom.m_events[1].m_begins);

    // Phantom against phantom: both sides get both events.
    hkpCollisionAgent* both =
        m_dispatcher->getNewCollisionAgent(p.m_collidable, q.m_collidable, m_input, nullptr);
    both->cleanup(hkpTestConstraintOwner());
    // Two events from the sphere's agent and two from this one; the other phantom took part only
    // in the second pair and has two.
    EXPECT_EQ(phantom.m_events.size(), 4u);
    ASSERT_EQ(other.m_events.size(), 2u);
    EXPECT_TRUE(other.m_events[0].m_begins);
    EXPECT_FALSE(other.m_events[1].m_begins);
    // Each phantom sees itself as the phantom and its partner as the other, whichever place it has
    // in the pair.
    EXPECT_EQ(other.m_events[0].m_other, &p.m_collidable);
}

TEST_F(WrapperTest, BoundingVolumeAgentGatesTheChildOnTheBoundingShapeWithinTolerance)
{
    hkpSphereShape bounding(0.52f), child(0.5f);
    hkpTestBvShape bv(&bounding, &child);
    hkpTestPlaneField field(10.0f);
    hkpTestBody b(&field);
    hkpRecordingContactMgr mgr;

    struct Case
    {
        hkReal m_height;    // of the common centre
        size_t m_points;    // points of a step
        bool m_childExists; // after the step
    };
    // The bounding sphere near but not penetrating while the child lies within the tolerance; both
    // beyond; the bounding sphere penetrating and the child not within the tolerance.
    const Case cases[] = {{0.58f, 1, true}, {0.9f, 0, false}, {0.5f + 0.005f + kTolerance, 0, true}};
    hkpTestBody a(&bv, pose(hkVector4(0, 0, 1), 0.0f, hkVector4(0, 0, cases[0].m_height)));
    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(a.m_collidable, b.m_collidable, m_input, &mgr);
    // One agent goes through all the cases, so their order matters: the second must drop the child
    // left by the first, and the third must create a new one.
    for (const Case& c : cases)
    {
        a.setPose(pose(hkVector4(0, 0, 1), 0.0f, hkVector4(0, 0, c.m_height)));
        EXPECT_EQ(step(agent, a, b).size(), c.m_points) << c.m_height;
        EXPECT_EQ(static_cast<hkpBvAgent*>(agent)->m_childAgent != nullptr, c.m_childExists) << c.m_height;
    }
    agent->cleanup(hkpTestConstraintOwner());
    // Also covers the point of the child that was dropped on the way: it must have been given back
    // as well.
    EXPECT_EQ(mgr.getNumLive(), 0);

    // The static form: a child within the tolerance is reported though the bounding shape does not
    // penetrate.
    a.setPose(pose(hkVector4(0, 0, 1), 0.0f, hkVector4(0, 0, 0.58f)));
    hkpAllCdPointCollector points;
    hkpBvAgent::staticGetClosestPoints(a.m_collidable, b.m_collidable, m_input, points);
    ASSERT_EQ(points.m_hits.getSize(), 1);
    // The distance is the child's, 0.58 - 0.5 = 0.08, and not the 0.06 of the bounding sphere,
    // which only decides whether the child is asked.
    EXPECT_NEAR(points.m_hits[0].m_contact.getDistance(), 0.08f, 1e-5f);
}

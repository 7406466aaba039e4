// The localized solve of one impact, driven by hand: a sphere hits the top box of a resting stack from
// the side, or a box resting on the ground from above, at a given time of the last step.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/physics/dynamics/toi/hkpToiTestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr hkReal kSpeed = 150.0f;
constexpr hkReal kFraction = 0.9f; // of the last step, when the sphere touches the box

// Counts what the sub-solve asks of its resource manager and answers as told.
class CountingArbiter : public hkpToiSolveArbiter
{
public:
    explicit CountingArbiter(int answer = 1) : m_answer(answer) {}
    int resourcesDepleted() override
    {
        ++m_depleted;
        return m_answer;
    }
    int reportViolatingContacts(const hkpToiViolatingContact* contacts, int count) override
    {
        m_violations += count;
        for (int i = 0; i < count; ++i)
            if (contacts[i].m_contactPoint) m_reported.push_back(contacts[i].m_contactPoint->getPosition());
        return m_answer == ABORT ? ABORT : 0;
    }
    int m_answer;
    int m_depleted = 0;
    int m_violations = 0;
    std::vector<hkVector4> m_reported; // where the reported contact points lie
};

// A resource manager of the continuous simulation that gives up as soon as the group cannot grow.
class GivingUpMgr : public hkpToiResourceMgr
{
public:
    int beginToiAndSetupResources(const hkpToiEvent&, const hkpToiEventQueue&, hkpToiResources&) override
    {
        return 0;
    }
    int reportViolatingContacts(const hkArray<hkpToiResourceMgrViolatingContact>&) override { return 0; }
    int resourcesDepleted() override
    {
        ++m_depleted;
        return TOI_RESOURCE_MGR_RESPONSE_BACKSTEP;
    }
    void endToiAndFreeResources(const hkpToiEvent&, const hkpToiEventQueue&, const hkpToiResources&) override
    {
    }
    int m_depleted = 0;
};

class BreachListener : public hkpContactImpulseLimitBreachedListener
{
public:
    void contactImpulseLimitBreachedCallback(const void* records, int count) override
    {
        m_count += count;
        m_type = static_cast<const hkpToiImpulseLimitBreachedElem*>(records)->m_type;
    }
    int m_count = 0;
    hkUint32 m_type = 0;
};

// A stack of three boxes, settled, and a sphere beside the top box that sweeps into it at 150 m/s.
struct StackHit
{
    StackHit()
    {
        m_stack = m_scene.addStack(3);
        m_scene.step(30);
        const hkReal y = m_stack[2]->getCenterOfMassInWorld()(1);
        m_sphere = m_scene.addSphere(0.25f, hkVector4(-0.8f, y, 0.0f));
        m_scene.step(1);
        const hkReal travel = kSpeed * hkpToiTestScene::kDeltaTime;
        const hkReal touchX = -0.75f;
        const hkVector4 from(touchX - kFraction * travel, y, 0.0f);
        const hkVector4 to(touchX + (1.0f - kFraction) * travel, y, 0.0f);
        m_scene.sweepBody(m_sphere, from, to);
        m_toi = m_scene.getStepStart() + kFraction * hkpToiTestScene::kDeltaTime;
        m_event = m_scene.makeEvent(m_sphere, m_stack[2], m_toi, hkVector4(-0.5f, y, 0.0f),
                                    hkVector4(-1.0f, 0.0f, 0.0f), -kSpeed);
        for (hkpRigidBody* body : m_stack) m_before.push_back(body->getTransform());
    }

    bool unchanged(int i) const
    {
        return std::memcmp(&m_stack[size_t(i)]->getTransform(), &m_before[size_t(i)], sizeof(hkTransform)) ==
               0;
    }
    static bool sweepStartsAt(const hkpRigidBody* body, hkReal time)
    {
        return body->getMotion()->getMotionState()->sweptTransform.getBaseTime() == time;
    }
    bool solvedExactly(const hkpToiTestScene::Solve& solve, std::vector<const hkpEntity*> expected) const
    {
        std::vector<const hkpEntity*> got(solve.m_solved.begin(), solve.m_solved.end());
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        return got == expected;
    }

    hkpToiTestScene m_scene;
    std::vector<hkpRigidBody*> m_stack;
    hkpRigidBody* m_sphere = nullptr;
    hkReal m_toi = 0.0f;
    hkpToiEvent m_event;
    std::vector<hkTransform> m_before;
};

// A unit box of critical quality (its contacts with fixed bodies have priority 4) resting on the ground and,
// when a wall gap is given, beside a fixed wall on its +x side, struck on its top face by a sphere at 150
// m/s, down and towards +x.
struct BoxStrike
{
    struct Setup
    {
        hkReal m_hitX; // where the sphere meets the top face
        hkReal m_hitZ;
        hkReal m_sideways; // the sphere's x speed per unit of its downward speed
        hkReal m_fraction; // of the last step, when the sphere meets the box
        int m_settleSteps;
        hkReal m_wallGap; // from the box's +x face to the wall; negative: no wall
    };

    explicit BoxStrike(const Setup& setup) : m_setup(setup)
    {
        m_box = m_scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f),
                               hkpToiTestScene::kQualityCritical);
        if (setup.m_wallGap >= 0.0f)
            m_wall =
                m_scene.addBox(hkVector4(0.1f, 1.0f, 1.0f), hkVector4(0.6f + setup.m_wallGap, 1.0f, 0.0f),
                               hkpToiTestScene::kQualityFixed, 0.0f, hkpMotion::MOTION_FIXED);
        m_scene.step(setup.m_settleSteps);
        const hkReal top = m_box->getCenterOfMassInWorld()(1) + 0.5f;
        m_sphere = m_scene.addSphere(0.25f, hkVector4(setup.m_hitX, top + 0.3f, setup.m_hitZ),
                                     hkpToiTestScene::kQualityCritical);
        m_scene.step(1);
        hkVector4 direction(setup.m_sideways, -1.0f, 0.0f);
        direction.normalize3();
        const hkVector4 touch(setup.m_hitX, top + 0.25f, setup.m_hitZ);
        const hkReal travel = kSpeed * hkpToiTestScene::kDeltaTime;
        hkVector4 from;
        hkVector4 to;
        from.setAddMul4(touch, direction, -setup.m_fraction * travel);
        to.setAddMul4(touch, direction, (1.0f - setup.m_fraction) * travel);
        m_scene.sweepBody(m_sphere, from, to);
        m_toi = m_scene.getStepStart() + setup.m_fraction * hkpToiTestScene::kDeltaTime;
        m_event = m_scene.makeEvent(m_sphere, m_box, m_toi, hkVector4(setup.m_hitX, top, setup.m_hitZ),
                                    hkVector4(0.0f, 1.0f, 0.0f), kSpeed * direction(1));
        m_pose = m_box->getTransform();
    }

    static std::string describe(const Setup& s, int separationPasses)
    {
        return (::testing::Message() << "hit " << s.m_hitX << " " << s.m_hitZ << " sideways " << s.m_sideways
                                     << " at " << s.m_fraction << " after " << s.m_settleSteps
                                     << " steps, wall gap " << s.m_wallGap << ", " << separationPasses
                                     << " separation passes")
            .GetString();
    }

    hkpToiTestScene::Solve solve(int separationPasses, CountingArbiter& arbiter)
    {
        hkpToiSolveLimits limits;
        limits.m_numExpansionSteps = 3;
        limits.m_numSeparationPasses = separationPasses;
        return m_scene.solve(m_event, 131072, limits, &arbiter);
    }

    // One of the box's high-priority contacts as the reference sees it: a corner at the impact pose, the
    // normal the fixed body pushes it along, and its gap along that normal.
    struct Contact
    {
        double m_position[3];
        double m_normal[3];
        double m_gap;
        double m_threshold;
    };

    // The corners of the bottom face on the ground and, with a wall, those of the +x face against it.
    std::vector<Contact> contacts() const
    {
        std::vector<Contact> out;
        const hkpCollisionDispatcher* dispatcher = m_scene.m_world->m_collisionDispatcher;
        const double limit =
            dispatcher->getCollisionQualityInfo(hkpToiScratch::HIGH_PRIORITY)->m_violationLimit;
        for (int c = 0; c < 8; ++c)
        {
            const bool wall = c >= 4;
            if (wall && !m_wall) break;
            const hkReal a = (c & 1) ? 0.5f : -0.5f;
            const hkReal b = (c & 2) ? 0.5f : -0.5f;
            hkVector4 p;
            p.setTransformedPos(m_pose, wall ? hkVector4(0.5f, a, b) : hkVector4(a, -0.5f, b));
            Contact contact;
            for (int k = 0; k < 3; ++k) contact.m_position[k] = p(k);
            const double normal[3] = {wall ? -1.0 : 0.0, wall ? 0.0 : 1.0, 0.0};
            std::copy(normal, normal + 3, contact.m_normal);
            contact.m_gap = wall ? 0.5 + double(m_setup.m_wallGap) - p(0) : double(p(1));
            const hkpRigidBody* other = wall ? m_wall : m_scene.m_ground;
            contact.m_threshold = limit * std::min(double(m_box->getAllowedPenetrationDepth()),
                                                   double(other->getAllowedPenetrationDepth()));
            out.push_back(contact);
        }
        return out;
    }

    // How far the contact gets along its normal by the step's end with the box's solved velocities (the
    // closing distance over the rest of the step), and how deep it then is.
    double closing(const Contact& c) const
    {
        const hkVector4& v = m_box->getLinearVelocity();
        const hkVector4& w = m_box->getAngularVelocity();
        const hkVector4& com = m_pose.getTranslation();
        const double r[3] = {c.m_position[0] - com(0), c.m_position[1] - com(1), c.m_position[2] - com(2)};
        const double pointVelocity[3] = {v(0) + (double(w(1)) * r[2] - double(w(2)) * r[1]),
                                         v(1) + (double(w(2)) * r[0] - double(w(0)) * r[2]),
                                         v(2) + (double(w(0)) * r[1] - double(w(1)) * r[0])};
        double along = 0.0;
        for (int k = 0; k < 3; ++k) along += pointVelocity[k] * c.m_normal[k];
        return -along * (double(m_scene.getStepEnd()) - double(m_toi));
    }
    double depthAtStepEnd(const Contact& c) const { return closing(c) - std::max(c.m_gap, 0.0); }
    bool violates(const Contact& c) const { return depthAtStepEnd(c) > c.m_threshold; }

    // Whether a reported point lies at the contact's corner (across its normal; along it the point may lie
    // on either surface).
    static bool reportedAt(const hkVector4& point, const Contact& c)
    {
        double across = 0.0;
        double along = 0.0;
        for (int k = 0; k < 3; ++k) along += (point(k) - c.m_position[k]) * c.m_normal[k];
        for (int k = 0; k < 3; ++k)
        {
            const double d = point(k) - c.m_position[k] - along * c.m_normal[k];
            across += d * d;
        }
        return across < 0.02 * 0.02;
    }

    // The solve's report against the reference: the arbiter hears of a contact exactly when the reference
    // finds one that ends the step deeper than its threshold, and every point it hears of is at such a
    // corner. Answers whether the reference found one.
    bool expectReportMatchesReference(const CountingArbiter& arbiter) const
    {
        const std::vector<Contact> all = contacts();
        bool any = false;
        for (const Contact& c : all) any = any || violates(c);
        EXPECT_EQ(arbiter.m_violations > 0, any);
        for (const hkVector4& point : arbiter.m_reported)
            EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                    [&](const Contact& c) { return violates(c) && reportedAt(point, c); }))
                << point(0) << " " << point(1) << " " << point(2);
        return any;
    }

    // Where the box's contact points with the ground lie.
    std::vector<hkVector4> groundPoints() const
    {
        std::vector<hkVector4> out;
        hkpDynamicsContactMgr* mgr =
            static_cast<hkpDynamicsContactMgr*>(m_box->findContactMgrTo(m_scene.m_ground));
        if (!mgr) return out;
        hkpSimpleContactConstraintAtom* atom =
            static_cast<hkpSimpleContactConstraintData*>(mgr->getConstraintInstance()->getData())->getAtom();
        for (int i = 0; i < atom->m_numContactPoints; ++i)
            out.push_back(atom->getContactPoints()[i].getPosition());
        return out;
    }

    static constexpr hkReal kSpeed = 150.0f;
    Setup m_setup;
    hkpToiTestScene m_scene;
    hkpRigidBody* m_box = nullptr;
    hkpRigidBody* m_wall = nullptr;
    hkpRigidBody* m_sphere = nullptr;
    hkReal m_toi = 0.0f;
    hkpToiEvent m_event;
    hkTransform m_pose;
};

bool finite(const hkVector4& v)
{
    return std::isfinite(v(0)) && std::isfinite(v(1)) && std::isfinite(v(2));
}
} // namespace

TEST(ToiSolve, SphereHittingAStackMovesOnlyWhatItMust)
{
    StackHit hit;
    ASSERT_NE(hit.m_event.m_contactMgr, nullptr);
    const hkpToiTestScene::Solve solve = hit.m_scene.solve(hit.m_event);

    EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
    EXPECT_TRUE(hit.solvedExactly(solve, {hit.m_sphere, hit.m_stack[2]}));
    EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_sphere), hkpToiSolve::STATE_SOLVED);
    EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[2]), hkpToiSolve::STATE_SOLVED);
    // The box below was reached through its contact but not pushed; the bottom one never reached.
    EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[1]), hkpToiSolve::STATE_TOUCHED);
    EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[0]), hkpToiSolve::STATE_UNTOUCHED);
    EXPECT_TRUE(hit.unchanged(0));
    EXPECT_TRUE(hit.unchanged(1));

    // The solved bodies restart at the impact: the sphere slowed down, the box pushed along.
    EXPECT_TRUE(StackHit::sweepStartsAt(hit.m_sphere, hit.m_toi));
    EXPECT_TRUE(StackHit::sweepStartsAt(hit.m_stack[2], hit.m_toi));
    const hkVector4& sphereVelocity = hit.m_sphere->getLinearVelocity();
    const hkVector4& boxVelocity = hit.m_stack[2]->getLinearVelocity();
    ASSERT_TRUE(finite(sphereVelocity) && finite(boxVelocity));
    EXPECT_LT(sphereVelocity(0), 0.75f * kSpeed);
    EXPECT_GT(boxVelocity(0), 0.25f * kSpeed);
    // The solve takes out at least 99% of the closing speed (the sphere's contact was made 5 cm short of
    // the box and does not push it back out to that gap).
    EXPECT_LE(sphereVelocity(0), boxVelocity(0) + 0.01f * kSpeed);
    // Over the rest of the step the sphere stays out of the box.
    const hkReal gap =
        hit.m_stack[2]->getCenterOfMassInWorld()(0) - hit.m_sphere->getCenterOfMassInWorld()(0);
    EXPECT_GT(gap, 0.75f - 0.05f);
    EXPECT_GT(hit.m_stack[2]->getCenterOfMassInWorld()(0), hit.m_before[2].translation(0));
}

TEST(ToiSolve, SameImpactSolvedTwiceGivesTheSameBits)
{
    std::vector<unsigned char> results[2];
    for (auto& bytes : results)
    {
        StackHit hit;
        hit.m_scene.solve(hit.m_event);
        for (const hkpRigidBody* body : {hit.m_sphere, hit.m_stack[0], hit.m_stack[1], hit.m_stack[2]})
        {
            const hkpMotion* m = body->getMotion();
            // Transform, sweep and step angle: the motion state up to its scalar tail.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(m->getMotionState());
            bytes.insert(bytes.end(), p, p + offsetof(hkMotionState, objectRadius));
            const unsigned char* v = reinterpret_cast<const unsigned char*>(&m->m_linearVelocity);
            bytes.insert(bytes.end(), v, v + 2 * sizeof(hkVector4));
        }
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(ToiSolve, ImpactThatActivatesNothingLeavesBothBodiesAtTheirSweepEnds)
{
    // An impulse cap far below the impact: the response is reported and activates nothing.
    StackHit hit;
    reinterpret_cast<hkpContactPointProperties*>(&hit.m_event.m_properties)->m_maxImpulse =
        hkUFloat8::encode(0.01f);
    BreachListener listener;
    hit.m_scene.m_world->addContactImpulseLimitBreachedListener(&listener);
    const hkTransform sphereBefore = hit.m_sphere->getTransform();

    const hkpToiTestScene::Solve solve = hit.m_scene.solve(hit.m_event);

    EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_NOT_NEEDED);
    EXPECT_TRUE(solve.m_solved.empty());
    EXPECT_EQ(listener.m_count, 1);
    EXPECT_EQ(listener.m_type, hkpToiImpulseLimitBreachedElem::TYPE_TOI);
    EXPECT_EQ(std::memcmp(&hit.m_sphere->getTransform(), &sphereBefore, sizeof(hkTransform)), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(hit.unchanged(i)) << i;
    hit.m_scene.m_world->removeContactImpulseLimitBreachedListener(&listener);
}

// Scratchpads too small for the group: the sub-solve asks the manager, writes nothing past the
// scratchpad (a sanitizer run checks), and integrates only the bodies the impact itself set moving.
TEST(ToiSolve, TooSmallScratchpadSolvesOnlyTheImpactBodies)
{
    struct Case
    {
        int m_bytes;
        bool m_expansionTried; // the impact bodies' accumulators fit, the next body's do not
    };
    const Case cases[] = {{0, false}, {100, false}, {512, false}, {2048, false}, {3072, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_bytes);
        StackHit hit;
        CountingArbiter arbiter;
        const hkpToiTestScene::Solve solve =
            hit.m_scene.solve(hit.m_event, c.m_bytes, hkpToiSolveLimits(), &arbiter);

        EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
        EXPECT_GE(arbiter.m_depleted, 1);
        EXPECT_TRUE(hit.solvedExactly(solve, {hit.m_sphere, hit.m_stack[2]}));
        EXPECT_TRUE(StackHit::sweepStartsAt(hit.m_sphere, hit.m_toi));
        EXPECT_TRUE(StackHit::sweepStartsAt(hit.m_stack[2], hit.m_toi));
        EXPECT_LT(hit.m_sphere->getLinearVelocity()(0), 0.75f * kSpeed);
        EXPECT_TRUE(finite(hit.m_sphere->getLinearVelocity()));
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[1]),
                  c.m_expansionTried ? hkpToiSolve::STATE_MOVED_FOR_COLLISION : hkpToiSolve::STATE_UNTOUCHED);
        EXPECT_TRUE(hit.unchanged(0));
        EXPECT_TRUE(hit.unchanged(1));
    }
}

// Each of the group's limits stops the first growth (two constraints, three bodies, two activated) as a
// full scratchpad does: the manager is asked, the box below goes back to its own pose.
TEST(ToiSolve, GroupLimitsStopTheGrowth)
{
    struct Case
    {
        const char* m_name;
        int hkpToiSolveLimits::*m_limit;
        int m_value;
        bool m_grows;
    };
    const Case cases[] = {
        {"constraints", &hkpToiSolveLimits::m_maxNumConstraints, 1, false},
        {"constraints", &hkpToiSolveLimits::m_maxNumConstraints, 2, true},
        {"entities", &hkpToiSolveLimits::m_maxNumEntities, 2, false},
        {"entities", &hkpToiSolveLimits::m_maxNumEntities, 3, true},
        {"active", &hkpToiSolveLimits::m_maxNumActiveEntities, 1, false},
        {"active", &hkpToiSolveLimits::m_maxNumActiveEntities, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_name) + " " + std::to_string(c.m_value));
        StackHit hit;
        CountingArbiter arbiter;
        hkpToiSolveLimits limits;
        limits.*(c.m_limit) = c.m_value;
        const hkpToiTestScene::Solve solve = hit.m_scene.solve(hit.m_event, 131072, limits, &arbiter);
        EXPECT_EQ(arbiter.m_depleted > 0, !c.m_grows);
        EXPECT_TRUE(hit.solvedExactly(solve, {hit.m_sphere, hit.m_stack[2]}));
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[1]),
                  c.m_grows ? hkpToiSolve::STATE_TOUCHED : hkpToiSolve::STATE_MOVED_FOR_COLLISION);
        EXPECT_TRUE(hit.unchanged(1));
        EXPECT_TRUE(StackHit::sweepStartsAt(hit.m_stack[2], hit.m_toi));
    }
}

TEST(ToiSolve, AbortRestartsTheIslandAtTheImpact)
{
    StackHit hit;
    CountingArbiter arbiter(hkpToiSolveArbiter::ABORT);
    const hkpToiTestScene::Solve solve = hit.m_scene.solve(hit.m_event, 0, hkpToiSolveLimits(), &arbiter);

    EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
    EXPECT_EQ(arbiter.m_depleted, 1);
    EXPECT_TRUE(solve.m_solved.empty());
    const hkReal remaining = hit.m_scene.getStepEnd() - hit.m_toi;
    hkpSimulationIsland* island = hit.m_sphere->getSimulationIsland();
    ASSERT_EQ(island->getEntityCount(), 4);
    for (int i = 0; i < island->getEntityCount(); ++i)
    {
        const hkpEntity* body = island->m_entities[i];
        EXPECT_EQ(solve.m_states[size_t(i)], hkpToiSolve::STATE_SOLVED);
        const hkSweptTransform& sweep = body->getMotion()->getMotionState()->sweptTransform;
        EXPECT_EQ(sweep.getBaseTime(), hit.m_toi);
        EXPECT_NEAR(sweep.getInvDeltaTime(), 1.0f / remaining, 1e-3f / remaining);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sweep.centerOfMass0(k), sweep.centerOfMass1(k));
    }
}

TEST(ToiSolve, ConstraintsBelowTheMinimumPriorityNeverJoin)
{
    struct Case
    {
        int m_minPriority;
        int m_middleState;
    };
    const Case cases[] = {{2, hkpToiSolve::STATE_TOUCHED}, {5, hkpToiSolve::STATE_UNTOUCHED}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_minPriority);
        StackHit hit;
        hkpToiSolveLimits limits;
        limits.m_minPriority = c.m_minPriority;
        const hkpToiTestScene::Solve solve = hit.m_scene.solve(hit.m_event, 131072, limits);
        EXPECT_TRUE(hit.solvedExactly(solve, {hit.m_sphere, hit.m_stack[2]}));
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[1]), c.m_middleState);
        EXPECT_TRUE(hit.unchanged(1));
    }
}

// Early in a step, a sphere strikes a box resting on the ground off its centre: the box's four ground
// contacts have priority 4, and a pass solves them corner after corner, so lifting one corner drives the
// opposite one down. The group's passes leave a corner sinking by more than its threshold over the rest of
// the step; the separation passes over those contacts settle it, and the arbiter hears of what they leave,
// judged against the box's corner velocities computed here in every solve. The strikes cover a patch of the
// top face, two directions and two impact times, so that no single one decides: with no separation pass a
// good share of them leaves a corner sinking (all 24 today; after 12 or 20 settling steps in place of 10,
// 13), two passes leave less than half as many (2 today) and four almost none (none today).
TEST(ToiSolve, SeparationPassesLeaveHighPriorityContactsNotApproaching)
{
    const int passCounts[] = {0, 2, 4};
    int violated[3] = {};
    int strikes = 0;
    for (hkReal hitX : {-0.45f, -0.40f, -0.35f})
        for (hkReal hitZ : {0.20f, 0.30f})
            for (hkReal sideways : {0.0f, 0.6f})
                for (hkReal fraction : {0.1f, 0.3f})
                {
                    const BoxStrike::Setup setup{hitX, hitZ, sideways, fraction, 10, -1.0f};
                    ++strikes;
                    for (int k = 0; k < 3; ++k)
                    {
                        SCOPED_TRACE(BoxStrike::describe(setup, passCounts[k]));
                        BoxStrike strike(setup);
                        CountingArbiter arbiter;
                        const hkpToiTestScene::Solve solve = strike.solve(passCounts[k], arbiter);
                        ASSERT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
                        ASSERT_EQ(hkpToiTestScene::stateOf(solve, strike.m_box), hkpToiSolve::STATE_SOLVED);
                        ASSERT_TRUE(finite(strike.m_box->getLinearVelocity()) &&
                                    finite(strike.m_box->getAngularVelocity()));
                        if (strike.expectReportMatchesReference(arbiter)) ++violated[k];
                    }
                }
    EXPECT_GE(3 * violated[0], strikes);
    EXPECT_LE(2 * violated[1], violated[0]);
    EXPECT_LE(24 * violated[2], strikes);
}

// The box rests on the ground at the origin, its bottom corners over the diagonal that splits the ground
// box's top face into triangles; while it settles, a corner crosses that diagonal now and then. The impact's
// collision at such a pose dropped the crossing corner's point (its triangle no longer holds it) and took the
// query's new point, found at another corner a point already held, into the full manifold: the ground
// constraint held one corner twice and the crossing one not at all, and that corner sank through the ground
// unseen by the check after the solve (5 of these 30 poses did so). At each of them the ground constraint
// holds all four corners after the solve, and the check agrees with the corner reference.
TEST(ToiSolve, ImpactCollisionKeepsEveryCornerOfAFaceResting)
{
    int checked = 0;
    for (int settleSteps : {5, 7, 8, 9, 11, 13})
        for (hkReal fraction : {0.025f, 0.1f, 0.125f, 0.175f, 0.3f})
        {
            const BoxStrike::Setup setup{-0.40f, 0.20f, 0.3f, fraction, settleSteps, -1.0f};
            SCOPED_TRACE(BoxStrike::describe(setup, 0));
            BoxStrike strike(setup);
            CountingArbiter arbiter;
            ASSERT_EQ(strike.solve(0, arbiter).m_result, hkpToiSolve::RESULT_SOLVED);
            const std::vector<hkVector4> points = strike.groundPoints();
            ASSERT_EQ(points.size(), 4u);
            for (const BoxStrike::Contact& corner : strike.contacts())
                EXPECT_TRUE(std::any_of(points.begin(), points.end(),
                                        [&](const hkVector4& p) { return BoxStrike::reportedAt(p, corner); }))
                    << "no point at " << corner.m_position[0] << " " << corner.m_position[2];
            strike.expectReportMatchesReference(arbiter);
            ++checked;
        }
    EXPECT_EQ(checked, 6 * 5);
}

// The same strike beside a fixed wall a few centimetres away: the box moves at the wall, closing more than
// the threshold of its wall contacts but less than their gap, so those contacts end the step apart and are
// not violated; nothing the separation passes could or should change. The arbiter hears only of contacts the
// reference finds ending the step too deep, and a manager that aborts on a report does not abort this solve.
TEST(ToiSolve, ContactsClosingLessThanTheirGapAreNotViolations)
{
    // Strikes near the wall push the box at it (their neighbours, a few centimetres away, at another impact
    // time, gap or sideways speed, do the same). The ground's friction leans on the normal impulse of the
    // solve itself, so a strike pressing the box down holds its foot: strikes near the far edge, which tipped
    // the box so that its foot slid at the wall while friction leaned on the resting load, move it no more.
    const BoxStrike::Setup setups[] = {
        {0.30f, 0.00f, 0.6f, 0.1f, 20, 0.06f}, {0.30f, 0.20f, 0.0f, 0.1f, 20, 0.08f},
        {0.20f, 0.20f, 0.3f, 0.3f, 20, 0.06f}, {0.10f, 0.00f, 0.3f, 0.1f, 20, 0.04f},
        {0.05f, 0.20f, 0.9f, 0.1f, 20, 0.08f}, {0.25f, 0.20f, 0.9f, 0.1f, 20, 0.06f},
    };
    for (const BoxStrike::Setup& setup : setups)
    {
        // The sphere stays clear of the wall: only the box meets it.
        ASSERT_LT(setup.m_hitX + 0.25f, 0.5f + setup.m_wallGap);
        for (int passes : {0, 4})
        {
            SCOPED_TRACE(BoxStrike::describe(setup, passes));
            BoxStrike strike(setup);
            CountingArbiter arbiter;
            const hkpToiTestScene::Solve solve = strike.solve(passes, arbiter);
            ASSERT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
            strike.expectReportMatchesReference(arbiter);
            // What the scene is about: a wall contact closes by more than its threshold.
            double wallClosing = -1.0;
            double wallThreshold = 0.0;
            for (const BoxStrike::Contact& c : strike.contacts())
                if (c.m_normal[0] != 0.0)
                {
                    wallClosing = std::max(wallClosing, strike.closing(c));
                    wallThreshold = c.m_threshold;
                }
            EXPECT_GT(wallClosing, 2.0 * wallThreshold);
        }
        // A manager that aborts on any report leaves the sub-solve alone: the sphere no longer runs into the
        // box at the impact speed.
        BoxStrike strike(setup);
        CountingArbiter aborting(hkpToiSolveArbiter::ABORT);
        const hkpToiTestScene::Solve solve = strike.solve(4, aborting);
        EXPECT_EQ(aborting.m_violations, 0);
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, strike.m_box), hkpToiSolve::STATE_SOLVED);
        EXPECT_GT(strike.m_sphere->getLinearVelocity()(1), -0.5f * BoxStrike::kSpeed);
    }
}

// The continuous simulation's own record and manager drive the same sub-solve; its expansion collides
// through the simulation.
TEST(ToiSolve, ContinuousSimulationsResourcesAndManagerDriveTheSolve)
{
    {
        StackHit hit;
        hkpToiResources resources;
        GivingUpMgr manager;
        const hkpToiTestScene::Solve solve =
            hit.m_scene.solveWithManager(hit.m_event, 0, resources, &manager);
        EXPECT_EQ(manager.m_depleted, 1);
        EXPECT_TRUE(solve.m_solved.empty());
        for (hkUint8 state : solve.m_states) EXPECT_EQ(state, hkpToiSolve::STATE_SOLVED);
    }
    {
        StackHit hit;
        hkpToiResources resources;
        resources.m_numExpansionSteps = 3;
        hkpDefaultToiResourceMgr* manager = new hkpDefaultToiResourceMgr();
        const hkpToiTestScene::Solve solve =
            hit.m_scene.solveWithManager(hit.m_event, 131072, resources, manager);
        EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
        EXPECT_TRUE(hit.solvedExactly(solve, {hit.m_sphere, hit.m_stack[2]}));
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, hit.m_stack[1]), hkpToiSolve::STATE_TOUCHED);
        EXPECT_TRUE(hit.unchanged(1));
        manager->removeReference();
    }
}

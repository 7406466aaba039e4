// The localized solve of one impact, driven by hand: a sphere hits the top box of a resting stack from
// the side at the given time of the last step.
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
    int reportViolatingContacts(const hkpToiViolatingContact*, int count) override
    {
        m_violations += count;
        return m_answer == ABORT ? ABORT : 0;
    }
    int m_answer;
    int m_depleted = 0;
    int m_violations = 0;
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

// Early in a step, a sphere strikes the corner of a box resting on the ground 6 cm from a fixed wall, down
// and towards the wall: the box's contacts of priority 4, with the ground and with the wall, share the box,
// so the group's passes, each solving them after the others, leave some still approaching, and only the
// separation passes over them (two are enough) settle them all.
TEST(ToiSolve, SeparationPassesLeaveHighPriorityContactsNotApproaching)
{
    struct Case
    {
        int m_separationPasses;
        bool m_violationReported;
    };
    const Case cases[] = {{0, true}, {2, false}, {4, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_separationPasses);
        hkpToiTestScene scene;
        hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f),
                                         hkpToiTestScene::kQualityCritical);
        scene.addBox(hkVector4(0.1f, 1.0f, 1.0f), hkVector4(0.66f, 1.0f, 0.0f),
                     hkpToiTestScene::kQualityFixed, 0.0f, hkpMotion::MOTION_FIXED);
        scene.step(20);
        const hkReal top = box->getCenterOfMassInWorld()(1) + 0.5f;
        const hkReal corner = 0.45f;
        hkpRigidBody* sphere =
            scene.addSphere(0.25f, hkVector4(corner, top + 0.3f, corner), hkpToiTestScene::kQualityCritical);
        scene.step(1);
        const hkVector4 direction(0.6f, -0.8f, 0.0f);
        const hkVector4 touch(corner, top + 0.25f, corner);
        const hkReal travel = 2.5f;
        hkVector4 from;
        hkVector4 to;
        from.setAddMul4(touch, direction, -0.1f * travel);
        to.setAddMul4(touch, direction, 0.9f * travel);
        scene.sweepBody(sphere, from, to);
        const hkReal toi = scene.getStepStart() + 0.1f * hkpToiTestScene::kDeltaTime;
        hkpToiEvent event = scene.makeEvent(sphere, box, toi, hkVector4(corner, top, corner),
                                            hkVector4(0.0f, 1.0f, 0.0f), -120.0f);
        CountingArbiter arbiter;
        hkpToiSolveLimits limits;
        limits.m_numExpansionSteps = 3;
        limits.m_numSeparationPasses = c.m_separationPasses;
        const hkpToiTestScene::Solve solve = scene.solve(event, 131072, limits, &arbiter);

        EXPECT_EQ(solve.m_result, hkpToiSolve::RESULT_SOLVED);
        EXPECT_EQ(arbiter.m_violations > 0, c.m_violationReported);
        EXPECT_EQ(hkpToiTestScene::stateOf(solve, box), hkpToiSolve::STATE_SOLVED);
        EXPECT_TRUE(finite(box->getLinearVelocity()) && finite(box->getAngularVelocity()));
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

// Joints in a real world, added through addConstraint and solved in their islands, held to closed forms
// over long runs: a hinge pendulum never swings higher than it was released, at every solver preset and
// iteration count; chains with a heavy end hang still; a ragdoll chain dropped from horizontal stays
// together.
#include "physics/constraint/solver/hkpVelocityAccumulator.h"
#include "physics/dynamics/simulation/mt/hkpDynamicsJob.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr hkReal kSpeedClamp = 202.8f; // the largest speed a motion keeps

struct JointStability : public ::testing::Test
{
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

struct PendulumCase
{
    std::string m_name;
    hkpWorldCinfo m_info;
    hkReal m_angle;
    hkReal m_angularDamping;
};

std::vector<PendulumCase> pendulumCases()
{
    std::vector<PendulumCase> cases;
    for (int preset = 1; preset <= 9; ++preset)
    {
        const hkpWorldCinfo info =
            hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false);
        cases.push_back({"preset " + std::to_string(preset) + ", 0.5 rad, undamped", info, 0.5f, 0.0f});
        cases.push_back({"preset " + std::to_string(preset) + ", 0.3 rad, damped", info, 0.3f, 0.05f});
    }
    for (int iterations = 1; iterations <= 16; ++iterations)
        cases.push_back({std::to_string(iterations) + " iterations, 0.5 rad, undamped",
                         hkpTestJointWorld::discreteCinfo(iterations), 0.5f, 0.0f});
    return cases;
}

// A chain hung for 2,000 steps: its largest pivot separation over the run, over steps 1,001-1,500 and over
// the last 500, and its fastest body.
struct ChainRun
{
    hkReal m_worst = 0.0f, m_fastest = 0.0f, m_middle = 0.0f, m_last = 0.0f;
};

ChainRun hangChain(hkpTestJointWorld& scene)
{
    ChainRun run;
    for (int i = 1; i <= 2000; ++i)
    {
        scene.step();
        const hkReal separation = scene.maxPivotSeparation();
        run.m_worst = std::max(run.m_worst, separation);
        run.m_fastest = std::max(run.m_fastest, scene.maxSpeed());
        if (i > 1000 && i <= 1500) run.m_middle = std::max(run.m_middle, separation);
        if (i > 1500) run.m_last = std::max(run.m_last, separation);
    }
    return run;
}
} // namespace

TEST_F(JointStability, HingePendulumNeverSwingsHigherThanItWasReleased)
{
    // A 1 kg cube hanging 1 m below a hinge about z, released from rest: without damping its energy stays
    // that of the release (the closed form: kinetic plus potential), so it never swings higher than the
    // release angle; with damping it only loses. 100 s of swinging, about fifty periods. The energy is
    // compared as a mean over one period (2 s) at the start and at the end: within a swing a step's
    // measure wanders by a few per cent either way.
    for (const PendulumCase& c : pendulumCases())
    {
        SCOPED_TRACE(c.m_name);
        hkpTestJointWorld scene(c.m_info);
        hkpRigidBody* bob = scene.buildHingePendulum(c.m_angle, c.m_angularDamping);
        const double rest = hkpTestPendulum::restEnergy(bob, 1.0f);
        const int period = 120;
        double firstPeriod = 0.0, lastPeriod = 0.0;
        hkReal widest = 0.0f, worstSeparation = 0.0f, lastSwing = 0.0f;
        for (int i = 0; i < 6000; ++i)
        {
            scene.step();
            const hkReal angle = std::fabs(hkpTestPendulum::swingAngle(bob));
            widest = std::max(widest, angle);
            if (i >= 4800) lastSwing = std::max(lastSwing, angle);
            const double energy = hkpTestPendulum::energy(bob) - rest;
            if (i < period) firstPeriod += energy;
            if (i >= 6000 - period) lastPeriod += energy;
            worstSeparation = std::max(worstSeparation, scene.maxPivotSeparation());
        }
        EXPECT_LE(widest, 1.01f * c.m_angle);
        EXPECT_LE(lastPeriod, 1.01 * firstPeriod);
        EXPECT_LT(worstSeparation, 0.02f);
        // It still swings in its last 20 s: neither frozen nor damped away by the solver.
        EXPECT_GT(lastSwing, 0.5f * c.m_angle);
    }
}

TEST_F(JointStability, PendulumsOfOtherShapesStepsAndMassesNeverSwingHigher)
{
    // Rods and cubes, short and long, light and heavy, at long and short steps, undamped, 20 s each. A
    // short rod at 30 Hz is a body whose own inertia is small against the pivot's pull: it swung 34 %
    // higher than released when the joint stiffened it against its tension only at the bottom of each
    // swing (its inertia in the solve rose and fell twice a period, and each rise kept the spin).
    struct Case
    {
        hkReal m_length;
        bool m_rod; // a rod 0.04 thick reaching from length / 2 to 3 length / 2 below the pivot
        hkReal m_mass;
        int m_hertz;
        int m_iterations;
        hkReal m_angle;
    };
    const Case cases[] = {{0.15f, true, 1.0f, 30, 1, 0.5f},   {0.15f, true, 1.0f, 30, 4, 0.5f},
                          {0.15f, true, 0.05f, 30, 8, 1.5f},  {0.15f, true, 50.0f, 30, 6, 1.0f},
                          {0.3f, true, 1.0f, 30, 4, 1.0f},    {0.15f, false, 1.0f, 30, 4, 1.5f},
                          {1.0f, true, 1.0f, 60, 4, 1.5f},    {4.0f, false, 5.0f, 30, 8, 2.5f},
                          {0.15f, true, 1.0f, 120, 16, 0.5f}, {1.0f, true, 1.0f, 240, 2, 2.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_rod ? "rod" : "cube") + " of length " + std::to_string(c.m_length) +
                     ", " + std::to_string(c.m_mass) + " kg, " + std::to_string(c.m_hertz) + " Hz, " +
                     std::to_string(c.m_iterations) + " iterations, released at " +
                     std::to_string(c.m_angle));
        hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(c.m_iterations));
        const hkVector4 half =
            c.m_rod ? hkVector4(0.02f, 0.5f * c.m_length, 0.02f) : hkVector4(0.1f, 0.1f, 0.1f);
        hkpRigidBody* bob = scene.buildHingePendulum(c.m_angle, 0.0f, c.m_length, half, c.m_mass);
        const hkReal dt = 1.0f / hkReal(c.m_hertz);
        hkReal widest = 0.0f, worstSeparation = 0.0f;
        for (int i = 0; i < 20 * c.m_hertz; ++i)
        {
            scene.m_world->stepDeltaTime(dt);
            widest = std::max(widest, std::fabs(hkpTestPendulum::swingAngle(bob)));
            worstSeparation = std::max(worstSeparation, scene.maxPivotSeparation());
        }
        EXPECT_LE(widest, 1.01f * c.m_angle);
        EXPECT_LT(worstSeparation, 0.05f);
    }
}

TEST_F(JointStability, KickedPendulumHoldsItsPivotAtOneIteration)
{
    // The bob hanging still is pushed sideways at 0.5 m/s (its spin left at 0): the pivot's reaction keeps
    // the angular momentum about the pivot, m L v, so the bob swings out to acos(1 - I w^2 / (2 m g L))
    // with w = m L v / I and I its inertia about the pivot.
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(1));
    hkpRigidBody* bob = scene.buildHingePendulum(0.0f, 0.0f);
    bob->setLinearVelocity(hkVector4(0.5f, 0.0f, 0.0f));
    const double inertia = (0.2 * 0.2 + 0.2 * 0.2) / 12.0 + 1.0;
    const double w = 0.5 / inertia;
    const double amplitude = std::acos(1.0 - inertia * w * w / (2.0 * hkpTestJointWorld::kGravity));
    hkReal worst = 0.0f, widest = 0.0f;
    for (int i = 0; i < 400; ++i)
    {
        scene.step();
        worst = std::max(worst, scene.maxPivotSeparation());
        widest = std::max(widest, std::fabs(hkpTestPendulum::swingAngle(bob)));
    }
    EXPECT_LT(worst, 0.05f);
    EXPECT_NEAR(widest, amplitude, 0.05 * amplitude);
}

TEST_F(JointStability, ChainsWithAHeavyEndHangStill)
{
    // Hinge chains (links of 0.1 x 0.4 x 0.1 m, 1 kg, 0.5 m apart) hanging at rest from a fixed anchor in
    // the engine's configuration, the end link 30 or 100 times heavier. Bullet's hinge at 4 iterations
    // stretches the same chains to 1.17, 0.54 and 1.45 m.
    struct Case
    {
        int m_links;
        hkReal m_endMass;
        hkReal m_bullet;
    };
    const Case cases[] = {{5, 100.0f, 1.17f}, {20, 30.0f, 0.54f}, {20, 100.0f, 1.45f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_links) + " links, end " + std::to_string(int(c.m_endMass)) + " kg");
        hkpTestJointWorld scene(hkpTestJointWorld::engineCinfo());
        scene.buildHingeChain(c.m_links, c.m_endMass, hkVector4(0.0f, 0.0f, 0.0f));
        const ChainRun run = hangChain(scene);
        EXPECT_LT(run.m_fastest, 0.1f * kSpeedClamp);
        EXPECT_LT(run.m_worst, c.m_bullet);
        EXPECT_LT(run.m_last, 0.1f);
        EXPECT_LE(run.m_last, run.m_middle + 0.005f) << "the stretch grows";
    }
}

TEST_F(JointStability, ChainsWithAThousandfoldEndStayBounded)
{
    // The engine's configuration at its limit: an end a thousand times heavier than a link on short and
    // long chains, hanging from rest and pushed sideways at 3 m/s. Four iterations cannot hold such a load
    // to the centimetre (Bullet at the same iterations: 12.9 m and 14.1 m), but the chain must hang
    // together: no speed near the clamp, a stretch under a metre and a half that does not keep growing.
    for (int links : {5, 64})
        for (hkReal push : {0.0f, 3.0f})
        {
            SCOPED_TRACE(std::to_string(links) + " links, pushed at " + std::to_string(push));
            hkpTestJointWorld scene(hkpTestJointWorld::engineCinfo());
            std::vector<hkpRigidBody*> chain =
                scene.buildHingeChain(links, 1000.0f, hkVector4(0.0f, 0.0f, 0.0f));
            chain.back()->setLinearVelocity(hkVector4(push, 0.0f, 0.5f * push));
            const ChainRun run = hangChain(scene);
            EXPECT_LT(run.m_fastest, 0.15f * kSpeedClamp);
            EXPECT_LT(run.m_worst, 1.5f);
            EXPECT_LE(run.m_last, run.m_middle + 0.05f) << "the stretch grows";
        }
}

TEST_F(JointStability, AHeavyEndedChainHangsStillInAMultithreadedWorldSolvedInOnePiece)
{
    // The multithreaded solve of a large island: however low its limits for cutting an island into jobs,
    // an island with joints is solved in one piece (its joint group solves every joint in every pass,
    // which batches of conflict-free constraints cannot cut), and as well as in the discrete world. 40
    // links with a 100 kg end, preset 5, 1,000 steps.
    hkpWorldCinfo info =
        hkpTestJointWorld::presetCinfo(5, hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED, false);
    info.m_minDesiredIslandSize = 0;
    hkpTestJointWorld scene(info);
    hkpMultiThreadedSimulation* simulation =
        static_cast<hkpMultiThreadedSimulation*>(scene.m_world->getSimulation());
    simulation->setSingleThreadIslandLimit(1);
    simulation->setParallelSolveConstraintLimit(1);
    int cutJobs = 0;
    simulation->setJobObserver(
        [](void* context, const hkpDynamicsJob& job)
        {
            if (job.m_kind == hkpDynamicsJob::CONSTRAINT_CALLBACKS ||
                job.m_kind == hkpDynamicsJob::SOLVE_BATCH || job.m_kind == hkpDynamicsJob::BUILD_JACOBIANS)
                ++*static_cast<int*>(context);
        },
        &cutJobs);
    scene.buildHingeChain(40, 100.0f, hkVector4(0.0f, 0.0f, 0.0f));
    hkpTestJointWorld discrete(
        hkpTestJointWorld::presetCinfo(5, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
    discrete.buildHingeChain(40, 100.0f, hkVector4(0.0f, 0.0f, 0.0f));
    hkReal worst = 0.0f, fastest = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        scene.m_world->resetThreadTokens();
        ASSERT_EQ(scene.m_world->stepDeltaTime(hkpTestJointWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
        discrete.step();
        worst = std::max(worst, scene.maxPivotSeparation());
        fastest = std::max(fastest, scene.maxSpeed());
    }
    EXPECT_EQ(cutJobs, 0);
    EXPECT_LT(fastest, 0.01f);
    EXPECT_LT(worst, 0.01f);
    EXPECT_EQ(scene.hashState(), discrete.hashState());
    simulation->setJobObserver(HK_NULL, HK_NULL);
}

TEST_F(JointStability, RagdollChainDroppedFromHorizontalStaysTogether)
{
    // Twenty 0.4 m links laid along x from an anchor, joined by ragdoll joints with wide limits (twist
    // +-3.0, plane +-1.5), released to swing down under gravity; the plane axis across the swing (z) or in
    // its plane (y).
    struct Case
    {
        hkReal m_cone;
        hkVector4 m_planeAxis;
    };
    const Case cases[] = {{2.0f, hkVector4(0.0f, 1.0f, 0.0f)},
                          {3.0f, hkVector4(0.0f, 1.0f, 0.0f)},
                          {2.0f, hkVector4(0.0f, 0.0f, 1.0f)},
                          {3.0f, hkVector4(0.0f, 0.0f, 1.0f)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("cone " + std::to_string(c.m_cone) + ", plane axis z " +
                     std::to_string(c.m_planeAxis(2)));
        hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
        scene.buildRagdollChain(20, c.m_cone, 3.0f, 1.5f, c.m_planeAxis);
        hkReal worst = 0.0f, fastest = 0.0f;
        for (int i = 0; i < 1200; ++i)
        {
            scene.step();
            worst = std::max(worst, scene.maxPivotSeparation());
            fastest = std::max(fastest, scene.maxSpeed());
        }
        EXPECT_LE(worst, 0.62f);
        EXPECT_LT(fastest, 0.5f * kSpeedClamp);
        EXPECT_LT(scene.maxPivotSeparation(), 0.1f);
    }
}

TEST_F(JointStability, ALongRodSwungOverTheTopStaysInItsPlane)
{
    // A rod 4 m long and 4 cm thick hinged at one end about z, released near upside down: it swings over
    // and over in its plane for 100 s. Its turn about its own long axis has almost no inertia, so a hinge
    // whose axis rows let a little of the swing through turned it out of the plane after 18 s.
    for (int iterations : {2, 4, 8})
        for (hkReal release : {3.0f, 3.1f})
        {
            SCOPED_TRACE(std::to_string(iterations) + " iterations, released at " + std::to_string(release));
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(iterations));
            hkpRigidBody* rod =
                scene.buildHingePendulum(release, 0.0f, 2.0f, hkVector4(0.02f, 2.0f, 0.02f), 1.0f);
            rod->getMotion()->setDeactivationClass(1);
            hkReal worst = 0.0f;
            for (int i = 0; i < 6000; ++i)
            {
                scene.step();
                const hkVector4& along = rod->getTransform().rotation.getColumn(1);
                worst = std::max(worst, std::asin(std::min(1.0f, std::fabs(along(2)))));
                worst = std::max(worst, std::fabs(rod->getCenterOfMassInWorld()(2)) / 2.0f);
            }
            EXPECT_LE(worst, 1e-3f);
        }
}

TEST_F(JointStability, HingeFrictionAboveTheGravityTorqueHoldsAPendulumStill)
{
    // A 1 kg cube 1 m below a hinge, released turned out: a friction torque above the gravity torque at
    // that angle (g sin a N m) holds it where it is for 10 s. A friction row that saw only the cube's own
    // inertia let it creep down by 0.2 rad.
    struct Case
    {
        hkReal m_angle, m_torque;
    };
    const Case cases[] = {{0.5f, 6.0f}, {1.0f, 9.0f}, {0.2f, 2.5f}};
    for (bool engine : {false, true})
        for (int iterations : {4, 8})
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(engine ? "engine" : "discrete") + " world, " +
                             std::to_string(iterations) + " iterations, at " + std::to_string(c.m_angle) +
                             " rad with " + std::to_string(c.m_torque) + " N m");
                hkpWorldCinfo info =
                    engine ? hkpTestJointWorld::engineCinfo() : hkpTestJointWorld::discreteCinfo(iterations);
                info.m_solverIterations = iterations;
                hkpTestJointWorld scene(info);
                hkpRigidBody* bob = scene.buildHingePendulum(0.0f, 0.0f);
                static_cast<hkpLimitedHingeConstraintData*>(scene.m_joints[0].m_data)
                    ->setMaxFrictionTorque(c.m_torque);
                hkpTestPendulum::swingTo(bob, c.m_angle);
                hkReal drift = 0.0f;
                for (int i = 0; i < 600; ++i)
                {
                    scene.step();
                    drift = std::max(drift, std::fabs(hkpTestPendulum::turnAboutZ(bob) - c.m_angle));
                }
                EXPECT_LE(drift, 1e-3f);
            }
}

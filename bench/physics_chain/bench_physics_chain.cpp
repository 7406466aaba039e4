// Joints in a world, ours beside Bullet's on the same scenes.
//
// Timed by Google Benchmark: a hanging chain of 100 hinged boxes against 100 free bodies in the same run
// (ms/step ratio) and against Bullet's hinge chain; the chain solver on its own, one exact solve of a
// 100-link type-28 chain against four row-by-row passes over the same 600 rows.
//
// Then, per solver preset (1 to 9: 2, 4 or 8 iterations; Bullet with the same iteration count), the
// scenes joints must hold in, with ms/step for both:
// - a hinge pendulum (1 kg cube of half extent 0.1, 1 m below a hinge about z, angular damping 0.05,
//   discrete world, no deactivation) released at 0.3 and at 0.5 rad for 100 s: the widest swing and the
//   swing of the last 20 s against the release, the energy kept (the closed form, a mean over the last
//   period against the release), the largest pivot separation;
// - hinge chains with a heavy end (links 0.1 x 0.4 x 0.1 m of 1 kg, 0.5 m apart; 5 links with a 100 kg end,
//   20 with 30 kg, 20 with 100 kg) hanging from rest for 2,000 steps in the engine's configuration
//   (continuous world, deactivation on): the largest joint separation, the largest in the last 500 steps,
//   the largest speed;
// - a ragdoll chain (20 links of 0.4 x 0.1 x 0.1 m along x, cone 3.0, twist +-3.0, plane +-1.5, discrete
//   world, no deactivation) dropped from horizontal for 20 s: the largest separation and speed, the
//   separation at the end.
//
// Last, the scenes of the joints' limits, motors, ragdoll cone and pendulums of several bodies, ours
// beside Bullet's hinge, slider and cone-twist constraints with the same iterations (hkBenchJointScenes).
#include "bench/support/hkBenchRatio.h"
#include "physics/constraint/joint/hkpChainSolver.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/physics_chain/hkBenchBulletJoints.h"
#include "bench/physics_chain/hkBenchJointScenes.h"

namespace
{
constexpr int kLinks = 100;
constexpr hkReal kDt = 1.0f / 60.0f;
constexpr int kSettleSteps = 600; // 10 s
const hkVector4 kHalf(0.05f, 0.25f, 0.05f, 0.0f);

double s_ourSeparation = -1.0;
double s_bulletSeparation = -1.0;

void BM_OurHingeChain(benchmark::State& state)
{
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    std::vector<hkpRigidBody*> links =
        scene.buildHingeChain(kLinks, 1.0f, hkVector4(0.0f, 60.0f, 0.0f), kHalf);
    // Start the chain swinging so that the solve has work to do.
    links.back()->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
    for (hkpRigidBody* b : links) b->getMotion()->setDeactivationClass(1);
    scene.step(kSettleSteps);
    s_ourSeparation = scene.maxPivotSeparation();
    for (auto _ : state) scene.step();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurHingeChain)->Unit(benchmark::kMillisecond);

void BM_OurFreeBodies(benchmark::State& state)
{
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    for (int i = 0; i < kLinks; ++i)
    {
        hkpRigidBody* b = scene.addBox(kHalf, hkVector4(hkReal(i % 10), 60.0f - hkReal(i / 10), 0.0f));
        b->getMotion()->setDeactivationClass(1);
    }
    for (auto _ : state) scene.step();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurFreeBodies)->Unit(benchmark::kMillisecond);

// The six rows of link k between bodies k + 1 and k + 2 of an area, stacked 0.5 apart along -y.
struct LinkRows
{
    hkVector4 m_lin[3], m_angA[3], m_angB[3];
    hkReal m_invEffMass[3];
    hkVector4 m_axisA[3], m_axisB[3];
    hkReal m_angInvEffMass[3];

    LinkRows()
    {
        const hkVector4 rA(0.0f, -0.25f, 0.0f, 0.0f), rB(0.0f, 0.25f, 0.0f, 0.0f);
        for (int i = 0; i < 3; ++i)
        {
            m_lin[i].setZero4();
            m_lin[i](i) = 1.0f;
            m_angA[i].setCross(rA, m_lin[i]);
            m_angB[i].setCross(m_lin[i], rB);
            m_invEffMass[i] = 1.0f / (2.0f + m_angA[i].lengthSquared3() + m_angB[i].lengthSquared3());
            m_axisA[i] = m_lin[i];
            m_axisB[i].setNeg4(m_lin[i]);
            m_angInvEffMass[i] = 0.5f;
        }
    }
};

struct SolverChain
{
    hkpAccumulatorArea m_area{kLinks + 1};
    std::vector<hkUint32> m_offsets;
    std::vector<hkpChainLinkState> m_states;
    std::vector<hkReal> m_results;
    hkpSchemaStreamBuilder m_chain{2 * 1024 * 1024};
    hkpSchemaStreamBuilder m_rows{1024 * 1024};
    hkpSolverInfo m_info;

    SolverChain() : m_states(size_t(kLinks)), m_results(size_t(6 * kLinks), 0.0f)
    {
        const LinkRows rows;
        for (int k = 0; k <= kLinks; ++k)
        {
            m_offsets.push_back(hkUint32(128 * (k + 1)));
            m_area[k + 1].m_linearVelocity.set(0.01f * hkReal(k % 7), -0.1f, 0.0f, 0.0f);
        }
        // The type-28 chain: rows in place, then the writer.
        const hkpChain28Layout l = hkpChainSolver::getChain28Layout(kLinks);
        hkUint8* base = m_chain.begin();
        memset(base, 0, size_t(l.m_length + 16));
        for (int k = 0; k < kLinks; ++k)
        {
            for (int i = 0; i < 3; ++i)
            {
                hkpSchemaStreamBuilder::writeRow(base + l.m_rows + 144 * k + 48 * i, rows.m_lin[i], 0.01f,
                                                 rows.m_angA[i], rows.m_invEffMass[i], rows.m_angB[i], 0.0f);
                hkpSchemaStreamBuilder::writeAngularRow(base + l.m_angularRows + 96 * k + 32 * i,
                                                        rows.m_axisA[i], rows.m_angInvEffMass[i],
                                                        rows.m_axisB[i], 0.0f);
            }
            hkpChainLinkState& st = m_states[size_t(k)];
            memset(&st, 0, sizeof(st));
            for (hkpChainLinkState::Axis& a : st.m_axes)
            {
                a.m_first = 1e6f;
                a.m_second = -1e6f;
                a.m_tau = 0.6f;
                a.m_damping = 1.0f;
            }
        }
        hkpChainDescription d = {};
        d.m_numLinks = kLinks;
        d.m_tau = 0.6f;
        d.m_damping = 1.0f;
        d.m_linearDiagScale = d.m_angularDiagScale = 1.0f;
        d.m_accumulatorOffsets = m_offsets.data();
        d.m_accumulators = m_area.records();
        d.m_linkStates = m_states.data();
        hkUint8* cursor = base;
        hkpChainSolver::writeChainSchema(d, cursor);
        memset(cursor, 0, 16); // the end of the stream

        // The same rows one constraint at a time.
        for (int k = 0; k < kLinks; ++k)
        {
            m_rows.header(k + 1, k + 2);
            for (int i = 0; i < 3; ++i)
                m_rows.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, rows.m_lin[i], 0.01f,
                                                       rows.m_angA[i], rows.m_invEffMass[i], rows.m_angB[i],
                                                       0.0f);
            for (int i = 0; i < 3; ++i)
                m_rows.angularRow<hkp1dAngularSchema>(SCHEMA_TYPE_1D_ANGULAR, rows.m_axisA[i],
                                                      rows.m_angInvEffMass[i], rows.m_axisB[i], 0.0f);
        }
        m_rows.end();
    }
};

void BM_Chain28ExactSolve(benchmark::State& state)
{
    SolverChain c;
    const hkpConstraintSolver::StepValues step{0, 1.0f};
    for (auto _ : state)
    {
        hkpChainSolver::solveChainSchema28(c.m_info, step, c.m_area.records(), c.m_chain.begin(),
                                           c.m_results.data());
        benchmark::DoNotOptimize(c.m_results.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Chain28ExactSolve);

void BM_RowByRowFourPasses(benchmark::State& state)
{
    SolverChain c;
    const hkpConstraintSolver::StepValues step{0, 1.0f};
    for (auto _ : state)
    {
        for (int pass = 0; pass < 4; ++pass)
            hkpConstraintSolver::solvePass(c.m_info, step, c.m_rows.begin(), c.m_area.records(),
                                           c.m_results.data());
        benchmark::DoNotOptimize(c.m_results.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowByRowFourPasses);

// ------------------------------------------------------------------------------- the scenes per preset

constexpr int kPresetIterations[10] = {0, 2, 2, 2, 4, 4, 4, 8, 8, 8};
constexpr hkReal kGravity = hkpTestJointWorld::kGravity;

using Clock = std::chrono::steady_clock;

// What a run of one scene gave.
struct SceneFigures
{
    double m_msPerStep = 0.0;
    double m_widest = 0.0;         // pendulum: widest swing / release
    double m_lastSwing = 0.0;      // pendulum: widest swing of the last 20 s / release
    double m_energyKept = 0.0;     // pendulum: energy of the last period / of the release
    double m_separation = 0.0;     // largest joint separation
    double m_lastSeparation = 0.0; // chains: largest separation of the last 500 steps; ragdoll: at the end
    double m_speed = 0.0;          // largest speed
};

// Runs steps of a scene through step(), measuring after each with measure(index); answers ms per step.
template<typename StepFn, typename MeasureFn>
double run(int steps, StepFn step, MeasureFn measure)
{
    double seconds = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const Clock::time_point start = Clock::now();
        step();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        measure(i);
    }
    return 1000.0 * seconds / steps;
}

constexpr int kChainSteps = 2000;
constexpr int kRagdollSteps = 1200;

// A chain hanging or a ragdoll chain falling, in either world (step, maxPivotSeparation, maxSpeed).
template<typename Scene>
SceneFigures hangingChainFigures(Scene& scene)
{
    SceneFigures f;
    f.m_msPerStep = run(
        kChainSteps, [&] { scene.step(); },
        [&](int i)
        {
            const double separation = scene.maxPivotSeparation();
            f.m_separation = std::max(f.m_separation, separation);
            if (i >= kChainSteps - 500) f.m_lastSeparation = std::max(f.m_lastSeparation, separation);
            f.m_speed = std::max(f.m_speed, double(scene.maxSpeed()));
        });
    return f;
}

template<typename Scene>
SceneFigures fallingChainFigures(Scene& scene)
{
    SceneFigures f;
    f.m_msPerStep = run(
        kRagdollSteps, [&] { scene.step(); },
        [&](int)
        {
            f.m_separation = std::max(f.m_separation, double(scene.maxPivotSeparation()));
            f.m_speed = std::max(f.m_speed, double(scene.maxSpeed()));
        });
    f.m_lastSeparation = scene.maxPivotSeparation();
    return f;
}

constexpr int kPendulumSteps = 6000;
constexpr int kPeriod = 120; // steps in about one period of the pendulum (2.0 s)

struct PendulumTrack
{
    explicit PendulumTrack(double release) : m_release(release) {}

    double m_release;
    double m_releaseEnergy = 0.0;
    double m_lastEnergy = 0.0;
    SceneFigures m_figures;

    void note(int i, double angle, double energy, double separation)
    {
        m_figures.m_widest = std::max(m_figures.m_widest, std::fabs(angle) / m_release);
        if (i >= kPendulumSteps - 1200)
            m_figures.m_lastSwing = std::max(m_figures.m_lastSwing, std::fabs(angle) / m_release);
        if (i >= kPendulumSteps - kPeriod) m_lastEnergy += energy / kPeriod;
        m_figures.m_separation = std::max(m_figures.m_separation, separation);
    }
    void finish() { m_figures.m_energyKept = m_lastEnergy / m_releaseEnergy; }
};

SceneFigures ourPendulum(int preset, hkReal angle)
{
    hkpTestJointWorld scene(
        hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
    hkpRigidBody* bob = scene.buildHingePendulum(angle, 0.05f);
    const double rest = hkpTestPendulum::restEnergy(bob, 1.0f);
    PendulumTrack track(angle);
    track.m_releaseEnergy = hkpTestPendulum::energy(bob) - rest;
    track.m_figures.m_msPerStep = run(
        kPendulumSteps, [&] { scene.step(); },
        [&](int i)
        {
            track.note(i, hkpTestPendulum::swingAngle(bob), hkpTestPendulum::energy(bob) - rest,
                       scene.maxPivotSeparation());
        });
    track.finish();
    return track.m_figures;
}

struct ChainCase
{
    int m_links;
    hkReal m_endMass;
};
// The heavy-ended chains of the joints' stability tests, and ends a thousand times heavier than a link on
// short and long chains.
const ChainCase kChains[] = {{5, 100.0f}, {20, 30.0f}, {20, 100.0f}, {5, 1000.0f}, {64, 1000.0f}};

SceneFigures ourChain(int preset, const ChainCase& c)
{
    hkpTestJointWorld scene(
        hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, true));
    scene.buildHingeChain(c.m_links, c.m_endMass, hkVector4(0.0f, 0.0f, 0.0f));
    return hangingChainFigures(scene);
}

SceneFigures ourRagdoll(int preset)
{
    hkpTestJointWorld scene(
        hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
    scene.buildRagdollChain(20, 3.0f, 3.0f, 1.5f, hkVector4(0.0f, 0.0f, 1.0f));
    return fallingChainFigures(scene);
}

#ifdef HK_BENCH_WITH_BULLET
double bulletEnergy(const btRigidBody* bob)
{
    const btVector3 w = bob->getAngularVelocity();
    const btVector3 local = w * bob->getWorldTransform().getBasis();
    const btVector3 inertia(1.0f / bob->getInvInertiaDiagLocal().x(),
                            1.0f / bob->getInvInertiaDiagLocal().y(),
                            1.0f / bob->getInvInertiaDiagLocal().z());
    const double rotational =
        0.5 * (inertia.x() * local.x() * local.x() + inertia.y() * local.y() * local.y() +
               inertia.z() * local.z() * local.z());
    const double m = 1.0 / bob->getInvMass();
    return 0.5 * m * bob->getLinearVelocity().length2() + rotational +
           m * kGravity * (bob->getCenterOfMassPosition().y() + 1.0);
}

SceneFigures bulletPendulum(int preset, hkReal angle)
{
    BulletJoints scene(kPresetIterations[preset], false);
    btTransform pose(btQuaternion(btVector3(0.0f, 0.0f, 1.0f), angle),
                     btVector3(std::sin(angle), -std::cos(angle), 0.0f));
    btRigidBody* bob = scene.addBox(btVector3(0.1f, 0.1f, 0.1f), pose, 1.0f, 0.05f);
    const btVector3 pivotInBob(0.0f, 1.0f, 0.0f);
    scene.addJoint(new btHingeConstraint(*bob, pivotInBob, btVector3(0.0f, 0.0f, 1.0f)), bob, pivotInBob,
                   nullptr, btVector3(0.0f, 0.0f, 0.0f));
    PendulumTrack track(angle);
    track.m_releaseEnergy = bulletEnergy(bob);
    track.m_figures.m_msPerStep = run(
        kPendulumSteps, [&] { scene.step(); },
        [&](int i)
        {
            const btVector3 c = bob->getCenterOfMassPosition();
            track.note(i, std::atan2(c.x(), -c.y()), bulletEnergy(bob), scene.maxPivotSeparation());
        });
    track.finish();
    return track.m_figures;
}

SceneFigures bulletChain(int preset, const ChainCase& c)
{
    BulletJoints scene(kPresetIterations[preset], true);
    const btVector3 half(0.05f, 0.2f, 0.05f);
    btRigidBody* above = nullptr;
    for (int i = 0; i < c.m_links; ++i)
    {
        const btScalar top = -0.5f * btScalar(i);
        btTransform pose;
        pose.setIdentity();
        pose.setOrigin(btVector3(0.0f, top - half.y(), 0.0f));
        btRigidBody* link = scene.addBox(half, pose, i == c.m_links - 1 ? c.m_endMass : 1.0f, 0.05f);
        const btVector3 pivotInLink(0.0f, half.y(), 0.0f);
        const btVector3 axis(0.0f, 0.0f, 1.0f);
        if (above)
        {
            const btVector3 pivotInAbove(0.0f, -0.5f + half.y(), 0.0f);
            scene.addJoint(new btHingeConstraint(*link, *above, pivotInLink, pivotInAbove, axis, axis), link,
                           pivotInLink, above, pivotInAbove);
        }
        else
        {
            scene.addJoint(new btHingeConstraint(*link, pivotInLink, axis), link, pivotInLink, nullptr,
                           btVector3(0.0f, 0.0f, 0.0f));
        }
        above = link;
    }
    return hangingChainFigures(scene);
}

SceneFigures bulletRagdoll(int preset)
{
    BulletJoints scene(kPresetIterations[preset], false);
    const btVector3 half(0.2f, 0.05f, 0.05f);
    btRigidBody* previous = nullptr;
    for (int i = 0; i < 20; ++i)
    {
        btTransform pose;
        pose.setIdentity();
        pose.setOrigin(btVector3(0.4f * btScalar(i) + half.x(), 0.0f, 0.0f));
        btRigidBody* link = scene.addBox(half, pose, 1.0f, 0.05f);
        // The twist axis is the frames' x; the cone spans 3.0 about the frames' y, the plane 1.5 about z.
        btTransform inLink;
        inLink.setIdentity();
        inLink.setOrigin(btVector3(-half.x(), 0.0f, 0.0f));
        btConeTwistConstraint* joint;
        if (previous)
        {
            btTransform inPrevious;
            inPrevious.setIdentity();
            inPrevious.setOrigin(btVector3(half.x(), 0.0f, 0.0f));
            joint = new btConeTwistConstraint(*link, *previous, inLink, inPrevious);
            joint->setLimit(3.0f, 1.5f, 3.0f);
            scene.addJoint(joint, link, inLink.getOrigin(), previous, inPrevious.getOrigin());
        }
        else
        {
            joint = new btConeTwistConstraint(*link, inLink);
            joint->setLimit(3.0f, 1.5f, 3.0f);
            scene.addJoint(joint, link, inLink.getOrigin(), nullptr, btVector3(0.0f, 0.0f, 0.0f));
        }
        previous = link;
    }
    return fallingChainFigures(scene);
}
#endif

void printPendulum(const char* who, const SceneFigures& f)
{
    printf("    %-7s %7.4f ms/step  widest %6.4f  last 20 s %6.4f  energy kept %6.3f  separation %8.4f m\n",
           who, f.m_msPerStep, f.m_widest, f.m_lastSwing, f.m_energyKept, f.m_separation);
}

void printChain(const char* who, const SceneFigures& f, const char* lastName)
{
    printf("    %-7s %7.4f ms/step  separation %9.4f m  %s %9.4f m  speed %8.3f m/s\n", who, f.m_msPerStep,
           f.m_separation, lastName, f.m_lastSeparation, f.m_speed);
}

void printScenesPerPreset()
{
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    for (int preset = 1; preset <= 9; ++preset)
    {
        printf("\nPreset %d (%d iterations)\n", preset, kPresetIterations[preset]);
        for (hkReal angle : {0.3f, 0.5f})
        {
            printf("  hinge pendulum released at %.1f rad, 100 s (swing and energy against the release)\n",
                   double(angle));
            printPendulum("ours", ourPendulum(preset, angle));
#ifdef HK_BENCH_WITH_BULLET
            printPendulum("Bullet", bulletPendulum(preset, angle));
#endif
        }
        for (const ChainCase& c : kChains)
        {
            printf("  hinge chain of %d links, end %.0f kg, hanging 2,000 steps (continuous, sleeping on)\n",
                   c.m_links, double(c.m_endMass));
            printChain("ours", ourChain(preset, c), "last 500");
#ifdef HK_BENCH_WITH_BULLET
            printChain("Bullet", bulletChain(preset, c), "last 500");
#endif
        }
        printf("  ragdoll chain of 20 links, cone 3.0, dropped from horizontal, 20 s\n");
        printChain("ours", ourRagdoll(preset), "at the end");
#ifdef HK_BENCH_WITH_BULLET
        printChain("Bullet", bulletRagdoll(preset), "at the end");
#endif
    }
}

#ifdef HK_BENCH_WITH_BULLET
struct BulletChain
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btBoxShape shape{btVector3(kHalf(0), kHalf(1), kHalf(2))};
    std::vector<btRigidBody*> bodies;
    std::vector<btHingeConstraint*> hinges;

    BulletChain()
    {
        world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
        world.getSolverInfo().m_numIterations = 4;
        btVector3 inertia;
        shape.calculateLocalInertia(1.0f, inertia);
        const btVector3 axis(0.0f, 0.0f, 1.0f);
        const btVector3 up(0.0f, kHalf(1), 0.0f);
        for (int i = 0; i < kLinks; ++i)
        {
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(0.0f, 60.0f - kHalf(1) * (2.0f * hkReal(i) + 1.0f), 0.0f));
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &shape, inertia);
            info.m_startWorldTransform = t;
            btRigidBody* body = new btRigidBody(info);
            body->setActivationState(DISABLE_DEACTIVATION);
            // Links of a chain do not collide with each other here, as in our scene.
            world.addRigidBody(body, 1, 0);
            btHingeConstraint* hinge =
                i == 0 ? new btHingeConstraint(*body, up, axis)
                       : new btHingeConstraint(*bodies.back(), *body, -up, up, axis, axis);
            world.addConstraint(hinge, true);
            bodies.push_back(body);
            hinges.push_back(hinge);
        }
        bodies.back()->setLinearVelocity(btVector3(3.0f, 0.0f, 0.0f));
    }
    ~BulletChain()
    {
        for (btHingeConstraint* h : hinges)
        {
            world.removeConstraint(h);
            delete h;
        }
        for (btRigidBody* b : bodies)
        {
            world.removeRigidBody(b);
            delete b;
        }
    }
    void step() { world.stepSimulation(kDt, 1, kDt); }
    double maxPivotSeparation() const
    {
        double worst = 0.0;
        for (const btHingeConstraint* h : hinges)
        {
            const btVector3 a = h->getRigidBodyA().getCenterOfMassTransform() * h->getAFrame().getOrigin();
            const btVector3 b = h->getRigidBodyB().getCenterOfMassTransform() * h->getBFrame().getOrigin();
            worst = std::max(worst, double((a - b).length()));
        }
        return worst;
    }
};

void BM_BulletHingeChain(benchmark::State& state)
{
    BulletChain chain;
    for (int i = 0; i < kSettleSteps; ++i) chain.step();
    s_bulletSeparation = chain.maxPivotSeparation();
    for (auto _ : state) chain.step();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletHingeChain)->Unit(benchmark::kMillisecond);
#endif

void printRatios(const hkBenchRatioReporter& r)
{
    r.printRatio("100-link chain: one exact type-28 solve vs four row passes", "BM_Chain28ExactSolve",
                 "BM_RowByRowFourPasses");
    r.printRatio("100-link hinge chain vs 100 free bodies (ours)", "BM_OurHingeChain", "BM_OurFreeBodies");
    r.printRatio("100-link hinge chain: ours vs Bullet", "BM_OurHingeChain", "BM_BulletHingeChain");
    if (s_ourSeparation >= 0.0)
        printf("largest pivot separation after 10 s, ours:   %.3g m\n", s_ourSeparation);
    if (s_bulletSeparation >= 0.0)
        printf("largest pivot separation after 10 s, Bullet: %.3g m\n", s_bulletSeparation);
    printScenesPerPreset();
    printJointScenes();
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

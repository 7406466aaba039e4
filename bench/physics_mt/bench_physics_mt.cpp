// The multithreaded world against the single-threaded continuous world on the same scenes, in the same
// run: the 3,000-body fall, 64 stacks of 8 boxes, and a pile of 500 boxes with 20 ragdoll chains of 8 links
// lying across it, one island of joints and contacts (jointpile), beside the same pile with the links free
// (linkpile), each stepped by the continuous world (the baseline)
// and by the multithreaded world with 1, 2, 4 and 8 threads, all in turns of a few steps so that the
// machine's changes of speed weigh on every world alike. Prints ms/step, the speed-up over the baseline
// and over one thread, and the final state hash (the same for every thread count). With Bullet
// built in, the fall's 2-thread row also prints its ratio to Bullet's single-threaded ms/step.
//
// bench_physics_mt [fall3000|stacks64|jointpile|linkpile] [--steps N] [--threads N] [--repeat N]
//                  [--token-lanes] [--joined-tickets] [--stage-barriers]
// (--threads: only that multithreaded row after the baseline, any count, for profiling one thread count;
// --repeat: the whole comparison N times with new worlds, printing the medians and every run's speed-up
// over the baseline with both ms/step, for machines whose speed, or whose placement of threads, changes
// from run to run; --token-lanes: the parallel solve's lanes follow each step's tokens rather than the
// places threads keep, to compare the two in one program, whose code lies in the same place in memory;
// --joined-tickets: a large island's build and solve give out tickets only to the threads that have joined
// the step, not also to those its last solve had that come later, again to compare the two in one program;
// --stage-barriers: a large island's parallel solve starts each pass and its export only once the whole
// pass before is done, as separate gravity, solve, velocity and export stages would, rather than as one
// chain of claims)
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#ifdef HK_BENCH_WITH_BULLET
#include <btBulletDynamicsCommon.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct SceneSetup
{
    const char* m_name;
    int m_steps;
    bool m_sleeping;
    void (*m_build)(hkpTestBoxWorld& scene);
};

void buildFall(hkpTestBoxWorld& scene)
{
    scene.buildScene(hkpTestBoxWorld::SCENE_FALL3000);
}

void buildStacks64(hkpTestBoxWorld& scene)
{
    scene.addGround();
    const hkVector4 half(0.5f, 0.5f, 0.5f);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                scene.addBox(half,
                             hkVector4(3.0f * hkReal(i) - 10.5f, 0.5f + hkReal(k), 3.0f * hkReal(j) - 10.5f));
}

// 500 boxes in a block 10 wide, 5 high and 10 deep, with 20 chains of 8 links across its top.
void buildJointPile(hkpTestBoxWorld& scene)
{
    hkpTestJointPile::build(scene, 10, 5, 10, 20, 8, true);
}

void buildLinkPile(hkpTestBoxWorld& scene)
{
    hkpTestJointPile::build(scene, 10, 5, 10, 20, 8, false);
}

const SceneSetup kScenes[] = {
    {"fall3000", 600, true, buildFall},
    {"stacks64", 600, false, buildStacks64},
    {"jointpile", 300, false, buildJointPile},
    {"linkpile", 300, false, buildLinkPile},
};

struct RunResult
{
    double m_msPerStep = 0.0;
    hkUint64 m_hash = 0;
    int m_inPlace = 0;
};

template<typename StepFn>
double msPerStep(int steps, StepFn step)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < steps; ++i) step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps;
}

hkpWorldCinfo worldInfo(const SceneSetup& setup, int simulationType)
{
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(setup.m_sleeping);
    info.m_simulationType = hkInt8(simulationType);
    return info;
}

// One world of the comparison: the continuous baseline (no stepper) or a multithreaded world with its
// threads.
bool g_tokenLanes = false;    // --token-lanes
bool g_joinedTickets = false; // --joined-tickets
bool g_stageBarriers = false; // --stage-barriers

struct Contender
{
    Contender(const SceneSetup& setup, int threads)
        : m_threads(threads),
          m_scene(worldInfo(setup, threads == 0 ? hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS
                                                : hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED))
    {
        setup.m_build(m_scene);
        if (threads > 0)
        {
            static_cast<hkpMultiThreadedSimulation*>(m_scene.m_world->m_simulation)
                ->setThreadsKeepPlaces(!g_tokenLanes);
            static_cast<hkpMultiThreadedSimulation*>(m_scene.m_world->m_simulation)
                ->setSolveTicketsExpectLateThreads(!g_joinedTickets);
            static_cast<hkpMultiThreadedSimulation*>(m_scene.m_world->m_simulation)
                ->setSolveStageBarriers(g_stageBarriers);
            m_stepper.reset(new hkpTestMtStepper(m_scene.m_world, threads));
        }
    }
    void step()
    {
        if (m_stepper)
            m_stepper->step(hkpTestBoxWorld::kDeltaTime);
        else
            m_scene.step();
    }

    int m_threads;
    hkpTestBoxWorld m_scene;
    std::unique_ptr<hkpTestMtStepper> m_stepper;
    double m_ms = 0.0;
};

// Steps every contender through the scene in turns of kStepsPerTurn steps, so that a change in the
// machine's speed during the run weighs on all of them alike: the ratios compare like with like.
std::vector<RunResult> runInTurns(const SceneSetup& setup, int steps, const std::vector<int>& threadCounts)
{
    constexpr int kStepsPerTurn = 20;
    std::vector<std::unique_ptr<Contender>> contenders;
    for (int threads : threadCounts) contenders.emplace_back(new Contender(setup, threads));
    for (int done = 0; done < steps; done += kStepsPerTurn)
    {
        const int turn = steps - done < kStepsPerTurn ? steps - done : kStepsPerTurn;
        for (auto& c : contenders) c->m_ms += msPerStep(turn, [&c] { c->step(); }) * turn;
    }
    std::vector<RunResult> results;
    for (auto& c : contenders)
    {
        RunResult r;
        r.m_msPerStep = c->m_ms / steps;
        r.m_hash = c->m_scene.hashState();
        r.m_inPlace = c->m_scene.countInPlace();
        results.push_back(r);
    }
    return results;
}

#ifdef HK_BENCH_WITH_BULLET
// The same bodies in Bullet's single-threaded world, driven through its public interface only.
double runBullet(const SceneSetup& setup, int steps)
{
    hkpTestBoxWorld layout(worldInfo(setup, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS));
    setup.m_build(layout);
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    world.getSolverInfo().m_numIterations = 10;
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> states;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    auto add = [&](const btVector3& half, const btVector3& position, btScalar mass)
    {
        shapes.emplace_back(new btBoxShape(half));
        btVector3 inertia(0.0f, 0.0f, 0.0f);
        if (mass > 0.0f) shapes.back()->calculateLocalInertia(mass, inertia);
        btTransform transform;
        transform.setIdentity();
        transform.setOrigin(position);
        states.emplace_back(new btDefaultMotionState(transform));
        btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shapes.back().get(),
                                                      inertia);
        info.m_friction = 0.6f;
        info.m_restitution = 0.0f;
        bodies.emplace_back(new btRigidBody(info));
        if (!setup.m_sleeping) bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
    };
    add(btVector3(100.0f, 1.0f, 100.0f), btVector3(0.0f, -1.0f, 0.0f), 0.0f);
    for (size_t i = 0; i < layout.m_dynamic.size(); ++i)
    {
        const hkpRigidBody* body = layout.m_dynamic[i];
        const hkVector4& half =
            static_cast<const hkpBoxShape*>(body->getCollidable()->getShape())->getHalfExtents();
        const hkVector4& p = layout.m_startPositions[i];
        add(btVector3(half(0), half(1), half(2)), btVector3(p(0), p(1), p(2)), body->getMass());
    }
    const double ms = msPerStep(steps, [&world] { world.stepSimulation(1.0f / 60.0f, 0, 1.0f / 60.0f); });
    for (auto& body : bodies) world.removeRigidBody(body.get());
    return ms;
}
#endif
} // namespace

int main(int argc, char** argv)
{
    hkScopedTestMemory memory;
    std::vector<const SceneSetup*> chosen;
    int stepsOverride = 0;
    int onlyThreads = 0;
    int repeat = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--steps") && i + 1 < argc)
        {
            stepsOverride = atoi(argv[++i]);
            continue;
        }
        if (!strcmp(argv[i], "--threads") && i + 1 < argc)
        {
            onlyThreads = atoi(argv[++i]);
            continue;
        }
        if (!strcmp(argv[i], "--token-lanes"))
        {
            g_tokenLanes = true;
            continue;
        }
        if (!strcmp(argv[i], "--joined-tickets"))
        {
            g_joinedTickets = true;
            continue;
        }
        if (!strcmp(argv[i], "--stage-barriers"))
        {
            g_stageBarriers = true;
            continue;
        }
        if (!strcmp(argv[i], "--repeat") && i + 1 < argc)
        {
            repeat = atoi(argv[++i]);
            if (repeat < 1) repeat = 1;
            continue;
        }
        bool known = false;
        for (const SceneSetup& setup : kScenes)
            if (!strcmp(argv[i], setup.m_name))
            {
                chosen.push_back(&setup);
                known = true;
            }
        if (!known)
        {
            fprintf(stderr, "unknown scene or option: %s\n", argv[i]);
            return 1;
        }
    }
    if (chosen.empty())
        for (const SceneSetup& setup : kScenes) chosen.push_back(&setup);

    for (const SceneSetup* setup : chosen)
    {
        const int steps = stepsOverride > 0 ? stepsOverride : setup->m_steps;
        printf("%s (%d steps of 1/60 s, sleeping %s)\n", setup->m_name, steps,
               setup->m_sleeping ? "on" : "off");
        std::vector<int> threadCounts = {0};
        if (onlyThreads > 0)
            threadCounts.push_back(onlyThreads);
        else
            for (int threads : {1, 2, 4, 8}) threadCounts.push_back(threads);
        std::vector<std::vector<RunResult>> runs;
        for (int r = 0; r < repeat; ++r) runs.push_back(runInTurns(*setup, steps, threadCounts));
        // Per contender, the median over the runs of its ms/step and of its speed-ups (each run's against
        // that run's baseline and one-thread world); the hash must be the same in every run.
        auto medianOver = [&runs](auto value)
        {
            std::vector<double> values;
            for (const std::vector<RunResult>& results : runs) values.push_back(value(results));
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
        };
        auto sameInEveryRun = [&runs](size_t k)
        {
            for (const std::vector<RunResult>& results : runs)
                if (results[k].m_hash != runs[0][k].m_hash) return false;
            return true;
        };
        const RunResult& baseline = runs[0][0];
        printf("  %-22s %8.3f ms/step                      hash %016llx%s  in place %d\n",
               "continuous, 1 thread",
               medianOver([](const std::vector<RunResult>& r) { return r[0].m_msPerStep; }),
               static_cast<unsigned long long>(baseline.m_hash), sameInEveryRun(0) ? "" : " (differs!)",
               baseline.m_inPlace);
#ifdef HK_BENCH_WITH_BULLET
        const double bullet = onlyThreads > 0 ? 0.0 : runBullet(*setup, steps);
        if (bullet > 0.0) printf("  %-22s %8.3f ms/step\n", "Bullet, 1 thread", bullet);
#endif
        size_t oneThread = 0;
        for (size_t k = 1; k < threadCounts.size(); ++k)
        {
            const int threads = threadCounts[k];
            const RunResult& r = runs[0][k];
            if (threads == 1 || oneThread == 0) oneThread = k;
            const double ms =
                medianOver([k](const std::vector<RunResult>& run) { return run[k].m_msPerStep; });
            const double vsBaseline = medianOver([k](const std::vector<RunResult>& run)
                                                 { return run[0].m_msPerStep / run[k].m_msPerStep; });
            const double vsOne = medianOver([k, oneThread](const std::vector<RunResult>& run)
                                            { return run[oneThread].m_msPerStep / run[k].m_msPerStep; });
            const bool same = sameInEveryRun(k) && r.m_hash == runs[0][oneThread].m_hash;
            char label[32];
            snprintf(label, sizeof(label), "multithreaded, %d", threads);
            printf("  %-22s %8.3f ms/step  x%5.2f vs baseline  x%5.2f vs 1  hash %016llx%s  in place %d",
                   label, ms, vsBaseline, vsOne, static_cast<unsigned long long>(r.m_hash),
                   same ? "" : " (differs!)", r.m_inPlace);
            if (repeat > 1)
            {
                printf("  runs:");
                for (const std::vector<RunResult>& run : runs)
                    printf(" x%.2f (%.2f/%.2f ms)", run[0].m_msPerStep / run[k].m_msPerStep,
                           run[0].m_msPerStep, run[k].m_msPerStep);
            }
            printf("\n");
#ifdef HK_BENCH_WITH_BULLET
            if (threads == 2 && setup == &kScenes[0] && bullet > 0.0)
                printf("  %-22s ratio ours(2 threads)/Bullet(1 thread) ms/step: %.2f\n", "", ms / bullet);
#endif
        }
    }
    return 0;
}

// The box scenes of the stacking benchmarks (pyramid20, grid1000, fall3000) stepped by our discrete world,
// by our continuous world (the engine's simulation type) and, when it is built in, by Bullet in the same
// run: milliseconds per step over the whole run and over its last 100 steps, the ratio of each of ours to
// Bullet, and how many boxes are still in place at the end.
//
// bench_physics_stacks [scene ...] [--steps N]: scenes are pyramid20, grid1000, stack10, fall3000 and
// cylinders5 (all but stack10 by default); N overrides every scene's step count (50 s, 3,000 steps, for the
// stacks; 600 for the fall). cylinders5 is five cylinders stacked on their ends (bench/support/
// hkBenchCylinders.h), our continuous world beside Bullet.
#include "bench/support/hkBenchCylinders.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include "bench/support/hkBenchBullet.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One row of the scene table. The name is what the command line is matched against, the step count
// applies unless --steps gives a positive number, and the sleeping flag goes to both engines so
// that they are compared under the same rule.
struct SceneSetup
{
    const char* m_name;
    hkpTestBoxWorld::Scene m_scene;
    int m_steps;
    bool m_sleeping;
};

// The table order is also the order in which the default selection runs. Only the fall has
// sleeping switched on.
const SceneSetup kScenes[] = {
    {"pyramid20", hkpTestBoxWorld::SCENE_PYRAMID20, 3000, false},
    {"grid1000", hkpTestBoxWorld::SCENE_GRID1000, 3000, false},
    {"stack10", hkpTestBoxWorld::SCENE_STACK10, 3000, false},
    {"fall3000", hkpTestBoxWorld::SCENE_FALL3000, 600, true},
};

constexpr int kLastSteps = 100;

// Filled in two stages: timeSteps writes the two times, then the counts are taken from the final
// state of the scene. The counts must start at zero, because BulletScene::count increments them.
struct RunResult
{
    double m_msPerStep = 0.0;
    double m_msPerStepLast = 0.0;
    int m_inPlace = 0;
    int m_resting = 0;
    int m_bodies = 0;
};

using Clock = std::chrono::steady_clock;

// Times the whole run and its tail with one pass over the steps. Needs steps above zero, since
// both averages divide by a step count; main passes either a positive override or a table value.
template<typename StepFn>
void timeSteps(int steps, StepFn step, RunResult& result)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point lastStart = start;
    for (int i = 0; i < steps; ++i)
    {
        // With 3,000 steps this fires at i = 2900. With fewer than 100 steps the difference is
        // negative and never matches, so lastStart stays at the start and the tail average equals
        // the whole-run average.
        if (i == steps - kLastSteps) lastStart = Clock::now();
        step();
    }
    const Clock::time_point end = Clock::now();
    result.m_msPerStep = std::chrono::duration<double, std::milli>(end - start).count() / steps;
    const int last = steps < kLastSteps ? steps : kLastSteps;
    result.m_msPerStepLast = std::chrono::duration<double, std::milli>(end - lastStart).count() / last;
}

// Builds a fresh world for each call, so the discrete and the continuous run both begin from the
// initial layout. Building and counting lie outside the timed steps.
RunResult runOurs(const SceneSetup& setup, int steps, int simulationType)
{
    RunResult result;
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(setup.m_sleeping);
    info.m_simulationType = hkInt8(simulationType);
    hkpTestBoxWorld scene(info);
    scene.buildScene(setup.m_scene);
    timeSteps(
        steps, [&scene]() { scene.step(); }, result);
    result.m_inPlace = scene.countInPlace();
    result.m_resting = scene.countResting();
    result.m_bodies = int(scene.m_dynamic.size());
    return result;
}

#ifdef HK_BENCH_WITH_BULLET
// The same scene in Bullet, built from the box list of our scene so both start from the same bodies.
class BulletScene
{
public:
    // Copies half extents, mass and start position of each dynamic body of the source. The source
    // must not have been stepped in a way that matters here: positions come from m_startPositions,
    // not from the bodies.
    BulletScene(const hkpTestBoxWorld& source, bool sleeping) : m_bullet(btVector3(0.0f, -9.81f, 0.0f))
    {
        // The floor: mass 0 makes it static, and a half height of 1 centred at y = -1 puts its top
        // at y = 0. It is not added to m_boxes, so the counts leave it out.
        addBox(btVector3(100.0f, 1.0f, 100.0f), btVector3(0.0f, -1.0f, 0.0f), 0.0f, sleeping);
        for (size_t i = 0; i < source.m_dynamic.size(); ++i)
        {
            const hkpRigidBody* body = source.m_dynamic[i];
            // The cast is unchecked, so this works only for scenes whose dynamic bodies all have
            // box shapes.
            const hkpBoxShape* box = static_cast<const hkpBoxShape*>(body->getCollidable()->getShape());
            const hkVector4& half = box->getHalfExtents();
            const hkVector4& p = source.m_startPositions[i];
            // m_boxes and m_starts grow together; count relies on equal indices meaning the same
            // box.
            m_boxes.push_back(addBox(btVector3(half(0), half(1), half(2)), btVector3(p(0), p(1), p(2)),
                                     body->getMass(), sleeping));
            m_starts.push_back(btVector3(p(0), p(1), p(2)));
        }
    }

    void step() { m_bullet.step(); }

    void count(RunResult& result) const
    {
        for (size_t i = 0; i < m_starts.size(); ++i)
        {
            const btRigidBody* body = m_boxes[i];
            if ((body->getWorldTransform().getOrigin() - m_starts[i]).length() <
                hkpTestBoxWorld::kInPlaceDistance)
                ++result.m_inPlace;
            // A body that Bullet has put to sleep counts as resting whatever its velocities say;
            // an awake one must be below the speed limit in both linear and angular velocity.
            const bool asleep = body->getActivationState() == ISLAND_SLEEPING;
            if (asleep || (body->getLinearVelocity().length() < hkpTestBoxWorld::kRestingSpeed &&
                           body->getAngularVelocity().length() < hkpTestBoxWorld::kRestingSpeed))
                ++result.m_resting;
        }
        result.m_bodies = int(m_starts.size());
    }

private:
    btRigidBody* addBox(const btVector3& half, const btVector3& position, btScalar mass, bool sleeping)
    {
        // m_shapes owns the shape, and the body only gets a raw pointer. The unique_ptr keeps the
        // shape's address stable when the vector reallocates.
        m_shapes.emplace_back(new btBoxShape(half));
        btVector3 inertia(0.0f, 0.0f, 0.0f);
        // A static body keeps zero inertia; the calculation is only for bodies with mass.
        if (mass > 0.0f) m_shapes.back()->calculateLocalInertia(mass, inertia);
        btTransform transform;
        transform.setIdentity();
        transform.setOrigin(position);
        return m_bullet.addBody(m_shapes.back().get(), mass, inertia, transform, 0.6f, 0.0f, sleeping);
    }

    std::vector<std::unique_ptr<btBoxShape>> m_shapes;
    hkBenchBulletWorld m_bullet; // after the shapes: its bodies leave before them
    std::vector<btRigidBody*> m_boxes;
    std::vector<btVector3> m_starts;
};

RunResult runBullet(const SceneSetup& setup, int steps)
{
    RunResult result;
    // This world is never stepped. It serves only as the list of boxes and start positions that
    // BulletScene copies.
    hkpTestBoxWorld layout(hkpTestBoxWorld::sceneWorldCinfo(setup.m_sleeping));
    layout.buildScene(setup.m_scene);
    BulletScene scene(layout, setup.m_sleeping);
    timeSteps(
        steps, [&scene]() { scene.step(); }, result);
    scene.count(result);
    return result;
}
#endif

void printRun(const char* engine, const RunResult& r, int steps)
{
    printf("  %-8s %8.3f ms/step (last %d: %8.3f)  in place after %d steps: %4d of %4d  resting: %4d\n",
           engine, r.m_msPerStep, kLastSteps, r.m_msPerStepLast, steps, r.m_inPlace, r.m_bodies, r.m_resting);
}
} // namespace

int main(int argc, char** argv)
{
    // Set up before anything else in main, so it outlives every scene created below.
    hkScopedTestMemory memory;
    std::vector<const SceneSetup*> chosen;
    bool cylinders = false;
    int stepsOverride = 0;
    for (int i = 1; i < argc; ++i)
    {
        // A trailing --steps without a number fails this test and ends up reported as an unknown
        // option.
        if (!strcmp(argv[i], "--steps") && i + 1 < argc)
        {
            // Text that is not a number gives 0, and a value of 0 or less leaves the default step
            // counts in force.
            stepsOverride = atoi(argv[++i]);
            continue;
        }
        bool known = !strcmp(argv[i], "cylinders5");
        cylinders = cylinders || known;
        for (const SceneSetup& setup : kScenes)
            if (!strcmp(argv[i], setup.m_name))
            {
                // A scene named twice is added twice and runs twice, in command-line order.
                chosen.push_back(&setup);
                known = true;
            }
        if (!known)
        {
            fprintf(stderr, "unknown scene or option: %s\n", argv[i]);
            return 1;
        }
    }
    // Tests the scenes and not argc, so --steps on its own still runs the default selection with
    // the new step count.
    if (chosen.empty() && !cylinders)
    {
        for (const SceneSetup& setup : kScenes)
            if (setup.m_scene != hkpTestBoxWorld::SCENE_STACK10) chosen.push_back(&setup);
        cylinders = true;
    }

    for (const SceneSetup* setup : chosen)
    {
        const int steps = stepsOverride > 0 ? stepsOverride : setup->m_steps;
        printf("%s (%d steps of 1/60 s, sleeping %s)\n", setup->m_name, steps,
               setup->m_sleeping ? "on" : "off");
        const RunResult ours = runOurs(*setup, steps, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE);
        printRun("ours", ours, steps);
        const RunResult oursContinuous = runOurs(*setup, steps, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS);
        printRun("ours-2", oursContinuous, steps);
#ifdef HK_BENCH_WITH_BULLET
        const RunResult bullet = runBullet(*setup, steps);
        printRun("Bullet", bullet, steps);
        // Both values are times per step, so below 1 means ours is faster: 2 ms against 4 ms
        // prints 0.50.
        printf("  ratio ours/Bullet: %.2f (whole run), %.2f (last %d steps)\n",
               ours.m_msPerStep / bullet.m_msPerStep, ours.m_msPerStepLast / bullet.m_msPerStepLast,
               kLastSteps);
        printf(
            "  ratio ours-2/Bullet: %.2f (whole run), %.2f (last %d steps)  (ours-2: the continuous world)\n",
            oursContinuous.m_msPerStep / bullet.m_msPerStep,
            oursContinuous.m_msPerStepLast / bullet.m_msPerStepLast, kLastSteps);
#else
        printf("  (Bullet not found at configure time: no comparison)\n");
#endif
    }
    // Runs after all box scenes, wherever cylinders5 stood on the command line.
    if (cylinders) hkBenchCylinders::runStack(stepsOverride > 0 ? stepsOverride : 3000);
    return 0;
}

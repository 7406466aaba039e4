// 10,000 world ray casts into a 10 x 10 x 10 grid of fixed boxes, against the same rays cast at every box
// in a plain loop (no broad phase), and, when available, a peer library's ray test on the same scene. The
// last lines print the rates as ratios.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestWorldFixture.h"

#ifdef NE_BENCH_WITH_BULLET
#include <btBulletCollisionCommon.h>

#include <memory>
#endif

namespace
{
constexpr int kSide = 10;
constexpr int kNumBoxes = kSide * kSide * kSide;
constexpr int kNumRays = 10000;
constexpr float kSpacing = 2.0f;

// Reads i as three decimal digits, the last one for x: box 347 has its centre at (2 * 7, 2 * 4, 2
// * 3) = (14, 8, 6). Each scene here places its boxes through this function, so they all agree.
void boxCentre(int i, float& x, float& y, float& z)
{
    x = kSpacing * float(i % kSide);
    y = kSpacing * float((i / kSide) % kSide);
    z = kSpacing * float(i / (kSide * kSide));
}

// Rays from random points above the grid to random points below it (fixed seed).
std::vector<hkpWorldRayCastInput> makeRays()
{
    // The constant seed gives each benchmark the same rays, which the ratios depend on.
    std::mt19937 rng(1234);
    // Centres run from 0 to 18, so this range reaches a little past the outer boxes on both sides
    // and some rays can miss. In y every ray runs from 25 down to -5, through all ten layers.
    std::uniform_real_distribution<float> across(-1.0f, kSpacing * kSide);
    std::vector<hkpWorldRayCastInput> rays(kNumRays);
    for (hkpWorldRayCastInput& ray : rays)
    {
        ray.m_from.set(across(rng), kSpacing * kSide + 5.0f, across(rng));
        ray.m_to.set(across(rng), -5.0f, across(rng));
    }
    return rays;
}

struct Scene
{
    hkScopedTestMemory memory;
    hkpWorld* world;
    hkpBoxShape* box;
    std::vector<hkpRigidBody*> bodies;
    std::vector<hkpWorldRayCastInput> rays = makeRays();

    Scene()
    {
        hkpWorldCinfo info = hkpTestEngineWorldCinfo();
        info.m_broadPhaseBorderMode = hkpWorldCinfo::BROADPHASE_BORDER_DO_NOTHING;
        world = new hkpWorld(info);
        box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
        for (int i = 0; i < kNumBoxes; ++i)
        {
            float x, y, z;
            boxCentre(i, x, y, z);
            hkpRigidBodyCinfo body;
            body.m_shape = box;
            body.m_motionType = hkpMotion::MOTION_FIXED;
            body.m_mass = 0.0f;
            body.m_position.set(x, y, z);
            // The creating reference is kept here, unlike the box shape's use inside the body; the
            // destructor gives it back.
            bodies.push_back(new hkpRigidBody(body));
            world->addEntity(bodies.back());
        }
    }
    // The world goes first, then the bodies it held, then the shape they share. The memory member
    // is destroyed after this body has run, so it outlasts them all.
    ~Scene()
    {
        world->removeReference();
        for (hkpRigidBody* body : bodies) body->removeReference();
        box->removeReference();
    }
};

void BM_WorldCastRay(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        int hits = 0;
        for (const hkpWorldRayCastInput& ray : scene.rays)
        {
            // A new output for each ray, so a hit cannot carry over to the next one.
            hkpWorldRayCastOutput output;
            scene.world->castRay(ray, output);
            hits += output.hasHit() ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kNumRays);
}
BENCHMARK(BM_WorldCastRay)->Unit(benchmark::kMillisecond);

void BM_PlainLoopCastRay(benchmark::State& state)
{
    Scene scene;
    // Worked out before the timed loop, which then pays only for the subtractions and the casts.
    std::vector<hkVector4> centres(kNumBoxes);
    for (int i = 0; i < kNumBoxes; ++i)
    {
        float x, y, z;
        boxCentre(i, x, y, z);
        centres[i].set(x, y, z);
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (const hkpWorldRayCastInput& ray : scene.rays)
        {
            // One output serves all 1,000 boxes, so a ray adds at most one to hits however many
            // boxes it crosses, as in the world's cast.
            hkpShapeRayCastOutput best;
            for (const hkVector4& centre : centres)
            {
                hkpShapeRayCastInput local;
                // Moves the ray into the box's frame. Subtracting the centre is enough because the
                // bodies are given no rotation: from (15, 25, 6) becomes (1, 17, 0) for the centre
                // (14, 8, 6).
                local.m_from.setSub4(ray.m_from, centre);
                local.m_to.setSub4(ray.m_to, centre);
                scene.box->castRay(local, best);
            }
            hits += best.hasHit() ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kNumRays);
}
BENCHMARK(BM_PlainLoopCastRay)->Unit(benchmark::kMillisecond);

#ifdef NE_BENCH_WITH_BULLET
void BM_BulletRayTest(benchmark::State& state)
{
    const std::vector<hkpWorldRayCastInput> rays = makeRays();
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
    // Matches the zero radius given to the box shape in Scene.
    shape.setMargin(0.0f);
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (int i = 0; i < kNumBoxes; ++i)
    {
        float x, y, z;
        boxCentre(i, x, y, z);
        objects.emplace_back(new btCollisionObject());
        objects.back()->setCollisionShape(&shape);
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(x, y, z));
        // Set before the object is added, since Bullet computes its broad-phase bounds from this
        // transform on adding.
        objects.back()->setWorldTransform(t);
        world.addCollisionObject(objects.back().get());
    }
    world.updateAabbs();
    for (auto _ : state)
    {
        int hits = 0;
        for (const hkpWorldRayCastInput& ray : rays)
        {
            const btVector3 from(ray.m_from(0), ray.m_from(1), ray.m_from(2));
            const btVector3 to(ray.m_to(0), ray.m_to(1), ray.m_to(2));
            // Keeps only the closest hit, and is made anew for each ray because it stores the ray
            // and the best fraction so far.
            btCollisionWorld::ClosestRayResultCallback callback(from, to);
            world.rayTest(from, to, callback);
            hits += callback.hasHit() ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    // The objects are destroyed before the world, whose destructor still visits whatever it has
    // registered, so they must be taken out first.
    for (auto& object : objects) world.removeCollisionObject(object.get());
    state.SetItemsProcessed(state.iterations() * kNumRays);
}
BENCHMARK(BM_BulletRayTest)->Unit(benchmark::kMillisecond);
#endif

void printRatios(const hkBenchRatioReporter& reporter)
{
    reporter.printRatio("world ray casts vs plain loop over 1,000 boxes (10,000 rays)", "BM_WorldCastRay",
                        "BM_PlainLoopCastRay");
    // BM_BulletRayTest is registered only when NE_BENCH_WITH_BULLET is defined.
    reporter.printRatio("world ray casts vs peer library ray test (10,000 rays)", "BM_WorldCastRay",
                        "BM_BulletRayTest");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

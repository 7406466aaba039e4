// One collide step of the kinematic harness (broad phase, pair dispatch, agent track) and world ray casts,
// beside Bullet's btCollisionWorld on the same scene when Bullet is found.
//
// The scene ("slide<N>", N = 256, 1024, 4096 boxes; seed 29):
// - ground: our flat test field (the plane z = 0 over |x|, |y| <= 60) / Bullet: a static box of half
//   extents (60, 60, 0.5) centred at (0, 0, -0.5), so both tops lie at z = 0;
// - boxes of half extents (0.4, 0.4, 0.4), no convex radius, on a square grid of spacing 1.5 m centred on
//   the origin (side ceil(sqrt(N))); box i slides on a circle of radius 0.5 m around its grid point with
//   angular speed 1 + u rad/s and phase 2 pi v (u, v uniform in [0, 1) from std::mt19937(29)), its
//   centre at z = 0.39 (0.01 m into the ground), turning about z at the same angular speed;
// - steps of 1/60 s; a benchmark iteration is one step of the recorded trajectories;
// - rays: 1,000 seeded rays from z = 5 over the grid down to z = -1, closest hit.
// Our side moves every box along its trajectory with a swept motion; Bullet's moves each collision object
// by setWorldTransform to the same end pose, then performDiscreteCollisionDetection.
// Until the mesh and tree agents land, the terrain is the flat field rather than a 100k-triangle mesh.
#include "bench/support/hkBenchRatio.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/query/hkpWorldRayCaster.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#ifdef NE_BENCH_WITH_BULLET
#include <btBulletCollisionCommon.h>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr hkReal kStep = 1.0f / 60.0f;
constexpr hkReal kHalf = 0.4f;
constexpr hkReal kSpacing = 1.5f;

struct Track
{
    hkReal m_cx, m_cy, m_speed, m_phase;
    hkTransform at(hkReal t) const
    {
        const hkReal a = m_phase + m_speed * t;
        hkTransform out;
        out.set(hkQuaternion(hkVector4(0, 0, 1, 0), a),
                hkVector4(m_cx + 0.5f * std::cos(a), m_cy + 0.5f * std::sin(a), kHalf - 0.01f, 0.0f));
        return out;
    }
};

std::vector<Track> makeTracks(int n)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int side = int(std::ceil(std::sqrt(hkReal(n))));
    std::vector<Track> tracks;
    for (int i = 0; i < n; ++i)
    {
        const hkReal x = (hkReal(i % side) - 0.5f * hkReal(side - 1)) * kSpacing;
        const hkReal y = (hkReal(i / side) - 0.5f * hkReal(side - 1)) * kSpacing;
        const hkReal speed = 1.0f + u(rng);
        const hkReal phase = 6.2831853f * u(rng);
        tracks.push_back({x, y, speed, phase});
    }
    return tracks;
}

std::vector<hkpWorldRayCastInput> makeRays(int n, hkReal extent)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> p(-extent, extent);
    std::vector<hkpWorldRayCastInput> rays(static_cast<size_t>(n));
    for (auto& r : rays)
    {
        r.m_from.set(p(rng), p(rng), 5.0f, 0.0f);
        r.m_to.set(p(rng), p(rng), -1.0f, 0.0f);
    }
    return rays;
}

hkScopedTestMemory& benchMemory()
{
    static hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    return memory;
}

struct OurScene
{
    explicit OurScene(int n) : m_harness(100.0f), m_field(60.0f), m_box(hkVector4(kHalf, kHalf, kHalf), 0.0f)
    {
        m_harness.addFixedBody(&m_field, hkTransform::getIdentity());
        for (const Track& t : makeTracks(n))
            m_harness.addBody(&m_box, [t](hkReal time) { return t.at(time); });
        m_harness.setRecordContacts(false);
        m_harness.step(); // create the agents
    }
    hkpKinematicHarness m_harness;
    hkpTestPlaneField m_field;
    hkpBoxShape m_box;
};

void BM_Ours_Step(benchmark::State& state)
{
    benchMemory();
    OurScene scene(int(state.range(0)));
    hkpKinematicHarness::StepTimes times;
    long contacts = 0;
    for (auto _ : state)
    {
        scene.m_harness.step(&times);
        contacts += long(scene.m_harness.getNumLastContacts());
    }
    const double steps = double(state.iterations());
    state.counters["bp_ms"] = 1e3 * times.m_broadPhase / steps;
    state.counters["pairs_ms"] = 1e3 * times.m_pairs / steps;
    state.counters["track_ms"] = 1e3 * times.m_track / steps;
    state.counters["contacts"] = double(contacts) / steps;
    state.SetItemsProcessed(state.iterations());
}

void BM_Ours_Rays(benchmark::State& state)
{
    benchMemory();
    OurScene scene(int(state.range(0)));
    const hkReal extent = 0.5f * kSpacing * std::sqrt(hkReal(state.range(0)));
    const std::vector<hkpWorldRayCastInput> rays = makeRays(1000, extent);
    hkpSimpleWorldRayCaster caster;
    int hits = 0;
    for (auto _ : state)
        for (const hkpWorldRayCastInput& r : rays)
        {
            hkpWorldRayCastOutput out;
            caster.castRay(*scene.m_harness.getBroadPhase(), r, nullptr, out);
            hits += out.hasHit() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * long(rays.size()));
}

#ifdef NE_BENCH_WITH_BULLET
btTransform toBt(const hkTransform& t)
{
    const hkRotation& r = t.getRotation();
    btMatrix3x3 m(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2));
    const hkVector4& p = t.getTranslation();
    return btTransform(m, btVector3(p(0), p(1), p(2)));
}

struct BulletScene
{
    explicit BulletScene(int n)
        : m_dispatcher(&m_config), m_world(&m_dispatcher, &m_broadphase, &m_config),
          m_ground(btVector3(60, 60, 0.5f)), m_box(btVector3(kHalf, kHalf, kHalf)), m_tracks(makeTracks(n))
    {
        m_box.setMargin(0.0f);
        m_groundObject.setCollisionShape(&m_ground);
        m_groundObject.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), btVector3(0, 0, -0.5f)));
        m_groundObject.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
        m_world.addCollisionObject(&m_groundObject);
        m_objects.resize(m_tracks.size());
        for (size_t i = 0; i < m_tracks.size(); ++i)
        {
            m_objects[i].reset(new btCollisionObject());
            m_objects[i]->setCollisionShape(&m_box);
            m_objects[i]->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
            m_objects[i]->setActivationState(DISABLE_DEACTIVATION);
            m_objects[i]->setWorldTransform(toBt(m_tracks[i].at(0.0f)));
            m_world.addCollisionObject(m_objects[i].get());
        }
        step();
    }
    ~BulletScene()
    {
        for (auto& o : m_objects) m_world.removeCollisionObject(o.get());
        m_world.removeCollisionObject(&m_groundObject);
    }
    void step()
    {
        m_time += kStep;
        for (size_t i = 0; i < m_tracks.size(); ++i)
            m_objects[i]->setWorldTransform(toBt(m_tracks[i].at(m_time)));
        m_world.performDiscreteCollisionDetection();
    }
    long countContacts()
    {
        long n = 0;
        for (int i = 0; i < m_dispatcher.getNumManifolds(); ++i)
            n += m_dispatcher.getManifoldByIndexInternal(i)->getNumContacts();
        return n;
    }

    btDefaultCollisionConfiguration m_config;
    btCollisionDispatcher m_dispatcher;
    btDbvtBroadphase m_broadphase;
    btCollisionWorld m_world;
    btBoxShape m_ground;
    btBoxShape m_box;
    btCollisionObject m_groundObject;
    std::vector<Track> m_tracks;
    std::vector<std::unique_ptr<btCollisionObject>> m_objects;
    hkReal m_time = 0.0f;
};

void BM_Bullet_Step(benchmark::State& state)
{
    BulletScene scene(int(state.range(0)));
    long contacts = 0;
    for (auto _ : state)
    {
        scene.step();
        contacts += scene.countContacts();
    }
    state.counters["contacts"] = double(contacts) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_Bullet_Rays(benchmark::State& state)
{
    BulletScene scene(int(state.range(0)));
    const hkReal extent = 0.5f * kSpacing * std::sqrt(hkReal(state.range(0)));
    const std::vector<hkpWorldRayCastInput> rays = makeRays(1000, extent);
    int hits = 0;
    for (auto _ : state)
        for (const hkpWorldRayCastInput& r : rays)
        {
            const btVector3 from(r.m_from(0), r.m_from(1), r.m_from(2)), to(r.m_to(0), r.m_to(1), r.m_to(2));
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            scene.m_world.rayTest(from, to, cb);
            hits += cb.hasHit() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * long(rays.size()));
}
BENCHMARK(BM_Bullet_Step)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bullet_Rays)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Ours_Step)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Rays)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// Bullet's rate over ours is our time over Bullet's: 1.0 or below means at least as fast.
void printRatios(const hkBenchRatioReporter& r)
{
    for (const char* n : {"256", "1024", "4096"})
    {
        r.printRatio((std::string("time ours/Bullet, one step, slide") + n).c_str(),
                     std::string("BM_Bullet_Step/") + n, std::string("BM_Ours_Step/") + n);
        r.printRatio((std::string("time ours/Bullet, 1000 rays, slide") + n).c_str(),
                     std::string("BM_Bullet_Rays/") + n, std::string("BM_Ours_Rays/") + n);
    }
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

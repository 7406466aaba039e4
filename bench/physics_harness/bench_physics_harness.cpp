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
//   The "moved" and "added" rows cast them right after an update of the broad phase (marked as a move of
//   the boxes) or after one object far below the scene was added and removed: the rays then bring their
//   tree up to date first.
// The terrain scene ("terrain<N>") is the same with a rolling ground instead: a grid of 224 x 224 cells
// (100,352 triangles, 32-bit indices) over |x|, |y| <= 60, heights a sum of three waves of amplitude 0.3 m
// and wavelength 12 m (directions and phases from std::mt19937(29)); ours is an extended mesh under a MOPP
// tree compiled unchunked with the shape mediator, Bullet's a btBvhTriangleMeshShape (quantized tree) over
// the same arrays. Each box's centre rides at 0.39 m above the highest terrain point under its centre and
// its four lower corners (unturned), and the rays are the same.
// Our side moves every box along its trajectory with a swept motion; Bullet's moves each collision object
// by setWorldTransform to the same end pose, then performDiscreteCollisionDetection.
#include "bench/support/hkBenchRatio.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/query/hkpWorldRayCaster.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/harness/hkpKinematicHarness.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"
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

hkScopedTestMemory& benchMemory()
{
    static hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    return memory;
}

const hkpTestMoppTerrain& terrain()
{
    benchMemory();
    static const hkpTestMoppTerrain t(
        []
        {
            hkpTestMoppTerrain::Options o;
            o.m_cells = 224;
            o.m_halfSize = 60.0f;
            o.m_amplitude = 0.3f;
            o.m_wavelength = 12.0f;
            o.m_seed = 29;
            return o;
        }());
    return t;
}

struct Track
{
    hkReal m_cx, m_cy, m_speed, m_phase;
    const hkpTestMoppTerrain* m_ground;
    hkTransform at(hkReal t) const
    {
        const hkReal a = m_phase + m_speed * t;
        const hkReal x = m_cx + 0.5f * std::cos(a), y = m_cy + 0.5f * std::sin(a);
        hkReal base = 0.0f;
        if (m_ground)
        {
            base = m_ground->heightAt(x, y);
            for (int c = 0; c < 4; ++c)
                base = std::max(
                    base, m_ground->heightAt(x + ((c & 1) ? kHalf : -kHalf), y + ((c & 2) ? kHalf : -kHalf)));
        }
        hkTransform out;
        out.set(hkQuaternion(hkVector4(0, 0, 1, 0), a), hkVector4(x, y, base + kHalf - 0.01f, 0.0f));
        return out;
    }
};

std::vector<Track> makeTracks(int n, const hkpTestMoppTerrain* ground)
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
        tracks.push_back({x, y, speed, phase, ground});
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

struct OurScene
{
    OurScene(int n, bool onTerrain)
        : m_harness(100.0f), m_field(60.0f), m_box(hkVector4(kHalf, kHalf, kHalf), 0.0f)
    {
        if (onTerrain)
            m_harness.addFixedBody(terrain().getShape(), hkTransform::getIdentity());
        else
            m_harness.addFixedBody(&m_field, hkTransform::getIdentity());
        for (const Track& t : makeTracks(n, onTerrain ? &terrain() : nullptr))
            m_harness.addBody(&m_box, [t](hkReal time) { return t.at(time); });
        m_harness.setRecordContacts(false);
        m_harness.step(); // create the agents
    }
    hkpKinematicHarness m_harness;
    hkpTestPlaneField m_field;
    hkpBoxShape m_box;
};

void oursStep(benchmark::State& state, bool onTerrain)
{
    benchMemory();
    OurScene scene(int(state.range(0)), onTerrain);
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

// What happens to the broad phase before each batch of rays: nothing, every box moved (a step), or an object
// added and removed (its ray structure then starts over).
enum RayPrelude
{
    RAYS_ONLY,
    RAYS_AFTER_MOVE,
    RAYS_AFTER_ADD
};

void oursRaysWith(benchmark::State& state, bool onTerrain, RayPrelude prelude)
{
    benchMemory();
    OurScene scene(int(state.range(0)), onTerrain);
    const hkReal extent = 0.5f * kSpacing * std::sqrt(hkReal(state.range(0)));
    const std::vector<hkpWorldRayCastInput> rays = makeRays(1000, extent);
    hkpSimpleWorldRayCaster caster;
    hkpBroadPhase& bp = *scene.m_harness.getBroadPhase();
    // Far below the scene, where no ray goes.
    hkpTypedBroadPhaseHandle extra;
    const hkAabb extraBox(hkVector4(-1, -1, -60), hkVector4(1, 1, -59));
    hkArray<hkpBroadPhasePair> added, removed;
    int hits = 0;
    for (auto _ : state)
    {
        if (prelude == RAYS_AFTER_MOVE)
            bp.updateAabbs(static_cast<hkpBroadPhaseHandle* const*>(nullptr),
                           static_cast<const hkAabb*>(nullptr), 0, added, removed);
        if (prelude == RAYS_AFTER_ADD)
        {
            bp.addObject(&extra, extraBox, added);
            bp.removeObject(&extra, removed);
            added.clear();
            removed.clear();
        }
        for (const hkpWorldRayCastInput& r : rays)
        {
            hkpWorldRayCastOutput out;
            caster.castRay(bp, r, nullptr, out);
            hits += out.hasHit() ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * long(rays.size()));
}

void oursRays(benchmark::State& state, bool onTerrain)
{
    oursRaysWith(state, onTerrain, RAYS_ONLY);
}
void oursRaysAfterMove(benchmark::State& state, bool onTerrain)
{
    oursRaysWith(state, onTerrain, RAYS_AFTER_MOVE);
}
void oursRaysAfterAdd(benchmark::State& state, bool onTerrain)
{
    oursRaysWith(state, onTerrain, RAYS_AFTER_ADD);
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
    BulletScene(int n, bool onTerrain)
        : m_dispatcher(&m_config), m_world(&m_dispatcher, &m_broadphase, &m_config),
          m_ground(btVector3(60, 60, 0.5f)), m_box(btVector3(kHalf, kHalf, kHalf)),
          m_tracks(makeTracks(n, onTerrain ? &terrain() : nullptr))
    {
        m_box.setMargin(0.0f);
        if (onTerrain)
        {
            const hkpTestMoppTerrain& t = terrain();
            m_mesh.reset(new btTriangleIndexVertexArray(
                t.getNumTriangles(), reinterpret_cast<int*>(const_cast<unsigned*>(t.getIndices().data())),
                3 * sizeof(int), int(t.getVertices().size() / 4),
                const_cast<btScalar*>(t.getVertices().data()), 4 * sizeof(float)));
            m_terrain.reset(new btBvhTriangleMeshShape(m_mesh.get(), true, true));
            m_groundObject.setCollisionShape(m_terrain.get());
            m_groundObject.setWorldTransform(btTransform::getIdentity());
        }
        else
        {
            m_groundObject.setCollisionShape(&m_ground);
            m_groundObject.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), btVector3(0, 0, -0.5f)));
        }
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
    std::unique_ptr<btTriangleIndexVertexArray> m_mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_terrain;
    btBoxShape m_box;
    btCollisionObject m_groundObject;
    std::vector<Track> m_tracks;
    std::vector<std::unique_ptr<btCollisionObject>> m_objects;
    hkReal m_time = 0.0f;
};

void bulletStep(benchmark::State& state, bool onTerrain)
{
    BulletScene scene(int(state.range(0)), onTerrain);
    long contacts = 0;
    for (auto _ : state)
    {
        scene.step();
        contacts += scene.countContacts();
    }
    state.counters["contacts"] = double(contacts) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void bulletRays(benchmark::State& state, bool onTerrain)
{
    BulletScene scene(int(state.range(0)), onTerrain);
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
BENCHMARK_CAPTURE(bulletStep, slide, false)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bulletRays, slide, false)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bulletStep, terrain, true)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bulletRays, terrain, true)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_CAPTURE(oursStep, slide, false)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursRays, slide, false)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursStep, terrain, true)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursRays, terrain, true)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursRaysAfterMove, slide, false)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursRaysAfterAdd, slide, false)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

// Bullet's rate over ours is our time over Bullet's: 1.0 or below means at least as fast.
void printRatios(const hkBenchRatioReporter& r)
{
    for (const char* scene : {"slide", "terrain"})
        for (const char* n : {"256", "1024", "4096"})
        {
            const std::string tail = std::string(scene) + "/" + n;
            r.printRatio(("time ours/Bullet, one step, " + std::string(scene) + n).c_str(),
                         "bulletStep/" + tail, "oursStep/" + tail);
            r.printRatio(("time ours/Bullet, 1000 rays, " + std::string(scene) + n).c_str(),
                         "bulletRays/" + tail, "oursRays/" + tail);
        }
    // Rays right after the boxes moved or the set of objects changed: the cost of bringing the rays' tree
    // up to date (a refit, a rebuild) spread over the 1000 rays.
    for (const char* n : {"256", "1024", "4096"})
    {
        const std::string tail = std::string("slide/") + n;
        r.printRatio((std::string("time ours/Bullet, moved + 1000 rays, slide") + n).c_str(),
                     "bulletRays/" + tail, "oursRaysAfterMove/" + tail);
        r.printRatio((std::string("time ours/Bullet, added + 1000 rays, slide") + n).c_str(),
                     "bulletRays/" + tail, "oursRaysAfterAdd/" + tail);
    }
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

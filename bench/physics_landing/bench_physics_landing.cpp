// Crates landing on a large MOPP terrain, in our continuous world and, when it is built in, in Bullet on the
// same data in the same run: 100 unit crates (half extent 0.5 m, mass 1, friction 0.6, restitution 0), on a
// 10 x 10 grid 4 m apart, dropped with their lowest corner 2 to 10 m above a rolling terrain of 224 x 224
// cells (100,352 triangles) over |x|, |y| <= 56 m (three waves of 0.3 m over 12 m; ours an extended mesh
// under a MOPP tree, Bullet's a btBvhTriangleMeshShape over the same arrays), z up, 1/60 s steps. Every
// fifth crate is dropped flat, the others at random tilts (std::mt19937(51)). Printed per engine:
// milliseconds per step over the run and over its last 100 steps, crates that fell through (lowest corner
// more than 0.5 m under the surface at the end), the largest depth of a lowest corner under the surface
// over the last 100 steps (at rest) and the horizontal drift of the crates dropped flat (median and
// largest), then the ratios of our step times to Bullet's. Ours runs with crates of quality 3 and 4, on the
// terrain as the engine builds it (no welding information) and, for comparison, with welding information.
//
// A second part puts big crates (half extents 1 to 4 m) on a fine flat mesh beside Bullet on the same
// arrays, and a third one unit cube down at rest on a flat MOPP floor (16 x 16 cells over +-8 m) in the
// discrete and the continuous world, quality 3 and 6, and prints how far its height strays from 0.5 m over
// 10,000 steps. A fourth puts cylinders standing and lying on a box floor and a flat MOPP floor, at rest and
// dropped, beside Bullet (bench/support/hkBenchCylinders.h).
//
// bench_physics_landing [--steps N] [--rest-steps N] [--landing-only]
#include "bench/support/hkBenchCylinders.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

#include "bench/support/hkBenchBullet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kGrid = 10;
constexpr hkReal kSpacing = 4.0f;
constexpr int kLastSteps = 100;
constexpr hkReal kFallenDepth = 0.5f;

hkpTestMoppTerrain::Options landingTerrain()
{
    return hkpTestMoppTerrain::gridOptions(224, 56.0f, 0.3f, 12.0f);
}

struct Crate
{
    hkVector4 m_position;
    hkQuaternion m_rotation;
    bool m_flat;
    hkVector4 m_halfExtents = hkVector4(0.5f, 0.5f, 0.5f, 0.0f);
    hkReal m_mass = 1.0f;
};

// The box of a crate: the shared settings with the crate's size and mass.
hkpTestTerrainWorld::Box boxOf(const hkpTestTerrainWorld::Box& box, const Crate& crate)
{
    hkpTestTerrainWorld::Box b = box;
    b.m_halfExtents = crate.m_halfExtents;
    b.m_mass = crate.m_mass;
    return b;
}

// The drops: each crate's lowest corner 2 to 10 m above the terrain under it.
std::vector<Crate> makeCrates(const hkpTestMoppTerrain& terrain, const hkpTestTerrainWorld::Box& box)
{
    std::mt19937 random(51);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Crate> crates;
    for (int i = 0; i < kGrid * kGrid; ++i)
    {
        Crate c;
        c.m_flat = i % 5 == 0;
        const hkReal x = (hkReal(i % kGrid) - 0.5f * hkReal(kGrid - 1)) * kSpacing;
        const hkReal y = (hkReal(i / kGrid) - 0.5f * hkReal(kGrid - 1)) * kSpacing;
        hkVector4 axis(u(random) - 0.5f, u(random) - 0.5f, u(random) - 0.5f);
        if (axis.lengthSquared3() < 1e-4f) axis.set(1.0f, 0.0f, 0.0f);
        axis.normalize3();
        const hkReal angle = 3.0f * u(random);
        const hkReal drop = 2.0f + 8.0f * u(random);
        c.m_rotation = c.m_flat ? hkQuaternion::getIdentity() : hkQuaternion(axis, angle);
        hkTransform pose;
        pose.set(c.m_rotation, hkVector4(x, y, 0.0f));
        c.m_position.set(x, y, hkpTestTerrainWorld::heightForClearance(terrain, box, pose, drop));
        crates.push_back(c);
    }
    return crates;
}

// Big crates on a fine flat mesh: 0.25 m cells over +-24 m (73,728 triangles); crates of half extent 1, 2
// and 4 m (mass 8 per cubic metre of box), each put down flat at rest and dropped from 1 m (lowest corner)
// at a tilt, 12 m apart; the flat ones count as flat drops.
hkpTestMoppTerrain::Options bigCrateTerrain()
{
    return hkpTestMoppTerrain::gridOptions(192, 24.0f, 0.0f, 12.0f);
}

std::vector<Crate> makeBigCrates(const hkpTestMoppTerrain& terrain, const hkpTestTerrainWorld::Box& box)
{
    std::vector<Crate> crates;
    const hkReal halves[] = {1.0f, 2.0f, 4.0f};
    for (int i = 0; i < 3; ++i)
        for (int dropped = 0; dropped < 2; ++dropped)
        {
            Crate c;
            c.m_flat = !dropped;
            c.m_halfExtents.setAll(halves[i]);
            c.m_halfExtents(3) = 0.0f;
            c.m_mass = 8.0f * halves[i] * halves[i] * halves[i];
            c.m_rotation =
                dropped ? hkQuaternion(hkVector4(0.6f, 0.8f, 0.0f), 0.3f) : hkQuaternion::getIdentity();
            const hkReal x = -12.0f + 12.0f * hkReal(i) + 0.13f, y = dropped ? 8.0f : -8.0f;
            hkTransform pose;
            pose.set(c.m_rotation, hkVector4(x, y + 0.07f, 0.0f));
            c.m_position.set(
                x, y + 0.07f,
                hkpTestTerrainWorld::heightForClearance(terrain, boxOf(box, c), pose, dropped ? 1.0f : 0.0f));
            crates.push_back(c);
        }
    return crates;
}

struct Result
{
    double m_msPerStep = 0.0;
    double m_msPerStepLast = 0.0;
    int m_fallen = 0;
    hkReal m_restDepth = -HK_REAL_MAX; // largest depth under the surface over the last steps
    hkReal m_medianDrift = 0.0f;
    hkReal m_maxDrift = 0.0f;
    int m_count = 0;
};

using Clock = std::chrono::steady_clock;

// Steps the engine, then measures its crates through pose(i).
template<typename Step, typename Pose>
void runAndMeasure(int steps, const hkpTestMoppTerrain& terrain, const hkpTestTerrainWorld::Box& box,
                   const std::vector<Crate>& crates, Step step, Pose pose, Result& r)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point lastStart = start;
    for (int s = 0; s < steps; ++s)
    {
        if (s == steps - kLastSteps) lastStart = Clock::now();
        step();
        if (s < steps - kLastSteps) continue;
        for (size_t i = 0; i < crates.size(); ++i)
        {
            const hkReal depth =
                hkpTestTerrainWorld::depthUnderTerrain(terrain, boxOf(box, crates[i]), pose(i));
            if (depth < kFallenDepth) r.m_restDepth = std::max(r.m_restDepth, depth);
        }
    }
    const Clock::time_point end = Clock::now();
    r.m_msPerStep = std::chrono::duration<double, std::milli>(end - start).count() / steps;
    r.m_msPerStepLast =
        std::chrono::duration<double, std::milli>(end - lastStart).count() / std::min(steps, kLastSteps);
    std::vector<hkReal> drifts;
    r.m_count = int(crates.size());
    for (size_t i = 0; i < crates.size(); ++i)
    {
        const hkTransform t = pose(i);
        if (hkpTestTerrainWorld::depthUnderTerrain(terrain, boxOf(box, crates[i]), t) > kFallenDepth)
            ++r.m_fallen;
        if (!crates[i].m_flat) continue;
        const hkReal dx = t.getTranslation()(0) - crates[i].m_position(0);
        const hkReal dy = t.getTranslation()(1) - crates[i].m_position(1);
        drifts.push_back(std::sqrt(dx * dx + dy * dy));
    }
    std::sort(drifts.begin(), drifts.end());
    r.m_medianDrift = drifts.empty() ? 0.0f : drifts[drifts.size() / 2];
    r.m_maxDrift = drifts.empty() ? 0.0f : drifts.back();
}

template<typename MakeCrates>
Result runOursOn(const hkpTestMoppTerrain::Options& terrain, MakeCrates makeCrates, int steps,
                 int qualityType, bool welding)
{
    hkpTestTerrainWorld::Options options;
    options.m_terrain = terrain;
    options.m_welding = welding;
    options.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    hkpTestTerrainWorld world(options);
    hkpTestTerrainWorld::Box box;
    box.m_qualityType = qualityType;
    const std::vector<Crate> crates = makeCrates(*world.m_terrain, box);
    for (const Crate& c : crates) world.addBox(boxOf(box, c), c.m_position, c.m_rotation);
    Result r;
    runAndMeasure(
        steps, *world.m_terrain, box, crates, [&]() { world.step(); },
        [&](size_t i) { return world.m_boxes[i]->getTransform(); }, r);
    return r;
}

Result runOurs(int steps, int qualityType, bool welding)
{
    return runOursOn(landingTerrain(), makeCrates, steps, qualityType, welding);
}

#ifdef HK_BENCH_WITH_BULLET
// The same landing in Bullet, on the arrays of our terrain.
class BulletLanding
{
public:
    BulletLanding(const hkpTestMoppTerrain& terrain, const std::vector<Crate>& crates)
        : m_bullet(btVector3(0.0f, 0.0f, -9.81f))
    {
        m_mesh.reset(hkBenchNewTriangleArrays(terrain));
        m_terrain.reset(new btBvhTriangleMeshShape(m_mesh.get(), true, true));
        btTransform identity;
        identity.setIdentity();
        m_bullet.addBody(m_terrain.get(), 0.0f, btVector3(0.0f, 0.0f, 0.0f), identity, 0.6f, 0.0f);
        for (const Crate& c : crates)
        {
            m_boxes.emplace_back(
                new btBoxShape(btVector3(c.m_halfExtents(0), c.m_halfExtents(1), c.m_halfExtents(2))));
            btVector3 inertia(0.0f, 0.0f, 0.0f);
            m_boxes.back()->calculateLocalInertia(c.m_mass, inertia);
            btTransform t;
            t.setRotation(btQuaternion(c.m_rotation(0), c.m_rotation(1), c.m_rotation(2), c.m_rotation(3)));
            t.setOrigin(btVector3(c.m_position(0), c.m_position(1), c.m_position(2)));
            m_crates.push_back(m_bullet.addBody(m_boxes.back().get(), c.m_mass, inertia, t, 0.6f, 0.0f));
        }
    }
    void step() { m_bullet.step(); }
    hkTransform pose(size_t i) const { return hkBenchPoseOf(*m_crates[i]); }

private:
    std::vector<std::unique_ptr<btBoxShape>> m_boxes;
    std::unique_ptr<btTriangleIndexVertexArray> m_mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_terrain;
    hkBenchBulletWorld m_bullet; // after the shapes: its bodies leave before them
    std::vector<btRigidBody*> m_crates;
};

template<typename MakeCrates>
Result runBulletOn(const hkpTestMoppTerrain::Options& options, MakeCrates makeCrates, int steps)
{
    const hkpTestMoppTerrain terrain(options);
    const hkpTestTerrainWorld::Box box;
    const std::vector<Crate> crates = makeCrates(terrain, box);
    BulletLanding landing(terrain, crates);
    Result r;
    runAndMeasure(
        steps, terrain, box, crates, [&]() { landing.step(); }, [&](size_t i) { return landing.pose(i); }, r);
    return r;
}

Result runBullet(int steps)
{
    return runBulletOn(landingTerrain(), makeCrates, steps);
}
#endif

void printResult(const char* engine, const Result& r, int steps)
{
    printf("  %-22s %8.3f ms/step (last %d: %8.3f)  fell through: %3d of %d  deepest at rest: %7.4f m  "
           "drift of flat drops: median %.4f m, largest %.4f m\n",
           engine, r.m_msPerStep, kLastSteps, r.m_msPerStepLast, r.m_fallen, r.m_count, r.m_restDepth,
           r.m_medianDrift, r.m_maxDrift);
    (void)steps;
}

void printRatio(const char* engine, const Result& ours, const Result& bullet)
{
    printf("  ratio %s/Bullet: %.2f (whole run), %.2f (last %d steps)\n", engine,
           ours.m_msPerStep / bullet.m_msPerStep, ours.m_msPerStepLast / bullet.m_msPerStepLast, kLastSteps);
}

// One unit cube put down at rest on a flat floor; how far its height strays from 0.5 m.
void runRest(int simulationType, int qualityType, int steps)
{
    hkpTestTerrainWorld::Options options;
    options.m_terrain = hkpTestMoppTerrain::gridOptions(16, 8.0f, 0.0f, 6.0f);
    options.m_simulationType = simulationType;
    hkpTestTerrainWorld world(options);
    hkpTestTerrainWorld::Box box;
    box.m_qualityType = qualityType;
    hkpRigidBody* body = world.addBox(box, hkVector4(0.3f, 0.2f, 0.5f), hkQuaternion::getIdentity());
    hkReal low = HK_REAL_MAX, high = -HK_REAL_MAX, lowSettled = HK_REAL_MAX, highSettled = -HK_REAL_MAX;
    for (int s = 0; s < steps; ++s)
    {
        world.step();
        const hkReal z = body->getPosition()(2) - 0.5f;
        low = std::min(low, z);
        high = std::max(high, z);
        if (s < 60) continue;
        lowSettled = std::min(lowSettled, z);
        highSettled = std::max(highSettled, z);
    }
    printf("  %-10s quality %d: height - 0.5 m over %d steps in [%+.4f, %+.4f], from step 60 on in [%+.4f, "
           "%+.4f]\n",
           simulationType == hkpWorldCinfo::SIMULATION_TYPE_DISCRETE ? "discrete" : "continuous", qualityType,
           steps, low, high, lowSettled, highSettled);
}
} // namespace

int main(int argc, char** argv)
{
    hkScopedTestMemory memory;
    int steps = 600, restSteps = 10000;
    bool landingOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::max(kLastSteps, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--rest-steps") && i + 1 < argc)
            restSteps = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--landing-only"))
            landingOnly = true;
        else
        {
            fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 1;
        }
    }
    printf("landing: %d crates on 100,352 triangles, %d steps of 1/60 s\n", kGrid * kGrid, steps);
    const Result ours3 = runOurs(steps, 3, false);
    printResult("ours (quality 3)", ours3, steps);
    const Result ours4 = runOurs(steps, 4, false);
    printResult("ours (quality 4)", ours4, steps);
    printResult("ours (3, welded)", runOurs(steps, 3, true), steps);
#ifdef HK_BENCH_WITH_BULLET
    const Result bullet = runBullet(steps);
    printResult("Bullet", bullet, steps);
    printRatio("ours (quality 3)", ours3, bullet);
    printRatio("ours (quality 4)", ours4, bullet);
#else
    printf("  (Bullet not found at configure time: no comparison)\n");
#endif
    if (landingOnly) return 0;
    printf(
        "big crates: half extents 1, 2 and 4 m put down and dropped on 0.25 m cells (73,728 triangles), %d "
        "steps\n",
        steps);
    const Result big3 = runOursOn(bigCrateTerrain(), makeBigCrates, steps, 3, false);
    printResult("ours (quality 3)", big3, steps);
    const Result big4 = runOursOn(bigCrateTerrain(), makeBigCrates, steps, 4, false);
    printResult("ours (quality 4)", big4, steps);
#ifdef HK_BENCH_WITH_BULLET
    const Result bigBullet = runBulletOn(bigCrateTerrain(), makeBigCrates, steps);
    printResult("Bullet", bigBullet, steps);
    printRatio("ours (quality 3)", big3, bigBullet);
    printRatio("ours (quality 4)", big4, bigBullet);
#endif
    printf("rest: a unit cube on a flat MOPP floor\n");
    for (int type :
         {int(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE), int(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS)})
        for (int quality : {3, 6}) runRest(type, quality, restSteps);
    hkBenchCylinders::runLandings(steps);
    return 0;
}

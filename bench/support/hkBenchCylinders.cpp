/*
 * Compares how cylinders rest, land and stack in our engine and, when built with it, in Bullet, by
 * speed and by how well they keep their place. A layout function produces a list of placements,
 * which serves both to create the bodies and as the reference they are measured against. Each
 * engine has a runner that builds a fresh world from that list and hands a step and a pose
 * callback to one shared measuring loop, so both are timed and judged by the same code. The
 * resulting statistics are plain values that outlive the world, and the two public entry points
 * print them.
 */
#include "bench/support/hkBenchCylinders.h"

#include "tests/support/physics/terrain/hkpTestFloorWorld.h"

#include "bench/support/hkBenchBullet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The window at the end of a run over which lowest points, tilt and drift are sampled, and which
// gets a timing of its own.
constexpr int kLastSteps = 100;
constexpr int kGrid = 4;
constexpr hkReal kSpacing = 4.0f;
constexpr hkReal kDropHeight = 1.0f;
// In metres: a stacked cylinder that ends nearer than this to its starting point counts as in
// place.
constexpr hkReal kInPlace = 0.25f;
constexpr int kStackSize = 5;

using Clock = std::chrono::steady_clock;

struct Placement
{
    hkpTestFloorWorld::Cylinder m_cylinder;
    hkVector4 m_position; // in the floor's frame
    hkQuaternion m_rotation;
};

hkpTestFloorWorld::Cylinder cylinderOfRadius(hkReal radius)
{
    hkpTestFloorWorld::Cylinder c;
    c.m_halfLength = 0.45f;
    c.m_radius = radius;
    c.m_convexRadius = 0.05f;
    return c;
}

// A grid of standing and lying cylinders of radius 0.35 and 1 m, at rest or with their lowest point 1 m up.
std::vector<Placement> landingLayout(bool dropped)
{
    std::vector<Placement> out;
    for (int i = 0; i < kGrid * kGrid; ++i)
    {
        Placement p;
        // With four columns, each row holds the same four cases: small standing, small lying,
        // large standing, large lying.
        p.m_cylinder = cylinderOfRadius(i % 4 < 2 ? 0.35f : 1.0f);
        const bool standing = i % 2 == 0;
        p.m_rotation = standing ? hkpTestFloorWorld::standing() : hkpTestFloorWorld::lyingAlongX();
        // The centre's height that puts the lowest point at 0: half the length when standing, the
        // radius when lying.
        const hkReal height = standing ? p.m_cylinder.outerHalfLength() : p.m_cylinder.outerRadius();
        // Centres the grid on the origin, with coordinates -6, -2, 2 and 6. For i = 6, column 2
        // gives x = (2 - 1.5) * 4 = 2 and row 1 gives y = (1 - 1.5) * 4 = -2.
        p.m_position.set((hkReal(i % kGrid) - 0.5f * hkReal(kGrid - 1)) * kSpacing,
                         (hkReal(i / kGrid) - 0.5f * hkReal(kGrid - 1)) * kSpacing,
                         height + (dropped ? kDropHeight : 0.0f));
        out.push_back(p);
    }
    return out;
}

std::vector<Placement> stackLayout()
{
    std::vector<Placement> out;
    for (int k = 0; k < kStackSize; ++k)
    {
        Placement p;
        p.m_cylinder = cylinderOfRadius(0.35f);
        p.m_rotation = hkpTestFloorWorld::standing();
        // Centres at 1, 3, 5, 7 and 9 half lengths, so each cylinder starts exactly on the end of
        // the one below, with no gap or overlap.
        p.m_position.set(0.3f, 0.2f, p.m_cylinder.outerHalfLength() * hkReal(2 * k + 1));
        out.push_back(p);
    }
    return out;
}

struct Stats
{
    double m_msPerStep = 0.0;
    double m_msPerStepLast = 0.0;
    // Starts at the opposite extreme, like m_highest, so the first sample replaces both. A
    // negative value means a cylinder sank into the floor; a positive m_highest means one was
    // clear of it.
    double m_lowest = HK_REAL_MAX; // of the lowest points over the last steps, against the floor
    double m_highest = -HK_REAL_MAX;
    double m_tilt = 0.0;         // radians, the largest over the last steps
    double m_drift = 0.0;        // along the floor, the largest over the last steps
    std::vector<double> m_moved; // each cylinder's distance from where it was put, at the end
};

// Expects unit vectors. The clamp is needed because rounding can leave the dot product of two
// nearly equal axes just above 1, where acos returns NaN.
double angleBetweenAxes(const hkVector4& a, const hkVector4& b)
{
    const double dot = double(a.dot3(b));
    return std::acos(std::max(-1.0, std::min(1.0, dot)));
}

// Steps an engine and measures its cylinders through pose(i), their transforms in the floor's frame.
void runAndMeasure(int steps, const std::vector<Placement>& layout, const std::function<void()>& step,
                   const std::function<hkTransform(size_t)>& pose, Stats& s)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point lastStart = start;
    for (int i = 0; i < steps; ++i)
    {
        // With 600 steps the second clock starts before step 500. With fewer than 100 this never
        // matches, lastStart stays at the beginning and the whole run is the window, which is why
        // the divisor below is the smaller of the two counts. steps must be at least 1.
        if (i == steps - kLastSteps) lastStart = Clock::now();
        step();
        if (i < steps - kLastSteps) continue;
        // The sampling lies between the clock readings, so its time is part of both averages, for
        // either engine.
        for (size_t k = 0; k < layout.size(); ++k)
        {
            const hkTransform t = pose(k);
            const double low = hkpTestFloorWorld::lowestPoint(layout[k].m_cylinder, t);
            s.m_lowest = std::min(s.m_lowest, low);
            s.m_highest = std::max(s.m_highest, low);
            // Hides the clock's start inside this block; the outer one is used again after the
            // loop.
            hkTransform start;
            start.set(layout[k].m_rotation, layout[k].m_position);
            s.m_tilt = std::max(
                s.m_tilt, angleBetweenAxes(hkpTestFloorWorld::axisOf(t), hkpTestFloorWorld::axisOf(start)));
            // Only x and y count as drift; height is covered by the lowest points.
            const double dx = double(t.getTranslation()(0)) - double(layout[k].m_position(0));
            const double dy = double(t.getTranslation()(1)) - double(layout[k].m_position(1));
            s.m_drift = std::max(s.m_drift, std::sqrt(dx * dx + dy * dy));
        }
    }
    // Read before the final poses are fetched, so that loop is not timed.
    const Clock::time_point end = Clock::now();
    s.m_msPerStep = std::chrono::duration<double, std::milli>(end - start).count() / steps;
    s.m_msPerStepLast =
        std::chrono::duration<double, std::milli>(end - lastStart).count() / std::min(steps, kLastSteps);
    for (size_t k = 0; k < layout.size(); ++k)
        s.m_moved.push_back(double(pose(k).getTranslation().distanceTo3(layout[k].m_position)));
}

Stats runOurs(hkpTestFloorWorld::Floor floor, const std::vector<Placement>& layout, int qualityType,
              int steps)
{
    hkpTestFloorWorld::Options options;
    options.m_floor = floor;
    options.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    hkpTestFloorWorld world(options);
    std::vector<hkpRigidBody*> bodies;
    for (const Placement& p : layout)
    {
        // A copy, because the layout is shared by the runs and must not take on this run's
        // quality.
        hkpTestFloorWorld::Cylinder c = p.m_cylinder;
        c.m_qualityType = qualityType;
        bodies.push_back(world.addCylinder(c, p.m_position, p.m_rotation));
    }
    Stats s;
    runAndMeasure(
        steps, layout, [&]() { world.step(); }, [&](size_t i) { return world.floorPose(bodies[i]); }, s);
    return s;
}

#ifdef HK_BENCH_WITH_BULLET
// The same cylinders in Bullet, on a floor of the same kind (the floor's frame is the world's here).
class BulletFloor
{
public:
    BulletFloor(hkpTestFloorWorld::Floor floor, const std::vector<Placement>& layout)
        : m_bullet(btVector3(0.0f, 0.0f, -hkpTestFloorWorld::kGravity))
    {
        btTransform groundPose;
        groundPose.setIdentity();
        if (floor == hkpTestFloorWorld::FLOOR_BOX)
        {
            // Half extents: a slab 2 m thick, lowered by 1 m so that its top face lies at z = 0.
            m_groundShape.reset(new btBoxShape(btVector3(60.0f, 60.0f, 1.0f)));
            groundPose.setOrigin(btVector3(0.0f, 0.0f, -1.0f));
        }
        else
        {
            m_terrain.reset(new hkpTestMoppTerrain(hkpTestMoppTerrain::gridOptions(32, 16.0f, 0.0f, 6.0f)));
            m_mesh.reset(hkBenchNewTriangleArrays(*m_terrain));
            m_groundShape.reset(new btBvhTriangleMeshShape(m_mesh.get(), true, true));
        }
        // Mass 0 makes the floor fixed.
        m_bullet.addBody(m_groundShape.get(), 0.0f, btVector3(0.0f, 0.0f, 0.0f), groundPose, 0.6f, 0.0f);
        for (const Placement& p : layout)
        {
            const hkpTestFloorWorld::Cylinder& c = p.m_cylinder;
            const btScalar r = c.outerRadius(), h = c.outerHalfLength();
            m_shapes.emplace_back(new btCylinderShapeZ(btVector3(r, r, h)));
            // Solid cylinder about an axis across it: m(3r² + L²)/12 with L = 2h, hence 4h². With
            // m = 12, r = 1 and h = 0.5 that is 4, against 6 about its own axis, the z entry
            // below.
            const btScalar across = c.m_mass * (3.0f * r * r + 4.0f * h * h) / 12.0f;
            btTransform t;
            t.setRotation(btQuaternion(p.m_rotation(0), p.m_rotation(1), p.m_rotation(2), p.m_rotation(3)));
            t.setOrigin(btVector3(p.m_position(0), p.m_position(1), p.m_position(2)));
            // m_bullet owns the body; the pointer kept here is only for reading its pose. maySleep
            // is left at false, so these cylinders are simulated to the last step.
            m_cylinders.push_back(m_bullet.addBody(m_shapes.back().get(), c.m_mass,
                                                   btVector3(across, across, 0.5f * c.m_mass * r * r), t,
                                                   c.m_friction, c.m_restitution));
        }
    }
    void step() { m_bullet.step(); }
    hkTransform pose(size_t i) const { return hkBenchPoseOf(*m_cylinders[i]); }

private:
    // The mesh points into the terrain's arrays and the ground shape into the mesh, so this order
    // lets each be destroyed before what it uses. Terrain and mesh stay null for the box floor.
    std::unique_ptr<hkpTestMoppTerrain> m_terrain;
    std::unique_ptr<btTriangleIndexVertexArray> m_mesh;
    std::unique_ptr<btCollisionShape> m_groundShape;
    std::vector<std::unique_ptr<btCylinderShapeZ>> m_shapes;
    hkBenchBulletWorld m_bullet; // after the shapes: its bodies leave before them
    std::vector<btRigidBody*> m_cylinders;
};

Stats runBullet(hkpTestFloorWorld::Floor floor, const std::vector<Placement>& layout, int steps)
{
    BulletFloor scene(floor, layout);
    Stats s;
    runAndMeasure(
        steps, layout, [&]() { scene.step(); }, [&](size_t i) { return scene.pose(i); }, s);
    return s;
}
#endif

void printLanding(const char* engine, const Stats& s)
{
    printf(
        "    %-18s %7.3f ms/step (last %d: %7.3f)  lowest points over the last %d steps in [%+.4f, %+.4f] m"
        "  tilt %.4f rad  drift %.4f m\n",
        engine, s.m_msPerStep, kLastSteps, s.m_msPerStepLast, kLastSteps, s.m_lowest, s.m_highest, s.m_tilt,
        s.m_drift);
}

void printStack(const char* engine, const Stats& s)
{
    int inPlace = 0;
    printf("    %-18s %7.3f ms/step (last %d: %7.3f)  moved", engine, s.m_msPerStep, kLastSteps,
           s.m_msPerStepLast);
    for (double moved : s.m_moved)
    {
        printf(" %.3f", moved);
        // Strictly less: a move of exactly 0.25 m is not in place.
        inPlace += moved < kInPlace ? 1 : 0;
    }
    printf(" m  in place: %d of %d\n", inPlace, int(s.m_moved.size()));
}
} // namespace

void hkBenchCylinders::runLandings(int steps)
{
    // The 16 and the radii are fixed text, to be changed together with kGrid and landingLayout.
    printf("cylinders: 16 standing and lying (disc radius 0.35 and 1 m), %d steps of 1/60 s\n", steps);
    for (hkpTestFloorWorld::Floor floor : {hkpTestFloorWorld::FLOOR_BOX, hkpTestFloorWorld::FLOOR_MESH})
        for (bool dropped : {false, true})
        {
            printf("  %s floor, %s\n", floor == hkpTestFloorWorld::FLOOR_BOX ? "box" : "mesh",
                   dropped ? "dropped from 1 m" : "put down at rest");
            // One layout for all runs of this case, so the engines start from identical poses.
            const std::vector<Placement> layout = landingLayout(dropped);
            // Kept in a variable because the ratio below needs it; the quality 4 run is only
            // printed.
            const Stats ours3 = runOurs(floor, layout, 3, steps);
            printLanding("ours (quality 3)", ours3);
            printLanding("ours (quality 4)", runOurs(floor, layout, 4, steps));
#ifdef HK_BENCH_WITH_BULLET
            const Stats bullet = runBullet(floor, layout, steps);
            printLanding("Bullet", bullet);
            // Ours is the numerator, so a value above 1 means Bullet took less time per step.
            printf("    ratio ours (quality 3)/Bullet: %.2f (whole run), %.2f (last %d steps)\n",
                   ours3.m_msPerStep / bullet.m_msPerStep, ours3.m_msPerStepLast / bullet.m_msPerStepLast,
                   kLastSteps);
#endif
        }
}

void hkBenchCylinders::runStack(int steps)
{
    printf("cylinders5 (%d steps of 1/60 s): five cylinders (disc radius 0.35 m) stacked on their ends\n",
           steps);
    const std::vector<Placement> layout = stackLayout();
    // The stack is run on the box floor only, unlike the landings.
    const Stats ours = runOurs(hkpTestFloorWorld::FLOOR_BOX, layout, 3, steps);
    printStack("ours", ours);
    printStack("ours (quality 4)", runOurs(hkpTestFloorWorld::FLOOR_BOX, layout, 4, steps));
#ifdef HK_BENCH_WITH_BULLET
    const Stats bullet = runBullet(hkpTestFloorWorld::FLOOR_BOX, layout, steps);
    printStack("Bullet", bullet);
    printf("  ratio ours/Bullet: %.2f (whole run), %.2f (last %d steps)\n",
           ours.m_msPerStep / bullet.m_msPerStep, ours.m_msPerStepLast / bullet.m_msPerStepLast, kLastSteps);
#endif
}

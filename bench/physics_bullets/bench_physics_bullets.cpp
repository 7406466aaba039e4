// Fast bodies against thin and flat targets, stepped by our worlds and, when it is built in, by Bullet on
// the same data in the same run.
//
// spheres: 100 spheres of radius 0.1 shot at 50 to 190 m/s at a fixed wall 0.05 m thick, by our continuous
// world and, as the control, our discrete world: milliseconds per step, the ratio continuous/discrete and
// how many spheres came out on the far side of the wall (the continuous world's goal is 0).
//
// mixed: the mixed shots (as many boxes as spheres, 0.05 to 0.1 m, at 50 to 300 m/s; half at the thin
// wall, half falling onto a flat mesh floor) for several seeds, by our discrete world (the control), our
// continuous world and our multithreaded world on 1, 2 and 4 threads (with its re-collisions after impacts
// in jobs, as built by default, then on the master thread alone, and the ratio of the two), then by Bullet
// without and with its swept-sphere motion clamping: how many shots passed the wall and the floor over all
// seeds, and milliseconds per step with each world's ratio to our discrete world's.
//
// thin: the thin shots (plates 8 mm and rods 2 cm thick, turned and spinning, at 150 to 390 m/s; half at a
// 5 mm wall, half onto the mesh floor), by the same worlds and Bullet, counted the same way.
//
// bench_physics_bullets [--runs N] [--steps N] [--seeds N]: N runs of the spheres scene (default 20) of N
// steps each (default 60, one second of 1/60 s steps); the mixed and thin shots from N seeds (default 5) of
// 30 steps.
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"

#ifdef HK_BENCH_WITH_BULLET
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleMesh.h>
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

struct RunResult
{
    double m_msPerStep = 0.0;
    int m_tunnelled = 0; // the largest count of any run
};

RunResult runScene(int simulationType, int runs, int steps)
{
    RunResult result;
    double ms = 0.0;
    for (int r = 0; r < runs; ++r)
    {
        hkpTestFastBodyScene scene(simulationType);
        scene.buildBullets(100, 50.0f, 190.0f);
        const Clock::time_point start = Clock::now();
        scene.step(steps);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const int tunnelled = scene.countTunnelled();
        if (tunnelled > result.m_tunnelled) result.m_tunnelled = tunnelled;
    }
    result.m_msPerStep = ms / (double(runs) * double(steps));
    return result;
}

constexpr int kMixedShots = 320;
constexpr int kThinShots = 200;
constexpr int kMixedSteps = 30;

// The mixed shots, or the thin ones (plates and rods, turned and spinning, at a 5 mm wall).
void buildShots(hkpTestFastBodyScene& scene, bool thin, unsigned seed)
{
    if (thin)
        scene.buildThinShots(kThinShots, seed);
    else
        scene.buildMixedShots(kMixedShots, seed);
}

// The counts of one world over every seed of the mixed shots.
struct MixedResult
{
    double m_ms = 0.0;
    int m_steps = 0;
    int m_wallBoxes = 0, m_wallSpheres = 0, m_floorBoxes = 0, m_floorSpheres = 0;

    void add(bool atWall, bool sphere)
    {
        if (atWall)
            ++(sphere ? m_wallSpheres : m_wallBoxes);
        else
            ++(sphere ? m_floorSpheres : m_floorBoxes);
    }
    int passed() const { return m_wallBoxes + m_wallSpheres + m_floorBoxes + m_floorSpheres; }
    double msPerStep() const { return m_steps ? m_ms / m_steps : 0.0; }
};

// threads 0: step the world itself; otherwise step a multithreaded world on that many threads, with the
// re-collisions after impacts in jobs (toisInJobs) or on the master thread.
void runMixedOurs(int simulationType, int threads, bool toisInJobs, bool thin, unsigned seed,
                  MixedResult& result)
{
    hkpWorldCinfo info = hkpTestFastBodyScene::worldCinfo(simulationType);
    info.m_processToisMultithreaded = toisInJobs;
    hkpTestFastBodyScene scene(info);
    buildShots(scene, thin, seed);
    std::unique_ptr<hkpTestMtStepper> stepper;
    if (threads > 0) stepper.reset(new hkpTestMtStepper(scene.m_world, threads));
    for (int i = 0; i < kMixedSteps; ++i)
    {
        const Clock::time_point start = Clock::now();
        if (stepper)
            stepper->step(1, hkpTestBoxWorld::kDeltaTime);
        else
            scene.step();
        result.m_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        scene.markPassedShots();
    }
    result.m_steps += kMixedSteps;
    for (const hkpTestFastBodyScene::Shot& shot : scene.m_shots)
        if (shot.m_passed) result.add(shot.m_atWall, shot.m_sphere);
}

#ifdef HK_BENCH_WITH_BULLET
// The mixed shots of one seed in Bullet, built from our scene's bodies: the floor's triangles (moved by
// the floor body's transform), the wall box, and each shot's shape, pose and velocity. With clamping, every
// shot sweeps a sphere of its inscribed radius whenever it moves farther than that within a step.
class BulletMixedScene
{
public:
    BulletMixedScene(const hkpTestFastBodyScene& source, bool clamping)
        : m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_solver, &m_configuration)
    {
        m_world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
        m_world.getSolverInfo().m_numIterations = 10;

        const hkpTestMoppTerrain& terrain = *source.getFloorTerrain();
        const hkTransform& floorPose = source.m_floor->getTransform();
        for (int t = 0; t < terrain.getNumTriangles(); ++t)
        {
            hkVector4 corners[3];
            terrain.getTriangle(t, corners);
            btVector3 world[3];
            for (int k = 0; k < 3; ++k)
            {
                hkVector4 w;
                w.setTransformedPos(floorPose, corners[k]);
                world[k] = btVector3(w(0), w(1), w(2));
            }
            m_mesh.addTriangle(world[0], world[1], world[2]);
        }
        m_floorShape.reset(new btBvhTriangleMeshShape(&m_mesh, true));
        addBody(m_floorShape.get(), btTransform::getIdentity(), 0.0f, btVector3(0, 0, 0), 0.0f);

        const hkpBoxShape* wall = static_cast<const hkpBoxShape*>(source.m_wall->getCollidable()->getShape());
        m_shapes.emplace_back(new btBoxShape(toBullet(wall->getHalfExtents())));
        addBody(m_shapes.back().get(), toBullet(source.m_wall), 0.0f, btVector3(0, 0, 0), 0.0f);

        for (const hkpTestFastBodyScene::Shot& shot : source.m_shots)
        {
            const hkpShape* shape = shot.m_body->getCollidable()->getShape();
            btScalar inscribed;
            if (shot.m_sphere)
            {
                inscribed = static_cast<const hkpSphereShape*>(shape)->getRadius();
                m_shapes.emplace_back(new btSphereShape(inscribed));
            }
            else
            {
                const hkVector4& half = static_cast<const hkpBoxShape*>(shape)->getHalfExtents();
                inscribed = std::min(half(0), std::min(half(1), half(2)));
                m_shapes.emplace_back(new btBoxShape(toBullet(half)));
            }
            btRigidBody* body = addBody(m_shapes.back().get(), toBullet(shot.m_body), shot.m_body->getMass(),
                                        toBullet(shot.m_body->getLinearVelocity()), 0.6f);
            body->setAngularVelocity(toBullet(shot.m_body->getAngularVelocity()));
            if (clamping)
            {
                body->setCcdMotionThreshold(inscribed);
                body->setCcdSweptSphereRadius(inscribed);
            }
            m_shots.push_back(Tracked{body, shot.m_atWall, shot.m_sphere, false});
        }
    }
    ~BulletMixedScene()
    {
        for (auto& body : m_bodies) m_world.removeRigidBody(body.get());
    }

    void step()
    {
        m_world.stepSimulation(hkpTestBoxWorld::kDeltaTime, 0, hkpTestBoxWorld::kDeltaTime);
        for (Tracked& shot : m_shots)
        {
            const btVector3& p = shot.m_body->getWorldTransform().getOrigin();
            if (hkpTestFastBodyScene::isPastTarget(hkVector4(p.x(), p.y(), p.z(), 0.0f), shot.m_atWall))
                shot.m_passed = true;
        }
    }
    void count(MixedResult& result) const
    {
        for (const Tracked& shot : m_shots)
            if (shot.m_passed) result.add(shot.m_atWall, shot.m_sphere);
    }

private:
    struct Tracked
    {
        btRigidBody* m_body;
        bool m_atWall, m_sphere, m_passed;
    };

    static btVector3 toBullet(const hkVector4& v) { return btVector3(v(0), v(1), v(2)); }
    static btTransform toBullet(const hkpRigidBody* body)
    {
        const hkQuaternion& q = body->getRotation();
        return btTransform(btQuaternion(q(0), q(1), q(2), q(3)), toBullet(body->getPosition()));
    }

    btRigidBody* addBody(btCollisionShape* shape, const btTransform& pose, btScalar mass,
                         const btVector3& velocity, btScalar friction)
    {
        btVector3 inertia(0.0f, 0.0f, 0.0f);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        m_states.emplace_back(new btDefaultMotionState(pose));
        btRigidBody::btRigidBodyConstructionInfo info(mass, m_states.back().get(), shape, inertia);
        info.m_friction = friction;
        info.m_restitution = 0.0f;
        m_bodies.emplace_back(new btRigidBody(info));
        m_bodies.back()->setLinearVelocity(velocity);
        m_bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        m_world.addRigidBody(m_bodies.back().get());
        return m_bodies.back().get();
    }

    btDefaultCollisionConfiguration m_configuration;
    btCollisionDispatcher m_dispatcher;
    btDbvtBroadphase m_broadphase;
    btSequentialImpulseConstraintSolver m_solver;
    btDiscreteDynamicsWorld m_world;
    btTriangleMesh m_mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_floorShape;
    std::vector<std::unique_ptr<btCollisionShape>> m_shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> m_states;
    std::vector<std::unique_ptr<btRigidBody>> m_bodies;
    std::vector<Tracked> m_shots;
};

void runMixedBullet(bool clamping, bool thin, unsigned seed, MixedResult& result)
{
    hkpTestFastBodyScene layout(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE);
    buildShots(layout, thin, seed);
    BulletMixedScene scene(layout, clamping);
    for (int i = 0; i < kMixedSteps; ++i)
    {
        const Clock::time_point start = Clock::now();
        scene.step();
        result.m_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    result.m_steps += kMixedSteps;
    scene.count(result);
}
#endif

void printMixed(const char* name, const MixedResult& r, const MixedResult& control, int shots)
{
    printf("  %-22s passed wall %4d (boxes %4d spheres %4d)  floor %4d (boxes %4d spheres %4d) of %d"
           "  %8.3f ms/step  ratio to discrete %5.2f\n",
           name, r.m_wallBoxes + r.m_wallSpheres, r.m_wallBoxes, r.m_wallSpheres,
           r.m_floorBoxes + r.m_floorSpheres, r.m_floorBoxes, r.m_floorSpheres, shots, r.msPerStep(),
           r.msPerStep() / control.msPerStep());
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int steps = 60;
    int seeds = 5;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--seeds") && i + 1 < argc)
            seeds = atoi(argv[++i]);
        else
        {
            fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 1;
        }
    }
    if (runs < 1) runs = 1;
    if (steps < 1) steps = 1;
    if (seeds < 1) seeds = 1;

    hkScopedTestMemory memory;
    printf("spheres: 100 spheres r=0.1 at 50..190 m/s against a 0.05 m wall, %d runs of %d steps of 1/60 s\n",
           runs, steps);
    const RunResult continuous = runScene(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, runs, steps);
    const RunResult discrete = runScene(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, runs, steps);
    printf("  continuous %8.4f ms/step  tunnelled: %3d of 100 (goal 0)\n", continuous.m_msPerStep,
           continuous.m_tunnelled);
    printf("  discrete   %8.4f ms/step  tunnelled: %3d of 100 (control)\n", discrete.m_msPerStep,
           discrete.m_tunnelled);
    printf("  ratio continuous/discrete: %.2f ms/step\n", continuous.m_msPerStep / discrete.m_msPerStep);

    bool continuousHeld = continuous.m_tunnelled == 0;
    for (bool thin : {false, true})
    {
        if (thin)
            printf(
                "thin: %d plates (8 mm thick) and rods (2 cm thick) of 0.06..0.3 m and 0.15..0.75 m, turned "
                "and "
                "spinning at up to 40 rad/s, at 150..390 m/s, half at a 5 mm wall, half onto the mesh floor "
                "(counted as boxes); seeds 1..%d, %d steps of 1/60 s each\n",
                kThinShots, seeds, kMixedSteps);
        else
            printf("mixed: %d boxes and spheres of 0.05..0.1 m at 50..300 m/s, half at a 0.05 m wall, half "
                   "onto a "
                   "mesh floor; seeds 1..%d, %d steps of 1/60 s each\n",
                   kMixedShots, seeds, kMixedSteps);
        const int shots = (thin ? kThinShots : kMixedShots) * seeds;
        // The multithreaded world with its re-collisions after impacts in jobs (as it is built by
        // default) and on the master thread alone.
        constexpr int kWorlds = 8;
        MixedResult ours[kWorlds];
        const int discreteType = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
        const int continuousType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
        const int mt = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;
        const int types[kWorlds] = {discreteType, continuousType, mt, mt, mt, mt, mt, mt};
        const int threads[kWorlds] = {0, 0, 1, 2, 4, 1, 2, 4};
        const bool toisInJobs[kWorlds] = {false, false, true, true, true, false, false, false};
        const char* names[kWorlds] = {"ours discrete",          "ours continuous",
                                      "ours multithreaded x1",  "ours multithreaded x2",
                                      "ours multithreaded x4",  "  impacts on master x1",
                                      "  impacts on master x2", "  impacts on master x4"};
        for (int seed = 1; seed <= seeds; ++seed)
            for (int w = 0; w < kWorlds; ++w)
                runMixedOurs(types[w], threads[w], toisInJobs[w], thin, unsigned(seed), ours[w]);
        for (int w = 0; w < kWorlds; ++w) printMixed(names[w], ours[w], ours[0], shots);
        for (int w = 2; w < 5; ++w)
            printf("  %-22s ms/step impacts in jobs / on master: %5.2f\n", names[w],
                   ours[w].msPerStep() / ours[w + 3].msPerStep());
        for (int w = 1; w < kWorlds; ++w) continuousHeld = continuousHeld && ours[w].passed() == 0;
#ifdef HK_BENCH_WITH_BULLET
        MixedResult bullet[2];
        for (int seed = 1; seed <= seeds; ++seed)
            for (int clamping = 0; clamping < 2; ++clamping)
                runMixedBullet(clamping != 0, thin, unsigned(seed), bullet[clamping]);
        printMixed("Bullet", bullet[0], ours[0], shots);
        printMixed("Bullet swept spheres", bullet[1], ours[0], shots);
        printf("  ratio ours continuous/Bullet swept spheres: %.2f ms/step\n",
               ours[1].msPerStep() / bullet[1].msPerStep());
#else
        printf("  (Bullet not found at configure time: no comparison)\n");
#endif
    }
    return continuousHeld ? 0 : 1;
}

// A hanging chain of 100 hinged boxes stepped through the island solve, against 100 free boxes in the
// same run (ms/step ratio), and, when Bullet is found, the same chain built from its hinge constraint.
// Each chain first hangs for 10 s; the largest separation of a hinge's two pivots then is printed.
#include "bench/support/hkBenchRatio.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef NE_BENCH_WITH_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace
{
constexpr int kLinks = 100;
constexpr hkReal kDt = 1.0f / 60.0f;
constexpr int kSettleSteps = 600; // 10 s
const hkVector4 kHalf(0.05f, 0.25f, 0.05f, 0.0f);

double s_ourSeparation = -1.0;
double s_bulletSeparation = -1.0;

double maxPivotSeparation(const hkpTestJointScene& scene)
{
    double worst = 0.0;
    for (const hkpTestJointScene::Joint& j : scene.m_joints)
    {
        const hkpLimitedHingeConstraintData* h = static_cast<const hkpLimitedHingeConstraintData*>(j.m_data);
        hkVector4 pa, pb;
        pa.setTransformedPos(j.m_a->getTransform(), h->m_atoms.m_transforms.m_transformA.translation);
        pb.setTransformedPos(j.m_b->getTransform(), h->m_atoms.m_transforms.m_transformB.translation);
        worst = std::max(worst, double(pa.distanceTo3(pb)));
    }
    return worst;
}

void BM_OurHingeChain(benchmark::State& state)
{
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    hkpTestJointScene scene(kDt);
    std::vector<hkpRigidBody*> links = scene.buildHangingChain(kLinks, hkVector4(0.0f, 60.0f, 0.0f), kHalf);
    // Start the chain swinging so that the solve has work to do.
    links.back()->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
    for (hkpRigidBody* b : links) b->getMotion()->setDeactivationClass(1);
    for (int i = 0; i < kSettleSteps; ++i) scene.stepJoints();
    s_ourSeparation = maxPivotSeparation(scene);
    for (auto _ : state) scene.stepJoints();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurHingeChain)->Unit(benchmark::kMillisecond);

void BM_OurFreeBodies(benchmark::State& state)
{
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    hkpTestJointScene scene(kDt);
    for (int i = 0; i < kLinks; ++i)
    {
        hkpRigidBody* b = scene.addBox(kHalf, hkVector4(hkReal(i % 10), 60.0f - hkReal(i / 10), 0.0f));
        b->getMotion()->setDeactivationClass(1);
    }
    for (auto _ : state) scene.stepJoints();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurFreeBodies)->Unit(benchmark::kMillisecond);

#ifdef NE_BENCH_WITH_BULLET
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
    r.printRatio("100-link hinge chain vs 100 free bodies (ours)", "BM_OurHingeChain", "BM_OurFreeBodies");
    r.printRatio("100-link hinge chain: ours vs Bullet", "BM_OurHingeChain", "BM_BulletHingeChain");
    if (s_ourSeparation >= 0.0)
        printf("largest pivot separation after 10 s, ours:   %.3g m\n", s_ourSeparation);
    if (s_bulletSeparation >= 0.0)
        printf("largest pivot separation after 10 s, Bullet: %.3g m\n", s_bulletSeparation);
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

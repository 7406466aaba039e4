// The chain solver on its own: one exact solve of a 100-link type-28 chain against four row-by-row
// passes over the same 600 rows.
//
// A hanging chain of 100 hinged boxes stepped through the island solve, against 100 free boxes in the
// same run (ms/step ratio), and, when Bullet is found, the same chain built from its hinge constraint.
// Each chain first hangs for 10 s; the largest separation of a hinge's two pivots then is printed.
#include "bench/support/hkBenchRatio.h"
#include "physics/constraint/joint/hkpChainSolver.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"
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
    r.printRatio("100-link chain: one exact type-28 solve vs four row passes", "BM_Chain28ExactSolve",
                 "BM_RowByRowFourPasses");
    r.printRatio("100-link hinge chain vs 100 free bodies (ours)", "BM_OurHingeChain", "BM_OurFreeBodies");
    r.printRatio("100-link hinge chain: ours vs Bullet", "BM_OurHingeChain", "BM_BulletHingeChain");
    if (s_ourSeparation >= 0.0)
        printf("largest pivot separation after 10 s, ours:   %.3g m\n", s_ourSeparation);
    if (s_bulletSeparation >= 0.0)
        printf("largest pivot separation after 10 s, Bullet: %.3g m\n", s_bulletSeparation);
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

// Solve passes over a stream of 10,000 contact schemas (single contacts, contact pairs and 2-D friction)
// at solver preset 5, beside a plain loop that reads and writes the same accumulators in the same order.
// Prints nanoseconds per schema per pass and the ratio of the two.
#include "bench/support/hkBenchRatio.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr int kNumSchemas = 10000;
constexpr int kNumBodies = 2000;

struct Scene
{
    hkpSchemaStreamBuilder stream{2 * 1024 * 1024};
    hkpAccumulatorArea area{kNumBodies};
    hkpSolverInfo info;
    std::vector<hkReal> temps;
    std::vector<int> pairA, pairB; // the accumulators of each schema, in stream order
    int numSchemas = 0;

    Scene()
    {
        // Preset 5: 4 iterations, tau 0.6, damping 1.0.
        info.m_numSteps = 4;
        info.m_invNumSteps = 0.25f;
        info.m_numMicroSteps = 1;
        info.setTauAndDamping(0.6f, 1.0f);
        info.m_accelerationPerSubStep.set(0.0f, -9.81f * (1.0f / 60.0f) * 0.25f, 0.0f, 0.0f);
        hkpFillDeactivationClasses(info);

        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        auto rnd = [&]() { return hkVector4(u(rng), u(rng), u(rng), 0.0f); };
        for (int i = 1; i <= kNumBodies; ++i)
        {
            area[i].m_linearVelocity = rnd();
            area[i].m_angularVelocity = rnd();
            area[i].m_deactivationClass = 1;
        }
        int numTemps = 0;
        while (numSchemas < kNumSchemas)
        {
            const int a = 1 + int(rng() % kNumBodies);
            const int b = int(rng() % (kNumBodies + 1));
            stream.header(a, b);
            const hkVector4 n(0.0f, 1.0f, 0.0f, 0.0f);
            // One single contact, one pair, one friction schema per constraint.
            stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, n, 0.01f, rnd(), 0.4f, rnd(), 1.0f);
            auto& pair = stream.alloc<hkpPairContactSchema>();
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac0, n, 0.01f, rnd(), 0.4f, rnd(), 0.5f);
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac1, n, 0.01f, rnd(), 0.4f, rnd(), 0.5f);
            pair.m_pairInvOffDiag = -0.1f;
            hkpSchemaStreamBuilder::setType(&pair, SCHEMA_TYPE_PAIR_CONTACT);
            auto& f = stream.alloc<hkp2dFrictionSchema>();
            hkpSchemaStreamBuilder::writeRow(&f.m_jac0, hkVector4(1, 0, 0, 0), 0.0f, rnd(), 0.4f, rnd(), 0.5f);
            hkpSchemaStreamBuilder::writeRow(&f.m_jac1, hkVector4(0, 0, 1, 0), 0.0f, rnd(), 0.4f, rnd(), 0.5f);
            f.m_pairInvOffDiag = 0.05f;
            f.m_maxFrictionImpulse = 0.3f;
            hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION);
            for (int k = 0; k < 3; ++k)
            {
                pairA.push_back(a);
                pairB.push_back(b);
            }
            numSchemas += 3;
            numTemps += 1 + 2 + 3;
        }
        stream.end();
        temps.assign(size_t(numTemps), 0.0f);
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_SolvePass(benchmark::State& state)
{
    Scene& s = scene();
    hkpConstraintSolver::StepValues step = {0, 1.0f};
    for (auto _ : state)
    {
        hkpConstraintSolver::solvePass(s.info, step, s.stream.data(), s.area.records(), s.temps.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.numSchemas);
}
BENCHMARK(BM_SolvePass);

// The same accumulator traffic without any rule: per schema, read both records' velocities, write them.
void BM_PlainAccumulatorLoop(benchmark::State& state)
{
    Scene& s = scene();
    hkpVelocityAccumulator* area = s.area.records();
    const hkVector4 delta(1e-7f, 0.0f, 0.0f, 0.0f);
    for (auto _ : state)
    {
        for (int i = 0; i < s.numSchemas; ++i)
        {
            hkpVelocityAccumulator& a = area[s.pairA[size_t(i)]];
            hkpVelocityAccumulator& b = area[s.pairB[size_t(i)]];
            a.m_linearVelocity.add4(delta);
            a.m_angularVelocity.add4(b.m_angularVelocity);
            b.m_linearVelocity.sub4(delta);
            b.m_angularVelocity.sub4(a.m_angularVelocity);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.numSchemas);
}
BENCHMARK(BM_PlainAccumulatorLoop);

// A whole island solve at preset 5: gravity, 4 steps of one pass each and the velocity passes.
void BM_IslandSolve(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
    {
        hkpConstraintSolver::solveIslandSchemas(s.info, s.stream.data(), s.area.records(), s.temps.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.numSchemas * s.info.m_numSteps);
}
BENCHMARK(BM_IslandSolve);

void printNanoseconds(const hkBenchRatioReporter& r)
{
    r.printRatio("solve pass vs plain accumulator loop (schemas per second)", "BM_SolvePass",
                 "BM_PlainAccumulatorLoop");
    r.printRatio("island solve (per schema per pass) vs plain loop", "BM_IslandSolve", "BM_PlainAccumulatorLoop");
    printf("(nanoseconds per schema per pass = 1e9 / the items per second above)\n");
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printNanoseconds)

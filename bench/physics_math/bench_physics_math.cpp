// Throughput of the hot maths operations on batches, each beside a baseline of plain scalar structs
// doing the same arithmetic in the same run; the last lines print hk / plain ratios (medians when the
// run has repetitions). Where the compiler vectorises the plain loop across elements (-O3), the library's
// batched form (hkVector4Util) is the one to compare, and its ratio is printed beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "physics/base/math/hkRotation.h"
#include "physics/base/math/hkTransform.h"
#include "physics/base/math/hkVector4Util.h"

namespace
{
// Every input and output array holds this many elements, and runBatch multiplies by it to count
// items, so the reported rates are per element and not per pass over the batch.
constexpr int kBatch = 1024;

// Four floats with no SIMD type behind them. The w is carried along so that an element has as many
// floats as the four read from an hkVector4.
struct PlainVec
{
    float x, y, z, w;
};

// x, y and z hold the vector part and w the real part, in the same order as indices 0 to 3 of
// hkQuaternion, which is how Inputs fills it.
struct PlainQuat
{
    float x, y, z, w;
};

// Column storage like the library's, so both sides move the same bytes.
struct PlainTransform
{
    // Each entry is a column, not a row: c[1].x is row 0, column 1 of the rotation. plainRotate
    // and the quaternion conversion depend on this layout.
    PlainVec c[3];
    PlainVec t;
};

// Element i of a plain array holds the same numbers as element i of its library counterpart (a and
// pa, q and pq, ta and pta), so both sides of a ratio work on equal data. All the arrays have
// kBatch elements.
struct Inputs
{
    std::vector<hkVector4> a, b;
    std::vector<PlainVec> pa, pb;
    std::vector<hkQuaternion> q, q2;
    std::vector<PlainQuat> pq, pq2;
    std::vector<hkTransform> ta, tb;
    std::vector<PlainTransform> pta, ptb;

    Inputs()
    {
        // The fixed seed makes every benchmark, and every repeated run of the same build, see the
        // same inputs.
        std::mt19937 engine(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int i = 0; i < kBatch; ++i)
        {
            hkVector4 u(d(engine), d(engine), d(engine), d(engine)),
                v(d(engine), d(engine), d(engine), d(engine));
            a.push_back(u);
            b.push_back(v);
            // The plain copies are read back from the finished vectors instead of being drawn
            // again, which would advance the generator and give the two sides different numbers.
            pa.push_back({u(0), u(1), u(2), u(3)});
            pb.push_back({v(0), v(1), v(2), v(3)});
            hkQuaternion r, s;
            r.vec = u;
            // The conversion to a rotation in QuaternionToRotation_plain holds only for unit
            // quaternions, so the random four components are scaled to length one first.
            r.normalize();
            s.vec = v;
            s.normalize();
            q.push_back(r);
            q2.push_back(s);
            pq.push_back({r(0), r(1), r(2), r(3)});
            pq2.push_back({s(0), s(1), s(2), s(3)});
            // The two transforms swap roles: x takes its rotation from u and its translation from
            // v, y the other way round, so the products combine two different poses without
            // further draws.
            hkTransform x(r, v), y(s, u);
            ta.push_back(x);
            tb.push_back(y);
            pta.push_back(toPlain(x));
            ptb.push_back(toPlain(y));
        }
    }

    // Copies a transform column by column, including the fourth float of each column, which the
    // arithmetic here doesn't use but which keeps the plain copy a full image of the original.
    static PlainTransform toPlain(const hkTransform& t)
    {
        PlainTransform p;
        for (int c = 0; c < 3; ++c)
            p.c[c] = {t.rotation(0, c), t.rotation(1, c), t.rotation(2, c), t.rotation.cols[c](3)};
        p.t = {t.translation(0), t.translation(1), t.translation(2), t.translation(3)};
        return p;
    }
};

const Inputs& inputs()
{
    // Built once, on the first call, and then shared read-only by all benchmarks. Each benchmark
    // calls this before its timed loop, so the cost of filling the arrays stays out of the rates.
    static const Inputs in;
    return in;
}

// Times body, which must process one whole batch per call. The items are counted after the loop:
// 10 iterations report 10 x 1024 = 10,240 operations.
template<typename Body>
void runBatch(benchmark::State& state, Body body)
{
    for (auto _ : state)
    {
        body();
        // Works together with the DoNotOptimize(out.data()) in each body: that lets the output's
        // address escape, and this then forces the results to be written to memory, so the
        // compiler can't drop the loop as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// --- dot products --------------------------------------------------------------------------------

void Dot3_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    // Allocated once outside the timed loop and overwritten by each iteration, so that allocation
    // isn't measured. The other benchmarks do the same.
    std::vector<float> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i] = in.a[i].dot3(in.b[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

void Dot3_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<float> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainVec &a = in.pa[i], &b = in.pb[i];
                     // Only x, y and z enter the sum; the random w of the inputs is ignored, as a
                     // three-component dot product requires.
                     out[i] = a.x * b.x + a.y * b.y + a.z * b.z;
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void Dot3_batch(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<float> out(kBatch);
    runBatch(state,
             [&]
             {
                 // One call handles the whole batch, with the count as the last argument, so the
                 // loop over elements lies inside the library instead of here.
                 hkVector4Util::dot3(in.a.data(), in.b.data(), out.data(), kBatch);
                 benchmark::DoNotOptimize(out.data());
             });
}

// --- cross products ------------------------------------------------------------------------------

void Cross_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkVector4> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i].setCross(in.a[i], in.b[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

void Cross_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainVec> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainVec &a = in.pa[i], &b = in.pb[i];
                     // For a = (1, 0, 0) and b = (0, 1, 0) only the third term is non-zero, 1 * 1
                     // - 0 * 0, giving (0, 0, 1). The w is set to zero so that all four floats are
                     // written.
                     out[i] = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void Cross_batch(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkVector4> out(kBatch);
    runBatch(state,
             [&]
             {
                 hkVector4Util::cross(in.a.data(), in.b.data(), out.data(), kBatch);
                 benchmark::DoNotOptimize(out.data());
             });
}

// --- normalisation -------------------------------------------------------------------------------

void Normalize3_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkVector4> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     // normalize3 works in place and the inputs are shared and const, so each
                     // element is copied first. The copy also gives every iteration unnormalised
                     // data again, and its cost is part of the measured time.
                     out[i] = in.a[i];
                     out[i].normalize3();
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void Normalize3_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainVec> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainVec& a = in.pa[i];
                     float s = a.x * a.x + a.y * a.y + a.z * a.z;
                     // A zero vector gets the factor 0 and stays zero instead of dividing by zero.
                     // Otherwise (3, 0, 4) has s = 25 and f = 0.2, giving (0.6, 0, 0.8); w is
                     // scaled by the same factor without counting towards the length.
                     float f = s == 0.0f ? 0.0f : 1.0f / std::sqrt(s);
                     out[i] = {a.x * f, a.y * f, a.z * f, a.w * f};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void Normalize3_batch(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkVector4> out(kBatch);
    runBatch(state,
             [&]
             {
                 // The batched form also overwrites its argument, so the whole input is copied
                 // inside the timed body before each call.
                 std::copy(in.a.begin(), in.a.end(), out.begin());
                 hkVector4Util::normalize3(out.data(), kBatch);
                 benchmark::DoNotOptimize(out.data());
             });
}

// --- transforms ----------------------------------------------------------------------------------

void TransformMul_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkTransform> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i].setMul(in.ta[i], in.tb[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

// Sums the columns of a weighted by x, y and z of v. The translation of a and the w of v play no
// part, so the callers add the translation themselves where they need it.
inline PlainVec plainRotate(const PlainTransform& a, const PlainVec& v)
{
    return {a.c[0].x * v.x + a.c[1].x * v.y + a.c[2].x * v.z,
            a.c[0].y * v.x + a.c[1].y * v.y + a.c[2].y * v.z,
            a.c[0].z * v.x + a.c[1].z * v.y + a.c[2].z * v.z, 0.0f};
}

void TransformMul_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainTransform> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainTransform &a = in.pta[i], &b = in.ptb[i];
                     PlainTransform& r = out[i];
                     // The columns of the product's rotation are the columns of b's rotation, each
                     // rotated by a.
                     for (int c = 0; c < 3; ++c) r.c[c] = plainRotate(a, b.c[c]);
                     PlainVec t = plainRotate(a, b.t);
                     // The translation of b is rotated by a before a's own is added, so the result
                     // applies b first and then a. The w is taken over from a.
                     r.t = {t.x + a.t.x, t.y + a.t.y, t.z + a.t.z, a.t.w};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void TransformPoint_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkVector4> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i].setTransformedPos(in.ta[i], in.a[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

void TransformPoint_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainVec> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainTransform& t = in.pta[i];
                     PlainVec r = plainRotate(t, in.pa[i]);
                     // Rotation first, then translation; adding the translation before rotating
                     // would turn it as well.
                     out[i] = {r.x + t.t.x, r.y + t.t.y, r.z + t.t.z, 0.0f};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

// --- quaternions ---------------------------------------------------------------------------------

void QuaternionToRotation_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkRotation> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i].setFromQuaternion(in.q[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

void QuaternionToRotation_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainTransform> out(kBatch); // the rotation part only
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainQuat& q = in.pq[i];
                     // The doubled components save repeated factors of two in the nine entries
                     // below.
                     float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
                     PlainTransform& r = out[i];
                     // A quarter turn about z has z = w = 0.7071, so q.z * z2 and q.w * z2 are
                     // both 1 and this column becomes (1 - 1, 0 + 1, 0) = (0, 1, 0): the x axis
                     // turns onto y.
                     r.c[0] = {1.0f - (q.y * y2 + q.z * z2), q.x * y2 + q.w * z2, q.x * z2 - q.w * y2, 0.0f};
                     r.c[1] = {q.x * y2 - q.w * z2, 1.0f - (q.x * x2 + q.z * z2), q.y * z2 + q.w * x2, 0.0f};
                     r.c[2] = {q.x * z2 + q.w * y2, q.y * z2 - q.w * x2, 1.0f - (q.x * x2 + q.y * y2), 0.0f};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void QuaternionToRotation_batch(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkRotation> out(kBatch);
    runBatch(state,
             [&]
             {
                 hkVector4Util::setRotationsFromQuaternions(in.q.data(), out.data(), kBatch);
                 benchmark::DoNotOptimize(out.data());
             });
}

void QuaternionMul_hk(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkQuaternion> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i) out[i].setMul(in.q[i], in.q2[i]);
                 benchmark::DoNotOptimize(out.data());
             });
}

void QuaternionMul_plain(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<PlainQuat> out(kBatch);
    runBatch(state,
             [&]
             {
                 for (int i = 0; i < kBatch; ++i)
                 {
                     const PlainQuat &a = in.pq[i], &b = in.pq2[i];
                     // The vector part is a.w * b + b.w * a plus the cross product of a and b, and
                     // the real part is a.w * b.w minus their dot product. The cross product makes
                     // the order of the operands matter.
                     out[i] = {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
                               a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
                               a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
                               a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
                 }
                 benchmark::DoNotOptimize(out.data());
             });
}

void QuaternionMul_batch(benchmark::State& state)
{
    const Inputs& in = inputs();
    std::vector<hkQuaternion> out(kBatch);
    runBatch(state,
             [&]
             {
                 hkVector4Util::mulQuaternions(in.q.data(), in.q2.data(), out.data(), kBatch);
                 benchmark::DoNotOptimize(out.data());
             });
}

// Prints every run as the console does and keeps the rates for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // The library calls this as results arrive, possibly many times in a run, so the rates are
    // gathered in the maps and the ratios have to wait for printRatios.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            auto it = run.counters.find("items_per_second");
            // Runs without a throughput counter have nothing to compare and are only printed.
            if (it == run.counters.end()) continue;
            // The bare function name, without suffixes such as the repetition count, so that
            // printRatios can match benchmarks by their endings.
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate)
            {
                // Other aggregates, such as the mean and the standard deviation, are left out:
                // under the same key they would replace the median.
                if (run.aggregate_name == "median") m_medians[name] = it->second.value;
            }
            else
            {
                // With repetitions each one overwrites the last under the same name; the median,
                // once reported, takes precedence in rates().
                m_rates[name] = it->second.value;
            }
        }
    }

    // Call it after the benchmarks have run. The _plain entries drive the table, so an operation
    // whose plain version was filtered out gets no row.
    void printRatios() const
    {
        std::printf("\n%s on %u cores\n", m_medians.empty() ? "one run each" : "medians of the repetitions",
                    std::thread::hardware_concurrency());
        std::printf("operation              hk ops/s   batch ops/s   plain ops/s  hk/plain  batch/plain\n");
        for (const auto& entry : rates())
        {
            const std::string& name = entry.first;
            const std::string suffix = "_plain";
            // The length test comes first because the subtraction in the next condition would wrap
            // around for names shorter than the suffix. "Dot3_plain" has 10 characters and the
            // suffix 6, which leaves "Dot3" as the operation.
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string op = name.substr(0, name.size() - suffix.size());
            const double plain = entry.second;
            const double hk = rate(op + "_hk"), batch = rate(op + "_batch");
            std::printf("%-20s %11.3e %13.3e %13.3e %9.2f", op.c_str(), hk, batch, plain, hk / plain);
            // A rate of zero means that no batched version ran, as for the transforms, which have
            // none; a dash then ends the row that the previous printf left open.
            if (batch > 0.0)
                std::printf(" %12.2f\n", batch / plain);
            else
                std::printf(" %12s\n", "-");
        }
    }

private:
    // Starts from the single runs and lets the medians replace entries of the same name, so a
    // median wins wherever there is one.
    std::map<std::string, double> rates() const
    {
        std::map<std::string, double> all = m_rates;
        for (const auto& [name, value] : m_medians) all[name] = value;
        return all;
    }
    // Returns 0 for a benchmark that didn't run, which printRatios relies on to recognise a
    // missing batched version.
    double rate(const std::string& name) const
    {
        const std::map<std::string, double> all = rates();
        auto it = all.find(name);
        return it == all.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_rates;
    std::map<std::string, double> m_medians;
};
} // namespace

// The macro registers each function under its own name, and the reporter pairs them by the endings
// _hk, _plain and _batch. A new operation needs a _plain version to appear in the closing table.
BENCHMARK(Dot3_hk);
BENCHMARK(Dot3_plain);
BENCHMARK(Dot3_batch);
BENCHMARK(Cross_hk);
BENCHMARK(Cross_plain);
BENCHMARK(Cross_batch);
BENCHMARK(Normalize3_hk);
BENCHMARK(Normalize3_plain);
BENCHMARK(Normalize3_batch);
BENCHMARK(TransformMul_hk);
BENCHMARK(TransformMul_plain);
BENCHMARK(TransformPoint_hk);
BENCHMARK(TransformPoint_plain);
BENCHMARK(QuaternionToRotation_hk);
BENCHMARK(QuaternionToRotation_plain);
BENCHMARK(QuaternionToRotation_batch);
BENCHMARK(QuaternionMul_hk);
BENCHMARK(QuaternionMul_plain);
BENCHMARK(QuaternionMul_batch);

int main(int argc, char** argv)
{
    // Takes the library's own options out of the command line, and must come before the run so
    // that filters and repetition counts take effect.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter puts it in place of the default console output; it prints the usual
    // lines itself and still holds the collected rates when the run ends.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

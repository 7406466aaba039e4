// A console reporter that also keeps each benchmark's items per second, so that a program can print its
// results as ratios against a baseline measured in the same run. A benchmark run in repetitions shows, and
// is compared by, the median of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class hkBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs)
        {
            if (run.repetitions > 1 && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                continue;
            shown.push_back(run);
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            benchmark::BenchmarkName name = run.run_name;
            name.repetitions.clear();
            m_rates[name.str()] = it->second;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Whether the run (by name, without repetitions) was measured.
    bool hasRun(const std::string& run) const { return m_rates.count(run) != 0; }

    // Prints "label: ratio" of the two runs' rates (how many times faster the first is); nothing when either
    // did not run (filtered out).
    void printRatio(const char* label, const std::string& run, const std::string& baseline) const
    {
        auto a = m_rates.find(run);
        auto b = m_rates.find(baseline);
        if (a == m_rates.end() || b == m_rates.end() || b->second <= 0) return;
        printf("%-60s %6.2fx  (%.3g vs %.3g items/s)\n", label, a->second / b->second, a->second, b->second);
    }

private:
    std::map<std::string, double> m_rates;
};

// The arguments with the given ones in front, so that the command line can still override them.
inline std::vector<char*> hkBenchArguments(int argc, char** argv, std::vector<const char*> defaults)
{
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (const char* d : defaults) args.push_back(const_cast<char*>(d));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return args;
}

#define HK_BENCH_MAIN_WITH_RATIOS(PRINT_RATIOS) HK_BENCH_MAIN_WITH_RATIOS_AND_FLAGS(PRINT_RATIOS, {})

// The same with default flags, e.g. repetitions in random order so that a change of the machine's speed
// during the run weighs on every benchmark alike.
#define HK_BENCH_MAIN_WITH_RATIOS_AND_FLAGS(PRINT_RATIOS, ...)                                               \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        std::vector<char*> args = hkBenchArguments(argc, argv, __VA_ARGS__);                                 \
        argc = int(args.size()) - 1;                                                                         \
        argv = args.data();                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                    \
        hkBenchRatioReporter reporter;                                                                       \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                        \
        printf("\nRatios (higher is better for the first):\n");                                              \
        PRINT_RATIOS(reporter);                                                                              \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }

// A console reporter that also keeps each benchmark's items per second, so that a program can print its
// results as ratios against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class hkBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) m_rates[run.benchmark_name()] = it->second;
        }
    }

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

#define HK_BENCH_MAIN_WITH_RATIOS(PRINT_RATIOS)                                                              \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                    \
        hkBenchRatioReporter reporter;                                                                       \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                        \
        printf("\nRatios (higher is better for the first):\n");                                              \
        PRINT_RATIOS(reporter);                                                                              \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }

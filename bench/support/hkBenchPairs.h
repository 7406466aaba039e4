// Runs benchmarks as pairs, a line and its baseline (ours and a peer's on the same data), back to back: in
// each of several rounds every pair runs once, pairs in random order and the two sides of a pair in random
// order, and a pair's ratio (the line's time over the baseline's) is the median of its rounds' ratios. On a
// machine whose speed changes from one minute to the next (other work on the other cores, the share of the
// last-level cache they leave), two sides timed seconds apart see the same machine, where two sides timed at
// random moments of a long run, each as the median of its own repetitions, each see a different one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

struct hkBenchPair
{
    std::string label;    // what the ratio line says
    std::string run;      // the benchmark measured (its full name)
    std::string baseline; // the benchmark it is compared with, or empty
};

// Keeps every run's rate and counters, and shows the context once.
class hkBenchPairReporter : public benchmark::ConsoleReporter
{
public:
    struct Result
    {
        std::vector<double> rates; // items per second, one per round
        std::vector<double> times; // adjusted real time per iteration, in the run's unit
        const char* unit = "ns";
        std::map<std::string, double> counters; // the last round's, rates left out
    };

    bool ReportContext(const Context& context) override
    {
        if (m_contextShown) return true;
        m_contextShown = true;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            // Repetitions asked for on the command line count as rounds of their own; their aggregates do
            // not.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Result& r = m_results[run.benchmark_name()];
            auto rate = run.counters.find("items_per_second");
            r.rates.push_back(rate == run.counters.end() ? 0.0 : double(rate->second));
            r.times.push_back(run.GetAdjustedRealTime());
            r.unit = benchmark::GetTimeUnitString(run.time_unit);
            for (const auto& c : run.counters)
                if (c.first != "items_per_second") r.counters[c.first] = c.second;
        }
    }

    const Result* find(const std::string& name) const
    {
        auto it = m_results.find(name);
        return it == m_results.end() ? nullptr : &it->second;
    }

private:
    bool m_contextShown = false;
    std::map<std::string, Result> m_results;
};

inline double hkBenchMedian(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Whether a benchmark name passes --benchmark_filter as the library reads it (a leading '-' negates).
inline bool hkBenchSelected(const std::string& filter, const std::string& name)
{
    if (filter.empty() || filter == "all") return true;
    const bool negative = filter[0] == '-';
    const std::regex re(negative ? filter.substr(1) : filter, std::regex::extended);
    return std::regex_search(name, re) != negative;
}

// A filter that matches exactly one benchmark name.
inline std::string hkBenchExactFilter(const std::string& name)
{
    std::string out = "^";
    for (char c : name)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

// Runs the pairs one of whose sides passes the command line's filter, `rounds` times each, then prints each
// side's medians and each pair's ratio: the median over rounds of the run's time over the baseline's (below
// 1: the run is the faster), with the two sides' median rates (baseline first) and the rounds' range. The
// order is drawn from `seed`, so that two runs of a program take the same.
inline void hkBenchRunPairs(const std::vector<hkBenchPair>& pairs, int rounds, unsigned seed,
                            const char* ratioTitle)
{
    const std::string filter = benchmark::GetBenchmarkFilter();
    std::vector<int> chosen;
    for (int i = 0; i < int(pairs.size()); ++i)
        if (hkBenchSelected(filter, pairs[size_t(i)].run) ||
            (!pairs[size_t(i)].baseline.empty() && hkBenchSelected(filter, pairs[size_t(i)].baseline)))
            chosen.push_back(i);
    hkBenchPairReporter reporter;
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round)
    {
        std::shuffle(chosen.begin(), chosen.end(), rng);
        for (int i : chosen)
        {
            const hkBenchPair& pair = pairs[size_t(i)];
            std::vector<const std::string*> sides = {&pair.run};
            if (!pair.baseline.empty()) sides.push_back(&pair.baseline);
            if (sides.size() == 2 && (rng() & 1)) std::swap(sides[0], sides[1]);
            for (const std::string* side : sides)
                benchmark::RunSpecifiedBenchmarks(&reporter, hkBenchExactFilter(*side));
        }
    }

    printf("%-60s %14s %14s  %s\n", "benchmark (median of rounds)", "time", "items/s", "counters");
    std::vector<int> shown(chosen);
    std::sort(shown.begin(), shown.end());
    for (int i : shown)
        for (const std::string* side : {&pairs[size_t(i)].baseline, &pairs[size_t(i)].run})
        {
            const hkBenchPairReporter::Result* r = side->empty() ? nullptr : reporter.find(*side);
            if (!r) continue;
            printf("%-60s %11.4g %-2s %14.4g ", side->c_str(), hkBenchMedian(r->times), r->unit,
                   hkBenchMedian(r->rates));
            for (const auto& c : r->counters) printf(" %s=%.4g", c.first.c_str(), c.second);
            printf("\n");
        }

    printf("\nRatios (median of %d paired rounds):\n%s\n", rounds, ratioTitle);
    for (int i : shown)
    {
        const hkBenchPair& pair = pairs[size_t(i)];
        const hkBenchPairReporter::Result* a = reporter.find(pair.baseline);
        const hkBenchPairReporter::Result* b = reporter.find(pair.run);
        if (!a || !b) continue;
        std::vector<double> ratios;
        for (size_t k = 0; k < a->rates.size() && k < b->rates.size(); ++k)
            if (b->rates[k] > 0) ratios.push_back(a->rates[k] / b->rates[k]);
        if (ratios.empty()) continue;
        std::vector<double> sorted(ratios);
        std::sort(sorted.begin(), sorted.end());
        printf("%-60s %6.2fx  (%.3g vs %.3g items/s; rounds %.2f-%.2f)\n", pair.label.c_str(),
               hkBenchMedian(ratios), hkBenchMedian(a->rates), hkBenchMedian(b->rates), sorted.front(),
               sorted.back());
    }
}

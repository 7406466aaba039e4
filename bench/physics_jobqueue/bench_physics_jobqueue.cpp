// Job-queue throughput with 1, 2 and 4 threads on jobs of no work and of about 5, 20 and 100 microseconds
// of arithmetic: each round queues a batch of jobs, and the calling thread and its helpers take and run
// them until each is told that all work is done. The ratios compare the threads' throughput with one
// thread's on the same jobs (medians of the repetitions), after the number of cores the run had. On a
// machine that other work also keeps busy those ratios fall with the cores left free, so each is also
// given against the same jobs split evenly among the same threads without a queue (started and ended the
// same way): the share of the ideal that the queue keeps. On a shared machine run it with
// --benchmark_enable_random_interleaving=true and several repetitions, so that both sides see the same load.
#include "bench/support/hkBenchRatio.h"
#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/base/thread/hkSemaphore.h"
#include "tests/support/hkTestMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

const int kJobsPerRound = 512;
const int kWorkMicroseconds[] = {0, 5, 20, 100};

// Iterations of the work loop that take one microsecond on this machine, measured once on one thread.
double iterationsPerMicrosecond();

// A dependent chain of float operations that the compiler cannot remove or shorten.
__attribute__((noinline)) float work(int iterations, float seed)
{
    float x = seed;
    for (int i = 0; i < iterations; ++i) x = x * 0.999999f + 0.5f;
    return x;
}

double iterationsPerMicrosecond()
{
    static const double rate = []
    {
        const int iterations = 2000000;
        double best = 0.0;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(work(iterations, 1.0f));
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, iterations / us);
        }
        return best;
    }();
    return rate;
}

void drain(hkJobQueue& queue, int threadType, int iterations)
{
    hkJobQueueEntry job;
    hkJobQueue::JobStatus status = queue.getNextJob(threadType, job);
    float sink = 0.0f;
    while (status == hkJobQueue::GOT_NEXT_JOB)
    {
        sink += work(iterations, float(job.m_data[0]));
        status = queue.finishJobAndGetNextJob(threadType, &job, job);
    }
    benchmark::DoNotOptimize(sink);
}

void BM_JobQueue(benchmark::State& state)
{
    const int numThreads = int(state.range(0));
    const int iterations = int(state.range(1) * iterationsPerMicrosecond());
    hkScopedTestMemory memory;
    hkSemaphore external(0, 1000);
    hkJobQueue queue(&external);
    queue.setQueueCapacity(kJobsPerRound);

    std::vector<hkJobQueueEntry> records(kJobsPerRound);
    std::vector<const hkJobQueueEntry*> jobs;
    for (int i = 0; i < kJobsPerRound; ++i)
    {
        records[i] = {};
        records[i].m_data[0] = hkUint32(i);
        jobs.push_back(&records[i]);
    }

    // Helpers run one round each time they are started.
    hkSemaphore start(0, 1000);
    hkSemaphore done(0, 1000);
    std::atomic<bool> quit{false};
    std::vector<std::thread> helpers;
    for (int t = 1; t < numThreads; ++t)
    {
        helpers.emplace_back(
            [&, t]
            {
                hkScopedThreadMemory local(&memory.pool());
                for (;;)
                {
                    start.acquire();
                    if (quit) return;
                    drain(queue, t % 2, iterations);
                    done.release();
                }
            });
    }

    for (auto _ : state)
    {
        queue.addJobs(jobs.data(), kJobsPerRound, true, 0);
        start.release(numThreads - 1);
        drain(queue, 2, iterations);
        for (int t = 1; t < numThreads; ++t) done.acquire();
    }
    quit = true;
    start.release(numThreads - 1);
    for (std::thread& h : helpers) h.join();
    state.SetItemsProcessed(state.iterations() * kJobsPerRound);
    state.counters["job_us"] = double(state.range(1));
}

// The ideal the queue is measured against: each thread runs its fixed share of the round's jobs.
void BM_StaticSplit(benchmark::State& state)
{
    const int numThreads = int(state.range(0));
    const int iterations = int(state.range(1) * iterationsPerMicrosecond());
    const int share = kJobsPerRound / numThreads;
    const auto runShare = [&](int t)
    {
        float sink = 0.0f;
        for (int i = 0; i < share; ++i) sink += work(iterations, float(t * share + i));
        benchmark::DoNotOptimize(sink);
    };
    hkSemaphore start(0, 1000);
    hkSemaphore done(0, 1000);
    std::atomic<bool> quit{false};
    std::vector<std::thread> helpers;
    for (int t = 1; t < numThreads; ++t)
    {
        helpers.emplace_back(
            [&, t]
            {
                for (;;)
                {
                    start.acquire();
                    if (quit) return;
                    runShare(t);
                    done.release();
                }
            });
    }
    for (auto _ : state)
    {
        start.release(numThreads - 1);
        runShare(0);
        for (int t = 1; t < numThreads; ++t) done.acquire();
    }
    quit = true;
    start.release(numThreads - 1);
    for (std::thread& h : helpers) h.join();
    state.SetItemsProcessed(state.iterations() * kJobsPerRound);
}

void jobQueueArguments(benchmark::internal::Benchmark* b)
{
    for (int us : kWorkMicroseconds)
        for (int threads : {1, 2, 4}) b->Args({threads, us});
}

BENCHMARK(BM_JobQueue)->Apply(jobQueueArguments)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StaticSplit)
    ->Apply(jobQueueArguments)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                        : int(std::thread::hardware_concurrency());
}

void printRatios(const hkBenchRatioReporter& r)
{
    printf("cores available: %d (of %u); one microsecond of work = %.0f loop iterations\n", coresAvailable(),
           std::thread::hardware_concurrency(), iterationsPerMicrosecond());
    for (int us : kWorkMicroseconds)
    {
        const std::string suffix = "/" + std::to_string(us) + "/repeats:5/real_time_median";
        const std::string one = "BM_JobQueue/1" + suffix;
        for (int threads : {2, 4})
        {
            const std::string label = "job queue, " + std::to_string(us) + " us jobs, " +
                                      std::to_string(threads) + " threads vs 1 thread";
            r.printRatio(label.c_str(), "BM_JobQueue/" + std::to_string(threads) + suffix, one);
        }
    }
    for (int us : kWorkMicroseconds)
    {
        const std::string suffix = "/4/" + std::to_string(us) + "/repeats:5/real_time_median";
        const std::string label = "job queue, " + std::to_string(us) + " us jobs, 4 threads vs an even split";
        r.printRatio(label.c_str(), "BM_JobQueue" + suffix, "BM_StaticSplit" + suffix);
    }
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

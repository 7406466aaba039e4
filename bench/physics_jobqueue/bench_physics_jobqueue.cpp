// Job-queue throughput of empty jobs with 1, 2 and 4 threads: each round queues a batch of jobs, and the
// calling thread and its helpers take and finish them until each is told that all work is done.
#include "bench/support/hkBenchRatio.h"
#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/base/thread/hkSemaphore.h"
#include "tests/support/hkTestMemory.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{

const int kJobsPerRound = 1024;

void drain(hkJobQueue& queue, int threadType)
{
    hkJobQueueEntry job;
    hkJobQueue::JobStatus status = queue.getNextJob(threadType, job);
    while (status == hkJobQueue::GOT_NEXT_JOB) status = queue.finishJobAndGetNextJob(threadType, &job, job);
}

void BM_JobQueue(benchmark::State& state)
{
    const int numThreads = int(state.range(0));
    hkScopedTestMemory memory;
    hkSemaphore external(0, 1000);
    hkJobQueue queue(&external);
    queue.setQueueCapacity(kJobsPerRound);

    hkJobQueueEntry job = {};
    std::vector<const hkJobQueueEntry*> jobs(kJobsPerRound, &job);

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
                    drain(queue, t % 2);
                    done.release();
                }
            });
    }

    for (auto _ : state)
    {
        queue.addJobs(jobs.data(), kJobsPerRound, true, 0);
        start.release(numThreads - 1);
        drain(queue, 2);
        for (int t = 1; t < numThreads; ++t) done.acquire();
    }
    quit = true;
    start.release(numThreads - 1);
    for (std::thread& h : helpers) h.join();
    state.SetItemsProcessed(state.iterations() * kJobsPerRound);
}

BENCHMARK(BM_JobQueue)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void printRatios(const hkBenchRatioReporter& r)
{
    r.printRatio("job queue, 2 threads vs 1 thread", "BM_JobQueue/2/repeats:5/real_time_median",
                 "BM_JobQueue/1/repeats:5/real_time_median");
    r.printRatio("job queue, 4 threads vs 1 thread", "BM_JobQueue/4/repeats:5/real_time_median",
                 "BM_JobQueue/1/repeats:5/real_time_median");
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

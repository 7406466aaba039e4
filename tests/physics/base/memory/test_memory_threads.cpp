// Thread memories of several threads over one pool.
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{

// A thread that keeps its thread memory, and so its lane of the pool, between the jobs it is given.
class Worker
{
public:
    explicit Worker(hkPoolMemory& pool)
        : m_thread(
              [this, &pool]
              {
                  hkScopedThreadMemory local(&pool);
                  serve(local.threadMemory());
              })
    {
    }
    ~Worker()
    {
        run(nullptr);
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the job on the worker and waits for it; null ends the worker.
    void run(std::function<void(hkThreadMemory&)> job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = std::move(job);
        m_quit = !m_job;
        m_pending = true;
        m_changed.notify_all();
        if (!m_quit) m_changed.wait(lock, [this] { return !m_pending; });
    }

private:
    void serve(hkThreadMemory& tm)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_changed.wait(lock, [this] { return m_pending; });
            if (m_quit) return;
            m_job(tm);
            m_pending = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void(hkThreadMemory&)> m_job;
    bool m_pending = false;
    bool m_quit = false;
    std::thread m_thread;
};

std::set<uintptr_t> cacheLinesOf(const std::vector<void*>& blocks, int size)
{
    std::set<uintptr_t> lines;
    const uintptr_t rowSize = uintptr_t(hkMemoryRows::getRowSize(hkMemoryRows::getRow(size)));
    for (void* b : blocks)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(b);
        for (uintptr_t line = a / 64; line <= (a + rowSize - 1) / 64; ++line) lines.insert(line);
    }
    return lines;
}

bool shareALine(const std::vector<void*>& a, const std::vector<void*>& b, int size)
{
    std::set<uintptr_t> linesOfA = cacheLinesOf(a, size);
    for (uintptr_t line : cacheLinesOf(b, size))
        if (linesOfA.count(line)) return true;
    return false;
}

void allocateInto(hkThreadMemory& tm, std::vector<void*>& held, int count, int size)
{
    for (int i = 0; i < count; ++i) held.push_back(tm.allocateChunk(size, 0));
}

// Frees every other held block, so that what goes back is scattered over the cache lines the thread keeps,
// and hands the thread's cached blocks back to the pool.
void freeEveryOther(hkThreadMemory& tm, std::vector<void*>& held, int size)
{
    std::vector<void*> kept;
    for (size_t i = 0; i < held.size(); ++i)
    {
        if (i % 2)
            tm.deallocateChunk(held[i], size, 0);
        else
            kept.push_back(held[i]);
    }
    held.swap(kept);
    tm.releaseCachedMemory();
}

// Blocks of two threads in one cache line make each thread wait for the line whenever the other has
// written it. Neither fresh carving nor blocks handed back and taken again may put them there (as long as
// what a thread hands back stays below the amount from which its lane feeds the others).
TEST(hkThreadMemoryThreads, TwoThreadsNeverGetBlocksOfOneCacheLine)
{
    hkScopedTestMemory memory;
    for (int size : {8, 16, 24, 40, 48, 96, 150, 200})
    {
        Worker a(memory.pool());
        Worker b(memory.pool());
        std::vector<void*> heldByA, heldByB;
        a.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByA, 4, size); });
        b.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByB, 4, size); });
        for (int round = 0; round < 3; ++round)
        {
            a.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByA, 8, size); });
            b.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByB, 8, size); });
            a.run([&](hkThreadMemory& tm) { freeEveryOther(tm, heldByA, size); });
            b.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByB, 4, size); });
            b.run([&](hkThreadMemory& tm) { freeEveryOther(tm, heldByB, size); });
            a.run([&](hkThreadMemory& tm) { allocateInto(tm, heldByA, 4, size); });
        }
        EXPECT_FALSE(shareALine(heldByA, heldByB, size)) << size;
        a.run(
            [&](hkThreadMemory& tm)
            {
                for (void* p : heldByA) tm.deallocateChunk(p, size, 0);
            });
        b.run(
            [&](hkThreadMemory& tm)
            {
                for (void* p : heldByB) tm.deallocateChunk(p, size, 0);
            });
    }
}

// What a live thread hands back waits for that thread; once the thread has ended, its blocks serve the
// others before any new memory does.
TEST(hkThreadMemoryThreads, BlocksHandedBackWaitForTheirThreadUntilItEnds)
{
    hkScopedTestMemory memory;
    const int size = 64;
    std::vector<void*> handedBack;
    {
        Worker a(memory.pool());
        a.run(
            [&](hkThreadMemory& tm)
            {
                allocateInto(tm, handedBack, 24, size);
                for (void* p : handedBack) tm.deallocateChunk(p, size, 0);
                tm.releaseCachedMemory();
            });
        std::vector<void*> mine;
        allocateInto(memory.threadMemory(), mine, 24, size);
        for (void* p : mine) EXPECT_EQ(std::count(handedBack.begin(), handedBack.end(), p), 0);
        for (void* p : mine) memory.threadMemory().deallocateChunk(p, size, 0);
        memory.threadMemory().releaseCachedMemory();
    }
    const int pages = memory.pool().getNumPages();
    std::vector<void*> mine;
    allocateInto(memory.threadMemory(), mine, 48, size);
    EXPECT_EQ(memory.pool().getNumPages(), pages);
    int reused = 0;
    for (void* p : mine) reused += int(std::count(handedBack.begin(), handedBack.end(), p));
    EXPECT_EQ(reused, 24);
    for (void* p : mine) memory.threadMemory().deallocateChunk(p, size, 0);
}

// One thread allocates what another frees: the freeing thread's lane fills up and must feed the allocating
// thread, or every round would take new pages.
TEST(hkThreadMemoryThreads, ALaneHoldingMuchOfARowFeedsTheOtherThreads)
{
    hkScopedTestMemory memory;
    const int size = 64;
    Worker producer(memory.pool());
    Worker consumer(memory.pool());
    int pagesAfterFirstRound = 0;
    for (int round = 0; round < 6; ++round)
    {
        std::vector<void*> blocks;
        producer.run([&](hkThreadMemory& tm) { allocateInto(tm, blocks, 400, size); });
        consumer.run(
            [&](hkThreadMemory& tm)
            {
                for (void* p : blocks) tm.deallocateChunk(p, size, 0);
            });
        if (round == 0) pagesAfterFirstRound = memory.pool().getNumPages();
    }
    EXPECT_EQ(memory.pool().getNumPages(), pagesAfterFirstRound);
    EXPECT_LE(memory.pool().getNumPages(), 2 * (400 * size / hkMemoryRows::PAGE_PAYLOAD + 1));
}

TEST(hkThreadMemoryThreads, ABlockFreedOnAnotherThreadJoinsThatThreadsLists)
{
    hkScopedTestMemory memory;
    const int row = hkMemoryRows::getRow(200);
    std::vector<void*> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(memory.threadMemory().allocateChunk(200, 0));
    int cachedHere = memory.threadMemory().getNumCachedBlocks(row);

    std::thread other(
        [&]
        {
            hkScopedThreadMemory local(&memory.pool());
            for (void* b : blocks) local.threadMemory().deallocateChunk(b, 200, 0);
            EXPECT_EQ(local.threadMemory().getNumCachedBlocks(row), 12);
            void* again = local.threadMemory().allocateChunk(200, 0);
            EXPECT_EQ(again, blocks.back()); // the most recently freed block comes first
            local.threadMemory().deallocateChunk(again, 200, 0);
        });
    other.join();
    EXPECT_EQ(memory.threadMemory().getNumCachedBlocks(row), cachedHere);
    memory.threadMemory().releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0); // the other thread's memory gave its blocks back as it went
}

// Four threads allocate and free mixed sizes, handing a share of their blocks to each other, while one of
// them collects garbage now and then. Every byte must come back and no block may be handed out twice.
TEST(hkThreadMemoryThreads, MixedTrafficOnFourThreadsBalancesOut)
{
    hkScopedTestMemory memory;
    struct Block
    {
        unsigned char* p;
        int size;
        unsigned char tag;
    };
    std::mutex exchangeLock;
    std::vector<Block> exchange;

    auto work = [&](int seed)
    {
        hkScopedThreadMemory local(&memory.pool());
        hkThreadMemory& tm = local.threadMemory();
        std::mt19937 random{unsigned(seed)};
        std::vector<Block> mine;
        for (int step = 0; step < 4000; ++step)
        {
            int choice = int(random() % 10);
            if (choice < 5 || mine.empty())
            {
                int size = int(random() % 600) + (random() % 20 == 0 ? 3000 : 0);
                Block b{static_cast<unsigned char*>(tm.allocateChunk(size, 0)), size,
                        static_cast<unsigned char>(random())};
                if (size) memset(b.p, b.tag, size_t(size));
                mine.push_back(b);
            }
            else if (choice < 9)
            {
                size_t i = random() % mine.size();
                Block b = mine[i];
                mine[i] = mine.back();
                mine.pop_back();
                for (int k = 0; k < b.size; ++k) ASSERT_EQ(b.p[k], b.tag);
                if (random() % 3 == 0)
                {
                    std::lock_guard<std::mutex> lock(exchangeLock);
                    exchange.push_back(b);
                }
                else
                {
                    tm.deallocateChunk(b.p, b.size, 0);
                }
            }
            else
            {
                std::vector<Block> taken;
                {
                    std::lock_guard<std::mutex> lock(exchangeLock);
                    taken.swap(exchange);
                }
                for (const Block& b : taken)
                {
                    for (int k = 0; k < b.size; ++k) ASSERT_EQ(b.p[k], b.tag);
                    tm.deallocateChunk(b.p, b.size, 0);
                }
                if (seed == 1 && step % 500 == 0) memory.pool().garbageCollect();
            }
        }
        for (const Block& b : mine) tm.deallocateChunk(b.p, b.size, 0);
    };

    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();
    for (const Block& b : exchange) memory.threadMemory().deallocateChunk(b.p, b.size, 0);
    memory.threadMemory().releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0);
    memory.pool().garbageCollect();
    EXPECT_EQ(memory.pool().getNumPages(), 0);
}

} // namespace

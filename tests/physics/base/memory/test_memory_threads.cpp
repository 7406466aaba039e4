// Thread memories of several threads over one pool.
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{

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

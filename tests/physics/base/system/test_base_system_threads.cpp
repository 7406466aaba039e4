/*
 * Starts the base system on the main thread and lets four workers each set up, use and clear their
 * own thread memory and monitor stream over one shared pool. The order matters: a worker clears
 * its state before it ends, and the main thread joins them all before it quits the system.
 */
#include "physics/base/container/hkArray.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/system/hkBaseSystem.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// Stands in as init's report function, since this test looks at no messages.
void ignore(const char*, void*) {}

TEST(hkBaseSystem, EachWorkerThreadSetsUpAndClearsItsOwnState)
{
    hkPoolMemory* pool = new hkPoolMemory();
    hkThreadMemory* mainThreadMemory = new hkThreadMemory(pool);
    ASSERT_EQ(hkBaseSystem::init(pool, mainThreadMemory, &ignore, nullptr), HK_SUCCESS);
    mainThreadMemory->removeReference();
    pool->removeReference();

    std::vector<std::thread> workers;
    // Each worker adds to its own element and the vector is not resized meanwhile, so no lock is
    // needed.
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        workers.emplace_back(
            [t, &sums, pool]
            {
                // The main thread has its instance installed, yet a new thread sees none: the
                // pointer is kept per thread.
                EXPECT_EQ(hkThreadMemory::getInstancePtr(), nullptr);
                hkThreadMemory* memory = new hkThreadMemory(pool);
                hkBaseSystem::initThread(memory);
                memory->removeReference();
                EXPECT_NE(hkMonitorStream::getInstancePtr(), nullptr);
                {
                    // The block ends the array's life before the thread's memory is cleared, so
                    // its storage is returned while that memory is still installed.
                    hkArray<int> values;
                    for (int i = 0; i < 1000; ++i) values.pushBack(i * t);
                    for (int v : values) sums[size_t(t)] += v;
                }
                hkBaseSystem::clearThreadResources();
                EXPECT_EQ(hkThreadMemory::getInstancePtr(), nullptr);
                EXPECT_EQ(hkMonitorStream::getInstancePtr(), nullptr);
            });
    }
    for (std::thread& w : workers) w.join();
    // 0 to 999 add up to 499500, and worker t scales that by t.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(sums[size_t(t)], 499500 * t);
    EXPECT_FALSE(hkBaseSystem::quit());
}

} // namespace

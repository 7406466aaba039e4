#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

// Two threads add, move and remove their own objects in one broad phase, each call behind the lock.
TEST(hkp3AxisSweepThreads, TwoThreadsBehindTheLock)
{
    hkScopedTestMemory memory;
    hkp3AxisSweep* bp = hkpCreateTestSweep(100.0f, 8);
    bp->enableMultiThreading(4000);
    bp->enableMultiThreading(4000); // a second call keeps the one lock
    ASSERT_NE(bp->getCriticalSection(), nullptr);
    const int perThread = 150;
    std::vector<hkpTypedBroadPhaseHandle> handles(2 * perThread);

    auto work = [&](int t)
    {
        hkScopedThreadMemory threadMemory(&memory.pool());
        std::mt19937 rng(unsigned(100 + t));
        hkArray<hkpBroadPhasePair> added, removed;
        for (int i = 0; i < perThread; ++i)
        {
            hkAabb box = hkpRandomBox(rng, 90.0f, 10.0f);
            bp->lock();
            bp->addObject(&handles[size_t(t * perThread + i)], box, added);
            bp->unlock();
        }
        for (int round = 0; round < 20; ++round)
        {
            for (int i = 0; i < perThread; i += 3)
            {
                hkpBroadPhaseHandle* h = &handles[size_t(t * perThread + i)];
                hkAabb box = hkpRandomBox(rng, 90.0f, 10.0f);
                bp->lock();
                bp->updateAabbs(&h, &box, 1, added, removed);
                bp->unlock();
            }
        }
        for (int i = 0; i < perThread; i += 2)
        {
            bp->lock();
            bp->removeObject(&handles[size_t(t * perThread + i)], removed);
            bp->unlock();
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();

    const char* why = "";
    EXPECT_TRUE(bp->isConsistent(&why)) << why;
    EXPECT_EQ(bp->getNumObjects(), bp->getNumMarkers() + perThread);
    std::vector<int> live;
    for (int i = 0; i < 2 * perThread; ++i)
        if (i % perThread % 2) live.push_back(i);
    // Every object re-queried sees exactly its brute-force partners.
    auto expected = hkpBruteForcePairs(*bp, handles.data(), live);
    std::set<hkpTestPair> got;
    for (int i : live)
    {
        hkArray<hkpBroadPhasePair> pairs;
        bp->reQuerySingleObject(&handles[size_t(i)], pairs);
        for (int k = 0; k < pairs.getSize(); ++k)
            got.insert(hkpMakeTestPair(
                i, int(static_cast<hkpTypedBroadPhaseHandle*>(pairs[k].m_b) - handles.data())));
    }
    EXPECT_EQ(got, expected);
    bp->removeReference();
}

} // namespace

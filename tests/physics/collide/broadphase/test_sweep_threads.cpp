/*
 * Runs one broad phase under several threads and checks the outcome against simpler references. In
 * the first test two workers change disjoint halves of one handle array, and once both have
 * joined, the surviving objects' pairs are compared with a brute-force search. In the second, the
 * main thread changes the objects and records the expected hits while no worker runs, then four
 * workers cast the same rays against a world that no longer changes. Each worker first sets up its
 * thread memory from the one pool.
 */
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
    // Sized once before the threads start, so the addresses handed to the broad phase stay valid.
    // Thread 0 uses indices 0 to 149 and thread 1 uses 150 to 299.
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
        // Drops the even local indices, 75 per thread, so 2 * 75 = 150 objects remain, which is
        // the perThread added to the marker count below.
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
        // All partners live in the one vector, so pointer distance turns m_b back into an index
        // comparable with the brute-force pairs.
        for (int k = 0; k < pairs.getSize(); ++k)
            got.insert(hkpMakeTestPair(
                i, int(static_cast<hkpTypedBroadPhaseHandle*>(pairs[k].m_b) - handles.data())));
    }
    EXPECT_EQ(got, expected);
    bp->removeReference();
}

} // namespace

namespace
{
struct HandleRecorder : hkpBroadPhaseCastCollector
{
    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int) override
    {
        m_hits.push_back(handle);
        // A fraction of 1 does not shorten the ray, so handles farther along are still collected.
        return 1.0f;
    }
    std::vector<const hkpBroadPhaseHandle*> m_hits;
};

std::vector<const hkpBroadPhaseHandle*> castOne(const hkp3AxisSweep& bp, const hkVector4& from,
                                                const hkVector4& to)
{
    HandleRecorder rec;
    hkpBroadPhase::BroadPhaseRayInput input;
    input.m_from = from;
    input.m_toBase = &to;
    bp.castRay(input, &rec, 0);
    return rec.m_hits;
}
} // namespace

// Rays cast from several threads at once after the objects moved or one left share the update of the ray
// tree and report what a walk over the axes reports.
TEST(hkp3AxisSweepThreads, RaysFromSeveralThreadsAfterAChange)
{
    hkScopedTestMemory memory;
    hkp3AxisSweep* bp = hkpCreateTestSweep(100.0f, 0);
    std::vector<hkpTypedBroadPhaseHandle> handles(400);
    std::mt19937 rng(7);
    hkArray<hkpBroadPhasePair> added, removed;
    for (auto& h : handles) bp->addObject(&h, hkpRandomBox(rng, 90.0f, 12.0f), added);
    std::vector<hkVector4> from(200), to(200);
    std::uniform_real_distribution<float> u(-95.0f, 95.0f);
    for (size_t i = 0; i < from.size(); ++i)
    {
        from[i].set(u(rng), u(rng), u(rng), 0.0f);
        to[i].set(u(rng), u(rng), u(rng), 0.0f);
    }
    for (int round = 0; round < 3; ++round)
    {
        for (size_t i = 0; i < handles.size(); i += 3)
        {
            hkpBroadPhaseHandle* h = &handles[i];
            hkAabb box = hkpRandomBox(rng, 90.0f, 12.0f);
            bp->updateAabbs(&h, &box, 1, added, removed);
        }
        if (round == 2) bp->removeObject(&handles[5], removed);
        // A threshold far above the 400 objects keeps these casts on the axis walk, which gives
        // the reference. It is taken after the round's changes, since the workers see that state.
        bp->setRayTreeMinObjects(1 << 30);
        std::vector<std::vector<const hkpBroadPhaseHandle*>> expected;
        for (size_t i = 0; i < from.size(); ++i) expected.push_back(castOne(*bp, from[i], to[i]));
        // The last round (a removal) lets the first rays walk before the tree is rebuilt.
        bp->setRayTreeMinObjects(0, round == 2);
        // One slot per thread, so the workers count without a lock and the main thread reads after
        // the joins.
        std::vector<int> mismatches(4, 0);
        auto work = [&](int t)
        {
            hkScopedThreadMemory threadMemory(&memory.pool());
            // Threads 0 and 2 both take even rays, 1 and 3 odd ones, so nearly every ray is cast
            // by two threads. The comparison covers the order of the handles as well as which ones
            // were hit.
            for (size_t i = size_t(t); i < from.size(); i += 2)
                if (castOne(*bp, from[i], to[i]) != expected[i]) ++mismatches[size_t(t)];
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
        for (auto& th : threads) th.join();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(mismatches[size_t(t)], 0) << "round " << round << " thread " << t;
    }
    bp->removeReference();
}

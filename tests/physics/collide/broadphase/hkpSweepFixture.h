// A broad phase under test with the handles it files and the pair set kept from its reports: the add,
// remove, update and batch paths apply what each call reports and fail the test on a pair reported twice or
// removed while absent.
#pragma once

#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

// One broad phase with up to `capacity` objects and the pair set kept from its reports.
class SweepFixture
{
public:
    SweepFixture(int numMarkers, int capacity = 5000, hkReal halfWorld = 100.0f)
        : m_bp(hkpCreateTestSweep(halfWorld, numMarkers)), m_handles(new hkpTypedBroadPhaseHandle[capacity]),
          m_present(capacity, false)
    {
    }
    ~SweepFixture() { m_bp->removeReference(); }

    int indexOf(const hkpBroadPhaseHandle* h) const
    {
        return int(static_cast<const hkpTypedBroadPhaseHandle*>(h) - m_handles.get());
    }

    // Applies reported pairs: new pairs must be absent and removed ones present, counting a pair that is
    // reported in both lists of one call in either order.
    void apply(const hkArray<hkpBroadPhasePair>& added, const hkArray<hkpBroadPhasePair>& removed)
    {
        std::map<hkpTestPair, int> delta;
        for (int i = 0; i < added.getSize(); ++i)
            ++delta[hkpMakeTestPair(indexOf(added[i].m_a), indexOf(added[i].m_b))];
        for (int i = 0; i < removed.getSize(); ++i)
            --delta[hkpMakeTestPair(indexOf(removed[i].m_a), indexOf(removed[i].m_b))];
        for (auto& d : delta)
        {
            int now = int(m_pairs.count(d.first)) + d.second;
            ASSERT_TRUE(now == 0 || now == 1) << "pair " << d.first.first << "," << d.first.second;
            if (now)
                m_pairs.insert(d.first);
            else
                m_pairs.erase(d.first);
        }
    }

    std::vector<int> live() const
    {
        std::vector<int> out;
        for (size_t i = 0; i < m_present.size(); ++i)
            if (m_present[i]) out.push_back(int(i));
        return out;
    }

    void check(const char* what)
    {
        const char* why = "";
        ASSERT_TRUE(m_bp->isConsistent(&why)) << what << ": " << why;
        std::set<hkpTestPair> expected = hkpBruteForcePairs(*m_bp, m_handles.get(), live());
        ASSERT_EQ(m_pairs, expected) << what;
    }

    void add(int i, const hkAabb& box)
    {
        hkArray<hkpBroadPhasePair> added, none;
        ASSERT_EQ(m_bp->addObject(&m_handles[i], box, added), HK_SUCCESS);
        m_present[i] = true;
        apply(added, none);
    }
    void remove(int i)
    {
        hkArray<hkpBroadPhasePair> none, removed;
        m_bp->removeObject(&m_handles[i], removed);
        m_present[i] = false;
        apply(none, removed);
    }
    void update(const std::vector<int>& which, const std::vector<hkAabb>& boxes)
    {
        std::vector<hkpBroadPhaseHandle*> hs;
        for (int i : which) hs.push_back(&m_handles[i]);
        hkArray<hkpBroadPhasePair> added, removed;
        m_bp->updateAabbs(hs.data(), boxes.data(), int(hs.size()), added, removed);
        apply(added, removed);
    }
    void batchAdd(const std::vector<int>& which, const std::vector<hkAabb>& boxes)
    {
        hkArray<hkpBroadPhaseHandle*> hs;
        hkArray<hkAabb> bs;
        for (size_t k = 0; k < which.size(); ++k)
        {
            hs.pushBack(&m_handles[which[k]]);
            bs.pushBack(boxes[k]);
            m_present[which[k]] = true;
        }
        hkArray<hkpBroadPhasePair> added, none;
        ASSERT_EQ(m_bp->addObjectBatch(hs, bs, added), HK_SUCCESS);
        apply(added, none);
    }
    void batchRemove(const std::vector<int>& which)
    {
        hkArray<hkpBroadPhaseHandle*> hs;
        for (int i : which)
        {
            hs.pushBack(&m_handles[i]);
            m_present[i] = false;
        }
        hkArray<hkpBroadPhasePair> none, removed;
        m_bp->removeObjectBatch(hs, removed);
        apply(none, removed);
    }

    hkp3AxisSweep* m_bp;
    std::unique_ptr<hkpTypedBroadPhaseHandle[]> m_handles;
    std::vector<bool> m_present;
    std::set<hkpTestPair> m_pairs;
};

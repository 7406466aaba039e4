// A broad phase over a fixed world, the handles it files and a running pair set kept from what it reports,
// with a brute-force overlap test of the same integer boxes to compare against. Shared by the sweep tests
// and the broad-phase benchmark.
#pragma once

#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

// The world's 32-bit box conversion for the given extents, handed to the broad phase as the world does.
inline void hkpSetWorldConversion(hkpBroadPhase& bp, const hkVector4& worldMin, const hkVector4& worldMax)
{
    hkVector4 low, high, scale;
    for (int i = 0; i < 3; ++i)
    {
        hkReal extent = worldMax(i) - worldMin(i);
        scale(i) = 2147352576.0f / extent;
        low(i) = -worldMin(i);
        high(i) = -worldMin(i) + extent * 4.656897e-10f;
    }
    low(3) = high(3) = scale(3) = 0.0f;
    bp.set32BitOffsetAndScale(low, high, scale);
}

inline hkp3AxisSweep* hkpCreateTestSweep(hkReal halfWorld, int numMarkers)
{
    hkVector4 lo(-halfWorld, -halfWorld, -halfWorld), hi(halfWorld, halfWorld, halfWorld);
    hkp3AxisSweep* bp = static_cast<hkp3AxisSweep*>(hkp3AxisSweep::create(lo, hi, numMarkers));
    hkpSetWorldConversion(*bp, lo, hi);
    return bp;
}

// Seeded boxes of a given size, in a cube of half extent `half`.
inline hkAabb hkpRandomBox(std::mt19937& rng, hkReal half, hkReal size)
{
    std::uniform_real_distribution<float> pos(-half, half), ext(0.2f * size, size);
    hkAabb box;
    for (int i = 0; i < 3; ++i)
    {
        float c = pos(rng), e = ext(rng);
        box.m_min(i) = c - 0.5f * e;
        box.m_max(i) = c + 0.5f * e;
    }
    box.m_min(3) = box.m_max(3) = 0.0f;
    return box;
}

// Entry fraction of the segment from + t (to - from), t in [0, 1], into a box; -1 when it misses.
inline float hkpTestSlabEnter(const hkVector4& from, const hkVector4& to, const hkAabb& box, float grow)
{
    float t0 = 0.0f, t1 = 1.0f;
    for (int a = 0; a < 3; ++a)
    {
        float lo = box.m_min(a) - grow, hi = box.m_max(a) + grow;
        float d = to(a) - from(a);
        if (std::fabs(d) < 1e-12f)
        {
            if (from(a) < lo || from(a) > hi) return -1.0f;
            continue;
        }
        float ta = (lo - from(a)) / d, tb = (hi - from(a)) / d;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return -1.0f;
    }
    return t0;
}

// Unordered pair of object indices.
typedef std::pair<int, int> hkpTestPair;
inline hkpTestPair hkpMakeTestPair(int a, int b)
{
    return a < b ? hkpTestPair(a, b) : hkpTestPair(b, a);
}

// Overlapping objects by the integer endpoints the broad phase holds.
inline std::set<hkpTestPair> hkpBruteForcePairs(const hkp3AxisSweep& bp,
                                                const hkpTypedBroadPhaseHandle* handles,
                                                const std::vector<int>& live)
{
    struct Box
    {
        hkUint16 lo[3], hi[3];
        int index;
    };
    std::vector<Box> boxes;
    for (int i : live)
    {
        const hkpSweepNode& node = bp.getNodes()[int(handles[i].m_id)];
        Box b;
        for (int a = 0; a < 3; ++a)
        {
            b.lo[a] = bp.getAxis(a)[node.m_index[hkpSweepNode::field(a, 0)]].m_value;
            b.hi[a] = bp.getAxis(a)[node.m_index[hkpSweepNode::field(a, 1)]].m_value;
        }
        b.index = i;
        boxes.push_back(b);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.lo[0] < b.lo[0]; });
    std::set<hkpTestPair> out;
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size() && boxes[j].lo[0] <= boxes[i].hi[0]; ++j)
            if (boxes[i].lo[1] <= boxes[j].hi[1] && boxes[j].lo[1] <= boxes[i].hi[1] &&
                boxes[i].lo[2] <= boxes[j].hi[2] && boxes[j].lo[2] <= boxes[i].hi[2])
                out.insert(hkpMakeTestPair(boxes[i].index, boxes[j].index));
    return out;
}

// The read-only operations of the sweep (box queries, re-queries, ray and box casts, AABB caches, reading
// boxes back) and its maintenance (shifting, node reordering, statistics).
#include "physics/base/container/hkSort.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/broadphase/hkp3AxisSweepUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
typedef hkArray<hkpSweepEndpoint> EndpointArray;

// The three endpoint arrays a cast walks: the axes themselves or a cache's copies.
// The layout of a cache buffer: three array headers over the endpoint copies behind them.
struct CacheHeader
{
    EndpointArray m_axis[3];
};

struct CastAxes
{
    const hkpSweepEndpoint* m_e[3];
    int m_size[3];

    explicit CastAxes(const EndpointArray* axes)
    {
        for (int k = 0; k < 3; ++k)
        {
            m_e[k] = axes[k].begin();
            m_size[k] = axes[k].getSize();
        }
    }
    explicit CastAxes(const hkpBroadPhaseAabbCache* cache)
        : CastAxes(reinterpret_cast<const CacheHeader*>(cache)->m_axis)
    {
    }
};

// Index of the first endpoint whose value is above v (the sentinels bound the search): halves the range
// while it is long, then steps.
HK_FORCE_INLINE int firstAbove(const hkpSweepEndpoint* e, int size, hkUint32 v)
{
    int lo = 0, hi = size - 1; // e[lo] <= v holds for lo = 0 when v >= 0; e[hi] = end sentinel
    while (hi - lo > 16)
    {
        int mid = (lo + hi) >> 1;
        if (e[mid].m_value <= v)
            lo = mid;
        else
            hi = mid;
    }
    while (lo < hi && e[lo].m_value <= v) ++lo;
    return lo;
}

HK_FORCE_INLINE int firstNotBelow(const hkpSweepEndpoint* e, int size, hkUint32 v)
{
    return v == 0 ? 0 : firstAbove(e, size, v - 1);
}

hkUint32 toInt(hkReal x, hkReal offset, hkReal scale)
{
    hkReal v = (x + offset) * scale;
    v = v > 0.0f ? (v < 65532.0f ? v : 65532.0f) : 0.0f;
    return hkpSweepFloatToInt(v);
}

// The first endpoint from p on, in the direction of step, through which a ray enters a node's interval (a
// minimum forward, a maximum backward), or the axis end.
HK_FORCE_INLINE int nextEntering(const hkpSweepEndpoint* e, int size, int p, int step)
{
    // Four endpoints at a time (value in the low half of each 32-bit lane, node index in the high half):
    // the parity of an entering endpoint's value fails to match in about half of them.
    const __m128i one = _mm_set1_epi32(1);
    const __m128i zero = _mm_setzero_si128();
    if (step > 0)
    {
        for (; p + 4 <= size; p += 4)
        {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + p));
            __m128i even = _mm_cmpeq_epi32(_mm_and_si128(v, one), zero);
            __m128i axisEnd = _mm_cmpeq_epi32(_mm_srli_epi32(v, 16), zero);
            int stop = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(even, axisEnd)));
            if (stop) return p + __builtin_ctz(unsigned(stop));
        }
        while (e[p].m_nodeIndex != 0 && (e[p].m_value & 1) != 0) ++p;
        return p;
    }
    for (; p >= 3; p -= 4)
    {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + p - 3));
        __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(v, one), one);
        __m128i axisEnd = _mm_cmpeq_epi32(_mm_srli_epi32(v, 16), zero);
        int stop = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(odd, axisEnd)));
        if (stop) return p - 3 + (31 - __builtin_clz(unsigned(stop)));
    }
    while (e[p].m_nodeIndex != 0 && (e[p].m_value & 1) == 0) --p;
    return p;
}

// One ray's walk state per axis: the next endpoint, the direction, and the crossing parameter of that
// endpoint (2 for an axis the ray does not move along, or that has ended).
struct RayWalk
{
    int m_pos[3];
    int m_step[3];
    hkReal m_t[3];
    hkReal m_invD[3];
    hkReal m_origin[3];

    // The ray's line in integer space: origin, direction and inverse per axis; an axis the ray moves along
    // too little against the start's or the end's position does not move.
    void initDirection(const hkVector4& from, const hkVector4& to, const hkUint32* start,
                       const hkVector4& offsetLow, const hkVector4& scale, hkReal roundingCorrection)
    {
        const hkReal eps = 1.1920928955078125e-7f;
        for (int k = 0; k < 3; ++k)
        {
            hkReal d = (to(k) - from(k)) * scale(k);
            hkReal endPos = (to(k) + offsetLow(k)) * scale(k);
            m_origin[k] = hkReal(start[k]) - roundingCorrection;
            m_step[k] = 0;
            if (d == 0.0f || std::fabs(d) < eps * hkReal(start[k]) || std::fabs(d) < eps * std::fabs(endPos))
                continue;
            m_invD[k] = 1.0f / d;
            m_step[k] = d > 0.0f ? 1 : -1;
        }
    }
    void init(const hkVector4& from, const hkVector4& to, const hkUint32* start, const int* startPos,
              const CastAxes& axes, const hkVector4& offsetLow, const hkVector4& scale,
              hkReal roundingCorrection)
    {
        initDirection(from, to, start, offsetLow, scale, roundingCorrection);
        for (int k = 0; k < 3; ++k)
        {
            m_t[k] = 2.0f;
            m_pos[k] = startPos[k];
            if (!m_step[k]) continue;
            if (m_step[k] < 0) --m_pos[k];
            m_t[k] = (hkReal(axes.m_e[k][m_pos[k]].m_value) - m_origin[k]) * m_invD[k];
        }
    }
    // The crossing parameter of an endpoint; 2 for the axis end.
    HK_FORCE_INLINE hkReal timeAt(int k, const hkpSweepEndpoint& e) const
    {
        return e.m_nodeIndex == 0 ? 2.0f : (hkReal(e.m_value) - m_origin[k]) * m_invD[k];
    }
    // Whether the endpoint at index q of axis j (at or beyond the start) has been crossed before the
    // crossing at parameter t on axis k.
    HK_FORCE_INLINE bool crossedBefore(int j, const hkpSweepEndpoint* e, int q, int k, hkReal t) const
    {
        const hkReal tq = (hkReal(e[q].m_value) - m_origin[j]) * m_invD[j];
        return tq < t || (tq == t && j > k);
    }
    // Whether the node lies across the ray's position on the two axes other than k at the crossing at
    // parameter t on axis k (a walk over entering endpoints only; startCut is the cut at the start point).
    // The index bounds of a node lying across the ray's position on each axis, from the walkers alone:
    // minimum index below m_below and maximum index not below m_atLeast. Forward, the entering minima behind
    // the walker have been crossed, and the maximum must lie beyond the start; backward the other way round.
    int m_below[3];
    int m_atLeast[3];

    HK_FORCE_INLINE void setBounds(int k, const int* startCut)
    {
        m_below[k] = m_step[k] > 0 ? m_pos[k] : startCut[k];
        m_atLeast[k] = m_step[k] < 0 ? m_pos[k] + 1 : startCut[k];
    }

    // Whether the node lies across the ray's position on axes j0 and j1 at the crossing at parameter t on
    // another axis k (a walk over entering endpoints only).
    HK_FORCE_INLINE bool acrossOthers(const hkpSweepNode& n, int k, int j0, int j1, hkReal t,
                                      const CastAxes& axes) const
    {
        // The cheap tests first, without branches: most nodes fail them.
        const hkUint16* ix = n.m_index;
        const bool bounds = (ix[hkpSweepNode::field(j0, 0)] < m_below[j0]) &
                            (ix[hkpSweepNode::field(j0, 1)] >= m_atLeast[j0]) &
                            (ix[hkpSweepNode::field(j1, 0)] < m_below[j1]) &
                            (ix[hkpSweepNode::field(j1, 1)] >= m_atLeast[j1]);
        if (!bounds) return false;
        // The leaving side: not yet crossed.
        for (int j : {j0, j1})
        {
            if (m_step[j] == 0) continue;
            const int q = ix[hkpSweepNode::field(j, m_step[j] > 0 ? 1 : 0)];
            if (crossedBefore(j, axes.m_e[j], q, k, t)) return false;
        }
        return true;
    }
    // The axis of the next crossing: the smallest parameter, z before y before x on ties.
    HK_FORCE_INLINE int nextAxis() const
    {
        int k = 2;
        if (m_t[1] < m_t[k]) k = 1;
        if (m_t[0] < m_t[k]) k = 0;
        return k;
    }
};

// A ray whose start lies outside every interval on an axis j (before the first endpoint or behind the
// last) has no node across j until its first entering crossing there, at parameter T: no crossing on
// another axis taken before that one can report anything. Those walkers move straight to their first
// crossing taken after it (parameter above T, or equal on an axis below j, which ties take later), found by
// halving: the crossing parameter grows along the walk. The walk then goes on exactly as it would have.
// False when the ray does not move along such an axis: it can reach nothing at all.
bool skipToFirstEntry(RayWalk& walk, const CastAxes& axes, const int* startCut)
{
    int j = -1;
    hkReal first = -1.0f;
    for (int a = 0; a < 3; ++a)
    {
        const bool outside = startCut[a] == 1 || startCut[a] == axes.m_size[a] - 1;
        if (!outside) continue;
        if (walk.m_step[a] == 0) return false;
        if (walk.m_t[a] > first)
        {
            j = a;
            first = walk.m_t[a];
        }
    }
    if (j < 0 || !(first > 0.0f)) return true;
    for (int k = 0; k < 3; ++k)
    {
        if (k == j || walk.m_step[k] == 0 || !(walk.m_t[k] < first || (walk.m_t[k] == first && k > j)))
            continue;
        const hkpSweepEndpoint* e = axes.m_e[k];
        const int size = axes.m_size[k];
        // Whether the endpoint at i is taken after the entry on j (the axis ends count as after).
        auto after = [&](int i)
        {
            const hkReal t = walk.timeAt(k, e[i]);
            return t > first || (t == first && k < j);
        };
        int p;
        if (walk.m_step[k] > 0)
        {
            int lo = walk.m_pos[k], hi = size - 1; // e[hi] is the axis end
            while (lo < hi)
            {
                const int mid = (lo + hi) >> 1;
                if (after(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            p = lo;
        }
        else
        {
            int lo = 0, hi = walk.m_pos[k]; // e[0] is the axis start
            while (lo < hi)
            {
                const int mid = (lo + hi + 1) >> 1;
                if (after(mid))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            p = lo;
        }
        p = nextEntering(e, size, p, walk.m_step[k]);
        walk.m_pos[k] = p;
        walk.m_t[k] = walk.timeAt(k, e[p]);
        walk.setBounds(k, startCut);
    }
    return true;
}

// Runs of equal values from this length on are walked through a mark of the nodes across another axis.
const int LONG_RUN = 64;

// How many endpoints from p on, in the direction of step, share p's value (the axis ends excluded): a few
// steps, then halving for a long run.
HK_FORCE_INLINE int runLength(const hkpSweepEndpoint* e, int size, int p, int step)
{
    const hkUint16 value = e[p].m_value;
    int n = 0;
    for (int q = p; q > 0 && q < size - 1 && e[q].m_value == value; q += step)
        if (++n == 8) break;
    if (n < 8) return n;
    if (step > 0) return firstAbove(e, size, value) - p;
    const int end = firstNotBelow(e, size, value) - 1; // the last endpoint below the value
    return p - (end > 0 ? end : 0);
}

// The cost of marking the nodes across an axis from either end (endpoints read).
HK_FORCE_INLINE int markCost(int size, int below, int atLeast)
{
    const int fromStart = below + atLeast;
    const int fromEnd = 2 * size - below - atLeast;
    return fromStart < fromEnd ? fromStart : fromEnd;
}

// Marks the nodes whose minimum index lies below `below` and whose maximum index does not lie below
// `atLeast` (atLeast <= below), as the index test on that axis takes them: from the start (minima below
// `below`, less the maxima below `atLeast`) or from the end (maxima from `atLeast` on, less the minima from
// `below` on), whichever reads fewer endpoints.
void markAcross(const hkpSweepEndpoint* e, int size, int below, int atLeast, hkUint32* words)
{
    if (below + atLeast <= 2 * size - below - atLeast)
    {
        for (int i = 1; i < below; ++i)
            if (!e[i].isMax()) words[e[i].m_nodeIndex >> 5] |= 1u << (e[i].m_nodeIndex & 31);
        for (int i = 1; i < atLeast; ++i)
            if (e[i].isMax()) words[e[i].m_nodeIndex >> 5] &= ~(1u << (e[i].m_nodeIndex & 31));
    }
    else
    {
        for (int i = atLeast; i < size - 1; ++i)
            if (e[i].isMax()) words[e[i].m_nodeIndex >> 5] |= 1u << (e[i].m_nodeIndex & 31);
        for (int i = below; i < size - 1; ++i)
            if (!e[i].isMax()) words[e[i].m_nodeIndex >> 5] &= ~(1u << (e[i].m_nodeIndex & 31));
    }
}
} // namespace

void hkp3AxisSweep::nodeAabb(int nodeIndex, hkAabb& out) const
{
    const hkpSweepNode& node = m_nodes[nodeIndex];
    for (int axis = 0; axis < 3; ++axis)
    {
        hkReal lo = m_axis[axis][node.m_index[hkpSweepNode::field(axis, 0)]].m_value;
        hkReal hi = m_axis[axis][node.m_index[hkpSweepNode::field(axis, 1)]].m_value;
        out.m_min(axis) = lo / m_scale(axis) - m_offsetLow(axis);
        out.m_max(axis) = hi / m_scale(axis) - m_offsetLow(axis);
    }
    out.m_min(3) = -m_offsetLow(3);
    out.m_max(3) = -m_offsetLow(3);
}

void hkp3AxisSweep::getAllAabbs(hkArray<hkAabb>& aabbs) const
{
    aabbs.setSize(m_nodes.getSize() - m_numMarkers);
    int k = 0;
    for (int n = 0; n < m_nodes.getSize(); ++n)
    {
        if (m_nodes[n].isMarker()) continue;
        nodeAabb(n, aabbs[k++]);
    }
}

void hkp3AxisSweep::getAabb(const hkpBroadPhaseHandle* object, hkAabb& aabb) const
{
    int n = nodeOf(object);
    if (n < 0)
    {
        aabb.m_min.setZero4();
        aabb.m_max.setZero4();
        return;
    }
    nodeAabb(n, aabb);
}

void hkp3AxisSweep::getWorldBox(hkVector4& worldMin, hkVector4& worldMax) const
{
    worldMin.setNeg4(m_offsetLow);
    for (int i = 0; i < 4; ++i)
        worldMax(i) = worldMin(i) + (m_scale(i) != 0.0f ? 65532.0f / m_scale(i) : 0.0f);
}

template<typename F>
void hkp3AxisSweep::forEachBoxHit(const hkAabb& aabb, F onObject) const
{
    hkUint16 minv[3], maxv[3];
    convertAabbToInt(aabb, minv, maxv);
    hkpSweepNode query;
    for (int axis = 1; axis < 3; ++axis)
    {
        const EndpointArray& arr = m_axis[axis];
        // first endpoint not below the minimum, last endpoint below the maximum
        query.m_index[hkpSweepNode::field(axis, 0)] =
            hkUint16(firstNotBelow(arr.begin(), arr.getSize(), minv[axis]));
        query.m_index[hkpSweepNode::field(axis, 1)] =
            hkUint16(firstNotBelow(arr.begin(), arr.getSize(), maxv[axis]) - 1);
    }
    const EndpointArray& x = m_axis[0];
    int firstAfterMin = firstAbove(x.begin(), x.getSize(), minv[0]);
    int end = firstAbove(x.begin(), x.getSize(), maxv[0]);
    hkpNodeBits bits(getBitFieldWords());
    collectXOverlaps(bits.words(), firstAfterMin, minv[0], end, -1);
    bits.forEachSet(
        [&](int other)
        {
            const hkpSweepNode& o = m_nodes[other];
            if (o.isMarker() || !hkpSweepNode::overlapYZ(query, o)) return;
            onObject(other);
        });
}

void hkp3AxisSweep::querySingleAabb(const hkAabb& aabb, hkArray<hkpBroadPhasePair>& pairsOut) const
{
    forEachBoxHit(aabb,
                  [&](int other)
                  {
                      hkpBroadPhasePair& p = pairsOut.expandOne();
                      p.m_a = nullptr;
                      p.m_b = m_handles[other];
                  });
}

void hkp3AxisSweep::queryBoxWithCollector(const hkAabb& aabb, hkpBroadPhaseCastCollector& collector) const
{
    forEachBoxHit(aabb, [&](int other) { collector.addBroadPhaseHandle(m_handles[other], 0); });
}

void hkp3AxisSweep::reQuerySingleObject(const hkpBroadPhaseHandle* object,
                                        hkArray<hkpBroadPhasePair>& pairsOut) const
{
    const int nodeIndex = nodeOf(object);
    if (nodeIndex < 0) return;
    forEachOverlap(
        nodeIndex, [&](int other) { addPairToList(nodeIndex, other, pairsOut); }, [](int) {});
}

// ---------------------------------------------------------------------------------------------------------
// AABB caches

int hkp3AxisSweep::getAabbCacheSize() const
{
    return int(sizeof(CacheHeader)) + (m_nodes.getSize() - m_numMarkers) * 24;
}

namespace
{
void buildCache(const hkArray<hkpSweepEndpoint>* axes, const hkArray<hkpSweepNode>& nodes,
                const int* nodeList, int count, int capacityPerAxis, hkpBroadPhaseAabbCache* cacheOut)
{
    CacheHeader* header = reinterpret_cast<CacheHeader*>(cacheOut);
    hkpSweepEndpoint* data = reinterpret_cast<hkpSweepEndpoint*>(cacheOut + sizeof(CacheHeader));
    for (int axis = 0; axis < 3; ++axis)
    {
        EndpointArray* arr =
            new (&header->m_axis[axis]) EndpointArray(data + axis * capacityPerAxis, capacityPerAxis);
        arr->pushBackUnchecked(hkpSweepEndpoint{0, 0});
        for (int i = 0; i < count; ++i)
        {
            const hkpSweepNode& node = nodes[nodeList[i]];
            arr->pushBackUnchecked(axes[axis][node.m_index[hkpSweepNode::field(axis, 0)]]);
            arr->pushBackUnchecked(axes[axis][node.m_index[hkpSweepNode::field(axis, 1)]]);
        }
        hkQuickSort(arr->begin() + 1, 2 * count,
                    [](const hkpSweepEndpoint& a, const hkpSweepEndpoint& b)
                    { return a.m_value < b.m_value; });
        // Above every object maximum (65533 at most), so the cached arrays stay sorted to their end.
        arr->pushBackUnchecked(hkpSweepEndpoint{hkp3AxisSweep::AXIS_END, 0});
    }
}
} // namespace

void hkp3AxisSweep::calcAabbCache(const hkArray<hkpBroadPhaseHandle*>& objects,
                                  hkpBroadPhaseAabbCache* cacheOut) const
{
    const int capacity = 2 * (m_nodes.getSize() - m_numMarkers);
    hkpSweepScratch listBlock((objects.getSize() + 1) * 4);
    int* list = listBlock.as<int>();
    int count = 0;
    for (int i = 0; i < objects.getSize() && count < capacity / 2 - 1; ++i)
    {
        int n = nodeOf(objects[i]);
        if (n >= 0) list[count++] = n;
    }
    buildCache(m_axis, m_nodes, list, count, capacity, cacheOut);
}

void hkp3AxisSweep::calcAabbCache(const hkArray<hkpCollidable*>& collidables,
                                  hkpBroadPhaseAabbCache* cacheOut) const
{
    hkInplaceArray<hkpBroadPhaseHandle*, 64> handles;
    handles.reserve(collidables.getSize());
    for (int i = 0; i < collidables.getSize(); ++i)
        if (collidables[i]) handles.pushBackUnchecked(&collidables[i]->m_broadPhaseHandle);
    calcAabbCache(handles, cacheOut);
}

void hkp3AxisSweep::calcAabbCache(const hkAabb& aabb, hkpBroadPhaseAabbCache* cacheOut) const
{
    const int capacity = 2 * (m_nodes.getSize() - m_numMarkers);
    hkpSweepScratch listBlock(m_nodes.getSize() * 4);
    int* list = listBlock.as<int>();
    int count = 0;
    forEachBoxHit(aabb, [&](int other) { list[count++] = other; });
    buildCache(m_axis, m_nodes, list, count, capacity, cacheOut);
}

// ---------------------------------------------------------------------------------------------------------
// Casts

void hkp3AxisSweep::castRay(const BroadPhaseRayInput& input, hkpBroadPhaseCastCollector* collectorBase,
                            int collectorStriding) const
{
    if (!input.m_aabbCacheInfo)
    {
        if (useRayTree())
            castRayThroughTree(input, collectorBase, collectorStriding);
        else
            castRayThroughAxes(input, collectorBase, collectorStriding);
        return;
    }
    // A cache holds its own copies of the endpoints, whose positions the nodes do not know: the walk keeps
    // a state byte per node (start state in the low nibble, the current ray's in the high one).
    const CastAxes axes(input.m_aabbCacheInfo);

    const int numNodes = m_nodes.getSize();
    hkpSweepScratch byteBlock((numNodes + 4) & ~3);
    hkUint8* state = byteBlock.as<hkUint8>();
    std::memset(state, 0, size_t((numNodes + 4) & ~3));
    hkpSweepScratch touchedBlock(numNodes * 2 + 4);
    hkUint16* touched = touchedBlock.as<hkUint16>();

    // Locate the start point on each axis; nodes containing it end with both nibbles full.
    hkUint32 start[3];
    int startPos[3];
    for (int k = 0; k < 3; ++k)
    {
        start[k] = toInt(input.m_from(k), m_offsetLow(k), m_scale(k));
        const hkpSweepEndpoint* e = axes.m_e[k];
        const int size = axes.m_size[k];
        const hkUint8 bit = hkUint8(0x11 << k);
        int i;
        if (start[k] < e[size >> 1].m_value)
        {
            i = 1;
            while (i + 3 < size && e[i + 3].m_value <= start[k])
            {
                state[e[i].m_nodeIndex] ^= bit;
                state[e[i + 1].m_nodeIndex] ^= bit;
                state[e[i + 2].m_nodeIndex] ^= bit;
                state[e[i + 3].m_nodeIndex] ^= bit;
                i += 4;
            }
            while (e[i].m_value <= start[k])
            {
                state[e[i].m_nodeIndex] ^= bit;
                ++i;
            }
        }
        else
        {
            i = size - 2;
            while (e[i].m_value > start[k])
            {
                state[e[i].m_nodeIndex] ^= bit;
                --i;
            }
            ++i;
        }
        startPos[k] = i;
    }
    state[0] = 0;

    const int numCasts = input.m_numCasts;
    hkpSweepScratch fractionBlock(numCasts * 4 + 4);
    hkReal* fractions = fractionBlock.as<hkReal>();
    for (int r = 0; r < numCasts; ++r) fractions[r] = 1.0f;
    auto collectorOf = [&](int r)
    {
        return reinterpret_cast<hkpBroadPhaseCastCollector*>(reinterpret_cast<char*>(collectorBase) +
                                                             hkLong(r) * collectorStriding);
    };

    // Objects containing the start point, four bytes at a time.
    for (int n = 0; n < numNodes; n += 4)
    {
        hkUint32 word;
        std::memcpy(&word, state + n, 4);
        if (((word + 0x01010101u) & 0x08080808u) == 0) continue;
        for (int j = n; j < n + 4 && j < numNodes; ++j)
        {
            if (state[j] != 0x77 || m_nodes[j].isMarker()) continue;
            for (int r = 0; r < numCasts; ++r)
            {
                hkReal f = collectorOf(r)->addBroadPhaseHandle(m_handles[j], r);
                if (f < fractions[r]) fractions[r] = f;
            }
        }
    }

    for (int r = 0; r < numCasts; ++r)
    {
        const hkVector4& to = *reinterpret_cast<const hkVector4*>(
            reinterpret_cast<const char*>(input.m_toBase) + hkLong(r) * input.m_toStride);
        hkpBroadPhaseCastCollector* collector = collectorOf(r);
        hkReal& fraction = fractions[r];
        int numTouched = 0;

        RayWalk walk;
        walk.init(input.m_from, to, start, startPos, axes, m_offsetLow, m_scale, m_roundingCorrection);
        int* pos = walk.m_pos;
        const int* step = walk.m_step;
        hkReal* t = walk.m_t;
        const hkReal* invD = walk.m_invD;
        const hkReal* origin = walk.m_origin;

        for (;;)
        {
            const int k = walk.nextAxis();
            if (!(t[k] <= fraction)) break;
            const hkpSweepEndpoint* e = axes.m_e[k];
            const hkUint8 bit = hkUint8(0x10 << k);
            int p = pos[k];
            bool ended = false;
            for (;;)
            {
                const int nodeIndex = e[p].m_nodeIndex;
                if (nodeIndex == 0)
                {
                    ended = true;
                    break;
                }
                hkUint8& s = state[nodeIndex];
                if (!(s & 0x80)) // first change in this ray
                {
                    s |= 0x80;
                    touched[numTouched++] = hkUint16(nodeIndex);
                }
                s ^= bit;
                if ((s & 0x70) == 0x70 && !m_nodes[nodeIndex].isMarker())
                {
                    hkReal f = collector->addBroadPhaseHandle(m_handles[nodeIndex], r);
                    if (f < fraction) fraction = f;
                }
                hkUint16 value = e[p].m_value;
                p += step[k];
                if (e[p].m_value != value) break;
            }
            pos[k] = p;
            t[k] = ended ? 2.0f : (hkReal(e[p].m_value) - origin[k]) * invD[k];
        }

        // Back to the start state for the next ray.
        for (int i = 0; i < numTouched; ++i)
        {
            hkUint8& s = state[touched[i]];
            s = hkUint8((s & 0x0f) | ((s & 0x0f) << 4));
        }
    }
}

void hkp3AxisSweep::reportStartObjects(const BroadPhaseRayInput& input, const hkUint32* start,
                                       const int* startCut, hkpBroadPhaseCastCollector* collectorBase,
                                       int collectorStriding, hkReal* fractions) const
{
    const hkpSweepNode* nodes = m_nodes.begin();
    hkUint16 startValue[3] = {hkUint16(start[0]), hkUint16(start[1]), hkUint16(start[2])};
    hkpNodeBits open(getBitFieldWords());
    collectAxisOverlaps(open.words(), startCut, startValue, startCut);
    open.forEachSet(
        [&](int n)
        {
            const hkpSweepNode& node = nodes[n];
            if (node.isMarker()) return;
            for (int k = 0; k < 3; ++k)
                if (!(node.m_index[hkpSweepNode::field(k, 0)] < startCut[k] &&
                      node.m_index[hkpSweepNode::field(k, 1)] >= startCut[k]))
                    return;
            for (int r = 0; r < input.m_numCasts; ++r)
            {
                hkpBroadPhaseCastCollector* collector = reinterpret_cast<hkpBroadPhaseCastCollector*>(
                    reinterpret_cast<char*>(collectorBase) + hkLong(r) * collectorStriding);
                hkReal f = collector->addBroadPhaseHandle(m_handles[n], r);
                if (f < fractions[r]) fractions[r] = f;
            }
        });
}

// Without a cache the ray's position on each axis is a cut between two endpoints, and a node lies across
// the ray's position on an axis when its minimum index is below the cut and its maximum index is not: the
// nodes themselves hold the state, so a ray costs three searches, one walk for the objects containing the
// start point and the endpoints it crosses.
void hkp3AxisSweep::castRayThroughAxes(const BroadPhaseRayInput& input,
                                       hkpBroadPhaseCastCollector* collectorBase, int collectorStriding) const
{
    const CastAxes axes(m_axis);
    hkUint32 start[3];
    int startCut[3];
    for (int k = 0; k < 3; ++k)
    {
        start[k] = toInt(input.m_from(k), m_offsetLow(k), m_scale(k));
        startCut[k] = firstAbove(axes.m_e[k], axes.m_size[k], start[k]);
    }
    const hkpSweepNode* nodes = m_nodes.begin();

    const int numCasts = input.m_numCasts;
    hkpSweepScratch fractionBlock(numCasts * 4 + 4);
    hkReal* fractions = fractionBlock.as<hkReal>();
    for (int r = 0; r < numCasts; ++r) fractions[r] = 1.0f;
    auto collectorOf = [&](int r)
    {
        return reinterpret_cast<hkpBroadPhaseCastCollector*>(reinterpret_cast<char*>(collectorBase) +
                                                             hkLong(r) * collectorStriding);
    };

    reportStartObjects(input, start, startCut, collectorBase, collectorStriding, fractions);

    // Only a crossing into a node's interval (a minimum forward, a maximum backward) can report it, so each
    // axis walks its entering endpoints alone and steps over the others. Whether a node lies across another
    // axis at the current crossing follows from that axis's walker (the entering endpoints behind it have
    // been crossed) and from the crossing parameter of the node's leaving endpoint there: it has been crossed
    // when its parameter is below the current one, or equal on an axis taken first on ties (z before y
    // before x). Crossings are taken in the same order and with the same early-out checks as a walk over
    // every endpoint.
    for (int r = 0; r < numCasts; ++r)
    {
        const hkVector4& to = *reinterpret_cast<const hkVector4*>(
            reinterpret_cast<const char*>(input.m_toBase) + hkLong(r) * input.m_toStride);
        hkpBroadPhaseCastCollector* collector = collectorOf(r);
        hkReal& fraction = fractions[r];
        RayWalk walk;
        walk.init(input.m_from, to, start, startCut, axes, m_offsetLow, m_scale, m_roundingCorrection);
        for (int k = 0; k < 3; ++k)
        {
            if (!walk.m_step[k]) continue;
            const hkpSweepEndpoint* e = axes.m_e[k];
            walk.m_pos[k] = nextEntering(e, axes.m_size[k], walk.m_pos[k], walk.m_step[k]);
            walk.m_t[k] = walk.timeAt(k, e[walk.m_pos[k]]);
        }
        for (int k = 0; k < 3; ++k) walk.setBounds(k, startCut);
        if (!skipToFirstEntry(walk, axes, startCut)) continue;
        for (;;)
        {
            const int k = walk.nextAxis();
            const hkReal t = walk.m_t[k];
            if (!(t <= fraction)) break;
            const hkpSweepEndpoint* e = axes.m_e[k];
            const int size = axes.m_size[k];
            const int step = walk.m_step[k];
            int p = walk.m_pos[k];
            const int j0 = k == 0 ? 1 : 0, j1 = k == 2 ? 1 : 2;
            // Equal values share their kind (the low bit), so the whole run of this value is entering.
            const int run = runLength(e, size, p, step);
            const int end = p + run * step;
            // A long run (a row of objects at one height) first marks the nodes that pass the index test on
            // one other axis, by a walk over that axis up to the ray's cut there; only those are tested in
            // full.
            int j = -1;
            if (run >= LONG_RUN)
            {
                const int cost0 = markCost(axes.m_size[j0], walk.m_below[j0], walk.m_atLeast[j0]);
                const int cost1 = markCost(axes.m_size[j1], walk.m_below[j1], walk.m_atLeast[j1]);
                if ((cost0 <= cost1 ? cost0 : cost1) <= 8 * run) j = cost0 <= cost1 ? j0 : j1;
            }
            if (j >= 0)
            {
                hkpNodeBits across(getBitFieldWords());
                markAcross(axes.m_e[j], axes.m_size[j], walk.m_below[j], walk.m_atLeast[j], across.words());
                for (int q = p; q != end; q += step)
                {
                    const int nodeIndex = e[q].m_nodeIndex;
                    if (!across.test(nodeIndex)) continue;
                    const hkpSweepNode& node = nodes[nodeIndex];
                    if (walk.acrossOthers(node, k, j0, j1, t, axes) && !node.isMarker())
                    {
                        hkReal f = collector->addBroadPhaseHandle(m_handles[nodeIndex], r);
                        if (f < fraction) fraction = f;
                    }
                }
            }
            else
            {
                for (int q = p; q != end; q += step)
                {
                    const int nodeIndex = e[q].m_nodeIndex;
                    const hkpSweepNode& node = nodes[nodeIndex];
                    if (walk.acrossOthers(node, k, j0, j1, t, axes) && !node.isMarker())
                    {
                        hkReal f = collector->addBroadPhaseHandle(m_handles[nodeIndex], r);
                        if (f < fraction) fraction = f;
                    }
                }
            }
            p = nextEntering(e, size, end, step);
            walk.m_pos[k] = p;
            walk.setBounds(k, startCut);
            walk.m_t[k] = walk.timeAt(k, e[p]);
        }
    }
}

// Walking the axes costs a ray about as much as the sweep holds endpoints across its path; a rebuild of the
// tree costs about numObjects / 128 such rays and a refit numObjects / 1024 (measured on grids of boxes).
// Rays walk until that many have been cast since the change, so that a few rays after each change never
// pay for a tree they do not use, and many rays pay it once.
bool hkp3AxisSweep::useRayTree() const
{
    const int n = getNumObjects();
    if (n < m_rayTreeMinObjects) return false;
    const int state = m_rayTreeState.load(std::memory_order_acquire);
    if (state == RAY_TREE_FRESH || !m_rayTreeWarmUp) return true;
    const int threshold = state == RAY_TREE_STALE ? n >> 7 : n >> 10;
    return m_raysSinceChange.fetch_add(1, std::memory_order_relaxed) >= threshold;
}

void hkp3AxisSweep::updateRayTree() const
{
    if (m_rayTreeState.load(std::memory_order_acquire) == RAY_TREE_FRESH) return;
    hkMutexLock lock(m_rayTreeLock);
    const int state = m_rayTreeState.load(std::memory_order_relaxed);
    if (state == RAY_TREE_FRESH) return;
    auto boxOf = [&](int n, hkpSweepRayTree::Box& b)
    {
        const hkpSweepNode& node = m_nodes[n];
        for (int k = 0; k < 3; ++k)
        {
            b.m_min[k] = m_axis[k][node.m_index[hkpSweepNode::field(k, 0)]].m_value;
            b.m_max[k] = m_axis[k][node.m_index[hkpSweepNode::field(k, 1)]].m_value;
        }
        b.m_id = n;
    };
    // Refits loosen the tree as objects travel: rebuild now and then.
    if (state == RAY_TREE_MOVED && !m_rayTree.isEmpty() && m_rayTreeRefits < 32)
    {
        m_rayTree.refit(boxOf);
        ++m_rayTreeRefits;
    }
    else
    {
        hkArray<hkpSweepRayTree::Box> boxes;
        boxes.reserve(m_nodes.getSize());
        for (int n = 1; n < m_nodes.getSize(); ++n)
            if (!m_nodes[n].isMarker()) boxOf(n, boxes.expandOne());
        m_rayTree.build(boxes);
        m_rayTreeRefits = 0;
    }
    m_rayTreeState.store(RAY_TREE_FRESH, std::memory_order_release);
}

// The tree finds the nodes near the segment, nearest first; each is judged by the rule of the walk over the
// axes. A node is reported at its entering crossing taken last (the largest parameter, the lowest axis on
// equal ones) when none of its leaving crossings on the other axes has been taken before it; nodes
// containing the start on every axis are reported first. The tree hands the nodes over in the order of
// that crossing, and the fraction is checked once per run of equal values, so the reports are those of the
// walk, in its order. The tree's boxes are the endpoint values, so that the start's place on each axis is
// told by values (an endpoint lies before the start's cut exactly when its value is not above the start)
// and the walk's index tests need no search.
void hkp3AxisSweep::castRayThroughTree(const BroadPhaseRayInput& input,
                                       hkpBroadPhaseCastCollector* collectorBase, int collectorStriding) const
{
    updateRayTree();
    hkUint32 start[3];
    for (int k = 0; k < 3; ++k) start[k] = toInt(input.m_from(k), m_offsetLow(k), m_scale(k));
    const int numCasts = input.m_numCasts;
    hkpSweepScratch fractionBlock(numCasts * 4 + 4);
    hkReal* fractions = fractionBlock.as<hkReal>();
    for (int r = 0; r < numCasts; ++r) fractions[r] = 1.0f;
    auto collectorOf = [&](int r)
    {
        return reinterpret_cast<hkpBroadPhaseCastCollector*>(reinterpret_cast<char*>(collectorBase) +
                                                             hkLong(r) * collectorStriding);
    };

    // The objects containing the start, in node order, to every ray.
    {
        const hkUint16 point[3] = {hkUint16(start[0]), hkUint16(start[1]), hkUint16(start[2])};
        hkInplaceArray<int, 32> inside;
        m_rayTree.queryPoint(point, [&](int n) { inside.pushBack(n); });
        std::sort(inside.begin(), inside.end());
        for (int n : inside)
            for (int r = 0; r < numCasts; ++r)
            {
                hkReal f = collectorOf(r)->addBroadPhaseHandle(m_handles[n], r);
                if (f < fractions[r]) fractions[r] = f;
            }
    }

    const hkpSweepNode* nodes = m_nodes.begin();
    for (int r = 0; r < numCasts; ++r)
    {
        const hkVector4& to = *reinterpret_cast<const hkVector4*>(
            reinterpret_cast<const char*>(input.m_toBase) + hkLong(r) * input.m_toStride);
        hkpBroadPhaseCastCollector* collector = collectorOf(r);
        hkReal& fraction = fractions[r];
        if (!(fraction >= 0.0f)) continue;
        RayWalk walk;
        walk.initDirection(input.m_from, to, start, m_offsetLow, m_scale, m_roundingCorrection);
        // The ray in the tree's terms: the walk's line on the moving axes; elsewhere the start, off the
        // lattice so that no box face meets it exactly.
        float origin[3], inv[3];
        for (int k = 0; k < 3; ++k)
        {
            const bool moving = walk.m_step[k] != 0;
            origin[k] = moving ? walk.m_origin[k] : hkReal(start[k]) + 0.25f;
            inv[k] = moving ? walk.m_invD[k] : std::numeric_limits<float>::infinity();
        }
        auto judge = [&](int n, const hkUint16* mn, const hkUint16* mx, hkpSweepRayTree::Hit& hit)
        {
            hkReal best = -1.0f;
            int bestAxis = -1;
            hkReal leave[3] = {0.0f, 0.0f, 0.0f};
            for (int k = 0; k < 3; ++k)
            {
                const int step = walk.m_step[k];
                const bool behind = mn[k] <= start[k] && mx[k] > start[k];
                if (step == 0)
                {
                    if (!behind) return false;
                    continue;
                }
                if (step > 0 ? mx[k] <= start[k] : mn[k] > start[k]) return false; // passed
                leave[k] = (hkReal(step > 0 ? mx[k] : mn[k]) - walk.m_origin[k]) * walk.m_invD[k];
                if (behind) continue;
                const hkReal t = (hkReal(step > 0 ? mn[k] : mx[k]) - walk.m_origin[k]) * walk.m_invD[k];
                // The later crossing; on equal parameters the lower axis, taken after.
                if (bestAxis < 0 || t > best)
                {
                    best = t;
                    bestAxis = k;
                }
            }
            if (bestAxis < 0 || !(best <= fraction)) return false; // contains the start / too far
            for (int j = 0; j < 3; ++j)
            {
                if (j == bestAxis || walk.m_step[j] == 0) continue;
                if (leave[j] < best || (leave[j] == best && j > bestAxis)) return false;
            }
            const bool up = walk.m_step[bestAxis] > 0;
            const int enter = nodes[n].m_index[hkpSweepNode::field(bestAxis, up ? 0 : 1)];
            hit.m_t = best;
            hit.m_order = (hkUint32(2 - bestAxis) << 16) | hkUint32(up ? enter : 0xffff - enter);
            hit.m_run = (hkUint32(bestAxis) << 16) | (up ? mn[bestAxis] : mx[bestAxis]);
            hit.m_id = n;
            return true;
        };
        // The fraction is checked once per crossing: the nodes entered through one run of equal values are
        // all reported, as in the walk.
        bool first = true;
        hkUint32 run = 0;
        auto report = [&](const hkpSweepRayTree::Hit& hit)
        {
            if ((first || hit.m_run != run) && !(hit.m_t <= fraction)) return false;
            first = false;
            run = hit.m_run;
            hkReal f = collector->addBroadPhaseHandle(m_handles[hit.m_id], r);
            if (f < fraction) fraction = f;
            return true;
        };
        m_rayTree.castRay(origin, inv, fraction, judge, report);
    }
}

namespace
{
// The overlap state of a box cast through a cache, whose endpoints carry no positions the nodes know: one
// byte per node with a bit per axis.
struct ByteOverlap
{
    hkUint8* m_state;

    HK_FORCE_INLINE bool enter(int k, int, int node, bool)
    {
        m_state[node] |= hkUint8(1 << k);
        return m_state[node] == 7;
    }
    HK_FORCE_INLINE void leave(int k, int, int node, bool) { m_state[node] &= hkUint8(~(1 << k)); }
};

// The overlap state of a box cast through the axes: per axis the cuts behind the box's lower and upper
// faces. A node overlaps the moving box on an axis when its minimum index lies below the upper cut and its
// maximum index not below the lower one. Walkers step over the endpoints of the other kind: no node's
// relevant index lies among them, so the cuts may lead or lag across them.
struct CutOverlap
{
    const hkpSweepNode* m_nodes;
    int m_lo[3];
    int m_hi[3];

    HK_FORCE_INLINE bool overlaps(const hkpSweepNode& n) const
    {
        return n.m_index[hkpSweepNode::MIN_X] < m_hi[0] && n.m_index[hkpSweepNode::MAX_X] >= m_lo[0] &&
               n.m_index[hkpSweepNode::MIN_Y] < m_hi[1] && n.m_index[hkpSweepNode::MAX_Y] >= m_lo[1] &&
               n.m_index[hkpSweepNode::MIN_Z] < m_hi[2] && n.m_index[hkpSweepNode::MAX_Z] >= m_lo[2];
    }
    HK_FORCE_INLINE bool enter(int k, int p, int node, bool forward)
    {
        if (forward)
            m_hi[k] = p + 1;
        else
            m_lo[k] = p;
        return overlaps(m_nodes[node]);
    }
    HK_FORCE_INLINE void leave(int k, int p, int, bool forward)
    {
        if (forward)
            m_lo[k] = p + 1;
        else
            m_hi[k] = p;
    }
};

// Moves the box from its start: per moving axis an entering walker (the leading face meets near endpoints)
// and a leaving walker (the trailing face passes far endpoints), events taken in order of their parameter
// while it does not exceed the fraction; an object is reported when it comes to overlap on all three axes.
template<typename STATE>
void walkBoxCast(const CastAxes& axes, const hkVector4& path, const hkVector4& scale,
                 hkReal roundingCorrection, const hkUint16* smin, const hkUint16* smax,
                 const hkpSweepNode* nodes, hkpBroadPhaseHandle* const* handles, STATE& state,
                 hkpBroadPhaseCastCollector& collector, hkReal& fraction)
{
    int enterPos[3], leavePos[3], step[3];
    hkReal enterT[3], leaveT[3], invD[3], enterFace[3], leaveFace[3];
    int enterParity[3]; // endpoint kind the entering walker stops at: 0 minima, 1 maxima
    auto advance = [&](int k, int p, int parity)
    {
        const hkpSweepEndpoint* e = axes.m_e[k];
        while (e[p].m_nodeIndex != 0 && int(e[p].m_value & 1) != parity) p += step[k];
        return p;
    };
    auto timeAt = [&](int k, int p, hkReal face)
    {
        const hkpSweepEndpoint* e = axes.m_e[k];
        if (e[p].m_nodeIndex == 0) return 2.0f;
        return (hkReal(e[p].m_value) - face) * invD[k];
    };
    for (int k = 0; k < 3; ++k)
    {
        hkReal d = path(k) * scale(k);
        enterT[k] = leaveT[k] = 2.0f;
        step[k] = 0;
        if (d == 0.0f || !(std::fabs(d) >= 1.1920928955078125e-7f * hkReal(smax[k]))) continue;
        invD[k] = 1.0f / d;
        const hkpSweepEndpoint* e = axes.m_e[k];
        const int size = axes.m_size[k];
        if (d > 0.0f)
        {
            step[k] = 1;
            enterParity[k] = 0;
            enterFace[k] = hkReal(smax[k]) - roundingCorrection;
            leaveFace[k] = hkReal(smin[k]) - roundingCorrection;
            enterPos[k] = advance(k, firstAbove(e, size, smax[k]), 0);
            leavePos[k] = advance(k, firstAbove(e, size, smin[k]), 1);
        }
        else
        {
            step[k] = -1;
            enterParity[k] = 1;
            enterFace[k] = hkReal(smin[k]) - roundingCorrection;
            leaveFace[k] = hkReal(smax[k]) - roundingCorrection;
            enterPos[k] = advance(k, firstAbove(e, size, smin[k]) - 1, 1);
            leavePos[k] = advance(k, firstAbove(e, size, smax[k]) - 1, 0);
        }
        enterT[k] = timeAt(k, enterPos[k], enterFace[k]);
        leaveT[k] = timeAt(k, leavePos[k], leaveFace[k]);
    }

    for (;;)
    {
        int ke = 0;
        if (enterT[1] < enterT[ke]) ke = 1;
        if (enterT[2] < enterT[ke]) ke = 2;
        int kl = 0;
        if (leaveT[1] < leaveT[kl]) kl = 1;
        if (leaveT[2] < leaveT[kl]) kl = 2;
        if (leaveT[kl] < enterT[ke])
        {
            if (!(leaveT[kl] <= fraction)) break;
            const int p = leavePos[kl];
            state.leave(kl, p, axes.m_e[kl][p].m_nodeIndex, step[kl] > 0);
            leavePos[kl] = advance(kl, p + step[kl], 1 - enterParity[kl]);
            leaveT[kl] = timeAt(kl, leavePos[kl], leaveFace[kl]);
        }
        else
        {
            if (!(enterT[ke] <= fraction)) break;
            const int p = enterPos[ke];
            const int node = axes.m_e[ke][p].m_nodeIndex;
            if (state.enter(ke, p, node, step[ke] > 0) && !nodes[node].isMarker())
            {
                hkReal f = collector.addBroadPhaseHandle(handles[node], 0);
                if (f < fraction) fraction = f;
            }
            enterPos[ke] = advance(ke, p + step[ke], enterParity[ke]);
            enterT[ke] = timeAt(ke, enterPos[ke], enterFace[ke]);
        }
    }
}
} // namespace

void hkp3AxisSweep::collectAxisOverlaps(hkUint32* words, const int* cutLo, const hkUint16* loValue,
                                        const int* cutHi) const
{
    int axis = 0;
    if (!m_numMarkers)
    {
        int bestCost = 1 << 30;
        for (int k = 0; k < 3; ++k)
        {
            int cost = std::min(cutLo[k], m_axis[k].getSize() - cutLo[k]) + cutHi[k] - cutLo[k];
            if (cost < bestCost)
            {
                bestCost = cost;
                axis = k;
            }
        }
    }
    else
    {
        collectXOverlaps(words, cutLo[0], loValue[0], cutHi[0], -1);
        return;
    }
    const hkpSweepEndpoint* e = m_axis[axis].begin();
    const int size = m_axis[axis].getSize();
    // The nodes with one endpoint on each side of the lower cut, walked from the nearer end.
    if (cutLo[axis] < size - cutLo[axis])
    {
        for (int i = 1; i < cutLo[axis]; ++i) words[e[i].m_nodeIndex >> 5] ^= 1u << (e[i].m_nodeIndex & 31);
    }
    else
    {
        for (int i = cutLo[axis]; i < size - 1; ++i)
            words[e[i].m_nodeIndex >> 5] ^= 1u << (e[i].m_nodeIndex & 31);
    }
    for (int i = cutLo[axis]; i < cutHi[axis]; ++i)
        if (!e[i].isMax()) words[e[i].m_nodeIndex >> 5] |= 1u << (e[i].m_nodeIndex & 31);
}

void hkp3AxisSweep::castAabb(const BroadPhaseBoxCastInput& input, hkpBroadPhaseCastCollector& collector) const
{
    hkAabb startBox;
    startBox.m_min.setSub4(input.m_from, input.m_halfExtents);
    startBox.m_max.setAdd4(input.m_from, input.m_halfExtents);
    hkUint16 smin[3], smax[3];
    convertAabbToInt(startBox, smin, smax);
    hkVector4 path;
    path.setSub4(input.m_to, input.m_from);
    hkReal fraction = 1.0f;
    const int numNodes = m_nodes.getSize();

    if (!input.m_aabbCacheInfo)
    {
        const CastAxes axes(m_axis);
        CutOverlap state;
        state.m_nodes = m_nodes.begin();
        for (int k = 0; k < 3; ++k)
        {
            state.m_lo[k] = firstAbove(axes.m_e[k], axes.m_size[k], smin[k]);
            state.m_hi[k] = firstAbove(axes.m_e[k], axes.m_size[k], smax[k]);
        }
        {
            hkpNodeBits bits(getBitFieldWords());
            collectAxisOverlaps(bits.words(), state.m_lo, smin, state.m_hi);
            bits.forEachSet(
                [&](int n)
                {
                    if (m_nodes[n].isMarker() || !state.overlaps(m_nodes[n])) return;
                    hkReal f = collector.addBroadPhaseHandle(m_handles[n], 0);
                    if (f < fraction) fraction = f;
                });
        }
        walkBoxCast(axes, path, m_scale, m_roundingCorrection, smin, smax, m_nodes.begin(), m_handles.begin(),
                    state, collector, fraction);
        return;
    }

    // Through a cache: the per-axis overlap with the start box from one walk of each cached axis (minimum
    // not above the box's maximum, maximum not below its minimum).
    const CastAxes axes(input.m_aabbCacheInfo);
    hkpSweepScratch byteBlock(numNodes + 4);
    ByteOverlap state;
    state.m_state = byteBlock.as<hkUint8>();
    std::memset(state.m_state, 0, size_t(numNodes + 4));
    for (int k = 0; k < 3; ++k)
    {
        const hkpSweepEndpoint* e = axes.m_e[k];
        const hkUint8 bit = hkUint8(1 << k);
        for (int i = 1; e[i].m_value <= smax[k] && i < axes.m_size[k] - 1; ++i)
        {
            if (!e[i].isMax())
                state.m_state[e[i].m_nodeIndex] |= bit;
            else if (e[i].m_value < smin[k])
                state.m_state[e[i].m_nodeIndex] &= hkUint8(~bit);
        }
    }
    state.m_state[0] = 0;
    for (int n = 1; n < numNodes; ++n)
    {
        if (state.m_state[n] != 7 || m_nodes[n].isMarker()) continue;
        hkReal f = collector.addBroadPhaseHandle(m_handles[n], 0);
        if (f < fraction) fraction = f;
    }
    walkBoxCast(axes, path, m_scale, m_roundingCorrection, smin, smax, m_nodes.begin(), m_handles.begin(),
                state, collector, fraction);
}

// ---------------------------------------------------------------------------------------------------------
// Maintenance

void hkp3AxisSweep::shiftAllObjects(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                                    hkArray<hkpBroadPhaseHandle*>& clampedObjects)
{
    markRayTree(RAY_TREE_STALE);
    effectiveShiftOut.setZero4();
    for (int axis = 0; axis < 3; ++axis)
    {
        int shift = int(std::lround(m_scale(axis) * shiftDistance(axis))) & ~1;
        effectiveShiftOut(axis) = hkReal(shift) / m_scale(axis);
        if (shift == 0) continue;
        hkpSweepEndpoint* e = m_axis[axis].begin();
        for (int i = 1, end = m_axis[axis].getSize() - 1; i < end; ++i)
        {
            const int node = e[i].m_nodeIndex;
            if (!m_handles[node]) continue; // a marker: placed again below
            // An endpoint at an edge value stands for any place beyond the edge: it is not moved, and
            // like every endpoint that reaches an edge value (clamped, or landing on one exactly) it makes
            // its object one to insert again from its box. Until then such endpoints may stand out of
            // order; every other endpoint moves by the same amount and keeps its order.
            const int v = e[i].m_value;
            int nv = v;
            if (v >= 2 && v <= MAX_COORDINATE - 1)
            {
                nv = v + shift;
                if (nv < 0) nv = v & 1;
                if (nv >= MAX_COORDINATE) nv = MAX_COORDINATE | (v & 1);
                e[i].m_value = hkUint16(nv);
            }
            if (nv < 2 || nv > MAX_COORDINATE - 1) clampedObjects.pushBack(m_handles[node]);
        }
    }
    if (m_numMarkers && effectiveShiftOut(0) != 0.0f) placeMarkersAgain();
}

void hkp3AxisSweep::placeMarkersAgain()
{
    // The markers keep their values: the objects moved past them. Take the markers' endpoints out of the
    // x axis and put them back where their values belong among the objects' endpoints (objects at an edge
    // value, waiting to be inserted again, are passed over in place), then list again the objects each
    // marker lies inside, by endpoint index as every other walk of the axis reads it.
    hkArray<hkpSweepEndpoint>& x = m_axis[0];
    hkArray<hkpSweepEndpoint> merged;
    merged.reserveExactly(x.getSize());
    merged.pushBackUnchecked(x[0]);
    int next = 0; // the next marker endpoint: marker next / 2, its maximum when odd
    auto markerEndpoint = [this](int k)
    {
        const hkpSweepMarker& marker = m_markers[k >> 1];
        return hkpSweepEndpoint{hkUint16(marker.m_value | (k & 1)), marker.m_nodeIndex};
    };
    for (int i = 1, end = x.getSize() - 1; i < end; ++i)
    {
        const hkpSweepEndpoint e = x[i];
        if (!m_handles[e.m_nodeIndex]) continue;
        if (e.m_value >= 2 && e.m_value <= MAX_COORDINATE - 1)
        {
            // A marker's minimum goes behind object endpoints of its value, its maximum before them.
            while (next < 2 * m_numMarkers)
            {
                const hkpSweepEndpoint m = markerEndpoint(next);
                if (m.isMax() ? e.m_value < m.m_value : e.m_value <= m.m_value) break;
                merged.pushBackUnchecked(m);
                ++next;
            }
        }
        merged.pushBackUnchecked(e);
    }
    for (; next < 2 * m_numMarkers; ++next) merged.pushBackUnchecked(markerEndpoint(next));
    merged.pushBackUnchecked(x[x.getSize() - 1]);
    for (int i = 0; i < merged.getSize(); ++i) x[i] = merged[i];
    for (int i = 1; i < x.getSize() - 1; ++i) writeEndpointIndex(0, i);

    for (int m = 0; m < m_numMarkers; ++m)
    {
        hkpSweepMarker& marker = m_markers[m];
        const int at = m_nodes[marker.m_nodeIndex].m_index[hkpSweepNode::MIN_X];
        marker.m_spanningNodes.clear();
        for (int n = 1; n < m_nodes.getSize(); ++n)
        {
            const hkpSweepNode& node = m_nodes[n];
            if (node.isMarker()) continue;
            if (node.m_index[hkpSweepNode::MIN_X] < at && node.m_index[hkpSweepNode::MAX_X] > at)
                marker.m_spanningNodes.pushBack(hkUint16(n));
        }
    }
}

void hkp3AxisSweep::shiftBroadPhase(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                                    hkArray<hkpBroadPhaseHandle*>& clampedObjects)
{
    markRayTree(RAY_TREE_STALE);
    hkVector4 negated;
    negated.setNeg4(shiftDistance);
    hkVector4 e;
    shiftAllObjects(negated, e, clampedObjects);
    m_offsetLow.add4(e);
    m_offsetLow32.add4(e);
    for (int i = 0; i < 3; ++i)
    {
        m_offsetHigh(i) = m_offsetLow(i) + 1.0f / m_scale(i);
        m_offsetHigh32(i) = m_offsetLow32(i) + 1.0f / m_scale32(i);
    }
    m_offsetHigh(3) = m_offsetLow(3) + 1.0f;
    m_offsetHigh32(3) = m_offsetLow32(3) + 1.0f;
    effectiveShiftOut.setNeg4(e);
}

void hkp3AxisSweep::sortNodesByX()
{
    markRayTree(RAY_TREE_STALE);
    const int numNodes = m_nodes.getSize();
    if (numNodes <= 2) return;
    struct Key
    {
        hkUint32 m_value;
        hkUint32 m_node;
    };
    hkArray<Key> keys(numNodes - 1);
    for (int n = 1; n < numNodes; ++n)
        keys[n - 1] = Key{m_axis[0][m_nodes[n].m_index[hkpSweepNode::MIN_X]].m_value, hkUint32(n)};
    hkQuickSort(keys.begin(), keys.getSize(),
                [](const Key& a, const Key& b)
                { return a.m_value < b.m_value || (a.m_value == b.m_value && a.m_node < b.m_node); });

    hkArray<hkpSweepNode> oldNodes(m_nodes);
    hkArray<hkpBroadPhaseHandle*> oldHandles(m_handles);
    hkArray<int> oldToNew(numNodes);
    oldToNew[0] = 0;
    for (int i = 0; i < keys.getSize(); ++i)
    {
        const int from = int(keys[i].m_node);
        const int to = i + 1;
        oldToNew[from] = to;
        m_nodes[to] = oldNodes[from];
        m_handles[to] = oldHandles[from];
        if (m_nodes[to].isMarker())
            markerOf(m_nodes[to]).m_nodeIndex = hkUint16(to);
        else
            m_handles[to]->m_id = hkUint32(to);
    }
    for (int m = 0; m < m_numMarkers; ++m)
    {
        hkArray<hkUint16>& list = m_markers[m].m_spanningNodes;
        for (int i = 0; i < list.getSize(); ++i) list[i] = hkUint16(oldToNew[list[i]]);
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        hkpSweepEndpoint* e = m_axis[axis].begin();
        for (int i = 0, size = m_axis[axis].getSize(); i < size; ++i)
            e[i].m_nodeIndex = hkUint16(oldToNew[e[i].m_nodeIndex]);
    }
}

void hkp3AxisSweep::calcContentStatistics(hkStatisticsCollector* collector)
{
    const int type = hkStatisticsCollector::TYPE_UNKNOWN;
    collector->beginObject("3AxisSweep", type, this);
    if (m_nodes.ownsStorage())
        collector->addChunk("Nodes", type, m_nodes.begin(), m_nodes.getSize() * int(sizeof(hkpSweepNode)),
                            m_nodes.getCapacity() * int(sizeof(hkpSweepNode)));
    if (m_handles.ownsStorage())
        collector->addChunk("Handles", type, m_handles.begin(), m_handles.getSize() * int(sizeof(void*)),
                            m_handles.getCapacity() * int(sizeof(void*)));
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!m_axis[axis].ownsStorage()) continue;
        collector->addChunk("Axis", type, m_axis[axis].begin(), m_axis[axis].getSize() * 4,
                            m_axis[axis].getCapacity() * 4);
    }
    // The batch update's pair changes, kept for reuse.
    for (const hkArray<hkpSweepPairChange>* changes : {&m_batchAdded, &m_batchRemoved})
    {
        if (!changes->ownsStorage() || changes->getCapacity() == 0) continue;
        const int bytes = int(sizeof(hkpSweepPairChange));
        collector->addChunk("BatchPairs", type, changes->begin(), changes->getSize() * bytes,
                            changes->getCapacity() * bytes);
    }
    if (m_numMarkers)
    {
        collector->addChunk("Markers", type, m_markers, m_numMarkers * int(sizeof(hkpSweepMarker)),
                            m_numMarkers * int(sizeof(hkpSweepMarker)));
        for (int m = 0; m < m_numMarkers; ++m)
        {
            const hkArray<hkUint16>& list = m_markers[m].m_spanningNodes;
            if (!list.ownsStorage()) continue;
            collector->addChunk("Markers", type, list.begin(), list.getSize() * 2, list.getCapacity() * 2);
        }
    }
    collector->endObject();
}

// The batch update of the three-axis sweep: many boxes moved at once.
//
// Walking one endpoint at a time costs one step per endpoint passed, and a crowd of boxes moving far passes
// thousands each. The batch instead takes the moved endpoints out of each axis, sorts them by their new
// values and merges them back in one pass; it finds the pair changes with a sweep over the hulls of each
// object's old and new box. It gives exactly what the one-at-a-time walk in list order gives:
// - the axes: among equal values the walk leaves an endpoint that moved up before the endpoints already
//   there (later movers further out) and one that moved down after them (later movers further out); the
//   endpoints that did not move keep their order. The merge places them the same way.
// - the pairs: an object's walk goes axis by axis (x, y, z), on each moving its minimum down, its maximum up
//   or down, then its minimum up, and reports a pair whenever the two boxes start or stop overlapping,
//   against each other object as it stands then (moved if earlier in the list). Of the changes of one pair
//   within a call, duplicate removal keeps the first addition or the last removal, where the walk reported
//   it. The batch reports only the pairs whose overlap differs before and after the call, each with the
//   orientation and the place of that report: (walker's list position, axis, phase, position of the passed
//   endpoint along the walk).
// - marker lists: objects that stop spanning a marker leave its list; those that start spanning it join at
//   its end in list order.
#include "physics/collide/broadphase/hkp3AxisSweep.h"

#include "physics/base/container/hkSort.h"
#include "physics/collide/broadphase/hkp3AxisSweepUtil.h"

#include <cstdlib>
#include <emmintrin.h>

namespace
{
const int NOT_LISTED = 0x7fffffff;

// A node's old and new integer box: old minima x, y, z, old maxima, new minima, new maxima.
const int BOX_WORDS = 12;

// Overlap of two boxes given as three minima then three maxima (minima even and maxima odd never tie).
HK_FORCE_INLINE bool overlap3(const hkUint16* a, const hkUint16* b)
{
    return (a[0] < b[3]) & (b[0] < a[3]) & (a[1] < b[4]) & (b[1] < a[4]) & (a[2] < b[5]) & (b[2] < a[5]);
}

// One start or end of an overlap in an object's walk against a still box.
struct WalkEvent
{
    int m_axis;
    int m_phase;      // 0 minimum down, 1 maximum up, 2 maximum down, 3 minimum up
    int m_crossedMax; // the still box's endpoint passed: 1 its maximum, 0 its minimum
    bool isAdd() const { return m_phase < 2; }
};

// The overlap starts and ends of a walk from box p to box q against box b, in walk order.
int walkEvents(const hkUint16* p, const hkUint16* q, const hkUint16* b, WalkEvent* out)
{
    hkUint16 cur[6] = {p[0], p[1], p[2], p[3], p[4], p[5]};
    int n = 0;
    for (int ax = 0; ax < 3; ++ax)
    {
        const int o1 = ax == 0 ? 1 : 0, o2 = ax == 2 ? 1 : 2;
        const bool others =
            (cur[o1] < b[o1 + 3]) & (b[o1] < cur[o1 + 3]) & (cur[o2] < b[o2 + 3]) & (b[o2] < cur[o2 + 3]);
        const int pm = p[ax], qm = q[ax], pM = p[ax + 3], qM = q[ax + 3], bm = b[ax], bM = b[ax + 3];
        if (others)
        {
            if (qm < pm && qm < bM && bM < pm) out[n++] = WalkEvent{ax, 0, 1};
            if (qM > pM)
            {
                if (pM < bm && bm < qM) out[n++] = WalkEvent{ax, 1, 0};
            }
            else if (qM < pM && qM < bm && bm < pM)
            {
                out[n++] = WalkEvent{ax, 2, 0};
            }
            if (qm > pm && pm < bM && bM < qm) out[n++] = WalkEvent{ax, 3, 1};
        }
        cur[ax] = q[ax];
        cur[ax + 3] = q[ax + 3];
    }
    return n;
}

struct ChangeLess
{
    bool operator()(const hkpSweepPairChange& a, const hkpSweepPairChange& b) const
    {
        return a.m_key < b.m_key;
    }
};

// Stable sort of endpoints by value, two byte passes through tmp.
void radixSortByValue(hkpSweepEndpoint* items, hkpSweepEndpoint* tmp, int n)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        const int shift = pass * 8;
        int count[257] = {0};
        for (int i = 0; i < n; ++i) ++count[((items[i].m_value >> shift) & 0xff) + 1];
        for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
        for (int i = 0; i < n; ++i) tmp[count[(items[i].m_value >> shift) & 0xff]++] = items[i];
        hkpSweepEndpoint* t = items;
        items = tmp;
        tmp = t;
    }
}
} // namespace

bool hkp3AxisSweep::batchPays(const hkpSweepMove* sample, int numSamples, int numMoves) const
{
    // As if each axis's endpoints were spread evenly over the values they use: the endpoints the walk would
    // pass, and the mean x extent of the hulls the batch sweeps.
    float density[3];
    for (int ax = 0; ax < 3; ++ax)
    {
        const hkArray<hkpSweepEndpoint>& arr = m_axis[ax];
        const int size = arr.getSize();
        const int used = size > 2 ? arr[size - 2].m_value - arr[1].m_value + 1 : 1;
        density[ax] = float(size - 2) / float(used);
    }
    float passed = 0.0f, hullX = 0.0f;
    for (int k = 0; k < numSamples; ++k)
    {
        const hkpSweepMove& move = sample[k];
        const hkpSweepNode& node = m_nodes[move.m_node];
        for (int ax = 0; ax < 3; ++ax)
        {
            const int oldMin = m_axis[ax][node.m_index[hkpSweepNode::field(ax, 0)]].m_value;
            const int oldMax = m_axis[ax][node.m_index[hkpSweepNode::field(ax, 1)]].m_value;
            const int dMin = std::abs(move.m_min[ax] - oldMin), dMax = std::abs(move.m_max[ax] - oldMax);
            passed += float(dMin + dMax) * density[ax];
            if (ax == 0) hullX += float(move.m_max[0] - move.m_min[0] + (dMin > dMax ? dMin : dMax));
        }
    }
    passed *= float(numMoves) / float(numSamples);
    // Hulls each object meets in the batch's sweep (half of those overlapping it on x).
    const float forward = 0.25f * density[0] * hullX / float(numSamples);
    // Fitted to timings of both on this build (1,000 to 16,000 boxes, 2 and 8 overlaps per box, moves of
    // 1 % to 20 % of a box): the walk costs about 2.5 to 3 ns per endpoint passed, the batch about as much as
    // passing 40 endpoints per node and 0.6 per hull met.
    return passed > float(m_nodes.getSize()) * (40.0f + 0.6f * forward);
}

bool hkp3AxisSweep::applyMovesBatch(const hkpSweepMove* moves, int numMoves,
                                    hkArray<hkpBroadPhasePair>& newPairs,
                                    hkArray<hkpBroadPhasePair>& removedPairs)
{
    const int numNodes = m_nodes.getSize();
    if (numMoves <= 0) return true;

    // Each node's place in the list; a node listed twice is left to the walk.
    hkpSweepScratch orderBlock(numNodes * 4);
    int* order = orderBlock.as<int>();
    for (int i = 0; i < numNodes; ++i) order[i] = NOT_LISTED;
    for (int k = 0; k < numMoves; ++k)
    {
        const int n = moves[k].m_node;
        if (order[n] != NOT_LISTED) return false;
        order[n] = k;
    }

    // Old and new boxes of every node (markers get their x values; the sentinel zeros).
    hkpSweepScratch boxBlock(numNodes * BOX_WORDS * 2);
    hkUint16* box = boxBlock.as<hkUint16>();
    std::memset(box, 0, size_t(numNodes) * BOX_WORDS * 2);
    for (int ax = 0; ax < 3; ++ax)
    {
        const hkpSweepEndpoint* e = m_axis[ax].begin();
        for (int i = 1, end = m_axis[ax].getSize() - 1; i < end; ++i)
        {
            hkUint16* b = box + e[i].m_nodeIndex * BOX_WORDS + (e[i].m_value & 1) * 3 + ax;
            b[0] = e[i].m_value;
            b[6] = e[i].m_value;
        }
    }
    for (int k = 0; k < numMoves; ++k)
    {
        hkUint16* b = box + moves[k].m_node * BOX_WORDS + 6;
        for (int ax = 0; ax < 3; ++ax)
        {
            b[ax] = moves[k].m_min[ax];
            b[3 + ax] = moves[k].m_max[ax];
        }
    }

    // The position of another object's endpoint along a walk at list position t: the walk passes
    // endpoints in value order, and equal values in the order the axis holds them then.
    auto eventKey = [&](int t, const WalkEvent& ev, int other) -> hkUint64
    {
        const int ax = ev.m_axis, kind = ev.m_crossedMax;
        const hkUint16* ob = box + other * BOX_WORDS + kind * 3 + ax;
        const int oo = order[other];
        const hkUint16 oldValue = ob[0], newValue = ob[6];
        hkUint64 value, group, sub;
        if (oo < t && newValue != oldValue)
        {
            value = newValue;
            group = newValue > oldValue ? 0 : 2;
            sub = newValue > oldValue ? hkUint64(0xffff - oo) : hkUint64(oo);
        }
        else
        {
            value = oldValue;
            group = 1;
            sub = m_nodes[other].m_index[hkpSweepNode::field(ax, kind)];
        }
        hkUint64 pos = (value << 18) | (group << 16) | sub;
        if (ev.m_phase == 0 || ev.m_phase == 2) pos = ((hkUint64(1) << 34) - 1) - pos; // walking down
        return (hkUint64(t) << 40) | (hkUint64(ax) << 38) | (hkUint64(ev.m_phase) << 36) | pos;
    };

    m_batchAdded.clear();
    m_batchRemoved.clear();
    auto onCandidate = [&](int a, int b)
    {
        const hkUint16* A = box + a * BOX_WORDS;
        const hkUint16* B = box + b * BOX_WORDS;
        const bool was = overlap3(A, B), is = overlap3(A + 6, B + 6);
        if (was == is) return;
        // f walks first, against s's old box; s then walks against f's new box.
        const int f = order[a] < order[b] ? a : b, s = f == a ? b : a;
        const hkUint16* F = box + f * BOX_WORDS;
        const hkUint16* S = box + s * BOX_WORDS;
        WalkEvent ev[6];
        if (is)
        {
            // The first addition.
            int n = walkEvents(F, F + 6, S, ev);
            for (int i = 0; i < n; ++i)
                if (ev[i].isAdd())
                {
                    m_batchAdded.pushBack(
                        hkpSweepPairChange{eventKey(order[f], ev[i], s), hkUint16(f), hkUint16(s)});
                    return;
                }
            n = walkEvents(S, S + 6, F + 6, ev);
            for (int i = 0; i < n; ++i)
                if (ev[i].isAdd())
                {
                    m_batchAdded.pushBack(
                        hkpSweepPairChange{eventKey(order[s], ev[i], f), hkUint16(s), hkUint16(f)});
                    return;
                }
        }
        else
        {
            // The last removal.
            int n = walkEvents(S, S + 6, F + 6, ev);
            for (int i = n - 1; i >= 0; --i)
                if (!ev[i].isAdd())
                {
                    m_batchRemoved.pushBack(
                        hkpSweepPairChange{eventKey(order[s], ev[i], f), hkUint16(s), hkUint16(f)});
                    return;
                }
            n = walkEvents(F, F + 6, S, ev);
            for (int i = n - 1; i >= 0; --i)
                if (!ev[i].isAdd())
                {
                    m_batchRemoved.pushBack(
                        hkpSweepPairChange{eventKey(order[f], ev[i], s), hkUint16(f), hkUint16(s)});
                    return;
                }
        }
        // Not reached: a changed overlap always has its walk event.
    };

    // Sweep over the hulls of old and new boxes: objects in order of their hull's lower x, each against the
    // following ones whose hull starts before its own ends, eight at a time, in signed 16-bit lanes.
    {
        hkpSweepScratch idBlock(numNodes * 2 * 2);
        hkUint16* ids = idBlock.as<hkUint16>();
        hkUint16* idTmp = ids + numNodes;
        int numObjects = 0;
        for (int n = 1; n < numNodes; ++n)
            if (!m_nodes[n].isMarker()) ids[numObjects++] = hkUint16(n);
        auto hullLoX = [&](int n)
        {
            const hkUint16* b = box + n * BOX_WORDS;
            return b[0] < b[6] ? b[0] : b[6];
        };
        for (int pass = 0; pass < 2; ++pass)
        {
            const int shift = pass * 8;
            int count[257] = {0};
            for (int i = 0; i < numObjects; ++i) ++count[((hullLoX(ids[i]) >> shift) & 0xff) + 1];
            for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
            for (int i = 0; i < numObjects; ++i) idTmp[count[(hullLoX(ids[i]) >> shift) & 0xff]++] = ids[i];
            hkUint16* t = ids;
            ids = idTmp;
            idTmp = t;
        }

        const int padded = numObjects + 8;
        hkpSweepScratch laneBlock(padded * 2 * 7);
        hkInt16* lanes = laneBlock.as<hkInt16>();
        hkInt16 *xLo = lanes, *xHi = lanes + padded, *yLo = lanes + 2 * padded, *yHi = lanes + 3 * padded,
                *zLo = lanes + 4 * padded, *zHi = lanes + 5 * padded, *moved = lanes + 6 * padded;
        for (int i = 0; i < numObjects; ++i)
        {
            const hkUint16* b = box + ids[i] * BOX_WORDS;
            hkUint16 lo[3], hi[3];
            for (int ax = 0; ax < 3; ++ax)
            {
                lo[ax] = b[ax] < b[6 + ax] ? b[ax] : b[6 + ax];
                hi[ax] = b[3 + ax] > b[9 + ax] ? b[3 + ax] : b[9 + ax];
            }
            xLo[i] = hkInt16(lo[0] ^ 0x8000);
            xHi[i] = hkInt16(hi[0] ^ 0x8000);
            yLo[i] = hkInt16(lo[1] ^ 0x8000);
            yHi[i] = hkInt16(hi[1] ^ 0x8000);
            zLo[i] = hkInt16(lo[2] ^ 0x8000);
            zHi[i] = hkInt16(hi[2] ^ 0x8000);
            moved[i] = std::memcmp(b, b + 6, 12) != 0 ? hkInt16(-1) : hkInt16(0);
        }
        for (int i = numObjects; i < padded; ++i)
        {
            xLo[i] = 0x7fff; // never below a hull's end
            xHi[i] = yLo[i] = yHi[i] = zLo[i] = zHi[i] = moved[i] = 0;
        }

        for (int i = 0; i < numObjects; ++i)
        {
            const __m128i xh = _mm_set1_epi16(xHi[i]), yl = _mm_set1_epi16(yLo[i]),
                          yh = _mm_set1_epi16(yHi[i]), zl = _mm_set1_epi16(zLo[i]),
                          zh = _mm_set1_epi16(zHi[i]), mi = _mm_set1_epi16(moved[i]);
            for (int j = i + 1;; j += 8)
            {
                const __m128i inX =
                    _mm_cmpgt_epi16(xh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(xLo + j)));
                const int inXMask = _mm_movemask_epi8(inX);
                if (inXMask == 0) break;
                __m128i hit = _mm_and_si128(
                    inX, _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yHi + j)), yl));
                hit = _mm_and_si128(
                    hit, _mm_cmpgt_epi16(yh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(yLo + j))));
                hit = _mm_and_si128(
                    hit, _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zHi + j)), zl));
                hit = _mm_and_si128(
                    hit, _mm_cmpgt_epi16(zh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(zLo + j))));
                hit = _mm_and_si128(
                    hit, _mm_or_si128(mi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(moved + j))));
                unsigned mask = unsigned(_mm_movemask_epi8(hit)) & 0x5555u;
                while (mask)
                {
                    const int lane = __builtin_ctz(mask) >> 1;
                    mask &= mask - 1;
                    onCandidate(ids[i], ids[j + lane]);
                }
                if (inXMask != 0xffff) break; // the hulls are sorted: the rest start later still
            }
        }
    }

    // The changes in walk order.
    hkQuickSort(m_batchAdded.begin(), m_batchAdded.getSize(), ChangeLess());
    hkQuickSort(m_batchRemoved.begin(), m_batchRemoved.getSize(), ChangeLess());
    for (const hkpSweepPairChange& c : m_batchAdded) addPairToList(c.m_mover, c.m_other, newPairs);
    for (const hkpSweepPairChange& c : m_batchRemoved) addPairToList(c.m_mover, c.m_other, removedPairs);

    // The axes: moved endpoints out, sorted by new value, merged back in.
    {
        hkpSweepScratch movedBlock(numMoves * 2 * 4 * 2);
        hkpSweepEndpoint* movedEnds = movedBlock.as<hkpSweepEndpoint>();
        hkpSweepEndpoint* movedTmp = movedEnds + 2 * numMoves;
        for (int ax = 0; ax < 3; ++ax)
        {
            // Endpoints moved up, latest first, then those moved down, earliest first: a stable sort by value
            // then gives each run of equal values in the order the walk leaves them.
            int numMoved = 0;
            for (int k = numMoves - 1; k >= 0; --k)
            {
                const int n = moves[k].m_node;
                const hkUint16* b = box + n * BOX_WORDS + ax;
                for (int kind = 0; kind < 2; ++kind)
                    if (b[6 + 3 * kind] > b[3 * kind])
                        movedEnds[numMoved++] = hkpSweepEndpoint{b[6 + 3 * kind], hkUint16(n)};
            }
            for (int k = 0; k < numMoves; ++k)
            {
                const int n = moves[k].m_node;
                const hkUint16* b = box + n * BOX_WORDS + ax;
                for (int kind = 0; kind < 2; ++kind)
                    if (b[6 + 3 * kind] < b[3 * kind])
                        movedEnds[numMoved++] = hkpSweepEndpoint{b[6 + 3 * kind], hkUint16(n)};
            }
            if (numMoved == 0) continue;
            radixSortByValue(movedEnds, movedTmp, numMoved); // two passes: the result is back in movedEnds

            hkpSweepEndpoint* e = m_axis[ax].begin();
            const int size = m_axis[ax].getSize();
            int kept = 0;
            for (int i = 0; i < size; ++i)
            {
                const hkUint16* b = box + e[i].m_nodeIndex * BOX_WORDS + (e[i].m_value & 1) * 3 + ax;
                if (b[6] == b[0]) e[kept++] = e[i];
            }
            // Merge from the back: a moved endpoint goes after the kept ones of its value when it moved down.
            int w = size - 1, ik = kept - 1, im = numMoved - 1;
            while (im >= 0)
            {
                const hkpSweepEndpoint m = movedEnds[im];
                bool movedFirst = ik < 0 || m.m_value > e[ik].m_value;
                if (!movedFirst && m.m_value == e[ik].m_value)
                {
                    const hkUint16* b = box + m.m_nodeIndex * BOX_WORDS + (m.m_value & 1) * 3 + ax;
                    movedFirst = b[6] < b[0];
                }
                e[w--] = movedFirst ? movedEnds[im--] : e[ik--];
            }
            hkpSweepNode* nodes = m_nodes.begin();
            for (int i = 0; i < size; ++i)
                nodes[e[i].m_nodeIndex].m_index[hkpSweepNode::field(ax, e[i].m_value & 1)] = hkUint16(i);
        }
    }

    // Marker lists: objects leave the markers they stop spanning and join the end of those they start to.
    if (m_numMarkers)
    {
        const int shift = 16 - m_markerBits;
        // Markers j = 1 .. numMarkers at value j << shift spanned by [lo, hi]: lo <= value < hi.
        auto firstSpanned = [&](int lo) { return (lo + (1 << shift) - 1) >> shift; };
        auto lastSpanned = [&](int hi)
        {
            int j = (hi - 1) >> shift;
            return j < m_numMarkers ? j : m_numMarkers;
        };
        for (int k = 0; k < numMoves; ++k)
        {
            const int n = moves[k].m_node;
            const hkUint16* b = box + n * BOX_WORDS;
            if (b[0] == b[6] && b[3] == b[9]) continue;
            const int oldFirst = firstSpanned(b[0]) < 1 ? 1 : firstSpanned(b[0]), oldLast = lastSpanned(b[3]);
            const int newFirst = firstSpanned(b[6]) < 1 ? 1 : firstSpanned(b[6]), newLast = lastSpanned(b[9]);
            for (int j = oldFirst; j <= oldLast; ++j)
                if (j < newFirst || j > newLast) removeFromMarker(m_markers[j - 1].m_nodeIndex, n);
            for (int j = newFirst; j <= newLast; ++j)
                if (j < oldFirst || j > oldLast) m_markers[j - 1].m_spanningNodes.pushBack(hkUint16(n));
        }
    }
    return true;
}

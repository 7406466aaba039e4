#include "physics/collide/mopp/hkpMoppDefaultSplitter.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace
{
// Boxes and centres in floats, four lanes at a time: 24-bit coordinates are exact in a float, and a box grows
// by one minimum and one maximum. Lane 3 is unused by every box operation.
struct Box
{
    __m128 mn;
    __m128 mx;
    void setEmpty()
    {
        mn = _mm_set1_ps(3.0e38f);
        mx = _mm_set1_ps(-3.0e38f);
    }
    HK_FORCE_INLINE void include(__m128 a, __m128 b)
    {
        mn = _mm_min_ps(mn, a);
        mx = _mm_max_ps(mx, b);
    }
    HK_FORCE_INLINE void include(const Box& o) { include(o.mn, o.mx); }
    float lower(int k) const { return lane(mn, k); }
    float upper(int k) const { return lane(mx, k); }
    double surface() const
    {
        float d[4];
        _mm_storeu_ps(d, _mm_add_ps(_mm_sub_ps(mx, mn), _mm_set1_ps(1.0f)));
        if (d[0] <= 0.0f) return 0.0;
        const double x = d[0], y = d[1], z = d[2];
        return x * y + y * z + z * x;
    }
    static float lane(__m128 v, int k)
    {
        float f[4];
        _mm_storeu_ps(f, v);
        return f[k];
    }
};

// A primitive while the tree is built: its box, and its index in lane 3 of the minimum corner.
struct Item
{
    float lo[4];
    float hi[4];
    HK_FORCE_INLINE __m128 min() const { return _mm_loadu_ps(lo); }
    HK_FORCE_INLINE __m128 max() const { return _mm_loadu_ps(hi); }
    // Twice the centre.
    HK_FORCE_INLINE __m128 centre2() const { return _mm_add_ps(min(), max()); }
    float centre2(int k) const { return lo[k] + hi[k]; }
    int index() const
    {
        int i;
        std::memcpy(&i, &lo[3], sizeof(i));
        return i;
    }
};

struct Task
{
    int node;
    int first;
    int last; // exclusive
    int depth;
};
} // namespace

void hkpMoppDefaultSplitter::buildHierarchy(const hkpMoppCostFunction& cost,
                                            const hkpMoppBuildInput::SplitParameters& /*params*/,
                                            const hkArray<hkpMoppSplitPrimitive>& primitives,
                                            hkArray<hkpMoppTreeNode>& nodes)
{
    nodes.clear();
    const int n = primitives.getSize();
    if (n == 0) return;
    nodes.reserve(2 * n - 1);
    // The primitives are partitioned in place in a copy, so that every pass over a node reads them in order.
    hkArray<Item> work;
    work.setSize(n);
    for (int i = 0; i < n; ++i)
    {
        const hkpMoppSplitPrimitive& p = primitives[i];
        Item& item = work[i];
        for (int k = 0; k < 3; ++k)
        {
            item.lo[k] = float(p.m_min[k]);
            item.hi[k] = float(p.m_max[k]);
        }
        std::memcpy(&item.lo[3], &i, sizeof(i));
        item.hi[3] = 0.0f;
    }

    hkArray<Task> tasks;
    nodes.expandOne();
    tasks.pushBack(Task{0, 0, n, 0});
    while (!tasks.isEmpty())
    {
        const Task task = tasks.back();
        tasks.popBack();
        Item* idx = work.begin() + task.first;
        const int count = task.last - task.first;

        Box box, centres;
        box.setEmpty();
        centres.setEmpty();
        for (int i = 0; i < count; ++i)
        {
            const __m128 lo = idx[i].min();
            const __m128 hi = idx[i].max();
            box.include(lo, hi);
            const __m128 c = _mm_add_ps(lo, hi);
            centres.include(c, c);
        }
        {
            hkpMoppTreeNode& node = nodes[task.node];
            for (int k = 0; k < 3; ++k)
            {
                node.m_min[k] = hkInt32(box.lower(k));
                node.m_max[k] = hkInt32(box.upper(k));
            }
            node.m_count = count;
            node.m_left = node.m_right = -1;
            node.m_axis = 0;
            if (count == 1)
            {
                node.m_primitive = task.first;
                node.m_minKey = node.m_maxKey = primitives[idx[0].index()].m_key;
                continue;
            }
            node.m_primitive = -1;
        }

        int bestAxis = -1;
        int mid = count / 2;
        float cmin[4], cwidth[4];
        _mm_storeu_ps(cmin, centres.mn);
        _mm_storeu_ps(cwidth, _mm_sub_ps(centres.mx, centres.mn));
        // Nodes of a few primitives split at the median: the assembler picks the axis of their split
        // instruction itself, and a cost search there would cost the build more than it saves.
        if (task.depth < MAX_COST_DEPTH && count > MAX_MEDIAN_COUNT)
        {
            const double parentSurface = box.surface();
            // Small nodes need no more candidate planes than they have primitives.
            const int numBins = count < NUM_BINS ? count : int(NUM_BINS);
            // All three axes are binned in one pass; an axis whose centres agree is skipped.
            float toBin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < 3; ++k)
                if (cwidth[k] > 0.0f) toBin[k] = float(numBins) * (1.0f - 1e-6f) / cwidth[k];
            const __m128 binOrigin = _mm_loadu_ps(cmin);
            const __m128 binScale = _mm_loadu_ps(toBin);
            Box bins[3][NUM_BINS];
            int counts[3][NUM_BINS];
            for (int k = 0; k < 3; ++k)
                for (int b = 0; b < numBins; ++b)
                {
                    bins[k][b].setEmpty();
                    counts[k][b] = 0;
                }
            for (int i = 0; i < count; ++i)
            {
                const __m128 lo = idx[i].min();
                const __m128 hi = idx[i].max();
                int b[4];
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(b),
                    _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(_mm_add_ps(lo, hi), binOrigin), binScale)));
                for (int k = 0; k < 3; ++k)
                {
                    const int bk = b[k] < numBins - 1 ? b[k] : numBins - 1;
                    bins[k][bk].include(lo, hi);
                    counts[k][bk]++;
                }
            }
            hkReal bestCost = 1e30f;
            int bestBin = 0;
            for (int k = 0; k < 3; ++k)
            {
                if (cwidth[k] <= 0.0f) continue;
                double rightSurface[NUM_BINS];
                int rightCount[NUM_BINS];
                Box acc;
                acc.setEmpty();
                int c = 0;
                for (int b = numBins - 1; b > 0; --b)
                {
                    acc.include(bins[k][b]);
                    c += counts[k][b];
                    rightSurface[b] = acc.surface();
                    rightCount[b] = c;
                }
                acc.setEmpty();
                c = 0;
                for (int b = 0; b < numBins - 1; ++b)
                {
                    acc.include(bins[k][b]);
                    c += counts[k][b];
                    if (c == 0 || rightCount[b + 1] == 0) continue;
                    const hkReal cst = cost.splitCost(parentSurface, acc.surface(), c, rightSurface[b + 1],
                                                      rightCount[b + 1]);
                    if (cst < bestCost)
                    {
                        bestCost = cst;
                        bestAxis = k;
                        bestBin = b;
                    }
                }
            }
            if (bestAxis >= 0)
            {
                const float lo = cmin[bestAxis];
                const float scale = toBin[bestAxis];
                const int last = numBins - 1;
                Item* split = std::partition(idx, idx + count,
                                             [&](const Item& p)
                                             {
                                                 const int b = int((p.centre2(bestAxis) - lo) * scale);
                                                 return (b < last ? b : last) <= bestBin;
                                             });
                mid = int(split - idx);
            }
        }
        if (bestAxis < 0 || mid == 0 || mid == count)
        {
            // Median split along the widest spread of centres (order kept when all centres agree).
            int axis = 0;
            for (int k = 1; k < 3; ++k)
                if (cwidth[k] > cwidth[axis]) axis = k;
            mid = count / 2;
            if (cwidth[axis] > 0.0f)
            {
                std::nth_element(idx, idx + mid, idx + count,
                                 [&](const Item& a, const Item& b)
                                 {
                                     const float ca = a.centre2(axis);
                                     const float cb = b.centre2(axis);
                                     return ca < cb || (ca == cb && a.index() < b.index());
                                 });
            }
            bestAxis = axis;
        }
        const int left = nodes.getSize();
        nodes.expandBy(2);
        hkpMoppTreeNode& node = nodes[task.node];
        node.m_left = left;
        node.m_right = left + 1;
        node.m_axis = bestAxis;
        tasks.pushBack(Task{left + 1, task.first + mid, task.last, task.depth + 1});
        tasks.pushBack(Task{left, task.first, task.first + mid, task.depth + 1});
    }

    // Keys and counts bottom-up: children always follow their parent.
    for (int i = nodes.getSize() - 1; i >= 0; --i)
    {
        hkpMoppTreeNode& node = nodes[i];
        if (node.m_left < 0) continue;
        const hkpMoppTreeNode& l = nodes[node.m_left];
        const hkpMoppTreeNode& r = nodes[node.m_right];
        node.m_minKey = std::min(l.m_minKey, r.m_minKey);
        node.m_maxKey = std::max(l.m_maxKey, r.m_maxKey);
    }
}

#include "physics/collide/mopp/hkpMoppDefaultSplitter.h"

#include <algorithm>

namespace
{
struct Box
{
    hkInt32 mn[3];
    hkInt32 mx[3];
    void setEmpty()
    {
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = 0x7fffffff;
            mx[k] = -0x7fffffff;
        }
    }
    void include(const hkInt32* a, const hkInt32* b)
    {
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = std::min(mn[k], a[k]);
            mx[k] = std::max(mx[k], b[k]);
        }
    }
    void include(const Box& o) { include(o.mn, o.mx); }
    double surface() const
    {
        if (mn[0] > mx[0]) return 0.0;
        const double x = double(mx[0]) - mn[0] + 1.0;
        const double y = double(mx[1]) - mn[1] + 1.0;
        const double z = double(mx[2]) - mn[2] + 1.0;
        return x * y + y * z + z * x;
    }
};

struct Task
{
    int node;
    int first;
    int last; // exclusive
    int depth;
};

HK_FORCE_INLINE hkInt32 centre2(const hkpMoppSplitPrimitive& p, int k)
{
    return p.m_min[k] + p.m_max[k];
}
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
    hkArray<hkpMoppSplitPrimitive> work(primitives);

    hkArray<Task> tasks;
    nodes.expandOne();
    tasks.pushBack(Task{0, 0, n, 0});
    while (!tasks.isEmpty())
    {
        const Task task = tasks.back();
        tasks.popBack();
        hkpMoppSplitPrimitive* idx = work.begin() + task.first;
        const int count = task.last - task.first;

        Box box, centres;
        box.setEmpty();
        centres.setEmpty();
        for (int i = 0; i < count; ++i)
        {
            const hkpMoppSplitPrimitive& p = idx[i];
            box.include(p.m_min, p.m_max);
            const hkInt32 c[3] = {centre2(p, 0), centre2(p, 1), centre2(p, 2)};
            centres.include(c, c);
        }
        {
            hkpMoppTreeNode& node = nodes[task.node];
            for (int k = 0; k < 3; ++k)
            {
                node.m_min[k] = box.mn[k];
                node.m_max[k] = box.mx[k];
            }
            node.m_count = count;
            node.m_left = node.m_right = -1;
            node.m_axis = 0;
            if (count == 1)
            {
                node.m_primitive = task.first;
                node.m_minKey = node.m_maxKey = idx[0].m_key;
                continue;
            }
            node.m_primitive = -1;
        }

        int bestAxis = -1;
        int mid = count / 2;
        // Nodes of a few primitives split at the median: the assembler picks the axis of their split
        // instruction itself, and a cost search there would cost the build more than it saves.
        if (task.depth < MAX_COST_DEPTH && count > MAX_MEDIAN_COUNT)
        {
            const double parentSurface = box.surface();
            // Small nodes need no more candidate planes than they have primitives.
            const int numBins = count < NUM_BINS ? count : int(NUM_BINS);
            hkReal bestCost = 1e30f;
            int bestBin = 0;
            for (int k = 0; k < 3; ++k)
            {
                const double lo = centres.mn[k];
                const double width = double(centres.mx[k]) - lo;
                if (width <= 0.0) continue;
                const double toBin = numBins * (1.0 - 1e-9) / width;
                Box bins[NUM_BINS];
                int counts[NUM_BINS] = {};
                for (int b = 0; b < numBins; ++b) bins[b].setEmpty();
                for (int i = 0; i < count; ++i)
                {
                    const hkpMoppSplitPrimitive& p = idx[i];
                    const int b = int((centre2(p, k) - lo) * toBin);
                    bins[b].include(p.m_min, p.m_max);
                    counts[b]++;
                }
                double rightSurface[NUM_BINS];
                int rightCount[NUM_BINS];
                Box acc;
                acc.setEmpty();
                int c = 0;
                for (int b = numBins - 1; b > 0; --b)
                {
                    acc.include(bins[b]);
                    c += counts[b];
                    rightSurface[b] = acc.surface();
                    rightCount[b] = c;
                }
                acc.setEmpty();
                c = 0;
                for (int b = 0; b < numBins - 1; ++b)
                {
                    acc.include(bins[b]);
                    c += counts[b];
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
                const double lo = centres.mn[bestAxis];
                const double toBin = numBins * (1.0 - 1e-9) / (double(centres.mx[bestAxis]) - lo);
                hkpMoppSplitPrimitive* split =
                    std::partition(idx, idx + count,
                                   [&](const hkpMoppSplitPrimitive& p)
                                   { return int((centre2(p, bestAxis) - lo) * toBin) <= bestBin; });
                mid = int(split - idx);
            }
        }
        if (bestAxis < 0 || mid == 0 || mid == count)
        {
            // Median split along the widest spread of centres (order kept when all centres agree).
            int axis = 0;
            for (int k = 1; k < 3; ++k)
                if (centres.mx[k] - centres.mn[k] > centres.mx[axis] - centres.mn[axis]) axis = k;
            mid = count / 2;
            if (centres.mx[axis] > centres.mn[axis])
            {
                std::nth_element(idx, idx + mid, idx + count,
                                 [&](const hkpMoppSplitPrimitive& a, const hkpMoppSplitPrimitive& b)
                                 {
                                     const hkInt32 ca = centre2(a, axis);
                                     const hkInt32 cb = centre2(b, axis);
                                     return ca < cb || (ca == cb && a.m_key < b.m_key);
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

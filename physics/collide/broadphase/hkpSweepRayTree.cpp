#include "physics/collide/broadphase/hkpSweepRayTree.h"

#include <algorithm>

namespace
{
// The centre of a box on an axis, doubled.
HK_FORCE_INLINE int centre2(const hkpSweepRayTree::Box& b, int axis)
{
    return int(b.m_min[axis]) + int(b.m_max[axis]);
}

// Orders boxes at the median centre of the axis along which their centres spread most; returns where the
// second half starts.
int halve(hkpSweepRayTree::Box* boxes, int count)
{
    int lo[3] = {0x7fffffff, 0x7fffffff, 0x7fffffff};
    int hi[3] = {-1, -1, -1};
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
        {
            const int c = centre2(boxes[i], k);
            lo[k] = std::min(lo[k], c);
            hi[k] = std::max(hi[k], c);
        }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const int half = count / 2;
    std::nth_element(boxes, boxes + half, boxes + count,
                     [axis](const hkpSweepRayTree::Box& a, const hkpSweepRayTree::Box& b)
                     {
                         const int ca = centre2(a, axis);
                         const int cb = centre2(b, axis);
                         return ca < cb || (ca == cb && a.m_id < b.m_id);
                     });
    return half;
}
} // namespace

void hkpSweepRayTree::boundsOf(int index, hkUint16* mn, hkUint16* mx) const
{
    const Node& node = m_nodes[index];
    for (int k = 0; k < 3; ++k)
    {
        mn[k] = 0xffff;
        mx[k] = 0;
        for (int lane = 0; lane < LANES; ++lane)
        {
            mn[k] = std::min(mn[k], node.m_min[k][lane]);
            mx[k] = std::max(mx[k], node.m_max[k][lane]);
        }
    }
}

int hkpSweepRayTree::buildRange(Box* boxes, int count)
{
    const int self = m_nodes.getSize();
    {
        Node& node = m_nodes.expandOne();
        for (int lane = 0; lane < LANES; ++lane)
        {
            node.m_child[lane] = EMPTY;
            for (int k = 0; k < 3; ++k)
            {
                node.m_min[k][lane] = 0xffff;
                node.m_max[k][lane] = 0;
            }
        }
    }
    // Up to four groups of about equal size: the objects themselves, or two halvings.
    int first[LANES + 1];
    int groups;
    if (count <= LANES)
    {
        for (int i = 0; i <= count; ++i) first[i] = i;
        groups = count;
    }
    else
    {
        const int mid = halve(boxes, count);
        first[0] = 0;
        first[1] = halve(boxes, mid);
        first[2] = mid;
        first[3] = mid + halve(boxes + mid, count - mid);
        first[4] = count;
        groups = LANES;
    }
    for (int g = 0; g < groups; ++g)
    {
        const int size = first[g + 1] - first[g];
        hkUint16 mn[3];
        hkUint16 mx[3];
        hkInt32 child;
        if (size == 1)
        {
            const Box& b = boxes[first[g]];
            child = ~b.m_id;
            for (int k = 0; k < 3; ++k)
            {
                mn[k] = b.m_min[k];
                mx[k] = b.m_max[k];
            }
        }
        else
        {
            child = buildRange(boxes + first[g], size);
            boundsOf(child, mn, mx);
        }
        Node& node = m_nodes[self];
        node.m_child[g] = child;
        for (int k = 0; k < 3; ++k)
        {
            node.m_min[k][g] = mn[k];
            node.m_max[k][g] = mx[k];
        }
    }
    return self;
}

void hkpSweepRayTree::build(hkArray<Box>& boxes)
{
    m_nodes.clear();
    if (boxes.isEmpty()) return;
    m_nodes.reserve(boxes.getSize() / 2 + 1);
    buildRange(boxes.begin(), boxes.getSize());
}

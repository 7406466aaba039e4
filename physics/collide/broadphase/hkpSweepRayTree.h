// A bounding-volume tree over the sweep's integer object boxes, for rays: a ray visits the few leaves its
// segment passes near instead of walking every endpoint it crosses on the axes. The tree is built from the
// boxes in the sweep's integer space (grown by one unit so that the rounding of a ray's parameters never
// loses a box) and refitted in one pass when boxes move; it only gathers candidates, and the sweep decides
// and orders the reports itself.
#pragma once

#include "physics/base/container/hkArray.h"

class hkpSweepRayTree
{
public:
    // The integer box of one object: its value range on each axis.
    struct Box
    {
        hkUint16 m_min[3];
        hkUint16 m_max[3];
        int m_id;
    };

    // Builds the tree over the boxes (any order; the array is reordered).
    void build(hkArray<Box>& boxes);
    // The ids of the leaves, in leaf order; boxes for a refit are read in this order.
    const hkArray<int>& getIds() const { return m_ids; }
    // New boxes for the same ids (boxes[i] belongs to getIds()[i]).
    void refit(const Box* boxes);
    bool isEmpty() const { return m_nodes.isEmpty(); }

    // Calls onId(id) for each leaf whose grown box the segment origin + t dir, t in [0, tMax], meets; an
    // axis with moving[k] false is treated as fixed at origin[k].
    template<typename F>
    void query(const float* origin, const float* dir, const bool* moving, float tMax, F onId) const;

private:
    // Depth-first layout: an inner node's first child follows it, m_second indexes the other; a leaf holds
    // m_count ids from m_first.
    struct Node
    {
        float m_lo[3];
        float m_hi[3];
        int m_first; // leaf: first id; inner: second child
        int m_count; // 0 for an inner node
    };
    int buildRange(Box* boxes, int first, int count);
    void fitLeaf(Node& node, const Box* boxes) const;

    hkArray<Node> m_nodes;
    hkArray<int> m_ids;
};

template<typename F>
void hkpSweepRayTree::query(const float* origin, const float* dir, const bool* moving, float tMax,
                            F onId) const
{
    if (m_nodes.isEmpty()) return;
    float inv[3];
    for (int k = 0; k < 3; ++k) inv[k] = moving[k] ? 1.0f / dir[k] : 0.0f;
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    const Node* nodes = m_nodes.begin();
    while (top)
    {
        const Node& n = nodes[stack[--top]];
        float t0 = 0.0f, t1 = tMax;
        bool hit = true;
        for (int k = 0; k < 3 && hit; ++k)
        {
            if (!moving[k])
            {
                hit = origin[k] >= n.m_lo[k] && origin[k] <= n.m_hi[k];
                continue;
            }
            float a = (n.m_lo[k] - origin[k]) * inv[k];
            float b = (n.m_hi[k] - origin[k]) * inv[k];
            if (a > b)
            {
                const float s = a;
                a = b;
                b = s;
            }
            t0 = a > t0 ? a : t0;
            t1 = b < t1 ? b : t1;
            hit = t0 <= t1;
        }
        if (!hit) continue;
        if (n.m_count)
        {
            for (int i = n.m_first; i < n.m_first + n.m_count; ++i) onId(m_ids[i]);
            continue;
        }
        const int self = int(&n - nodes);
        stack[top++] = n.m_first;
        stack[top++] = self + 1;
    }
}

// A bounding-volume tree over the sweep's integer object boxes, for rays: a ray visits the few leaves its
// segment passes near instead of walking every endpoint it crosses on the axes. The tree is built from the
// boxes in the sweep's integer space (grown by one unit so that the rounding of a ray's parameters never
// loses a box) and refitted in one pass when boxes move; it only gathers candidates, and the sweep decides
// and orders the reports itself.
#pragma once

#include "physics/base/container/hkArray.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <limits>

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
        float m_lo[4]; // the fourth lane 0
        float m_hi[4];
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
    // Slabs four lanes wide (the fourth always passes). A fixed axis gets an infinite inverse: its slab
    // is everything or nothing; its origin sits a quarter unit off the integer lattice so that no box
    // face meets it exactly (0 times infinity).
    const float inf = std::numeric_limits<float>::infinity();
    const __m128 o =
        _mm_setr_ps(moving[0] ? origin[0] : origin[0] + 0.25f, moving[1] ? origin[1] : origin[1] + 0.25f,
                    moving[2] ? origin[2] : origin[2] + 0.25f, 0.0f);
    const __m128 inv = _mm_setr_ps(moving[0] ? 1.0f / dir[0] : inf, moving[1] ? 1.0f / dir[1] : inf,
                                   moving[2] ? 1.0f / dir[2] : inf, 0.0f);
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 maxT = _mm_set1_ps(tMax);
    const __m128 lastLane = _mm_andnot_ps(xyz, maxT);
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    const Node* nodes = m_nodes.begin();
    while (top)
    {
        const int index = stack[--top];
        const Node& n = nodes[index];
        const __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(n.m_lo), o), inv);
        const __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(n.m_hi), o), inv);
        __m128 tNear = _mm_max_ps(_mm_and_ps(_mm_min_ps(a, b), xyz), _mm_setzero_ps());
        __m128 tFar = _mm_min_ps(_mm_or_ps(_mm_and_ps(_mm_max_ps(a, b), xyz), lastLane), maxT);
        tNear = _mm_max_ps(tNear, _mm_shuffle_ps(tNear, tNear, _MM_SHUFFLE(1, 0, 3, 2)));
        tNear = _mm_max_ps(tNear, _mm_shuffle_ps(tNear, tNear, _MM_SHUFFLE(2, 3, 0, 1)));
        tFar = _mm_min_ps(tFar, _mm_shuffle_ps(tFar, tFar, _MM_SHUFFLE(1, 0, 3, 2)));
        tFar = _mm_min_ps(tFar, _mm_shuffle_ps(tFar, tFar, _MM_SHUFFLE(2, 3, 0, 1)));
        if (!_mm_comile_ss(tNear, tFar)) continue;
        if (n.m_count)
        {
            for (int i = n.m_first; i < n.m_first + n.m_count; ++i) onId(m_ids[i]);
            continue;
        }
        stack[top++] = n.m_first;
        stack[top++] = index + 1;
    }
}

// A bounding-volume tree over the sweep's integer object boxes, for rays: a ray visits the few nodes near
// its segment, nearest first, instead of walking every endpoint it crosses on the axes. Each node holds
// the boxes of up to four children side by side (one cache line of 16-bit values), so that one step tests
// them all at once; a child is another node or an object. The boxes are the objects' endpoint values as
// the sweep holds them, refitted in one pass when objects move; the ray test grows them by a few units, so
// that the tree never loses a box the sweep's own arithmetic reaches. The tree only finds objects near
// the ray: the caller judges each one and orders the reports itself.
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

    // What a caller makes of an object the ray reaches: reported in order of (m_t, m_order), before any
    // node whose rays enter at m_t or later is opened. m_order is above 0.
    struct Hit
    {
        hkReal m_t;
        hkUint32 m_order;
        hkUint32 m_run;
        int m_id;
    };

    enum
    {
        // Units the ray test grows every box by on each side.
        GROW = 2
    };

    // Builds the tree over the boxes (any order; the array is reordered).
    void build(hkArray<Box>& boxes);
    // Fits every box again to boxOf(id, Box&) of its object, for the same objects.
    template<typename BOX_OF>
    void refit(BOX_OF boxOf);
    bool isEmpty() const { return m_nodes.isEmpty(); }

    // Calls onId(id) for each object whose box holds the point: min <= p < max on every axis.
    template<typename F>
    void queryPoint(const hkUint16* point, F onId) const;

    // The objects whose grown boxes the segment origin + t / inv, t in [0, limit], meets, nearest node
    // first: onObject(id, min, max, hit) judges an object (true when it is to be reported, with hit
    // filled in) and onHit(hit) reports it (false ends the cast). limit is read again before every node
    // is opened, so the reports may shorten the cast. An axis the ray does not move along has an infinite
    // inverse, and its origin off the integer lattice.
    template<typename ON_OBJECT, typename ON_HIT>
    void castRay(const float* origin, const float* inv, const hkReal& limit, ON_OBJECT onObject,
                 ON_HIT onHit) const;

private:
    enum : int
    {
        LANES = 4,
        EMPTY = -0x7fffffff - 1 // a lane without a child; its box is inverted, so that nothing reaches it
    };
    // Children's boxes by axis and lane; a child is a node (index >= 0) or an object (~id).
    struct Node
    {
        hkUint16 m_min[3][LANES];
        hkUint16 m_max[3][LANES];
        hkInt32 m_child[LANES];
    };
    static_assert(sizeof(Node) == 64, "a node fills one cache line");

    int buildRange(Box* boxes, int count);
    // The union of a node's boxes.
    void boundsOf(int node, hkUint16* mn, hkUint16* mx) const;

    static HK_FORCE_INLINE __m128 lanesAsFloats(const hkUint16* v)
    {
        return _mm_cvtepi32_ps(
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), _mm_setzero_si128()));
    }

    // Depth-first: a node's children follow it.
    hkArray<Node> m_nodes;
};

template<typename BOX_OF>
void hkpSweepRayTree::refit(BOX_OF boxOf)
{
    Box box;
    for (int n = m_nodes.getSize() - 1; n >= 0; --n)
    {
        Node& node = m_nodes[n];
        for (int lane = 0; lane < LANES; ++lane)
        {
            const hkInt32 child = node.m_child[lane];
            if (child == EMPTY) continue;
            hkUint16 mn[3];
            hkUint16 mx[3];
            if (child < 0)
            {
                boxOf(~child, box);
                for (int k = 0; k < 3; ++k)
                {
                    mn[k] = box.m_min[k];
                    mx[k] = box.m_max[k];
                }
            }
            else
                boundsOf(child, mn, mx);
            for (int k = 0; k < 3; ++k)
            {
                node.m_min[k][lane] = mn[k];
                node.m_max[k][lane] = mx[k];
            }
        }
    }
}

template<typename F>
void hkpSweepRayTree::queryPoint(const hkUint16* point, F onId) const
{
    if (m_nodes.isEmpty()) return;
    __m128i p[3];
    for (int k = 0; k < 3; ++k) p[k] = _mm_set1_epi32(point[k]);
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top)
    {
        const Node& node = m_nodes[stack[--top]];
        __m128i outside = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k)
        {
            const __m128i mn = _mm_unpacklo_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(node.m_min[k])), _mm_setzero_si128());
            const __m128i mx = _mm_unpacklo_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(node.m_max[k])), _mm_setzero_si128());
            outside = _mm_or_si128(outside, _mm_cmpgt_epi32(mn, p[k]));
            outside = _mm_or_si128(outside, _mm_cmpgt_epi32(_mm_add_epi32(p[k], _mm_set1_epi32(1)), mx));
        }
        int mask = ~_mm_movemask_ps(_mm_castsi128_ps(outside)) & 0xf;
        while (mask)
        {
            const int lane = __builtin_ctz(unsigned(mask));
            mask &= mask - 1;
            const hkInt32 child = node.m_child[lane];
            if (child < 0)
                onId(~child);
            else
                stack[top++] = child;
        }
    }
}

template<typename ON_OBJECT, typename ON_HIT>
void hkpSweepRayTree::castRay(const float* origin, const float* inv, const hkReal& limit, ON_OBJECT onObject,
                              ON_HIT onHit) const
{
    if (m_nodes.isEmpty()) return;
    // Per axis: the side a ray enters a box by (the minimum unless the ray runs down the axis) and the
    // origins that grow the box on either side: a box's crossing parameters are computed as the caller's
    // are, from the value less the origin times the inverse, with the origin moved by GROW units.
    __m128 nearOrigin[3];
    __m128 farOrigin[3];
    __m128 inverse[3];
    bool down[3];
    for (int k = 0; k < 3; ++k)
    {
        down[k] = inv[k] < 0.0f;
        const float grow = down[k] ? -float(GROW) : float(GROW);
        nearOrigin[k] = _mm_set1_ps(origin[k] + grow);
        farOrigin[k] = _mm_set1_ps(origin[k] - grow);
        inverse[k] = _mm_set1_ps(inv[k]);
    }

    // Nodes and hits waiting, in one binary heap by (t, order): a node (order 0) before the hits at its
    // parameter, which it may hold objects before.
    struct Entry
    {
        hkReal m_t;
        hkUint32 m_order;
        hkUint32 m_run;
        int m_ref; // a node, or ~index of the hit's id
    };
    hkInplaceArray<Entry, 256> heap;
    auto before = [](const Entry& a, const Entry& b)
    { return a.m_t < b.m_t || (a.m_t == b.m_t && a.m_order < b.m_order); };
    auto push = [&](const Entry& e)
    {
        int i = heap.getSize();
        heap.expandOne();
        Entry* h = heap.begin();
        while (i > 0)
        {
            const int parent = (i - 1) >> 1;
            if (!before(e, h[parent])) break;
            h[i] = h[parent];
            i = parent;
        }
        h[i] = e;
    };
    auto pop = [&]()
    {
        Entry* h = heap.begin();
        const Entry top = h[0];
        const Entry last = h[heap.getSize() - 1];
        heap.popBack();
        const int size = heap.getSize();
        int i = 0;
        for (;;)
        {
            int c = 2 * i + 1;
            if (c >= size) break;
            if (c + 1 < size && before(h[c + 1], h[c])) ++c;
            if (!before(h[c], last)) break;
            h[i] = h[c];
            i = c;
        }
        if (size) h[i] = last;
        return top;
    };

    push(Entry{0.0f, 0, 0, 0});
    Hit hit;
    while (heap.getSize())
    {
        const Entry e = pop();
        if (e.m_ref < 0)
        {
            const Hit h = {e.m_t, e.m_order, e.m_run, ~e.m_ref};
            if (!onHit(h)) return;
            continue;
        }
        if (!(e.m_t <= limit)) return;
        const Node& node = m_nodes[e.m_ref];
        __m128 tNear = _mm_setzero_ps();
        __m128 tFar = _mm_set1_ps(limit);
        for (int k = 0; k < 3; ++k)
        {
            const __m128 enter = lanesAsFloats(down[k] ? node.m_max[k] : node.m_min[k]);
            const __m128 leave = lanesAsFloats(down[k] ? node.m_min[k] : node.m_max[k]);
            tNear = _mm_max_ps(tNear, _mm_mul_ps(_mm_sub_ps(enter, nearOrigin[k]), inverse[k]));
            tFar = _mm_min_ps(tFar, _mm_mul_ps(_mm_sub_ps(leave, farOrigin[k]), inverse[k]));
        }
        int mask = _mm_movemask_ps(_mm_cmple_ps(tNear, tFar));
        if (!mask) continue;
        alignas(16) float t[LANES];
        _mm_store_ps(t, tNear);
        while (mask)
        {
            const int lane = __builtin_ctz(unsigned(mask));
            mask &= mask - 1;
            const hkInt32 child = node.m_child[lane];
            if (child >= 0)
            {
                push(Entry{t[lane], 0, 0, child});
                continue;
            }
            const hkUint16 mn[3] = {node.m_min[0][lane], node.m_min[1][lane], node.m_min[2][lane]};
            const hkUint16 mx[3] = {node.m_max[0][lane], node.m_max[1][lane], node.m_max[2][lane]};
            if (onObject(~child, mn, mx, hit)) push(Entry{hit.m_t, hit.m_order, hit.m_run, ~hit.m_id});
        }
    }
}

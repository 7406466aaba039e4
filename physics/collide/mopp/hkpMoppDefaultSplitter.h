// Builds the binary tree of a MOPP over the primitives' boxes in the code's 24-bit space: every node splits
// its primitives in two along one axis, chosen with the cost function over binned candidate planes; every
// leaf holds one primitive.
#pragma once

#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppCostFunction.h"

#include "physics/base/container/hkArray.h"

#include <cstring>
#include <emmintrin.h>

struct hkpMoppTreeNode
{
    hkInt32 m_min[3]; // box of the subtree's primitives, 24-bit space, both ends inclusive
    hkInt32 m_max[3];
    hkInt32 m_left; // child nodes; -1 for a leaf
    hkInt32 m_right;
    hkInt32 m_axis;      // split axis of an inner node
    hkInt32 m_primitive; // a leaf's primitive
    hkUint32 m_minKey;   // smallest and largest key below
    hkUint32 m_maxKey;
    hkInt32 m_count; // primitives below
};

// A primitive as the splitter sees it: its box in the 24-bit space, as floats (whole numbers below 2^24 are
// exact in a float), with the bits of its index in the compiler's order in the fourth lane of the minimum
// and the bits of its key in the fourth lane of the maximum.
struct alignas(16) hkpMoppSplitPrimitive
{
    float m_min[4];
    float m_max[4];

    // The box's corners with lane 3 zeroed: the index and key bits there read as denormal floats (those
    // below 2^23 all do), and arithmetic on a denormal lane takes a slow microcoded path on some processors
    // (about 20 cycles an item on this project's build machines), though lane 3 of a box is never used.
    HK_FORCE_INLINE __m128 min() const { return _mm_and_ps(_mm_load_ps(m_min), xyzMask()); }
    HK_FORCE_INLINE __m128 max() const { return _mm_and_ps(_mm_load_ps(m_max), xyzMask()); }
    static HK_FORCE_INLINE __m128 xyzMask() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }
    // Twice the centre on an axis.
    float centre2(int k) const { return m_min[k] + m_max[k]; }
    void set(int index, hkUint32 key)
    {
        std::memcpy(&m_min[3], &index, sizeof(index));
        std::memcpy(&m_max[3], &key, sizeof(key));
    }
    int getIndex() const
    {
        int i;
        std::memcpy(&i, &m_min[3], sizeof(i));
        return i;
    }
    hkUint32 getKey() const
    {
        hkUint32 k;
        std::memcpy(&k, &m_max[3], sizeof(k));
        return k;
    }
};

// A run of primitives that forms one node: where it lies in the primitive array, its depth, its box (lanes
// 0-2), the box of its primitives' doubled centres and its smallest and largest key.
struct hkpMoppSplitRange
{
    int m_first;
    int m_count;
    int m_depth;
    hkUint32 m_minKey;
    hkUint32 m_maxKey;
    __m128 m_boxMin;
    __m128 m_boxMax;
    __m128 m_centreMin;
    __m128 m_centreMax;

    hkInt32 lower(int k) const { return hkInt32(lane(m_boxMin, k)); }
    hkInt32 upper(int k) const { return hkInt32(lane(m_boxMax, k)); }
    static float lane(__m128 v, int k)
    {
        float f[4];
        _mm_storeu_ps(f, v);
        return f[k];
    }
};

class hkpMoppDefaultSplitter
{
public:
    enum
    {
        NUM_BINS = 32,
        // Below this depth the cost decides; deeper nodes split at the median, which bounds the depth of
        // any tree by this plus log2 of the primitive count.
        MAX_COST_DEPTH = 48,
        // Nodes of at most this many primitives split at the median without a cost search.
        MAX_MEDIAN_COUNT = 3,
        // Nodes of up to this many primitives keep their items' bins on the stack.
        STACK_PLACES = 2048
    };

    // The range of all count primitives (depth 0), measured.
    static void measureAll(const hkpMoppSplitPrimitive* primitives, int count, hkpMoppSplitRange& range);
    // Splits the range's primitives (two or more; reordered in place) into the left and right child ranges,
    // both measured; answers the split axis. Which primitives go left depends only on the range's
    // primitives, not on their order.
    // scratch: room for 3 bytes per primitive of the range, or null (nodes of more than STACK_PLACES
    // primitives then take a block of their own).
    static int split(const hkpMoppCostFunction& cost, hkpMoppSplitPrimitive* primitives,
                     const hkpMoppSplitRange& range, hkpMoppSplitRange& left, hkpMoppSplitRange& right,
                     hkUint8* scratch = nullptr);

    // Builds the whole tree over the primitives (reordered in place); node 0 is the root (none for no
    // primitives). Children follow their parent; a leaf's m_primitive is its position in the splitter's own
    // order.
    static void buildHierarchy(const hkpMoppCostFunction& cost,
                               const hkpMoppBuildInput::SplitParameters& params,
                               hkArray<hkpMoppSplitPrimitive>& primitives, hkArray<hkpMoppTreeNode>& nodes);
};

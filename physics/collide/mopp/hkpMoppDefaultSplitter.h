// Builds the binary tree of a MOPP over the primitives' boxes in the code's 24-bit space: every node splits
// its primitives in two along one axis, chosen with the cost function over binned candidate planes; every
// leaf holds one primitive.
#pragma once

#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppCostFunction.h"

#include "physics/base/container/hkArray.h"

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

// A primitive as the splitter sees it.
struct hkpMoppSplitPrimitive
{
    hkInt32 m_min[3];
    hkInt32 m_max[3];
    hkUint32 m_key;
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
        MAX_MEDIAN_COUNT = 3
    };

    // Builds the tree; node 0 is the root (none for no primitives). Children follow their parent; a leaf's
    // m_primitive is its position in the splitter's own order.
    static void buildHierarchy(const hkpMoppCostFunction& cost,
                               const hkpMoppBuildInput::SplitParameters& params,
                               const hkArray<hkpMoppSplitPrimitive>& primitives,
                               hkArray<hkpMoppTreeNode>& nodes);
};

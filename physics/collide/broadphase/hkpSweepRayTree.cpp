#include "physics/collide/broadphase/hkpSweepRayTree.h"

#include <algorithm>

namespace
{
const int LEAF_SIZE = 4;
// Boxes grow by this many units on each side: a ray parameter rounded in single precision moves the ray's
// position by far less than one unit anywhere in the 16-bit range, and the walk's origin lies within half a
// unit of the start's integer position. The tree only gathers candidates and the walk's own arithmetic
// decides, so what the margin covers is the tree's slab arithmetic disagreeing with the walk's: it divides
// by 1 / (1 / invD) where the walk multiplies by invD, and the two differ by a rounding (a few
// thousandths of a unit at most over the 16-bit range). The suite, seeded corner-crossing rays with their
// ends moved by units in the last place included, finds no case where that rounding alone drops a node
// (GROW 0 passes); the margin is kept because nothing else bounds the difference.
const float GROW = 2.0f;
} // namespace

void hkpSweepRayTree::fitLeaf(Node& node, const Box* boxes) const
{
    for (int k = 0; k < 3; ++k)
    {
        node.m_lo[k] = 1e30f;
        node.m_hi[k] = -1e30f;
    }
    node.m_lo[3] = node.m_hi[3] = 0.0f;
    for (int i = node.m_first; i < node.m_first + node.m_count; ++i)
        for (int k = 0; k < 3; ++k)
        {
            node.m_lo[k] = std::min(node.m_lo[k], float(boxes[i].m_min[k]) - GROW);
            node.m_hi[k] = std::max(node.m_hi[k], float(boxes[i].m_max[k]) + GROW);
        }
}

int hkpSweepRayTree::buildRange(Box* boxes, int first, int count)
{
    const int self = m_nodes.getSize();
    m_nodes.expandOne();
    if (count <= LEAF_SIZE)
    {
        Node& leaf = m_nodes[self];
        leaf.m_first = first;
        leaf.m_count = count;
        fitLeaf(leaf, boxes);
        return self;
    }
    // Halve at the median centre of the axis along which the centres spread most.
    int lo[3] = {0x7fffffff, 0x7fffffff, 0x7fffffff}, hi[3] = {-1, -1, -1};
    for (int i = first; i < first + count; ++i)
        for (int k = 0; k < 3; ++k)
        {
            const int c = int(boxes[i].m_min[k]) + int(boxes[i].m_max[k]);
            lo[k] = std::min(lo[k], c);
            hi[k] = std::max(hi[k], c);
        }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const int half = count / 2;
    std::nth_element(boxes + first, boxes + first + half, boxes + first + count,
                     [axis](const Box& a, const Box& b)
                     {
                         const int ca = int(a.m_min[axis]) + int(a.m_max[axis]);
                         const int cb = int(b.m_min[axis]) + int(b.m_max[axis]);
                         return ca < cb || (ca == cb && a.m_id < b.m_id);
                     });
    const int left = buildRange(boxes, first, half);
    const int right = buildRange(boxes, first + half, count - half);
    Node& node = m_nodes[self];
    node.m_first = right;
    node.m_count = 0;
    node.m_lo[3] = node.m_hi[3] = 0.0f;
    for (int k = 0; k < 3; ++k)
    {
        node.m_lo[k] = std::min(m_nodes[left].m_lo[k], m_nodes[right].m_lo[k]);
        node.m_hi[k] = std::max(m_nodes[left].m_hi[k], m_nodes[right].m_hi[k]);
    }
    return self;
}

void hkpSweepRayTree::build(hkArray<Box>& boxes)
{
    m_nodes.clear();
    m_ids.clear();
    if (boxes.isEmpty()) return;
    m_nodes.reserve(2 * (boxes.getSize() / LEAF_SIZE + 1) + 1);
    buildRange(boxes.begin(), 0, boxes.getSize());
    m_ids.setSize(boxes.getSize());
    for (int i = 0; i < boxes.getSize(); ++i) m_ids[i] = boxes[i].m_id;
}

void hkpSweepRayTree::refit(const Box* boxes)
{
    // Children follow their parents, so a backward pass fits every child before its parent.
    for (int n = m_nodes.getSize() - 1; n >= 0; --n)
    {
        Node& node = m_nodes[n];
        if (node.m_count)
        {
            fitLeaf(node, boxes);
            continue;
        }
        const Node& a = m_nodes[n + 1];
        const Node& b = m_nodes[node.m_first];
        for (int k = 0; k < 3; ++k)
        {
            node.m_lo[k] = std::min(a.m_lo[k], b.m_lo[k]);
            node.m_hi[k] = std::max(a.m_hi[k], b.m_hi[k]);
        }
    }
}

#include "physics/collide/mopp/hkpMoppDefaultAssembler.h"

#include <algorithm>

// The node view emitNode reads: a node's box, primitive count and keys, and its two children.
struct hkpMoppDefaultAssembler::ArrayTree
{
    const hkArray<hkpMoppTreeNode>& m_nodes;
    struct Node
    {
        int m_index;
    };
    const hkpMoppTreeNode& at(const Node& n) const { return m_nodes[n.m_index]; }
    void box(const Node& n, hkInt32* mn, hkInt32* mx) const
    {
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = at(n).m_min[k];
            mx[k] = at(n).m_max[k];
        }
    }
    int count(const Node& n) const { return at(n).m_count; }
    hkUint32 minKey(const Node& n) const { return at(n).m_minKey; }
    hkUint32 maxKey(const Node& n) const { return at(n).m_maxKey; }
    bool isLeaf(const Node& n) const { return at(n).m_left < 0; }
    void children(const Node& n, Node& left, Node& right) const
    {
        left.m_index = at(n).m_left;
        right.m_index = at(n).m_right;
    }
    static int indexOf(const Node& n) { return n.m_index; }
};

struct hkpMoppDefaultAssembler::SplittingTree
{
    const hkpMoppCostFunction& m_cost;
    hkpMoppSplitPrimitive* m_primitives;
    hkUint8* m_scratch; // the splitter's, for all primitives
    typedef hkpMoppSplitRange Node;
    static void box(const Node& n, hkInt32* mn, hkInt32* mx)
    {
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = n.lower(k);
            mx[k] = n.upper(k);
        }
    }
    static int count(const Node& n) { return n.m_count; }
    static hkUint32 minKey(const Node& n) { return n.m_minKey; }
    static hkUint32 maxKey(const Node& n) { return n.m_maxKey; }
    static bool isLeaf(const Node& n) { return n.m_count == 1; }
    void children(const Node& n, Node& left, Node& right) const
    {
        hkpMoppDefaultSplitter::split(m_cost, m_primitives, n, left, right, m_scratch);
    }
    static int indexOf(const Node&) { return -1; }
};

hkpMoppDefaultAssembler::State hkpMoppDefaultAssembler::rootState()
{
    State root;
    root.shift = 0;
    root.offset[0] = root.offset[1] = root.offset[2] = 0;
    root.base = 0;
    for (int k = 0; k < 3; ++k)
    {
        root.reachLo[k] = 0;
        root.reachHi[k] = (1 << 24) - 1;
    }
    return root;
}

bool hkpMoppDefaultAssembler::assemble(const hkArray<hkpMoppTreeNode>& nodes)
{
    if (nodes.isEmpty())
    {
        m_generator->pushByte(hkpMoppOp::RETURN);
        return true;
    }
    ArrayTree tree{nodes};
    return emitNode(tree, ArrayTree::Node{0}, rootState());
}

bool hkpMoppDefaultAssembler::assembleSplitting(const hkpMoppCostFunction& cost,
                                                hkArray<hkpMoppSplitPrimitive>& primitives)
{
    if (primitives.isEmpty())
    {
        m_generator->pushByte(hkpMoppOp::RETURN);
        return true;
    }
    hkArray<hkUint8> scratch;
    if (primitives.getSize() > hkpMoppDefaultSplitter::STACK_PLACES)
        scratch.setSize(3 * primitives.getSize());
    SplittingTree tree{cost, primitives.begin(), scratch.begin()};
    hkpMoppSplitRange root;
    hkpMoppDefaultSplitter::measureAll(primitives.begin(), primitives.getSize(), root);
    return emitNode(tree, root, rootState());
}

bool hkpMoppDefaultAssembler::leafBoundsPay(const hkInt32* mn, const hkInt32* mx, const State& s,
                                            hkInt32 largest)
{
    // A query of about the leaf's own size that the path lets through reaches the terminal when it touches
    // the leaf's box: the chance of that is the volume ratio of the two boxes, each grown by the query.
    const double query = LEAF_QUERY_SIZE * largest;
    double reached = 1.0;
    for (int k = 0; k < 3; ++k)
        reached *=
            (double(mx[k] - mn[k]) + 1.0 + query) / (double(s.reachHi[k] - s.reachLo[k]) + 1.0 + query);
    return 1.0 - reached > LEAF_BOUND_CUT;
}

template<typename TREE>
bool hkpMoppDefaultAssembler::emitNode(TREE& tree, const typename TREE::Node& node, const State& parent)
{
    State s = parent;
    const int index = TREE::indexOf(node);

    if (m_chunking && index != m_chunking->chunkRoot && m_chunking->cut[index] >= 0)
    {
        const int chunk = m_chunking->cut[index];
        m_chunking->states[chunk] = parent;
        m_generator->pushChunkJump(chunk);
        return true;
    }

    hkInt32 nodeMin[3];
    hkInt32 nodeMax[3];
    tree.box(node, nodeMin, nodeMax);
    const bool leaf = tree.isLeaf(node);
    const int count = tree.count(node);
    const hkUint32 minKey = tree.minKey(node);
    const hkUint32 maxKey = tree.maxKey(node);

    // A finer grid for an inner node whose box spans few units of the current one, when it holds enough
    // primitives to pay for the rescale.
    int rescale = 0;
    hkUint8 rescaleOffset[3] = {0, 0, 0};
    if (!leaf && count >= MIN_RESCALE_COUNT)
    {
        const int down = 16 - s.shift;
        hkInt32 cmin[3];
        for (int k = 0; k < 3; ++k) cmin[k] = (nodeMin[k] >> down) - s.offset[k];
        for (int shift = std::min(4, 16 - s.shift); shift >= MIN_RESCALE_SHIFT; --shift)
        {
            bool fits = true;
            for (int k = 0; k < 3 && fits; ++k)
            {
                const hkInt32 offset = (s.offset[k] + cmin[k]) << shift;
                fits = (nodeMax[k] >> (down - shift)) - offset <= MAX_NODE_COORDINATE;
            }
            if (fits)
            {
                rescale = shift;
                break;
            }
        }
        if (rescale)
        {
            for (int k = 0; k < 3; ++k)
            {
                rescaleOffset[k] = hkUint8(cmin[k]);
                s.offset[k] = (s.offset[k] + cmin[k]) << rescale;
            }
            s.shift += rescale;
        }
    }

    // A new primitive offset where it shortens the subtree's terminal ids by more than it costs (chunked
    // code numbers its primitives itself).
    hkUint32 newBase = s.base;
    if (!m_chunking)
    {
        const int now = hkpMoppCodeGenerator::terminalSize(maxKey - s.base);
        const int better = hkpMoppCodeGenerator::terminalSize(maxKey - minKey);
        if (better < now &&
            count * (now - better) >
                OFFSET_COST_FACTOR * hkpMoppCodeGenerator::primitiveOffsetSize(minKey - s.base))
            newBase = minKey;
    }
    const hkUint32 add = newBase - s.base;
    s.base = newBase;

    // Bounds on the axes where the path is much looser than the node's box. A leaf gets them when they
    // would turn away a real share of the small queries the path lets through to its terminal, and then on
    // every axis: the walk meets the same run of three bounds before most terminals, which it takes faster
    // than fewer bounds in varying runs, and the leaf is held to its own box.
    hkUint8 bounds[3][3];
    double boundSlack[3];
    int numBounds = 0;
    hkInt32 largest = 1;
    for (int k = 0; k < 3; ++k) largest = std::max(largest, nodeMax[k] - nodeMin[k] + 1);
    if (!leaf || leafBoundsPay(nodeMin, nodeMax, s, largest))
    {
        const int down = 16 - s.shift;
        const double allowed = leaf ? -1.0 : BOUND_SLACK * largest;
        for (int k = 0; k < 3; ++k)
        {
            const double slack = double(s.reachHi[k] - s.reachLo[k]) - double(nodeMax[k] - nodeMin[k]);
            if (slack <= allowed) continue;
            const hkInt32 cmin = (nodeMin[k] >> down) - s.offset[k];
            const hkInt32 cmax = (nodeMax[k] >> down) - s.offset[k];
            // The bound passes queries reaching cells cmin .. cmax.
            const hkInt32 lo = std::max(s.reachLo[k], (cmin + s.offset[k]) << down);
            const hkInt32 hi = std::min(s.reachHi[k], ((cmax + s.offset[k] + 1) << down) - 1);
            if (double(s.reachHi[k] - s.reachLo[k]) - double(hi - lo) <= allowed) continue;
            bounds[numBounds][0] = hkUint8(hkpMoppOp::BOUND_X + k);
            bounds[numBounds][1] = hkUint8(cmin + 1);
            bounds[numBounds][2] = hkUint8(cmax + 1);
            boundSlack[numBounds] = (double(s.reachHi[k] - s.reachLo[k]) - double(hi - lo)) /
                                    double(s.reachHi[k] - s.reachLo[k] + 1);
            ++numBounds;
            s.reachLo[k] = lo;
            s.reachHi[k] = hi;
        }
    }

    if (leaf)
    {
        if (m_chunking)
        {
            const hkUint32 renumbered = (hkUint32(m_chunking->chunk) << 8) | hkUint32(m_chunking->nextId++);
            m_chunking->remap.pushBack(renumbered);
            m_chunking->remap.pushBack(minKey);
            m_generator->pushTerminal(renumbered & 0xFF);
        }
        else
            m_generator->pushTerminal(minKey - s.base);
    }
    else
    {
        typename TREE::Node first;
        typename TREE::Node second;
        tree.children(node, first, second);
        hkInt32 box[2][2][3]; // child, min / max, axis
        tree.box(first, box[0][0], box[0][1]);
        tree.box(second, box[1][0], box[1][1]);
        // The axis, and the order of the children, in which each child leaves the most of the node's extent
        // to the other.
        int axis = 0;
        bool swap = false;
        double bestGap = -1.0;
        for (int k = 0; k < 3; ++k)
        {
            const double extent = double(nodeMax[k] - nodeMin[k]) + 1.0;
            const double gap =
                (double(nodeMax[k] - box[0][1][k]) + double(box[1][0][k] - nodeMin[k])) / extent;
            const double gapSwapped =
                (double(nodeMax[k] - box[1][1][k]) + double(box[0][0][k] - nodeMin[k])) / extent;
            if (gap > bestGap)
            {
                bestGap = gap;
                axis = k;
                swap = false;
            }
            if (gapSwapped > bestGap)
            {
                bestGap = gapSwapped;
                axis = k;
                swap = true;
            }
        }
        const typename TREE::Node& leftNode = swap ? second : first;
        const typename TREE::Node& rightNode = swap ? first : second;
        const hkInt32* leftMax = box[swap ? 1 : 0][1];
        const hkInt32* rightMin = box[swap ? 0 : 1][0];
        const int down = 16 - s.shift;
        const int leftPlane = std::min(255, (leftMax[axis] >> down) - s.offset[axis] + 1);
        const int rightPlane = std::max(0, (rightMin[axis] >> down) - s.offset[axis]);
        // The left child is reached by queries below the left plane, the right one from the right plane on.
        State leftState = s;
        State rightState = s;
        leftState.reachHi[axis] = std::min(s.reachHi[axis], ((leftPlane + s.offset[axis]) << down) - 1);
        rightState.reachLo[axis] = std::max(s.reachLo[axis], (rightPlane + s.offset[axis]) << down);

        if (!emitNode(tree, rightNode, rightState)) return false;
        const hkUint32 leftStart = m_generator->getSize();
        if (!emitNode(tree, leftNode, leftState)) return false;
        const hkUint32 leftLength = m_generator->getSize() - leftStart;

        if (leftLength < 256)
        {
            if (leftPlane == rightPlane + 1)
            {
                const hkUint8 b[3] = {hkUint8(hkpMoppOp::SINGLE_SPLIT_X + axis), hkUint8(rightPlane),
                                      hkUint8(leftLength)};
                m_generator->pushBytes(b, 3);
            }
            else
            {
                const hkUint8 b[4] = {hkUint8(hkpMoppOp::SPLIT_X + axis), hkUint8(leftPlane),
                                      hkUint8(rightPlane), hkUint8(leftLength)};
                m_generator->pushBytes(b, 4);
            }
        }
        else if (leftLength < 65536)
        {
            const hkUint8 b[7] = {hkUint8(hkpMoppOp::SPLIT_JUMP_X + axis),
                                  hkUint8(leftPlane),
                                  hkUint8(rightPlane),
                                  0,
                                  0,
                                  hkUint8(leftLength >> 8),
                                  hkUint8(leftLength)};
            m_generator->pushBytes(b, 7);
        }
        else
        {
            // The right child is a jump over the left one: [split][jump][left][right].
            if (!m_generator->pushJump(leftLength)) return false;
            const hkUint32 jumpLength = m_generator->getSize() - leftStart - leftLength;
            const hkUint8 b[7] = {hkUint8(hkpMoppOp::SPLIT_JUMP_X + axis),
                                  hkUint8(leftPlane),
                                  hkUint8(rightPlane),
                                  0,
                                  hkUint8(jumpLength),
                                  0,
                                  0};
            m_generator->pushBytes(b, 7);
        }
    }

    // The bound that turns away the largest share of what reaches it is walked first.
    int order[3] = {0, 1, 2};
    for (int i = 1; i < numBounds; ++i)
        for (int j = i; j > 0 && boundSlack[order[j]] > boundSlack[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    for (int i = numBounds - 1; i >= 0; --i) m_generator->pushBytes(bounds[order[i]], 3);
    if (add) m_generator->pushPrimitiveOffset(add, newBase);
    if (rescale) m_generator->pushRescale(rescale, rescaleOffset);
    return true;
}

int hkpMoppDefaultAssembler::planChunk(const hkArray<hkpMoppTreeNode>& nodes, int index, int budget)
{
    Chunking& c = *m_chunking;
    const hkpMoppTreeNode& node = nodes[index];
    if (c.estimate[index] <= budget && c.leaves[index] <= c.idsLeft)
    {
        c.idsLeft -= c.leaves[index];
        return c.estimate[index];
    }
    // Room for the split (with rescale, offsets and bounds) and a chunk jump for each child at least.
    const int own = 24;
    if (node.m_left >= 0 && budget >= own + 6 && (index == c.chunkRoot || budget >= 64))
    {
        const int left = planChunk(nodes, node.m_left, budget - own - 3);
        const int right = planChunk(nodes, node.m_right, budget - own - left);
        return own + left + right;
    }
    c.cut[index] = c.queue.getSize();
    c.queue.pushBack(index);
    c.states.expandOne();
    return 3;
}

bool hkpMoppDefaultAssembler::assembleChunked(const hkArray<hkpMoppTreeNode>& nodes, int chunkSize,
                                              hkArray<hkUint8>& bytes, hkArray<hkUint32>& remap)
{
    Chunking chunking;
    m_chunking = &chunking;
    const int n = nodes.getSize();
    chunking.estimate.setSize(n);
    chunking.leaves.setSize(n);
    chunking.cut.setSize(n, -1);
    // Children follow their parents: sizes bottom-up.
    for (int i = n - 1; i >= 0; --i)
    {
        const hkpMoppTreeNode& node = nodes[i];
        if (node.m_left < 0)
        {
            chunking.estimate[i] = 4;
            chunking.leaves[i] = 1;
        }
        else
        {
            chunking.estimate[i] = 6 + chunking.estimate[node.m_left] + chunking.estimate[node.m_right];
            chunking.leaves[i] = chunking.leaves[node.m_left] + chunking.leaves[node.m_right];
        }
    }

    const State root = rootState();
    bytes.clear();
    bool ok = true;
    if (n == 0)
    {
        const hkUint8 empty[6] = {hkpMoppOp::CHUNK_HEADER, 0, 0, 0, 0, hkpMoppOp::RETURN};
        bytes.insertAt(0, empty, 6);
    }
    else
    {
        chunking.queue.pushBack(0);
        chunking.states.pushBack(root);
        hkpMoppCodeGenerator* main = m_generator;
        for (int chunk = 0; chunk < chunking.queue.getSize() && ok; ++chunk)
        {
            if (chunk >= 65536)
            {
                ok = false;
                break;
            }
            chunking.chunk = chunk;
            chunking.chunkRoot = chunking.queue[chunk];
            hkpMoppCodeGenerator generator(chunkSize);
            m_generator = &generator;
            const State state = chunking.states[chunk];
            // The sizes are estimates: a chunk that comes out too large is planned again with less room.
            const int queued = chunking.queue.getSize();
            const int remapped = chunking.remap.getSize();
            for (int budget = chunkSize - 5;; budget = budget * 3 / 4)
            {
                chunking.nextId = 0;
                chunking.idsLeft = 256;
                planChunk(nodes, chunking.chunkRoot, budget);
                ArrayTree tree{nodes};
                ok = emitNode(tree, ArrayTree::Node{chunking.chunkRoot}, state);
                generator.pushChunkHeader();
                if (!ok || int(generator.getSize()) <= chunkSize) break;
                for (int q = queued; q < chunking.queue.getSize(); ++q) chunking.cut[chunking.queue[q]] = -1;
                chunking.queue.setSize(queued);
                chunking.states.setSize(queued);
                chunking.remap.setSize(remapped);
                generator.clear();
                if (budget < 40)
                {
                    ok = false;
                    break;
                }
            }
            // Every chunk but the last fills its whole slot.
            const int start = chunk * chunkSize;
            bytes.setSize(start, hkUint8(hkpMoppOp::FILL));
            bytes.insertAt(start, generator.getCode(), int(generator.getSize()));
        }
        m_generator = main;
    }
    // Pairs sorted by the renumbered key: chunks were numbered in order and ids run up within each.
    remap.swap(chunking.remap);
    m_chunking = nullptr;
    return ok;
}

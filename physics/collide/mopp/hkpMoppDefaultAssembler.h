// Turns the splitter's tree into byte code, children before parents (the generator grows backwards): split
// instructions with byte planes in the node's space, rescales that move a subtree into a finer grid once it
// spans few units, primitive offsets that keep terminal ids short.
#pragma once

#include "physics/collide/mopp/hkpMoppCodeGenerator.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppDefaultSplitter.h"

class hkpMoppDefaultAssembler
{
public:
    enum
    {
        // A subtree is rescaled when its box fits a grid at least 2^this times finer.
        MIN_RESCALE_SHIFT = 2,
        // ... and when it holds at least this many primitives. Every query that enters a rescaled subtree
        // recomputes its node-space bounds: in small subtrees that costs more walk than the finer planes
        // save, and rescales higher up cover them anyway.
        MIN_RESCALE_COUNT = 8,
        // Node coordinates stay within 0..254.
        MAX_NODE_COORDINATE = 254
    };
    // An inner node gets a bound instruction on an axis where the path leaves more room around its box than
    // this part of the box's largest extent. Inner bounds pay for themselves readily: one rejects a whole
    // subtree's splits and leaves.
    static constexpr double BOUND_SLACK = 0.4;
    // A leaf's bounds are written when they turn away more than this share of the queries of
    // LEAF_QUERY_SIZE times the leaf's largest extent that the path lets through: a bound costs every query
    // that meets it a step of the walk, a terminal a primitive test.
    static constexpr double LEAF_BOUND_CUT = 0.3;
    static constexpr double LEAF_QUERY_SIZE = 0.7;
    // A primitive offset is written where the bytes it saves exceed its own size this many times: every
    // query that passes it pays one instruction, as much as a split, while a few bytes more per terminal
    // cost the walk nothing. So only offsets over large subtrees pay.
    static constexpr int OFFSET_COST_FACTOR = 64;

    hkpMoppDefaultAssembler(const hkpMoppBuildInput::AssemblerParameters& params,
                            hkpMoppCodeGenerator* generator)
        : m_params(params), m_generator(generator)
    {
    }

    // Writes the code of the tree whose root is node 0 (a bare return for no nodes). False when the code
    // would need a jump the walkers do not read (a tree of more than about 16 MB of code).
    bool assemble(const hkArray<hkpMoppTreeNode>& nodes);
    // The same for the tree the splitter builds over the primitives (reordered in place) while the code is
    // written: each node is split as its code is written, and nothing of the tree is kept but the path to
    // the node being written. The code is that of the tree built whole.
    bool assembleSplitting(const hkpMoppCostFunction& cost, hkArray<hkpMoppSplitPrimitive>& primitives);

    // Chunked code: chunks of at most chunkSize bytes at multiples of the chunk size, each starting with a
    // chunk header and reached by chunk jumps; within a chunk the primitives are renumbered
    // (chunk << 8) | running index (below 256), and remap receives the pairs (renumbered key, container key)
    // sorted by the first. False when the code would need more than 65536 chunks.
    bool assembleChunked(const hkArray<hkpMoppTreeNode>& nodes, int chunkSize, hkArray<hkUint8>& bytes,
                         hkArray<hkUint32>& remap);

private:
    struct State
    {
        int shift;
        hkInt32 offset[3];
        hkUint32 base; // primitive offset
        // What the path to the node already bounds, 24-bit space, inclusive.
        hkInt32 reachLo[3];
        hkInt32 reachHi[3];
    };
    struct ArrayTree;
    struct SplittingTree;
    static State rootState();
    // TREE: how the nodes are read (ArrayTree, SplittingTree in the source file).
    template<typename TREE>
    bool emitNode(TREE& tree, const typename TREE::Node& node, const State& parent);
    static bool leafBoundsPay(const hkInt32* mn, const hkInt32* mx, const State& s, hkInt32 largest);

    // Chunk planning: which subtrees of a chunk go to chunks of their own.
    struct Chunking
    {
        hkArray<hkInt32> estimate; // upper bound of a subtree's code bytes
        hkArray<hkInt32> leaves;
        hkArray<hkInt32> cut;   // the chunk a subtree starts, or -1
        hkArray<hkInt32> queue; // chunk -> its root node
        hkArray<State> states;  // chunk -> the walk state at its jump
        hkArray<hkUint32> remap;
        int chunkRoot = -1;
        int chunk = 0;
        int nextId = 0;
        int idsLeft = 0;
    };
    int planChunk(const hkArray<hkpMoppTreeNode>& nodes, int index, int budget);
    Chunking* m_chunking = nullptr;

    hkpMoppBuildInput::AssemblerParameters m_params;
    hkpMoppCodeGenerator* m_generator;
};

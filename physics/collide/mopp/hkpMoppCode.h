// A compiled MOPP: a compact bounding-volume tree over the primitives (child shapes) of a container, stored
// as byte code, with the mapping from the container's local space into the code's 24-bit integer space.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkVector4.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/util/hkpCollideMemoryClasses.h"

// The byte-code instruction set. Multi-byte operands are big-endian; every jump is forward, counted from the
// end of its instruction.
namespace hkpMoppOp
{
enum : hkUint8
{
    RETURN = 0x00,
    RESCALE_1 = 0x01, // .. 0x04: shift by 1..4 with one offset byte per axis
    RESCALE_4 = 0x04,
    JUMP_8 = 0x05,
    JUMP_16 = 0x06,
    JUMP_24 = 0x07,
    // 0x08 (32-bit jump) is not part of the set: no walker accepts it and the generator never writes it.
    ADD_OFFSET_8 = 0x09,
    ADD_OFFSET_16 = 0x0A,
    SET_OFFSET_32 = 0x0B,
    JUMP_CHUNK = 0x0C,
    CHUNK_HEADER = 0x0D,
    SPLIT_X = 0x10, // .. 0x12: left plane, right plane, 8-bit jump to the right child
    SPLIT_DIAGONAL_FIRST = 0x13,
    SPLIT_DIAGONAL_LAST = 0x1C,
    SINGLE_SPLIT_X = 0x20, // .. 0x22: one plane, 8-bit jump
    SPLIT_JUMP_X = 0x23,   // .. 0x25: two planes, 16-bit jumps to both children
    BOUND_X = 0x26,        // .. 0x28: node-space bound
    BOUND24_X = 0x29,      // .. 0x2B: 24-bit bound
    TERMINAL_5 = 0x30,     // .. 0x4F: primitive 0..31
    TERMINAL_8 = 0x50,
    TERMINAL_16 = 0x51,
    TERMINAL_24 = 0x52,
    TERMINAL_32 = 0x53,
    PROPERTY_8 = 0x60,  // .. 0x63
    PROPERTY_16 = 0x64, // .. 0x67
    PROPERTY_32 = 0x68, // .. 0x6B
    LAST_VALID = 0x6B,
    FILL = 0xCD // filler of unused generator space
};
}

// What a box walk may take instead of walking: for the rescales of unchunked code whose branches hold
// enough keys, the keys of the branch and the least box (in the 24-bit code space) that reaches all of
// them. A walk whose box holds that box copies the keys instead of walking the branch.
//
// Branches of up to MAX_TESTED_KEYS keys and MAX_TESTED_ITEMS items also keep item tests: the branch as a
// list of items in walk order, each a key or a nested rescale's branch, with what the branch's tests ask of a
// box to reach the item, in the cells of the rescaled level. A walk whose box does not hold the least box
// tests the items, copies the keys that pass and takes the nested branches that pass in turn: the keys the
// branch's walk reaches, in the same order. The index is built for one buffer of code and is used only with
// it.
struct hkpMoppKeyIndex
{
    struct Frame
    {
        // A box reaches every key of the branch when its minimum is at most m_box[0..2] and its maximum at
        // least m_box[3..5] on each axis.
        hkInt32 m_box[6];
        hkUint32 m_firstKey;
        hkUint32 m_numKeys;
        // Where the frame's item tests start in m_tests, or NO_TESTS.
        hkUint32 m_tests;
        hkUint16 m_numItems;
        hkUint16 m_numNested;
        hkUint32 m_firstNested; // in m_nested
    };
    // An item of a frame's tests that is a nested branch: the item; how many more keys than items the frame
    // has up to the end of the branch; the frame of the branch (in m_frames), its level (shift, corner in its
    // own cells) and where its tests are first read (see firstTestsOf).
    struct Nested
    {
        hkUint32 m_item : 10; // below MAX_TESTED_ITEMS
        hkUint32 m_keysAhead : 22;
        hkUint32 m_frame : 24;
        hkUint32 m_shift : 8;
        hkInt32 m_offset[3];
        hkUint32 m_firstTests;
    };

    enum : hkUint32
    {
        // Fewest keys of a branch worth a frame.
        MIN_FRAME_KEYS = 8,
        // Most keys and items of a branch whose tests are kept.
        MAX_TESTED_KEYS = (1u << 22) - 1,
        MAX_TESTED_ITEMS = 1024,
        // The same for frames below the whole code's, built the earlier way (see hkpMoppKeyIndexRules).
        SMALL_FRAME_KEYS = 4096,
        SMALL_FRAME_ITEMS = 256,
        // Most frames an index may have (a nested entry keeps its frame in 24 bits).
        MAX_FRAMES = 1u << 24,
        NO_TESTS = 0xFFFFFFFFu,
        NO_FRAME = 0xFFFFFFFFu,
        EMPTY_SLOT = 0xFFFFFFFFu,
        // Readers of the item tests load 16 bytes at a time: the table ends with this much slack.
        TESTS_SLACK = 16
    };

    const hkUint8* m_codeData = nullptr;
    int m_codeSize = 0;
    hkArray<hkUint32> m_keys; // every key of the code in walk order: a frame's keys are a run of them
    // The frame of the whole code, when it has item tests (few enough items at the top level, each told in
    // its cells), or NO_FRAME: a walk then starts with its tests instead of the code's top splits, and
    // every other frame is reached as a nested item of it; the slots are then empty.
    hkUint32 m_rootFrame = NO_FRAME;
    // The frames a walk looks up at its rescales, by the rescale's code position: open addressing over a
    // power of two of slots, at least twice as many as those frames.
    struct Slot
    {
        hkUint32 m_pc; // EMPTY_SLOT in a free slot
        hkUint32 m_frame;
        // Where the frame's tests are first read (see firstTestsOf): asked for with the frame, they do not
        // wait for its record.
        hkUint32 m_firstTests;
    };
    hkArray<Slot> m_slots;
    hkUint32 m_slotShift = 31; // 32 less the bits of a slot number
    // The frames of the slots first, in code order; then the frames only nested items reach.
    hkArray<Frame> m_frames;
    // Per frame with item tests, six runs of one byte per item, in the cells of the rescaled level (the box's
    // cells clamped to 0..255): the highest cell on x, y and z in which the box's minimum still reaches the
    // item (255: any), then the lowest cell its maximum has to reach (0: any). A nested branch's item asks
    // besides what all of the branch's own items ask (rounded out to these cells), since a box that reaches
    // none of them gets nothing from the branch. A frame of more than 32 items has behind them six runs of
    // one byte per block of 16 items: the highest and the lowest of the block's, which no box that misses
    // them can pass on any item of the block.
    hkArray<hkUint8> m_tests;
    // Where the six bytes of item j of a frame of m items lie in its tests: the items go in blocks of 16,
    // and each block holds its six runs side by side (runs of 16 bytes, fewer in the last block), so that the
    // tests of a block lie together. Byte r of the item is at itemTestsAt(j) + r * itemTestsStride(m, j).
    static HK_FORCE_INLINE int itemTestsAt(int j) { return 6 * (j & ~15) + (j & 15); }
    static HK_FORCE_INLINE int itemTestsStride(int m, int j)
    {
        const int left = m - (j & ~15);
        return left < 16 ? left : 16;
    }
    static_assert(
        MAX_TESTED_ITEMS <= 1024 && SMALL_FRAME_ITEMS <= MAX_TESTED_ITEMS,
        "a nested entry keeps its item in 10 bits, and a frame's blocks of items are picked from the "
        "bounds of at most 64 blocks");
    static_assert(MAX_TESTED_KEYS < (1u << 22) && SMALL_FRAME_KEYS <= MAX_TESTED_KEYS,
                  "a nested entry keeps the keys ahead of it in 22 bits");
    static_assert(sizeof(Nested) == 24, "nested entries stay 24 bytes");
    hkArray<Nested> m_nested; // per frame, in item order
    // Where in m_tests a walk first reads the tests of frame f (the bounds of its blocks of items when it has
    // more than two, else its first block), or NO_TESTS.
    static hkUint32 firstTestsOf(const Frame& f)
    {
        if (f.m_tests == NO_TESTS || ((f.m_numItems + 15) >> 4) <= 2) return f.m_tests;
        return f.m_tests + 6 * hkUint32(f.m_numItems);
    }
    // Asks for the first lines of a frame's tests (see firstTestsOf).
    HK_FORCE_INLINE void prefetchTests(hkUint32 firstTests) const
    {
        if (firstTests == NO_TESTS) return;
        const hkUint8* const tests = m_tests.begin() + firstTests;
        __builtin_prefetch(tests);
        __builtin_prefetch(tests + 64);
    }
    // How densely the keys lie, for walks that choose between a box query and a walk of their own: the box
    // of the keys' least boxes and their mean size (24-bit code space), and keys per unit of the volume
    // both make (the box widened by the mean size on each axis); 0 without keys.
    hkReal m_keyBox[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    hkReal m_meanKeySize[3] = {0.0f, 0.0f, 0.0f};
    hkReal m_keyDensity = 0.0f;
    // Most keys a ray's box may be expected to reach for the ray to be cast as a box query (see
    // hkpMoppLongRayVirtualMachine): the query reaches every key the ray could hit, and casts them all, where
    // the ray's own walk takes the nearer branches first and stops at a hit. Short rays among keys spread
    // through a volume mostly hit nothing, so both test every key near them and the query is the faster;
    // on a flat spread of keys (a terrain) they mostly hit, and only the smallest boxes are worth a query.
    hkReal m_shortRayKeys = 0.0f;
    enum
    {
        SHORT_RAY_KEYS_IN_VOLUME = 8,
        SHORT_RAY_KEYS_ON_SURFACE = 1,
        // Keys whose box is thinner than its widest side over this are a flat spread.
        FLAT_RATIO = 4
    };

    bool isFor(const hkUint8* data, int size) const
    {
        return m_codeData == data && m_codeSize == size && data;
    }
    // About how many keys a box query of [lo, hi] (24-bit code space) reaches, were the keys spread evenly
    // over their box.
    HK_FORCE_INLINE hkReal estimateKeys(const hkReal* lo, const hkReal* hi) const
    {
        hkReal volume = m_keyDensity;
        for (int k = 0; k < 3; ++k)
        {
            const hkReal a = lo[k] > m_keyBox[k] ? lo[k] : m_keyBox[k];
            const hkReal b = hi[k] < m_keyBox[3 + k] ? hi[k] : m_keyBox[3 + k];
            volume *= (b > a ? b - a : 0.0f) + m_meanKeySize[k];
        }
        return volume;
    }
    void clear();
    int getAllocatedBytes() const;
    // The first slot to look at for the rescale at pc.
    static HK_FORCE_INLINE hkUint32 slotOf(hkUint32 pc, hkUint32 shift)
    {
        return (pc * 0x9E3779B1u) >> shift;
    }
    // The frame of the rescale at pc, or null.
    HK_FORCE_INLINE const Frame* findFrame(int pc) const
    {
        const hkUint32 mask = hkUint32(m_slots.getSize()) - 1;
        for (hkUint32 s = slotOf(hkUint32(pc), m_slotShift);; s = (s + 1) & mask)
        {
            const Slot& slot = m_slots[int(s)];
            if (slot.m_pc == hkUint32(pc))
            {
                prefetchTests(slot.m_firstTests);
                return &m_frames[int(slot.m_frame)];
            }
            if (slot.m_pc == EMPTY_SLOT) return nullptr;
        }
    }
};

// The walkers read the code through this view: the shape keeps copies of the code's bytes and offset so
// that a query does not chase the code object.
struct hkpMoppCodeInfo
{
    // xyz: the corner of the code space; w: the scale from local units to the 24-bit integer space.
    hkVector4 m_offset;
    const hkUint8* m_data = nullptr;
    int m_size = 0;
    // Chunked code renumbers its primitives; pairs (renumbered key, container key) sorted by the first.
    const hkUint32* m_chunkRemap = nullptr;
    int m_chunkRemapSize = 0; // in pairs
    // Box walks and short rays use it when it was built for m_data and m_size.
    const hkpMoppKeyIndex* m_keyIndex = nullptr;
};

class hkpMoppCode : public hkReferencedObject
{
public:
    enum
    {
        CODE_SPACE_BITS = 24,
        CHUNK_SIZE = 512
    };

    hkpMoppCode() { m_origin.setZero4(); }

    // x, y, z: the corner of the code space in the shape's local space; w: the scale. The code covers the
    // cube from the corner to corner + 2^24 / scale on each axis.
    hkVector4 m_origin;
    hkArray<hkUint8> m_bytes;
    // 1 when built without chunks (the engine's meshes), else 0.
    hkUint8 m_unchunked = 1;
    // Chunked code only: (renumbered key, container key) pairs, sorted by the renumbered key, through which
    // the walkers turn every reported key back into the container's.
    hkArray<hkUint32> m_chunkRemap;
    // Built by buildKeyIndex for the bytes as they are then: bytes changed in place need it built again
    // (bytes moved to another buffer or resized are walked without it).
    hkpMoppKeyIndex m_keyIndex;

    // Builds the key index of unchunked code (the compiler does for the code it builds). False, with an
    // empty index, for chunked code or code a walk cannot finish.
    // expectedKeys: about how many keys the code reaches (the builder's arrays start that large).
    bool buildKeyIndex(int expectedKeys = 0);

    int getCodeSize() const { return m_bytes.getSize(); }
    hkBool isChunked() const { return m_bytes.getSize() > 0 && m_bytes[0] == hkpMoppOp::CHUNK_HEADER; }
    hkpMoppCodeInfo getCodeInfo() const;

    // The largest extent of the code space on any axis (2^24 / scale).
    static hkReal getDomainExtent(const hkVector4& offset);

    void calcContentStatistics(hkStatisticsCollector* collector) override;
};

// Hand-assembled codes, one or two per opcode family, walked by the three machines; damaged codes.
#include "physics/collide/mopp/machine/hkpMoppAabbCastVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
// One local unit = one root node unit: the domain is [0, 256) on each axis.
const hkReal kScale = 65536.0f;

// Shared by the tests below: builds a code description from raw bytes, runs box queries on it and
// counts the corruption reports made meanwhile.
struct CodeFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so this one is constructed before the recorder and
    // outlives it.
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;

    // The result points into both vectors and owns nothing, so they must outlive it. A temporary
    // passed straight in lasts only to the end of the full expression, which is enough for
    // query(info(c), ...) but not for a stored result.
    static hkpMoppCodeInfo info(const std::vector<hkUint8>& bytes, const std::vector<hkUint32>& remap = {})
    {
        hkpMoppCodeInfo i;
        // The scale of 65536 gives each local unit 65536 steps of the fine grid. This is why the
        // 24-bit operand 0x0A0000 in the bound cases means 10 units.
        i.m_offset.set(0.0f, 0.0f, 0.0f, kScale);
        i.m_data = bytes.data();
        i.m_size = int(bytes.size());
        // An empty remap becomes a null pointer with size 0, which is how the tests describe code
        // without chunk renumbering.
        i.m_chunkRemap = remap.empty() ? nullptr : remap.data();
        // The remap is a flat list of (renumbered key, container key) pairs, so its size is half
        // the element count: four numbers make two pairs.
        i.m_chunkRemapSize = int(remap.size() / 2);
        return i;
    }

    // The keys are copied in the order the machine produced them, so comparisons against the
    // result check the visiting order as well as the set of keys.
    static std::vector<hkUint32> query(const hkpMoppCodeInfo& code, hkVector4 mn, hkVector4 mx)
    {
        hkArray<hkUint32> keys;
        hkpMoppObbVirtualMachine::queryAabb(code, mn, mx, keys);
        return std::vector<hkUint32>(keys.begin(), keys.end());
    }

    // Counts from the last recorder.clear(), or from the start of the test when there was none. A
    // zero check at the end of a test therefore covers every walk before it.
    int corruptReports()
    {
        int n = 0;
        for (const auto& m : recorder.messages())
            if (m.id == hkpMoppMachineUtil::CORRUPT_CODE_ID && m.type == 3) ++n;
        return n;
    }
};

hkVector4 v(hkReal x, hkReal y, hkReal z)
{
    hkVector4 r;
    r.set(x, y, z, 0.0f);
    return r;
}

// Records the keys in the order reached; optionally reports a hit at a fixed fraction for one key.
struct RecordingCaster : hkpMoppPrimitiveCaster
{
    // Returning earlyOut unchanged means no hit. A hit counts only when strictly nearer than the
    // current early-out, so the returned fraction never grows.
    hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
    {
        keys.push_back(key);
        if (key == hitKey && hitFraction < earlyOut) return hitFraction;
        return earlyOut;
    }
    std::vector<hkUint32> keys;
    // No expected key in these tests has this value, and the default fraction of 1 is not below
    // the starting early-out of 1, so a caster left at its defaults only records.
    hkUint32 hitKey = 0xFFFFFFFFu;
    hkReal hitFraction = 1.0f;
};

// One box query against one code. The expected keys are in visiting order, and an empty list means
// that the box must reach no terminal.
struct BoxCase
{
    const char* name;
    std::vector<hkUint8> code;
    hkReal mn[3];
    hkReal mx[3];
    std::vector<hkUint32> expected;
};

// Padding between the end of a chunk's real bytes and the next 512-byte boundary; a correct walk
// jumps over it.
const hkUint8 FILL = 0xCD;

std::vector<BoxCase> boxCases()
{
    // Operands are the left child's upper plane L = 100, the right child's lower plane R = 50 and
    // the left child's length. The left child starts right after the operands and the right one a
    // jump further on. Between 50 and 100 the children overlap, so the box 60 to 70 reaches both.
    const std::vector<hkUint8> split = {0x10, 100, 50, 1, 0x30, 0x31};
    // A single plane serves as both L and R, so the children meet at y = 50 without overlap and
    // the only other operand is the jump.
    const std::vector<hkUint8> single = {0x21, 50, 1, 0x30, 0x31};
    // Two big-endian 16-bit jumps, left then right, both counted from the end of the seven-byte
    // instruction. Here 0 leads to 0x30 and 1 to 0x31.
    const std::vector<hkUint8> wide = {0x25, 100, 50, 0, 0, 0, 1, 0x30, 0x31};
    // The jumps are swapped, left 1 and right 0, so the children lie in reverse order in the code.
    // The keys must still follow the planes and not the byte order.
    const std::vector<hkUint8> wideRightFirst = {0x23, 100, 50, 0, 1, 0, 0, 0x31, 0x30};
    // The box's range along the diagonal decides: corners (10, 10) to (20, 20) give sums 20 to 40,
    // below the right plane at 120, while (70, 70) to (80, 80) gives 140 to 160, above the left
    // plane at 100.
    const std::vector<hkUint8> sum = {0x17, 50, 60, 1, 0x30, 0x31};          // x + y, planes 100 and 120
    const std::vector<hkUint8> difference = {0x18, 128, 128, 1, 0x30, 0x31}; // x - y, planes 1 and 1
    // Subtracted axes swap their ends: the left box spans 10 - 110 - 110 = -210 to 20 - 100 - 100
    // = -180, and the right one 200 - 20 - 20 = 160 to 210 - 10 - 10 = 190.
    const std::vector<hkUint8> three = {0x1C, 170, 170, 1, 0x30, 0x31};      // x - y - z, planes 0 and 0
    // The rescale moves the origin to x = 16 and makes the units sixteen times finer, so the plane
    // 16 that follows lies at 16 + 16/16 = 17. The boxes ending at 16.5 and starting at 17.5 fall
    // on either side of it.
    const std::vector<hkUint8> rescale = {0x04, 16, 0, 0, 0x10, 16, 16, 1, 0x30, 0x31};
    // A bound has no second child: a box that misses x in [20, 40] ends the branch, otherwise the
    // walk goes on with the next byte.
    const std::vector<hkUint8> bound = {0x26, 20, 40, 0x33};
    const std::vector<hkUint8> bound24 = {0x2A, 0x0A, 0, 0, 0x14, 0, 0, 0x33};
    return {
        {"single terminal", {0x35}, {1, 1, 1}, {2, 2, 2}, {5}},
        {"single terminal, far corner", {0x35}, {250, 250, 250}, {300, 300, 300}, {5}},
        {"single terminal, outside the domain", {0x35}, {300, 1, 1}, {400, 2, 2}, {}},
        {"split, left only", split, {10, 0, 0}, {20, 1, 1}, {0}},
        {"split, both, left first", split, {60, 0, 0}, {70, 1, 1}, {0, 1}},
        {"split, right only", split, {120, 0, 0}, {130, 1, 1}, {1}},
        {"split, touching L from below reaches left", split, {100, 0, 0}, {110, 1, 1}, {0, 1}},
        {"split, minimum at L misses left", split, {100.5f, 0, 0}, {110, 1, 1}, {1}},
        {"one plane, left only", single, {0, 10, 0}, {1, 20, 0}, {0}},
        {"one plane, right only", single, {0, 55, 0}, {1, 60, 0}, {1}},
        {"one plane, both", single, {0, 45, 0}, {1, 60, 0}, {0, 1}},
        {"16-bit jumps, left", wide, {0, 0, 10}, {1, 1, 20}, {0}},
        {"16-bit jumps, both", wide, {0, 0, 60}, {1, 1, 70}, {0, 1}},
        {"16-bit jumps, right child first in the code", wideRightFirst, {120, 0, 0}, {130, 1, 1}, {1}},
        {"16-bit jumps, right child first, left", wideRightFirst, {10, 0, 0}, {20, 1, 1}, {0}},
        {"diagonal x+y, left", sum, {10, 10, 0}, {20, 20, 1}, {0}},
        {"diagonal x+y, right", sum, {70, 70, 0}, {80, 80, 1}, {1}},
        {"diagonal x-y, left", difference, {10, 100, 0}, {20, 110, 1}, {0}},
        {"diagonal x-y, right", difference, {100, 10, 0}, {110, 20, 1}, {1}},
        {"diagonal x-y-z, left", three, {10, 100, 100}, {20, 110, 110}, {0}},
        {"diagonal x-y-z, right", three, {200, 10, 10}, {210, 20, 20}, {1}},
        {"rescale, left", rescale, {16.2f, 0, 0}, {16.5f, 1, 1}, {0}},
        {"rescale, right", rescale, {17.5f, 0, 0}, {18, 1, 1}, {1}},
        {"node bound, outside", bound, {50, 0, 0}, {60, 1, 1}, {}},
        {"node bound, inside", bound, {25, 0, 0}, {30, 1, 1}, {3}},
        {"24-bit bound, below", bound24, {0, 5, 0}, {1, 9, 1}, {}},
        {"24-bit bound, inside", bound24, {0, 15, 0}, {1, 16, 1}, {3}},
        {"jump 8", {0x05, 2, 0xFF, 0xFF, 0x34}, {1, 1, 1}, {2, 2, 2}, {4}},
        {"jump 16", {0x06, 0, 1, 0xFF, 0x34}, {1, 1, 1}, {2, 2, 2}, {4}},
        {"jump 24", {0x07, 0, 0, 1, 0xFF, 0x34}, {1, 1, 1}, {2, 2, 2}, {4}},
        {"return", {0x00, 0x34}, {1, 1, 1}, {2, 2, 2}, {}},
        {"offset 8 and terminal 8", {0x09, 200, 0x50, 100}, {1, 1, 1}, {2, 2, 2}, {300}},
        {"offset 16 and terminal 16", {0x0A, 1, 0, 0x51, 1, 0}, {1, 1, 1}, {2, 2, 2}, {512}},
        {"offset 32 and terminal 5",
         {0x0B, 0x12, 0x34, 0x56, 0x78, 0x30},
         {1, 1, 1},
         {2, 2, 2},
         {0x12345678}},
        {"terminal 24", {0x52, 1, 2, 3}, {1, 1, 1}, {2, 2, 2}, {0x010203}},
        {"terminal 32", {0x53, 0xF1, 2, 3, 4}, {1, 1, 1}, {2, 2, 2}, {0xF1020304}},
        {"offset before a split", {0x09, 10, 0x10, 100, 50, 1, 0x30, 0x31}, {60, 0, 0}, {70, 1, 1}, {10, 11}},
        {"properties are skipped", {0x60, 5, 0x64, 0, 1, 0x68, 0, 0, 0, 1, 0x32}, {1, 1, 1}, {2, 2, 2}, {2}},
        {"unchunked code carries no chunk bits",
         []
         {
             // The operand 1 sends the walk to byte 1 * 512, where the resized vector gets its
             // terminal. The expected key is plain 2, not (1 << 8) | 2 = 258.
             std::vector<hkUint8> c = {0x0C, 0, 1};
             c.resize(512, FILL);
             c.push_back(0x32);
             return c;
         }(),
         {1, 1, 1},
         {2, 2, 2},
         {2}},
    };
}

TEST_F(CodeFixture, HandAssembledCodesAnswerBoxQueries)
{
    for (const BoxCase& c : boxCases())
    {
        const hkpMoppCodeInfo code = info(c.code);
        EXPECT_EQ(query(code, v(c.mn[0], c.mn[1], c.mn[2]), v(c.mx[0], c.mx[1], c.mx[2])), c.expected)
            << c.name;
    }
    // The recorder is not cleared between cases, so a report from any row of the table fails here.
    EXPECT_EQ(corruptReports(), 0);
}

// A rescaled branch of eight terminals behind a diagonal split (x + y, both planes at 120 frame units). Every
// leaf is bounded to [0, 20] on x and y, so the leaves on the far side are reached only by boxes reaching
// past x + y = 120: the boxes of the axis tests alone do not tell, and the branch's frame must not be
// taken for a box that holds those bounds but stops short of the diagonal.
std::vector<hkUint8> diagonalFrameCode(bool diagonal = true)
{
    // Seven bytes: an x bound, a y bound and a one-byte terminal. The key is added to the opcode
    // 0x30, and the callers here use 0 to 7.
    auto leaf = [](hkUint8 key)
    { return std::vector<hkUint8>{0x26, 0, 20, 0x27, 0, 20, hkUint8(0x30 + key)}; };
    auto split = [](hkUint8 op, const std::vector<hkUint8>& l, const std::vector<hkUint8>& r)
    {
        // The left child's size doubles as the jump to the right child and must fit in one byte. A
        // pair of leaves takes 3 + 7 + 7 = 17 bytes and a group of four 3 + 17 + 17 = 37.
        std::vector<hkUint8> c = {op, 10, hkUint8(l.size())};
        c.insert(c.end(), l.begin(), l.end());
        c.insert(c.end(), r.begin(), r.end());
        return c;
    };
    auto four = [&](hkUint8 first)
    {
        // Splits on x, then on y, so the four keys count up in the order of a left-first walk.
        return split(0x20, split(0x21, leaf(first), leaf(first + 1)),
                     split(0x21, leaf(first + 2), leaf(first + 3)));
    };
    // Both groups have identical planes and bounds and differ only in their keys, 0 to 3 and 4 to
    // 7. Only the split above them can tell them apart.
    const std::vector<hkUint8> near = four(0), far = four(4);
    // Without the diagonal, an x split at 10 whose sides the leaves' bounds agree with.
    std::vector<hkUint8> c = {0x01,
                              0,
                              0,
                              0,
                              hkUint8(diagonal ? 0x17 : 0x10),
                              hkUint8(diagonal ? 60 : 10),
                              hkUint8(diagonal ? 60 : 10),
                              hkUint8(near.size())};
    c.insert(c.end(), near.begin(), near.end());
    c.insert(c.end(), far.begin(), far.end());
    return c;
}

// With a key index, box queries give the walk's keys in its order, on hand-assembled codes as well.
TEST_F(CodeFixture, KeyIndexAnswersLikeTheWalk)
{
    struct Case
    {
        std::vector<hkUint8> code;
        // Whether the built index is expected to hold at least one frame: the axis split
        // qualifies, the diagonal one does not.
        bool framed;
    };
    std::vector<Case> cases = {{diagonalFrameCode(true), false}, {diagonalFrameCode(false), true}};
    for (const BoxCase& c : boxCases()) cases.push_back({c.code, false}); // fewer keys than a frame takes
    for (const Case& c : cases)
    {
        hkpMoppCodeInfo plain = info(c.code);
        hkpMoppKeyIndex index;
        // Codes for which no index is built are skipped, since there is no second answer to
        // compare with the walk.
        if (!hkpMoppObbVirtualMachine::buildKeyIndex(plain, index)) continue;
        hkpMoppCodeInfo indexed = plain;
        // The index is borrowed and lives only for this iteration. Both descriptions share the
        // same bytes, so a difference in the keys can only come from the index.
        indexed.m_keyIndex = &index;
        EXPECT_EQ(index.m_frames.getSize() > 0, c.framed);
        // 4 * 6 * 3 = 72 boxes per code. They start before, on and inside the leaves' bounds, and
        // range from a sliver to larger than the domain.
        for (hkReal x0 : {-1.0f, 0.0f, 4.0f, 9.5f})
            for (hkReal size : {0.2f, 9.0f, 10.5f, 30.0f, 61.0f, 300.0f})
                for (hkReal y0 : {-1.0f, 0.0f, 3.0f})
                {
                    // On z each box covers the whole domain, so only x and y decide which keys are
                    // reached.
                    const hkVector4 mn = v(x0, y0, -1.0f), mx = v(x0 + size, y0 + size, 300.0f);
                    EXPECT_EQ(query(indexed, mn, mx), query(plain, mn, mx)) << x0 << " " << y0 << " " << size;
                }
    }
    // The diagonal's far side is reached only by boxes past it.
    EXPECT_EQ(query(info(diagonalFrameCode()), v(0, 0, 0), v(10.5f, 10.5f, 1)),
              (std::vector<hkUint32>{0, 1, 2, 3}));
    // The far corner's x + y is now 61 + 61 = 122, past the diagonal, against 21 for the box
    // before. All eight leaves are reached, and only their number is checked.
    EXPECT_EQ(query(info(diagonalFrameCode()), v(0, 0, 0), v(61, 61, 1)).size(), 8u);
    EXPECT_EQ(corruptReports(), 0);
}

// Chunk 0 splits on x; its left child continues in chunk 1. Keys go back through the remap pairs.
std::vector<hkUint8> chunkedCode()
{
    // After a five-byte header the split's jump of 3 steps over the chunk jump (0x0C, 0, 1) to the
    // right terminal 0x31. The left child is that chunk jump itself.
    std::vector<hkUint8> c = {0x0D, 0, 0, 0, 0, 0x10, 100, 50, 3, 0x0C, 0, 1, 0x31};
    c.resize(512, FILL);
    // Starts exactly at byte 512. Its terminals 2 and 3 are keyed with the chunk number above the
    // low eight bits: (1 << 8) | 2 = 258 and 259.
    const hkUint8 second[] = {0x0D, 0, 0, 0, 0, 0x10, 100, 50, 1, 0x32, 0x33};
    c.insert(c.end(), second, second + sizeof(second));
    return c;
}

TEST_F(CodeFixture, ChunkedCodeReportsContainerKeysThroughTheRemap)
{
    const std::vector<hkUint8> bytes = chunkedCode();
    // (renumbered, container key); (1 << 8) | 3 has no pair and is dropped.
    const std::vector<hkUint32> remap = {1, 77, (1 << 8) | 2, 99};
    const hkpMoppCodeInfo code = info(bytes, remap);
    EXPECT_EQ(query(code, v(10, 0, 0), v(20, 1, 1)), (std::vector<hkUint32>{99}));
    EXPECT_EQ(query(code, v(120, 0, 0), v(130, 1, 1)), (std::vector<hkUint32>{77}));
    // The walk meets 258, 259 and then 1. The middle one has no pair, so 99 and 77 remain in that
    // order, and the check at the end shows that a dropped key is not reported as damage.
    EXPECT_EQ(query(code, v(60, 0, 0), v(70, 1, 1)), (std::vector<hkUint32>{99, 77}));

    RecordingCaster caster;
    hkpMoppLongRayVirtualMachine::castRay(code, v(10, 0.5f, 0.5f), v(130, 0.5f, 0.5f), 1.0f, caster);
    EXPECT_EQ(caster.keys, (std::vector<hkUint32>{99, 77}));
    EXPECT_EQ(corruptReports(), 0);
}

// A chain of 300 splits that all need both children queues 300 far children at once, more than the walker
// keeps in place: they come back in reverse, after the deepest left child.
TEST_F(CodeFixture, DeepQueuesOfFarChildrenKeepTheirOrder)
{
    const int n = 300;
    std::vector<hkUint8> c;
    for (int i = 0; i < n; ++i)
    {
        // Left child next, right child at its terminal after the chain.
        const int right = 7 * n + 3 + 3 * (n - 1 - i) - (7 * i + 7);
        // Planes L = 255 and R = 0 make every box across the domain need both children. The right
        // jump is counted from the end of this instruction: 2993 for i = 0 and 3 for i = 299,
        // which just clears the deepest terminal. Such distances need the 16-bit form.
        const hkUint8 split[] = {0x23, 255, 0, 0, 0, hkUint8(right >> 8), hkUint8(right)};
        c.insert(c.end(), split, split + 7);
    }
    const hkUint8 deepest[] = {0x51, 0x03, 0xE8}; // 1000
    c.insert(c.end(), deepest, deepest + 3);
    for (int i = n - 1; i >= 0; --i)
    {
        // Written from the last split to the first, matching the 3 * (n - 1 - i) term of the jump
        // above. The terminals are 16-bit because the indices go past 255.
        const hkUint8 t[] = {0x51, hkUint8(i >> 8), hkUint8(i)};
        c.insert(c.end(), t, t + 3);
    }
    std::vector<hkUint32> expected = {1000};
    // The most recently queued child is taken up first, so the keys run from 299 down to 0.
    for (int i = n - 1; i >= 0; --i) expected.push_back(hkUint32(i));
    EXPECT_EQ(query(info(c), v(0, 0, 0), v(255, 255, 255)), expected);
    EXPECT_EQ(corruptReports(), 0);
}

TEST_F(CodeFixture, RayVisitsNearerChildFirstAndStopsAtHits)
{
    const std::vector<hkUint8> split = {0x10, 100, 50, 1, 0x30, 0x31};
    const hkpMoppCodeInfo code = info(split);
    struct Case
    {
        const char* name;
        hkReal from[3];
        hkReal to[3];
        hkUint32 hitKey;
        hkReal hitFraction;
        std::vector<hkUint32> expected;
        // The fraction castRay must return: the caster's hit fraction if it hit, otherwise the 1
        // that was passed in.
        hkReal earlyOut;
    } cases[] = {
        {"left to right", {10, 1, 1}, {200, 1, 1}, 0xFFFFFFFFu, 1.0f, {0, 1}, 1.0f},
        {"right to left visits right first", {200, 1, 1}, {10, 1, 1}, 0xFFFFFFFFu, 1.0f, {1, 0}, 1.0f},
        {"within the left part", {10, 1, 1}, {40, 1, 1}, 0xFFFFFFFFu, 1.0f, {0}, 1.0f},
        {"within the right part", {110, 1, 1}, {200, 1, 1}, 0xFFFFFFFFu, 1.0f, {1}, 1.0f},
        {"a near hit skips the far child", {10, 1, 1}, {200, 1, 1}, 0, 0.1f, {0}, 0.1f},
        {"a hit beyond the far plane keeps it", {10, 1, 1}, {200, 1, 1}, 0, 0.5f, {0, 1}, 0.5f},
        {"parallel inside the overlap", {60, 0, 0}, {60, 200, 0}, 0xFFFFFFFFu, 1.0f, {0, 1}, 1.0f},
        {"parallel in the left part", {10, 0, 0}, {10, 200, 0}, 0xFFFFFFFFu, 1.0f, {0}, 1.0f},
        {"outside the domain", {-50, -5, -5}, {-10, -5, -5}, 0xFFFFFFFFu, 1.0f, {}, 1.0f},
    };
    // The hit cases turn on where the ray enters the right child: from 10 to 200 it passes R = 50
    // at 40/190, about 0.21. A hit at 0.1 ends the walk before that, while one at 0.5 leaves the
    // right child to be visited.
    for (const Case& c : cases)
    {
        RecordingCaster caster;
        caster.hitKey = c.hitKey;
        caster.hitFraction = c.hitFraction;
        const hkReal out = hkpMoppLongRayVirtualMachine::castRay(code, v(c.from[0], c.from[1], c.from[2]),
                                                                 v(c.to[0], c.to[1], c.to[2]), 1.0f, caster);
        EXPECT_EQ(caster.keys, c.expected) << c.name;
        EXPECT_EQ(out, c.earlyOut) << c.name;
    }
    // A ray that starts beyond the collector's early-out fraction reaches nothing.
    RecordingCaster caster;
    // An early-out of 0 leaves just the start point, x = 200. It lies in the right part, and the
    // expected key 1 shows that the child holding the start is still cast.
    hkpMoppLongRayVirtualMachine::castRay(code, v(200, 1, 1), v(110, 1, 1), 0.0f, caster);
    EXPECT_EQ(caster.keys, (std::vector<hkUint32>{1}));
    EXPECT_EQ(corruptReports(), 0);
}

// Same encodings as in the box table, now with a ray clipped by each plane. The crossing case runs
// from y = 5 to 25 and so passes through the bound [10, 20] although both ends lie outside it.
TEST_F(CodeFixture, RayFollowsDiagonalsRescalesAndBounds)
{
    struct Case
    {
        const char* name;
        std::vector<hkUint8> code;
        hkReal from[3];
        hkReal to[3];
        std::vector<hkUint32> expected;
    } cases[] = {
        {"x+y left", {0x17, 50, 60, 1, 0x30, 0x31}, {10, 10, 0}, {20, 20, 0}, {0}},
        {"x+y right", {0x17, 50, 60, 1, 0x30, 0x31}, {70, 70, 0}, {80, 80, 0}, {1}},
        {"x+y across, from the right", {0x17, 50, 60, 1, 0x30, 0x31}, {80, 80, 0}, {10, 10, 0}, {1, 0}},
        {"x-y right", {0x18, 128, 128, 1, 0x30, 0x31}, {100, 10, 0}, {110, 20, 0}, {1}},
        {"one plane", {0x21, 50, 1, 0x30, 0x31}, {0, 55, 0}, {0, 60, 0}, {1}},
        {"rescale, left", {0x04, 16, 0, 0, 0x10, 16, 16, 1, 0x30, 0x31}, {16.1f, 5, 5}, {16.5f, 5, 5}, {0}},
        {"rescale, right", {0x04, 16, 0, 0, 0x10, 16, 16, 1, 0x30, 0x31}, {17.5f, 5, 5}, {18, 5, 5}, {1}},
        {"node bound, miss", {0x26, 20, 40, 0x33}, {50, 0, 0}, {50, 100, 0}, {}},
        {"node bound, inside", {0x26, 20, 40, 0x33}, {25, 0, 0}, {25, 100, 0}, {3}},
        {"24-bit bound, miss", {0x2A, 0x0A, 0, 0, 0x14, 0, 0, 0x33}, {0, 5, 0}, {100, 5, 0}, {}},
        {"24-bit bound, crossing", {0x2A, 0x0A, 0, 0, 0x14, 0, 0, 0x33}, {0, 5, 0}, {0, 25, 0}, {3}},
        {"16-bit jumps, right first in the code",
         {0x23, 100, 50, 0, 1, 0, 0, 0x31, 0x30},
         {10, 1, 1},
         {20, 1, 1},
         {0}},
    };
    for (const Case& c : cases)
    {
        RecordingCaster caster;
        hkpMoppLongRayVirtualMachine::castRay(info(c.code), v(c.from[0], c.from[1], c.from[2]),
                                              v(c.to[0], c.to[1], c.to[2]), 1.0f, caster);
        EXPECT_EQ(caster.keys, c.expected) << c.name;
    }
    EXPECT_EQ(corruptReports(), 0);
}

TEST_F(CodeFixture, RayWalksTreesDeeperThanItsFixedStack)
{
    // A chain of splits that a ray along x crosses everywhere: each queues its right child (a terminal
    // behind the chain) and walks on into the next split, so the pending branches pile up far beyond the
    // walker's fixed room before the last split's left terminal is reached.
    const int depth = 150;
    std::vector<hkUint8> code;
    const int chainEnd = 7 * depth;
    for (int i = 0; i < depth; ++i)
    {
        // For i = 0 the terminal is at 1050 + 2 = 1052 and the jump is 1052 - 7 = 1045; for i =
        // 149 they are 1350 and 300. Changing the size of a split or a terminal means changing
        // these sums too.
        const int right = chainEnd + 2 + 2 * i; // after the final terminal (2 bytes) and the earlier ones
        const int jump = right - 7 * (i + 1);
        const hkUint8 split[] = {0x23, 255, 0, 0, 0, hkUint8(jump >> 8), hkUint8(jump & 0xFF)};
        code.insert(code.end(), split, split + 7);
    }
    // Key 255 marks the end of the chain and cannot be confused with the queued terminals, whose
    // keys are 0 to 149.
    code.push_back(0x50);
    code.push_back(255);
    for (int i = 0; i < depth; ++i)
    {
        code.push_back(0x50);
        code.push_back(hkUint8(i));
    }
    RecordingCaster caster;
    hkpMoppLongRayVirtualMachine::castRay(info(code), v(10, 1, 1), v(200, 1, 1), 1.0f, caster);
    std::vector<hkUint32> expected = {255};
    // Terminals lie in the code in rising order but are visited in falling order, because the
    // branch queued last is resumed first.
    for (int i = depth - 1; i >= 0; --i) expected.push_back(hkUint32(i));
    EXPECT_EQ(caster.keys, expected);
    EXPECT_EQ(corruptReports(), 0);
}

TEST_F(CodeFixture, AabbCastWidensEveryPlaneByTheBox)
{
    // L = 30 and R = 60 leave a gap between the children, so whether the second one is reached
    // depends on the box's size and not on an overlap.
    const std::vector<hkUint8> split = {0x10, 30, 60, 1, 0x30, 0x31};
    const std::vector<hkUint8> sum = {0x17, 50, 60, 1, 0x30, 0x31};
    struct Case
    {
        const char* name;
        std::vector<hkUint8> code;
        hkReal from[3];
        hkReal to[3];
        hkReal half;
        std::vector<hkUint32> expected;
    } cases[] = {
        {"small box stays left", split, {10, 5, 5}, {40, 5, 5}, 5, {0}},
        {"large box reaches right", split, {10, 5, 5}, {40, 5, 5}, 25, {0, 1}},
        {"box from the right reaches left", split, {100, 5, 5}, {70, 5, 5}, 45, {1, 0}},
        {"box on a diagonal", sum, {10, 10, 0}, {20, 20, 0}, 45, {0, 1}},
        {"thin box on a diagonal", sum, {10, 10, 0}, {20, 20, 0}, 1, {0}},
    };
    // Half size 25 moves the right plane from 60 to 35, which the path to 40 passes, while 5 moves
    // it only to 55. From the right, 30 + 45 = 75 is passed on the way to 70. On the diagonal x
    // and y both count: 120 - 2 * 45 = 30 is below the final sum of 40, but 120 - 2 * 1 = 118 is
    // not.
    for (const Case& c : cases)
    {
        RecordingCaster caster;
        hkVector4 half;
        half.set(c.half, c.half, c.half, 0.0f);
        hkpMoppAabbCastVirtualMachine::aabbCast(info(c.code), v(c.from[0], c.from[1], c.from[2]),
                                                v(c.to[0], c.to[1], c.to[2]), half, 1.0f, caster);
        EXPECT_EQ(caster.keys, c.expected) << c.name;
    }
}

TEST_F(CodeFixture, QueryObbEnclosesTheRotatedBoxAndClipsFarBoxes)
{
    const std::vector<hkUint8> split = {0x10, 100, 50, 1, 0x30, 0x31};
    const hkpMoppCodeInfo code = info(split);
    hkTransform t;
    t.setIdentity();
    t.setTranslation(v(40, 5, 5));
    // Rotated 45 degrees about z, a box of half size 20 along its x reaches 40 +- 14.1 + 14.1 = 68.3 > 50.
    const hkReal c = 0.70710678f;
    // The columns are the box's axes in world space and must stay orthonormal, hence the factor
    // 0.7071 in both x and y.
    t.getRotation().getColumn(0).set(c, c, 0, 0);
    t.getRotation().getColumn(1).set(-c, c, 0, 0);
    t.getRotation().getColumn(2).set(0, 0, 1, 0);
    hkArray<hkUint32> keys;
    // The reach along x is 0.7071 * (20 + 0.1), about 14.2, so the box spans about 25.8 to 54.2.
    // It passes R = 50 and starts below L = 100, so both keys are expected.
    hkpMoppObbVirtualMachine::queryObb(code, t, v(20, 0.1f, 0.1f), 0.0f, keys);
    EXPECT_EQ(std::vector<hkUint32>(keys.begin(), keys.end()), (std::vector<hkUint32>{0, 1}));
    keys.clear();
    // Half size 5 reaches only about 3.6 along x, to 43.6, which stays short of 50.
    hkpMoppObbVirtualMachine::queryObb(code, t, v(5, 0.1f, 0.1f), 0.0f, keys);
    EXPECT_EQ(std::vector<hkUint32>(keys.begin(), keys.end()), (std::vector<hkUint32>{0}));
    // The tolerance widens it.
    keys.clear();
    // The same small box grown by 30 ends near 73.6, past 50 again.
    hkpMoppObbVirtualMachine::queryObb(code, t, v(5, 0.1f, 0.1f), 30.0f, keys);
    EXPECT_EQ(keys.getSize(), 2);

    // Far, huge and not-a-number boxes: clipped or refused before any conversion.
    // (centre, half size, keys): a box around the whole domain is clipped, not refused.
    const hkReal far[][3] = {
        {1e30f, 1.0f, 0}, {-1e30f, 1.0f, 0}, {0.0f, 1e30f, 2}, {1e20f, 1e25f, 2}, {1e20f, 1e19f, 0}};
    // A huge half size alone does not decide: at centre 1e20 a half size of 1e25 still covers the
    // domain and finds both keys, while 1e19 stays far away from it and finds none.
    for (const auto& f : far)
    {
        t.setTranslation(v(f[0], f[0], f[0]));
        keys.clear();
        hkpMoppObbVirtualMachine::queryObb(code, t, v(f[1], f[1], f[1]), 0.0f, keys);
        EXPECT_EQ(keys.getSize(), int(f[2])) << f[0] << " " << f[1];
    }
    // Every ordered comparison with a NaN is false, so a test that only looks for boxes outside
    // the domain would let one through.
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    keys.clear();
    hkpMoppObbVirtualMachine::queryAabb(code, v(nan, 0, 0), v(10, 10, 10), keys);
    EXPECT_EQ(keys.getSize(), 0);
    // Rays with a not-a-number or infinite end reach nothing; a huge but finite one crosses the domain.
    const hkReal inf = std::numeric_limits<hkReal>::infinity();
    RecordingCaster caster;
    hkpMoppLongRayVirtualMachine::castRay(code, v(nan, 0, 0), v(10, 10, 10), 1.0f, caster);
    hkpMoppLongRayVirtualMachine::castRay(code, v(-inf, 1, 1), v(10, 1, 1), 1.0f, caster);
    hkpMoppLongRayVirtualMachine::castRay(code, v(10, 1, 1), v(10, inf, 1), 1.0f, caster);
    // One caster serves all three rays, so this single check covers them, and it also leaves the
    // list empty for the ray that follows.
    EXPECT_TRUE(caster.keys.empty());
    hkpMoppLongRayVirtualMachine::castRay(code, v(-1e30f, 1, 1), v(1e30f, 1, 1), 1.0f, caster);
    EXPECT_EQ(caster.keys, (std::vector<hkUint32>{0, 1}));
    EXPECT_EQ(corruptReports(), 0);
}

struct CorruptCase
{
    const char* name;
    std::vector<hkUint8> code;
};

// Each code goes wrong in one way: an opcode that is not accepted, operands or targets beyond the
// last byte, or a walk that would not end in reasonable time. The backward chunk jump targets byte
// 0, which is the jump itself. The five rescales divide 65536 grid steps by 16 each time, so four
// of them reach a single step and the fifth goes below it.
std::vector<CorruptCase> corruptCases()
{
    std::vector<CorruptCase> cases = {
        {"opcode 0x08 (32-bit jump)", {0x08, 0, 0, 0, 1, 0x30}},
        {"unknown opcode 0x0E", {0x0E}},
        {"unknown opcode 0x1D", {0x1D, 1, 1, 1}},
        {"unknown opcode 0x54", {0x54, 1}},
        {"unknown opcode 0xFF", {0xFF}},
        {"operand cut off", {0x10, 100}},
        {"terminal cut off", {0x53, 1, 2}},
        {"jump past the end", {0x05, 200, 0x30}},
        {"right child past the end", {0x10, 255, 0, 200, 0x30}},
        {"16-bit jump past the end", {0x23, 255, 0, 0x10, 0, 0, 0, 0x30}},
        {"no return at the end", {0x09, 1}},
        {"rescale beyond the 24-bit grid",
         {0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x30}},
        {"chunk jump backwards", {0x0C, 0, 0, 0x30}},
        {"chunk jump past the end", {0x0C, 0, 9, 0x30}},
    };
    // Forty splits whose both children are the next split: two to the fortieth paths without a bound.
    std::vector<hkUint8> shared;
    for (int i = 0; i < 40; ++i)
    {
        // A left length of 0 places the right child at the same byte as the left one, and planes
        // 255 and 0 send the query into both.
        const hkUint8 s[] = {0x10, 255, 0, 0};
        shared.insert(shared.end(), s, s + 4);
    }
    shared.push_back(0x30);
    cases.push_back({"children sharing their code", shared});
    return cases;
}

TEST_F(CodeFixture, DamagedCodeIsReportedOnceAndReadsNothingOutside)
{
    for (const CorruptCase& c : corruptCases())
    {
        // A copy of exactly the code's size, so that the sanitizer sees any read past it.
        std::vector<hkUint8> exact(c.code);
        const hkpMoppCodeInfo code = info(exact);
        // Cleared before each machine, so the expected count of one is per walk and not per case.
        recorder.clear();
        hkArray<hkUint32> keys;
        // The box spans nearly the whole domain, so a split with planes 255 and 0 has both
        // children visited and damage behind either of them is found.
        hkpMoppObbVirtualMachine::queryAabb(code, v(0, 0, 0), v(255, 255, 255), keys);
        EXPECT_EQ(corruptReports(), 1) << c.name;
        // Keys found before the damage may remain: the case with a bad right child has a valid
        // left terminal. The limit ties the output to the code's size, 162 keys for the 161 bytes
        // of shared splits, where unbounded walking would give 2 to the fortieth.
        EXPECT_LE(keys.getSize(), 1 + int(exact.size())) << c.name;
        const auto messages = recorder.messages();
        // Needed before indexing messages[0]. A failed ASSERT leaves the whole test, so the
        // remaining cases are not run.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].text, hkpMoppMachineUtil::CORRUPT_CODE_TEXT);
        EXPECT_EQ(messages[0].file, hkpMoppObbVirtualMachine::SOURCE_FILE);
        // The reported line is a fixed part of each machine's message, 450 here, 546 for the ray
        // and 506 for the box cast. A machine that reports another number fails this test.
        EXPECT_EQ(messages[0].line, 450);

        recorder.clear();
        RecordingCaster ray;
        // The ray runs along the domain's main diagonal, so it crosses the splits on every axis
        // instead of passing beside the damaged branch.
        hkpMoppLongRayVirtualMachine::castRay(code, v(0.5f, 0.5f, 0.5f), v(255, 255, 255), 1.0f, ray);
        EXPECT_EQ(corruptReports(), 1) << c.name;
        ASSERT_FALSE(recorder.messages().empty());
        EXPECT_EQ(recorder.messages()[0].line, 546);
        EXPECT_EQ(recorder.messages()[0].file, hkpMoppLongRayVirtualMachine::SOURCE_FILE);

        recorder.clear();
        RecordingCaster cast;
        hkpMoppAabbCastVirtualMachine::aabbCast(code, v(0.5f, 0.5f, 0.5f), v(255, 255, 255), v(1, 1, 1), 1.0f,
                                                cast);
        EXPECT_EQ(corruptReports(), 1) << c.name;
        ASSERT_FALSE(recorder.messages().empty());
        EXPECT_EQ(recorder.messages()[0].line, 506);
    }
}
} // namespace

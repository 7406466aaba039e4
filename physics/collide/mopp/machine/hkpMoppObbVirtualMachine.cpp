#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"

#include "physics/base/string/hkString.h"

#include <algorithm>
#include <cstdint>
#include <emmintrin.h>

using namespace hkpMoppMachineUtil;

const char* const hkpMoppObbVirtualMachine::SOURCE_FILE =
    ".\\Collide\\Mopp\\Machine\\hkpMoppObbVirtualMachine";

namespace
{
// The query bounds and the node frame below one rescale. lo is inclusive, hi exclusive (after the + 1); both
// are clipped to just around the node's 0..255: a query is only compared with planes inside the node, and
// any primitive it may reach lies inside the node too.
struct Level
{
    // Four lanes each, the last unused, so that a rescale works on all three axes at once.
    hkInt32 lo[4];
    hkInt32 hi[4];
    hkInt32 offset[4];
    hkInt32 shift;
};

// A branch waiting for its turn: where it starts, and the state it starts with. Its frame is a pointer
// into the walk's levels: a rescale only ever writes the level just above the current one, and every branch
// queued above that level has been walked before the walk returns below it. The chunk is kept for chunked
// code only.
struct Pending
{
    const Level* level;
    hkInt32 pc;
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

enum
{
    // The shifts of the rescales on a path add up to 16 at most, one at least each.
    MAX_LEVELS = 17,
    INPLACE_PENDING = 128,
    // Beyond any box of the 24-bit space: no need on this axis yet.
    NO_NEED = 1 << 28
};

// A segment that a box query serves (see hkpMoppObbVirtualMachine::queryAabbAlongSegment), in the code's
// 24-bit space: value(t) = origin + t * dir for t in [0, tmax] on each axis. Lanes 0-2 are the axes; lane 3
// is a flat axis inside every box.
struct Segment
{
    __m128 origin;
    __m128 inverse; // 1 / dir; 0 on flat axes
    __m128 widen;
    __m128 flat; // all ones on flat axes
    __m128 tmax; // in every lane

    // Whether the segment, widened by `widen`, meets the box whose cells on the level (offset in its own
    // cells, cells of 2^down) are at least `lowest` - 1 and at most `highest` on each axis: an item's tests
    // as a box, 255 and 0 standing for no bound. All three axes at once and without branches: which side a
    // segment enters from follows no pattern.
    HK_FORCE_INLINE bool meets(const hkUint8* highest, const hkUint8* lowest, int stride, __m128i offset,
                               __m128i down) const
    {
        const __m128i h = _mm_setr_epi32(highest[0], highest[stride], highest[2 * stride], 255);
        const __m128i l = _mm_setr_epi32(lowest[0], lowest[stride], lowest[2 * stride], 0);
        // The item's terminal wants a minimum at most ((h + 1 + offset) << down) - 1 and a maximum at least
        // (l - 1 + offset) << down.
        const __m128i one = _mm_set1_epi32(1);
        const __m128 big = _mm_set1_ps(NO_BOUND);
        const __m128 lowBound = _mm_sub_ps(
            _mm_cvtepi32_ps(_mm_sll_epi32(_mm_add_epi32(_mm_sub_epi32(l, one), offset), down)), widen);
        const __m128 highBound = _mm_add_ps(
            _mm_cvtepi32_ps(_mm_sll_epi32(_mm_add_epi32(_mm_add_epi32(h, one), offset), down)), widen);
        const __m128 noLow = _mm_castsi128_ps(_mm_cmpeq_epi32(l, _mm_setzero_si128()));
        const __m128 noHigh = _mm_castsi128_ps(_mm_cmpeq_epi32(h, _mm_set1_epi32(255)));
        const __m128 lo =
            _mm_or_ps(_mm_and_ps(noLow, _mm_sub_ps(_mm_setzero_ps(), big)), _mm_andnot_ps(noLow, lowBound));
        const __m128 hi = _mm_or_ps(_mm_and_ps(noHigh, big), _mm_andnot_ps(noHigh, highBound));
        const __m128 a = _mm_mul_ps(_mm_sub_ps(lo, origin), inverse);
        const __m128 b = _mm_mul_ps(_mm_sub_ps(hi, origin), inverse);
        // A flat axis leaves the whole segment when its value lies in the bounds, else none of it.
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(origin, lo), _mm_cmple_ps(origin, hi));
        const __m128 flatEnter =
            _mm_or_ps(_mm_and_ps(inside, _mm_sub_ps(_mm_setzero_ps(), big)), _mm_andnot_ps(inside, big));
        __m128 enter = _mm_or_ps(_mm_and_ps(flat, flatEnter), _mm_andnot_ps(flat, _mm_min_ps(a, b)));
        __m128 exit = _mm_or_ps(_mm_and_ps(flat, big), _mm_andnot_ps(flat, _mm_max_ps(a, b)));
        enter = _mm_max_ps(enter, _mm_shuffle_ps(enter, enter, _MM_SHUFFLE(1, 0, 3, 2)));
        enter = _mm_max_ps(enter, _mm_shuffle_ps(enter, enter, _MM_SHUFFLE(2, 3, 0, 1)));
        exit = _mm_min_ps(exit, _mm_shuffle_ps(exit, exit, _MM_SHUFFLE(1, 0, 3, 2)));
        exit = _mm_min_ps(exit, _mm_shuffle_ps(exit, exit, _MM_SHUFFLE(2, 3, 0, 1)));
        enter = _mm_max_ps(enter, _mm_setzero_ps());
        exit = _mm_min_ps(exit, tmax);
        return _mm_comile_ss(enter, exit);
    }
    static constexpr hkReal NO_BOUND = 1e30f;
};

HK_FORCE_INLINE hkInt32 clampNode(hkInt32 v)
{
    return v < -1 ? -1 : v > 257 ? 257 : v;
}

// clampNode in each lane.
HK_FORCE_INLINE __m128i clampNode4(__m128i v)
{
    const __m128i low = _mm_set1_epi32(-1);
    const __m128i high = _mm_set1_epi32(257);
    const __m128i below = _mm_cmplt_epi32(v, low);
    v = _mm_or_si128(_mm_and_si128(below, low), _mm_andnot_si128(below, v));
    const __m128i above = _mm_cmpgt_epi32(v, high);
    return _mm_or_si128(_mm_and_si128(above, high), _mm_andnot_si128(above, v));
}

// Whether an opcode is a node-space bound (0x26-0x28).
HK_FORCE_INLINE bool isBound(int op)
{
    return unsigned(op - 0x26) <= 2u;
}

// Whether the query passes the node-space bound b (opcode, lo, hi) of the level.
HK_FORCE_INLINE bool passes(const Level* level, const hkUint8* b)
{
    const int k = b[0] - 0x26;
    return (level->hi[k] >= b[1]) & (level->lo[k] < b[2]);
}

// The children of an axis split that the query needs: the left one holds coordinates below leftEnd, the
// right one above rightStart.
HK_FORCE_INLINE void axisChildren(const Level* level, int k, int leftEnd, int rightStart, bool& left,
                                  bool& right)
{
    left = level->lo[k] < leftEnd;
    right = level->hi[k] > rightStart;
}

// The same for a diagonal split, with the query's extent along the direction.
HK_FORCE_INLINE void diagonalChildren(const Level* level, int op, const hkUint8* planes, bool& left,
                                      bool& right)
{
    const Diagonal& d = s_diagonals[op - 0x13];
    int lo = 0;
    int hi = 0;
    for (int k = 0; k < 3; ++k)
    {
        if (d.sign[k] > 0)
        {
            lo += level->lo[k];
            hi += level->hi[k];
        }
        else if (d.sign[k] < 0)
        {
            lo -= level->hi[k];
            hi -= level->lo[k];
        }
    }
    left = lo < diagonalPlane(d, planes[0]);
    right = hi > diagonalPlane(d, planes[1]);
}

// What the walk that builds a key index keeps besides the keys.
struct Recording
{
    // The boxes that reach the current branch: a box reaches it only if on each axis its minimum is at most
    // minAtMost and its maximum at least maxAtLeast (24-bit code space).
    struct Need
    {
        hkInt32 minAtMost[3];
        hkInt32 maxAtLeast[3];
    };
    struct Open
    {
        int frame;
        int sp;
    };

    // The level a rescale opens: its offset (in its own cells) and shift.
    struct FrameLevel
    {
        hkInt32 offset[3];
        hkInt32 shift;
    };

    bool recordFrames = false;
    bool rootFrame = false;        // with recordFrames: the whole code's frame too, as frame 0
    hkArray<hkUint32> terminalPcs; // per key
    hkArray<Need> keyNeeds;        // per key, when recording frames
    hkArray<hkpMoppKeyIndex::Frame> frames;
    hkArray<hkUint32> framePcs;
    hkArray<Need> frameNeeds; // per frame: what reaching its rescale takes
    hkArray<FrameLevel> frameLevels;
    // Per frame: a diagonal split lies in its branch (its least box is then only a guess).
    hkArray<hkUint8> frameDiagonal;
    hkArray<Need> needs; // per pending branch
    hkArray<Open> open;
};

// The 24-bit value of v in the frame of a level on axis k.
HK_FORCE_INLINE hkInt32 codeSpace(const Level* level, int k, int v)
{
    return (v + level->offset[k]) * (1 << (16 - level->shift));
}

HK_FORCE_INLINE void needAtMost(Recording::Need& need, int k, hkInt32 v)
{
    need.minAtMost[k] = v < need.minAtMost[k] ? v : need.minAtMost[k];
}

HK_FORCE_INLINE void needAtLeast(Recording::Need& need, int k, hkInt32 v)
{
    need.maxAtLeast[k] = v > need.maxAtLeast[k] ? v : need.maxAtLeast[k];
}

class ObbWalk
{
public:
    ObbWalk(const hkpMoppCodeInfo& code, const hkInt32* qmin, const hkInt32* qmax, hkArray<hkUint32>& results,
            Recording* recording = nullptr, const Segment* segment = nullptr)
        : m_code(code), m_results(results), m_recording(recording), m_segment(segment)
    {
        m_min = _mm_setr_epi32(qmin[0], qmin[1], qmin[2], 0);
        m_max = _mm_setr_epi32(qmax[0], qmax[1], qmax[2], 0);
        for (int k = 0; k < 3; ++k)
        {
            m_qmin[k] = qmin[k];
            m_qmax[k] = qmax[k];
        }
    }

    // False on damaged code.
    //
    // Within one branch the walk only moves forward, so it ends inside the code. Across branches the walk of
    // a well-formed tree executes every instruction at most once: each run of instructions walked in
    // sequence (up to a split, a jump or the end of its branch) charges its bytes to a budget of the code
    // size, and damaged code whose branches share instructions runs out of it. A terminal's key is added
    // only once its branch has been paid for.
    bool run()
    {
        if (m_code.m_data[0] == hkpMoppOp::CHUNK_HEADER) return m_recording ? false : run<true, false>();
        return m_recording ? run<false, true>() : run<false, false>();
    }

private:
    // RECORD: the walk that builds a key index (unchunked code only); it keeps every terminal's position and,
    // when asked, the frames of the rescales it meets.
    template<bool CHUNKED, bool RECORD>
    bool run()
    {
        const hkUint8* const data = m_code.m_data;
        const int size = m_code.m_size;
        // Up to here every instruction's operands lie inside the code (6 operand bytes at most).
        const int safeEnd = size - 7;

        Level levels[MAX_LEVELS];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels[0].lo), clampNode4(_mm_srai_epi32(m_min, 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels[0].hi),
                         clampNode4(_mm_add_epi32(_mm_srai_epi32(m_max, 16), _mm_set1_epi32(1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels[0].offset), _mm_setzero_si128());
        levels[0].shift = 0;
        const Level* cur = levels;

        hkInplaceArray<Pending, INPLACE_PENDING> pending;
        pending.setSize(INPLACE_PENDING);
        Pending* stack = pending.begin();
        int capacity = INPLACE_PENDING;
        int sp = 0; // the slot above the top is always there, and written before it is known to be needed

        hkUint32 primitiveOffset = 0;
        hkUint32 chunk = 0;
        // The budget left plus where the current run started: a run ending at pc is charged by taking pc + 1
        // off, and the next run's start is added back, so that one register keeps both.
        int credit = size;

        const hkpMoppKeyIndex* const index = CHUNKED || RECORD ? nullptr : usableIndex();
        if constexpr (!CHUNKED && !RECORD)
        {
            // With a frame for the whole code its tests answer the query, without a walk of the top splits.
            if (index && index->m_rootFrame != hkpMoppKeyIndex::NO_FRAME)
            {
                const __m128i lo = _mm_srai_epi32(m_min, 16);
                const __m128i hi = _mm_add_epi32(_mm_srai_epi32(m_max, 16), _mm_set1_epi32(1));
                if (takeFrame(*index, index->m_frames[int(index->m_rootFrame)], lo, hi, _mm_setzero_si128(),
                              16))
                    return true;
            }
        }
        Recording::Need need;
        int splitAxis = 3, leftEnd = 0, rightStart = 0;
        if (RECORD)
        {
            for (int k = 0; k < 3; ++k)
            {
                need.minAtMost[k] = NO_NEED;
                need.maxAtLeast[k] = -NO_NEED;
            }
            // The whole code's frame, at its first instruction's position (before any rescale there).
            if (m_recording->recordFrames && m_recording->rootFrame) openFrame(0, 0, need, levels[0]);
        }
        int pc = 0;
        for (;;)
        {
            int op;
            const hkUint8* a;
            hkUint32 id;
            bool left, right;
            int leftPc, rightPc;
            if (pc > safeEnd)
            {
                if (pc >= size) return false;
                const int operands = s_operands.bytes[data[pc]];
                if (operands < 0 || pc + 1 + operands > size) return false;
            }
            op = data[pc];
            a = data + pc + 1;
            // The commonest families first: splits with 16-bit jumps (every inner node of some size),
            // rescales, bounds, axis splits, terminals.
            if (unsigned(op - 0x23) <= 2u)
            {
                if (RECORD) splitAxis = op - 0x23, leftEnd = a[0], rightStart = a[1];
                axisChildren(cur, op - 0x23, a[0], a[1], left, right);
                leftPc = pc + 7 + int(read16(a + 2));
                rightPc = pc + 7 + int(read16(a + 4));
                goto split;
            }
            // Under the splits of a large tree rescales open the frames of the key index: a test of their own
            // keeps them off the switch's jump table, whose target a processor mispredicts more often.
            if (unsigned(op - 0x01) <= 3u)
            {
                if (cur->shift + op > 16) return false;
                Level& next = levels[cur - levels + 1];
                next.shift = cur->shift + op;
                const __m128i down = _mm_cvtsi32_si128(16 - next.shift);
                const __m128i offset = _mm_sll_epi32(
                    _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur->offset)),
                                  _mm_setr_epi32(a[0], a[1], a[2], 0)),
                    _mm_cvtsi32_si128(op));
                const __m128i lo = _mm_sub_epi32(_mm_sra_epi32(m_min, down), offset);
                const __m128i hi =
                    _mm_add_epi32(_mm_sub_epi32(_mm_sra_epi32(m_max, down), offset), _mm_set1_epi32(1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next.offset), offset);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next.lo), clampNode4(lo));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(next.hi), clampNode4(hi));
                if constexpr (!CHUNKED && !RECORD)
                {
                    if (index)
                    {
                        const hkpMoppKeyIndex::Frame* f = index->findFrame(pc);
                        if (f && takeFrame(*index, *f, lo, hi, offset, 16 - next.shift))
                        {
                            pc += 3;
                            goto branchEnd;
                        }
                    }
                }
                if (RECORD && m_recording->recordFrames) openFrame(pc, sp, need, next);
                cur = &next;
                pc += 4;
                continue;
            }
            if (isBound(op))
            {
                if (!passes(cur, a - 1)) goto branchEnd;
                if (RECORD)
                {
                    const int k = op - 0x26;
                    needAtLeast(need, k, codeSpace(cur, k, a[0] - 1));
                    needAtMost(need, k, codeSpace(cur, k, a[1]) - 1);
                }
                pc += 3;
                continue;
            }
            if (unsigned(op - 0x10) <= 2u)
            {
                if (RECORD) splitAxis = op - 0x10, leftEnd = a[0], rightStart = a[1];
                axisChildren(cur, op - 0x10, a[0], a[1], left, right);
                leftPc = pc + 4;
                rightPc = leftPc + a[2];
                goto split;
            }
            if (unsigned(op - 0x30) <= 0x1Fu)
            {
                id = hkUint32(op - 0x30);
                goto terminal;
            }
            if (unsigned(op - 0x13) <= unsigned(0x1C - 0x13))
            {
                if (RECORD)
                {
                    splitAxis = 3;
                    for (int i = 0; i < m_recording->open.getSize(); ++i)
                        m_recording->frameDiagonal[m_recording->open[i].frame] = 1;
                }
                diagonalChildren(cur, op, a, left, right);
                leftPc = pc + 4;
                rightPc = leftPc + a[2];
                goto split;
            }
            switch (op)
            {
                case 0x50:
                    id = a[0];
                    goto terminal;
                case 0x51:
                    id = read16(a);
                    goto terminal;
                case 0x52:
                    id = read24(a);
                    goto terminal;
                case 0x53:
                    id = read32(a);
                    goto terminal;
                case 0x20:
                case 0x21:
                case 0x22:
                    if (RECORD) splitAxis = op - 0x20, leftEnd = a[0] + 1, rightStart = a[0];
                    axisChildren(cur, op - 0x20, a[0] + 1, a[0], left, right);
                    leftPc = pc + 3;
                    rightPc = leftPc + a[1];
                    goto split;
                case 0x29:
                case 0x2A:
                case 0x2B:
                {
                    const int k = op - 0x29;
                    if (m_qmax[k] < hkInt32(read24(a)) || m_qmin[k] > hkInt32(read24(a + 3))) goto branchEnd;
                    if (RECORD)
                    {
                        needAtLeast(need, k, hkInt32(read24(a)));
                        needAtMost(need, k, hkInt32(read24(a + 3)));
                    }
                    pc += 7;
                    continue;
                }
                case 0x00:
                    goto branchEnd;
                case 0x05:
                    credit += 1 + a[0];
                    pc += 2 + a[0];
                    continue;
                case 0x06:
                    credit += 2 + int(read16(a));
                    pc += 3 + int(read16(a));
                    continue;
                case 0x07:
                    credit += 3 + int(read24(a));
                    pc += 4 + int(read24(a));
                    continue;
                case 0x09:
                    primitiveOffset += a[0];
                    pc += 2;
                    continue;
                case 0x0A:
                    primitiveOffset += read16(a);
                    pc += 3;
                    continue;
                case 0x0B:
                    primitiveOffset = read32(a);
                    pc += 5;
                    continue;
                case 0x0C:
                {
                    const hkUint32 c = read16(a);
                    const int target = int(c) * hkpMoppCode::CHUNK_SIZE;
                    if (target <= pc) return false;
                    if (CHUNKED) chunk = c;
                    credit += target - pc - 1;
                    pc = target;
                    continue;
                }
                default:
                {
                    // The chunk header and the property slots: nothing any query uses.
                    const int operands = s_operands.bytes[op];
                    if (operands < 0) return false;
                    pc += 1 + operands;
                    continue;
                }
            }

        split:
            // The far child is written to the free slot every time and kept only when both are needed.
            stack[sp].level = cur;
            stack[sp].pc = rightPc;
            stack[sp].primitiveOffset = primitiveOffset;
            if (CHUNKED) stack[sp].chunk = chunk;
            if (RECORD)
            {
                if (sp >= m_recording->needs.getSize()) m_recording->needs.setSize(2 * sp + 2);
                Recording::Need& far = m_recording->needs[sp];
                far = need;
                if (splitAxis < 3)
                {
                    needAtLeast(far, splitAxis, codeSpace(cur, splitAxis, rightStart));
                    needAtMost(need, splitAxis, codeSpace(cur, splitAxis, leftEnd) - 1);
                }
                if (!left) need = far;
            }
            sp += int(left & right);
            if (sp == capacity)
            {
                pending.setSize(2 * capacity);
                stack = pending.begin();
                capacity = pending.getSize();
            }
            if (left | right)
            {
                const int next = left ? leftPc : rightPc;
                credit += next - pc - 1;
                pc = next;
                continue;
            }
            goto branchEnd;

        terminal:
            credit -= pc + 1;
            if (credit < 0) return false;
            if (RECORD)
            {
                m_recording->terminalPcs.pushBack(hkUint32(pc));
                if (m_recording->recordFrames) m_recording->keyNeeds.pushBack(need);
                for (int i = 0; i < m_recording->open.getSize(); ++i)
                {
                    hkpMoppKeyIndex::Frame& f = m_recording->frames[m_recording->open[i].frame];
                    for (int k = 0; k < 3; ++k)
                    {
                        f.m_box[k] = need.minAtMost[k] < f.m_box[k] ? need.minAtMost[k] : f.m_box[k];
                        f.m_box[3 + k] =
                            need.maxAtLeast[k] > f.m_box[3 + k] ? need.maxAtLeast[k] : f.m_box[3 + k];
                    }
                }
            }
            addKey<CHUNKED>(chunk, primitiveOffset + id);
            goto nextBranch;

        branchEnd:
            credit -= pc + 1;
            if (credit < 0) return false;

        nextBranch:
            if (RECORD)
            {
                // The frames opened at this depth have no branch left.
                while (m_recording->open.getSize() > 0 && m_recording->open.back().sp == sp)
                {
                    hkpMoppKeyIndex::Frame& f = m_recording->frames[m_recording->open.back().frame];
                    f.m_numKeys = hkUint32(m_results.getSize()) - f.m_firstKey;
                    m_recording->open.popBack();
                }
                if (sp > 0) need = m_recording->needs[sp - 1];
            }
            if (sp == 0) return true;
            {
                const Pending& p = stack[--sp];
                pc = p.pc;
                credit += pc;
                primitiveOffset = p.primitiveOffset;
                if (CHUNKED) chunk = p.chunk;
                cur = p.level;
            }
        }
    }

    // The code's key index, when it was built for this code.
    const hkpMoppKeyIndex* usableIndex() const
    {
        const hkpMoppKeyIndex* index = m_code.m_keyIndex;
        if (!index || !index->isFor(m_code.m_data, m_code.m_size) || index->m_frames.getSize() == 0)
            return nullptr;
        return index;
    }

    // At the rescale of frame f, with the box's cells on the rescaled level (lo inclusive, hi exclusive, not
    // yet clamped): adds the keys a walk of the branch would add, in the same order, and says so; false when
    // the branch has to be walked. A box that holds the least box takes all keys; else the frame's item
    // tests pick them.
    __attribute__((noinline)) bool takeFrame(const hkpMoppKeyIndex& index, const hkpMoppKeyIndex::Frame& f,
                                             __m128i lo, __m128i hi, __m128i offset, int down)
    {
        const bool all = holdsLeastBox(f);
        if (!all && f.m_tests == hkpMoppKeyIndex::NO_TESTS) return false;
        // The keys go behind the results as they pass, with room made as they come: most boxes pass a few of
        // the branch's keys, and room for all of them would move short answers out of a caller's buffer.
        m_end = m_results.begin() + m_results.getCapacity();
        hkUint32* const to = m_results.begin() + m_results.getSize();
        const hkUint32* const end =
            all ? copyKeys(index, f, to) : testItems(index, f, lo, hi, offset, down, to);
        m_results.setSize(int(end - m_results.begin()));
        return true;
    }

    // Room for n more keys at `to` (behind the results, up to m_end), and where they go: when there is none,
    // the keys written so far join the results, so that a move to a larger block takes them along.
    HK_FORCE_INLINE hkUint32* room(hkUint32* to, int n) const { return m_end - to >= n ? to : grow(to, n); }
    __attribute__((noinline)) hkUint32* grow(hkUint32* to, int n) const
    {
        const int size = int(to - m_results.begin());
        m_results.setSize(size);
        m_results.reserve(size + n);
        m_end = m_results.begin() + m_results.getCapacity();
        return m_results.begin() + size;
    }

    HK_FORCE_INLINE bool holdsLeastBox(const hkpMoppKeyIndex::Frame& f) const
    {
        // Lane 3 of each load is the next field: only lanes 0-2 count.
        const __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.m_box));
        const __m128i most = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.m_box + 3));
        const __m128i out = _mm_or_si128(_mm_cmpgt_epi32(m_min, least), _mm_cmpgt_epi32(most, m_max));
        return !(_mm_movemask_epi8(out) & 0x0FFF);
    }

    // Writes the frame's keys to `to` and returns their end: as many as there is room for first, so that the
    // results fill their room before they move.
    HK_FORCE_INLINE hkUint32* copyKeys(const hkpMoppKeyIndex& index, const hkpMoppKeyIndex::Frame& f,
                                       hkUint32* to) const
    {
        const int n = int(f.m_numKeys);
        const hkUint32* const keys = index.m_keys.begin() + f.m_firstKey;
        const int fit = m_end - to < n ? int(m_end - to) : n;
        hkString::memCpy(to, keys, fit * int(sizeof(hkUint32)));
        if (fit == n) return to + n;
        to = grow(to + fit, n - fit);
        hkString::memCpy(to, keys + fit, (n - fit) * int(sizeof(hkUint32)));
        return to + (n - fit);
    }

    // Writes the keys of the items of frame f that the box (cells as for takeFrame) passes to `to`, in item
    // order, taking each nested branch that passes in turn, and returns their end (room makes room for them).
    // With a segment, items whose box the segment misses are left out too. offset and down: the frame's level
    // (its corner in its own cells, and the cells' size as a shift of 24-bit units).
    hkUint32* testItems(const hkpMoppKeyIndex& index, const hkpMoppKeyIndex::Frame& f, __m128i lo, __m128i hi,
                        __m128i offset, int down, hkUint32* to) const
    {
        // One loop serves frames with and without nested branches: which of them a box meets follows no
        // pattern, and a loop of their own for each cost a mispredicted branch per frame.
        return m_segment ? testItems<true>(index, f, lo, hi, offset, down, to)
                         : testItems<false>(index, f, lo, hi, offset, down, to);
    }

    template<bool SEGMENT>
    HK_FORCE_INLINE hkUint32* testItems(const hkpMoppKeyIndex& index, const hkpMoppKeyIndex::Frame& f,
                                        __m128i lo, __m128i hi, __m128i offset, int down, hkUint32* to) const
    {
        // The box's cells clamped to 0..255, each axis in every byte of its own register: the axis's lane in
        // every lane, then packed down with saturation.
        auto everyByte = [](__m128i lane)
        {
            const __m128i w = _mm_packs_epi32(lane, lane);
            return _mm_packus_epi16(w, w);
        };
        const __m128i low[3] = {everyByte(_mm_shuffle_epi32(lo, _MM_SHUFFLE(0, 0, 0, 0))),
                                everyByte(_mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 1, 1, 1))),
                                everyByte(_mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 2, 2, 2)))};
        const __m128i high[3] = {everyByte(_mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 0, 0, 0))),
                                 everyByte(_mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 1, 1))),
                                 everyByte(_mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 2, 2, 2)))};
        const int m = int(f.m_numItems);
        const hkUint8* t = index.m_tests.begin() + f.m_tests;
        const hkUint32* keys = index.m_keys.begin() + f.m_firstKey;
        const hkpMoppKeyIndex::Nested* nested = index.m_nested.begin() + f.m_firstNested;
        const hkpMoppKeyIndex::Nested* const nestedEnd = nested + f.m_numNested;
        // Nested entry e is for an item at most e + loose (the items before it are e nested ones and some of
        // the frame's loose keys): the entries below item - loose all come before the item. A frame of mostly
        // nested items (the whole code's) skips them instead of stepping through them.
        const hkpMoppKeyIndex::Nested* const nestedFirst = nested;
        const int loose = m - int(f.m_numNested);
        // The frame's first keys and nested entries are read only once the tests passed: asked for now, their
        // lines come while the tests' rows are loaded and compared.
        __builtin_prefetch(keys);
        if (nested != nestedEnd) __builtin_prefetch(nested);
        // The minimum's cell at most the item's and the maximum's at least the item's, as unsigned bytes, for
        // 16 items (or blocks) from `from` in runs of `stride`.
        auto pass16 = [&](const hkUint8* from, int stride)
        {
            __m128i ok = _mm_set1_epi8(-1);
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k)
            {
                const __m128i most = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k * stride));
                const __m128i least =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (3 + k) * stride));
                ok = _mm_and_si128(ok, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(low[k], most), most),
                                                     _mm_cmpeq_epi8(_mm_max_epu8(high[k], least), high[k])));
            }
            return unsigned(_mm_movemask_epi8(ok));
        };
        // The blocks of 16 items among which the box may pass some (all blocks of a frame of up to 32 items).
        const int blocks = (m + 15) >> 4;
        hkUint64 blockMask = blocks < 64 ? (hkUint64(1) << blocks) - 1u : ~hkUint64(0);
        if (blocks > 2)
        {
            hkUint64 pass = pass16(t + 6 * m, blocks);
            // The whole code's frame may have up to 64 blocks, whose bounds are read 16 at a time.
            for (int b = 16; b < blocks; b += 16) pass |= hkUint64(pass16(t + 6 * m + b, blocks)) << b;
            blockMask &= pass;
        }
        // The keys before the next item less the items before it.
        int ahead = 0;
        while (blockMask)
        {
            const int i = 16 * __builtin_ctzll(blockMask);
            blockMask &= blockMask - 1;
            const int stride = hkpMoppKeyIndex::itemTestsStride(m, i);
            const hkUint8* const block = t + hkpMoppKeyIndex::itemTestsAt(i);
            unsigned mask = pass16(block, stride);
            if (m - i < 16) mask &= (1u << (m - i)) - 1u;
            // With a segment, the items the box passes are tested against it in the same loop that takes
            // them: a loop of its own would add a mispredicted exit per block.
            const __m128i shift = _mm_cvtsi32_si128(down);
            while (mask)
            {
                const int j = __builtin_ctz(mask);
                const int item = i + j;
                mask &= mask - 1;
                if (SEGMENT && !m_segment->meets(block + j, block + j + 3 * stride, stride, offset, shift))
                    continue;
                const int skip = item - loose - int(nested - nestedFirst);
                if (skip > 0)
                {
                    nested += skip;
                    ahead = nested[-1].m_keysAhead;
                }
                for (; nested != nestedEnd && int(nested->m_item) < item; ++nested)
                    ahead = nested->m_keysAhead;
                if (nested != nestedEnd && int(nested->m_item) == item)
                {
                    to = takeNested(index, *nested, to);
                    continue;
                }
                to = room(to, 1);
                *to++ = keys[item + ahead];
            }
        }
        return to;
    }

    // A nested branch whose item the box passed: its keys as its own rescale would take them.
    __attribute__((noinline)) hkUint32* takeNested(const hkpMoppKeyIndex& index,
                                                   const hkpMoppKeyIndex::Nested& nested, hkUint32* to) const
    {
        index.prefetchTests(nested.m_firstTests);
        const hkpMoppKeyIndex::Frame& f = index.m_frames[int(nested.m_frame)];
        if (holdsLeastBox(f)) return copyKeys(index, f, to);
        const int shift = int(nested.m_shift);
        const __m128i down = _mm_cvtsi32_si128(16 - shift);
        const __m128i offset = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nested.m_offset));
        const __m128i lo = _mm_sub_epi32(_mm_sra_epi32(m_min, down), offset);
        const __m128i hi =
            _mm_add_epi32(_mm_sub_epi32(_mm_sra_epi32(m_max, down), offset), _mm_set1_epi32(1));
        return testItems(index, f, lo, hi, offset, 16 - shift, to);
    }

    // Records the frame of a rescale at pc, opened with the given need at stack depth sp, and its level.
    void openFrame(int pc, int sp, const Recording::Need& need, const Level& next)
    {
        hkpMoppKeyIndex::Frame& f = m_recording->frames.expandOne();
        for (int k = 0; k < 3; ++k)
        {
            f.m_box[k] = NO_NEED;
            f.m_box[3 + k] = -NO_NEED;
        }
        f.m_firstKey = hkUint32(m_results.getSize());
        f.m_numKeys = 0;
        f.m_tests = hkpMoppKeyIndex::NO_TESTS;
        f.m_numItems = 0;
        f.m_numNested = 0;
        f.m_firstNested = 0;
        m_recording->framePcs.pushBack(hkUint32(pc));
        m_recording->frameDiagonal.pushBack(0);
        m_recording->frameNeeds.pushBack(need);
        m_recording->frameLevels.pushBack({{next.offset[0], next.offset[1], next.offset[2]}, next.shift});
        m_recording->open.pushBack({m_recording->frames.getSize() - 1, sp});
    }

    template<bool CHUNKED>
    HK_FORCE_INLINE void addKey(hkUint32 chunk, hkUint32 key)
    {
        if (CHUNKED)
        {
            key = remapChunkKey(m_code, (chunk << 8) | key);
            if (key == INVALID_KEY) return;
        }
        m_results.pushBack(key);
    }

    const hkpMoppCodeInfo& m_code;
    hkArray<hkUint32>& m_results;
    Recording* m_recording;
    const Segment* m_segment;
    // The end of the results' room while a frame's tests write keys.
    mutable hkUint32* m_end = nullptr;
    // The box in 24-bit space, in lanes and per axis.
    __m128i m_min;
    __m128i m_max;
    hkInt32 m_qmin[3];
    hkInt32 m_qmax[3];
};

// The box in the code's 24-bit space, clipped to the domain first so that no conversion overflows. False
// when the box misses the domain (or is not a number).
bool convertBox(const hkpMoppCodeInfo& code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                hkInt32* qmin, hkInt32* qmax)
{
    const hkReal scale = code.m_offset(3);
    if (!(scale > 0.0f) || code.m_size <= 0) return false;
    // All three axes in SSE lanes (the fourth is ignored): the same operations as one axis at a time.
    const __m128 lo = code.m_offset.getQuad();
    // The domain's extent (hkpMoppCode::getDomainExtent) divided here, off a call: the same quotient.
    const __m128 hi = _mm_add_ps(lo, _mm_set1_ps(hkReal(1 << hkpMoppCode::CODE_SPACE_BITS) / scale));
    __m128 mn = aabbMin.getQuad();
    __m128 mx = aabbMax.getQuad();
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmple_ps(mn, mx), _mm_cmple_ps(mn, hi)), _mm_cmpge_ps(mx, lo));
    if ((_mm_movemask_ps(inside) & 7) != 7) return false;
    mn = _mm_max_ps(mn, lo);
    mx = _mm_min_ps(mx, hi);
    const __m128 s = _mm_set1_ps(scale);
    // Rounding of the clip may step just past the domain.
    const __m128 top = _mm_set1_ps(hkReal(1 << hkpMoppCode::CODE_SPACE_BITS));
    const __m128 fmin = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(mn, lo), s), top);
    const __m128 fmax = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(mx, lo), s), top);
    // Rounded to nearest, ties to even, as the processor's conversion rounds in its default mode.
    hkInt32 a[4];
    hkInt32 b[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm_sub_epi32(_mm_cvtps_epi32(fmin), _mm_set1_epi32(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_add_epi32(_mm_cvtps_epi32(fmax), _mm_set1_epi32(1)));
    for (int k = 0; k < 3; ++k)
    {
        qmin[k] = a[k];
        qmax[k] = b[k];
    }
    return true;
}
} // namespace

namespace
{
// The cell of the level (offset in its own cells, cells of 2^down) that starts at the 24-bit edge, or -1 when
// no cell does.
int edgeCell(hkInt32 edge, int down, hkInt32 offset)
{
    return (edge & ((1 << down) - 1)) ? -1 : (edge >> down) - offset;
}

// What any box reaching at least one item of a frame with tests needs on axis k, from the frame's rows (at
// `rows` in tests, m items, its level's corner in its own cells and cells of 2^down): a minimum below
// *minBelow and a maximum at least *maxAtLeast (24-bit code space; an item without a bound on a side leaves
// that side open: INT64_MAX or INT64_MIN).
void itemsReach(const hkUint8* rows, int m, hkInt32 offset, int down, int k, hkInt64& minBelow,
                hkInt64& maxAtLeast)
{
    minBelow = INT64_MIN;
    maxAtLeast = INT64_MAX;
    for (int j = 0; j < m; ++j)
    {
        const hkUint8* const row = rows + hkpMoppKeyIndex::itemTestsAt(j);
        const int stride = hkpMoppKeyIndex::itemTestsStride(m, j);
        // An item passes when the minimum's cell is at most its highest (255: any) and the maximum's
        // exclusive cell at least its lowest (0: any): see testItems.
        const int highest = row[k * stride];
        const int lowest = row[(3 + k) * stride];
        const hkInt64 below = highest == 255 ? INT64_MAX : (hkInt64(highest) + 1 + offset) << down;
        const hkInt64 least = lowest == 0 ? INT64_MIN : (hkInt64(lowest) - 1 + offset) << down;
        minBelow = below > minBelow ? below : minBelow;
        maxAtLeast = least < maxAtLeast ? least : maxAtLeast;
    }
}

// The item tests of kept frame i, appended to tests and nested, and where they start written to the frame.
// Its items are its keys in walk order, except that the keys of a nested frame with tests (testedAt gives,
// per key, the outermost one found so far that starts there) are one item. An item is reached from the
// frame's rescale exactly when the box's minimum is at most the item's need (the key's, or the nested
// rescale's) on each axis and its maximum at least it; the needs of the frame's rescale are met already. The
// rest, the tests of the branch itself, are told in the cells of the rescaled level when they lie on cell
// edges: the minimum passes min <= c * cell - 1 exactly when its cell is below c, the maximum passes
// max >= c * cell exactly when its cell (the walk's exclusive hi) is above c. False, with nothing appended,
// when an item cannot be told so or there are too many items.
bool addItemTests(Recording& all, const hkArray<int>& kept, int i, const hkArray<int>& testedAt,
                  bool narrowNested, int maxItems, hkArray<hkUint8>& tests,
                  hkArray<hkpMoppKeyIndex::Nested>& nested)
{
    hkpMoppKeyIndex::Frame& frame = all.frames[kept[i]];
    const Recording::Need& start = all.frameNeeds[kept[i]];
    const Recording::FrameLevel& level = all.frameLevels[kept[i]];
    const int first = int(frame.m_firstKey);
    const int end = first + int(frame.m_numKeys);
    const int down = 16 - level.shift;

    // Per item, the nested frame's place in kept or -1, and the place of its (first) key in the frame.
    hkInplaceArray<int, hkpMoppKeyIndex::MAX_TESTED_ITEMS> items;
    hkInplaceArray<int, hkpMoppKeyIndex::MAX_TESTED_ITEMS> places;
    for (int key = first; key < end;)
    {
        if (items.getSize() == maxItems) return false;
        const int g = testedAt[key];
        items.pushBack(g);
        places.pushBack(key - first);
        key += g >= 0 ? int(all.frames[kept[g]].m_numKeys) : 1;
    }

    const int m = items.getSize();
    const int at = tests.getSize();
    const int firstNested = nested.getSize();
    hkUint8* t = tests.expandBy(6 * m);
    for (int j = 0; j < m; ++j)
    {
        // Row r of item j: items lie in blocks of 16, each block's six rows side by side (see testItems).
        hkUint8* const row = t + hkpMoppKeyIndex::itemTestsAt(j);
        const int stride = hkpMoppKeyIndex::itemTestsStride(m, j);
        const int g = items[j];
        const Recording::Need& need = g >= 0 ? all.frameNeeds[kept[g]] : all.keyNeeds[first + places[j]];
        for (int k = 0; k < 3; ++k)
        {
            // The highest cell of the minimum (255: any) and the lowest exclusive cell of the maximum (0:
            // any): the cells of 1..255 that start at the item's needs.
            int highest = 255;
            int lowest = 0;
            bool told = true;
            if (need.minAtMost[k] < start.minAtMost[k])
            {
                highest = edgeCell(need.minAtMost[k] + 1, down, level.offset[k]) - 1;
                told &= highest >= 0 && highest <= 254;
            }
            if (need.maxAtLeast[k] > start.maxAtLeast[k])
            {
                lowest = edgeCell(need.maxAtLeast[k], down, level.offset[k]) + 1;
                told &= lowest >= 1 && lowest <= 255;
            }
            if (!told)
            {
                tests.setSize(at);
                nested.setSize(firstNested);
                return false;
            }
            if (g >= 0 && narrowNested)
            {
                // A nested branch adds keys only through its own items: a box that reaches none of them
                // gets nothing from it, so its item also asks what they ask in common, widened out to this
                // level's cells (a box that reaches one of them still passes; the tests stay exact for the
                // keys a walk adds).
                const hkpMoppKeyIndex::Frame& inner = all.frames[kept[g]];
                const Recording::FrameLevel& innerLevel = all.frameLevels[kept[g]];
                hkInt64 minBelow, maxAtLeast;
                itemsReach(tests.begin() + inner.m_tests, int(inner.m_numItems), innerLevel.offset[k],
                           16 - innerLevel.shift, k, minBelow, maxAtLeast);
                if (minBelow != INT64_MAX)
                {
                    // The least highest cell h with (h + 1 + offset) << down at or above minBelow.
                    const hkInt64 cell =
                        ((minBelow + (hkInt64(1) << down) - 1) >> down) - 1 - level.offset[k];
                    highest = int(std::min<hkInt64>(highest, std::max<hkInt64>(cell, 0)));
                }
                if (maxAtLeast != INT64_MIN)
                {
                    // The greatest lowest cell l with (l - 1 + offset) << down at or below maxAtLeast.
                    const hkInt64 cell = (maxAtLeast >> down) + 1 - level.offset[k];
                    lowest = int(std::max<hkInt64>(lowest, std::min<hkInt64>(cell, 255)));
                }
            }
            row[k * stride] = hkUint8(highest);
            row[(3 + k) * stride] = hkUint8(lowest);
        }
        if (g >= 0)
        {
            const Recording::FrameLevel& inner = all.frameLevels[kept[g]];
            const int keysAhead = places[j] + int(all.frames[kept[g]].m_numKeys) - (j + 1);
            nested.pushBack({hkUint32(j),
                             hkUint32(keysAhead),
                             hkUint32(g),
                             hkUint32(inner.shift),
                             {inner.offset[0], inner.offset[1], inner.offset[2]},
                             hkpMoppKeyIndex::firstTestsOf(all.frames[kept[g]])});
        }
    }
    // Behind the items of a frame of more than 32, per block of 16 of them: the highest of their minimum
    // cells and the lowest of their maximum cells on each axis, so that a box passes over a block none of
    // whose items it can pass.
    const int blocks = (m + 15) >> 4;
    if (blocks > 2)
    {
        tests.expandBy(6 * blocks);
        const hkUint8* it = tests.begin() + at;
        hkUint8* bt = tests.begin() + at + 6 * m;
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < blocks; ++b)
            {
                hkUint8 highest = 0;
                hkUint8 lowest = 255;
                for (int j = 16 * b; j < m && j < 16 * b + 16; ++j)
                {
                    const hkUint8* const row = it + hkpMoppKeyIndex::itemTestsAt(j);
                    const int stride = hkpMoppKeyIndex::itemTestsStride(m, j);
                    highest = std::max(highest, row[k * stride]);
                    lowest = std::min(lowest, row[(3 + k) * stride]);
                }
                bt[k * blocks + b] = highest;
                bt[(3 + k) * blocks + b] = lowest;
            }
    }
    frame.m_tests = hkUint32(at);
    frame.m_numItems = hkUint16(m);
    frame.m_numNested = hkUint16(nested.getSize() - firstNested);
    frame.m_firstNested = hkUint32(firstNested);
    return true;
}

// The box of the keys' least boxes, their mean size and the keys per unit of volume (see hkpMoppKeyIndex). An
// axis a key's walk never tests counts as the whole code space.
void measureKeys(const hkArray<Recording::Need>& needs, hkpMoppKeyIndex& index)
{
    const hkReal top = hkReal(1 << hkpMoppCode::CODE_SPACE_BITS);
    hkReal box[6] = {top, top, top, 0.0f, 0.0f, 0.0f};
    double size[3] = {0.0, 0.0, 0.0};
    for (const Recording::Need& need : needs)
    {
        for (int k = 0; k < 3; ++k)
        {
            const hkReal lo = need.maxAtLeast[k] > 0 ? hkReal(need.maxAtLeast[k]) : 0.0f;
            hkReal hi = need.minAtMost[k] < hkInt32(1 << hkpMoppCode::CODE_SPACE_BITS)
                            ? hkReal(need.minAtMost[k])
                            : top;
            hi = hi > lo ? hi : lo;
            box[k] = lo < box[k] ? lo : box[k];
            box[3 + k] = hi > box[3 + k] ? hi : box[3 + k];
            size[k] += double(hi - lo);
        }
    }
    const int n = needs.getSize();
    if (n == 0) return;
    double volume = 1.0;
    hkReal widest = 0.0f;
    hkReal thinnest = top;
    for (int k = 0; k < 3; ++k)
    {
        index.m_keyBox[k] = box[k];
        index.m_keyBox[3 + k] = box[3 + k];
        index.m_meanKeySize[k] = hkReal(size[k] / n) + 1.0f;
        const hkReal extent = box[3 + k] - box[k];
        volume *= double(extent) + double(index.m_meanKeySize[k]);
        widest = extent > widest ? extent : widest;
        thinnest = extent < thinnest ? extent : thinnest;
    }
    index.m_keyDensity = hkReal(double(n) / volume);
    index.m_shortRayKeys = thinnest * hkReal(hkpMoppKeyIndex::FLAT_RATIO) >= widest
                               ? hkReal(hkpMoppKeyIndex::SHORT_RAY_KEYS_IN_VOLUME)
                               : hkReal(hkpMoppKeyIndex::SHORT_RAY_KEYS_ON_SURFACE);
}
} // namespace

bool hkpMoppObbVirtualMachine::buildKeyIndex(const hkpMoppCodeInfo& code, hkpMoppKeyIndex& index,
                                             int expectedKeys, const KeyIndexRules& rules)
{
    index.clear();
    if (!code.m_data || code.m_size <= 0 || code.m_data[0] == hkpMoppOp::CHUNK_HEADER) return false;
    hkpMoppCodeInfo plain = code;
    plain.m_keyIndex = nullptr;

    // One walk reaching everything: every key in walk order, and each rescale's branch with the least box
    // that its tests let through.
    const hkInt32 everywhereMin[3] = {-NO_NEED, -NO_NEED, -NO_NEED};
    const hkInt32 everywhereMax[3] = {NO_NEED, NO_NEED, NO_NEED};
    Recording all;
    all.recordFrames = true;
    all.rootFrame = rules.rootFrame;
    hkArray<hkUint32> keys;
    if (expectedKeys > 0)
    {
        keys.reserve(expectedKeys);
        all.terminalPcs.reserve(expectedKeys);
        all.keyNeeds.reserve(expectedKeys);
    }
    {
        ObbWalk walk(plain, everywhereMin, everywhereMax, keys, &all);
        if (!walk.run()) return false;
    }
    // The key of the terminal at a code position: the walk meets the terminals of compiled code in code
    // order, so its list of positions is already sorted; other code gets a sorted copy. A terminal walked
    // twice would name two keys at one place: such code gets no index.
    hkArray<hkUint64> sortedTerminals; // position << 32 | key, when the walk's order is not the code's
    const hkArray<hkUint32>& terminalPcs = all.terminalPcs;
    bool inCodeOrder = true;
    for (int i = 1; i < terminalPcs.getSize() && inCodeOrder; ++i)
        inCodeOrder = terminalPcs[i - 1] < terminalPcs[i];
    if (!inCodeOrder)
    {
        sortedTerminals.setSize(terminalPcs.getSize());
        for (int i = 0; i < terminalPcs.getSize(); ++i)
            sortedTerminals[i] = (hkUint64(terminalPcs[i]) << 32) | hkUint32(i);
        std::sort(sortedTerminals.begin(), sortedTerminals.end());
        for (int i = 1; i < sortedTerminals.getSize(); ++i)
            if ((sortedTerminals[i - 1] >> 32) == (sortedTerminals[i] >> 32)) return false;
    }
    auto keyAt = [&](hkUint32 pc) -> int
    {
        if (inCodeOrder)
        {
            const hkUint32* at = std::lower_bound(terminalPcs.begin(), terminalPcs.end(), pc);
            return at != terminalPcs.end() && *at == pc ? int(at - terminalPcs.begin()) : -1;
        }
        const hkUint64* at =
            std::lower_bound(sortedTerminals.begin(), sortedTerminals.end(), hkUint64(pc) << 32);
        return at != sortedTerminals.end() && (*at >> 32) == pc ? int(*at & 0xFFFFFFFFu) : -1;
    };

    // The least box of a frame is exact when its branch has only axis tests: each of them lets a box through
    // exactly when its minimum or maximum on one axis passes a bound, which is what the walk gathered. A
    // branch with a diagonal split keeps its frame only when a walk with just that box reaches all of its
    // keys; a walk whose box holds that box then reaches them too, since a larger box fails no test that a
    // smaller one passes. (Were a box ever too small, the frame would only add keys of its own branch.)
    hkArray<int> kept;
    hkArray<int> reachedBy; // per key, for frames with a diagonal split
    for (int f = 0; f < all.frames.getSize(); ++f)
    {
        const hkpMoppKeyIndex::Frame& frame = all.frames[f];
        if (frame.m_numKeys < hkpMoppKeyIndex::MIN_FRAME_KEYS) continue;
        if (all.frameDiagonal[f])
        {
            Recording reached;
            hkArray<hkUint32> got;
            ObbWalk check(plain, frame.m_box, frame.m_box + 3, got, &reached);
            if (!check.run()) continue;
            if (reachedBy.isEmpty()) reachedBy.setSize(all.terminalPcs.getSize(), -1);
            for (int i = 0; i < reached.terminalPcs.getSize(); ++i)
            {
                const int key = keyAt(reached.terminalPcs[i]);
                if (key >= 0) reachedBy[key] = f;
            }
            bool allReached = true;
            for (hkUint32 i = frame.m_firstKey; i < frame.m_firstKey + frame.m_numKeys; ++i)
                allReached &= reachedBy[int(i)] == f;
            if (!allReached) continue;
        }
        kept.pushBack(f);
    }
    // The whole code's frame (frame 0) comes before a rescale at the code's start, which it holds.
    std::sort(kept.begin(), kept.end(),
              [&](int x, int y)
              { return all.framePcs[x] != all.framePcs[y] ? all.framePcs[x] < all.framePcs[y] : x < y; });
    // Nested entries keep their frames in 24 bits.
    if (kept.getSize() >= int(hkpMoppKeyIndex::MAX_FRAMES)) return false;
    const bool root = rules.rootFrame && kept.getSize() > 0 && kept[0] == 0;

    // Item tests, from the innermost frames out (in code order a frame comes after any frame whose branch
    // holds it), for frames small enough and without a diagonal split.
    hkArray<hkUint8> tests;
    hkArray<hkpMoppKeyIndex::Nested> nested;
    hkArray<int> testedAt;
    testedAt.setSize(keys.getSize(), -1);
    for (int i = kept.getSize() - 1; i >= 0; --i)
    {
        const hkpMoppKeyIndex::Frame& frame = all.frames[kept[i]];
        // The whole code's frame takes as many items as any (it has no walk to fall back on but the top's).
        const bool large = (root && i == 0) || rules.largeFrames;
        const hkUint32 maxKeys = large ? hkpMoppKeyIndex::MAX_TESTED_KEYS : hkpMoppKeyIndex::SMALL_FRAME_KEYS;
        const int maxItems =
            int(large ? hkpMoppKeyIndex::MAX_TESTED_ITEMS : hkpMoppKeyIndex::SMALL_FRAME_ITEMS);
        if (frame.m_numKeys <= maxKeys && !all.frameDiagonal[kept[i]] &&
            addItemTests(all, kept, i, testedAt, rules.narrowNested, maxItems, tests, nested))
            testedAt[int(frame.m_firstKey)] = i;
    }

    // The frames the walks look up: those outside any frame with tests (a walk with the index takes such a
    // frame whole and never reaches the rescales inside it). The frames with tests inside those are reached
    // as nested items only; every other frame inside them is left out. The whole code's frame is kept only
    // with tests (it has no rescale to be looked up at); with them it is the only frame found, and has no
    // slot.
    const bool rootTested = root && all.frames[kept[0]].m_tests != hkpMoppKeyIndex::NO_TESTS;
    hkArray<int> place; // per kept frame, its place in the index's frames, or -1
    place.setSize(kept.getSize(), -1);
    hkArray<int> frames;
    frames.reserve(kept.getSize());
    hkUint32 testedEnd = 0;
    for (int i = root && !rootTested ? 1 : 0; i < kept.getSize(); ++i)
    {
        const hkpMoppKeyIndex::Frame& frame = all.frames[kept[i]];
        if (frame.m_firstKey < testedEnd) continue;
        place[i] = frames.getSize();
        frames.pushBack(i);
        if (frame.m_tests != hkpMoppKeyIndex::NO_TESTS) testedEnd = frame.m_firstKey + frame.m_numKeys;
    }
    const int found = frames.getSize();
    for (int i = 0; i < kept.getSize(); ++i)
    {
        if (place[i] < 0 && all.frames[kept[i]].m_tests != hkpMoppKeyIndex::NO_TESTS)
        {
            place[i] = frames.getSize();
            frames.pushBack(i);
        }
    }

    if (frames.getSize() == 0)
    {
        index.clear();
        return true;
    }
    index.m_frames.reserveExactly(frames.getSize());
    for (int i = 0; i < frames.getSize(); ++i) index.m_frames.pushBack(all.frames[kept[frames[i]]]);
    index.m_rootFrame = rootTested ? 0u : hkpMoppKeyIndex::NO_FRAME;
    const int firstSlotted = rootTested ? 1 : 0;
    int bits = 1;
    while ((1 << bits) < 2 * (found - firstSlotted)) ++bits;
    index.m_slotShift = hkUint32(32 - bits);
    index.m_slots.reserveExactly(1 << bits);
    index.m_slots.setSize(1 << bits,
                          hkpMoppKeyIndex::Slot{hkpMoppKeyIndex::EMPTY_SLOT, 0, hkpMoppKeyIndex::NO_TESTS});
    const hkUint32 mask = hkUint32(index.m_slots.getSize()) - 1;
    for (int i = firstSlotted; i < found; ++i)
    {
        const hkUint32 pc = all.framePcs[kept[frames[i]]];
        hkUint32 s = hkpMoppKeyIndex::slotOf(pc, index.m_slotShift);
        for (; index.m_slots[int(s)].m_pc != hkpMoppKeyIndex::EMPTY_SLOT; s = (s + 1) & mask)
        {
            // A rescale is walked once when every terminal is (behind a second walk of it lie the same
            // terminals): code that still shows one twice gets no index.
            if (index.m_slots[int(s)].m_pc == pc)
            {
                index.clear();
                return false;
            }
        }
        index.m_slots[int(s)] = {pc, hkUint32(i), hkpMoppKeyIndex::firstTestsOf(index.m_frames[i])};
    }
    if (tests.getSize() > 0)
    {
        index.m_tests.reserveExactly(tests.getSize() + hkpMoppKeyIndex::TESTS_SLACK);
        index.m_tests.setSize(tests.getSize() + hkpMoppKeyIndex::TESTS_SLACK, 0);
        hkString::memCpy(index.m_tests.begin(), tests.begin(), tests.getSize());
        index.m_nested.reserveExactly(nested.getSize());
        for (hkpMoppKeyIndex::Nested n : nested)
        {
            n.m_frame = hkUint32(place[int(n.m_frame)]) & 0xFFFFFFu;
            index.m_nested.pushBack(n);
        }
    }
    measureKeys(all.keyNeeds, index);
    if (keys.getCapacity() == keys.getSize())
        index.m_keys.swap(keys);
    else
    {
        index.m_keys.reserveExactly(keys.getSize());
        index.m_keys.setSize(keys.getSize());
        hkString::memCpy(index.m_keys.begin(), keys.begin(), keys.getSize() * int(sizeof(hkUint32)));
    }
    index.m_codeData = code.m_data;
    index.m_codeSize = code.m_size;
    return true;
}

void hkpMoppObbVirtualMachine::queryAabb(const hkpMoppCodeInfo& code, const hkVector4& aabbMin,
                                         const hkVector4& aabbMax, hkArray<hkUint32>& results)
{
    hkInt32 qmin[3];
    hkInt32 qmax[3];
    if (!convertBox(code, aabbMin, aabbMax, qmin, qmax)) return;
    ObbWalk walk(code, qmin, qmax, results);
    if (!walk.run()) reportCorruptCode(SOURCE_FILE, CORRUPT_CODE_LINE);
}

void hkpMoppObbVirtualMachine::queryAabbAlongSegment(const hkpMoppCodeInfo& code, const hkVector4& aabbMin,
                                                     const hkVector4& aabbMax, const hkVector4& from,
                                                     const hkVector4& to, hkReal fraction,
                                                     hkArray<hkUint32>& results)
{
    hkInt32 qmin[3];
    hkInt32 qmax[3];
    if (!convertBox(code, aabbMin, aabbMax, qmin, qmax)) return;
    // The segment in the code's space, all three axes in SSE lanes; the fourth is a flat axis at 0.
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 scale = _mm_set1_ps(code.m_offset(3));
    const __m128 o = _mm_and_ps(xyz, _mm_mul_ps(_mm_sub_ps(from.getQuad(), code.m_offset.getQuad()), scale));
    const __m128 d =
        _mm_and_ps(xyz, _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(to.getQuad(), code.m_offset.getQuad()), scale), o));
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 absO = _mm_andnot_ps(sign, o);
    const __m128 absD = _mm_andnot_ps(sign, d);
    const __m128 limit = _mm_set1_ps(SEGMENT_LIMIT);
    const bool finite =
        fraction >= 0.0f && fraction <= 1.0f &&
        _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(absO, limit), _mm_cmple_ps(absD, limit))) == 15;
    const __m128 flat = _mm_cmpnge_ps(absD, _mm_set1_ps(FLAT_SEGMENT));
    const __m128 one = _mm_set1_ps(1.0f);
    Segment segment;
    segment.origin = o;
    segment.flat = flat;
    // Flat axes divide by one and keep no inverse.
    segment.inverse =
        _mm_andnot_ps(flat, _mm_div_ps(one, _mm_or_ps(_mm_and_ps(flat, one), _mm_andnot_ps(flat, d))));
    segment.widen = _mm_add_ps(_mm_set1_ps(SEGMENT_WIDEN),
                               _mm_mul_ps(_mm_add_ps(absO, absD), _mm_set1_ps(SEGMENT_SLACK)));
    segment.tmax = _mm_set1_ps(fraction);
    // A segment the filter cannot follow in single precision gets the box query alone.
    ObbWalk walk(code, qmin, qmax, results, nullptr, finite ? &segment : nullptr);
    if (!walk.run()) reportCorruptCode(SOURCE_FILE, CORRUPT_CODE_LINE);
}

void hkpMoppObbVirtualMachine::queryObb(const hkpMoppCodeInfo& code, const hkTransform& transform,
                                        const hkVector4& halfExtents, hkReal tolerance,
                                        hkArray<hkUint32>& results)
{
    const hkRotation& r = transform.getRotation();
    hkVector4 half;
    for (int row = 0; row < 3; ++row)
    {
        half(row) = hkMath::fabs(r(row, 0)) * halfExtents(0) + hkMath::fabs(r(row, 1)) * halfExtents(1) +
                    hkMath::fabs(r(row, 2)) * halfExtents(2) + tolerance;
    }
    half(3) = 0.0f;
    hkVector4 mn;
    hkVector4 mx;
    mn.setSub4(transform.getTranslation(), half);
    mx.setAdd4(transform.getTranslation(), half);
    queryAabb(code, mn, mx, results);
}

#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"

#include <cstring>
#include <limits>

#if defined(__GNUC__)
#define SWEEP_INLINE __attribute__((always_inline))
#define SWEEP_PREFETCH(p) __builtin_prefetch(p)
#else
#define SWEEP_INLINE
#define SWEEP_PREFETCH(p)
#endif

namespace hkpMoppMachineUtil
{
namespace
{
const hkReal ROOT_UNIT = 1.52587890625e-5f; // 2^-16: 24-bit units to root node units
// Direction components below this (root units over the whole segment) count as zero: the segment keeps its
// value on that axis, and the inverse stays finite (at most 1e30), so fractions never become not-a-number.
const hkReal FLAT_DIRECTION = 1e-30f;
// Relative widening of the swept box of a part of the segment (2^-20): four times the rounding of
// origin + t * dir.
const hkReal RANGE_SLACK = 9.5367431640625e-7f;

// A pending branch with its whole walk state: where it continues, its fraction interval, the node space
// (shift, its scale 2^-shift and the offset) and the primitive offset and chunk.
struct SweepFrame
{
    int pc;
    hkReal tmin;
    hkReal tmax;
    hkReal unit;
    int shift;
    hkInt32 offset[3];
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

// The last split opcode (16-bit jumps on z).
const int SPLIT_JUMP_Z = hkpMoppOp::SPLIT_JUMP_X + 2;

// Pending branches: a fixed room on the stack; deeper walks (damaged or very unbalanced code) move to the
// heap.
enum
{
    LOCAL_FRAMES = 64
};

// 2^-shift, built from its exponent (shift is 0..16).
HK_FORCE_INLINE hkReal nodeScale(int shift)
{
    const hkUint32 bits = hkUint32(127 - shift) << 23;
    hkReal r;
    memcpy(&r, &bits, sizeof(r));
    return r;
}

// a where mask is all ones, b where it is zero.
HK_FORCE_INLINE hkReal pick(int mask, hkReal a, hkReal b)
{
    hkInt32 ia, ib;
    memcpy(&ia, &a, sizeof(ia));
    memcpy(&ib, &b, sizeof(ib));
    const hkInt32 r = (ia & mask) | (ib & ~mask);
    hkReal f;
    memcpy(&f, &r, sizeof(f));
    return f;
}

HK_FORCE_INLINE hkReal minR(hkReal a, hkReal b)
{
    return a < b ? a : b;
}
HK_FORCE_INLINE hkReal maxR(hkReal a, hkReal b)
{
    return a > b ? a : b;
}

// The segment in root node space as value(t) = origin + t * dir on each axis, widened by the half extents.
struct Segment
{
    hkReal origin[3];
    hkReal dir[3];
    hkReal inverse[3]; // 1 / dir; unused on flat axes
    hkReal half[3];
    // Widens the swept box of a part of the segment beyond the rounding of origin + t * dir.
    hkReal slack[3];
    bool flat[3];
    // The same origin and direction, and half + slack, as vectors (w 0) for the swept box.
    hkVector4 originV;
    hkVector4 dirV;
    hkVector4 widenV;
};

class SweepWalk
{
public:
    SweepWalk(const hkpMoppCodeInfo& code, hkpMoppPrimitiveCaster& caster) : m_code(code), m_caster(caster) {}

    // False when the segment misses the domain; else the fraction interval inside it.
    bool setup(const SweepInput& in, hkReal& tmin, hkReal& tmax)
    {
        const hkReal scale = m_code.m_offset(3) * ROOT_UNIT;
        if (!(scale > 0.0f) || m_code.m_size <= 0) return false;
        tmin = 0.0f;
        tmax = in.earlyOutFraction;
        for (int k = 0; k < 3; ++k)
        {
            const hkReal o = (in.from(k) - m_code.m_offset(k)) * scale;
            const hkReal d = (in.to(k) - m_code.m_offset(k)) * scale - o;
            // Not-a-number or infinite end points (or ends beyond the float range) reach nothing.
            if (!(hkMath::fabs(o) <= std::numeric_limits<hkReal>::max()) ||
                !(hkMath::fabs(d) <= std::numeric_limits<hkReal>::max()))
                return false;
            m_seg.origin[k] = o;
            m_seg.dir[k] = d;
            m_seg.half[k] = hkMath::fabs(in.halfExtents(k)) * scale;
            m_seg.flat[k] = !(hkMath::fabs(d) >= FLAT_DIRECTION);
            m_seg.inverse[k] = m_seg.flat[k] ? 0.0f : 1.0f / d;
            m_seg.slack[k] = (hkMath::fabs(o) + hkMath::fabs(d) + 1.0f) * RANGE_SLACK;
            if (!clip(k, -m_seg.half[k], 256.0f + m_seg.half[k], tmin, tmax)) return false;
        }
        m_seg.originV.set(m_seg.origin[0], m_seg.origin[1], m_seg.origin[2]);
        m_seg.dirV.set(m_seg.dir[0], m_seg.dir[1], m_seg.dir[2]);
        m_seg.widenV.set(m_seg.half[0] + m_seg.slack[0], m_seg.half[1] + m_seg.slack[1],
                         m_seg.half[2] + m_seg.slack[2]);
        return tmin <= tmax;
    }

    // False on damaged code.
    bool run(hkReal tmin, hkReal tmax);

    hkReal earlyOut() const { return m_earlyOut; }
    void setEarlyOut(hkReal f) { m_earlyOut = f; }

private:
    // Keeps the part of [tmin, tmax] where the value on axis k lies in [lo, hi] (root units); false when
    // nothing is left.
    HK_FORCE_INLINE bool clip(int k, hkReal lo, hkReal hi, hkReal& tmin, hkReal& tmax) const
    {
        const hkReal o = m_seg.origin[k];
        if (m_seg.flat[k]) return o >= lo && o <= hi;
        if (!(lo <= hi)) return false;
        // The slab's crossings in either order: the direction's sign costs no branch.
        const hkReal inv = m_seg.inverse[k];
        const hkReal a = (lo - o) * inv;
        const hkReal b = (hi - o) * inv;
        tmin = maxR(tmin, minR(a, b));
        tmax = minR(tmax, maxR(a, b));
        return tmin <= tmax;
    }

    const hkpMoppCodeInfo& m_code;
    hkpMoppPrimitiveCaster& m_caster;
    Segment m_seg;
    hkReal m_earlyOut = 1.0f;
};

bool SweepWalk::run(hkReal tmin, hkReal tmax)
{
    const hkUint8* const data = m_code.m_data;
    const int size = m_code.m_size;
    const bool chunked = data[0] == hkpMoppOp::CHUNK_HEADER;

    SweepFrame local[LOCAL_FRAMES];
    SweepFrame* stack = local;
    int capacity = LOCAL_FRAMES;
    int depth = 0;
    hkArray<SweepFrame> spill;

    // The current branch's state.
    int pc = 0;
    hkReal unit = 1.0f;
    int shift = 0;
    hkInt32 offset[3] = {0, 0, 0};
    hkUint32 primitiveOffset = 0;
    hkUint32 chunk = 0;
    hkReal earlyOut = m_earlyOut;
    int budget = size;

    // The box swept by the part [tmin, tmax] of the segment, per axis in root units. Most splits see it on
    // one side of their planes and take that child without touching the fraction interval; only splits
    // that the part crosses cut the interval.
    hkVector4 lo;
    hkVector4 hi;
    auto refresh = [&]() SWEEP_INLINE
    {
        hkVector4 a, b;
        a.setAddMul4(m_seg.originV, m_seg.dirV, tmin);
        b.setAddMul4(m_seg.originV, m_seg.dirV, tmax);
        lo.setMin4(a, b);
        lo.sub4(m_seg.widenV);
        hi.setMax4(a, b);
        hi.add4(m_seg.widenV);
    };
    refresh();

    auto push = [&](int farPc, hkReal farMin, hkReal farMax) SWEEP_INLINE
    {
        if (depth == capacity)
        {
            spill.setSize(2 * capacity);
            if (stack == local) memcpy(spill.begin(), local, sizeof(local));
            stack = spill.begin();
            capacity *= 2;
        }
        SweepFrame& f = stack[depth++];
        f.pc = farPc;
        f.tmin = farMin;
        f.tmax = farMax;
        f.unit = unit;
        f.shift = shift;
        f.offset[0] = offset[0];
        f.offset[1] = offset[1];
        f.offset[2] = offset[2];
        f.primitiveOffset = primitiveOffset;
        f.chunk = chunk;
    };

    // Splits the branch at a left plane (its child holds values up to it) and a right plane (its child
    // holds values from it on), both in root units for the value o + t / inv; continues with the child the
    // segment meets first and queues the other when the segment reaches it too. False when it reaches
    // neither.
    auto split = [&](hkReal o, hkReal inv, bool flat, hkReal leftPlane, hkReal rightPlane, int leftPc,
                     int rightPc) SWEEP_INLINE -> bool
    {
        if (flat)
        {
            const bool l = o <= leftPlane;
            const bool r = o >= rightPlane;
            if (l)
            {
                if (r) push(rightPc, tmin, tmax);
                pc = leftPc;
                return true;
            }
            pc = rightPc;
            return r;
        }
        const hkReal tl = (leftPlane - o) * inv;
        const hkReal tr = (rightPlane - o) * inv;
        // Which child is near follows the direction's sign, which changes from axis to axis: pick by masks.
        const int up = -int(inv > 0.0f);
        const hkReal nearMax = minR(tmax, pick(up, tl, tr));
        const hkReal farMin = maxR(tmin, pick(up, tr, tl));
        const int nearPc = (leftPc & up) | (rightPc & ~up);
        const int farPc = (rightPc & up) | (leftPc & ~up);
        if (tmin <= nearMax)
        {
            if (farMin <= tmax) push(farPc, farMin, tmax);
            pc = nearPc;
            tmax = nearMax;
        }
        else
        {
            pc = farPc;
            tmin = farMin;
            if (!(farMin <= tmax)) return false;
        }
        refresh();
        return true;
    };

    auto axisSplit = [&](int k, int leftPlane, int rightPlane, int leftPc, int rightPc) SWEEP_INLINE -> bool
    {
        // The right child usually lies on another cache line: fetch it while the side is decided.
        SWEEP_PREFETCH(data + rightPc);
        const hkReal l = hkReal(leftPlane + offset[k]) * unit;
        const hkReal r = hkReal(rightPlane + offset[k]) * unit;
        const bool toLeft = lo(k) <= l;
        const bool toRight = hi(k) >= r;
        if (toLeft != toRight)
        {
            pc = toLeft ? leftPc : rightPc;
            return true;
        }
        if (!toLeft) return false;
        const hkReal h = m_seg.half[k];
        return split(m_seg.origin[k], m_seg.inverse[k], m_seg.flat[k], l + h, r - h, leftPc, rightPc);
    };

    // Cuts the branch's fraction interval to the slab [l, r] on axis k (root units); false when nothing is
    // left. The swept box answers a miss first. The instruction after the bound is at pc: the box follows
    // the cut only when a split comes next; a terminal or another bound needs the interval alone (the box
    // stays a looser cover until then).
    auto bound = [&](int k, hkReal l, hkReal r) SWEEP_INLINE -> bool
    {
        if (hi(k) < l || lo(k) > r) return false;
        if (!clip(k, l - m_seg.half[k], r + m_seg.half[k], tmin, tmax)) return false;
        if (pc < size &&
            unsigned(data[pc] - hkpMoppOp::SPLIT_X) <= unsigned(SPLIT_JUMP_Z - hkpMoppOp::SPLIT_X))
            refresh();
        return true;
    };

    auto terminal = [&](hkUint32 id) SWEEP_INLINE
    {
        hkUint32 key = primitiveOffset + id;
        if (chunked)
        {
            key = remapChunkKey(m_code, (chunk << 8) | key);
            if (key == INVALID_KEY) return;
        }
        earlyOut = m_caster.castPrimitive(key, earlyOut);
    };

    // Ends the branch: resumes the latest queued branch that still starts within the early-out fraction.
    // False when none is left.
    auto pop = [&]() SWEEP_INLINE -> bool
    {
        while (depth > 0)
        {
            const SweepFrame& f = stack[--depth];
            if (!(f.tmin <= earlyOut)) continue;
            pc = f.pc;
            tmin = f.tmin;
            tmax = minR(f.tmax, earlyOut);
            unit = f.unit;
            shift = f.shift;
            offset[0] = f.offset[0];
            offset[1] = f.offset[1];
            offset[2] = f.offset[2];
            primitiveOffset = f.primitiveOffset;
            chunk = f.chunk;
            refresh();
            return true;
        }
        return false;
    };

    bool intact = true;
    for (;;)
    {
        if (--budget < 0 || pc >= size)
        {
            intact = false;
            break;
        }
        const int op = data[pc];
        if (pc + 7 > size)
        {
            // Near the end: the operands must lie inside the code.
            const int operands = s_operands.bytes[op];
            if (operands < 0 || pc + 1 + operands > size)
            {
                intact = false;
                break;
            }
        }
        const hkUint8* a = data + pc + 1;
        bool go = true;
        // The commonest families first: axis splits and bounds.
        if (unsigned(op - 0x10) <= 2u)
        {
            const int next = pc + 4;
            if (!axisSplit(op - 0x10, a[0], a[1], next, next + a[2]) && !pop()) break;
            continue;
        }
        if (unsigned(op - 0x26) <= 2u)
        {
            // The box walker passes a primitive reaching node cells lo - 1 .. hi - 1.
            const int k = op - 0x26;
            pc += 3;
            if (!bound(k, hkReal(int(a[0]) - 1 + offset[k]) * unit, hkReal(int(a[1]) + offset[k]) * unit) &&
                !pop())
                break;
            continue;
        }
        switch (op)
        {
            case 0x23:
            case 0x24:
            case 0x25:
            {
                const int next = pc + 7;
                go = axisSplit(op - 0x23, a[0], a[1], next + int(read16(a + 2)), next + int(read16(a + 4)));
                break;
            }
            case 0x20:
            case 0x21:
            case 0x22:
            {
                const int next = pc + 3;
                go = axisSplit(op - 0x20, a[0] + 1, a[0], next, next + a[1]);
                break;
            }
            case 0x29:
            case 0x2A:
            case 0x2B:
            {
                const int k = op - 0x29;
                pc += 7;
                go = bound(k, hkReal(read24(a)) * ROOT_UNIT, hkReal(read24(a + 3) + 1) * ROOT_UNIT);
                break;
            }
            case 0x13:
            case 0x14:
            case 0x15:
            case 0x16:
            case 0x17:
            case 0x18:
            case 0x19:
            case 0x1A:
            case 0x1B:
            case 0x1C:
            {
                const Diagonal& d = s_diagonals[op - 0x13];
                hkReal po = 0.0f;
                hkReal pd = 0.0f;
                hkReal h = 0.0f;
                int offsetSum = 0;
                for (int k = 0; k < 3; ++k)
                {
                    if (d.sign[k] == 0) continue;
                    const hkReal s = hkReal(d.sign[k]);
                    po += s * m_seg.origin[k];
                    pd += s * m_seg.dir[k];
                    h += m_seg.half[k];
                    offsetSum += d.sign[k] * offset[k];
                }
                const bool flat = !(hkMath::fabs(pd) >= FLAT_DIRECTION);
                const int next = pc + 4;
                go = split(po, flat ? 0.0f : 1.0f / pd, flat,
                           hkReal(diagonalPlane(d, a[0]) + offsetSum) * unit + h,
                           hkReal(diagonalPlane(d, a[1]) + offsetSum) * unit - h, next, next + a[2]);
                break;
            }
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
                if (shift + op > 16)
                {
                    intact = false;
                    break;
                }
                shift += op;
                unit = nodeScale(shift);
                for (int k = 0; k < 3; ++k) offset[k] = (offset[k] + a[k]) << op;
                pc += 4;
                break;
            case 0x00:
                go = false;
                break;
            case 0x05:
                pc += 2 + a[0];
                break;
            case 0x06:
                pc += 3 + int(read16(a));
                break;
            case 0x07:
                pc += 4 + int(read24(a));
                break;
            case 0x09:
                primitiveOffset += a[0];
                pc += 2;
                break;
            case 0x0A:
                primitiveOffset += read16(a);
                pc += 3;
                break;
            case 0x0B:
                primitiveOffset = read32(a);
                pc += 5;
                break;
            case 0x0C:
            {
                const hkUint32 c = read16(a);
                const int target = int(c) * hkpMoppCode::CHUNK_SIZE;
                if (target <= pc)
                {
                    intact = false;
                    break;
                }
                chunk = c;
                pc = target;
                break;
            }
            case 0x0D:
                pc += 5;
                break;
            case 0x50:
                terminal(a[0]);
                go = false;
                break;
            case 0x51:
                terminal(read16(a));
                go = false;
                break;
            case 0x52:
                terminal(read24(a));
                go = false;
                break;
            case 0x53:
                terminal(read32(a));
                go = false;
                break;
            case 0x60:
            case 0x61:
            case 0x62:
            case 0x63:
                pc += 2;
                break;
            case 0x64:
            case 0x65:
            case 0x66:
            case 0x67:
                pc += 3;
                break;
            case 0x68:
            case 0x69:
            case 0x6A:
            case 0x6B:
                pc += 5;
                break;
            default:
                if (op >= 0x30 && op <= 0x4F)
                {
                    terminal(hkUint32(op - 0x30));
                    go = false;
                    break;
                }
                intact = false;
                break;
        }
        if (!intact) break;
        if (!go && !pop()) break;
    }
    m_earlyOut = earlyOut;
    return intact;
}
} // namespace

hkReal sweepWalk(const hkpMoppCodeInfo& code, const SweepInput& input, hkpMoppPrimitiveCaster& caster,
                 const char* file, int line)
{
    SweepWalk walk(code, caster);
    hkReal tmin, tmax;
    if (!walk.setup(input, tmin, tmax)) return input.earlyOutFraction;
    walk.setEarlyOut(input.earlyOutFraction);
    if (!walk.run(tmin, tmax)) reportCorruptCode(file, line);
    return walk.earlyOut();
}
} // namespace hkpMoppMachineUtil

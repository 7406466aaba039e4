#include "physics/collide/mopp/machine/hkpMoppSweepWalk.h"

#include <cstring>

namespace hkpMoppMachineUtil
{
namespace
{
const hkReal ROOT_UNIT = 1.52587890625e-5f; // 2^-16: 24-bit units to root node units

// The node-space state, shared by branches until one of them changes it (which then works on a copy).
struct SweepState
{
    int shift;
    hkInt32 offset[3];
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

// A branch: where it continues, its fraction interval, its state, and (when queued) how many states
// existed then (those after it belong to the branch walked meanwhile).
struct SweepFrame
{
    int pc;
    hkReal tmin;
    hkReal tmax;
    int state;
    int numStates;
};

// Fraction interval on which a moving value p(t) = po + t * pd stays below (left) or above (right) a plane.
struct Interval
{
    hkReal t0;
    hkReal t1;
    bool valid() const { return t0 <= t1; }
};

class SweepWalk
{
public:
    SweepWalk(const hkpMoppCodeInfo& code, hkpMoppPrimitiveCaster& caster)
        : m_code(code), m_caster(caster),
          m_chunked(code.m_size > 0 && code.m_data[0] == hkpMoppOp::CHUNK_HEADER)
    {
    }

    // False when the segment misses the domain.
    bool setup(const SweepInput& in)
    {
        const hkReal scale = m_code.m_offset(3) * ROOT_UNIT;
        if (!(scale > 0.0f) || m_code.m_size <= 0) return false;
        m_earlyOut = in.earlyOutFraction;
        Interval t = {0.0f, in.earlyOutFraction};
        for (int k = 0; k < 3; ++k)
        {
            m_origin[k] = (in.from(k) - m_code.m_offset(k)) * scale;
            m_dir[k] = (in.to(k) - m_code.m_offset(k)) * scale - m_origin[k];
            m_half[k] = hkMath::fabs(in.halfExtents(k)) * scale;
            m_inverse[k] = m_dir[k] != 0.0f ? 1.0f / m_dir[k] : 0.0f;
            clipSlab(t, k, -m_half[k], 256.0f + m_half[k]);
            if (!t.valid()) return false; // also when anything was not a number
        }
        SweepState& root = m_states.expandOne();
        root.shift = 0;
        for (int k = 0; k < 3; ++k) root.offset[k] = 0;
        root.primitiveOffset = 0;
        root.chunk = 0;
        m_root.pc = 0;
        m_root.tmin = t.t0;
        m_root.tmax = t.t1;
        m_root.state = 0;
        m_root.numStates = 1;
        return true;
    }

    // False on damaged code.
    bool run()
    {
        hkInplaceArray<SweepFrame, INPLACE_STACK> stack;
        stack.pushBack(m_root);
        int budget = m_code.m_size;
        while (!stack.isEmpty())
        {
            SweepFrame f = stack.back();
            stack.popBack();
            m_states.setSize(f.numStates);
            m_shared = f.numStates;
            if (f.tmax > m_earlyOut) f.tmax = m_earlyOut;
            if (!(f.tmin <= f.tmax)) continue;
            if (!walkBranch(f, stack, budget)) return false;
        }
        return true;
    }

    hkReal earlyOut() const { return m_earlyOut; }

private:
    // Keeps the part of the interval where the swept value along axis k lies in [lo, hi] (root units).
    void clipSlab(Interval& t, int k, hkReal lo, hkReal hi) const
    {
        const hkReal o = m_origin[k];
        const hkReal d = m_dir[k];
        if (d == 0.0f)
        {
            if (!(o >= lo && o <= hi)) t.t1 = -1.0f;
            return;
        }
        hkReal a = (lo - o) * m_inverse[k];
        hkReal b = (hi - o) * m_inverse[k];
        if (d < 0.0f)
        {
            const hkReal s = a;
            a = b;
            b = s;
        }
        if (a > t.t0) t.t0 = a;
        if (b < t.t1) t.t1 = b;
        if (!(t.t0 <= t.t1)) t.t1 = -1.0f, t.t0 = 0.0f;
    }

    // Splits [t0, t1] at a left plane (values below it) and a right plane (values from it on) for the
    // value po + t * pd, widened by the half extent h; nearLeft tells which side the segment meets first.
    static void split(hkReal po, hkReal pd, hkReal inv, hkReal leftPlane, hkReal rightPlane, hkReal h,
                      const SweepFrame& f, Interval& left, Interval& right, bool& nearLeft)
    {
        leftPlane += h;
        rightPlane -= h;
        left.t0 = right.t0 = f.tmin;
        left.t1 = right.t1 = f.tmax;
        if (pd > 0.0f)
        {
            const hkReal tl = (leftPlane - po) * inv;
            const hkReal tr = (rightPlane - po) * inv;
            if (tl < left.t1) left.t1 = tl;
            if (tr > right.t0) right.t0 = tr;
            nearLeft = true;
        }
        else if (pd < 0.0f)
        {
            const hkReal tl = (leftPlane - po) * inv;
            const hkReal tr = (rightPlane - po) * inv;
            if (tl > left.t0) left.t0 = tl;
            if (tr < right.t1) right.t1 = tr;
            nearLeft = false;
        }
        else
        {
            if (!(po <= leftPlane)) left.t1 = -1.0f, left.t0 = 0.0f;
            if (!(po >= rightPlane)) right.t1 = -1.0f, right.t0 = 0.0f;
            nearLeft = true;
        }
    }

    bool visit(SweepFrame& f, hkArray<SweepFrame>& stack, const Interval& left, int leftPc,
               const Interval& right, int rightPc, bool nearLeft)
    {
        const bool l = left.valid();
        const bool r = right.valid();
        if (l && r)
        {
            SweepFrame& far = stack.expandOne();
            far.state = f.state;
            far.numStates = m_states.getSize();
            m_shared = m_states.getSize();
            far.pc = nearLeft ? rightPc : leftPc;
            far.tmin = nearLeft ? right.t0 : left.t0;
            far.tmax = nearLeft ? right.t1 : left.t1;
            f.pc = nearLeft ? leftPc : rightPc;
            f.tmin = nearLeft ? left.t0 : right.t0;
            f.tmax = nearLeft ? left.t1 : right.t1;
            return true;
        }
        if (l)
        {
            f.pc = leftPc;
            f.tmin = left.t0;
            f.tmax = left.t1;
            return true;
        }
        if (r)
        {
            f.pc = rightPc;
            f.tmin = right.t0;
            f.tmax = right.t1;
            return true;
        }
        return false;
    }

    // 2^-shift, built from its exponent (shift is 0..16).
    static hkReal nodeScale(int shift)
    {
        const hkUint32 bits = hkUint32(127 - shift) << 23;
        hkReal r;
        memcpy(&r, &bits, sizeof(r));
        return r;
    }

    bool axisSplit(SweepFrame& f, hkArray<SweepFrame>& stack, int k, int leftPlane, int rightPlane,
                   int leftPc, int rightPc)
    {
        const SweepState& st = m_states[f.state];
        const hkReal unit = nodeScale(st.shift);
        Interval left, right;
        bool nearLeft;
        split(m_origin[k], m_dir[k], m_inverse[k], hkReal(leftPlane + st.offset[k]) * unit,
              hkReal(rightPlane + st.offset[k]) * unit, m_half[k], f, left, right, nearLeft);
        return visit(f, stack, left, leftPc, right, rightPc, nearLeft);
    }

    // The branch's state, copied first when a queued branch still shares it.
    SweepState& own(SweepFrame& f)
    {
        if (f.state < m_shared)
        {
            const SweepState copy = m_states[f.state];
            m_states.pushBack(copy);
            f.state = m_states.getSize() - 1;
        }
        return m_states[f.state];
    }

    void terminal(SweepFrame& f, hkUint32 id)
    {
        const SweepState& st = m_states[f.state];
        hkUint32 key = st.primitiveOffset + id;
        if (m_chunked)
        {
            key = remapChunkKey(m_code, (st.chunk << 8) | key);
            if (key == INVALID_KEY) return;
        }
        m_earlyOut = m_caster.castPrimitive(key, m_earlyOut);
    }

    bool walkBranch(SweepFrame& f, hkArray<SweepFrame>& stack, int& budget)
    {
        const hkUint8* data = m_code.m_data;
        const int size = m_code.m_size;
        for (;;)
        {
            if (--budget < 0 || f.pc >= size) return false;
            const int op = data[f.pc];
            const int operands = s_operands.bytes[op];
            if (operands < 0 || f.pc + 1 + operands > size) return false;
            const hkUint8* a = data + f.pc + 1;
            const int next = f.pc + 1 + operands;
            if (f.tmax > m_earlyOut) f.tmax = m_earlyOut;
            switch (op)
            {
                case 0x10:
                case 0x11:
                case 0x12:
                    if (!axisSplit(f, stack, op - 0x10, a[0], a[1], next, next + a[2])) return true;
                    break;
                case 0x20:
                case 0x21:
                case 0x22:
                    if (!axisSplit(f, stack, op - 0x20, a[0] + 1, a[0], next, next + a[1])) return true;
                    break;
                case 0x23:
                case 0x24:
                case 0x25:
                    if (!axisSplit(f, stack, op - 0x23, a[0], a[1], next + int(read16(a + 2)),
                                   next + int(read16(a + 4))))
                        return true;
                    break;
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
                        po += s * m_origin[k];
                        pd += s * m_dir[k];
                        h += m_half[k];
                        offsetSum += d.sign[k] * m_states[f.state].offset[k];
                    }
                    const hkReal unit = nodeScale(m_states[f.state].shift);
                    Interval left, right;
                    bool nearLeft;
                    split(po, pd, pd != 0.0f ? 1.0f / pd : 0.0f,
                          hkReal(diagonalPlane(d, a[0]) + offsetSum) * unit,
                          hkReal(diagonalPlane(d, a[1]) + offsetSum) * unit, h, f, left, right, nearLeft);
                    if (!visit(f, stack, left, next, right, next + a[2], nearLeft)) return true;
                    break;
                }
                case 0x26:
                case 0x27:
                case 0x28:
                {
                    // The box walker passes a primitive reaching node cells lo - 1 .. hi - 1.
                    const int k = op - 0x26;
                    const SweepState& st = m_states[f.state];
                    const hkReal unit = nodeScale(st.shift);
                    Interval t = {f.tmin, f.tmax};
                    clipSlab(t, k, hkReal(int(a[0]) - 1 + st.offset[k]) * unit - m_half[k],
                             hkReal(int(a[1]) + st.offset[k]) * unit + m_half[k]);
                    if (!t.valid()) return true;
                    f.tmin = t.t0;
                    f.tmax = t.t1;
                    f.pc = next;
                    break;
                }
                case 0x29:
                case 0x2A:
                case 0x2B:
                {
                    const int k = op - 0x29;
                    Interval t = {f.tmin, f.tmax};
                    clipSlab(t, k, hkReal(read24(a)) * ROOT_UNIT - m_half[k],
                             hkReal(read24(a + 3) + 1) * ROOT_UNIT + m_half[k]);
                    if (!t.valid()) return true;
                    f.tmin = t.t0;
                    f.tmax = t.t1;
                    f.pc = next;
                    break;
                }
                case 0x01:
                case 0x02:
                case 0x03:
                case 0x04:
                {
                    if (m_states[f.state].shift + op > 16) return false;
                    SweepState& st = own(f);
                    st.shift += op;
                    for (int k = 0; k < 3; ++k) st.offset[k] = (st.offset[k] + a[k]) << op;
                    f.pc = next;
                    break;
                }
                case 0x00:
                    return true;
                case 0x05:
                    f.pc = next + a[0];
                    break;
                case 0x06:
                    f.pc = next + int(read16(a));
                    break;
                case 0x07:
                    f.pc = next + int(read24(a));
                    break;
                case 0x09:
                    own(f).primitiveOffset += a[0];
                    f.pc = next;
                    break;
                case 0x0A:
                    own(f).primitiveOffset += read16(a);
                    f.pc = next;
                    break;
                case 0x0B:
                    own(f).primitiveOffset = read32(a);
                    f.pc = next;
                    break;
                case 0x0C:
                {
                    const hkUint32 chunk = read16(a);
                    const int target = int(chunk) * hkpMoppCode::CHUNK_SIZE;
                    if (target <= f.pc) return false;
                    own(f).chunk = chunk;
                    f.pc = target;
                    break;
                }
                case 0x50:
                    terminal(f, a[0]);
                    return true;
                case 0x51:
                    terminal(f, read16(a));
                    return true;
                case 0x52:
                    terminal(f, read24(a));
                    return true;
                case 0x53:
                    terminal(f, read32(a));
                    return true;
                default:
                    if (op >= 0x30 && op <= 0x4F)
                    {
                        terminal(f, hkUint32(op - 0x30));
                        return true;
                    }
                    f.pc = next; // chunk header, property slots
                    break;
            }
        }
    }

    const hkpMoppCodeInfo& m_code;
    hkpMoppPrimitiveCaster& m_caster;
    const bool m_chunked;
    hkReal m_origin[3];
    hkReal m_dir[3];
    hkReal m_inverse[3];
    hkReal m_half[3];
    hkReal m_earlyOut = 1.0f;
    SweepFrame m_root;
    hkInplaceArray<SweepState, 32> m_states;
    int m_shared = 0; // states below this index are shared with a queued branch
};
} // namespace

hkReal sweepWalk(const hkpMoppCodeInfo& code, const SweepInput& input, hkpMoppPrimitiveCaster& caster,
                 const char* file, int line)
{
    SweepWalk walk(code, caster);
    if (!walk.setup(input)) return input.earlyOutFraction;
    if (!walk.run()) reportCorruptCode(file, line);
    return walk.earlyOut();
}
} // namespace hkpMoppMachineUtil

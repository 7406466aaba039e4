#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"

using namespace hkpMoppMachineUtil;

const char* const hkpMoppObbVirtualMachine::SOURCE_FILE =
    ".\\Collide\\Mopp\\Machine\\hkpMoppObbVirtualMachine";

namespace
{
// The node-space state of the walk. The query bounds lo (inclusive) and hi (exclusive after the + 1) are
// clipped to just around the node's 0..255: a query is only compared with planes inside the node, and any
// primitive it may reach lies inside the node too. Branches share a state until one of them changes it
// (rescale, primitive offset, chunk), which then works on a copy.
struct ObbState
{
    hkInt16 lo[4];
    hkInt16 hi[4];
    hkInt32 offset[3];
    hkInt32 shift;
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

// A branch waiting for its turn: where it starts, its state, and how many states existed when it was queued
// (those after it belong to the branch walked meanwhile and are dropped).
struct ObbPending
{
    hkInt32 pc;
    hkInt32 state;
    hkInt32 numStates;
};

HK_FORCE_INLINE hkInt16 clampNode(hkInt32 v)
{
    return hkInt16(v < -1 ? -1 : v > 257 ? 257 : v);
}

class ObbWalk
{
public:
    ObbWalk(const hkpMoppCodeInfo& code, const hkInt32* qmin, const hkInt32* qmax, hkArray<hkUint32>& results)
        : m_code(code), m_results(results),
          m_chunked(code.m_size > 0 && code.m_data[0] == hkpMoppOp::CHUNK_HEADER)
    {
        for (int k = 0; k < 3; ++k)
        {
            m_min[k] = qmin[k];
            m_max[k] = qmax[k];
        }
    }

    // False on damaged code.
    bool run()
    {
        hkInplaceArray<ObbState, 32> states;
        hkInplaceArray<ObbPending, 64> pending;
        {
            ObbState& root = states.expandOne();
            for (int k = 0; k < 3; ++k)
            {
                root.lo[k] = clampNode(m_min[k] >> 16);
                root.hi[k] = clampNode((m_max[k] >> 16) + 1);
                root.offset[k] = 0;
            }
            root.lo[3] = root.hi[3] = 0;
            root.shift = 0;
            root.primitiveOffset = 0;
            root.chunk = 0;
        }
        int current = 0;
        int shared = 0; // states below this index are shared with a queued branch
        ObbState* st = &states[0];
        int pc = 0;

        const hkUint8* const data = m_code.m_data;
        const int size = m_code.m_size;
        int budget = size;
        for (;;)
        {
            // One branch: follow it to its end, queueing the far side of splits that need both children.
            for (;;)
            {
                if (--budget < 0 || pc >= size) return false;
                const int op = data[pc];
                const int operands = s_operands.bytes[op];
                if (operands < 0 || pc + 1 + operands > size) return false;
                const hkUint8* a = data + pc + 1;
                const int next = pc + 1 + operands;
                bool left = false, right = false;
                int leftPc = next, rightPc = next;
                if (op >= 0x10 && op <= 0x12)
                {
                    const int k = op - 0x10;
                    left = st->lo[k] < a[0];
                    right = st->hi[k] > a[1];
                    rightPc = next + a[2];
                }
                else if (op >= 0x30 && op <= 0x4F)
                {
                    addKey(*st, hkUint32(op - 0x30));
                    break;
                }
                else if (op >= 0x20 && op <= 0x22)
                {
                    const int k = op - 0x20;
                    left = st->lo[k] <= a[0];
                    right = st->hi[k] > a[0];
                    rightPc = next + a[1];
                }
                else if (op >= 0x26 && op <= 0x28)
                {
                    const int k = op - 0x26;
                    if (st->hi[k] < a[0] || st->lo[k] >= a[1]) break;
                    pc = next;
                    continue;
                }
                else
                {
                    bool ended = false;
                    switch (op)
                    {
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
                            int lo = 0;
                            int hi = 0;
                            for (int k = 0; k < 3; ++k)
                            {
                                if (d.sign[k] > 0)
                                {
                                    lo += st->lo[k];
                                    hi += st->hi[k];
                                }
                                else if (d.sign[k] < 0)
                                {
                                    lo -= st->hi[k];
                                    hi -= st->lo[k];
                                }
                            }
                            left = lo < diagonalPlane(d, a[0]);
                            right = hi > diagonalPlane(d, a[1]);
                            rightPc = next + a[2];
                            break;
                        }
                        case 0x23:
                        case 0x24:
                        case 0x25:
                        {
                            const int k = op - 0x23;
                            left = st->lo[k] < a[0];
                            right = st->hi[k] > a[1];
                            leftPc = next + int(read16(a + 2));
                            rightPc = next + int(read16(a + 4));
                            break;
                        }
                        case 0x29:
                        case 0x2A:
                        case 0x2B:
                        {
                            const int k = op - 0x29;
                            ended = m_max[k] < hkInt32(read24(a)) || m_min[k] > hkInt32(read24(a + 3));
                            pc = next;
                            break;
                        }
                        case 0x01:
                        case 0x02:
                        case 0x03:
                        case 0x04:
                            if (st->shift + op > 16) return false;
                            st = own(states, current, shared);
                            rescale(*st, op, a);
                            pc = next;
                            break;
                        case 0x00:
                            ended = true;
                            break;
                        case 0x05:
                            pc = next + a[0];
                            break;
                        case 0x06:
                            pc = next + int(read16(a));
                            break;
                        case 0x07:
                            pc = next + int(read24(a));
                            break;
                        case 0x09:
                            st = own(states, current, shared);
                            st->primitiveOffset += a[0];
                            pc = next;
                            break;
                        case 0x0A:
                            st = own(states, current, shared);
                            st->primitiveOffset += read16(a);
                            pc = next;
                            break;
                        case 0x0B:
                            st = own(states, current, shared);
                            st->primitiveOffset = read32(a);
                            pc = next;
                            break;
                        case 0x0C:
                        {
                            const hkUint32 chunk = read16(a);
                            const int target = int(chunk) * hkpMoppCode::CHUNK_SIZE;
                            if (target <= pc) return false;
                            st = own(states, current, shared);
                            st->chunk = chunk;
                            pc = target;
                            break;
                        }
                        case 0x50:
                            addKey(*st, a[0]);
                            ended = true;
                            break;
                        case 0x51:
                            addKey(*st, read16(a));
                            ended = true;
                            break;
                        case 0x52:
                            addKey(*st, read24(a));
                            ended = true;
                            break;
                        case 0x53:
                            addKey(*st, read32(a));
                            ended = true;
                            break;
                        default: // the chunk header and the property slots: nothing any query uses
                            pc = next;
                            break;
                    }
                    if (ended) break;
                    if (op < 0x13 || op > 0x25) continue;
                }
                // A split.
                if (left)
                {
                    if (right)
                    {
                        // A left child that is a short terminal is taken at once: no branch to queue.
                        if (leftPc + 1 < size && budget > 0)
                        {
                            const int leftOp = data[leftPc];
                            if (leftOp >= 0x30 && leftOp <= 0x50)
                            {
                                --budget;
                                addKey(*st,
                                       leftOp == 0x50 ? hkUint32(data[leftPc + 1]) : hkUint32(leftOp - 0x30));
                                pc = rightPc;
                                continue;
                            }
                        }
                        ObbPending& far = pending.expandOne();
                        far.pc = rightPc;
                        far.state = current;
                        far.numStates = states.getSize();
                        shared = states.getSize();
                    }
                    pc = leftPc;
                }
                else if (right)
                    pc = rightPc;
                else
                    break;
            }
            if (pending.isEmpty()) return true;
            const ObbPending next = pending.back();
            pending.popBack();
            states.setSize(next.numStates);
            shared = next.numStates;
            current = next.state;
            st = &states[current];
            pc = next.pc;
        }
    }

private:
    // The current state, copied first when a queued branch still shares it.
    static ObbState* own(hkArray<ObbState>& states, int& current, int shared)
    {
        if (current < shared)
        {
            const ObbState copy = states[current];
            states.pushBack(copy);
            current = states.getSize() - 1;
        }
        return &states[current];
    }

    void addKey(const ObbState& st, hkUint32 id)
    {
        hkUint32 key = st.primitiveOffset + id;
        if (m_chunked)
        {
            key = remapChunkKey(m_code, (st.chunk << 8) | key);
            if (key == INVALID_KEY) return;
        }
        m_results.pushBack(key);
    }

    void rescale(ObbState& st, int s, const hkUint8* o)
    {
        st.shift += s;
        const int down = 16 - st.shift;
        for (int k = 0; k < 3; ++k)
        {
            st.offset[k] = (st.offset[k] + o[k]) << s;
            st.lo[k] = clampNode((m_min[k] >> down) - st.offset[k]);
            st.hi[k] = clampNode((m_max[k] >> down) - st.offset[k] + 1);
        }
    }

    const hkpMoppCodeInfo& m_code;
    hkArray<hkUint32>& m_results;
    const bool m_chunked;
    hkInt32 m_min[3];
    hkInt32 m_max[3];
};

// The box in the code's 24-bit space, clipped to the domain first so that no conversion overflows. False
// when the box misses the domain (or is not a number).
bool convertBox(const hkpMoppCodeInfo& code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                hkInt32* qmin, hkInt32* qmax)
{
    const hkReal scale = code.m_offset(3);
    if (!(scale > 0.0f) || code.m_size <= 0) return false;
    const hkReal extent = hkpMoppCode::getDomainExtent(code.m_offset);
    for (int k = 0; k < 3; ++k)
    {
        const hkReal lo = code.m_offset(k);
        const hkReal hi = lo + extent;
        hkReal mn = aabbMin(k);
        hkReal mx = aabbMax(k);
        if (!(mn <= mx) || !(mn <= hi) || !(mx >= lo)) return false;
        mn = mn > lo ? mn : lo;
        mx = mx < hi ? mx : hi;
        hkReal fmin = (mn - lo) * scale;
        hkReal fmax = (mx - lo) * scale;
        const hkReal top = hkReal(1 << hkpMoppCode::CODE_SPACE_BITS);
        fmin = fmin < top ? fmin : top; // rounding of the clip may step just past the domain
        fmax = fmax < top ? fmax : top;
        qmin[k] = hkInt32(__builtin_lrintf(fmin)) - 1;
        qmax[k] = hkInt32(__builtin_lrintf(fmax)) + 1;
    }
    return true;
}
} // namespace

void hkpMoppObbVirtualMachine::queryAabb(const hkpMoppCodeInfo& code, const hkVector4& aabbMin,
                                         const hkVector4& aabbMax, hkArray<hkUint32>& results)
{
    hkInt32 qmin[3];
    hkInt32 qmax[3];
    if (!convertBox(code, aabbMin, aabbMax, qmin, qmax)) return;
    ObbWalk walk(code, qmin, qmax, results);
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

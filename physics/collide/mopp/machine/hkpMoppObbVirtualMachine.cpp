#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"

using namespace hkpMoppMachineUtil;

const char* const hkpMoppObbVirtualMachine::SOURCE_FILE =
    ".\\Collide\\Mopp\\Machine\\hkpMoppObbVirtualMachine";

namespace
{
// The node-space state of the walk. The query bounds lo (inclusive) and hi (exclusive after the + 1) are
// clipped to just around the node's 0..255: a query is only compared with planes inside the node, and any
// primitive it may reach lies inside the node too.
struct ObbState
{
    hkInt32 lo[3];
    hkInt32 hi[3];
    hkInt32 offset[3];
    hkInt32 shift;
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

// A branch waiting for its turn: where it starts and the state it starts with.
struct ObbPending
{
    hkInt32 pc;
    ObbState state;
};

HK_FORCE_INLINE hkInt32 clampNode(hkInt32 v)
{
    return v < -1 ? -1 : v > 257 ? 257 : v;
}

// Opcodes by role (see the operand table for their sizes).
HK_FORCE_INLINE bool isBound(int op)
{
    return unsigned(op - 0x26) <= 2u;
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

    // False on damaged code. The current branch's state lives here; a queued branch carries a copy of its
    // own. Every instruction costs one unit of the budget (the code size).
    bool run()
    {
        hkInplaceArray<ObbPending, 64> pending;
        ObbState st;
        for (int k = 0; k < 3; ++k)
        {
            st.lo[k] = clampNode(m_min[k] >> 16);
            st.hi[k] = clampNode((m_max[k] >> 16) + 1);
            st.offset[k] = 0;
        }
        st.shift = 0;
        st.primitiveOffset = 0;
        st.chunk = 0;

        const hkUint8* const data = m_code.m_data;
        const int size = m_code.m_size;
        // Up to here every instruction's operands lie inside the code (6 operand bytes at most).
        const int safeEnd = size - 7;
        int budget = size;
        int pc = 0;
        for (;;)
        {
            // One branch: follow it to its end, queueing the far side of splits that need both children.
            for (;;)
            {
                if (--budget < 0) return false;
                if (pc > safeEnd)
                {
                    if (pc >= size) return false;
                    const int operands = s_operands.bytes[data[pc]];
                    if (operands < 0 || pc + 1 + operands > size) return false;
                }
                const int op = data[pc];
                const hkUint8* a = data + pc + 1;
                bool left, right;
                int leftPc, rightPc;
                // The two commonest families first: bounds (leaves) and axis splits.
                if (unsigned(op - 0x26) <= 2u)
                {
                    const int k = op - 0x26;
                    if (st.hi[k] < a[0] || st.lo[k] >= a[1]) goto branchEnd;
                    pc += 3;
                    continue;
                }
                if (unsigned(op - 0x10) <= 2u)
                {
                    const int k = op - 0x10;
                    left = st.lo[k] < a[0];
                    right = st.hi[k] > a[1];
                    leftPc = pc + 4;
                    rightPc = leftPc + a[2];
                }
                else
                {
                    switch (op)
                    {
                        case 0x20:
                        case 0x21:
                        case 0x22:
                        {
                            const int k = op - 0x20;
                            left = st.lo[k] <= a[0];
                            right = st.hi[k] > a[0];
                            leftPc = pc + 3;
                            rightPc = leftPc + a[1];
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
                            int lo = 0;
                            int hi = 0;
                            for (int k = 0; k < 3; ++k)
                            {
                                if (d.sign[k] > 0)
                                {
                                    lo += st.lo[k];
                                    hi += st.hi[k];
                                }
                                else if (d.sign[k] < 0)
                                {
                                    lo -= st.hi[k];
                                    hi -= st.lo[k];
                                }
                            }
                            left = lo < diagonalPlane(d, a[0]);
                            right = hi > diagonalPlane(d, a[1]);
                            leftPc = pc + 4;
                            rightPc = leftPc + a[2];
                            break;
                        }
                        case 0x23:
                        case 0x24:
                        case 0x25:
                        {
                            const int k = op - 0x23;
                            left = st.lo[k] < a[0];
                            right = st.hi[k] > a[1];
                            leftPc = pc + 7 + int(read16(a + 2));
                            rightPc = pc + 7 + int(read16(a + 4));
                            break;
                        }
                        case 0x29:
                        case 0x2A:
                        case 0x2B:
                        {
                            const int k = op - 0x29;
                            if (m_max[k] < hkInt32(read24(a)) || m_min[k] > hkInt32(read24(a + 3)))
                                goto branchEnd;
                            pc += 7;
                            continue;
                        }
                        case 0x01:
                        case 0x02:
                        case 0x03:
                        case 0x04:
                            if (st.shift + op > 16) return false;
                            rescale(st, op, a);
                            pc += 4;
                            continue;
                        case 0x00:
                            goto branchEnd;
                        case 0x05:
                            pc += 2 + a[0];
                            continue;
                        case 0x06:
                            pc += 3 + int(read16(a));
                            continue;
                        case 0x07:
                            pc += 4 + int(read24(a));
                            continue;
                        case 0x09:
                            st.primitiveOffset += a[0];
                            pc += 2;
                            continue;
                        case 0x0A:
                            st.primitiveOffset += read16(a);
                            pc += 3;
                            continue;
                        case 0x0B:
                            st.primitiveOffset = read32(a);
                            pc += 5;
                            continue;
                        case 0x0C:
                        {
                            const hkUint32 chunk = read16(a);
                            const int target = int(chunk) * hkpMoppCode::CHUNK_SIZE;
                            if (target <= pc) return false;
                            st.chunk = chunk;
                            pc = target;
                            continue;
                        }
                        case 0x50:
                            addKey(st, a[0]);
                            goto branchEnd;
                        case 0x51:
                            addKey(st, read16(a));
                            goto branchEnd;
                        case 0x52:
                            addKey(st, read24(a));
                            goto branchEnd;
                        case 0x53:
                            addKey(st, read32(a));
                            goto branchEnd;
                        default:
                        {
                            if (op >= 0x30 && op <= 0x4F)
                            {
                                addKey(st, hkUint32(op - 0x30));
                                goto branchEnd;
                            }
                            // The chunk header and the property slots: nothing any query uses.
                            const int operands = s_operands.bytes[op];
                            if (operands < 0) return false;
                            pc += 1 + operands;
                            continue;
                        }
                    }
                }
                // A split.
                if (left)
                {
                    // A left child that is a leaf (bounds, then a terminal) is walked at once when both
                    // children are needed: no branch to queue.
                    if (right && !walkLeaf(st, leftPc, budget))
                    {
                        ObbPending& far = pending.expandOne();
                        far.pc = rightPc;
                        far.state = st;
                        pc = leftPc;
                    }
                    else
                        pc = right ? rightPc : leftPc;
                }
                else if (right)
                    pc = rightPc;
                else
                    break;
            }
        branchEnd:
            if (pending.isEmpty()) return true;
            const ObbPending& next = pending.back();
            pc = next.pc;
            st = next.state;
            pending.popBack();
        }
    }

private:
    // Walks the leaf at p when it is one: any bound instructions, then a terminal, all inside the code and
    // within the budget. False, having walked nothing, otherwise.
    bool walkLeaf(const ObbState& st, int p, int& budget)
    {
        const hkUint8* const data = m_code.m_data;
        const int size = m_code.m_size;
        int q = p;
        int steps = 1;
        while (q + 3 <= size && isBound(data[q]))
        {
            q += 3;
            ++steps;
        }
        if (q >= size || steps > budget) return false;
        const int op = data[q];
        hkUint32 id;
        if (op >= 0x30 && op <= 0x4F)
            id = hkUint32(op - 0x30);
        else if (op == 0x50 && q + 2 <= size)
            id = data[q + 1];
        else if (op == 0x51 && q + 3 <= size)
            id = read16(data + q + 1);
        else
            return false;
        // The bounds in order, as the walk would take them: the first that fails ends the leaf.
        for (; p < q; p += 3)
        {
            --budget;
            const int k = data[p] - 0x26;
            if (st.hi[k] < data[p + 1] || st.lo[k] >= data[p + 2]) return true;
        }
        --budget;
        addKey(st, id);
        return true;
    }

    HK_FORCE_INLINE void addKey(const ObbState& st, hkUint32 id)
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

#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"

using namespace hkpMoppMachineUtil;

const char* const hkpMoppObbVirtualMachine::SOURCE_FILE = ".\\Collide\\Mopp\\Machine\\hkpMoppObbVirtualMachine";

namespace
{
// The state of one branch of the walk. The query bounds lo (inclusive) and hi (exclusive after the + 1)
// are in the branch's node space.
struct ObbFrame
{
    int pc;
    int shift;
    hkInt32 lo[3];
    hkInt32 hi[3];
    hkInt32 offset[3];
    hkUint32 primitiveOffset;
    hkUint32 chunk;
};

class ObbWalk
{
public:
    ObbWalk(const hkpMoppCodeInfo& code, const hkInt32* qmin, const hkInt32* qmax, hkArray<hkUint32>& results)
        : m_code(code), m_results(results), m_chunked(code.m_size > 0 && code.m_data[0] == hkpMoppOp::CHUNK_HEADER)
    {
        for (int k = 0; k < 3; ++k)
        {
            m_min[k] = qmin[k];
            m_max[k] = qmax[k];
        }
    }

    void run()
    {
        hkInplaceArray<ObbFrame, INPLACE_STACK> stack;
        ObbFrame root;
        root.pc = 0;
        root.shift = 0;
        for (int k = 0; k < 3; ++k)
        {
            root.lo[k] = m_min[k] >> 16;
            root.hi[k] = (m_max[k] >> 16) + 1;
            root.offset[k] = 0;
        }
        root.primitiveOffset = 0;
        root.chunk = 0;
        stack.pushBack(root);
        int budget = m_code.m_size;
        while (!stack.isEmpty())
        {
            ObbFrame f = stack.back();
            stack.popBack();
            if (!walkBranch(f, stack, budget))
            {
                reportCorruptCode(hkpMoppObbVirtualMachine::SOURCE_FILE,
                                  hkpMoppObbVirtualMachine::CORRUPT_CODE_LINE);
                return;
            }
        }
    }

private:
    void addKey(const ObbFrame& f, hkUint32 id)
    {
        hkUint32 key = f.primitiveOffset + id;
        if (m_chunked)
        {
            key = remapChunkKey(m_code, (f.chunk << 8) | key);
            if (key == INVALID_KEY) return;
        }
        m_results.pushBack(key);
    }

    void rescale(ObbFrame& f, int s, const hkUint8* o)
    {
        f.shift += s;
        const int down = 16 - f.shift;
        for (int k = 0; k < 3; ++k)
        {
            f.offset[k] = (f.offset[k] + o[k]) << s;
            f.lo[k] = (m_min[k] >> down) - f.offset[k];
            f.hi[k] = (m_max[k] >> down) - f.offset[k] + 1;
        }
    }

    // Follows one branch to its end, pushing the far sides of splits that need both children. False on
    // damaged code.
    bool walkBranch(ObbFrame& f, hkArray<ObbFrame>& stack, int& budget)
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
            switch (op)
            {
                case 0x10:
                case 0x11:
                case 0x12:
                {
                    const int k = op - 0x10;
                    const bool right = f.hi[k] > int(a[1]);
                    const bool left = f.lo[k] < int(a[0]);
                    if (!visit(f, stack, left, next, right, next + a[2])) return true;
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
                            lo += f.lo[k];
                            hi += f.hi[k];
                        }
                        else if (d.sign[k] < 0)
                        {
                            lo -= f.hi[k];
                            hi -= f.lo[k];
                        }
                    }
                    const bool right = hi > diagonalPlane(d, a[1]);
                    const bool left = lo < diagonalPlane(d, a[0]);
                    if (!visit(f, stack, left, next, right, next + a[2])) return true;
                    break;
                }
                case 0x20:
                case 0x21:
                case 0x22:
                {
                    const int k = op - 0x20;
                    const int plane = a[0];
                    if (!visit(f, stack, f.lo[k] <= plane, next, f.hi[k] > plane, next + a[1])) return true;
                    break;
                }
                case 0x23:
                case 0x24:
                case 0x25:
                {
                    const int k = op - 0x23;
                    const bool right = f.hi[k] > int(a[1]);
                    const bool left = f.lo[k] < int(a[0]);
                    const int leftPc = next + int(read16(a + 2));
                    const int rightPc = next + int(read16(a + 4));
                    if (!visit(f, stack, left, leftPc, right, rightPc)) return true;
                    break;
                }
                case 0x26:
                case 0x27:
                case 0x28:
                {
                    const int k = op - 0x26;
                    if (f.hi[k] < int(a[0]) || f.lo[k] >= int(a[1])) return true;
                    f.pc = next;
                    break;
                }
                case 0x29:
                case 0x2A:
                case 0x2B:
                {
                    const int k = op - 0x29;
                    if (m_max[k] < hkInt32(read24(a)) || m_min[k] > hkInt32(read24(a + 3))) return true;
                    f.pc = next;
                    break;
                }
                case 0x01:
                case 0x02:
                case 0x03:
                case 0x04:
                    if (f.shift + op > 16) return false;
                    rescale(f, op, a);
                    f.pc = next;
                    break;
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
                    f.primitiveOffset += a[0];
                    f.pc = next;
                    break;
                case 0x0A:
                    f.primitiveOffset += read16(a);
                    f.pc = next;
                    break;
                case 0x0B:
                    f.primitiveOffset = read32(a);
                    f.pc = next;
                    break;
                case 0x0C:
                {
                    const hkUint32 chunk = read16(a);
                    const int target = int(chunk) * hkpMoppCode::CHUNK_SIZE;
                    if (target <= f.pc) return false;
                    f.chunk = chunk;
                    f.pc = target;
                    break;
                }
                case 0x50:
                    addKey(f, a[0]);
                    return true;
                case 0x51:
                    addKey(f, read16(a));
                    return true;
                case 0x52:
                    addKey(f, read24(a));
                    return true;
                case 0x53:
                    addKey(f, read32(a));
                    return true;
                default:
                    if (op >= 0x30 && op <= 0x4F)
                    {
                        addKey(f, hkUint32(op - 0x30));
                        return true;
                    }
                    // 0x0D chunk header and the property slots: nothing any query uses.
                    f.pc = next;
                    break;
            }
        }
    }

    // Continues the branch into the left child and queues the right one when both are needed; false when
    // neither is, which ends the branch.
    static bool visit(ObbFrame& f, hkArray<ObbFrame>& stack, bool left, int leftPc, bool right, int rightPc)
    {
        if (left)
        {
            if (right)
            {
                stack.pushBack(f);
                stack.back().pc = rightPc;
            }
            f.pc = leftPc;
            return true;
        }
        if (right)
        {
            f.pc = rightPc;
            return true;
        }
        return false;
    }

    const hkpMoppCodeInfo& m_code;
    hkArray<hkUint32>& m_results;
    const bool m_chunked;
    hkInt32 m_min[3];
    hkInt32 m_max[3];
};

// The box in the code's 24-bit space, clipped to the domain first so that no conversion overflows. False
// when the box misses the domain (or is not a number).
bool convertBox(const hkpMoppCodeInfo& code, const hkVector4& aabbMin, const hkVector4& aabbMax, hkInt32* qmin,
                hkInt32* qmax)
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
    walk.run();
}

void hkpMoppObbVirtualMachine::queryObb(const hkpMoppCodeInfo& code, const hkTransform& transform,
                                        const hkVector4& halfExtents, hkReal tolerance, hkArray<hkUint32>& results)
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

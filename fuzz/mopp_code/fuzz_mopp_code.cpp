// Arbitrary bytes as MOPP code: all three walkers stay inside the buffer, end, and report at most once; a
// key index built from them changes no box query's answer, and rays taken through it stay bounded too.
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/mopp/machine/hkpMoppAabbCastVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
int s_reports = 0;

hkBool countReport(int, hkUint32, const char*, const char*, int)
{
    ++s_reports;
    return false;
}

struct Setup
{
    std::vector<char> stack;
    Setup() : stack(256 * 1024)
    {
        hkPoolMemory* pool = new hkPoolMemory();
        hkMemory::replaceInstance(pool);
        pool->removeReference();
        hkThreadMemory* thread = new hkThreadMemory(pool);
        thread->setStackArea(stack.data(), int(stack.size()));
        hkThreadMemory::setInstance(thread);
        thread->removeReference();
        hkMessageHook::bind(&countReport);
    }
};

struct CountingCaster : hkpMoppPrimitiveCaster
{
    hkReal castPrimitive(hkUint32, hkReal earlyOut) override
    {
        ++calls;
        return earlyOut * 0.999f;
    }
    int calls = 0;
};

void checkWalk(int calls, size_t size)
{
    if (s_reports > 1 || size_t(calls) > size) std::abort();
    s_reports = 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 13) return 0;
    // The first 12 bytes pick the query; the rest is the code, copied so that any overread is caught.
    float q[3];
    memcpy(q, data, 12);
    std::vector<hkUint8> code(data + 12, data + size);
    hkpMoppCodeInfo info;
    info.m_offset.set(0.0f, 0.0f, 0.0f, 65536.0f);
    info.m_data = code.data();
    info.m_size = int(code.size());

    hkVector4 a, b;
    a.set(q[0], q[1], q[2], 0.0f);
    b.set(q[0] + 64.0f, q[1] + 64.0f, q[2] + 64.0f, 0.0f);
    hkArray<hkUint32> keys;
    hkpMoppObbVirtualMachine::queryAabb(info, a, b, keys);
    checkWalk(keys.getSize(), code.size());

    // Where the bytes get a key index, queries with it answer as the walk does.
    hkpMoppKeyIndex index;
    if (hkpMoppObbVirtualMachine::buildKeyIndex(info, index))
    {
        hkpMoppCodeInfo indexed = info;
        indexed.m_keyIndex = &index;
        hkVector4 wide;
        wide.set(q[0] + 200.0f, q[1] + 200.0f, q[2] + 200.0f, 0.0f);
        for (const hkVector4* top : {&b, &wide})
        {
            hkArray<hkUint32> plain, fast;
            hkpMoppObbVirtualMachine::queryAabb(info, a, *top, plain);
            hkpMoppObbVirtualMachine::queryAabb(indexed, a, *top, fast);
            if (plain.getSize() != fast.getSize()) std::abort();
            for (int i = 0; i < plain.getSize(); ++i)
                if (plain[i] != fast[i]) std::abort();
        }
        // Short rays, which the index may take as box queries, and the long one.
        for (const hkReal length : {0.25f, 2.0f, 64.0f})
        {
            hkVector4 end;
            end.set(q[0] + length, q[1] + 0.5f * length, q[2] - length, 0.0f);
            CountingCaster shortRay;
            hkpMoppLongRayVirtualMachine::castRay(indexed, a, end, 1.0f, shortRay);
            checkWalk(shortRay.calls, code.size());
        }
    }
    s_reports = 0;

    CountingCaster ray;
    hkpMoppLongRayVirtualMachine::castRay(info, a, b, 1.0f, ray);
    checkWalk(ray.calls, code.size());

    CountingCaster cast;
    hkVector4 half;
    half.set(3.0f, 3.0f, 3.0f, 0.0f);
    hkpMoppAabbCastVirtualMachine::aabbCast(info, b, a, half, 1.0f, cast);
    checkWalk(cast.calls, code.size());
    return 0;
}

#include "physics/base/math/hkMath.h"

#include <atomic>

namespace
{
// One word for the whole process. Relaxed loads and stores keep concurrent callers free of data
// races; a single thread sees exactly the sequence of the formula.
std::atomic<hkUint32> g_randomSeed{hkMath::RANDOM_SEED_AT_START};

// Adding 3 * 2^16 puts the value's whole part at bit 6 of the sum's pattern (the float spacing there
// is 1/64), so reading from bit 6 up truncates the sum.
hkInt32 convertByBias(hkReal r)
{
    return static_cast<hkInt32>((hkMath::realBits(r + 196608.0f) >> 6) & 0xffff);
}

hkInt32 convertByProcessor(hkReal r)
{
    return _mm_cvtss_si32(_mm_set_ss(r));
}

template<typename Convert>
hkReal findRoundingOffset(Convert convert)
{
    hkReal lo = 10.0f;
    hkReal hi = 11.0f;
    for (int i = 0; i < 23; ++i)
    {
        hkReal mid = (lo + hi) * 0.5f;
        if (convert(mid) >= 11)
            hi = mid;
        else
            lo = mid;
    }
    return (lo + hi) * 0.5f - 11.0f;
}
} // namespace

namespace hkMath
{
hkReal randomReal01()
{
    hkUint32 seed = (g_randomSeed.load(std::memory_order_relaxed) * 1103515245u + 12345u) & 0x7fffffffu;
    g_randomSeed.store(seed, std::memory_order_relaxed);
    return static_cast<hkReal>(seed) * (1.0f / 2147483648.0f);
}

hkUint32 getRandomSeed()
{
    return g_randomSeed.load(std::memory_order_relaxed);
}

void setRandomSeed(hkUint32 seed)
{
    g_randomSeed.store(seed, std::memory_order_relaxed);
}

hkReal findRoundingOffsetBias()
{
    return findRoundingOffset(convertByBias);
}

hkReal findRoundingOffsetFpu()
{
    return findRoundingOffset(convertByProcessor);
}
} // namespace hkMath

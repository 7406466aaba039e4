// A small seeded generator for tests and benchmarks: the same seed gives the same sequence on every
// machine (no library distribution involved).
#pragma once

#include "physics/base/math/hkTransform.h"

class hkpTestRandom
{
public:
    explicit hkpTestRandom(hkUint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    hkUint32 nextUint32();
    // Uniform in [0, 1).
    hkReal nextReal01() { return hkReal(nextUint32() >> 8) * (1.0f / 16777216.0f); }
    hkReal range(hkReal lo, hkReal hi) { return lo + (hi - lo) * nextReal01(); }
    int rangeInt(int lo, int hiExclusive) { return lo + int(nextUint32() % hkUint32(hiExclusive - lo)); }
    // Each of x, y, z uniform in [lo, hi); w 0.
    hkVector4 vector(hkReal lo, hkReal hi);
    // A unit vector, uniform over the sphere.
    hkVector4 unitVector();
    hkQuaternion rotation();
    // A random rotation and a translation within [-extent, extent) on each axis.
    hkTransform transform(hkReal extent);

private:
    hkUint64 m_state;
};

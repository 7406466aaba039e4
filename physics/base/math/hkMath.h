// Scalar maths of the physics library: constants, single-precision elementary functions, rounding
// that does not depend on the processor's rounding mode, the shared random generator and a fast
// arctangent. Everything is 32-bit float arithmetic so that results are the same bits on every run.
#pragma once

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "physics/base/hkBaseTypes.h"

constexpr hkReal HK_REAL_EPSILON = 1.1920929e-7f; // 2^-23, the float spacing at 1.0
constexpr hkReal HK_REAL_PI = 3.1415927f;
constexpr hkReal HK_REAL_HALF_PI = 1.5707963f;
constexpr hkReal HK_REAL_MAX = 3.40282e+38f;

namespace hkMath
{
// The seed the generator holds when the process starts.
constexpr hkUint32 RANDOM_SEED_AT_START = 537;

HK_FORCE_INLINE hkUint32 realBits(hkReal r)
{
    hkUint32 bits;
    std::memcpy(&bits, &r, sizeof(bits));
    return bits;
}

HK_FORCE_INLINE hkReal realFromBits(hkUint32 bits)
{
    hkReal r;
    std::memcpy(&r, &bits, sizeof(r));
    return r;
}

// Finite means the exponent bits are not all ones (no infinity, no NaN).
HK_FORCE_INLINE bool isFinite(hkReal r)
{
    return (realBits(r) & 0x7f800000u) != 0x7f800000u;
}

// The instruction itself, exact and without the library's errno path for negative input.
HK_FORCE_INLINE hkReal sqrt(hkReal r)
{
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(r)));
}
HK_FORCE_INLINE hkReal sqrtInverse(hkReal r)
{
    return 1.0f / hkMath::sqrt(r);
}
HK_FORCE_INLINE hkReal fabs(hkReal r)
{
    return realFromBits(realBits(r) & 0x7fffffffu);
}
HK_FORCE_INLINE hkReal sin(hkReal r)
{
    return std::sin(r);
}
HK_FORCE_INLINE hkReal cos(hkReal r)
{
    return std::cos(r);
}
HK_FORCE_INLINE hkReal acos(hkReal r)
{
    return std::acos(r);
}
HK_FORCE_INLINE hkReal asin(hkReal r)
{
    return std::asin(r);
}
HK_FORCE_INLINE hkReal atan2(hkReal y, hkReal x)
{
    return std::atan2(y, x);
}

template<typename T>
HK_FORCE_INLINE T min2(T a, T b)
{
    return a < b ? a : b;
}

template<typename T>
HK_FORCE_INLINE T max2(T a, T b)
{
    return a > b ? a : b;
}

template<typename T>
HK_FORCE_INLINE T clamp(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// b when b >= a, and also when the comparison is unordered, so a NaN in b comes through.
HK_FORCE_INLINE hkReal maxReal(hkReal a, hkReal b)
{
    return (a > b) ? a : b;
}

// The smaller of the two, b when they are equal.
HK_FORCE_INLINE hkReal minReal(hkReal a, hkReal b)
{
    return (a < b) ? a : b;
}

// acos with its argument clamped to [-1, 1], so rounding just outside the range gives 0 or pi.
HK_FORCE_INLINE hkReal acosClamped(hkReal r)
{
    if (r >= 1.0f) return 0.0f;
    if (r <= -1.0f) return HK_REAL_PI;
    return hkMath::acos(r);
}

// The largest whole float not above r, from the bit pattern: -0.5 gives -1, 2.0 gives 2.0.
HK_FORCE_INLINE hkReal floor(hkReal r)
{
    hkUint32 bits = realBits(r);
    int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    if (exponent >= 23) return r; // already whole, or not finite
    bool negative = (bits >> 31) != 0;
    if (exponent < 0)
    {
        // |r| < 1: zero (a zero keeps its sign), or -1 for a negative non-zero value.
        if (negative) return (bits & 0x7fffffffu) != 0 ? -1.0f : r;
        return 0.0f;
    }
    hkUint32 fraction = 0x007fffffu >> exponent;
    if ((bits & fraction) == 0) return r;
    // A negative value rounds its magnitude up; the carry may move into the exponent.
    if (negative) bits += fraction;
    return realFromBits(bits & ~fraction);
}

// Toward zero, from the bit pattern. Values beyond the integer range give INT32_MIN, as the
// processor's own conversion does.
HK_FORCE_INLINE hkInt32 truncToInt(hkReal r)
{
    hkUint32 bits = realBits(r);
    int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    if (exponent < 0) return 0;
    if (exponent >= 31) return INT32_MIN;
    hkUint32 mantissa = (bits & 0x007fffffu) | 0x00800000u;
    hkUint32 magnitude = exponent >= 23 ? mantissa << (exponent - 23) : mantissa >> (23 - exponent);
    return (bits >> 31) ? -static_cast<hkInt32>(magnitude) : static_cast<hkInt32>(magnitude);
}

HK_FORCE_INLINE hkInt32 floorToInt(hkReal r)
{
    hkUint32 bits = realBits(r);
    int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    bool negative = (bits >> 31) != 0;
    if (exponent < 0) return (negative && (bits & 0x7fffffffu) != 0) ? -1 : 0;
    if (exponent >= 31) return INT32_MIN;
    hkUint32 mantissa = (bits & 0x007fffffu) | 0x00800000u;
    if (exponent >= 23)
    {
        hkUint32 magnitude = mantissa << (exponent - 23);
        return negative ? -static_cast<hkInt32>(magnitude) : static_cast<hkInt32>(magnitude);
    }
    hkUint32 magnitude = mantissa >> (23 - exponent);
    bool hasFraction = (mantissa & (0x007fffffu >> exponent)) != 0;
    if (!negative) return static_cast<hkInt32>(magnitude);
    return -static_cast<hkInt32>(magnitude) - (hasFraction ? 1 : 0);
}

// The process-wide linear congruential generator: seed = (seed * 1103515245 + 12345) mod 2^31,
// answered as seed * 2^-31 (a value just below 1 may round to 1.0).
hkReal randomReal01();
hkUint32 getRandomSeed();
void setRandomSeed(hkUint32 seed);

// A polynomial arctangent, within 0.006 radians of the true one.
HK_FORCE_INLINE hkReal atan2Approx(hkReal y, hkReal x)
{
    const hkReal a = hkMath::fabs(y);
    const hkReal b = hkMath::fabs(x);
    auto p = [](hkReal r)
    {
        hkReal r2 = r * r;
        hkReal r3 = r2 * r;
        return r - 0.121079f * r2 - 0.0935228f * r3;
    };
    hkReal theta;
    if (b >= a)
        theta = p(a / (b + HK_REAL_EPSILON));
    else
        theta = HK_REAL_HALF_PI - p(b / (a + HK_REAL_EPSILON));
    if (x < 0.0f) theta = HK_REAL_PI - theta;
    if (y < 0.0f) theta = -theta;
    return theta;
}

// How float-to-integer conversion rounds, measured at start-up: the offset from 11 of the smallest
// value that converts to 11, found by 23 bisections of [10, 11]. The first measures the bias
// technique (add 3 * 2^16 and read the bits from 6 up), the second the processor's conversion in
// its current rounding mode (about -0.5 under round-to-nearest).
hkReal findRoundingOffsetBias();
hkReal findRoundingOffsetFpu();
} // namespace hkMath

// Shared helpers of the maths tests: deterministic random inputs and comparisons of vectors and
// matrices with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "physics/base/math/hkQuaternion.h"
#include "physics/base/math/hkRotation.h"
#include "physics/base/math/hkTransform.h"

namespace hkMathTest
{
// A fixed-seed source of inputs, so a failure repeats.
class Random
{
public:
    // The default seed is fixed; tests pass their own seeds to draw separate sequences.
    explicit Random(unsigned seed = 12345) : m_engine(seed) {}

    hkReal real(hkReal lo, hkReal hi) { return std::uniform_real_distribution<hkReal>(lo, hi)(m_engine); }

    hkVector4 vector(hkReal range = 10.0f)
    {
        // The w lane is random as well, so callers that need a plain direction or position must
        // clear it.
        return hkVector4(real(-range, range), real(-range, range), real(-range, range), real(-range, range));
    }

    hkVector4 unitVector()
    {
        for (;;)
        {
            hkVector4 v = vector(1.0f);
            v(3) = 0.0f;
            // Very short vectors are drawn again, because dividing by a length near zero would
            // magnify rounding or fail outright. The limit 0.01 on the squared length means a
            // length of 0.1.
            if (v.lengthSquared3() > 0.01f)
            {
                v.normalize3();
                return v;
            }
        }
    }

    hkQuaternion unitQuaternion()
    {
        for (;;)
        {
            hkQuaternion q;
            q.vec = vector(1.0f);
            // The same rejection over four lanes keeps normalize() away from a near-zero length.
            if (q.vec.lengthSquared4() > 0.01f)
            {
                q.normalize();
                return q;
            }
        }
    }

    hkTransform transform()
    {
        hkTransform t;
        t.set(unitQuaternion(), vector(10.0f));
        // vector() filled w too; it is cleared so that the translation has a known w lane.
        t.translation(3) = 0.0f;
        return t;
    }

private:
    std::mt19937 m_engine;
};

inline hkUint32 bits(hkReal r)
{
    // Copying the bytes reads the representation without breaking the aliasing rules, and keeps
    // 0.0 and -0.0 apart.
    hkUint32 b;
    std::memcpy(&b, &r, sizeof(b));
    return b;
}

inline ::testing::AssertionResult near3(const hkVector4& a, const hkVector4& b, hkReal eps)
{
    for (int i = 0; i < 3; ++i)
    {
        // Written as a negated <= so that a NaN in either lane fails; a plain > would be false for
        // NaN and let it through.
        if (!(std::fabs(a(i) - b(i)) <= eps))
            return ::testing::AssertionFailure() << "lane " << i << ": " << a(i) << " vs " << b(i);
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near4(const hkVector4& a, const hkVector4& b, hkReal eps)
{
    auto r = near3(a, b, eps);
    if (!r) return r;
    if (!(std::fabs(a(3) - b(3)) <= eps))
        return ::testing::AssertionFailure() << "lane 3: " << a(3) << " vs " << b(3);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult nearMatrix(const hkMatrix3& a, const hkMatrix3& b, hkReal eps)
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
        {
            if (!(std::fabs(a(r, c) - b(r, c)) <= eps))
                return ::testing::AssertionFailure()
                       << "(" << r << ", " << c << "): " << a(r, c) << " vs " << b(r, c);
        }
    }
    return ::testing::AssertionSuccess();
}

// q and -q are the same rotation.
inline ::testing::AssertionResult sameRotation(const hkQuaternion& a, const hkQuaternion& b, hkReal eps)
{
    hkVector4 nb = b.vec;
    // A negative dot product means the two lie in opposite halves of the sphere. For (0, 0, 0, 1)
    // and (0, 0, 0, -1) it is -1, so b is negated and the two then match.
    if (a.vec.dot4(b.vec) < 0.0f) nb.setNeg4(nb);
    return near4(a.vec, nb, eps);
}

inline hkQuaternion axisAngle(const hkVector4& axis, hkReal angle)
{
    hkVector4 a = axis;
    // The axis may have any non-zero length; the copy is scaled to unit length before the
    // quaternion is built.
    a.normalize3();
    return hkQuaternion(a, angle);
}

inline hkMatrix3 diagonal(hkReal a, hkReal b, hkReal c)
{
    hkMatrix3 m;
    m.setDiagonal(a, b, c);
    return m;
}

inline hkVector4 transformedPos(const hkTransform& t, const hkVector4& p)
{
    hkVector4 r;
    r.setTransformedPos(t, p);
    return r;
}

// Bit-exact equality of all sixteen floats of a transform, w lanes included.
inline bool sameBits(const hkTransform& a, const hkTransform& b)
{
    // Stricter than ==, since 0.0 and -0.0 differ here, while NaNs with the same bits count as
    // equal.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace hkMathTest

// The batched forms give the single operations' results bit for bit, for every count (groups of four
// and the rest), special values included, and with the output in place of an input.
#include "physics/base/math/hkVector4Util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

// Random lanes in -2 .. 2 with zeros, negative zeros and axis-aligned vectors mixed in.
std::vector<hkVector4> Vectors(int n, unsigned seed)
{
    // The seed fixes the sequence, so a given count and seed give the same array on each call.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> lane(-2.0f, 2.0f);
    std::vector<hkVector4> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        v[i] = hkVector4(lane(random), lane(random), lane(random), lane(random));
        // Indices 3, 10, 17 and so on become signed zeros, and 5, 12, 19 become the negative y
        // axis. The choice depends on the index alone, so two arrays of different seeds pair zero
        // with zero and -y with -y, whose cross products are zeros with signs that must match too.
        switch (i % 7)
        {
            case 3:
                v[i] = hkVector4(0.0f, -0.0f, 0.0f, -0.0f);
                break;
            case 5:
                v[i] = hkVector4(0.0f, -1.0f, 0.0f, 0.0f);
                break;
            default:
                break;
        }
    }
    return v;
}

std::vector<hkQuaternion> Quaternions(int n, unsigned seed)
{
    std::vector<hkQuaternion> q(static_cast<size_t>(n));
    const std::vector<hkVector4> v = Vectors(n, seed);
    for (int i = 0; i < n; ++i)
    {
        q[i].vec = v[i];
        // Index 3 of each seven holds the zero vector, which has no length to divide by, so it
        // stays a zero quaternion and goes through the products as it is.
        if (i % 7 != 3) q[i].normalize();
    }
    return q;
}

template<typename T>
bool SameBits(const T& a, const T& b)
{
    // Bytes are compared because == would miss a zero of the wrong sign and would reject two
    // identical NaNs.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// With groups of four, 1 and 3 are rest only, 4, 8 and 64 are whole groups, and 5 and 13 leave one
// over. Zero must do no work.
const int kCounts[] = {0, 1, 3, 4, 5, 8, 13, 64};

TEST(hkVector4Util, DotCrossAndNormalizeMatchTheSingleForms)
{
    for (int n : kCounts)
    {
        SCOPED_TRACE(n);
        const std::vector<hkVector4> a = Vectors(n, 1), b = Vectors(n, 2);
        // One extra element holds a marker value, so a write beyond n is noticed, even when n is
        // 0.
        std::vector<hkReal> dots(static_cast<size_t>(n) + 1, -7.0f);
        hkVector4Util::dot3(a.data(), b.data(), dots.data(), n);
        std::vector<hkVector4> crosses(static_cast<size_t>(n));
        hkVector4Util::cross(a.data(), b.data(), crosses.data(), n);
        // This form overwrites its input, so it works on a copy and leaves a for the single form
        // below.
        std::vector<hkVector4> normals = a;
        hkVector4Util::normalize3(normals.data(), n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_TRUE(SameBits(dots[i], a[i].dot3(b[i]))) << i;
            hkVector4 c;
            c.setCross(a[i], b[i]);
            EXPECT_TRUE(SameBits(crosses[i], c)) << i;
            hkVector4 u = a[i];
            u.normalize3();
            EXPECT_TRUE(SameBits(normals[i], u)) << i;
        }
        EXPECT_EQ(dots[n], -7.0f) << "nothing written past the count";

        // In place: the cross product written over its first input.
        std::vector<hkVector4> inPlace = a;
        // Each input must be read before the result covers it; a group stored too early would
        // spoil inputs still to be used.
        hkVector4Util::cross(inPlace.data(), b.data(), inPlace.data(), n);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBits(inPlace[i], crosses[i])) << i;
    }
}

TEST(hkVector4Util, QuaternionProductsAndRotationsMatchTheSingleForms)
{
    for (int n : kCounts)
    {
        SCOPED_TRACE(n);
        const std::vector<hkQuaternion> a = Quaternions(n, 3), b = Quaternions(n, 4);
        std::vector<hkQuaternion> products(static_cast<size_t>(n));
        hkVector4Util::mulQuaternions(a.data(), b.data(), products.data(), n);
        std::vector<hkRotation> rotations(static_cast<size_t>(n));
        hkVector4Util::setRotationsFromQuaternions(a.data(), rotations.data(), n);
        for (int i = 0; i < n; ++i)
        {
            hkQuaternion p;
            p.setMul(a[i], b[i]);
            EXPECT_TRUE(SameBits(products[i], p)) << i;
            hkRotation r;
            r.setFromQuaternion(a[i]);
            // Columns are compared one at a time, so a failure names both the element and the
            // column.
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(SameBits(rotations[i].cols[c], r.cols[c])) << i << " " << c;
        }
        std::vector<hkQuaternion> inPlace = a;
        // The first operand is overwritten here as well, and the result must equal the
        // separate-output products.
        hkVector4Util::mulQuaternions(inPlace.data(), b.data(), inPlace.data(), n);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBits(inPlace[i], products[i])) << i;
    }
}

} // namespace

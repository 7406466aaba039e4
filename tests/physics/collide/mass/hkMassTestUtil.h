// Comparisons shared by the mass-property tests.
#pragma once

#include <gtest/gtest.h>

#include "physics/collide/mass/hkpMassProperties.h"

namespace hkMassTest
{
inline hkMatrix3 diagonal(hkReal x, hkReal y, hkReal z)
{
    hkMatrix3 m;
    m.setDiagonal(x, y, z);
    return m;
}

// Every entry within tol (relative to the largest entry of the expected tensor, at least tol absolute).
inline ::testing::AssertionResult nearTensor(const hkMatrix3& actual, const hkMatrix3& expected, hkReal tol)
{
    hkReal scale = 1.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) scale = std::max(scale, std::fabs(expected(r, c)));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(actual(r, c) - expected(r, c)) <= tol * scale))
                return ::testing::AssertionFailure() << "entry (" << r << "," << c << ") is " << actual(r, c)
                                                     << ", expected " << expected(r, c);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult nearVector(const hkVector4& actual, const hkVector4& expected, hkReal tol)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(actual(i) - expected(i)) <= tol))
            return ::testing::AssertionFailure()
                   << "component " << i << " is " << actual(i) << ", expected " << expected(i);
    return ::testing::AssertionSuccess();
}
} // namespace hkMassTest

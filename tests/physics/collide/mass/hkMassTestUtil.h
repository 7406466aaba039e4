// Comparisons shared by the mass-property tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/collide/geometry/hkGeometry.h"
#include "physics/collide/mass/hkpMassProperties.h"
#include "tests/support/physics/collide/hkReferenceHullVectors.h"
#include "tests/support/physics/collide/hkReferenceMass.h"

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
// Mass, centre and tensor against a closed form: the centre within tol of the given length, every tensor
// entry within tol of the largest.
inline ::testing::AssertionResult nearReference(const hkpMassProperties& actual,
                                                const hkReferenceMass::Props& expected, double tol,
                                                double length)
{
    if (!(std::fabs(actual.m_mass - expected.mass) <= tol * expected.mass))
        return ::testing::AssertionFailure() << "mass " << actual.m_mass << ", expected " << expected.mass;
    const double c[3] = {expected.centre.x, expected.centre.y, expected.centre.z};
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(actual.m_centerOfMass(i) - c[i]) <= tol * length))
            return ::testing::AssertionFailure()
                   << "centre component " << i << " is " << actual.m_centerOfMass(i) << ", expected " << c[i];
    double scale = 0;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) scale = std::max(scale, std::fabs(expected.tensor[r][k]));
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(actual.m_inertiaTensor(r, k) - expected.tensor[r][k]) <= tol * scale))
                return ::testing::AssertionFailure()
                       << "tensor entry (" << r << "," << k << ") is " << actual.m_inertiaTensor(r, k)
                       << ", expected " << expected.tensor[r][k];
    return ::testing::AssertionSuccess();
}

// Appends the box [lo, hi] to a mesh: twelve triangles counter-clockwise from outside.
inline void addBox(hkGeometry& g, const hkVector4& lo, const hkVector4& hi)
{
    const int base = g.m_vertices.getSize();
    for (int i = 0; i < 8; ++i)
        g.m_vertices.pushBack(hkVector4(i & 1 ? hi(0) : lo(0), i & 2 ? hi(1) : lo(1), i & 4 ? hi(2) : lo(2)));
    // Each side as two triangles, corners by their bits (x 1, y 2, z 4).
    const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& s : sides)
    {
        g.m_triangles.expandOne().set(base + s[0], base + s[1], base + s[2]);
        g.m_triangles.expandOne().set(base + s[0], base + s[2], base + s[3]);
    }
}

} // namespace hkMassTest

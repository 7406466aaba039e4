// Closed-form mass properties in double precision for the mass-property tests: a solid of uniform
// density as a sum of tetrahedra (each by its exact second-moment formula), boxes, and their
// combination by the parallel-axis rule. Shares nothing with the library's polyhedral integration.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "tests/support/physics/collide/hkReferenceHull.h"

namespace hkReferenceMass
{
using hkReferenceHull::Vec;

// Volume, mass, centre and the inertia tensor about the centre.
struct Props
{
    double volume = 0;
    double mass = 0;
    Vec centre{0, 0, 0};
    double tensor[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// First and second moments about the origin at density 1, accumulated part by part.
struct Moments
{
    double volume = 0;
    double first[3] = {0, 0, 0};
    double second[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

    // The signed tetrahedron (a, b, c, d): volume det / 6, first moment volume x centroid, second moment
    // volume / 20 (sum of v v^T + s s^T) with s the sum of the corners.
    void addTetrahedron(const Vec& a, const Vec& b, const Vec& c, const Vec& d)
    {
        const double v = hkReferenceHull::orient(a, b, c, d) / 6.0;
        const Vec p[4] = {a, b, c, d};
        const double s[3] = {a.x + b.x + c.x + d.x, a.y + b.y + c.y + d.y, a.z + b.z + c.z + d.z};
        volume += v;
        for (int i = 0; i < 3; ++i) first[i] += v * s[i] / 4.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                double sum = s[i] * s[j];
                for (const Vec& q : p) sum += (&q.x)[i] * (&q.x)[j];
                second[i][j] += v / 20.0 * sum;
            }
    }

    // Closed triangles counter-clockwise from outside, as tetrahedra from the first vertex.
    void addSurface(const std::vector<Vec>& vertices, const std::vector<std::array<int, 3>>& triangles)
    {
        if (vertices.empty()) return;
        const Vec& o = vertices[0];
        for (const auto& t : triangles)
            addTetrahedron(o, vertices[size_t(t[0])], vertices[size_t(t[1])], vertices[size_t(t[2])]);
    }

    // The box [lo, hi] as five tetrahedra.
    void addBox(const Vec& lo, const Vec& hi)
    {
        auto corner = [&](int i) {
            return Vec{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
        };
        addTetrahedron(corner(0), corner(1), corner(2), corner(4));
        addTetrahedron(corner(3), corner(2), corner(1), corner(7));
        addTetrahedron(corner(5), corner(1), corner(4), corner(7));
        addTetrahedron(corner(6), corner(4), corner(2), corner(7));
        addTetrahedron(corner(1), corner(2), corner(4), corner(7));
    }

    // Scaled to the mass, about the centre of mass.
    Props at(double mass) const
    {
        Props p;
        p.volume = volume;
        p.mass = mass;
        const double density = mass / volume;
        p.centre = {first[0] / volume, first[1] / volume, first[2] / volume};
        const double g[3] = {p.centre.x, p.centre.y, p.centre.z};
        double c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c[i][j] = density * second[i][j] - mass * g[i] * g[j];
        const double trace = c[0][0] + c[1][1] + c[2][2];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) p.tensor[i][j] = (i == j ? trace : 0.0) - c[i][j];
        return p;
    }
};

// The solid hull of the points at the given mass (its faces from the reference hull).
inline Props convexHull(const std::vector<Vec>& points, double mass)
{
    const hkReferenceHull::Hull hull = hkReferenceHull::incrementalHull(points);
    Moments m;
    m.addSurface(points, hull.faces);
    return m.at(mass);
}
} // namespace hkReferenceMass

// Independent reference hulls for the hull builder's tests and benchmark, in double precision and by
// other methods than the builder's: brute-force facets (every triple whose plane has all points on one
// side) for small sets, and a plain incremental hull with a horizon found from edge counts for large
// ones. Both give the volume of the convex hull of the points.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace hkReferenceHull
{
struct Vec
{
    double x, y, z;
};

inline Vec sub(const Vec& a, const Vec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double orient(const Vec& a, const Vec& b, const Vec& c, const Vec& d)
{
    return dot(cross(sub(b, a), sub(c, a)), sub(d, a));
}

inline double scaleOf(const std::vector<Vec>& p)
{
    double s = 0;
    for (const Vec& v : p)
        s = std::max(s, std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))));
    return s > 0 ? s : 1;
}

// Area of the convex outline of coplanar points (monotone chain in the plane's 2D frame).
inline double planarHullArea(const std::vector<Vec>& pts, const Vec& normal)
{
    Vec u = std::fabs(normal.x) < 0.9 ? cross(normal, Vec{1, 0, 0}) : cross(normal, Vec{0, 1, 0});
    double ul = std::sqrt(dot(u, u));
    u = {u.x / ul, u.y / ul, u.z / ul};
    Vec w = cross(normal, u);
    std::vector<std::pair<double, double>> q;
    for (const Vec& p : pts) q.push_back({dot(p, u), dot(p, w)});
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    if (q.size() < 3) return 0;
    auto cr = [](const std::pair<double, double>& o, const std::pair<double, double>& a,
                 const std::pair<double, double>& b)
    { return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first); };
    std::vector<std::pair<double, double>> h(2 * q.size());
    size_t k = 0;
    for (size_t i = 0; i < q.size(); ++i)
    {
        while (k >= 2 && cr(h[k - 2], h[k - 1], q[i]) <= 0) --k;
        h[k++] = q[i];
    }
    for (size_t i = q.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && cr(h[k - 2], h[k - 1], q[i - 1]) <= 0) --k;
        h[k++] = q[i - 1];
    }
    double area = 0;
    for (size_t i = 0; i + 1 < k; ++i) area += h[i].first * h[i + 1].second - h[i + 1].first * h[i].second;
    return 0.5 * std::fabs(area);
}

// Brute force: every supporting plane of a triple, once; volume = sum of face area x distance / 3 from
// an interior point. Cubic in the point count times n: small sets only.
inline double bruteForceVolume(const std::vector<Vec>& p)
{
    const size_t n = p.size();
    const double eps = 1e-9 * scaleOf(p);
    Vec c{0, 0, 0};
    for (const Vec& v : p) c = {c.x + v.x / n, c.y + v.y / n, c.z + v.z / n};
    std::vector<std::array<double, 4>> planes;
    double volume = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
            {
                Vec nrm = cross(sub(p[j], p[i]), sub(p[k], p[i]));
                double len = std::sqrt(dot(nrm, nrm));
                if (len < 1e-12) continue;
                nrm = {nrm.x / len, nrm.y / len, nrm.z / len};
                double off = -dot(nrm, p[i]);
                int above = 0, below = 0;
                for (const Vec& v : p)
                {
                    double d = dot(nrm, v) + off;
                    if (d > eps) ++above;
                    if (d < -eps) ++below;
                }
                if (above && below) continue;
                if (above)
                {
                    nrm = {-nrm.x, -nrm.y, -nrm.z};
                    off = -off;
                }
                bool seen = false;
                for (const auto& q : planes)
                    if (std::fabs(q[0] - nrm.x) + std::fabs(q[1] - nrm.y) + std::fabs(q[2] - nrm.z) +
                            std::fabs(q[3] - off) <
                        1e-7)
                        seen = true;
                if (seen) continue;
                planes.push_back({nrm.x, nrm.y, nrm.z, off});
                std::vector<Vec> on;
                for (const Vec& v : p)
                    if (std::fabs(dot(nrm, v) + off) <= eps) on.push_back(v);
                volume += planarHullArea(on, nrm) * -(dot(nrm, c) + off) / 3.0;
            }
    return volume;
}

// Incremental hull; the horizon is every directed edge of the visible faces whose reverse is not also
// on a visible face. Returns the volume, 0 for a flat or smaller set.
inline double incrementalVolume(const std::vector<Vec>& p)
{
    const size_t n = p.size();
    if (n < 4) return 0;
    const double s = scaleOf(p);
    const double eps = 1e-12 * s * s * s;
    size_t a = 0, b = 1, c = 2, d = 3;
    // A non-degenerate start: the first points that span a volume.
    size_t i1 = n, i2 = n, i3 = n;
    for (size_t i = 1; i < n && i1 == n; ++i)
        if (dot(sub(p[i], p[0]), sub(p[i], p[0])) > 1e-20 * s * s) i1 = i;
    if (i1 == n) return 0;
    for (size_t i = 1; i < n && i2 == n; ++i)
    {
        Vec cr = cross(sub(p[i1], p[0]), sub(p[i], p[0]));
        if (dot(cr, cr) > 1e-16 * s * s * s * s) i2 = i;
    }
    if (i2 == n) return 0;
    for (size_t i = 1; i < n && i3 == n; ++i)
        if (std::fabs(orient(p[0], p[i1], p[i2], p[i])) > 1e-10 * s * s * s) i3 = i;
    if (i3 == n) return 0;
    a = 0;
    b = i1;
    c = i2;
    d = i3;
    if (orient(p[a], p[b], p[c], p[d]) > 0) std::swap(b, c);
    std::vector<std::array<size_t, 3>> faces = {{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}};
    std::vector<std::array<size_t, 3>> kept;
    std::map<std::pair<size_t, size_t>, int> edges;
    for (size_t i = 0; i < n; ++i)
    {
        if (i == a || i == b || i == c || i == d) continue;
        kept.clear();
        edges.clear();
        for (const auto& f : faces)
        {
            if (orient(p[f[0]], p[f[1]], p[f[2]], p[i]) > eps)
            {
                for (int k = 0; k < 3; ++k) edges[{f[k], f[(k + 1) % 3]}]++;
            }
            else
                kept.push_back(f);
        }
        if (edges.empty()) continue;
        for (const auto& e : edges)
            if (!edges.count({e.first.second, e.first.first}))
                kept.push_back({e.first.first, e.first.second, i});
        faces.swap(kept);
    }
    Vec o = p[a];
    double volume = 0;
    for (const auto& f : faces) volume += orient(o, p[f[0]], p[f[1]], p[f[2]]);
    return volume / 6.0;
}

// Seeded sample clouds of unit scale.
enum Cloud
{
    CLOUD_SPHERE, // on the unit sphere
    CLOUD_CUBE,   // inside the cube [-1, 1]^3
    CLOUD_BALL,   // inside the unit ball
    CLOUD_DISC    // inside the unit disc of the plane z = 0.25 (flat)
};

inline std::vector<Vec> makeCloud(Cloud kind, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec> out;
    while (int(out.size()) < n)
    {
        Vec v{u(rng), u(rng), u(rng)};
        double l = dot(v, v);
        switch (kind)
        {
            case CLOUD_SPHERE:
                if (l < 0.01 || l > 1) continue;
                l = std::sqrt(l);
                v = {v.x / l, v.y / l, v.z / l};
                break;
            case CLOUD_CUBE:
                break;
            case CLOUD_BALL:
                if (l > 1) continue;
                break;
            case CLOUD_DISC:
                if (v.x * v.x + v.y * v.y > 1) continue;
                v.z = 0.25;
                break;
        }
        out.push_back(v);
    }
    return out;
}
} // namespace hkReferenceHull

// Independent reference hulls for the hull builder's tests and benchmark, in double precision and by
// other methods than the builder's: brute-force facets (every triple whose plane has all points on one
// side) for small sets, and an incremental hull with conflict lists (each outside point remembers one
// face it sees) for large ones. Beside them the seeded sample clouds the tests and the benchmark share,
// and a comparison of a built hull (triangles and planes) with the reference in units of the input's
// extent.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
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

// The largest side of the points' bounding box (0 for one point).
inline double extentOf(const std::vector<Vec>& p)
{
    if (p.empty()) return 0;
    Vec lo = p[0], hi = p[0];
    for (const Vec& v : p)
    {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    return std::max(hi.x - lo.x, std::max(hi.y - lo.y, hi.z - lo.z));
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

// The hull of a point set: its dimension (0 point, 1 segment, 2 flat, 3 solid), its extreme points (for
// a solid the corners of its faces, for a flat set the corners of its outline, for a segment its ends),
// its triangles (solid only; counter-clockwise from outside) and its volume.
struct Hull
{
    int dimension = 0;
    std::vector<int> vertices; // indices into the points, ascending
    std::vector<std::array<int, 3>> faces;
    double volume = 0;
};

namespace detail
{
inline Vec normalised(const Vec& v)
{
    const double l = std::sqrt(dot(v, v));
    return l > 0 ? Vec{v.x / l, v.y / l, v.z / l} : v;
}

// Corners of the convex outline of coplanar points, by a monotone chain in the plane's frame;
// points on an outline edge are left out.
inline std::vector<int> planarOutline(const std::vector<Vec>& p, const Vec& origin, const Vec& normal,
                                      double eps)
{
    const Vec n = normalised(normal);
    const Vec u = normalised(std::fabs(n.x) < 0.9 ? cross(n, Vec{1, 0, 0}) : cross(n, Vec{0, 1, 0}));
    const Vec w = cross(n, u);
    struct P
    {
        double a, b;
        int id;
    };
    std::vector<P> q;
    for (size_t i = 0; i < p.size(); ++i)
    {
        const Vec r = sub(p[i], origin);
        q.push_back({dot(r, u), dot(r, w), int(i)});
    }
    std::sort(q.begin(), q.end(),
              [](const P& x, const P& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
    auto cr = [](const P& o, const P& x, const P& y)
    { return (x.a - o.a) * (y.b - o.b) - (x.b - o.b) * (y.a - o.a); };
    // A corner stays when it turns by more than eps (an area) relative to its two sides.
    auto turns = [&](const P& o, const P& x, const P& y)
    {
        const double c = cr(o, x, y);
        const double lx = std::hypot(x.a - o.a, x.b - o.b), ly = std::hypot(y.a - x.a, y.b - x.b);
        return c > eps * std::max(lx, ly);
    };
    std::vector<P> h(2 * q.size() + 1);
    size_t k = 0;
    for (size_t i = 0; i < q.size(); ++i)
    {
        while (k >= 2 && !turns(h[k - 2], h[k - 1], q[i])) --k;
        h[k++] = q[i];
    }
    for (size_t i = q.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && !turns(h[k - 2], h[k - 1], q[i - 1])) --k;
        h[k++] = q[i - 1];
    }
    std::vector<int> out;
    for (size_t i = 0; i + 1 < k; ++i) out.push_back(h[i].id);
    return out;
}
} // namespace detail

// Incremental hull in double precision over the points in a seeded random order. A point sees a face
// when it lies more than a rounding bound above it; each point outside the current hull keeps one face
// it sees, and the points of removed faces look for a face among the new ones (or, failing that, among
// all faces), so that a point is tested against every face only when it must be.
inline Hull incrementalHull(const std::vector<Vec>& input)
{
    Hull out;
    const int n = int(input.size());
    if (n == 0) return out;
    // Work about the first point so that far clouds keep their precision.
    std::vector<Vec> p(input.size());
    for (int i = 0; i < n; ++i) p[size_t(i)] = sub(input[size_t(i)], input[0]);
    const double s = std::max(scaleOf(p), 1e-300);
    // Distances below this are rounding: points closer to a face's plane lie on it.
    const double distEps = 1e-12 * s;

    // Extremes: the farthest from the first point, the farthest from their line, the farthest from their
    // plane.
    int a = 0, b = -1, c = -1, d = -1;
    double best = 0;
    for (int i = 0; i < n; ++i)
        if (dot(p[size_t(i)], p[size_t(i)]) > best)
        {
            best = dot(p[size_t(i)], p[size_t(i)]);
            b = i;
        }
    if (b < 0 || std::sqrt(best) <= distEps)
    {
        out.vertices = {0};
        return out;
    }
    const Vec ab = detail::normalised(p[size_t(b)]);
    best = 0;
    for (int i = 0; i < n; ++i)
    {
        const Vec cr = cross(ab, p[size_t(i)]);
        if (dot(cr, cr) > best)
        {
            best = dot(cr, cr);
            c = i;
        }
    }
    if (c < 0 || std::sqrt(best) <= distEps)
    {
        // A segment: the points of smallest and largest projection.
        int lo = 0, hi = 0;
        for (int i = 0; i < n; ++i)
        {
            if (dot(p[size_t(i)], ab) < dot(p[size_t(lo)], ab)) lo = i;
            if (dot(p[size_t(i)], ab) > dot(p[size_t(hi)], ab)) hi = i;
        }
        out.dimension = 1;
        out.vertices = {std::min(lo, hi), std::max(lo, hi)};
        return out;
    }
    const Vec normal = detail::normalised(cross(p[size_t(b)], p[size_t(c)]));
    best = 0;
    for (int i = 0; i < n; ++i)
        if (std::fabs(dot(normal, p[size_t(i)])) > best)
        {
            best = std::fabs(dot(normal, p[size_t(i)]));
            d = i;
        }
    if (d < 0 || best <= distEps)
    {
        out.dimension = 2;
        out.vertices = detail::planarOutline(p, p[0], normal, distEps);
        std::sort(out.vertices.begin(), out.vertices.end());
        return out;
    }
    out.dimension = 3;

    struct Face
    {
        int v[3];
        Vec n; // unit normal
        double off;
        bool alive;
        std::vector<int> conflicts;
    };
    std::vector<Face> faces;
    std::unordered_map<std::uint64_t, int> edgeFace; // directed edge (from, to) -> face
    auto key = [](int from, int to)
    { return (std::uint64_t(std::uint32_t(from)) << 32) | std::uint32_t(to); };
    auto above = [&](const Face& f, int i) { return dot(f.n, p[size_t(i)]) + f.off > distEps; };
    auto addFace = [&](int x, int y, int z)
    {
        Face f;
        f.v[0] = x;
        f.v[1] = y;
        f.v[2] = z;
        f.n = detail::normalised(cross(sub(p[size_t(y)], p[size_t(x)]), sub(p[size_t(z)], p[size_t(x)])));
        f.off = -dot(f.n, p[size_t(x)]);
        f.alive = true;
        const int id = int(faces.size());
        for (int k = 0; k < 3; ++k) edgeFace[key(f.v[k], f.v[(k + 1) % 3])] = id;
        faces.push_back(std::move(f));
        return id;
    };
    if (dot(normal, p[size_t(d)]) > 0) std::swap(b, c); // d below the face a, b, c
    addFace(a, b, c);
    addFace(a, d, b);
    addFace(b, d, c);
    addFace(c, d, a);

    std::vector<int> order;
    for (int i = 0; i < n; ++i)
        if (i != a && i != b && i != c && i != d) order.push_back(i);
    std::mt19937 rng(12345);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> conflict(size_t(n), -1);
    auto assign = [&](int i, int firstFace)
    {
        for (int f = firstFace; f < int(faces.size()); ++f)
            if (faces[size_t(f)].alive && above(faces[size_t(f)], i))
            {
                conflict[size_t(i)] = f;
                faces[size_t(f)].conflicts.push_back(i);
                return true;
            }
        return false;
    };
    for (int i : order) assign(i, 0);

    std::vector<int> visible, stack, orphans;
    std::vector<std::pair<int, int>> horizon;
    std::vector<int> stamp;
    for (int i : order)
    {
        const int start = conflict[size_t(i)];
        if (start < 0 || !faces[size_t(start)].alive) continue;
        stamp.resize(faces.size(), -1);
        visible.clear();
        stack.assign(1, start);
        stamp[size_t(start)] = i;
        while (!stack.empty())
        {
            const int f = stack.back();
            stack.pop_back();
            visible.push_back(f);
            for (int k = 0; k < 3; ++k)
            {
                const int g = edgeFace[key(faces[size_t(f)].v[(k + 1) % 3], faces[size_t(f)].v[k])];
                if (stamp[size_t(g)] == i || !above(faces[size_t(g)], i)) continue;
                stamp[size_t(g)] = i;
                stack.push_back(g);
            }
        }
        horizon.clear();
        for (int f : visible)
            for (int k = 0; k < 3; ++k)
            {
                const int from = faces[size_t(f)].v[k], to = faces[size_t(f)].v[(k + 1) % 3];
                if (stamp[size_t(edgeFace[key(to, from)])] != i) horizon.push_back({from, to});
            }
        orphans.clear();
        for (int f : visible)
        {
            Face& face = faces[size_t(f)];
            face.alive = false;
            for (int k = 0; k < 3; ++k) edgeFace.erase(key(face.v[k], face.v[(k + 1) % 3]));
            for (int q : face.conflicts)
                if (q != i) orphans.push_back(q);
            face.conflicts.clear();
            face.conflicts.shrink_to_fit();
        }
        const int firstNew = int(faces.size());
        for (const auto& e : horizon) addFace(e.first, e.second, i);
        conflict[size_t(i)] = -1;
        for (int q : orphans)
        {
            conflict[size_t(q)] = -1;
            if (!assign(q, firstNew)) assign(q, 0);
        }
    }

    std::vector<char> used(size_t(n), 0);
    for (const Face& f : faces)
    {
        if (!f.alive) continue;
        out.faces.push_back({f.v[0], f.v[1], f.v[2]});
        for (int k = 0; k < 3; ++k) used[size_t(f.v[k])] = 1;
        out.volume += orient(p[0], p[size_t(f.v[0])], p[size_t(f.v[1])], p[size_t(f.v[2])]);
    }
    out.volume /= 6.0;
    for (int i = 0; i < n; ++i)
        if (used[size_t(i)]) out.vertices.push_back(i);
    // Corners of flat regions that lie on an edge of the region's outline carry no volume; they stay,
    // since a check of missing corners measures how far each lies outside the others' hull.
    return out;
}

// The volume of the points' hull, 0 for a flat or smaller set.
inline double incrementalVolume(const std::vector<Vec>& p)
{
    return incrementalHull(p).volume;
}

// A rotation matrix from a seeded unit quaternion (uniform over rotations).
inline void seededRotation(std::mt19937& rng, double r[3][3])
{
    std::normal_distribution<double> gauss;
    double q[4] = {gauss(rng), gauss(rng), gauss(rng), gauss(rng)};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= length;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
}

// Seeded sample clouds of unit scale.
enum Cloud
{
    CLOUD_SPHERE,   // on the unit sphere
    CLOUD_CUBE,     // inside the cube [-1, 1]^3
    CLOUD_BALL,     // inside the unit ball
    CLOUD_DISC,     // inside the unit disc of the plane z = 0.25 (flat)
    CLOUD_CYLINDER, // unit radius, z in [-1, 1]: a third on each cap (uniform by area), a third on the side
    CLOUD_CUBE_SURFACE, // on the faces of the cube [-1, 1]^3, uniform by area
    CLOUD_SLAB,         // inside [-1, 1]^2 x [-1e-3, 1e-3]
    CLOUD_TILTED_SLAB,  // the slab turned about (1, 2, 3) by 0.7 radians
    CLOUD_BICONE,       // the unit circle of the plane z = 0 and the apexes (0, 0, 1) and (0, 0, -1)
    CLOUD_CONE,         // the apex (0, 0, 1), half on the side over the unit disc at z = -1, half on the disc
    CLOUD_KINDS
};

inline const char* cloudName(Cloud kind)
{
    static const char* names[CLOUD_KINDS] = {"sphere",       "cube", "ball",        "disc",   "cylinder",
                                             "cube surface", "slab", "tilted slab", "bicone", "cone"};
    return names[kind];
}

// n points of the cloud, each coordinate multiplied by scale.
inline std::vector<Vec> makeCloud(Cloud kind, int n, unsigned seed, double scale = 1.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double twoPi = 6.283185307179586;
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
            case CLOUD_CYLINDER:
            {
                const double angle = (v.x + 1) * 0.5 * twoPi;
                const int part = int(out.size() % 3);
                if (part == 2)
                    v = {std::cos(angle), std::sin(angle), v.z};
                else
                {
                    const double r = std::sqrt((v.y + 1) * 0.5);
                    v = {r * std::cos(angle), r * std::sin(angle), part == 0 ? 1.0 : -1.0};
                }
                break;
            }
            case CLOUD_CUBE_SURFACE:
            {
                const int face = int((v.z + 1) * 3) % 6;
                const double side = face & 1 ? 1.0 : -1.0;
                if (face / 2 == 0) v = {side, v.x, v.y};
                if (face / 2 == 1) v = {v.x, side, v.y};
                if (face / 2 == 2) v = {v.x, v.y, side};
                break;
            }
            case CLOUD_BICONE:
            {
                // The apexes first: each is a vertex shared by a face on every circle point.
                const double angle = (v.x + 1) * 0.5 * twoPi;
                v = out.size() < 2 ? Vec{0, 0, out.empty() ? 1.0 : -1.0}
                                   : Vec{std::cos(angle), std::sin(angle), 0};
                break;
            }
            case CLOUD_CONE:
            {
                const double angle = (v.x + 1) * 0.5 * twoPi, h = (v.y + 1) * 0.5;
                const double r = out.size() % 2 ? 1 - h : std::sqrt(h);
                v = out.empty()
                        ? Vec{0, 0, 1}
                        : Vec{r * std::cos(angle), r * std::sin(angle), out.size() % 2 ? 1 - 2 * h : -1};
                break;
            }
            case CLOUD_SLAB:
            case CLOUD_TILTED_SLAB:
                v.z *= 1e-3;
                if (kind == CLOUD_TILTED_SLAB)
                {
                    // Rodrigues' rotation about the unit axis k by 0.7 radians.
                    const Vec k = detail::normalised(Vec{1, 2, 3});
                    const double cs = std::cos(0.7), sn = std::sin(0.7);
                    const Vec kv = cross(k, v);
                    const double kd = dot(k, v) * (1 - cs);
                    v = {v.x * cs + kv.x * sn + k.x * kd, v.y * cs + kv.y * sn + k.y * kd,
                         v.z * cs + kv.z * sn + k.z * kd};
                }
                break;
            default:
                break;
        }
        out.push_back({v.x * scale, v.y * scale, v.z * scale});
    }
    return out;
}

// How a built hull (vertices, triangles counter-clockwise from outside, planes n.p + w < 0 inside)
// compares with the points it was built from, every distance in units of the points' extent.
struct Comparison
{
    double outsidePlanes = 0;  // largest distance of an input point outside an output plane
    double outsideFaces = 0;   // largest distance of an input point outside a hull triangle's plane
    double looseFaces = 0;     // largest distance of a hull triangle's corner from the nearest plane
    double loosePlanes = 0;    // largest distance of a plane from its nearest hull vertex
    double missingVertex = 0;  // largest distance outside the built hull of a reference vertex it lacks
    int foreignVertices = 0;   // hull vertices that are not input points
    double volumeError = 0;    // |volume - reference| / reference (absolute in extent^3 for no volume)
    int referenceVertices = 0; // the reference hull's vertex count
    int referenceDimension = 0;
};

// Float hull data as plain arrays so that this header needs nothing of the library.
struct BuiltHull
{
    std::vector<Vec> vertices;
    std::vector<std::array<int, 3>> triangles;
    std::vector<std::array<double, 4>> planes;
};

inline double meshVolume(const BuiltHull& h)
{
    double v = 0;
    if (h.vertices.empty()) return 0;
    const Vec o = h.vertices[0];
    for (const auto& t : h.triangles)
        v += orient(o, h.vertices[size_t(t[0])], h.vertices[size_t(t[1])], h.vertices[size_t(t[2])]);
    return v / 6.0;
}

inline Comparison compare(const std::vector<Vec>& points, const BuiltHull& built, const Hull& reference)
{
    Comparison c;
    const double extent = std::max(extentOf(points), 1e-300);
    c.referenceVertices = int(reference.vertices.size());
    c.referenceDimension = reference.dimension;
    // Triangle planes in double, about the first point.
    struct Plane
    {
        Vec n;
        double off;
    };
    std::vector<Plane> facePlanes;
    for (const auto& t : built.triangles)
    {
        const Vec& a = built.vertices[size_t(t[0])];
        Vec n = cross(sub(built.vertices[size_t(t[1])], a), sub(built.vertices[size_t(t[2])], a));
        const double l = std::sqrt(dot(n, n));
        if (l == 0) continue;
        n = {n.x / l, n.y / l, n.z / l};
        facePlanes.push_back({n, -dot(n, a)});
    }
    // Double-sided sheets: the two sides of a face cancel and bound nothing; outside them is measured
    // against the planes only.
    const bool solid = reference.dimension == 3;
    for (const Vec& p : points)
    {
        for (const auto& q : built.planes)
            c.outsidePlanes =
                std::max(c.outsidePlanes, (q[0] * p.x + q[1] * p.y + q[2] * p.z + q[3]) / extent);
        if (solid)
            for (const Plane& f : facePlanes)
                c.outsideFaces = std::max(c.outsideFaces, (dot(f.n, p) + f.off) / extent);
    }
    // Tight planes: every triangle on some plane, a vertex on every plane.
    for (const auto& t : built.triangles)
    {
        double bestPlane = 1e300;
        for (const auto& q : built.planes)
        {
            double worst = 0;
            for (int k = 0; k < 3; ++k)
            {
                const Vec& v = built.vertices[size_t(t[size_t(k)])];
                worst = std::max(worst, std::fabs(q[0] * v.x + q[1] * v.y + q[2] * v.z + q[3]));
            }
            bestPlane = std::min(bestPlane, worst);
        }
        if (!built.planes.empty()) c.looseFaces = std::max(c.looseFaces, bestPlane / extent);
    }
    for (const auto& q : built.planes)
    {
        double nearest = 1e300;
        for (const Vec& v : built.vertices)
            nearest = std::min(nearest, std::fabs(q[0] * v.x + q[1] * v.y + q[2] * v.z + q[3]));
        c.loosePlanes = std::max(c.loosePlanes, nearest / extent);
    }
    // Hull vertices among the input points (exactly, as floats widened to double).
    std::vector<Vec> sorted = points;
    auto less = [](const Vec& x, const Vec& y)
    { return x.x < y.x || (x.x == y.x && (x.y < y.y || (x.y == y.y && x.z < y.z))); };
    std::sort(sorted.begin(), sorted.end(), less);
    for (const Vec& v : built.vertices)
    {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), v, less);
        if (it == sorted.end() || it->x != v.x || it->y != v.y || it->z != v.z) ++c.foreignVertices;
    }
    std::vector<Vec> builtSorted = built.vertices;
    std::sort(builtSorted.begin(), builtSorted.end(), less);
    for (int r : reference.vertices)
    {
        const Vec& v = points[size_t(r)];
        auto it = std::lower_bound(builtSorted.begin(), builtSorted.end(), v, less);
        if (it != builtSorted.end() && it->x == v.x && it->y == v.y && it->z == v.z) continue;
        // Missing: how far outside the built hull (its triangles for a solid, its planes otherwise).
        double out = 0;
        if (solid && !facePlanes.empty())
        {
            out = -1e300;
            for (const Plane& f : facePlanes) out = std::max(out, dot(f.n, v) + f.off);
        }
        else
            for (const auto& q : built.planes)
                out = std::max(out, q[0] * v.x + q[1] * v.y + q[2] * v.z + q[3]);
        c.missingVertex = std::max(c.missingVertex, out / extent);
    }
    const double volume = meshVolume(built);
    c.volumeError = reference.volume > 0 ? std::fabs(volume - reference.volume) / reference.volume
                                         : std::fabs(volume) / (extent * extent * extent);
    return c;
}
} // namespace hkReferenceHull

// Triangle meshes for the MOPP tests and benchmarks: seeded grids, soups, strips; a mediator that presents
// them to the compiler; brute-force box and ray answers to compare the walkers with.
#pragma once

#include "physics/collide/mopp/hkpMoppMediator.h"
#include "physics/collide/mopp/machine/hkpMoppPrimitiveCaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

struct hkMoppTestMesh
{
    std::vector<float> vertices; // x, y, z per vertex
    std::vector<int> triangles;  // three vertex indices per triangle
    std::vector<hkUint32> keys;  // the key of each triangle
    std::unordered_map<hkUint32, int> keyToTriangle;

    int numTriangles() const { return int(triangles.size() / 3); }
    const float* vertex(int t, int corner) const { return &vertices[3 * triangles[3 * t + corner]]; }

    // Keys first + i * stride (a subpart-like high part makes them large and sparse).
    void setKeys(hkUint32 first = 0, hkUint32 stride = 1)
    {
        keys.resize(numTriangles());
        keyToTriangle.clear();
        for (int i = 0; i < numTriangles(); ++i)
        {
            keys[i] = first + hkUint32(i) * stride;
            keyToTriangle[keys[i]] = i;
        }
    }
    int triangleOfKey(hkUint32 key) const
    {
        auto it = keyToTriangle.find(key);
        return it == keyToTriangle.end() ? -1 : it->second;
    }
    void box(int t, float* mn, float* mx) const
    {
        for (int k = 0; k < 3; ++k)
        {
            mn[k] = std::min({vertex(t, 0)[k], vertex(t, 1)[k], vertex(t, 2)[k]});
            mx[k] = std::max({vertex(t, 0)[k], vertex(t, 1)[k], vertex(t, 2)[k]});
        }
    }
    int addVertex(float x, float y, float z)
    {
        vertices.push_back(x);
        vertices.push_back(y);
        vertices.push_back(z);
        return int(vertices.size() / 3 - 1);
    }
    void addTriangle(int a, int b, int c)
    {
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
    }

    // A terrain of nx by nz cells of the given size, two triangles per cell, heights from the seed.
    static hkMoppTestMesh grid(int nx, int nz, float cell, float height, unsigned seed, float ox = 0,
                               float oz = 0)
    {
        hkMoppTestMesh m;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> h(0.0f, height);
        for (int z = 0; z <= nz; ++z)
            for (int x = 0; x <= nx; ++x) m.addVertex(ox + x * cell, h(rng), oz + z * cell);
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x)
            {
                const int a = z * (nx + 1) + x;
                m.addTriangle(a, a + 1, a + nx + 1);
                m.addTriangle(a + 1, a + nx + 2, a + nx + 1);
            }
        m.setKeys();
        return m;
    }

    // Triangles of random size (up to maxSize) anywhere in a cube of the given edge.
    static hkMoppTestMesh soup(int n, float edge, float maxSize, unsigned seed)
    {
        hkMoppTestMesh m;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(0.0f, edge);
        std::uniform_real_distribution<float> off(-maxSize, maxSize);
        for (int i = 0; i < n; ++i)
        {
            const float x = pos(rng), y = pos(rng), z = pos(rng);
            const int a = m.addVertex(x, y, z);
            const int b = m.addVertex(x + off(rng), y + off(rng), z + off(rng));
            const int c = m.addVertex(x + off(rng), y + off(rng), z + off(rng));
            m.addTriangle(a, b, c);
        }
        m.setKeys();
        return m;
    }

    // A long thin strip along x.
    static hkMoppTestMesh strip(int n, float length, float width)
    {
        hkMoppTestMesh m;
        const float step = length / float(n);
        for (int i = 0; i <= n; ++i)
        {
            m.addVertex(i * step, 0.0f, 0.0f);
            m.addVertex(i * step, 0.0f, width);
        }
        for (int i = 0; i < n; ++i)
        {
            const int a = 2 * i;
            if (i & 1)
                m.addTriangle(a, a + 2, a + 1);
            else
                m.addTriangle(a + 1, a + 2, a + 3);
        }
        m.setKeys();
        return m;
    }
};

// Presents a test mesh to the compiler.
class hkMoppTestMediator : public hkpMoppMediator
{
public:
    explicit hkMoppTestMediator(const hkMoppTestMesh& mesh) : m_mesh(mesh) {}
    void prepare(const hkVector4*, int) override {}
    int primitiveCount() override { return m_mesh.numTriangles(); }
    hkUint32 listPrimitives(hkpMoppCompilerPrimitive* records) override
    {
        for (int i = 0; i < m_mesh.numTriangles(); ++i)
        {
            records[i].m_primitiveKey = m_mesh.keys[i];
            records[i].m_index = hkUint32(i);
            records[i].m_extentMin = records[i].m_extentMax = 0.0f;
        }
        return 0xFFFFFFFFu;
    }
    void project(const hkVector4& d, int t, hkReal& lo, hkReal& hi) const
    {
        lo = 3.4e38f;
        hi = -3.4e38f;
        for (int c = 0; c < 3; ++c)
        {
            const float* v = m_mesh.vertex(t, c);
            const hkReal p = v[0] * d(0) + v[1] * d(1) + v[2] * d(2);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
    }
    void measureAlong(const hkVector4& d, int, hkpMoppCompilerPrimitive* records, int count, hkReal& outMin,
                      hkReal& outMax) override
    {
        outMin = 3.4e38f;
        outMax = -3.4e38f;
        for (int i = 0; i < count; ++i)
        {
            project(d, int(records[i].m_index), records[i].m_extentMin, records[i].m_extentMax);
            outMin = std::min(outMin, records[i].m_extentMin);
            outMax = std::max(outMax, records[i].m_extentMax);
        }
    }
    void rangeAlong(const hkVector4& d, int, const hkpMoppCompilerPrimitive* records, int count,
                    hkReal& outMin, hkReal& outMax) override
    {
        outMin = 3.4e38f;
        outMax = -3.4e38f;
        for (int i = 0; i < count; ++i)
        {
            hkReal lo, hi;
            project(d, int(records[i].m_index), lo, hi);
            outMin = std::min(outMin, lo);
            outMax = std::max(outMax, hi);
        }
    }
    int primitiveProperties(const hkpMoppCompilerPrimitive&, hkUint32* out) override
    {
        out[0] = 0;
        return 1;
    }

private:
    const hkMoppTestMesh& m_mesh;
};

namespace hkMoppTest
{
// Keys of the triangles whose boxes overlap [mn, mx], sorted.
inline std::vector<hkUint32> bruteBox(const hkMoppTestMesh& m, const float* mn, const float* mx)
{
    std::vector<hkUint32> out;
    for (int t = 0; t < m.numTriangles(); ++t)
    {
        float a[3], b[3];
        m.box(t, a, b);
        if (a[0] <= mx[0] && b[0] >= mn[0] && a[1] <= mx[1] && b[1] >= mn[1] && a[2] <= mx[2] &&
            b[2] >= mn[2])
            out.push_back(m.keys[t]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fraction along from -> to where the segment meets the triangle (both sides), or -1.
inline float rayTriangle(const hkMoppTestMesh& m, int t, const float* from, const float* to)
{
    const float* a = m.vertex(t, 0);
    const float* b = m.vertex(t, 1);
    const float* c = m.vertex(t, 2);
    double e1[3], e2[3], d[3], s[3];
    for (int k = 0; k < 3; ++k)
    {
        e1[k] = double(b[k]) - a[k];
        e2[k] = double(c[k]) - a[k];
        d[k] = double(to[k]) - from[k];
        s[k] = double(from[k]) - a[k];
    }
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                         d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-18) return -1.0f;
    const double inv = 1.0 / det;
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0.0 || u > 1.0) return -1.0f;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                         s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0.0 || u + v > 1.0) return -1.0f;
    const double f = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    if (f < 0.0 || f > 1.0) return -1.0f;
    return float(f);
}

// Casts the ray against the triangles the walker hands over; keeps the closest.
class RayCaster : public hkpMoppPrimitiveCaster
{
public:
    RayCaster(const hkMoppTestMesh& m, const float* from, const float* to) : m_mesh(m), m_from(from), m_to(to)
    {
    }
    hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
    {
        ++m_visited;
        const int t = m_mesh.triangleOfKey(key);
        if (t < 0)
        {
            ++m_unknownKeys;
            return earlyOut;
        }
        const float f = rayTriangle(m_mesh, t, m_from, m_to);
        if (f >= 0.0f && f < earlyOut)
        {
            m_key = key;
            return f;
        }
        return earlyOut;
    }
    const hkMoppTestMesh& m_mesh;
    const float* m_from;
    const float* m_to;
    hkUint32 m_key = 0xFFFFFFFFu;
    int m_visited = 0;
    int m_unknownKeys = 0;
};

// For meshes whose keys are their triangle indices: casts the ray against the triangles the walker hands
// over without a key lookup, keeps the closest and counts them. With testTriangles false it only counts
// (to time a walk without its triangle tests).
struct IndexRayCaster : hkpMoppPrimitiveCaster
{
    const hkMoppTestMesh* mesh = nullptr;
    const float* from = nullptr;
    const float* to = nullptr;
    bool testTriangles = true;
    long tested = 0;
    hkReal castPrimitive(hkUint32 key, hkReal earlyOut) override
    {
        ++tested;
        if (!testTriangles) return earlyOut;
        const float f = rayTriangle(*mesh, int(key), from, to);
        return (f >= 0.0f && f < earlyOut) ? f : earlyOut;
    }
};

// The closest hit over every triangle: fraction (or 2 for none) and key.
inline float bruteRay(const hkMoppTestMesh& m, const float* from, const float* to, hkUint32& key)
{
    float best = 2.0f;
    key = 0xFFFFFFFFu;
    for (int t = 0; t < m.numTriangles(); ++t)
    {
        const float f = rayTriangle(m, t, from, to);
        if (f >= 0.0f && f < best)
        {
            best = f;
            key = m.keys[t];
        }
    }
    return best;
}
} // namespace hkMoppTest

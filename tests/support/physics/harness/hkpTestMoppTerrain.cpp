/*
 * Builds a seeded, wavy triangle grid and wraps it in an extended mesh with a MOPP tree on top.
 * The constructor draws the waves first, because fieldAt reads them while the vertices are
 * sampled, and fills both arrays before it hands their raw pointers to the mesh. Height and corner
 * queries read those same arrays, so they agree with the triangles rather than with the smooth
 * field.
 */
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <cmath>
#include <random>

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"

hkpTestMoppTerrain::hkpTestMoppTerrain(const Options& options) : m_options(options)
{
    std::mt19937 rng(options.m_seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int w = 0; w < 3; ++w)
    {
        const float a = 6.2831853f * u(rng);
        m_direction[w][0] = std::cos(a);
        m_direction[w][1] = std::sin(a);
        m_phase[w] = 6.2831853f * u(rng);
    }

    const int n = options.m_cells;
    const float cell = 2.0f * options.m_halfSize / float(n);
    // Four floats per vertex: 16 cells per side give 17 * 17 vertices, 1156 floats.
    m_vertices.reserve(size_t(n + 1) * size_t(n + 1) * 4);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const float x = -options.m_halfSize + float(i) * cell;
            const float y = -options.m_halfSize + float(j) * cell;
            m_vertices.insert(m_vertices.end(), {x, y, fieldAt(x, y), 0.0f});
        }
    m_indices.reserve(size_t(n) * size_t(n) * 6);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // With n = 16, cell (0, 0) has corners a = 0, b = 1, c = 17 and d = 18.
            const unsigned a = unsigned(j * (n + 1) + i), b = a + 1, c = a + unsigned(n + 1), d = c + 1;
            m_indices.insert(m_indices.end(), {a, b, d, a, d, c}); // anticlockwise seen from +z
        }

    m_mesh = new hkpExtendedMeshShape(options.m_triangleRadius);
    hkpExtendedMeshShape::TrianglesSubpart part;
    // The count comes from m_indices, which must be full by now.
    part.m_numTriangleShapes = getNumTriangles();
    part.m_vertexBase = m_vertices.data();
    part.m_vertexStriding = 4 * sizeof(float);
    part.m_numVertices = int(m_vertices.size() / 4);
    part.m_indexBase = m_indices.data();
    part.m_indexStriding = 3 * sizeof(unsigned);
    part.m_stridingType = hkpExtendedMeshShape::INDICES_INT32;
    part.m_materialIndexStridingType = hkpExtendedMeshShape::MATERIAL_INDICES_INT8;
    part.m_numMaterials = 1;
    m_mesh->addTrianglesSubpart(part);

    // Unchunked code, so that the tree hands out the mesh's own shape keys.
    hkpMoppCompilerSettings settings;
    settings.enableChunks = 0;
    settings.useCachedMediator = 0;
    if (hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(m_mesh, settings))
    {
        m_tree = new hkpMoppBvTreeShape(m_mesh, code);
        code->removeReference();
    }
}

hkpTestMoppTerrain::Options hkpTestMoppTerrain::gridOptions(int cells, float halfSize, float amplitude,
                                                            float wavelength)
{
    Options o;
    o.m_cells = cells;
    o.m_halfSize = halfSize;
    o.m_amplitude = amplitude;
    o.m_wavelength = wavelength;
    return o;
}

hkpTestMoppTerrain::~hkpTestMoppTerrain()
{
    // The tree is null when the code could not be built. The arrays are members, so they outlive
    // both releases made here.
    if (m_tree) m_tree->removeReference();
    m_mesh->removeReference();
}

float hkpTestMoppTerrain::fieldAt(float x, float y) const
{
    const float k = 6.2831853f / m_options.m_wavelength;
    float h = 0.0f;
    for (int w = 0; w < 3; ++w)
        h += std::sin(k * (m_direction[w][0] * x + m_direction[w][1] * y) + m_phase[w]);
    // Dividing the sum of three sines by 3 keeps the height within the amplitude.
    return m_options.m_amplitude * h / 3.0f;
}

float hkpTestMoppTerrain::heightAt(float x, float y) const
{
    const int n = m_options.m_cells;
    const float cell = 2.0f * m_options.m_halfSize / float(n);
    const float fx = (x + m_options.m_halfSize) / cell, fy = (y + m_options.m_halfSize) / cell;
    int i = int(std::floor(fx)), j = int(std::floor(fy));
    // The clamp puts the far edge into the last cell: with n = 16, fx = 16 gives i = 15 and s = 1.
    // Points outside the grid extend the plane of a border triangle.
    i = i < 0 ? 0 : i >= n ? n - 1 : i;
    j = j < 0 ? 0 : j >= n ? n - 1 : j;
    const float s = fx - float(i), t = fy - float(j);
    auto z = [&](int di, int dj) { return m_vertices[size_t(((j + dj) * (n + 1) + i + di) * 4 + 2)]; };
    // The cell's diagonal runs from (0, 0) to (1, 1): below it the triangle (a, b, d), above it (a, d, c).
    if (s >= t) return z(0, 0) + s * (z(1, 0) - z(0, 0)) + t * (z(1, 1) - z(1, 0));
    // For s = 0.25, t = 0.75 this climbs 0.75 of the way from (0, 0) to (0, 1), then adds 0.25 of
    // the edge to (1, 1). On the diagonal both formulas agree.
    return z(0, 0) + t * (z(0, 1) - z(0, 0)) + s * (z(1, 1) - z(0, 1));
}

void hkpTestMoppTerrain::getTriangle(int t, hkVector4* out) const
{
    for (int k = 0; k < 3; ++k)
    {
        const float* v = &m_vertices[size_t(m_indices[size_t(3 * t + k)]) * 4];
        out[k].set(v[0], v[1], v[2], 0.0f);
    }
}

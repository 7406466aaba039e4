/*
 * Builds a flat grid of triangles in the xy plane, with an optional gap, fold and holes, and hands
 * it out as raw arrays. The constructor does all the work: it lays out the x positions of the
 * vertex columns, writes the vertex rows from them, then indexes two triangles for each kept cell.
 * makeSubpart and getTriangle only read the finished arrays, and both tell the index width by
 * whether m_indices16 is empty.
 */
#include "tests/support/physics/mesh/hkTestMeshes.h"

#include <algorithm>
#include <cmath>

hkTestGridMesh::hkTestGridMesh(const Options& o)
    : m_nx(o.nx), m_ny(o.ny), m_vertexStrideFloats(o.vertexStrideFloats)
{
    // Vertex columns: a gap column gets its right-hand vertices twice, the copy one cell further on.
    std::vector<float> columnX;
    // Each cell looks up its own left and right column, so the cells beside a gap can use
    // different columns at the same grid line.
    std::vector<int> columnOfCellLeft(o.nx), columnOfCellRight(o.nx);
    float x = 0.0f;
    for (int c = 0; c <= o.nx; ++c)
    {
        columnX.push_back(x);
        if (c < o.nx) columnOfCellLeft[c] = int(columnX.size()) - 1;
        if (c > 0) columnOfCellRight[c - 1] = int(columnX.size()) - 1;
        // With cell 1, gapColumn 1 and gapWidth 1, x = 2 is pushed as the right side of cell
        // column 1, then x = 3 as the left side of cell column 2. A gap after the last column is
        // ignored, as no cell follows it.
        if (c == o.gapColumn + 1 && o.gapColumn >= 0 && c < o.nx)
        {
            x += o.gapWidth;
            columnX.push_back(x);
            columnOfCellLeft[c] = int(columnX.size()) - 1;
        }
        x += o.cell;
    }
    const float foldX =
        o.foldColumn >= 0 ? columnX[std::min<size_t>(size_t(o.foldColumn), columnX.size() - 1)] : 0;
    const int numColumns = int(columnX.size());
    for (int j = 0; j <= o.ny; ++j)
    {
        for (int c = 0; c < numColumns; ++c)
        {
            float px = columnX[c], pz = 0.0f;
            if (o.foldColumn >= 0 && px > foldX)
            {
                // The distance from the fold line is kept: a vertex 2 beyond it, folded by a
                // quarter turn, ends at x = foldX and z = -2. Vertices on the line itself do not
                // move.
                const double d = px - foldX;
                px = float(foldX + d * std::cos(o.foldAngle));
                pz = float(-d * std::sin(o.foldAngle));
            }
            m_vertices.push_back(px);
            m_vertices.push_back(float(j) * o.cell);
            m_vertices.push_back(pz);
            for (int k = 3; k < o.vertexStrideFloats; ++k) m_vertices.push_back(0.0f);
        }
    }
    m_numVertices = numColumns * (o.ny + 1);
    auto vid = [&](int column, int j) { return hkUint32(j * numColumns + column); };
    std::vector<hkUint32> tris;
    for (int j = 0; j < o.ny; ++j)
    {
        for (int i = 0; i < o.nx; ++i)
        {
            // A hole drops only triangles. Its vertices stay, and the triangles of later cells
            // move down by two numbers.
            if (std::find(o.holes.begin(), o.holes.end(), j * o.nx + i) != o.holes.end()) continue;
            const hkUint32 a = vid(columnOfCellLeft[i], j), b = vid(columnOfCellRight[i], j);
            const hkUint32 c = vid(columnOfCellRight[i], j + 1), d = vid(columnOfCellLeft[i], j + 1);
            // Both triangles share the diagonal from a to c. In a 4 by 4 grid without a gap, cell
            // 0 gives 0, 1, 6 and 0, 6, 5.
            tris.insert(tris.end(), {a, b, c, a, c, d});
        }
    }
    m_numTriangles = int(tris.size() / 3);
    if (o.indices16)
        for (hkUint32 t : tris) m_indices16.push_back(hkUint16(t));
    else
        m_indices32 = tris;
}

hkpExtendedMeshShape::TrianglesSubpart hkTestGridMesh::makeSubpart() const
{
    // The record points into this mesh's vectors, so the mesh must outlive it and the vectors must
    // not change meanwhile. Strides are in bytes: 4 floats make 16, and a triangle takes 6 or 12
    // bytes of indices.
    hkpExtendedMeshShape::TrianglesSubpart part;
    part.m_numTriangleShapes = m_numTriangles;
    part.m_vertexBase = m_vertices.data();
    part.m_vertexStriding = int(sizeof(float)) * m_vertexStrideFloats;
    part.m_numVertices = m_numVertices;
    if (!m_indices16.empty())
    {
        part.m_indexBase = m_indices16.data();
        part.m_indexStriding = 3 * int(sizeof(hkUint16));
        part.m_stridingType = hkpExtendedMeshShape::INDICES_INT16;
    }
    else
    {
        part.m_indexBase = m_indices32.data();
        part.m_indexStriding = 3 * int(sizeof(hkUint32));
        part.m_stridingType = hkpExtendedMeshShape::INDICES_INT32;
    }
    return part;
}

void hkTestGridMesh::getTriangle(int t, hkVector4* out) const
{
    for (int k = 0; k < 3; ++k)
    {
        const hkUint32 v = m_indices16.empty() ? m_indices32[3 * t + k] : m_indices16[3 * t + k];
        const float* p = &m_vertices[size_t(v) * m_vertexStrideFloats];
        out[k].set(p[0], p[1], p[2], 0.0f);
    }
}

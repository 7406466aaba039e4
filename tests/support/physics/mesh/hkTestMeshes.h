// Grid meshes over caller-owned arrays, as the engine hands its meshes to the extended mesh shape.
#pragma once

#include <vector>

#include "physics/collide/shape/hkpExtendedMeshShape.h"

// A grid of nx by ny cells in the xy plane (two triangles per cell, anticlockwise seen from +z). Columns
// at or beyond foldColumn are turned about the fold line x = foldColumn * cell by foldAngle (positive folds
// them down, a convex edge); cells listed in holes are left out, and gapColumn >= 0 leaves a gap of gapWidth
// after that column (its vertices are not shared with the neighbours).
struct hkTestGridMesh
{
    int m_nx = 0, m_ny = 0;
    std::vector<float> m_vertices; // m_vertexStrideFloats floats per vertex
    std::vector<hkUint16> m_indices16;
    std::vector<hkUint32> m_indices32;
    int m_vertexStrideFloats = 4;
    int m_numTriangles = 0;
    int m_numVertices = 0;

    struct Options
    {
        int nx = 4, ny = 4;
        float cell = 1.0f;
        int foldColumn = -1;
        double foldAngle = 0.0;
        int gapColumn = -1;
        float gapWidth = 1.0f;
        int vertexStrideFloats = 4;
        bool indices16 = false;
        std::vector<int> holes; // cell numbers y * nx + x
    };

    explicit hkTestGridMesh(const Options& options);

    // The subpart record over these arrays.
    hkpExtendedMeshShape::TrianglesSubpart makeSubpart() const;

    // The three vertices of triangle t, unscaled, w 0.
    void getTriangle(int t, hkVector4* out) const;
};

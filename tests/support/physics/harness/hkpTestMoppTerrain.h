// A rolling terrain as the engine builds its meshes: a grid of triangles in an extended mesh shape (32-bit
// indices, one subpart) under a MOPP tree compiled unchunked with the shape mediator. The terrain owns its
// vertex and index arrays; the heights are a smooth seeded sum of waves, so that bodies resting on it meet
// slopes in every direction.
#pragma once

#include <vector>

#include "physics/base/math/hkVector4.h"

class hkpExtendedMeshShape;
class hkpMoppBvTreeShape;

class hkpTestMoppTerrain
{
public:
    struct Options
    {
        int m_cells = 16;              // cells per side; two triangles per cell
        float m_halfSize = 8.0f;       // the grid covers |x|, |y| <= m_halfSize
        float m_amplitude = 0.2f;      // height of the waves (0: flat)
        float m_wavelength = 6.0f;     // length of the waves
        float m_triangleRadius = 0.0f; // the mesh's convex radius
        unsigned m_seed = 29;          // phases and directions of the waves
    };
    // A grid of cells x cells over |x|, |y| <= halfSize with waves of the given height and length.
    static Options gridOptions(int cells, float halfSize, float amplitude, float wavelength);

    explicit hkpTestMoppTerrain(const Options& options);
    ~hkpTestMoppTerrain();
    hkpTestMoppTerrain(const hkpTestMoppTerrain&) = delete;
    hkpTestMoppTerrain& operator=(const hkpTestMoppTerrain&) = delete;

    // The tree over the mesh (null only when the code could not be built).
    const hkpMoppBvTreeShape* getShape() const { return m_tree; }
    const hkpExtendedMeshShape* getMesh() const { return m_mesh; }

    // The surface height at (x, y), exactly as the triangles give it inside the grid.
    float heightAt(float x, float y) const;
    // The smooth field the grid samples.
    float fieldAt(float x, float y) const;

    int getNumTriangles() const { return int(m_indices.size() / 3); }
    // The three corners of triangle t (w 0).
    void getTriangle(int t, hkVector4* out) const;
    // Raw arrays: x, y, z, w per vertex; three indices per triangle.
    const std::vector<float>& getVertices() const { return m_vertices; }
    const std::vector<unsigned>& getIndices() const { return m_indices; }
    const Options& getOptions() const { return m_options; }

private:
    Options m_options;
    float m_phase[3];
    float m_direction[3][2];
    std::vector<float> m_vertices;
    std::vector<unsigned> m_indices;
    hkpExtendedMeshShape* m_mesh = nullptr;
    hkpMoppBvTreeShape* m_tree = nullptr;
};

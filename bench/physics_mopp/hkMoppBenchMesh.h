// The mesh-tree benchmarks' meshes: a terrain grid or a random soup of about n triangles, and its bounds.
#pragma once

#include "tests/physics/collide/mopp/hkMoppTestMeshes.h"

#include <algorithm>
#include <cmath>
#include <string>

struct hkMoppBenchMesh
{
    hkMoppTestMesh mesh;
    float lo[3], hi[3];

    // "grid" or "soup" of about n triangles.
    void make(const std::string& kind, int n)
    {
        if (kind == "grid")
        {
            const int side = int(std::sqrt(n / 2.0));
            mesh = hkMoppTestMesh::grid(side, side, 1.0f, 2.0f, 7);
        }
        else
        {
            const float edge = std::cbrt(float(n)) * 2.0f;
            mesh = hkMoppTestMesh::soup(n, edge, 1.0f, 8);
        }
        for (int k = 0; k < 3; ++k) lo[k] = 1e30f, hi[k] = -1e30f;
        for (size_t i = 0; i < mesh.vertices.size(); ++i)
        {
            lo[i % 3] = std::min(lo[i % 3], mesh.vertices[i]);
            hi[i % 3] = std::max(hi[i % 3], mesh.vertices[i]);
        }
    }
};

// The crate of the engine's games on the floors of the floor tests: a mesh of two triangles under the
// crate's middle or across the edge they share, or a fixed box.
#pragma once

#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

namespace hkpTestCrateFloor
{
enum FloorKind
{
    MESH_FACE, // the crate stands inside one triangle
    MESH_EDGE, // the crate stands across the edge the two triangles of the mesh share
    BOX
};

inline const char* floorName(FloorKind floor)
{
    static const char* const names[] = {"MeshFace", "MeshEdge", "Box"};
    return names[floor];
}

// By simulation type.
inline const char* worldName(int simulationType)
{
    static const char* const names[] = {"", "Discrete", "Continuous", "Multithreaded"};
    return names[simulationType];
}

// A cube of half extent 0.1 rounded by 0.05, 2 kg, of the continuous quality the engine gives the models
// it moves.
inline hkpTestTerrainWorld::Box crate(hkReal restitution = 0.0f)
{
    hkpTestTerrainWorld::Box box;
    box.m_halfExtents = hkVector4(0.1f, 0.1f, 0.1f, 0.0f);
    box.m_radius = 0.05f;
    box.m_mass = 2.0f;
    box.m_qualityType = 4;
    box.m_restitution = restitution;
    return box;
}
} // namespace hkpTestCrateFloor

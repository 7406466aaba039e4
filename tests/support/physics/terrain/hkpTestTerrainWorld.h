// A real world (z up) over a fixed MOPP terrain, with boxes dropped onto it: every agent registered, the
// terrain built as the engine builds its meshes (optionally with welding information), and the depth of
// a box's lowest corner under the surface measured from the triangles themselves.
#pragma once

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <memory>
#include <vector>

class hkpTestMtStepper;

class hkpTestTerrainWorld
{
public:
    static constexpr hkReal kDeltaTime = 1.0f / 60.0f;

    struct Options
    {
        hkpTestMoppTerrain::Options m_terrain;
        bool m_welding = false; // one-sided welding information on every triangle
        int m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
        int m_numThreads = 1; // multithreaded worlds only
        bool m_wantDeactivation = false;
        int m_solverIterations = 10;
    };

    struct Box
    {
        hkVector4 m_halfExtents = hkVector4(0.5f, 0.5f, 0.5f, 0.0f);
        hkReal m_radius = 0.0f; // convex radius around the half extents
        hkReal m_mass = 1.0f;
        int m_qualityType = 3;
        hkReal m_friction = 0.6f;
        hkReal m_restitution = 0.0f;
    };

    explicit hkpTestTerrainWorld(const Options& options);
    ~hkpTestTerrainWorld();
    hkpTestTerrainWorld(const hkpTestTerrainWorld&) = delete;
    hkpTestTerrainWorld& operator=(const hkpTestTerrainWorld&) = delete;

    // A dynamic box; the world keeps it.
    hkpRigidBody* addBox(const Box& box, const hkVector4& position, const hkQuaternion& rotation,
                         const hkVector4& velocity = hkVector4(0, 0, 0, 0));
    // A fixed box (convex radius 0, friction 0.6) beside the terrain, as a floor of another kind; the
    // world keeps it.
    hkpRigidBody* addFixedBox(const hkVector4& halfExtents, const hkVector4& position);
    // A body of any shape (a ball, a convex list); the world keeps it (the body holds its shape).
    hkpRigidBody* addBody(const hkpRigidBodyCinfo& info);
    // The centre height that puts the lowest point of the box's surface at clearance above the terrain
    // (checked at its eight corners).
    hkReal heightForClearance(const Box& box, const hkTransform& pose, hkReal clearance) const
    {
        return heightForClearance(*m_terrain, box, pose, clearance);
    }
    static hkReal heightForClearance(const hkpTestMoppTerrain& terrain, const Box& box,
                                     const hkTransform& pose, hkReal clearance);
    // How far the lowest corner of the box's surface lies under the terrain's surface (triangle radius
    // included) at its place; negative when every corner is above.
    hkReal depthUnderTerrain(const hkpRigidBody* body) const;
    // The same for a box of the given shape placed by a pose (a body of another engine, say).
    static hkReal depthUnderTerrain(const hkpTestMoppTerrain& terrain, const Box& box,
                                    const hkTransform& pose);
    // The height of the lowest point of a box's surface (convex radius included) under a pose.
    static hkReal lowestPoint(const Box& box, const hkTransform& pose);
    // The box a body was added with.
    const Box& boxOf(const hkpRigidBody* body) const;

    void step(int count = 1);

    hkpWorld* m_world;
    std::unique_ptr<hkpTestMoppTerrain> m_terrain;
    hkpRigidBody* m_ground = nullptr;
    std::vector<hkpRigidBody*> m_boxes;
    std::vector<Box> m_boxInfo;

private:
    std::vector<hkpShape*> m_shapes;
    std::vector<hkpRigidBody*> m_otherBodies;
    std::unique_ptr<hkpTestMtStepper> m_stepper;
};

// A real world (z up, 60 Hz) over one floor of either kind: a fixed box 120 x 120 x 2 m whose top is the
// plane z = 0, or a flat MOPP grid of 32 x 32 cells over +-16 m in that plane; the floor may be turned into
// a slope about the x axis. Bodies are cylinders (or any convex shape) placed in the floor's frame, with the
// inertia of the solid they describe, and measured against that frame: the lowest point of a cylinder's
// surface over the floor, its axis, its travel.
#pragma once

#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <memory>
#include <vector>

class hkpTestMtStepper;

class hkpTestFloorWorld
{
public:
    static constexpr hkReal kDeltaTime = 1.0f / 60.0f;
    static constexpr hkReal kGravity = 9.81f;

    enum Floor
    {
        FLOOR_BOX,
        FLOOR_MESH
    };

    struct Options
    {
        Floor m_floor = FLOOR_BOX;
        int m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
        int m_numThreads = 1; // multithreaded worlds only
        int m_solverIterations = 10;
        hkReal m_slope = 0.0f;    // radians about the x axis: the floor falls toward -y
        hkReal m_friction = 0.6f; // of the floor
        hkReal m_restitution = 0.0f;
        bool m_welding = false; // the mesh floor's welding information, as the engine computes it
    };

    // A cylinder along its local z axis, the centres of its end discs at z = +-m_halfLength; its flat ends
    // reach m_convexRadius further and its side m_radius + m_convexRadius from the axis.
    struct Cylinder
    {
        hkReal m_halfLength = 0.45f;
        hkReal m_radius = 0.35f;
        hkReal m_convexRadius = 0.05f;
        hkReal m_mass = 1.0f;
        hkReal m_friction = 0.6f;
        hkReal m_restitution = 0.0f;
        hkReal m_angularDamping = 0.05f; // the body's default
        int m_qualityType = 3;           // a dynamic body's default

        // Half the height of the solid, and its radius.
        hkReal outerHalfLength() const { return m_halfLength + m_convexRadius; }
        hkReal outerRadius() const { return m_radius + m_convexRadius; }
    };

    explicit hkpTestFloorWorld(const Options& options);
    ~hkpTestFloorWorld();
    hkpTestFloorWorld(const hkpTestFloorWorld&) = delete;
    hkpTestFloorWorld& operator=(const hkpTestFloorWorld&) = delete;

    // A dynamic cylinder with the inertia of a solid cylinder of its outer radius and height, placed by a
    // position and rotation in the floor's frame; the world keeps it.
    hkpRigidBody* addCylinder(const Cylinder& cylinder, const hkVector4& position,
                              const hkQuaternion& rotation = hkQuaternion::getIdentity());
    // Any shape with the given body info, placed in the floor's frame (the info's position and rotation
    // are read in that frame); the world keeps the body and takes a reference to the shape.
    hkpRigidBody* addBody(hkpShape* shape, const hkpRigidBodyCinfo& info);

    // Rotations that stand a cylinder on its end, and that lay it on its side along the floor's x axis
    // (across the slope, so that it rolls down it).
    static hkQuaternion standing() { return hkQuaternion::getIdentity(); }
    static hkQuaternion lyingAlongX();

    // The body's transform in the floor's frame.
    hkTransform floorPose(const hkpRigidBody* body) const;
    // The lowest point of the cylinder's surface over the floor's plane (double precision).
    double lowestPoint(const hkpRigidBody* cylinder) const;
    // The same for a cylinder of the given size placed by a pose in the floor's frame (a body of another
    // engine, say), and the direction of its axis there.
    static double lowestPoint(const Cylinder& cylinder, const hkTransform& floorPose);
    static hkVector4 axisOf(const hkTransform& floorPose);
    // The cylinder's axis (unit, from end A to end B) in the floor's frame.
    hkVector4 axisOf(const hkpRigidBody* cylinder) const;
    // The angle in radians between the axis now and when the body was added.
    double tilt(const hkpRigidBody* cylinder) const;
    // How far the centre moved along the floor (in its plane) since the body was added, and its height
    // above the floor's plane now.
    double drift(const hkpRigidBody* body) const;
    double height(const hkpRigidBody* body) const;

    void step(int count = 1);

    hkpWorld* m_world;
    hkpRigidBody* m_floor = nullptr;
    hkTransform m_floorTransform; // floor frame to world
    std::vector<hkpRigidBody*> m_bodies;

private:
    struct Placed
    {
        hkVector4 m_position; // in the floor's frame
        hkVector4 m_axis;
        const hkpCylinderShape* m_cylinder;
    };
    const Placed& placedOf(const hkpRigidBody* body) const;

    Options m_options;
    std::unique_ptr<hkpTestMoppTerrain> m_terrain;
    std::vector<Placed> m_placed;
    std::vector<hkpShape*> m_shapes;
    std::unique_ptr<hkpTestMtStepper> m_stepper;
};

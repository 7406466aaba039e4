// Bodies and scenes of bodies for tests and benchmarks: construction info of a box body, a field of moving
// boxes, and a plain integration of motion states that gives each body a sweep over one step.
#pragma once

#include "physics/dynamics/entity/hkpRigidBody.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"

#include <vector>

// The construction info of a box body (the shape gains no reference here) with the box's own inertia.
hkpRigidBodyCinfo hkpTestBoxBodyInfo(const hkpShape* shape, const hkVector4& halfExtents,
                                     const hkVector4& position, hkReal mass = 1.0f,
                                     int motionType = hkpMotion::MOTION_DYNAMIC);

// Moves every motion state along its velocities over dt: a sweep from the old pose to the new one.
void hkpTestIntegrateMotionStates(hkpRigidBody* const* bodies, int count, hkReal dt);

// A field of box shapes on a grid, each body with a velocity and a spin from a fixed seed; owns its bodies
// and shapes.
class hkpTestMovingBoxes
{
public:
    hkpTestMovingBoxes(int count, hkUint32 seed = 12345u, hkReal spacing = 3.0f);
    ~hkpTestMovingBoxes();
    hkpTestMovingBoxes(const hkpTestMovingBoxes&) = delete;
    hkpTestMovingBoxes& operator=(const hkpTestMovingBoxes&) = delete;

    std::vector<hkpRigidBody*> m_bodies;
    std::vector<hkpShape*> m_shapes;
};

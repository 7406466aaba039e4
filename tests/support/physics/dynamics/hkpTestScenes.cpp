/*
 * Builds box bodies and moves them along without a world. The constructor of the moving boxes
 * fills a cubic grid with boxes of pseudo-random size and velocity, and the integration function
 * then carries such bodies forward from the velocities stored in their motions, which it leaves
 * unchanged.
 */
#include "tests/support/physics/dynamics/hkpTestScenes.h"

#include "physics/collide/shape/hkpBoxShape.h"

#include <cmath>

namespace
{
const hkReal kConvexRadius = 0.05f;
}

hkpRigidBodyCinfo hkpTestBoxBodyInfo(const hkpShape* shape, const hkVector4& halfExtents,
                                     const hkVector4& position, hkReal mass, int motionType)
{
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_position = position;
    info.m_mass = mass;
    info.m_motionType = hkUint8(motionType);
    // Squared full edges, hence the factor 4 on the half extents. Half extents (0.5, 1, 1.5) with
    // mass 12 give 1, 4 and 9, k = 1 and the diagonal (13, 10, 5).
    const hkReal x2 = 4.0f * halfExtents(0) * halfExtents(0);
    const hkReal y2 = 4.0f * halfExtents(1) * halfExtents(1);
    const hkReal z2 = 4.0f * halfExtents(2) * halfExtents(2);
    const hkReal k = mass / 12.0f;
    info.m_inertiaTensor.setDiagonal(k * (y2 + z2), k * (x2 + z2), k * (x2 + y2));
    return info;
}

void hkpTestIntegrateMotionStates(hkpRigidBody* const* bodies, int count, hkReal dt)
{
    for (int i = 0; i < count; ++i)
    {
        hkpMotion* motion = bodies[i]->getMotion();
        hkMotionState& ms = *motion->getMotionState();
        hkVector4 center = ms.sweptTransform.centerOfMass1;
        center.addMul4(dt, motion->getLinearVelocity());
        const hkVector4& w = motion->getAngularVelocity();
        const hkReal speed = w.length3();
        hkQuaternion rotation = ms.sweptTransform.rotation1;
        // A zero angular velocity has no axis to normalize, so the rotation is then kept as it is.
        if (speed > 0.0f)
        {
            hkVector4 axis = w;
            axis.normalize3();
            hkQuaternion turn(axis, speed * dt);
            // The turn is the left factor because the angular velocity is in world space; 3 rad/s
            // over 1/60 s turns by 0.05 rad.
            rotation.setMul(turn, ms.sweptTransform.rotation1);
            rotation.normalize();
        }
        const hkReal t0 = ms.sweptTransform.getBaseTime();
        // dt must not be zero, as its inverse is stored beside the new base time.
        ms.advanceSweep(hkVector4(t0 + dt, 0, 0, 1.0f / dt), center, rotation);
    }
}

hkpTestMovingBoxes::hkpTestMovingBoxes(int count, hkUint32 seed, hkReal spacing)
{
    hkUint32 state = seed;
    auto next = [&state]()
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so the result lies in [-1, 1). Each call advances
        // the shared state, so an extra call shifts the values of everything built after it.
        return hkReal(state >> 8) / hkReal(1 << 24) * 2.0f - 1.0f;
    };
    // Smallest cube that holds all boxes: 10 boxes give side 3, and box 5 lands in cell (2, 1, 0).
    const int side = int(std::ceil(std::cbrt(double(count))));
    m_bodies.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
    {
        // Half extents range from 0.25 to 0.75, so neighbours can overlap when the spacing is
        // below 1.5.
        const hkVector4 half(0.5f + 0.25f * next(), 0.5f + 0.25f * next(), 0.5f + 0.25f * next());
        hkpShape* shape = new hkpBoxShape(half, kConvexRadius);
        m_shapes.push_back(shape);
        const hkVector4 position(spacing * hkReal(i % side), spacing * hkReal((i / side) % side),
                                 spacing * hkReal(i / (side * side)));
        hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(shape, half, position);
        info.m_linearVelocity.set(5.0f * next(), 5.0f * next(), 5.0f * next());
        info.m_angularVelocity.set(3.0f * next(), 3.0f * next(), 3.0f * next());
        m_bodies.push_back(new hkpRigidBody(info));
    }
}

hkpTestMovingBoxes::~hkpTestMovingBoxes()
{
    for (hkpRigidBody* body : m_bodies) body->removeReference();
    for (hkpShape* shape : m_shapes) shape->removeReference();
}

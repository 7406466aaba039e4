/*
 * Builds a world over a fixed terrain mesh, drops boxes and other bodies into it, and measures how
 * boxes lie against the surface. The measurements reduce a box to the eight corners of its core,
 * each surrounded by the convex radius, and compare them with the terrain's height at the same x
 * and y. addBox records the body and its description at the same index of two lists, which boxOf
 * relies on; bodies from addFixedBox and addBody go to a separate list and have no description.
 * The static measurements need no world, only a terrain, a box and a pose.
 */
#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>

namespace
{
// The corners of a box's core under its pose, and the convex radius around them.
void cornersOf(const hkVector4& half, const hkTransform& pose, hkVector4* out)
{
    // Each bit of i picks the sign along one axis: i = 5 (binary 101) is the corner at +x, -y, +z.
    for (int i = 0; i < 8; ++i)
    {
        const hkVector4 local((i & 1) ? half(0) : -half(0), (i & 2) ? half(1) : -half(1),
                              (i & 4) ? half(2) : -half(2), 0.0f);
        out[i].setTransformedPos(pose, local);
    }
}
} // namespace

hkpTestTerrainWorld::hkpTestTerrainWorld(const Options& options)
{
    m_terrain = std::make_unique<hkpTestMoppTerrain>(options.m_terrain);
    // The const is cast away because both the welding computation and the ground body's info take
    // a mutable shape.
    hkpMoppBvTreeShape* tree = const_cast<hkpMoppBvTreeShape*>(m_terrain->getShape());
    if (options.m_welding)
        const_cast<hkpExtendedMeshShape*>(m_terrain->getMesh())
            ->computeWeldingInfo(tree, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);

    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, 0.0f, -9.81f, 0.0f);
    info.m_simulationType = hkInt8(options.m_simulationType);
    info.setBroadPhaseWorldSize(1000.0f);
    info.m_solverIterations = options.m_solverIterations;
    info.m_wantDeactivation = options.m_wantDeactivation;
    m_world = new hkpWorld(info);
    // Registered before the ground enters, so that later pairs find their collision agents.
    hkpAgentRegistration::registerAllAgents(m_world->m_collisionDispatcher);

    hkpRigidBodyCinfo ground;
    ground.m_shape = tree;
    ground.m_motionType = hkpMotion::MOTION_FIXED;
    ground.m_mass = 0.0f;
    ground.m_friction = 0.6f;
    m_ground = new hkpRigidBody(ground);
    m_world->addEntity(m_ground);
    if (options.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        m_stepper = std::make_unique<hkpTestMtStepper>(m_world, options.m_numThreads);
}

hkpTestTerrainWorld::~hkpTestTerrainWorld()
{
    // The stepper's workers use the world, so they end first. Bodies then leave the world before
    // it is released, and the shapes follow last.
    m_stepper.reset();
    for (hkpRigidBody* body : m_otherBodies)
    {
        m_world->removeEntity(body);
        body->removeReference();
    }
    for (hkpRigidBody* body : m_boxes)
    {
        m_world->removeEntity(body);
        body->removeReference();
    }
    m_world->removeEntity(m_ground);
    m_ground->removeReference();
    m_world->removeReference();
    for (hkpShape* shape : m_shapes) shape->removeReference();
}

hkpRigidBody* hkpTestTerrainWorld::addBox(const Box& box, const hkVector4& position,
                                          const hkQuaternion& rotation, const hkVector4& velocity)
{
    hkpShape* shape = new hkpBoxShape(box.m_halfExtents, box.m_radius);
    // The list keeps the creation reference until the destructor.
    m_shapes.push_back(shape);
    hkVector4 outer;
    outer.setAll3(box.m_radius);
    // The body info is made for the full size of the box: half extents of 0.1 with a radius of
    // 0.05 count as 0.15.
    outer.add4(box.m_halfExtents);
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(shape, outer, position, box.m_mass);
    // These fields are set after the helper has returned the whole info, so the box's own values
    // win.
    info.m_rotation = rotation;
    info.m_qualityType = hkInt8(box.m_qualityType);
    info.m_friction = box.m_friction;
    info.m_restitution = box.m_restitution;
    info.m_linearVelocity = velocity;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_boxes.push_back(body);
    // Must stay paired with the push to m_boxes, or boxOf would answer another body's box.
    m_boxInfo.push_back(box);
    return body;
}

// The body is not listed in m_boxes, so boxOf and the depth of a body do not apply to it.
hkpRigidBody* hkpTestTerrainWorld::addFixedBox(const hkVector4& halfExtents, const hkVector4& position)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    m_shapes.push_back(shape);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_motionType = hkpMotion::MOTION_FIXED;
    info.m_mass = 0.0f;
    info.m_position = position;
    info.m_friction = 0.6f;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_otherBodies.push_back(body);
    return body;
}

// Unlike addBox, this takes no reference to the shape for m_shapes; only the body's own reference
// is held here.
hkpRigidBody* hkpTestTerrainWorld::addBody(const hkpRigidBodyCinfo& info)
{
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_otherBodies.push_back(body);
    return body;
}

// The x, y and rotation of the pose decide the result; its height cancels out. For an upright box
// of half extent 0.1 and radius 0.05 over flat ground at 0 with no triangle radius, the lower
// corners have below = -0.15, so lift is 0.15 and a clearance of 0.01 gives a centre height of
// 0.16.
hkReal hkpTestTerrainWorld::heightForClearance(const hkpTestMoppTerrain& terrain, const Box& box,
                                               const hkTransform& pose, hkReal clearance)
{
    hkVector4 corners[8];
    cornersOf(box.m_halfExtents, pose, corners);
    const hkReal surface = terrain.getOptions().m_triangleRadius;
    hkReal lift = -HK_REAL_MAX;
    for (const hkVector4& c : corners)
    {
        const hkReal below = c(2) - pose.getTranslation()(2) - box.m_radius;
        // The corner that needs the greatest height wins; on a slope this need not be the lowest
        // corner.
        lift = std::max(lift, terrain.heightAt(c(0), c(1)) + surface - below);
    }
    return lift + clearance;
}

hkReal hkpTestTerrainWorld::depthUnderTerrain(const hkpRigidBody* body) const
{
    return depthUnderTerrain(*m_terrain, boxOf(body), body->getTransform());
}

// The body must come from addBox: the last entry is taken without a comparison.
const hkpTestTerrainWorld::Box& hkpTestTerrainWorld::boxOf(const hkpRigidBody* body) const
{
    size_t i = 0;
    while (i + 1 < m_boxes.size() && m_boxes[i] != body) ++i;
    return m_boxInfo[i];
}

hkReal hkpTestTerrainWorld::lowestPoint(const Box& box, const hkTransform& pose)
{
    hkVector4 corners[8];
    cornersOf(box.m_halfExtents, pose, corners);
    hkReal lowest = HK_REAL_MAX;
    // The rounded surface reaches one radius straight below each core corner, whatever the
    // rotation.
    for (const hkVector4& c : corners) lowest = std::min(lowest, c(2) - box.m_radius);
    return lowest;
}

hkReal hkpTestTerrainWorld::depthUnderTerrain(const hkpTestMoppTerrain& terrain, const Box& box,
                                              const hkTransform& pose)
{
    hkVector4 corners[8];
    cornersOf(box.m_halfExtents, pose, corners);
    const hkReal surface = terrain.getOptions().m_triangleRadius;
    hkReal depth = -HK_REAL_MAX;
    // The same box centred at height 0.14 over that flat ground has its lower corners at 0.04 -
    // 0.05 = -0.01, so the depth is 0.01. Starting from -HK_REAL_MAX lets a box entirely above the
    // ground keep its negative result.
    for (const hkVector4& c : corners)
        depth = std::max(depth, terrain.heightAt(c(0), c(1)) + surface - (c(2) - box.m_radius));
    return depth;
}

void hkpTestTerrainWorld::step(int count)
{
    for (int i = 0; i < count; ++i)
    {
        // Without a stepper the calling thread does the whole step alone.
        if (m_stepper)
            m_stepper->step(kDeltaTime);
        else
            m_world->stepDeltaTime(kDeltaTime);
    }
}

/*
 * Builds one world over a box or mesh floor and keeps the bodies added to it, so that tests can
 * place and measure them as if the floor were level. Poses come in relative to the floor, are
 * turned into world space through m_floorTransform when a body is added, and are turned back by
 * floorPose for the measurements. m_bodies and m_placed grow together, and the shared index is how
 * tilt and drift find a body's starting pose. A multithreaded world is stepped through m_stepper,
 * which holds the world's pointer and therefore is made after the world and destroyed before it.
 */
#include "tests/support/physics/terrain/hkpTestFloorWorld.h"

#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <cmath>

namespace
{
const hkReal kBoxFloorHalfSize = 60.0f;
const hkReal kBoxFloorHalfThickness = 1.0f;
const int kMeshFloorCells = 32;
const hkReal kMeshFloorHalfSize = 16.0f;

void toDouble(const hkVector4& v, double* out)
{
    // The fourth component of the vector is left out, so out needs room for three values only.
    for (int i = 0; i < 3; ++i) out[i] = double(v(i));
}
} // namespace

hkpTestFloorWorld::hkpTestFloorWorld(const Options& options) : m_options(options)
{
    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, 0.0f, -kGravity, 0.0f);
    info.m_simulationType = hkInt8(options.m_simulationType);
    info.setBroadPhaseWorldSize(1000.0f);
    info.m_solverIterations = options.m_solverIterations;
    // Bodies at rest are not put to sleep, so a long run keeps simulating them.
    info.m_wantDeactivation = false;
    m_world = new hkpWorld(info);
    // The agents are registered before the first entity enters, so that colliding pairs find their
    // agents.
    hkpAgentRegistration::registerAllAgents(m_world->m_collisionDispatcher);

    m_floorTransform.set(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f), options.m_slope), hkVector4(0, 0, 0, 0));
    hkpRigidBodyCinfo floor;
    floor.m_motionType = hkpMotion::MOTION_FIXED;
    floor.m_mass = 0.0f;
    floor.m_friction = options.m_friction;
    floor.m_restitution = options.m_restitution;
    floor.m_rotation = hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f), options.m_slope);
    if (options.m_floor == FLOOR_BOX)
    {
        // The creation reference of the box shape passes to m_shapes and is dropped in the
        // destructor.
        hkpShape* box =
            new hkpBoxShape(hkVector4(kBoxFloorHalfSize, kBoxFloorHalfSize, kBoxFloorHalfThickness), 0.0f);
        m_shapes.push_back(box);
        floor.m_shape = box;
        hkVector4 centre;
        // The centre is moved half the thickness down the floor's own normal, not straight down,
        // so that the top face passes through the world's origin at every slope. At 30 degrees the
        // centre is (0, 0.5, -0.87).
        centre.setRotatedDir(m_floorTransform.getRotation(), hkVector4(0.0f, 0.0f, -kBoxFloorHalfThickness));
        floor.m_position = centre;
    }
    else
    {
        m_terrain = std::make_unique<hkpTestMoppTerrain>(
            hkpTestMoppTerrain::gridOptions(kMeshFloorCells, kMeshFloorHalfSize, 0.0f, 6.0f));
        // The terrain hands out const pointers, but computing the welding information needs
        // mutable ones. It is done before the floor body is made from the shape.
        if (options.m_welding)
            const_cast<hkpExtendedMeshShape*>(m_terrain->getMesh())
                ->computeWeldingInfo(const_cast<hkpMoppBvTreeShape*>(m_terrain->getShape()),
                                     hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
        floor.m_shape = m_terrain->getShape();
    }
    m_floor = new hkpRigidBody(floor);
    m_world->addEntity(m_floor);
    if (options.m_simulationType == hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
        m_stepper = std::make_unique<hkpTestMtStepper>(m_world, options.m_numThreads);
}

hkpTestFloorWorld::~hkpTestFloorWorld()
{
    // The workers must be gone before bodies and world are taken apart.
    m_stepper.reset();
    for (hkpRigidBody* body : m_bodies)
    {
        m_world->removeEntity(body);
        // This drops the reference from the body's creation; removeEntity has already taken the
        // body out of the world.
        body->removeReference();
    }
    m_world->removeEntity(m_floor);
    m_floor->removeReference();
    m_world->removeReference();
    // Shapes go after the bodies that use them. The mesh terrain lives even longer, as m_terrain
    // is destroyed after this destructor's body has run.
    for (hkpShape* shape : m_shapes) shape->removeReference();
}

// A quarter turn about y takes the cylinder's local z axis to the floor's x axis.
hkQuaternion hkpTestFloorWorld::lyingAlongX()
{
    return hkQuaternion(hkVector4(0.0f, 1.0f, 0.0f), 0.5f * HK_REAL_PI);
}

hkpRigidBody* hkpTestFloorWorld::addCylinder(const Cylinder& c, const hkVector4& position,
                                             const hkQuaternion& rotation)
{
    hkpCylinderShape* shape =
        new hkpCylinderShape(hkVector4(0.0f, 0.0f, -c.m_halfLength), hkVector4(0.0f, 0.0f, c.m_halfLength),
                             c.m_radius, c.m_convexRadius);
    hkpRigidBodyCinfo info;
    info.m_position = position;
    info.m_rotation = rotation;
    info.m_mass = c.m_mass;
    // A solid cylinder of the outer radius and height.
    const hkReal r = c.outerRadius();
    const hkReal h = 2.0f * c.outerHalfLength();
    // The default cylinder has r = 0.4, h = 1 and mass 1, which gives 1.48 / 12 = 0.123 across the
    // axis and 0.08 about it.
    const hkReal across = c.m_mass * (3.0f * r * r + h * h) / 12.0f;
    info.m_inertiaTensor.setDiagonal(across, across, 0.5f * c.m_mass * r * r);
    info.m_friction = c.m_friction;
    info.m_restitution = c.m_restitution;
    info.m_angularDamping = c.m_angularDamping;
    info.m_qualityType = hkInt8(c.m_qualityType);
    hkpRigidBody* body = addBody(shape, info);
    // addBody took a reference for m_shapes, so the one from creation is given up here.
    shape->removeReference();
    // addBody has just appended the record with a null cylinder. Filling it in is what lets
    // lowestPoint work for this body.
    m_placed.back().m_cylinder = shape;
    return body;
}

// Only the position and rotation are converted from the floor's frame. Every other field,
// velocities included, goes to the body as given.
hkpRigidBody* hkpTestFloorWorld::addBody(hkpShape* shape, const hkpRigidBodyCinfo& floorInfo)
{
    shape->addReference();
    m_shapes.push_back(shape);
    hkpRigidBodyCinfo info = floorInfo;
    info.m_shape = shape;
    const hkTransform local(floorInfo.m_rotation, floorInfo.m_position);
    hkTransform world;
    world.setMul(m_floorTransform, local);
    info.m_position = world.getTranslation();
    hkQuaternion q;
    q.setMul(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f), m_options.m_slope), floorInfo.m_rotation);
    info.m_rotation = q;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    Placed placed;
    placed.m_position = floorInfo.m_position;
    // The starting axis is stored relative to the floor, the same frame axisOf answers in, so tilt
    // can compare the two directly.
    placed.m_axis.setRotatedDir(local.getRotation(), hkVector4(0.0f, 0.0f, 1.0f));
    placed.m_cylinder = nullptr;
    m_placed.push_back(placed);
    return body;
}

// The body must have been added to this world: the search takes the last record without comparing
// it.
const hkpTestFloorWorld::Placed& hkpTestFloorWorld::placedOf(const hkpRigidBody* body) const
{
    size_t i = 0;
    while (i + 1 < m_bodies.size() && m_bodies[i] != body) ++i;
    return m_placed[i];
}

hkTransform hkpTestFloorWorld::floorPose(const hkpRigidBody* body) const
{
    hkTransform pose;
    // The inverse of the floor's transform times the body's transform undoes the setMul of
    // addBody.
    pose.setMulInverseMul(m_floorTransform, body->getTransform());
    return pose;
}

// Only for bodies from addCylinder, as the record of any other body holds no cylinder.
double hkpTestFloorWorld::lowestPoint(const hkpRigidBody* body) const
{
    const hkpCylinderShape* shape = placedOf(body).m_cylinder;
    Cylinder cylinder;
    // The second vertex is the end at +m_halfLength, so its z is the half length.
    cylinder.m_halfLength = shape->getVertices()[1](2);
    cylinder.m_radius = shape->getCylinderRadius();
    cylinder.m_convexRadius = shape->getRadius();
    return lowestPoint(cylinder, floorPose(body));
}

double hkpTestFloorWorld::lowestPoint(const Cylinder& cylinder, const hkTransform& pose)
{
    // With the default sizes, a cylinder standing at height 0.5 gives 0.5 - 0.45 - 0 - 0.05 = 0,
    // and one lying at 0.4 gives 0.4 - 0 - 0.35 - 0.05 = 0. The absolute value of axis[2] makes
    // either end count as the lower one, and the max keeps the square root valid when rounding
    // makes the axis slightly longer than one.
    double axis[3], centre[3];
    toDouble(axisOf(pose), axis);
    toDouble(pose.getTranslation(), centre);
    // The lower end disc reaches its radius times the sine of the axis' angle to the floor's normal below
    // its centre; the convex radius lies around the discs.
    const double reach = double(cylinder.m_radius) * std::sqrt(std::max(0.0, 1.0 - axis[2] * axis[2]));
    return centre[2] - double(cylinder.m_halfLength) * std::fabs(axis[2]) - reach -
           double(cylinder.m_convexRadius);
}

hkVector4 hkpTestFloorWorld::axisOf(const hkTransform& pose)
{
    hkVector4 axis;
    axis.setRotatedDir(pose.getRotation(), hkVector4(0.0f, 0.0f, 1.0f));
    return axis;
}

hkVector4 hkpTestFloorWorld::axisOf(const hkpRigidBody* body) const
{
    return axisOf(floorPose(body));
}

double hkpTestFloorWorld::tilt(const hkpRigidBody* body) const
{
    double now[3], then[3];
    toDouble(axisOf(body), now);
    toDouble(placedOf(body).m_axis, then);
    const double dot = now[0] * then[0] + now[1] * then[1] + now[2] * then[2];
    const double cross[3] = {now[1] * then[2] - now[2] * then[1], now[2] * then[0] - now[0] * then[2],
                             now[0] * then[1] - now[1] * then[0]};
    // atan2 of the cross product's length and the dot product stays accurate for tiny angles,
    // where an arc cosine loses digits. The range is 0 to pi: an end-over-end flip gives pi, while
    // a spin about the cylinder's own axis gives 0.
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), dot);
}

double hkpTestFloorWorld::drift(const hkpRigidBody* body) const
{
    const hkVector4& start = placedOf(body).m_position;
    const hkVector4 now = floorPose(body).getTranslation();
    const double dx = double(now(0)) - double(start(0));
    const double dy = double(now(1)) - double(start(1));
    // This is the straight distance from the start, not the length of the path, so a body that
    // rolls away and back shows little drift.
    return std::sqrt(dx * dx + dy * dy);
}

double hkpTestFloorWorld::height(const hkpRigidBody* body) const
{
    return double(floorPose(body).getTranslation()(2));
}

void hkpTestFloorWorld::step(int count)
{
    for (int i = 0; i < count; ++i)
    {
        // The stepper exists only for multithreaded worlds and runs the step on all its threads,
        // this one included.
        if (m_stepper)
            m_stepper->step(kDeltaTime);
        else
            m_world->stepDeltaTime(kDeltaTime);
    }
}

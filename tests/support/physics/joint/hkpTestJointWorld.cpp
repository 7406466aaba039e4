/*
 * Builds joint scenes in a real world whose filter refuses collisions, and measures how well the
 * joints hold. The scene builders place boxes first and derive the joints' local frames from those
 * poses, so a pose must be final before its joint is made. The pendulum, ragdoll and motor helpers
 * share one convention: the pivot is the origin, rest hangs along -y and angles turn about +z. The
 * pile at the end works on any box world instead, keeps its collisions, and rests ragdoll chains
 * on a block of cubes.
 */
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/world/hkpConstraintInstance.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every pair, child pair and ray is refused: the joint scenes' bodies pass through each other.
class NoCollisionFilter : public hkpCollisionFilter
{
public:
    bool isCollisionEnabled(const hkpCollidable&, const hkpCollidable&) const override { return false; }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey) const override
    {
        return false;
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey) const override
    {
        return false;
    }
    bool isCollisionEnabled(const hkpShapeRayCastInput&, const hkpShape&, const hkpShapeContainer&,
                            hkpShapeKey) const override
    {
        return false;
    }
    bool isCollisionEnabled(const hkpWorldRayCastInput&, const hkpCollidable&) const override
    {
        return false;
    }
};

// The record with a filter of its own; the world takes its reference, the caller drops the one made here.
hkpWorldCinfo withoutCollisions(const hkpWorldCinfo& in)
{
    // Works on a copy, so the caller's record keeps the filter it came with.
    hkpWorldCinfo info = in;
    info.m_collisionFilter = new NoCollisionFilter();
    return info;
}

// A joint's pivot in world space, from its local frames: frame A's origin on body A, frame B's on body B
// (the world's fixed body sits at the origin unturned).
void pivots(const hkpTestJointWorld::Joint& j, hkVector4& pa, hkVector4& pb)
{
    const hkpSetLocalTransformsAtom* frames;
    // The default case casts to a limited hinge without checking, so a further joint type needs a
    // case of its own before it is added to a scene.
    switch (j.m_data->getType())
    {
        case hkpConstraintData::CONSTRAINT_TYPE_PRISMATIC:
            frames = &static_cast<const hkpPrismaticConstraintData*>(j.m_data)->m_atoms.m_transforms;
            break;
        case hkpConstraintData::CONSTRAINT_TYPE_RAGDOLL:
            frames = &static_cast<const hkpRagdollConstraintData*>(j.m_data)->m_atoms.m_transforms;
            break;
        default:
            frames = &static_cast<const hkpLimitedHingeConstraintData*>(j.m_data)->m_atoms.m_transforms;
            break;
    }
    // Body A must exist; only B may be null, which stands for the world.
    pa.setTransformedPos(j.m_a->getTransform(), frames->m_transformA.translation);
    if (j.m_b)
        pb.setTransformedPos(j.m_b->getTransform(), frames->m_transformB.translation);
    else
        pb = frames->m_transformB.translation;
}
} // namespace

hkpWorldCinfo hkpTestJointWorld::discreteCinfo(int iterations, hkReal tau, hkReal damping)
{
    // The false is the argument that presetCinfo passes as wantDeactivation.
    hkpWorldCinfo info = sceneWorldCinfo(false);
    info.m_solverIterations = iterations;
    info.m_solverTau = tau;
    info.m_solverDamping = damping;
    return info;
}

hkpWorldCinfo hkpTestJointWorld::presetCinfo(int preset, int simulationType, bool wantDeactivation)
{
    hkpWorldCinfo info = sceneWorldCinfo(wantDeactivation);
    info.m_simulationType = hkInt8(simulationType);
    info.setupSolverInfo(preset);
    return info;
}

hkpTestJointWorld::hkpTestJointWorld(const hkpWorldCinfo& info) : hkpTestBoxWorld(withoutCollisions(info))
{
    // Drops the reference from withoutCollisions' new. This has to wait until the base constructor
    // has built the world that keeps the filter.
    m_world->getCollisionFilter()->removeReference();
}

hkpTestJointWorld::~hkpTestJointWorld()
{
    for (Joint& j : m_joints)
    {
        if (j.m_instance)
        {
            // A constraint already taken out of the world has no owner and must not be removed
            // again; its reference is still dropped.
            if (j.m_instance->getOwner()) m_world->removeConstraint(j.m_instance);
            j.m_instance->removeReference();
        }
        j.m_data->removeReference();
    }
}

hkpConstraintInstance* hkpTestJointWorld::addJoint(hkpConstraintData* data, hkpRigidBody* a, hkpRigidBody* b)
{
    hkpConstraintInstance* instance = new hkpConstraintInstance(a, b, data, 1);
    // On refusal nothing is recorded and the data gains no reference, so the caller's own release
    // is enough to clean up.
    if (!m_world->addConstraint(instance))
    {
        instance->removeReference();
        return HK_NULL;
    }
    data->addReference();
    // The instance's creation reference is not dropped here: it passes to m_joints and is released
    // by the destructor.
    m_joints.push_back({data, instance, a, b});
    return instance;
}

hkpLimitedHingeConstraintData* hkpTestJointWorld::addHinge(hkpRigidBody* a, hkpRigidBody* b,
                                                           const hkVector4& pivot, const hkVector4& axis)
{
    hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
    hkTransform identity;
    identity.setIdentity();
    // Without b the second frame is the world itself, hence the identity.
    hinge->placeInWorld(a->getTransform(), b ? b->getTransform() : identity, pivot, axis);
    hinge->setLimitEnabled(false);
    // The result is kept before the release below. If the joint was refused, that release can free
    // the hinge, so null is returned instead of a dangling pointer.
    const bool added = addJoint(hinge, a, b) != HK_NULL;
    hinge->removeReference();
    return added ? hinge : HK_NULL;
}

hkpRigidBody* hkpTestJointWorld::buildHingePendulum(hkReal angle, hkReal angularDamping, hkReal length,
                                                    const hkVector4& half, hkReal mass)
{
    // The angle is measured from straight down: length 1 and a quarter turn put the bob at (1, 0,
    // 0).
    const hkVector4 position(length * std::sin(angle), -length * std::cos(angle), 0.0f);
    hkpRigidBody* bob = addBox(half, position, mass);
    bob->getMotion()->setAngularDamping(angularDamping);
    hkQuaternion turn;
    turn.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f), angle);
    // The box turns with the arm, so its local +y points at the pivot. This must come before
    // addHinge, which fixes the local pivot from the current pose.
    bob->setRotation(turn);
    addHinge(bob, HK_NULL, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
    return bob;
}

std::vector<hkpRigidBody*> hkpTestJointWorld::buildHingeChain(int count, hkReal endMass, const hkVector4& top,
                                                              const hkVector4& half, hkReal spacing)
{
    std::vector<hkpRigidBody*> links;
    hkpRigidBody* above = HK_NULL;
    const hkVector4 axis(0.0f, 0.0f, 1.0f, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        // The spacing need not equal the box height. With top 0, spacing 0.5 and half height 0.2,
        // link 0 spans 0 to -0.4 and the next pivot lies at -0.5, in the gap below it.
        const hkReal linkTop = top(1) - spacing * hkReal(i);
        // Only the last link takes endMass; a chain of one link is that link.
        const hkReal mass = i == count - 1 ? endMass : 1.0f;
        hkpRigidBody* link = addBox(half, hkVector4(top(0), linkTop - half(1), top(2)), mass);
        addHinge(link, above, hkVector4(top(0), linkTop, top(2)), axis);
        links.push_back(link);
        above = link;
    }
    return links;
}

std::vector<hkpRigidBody*> hkpTestJointWorld::buildRagdollChain(int count, hkReal coneAngle,
                                                                hkReal twistAngle, hkReal planeAngle,
                                                                const hkVector4& planeAxis)
{
    const hkVector4 half(0.2f, 0.05f, 0.05f);
    const hkVector4 twist(1.0f, 0.0f, 0.0f, 0.0f);
    hkTransform identity;
    identity.setIdentity();
    std::vector<hkpRigidBody*> links;
    hkpRigidBody* previous = HK_NULL;
    for (int i = 0; i < count; ++i)
    {
        // The links lie end to end along +x, 0.4 long: link 2 starts at 0.8 and has its centre at
        // 1.0. The joint sits at the start, so link 0 is pinned to the world at the origin.
        const hkReal start = 2.0f * half(0) * hkReal(i);
        hkpRigidBody* link = addBox(half, hkVector4(start + half(0), 0.0f, 0.0f), 1.0f);
        hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
        r->placeInWorld(link->getTransform(), previous ? previous->getTransform() : identity,
                        hkVector4(start, 0.0f, 0.0f), twist, planeAxis);
        r->setConeMaxAngle(coneAngle);
        r->setTwistMinAngle(-twistAngle);
        r->setTwistMaxAngle(twistAngle);
        r->setPlaneMinAngle(-planeAngle);
        r->setPlaneMaxAngle(planeAngle);
        addJoint(r, link, previous);
        r->removeReference();
        links.push_back(link);
        previous = link;
    }
    return links;
}

hkpRigidBody* hkpTestJointWorld::buildRagdollLimb(hkReal coneAngle, hkReal twistAngle, hkReal planeAngle)
{
    hkpRigidBody* limb = addBox(hkVector4(0.05f, 0.25f, 0.05f), hkVector4(0.0f, -0.25f, 0.0f), 1.0f);
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    hkTransform world;
    world.setIdentity();
    // The twist axis points straight down through the limb from its top end at the origin, the
    // direction against which hkpTestRagdoll::coneAngle measures.
    r->placeInWorld(limb->getTransform(), world, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, -1.0f, 0.0f),
                    hkVector4(1.0f, 0.0f, 0.0f));
    r->setConeMaxAngle(coneAngle);
    r->setTwistMinAngle(-twistAngle);
    r->setTwistMaxAngle(twistAngle);
    r->setPlaneMinAngle(-planeAngle);
    r->setPlaneMaxAngle(planeAngle);
    addJoint(r, limb, HK_NULL);
    r->removeReference();
    return limb;
}

void hkpTestJointWorld::stepFor(hkReal seconds, hkReal dt)
{
    const int steps = int(std::lround(seconds / dt));
    for (int i = 0; i < steps; ++i) m_world->stepDeltaTime(dt);
}

hkReal hkpTestJointWorld::maxPivotSeparation() const
{
    // Without joints the answer is 0. For a prismatic joint the distance slid along its axis
    // counts too, because the frame origins move apart with it.
    hkReal worst = 0.0f;
    for (const Joint& j : m_joints)
    {
        hkVector4 pa, pb;
        pivots(j, pa, pb);
        worst = std::max(worst, pa.distanceTo3(pb));
    }
    return worst;
}

hkReal hkpTestJointWorld::maxSpeed() const
{
    hkReal fastest = 0.0f;
    // Covers linear speed only, so a body spinning in place counts as still.
    for (const hkpRigidBody* b : m_dynamic) fastest = std::max(fastest, b->getLinearVelocity().length3());
    return fastest;
}

hkReal hkpTestPendulum::swingAngle(const hkpRigidBody* body)
{
    const hkVector4& c = body->getCenterOfMassInWorld();
    // Inverts the placement (sin a, -cos a) of buildHingePendulum. The result wraps at half a
    // turn: a swing of 190 degrees reads as -170.
    return std::atan2(c(0), -c(1));
}

hkReal hkpTestPendulum::turnAboutZ(const hkpRigidBody* body)
{
    const hkRotation& r = body->getTransform().rotation;
    // The first column of a turn about z is (cos, sin, 0). For a rigid pendulum this equals
    // swingAngle, since box and arm turn together.
    return std::atan2(r(1, 0), r(0, 0));
}

void hkpTestPendulum::swingTo(hkpRigidBody* body, hkReal angle, hkReal length)
{
    hkQuaternion turn;
    turn.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f), angle);
    // Sets the pose alone; the velocities are not touched. The length must be the one the joint
    // was built with, or the pivots are pulled apart.
    body->setPositionAndRotation(hkVector4(length * std::sin(angle), -length * std::cos(angle), 0.0f), turn);
}

double hkpTestPendulum::energy(const hkpRigidBody* body, hkReal gravity)
{
    const double m = body->getMass();
    const hkVector4& v = body->getLinearVelocity();
    const hkVector4& w = body->getMotion()->getAngularVelocity();
    hkVector4 wl;
    // The inertia is given in the body's frame, so the angular velocity is turned into it before
    // the two are combined.
    wl.setRotatedInverseDir(body->getTransform().rotation, w);
    hkMatrix3 inertia;
    body->getMotion()->getInertiaLocal(inertia);
    double rot = 0.0;
    // Sums the full product w * I * w, so off-diagonal terms count as well.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rot += double(wl(r)) * double(inertia(r, c)) * double(wl(c));
    double vv = 0.0;
    for (int i = 0; i < 3; ++i) vv += double(v(i)) * double(v(i));
    // Height is measured from the origin, and gravity is passed as a positive magnitude.
    return 0.5 * m * vv + 0.5 * rot + m * double(gravity) * double(body->getCenterOfMassInWorld()(1));
}

double hkpTestPendulum::restEnergy(const hkpRigidBody* body, hkReal length, hkReal gravity)
{
    // The potential energy of hanging still: mass 2, gravity 9.81 and length 1 give -19.62.
    // Subtracting it from energy leaves what the swing holds.
    return -double(body->getMass()) * double(gravity) * double(length);
}

hkReal hkpTestRagdoll::coneAngle(const hkpRigidBody* limb)
{
    // The link's twist axis is its -y; the cone is measured against straight down.
    const hkVector4& up = limb->getTransform().rotation.getColumn(1);
    // The y part of the local y axis is the cosine of the tilt, as the two minus signs cancel. The
    // clamp matters because rounding can give slightly more than 1, for which acos returns NaN.
    return std::acos(std::max(-1.0f, std::min(1.0f, up(1))));
}

hkReal hkpTestRagdoll::twistAngle(const hkpRigidBody* limb)
{
    const hkRotation& r = limb->getTransform().rotation;
    hkVector4 axis;
    axis.setNeg4(r.getColumn(1));
    // Adding the limb's axis to straight down gives the bisector of the two, about which a pure
    // swing reads as zero twist. The limb must not point straight up, where the two cancel.
    axis.add4(hkVector4(0.0f, -1.0f, 0.0f));
    axis.normalize3();
    const hkVector4 worldX(1.0f, 0.0f, 0.0f);
    const hkVector4& limbX = r.getColumn(0);
    hkVector4 a, b, c;
    // Takes away the parts along the bisector, leaving both x axes in the plane across it.
    a.setAddMul4(worldX, axis, -worldX.dot3(axis));
    b.setAddMul4(limbX, axis, -limbX.dot3(axis));
    c.setCross(a, b);
    // Both arguments carry the same factor |a||b|, so a and b need no normalising; the sign
    // follows the turn about the bisector.
    return std::atan2(c.dot3(axis), a.dot3(b));
}

hkpTestMotorJoint::hkpTestMotorJoint(hkpTestJointWorld& scene, bool prismatic, hkpConstraintMotor* motor,
                                     hkReal target, hkReal limit)
    : m_prismatic(prismatic)
{
    hkTransform world;
    world.setIdentity();
    const hkVector4 origin(0.0f, 0.0f, 0.0f);
    // The slider starts at the origin, on its axis; the hinged box starts one unit below its
    // pivot.
    m_body = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, prismatic ? 0.0f : -1.0f, 0.0f), 1.0f);
    hkpConstraintData* data;
    if (prismatic)
    {
        hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
        p->placeInWorld(m_body->getTransform(), world, origin, hkVector4(1.0f, 0.0f, 0.0f));
        p->setMinLinearLimit(-limit);
        p->setMaxLinearLimit(limit);
        p->assignMotor(motor);
        // No constraint instance exists yet, so null is passed; the motor is set up in the data
        // before the joint enters the world.
        p->enableMotor(HK_NULL, true);
        p->m_atoms.m_motor.m_targetPosition = target;
        data = p;
    }
    else
    {
        hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
        h->placeInWorld(m_body->getTransform(), world, origin, hkVector4(0.0f, 0.0f, 1.0f));
        h->setLimits(-limit, limit);
        h->assignMotor(motor);
        h->enableMotor(HK_NULL, true);
        h->setMotorTargetAngle(target);
        data = h;
    }
    m_instance = scene.addJoint(data, m_body, HK_NULL);
    data->removeReference();
    // The constructor uses up the caller's reference to the motor. Giving one motor to two joints
    // takes a reference for each.
    motor->removeReference();
}

void hkpTestMotorJoint::moveTo(hkReal position)
{
    if (m_prismatic)
        m_body->setPosition(hkVector4(position, 0.0f, 0.0f));
    else
        hkpTestPendulum::swingTo(m_body, position);
}

hkReal hkpTestMotorJoint::position() const
{
    return m_prismatic ? m_body->getPosition()(0) : hkpTestPendulum::turnAboutZ(m_body);
}

hkReal hkpTestMotorJoint::speed() const
{
    return m_prismatic ? m_body->getLinearVelocity()(0) : m_body->getMotion()->getAngularVelocity()(2);
}

hkpTestMultiPendulum::hkpTestMultiPendulum(hkpTestJointWorld& scene, const double* masses,
                                           const double* angles, int count, bool rods)
{
    // A rod is kLength long and centred on the link's mass point, so it spans from 0.5 to 1.5
    // kLength below its pivot.
    const hkVector4 half =
        rods ? hkVector4(0.02f, hkReal(0.5 * kLength), 0.02f) : hkVector4(0.1f, 0.1f, 0.1f);
    const double g = hkpTestJointWorld::kGravity;
    double px = 0.0, py = 0.0;
    for (int i = 0; i < count; ++i)
    {
        // Angles are absolute, measured from straight down and not from the link above.
        const double a = angles[i];
        hkQuaternion turn;
        turn.setAxisAngle(hkVector4(0.0f, 0.0f, 1.0f), hkReal(a));
        const hkVector4 centre(hkReal(px + kLength * std::sin(a)), hkReal(py - kLength * std::cos(a)), 0.0f);
        hkpRigidBody* body = scene.addBox(half, centre, hkReal(masses[i]), 0.6f, 0.0f, turn);
        body->getMotion()->setAngularDamping(0.0f);
        body->getMotion()->setLinearDamping(0.0f);
        scene.addHinge(body, i ? m_bodies.back() : HK_NULL, hkVector4(hkReal(px), hkReal(py), 0.0f),
                       hkVector4(0.0f, 0.0f, 1.0f));
        m_bodies.push_back(body);
        m_masses.push_back(masses[i]);
        // Hanging straight, link i has its centre 2 * kLength * i + kLength below the top, so link
        // 1 sits at 3 kLength.
        m_rest -= masses[i] * g * (2.0 * kLength * i + kLength);
        // px and py move on to the next pivot, as far beyond this centre as the centre is from its
        // own pivot.
        px += 2.0 * kLength * std::sin(a);
        py -= 2.0 * kLength * std::cos(a);
    }
    // Taken once all links are placed, as the value later energies can be compared with.
    m_release = energy();
}

double hkpTestMultiPendulum::energy() const
{
    const double g = hkpTestJointWorld::kGravity;
    // y, vx and vy carry the height and velocity of the current pivot down the chain. Positions
    // follow from angles and rates alone, so pivots drifting apart do not enter the sum.
    double e = 0.0, y = 0.0, vx = 0.0, vy = 0.0;
    for (size_t i = 0; i < m_bodies.size(); ++i)
    {
        const double angle = hkpTestPendulum::turnAboutZ(m_bodies[i]);
        const double rate = m_bodies[i]->getMotion()->getAngularVelocity()(2);
        const double s = std::sin(angle), c = std::cos(angle);
        // The time derivative of the centre's offset kLength * (sin, -cos), added to the pivot's
        // velocity.
        const double cvx = vx + kLength * rate * c, cvy = vy + kLength * rate * s;
        hkMatrix3 inertia;
        m_bodies[i]->getMotion()->getInertiaLocal(inertia);
        e += 0.5 * m_masses[i] * (cvx * cvx + cvy * cvy) + 0.5 * double(inertia(2, 2)) * rate * rate +
             m_masses[i] * g * (y - kLength * c);
        y -= 2.0 * kLength * c;
        vx += 2.0 * kLength * rate * c;
        vy += 2.0 * kLength * rate * s;
    }
    // Counted from the straight hanging pose, which at rest gives 0.
    return e - m_rest;
}

namespace
{
// A link is 0.36 long at a spacing of 0.4, which leaves a gap of 0.04 between neighbours.
constexpr hkReal kPileLinkHalf = 0.18f;
constexpr hkReal kPileLinkSpacing = 0.4f;
} // namespace

std::vector<hkpConstraintInstance*> hkpTestJointPile::build(hkpTestBoxWorld& scene, int blockX, int blockY,
                                                            int blockZ, int chains, int links, bool joints)
{
    scene.addGround();
    const hkVector4 unit(0.5f, 0.5f, 0.5f);
    // The unit cubes touch and are centred on the origin: blockX = 3 puts them at x = -1, 0 and 1.
    // Their heights take the ground's top as y = 0.
    for (int x = 0; x < blockX; ++x)
        for (int z = 0; z < blockZ; ++z)
            for (int y = 0; y < blockY; ++y)
                scene.addBox(unit, hkVector4(hkReal(x) - 0.5f * hkReal(blockX - 1), 0.5f + hkReal(y),
                                             hkReal(z) - 0.5f * hkReal(blockZ - 1)));
    std::vector<hkpConstraintInstance*> made;
    const hkVector4 half(kPileLinkHalf, 0.05f, 0.05f);
    // The block's top face is at blockY, and the links are 0.05 thick to each side, so they start
    // resting on it.
    const hkReal top = hkReal(blockY) + 0.05f;
    const hkReal startX = -0.5f * kPileLinkSpacing * hkReal(links);
    for (int c = 0; c < chains; ++c)
    {
        // Chains lie 0.5 apart and centred: three of them get z = -0.5, 0 and 0.5.
        const hkReal z = 0.5f * (hkReal(c) - 0.5f * hkReal(chains - 1));
        hkpRigidBody* previous = HK_NULL;
        for (int i = 0; i < links; ++i)
        {
            const hkReal start = startX + kPileLinkSpacing * hkReal(i);
            hkpRigidBody* link = scene.addBox(half, hkVector4(start + 0.5f * kPileLinkSpacing, top, z));
            // The first link has nothing to join, so n links give n - 1 joints. Without joints the
            // same bodies are made, and the returned list is empty.
            if (previous && joints)
            {
                hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
                // The pivot lies midway in the gap, 0.2 from either centre. maxPivotSeparation
                // relies on this and on the link being entity A.
                r->placeInWorld(link->getTransform(), previous->getTransform(), hkVector4(start, top, z),
                                hkVector4(1.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
                r->setConeMaxAngle(0.8f);
                r->setTwistMinAngle(-0.3f);
                r->setTwistMaxAngle(0.3f);
                r->setPlaneMinAngle(-0.5f);
                r->setPlaneMaxAngle(0.5f);
                made.push_back(scene.m_world->createAndAddConstraint(link, previous, r));
                r->removeReference();
            }
            previous = link;
        }
    }
    return made;
}

hkReal hkpTestJointPile::maxPivotSeparation(const std::vector<hkpConstraintInstance*>& joints)
{
    hkReal worst = 0.0f;
    // These are the pivots that build places, in local coordinates: -0.2 along x on the later link
    // and +0.2 on the earlier one. Joints made elsewhere would be measured at the wrong points.
    const hkVector4 ahead(-0.5f * kPileLinkSpacing, 0.0f, 0.0f), behind(0.5f * kPileLinkSpacing, 0.0f, 0.0f);
    for (const hkpConstraintInstance* joint : joints)
    {
        const hkpRigidBody* a = static_cast<const hkpRigidBody*>(joint->getEntityA());
        const hkpRigidBody* b = static_cast<const hkpRigidBody*>(joint->getEntityB());
        hkVector4 pa, pb;
        pa.setTransformedPos(a->getTransform(), ahead);
        pb.setTransformedPos(b->getTransform(), behind);
        worst = std::max(worst, pa.distanceTo3(pb));
    }
    return worst;
}

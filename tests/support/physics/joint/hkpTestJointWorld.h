// Jointed bodies in a real world: joints go in through the world's addConstraint (attach, islands,
// runtimes), bodies through addEntity, and the world steps them. The bodies of these scenes never collide
// (the world's filter answers no to every pair), so what they do is the joints' doing alone.
//
// The scenes: a hinge pendulum, hinge chains hanging from a fixed anchor with a heavy end, a ragdoll
// chain dropped from horizontal, a ragdoll limb, and pendulums of several hinged bodies; with the measures
// that judge them (pivot separations, swing amplitude, limit angles, energy against the closed form).
#pragma once

#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <vector>

class hkpConstraintInstance;
class hkpConstraintMotor;

class hkpTestJointWorld : public hkpTestBoxWorld
{
public:
    static constexpr hkReal kGravity = 9.81f;

    // A discrete world without deactivation, 60 Hz steps, the given iteration count, tau and damping.
    static hkpWorldCinfo discreteCinfo(int iterations, hkReal tau = 0.6f, hkReal damping = 1.0f);
    // The world with one of the solver presets (1 to 9), of the given simulation type and deactivation.
    static hkpWorldCinfo presetCinfo(int preset, int simulationType, bool wantDeactivation);
    // The engine's configuration: continuous, preset 5, deactivation on.
    static hkpWorldCinfo engineCinfo() { return presetCinfo(5, 2, true); }

    explicit hkpTestJointWorld(const hkpWorldCinfo& info);
    ~hkpTestJointWorld() override;

    // Adds the joint between a and b (b null: the world's fixed body) through the world; answers the
    // instance, or null when the world refused it. The scene keeps the joints it added, with a reference
    // on their data and instances.
    hkpConstraintInstance* addJoint(hkpConstraintData* data, hkpRigidBody* a, hkpRigidBody* b);
    // A hinge between a and b (null: the world) about a world axis through a world pivot, limit off; null
    // when the world refused it.
    hkpLimitedHingeConstraintData* addHinge(hkpRigidBody* a, hkpRigidBody* b, const hkVector4& pivot,
                                            const hkVector4& axis);

    // A box (by default a cube of half extent 0.1 and 1 kg) whose centre hangs length below a world anchor
    // at the origin, hinged about z at the anchor, turned out by angle about z (radians), with the given
    // angular damping.
    hkpRigidBody* buildHingePendulum(hkReal angle, hkReal angularDamping, hkReal length = 1.0f,
                                     const hkVector4& half = hkVector4(0.1f, 0.1f, 0.1f), hkReal mass = 1.0f);
    // count boxes of half extents half, their tops spacing apart below top, hinged about z at each top to the
    // link above (the first to the world); every link of mass 1 but the last, of mass endMass.
    std::vector<hkpRigidBody*> buildHingeChain(int count, hkReal endMass, const hkVector4& top,
                                               const hkVector4& half = hkVector4(0.05f, 0.2f, 0.05f),
                                               hkReal spacing = 0.5f);
    // count boxes of 0.4 x 0.1 x 0.1 laid along +x from a world anchor at the origin, joined end to end by
    // ragdoll joints whose twist axis is x and plane axis the given one (y or z), with the given cone, twist
    // and plane limits.
    std::vector<hkpRigidBody*> buildRagdollChain(int count, hkReal coneAngle, hkReal twistAngle,
                                                 hkReal planeAngle, const hkVector4& planeAxis);

    // A link of half extents (0.05, 0.25, 0.05) and 1 kg hanging with its top at a ragdoll joint at the
    // origin: twist axis down the link, plane axis x, cone, twist (+-) and plane (+-) limits as given.
    hkpRigidBody* buildRagdollLimb(hkReal coneAngle, hkReal twistAngle, hkReal planeAngle);

    // Steps the world for the given time in steps of dt.
    void stepFor(hkReal seconds, hkReal dt = kDeltaTime);

    // The largest distance between the two pivots of any joint, in world space.
    hkReal maxPivotSeparation() const;
    // The largest linear speed of any dynamic body.
    hkReal maxSpeed() const;

    struct Joint
    {
        hkpConstraintData* m_data;
        hkpConstraintInstance* m_instance;
        hkpRigidBody* m_a;
        hkpRigidBody* m_b; // null: the world's fixed body
    };
    std::vector<Joint> m_joints;
};

// One island of joints and contacts, in a box world whose bodies collide: a block of blockX x blockY x
// blockZ touching unit boxes (half extent 0.5, 1 kg) on the ground, and chains of links (0.36 x 0.1 x 0.1,
// 1 kg, 0.04 apart) joined end to end by ragdoll joints (cone 0.8, twist +-0.3, plane +-0.5) lying across
// its top along x, 0.5 apart in z; with joints false the links lie there free. Answers the joints, which
// the world holds.
namespace hkpTestJointPile
{
std::vector<hkpConstraintInstance*> build(hkpTestBoxWorld& scene, int blockX, int blockY, int blockZ,
                                          int chains, int links, bool joints);
// The largest distance between the two pivots of any of the pile's joints.
hkReal maxPivotSeparation(const std::vector<hkpConstraintInstance*>& joints);
} // namespace hkpTestJointPile

// The closed forms a swinging body is judged by, about a pivot at the origin and the z axis.
namespace hkpTestPendulum
{
// The angle of the body's centre from straight down, about z.
hkReal swingAngle(const hkpRigidBody* body);
// How far the body is turned about z (the hinge angle of a body hinged about z while unturned).
hkReal turnAboutZ(const hkpRigidBody* body);
// Puts a body whose centre hangs length below the origin at the given swing angle about z there, turned
// with it (after its joint was placed: the joint then sees it turned by the angle).
void swingTo(hkpRigidBody* body, hkReal angle, hkReal length = 1.0f);
// Kinetic plus potential energy, in double precision, with the body's inertia about its centre.
double energy(const hkpRigidBody* body, hkReal gravity = hkpTestJointWorld::kGravity);
// The energy a body hanging still straight down at the given length would have.
double restEnergy(const hkpRigidBody* body, hkReal length, hkReal gravity = hkpTestJointWorld::kGravity);
} // namespace hkpTestPendulum

// The ragdoll limb's measures: the cone angle between its twist axis and straight down, and its twist
// about the axis halfway between the link and straight down, from its x axis against the world's.
namespace hkpTestRagdoll
{
hkReal coneAngle(const hkpRigidBody* limb);
hkReal twistAngle(const hkpRigidBody* limb);
} // namespace hkpTestRagdoll

// A 1 kg cube driven by a joint motor: on a prismatic joint along x through the origin, or hanging 1 m below
// a hinge about z at the origin; the joint is placed with the cube at rest, its limits at +-limit, the motor
// on with the given target position or angle. Takes the caller's reference on the motor.
class hkpTestMotorJoint
{
public:
    hkpTestMotorJoint(hkpTestJointWorld& scene, bool prismatic, hkpConstraintMotor* motor, hkReal target,
                      hkReal limit);

    // Moves the cube along the slider, or turns it about the hinge, after the joint was placed.
    void moveTo(hkReal position);
    // The cube's place along x, or its turn about z; its speed along x, or its rate about z.
    hkReal position() const;
    hkReal speed() const;

    hkpRigidBody* m_body;
    hkpConstraintInstance* m_instance; // null: the world refused the joint
    bool m_prismatic;
};

// A pendulum of several bodies hinged about z, swinging in the xy plane: body i has its centre length
// below its pivot and the next pivot 2 length below it along the body, and is released turned by its
// angle; cubes of half extent 0.1 or rods 0.04 thick and length long, undamped.
class hkpTestMultiPendulum
{
public:
    static constexpr double kLength = 1.0;

    hkpTestMultiPendulum(hkpTestJointWorld& scene, const double* masses, const double* angles, int count,
                         bool rods = false);

    // Kinetic plus potential energy in double precision from each body's angle and rate about z alone (the
    // closed form of the jointed system), above the hanging rest.
    double energy() const;
    // The energy at release.
    double releaseEnergy() const { return m_release; }

    std::vector<hkpRigidBody*> m_bodies;
    std::vector<double> m_masses;

private:
    double m_rest = 0.0;
    double m_release = 0.0;
};

// Jointed bodies in a real world: joints go in through the world's addConstraint (attach, islands,
// runtimes), bodies through addEntity, and the world steps them. The bodies of these scenes never collide
// (the world's filter answers no to every pair), so what they do is the joints' doing alone.
//
// The scenes: a hinge pendulum, hinge chains hanging from a fixed anchor with a heavy end, and a ragdoll
// chain dropped from horizontal; with the measures that judge them (pivot separations, swing amplitude,
// energy against the closed form).
#pragma once

#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <vector>

class hkpConstraintInstance;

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

// The closed forms a swinging body is judged by, about a pivot at the origin and the z axis.
namespace hkpTestPendulum
{
// The angle of the body's centre from straight down, about z.
hkReal swingAngle(const hkpRigidBody* body);
// Kinetic plus potential energy, in double precision, with the body's inertia about its centre.
double energy(const hkpRigidBody* body, hkReal gravity = hkpTestJointWorld::kGravity);
// The energy a body hanging still straight down at the given length would have.
double restEnergy(const hkpRigidBody* body, hkReal length, hkReal gravity = hkpTestJointWorld::kGravity);
} // namespace hkpTestPendulum

/*
 * Runs the same joint scenes in our engine and, where HK_BENCH_WITH_BULLET is defined, in Bullet,
 * and prints how far each strays from the ideal. There are four groups: hinge limits, motors, a
 * ragdoll limb and pendulums of several bodies. Builders set up a matching scene on either side,
 * and most figures come from templates that drive both through the same small set of members or
 * lambdas, so both are measured alike. Each printed figure starts from a newly built scene, so no
 * state passes from one run to the next. The sole setup they share is the test memory, which
 * printJointScenes holds around all of them.
 */
#include "bench/physics_chain/hkBenchJointScenes.h"

#include "bench/physics_chain/hkBenchBulletJoints.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
// Bullet's energies are worked out with this constant while its world falls at
// BulletJoints::kGravity. The two must agree, or a swing that keeps its energy would seem to gain
// and lose some.
constexpr double kG = hkpTestJointWorld::kGravity;

// The worlds of our side: the joint test world with an iteration count, or the engine's configuration
// (continuous, preset 5, sleeping on) with the same count.
hkpWorldCinfo ourWorld(int iterations, bool engine, bool gravity = true)
{
    hkpWorldCinfo info =
        engine ? hkpTestJointWorld::engineCinfo() : hkpTestJointWorld::discreteCinfo(iterations);
    // engineCinfo takes no iteration count, so it is written here, after either configuration has
    // been chosen.
    info.m_solverIterations = iterations;
    if (!gravity) info.m_gravity.setZero4();
    return info;
}

// ------------------------------------------------------------------------------------------ hinge limits

struct LimitFigures
{
    double m_past = 0.0;   // how far the hinge passed the limit
    // Relative to the start, so 1 means that no energy was gained on the way.
    double m_energy = 0.0; // largest energy against the start
};

LimitFigures ourLimitSwing(int iterations, bool engine, double rate)
{
    hkpTestJointWorld scene(ourWorld(iterations, engine));
    hkpRigidBody* bob = scene.buildHingePendulum(0.0f, 0.0f);
    auto* hinge = static_cast<hkpLimitedHingeConstraintData*>(scene.m_joints[0].m_data);
    hinge->setLimitEnabled(true);
    hinge->setLimits(-0.4f, 0.4f);
    bob->setAngularVelocity(hkVector4(0.0f, 0.0f, hkReal(rate)));
    // The cube hangs 1 m below the hinge, so a turn at rate w moves its centre at w m/s along x.
    // Without this the spin and the centre's speed would disagree at the pivot, and the joint's
    // first solve would alter the energy being measured.
    bob->setLinearVelocity(hkVector4(hkReal(rate), 0.0f, 0.0f));
    const double rest = hkpTestPendulum::restEnergy(bob, 1.0f);
    // Taking off the hanging rest leaves the energy of motion alone, which makes the ratio below
    // independent of where height zero lies.
    const double start = hkpTestPendulum::energy(bob) - rest;
    LimitFigures f;
    for (int i = 0; i < 240; ++i)
    {
        scene.step();
        // A turn of -0.43 gives 0.03 past the limit. Inside the limits the difference is negative
        // and loses against the initial 0.
        f.m_past = std::max(f.m_past, std::fabs(double(hkpTestPendulum::turnAboutZ(bob))) - 0.4);
        f.m_energy = std::max(f.m_energy, (hkpTestPendulum::energy(bob) - rest) / start);
    }
    return f;
}

// Our hinge: a 1 kg cube 1 m below a hinge about z, placed unturned, limits on, turned to start.
struct OurLimitedHinge
{
    hkpTestJointWorld m_scene;
    hkpRigidBody* m_bob;
    OurLimitedHinge(int iterations, bool engine, hkReal minAngle, hkReal maxAngle, hkReal start)
        : m_scene(ourWorld(iterations, engine))
    {
        m_bob = m_scene.buildHingePendulum(0.0f, 0.05f);
        auto* hinge = static_cast<hkpLimitedHingeConstraintData*>(m_scene.m_joints[0].m_data);
        hinge->setLimitEnabled(true);
        hinge->setLimits(minAngle, maxAngle);
        // Turned only after the hinge was built hanging straight down, so angles count from that
        // pose and a start outside the limits is possible.
        hkpTestPendulum::swingTo(m_bob, start);
    }
    double angle() const { return hkpTestPendulum::turnAboutZ(m_bob); }
};

#ifdef HK_BENCH_WITH_BULLET
double bulletEnergy(const btRigidBody* body)
{
    // In Bullet a vector times a matrix multiplies by the transpose, which brings the world spin
    // into the body's frame. The inertia is diagonal there, so each axis can be summed on its own.
    const btVector3 w = body->getAngularVelocity() * body->getCenterOfMassTransform().getBasis();
    const btVector3 inv = body->getInvInertiaDiagLocal();
    const double rotational =
        0.5 * (w.x() * w.x() / inv.x() + w.y() * w.y() / inv.y() + w.z() * w.z() / inv.z());
    // Divides by the inverse mass, so the body has to be a dynamic one. The 1.0 added to the
    // height below puts zero at the hanging rest, y = -1, so no rest energy has to be taken off as
    // it is on our side.
    const double m = 1.0 / body->getInvMass();
    return 0.5 * m * body->getLinearVelocity().length2() + rotational +
           m * kG * (body->getCenterOfMassPosition().y() + 1.0);
}

// Bullet's hinge to the world at the origin about z, the cube 1 m below it, placed unturned; its limits
// given in our hinge's sense (the body's turn about z), turned to start.
struct BulletLimitedHinge
{
    BulletJoints m_scene;
    btRigidBody* m_bob;
    btHingeConstraint* m_hinge;
    BulletLimitedHinge(int iterations, double minAngle, double maxAngle, double start,
                       btScalar damping = 0.05f, bool limit = true)
        : m_scene(iterations, false)
    {
        btTransform pose;
        pose.setIdentity();
        pose.setOrigin(btVector3(0.0f, -1.0f, 0.0f));
        m_bob = m_scene.addBox(btVector3(0.1f, 0.1f, 0.1f), pose, 1.0f, damping);
        const btVector3 pivot(0.0f, 1.0f, 0.0f);
        m_hinge = m_scene.addJoint(new btHingeConstraint(*m_bob, pivot, btVector3(0.0f, 0.0f, 1.0f)), m_bob,
                                   pivot, nullptr, btVector3(0.0f, 0.0f, 0.0f));
        // Bullet's hinge angle may run against the body's turn: its limits are given in its own sense.
        turnTo(0.2);
        // turnTo writes the pose straight into the body, so the hinge angle can be read without a
        // step. The body is now turned by +0.2, and the sign of the angle shows which way Bullet
        // counts.
        const double sign = m_hinge->getHingeAngle() > 0.0f ? 1.0 : -1.0;
        if (limit)
        {
            // With the opposite sense the range is mirrored, and its ends change places to stay in
            // order: -0.8 to -0.3 becomes 0.3 to 0.8.
            if (sign > 0.0)
                m_hinge->setLimit(btScalar(minAngle), btScalar(maxAngle));
            else
                m_hinge->setLimit(btScalar(-maxAngle), btScalar(-minAngle));
        }
        // Replaces the trial turn of 0.2 with the pose the run starts from.
        turnTo(start);
    }
    // Sets turn and centre together, so that the pivot in the body stays on the world origin: the
    // centre runs on a circle of 1 m, at (0, -1) for 0 and about (0.52, -0.85) for 0.55. The
    // velocities are cleared, so the body starts from rest, and a caller that wants it moving must
    // set them afterwards.
    void turnTo(double angle)
    {
        btTransform pose;
        pose.setRotation(btQuaternion(btVector3(0.0f, 0.0f, 1.0f), btScalar(angle)));
        pose.setOrigin(btVector3(btScalar(std::sin(angle)), btScalar(-std::cos(angle)), 0.0f));
        m_bob->setCenterOfMassTransform(pose);
        m_bob->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
        m_bob->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    }
    double angle() const { return BulletJoints::turnAboutZ(m_bob); }
};

LimitFigures bulletLimitSwing(int iterations, double rate)
{
    BulletLimitedHinge h(iterations, -0.4, 0.4, 0.0, 0.0f);
    h.m_bob->setAngularVelocity(btVector3(0.0f, 0.0f, btScalar(rate)));
    h.m_bob->setLinearVelocity(btVector3(btScalar(rate), 0.0f, 0.0f));
    // Taken after the velocities are set, since the cube hangs at height zero and all its energy
    // is in its motion.
    const double start = bulletEnergy(h.m_bob);
    LimitFigures f;
    for (int i = 0; i < 240; ++i)
    {
        h.m_scene.step();
        f.m_past = std::max(f.m_past, std::fabs(h.angle()) - 0.4);
        f.m_energy = std::max(f.m_energy, bulletEnergy(h.m_bob) / start);
    }
    return f;
}
#endif

// Resting on a limit: how far beyond it over the last 5 of 10 s. Started outside: the widest swing past
// the far limit once inside, and where it rests.
template<class HINGE>
double restBeyond(HINGE& h, double limit)
{
    double beyond = 0.0;
    for (int i = 0; i < 600; ++i)
    {
        h.m_scene.step();
        // The first 300 steps are left for settling. The difference of magnitudes holds for a
        // limit approached from larger angles, as here where gravity pulls from 0.7 down towards
        // 0: resting at 0.398 against a limit of 0.4 gives 0.002.
        if (i >= 300) beyond = std::max(beyond, std::fabs(limit) - std::fabs(h.angle()));
    }
    return beyond;
}

// The range -0.8 to -0.3 is written into this function, so the callers must build their hinges
// with the same limits. If no step ends inside the range pastFar stays 0, which is why the final
// angle is reported with it. Gravity pulls towards 0, so a hinge that holds its limit comes to
// rest near -0.3.
template<class HINGE>
void outsideFigures(HINGE& h, double& pastFar, double& final)
{
    pastFar = 0.0;
    bool inside = false;
    for (int i = 0; i < 1200; ++i)
    {
        h.m_scene.step();
        const double a = h.angle();
        // Stays true once set, so the way in from +0.55 is not counted, but a later -0.83 counts
        // as 0.03 past the far limit.
        inside = inside || (a >= -0.8 && a <= -0.3);
        if (inside) pastFar = std::max(pastFar, -0.8 - a);
    }
    final = h.angle();
}

void printLimits()
{
    printf("\nHinge limit +-0.4: a 1 kg cube 1 m below the hinge swung through the bottom at w rad/s, 4 s: "
           "how far past the limit, largest energy / start\n");
    for (int iterations : {4, 8})
        for (double rate : {1.5, 2.0, 4.0, 8.0, 30.0})
        {
            const LimitFigures d = ourLimitSwing(iterations, false, rate);
            const LimitFigures e = ourLimitSwing(iterations, true, rate);
            printf("  %d iterations, w %4.1f: ours %.4f rad (energy %.3f), engine's %.4f (%.3f)", iterations,
                   rate, d.m_past, d.m_energy, e.m_past, e.m_energy);
#ifdef HK_BENCH_WITH_BULLET
            const LimitFigures b = bulletLimitSwing(iterations, rate);
            printf(", Bullet %.4f (%.3f)", b.m_past, b.m_energy);
#endif
            printf("\n");
        }
    printf(
        "Resting on the limit under gravity (limits 0.4 to 2.0, from 0.7, damping 0.05): beyond it over the "
        "last 5 of 10 s\n");
    for (int iterations : {4, 8})
    {
        OurLimitedHinge ours(iterations, false, 0.4f, 2.0f, 0.7f);
        OurLimitedHinge engine(iterations, true, 0.4f, 2.0f, 0.7f);
        // The order in which the two arguments are evaluated is unspecified. It does not matter,
        // as each call steps a world of its own.
        printf("  %d iterations: ours %.5f rad, engine's %.5f", iterations, restBeyond(ours, 0.4),
               restBeyond(engine, 0.4));
#ifdef HK_BENCH_WITH_BULLET
        BulletLimitedHinge bullet(iterations, 0.4, 2.0, 0.7);
        printf(", Bullet %.5f", restBeyond(bullet, 0.4));
#endif
        printf("\n");
    }
    printf(
        "Started outside (limits -0.8 to -0.3, turned to +0.55, damping 0.05), 20 s: past the far limit once "
        "inside, final angle\n");
    for (int iterations : {4, 8})
    {
        double past, final;
        OurLimitedHinge ours(iterations, false, -0.8f, -0.3f, 0.55f);
        outsideFigures(ours, past, final);
        printf("  %d iterations: ours %.4f rad, at %.4f", iterations, past, final);
#ifdef HK_BENCH_WITH_BULLET
        BulletLimitedHinge bullet(iterations, -0.8, -0.3, 0.55);
        outsideFigures(bullet, past, final);
        printf("; Bullet %.4f, at %.4f", past, final);
#endif
        printf("\n");
    }
}

// ---------------------------------------------------------------------------------------------- motors

struct MotorFigures
{
    double m_error = 0.0; // position: error after 2 s / start error; velocity: mean speed / target
    double m_worst = 0.0; // position: run past the target / start error; velocity: worst step after 0.25 s
};

// Our slider (x, through the origin, limits +-limit) or hinge (a cube 1 m below it) with the motor.
struct OurMotorScene
{
    // Must stay declared before the joint: members are initialised in the order of their
    // declaration, and the joint is built into this world.
    hkpTestJointWorld m_scene;
    hkpTestMotorJoint m_joint;
    OurMotorScene(bool slider, bool gravity, int iterations, hkpConstraintMotor* motor, hkReal target,
                  hkReal limit)
        : m_scene(ourWorld(iterations, false, gravity)), m_joint(m_scene, slider, motor, target, limit)
    {
    }
    void moveTo(hkReal x) { m_joint.moveTo(x); }
    void step() { m_scene.step(); }
    double position() const { return m_joint.position(); }
    double speed() const { return m_joint.speed(); }
};

#ifdef HK_BENCH_WITH_BULLET
// Bullet's slider (x, through the origin) or hinge (a cube 1 m below it). Its hinge's position motor is its
// motor target, set every step; its slider has no position motor: its velocity motor is driven at our
// position motor's recovery (twice the error a second and 1 m/s, never past the target in a step).
struct BulletMotorScene
{
    BulletJoints m_scene;
    btRigidBody* m_body;
    btHingeConstraint* m_hinge = nullptr;
    btSliderConstraint* m_slider = nullptr;
    double m_sign = 1.0; // Bullet's hinge angle against the body's turn
    bool m_position;
    double m_target;
    BulletMotorScene(bool slider, bool gravity, int iterations, bool position, double target, double limit)
        : m_scene(iterations, false, gravity), m_position(position), m_target(target)
    {
        btTransform pose;
        pose.setIdentity();
        pose.setOrigin(btVector3(0.0f, slider ? 0.0f : -1.0f, 0.0f));
        m_body = m_scene.addBox(btVector3(0.1f, 0.1f, 0.1f), pose, 1.0f);
        if (slider)
        {
            btTransform frame;
            frame.setIdentity();
            m_slider = m_scene.addJoint(new btSliderConstraint(*m_body, frame, true), m_body,
                                        btVector3(0.0f, 0.0f, 0.0f), nullptr, btVector3(0.0f, 0.0f, 0.0f));
            // The limit applies to the slider alone; the hinge below is given none and turns
            // freely.
            m_slider->setLowerLinLimit(btScalar(-limit));
            m_slider->setUpperLinLimit(btScalar(limit));
            // Equal angular limits leave the box no turn about the sliding axis.
            m_slider->setLowerAngLimit(0.0f);
            m_slider->setUpperAngLimit(0.0f);
            m_slider->setPoweredLinMotor(true);
            m_slider->setMaxLinMotorForce(100.0f);
            m_slider->setTargetLinMotorVelocity(position ? 0.0f : btScalar(target));
        }
        else
        {
            const btVector3 pivot(0.0f, 1.0f, 0.0f);
            m_hinge = m_scene.addJoint(new btHingeConstraint(*m_body, pivot, btVector3(0.0f, 0.0f, 1.0f)),
                                       m_body, pivot, nullptr, btVector3(0.0f, 0.0f, 0.0f));
            // A trial turn to learn the sense of Bullet's angle, undone right after. It has to
            // come before the motor is enabled, whose target speed takes the sign found here.
            moveTo(0.2);
            m_sign = m_hinge->getHingeAngle() > 0.0f ? 1.0 : -1.0;
            moveTo(0.0);
            // Bullet takes the motor's strength as an impulse per step, so 100 N m becomes 100 /
            // 60, about 1.67 N m s. That fits the fixed step of 1/60 s in step(); changing one
            // means changing the other.
            m_hinge->enableAngularMotor(true, position ? 0.0f : btScalar(m_sign * target), 100.0f / 60.0f);
        }
    }
    // Places the body but leaves its velocities as they are. The calls come before the first step,
    // when the body is still at rest.
    void moveTo(double x)
    {
        btTransform pose;
        pose.setIdentity();
        if (m_slider)
        {
            pose.setOrigin(btVector3(btScalar(x), 0.0f, 0.0f));
        }
        else
        {
            pose.setRotation(btQuaternion(btVector3(0.0f, 0.0f, 1.0f), btScalar(x)));
            pose.setOrigin(btVector3(btScalar(std::sin(x)), btScalar(-std::cos(x)), 0.0f));
        }
        m_body->setCenterOfMassTransform(pose);
    }
    void step()
    {
        const btScalar dt = 1.0f / 60.0f;
        // Bullet turns the angle still missing into a speed for this step length, so the target
        // has to be given again before each step from where the body now stands.
        if (m_position && m_hinge) m_hinge->setMotorTarget(btScalar(m_sign * m_target), dt);
        if (m_position && m_slider)
        {
            const double e = m_target - position();
            double v = 2.0 * e + (e > 0.0 ? 1.0 : -1.0);
            // With 0.5 m to go the speed is 2 * 0.5 + 1 = 2 m/s, a step of 0.033 m, and stands.
            // With 0.01 m to go it would be 1.02 m/s, a step of 0.017 m, so it is cut to 0.01 * 60
            // = 0.6 m/s, which ends on the target. An error of 0 gives speed 0 the same way.
            if (std::fabs(v) * dt > std::fabs(e)) v = e / dt;
            m_slider->setTargetLinMotorVelocity(btScalar(v));
        }
        m_scene.step(dt);
    }
    double position() const
    {
        // The hinge's angle comes from atan2 and wraps at half a turn, which is no matter for the
        // position targets, all within 0.5.
        return m_slider ? double(m_body->getCenterOfMassPosition().x()) : BulletJoints::turnAboutZ(m_body);
    }
    double speed() const
    {
        return m_slider ? double(m_body->getLinearVelocity().x()) : double(m_body->getAngularVelocity().z());
    }
};
#endif

// Start and target must differ, as every figure is divided by the distance between them. The run
// is 120 steps, 2 s, and the final error is taken from the last pose alone.
template<class SCENE>
MotorFigures positionRun(SCENE& m, double start, double target)
{
    m.moveTo(start);
    const double error = std::fabs(target - start);
    const double towards = target > start ? 1.0 : -1.0;
    MotorFigures f;
    for (int i = 0; i < 120; ++i)
    {
        m.step();
        // The factor towards makes running past positive in either direction. From 0.3 to 0.0, a
        // position of -0.015 gives -1 * -0.015 / 0.3 = 0.05, while a position short of the target
        // is negative and does not count.
        f.m_worst = std::max(f.m_worst, towards * (m.position() - target) / error);
    }
    f.m_error = std::fabs(m.position() - target) / error;
    return f;
}

// The target must be positive, since both figures are divided by it. The mean covers all 300
// steps, the start from rest included, so a slow run-up lowers it; the worst error leaves out the
// first 15 steps for that run-up.
template<class SCENE>
MotorFigures velocityRun(SCENE& m, double target)
{
    MotorFigures f;
    for (int i = 0; i < 300; ++i)
    {
        m.step();
        f.m_error += m.speed() / 300.0 / target;
        if (i >= 15) f.m_worst = std::max(f.m_worst, std::fabs(m.speed() - target) / target);
    }
    return f;
}

void printMotors()
{
    printf(
        "\nPosition motors (100 N or N m, stiffness 0.5, damping 1, recovery 2 / s and 1 per s): error after "
        "2 s / start error, run past the target / start error\n");
    struct Move
    {
        double m_start, m_target;
    };
    // The first move ends at the hinge's hanging rest. The other two end where the hinge motor has
    // to hold the cube against gravity, about 9.81 * sin 0.5 = 4.7 N m of its 100. For the slider
    // gravity acts across the axis.
    const Move moves[] = {{0.3, 0.0}, {0.0, 0.5}, {0.0, -0.5}};
    for (bool slider : {true, false})
        for (int iterations : {4, 8})
            for (const Move& move : moves)
            {
                OurMotorScene ours(slider, true, iterations,
                                   hkpConstraintMotor::createPosition(100.0f, 0.5f, 1.0f, 2.0f, 1.0f),
                                   hkReal(move.m_target), 1.0f);
                const MotorFigures o = positionRun(ours, move.m_start, move.m_target);
                printf("  %s, %d iterations, %+.1f to %+.1f: ours %.4f, past %.4f",
                       slider ? "slider" : "hinge", iterations, move.m_start, move.m_target, o.m_error,
                       o.m_worst);
#ifdef HK_BENCH_WITH_BULLET
                BulletMotorScene bullet(slider, true, iterations, true, move.m_target, 1.0);
                const MotorFigures b = positionRun(bullet, move.m_start, move.m_target);
                printf("; Bullet %.4f, past %.4f", b.m_error, b.m_worst);
#endif
                printf("\n");
            }
    printf("Velocity motors (100 N or N m) from rest, 5 s: mean speed / target, worst step after 0.25 s / "
           "target\n");
    for (bool slider : {true, false})
        for (bool gravity : {false, true})
            for (int iterations : {4, 8})
            {
                const double target = slider ? 1.0 : 2.0;
                // The speed is part of the motor itself, so the joint's position target is left at
                // 0. The limits are wide enough not to be met in 5 s: the slider covers about 5 m
                // of 20, the hinge about 10 rad of 100.
                OurMotorScene ours(
                    slider, gravity, iterations,
                    hkpConstraintMotor::createVelocity(-100.0f, 100.0f, 1.0f, hkReal(target), false), 0.0f,
                    slider ? 20.0f : 100.0f);
                const MotorFigures o = velocityRun(ours, target);
                printf("  %s at %.0f, %s, %d iterations: ours %.4f, worst %.4f", slider ? "slider" : "hinge",
                       target, gravity ? "gravity across" : "weightless", iterations, o.m_error, o.m_worst);
#ifdef HK_BENCH_WITH_BULLET
                BulletMotorScene bullet(slider, gravity, iterations, false, target, slider ? 20.0 : 100.0);
                const MotorFigures b = velocityRun(bullet, target);
                printf("; Bullet %.4f, worst %.4f", b.m_error, b.m_worst);
#endif
                printf("\n");
            }
}

// ---------------------------------------------------------------------------------------------- ragdoll

struct RagdollFigures
{
    double m_cone = 0.0, m_twist = 0.0, m_separation = 0.0;
};

// The link's cone angle and twist from its axes (its twist axis is its -y, hanging straight down at rest).
void limbAngles(const hkVector4& x, const hkVector4& y, double& cone, double& twist)
{
    // Rounding can leave the component slightly outside -1 to 1, where acos answers NaN, hence the
    // clamp.
    cone = std::acos(std::max(-1.0, std::min(1.0, double(y(1)))));
    hkVector4 axis;
    // The sum of the link's twist axis and straight down points halfway between them. Measured
    // about that middle axis, a pure swing in any direction shows no twist. The link must not
    // point straight up, where the sum vanishes and has no direction.
    axis.setNeg4(y);
    axis.add4(hkVector4(0.0f, -1.0f, 0.0f));
    axis.normalize3();
    const hkVector4 worldX(1.0f, 0.0f, 0.0f);
    hkVector4 a, b, c;
    // Takes the part along the middle axis out of both x axes, so that the angle between what is
    // left is the turn about it.
    a.setAddMul4(worldX, axis, -worldX.dot3(axis));
    b.setAddMul4(x, axis, -x.dot3(axis));
    c.setCross(a, b);
    // The two terms are the sine and cosine of the twist, both scaled by the lengths of a and b.
    // atan2 needs just their ratio and signs, so neither vector has to be normalised.
    twist = std::atan2(double(c.dot3(axis)), double(a.dot3(b)));
}

// One swing about z at swing rad/s (kick 0), or kicks of up to kick rad/s per axis every 0.25 s for 20 s.
template<class STEP, class SPIN, class AXES>
RagdollFigures ragdollRun(double swing, double kick, int seed, STEP step, SPIN spin, AXES axes)
{
    RagdollFigures f;
    std::mt19937 random(static_cast<unsigned>(seed));
    // Maps 0 to -kick, 5000 to 0 and 10000 to +kick. The standard fixes the numbers mt19937 yields
    // for a seed, so our limb and Bullet's get the same kicks.
    auto draw = [&] { return kick * (2.0 * double(random() % 10001) / 10000.0 - 1.0); };
    const int steps = swing > 0.0 ? 180 : 1200;
    for (int i = 0; i < steps; ++i)
    {
        if (kick > 0.0 && i % 15 == 0)
        {
            // Separate initialisers are evaluated from left to right. Drawn as arguments of the
            // call, the three values could land on different axes with another compiler.
            const double x = draw(), y = draw(), z = draw();
            spin(x, y, z);
        }
        // The step lambda both advances the world and answers the pivot separation, so it must be
        // called exactly once a round and before the axes are read.
        f.m_separation = std::max(f.m_separation, step());
        hkVector4 x, y;
        axes(x, y);
        double cone, twist;
        limbAngles(x, y, cone, twist);
        f.m_cone = std::max(f.m_cone, cone);
        f.m_twist = std::max(f.m_twist, std::fabs(twist));
    }
    return f;
}

RagdollFigures ourRagdoll(int iterations, double swing, double kick, int seed)
{
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(iterations));
    hkpRigidBody* limb = scene.buildRagdollLimb(0.5f, 0.3f, 1.5f);
    limb->getMotion()->setDeactivationClass(1);
    if (swing > 0.0)
    {
        limb->setAngularVelocity(hkVector4(0.0f, 0.0f, hkReal(swing)));
        // The link's centre lies 0.25 m below its pivot, so this speed matches the spin and the
        // pivot starts at rest.
        limb->setLinearVelocity(hkVector4(hkReal(0.25 * swing), 0.0f, 0.0f));
    }
    return ragdollRun(
        swing, kick, seed,
        [&]
        {
            scene.step();
            return double(scene.maxPivotSeparation());
        },
        [&](double x, double y, double z)
        {
            // A kick adds to the spin the limb already has and leaves its linear velocity alone,
            // so the joint has to absorb the mismatch at the pivot.
            hkVector4 w = limb->getMotion()->getAngularVelocity();
            w.add4(hkVector4(hkReal(x), hkReal(y), hkReal(z)));
            limb->setAngularVelocity(w);
        },
        [&](hkVector4& x, hkVector4& y)
        {
            x = limb->getTransform().rotation.getColumn(0);
            y = limb->getTransform().rotation.getColumn(1);
        });
}

#ifdef HK_BENCH_WITH_BULLET
RagdollFigures bulletRagdoll(int iterations, double swing, double kick, int seed)
{
    BulletJoints scene(iterations, false);
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(btVector3(0.0f, -0.25f, 0.0f));
    btRigidBody* limb = scene.addBox(btVector3(0.05f, 0.25f, 0.05f), pose, 1.0f);
    // The cone-twist frame: twist (its x) down the link, the plane axis (its y) along x, at the link's top.
    btTransform frame;
    // The matrix is written by rows, but the frame's axes are its columns: (0, -1, 0), then (1, 0,
    // 0), then z, which form a right-handed set.
    frame.setBasis(btMatrix3x3(0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    frame.setOrigin(btVector3(0.0f, 0.25f, 0.0f));
    btConeTwistConstraint* joint = scene.addJoint(new btConeTwistConstraint(*limb, frame), limb,
                                                  frame.getOrigin(), nullptr, btVector3(0.0f, 0.0f, 0.0f));
    // The two equal swing spans make the cone round, as limbAngles measures a single cone angle;
    // the last value is the twist.
    joint->setLimit(0.5f, 0.5f, 0.3f);
    if (swing > 0.0)
    {
        limb->setAngularVelocity(btVector3(0.0f, 0.0f, btScalar(swing)));
        limb->setLinearVelocity(btVector3(btScalar(0.25 * swing), 0.0f, 0.0f));
    }
    return ragdollRun(
        swing, kick, seed,
        [&]
        {
            scene.step();
            return scene.maxPivotSeparation();
        },
        [&](double x, double y, double z) {
            limb->setAngularVelocity(limb->getAngularVelocity() +
                                     btVector3(btScalar(x), btScalar(y), btScalar(z)));
        },
        [&](hkVector4& x, hkVector4& y)
        {
            // Indexed by row and then column, so these are the body's x and y axes in the world,
            // the same two columns our side hands over.
            const btMatrix3x3& r = limb->getCenterOfMassTransform().getBasis();
            x.set(r[0][0], r[1][0], r[2][0]);
            y.set(r[0][1], r[1][1], r[2][1]);
        });
}
#endif

void printRagdolls()
{
    printf("\nRagdoll limb 0.1 x 0.5 x 0.1 (cone 0.5, twist +-0.3, plane limits open): largest cone angle, "
           "twist, "
           "pivot separation\n");
    for (int iterations : {4, 8})
    {
        // At 2 rad/s Bullet's limb does not reach the cone: it has about 0.17 J where 0.5 rad
        // takes about 0.30 J, so it should turn back near 0.37 rad. From 4 rad/s on the swing does
        // run into the limit.
        for (double swing : {2.0, 4.0, 8.0, 16.0})
        {
            const RagdollFigures o = ourRagdoll(iterations, swing, 0.0, 0);
            printf("  %d iterations, one swing at %4.1f: ours %.4f, twist %.4f, %.4f m", iterations, swing,
                   o.m_cone, o.m_twist, o.m_separation);
#ifdef HK_BENCH_WITH_BULLET
            const RagdollFigures b = bulletRagdoll(iterations, swing, 0.0, 0);
            printf("; Bullet %.4f, twist %.4f, %.4f m", b.m_cone, b.m_twist, b.m_separation);
#endif
            printf("\n");
        }
        for (double kick : {6.0, 12.0})
            for (int seed : {1, 2, 3})
            {
                const RagdollFigures o = ourRagdoll(iterations, 0.0, kick, seed);
                printf("  %d iterations, kicks of %4.1f, seed %d: ours %.4f, twist %.4f, %.4f m", iterations,
                       kick, seed, o.m_cone, o.m_twist, o.m_separation);
#ifdef HK_BENCH_WITH_BULLET
                const RagdollFigures b = bulletRagdoll(iterations, 0.0, kick, seed);
                printf("; Bullet %.4f, twist %.4f, %.4f m", b.m_cone, b.m_twist, b.m_separation);
#endif
                printf("\n");
            }
    }
}

// ---------------------------------------------------------------------------------- several-body pendulums

struct SwingFigures
{
    double m_energy = 0.0;     // largest 2 s mean of the energy / release
    double m_separation = 0.0; // largest pivot separation
    double m_speed = 0.0;      // largest speed
};

// Angles from the vertical, not from the body above. There are three, so a pendulum here can have
// at most three bodies.
const double kRelease[3] = {1.2, 0.4, -0.7};

// Runs 20 s and measures: step() steps, energy() answers the energy above the hanging rest.
template<class STEP, class ENERGY, class SEPARATION, class SPEED>
SwingFigures swingRun(int hertz, double release, STEP step, ENERGY energy, SEPARATION separation, SPEED speed)
{
    SwingFigures f;
    // At 60 Hz a window is 120 steps and the run has ten of them. Averaging keeps the error of a
    // single step from setting the figure, while a lasting gain still shows.
    const int window = 2 * hertz;
    double sum = 0.0;
    for (int i = 1; i <= 20 * hertz; ++i)
    {
        step();
        sum += energy();
        f.m_separation = std::max(f.m_separation, separation());
        f.m_speed = std::max(f.m_speed, speed());
        // Counting from 1 closes a window after exactly that many steps, and the last one ends
        // with the run.
        if (i % window == 0)
        {
            f.m_energy = std::max(f.m_energy, sum / window / release);
            sum = 0.0;
        }
    }
    return f;
}

SwingFigures ourSwing(const double* masses, int count, int hertz, int iterations, bool engine)
{
    hkpTestJointWorld scene(ourWorld(iterations, engine));
    hkpTestMultiPendulum pendulum(scene, masses, kRelease, count);
    // The engine's configuration keeps its own deactivation class, as sleeping belongs to what is
    // measured there.
    if (!engine)
        for (hkpRigidBody* body : pendulum.m_bodies) body->getMotion()->setDeactivationClass(1);
    const hkReal dt = 1.0f / hkReal(hertz);
    return swingRun(
        hertz, pendulum.releaseEnergy(), [&] { scene.m_world->stepDeltaTime(dt); },
        [&] { return pendulum.energy(); }, [&] { return double(scene.maxPivotSeparation()); },
        [&] { return double(scene.maxSpeed()); });
}

#ifdef HK_BENCH_WITH_BULLET
SwingFigures bulletSwing(const double* masses, int count, int hertz, int iterations)
{
    BulletJoints scene(iterations, false);
    std::vector<btRigidBody*> bodies;
    double px = 0.0, py = 0.0, rest = 0.0;
    const double length = hkpTestMultiPendulum::kLength;
    for (int i = 0; i < count; ++i)
    {
        const double a = kRelease[i];
        btTransform pose;
        pose.setRotation(btQuaternion(btVector3(0.0f, 0.0f, 1.0f), btScalar(a)));
        // px and py hold the pivot the body hangs from. With a length of 1 m the first body, at
        // 1.2 rad, has its centre at about (0.93, -0.36), and the next pivot lies twice as far
        // out, at about (1.86, -0.72).
        pose.setOrigin(
            btVector3(btScalar(px + length * std::sin(a)), btScalar(py - length * std::cos(a)), 0.0f));
        btRigidBody* body = scene.addBox(btVector3(0.1f, 0.1f, 0.1f), pose, btScalar(masses[i]));
        const btVector3 pivotInBody(0.0f, btScalar(length), 0.0f);
        const btVector3 axis(0.0f, 0.0f, 1.0f);
        if (i == 0)
            scene.addJoint(new btHingeConstraint(*body, pivotInBody, axis), body, pivotInBody, nullptr,
                           btVector3(0.0f, 0.0f, 0.0f));
        else
        {
            const btVector3 pivotInAbove(0.0f, btScalar(-length), 0.0f);
            scene.addJoint(
                new btHingeConstraint(*body, *bodies.back(), pivotInBody, pivotInAbove, axis, axis), body,
                pivotInBody, bodies.back(), pivotInAbove);
        }
        bodies.push_back(body);
        // Hanging straight, body i has its centre 2 * i + 1 lengths below the origin: 1, 3 and 5.
        rest -= masses[i] * kG * (2.0 * length * i + length);
        px += 2.0 * length * std::sin(a);
        py -= 2.0 * length * std::cos(a);
    }
    // The closed form in the bodies' angles and rates, as for ours.
    auto energy = [&]
    {
        // Walks down the chain with the height and velocity of the current pivot. Each centre's
        // motion follows from the angles and rates alone, as if the joints held exactly, so pivots
        // drifting apart do not enter the energy and are reported separately.
        double e = 0.0, y = 0.0, vx = 0.0, vy = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double angle = BulletJoints::turnAboutZ(bodies[size_t(i)]);
            const double rate = bodies[size_t(i)]->getAngularVelocity().z();
            const double s = std::sin(angle), c = std::cos(angle);
            const double cvx = vx + length * rate * c, cvy = vy + length * rate * s;
            const double inertia = 1.0 / bodies[size_t(i)]->getInvInertiaDiagLocal().z();
            e += 0.5 * masses[i] * (cvx * cvx + cvy * cvy) + 0.5 * inertia * rate * rate +
                 masses[i] * kG * (y - length * c);
            y -= 2.0 * length * c;
            vx += 2.0 * length * rate * c;
            vy += 2.0 * length * rate * s;
        }
        return e - rest;
    };
    const btScalar dt = 1.0f / btScalar(hertz);
    // The first energy() is evaluated before swingRun takes a step, so it is the release energy,
    // of bodies still at rest.
    return swingRun(
        hertz, energy(), [&] { scene.step(dt); }, energy, [&] { return scene.maxPivotSeparation(); },
        [&] { return scene.maxSpeed(); });
}
#endif

void printPendulums()
{
    printf(
        "\nDouble and triple hinge pendulums (cubes, centres 1 m below each pivot, released at 1.2, 0.4, "
        "-0.7 "
        "rad), undamped, 20 s: largest 2 s mean energy / release (largest pivot separation, m; ! a body near "
        "the speed clamp)\n");
    struct Set
    {
        const char* m_name;
        int m_count;
        // For two bodies the third mass is a filler that is not read, as the count ends the loops
        // before it.
        double m_masses[3];
    };
    const Set sets[] = {{"1:1", 2, {1, 1, 0}},
                        {"1:3", 2, {1, 3, 0}},
                        {"1:10", 2, {1, 10, 0}},
                        {"1:1:1", 3, {1, 1, 1}},
                        {"1:10:100", 3, {1, 10, 100}}};
    auto show = [](const SwingFigures& f)
    { printf(" %7.3f (%5.3f%s)", f.m_energy, f.m_separation, f.m_speed > 150.0 ? "!" : ""); };
    for (const Set& set : sets)
    {
        printf("  %s\n", set.m_name);
        for (int hertz : {30, 60, 120})
            for (int iterations : {4, 8, 16, 32})
            {
                printf("    %3d Hz, %2d iterations: ours", hertz, iterations);
                show(ourSwing(set.m_masses, set.m_count, hertz, iterations, false));
                printf("  engine's");
                show(ourSwing(set.m_masses, set.m_count, hertz, iterations, true));
#ifdef HK_BENCH_WITH_BULLET
                printf("  Bullet");
                show(bulletSwing(set.m_masses, set.m_count, hertz, iterations));
#endif
                printf("\n");
            }
    }
}
} // namespace

void printJointScenes()
{
    // Has to outlive every world, and does, since the scenes are locals of the functions called
    // below.
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    printLimits();
    printMotors();
    printRagdolls();
    printPendulums();
}

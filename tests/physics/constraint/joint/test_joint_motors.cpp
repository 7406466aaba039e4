// Joint motors in a real world, against their targets: a position motor brings a slider or a hinge to its
// target and stops there, a velocity motor drives it at its target speed, step after step.
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace
{
// The motor's cube (hkpTestMotorJoint) in a discrete world, gravity on or off.
struct MotorScene
{
    hkpTestJointWorld m_scene;
    hkpTestMotorJoint m_joint;

    MotorScene(bool prismatic, bool gravity, int iterations, hkpConstraintMotor* motor, hkReal target,
               hkReal limit)
        : m_scene(cinfo(gravity, iterations)), m_joint(m_scene, prismatic, motor, target, limit)
    {
        EXPECT_NE(m_joint.m_instance, nullptr);
    }

    static hkpWorldCinfo cinfo(bool gravity, int iterations)
    {
        hkpWorldCinfo info = hkpTestJointWorld::discreteCinfo(iterations);
        if (!gravity) info.m_gravity.setZero4();
        return info;
    }

    void moveTo(hkReal position) { m_joint.moveTo(position); }
    hkReal position() const { return m_joint.position(); }
    hkReal speed() const { return m_joint.speed(); }
};

struct PositionCase
{
    bool m_prismatic;
    hkReal m_start, m_target;
    int m_iterations;
};

std::ostream& operator<<(std::ostream& os, const PositionCase& c)
{
    return os << (c.m_prismatic ? "slider" : "hinge") << " from " << c.m_start << " to " << c.m_target << ", "
              << c.m_iterations << " iterations";
}

struct VelocityCase
{
    bool m_prismatic;
    bool m_gravity;
    hkReal m_stiffness;
    int m_iterations;
};

std::ostream& operator<<(std::ostream& os, const VelocityCase& c)
{
    return os << (c.m_prismatic ? "slider at 1 m/s" : "hinge at 2 rad/s")
              << (c.m_gravity ? ", gravity across the axis" : ", weightless") << ", stiffness "
              << c.m_stiffness << ", " << c.m_iterations << " iterations";
}
} // namespace

class PositionMotor : public ::testing::TestWithParam<PositionCase>
{
protected:
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

TEST_P(PositionMotor, ReachesItsTargetWithoutRunningPastIt)
{
    // A position motor of 100 N (N m), stiffness 0.5, damping 1, recovering 2 times the error a second and
    // at least 1 m/s (rad/s): the slider (weightless along its axis) and the hinge (a pendulum under
    // gravity) are at their target within 1 % of the start's error after 2 s, having run past it by at
    // most a fifth of that error. The slider's motor took the slide's coordinate with the wrong sign and
    // drove the body away from its target onto the limit at 1.0.
    const PositionCase& c = GetParam();
    MotorScene m(c.m_prismatic, true, c.m_iterations,
                 hkpConstraintMotor::createPosition(100.0f, 0.5f, 1.0f, 2.0f, 1.0f), c.m_target, 1.0f);
    m.moveTo(c.m_start);
    const hkReal error = std::fabs(c.m_target - c.m_start);
    const hkReal towards = c.m_target > c.m_start ? 1.0f : -1.0f;
    hkReal past = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        m.m_scene.step();
        past = std::max(past, towards * (m.position() - c.m_target));
    }
    EXPECT_LE(std::fabs(m.position() - c.m_target), 0.01f * error);
    EXPECT_LE(past, 0.2f * error);
}

std::vector<PositionCase> positionCases()
{
    std::vector<PositionCase> cases;
    for (bool prismatic : {true, false})
        for (int iterations : {4, 8})
        {
            cases.push_back({prismatic, 0.3f, 0.0f, iterations});
            cases.push_back({prismatic, 0.0f, 0.5f, iterations});
            cases.push_back({prismatic, 0.0f, -0.5f, iterations});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PositionMotor, ::testing::ValuesIn(positionCases()));

class VelocityMotor : public ::testing::TestWithParam<VelocityCase>
{
protected:
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

TEST_P(VelocityMotor, DrivesAtItsTargetSpeedStepAfterStep)
{
    // A velocity motor of 100 N (N m) driving from rest towards 1 m/s (slider) or 2 rad/s (hinge, over
    // and over the top against gravity when it is on): over 5 s the mean speed is the target within 1 %,
    // and after the first quarter second every step's speed is within 5 % of it. The slider's ran 58 %
    // fast, its residual exported at the wrong scale, and both swung about the target from step to step.
    const VelocityCase& c = GetParam();
    const hkReal target = c.m_prismatic ? 1.0f : 2.0f;
    MotorScene m(c.m_prismatic, c.m_gravity, c.m_iterations,
                 hkpConstraintMotor::createVelocity(-100.0f, 100.0f, c.m_stiffness, target, false), 0.0f,
                 c.m_prismatic ? 20.0f : 100.0f);
    double mean = 0.0, worst = 0.0;
    hkReal unwrapped = 0.0f, last = 0.0f;
    for (int i = 0; i < 300; ++i)
    {
        m.m_scene.step();
        const hkReal speed = m.speed();
        mean += speed / 300.0;
        if (i >= 15) worst = std::max(worst, std::fabs(double(speed - target)) / target);
        if (!c.m_prismatic)
        {
            hkReal turn = m.position() - last;
            turn -= 6.2831853f * std::round(turn / 6.2831853f);
            unwrapped += turn;
            last = m.position();
        }
    }
    EXPECT_NEAR(mean, target, 0.01 * target);
    EXPECT_LE(worst, 0.05);
    // The distance travelled agrees with the speeds.
    const hkReal travelled = c.m_prismatic ? m.position() : unwrapped;
    EXPECT_NEAR(travelled, 5.0f * target, 0.01f * 5.0f * target);
}

std::vector<VelocityCase> velocityCases()
{
    std::vector<VelocityCase> cases;
    for (bool prismatic : {true, false})
        for (bool gravity : {false, true})
            for (int iterations : {4, 8}) cases.push_back({prismatic, gravity, 1.0f, iterations});
    cases.push_back({true, true, 0.5f, 4});
    cases.push_back({false, true, 0.5f, 4});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, VelocityMotor, ::testing::ValuesIn(velocityCases()));

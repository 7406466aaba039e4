// Joint limits in a real world, against the angles the limits allow: a hinge pendulum swung into its limit
// stops there as a contact stops a body (it neither passes the limit by more than a step's rounding nor
// gains energy), rests on it under gravity, and when started outside its limits comes back inside without
// being flung past the far one; a ragdoll limb swung and kicked stays within its cone and twist.
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace
{
struct JointLimits : public ::testing::Test
{
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

// The worlds of the tables: the joint test world with an iteration count, or the engine's configuration
// (continuous, preset 5, sleeping on) with the same count.
struct World
{
    int m_iterations;
    bool m_engine;
};

std::ostream& operator<<(std::ostream& os, const World& w)
{
    return os << (w.m_engine ? "engine" : "discrete") << " world, " << w.m_iterations << " iterations";
}

hkpWorldCinfo cinfoOf(const World& w)
{
    hkpWorldCinfo info =
        w.m_engine ? hkpTestJointWorld::engineCinfo() : hkpTestJointWorld::discreteCinfo(w.m_iterations);
    info.m_solverIterations = w.m_iterations;
    return info;
}

const World kWorlds[] = {{4, false}, {8, false}, {4, true}, {8, true}};

// A 1 kg cube 1 m below a hinge about z at the origin, placed unturned, its limit on.
hkpRigidBody* limitedPendulum(hkpTestJointWorld& scene, hkReal minAngle, hkReal maxAngle,
                              hkReal angularDamping = 0.0f)
{
    hkpRigidBody* bob = scene.buildHingePendulum(0.0f, angularDamping);
    hkpLimitedHingeConstraintData* hinge =
        static_cast<hkpLimitedHingeConstraintData*>(scene.m_joints[0].m_data);
    hinge->setLimitEnabled(true);
    hinge->setLimits(minAngle, maxAngle);
    return bob;
}
} // namespace

// ------------------------------------------------------------------------------ a hinge swung into its limit

struct LimitSwing
{
    hkReal m_rate; // swing rate at the bottom, rad/s
    World m_world;
};

std::ostream& operator<<(std::ostream& os, const LimitSwing& c)
{
    return os << "swing of " << c.m_rate << " rad/s, " << c.m_world;
}

class HingeLimitSwing : public ::testing::TestWithParam<LimitSwing>
{
protected:
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

TEST_P(HingeLimitSwing, StopsAtTheLimitAsAContactWouldAndGainsNoEnergy)
{
    // Limits +-0.4, the bob swinging through the bottom at w (its centre at w m/s). Without the limit it
    // would swing out to acos(1 - I w^2 / (2 m g L)) (0.48 rad at 1.5 rad/s, over the top from 6.3): the
    // limit stops it as a contact stops a body, within a step's travel of the limit however fast it
    // comes, and a stop takes energy away, never adds it (the integration's own swing at this rate is
    // about 2.6 % of the energy within a period, and this scene is 4 s).
    const LimitSwing& c = GetParam();
    hkpTestJointWorld scene(cinfoOf(c.m_world));
    hkpRigidBody* bob = limitedPendulum(scene, -0.4f, 0.4f);
    bob->setAngularVelocity(hkVector4(0.0f, 0.0f, c.m_rate));
    bob->setLinearVelocity(hkVector4(c.m_rate, 0.0f, 0.0f));
    const double rest = hkpTestPendulum::restEnergy(bob, 1.0f);
    const double start = hkpTestPendulum::energy(bob) - rest;
    hkReal widest = 0.0f;
    double most = 0.0;
    for (int i = 0; i < 240; ++i)
    {
        scene.step();
        widest = std::max(widest, std::fabs(hkpTestPendulum::turnAboutZ(bob)));
        widest = std::max(widest, std::fabs(hkpTestPendulum::swingAngle(bob)));
        most = std::max(most, (hkpTestPendulum::energy(bob) - rest) / start);
    }
    const hkReal allowed = c.m_rate <= 2.0f ? 0.02f : (c.m_rate <= 4.0f ? 0.06f : 0.12f);
    EXPECT_LE(widest, 0.4f + allowed);
    EXPECT_LE(most, 1.03);
    EXPECT_LT(scene.maxPivotSeparation(), 0.01f);
}

std::vector<LimitSwing> limitSwings()
{
    std::vector<LimitSwing> cases;
    for (const World& w : kWorlds)
        for (hkReal rate : {1.5f, 2.0f, 4.0f, 8.0f, 30.0f}) cases.push_back({rate, w});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HingeLimitSwing, ::testing::ValuesIn(limitSwings()));

// --------------------------------------------------------------------------- a hinge resting on its limit

TEST_F(JointLimits, AHingeRestsOnItsLimitUnderGravity)
{
    // The limit keeps the bob from hanging straight down: it rests against the limit nearest the bottom,
    // from either side and at a steep angle, where the limit row alone holds it against gravity.
    struct Case
    {
        hkReal m_min, m_max, m_rest;
    };
    const Case cases[] = {
        {0.4f, 2.0f, 0.4f}, {1.0f, 2.0f, 1.0f}, {-2.0f, -0.4f, -0.4f}, {-2.5f, -1.4f, -1.4f}};
    for (const World& w : kWorlds)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << w << ", limits " << c.m_min << " to " << c.m_max);
            hkpTestJointWorld scene(cinfoOf(w));
            hkpRigidBody* bob = limitedPendulum(scene, c.m_min, c.m_max, 0.05f);
            hkpTestPendulum::swingTo(bob, c.m_rest + (c.m_rest > 0.0f ? 0.3f : -0.3f));
            // Over the last 5 s: how far it sat beyond the limit (towards the bottom), and away from it.
            hkReal beyond = 0.0f, away = 0.0f;
            for (int i = 0; i < 600; ++i)
            {
                scene.step();
                if (i < 300) continue;
                const hkReal offset = std::fabs(hkpTestPendulum::turnAboutZ(bob)) - std::fabs(c.m_rest);
                beyond = std::max(beyond, -offset);
                away = std::max(away, offset);
            }
            EXPECT_LE(beyond, 0.005f) << "it rests beyond the limit";
            EXPECT_LE(away, 0.005f) << "it does not rest on the limit";
        }
}

// --------------------------------------------------------------------- a hinge started outside its limits

TEST_F(JointLimits, AHingeStartedOutsideItsLimitsComesBackWithoutBeingFlungPastTheFarOne)
{
    // Limits -0.8 to -0.3, the bob turned after the joint was placed: to +0.55 (past the near limit on the
    // side gravity pulls it from) and to -1.45 (past the far limit, against gravity). The limit brings it
    // back at a bounded rate, as contacts recover from a penetration: it must not be thrown past the other
    // limit (a recovery at the rate of a step flung it to -1.41 from +0.55), and it comes to rest inside,
    // against -0.3, where gravity leaves it.
    for (const World& w : kWorlds)
        for (hkReal start : {0.55f, -1.45f})
        {
            SCOPED_TRACE(::testing::Message() << w << ", turned to " << start);
            hkpTestJointWorld scene(cinfoOf(w));
            hkpRigidBody* bob = limitedPendulum(scene, -0.8f, -0.3f, 0.05f);
            hkpTestPendulum::swingTo(bob, start);
            hkReal lowest = 10.0f, highest = -10.0f;
            bool inside = false;
            for (int i = 0; i < 1200; ++i)
            {
                scene.step();
                const hkReal angle = hkpTestPendulum::turnAboutZ(bob);
                inside = inside || (angle >= -0.8f && angle <= -0.3f);
                if (inside)
                {
                    lowest = std::min(lowest, angle);
                    highest = std::max(highest, angle);
                }
            }
            EXPECT_GE(lowest, -0.8f - 0.05f);
            EXPECT_LE(highest, -0.3f + 0.05f);
            const hkReal final = hkpTestPendulum::turnAboutZ(bob);
            EXPECT_NEAR(final, -0.3f, 0.005f);
            EXPECT_LT(std::fabs(bob->getMotion()->getAngularVelocity()(2)), 0.01f);
        }
}

// --------------------------------------------------------------------------------- a ragdoll limb's cone

struct RagdollCase
{
    hkReal m_swing; // one swing at this rate, or
    hkReal m_kick;  // kicks of up to this angular velocity per axis every 0.25 s
    int m_seed;
    int m_iterations;
};

std::ostream& operator<<(std::ostream& os, const RagdollCase& c)
{
    if (c.m_swing > 0.0f)
        return os << "one swing at " << c.m_swing << " rad/s, " << c.m_iterations << " iterations";
    return os << "kicks of " << c.m_kick << " rad/s, seed " << c.m_seed << ", " << c.m_iterations
              << " iterations";
}

class RagdollLimits : public ::testing::TestWithParam<RagdollCase>
{
protected:
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

TEST_P(RagdollLimits, AnySwingStaysWithinTheConeAndTwist)
{
    // A 0.1 x 0.5 x 0.1 link hanging from a ragdoll joint (cone 0.5, twist +-0.3, plane limits wide
    // open): swung once about z, or kicked every quarter second for 20 s by a random change of its spin
    // of up to W rad/s about each axis. The cone stops the link as a contact would, within a step's
    // rounding: the link's own inertia is a small part of its inertia about the pivot, so a cone row that
    // ignores the pivot let it through by 0.2 rad and more, and more iterations did not help.
    const RagdollCase& c = GetParam();
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(c.m_iterations));
    hkpRigidBody* limb = scene.buildRagdollLimb(0.5f, 0.3f, 1.5f);
    limb->getMotion()->setDeactivationClass(1);
    if (c.m_swing > 0.0f)
    {
        limb->setAngularVelocity(hkVector4(0.0f, 0.0f, c.m_swing));
        limb->setLinearVelocity(hkVector4(0.25f * c.m_swing, 0.0f, 0.0f));
    }
    std::mt19937 random(hkUint32(c.m_seed));
    auto kick = [&] { return c.m_kick * (2.0f * hkReal(random() % 10001) / 10000.0f - 1.0f); };
    hkReal cone = 0.0f, twist = 0.0f, separation = 0.0f;
    const int steps = c.m_swing > 0.0f ? 180 : 1200;
    for (int i = 0; i < steps; ++i)
    {
        if (c.m_kick > 0.0f && i % 15 == 0)
        {
            hkVector4 w = limb->getMotion()->getAngularVelocity();
            const hkReal x = kick(), y = kick(), z = kick();
            w.add4(hkVector4(x, y, z));
            limb->setAngularVelocity(w);
        }
        scene.step();
        cone = std::max(cone, hkpTestRagdoll::coneAngle(limb));
        twist = std::max(twist, std::fabs(hkpTestRagdoll::twistAngle(limb)));
        separation = std::max(separation, scene.maxPivotSeparation());
    }
    EXPECT_LE(cone, c.m_swing > 0.0f ? 0.56f : 0.65f);
    EXPECT_LE(twist, 0.3f + 0.05f);
    EXPECT_LT(separation, 0.01f);
}

std::vector<RagdollCase> ragdollCases()
{
    std::vector<RagdollCase> cases;
    for (int iterations : {4, 8})
    {
        for (hkReal swing : {2.0f, 4.0f, 8.0f, 16.0f}) cases.push_back({swing, 0.0f, 0, iterations});
        for (hkReal kick : {6.0f, 12.0f})
            for (int seed : {1, 2, 3}) cases.push_back({0.0f, kick, seed, iterations});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RagdollLimits, ::testing::ValuesIn(ragdollCases()));

// Pendulums of two and three hinged bodies, undamped, against the closed form of their energy: it never
// grows, the joints hold, and more solver iterations never make any of it worse.
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr hkReal kSpeedClamp = 202.8f; // the largest speed a motion keeps

struct Masses
{
    const char* m_name;
    int m_count;
    double m_masses[3];
};

const Masses kMasses[] = {{"1:3", 2, {1.0, 3.0, 0.0}},
                          {"1:10", 2, {1.0, 10.0, 0.0}},
                          {"1:1:1", 3, {1.0, 1.0, 1.0}},
                          {"1:10:100", 3, {1.0, 10.0, 100.0}}};

struct Swing
{
    const Masses* m_masses;
    int m_hertz;
    bool m_engine;
};

std::ostream& operator<<(std::ostream& os, const Swing& s)
{
    return os << (s.m_masses->m_count == 2 ? "double " : "triple ") << s.m_masses->m_name << " at "
              << s.m_hertz << " Hz, " << (s.m_engine ? "engine" : "discrete") << " world";
}

struct SwingFigures
{
    double m_energy = 0.0;      // the largest 2 s mean of the energy against the release
    hkReal m_separation = 0.0f; // the largest pivot separation
    hkReal m_speed = 0.0f;      // the largest speed
};

// 20 s of the pendulum released at 1.2, 0.4 and -0.7 rad.
SwingFigures swing(const Swing& s, int iterations)
{
    hkpWorldCinfo info =
        s.m_engine ? hkpTestJointWorld::engineCinfo() : hkpTestJointWorld::discreteCinfo(iterations);
    info.m_solverIterations = iterations;
    hkpTestJointWorld scene(info);
    const double angles[3] = {1.2, 0.4, -0.7};
    hkpTestMultiPendulum pendulum(scene, s.m_masses->m_masses, angles, s.m_masses->m_count);
    const int window = 2 * s.m_hertz;
    SwingFigures f;
    double sum = 0.0;
    for (int i = 1; i <= 20 * s.m_hertz; ++i)
    {
        scene.m_world->stepDeltaTime(1.0f / hkReal(s.m_hertz));
        sum += pendulum.energy();
        f.m_separation = std::max(f.m_separation, scene.maxPivotSeparation());
        f.m_speed = std::max(f.m_speed, scene.maxSpeed());
        if (i % window == 0)
        {
            f.m_energy = std::max(f.m_energy, sum / window / pendulum.releaseEnergy());
            sum = 0.0;
        }
    }
    return f;
}

std::vector<Swing> swings()
{
    std::vector<Swing> cases;
    for (const Masses& m : kMasses)
    {
        for (int hertz : {30, 60, 120}) cases.push_back({&m, hertz, false});
        cases.push_back({&m, 60, true});
    }
    return cases;
}
} // namespace

class MultiPendulum : public ::testing::TestWithParam<Swing>
{
protected:
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

TEST_P(MultiPendulum, NeverGainsEnergyHoldsItsJointsAndMoreIterationsNeverMakeItWorse)
{
    // Released from rest, with nothing to damp it: the energy in the bodies' angles and rates (a mean
    // over 2 s: within a swing a step's measure wanders) stays at most 1 % above the release at 4 to 32
    // iterations; the pivots stay within 0.1 m (doubles) or 0.5 m (triples) and no body nears the speed
    // clamp. A heavy lower body gained up to 30 % through the tension stiffening's fictitious inertia, and
    // the 1:10:100 triple came apart at 16 and more iterations. More iterations solve the joints at least
    // as well as fewer: neither figure grows with them beyond the spread of a chaotic swing's measure.
    const Swing& s = GetParam();
    const hkReal bound = s.m_masses->m_count == 2 ? 0.1f : 0.5f;
    SwingFigures fewer;
    bool first = true;
    for (int iterations : {4, 8, 16, 32})
    {
        SCOPED_TRACE(std::to_string(iterations) + " iterations");
        const SwingFigures f = swing(s, iterations);
        EXPECT_LE(f.m_energy, 1.01);
        EXPECT_LE(f.m_separation, bound);
        EXPECT_LT(f.m_speed, 0.25f * kSpeedClamp);
        if (!first)
        {
            EXPECT_LE(f.m_energy, std::max(fewer.m_energy, 1.0) + 0.01) << "worse than with fewer iterations";
            EXPECT_LE(f.m_separation, std::max(fewer.m_separation, 0.02f) * 1.5f)
                << "worse than with fewer iterations";
        }
        fewer = f;
        first = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MultiPendulum, ::testing::ValuesIn(swings()));

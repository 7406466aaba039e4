// The rules of the solve loops over hand-written streams: one body (record 1) against the fixed record
// unless a case says otherwise, unit masses, rows along plain axes so that impulses are easy to follow.
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
const hkVector4 kZero(0, 0, 0, 0);
const hkVector4 kUp(0, 1, 0, 0);
const hkVector4 kRight(1, 0, 0, 0);

struct SolveFixture : public ::testing::Test
{
    hkpAccumulatorArea area{2};
    hkpSchemaStreamBuilder stream;
    hkpSolverInfo info;
    hkReal temps[16] = {};

    void pass(int stepIndex = 0, hkReal firstMicroStepFactor = 1.0f)
    {
        hkpConstraintSolver::StepValues step = {stepIndex, firstMicroStepFactor};
        hkpConstraintSolver::solvePass(info, step, stream.data(), area.records(), temps);
    }
    hkVector4& vel(int i) { return area[i].m_linearVelocity; }
};
} // namespace

// A contact row only pushes: an approaching body is stopped, a separating one keeps its velocity.
TEST_F(SolveFixture, ContactPushesOnlyWhenApproaching)
{
    struct Case
    {
        hkReal vy, rhs, impulse;
    };
    const Case cases[] = {
        {-2.0f, 0.0f, 2.0f}, {-2.0f, 0.5f, 2.5f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.0f}};
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(1);
        hkpSchemaStreamBuilder b;
        b.header(1, 0);
        b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, kUp, c.rhs, kZero, 1.0f, kZero, 1.0f);
        b.end();
        a[1].m_linearVelocity.set(0.0f, c.vy, 0.0f, 7.0f);
        hkReal t[2] = {};
        hkpConstraintSolver::StepValues step = {0, 1.0f};
        hkpConstraintSolver::solvePass(info, step, b.data(), a.records(), t);
        EXPECT_FLOAT_EQ(t[0], c.impulse) << c.vy << " " << c.rhs;
        EXPECT_FLOAT_EQ(a[1].m_linearVelocity(1), c.vy + c.impulse);
        EXPECT_EQ(a[1].m_linearVelocity(3), 7.0f); // no row touches w
        EXPECT_EQ(a[0].m_linearVelocity(1), 0.0f); // the fixed record has no mass to move
    }
}

TEST_F(SolveFixture, CappedContactNeverExceedsItsCap)
{
    stream.header(1, 0);
    stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT_CAPPED, kUp, 0.0f, kZero, 1.0f, kZero,
                                           1.5f);
    stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT_CAPPED_ALT, kRight, 0.0f, kZero, 1.0f,
                                           kZero, 0.0f);
    stream.end();
    vel(1).set(-1.0f, -1.0f, 0.0f);
    pass();
    EXPECT_FLOAT_EQ(temps[0], 1.0f);
    vel(1).set(-1.0f, -1.0f, 0.0f);
    pass();
    EXPECT_FLOAT_EQ(temps[0], 1.5f); // 1 + the 0.5 left under the cap
    EXPECT_FLOAT_EQ(vel(1)(1), -0.5f);
    pass();
    EXPECT_FLOAT_EQ(temps[0], 1.5f); // at the cap: every later impulse is 0
    EXPECT_EQ(temps[1], 0.0f);       // a cap of 0 never moves its bodies
    EXPECT_FLOAT_EQ(vel(1)(0), -1.0f);
}

// The pair rule: the coupled solution when it leaves both points pushing; else, in the island solve, the
// two rows one after the other, each clamped on its own (row 2 first when row 1 would pull, row 1 first
// when row 2 would); in a time-of-impact pass one row alone (row 2, else row 1).
TEST_F(SolveFixture, PairContactFallsBackToSingleRows)
{
    struct Case
    {
        const char* name;
        hkReal e1, e2, diag1, diag2, offDiag;
        hkReal t0, t1;       // island solve
        hkReal toiT0, toiT1; // time-of-impact pass
    };
    // Rows along y (row 1) and x (row 2) with invEffMass 0.5 each; the body starts at rest, so e = rhs.
    const Case cases[] = {
        {"both push", 1.0f, 2.0f, 1.0f, 1.0f, 0.25f, 1.5f, 2.25f, 1.5f, 2.25f},
        {"row 2, then row 1", 1.0f, 1.0f, 1.0f, 1.0f, -2.0f, 0.5f, 0.5f, 0.0f, 0.5f},
        {"row 1 alone after row 2 fails", 1.0f, -1.0f, 1.0f, 1.0f, 2.0f, 0.5f, 0.0f, 0.5f, 0.0f},
        {"row 1, then row 2 when only lambda2 fails", 1.0f, 1.0f, 1.0f, -1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f},
        {"nothing", -1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        for (bool toi : {false, true})
        {
            hkpAccumulatorArea a(1);
            hkpSchemaStreamBuilder b;
            b.header(1, 0);
            auto& pair = b.alloc<hkpPairContactSchema>();
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac0, kUp, c.e1, kZero, 0.5f, kZero, c.diag1);
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac1, kRight, c.e2, kZero, 0.5f, kZero, c.diag2);
            pair.m_pairInvOffDiag = c.offDiag;
            hkpSchemaStreamBuilder::setType(&pair, SCHEMA_TYPE_PAIR_CONTACT);
            b.end();
            hkReal t[4] = {};
            hkpConstraintSolver::StepValues step = {0, 1.0f};
            if (toi)
                hkpConstraintSolver::solveToiSchemas(info, b.data(), a.records(), t);
            else
                hkpConstraintSolver::solvePass(info, step, b.data(), a.records(), t);
            const hkReal t0 = toi ? c.toiT0 : c.t0;
            const hkReal t1 = toi ? c.toiT1 : c.t1;
            EXPECT_FLOAT_EQ(t[0], t0) << c.name << " toi " << toi;
            EXPECT_FLOAT_EQ(t[1], t1) << c.name << " toi " << toi;
            EXPECT_FLOAT_EQ(a[1].m_linearVelocity(1), t0) << c.name << " toi " << toi;
            EXPECT_NEAR(a[1].m_linearVelocity(0), t1, 1e-6f) << c.name << " toi " << toi;
        }
}

// A contact row's impulse is clamped over the whole solve, not per pass: a later pass takes back what an
// earlier one gave too much, down to nothing and never further (a contact never pulls). Single, capped and
// paired rows alike. A time-of-impact pass takes nothing back.
TEST_F(SolveFixture, ContactTakesBackAnEarlierPushButNeverPulls)
{
    struct Case
    {
        int type;
        hkReal given; // the row's impulse from earlier passes
        hkReal vy;    // the body's velocity along the row now
        hkReal t0, v; // after the pass
    };
    const Case cases[] = {
        {SCHEMA_TYPE_SINGLE_CONTACT, 1.0f, 0.6f, 0.4f, 0.0f},
        {SCHEMA_TYPE_SINGLE_CONTACT, 0.3f, 0.6f, 0.0f, 0.3f},
        {SCHEMA_TYPE_SINGLE_CONTACT, 0.0f, 0.6f, 0.0f, 0.6f},
        {SCHEMA_TYPE_SINGLE_CONTACT_CAPPED, 1.0f, 0.6f, 0.4f, 0.0f},
        {SCHEMA_TYPE_SINGLE_CONTACT_CAPPED, 0.3f, 0.6f, 0.0f, 0.3f},
        {SCHEMA_TYPE_PAIR_CONTACT, 1.0f, 0.6f, 0.4f, 0.0f},
        {SCHEMA_TYPE_PAIR_CONTACT, 0.3f, 0.6f, 0.0f, 0.3f},
    };
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(1);
        hkpSchemaStreamBuilder b;
        b.header(1, 0);
        hkReal t[4] = {};
        if (c.type == SCHEMA_TYPE_PAIR_CONTACT)
        {
            // Row 2 along x, its body at rest along x and its earlier impulse 0: only row 1 moves.
            auto& pair = b.alloc<hkpPairContactSchema>();
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac0, kUp, 0.0f, kZero, 1.0f, kZero, 1.0f);
            hkpSchemaStreamBuilder::writeRow(&pair.m_jac1, kRight, 0.0f, kZero, 1.0f, kZero, 1.0f);
            pair.m_pairInvOffDiag = 0.0f;
            hkpSchemaStreamBuilder::setType(&pair, SCHEMA_TYPE_PAIR_CONTACT);
        }
        else
        {
            b.row<hkp1dLinearBilateralSchema>(c.type, kUp, 0.0f, kZero, 1.0f, kZero, 2.0f);
        }
        b.end();
        t[0] = c.given;
        a[1].m_linearVelocity.set(0.0f, c.vy, 0.0f, 0.0f);
        hkpConstraintSolver::StepValues step = {0, 1.0f};
        hkpConstraintSolver::solvePass(info, step, b.data(), a.records(), t);
        EXPECT_NEAR(t[0], c.t0, 1e-6f) << c.type << " " << c.given;
        EXPECT_NEAR(a[1].m_linearVelocity(1), c.v, 1e-6f) << c.type << " " << c.given;
        EXPECT_NEAR(t[1], 0.0f, 1e-6f) << c.type;

        t[0] = c.given;
        t[1] = 0.0f;
        a[1].m_linearVelocity.set(0.0f, c.vy, 0.0f, 0.0f);
        hkpConstraintSolver::solveToiSchemas(info, b.data(), a.records(), t);
        EXPECT_EQ(t[0], c.given) << "time of impact " << c.type;
        EXPECT_EQ(a[1].m_linearVelocity(1), c.vy) << "time of impact " << c.type;
    }
}

namespace
{
// A crate (2 kg, its centre 0.15 above the floor, corners at +-0.1) pushed straight down into a rigid
// floor with restitution 0 stops: no rise, no slide, no spin. The rows are those of a crate standing across
// the edge two triangles share: four corners, the two on the edge given twice (once by each triangle),
// paired as the builder pairs consecutive points. Every iteration count must stop it, and more iterations
// must not do worse.
struct CratePush
{
    static constexpr hkReal kMass = 2.0f;
    static constexpr hkReal kHalf = 0.1f;
    static constexpr hkReal kHeight = 0.15f;
    static constexpr hkReal kPairCoupling = 0.99f;

    hkpAccumulatorArea area{1};
    hkpSchemaStreamBuilder stream;
    hkReal invInertia;

    CratePush()
    {
        invInertia = 3.0f / (kMass * (kHalf * kHalf + kHeight * kHeight));
        area[1].m_invMasses.set(invInertia, invInertia, invInertia, 1.0f / kMass);
        area[1].m_deactivationClass = hkpSolverInfo::NUM_DEACTIVATION_CLASSES; // no slow-down
        const hkVector4 corners[] = {{-kHalf, -kHalf, -kHeight, 0}, {-kHalf, kHalf, -kHeight, 0},
                                     {-kHalf, -kHalf, -kHeight, 0}, {-kHalf, -kHalf, -kHeight, 0},
                                     {kHalf, kHalf, -kHeight, 0},   {kHalf, -kHalf, -kHeight, 0},
                                     {kHalf, -kHalf, -kHeight, 0}};
        stream.header(1, 0);
        pair(corners[0], corners[1]);
        single(corners[2]);
        pair(corners[3], corners[4]);
        pair(corners[5], corners[6]);
        stream.end();
    }
    hkVector4 angular(const hkVector4& r) const { return hkVector4(r(1), -r(0), 0.0f, 0.0f); } // r x up
    hkReal k(const hkVector4& r) const
    {
        const hkVector4 g = angular(r);
        return 1.0f / kMass + invInertia * g.lengthSquared3() + FLT_EPSILON;
    }
    void single(const hkVector4& r)
    {
        stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, kUpZ(), 0.0f, angular(r),
                                               1.0f / k(r), kZero, k(r));
    }
    void pair(const hkVector4& r1, const hkVector4& r2)
    {
        const hkReal k1 = k(r1), k2 = k(r2);
        const hkReal c = kPairCoupling * (1.0f / kMass + invInertia * angular(r1).dot3(angular(r2)));
        const hkReal f = 1.0f / (k1 * k2 - c * c);
        auto& p = stream.alloc<hkpPairContactSchema>();
        hkpSchemaStreamBuilder::writeRow(&p.m_jac0, kUpZ(), 0.0f, angular(r1), 1.0f / k1, kZero, f * k2);
        hkpSchemaStreamBuilder::writeRow(&p.m_jac1, kUpZ(), 0.0f, angular(r2), 1.0f / k2, kZero, f * k1);
        p.m_pairInvOffDiag = -c * f;
        hkpSchemaStreamBuilder::setType(&p, SCHEMA_TYPE_PAIR_CONTACT);
    }
    static hkVector4 kUpZ() { return hkVector4(0.0f, 0.0f, 1.0f, 0.0f); }
};
} // namespace

TEST(SolveLoops, CratePushedIntoItsFloorStopsAtEveryIterationCount)
{
    for (hkReal push : {2.0f, 20.0f})
    {
        hkReal previousError = HK_REAL_MAX;
        for (int iterations : {4, 8, 30, 100})
        {
            CratePush crate;
            crate.area[1].m_linearVelocity.set(0.0f, 0.0f, -push, 0.0f);
            hkpSolverInfo info;
            info.m_numSteps = iterations;
            info.m_invNumSteps = 1.0f / hkReal(iterations);
            info.m_accelerationPerSubStep.setZero4();
            info.m_accelerationPerStep.setZero4();
            std::vector<hkReal> temps(16, 0.0f);
            hkpConstraintSolver::solveIslandSchemas(info, crate.stream.data(), crate.area.records(),
                                                    temps.data());
            const hkVector4& v = crate.area[1].m_linearVelocity;
            const hkVector4& w = crate.area[1].m_angularVelocity;
            // Closed form: all of the crate's momentum is taken by the floor, none is turned into spin (a
            // corner's speed from the spin counts as the crate's own). Four passes leave a few per cent.
            const hkReal error = std::max(v.length3(), CratePush::kHalf * w.length3());
            EXPECT_LT(error, (iterations < 8 ? 0.02f : 0.002f) * push)
                << "push " << push << " iterations " << iterations << " v (" << v(0) << " " << v(1) << " "
                << v(2) << ") w (" << w(0) << " " << w(1) << " " << w(2) << ")";
            EXPECT_LE(error, previousError + 1e-4f * push) << "push " << push << " iterations " << iterations;
            previousError = error;
            for (hkReal t : temps) EXPECT_GE(t, 0.0f);
        }
    }
}

namespace
{
const hkVector4 kForward(0, 0, 1, 0);

// A contact's stream: a resting contact row along y holding the normal impulse `normal` (its temp set
// beforehand, the row itself at rest), then its friction.
struct FrictionStream
{
    hkpAccumulatorArea m_area{1};
    hkpSchemaStreamBuilder m_stream;
    hkReal m_temps[8] = {};

    FrictionStream(hkReal normal, bool stabilized = false)
    {
        m_temps[0] = normal;
        m_area[1].m_stabilized = stabilized ? 1 : 0;
        m_stream.header(1, 0);
        m_stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, kUp, 0.0f, kZero, 1.0f, kZero,
                                                 1.0f);
    }
    void pass(const hkpSolverInfo& info, int stepIndex, hkReal firstMicroStepFactor)
    {
        hkpConstraintSolver::StepValues step = {stepIndex, firstMicroStepFactor};
        hkpConstraintSolver::solvePass(info, step, m_stream.data(), m_area.records(), m_temps);
    }
};
} // namespace

// The 2-D friction's impulse accumulated over the solve stays within the coefficient the schema holds
// times the normal impulse of the contact's rows, which come first. In the first pass of an island solve
// it gives none (an impact's first pass leaves the body turning about the point that took it first), except
// for a stabilized body; later passes and the time-of-impact passes give what the bound allows.
TEST_F(SolveFixture, TwoDimensionalFrictionIsBoundedByTheCoefficientTimesTheRowsNormalImpulse)
{
    struct Case
    {
        const char* m_name;
        hkReal e1, e2, mu, normal;
        int stepIndex;
        hkReal firstMicroStepFactor;
        bool stabilized;
        hkReal t0, t1, ratio;
    };
    const Case cases[] = {
        {"Clipped", 3.0f, 4.0f, 0.5f, 5.0f, 1, 1.0f, false, 1.5f, 2.0f, 0.5f}, // |(3, 4)| = 5, bound 2.5
        {"WithinTheBound", 3.0f, 4.0f, 0.5f, 20.0f, 1, 1.0f, false, 3.0f, 4.0f, 1.0f},
        {"NoNormalImpulse", 3.0f, -4.0f, 0.5f, 0.0f, 1, 1.0f, false, 0.0f, 0.0f, 0.0f},
        {"NoFriction", 3.0f, -4.0f, 0.0f, 5.0f, 1, 1.0f, false, 0.0f, 0.0f, 0.0f},
        {"NothingToClip", 0.0f, 0.0f, 0.5f, 5.0f, 1, 1.0f, false, 0.0f, 0.0f, 1.0f},
        {"FirstPass", 3.0f, 4.0f, 0.5f, 20.0f, 0, 1.0f, false, 0.0f, 0.0f, 0.0f},
        {"FirstPassStabilized", 3.0f, 4.0f, 0.5f, 20.0f, 0, 1.0f, true, 3.0f, 4.0f, 1.0f},
        {"LaterMicroStep", 3.0f, 4.0f, 0.5f, 20.0f, 0, 0.0f, false, 3.0f, 4.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        FrictionStream f(c.normal, c.stabilized);
        auto& schema = f.m_stream.alloc<hkp2dFrictionSchema>();
        hkpSchemaStreamBuilder::writeRow(&schema.m_jac0, kRight, c.e1, kZero, 1.0f, kZero, 1.0f);
        hkpSchemaStreamBuilder::writeRow(&schema.m_jac1, kForward, c.e2, kZero, 1.0f, kZero, 1.0f);
        schema.m_maxFrictionImpulse = c.mu;
        hkpSchemaStreamBuilder::setType(&schema, SCHEMA_TYPE_2D_FRICTION);
        f.m_stream.end();
        f.pass(info, c.stepIndex, c.firstMicroStepFactor);
        // (The schemas' first floats carry their type bytes: values agree to a few parts in a million.)
        EXPECT_FLOAT_EQ(f.m_temps[0], c.normal);
        EXPECT_NEAR(f.m_temps[1], c.t0, 1e-5f);
        EXPECT_NEAR(f.m_temps[2], c.t1, 1e-5f);
        EXPECT_NEAR(f.m_temps[3], c.ratio, 1e-5f);
        EXPECT_NEAR(f.m_area[1].m_linearVelocity(0), c.t0, 1e-5f);
        EXPECT_NEAR(f.m_area[1].m_linearVelocity(2), c.t1, 1e-5f);
    }
}

// The bound holds for what the friction holds over the whole solve: when the rows hold less than an earlier
// pass let friction give, the next pass takes the excess back.
TEST_F(SolveFixture, FrictionGivenAgainstMoreNormalImpulseIsTakenBackWhenTheRowsHoldLess)
{
    FrictionStream f(2.0f);
    auto& schema = f.m_stream.alloc<hkp2dFrictionSchema>();
    hkpSchemaStreamBuilder::writeRow(&schema.m_jac0, kRight, 0.0f, kZero, 1.0f, kZero, 1.0f);
    hkpSchemaStreamBuilder::writeRow(&schema.m_jac1, kForward, 0.0f, kZero, 1.0f, kZero, 1.0f);
    schema.m_maxFrictionImpulse = 0.5f;
    hkpSchemaStreamBuilder::setType(&schema, SCHEMA_TYPE_2D_FRICTION);
    f.m_stream.end();
    // An earlier pass gave (3, 0) while the rows held 6; the body still slides at 10 against it.
    f.m_temps[1] = 3.0f;
    f.m_area[1].m_linearVelocity.set(-10.0f, 0.0f, 0.0f, 0.0f);
    f.pass(info, 2, 1.0f);
    EXPECT_NEAR(f.m_temps[1], 1.0f, 1e-5f); // 0.5 x 2
    EXPECT_FLOAT_EQ(f.m_temps[2], 0.0f);
    EXPECT_NEAR(f.m_area[1].m_linearVelocity(0), -12.0f, 1e-4f);
}

TEST_F(SolveFixture, FrictionWithAngularRowClipsAllThreeThenScalesTheAngularImpulse)
{
    FrictionStream f(1.0f);
    auto& schema = f.m_stream.alloc<hkp2dFrictionAngularSchema>();
    hkpSchemaStreamBuilder::writeRow(&schema.m_jac0, kRight, 2.0f, kZero, 1.0f, kZero, 1.0f);
    hkpSchemaStreamBuilder::writeRow(&schema.m_jac1, kForward, 0.0f, kZero, 1.0f, kZero, 1.0f);
    hkpSchemaStreamBuilder::writeAngularRow(&schema.m_angular, kUp, 1.0f, kZero, 2.0f);
    schema.m_pairInvOffDiag = 0.0f;
    schema.m_maxFrictionImpulse = 1.0f;
    schema.m_angularImpulseScale = 0.5f;
    hkpSchemaStreamBuilder::setType(&schema, SCHEMA_TYPE_2D_FRICTION_ANGULAR);
    f.m_stream.end();
    f.pass(info, 1, 1.0f);
    const hkReal k = 1.0f / std::sqrt(8.0f);
    EXPECT_FLOAT_EQ(f.m_temps[1], 2.0f * k);
    EXPECT_FLOAT_EQ(f.m_temps[2], 0.0f);
    EXPECT_FLOAT_EQ(f.m_temps[3], 2.0f * k); // the twist as a force at the radius
    EXPECT_FLOAT_EQ(f.m_temps[4], k);
    EXPECT_FLOAT_EQ(f.m_area[1].m_angularVelocity(1), 2.0f * k * 0.5f);
}

// Both limit impulses come from the same e: recomputing it after the first would give a different second.
TEST_F(SolveFixture, LinearLimitAppliesBothImpulsesFromOneError)
{
    stream.header(1, 0);
    auto& lim =
        stream.row<hkp1dLinearLimitSchema>(SCHEMA_TYPE_1D_LINEAR_LIMIT, kUp, 0.0f, kZero, 1.0f, kZero, 1.0f);
    lim.m_lowerOffset = -1.0f;
    lim.m_upperOffset = 1.0f;
    stream.end();
    pass();
    EXPECT_FLOAT_EQ(vel(1)(1), 0.0f); // +1 then -1
    EXPECT_FLOAT_EQ(temps[0], 0.0f);

    lim.m_lowerOffset = -1.0f;
    lim.m_upperOffset = -0.5f; // only the lower side is violated
    pass();
    EXPECT_FLOAT_EQ(vel(1)(1), 1.0f);
}

TEST_F(SolveFixture, AngularLimitAppliesAtMostOneImpulse)
{
    stream.header(1, 0);
    auto& lim =
        stream.angularRow<hkp1dAngularLimitSchema>(SCHEMA_TYPE_1D_ANGULAR_LIMIT, kUp, 1.0f, kZero, 0.0f);
    lim.m_lowerOffset = -1.0f;
    lim.m_upperOffset = 1.0f;
    lim.m_stiffnessFactor = 1.0f;
    stream.end();
    pass();
    EXPECT_FLOAT_EQ(area[1].m_angularVelocity(1), 1.0f); // the lower side only
    EXPECT_FLOAT_EQ(temps[0], 1.0f);
}

TEST_F(SolveFixture, FrictionRowClipsAndKeepsTheLastRatio)
{
    stream.header(1, 0);
    auto& fr = stream.row<hkp1dLinearFrictionSchema>(SCHEMA_TYPE_1D_LINEAR_FRICTION, kUp, 4.0f, kZero, 1.0f,
                                                     kZero, 1.0f);
    fr.m_maxImpulse = 1.0f;
    auto& af = stream.angularRow<hkp1dAngularFrictionSchema>(SCHEMA_TYPE_1D_ANGULAR_FRICTION, kUp, 1.0f,
                                                             kZero, -2.0f);
    af.m_maxImpulse = 4.0f;
    stream.end();
    pass();
    EXPECT_FLOAT_EQ(temps[0], 1.0f);
    EXPECT_FLOAT_EQ(temps[1], 0.25f);
    EXPECT_FLOAT_EQ(temps[2], -2.0f);
    EXPECT_FLOAT_EQ(temps[3], 1.0f);
}

// A motor's target grows once per step (first micro-step only); a time-of-impact pass leaves it alone.
TEST_F(SolveFixture, MotorTargetGrowsOncePerStep)
{
    stream.header(1, 0);
    auto& m =
        stream.row<hkp1dLinearMotorSchema>(SCHEMA_TYPE_1D_LINEAR_MOTOR, kUp, 0.0f, kZero, 1.0f, kZero, 1.0f);
    m.m_maxImpulse = 1000.0f;
    m.m_minImpulse = -1000.0f;
    m.m_stepTargetIncrement = 0.1f;
    m.m_stiffnessFactor = 1.0f;
    m.m_dampingFactor = 1.0f;
    auto& am =
        stream.angularRow<hkp1dAngularMotorSchema>(SCHEMA_TYPE_1D_ANGULAR_MOTOR, kUp, 1.0f, kZero, 0.0f);
    am.m_maxImpulse = 0.01f;
    am.m_minImpulse = -0.01f;
    am.m_stepTargetIncrement = 1.0f;
    am.m_stiffnessFactor = 1.0f;
    am.m_dampingFactor = 1.0f;
    stream.end();
    info.m_numSteps = 3;
    info.m_numMicroSteps = 2;
    hkpConstraintSolver::solveIslandSchemas(info, stream.data(), area.records(), temps);
    EXPECT_FLOAT_EQ(temps[2], 0.3f);
    EXPECT_FLOAT_EQ(temps[5], 3.0f);
    EXPECT_GT(temps[4], 0.0f);
    EXPECT_LT(temps[4], 1.0f); // the angular motor is clipped at its maximum
    const hkReal target = temps[2];
    hkpConstraintSolver::solveToiSchemas(info, stream.data(), area.records(), temps);
    EXPECT_EQ(temps[2], target);
    hkpConstraintSolver::solveSchemaBatch(info, 3, 1, stream.data(), area.records(), temps);
    EXPECT_EQ(temps[2], target);
    hkpConstraintSolver::solveSchemaBatch(info, 3, 0, stream.data(), area.records(), temps);
    EXPECT_FLOAT_EQ(temps[2], 0.4f);
}

TEST_F(SolveFixture, SoftRowAndPulleyFollowTheirRules)
{
    stream.header(1, 2);
    auto& soft =
        stream.row<hkp1dLinearSoftSchema>(SCHEMA_TYPE_1D_LINEAR_SOFT, kUp, 1.0f, kZero, 0.5f, kZero, 1.0f);
    soft.m_stiffnessFactor = 2.0f;
    soft.m_dampingFactor = 3.0f;
    stream.end();
    vel(1).set(0.0f, -1.0f, 0.0f);
    area[1].getBlendedLinearVelocity().set(0.0f, -0.5f, 0.0f);
    info.m_dampingDivTauVec.setAll(4.0f);
    pass();
    // uB = -0.5, uU = -0.5: lambda = 0.5 (2 - 2 * 4 * -0.5 - 3 * -0.5) = 3.75
    EXPECT_FLOAT_EQ(temps[0], 3.75f);
    EXPECT_FLOAT_EQ(vel(1)(1), 2.75f);
    EXPECT_FLOAT_EQ(vel(2)(1), -3.75f);

    hkpSchemaStreamBuilder b;
    b.header(1, 2);
    auto& p = b.alloc<hkp1dPulleySchema>();
    p.m_linearA.set(0.0f, 1.0f, 0.0f, 1.0f); // w: rhs
    p.m_linearB.set(0.0f, 2.0f, 0.0f, 0.0f);
    p.m_angularA.set(0.0f, 0.0f, 0.0f, 1.0f); // w: invEffMass
    hkpSchemaStreamBuilder::setType(&p, SCHEMA_TYPE_1D_PULLEY);
    b.end();
    hkpAccumulatorArea a(2);
    hkReal t[2] = {};
    hkpConstraintSolver::StepValues step = {0, 1.0f};
    hkpConstraintSolver::solvePass(info, step, b.data(), a.records(), t);
    EXPECT_FLOAT_EQ(t[0], 1.0f);
    EXPECT_FLOAT_EQ(a[1].m_linearVelocity(1), 1.0f);
    EXPECT_FLOAT_EQ(a[2].m_linearVelocity(1), -2.0f);
}

TEST_F(SolveFixture, SetMassChangesLaterRowsAndAddVelocityScalesWithTheStep)
{
    stream.header(1, 2);
    auto& sm = stream.alloc<hkpSetMassSchema>();
    sm.m_newInvMassesA.set(0.0f, 0.0f, 0.0f, 0.25f);
    sm.m_newInvMassesB.set(1.0f, 1.0f, 1.0f, 0.0f);
    hkpSchemaStreamBuilder::setType(&sm, SCHEMA_TYPE_SET_MASS);
    stream.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, kUp, 4.0f, kZero, 1.0f, kZero, 1.0f);
    stream.end();
    pass();
    EXPECT_FLOAT_EQ(vel(1)(1), 1.0f); // 4 x 0.25
    EXPECT_EQ(vel(2)(1), 0.0f);
    EXPECT_EQ(area[1].m_invMasses(3), 0.25f);
    EXPECT_EQ(area[2].m_invMasses(0), 1.0f);

    struct Case
    {
        int stepIndex;
        hkUint32 selector;
    };
    const Case cases[] = {{0, 0}, {2, 1}};
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(2);
        hkpSchemaStreamBuilder b;
        b.header(1, 2);
        auto& av = b.alloc<hkpAddVelocitySchema>();
        av.m_velocity.set(1.0f, 2.0f, 0.0f, 4.0f);
        av.m_bodySelector = c.selector;
        hkpSchemaStreamBuilder::setType(&av, SCHEMA_TYPE_ADD_VELOCITY);
        b.end();
        const hkVector4 s = av.m_velocity; // x carries the type byte; the rule uses it as it stands
        info.m_tauDivDampingVec.setAll(0.6f);
        hkReal t[1] = {};
        hkpConstraintSolver::StepValues step = {c.stepIndex, 1.0f};
        hkpConstraintSolver::solvePass(info, step, b.data(), a.records(), t);
        hkpVelocityAccumulator& x = a[c.selector == 1 ? 2 : 1];
        hkpVelocityAccumulator& other = a[c.selector == 1 ? 1 : 2];
        const hkReal k = 0.6f * hkReal(c.stepIndex);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(x.m_linearVelocity(i), s(i) + k * s(i)) << i;
            EXPECT_FLOAT_EQ(x.getBlendedLinearVelocity()(i), k * s(i)) << i;
            EXPECT_EQ(other.m_linearVelocity(i), 0.0f);
        }
    }
}

// The same schemas in one buffer and split over two by a goto between constraints solve to the same bits.
TEST(SolveLoops, StreamSplitByGotoSolvesBitIdentically)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int numBodies = 6;
    const int numConstraints = 40;
    struct Constraint
    {
        int a, b, kind;
        hkVector4 lin, angA, angB;
        hkReal rhs;
    };
    std::vector<Constraint> constraints;
    for (int i = 0; i < numConstraints; ++i)
    {
        Constraint c;
        c.a = 1 + int(rng() % numBodies);
        c.b = int(rng() % (numBodies + 1));
        c.kind = int(rng() % 3);
        c.lin.set(u(rng), u(rng), u(rng));
        c.angA.set(u(rng), u(rng), u(rng));
        c.angB.set(u(rng), u(rng), u(rng));
        c.rhs = u(rng);
        constraints.push_back(c);
    }
    auto write = [&](hkpSchemaStreamBuilder& b, const Constraint& c)
    {
        b.header(c.a, c.b);
        if (c.kind == 0)
            b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, c.lin, c.rhs, c.angA, 0.3f, c.angB,
                                              1.0f);
        else if (c.kind == 1)
            b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, c.lin, c.rhs, c.angA, 0.3f, c.angB,
                                              1.0f);
        else
        {
            // Friction leans on the normal impulse of its contact's rows.
            b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, c.angA, 0.5f, c.lin, 0.3f, c.angB,
                                              1.0f);
            auto& f = b.alloc<hkp2dFrictionSchema>();
            hkpSchemaStreamBuilder::writeRow(&f.m_jac0, c.lin, c.rhs, c.angA, 0.3f, c.angB, 0.4f);
            hkpSchemaStreamBuilder::writeRow(&f.m_jac1, c.angB, -c.rhs, c.lin, 0.3f, c.angA, 0.4f);
            f.m_pairInvOffDiag = 0.05f;
            f.m_maxFrictionImpulse = 0.2f;
            hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION);
        }
    };
    hkpSchemaStreamBuilder whole, first, second;
    for (int i = 0; i < numConstraints; ++i) write(whole, constraints[i]);
    whole.end();
    for (int i = 0; i < numConstraints / 2; ++i) write(first, constraints[i]);
    first.gotoTo(second.begin());
    for (int i = numConstraints / 2; i < numConstraints; ++i) write(second, constraints[i]);
    second.end();

    hkpAccumulatorArea a1(numBodies), a2(numBodies);
    for (int i = 1; i <= numBodies; ++i)
    {
        a1[i].m_linearVelocity.set(u(rng), u(rng), u(rng));
        a1[i].m_angularVelocity.set(u(rng), u(rng), u(rng));
        a1[i].m_deactivationClass = 1;
    }
    memcpy(static_cast<void*>(a2.records()), a1.records(), a1.bytes());
    hkpSolverInfo info;
    info.m_accelerationPerSubStep.set(0.0f, -0.04f, 0.0f, 0.0f);
    std::vector<hkReal> t1(200, 0.0f), t2(200, 0.0f);
    hkpConstraintSolver::solveIslandSchemas(info, whole.data(), a1.records(), t1.data());
    hkpConstraintSolver::solveIslandSchemas(info, first.data(), a2.records(), t2.data());
    EXPECT_EQ(memcmp(a1.records(), a2.records(), a1.bytes()), 0);
    EXPECT_EQ(memcmp(t1.data(), t2.data(), t1.size() * sizeof(hkReal)), 0);
    int nonZero = 0;
    for (hkReal t : t1) nonZero += t != 0.0f;
    EXPECT_GT(nonZero, 20);
}

// A goto between a contact's rows and its friction (a buffer filled up inside the constraint): the friction
// behind the goto still leans on the rows' normal impulse, and both streams solve to the same bits.
TEST_F(SolveFixture, FrictionBehindAGotoLeansOnTheRowsBeforeIt)
{
    auto write = [](hkpSchemaStreamBuilder& rows, hkpSchemaStreamBuilder& friction)
    {
        rows.header(1, 0);
        rows.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, kUp, 4.0f, kZero, 1.0f, kZero, 1.0f);
        if (&rows != &friction) rows.gotoTo(friction.begin());
        auto& f = friction.alloc<hkp2dFrictionSchema>();
        hkpSchemaStreamBuilder::writeRow(&f.m_jac0, kRight, 3.0f, kZero, 1.0f, kZero, 1.0f);
        hkpSchemaStreamBuilder::writeRow(&f.m_jac1, kForward, 0.0f, kZero, 1.0f, kZero, 1.0f);
        f.m_maxFrictionImpulse = 0.5f;
        hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION);
        friction.end();
    };
    hkpSchemaStreamBuilder whole, first, second;
    write(whole, whole);
    write(first, second);
    hkpAccumulatorArea a1(1), a2(1);
    hkReal t1[8] = {}, t2[8] = {};
    hkpConstraintSolver::StepValues step = {1, 1.0f};
    hkpConstraintSolver::solvePass(info, step, whole.data(), a1.records(), t1);
    hkpConstraintSolver::solvePass(info, step, first.data(), a2.records(), t2);
    EXPECT_EQ(memcmp(a1.records(), a2.records(), a1.bytes()), 0);
    EXPECT_EQ(memcmp(t1, t2, sizeof(t1)), 0);
    // The rows push 4 up; friction wants 3 sideways and is held to 0.5 * 4.
    EXPECT_NEAR(t2[0], 4.0f, 1e-5f);
    EXPECT_NEAR(t2[1], 2.0f, 1e-5f);
}

// Contact constraints solved straight behind their headers, and the same constraints with a shift-results
// schema between header and rows (the loops step over it), give the same bits: every contact kind, pairs
// that fall back to their rows, friction with and without its angular row, a joint row between a
// constraint's contact rows and its friction, one record named twice, the fixed record, stabilized bodies
// in later steps, and time-of-impact passes.
TEST(SolveLoops, ContactConstraintsSolveTheSameWithShiftSchemasBetween)
{
    std::mt19937 rng(4711);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto rnd = [&]() { return hkVector4(u(rng), u(rng), u(rng), 0.0f); };
    const int numBodies = 5;
    const int numConstraints = 60;
    auto write = [&](hkpSchemaStreamBuilder& b, bool shifted)
    {
        std::mt19937 local(99); // the same constraints for both streams
        std::uniform_real_distribution<float> v(-1.0f, 1.0f);
        auto vec = [&]() { return hkVector4(v(local), v(local), v(local), 0.0f); };
        for (int i = 0; i < numConstraints; ++i)
        {
            const int a = 1 + int(local() % numBodies);
            const int kind = int(local() % 8);
            const int bIndex = kind == 7 ? a : int(local() % (numBodies + 1)); // kind 7: a record named twice
            b.header(a, bIndex);
            if (shifted) b.shiftResults(0);
            const int numRows = 1 + int(local() % 3);
            for (int k = 0; k < numRows; ++k)
            {
                const int row = int(local() % 4);
                if (row == 0)
                    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, vec(), 0.5f * v(local),
                                                      vec(), 0.4f, vec(), 1.0f);
                else if (row == 1)
                    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT_ALT, vec(), 0.5f * v(local),
                                                      vec(), 0.4f, vec(), 1.0f);
                else if (row == 2)
                    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT_CAPPED, vec(),
                                                      0.5f * v(local), vec(), 0.4f, vec(), 0.3f);
                else
                {
                    auto& pair = b.alloc<hkpPairContactSchema>();
                    hkpSchemaStreamBuilder::writeRow(&pair.m_jac0, vec(), 0.5f * v(local), vec(), 0.4f, vec(),
                                                     0.5f);
                    hkpSchemaStreamBuilder::writeRow(&pair.m_jac1, vec(), 0.5f * v(local), vec(), 0.4f, vec(),
                                                     0.5f);
                    pair.m_pairInvOffDiag = 0.6f * v(local); // a strong coupling makes some pairs fall back
                    hkpSchemaStreamBuilder::setType(&pair, SCHEMA_TYPE_PAIR_CONTACT);
                }
            }
            if (kind == 1 || kind == 2) // a joint row between the contact rows and the friction
                b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, vec(), 0.1f, vec(), 0.3f, vec(),
                                                  1.0f);
            if (kind % 2 == 0)
            {
                auto& f = b.alloc<hkp2dFrictionSchema>();
                hkpSchemaStreamBuilder::writeRow(&f.m_jac0, vec(), 0.0f, vec(), 0.4f, vec(), 0.5f);
                hkpSchemaStreamBuilder::writeRow(&f.m_jac1, vec(), 0.0f, vec(), 0.4f, vec(), 0.5f);
                f.m_pairInvOffDiag = 0.05f;
                f.m_maxFrictionImpulse = 0.2f;
                hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION);
            }
            else if (kind != 7)
            {
                auto& f = b.alloc<hkp2dFrictionAngularSchema>();
                hkpSchemaStreamBuilder::writeRow(&f.m_jac0, vec(), 0.0f, vec(), 0.4f, vec(), 0.5f);
                hkpSchemaStreamBuilder::writeRow(&f.m_jac1, vec(), 0.0f, vec(), 0.4f, vec(), 0.5f);
                hkpSchemaStreamBuilder::writeAngularRow(&f.m_angular, vec(), 0.4f, vec(), 0.1f);
                f.m_pairInvOffDiag = 0.05f;
                f.m_maxFrictionImpulse = 0.2f;
                f.m_angularImpulseScale = 0.5f;
                hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION_ANGULAR);
            }
        }
        b.end();
    };
    hkpSchemaStreamBuilder plain(256 * 1024), shifted(256 * 1024);
    write(plain, false);
    write(shifted, true);

    hkpAccumulatorArea a1(numBodies), a2(numBodies);
    for (int i = 1; i <= numBodies; ++i)
    {
        a1[i].m_linearVelocity = rnd();
        a1[i].m_angularVelocity = rnd();
        a1[i].m_invMasses.set(0.5f + 0.5f * u(rng), 0.7f, 0.9f + 0.5f * u(rng), 0.5f + 0.4f * u(rng));
        a1[i].m_deactivationClass = 1;
        a1[i].m_stabilized = hkUint8(i % 2);
    }
    hkpSolverInfo info;
    info.m_accelerationPerSubStep.set(0.0f, -0.04f, 0.0f, 0.0f);
    for (bool toi : {false, true})
    {
        std::vector<unsigned char> start(a1.bytes());
        memcpy(start.data(), a1.records(), a1.bytes());
        memcpy(static_cast<void*>(a2.records()), a1.records(), a1.bytes());
        std::vector<hkReal> t1(1024, 0.0f), t2(1024, 0.0f);
        if (toi)
        {
            for (int k = 0; k < 3; ++k)
            {
                hkpConstraintSolver::solveToiSchemas(info, plain.data(), a1.records(), t1.data());
                hkpConstraintSolver::solveToiSchemas(info, shifted.data(), a2.records(), t2.data());
            }
        }
        else
        {
            hkpConstraintSolver::solveIslandSchemas(info, plain.data(), a1.records(), t1.data());
            hkpConstraintSolver::solveIslandSchemas(info, shifted.data(), a2.records(), t2.data());
        }
        EXPECT_EQ(memcmp(a1.records(), a2.records(), a1.bytes()), 0) << "toi " << toi;
        EXPECT_EQ(memcmp(t1.data(), t2.data(), t1.size() * sizeof(hkReal)), 0) << "toi " << toi;
        EXPECT_NE(memcmp(start.data(), a1.records(), a1.bytes()), 0) << "toi " << toi;
        int nonZero = 0;
        for (hkReal t : t1) nonZero += t != 0.0f;
        EXPECT_GT(nonZero, 100) << "toi " << toi;
        memcpy(static_cast<void*>(a1.records()), start.data(), a1.bytes());
    }
}

TEST(SolveLoops, IslandSolveRunsGravityStepsAndMicroSteps)
{
    struct Case
    {
        int numSteps, numMicroSteps;
    };
    const Case cases[] = {{4, 1}, {3, 2}, {2, 0}, {2, -3}, {0, 5}};
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(1);
        hkpSchemaStreamBuilder b;
        b.header(1, 0);
        // A motor with a zero impulse range counts its passes only through its step target.
        auto& m =
            b.row<hkp1dLinearMotorSchema>(SCHEMA_TYPE_1D_LINEAR_MOTOR, kUp, 0.0f, kZero, 0.0f, kZero, 0.0f);
        m.m_stepTargetIncrement = 1.0f;
        b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, kRight, 1.0f, kZero, 0.0f, kZero, 0.0f);
        b.end();
        hkpSolverInfo info;
        info.m_numSteps = c.numSteps;
        info.m_numMicroSteps = c.numMicroSteps;
        info.m_invNumSteps = c.numSteps > 0 ? 1.0f / hkReal(c.numSteps) : 0.0f;
        info.m_accelerationPerSubStep.set(0.0f, -1.0f, 0.0f, 0.0f);
        hkReal t[4] = {};
        EXPECT_EQ(hkpConstraintSolver::solveIslandSchemas(info, b.data(), a.records(), t), 1u);
        EXPECT_EQ(t[2], hkReal(c.numSteps)) << c.numSteps << " " << c.numMicroSteps;
        if (c.numSteps == 0)
        {
            EXPECT_EQ(a[1].m_linearVelocity(1), -1.0f); // only the gravity pass ran
        }
    }
}

// The gravity pass, the velocity pass (blend, blow-up guard, slow bodies) and the whole island solve of
// an empty stream.
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Checks the per-sub-step velocity work of the constraint solver on small hand-filled record
// arrays, with no constraint rows involved. The fixture sets up the solver info that the tests
// share; a test that changes the step count also updates its inverse and refills the deactivation
// classes before solving. Gravity is applied first, which also clears the blended vectors, and
// integration then accumulates into those vectors on each sub-step and rescales them on the last
// one. Expected values are mostly rebuilt with the same arithmetic as the pass, so that exact
// comparison can hold.
struct PassFixture : public ::testing::Test
{
    hkpAccumulatorArea area{3};
    hkpSolverInfo info;

    PassFixture()
    {
        info.m_numSteps = 4;
        info.m_invNumSteps = 0.25f;
        info.setTauAndDamping(0.6f, 1.0f);
        // One sub-step's gain in velocity, not an acceleration: -9.81 x 0.25 / 60 = -0.040875, so
        // four sub-steps add -0.1635, the gain of a full 1/60 s step.
        info.m_accelerationPerSubStep.set(0.0f, -9.81f * 0.25f / 60.0f, 0.0f, 0.0f);
        hkpFillDeactivationClasses(info);
    }
};

::testing::AssertionResult withinUlps(hkReal a, hkReal b, int ulps)
{
    // Neighbouring floats of the same sign have neighbouring bit patterns, so the integer
    // difference counts the representable values between them. The measure only makes sense when
    // both inputs have the same sign.
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    if (std::abs(ia - ib) <= ulps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << a << " and " << b << " differ by " << std::abs(ia - ib) << " ulps";
}
} // namespace

TEST_F(PassFixture, GravityGoesToDynamicRecordsAndBlendedVectorsAreCleared)
{
    area[1].m_type = hkpVelocityAccumulator::HK_RIGID_BODY;
    area[2].m_type = hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY;
    area[3].m_type = hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY;
    for (int i = 0; i <= 3; ++i)
    {
        area[i].m_linearVelocity.set(1.0f, 2.0f, 3.0f, 4.0f);
        // The centre of mass and column 0 share their 32 bytes with the blended velocities.
        // Filling them with non-zero values is what makes the zero checks below meaningful; column
        // 1 lies just behind and must survive.
        area[i].m_centerOfMass.set(5.0f, 5.0f, 5.0f, 5.0f);
        area[i].m_worldToBody.getColumn(0).set(6.0f, 6.0f, 6.0f, 6.0f);
        area[i].m_worldToBody.getColumn(1).set(7.0f, 7.0f, 7.0f, 7.0f);
    }
    // These values are exact in binary, so the sums can be compared with equality: 1 + 0.5 = 1.5,
    // 2 - 1 = 1, and w takes part too, 4 + 0.25 = 4.25.
    info.m_accelerationPerSubStep.set(0.5f, -1.0f, 0.0f, 0.25f);
    hkpConstraintSolver::applyGravity(info, area.records(), HK_NULL);
    EXPECT_EQ(area[1].m_linearVelocity(0), 1.5f);
    EXPECT_EQ(area[1].m_linearVelocity(1), 1.0f);
    EXPECT_EQ(area[1].m_linearVelocity(3), 4.25f);
    for (int i : {0, 2, 3}) EXPECT_EQ(area[i].m_linearVelocity(1), 2.0f) << i;
    for (int i = 0; i <= 3; ++i)
    {
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(area[i].getBlendedLinearVelocity()(k), 0.0f);
            EXPECT_EQ(area[i].getBlendedAngularVelocity()(k), 0.0f);
        }
        EXPECT_EQ(area[i].m_worldToBody.getColumn(1)(0), 7.0f); // only the 32 blended bytes
    }
    // An end address equal to the first record touches nothing.
    hkpConstraintSolver::applyGravity(info, &area[1], &area[1]);
    EXPECT_EQ(area[1].m_linearVelocity(1), 1.0f);
    // The end address is exclusive, so this call covers record 1 alone and gives it a second
    // increment: 1 - 1 = 0.
    hkpConstraintSolver::applyGravity(info, &area[1], &area[2]);
    EXPECT_EQ(area[1].m_linearVelocity(1), 0.0f);
    EXPECT_EQ(area[2].m_linearVelocity(1), 2.0f);
}

// An empty stream leaves a free body with numSteps gravity increments.
TEST_F(PassFixture, EmptyStreamGivesAFreeBodyGravityOncePerStep)
{
    struct Case
    {
        int numSteps;
        hkUint32 deactivationClass;
        hkReal startSpeed;
    };
    // The class 2 rows start at 0.5 and -0.2, fast enough that the expected result contains no
    // slowing, only gravity.
    const Case cases[] = {{4, 1, 0.0f}, {1, 1, 0.0f}, {8, 1, -3.0f}, {4, 2, 0.5f}, {4, 2, -0.2f}};
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(1);
        hkpSchemaStreamBuilder b;
        b.end();
        // The gravity increment is not rescaled with the step count, so more steps mean more total
        // gravity: 8 steps from -3 end at -3 + 8 x -0.040875 = -3.327.
        info.m_numSteps = c.numSteps;
        info.m_invNumSteps = 1.0f / hkReal(c.numSteps);
        hkpFillDeactivationClasses(info);
        a[1].m_deactivationClass = c.deactivationClass;
        a[1].m_linearVelocity.set(0.0f, c.startSpeed, 0.0f, 0.0f);
        hkReal temps[1] = {};
        hkpConstraintSolver::solveIslandSchemas(info, b.data(), a.records(), temps);
        const hkReal expected = c.startSpeed + hkReal(c.numSteps) * info.m_accelerationPerSubStep(1);
        // The solver reaches the sum through repeated additions with the blended part mixed in,
        // while the expected value takes one multiplication and one addition, so rounding may
        // differ by a few ulps.
        EXPECT_TRUE(withinUlps(a[1].m_linearVelocity(1), expected, 8))
            << c.numSteps << " " << c.deactivationClass;
        EXPECT_EQ(a[1].m_linearVelocity(0), 0.0f);
    }
}

// Blow-up guard: a NaN or a magnitude of 1e6 or more in x, y or z stops the body (both velocities zero)
// and is counted; w is not tested.
TEST_F(PassFixture, BlowUpGuardStopsTheBodyAndCountsIt)
{
    const hkReal nan = std::numeric_limits<hkReal>::quiet_NaN();
    struct Case
    {
        const char* name;
        hkVector4 linear, angular;
        bool reset;
    };
    // 999999.94 is the largest float below 1e6, since floats of this size are 0.0625 apart.
    // Together with the first row it pins the limit as inclusive.
    const Case cases[] = {
        {"exactly 1e6", hkVector4(1e6f, 0, 0, 0), hkVector4(0, 0, 0, 0), true},
        {"2e6", hkVector4(2e6f, 0, 0, 0), hkVector4(0, 0, 0, 0), true},
        {"-1e6 angular z", hkVector4(0, 0, 0, 0), hkVector4(0, 0, -1e6f, 0), true},
        {"just below", hkVector4(999999.94f, 0, 0, 0), hkVector4(0, 0, 0, 0), false},
        {"NaN in angular x", hkVector4(1, 0, 0, 0), hkVector4(nan, 0, 0, 0), true},
        {"NaN in w only", hkVector4(1, 0, 0, nan), hkVector4(0, 0, 0, nan), false},
        {"1e7 in w only", hkVector4(1, 0, 0, 1e7f), hkVector4(0, 0, 0, 0), false},
    };
    for (const Case& c : cases)
    {
        hkpAccumulatorArea a(1);
        // With a single step, step 0 is already the last one, so no gravity is added and a body
        // that passes the guard keeps its linear velocity unchanged.
        info.m_numSteps = 1;
        info.m_invNumSteps = 1.0f;
        hkpFillDeactivationClasses(info);
        a[1].m_linearVelocity = c.linear;
        a[1].m_angularVelocity = c.angular;
        hkpConstraintSolver::applyGravity(info, a.records(), HK_NULL); // clears the blended vectors
        // The call above also added gravity to the linear velocity, so the case's value has to be
        // written again.
        a[1].m_linearVelocity = c.linear;
        // Starts at a value the pass does not write, so the check shows that the flag was really
        // set.
        hkUint8 last = 7;
        hkUint32 resets = 0;
        EXPECT_EQ(hkpConstraintSolver::integrateVelocities(info, 0, a.records(), HK_NULL, &last, &resets),
                  1u);
        EXPECT_EQ(last, 1);
        EXPECT_EQ(resets, c.reset ? 1u : 0u) << c.name;
        if (c.reset)
        {
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_EQ(a[1].m_linearVelocity(k), 0.0f) << c.name;
                EXPECT_EQ(a[1].m_angularVelocity(k), 0.0f) << c.name;
            }
        }
        else
        {
            // Only x is compared: it is finite in the cases without a reset, whereas w may hold a
            // NaN, which never compares equal to itself.
            EXPECT_EQ(a[1].m_linearVelocity(0), c.linear(0)) << c.name;
        }
    }
}

TEST_F(PassFixture, SlowBodiesAreStoppedOrSlowedAndKeyframedOnesOnlyBlend)
{
    info.m_numSteps = 4;
    info.m_invNumSteps = 0.25f;
    hkpFillDeactivationClasses(info);
    const hkReal g = info.m_accelerationPerSubStep(1);
    area[1].m_deactivationClass = 2;
    area[1].m_linearVelocity.set(0.0f, 0.00001f, 0.0f, 0.0f); // score far below slowFactor
    area[2].m_type = hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY;
    area[2].m_deactivationClass = 2;
    area[2].m_linearVelocity.set(0.0f, 0.05f, 0.0f, 0.0f); // slow, but above slowFactor
    area[3].m_type = hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY;
    area[3].m_linearVelocity.set(0.0f, 0.00001f, 0.0f, 0.0f);
    const hkpSolverInfo::DeactivationInfo& r = info.m_deactivationClasses[2];
    // These two checks guard the premise of the test: the score of record 2 must lie above the
    // slow factor and at most at the unit scale, the band in which a body is slowed rather than
    // stopped. If the class tuning changes, the test fails here and not in the arithmetic below.
    ASSERT_LE(0.05f * r.m_velocityThresholdInv, info.m_unitScale);
    ASSERT_GT(0.05f * r.m_velocityThresholdInv, r.m_slowFactor);

    hkUint8 last = 7;
    hkpConstraintSolver::integrateVelocities(info, 0, area.records(), HK_NULL, &last);
    EXPECT_EQ(last, 0);
    // Tau over damping, 0.6 / 1 = 0.6, is the share of the velocity that each sub-step adds to the
    // blended vector.
    const hkReal blend = info.m_tauDivDampingVec(0);
    // Stopped, then gravity on a step before the last.
    EXPECT_EQ(area[1].m_linearVelocity(1), g);
    // Slowed: v' = v x slowBlend; blended = blend x v'; v = (v' - blended) + blended, no gravity.
    const hkReal slowed = 0.05f * r.m_slowBlend;
    const hkReal blended = blend * slowed;
    EXPECT_EQ(area[2].getBlendedLinearVelocity()(1), blended);
    // The subtracted zero is the blended value before this step. Spelling it out keeps the order
    // of operations, and so the rounding, of the formula above.
    EXPECT_EQ(area[2].m_linearVelocity(1), (slowed - 0.0f) + blended);
    // Keyframed: never slowed, no gravity, blends.
    EXPECT_EQ(area[3].getBlendedLinearVelocity()(1), blend * 0.00001f);

    // The last step: velocities lose the blended part, blended vectors are scaled by invNumSteps x d/t.
    area[1].m_linearVelocity.set(0.0f, 0.00001f, 0.0f, 0.0f);
    area[1].getBlendedLinearVelocity().setZero4();
    // Both values are read before the call because the last step overwrites them.
    const hkReal v3 = area[3].m_linearVelocity(1);
    const hkReal b3 = area[3].getBlendedLinearVelocity()(1);
    hkpConstraintSolver::integrateVelocities(info, 3, area.records(), HK_NULL, &last);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(area[1].m_linearVelocity(1), 0.0f); // stopped again, no gravity on the last step
    const hkReal dv = v3 - b3;
    // Scaling the blended sum by invNumSteps x damping / tau turns it into an average. For a
    // steady velocity v, four steps collect 4 x 0.6v = 2.4v, and 2.4v x 0.25 / 0.6 = v. Here only
    // two steps ran, so the result is about half of v.
    const hkReal newBlended = b3 + blend * dv;
    EXPECT_EQ(area[3].m_linearVelocity(1), dv);
    EXPECT_EQ(area[3].getBlendedLinearVelocity()(1),
              newBlended * (info.m_invNumSteps * info.m_dampingDivTauVec(0)));
}

TEST_F(PassFixture, TerminatorAndEndAddressBoundThePasses)
{
    for (int i = 1; i <= 3; ++i) area[i].m_linearVelocity.set(0.0f, 1.0f, 0.0f, 0.0f);
    // The passes get a null end address here, so this type is what stops them: record 1 gains its
    // blended share and gravity, while record 3 lies behind the mark and must keep its 1.
    area[2].m_type = hkpVelocityAccumulator::HK_END; // ends the list early
    hkUint8 last;
    hkpConstraintSolver::integrateVelocities(info, 0, area.records(), HK_NULL, &last);
    EXPECT_NE(area[1].m_linearVelocity(1), 1.0f);
    EXPECT_EQ(area[3].m_linearVelocity(1), 1.0f);
    hkpConstraintSolver::applyGravity(info, area.records(), HK_NULL);
    EXPECT_EQ(area[3].m_linearVelocity(1), 1.0f);
}

TEST(SolverInfo, DeactivationClassesFollowGravityAndSteps)
{
    hkpSolverInfo info;
    info.m_numSteps = 4;
    info.m_invNumSteps = 0.25f;
    info.setupDeactivationClasses(0.0f, 0.02f); // zero gravity counts as 9.81
    hkpSolverInfo reference;
    reference.setupDeactivationClasses(9.81f, 0.02f);
    for (int i = 0; i < 6; ++i)
    {
        // A byte comparison covers the whole entry, so a field added later is checked too.
        EXPECT_EQ(memcmp(&info.m_deactivationClasses[i], &reference.m_deactivationClasses[i],
                         sizeof(hkpSolverInfo::DeactivationInfo)),
                  0);
    }
    // The slowing multiplies the velocity by this factor, so 1 leaves a class 1 body's speed as it
    // is.
    EXPECT_EQ(info.m_deactivationClasses[1].m_slowBlend, 1.0f);
    EXPECT_EQ(info.m_deactivationClasses[0].m_slowFactor, 2.1267625e37f);
    EXPECT_FLOAT_EQ(info.m_deactivationClasses[2].m_slowFactor, 0.25f * 0.016f / 0.08f);
    // Distances are stored squared, 0.0004 here and 0.0064 for the next entry.
    EXPECT_EQ(info.m_deactivationClasses[3].m_distanceSq[0], 0.02f * 0.02f);
    EXPECT_EQ(info.m_deactivationClasses[3].m_distanceSq[1], 0.08f * 0.08f);
    info.setTauAndDamping(0.6f, 1.0f);
    EXPECT_EQ(info.m_tauDivDampingVec(3), 0.6f);
    // Half of tau is 0.3, so the quotient is 1 / 0.3, about 3.33.
    EXPECT_FLOAT_EQ(info.m_dampingDivHalfTau, 1.0f / 0.3f);
}

#include "physics/constraint/joint/hkpJointAtomWriters.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"

#include "physics/base/math/hkMath.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Two free unit bodies at the origin and at (0, -1, 0), world-aligned, and a stream to write into.
struct WriterFixture : ::testing::Test
{
    alignas(16) hkpVelocityAccumulator m_acc[2];
    hkTransform m_tA, m_tB;
    hkpJacobianBuildInput m_in;
    alignas(16) hkUint8 m_stream[2048];
    alignas(16) hkUint8 m_runtime[128];

    void SetUp() override
    {
        hkpJointAtomWriters::install();
        for (hkpVelocityAccumulator& a : m_acc)
        {
            memset(static_cast<void*>(&a), 0, sizeof(a));
            a.m_identityFrame = 1;
            a.m_invMasses.set(1.0f, 1.0f, 1.0f, 1.0f);
            a.m_worldToBody.setIdentity();
        }
        m_acc[1].m_centerOfMass.set(0.0f, -1.0f, 0.0f, 0.0f);
        m_tA.setIdentity();
        m_tB.setIdentity();
        m_tB.translation = m_acc[1].m_centerOfMass;
        memset(static_cast<void*>(&m_in), 0, sizeof(m_in));
        hkpSolverInfo info;
        info.m_subStepDeltaTime = 1.0f / 240.0f;
        info.m_subStepInvDeltaTime = 240.0f;
        hkpStepInfo step;
        step.m_deltaTime = 1.0f / 60.0f;
        step.m_invDeltaTime = 60.0f;
        m_in.setStepFactors(step, info);
        m_in.m_accumulatorA = &m_acc[0];
        m_in.m_accumulatorB = &m_acc[1];
        m_in.m_transformA = &m_tA;
        m_in.m_transformB = &m_tB;
        m_in.m_results = m_runtime;
        m_in.m_runtimeCursor = m_runtime;
        memset(m_stream, 0, sizeof(m_stream));
        memset(m_runtime, 0, sizeof(m_runtime));
    }

    std::vector<int> buildTypes(const hkpConstraintAtom* atoms, int size)
    {
        hkUint8* cursor = m_stream;
        hkpJacobianBuilder::buildAtoms(atoms, size, m_in, cursor);
        std::vector<int> types;
        for (hkUint8* p = m_stream; p < cursor;)
        {
            const int t = p[0];
            types.push_back(t);
            p += t == SCHEMA_TYPE_HEADER ? 32 : hkpJacobianSchemaTables::s_schemaSize[t];
        }
        return types;
    }

    hkpJacobianPivotFrames frames() const
    {
        hkpJacobianPivotFrames f;
        f.m_frameA = m_tA;
        f.m_frameB = m_tB;
        return f;
    }
};

// Enabled angle, twist and cone limit atoms of tau factor 1.
hkpAngLimitAtom angleLimitAtom(int axis, hkReal minAngle, hkReal maxAngle)
{
    hkpAngLimitAtom atom = {};
    atom.m_type = TYPE_ANG_LIMIT;
    atom.m_isEnabled = 1;
    atom.m_limitAxis = hkUint8(axis);
    atom.m_minAngle = minAngle;
    atom.m_maxAngle = maxAngle;
    atom.m_angularLimitsTauFactor = 1.0f;
    return atom;
}

hkpTwistLimitAtom twistLimitAtom(int twistAxis, int refAxis, hkReal minAngle, hkReal maxAngle)
{
    hkpTwistLimitAtom atom = {};
    atom.m_type = TYPE_TWIST_LIMIT;
    atom.m_isEnabled = 1;
    atom.m_twistAxis = hkUint8(twistAxis);
    atom.m_refAxis = hkUint8(refAxis);
    atom.m_minAngle = minAngle;
    atom.m_maxAngle = maxAngle;
    atom.m_angularLimitsTauFactor = 1.0f;
    return atom;
}
} // namespace

TEST(JointAngles, UnwrapIsClosedFormAndSafe)
{
    struct Case
    {
        hkReal angle, reference, expected;
    } cases[] = {
        {3.0f, -3.0f, 3.0f - 6.2831853f},
        {-3.0f, 3.0f, -3.0f + 6.2831853f},
        {0.5f, 0.4f, 0.5f},
        {0.5f, 4.0f * 6.2831853f, 0.5f + 4.0f * 6.2831853f},
        {1.0f, std::numeric_limits<hkReal>::quiet_NaN(), 1.0f},
        {1.0f, std::numeric_limits<hkReal>::infinity(), 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(hkpJacobianBuilder::unwrapAngle(c.angle, c.reference), c.expected, 1e-4f)
            << c.angle << " " << c.reference;
    // A huge finite reference finishes at once, within half a turn of it.
    const hkReal far = hkpJacobianBuilder::unwrapAngle(0.1f, 1e30f);
    EXPECT_TRUE(std::isfinite(far));
}

TEST(JointMotors, OutputsByType)
{
    hkpConstraintMotorInput in = {};
    in.m_invEffMass = 0.5f;
    in.m_stepDeltaTime = 1.0f / 60.0f;
    in.m_stepInvDeltaTime = 60.0f;
    in.m_subStepDeltaTime = 1.0f / 60.0f;
    in.m_positionError = 0.2f;
    in.m_deltaTarget = 0.1f;
    hkpConstraintMotorOutput out;

    // A stiff spring's stiffness and damping factors are capped at 1.
    hkpConstraintMotor* spring = hkpConstraintMotor::createSpringDamper(-5.0f, 5.0f, 1e9f, 1e9f);
    ASSERT_TRUE(hkpJacobianBuilder::writeMotorRows(spring, in, out));
    EXPECT_FLOAT_EQ(out.m_values[0], 0.3f);
    EXPECT_FLOAT_EQ(out.m_values[4], 1.0f);
    EXPECT_FLOAT_EQ(out.m_values[5], 1.0f);
    EXPECT_FLOAT_EQ(out.m_values[2], 5.0f);
    EXPECT_FLOAT_EQ(out.m_values[3], -5.0f);

    hkpConstraintMotor* vel = hkpConstraintMotor::createVelocity(-2.0f, 3.0f, 0.7f, 1.5f, false);
    ASSERT_TRUE(hkpJacobianBuilder::writeMotorRows(vel, in, out));
    EXPECT_FLOAT_EQ(out.m_values[1], 1.5f);
    vel->m_velocityFromPositionError = 1;
    ASSERT_TRUE(hkpJacobianBuilder::writeMotorRows(vel, in, out));
    EXPECT_FLOAT_EQ(out.m_values[1], 0.3f * 60.0f);

    hkpConstraintMotor* pos = hkpConstraintMotor::createPosition(4.0f, 0.9f, 0.3f, 2.0f, 1.0f);
    ASSERT_TRUE(hkpJacobianBuilder::writeMotorRows(pos, in, out));
    EXPECT_FLOAT_EQ(out.m_values[2], 4.0f);
    EXPECT_FLOAT_EQ(out.m_values[3], -4.0f);
    // The recovery speed limits the step: v + p5 dt, v = dt e p4.
    const hkReal dt = 1.0f / 60.0f;
    EXPECT_NEAR(out.m_values[1], (dt * 0.2f * 2.0f + dt + 0.1f) * 60.0f, 1e-4f);

    hkpConstraintMotor* bad = hkpConstraintMotor::createVelocity(0, 0, 0, 0, false);
    bad->m_type = 9;
    EXPECT_FALSE(hkpJacobianBuilder::writeMotorRows(bad, in, out));
    EXPECT_FALSE(hkpJacobianBuilder::writeMotorRows(HK_NULL, in, out));
    for (hkpConstraintMotor* m : {spring, vel, pos, bad}) m->removeReference();
}

TEST_F(WriterFixture, HingeRunWritesItsRows)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    h->setMaxFrictionTorque(1.0f);
    std::vector<int> types = buildTypes(&h->m_atoms.m_transforms, h->getAtomsSize());
    // header, motor off (shift), friction, limit, two angular rows, ball socket.
    const std::vector<int> expected = {1, 3, 13, 12, 11, 11, 5, 5, 5};
    EXPECT_EQ(types, expected);

    // With a motor the motor row replaces the friction row.
    hkpConstraintMotor* motor = hkpConstraintMotor::createVelocity(-1, 1, 1, 0.5f, false);
    h->assignMotor(motor);
    h->enableMotor(HK_NULL, true);
    types = buildTypes(&h->m_atoms.m_transforms, h->getAtomsSize());
    const std::vector<int> motorOn = {1, 14, 3, 12, 11, 11, 5, 5, 5};
    EXPECT_EQ(types, motorOn);
    // The motor's bookkeeping: initialised, previous target set to the target.
    EXPECT_EQ(m_runtime[64], 1);
    hkReal prev;
    memcpy(&prev, m_runtime + 68, 4);
    EXPECT_EQ(prev, 0.0f);

    // An unknown motor type is a disabled motor: a shift-results schema, never an unwritten row.
    motor->m_type = 7;
    types = buildTypes(&h->m_atoms.m_transforms, h->getAtomsSize());
    EXPECT_EQ(types[1], 3);
    EXPECT_EQ(m_stream[32 + 4], 1);
    h->removeReference();
    motor->removeReference();
}

TEST_F(WriterFixture, PrismaticAndRagdollRuns)
{
    hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
    EXPECT_EQ(buildTypes(&p->m_atoms.m_transforms, p->getAtomsSize()),
              (std::vector<int>{1, 3, 3, 11, 11, 11, 5, 5, 7}));
    p->removeReference();

    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    // Identical frames: the cone's axes are parallel (a shift) and the plane limit is measured.
    EXPECT_EQ(buildTypes(&r->m_atoms.m_transforms, r->getAtomsSize()),
              (std::vector<int>{1, 3, 3, 12, 3, 12, 5, 5, 5}));
    r->removeReference();
}

TEST_F(WriterFixture, LinearLimitWithEqualBounds)
{
    hkpLinLimitAtom atom = {};
    atom.m_type = TYPE_LIN_LIMIT;
    atom.m_min = atom.m_max = 0.25f;
    hkUint8* cursor = m_stream;
    EXPECT_EQ(hkpJacobianBuilder::buildLinearLimitAtom(&atom, m_in, frames(), cursor), 1);
    const hkp1dLinearLimitSchema& s = *reinterpret_cast<hkp1dLinearLimitSchema*>(m_stream);
    EXPECT_EQ(m_stream[0], SCHEMA_TYPE_1D_LINEAR_LIMIT);
    EXPECT_EQ(s.m_lowerOffset, s.m_upperOffset);
    EXPECT_FLOAT_EQ(s.m_lowerOffset, -0.25f * m_in.m_rhsFactor);
    EXPECT_EQ(cursor - m_stream, 64);
}

TEST_F(WriterFixture, StiffSpringWithCoincidentPivots)
{
    hkpStiffSpringAtom atom = {};
    atom.m_type = TYPE_STIFF_SPRING;
    atom.m_length = 0.7f;
    hkpJacobianPivotFrames f = frames();
    f.m_frameB.translation = f.m_frameA.translation;
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildDistanceAtom(&atom, m_in, f, cursor);
    const hkp1Lin2AngJacobian& j = *reinterpret_cast<hkp1Lin2AngJacobian*>(m_stream);
    EXPECT_EQ(m_stream[0], SCHEMA_TYPE_1D_LINEAR);
    EXPECT_NEAR(j.m_linear0(0), 1.0f, 1e-6f);
    EXPECT_NEAR(j.rhs(), 0.7f * m_in.m_rhsFactor, 1e-3f);
}

TEST_F(WriterFixture, AngleLimitUnwrapsAgainstItsSlotAndSurvivesNaN)
{
    const hkpAngLimitAtom atom = angleLimitAtom(0, -1.0f, 1.0f);
    // Frame B turned by 3.0 rad about the limit axis x.
    hkpJacobianPivotFrames f = frames();
    f.m_frameB.rotation.setFromQuaternion(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f, 0.0f), -3.0f));
    const hkReal stored[] = {3.0f, std::numeric_limits<hkReal>::quiet_NaN()};
    hkReal angles[2];
    for (int i = 0; i < 2; ++i)
    {
        memcpy(m_runtime + 4, &stored[i], 4); // the slot's residualError holds the negated angle
        hkUint8* cursor = m_stream;
        hkpJacobianBuilder::buildAngleLimitAtom(&atom, m_in, f, cursor);
        const hkp1dAngularLimitSchema& s = *reinterpret_cast<hkp1dAngularLimitSchema*>(m_stream);
        angles[i] = -s.m_jac.rhs() / m_in.m_subStepInvDeltaTime;
        EXPECT_TRUE(std::isfinite(s.m_jac.rhs()));
    }
    EXPECT_NEAR(std::fabs(angles[0]), std::fabs(3.0f - 6.2831853f), 2e-2f);
    EXPECT_NEAR(std::fabs(angles[1]), 3.0f, 2e-2f);
    EXPECT_GT(std::fabs(angles[0] - angles[1]), 6.0f);
}

TEST_F(WriterFixture, ConeRelaxationKeepsAllowedAnglePositive)
{
    hkReal allowed = 0.01f;
    const hkReal angle = hkpJacobianBuilder::relaxConeAngle(0.5f, allowed, 0.0f, 1.0f / 60.0f);
    EXPECT_GE(allowed, kSchemaEpsilon);
    EXPECT_NEAR(angle, 0.5f - 0.01f + 0.0005f, 1e-6f);
}

TEST_F(WriterFixture, FrictionWithLimitPullsPivotsIn)
{
    hkVector4 pA(0.0f, 0.0f, 0.0f, 0.0f), pB(0.0f, -3.0f, 0.0f, 0.0f);
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::writeFrictionWithLimit(pA, pB, 0.5f, m_in, cursor);
    EXPECT_EQ(cursor - m_stream, 144);
    hkReal sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const hkp1Lin2AngJacobian& j = *reinterpret_cast<hkp1Lin2AngJacobian*>(m_stream + 48 * i);
        sum += j.rhs() * j.rhs();
    }
    // w = 0.5 / 3: A's pivot sits on its centre, B's moves from (0, -3, 0) towards (0, -1, 0).
    const hkReal w = 0.5f / 3.0f;
    const hkReal expected = (1.0f - w) * 1.0f + w * 3.0f;
    EXPECT_NEAR(std::sqrt(sum), expected * m_in.m_rhsFactor, 1e-2f);
    EXPECT_LT(std::sqrt(sum), 3.0f * m_in.m_rhsFactor);
    // Within the limit the rows stay at the pivots.
    cursor = m_stream;
    hkpJacobianBuilder::writeFrictionWithLimit(pA, pB, 5.0f, m_in, cursor);
    const hkp1Lin2AngJacobian& y = *reinterpret_cast<hkp1Lin2AngJacobian*>(m_stream + 48);
    EXPECT_NEAR(y.rhs(), -3.0f * m_in.m_rhsFactor, 1e-3f);
}

TEST_F(WriterFixture, ThreeAxisMotorWritesOneRowPerMotor)
{
    hkpRagdollConstraintData* r = new hkpRagdollConstraintData();
    hkpConstraintMotor* m = hkpConstraintMotor::createPosition(10.0f, 1.0f, 0.5f, 2.0f, 1.0f);
    r->setTwistMotor(m);
    r->setConeMotor(m);
    r->enableMotors(HK_NULL, true);
    EXPECT_EQ(m->getReferenceCount(), 3);
    const std::vector<int> types = buildTypes(&r->m_atoms.m_transforms, r->getAtomsSize());
    // Twist and cone motors write rows; the missing plane motor a shift of one; friction is off.
    EXPECT_EQ(types, (std::vector<int>{1, 14, 3, 14, 3, 12, 3, 12, 5, 5, 5}));
    // Bookkeeping of the two driven axes: initialised bytes at 96 and 98, none for the plane axis.
    EXPECT_EQ(m_runtime[96], 1);
    EXPECT_EQ(m_runtime[97], 0);
    EXPECT_EQ(m_runtime[98], 1);
    r->removeReference();
    EXPECT_EQ(m->getReferenceCount(), 1);
    m->removeReference();
}

TEST_F(WriterFixture, TwistLimitMeasuresTheTwist)
{
    const hkpTwistLimitAtom atom = twistLimitAtom(0, 1, -0.5f, 0.5f);
    for (hkReal twist : {0.3f, -0.7f})
    {
        hkpJacobianPivotFrames f = frames();
        f.m_frameB.rotation.setFromQuaternion(hkQuaternion(hkVector4(1.0f, 0.0f, 0.0f, 0.0f), twist));
        hkUint8* cursor = m_stream;
        hkpJacobianBuilder::buildTwistLimitAtom(&atom, m_in, f, cursor);
        const hkp1dAngularLimitSchema& s = *reinterpret_cast<hkp1dAngularLimitSchema*>(m_stream);
        EXPECT_EQ(m_stream[0], SCHEMA_TYPE_1D_ANGULAR_LIMIT);
        const hkReal angle = -s.m_jac.rhs() / m_in.m_subStepInvDeltaTime;
        EXPECT_NEAR(std::fabs(angle), std::fabs(twist), 1e-2f) << twist;
        // The stiffness falls with the half-angle between the twist axes: here they coincide.
        EXPECT_NEAR(s.m_stiffnessFactor, m_in.m_tau, 1e-5f);
    }
}

TEST_F(WriterFixture, EnablingAMotorClearsTheAttachedRuntime)
{
    hkpLimitedHingeConstraintData* h = new hkpLimitedHingeConstraintData();
    hkpConstraintInstance* instance = new hkpConstraintInstance(hkUint8(1));
    hkpConstraintInternal internal;
    memset(static_cast<void*>(&internal), 0, sizeof(internal));
    internal.m_runtime = m_runtime;
    internal.m_runtimeSize = 80;
    instance->m_internal = &internal;
    memset(m_runtime, 0xab, 80);
    h->enableMotor(instance, true);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m_runtime[i], 0) << i;
    EXPECT_EQ(m_runtime[16], 0xab);
    instance->m_internal = HK_NULL;
    instance->removeReference();
    h->removeReference();
}

TEST_F(WriterFixture, PulleyRowMeasuresTheRope)
{
    hkpPulleyAtom atom;
    memset(static_cast<void*>(&atom), 0, sizeof(atom));
    atom.m_type = TYPE_PULLEY;
    atom.m_fixedPivotAinWorld.set(0.0f, 2.0f, 0.0f, 0.0f); // 2 above A's pivot
    atom.m_fixedPivotBinWorld.set(0.0f, 1.0f, 0.0f, 0.0f); // 2 above B's pivot
    atom.m_ropeLength = 5.0f;
    atom.m_leverageOnBodyB = 2.0f;
    hkUint8* cursor = m_stream;
    EXPECT_EQ(hkpJacobianBuilder::buildPulleyAtom(&atom, m_in, frames(), cursor), 1);
    EXPECT_EQ(cursor - m_stream, 64);
    const hkp1dPulleySchema& s = *reinterpret_cast<hkp1dPulleySchema*>(m_stream);
    EXPECT_EQ(m_stream[0], SCHEMA_TYPE_1D_PULLEY);
    // 2 + 2 x 2 - 5 = 1 too long.
    EXPECT_NEAR(s.m_linearA(3), 1.0f * m_in.m_rhsFactor, 1e-2f);
    EXPECT_NEAR(s.m_linearA(1), 1.0f, 1e-6f);
    EXPECT_NEAR(s.m_linearB(1), -2.0f, 1e-6f);
    // K = mA |linA|^2 + mB |linB|^2 (+ no angular part: the pivots are the centres).
    EXPECT_NEAR(s.m_angularA(3), m_in.m_effMassFactor / 5.0f, 1e-4f);
}

TEST_F(WriterFixture, PrismaticMotorWritesAMotorRowAndKeepsItsTarget)
{
    hkpPrismaticConstraintData* p = new hkpPrismaticConstraintData();
    hkpConstraintMotor* m = hkpConstraintMotor::createPosition(10.0f, 1.0f, 0.5f, 2.0f, 1.0f);
    p->assignMotor(m);
    p->enableMotor(HK_NULL, true);
    p->m_atoms.m_motor.m_targetPosition = 0.5f;
    EXPECT_EQ(buildTypes(&p->m_atoms.m_transforms, p->getAtomsSize()),
              (std::vector<int>{1, 9, 3, 11, 11, 11, 5, 5, 7}));
    EXPECT_EQ(m_runtime[64], 1);
    hkReal prev;
    memcpy(&prev, m_runtime + 68, 4);
    EXPECT_EQ(prev, 0.5f);
    const hkp1dLinearMotorSchema& row = *reinterpret_cast<hkp1dLinearMotorSchema*>(m_stream + 32);
    EXPECT_FLOAT_EQ(row.m_maxImpulse, 10.0f * m_in.m_microStepDeltaTime);
    EXPECT_FLOAT_EQ(row.m_minImpulse, -10.0f * m_in.m_microStepDeltaTime);
    p->removeReference();
    m->removeReference();
}

// The joint group builds its angle limits through the measuring writer and keeps the angle it gives for
// the results at the step's end: the rows (and the cone's relaxation in the runtime) must be the plain
// writer's to the bit, and the angle what measureLimitAngle measures in the same frames, wherever a row is
// written; where none is (a disabled limit, a cone whose axes measure nothing) the angle is left alone.
TEST_F(WriterFixture, MeasuringLimitWritersWriteThePlainRowsAndTheMeasuredAngle)
{
    hkpAngLimitAtom angle = angleLimitAtom(2, -0.4f, 0.6f);
    hkpTwistLimitAtom twist = twistLimitAtom(0, 1, -0.3f, 0.3f);
    hkpConeLimitAtom cone = {};
    cone.m_type = TYPE_CONE_LIMIT;
    cone.m_twistAxisInA = 0;
    cone.m_refAxisInB = 0;
    cone.m_memOffsetToAngleOffset = 8; // the relaxed angle lives in the runtime
    cone.m_minAngle = -100.0f;
    cone.m_maxAngle = 0.5f;
    cone.m_angularLimitsTauFactor = 1.0f;
    const hkpConstraintAtom* atoms[] = {&angle, &twist, &cone};
    hkUint8* enabled[] = {&angle.m_isEnabled, &twist.m_isEnabled, &cone.m_isEnabled};
    // Turns of B: none, about each axis, a mixed one, and a half turn (the cone's axes opposed).
    const hkVector4 axes[] = {hkVector4(0.0f, 0.0f, 1.0f), hkVector4(1.0f, 0.0f, 0.0f),
                              hkVector4(0.0f, 1.0f, 0.0f), hkVector4(0.6f, 0.0f, 0.8f),
                              hkVector4(0.0f, 0.0f, 1.0f)};
    const hkReal turns[] = {0.0f, 0.45f, -0.8f, 1.3f, 3.14159265f};
    int rowsWritten = 0;
    for (int k = 0; k < 3; ++k)
        for (int on = 0; on < 2; ++on)
            for (int t = 0; t < 5; ++t)
            {
                *enabled[k] = hkUint8(on);
                hkpJacobianPivotFrames f = frames();
                f.m_frameB.rotation.setFromQuaternion(hkQuaternion(axes[t], turns[t]));
                alignas(16) hkUint8 plain[256], measuring[256], plainRuntime[128], measuringRuntime[128];
                memset(plain, 0, sizeof(plain));
                memset(measuring, 0, sizeof(measuring));
                for (int i = 0; i < 128; ++i) m_runtime[i] = hkUint8(i * 7);
                memcpy(plainRuntime, m_runtime, sizeof(m_runtime));
                memcpy(measuringRuntime, m_runtime, sizeof(m_runtime));

                hkpJacobianBuildInput in = m_in;
                in.m_results = in.m_runtimeCursor = plainRuntime;
                hkUint8* cursor = plain;
                const int slots =
                    hkpJacobianBuilder::getRowAtomWriter(atoms[k]->m_type)(atoms[k], in, f, cursor);
                const long plainBytes = long(cursor - plain);

                in.m_results = in.m_runtimeCursor = measuringRuntime;
                cursor = measuring;
                hkReal measured = 12345.0f;
                EXPECT_EQ(hkpJacobianBuilder::buildLimitAtomMeasuring(atoms[k], in, f, cursor, measured),
                          slots);
                ASSERT_EQ(long(cursor - measuring), plainBytes) << k << " " << on << " " << t;
                EXPECT_EQ(memcmp(plain, measuring, size_t(plainBytes)), 0) << k << " " << on << " " << t;
                EXPECT_EQ(memcmp(plainRuntime, measuringRuntime, sizeof(plainRuntime)), 0) << k << " " << t;

                if (plain[0] == SCHEMA_TYPE_1D_ANGULAR_LIMIT)
                {
                    ++rowsWritten;
                    hkReal expected = 0.0f;
                    ASSERT_TRUE(hkpJacobianBuilder::measureLimitAngle(atoms[k], f, expected));
                    EXPECT_EQ(measured, expected) << k << " " << t;
                }
                else
                {
                    EXPECT_EQ(measured, 12345.0f) << k << " " << on << " " << t;
                }
            }
    // The enabled angle and twist limits wrote their rows at every turn; the cone only where its axes (x of
    // each frame) are not parallel: not at rest, not turned about x, not at the half turn.
    EXPECT_EQ(rowsWritten, 5 + 5 + 2);
}

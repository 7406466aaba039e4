// Export of a solve's results into contact points, friction blocks and the impulse-limit records.
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "tests/physics/constraint/jacobian/hkpJacobianTestFixture.h"

#include <cmath>

namespace
{
struct ExportFixture : public JacobianFixture
{
    hkReal m_temps[32] = {};

    // Builds the contacts one after the other and ends the stream.
    int build(const std::vector<hkpSimpleContactConstraintAtom*>& contacts)
    {
        hkUint8* cursor = m_stream;
        for (hkpSimpleContactConstraintAtom* c : contacts)
            hkpJacobianBuilder::buildContactAtom(c, m_input, 1, cursor);
        const hkUint32 end = 0;
        memcpy(cursor, &end, sizeof(end));
        // From here on the accumulators hold blended velocities: none.
        m_area[1].m_centerOfMass.setZero4();
        m_area[1].m_worldToBody.getColumn(0).setZero4();
        return int(cursor - m_stream);
    }
    void run() { hkpSolverExport::exportResultsWrapper(m_info, m_temps, m_stream, m_area); }
    hkReal fLin() const { return m_info.m_dampingDivTau * m_info.m_subStepDeltaTime; }
    hkReal fFric() const { return m_info.m_dampingDivHalfTau * m_info.m_subStepDeltaTime; }
};
} // namespace

TEST_F(ExportFixture, ContactSlotsPairsAndFrictionBlock)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({0.0f, -0.5f, 0.5f}, -0.01f, 1.0f);
    atom->getProperties(2)->m_flags = hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2;
    ASSERT_EQ(build({atom}), 32 + 48 + 112 + 144);
    const hkReal rhs0 = realAt(32 + 12);
    const hkReal rhs1 = realAt(80 + 12);
    const hkReal rhs2 = realAt(80 + 60);
    const hkReal fr3 = realAt(192 + 124);
    for (int i = 0; i < 7; ++i) m_temps[i] = hkReal(i + 1);
    run();
    EXPECT_EQ(hkpSolverExport::getNumImpulseLimitRecords(m_stream), 0);
    EXPECT_EQ(atom->getProperties(0)->m_impulseApplied, 1.0f);
    EXPECT_FLOAT_EQ(atom->getProperties(0)->m_internalSolverData, rhs0 * fLin());
    EXPECT_EQ(atom->getProperties(1)->m_impulseApplied, 2.0f);
    EXPECT_FLOAT_EQ(atom->getProperties(1)->m_internalSolverData, rhs1 * fLin());
    EXPECT_EQ(atom->getProperties(2)->m_impulseApplied, 3.0f); // one stride after the pair's first
    EXPECT_FLOAT_EQ(atom->getProperties(2)->m_internalSolverData, rhs2 * fLin());
    EXPECT_EQ(atom->m_frictionResults[0], 4.0f);
    EXPECT_FLOAT_EQ(atom->m_frictionResults[1], realAt(192 + 12) * fFric() * 7.0f);
    EXPECT_EQ(atom->m_frictionResults[2], 5.0f);
    // The solve holds the twist as a force at the contact radius: the export gives its angular impulse.
    EXPECT_FLOAT_EQ(atom->m_frictionResults[4], 6.0f * realAt(192 + 136));
    EXPECT_FLOAT_EQ(atom->m_frictionResults[5], fr3 * fFric() * 7.0f);
}

TEST_F(ExportFixture, TwoDimensionalFrictionLeavesTheAngularEntries)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({0.0f}, -0.01f, 1.0f);
    atom->m_frictionResults[4] = 11.0f;
    atom->m_frictionResults[5] = 12.0f;
    ASSERT_EQ(build({atom}), 32 + 48 + 112);
    m_temps[1] = 0.5f;
    m_temps[2] = 0.25f;
    m_temps[3] = 1.0f;
    run();
    EXPECT_EQ(atom->m_frictionResults[0], 0.5f);
    EXPECT_EQ(atom->m_frictionResults[2], 0.25f);
    EXPECT_EQ(atom->m_frictionResults[4], 11.0f);
    EXPECT_EQ(atom->m_frictionResults[5], 12.0f);
}

TEST_F(ExportFixture, CappedPointsAtTheirCapAreRecorded)
{
    struct Case
    {
        int ulpsAbove; // of 0.99 x cap
        int records;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {-1, 0}};
    for (const Case& c : cases)
    {
        hkpSimpleContactConstraintAtom* first = makeContact({0.0f}, -0.01f, 0.0f, 0.0f);
        hkpSimpleContactConstraintAtom* capped = makeContact({0.0f}, -0.01f, 0.0f, 0.0f);
        capped->getProperties(0)->m_maxImpulse = hkUFloat8::encode(5.0f);
        ASSERT_EQ(build({first, capped}), 2 * (32 + 48));
        const hkReal cap = realAt(80 + 32 + 44);
        hkReal t = 0.99f * cap;
        for (int i = 0; i < c.ulpsAbove; ++i) t = std::nextafter(t, 1e30f);
        for (int i = 0; i > c.ulpsAbove; --i) t = std::nextafter(t, -1e30f);
        m_temps[0] = 0.0f;
        m_temps[1] = t;
        run();
        ASSERT_EQ(hkpSolverExport::getNumImpulseLimitRecords(m_stream), c.records) << c.ulpsAbove;
        if (c.records)
        {
            const hkpImpulseLimitBreachedElem& r = hkpSolverExport::getImpulseLimitRecords(m_stream)[0];
            EXPECT_EQ(r.m_type, 0u);
            EXPECT_EQ(r.m_constraintInstance, m_input.m_instance);
            EXPECT_EQ(r.m_solverResult, capped->getProperties(0));
        }
        EXPECT_EQ(capped->getProperties(0)->m_impulseApplied, t);
    }
}

TEST_F(ExportFixture, RecordsHoldFullAddresses)
{
    hkpSimpleContactConstraintAtom* capped = makeContact({0.0f});
    capped->getProperties(0)->m_maxImpulse = hkUFloat8::encode(1.0f);
    m_input.m_instance = reinterpret_cast<hkpConstraintInstance*>(hkUlong(0x7ffe12345670ull));
    build({capped});
    m_temps[0] = 100.0f;
    run();
    ASSERT_EQ(hkpSolverExport::getNumImpulseLimitRecords(m_stream), 1);
    EXPECT_EQ(hkpSolverExport::getImpulseLimitRecords(m_stream)[0].m_constraintInstance, m_input.m_instance);
}

TEST_F(ExportFixture, HeaderWithoutResultsWritesNothing)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({0.0f}, -0.01f, 1.0f);
    build({atom});
    reinterpret_cast<hkpJacobianHeaderSchema*>(m_stream)->m_solverResults = HK_NULL;
    atom->m_frictionResults[0] = 9.0f;
    for (int i = 0; i < 4; ++i) m_temps[i] = 3.0f;
    run();
    EXPECT_EQ(atom->getProperties(0)->m_impulseApplied, 1.0f);
    EXPECT_EQ(atom->m_frictionResults[0], 9.0f);
}

TEST_F(ExportFixture, SurfaceVelocityChangesOnlyTheCopy)
{
    hkpSimpleContactConstraintAtom* contact = makeContact({0.0f});
    alignas(16) hkUint8 bytes[48] = {};
    hkpModifierConstraintAtom& modifier = *reinterpret_cast<hkpModifierConstraintAtom*>(bytes);
    modifier.m_type = TYPE_MODIFIER_MOVING_SURFACE;
    modifier.m_child = contact;
    const hkVector4 surface(0.0f, 0.0f, 3.0f, 0.0f);
    memcpy(bytes + 32, &surface, sizeof(surface));
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(&modifier, 48, m_input, cursor);
    const hkUint32 end = 0;
    memcpy(cursor, &end, sizeof(end));
    m_area[1].m_centerOfMass.setZero4();
    m_area[1].m_worldToBody.getColumn(0).setZero4();
    const hkVector4 before = m_area[1].m_linearVelocity;
    run();
    EXPECT_TRUE(m_area[1].m_linearVelocity.equals4(before, 0.0f));
    EXPECT_TRUE(m_area[1].getBlendedLinearVelocity().equals4(hkVector4(0, 0, 0, 0), 0.0f));
    // The surface moves along z, the row along y: the residual is the rhs alone.
    EXPECT_FLOAT_EQ(contact->getProperties(0)->m_internalSolverData, realAt(64 + 12) * fLin());
}

namespace
{
hkReal dot3(const hkUint8* stream, int offset, const hkVector4& v)
{
    hkReal f[3];
    memcpy(f, stream + offset, sizeof(f));
    return f[0] * v(0) + f[1] * v(1) + f[2] * v(2);
}
} // namespace

TEST_F(ExportFixture, ResidualsTakeOffTheDistanceTheRowsMovedOverTheStep)
{
    // A contact of two points and a hinge (friction and limit on) built on one moving body, whose blended
    // velocities then stand for a step's motion. Each slot's residual is the row's right-hand side turned
    // back into an error, less the distance the row moved in the whole step: its Jacobian times the
    // blended velocities times the step's length (dt, not a sub-step's).
    hkpSimpleContactConstraintAtom* contact = makeContact({-0.5f, 0.5f}, -0.01f, 1.0f);
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildContactAtom(contact, m_input, 1, cursor);
    const int jointStart = int(cursor - m_stream);
    hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
    hkTransform body;
    body.setIdentity();
    body.translation.set(0.0f, 1.0f, 0.0f);
    hinge->placeInWorld(body, m_transform, hkVector4(0.2f, 1.3f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
    hinge->setMaxFrictionTorque(0.5f);
    hinge->setLimits(-0.2f, 0.2f);
    alignas(16) hkUint8 runtime[hkpLimitedHingeConstraintData::RUNTIME_SIZE] = {};
    hkpJacobianBuildInput jointInput = m_input;
    jointInput.m_transformA = &body;
    jointInput.m_results = runtime;
    jointInput.m_runtimeCursor = runtime;
    hkpConstraintInfo info;
    hinge->getConstraintInfo(info);
    hkpJacobianBuilder::buildAtoms(info.m_atoms, int(info.m_sizeOfAllAtoms), jointInput, cursor);
    const hkUint32 end = 0;
    memcpy(cursor, &end, sizeof(end));

    // The step's motion, and temps of the rows: the contact's two points (0, 1) and friction (2 to 5, its
    // clip ratio last); the hinge's friction (6, ratio 7), limit (8), angular rows (9, 10), ball socket (11
    // to 13).
    const hkVector4 linear(0.3f, -0.7f, 0.2f, 0.0f);
    const hkVector4 angular(0.5f, -0.1f, 0.4f, 0.0f);
    m_area[1].getBlendedLinearVelocity() = linear;
    m_area[1].getBlendedAngularVelocity() = angular;
    for (int i = 0; i < 32; ++i) m_temps[i] = 0.1f * hkReal(i + 1);
    const hkReal frictionRatio = 0.5f;
    m_temps[5] = frictionRatio;
    m_temps[7] = frictionRatio;
    run();

    const hkReal h = m_info.m_subStepDeltaTime;
    const hkReal fAng = h;
    // A standard row at s: J . b, the fixed body B standing still.
    auto movedStandard = [&](int s) { return dot3(m_stream, s, linear) + dot3(m_stream, s + 16, angular); };
    auto movedAngular = [&](int s) { return dot3(m_stream, s, angular); };
    // Contact: its header, two single rows, a 2-D friction schema (its angular part comes with 2 points).
    const int header = int(sizeof(hkpJacobianHeaderSchema));
    ASSERT_EQ(m_stream[header], SCHEMA_TYPE_SINGLE_CONTACT);
    for (int i = 0; i < 2; ++i)
    {
        const int s = header + 48 * i;
        const hkReal expected = realAt(s + 12) * fLin() - movedStandard(s) * kDt;
        EXPECT_NEAR(contact->getProperties(i)->m_internalSolverData, expected, 1e-6f) << i;
        EXPECT_EQ(contact->getProperties(i)->m_impulseApplied, m_temps[i]);
    }
    const int friction = header + 96;
    ASSERT_EQ(m_stream[friction], SCHEMA_TYPE_2D_FRICTION_ANGULAR);
    EXPECT_NEAR(contact->m_frictionResults[1],
                (realAt(friction + 12) * fFric() - movedStandard(friction) * kDt) * m_temps[5], 1e-6f);
    EXPECT_NEAR(contact->m_frictionResults[3],
                (realAt(friction + 60) * fFric() - movedStandard(friction + 48) * kDt) * m_temps[5], 1e-6f);
    EXPECT_FLOAT_EQ(contact->m_frictionResults[4], m_temps[4] * realAt(friction + 136));
    EXPECT_NEAR(contact->m_frictionResults[5],
                (realAt(friction + 124) * fFric() - movedAngular(friction + 96) * kDt) * m_temps[5], 1e-6f);

    // The hinge: header, its motor off (a shift over slot 0), friction, limit, two angular rows and the
    // ball socket's three rows.
    hkReal slots[16];
    memcpy(slots, runtime, sizeof(slots));
    int s = jointStart + header;
    ASSERT_EQ(m_stream[s], SCHEMA_TYPE_SHIFT_RESULTS);
    s += 16;
    ASSERT_EQ(m_stream[s], SCHEMA_TYPE_1D_ANGULAR_FRICTION);
    EXPECT_EQ(slots[2], m_temps[6]);
    EXPECT_NEAR(slots[3], (realAt(s + 28) * fAng - movedAngular(s) * kDt) * frictionRatio, 1e-6f);
    s += 48;
    ASSERT_EQ(m_stream[s], SCHEMA_TYPE_1D_ANGULAR_LIMIT);
    EXPECT_NEAR(slots[5], realAt(s + 28) * fAng - movedAngular(s) * kDt, 1e-6f);
    s += 48;
    for (int row = 0; row < 2; ++row, s += 32)
    {
        ASSERT_EQ(m_stream[s], SCHEMA_TYPE_1D_ANGULAR);
        EXPECT_NEAR(slots[7 + 2 * row], realAt(s + 28) * fAng - movedAngular(s) * kDt, 1e-6f) << row;
    }
    for (int row = 0; row < 3; ++row, s += 48)
    {
        ASSERT_EQ(m_stream[s], SCHEMA_TYPE_1D_LINEAR);
        EXPECT_EQ(slots[10 + 2 * row], m_temps[11 + row]);
        EXPECT_NEAR(slots[11 + 2 * row], realAt(s + 12) * fLin() - movedStandard(s) * kDt, 1e-6f) << row;
    }
    hinge->removeReference();
}

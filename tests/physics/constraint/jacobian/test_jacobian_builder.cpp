// The Jacobian builder: contact rows, pairs, caps, penetration recovery and friction schemas from contacts
// placed by hand; joint runs with frames, refused atoms, bridges and modifiers.
#include "tests/physics/constraint/jacobian/hkpJacobianTestFixture.h"

#include "physics/constraint/data/hkpConstraintInfo.h"

#include <cfloat>

TEST_F(JacobianFixture, SinglePointWithoutFrictionGivesHeaderAndOneRow)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({0.0f}, -0.01f, 0.0f, 0.0f);
    EXPECT_EQ(buildContact(atom), 32 + 48);
    const hkpJacobianHeaderSchema& h = *reinterpret_cast<const hkpJacobianHeaderSchema*>(m_stream);
    EXPECT_EQ(h.m_type, SCHEMA_TYPE_HEADER);
    EXPECT_EQ(h.m_solverResultStride, atom->m_contactPointPropertiesStriding);
    EXPECT_EQ(h.m_accumulatorIndexA, 1);
    EXPECT_EQ(h.m_accumulatorIndexB, 0);
    EXPECT_EQ(h.m_solverResults, static_cast<void*>(atom->getProperties(0)));
    EXPECT_EQ(h.m_constraintInstance, m_input.m_instance);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_SINGLE_CONTACT);
    // Straight under the centre of mass: no angular part, K = the inverse mass.
    const hkReal k = 1.0f + FLT_EPSILON;
    EXPECT_FLOAT_EQ(realAt(32 + 28), m_input.m_effMassFactor / k);
    EXPECT_FLOAT_EQ(realAt(32 + 44), k);
    // A fresh point: the whole distance is the error.
    EXPECT_FLOAT_EQ(realAt(32 + 12), 0.01f * m_input.m_rhsFactor);
    EXPECT_FLOAT_EQ(atom->getProperties(0)->m_internalDataA, -FLT_EPSILON);
}

TEST_F(JacobianFixture, PenetrationRecoveryFollowsTheRule)
{
    struct Case
    {
        hkReal stored, residual, distance;
    };
    const Case cases[] = {{0.0f, 0.0f, -0.01f},
                          {-0.02f, 0.0f, -0.03f},
                          {-0.5f, 0.0f, -0.5f},
                          {-0.01f, 0.2f, -0.3f},
                          {-1e-3f, -0.05f, 0.02f}};
    for (const Case& c : cases)
    {
        hkpSimpleContactConstraintAtom* atom = makeContact({0.0f}, c.distance);
        atom->getProperties(0)->m_internalDataA = c.stored;
        atom->getProperties(0)->m_internalSolverData = c.residual;
        buildContact(atom);
        const hkReal m = kDt;
        const hkReal q = m < -0.05f * c.stored ? m : -0.05f * c.stored;
        hkReal newS = c.stored + q;
        hkReal e = (c.distance - c.stored) - q;
        const hkReal x = -c.residual - (c.distance - c.stored);
        if (2.0f * q + m < x)
        {
            newS -= x;
            e += x;
        }
        EXPECT_FLOAT_EQ(realAt(44), -e * m_input.m_rhsFactor) << c.stored << " " << c.residual;
        EXPECT_FLOAT_EQ(atom->getProperties(0)->m_internalDataA, newS < -FLT_EPSILON ? newS : -FLT_EPSILON);
        EXPECT_LE(atom->getProperties(0)->m_internalDataA, -FLT_EPSILON);
    }
}

TEST_F(JacobianFixture, RestingPointAddsTwoDimensionalFriction)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({0.0f}, -0.01f, 2.0f, 0.6f);
    atom->m_frictionResults[1] = 0.25f;
    atom->m_frictionResults[3] = -0.5f;
    EXPECT_EQ(buildContact(atom), 32 + 48 + 112);
    const int f = 80;
    EXPECT_EQ(m_stream[f], SCHEMA_TYPE_2D_FRICTION);
    // The schema holds the friction coefficient; the solve bounds friction by it times the normal impulse
    // the contact's rows hold in the solve itself.
    const hkReal mu = hkUFloat8::decode(hkUFloat8::encode(0.6f));
    EXPECT_FLOAT_EQ(realAt(f + 100), mu);
    hkInt32 offset;
    memcpy(&offset, m_stream + f + 104, sizeof(offset));
    EXPECT_EQ(reinterpret_cast<hkUint8*>(atom->getProperties(0)) + offset,
              reinterpret_cast<hkUint8*>(atom->m_frictionResults));
    // The axis index 3 of a new atom forces a choice: for a +y normal the axis is 2, the residuals reset.
    EXPECT_EQ(atom->m_frictionAxis, 2);
    EXPECT_EQ(realAt(f + 12), 0.0f);
    EXPECT_EQ(realAt(f + 60), 0.0f);
    // Both friction directions are perpendicular to the normal and to each other.
    hkVector4 u, t;
    memcpy(&u, m_stream + f, 16);
    memcpy(&t, m_stream + f + 48, 16);
    EXPECT_NEAR(u(1), 0.0f, 1e-6f);
    EXPECT_NEAR(t(1), 0.0f, 1e-6f);
    EXPECT_NEAR(u(0) * t(0) + u(2) * t(2), 0.0f, 1e-6f);

    // The axis holds on the next build, and so do the residuals the export wrote.
    atom->m_frictionResults[1] = 0.25f;
    buildContact(atom);
    EXPECT_EQ(atom->m_frictionAxis, 2);
    EXPECT_FLOAT_EQ(realAt(f + 12), 0.25f * m_input.m_frictionRhsFactor);
}

// Friction comes with a friction code for a contact the last solve held (an impulse on any point, as the
// pre-solve pass gives a new point in contact); its bound is applied in the solve, to the impulse the rows
// hold there. A contact no solve held yet, touching or apart, gets none.
TEST_F(JacobianFixture, FrictionComesWithAFrictionCodeForAContactTheLastSolveHeld)
{
    struct Case
    {
        const char* name;
        std::vector<hkReal> impulses;
        hkReal distance, mu;
        bool friction;
    };
    const Case cases[] = {
        {"Held", {3.0f}, -0.01f, 0.6f, true},
        {"HeldApart", {3.0f}, 0.05f, 0.6f, true},
        {"OnePointOfTwoHeld", {0.0f, 0.5f}, -0.01f, 0.6f, true},
        {"NotHeldPenetrating", {0.0f}, -0.01f, 0.6f, false},
        {"NotHeldApart", {0.0f, 0.0f}, 0.05f, 0.6f, false},
        {"NoFrictionCode", {3.0f}, -0.01f, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<hkReal> xs;
        for (size_t i = 0; i < c.impulses.size(); ++i) xs.push_back(hkReal(i) * 0.4f);
        hkpSimpleContactConstraintAtom* atom = makeContact(xs, c.distance, 0.0f, c.mu);
        for (size_t i = 0; i < c.impulses.size(); ++i)
            atom->getProperties(int(i))->m_impulseApplied = c.impulses[i];
        const int rows = xs.size() == 1 ? 48 : 48 + 48;
        const int friction = xs.size() == 1 ? 112 : 144;
        EXPECT_EQ(buildContact(atom), c.friction ? 32 + rows + friction : 32 + rows);
    }
}

// Friction acts at the foot of the body's centre of mass on the patch, or at the patch's point nearest
// it: points heaped on one side of the foot, or points that carry nothing, do not move it.
TEST_F(JacobianFixture, FrictionActsAtTheFootOfTheCentreOfMassOnThePatch)
{
    struct Case
    {
        const char* m_name;
        std::vector<hkReal> m_xs;
        hkReal m_comX;
        hkReal m_expectedX;
    };
    const Case cases[] = {
        {"FootInsideAHeapedPatch", {-0.5f, 0.5f, 0.4f, 0.45f, 0.5f}, 0.0f, 0.0f},
        {"FootInsideTwoPoints", {-0.5f, 0.5f}, 0.2f, 0.2f},
        {"FootPastThePatch", {-0.5f, 0.1f, 0.3f}, 0.9f, 0.3f},
        {"OnePoint", {0.25f}, -0.6f, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        m_area[1].m_centerOfMass.set(c.m_comX, 1.0f, 0.0f, 0.0f);
        hkpSimpleContactConstraintAtom* atom = makeContact(c.m_xs, -0.01f, 1.0f);
        buildContact(atom);
        const int f = 32 + 48 * int(c.m_xs.size());
        ASSERT_TRUE(m_stream[f] == SCHEMA_TYPE_2D_FRICTION || m_stream[f] == SCHEMA_TYPE_2D_FRICTION_ANGULAR);
        // Each friction row's angular part for A is (anchor - centre of mass) x axis.
        for (int row = 0; row < 2; ++row)
        {
            hkVector4 axis, angular;
            memcpy(&axis, m_stream + f + 48 * row, 16);
            memcpy(&angular, m_stream + f + 48 * row + 16, 16);
            hkVector4 lever(c.m_expectedX - c.m_comX, -0.5f, 0.0f, 0.0f), expected;
            expected.setCross(lever, axis);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(angular(k), expected(k), 1e-5f) << row << " " << k;
        }
    }
}

TEST_F(JacobianFixture, PairedPointsBecomeOnePairSchema)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({-0.5f, 0.5f}, -0.01f, 0.0f, 0.0f);
    atom->getProperties(1)->m_flags = hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2;
    EXPECT_EQ(buildContact(atom), 32 + 112);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_PAIR_CONTACT);
    // Lever arms (-0.5, -0.5, 0) and (0.5, -0.5, 0): K = 1.25 each, the full coupling 1 - 0.25.
    const hkReal k = 1.25f + FLT_EPSILON;
    const hkReal x = 0.99f * 0.75f;
    const hkReal f = m_input.m_effMassFactor / (k * k - x * x);
    EXPECT_FLOAT_EQ(realAt(32 + 44), f * k);
    EXPECT_FLOAT_EQ(realAt(32 + 92), f * k);
    EXPECT_FLOAT_EQ(realAt(32 + 96), -x * f);
    EXPECT_FLOAT_EQ(realAt(32 + 28), m_input.m_effMassFactor / k);
}

TEST_F(JacobianFixture, CappedPointAndUnpairedPoints)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({-0.5f, 0.5f, 0.0f}, -0.01f, 0.0f, 0.0f);
    atom->getProperties(0)->m_maxImpulse = hkUFloat8::encode(5.0f);
    atom->getProperties(2)->m_maxImpulse = hkUFloat8::encode(5.0f);
    atom->getProperties(2)->m_flags = hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2;
    EXPECT_EQ(buildContact(atom), 32 + 48 + 112);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_SINGLE_CONTACT_CAPPED);
    EXPECT_EQ(realAt(32 + 44), hkUFloat8::decode(hkUFloat8::encode(5.0f)));
    EXPECT_EQ(m_stream[80], SCHEMA_TYPE_PAIR_CONTACT); // a paired point's cap is not looked at
}

TEST_F(JacobianFixture, SeveralPointsAddAngularFrictionAboutTheNormal)
{
    hkpSimpleContactConstraintAtom* atom = makeContact({-0.5f, 0.5f}, -0.01f, 1.0f);
    atom->m_frictionResults[4] = 7.0f;
    atom->m_frictionResults[5] = 0.5f;
    EXPECT_EQ(buildContact(atom), 32 + 48 + 48 + 144);
    const int f = 128;
    EXPECT_EQ(m_stream[f], SCHEMA_TYPE_2D_FRICTION_ANGULAR);
    EXPECT_FLOAT_EQ(atom->m_contactRadius, 0.5f);
    EXPECT_EQ(atom->m_infoFlags & hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY, 0);
    EXPECT_FLOAT_EQ(realAt(f + 136), 0.5f);
    EXPECT_FLOAT_EQ(realAt(f + 124), 0.5f * m_input.m_frictionRhsFactor);
    // The angular row turns about the normal: K = the inverse inertia about y.
    EXPECT_FLOAT_EQ(realAt(f + 108), m_input.m_effMassFactor / (1.0f + FLT_EPSILON) * 2.0f);

    // All points in one place: no radius, the plain friction schema, the flag stays.
    hkpSimpleContactConstraintAtom* same = makeContact({0.25f, 0.25f}, -0.01f, 1.0f);
    EXPECT_EQ(buildContact(same), 32 + 96 + 112);
    EXPECT_NE(same->m_infoFlags & hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY, 0);
}

TEST_F(JacobianFixture, ContactNeverWritesMoreThanItsCost)
{
    for (int n = 1; n <= 8; ++n)
        for (int paired = 0; paired < 2; ++paired)
        {
            std::vector<hkReal> xs;
            for (int i = 0; i < n; ++i) xs.push_back(hkReal(i) * 0.1f - 0.3f);
            hkpSimpleContactConstraintAtom* atom = makeContact(xs, -0.01f, 1.0f);
            if (paired)
                for (int i = 1; i < n; i += 2)
                    atom->getProperties(i)->m_flags = hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2;
            hkpConstraintInfo cost;
            hkpConstraintInfoUtil::getContactCost(n, cost);
            EXPECT_LE(buildContact(atom), cost.m_sizeOfSchemas) << n << " " << paired;
        }
}

namespace
{
struct Atoms
{
    alignas(16) hkUint8 m_bytes[512] = {};
    int m_size = 0;

    template<typename T>
    T& add(int bytes)
    {
        T& atom = *reinterpret_cast<T*>(m_bytes + m_size);
        m_size += bytes;
        return atom;
    }
    void addType(hkUint16 type, int bytes)
    {
        memcpy(m_bytes + m_size, &type, 2);
        m_size += bytes;
    }
    const hkpConstraintAtom* get() const { return reinterpret_cast<const hkpConstraintAtom*>(m_bytes); }
};

struct BridgeCall
{
    int m_calls = 0;
    void* m_data = HK_NULL;
};

void bridgeCallback(void* data, void* input, void* cursor)
{
    BridgeCall& call = *static_cast<BridgeCall*>(data);
    ++call.m_calls;
    hkUint8*& c = *static_cast<hkUint8**>(cursor);
    hkpJacobianBuilder::writeHeaderSchema(*static_cast<hkpJacobianBuildInput*>(input), c, HK_NULL, 0);
}
} // namespace

TEST_F(JacobianFixture, BallSocketWritesThreeRowsAtThePivots)
{
    Atoms atoms;
    hkpSetLocalTranslationsAtom& frames = atoms.add<hkpSetLocalTranslationsAtom>(48);
    frames.m_type = TYPE_SET_LOCAL_TRANSLATIONS;
    frames.m_translationA.set(0.0f, 1.0f, 0.0f, 0.0f);
    frames.m_translationB.set(0.0f, 1.1f, 0.0f, 0.0f);
    atoms.addType(TYPE_BALL_SOCKET, 2);
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(atoms.get(), atoms.m_size, m_input, cursor);
    ASSERT_EQ(cursor - m_stream, 32 + 3 * 48);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_stream[32 + 48 * i], SCHEMA_TYPE_1D_LINEAR);
    EXPECT_EQ(reinterpret_cast<hkpJacobianHeaderSchema*>(m_stream)->m_solverResultStride, 8);
    // The y row closes the 0.1 gap between the pivots.
    EXPECT_FLOAT_EQ(realAt(32 + 48 + 12), m_input.m_rhsFactor * 0.1f);
    // The pivot sits on the centre of mass: no angular part, K = 1.
    EXPECT_FLOAT_EQ(realAt(32 + 48 + 28), m_input.m_effMassFactor / (1.0f + FLT_EPSILON));
}

TEST_F(JacobianFixture, RowAtomsWithoutWriterAreRefusedOverTheirSlots)
{
    hkMessageRecorder recorder;
    Atoms atoms;
    atoms.addType(TYPE_STIFF_SPRING, 8);
    hkpAngAtom& ang = atoms.add<hkpAngAtom>(4);
    ang.m_type = TYPE_ANG;
    ang.m_firstConstrainedAxis = 0;
    ang.m_numConstrainedAxes = 2;
    atoms.addType(TYPE_BALL_SOCKET, 2);
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(atoms.get(), atoms.m_size, m_input, cursor);
    ASSERT_EQ(cursor - m_stream, 32 + 16 + 16 + 144);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_SHIFT_RESULTS);
    EXPECT_EQ(reinterpret_cast<hkpJacobianShiftResultsSchema*>(m_stream + 32)->m_numResultsToSkip, 1);
    EXPECT_EQ(reinterpret_cast<hkpJacobianShiftResultsSchema*>(m_stream + 48)->m_numResultsToSkip, 2);
    EXPECT_EQ(m_stream[64], SCHEMA_TYPE_1D_LINEAR);
    ASSERT_EQ(recorder.messages().size(), 2u);
    EXPECT_EQ(recorder.messages()[0].id, hkpJacobianBuilder::UNSUPPORTED_ATOM_ID);
    EXPECT_EQ(recorder.messages()[0].type, hkMessageHook::MESSAGE_WARNING);

    // An installed writer takes the atom over.
    hkpJacobianBuilder::setRowAtomWriter(
        TYPE_STIFF_SPRING,
        [](const hkpConstraintAtom*, const hkpJacobianBuildInput&, const hkpJacobianPivotFrames&, hkUint8*& c)
        {
            hkpJacobianBuilder::writeShiftResults(9, c);
            return 1;
        });
    Atoms spring;
    spring.addType(TYPE_STIFF_SPRING, 8);
    cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(spring.get(), spring.m_size, m_input, cursor);
    EXPECT_EQ(reinterpret_cast<hkpJacobianShiftResultsSchema*>(m_stream + 32)->m_numResultsToSkip, 9);
    hkpJacobianBuilder::setRowAtomWriter(TYPE_STIFF_SPRING, HK_NULL);
}

TEST_F(JacobianFixture, BridgeEndsTheWalkAndUnknownAtomsAreRefused)
{
    BridgeCall call;
    Atoms atoms;
    hkpBridgeAtom& bridge = atoms.add<hkpBridgeAtom>(sizeof(hkpBridgeAtom));
    bridge.m_type = TYPE_BRIDGE;
    bridge.m_buildJacobianFunc = &bridgeCallback;
    bridge.m_constraintData = &call;
    atoms.addType(TYPE_BALL_SOCKET, 2); // behind the bridge: never built
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(atoms.get(), atoms.m_size, m_input, cursor);
    EXPECT_EQ(call.m_calls, 1);
    EXPECT_EQ(cursor - m_stream, 32); // the callback's own header in place of the builder's

    hkMessageRecorder recorder;
    Atoms unknown;
    unknown.addType(TYPE_UNASSIGNED_21, 2);
    unknown.addType(TYPE_BALL_SOCKET, 2);
    cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(unknown.get(), unknown.m_size, m_input, cursor);
    EXPECT_EQ(cursor - m_stream, 32);
    EXPECT_EQ(recorder.messages().size(), 1u);
}

TEST_F(JacobianFixture, IgnoreModifierWritesNothing)
{
    hkpSimpleContactConstraintAtom* contact = makeContact({0.0f});
    alignas(16) hkpModifierConstraintAtom modifier = {};
    modifier.m_type = TYPE_MODIFIER_IGNORE_CONSTRAINT;
    modifier.m_child = contact;
    modifier.m_childSize = contact->m_sizeOfAllAtoms;
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(&modifier, 48, m_input, cursor);
    EXPECT_EQ(cursor, m_stream);
}

TEST_F(JacobianFixture, MassChangerWrapsTheChildInScaledMasses)
{
    hkpSimpleContactConstraintAtom* contact = makeContact({0.0f}, -0.01f, 0.0f, 0.0f);
    alignas(16) hkUint8 bytes[48] = {};
    hkpModifierConstraintAtom& modifier = *reinterpret_cast<hkpModifierConstraintAtom*>(bytes);
    modifier.m_type = TYPE_MODIFIER_MASS_CHANGER;
    modifier.m_child = contact;
    const hkReal factors[2] = {0.5f, 3.0f};
    memcpy(bytes + 32, factors, sizeof(factors));
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(&modifier, 48, m_input, cursor);
    ASSERT_EQ(cursor - m_stream, 32 + 32 + 32 + 48 + 32);
    const hkpJacobianHeaderSchema& h = *reinterpret_cast<const hkpJacobianHeaderSchema*>(m_stream);
    EXPECT_EQ(h.m_solverResults, HK_NULL);
    EXPECT_EQ(h.m_solverResultStride, 0);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_SET_MASS);
    EXPECT_FLOAT_EQ(realAt(32 + 12), 0.5f); // A's inverse mass halved
    EXPECT_EQ(m_stream[64], SCHEMA_TYPE_HEADER);
    EXPECT_EQ(m_stream[96], SCHEMA_TYPE_SINGLE_CONTACT);
    // K with half the inverse mass.
    EXPECT_FLOAT_EQ(realAt(96 + 44), 0.5f + FLT_EPSILON);
    EXPECT_EQ(m_stream[144], SCHEMA_TYPE_SET_MASS);
    EXPECT_FLOAT_EQ(realAt(144 + 12), 1.0f);
}

TEST_F(JacobianFixture, MovingSurfaceAddsTheTangentialVelocityAroundTheContact)
{
    hkpSimpleContactConstraintAtom* contact = makeContact({0.0f}, -0.01f, 0.0f, 0.0f);
    alignas(16) hkUint8 bytes[48] = {};
    hkpModifierConstraintAtom& modifier = *reinterpret_cast<hkpModifierConstraintAtom*>(bytes);
    modifier.m_type = TYPE_MODIFIER_MOVING_SURFACE;
    modifier.m_child = contact;
    const hkVector4 surface(2.0f, 5.0f, 0.0f, 0.0f);
    memcpy(bytes + 32, &surface, sizeof(surface));
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(&modifier, 48, m_input, cursor);
    ASSERT_EQ(cursor - m_stream, 32 + 32 + 48 + 32);
    EXPECT_EQ(m_stream[0], SCHEMA_TYPE_HEADER);
    EXPECT_EQ(reinterpret_cast<hkpJacobianHeaderSchema*>(m_stream)->m_solverResults,
              static_cast<void*>(contact->getProperties(0)));
    const hkpAddVelocitySchema& first = *reinterpret_cast<const hkpAddVelocitySchema*>(m_stream + 32);
    EXPECT_EQ(m_stream[32], SCHEMA_TYPE_ADD_VELOCITY);
    EXPECT_EQ(first.m_bodySelector, 0u);       // A is not the fixed record: the surface belongs to A
    EXPECT_FLOAT_EQ(realAt(32 + 4), 0.0f);     // the normal part is gone
    EXPECT_NEAR(realAt(32 + 0), -2.0f, 1e-4f); // the type byte lives in the low bits of x
    EXPECT_EQ(m_stream[64], SCHEMA_TYPE_SINGLE_CONTACT);
    EXPECT_EQ(m_stream[112], SCHEMA_TYPE_ADD_VELOCITY);
    EXPECT_NEAR(realAt(112 + 0), 2.0f, 1e-4f);
}

TEST_F(JacobianFixture, AllDisabledOrEmptyRunsKeepTheirHeader)
{
    hkUint8* cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(HK_NULL, 0, m_input, cursor);
    EXPECT_EQ(cursor - m_stream, 32);
    Atoms align;
    align.addType(TYPE_INVALID, 16);
    align.addType(TYPE_BALL_SOCKET, 2);
    cursor = m_stream;
    hkpJacobianBuilder::buildAtoms(align.get(), align.m_size, m_input, cursor);
    EXPECT_EQ(cursor - m_stream, 32 + 144);
}

TEST_F(JacobianFixture, AtomCutOffByTheRunEndIsNotRead)
{
    Atoms atoms;
    atoms.addType(TYPE_BALL_SOCKET, 2);
    atoms.addType(TYPE_SET_LOCAL_TRANSFORMS, 144);
    hkUint8* cursor = m_stream;
    // The run's size ends inside the frames atom: the ball socket is built, the walk stops there.
    hkpJacobianBuilder::buildAtoms(atoms.get(), 2 + 100, m_input, cursor);
    EXPECT_EQ(cursor - m_stream, 32 + 144);
}

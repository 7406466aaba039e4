// Immediate solves against motions: the bounce of a new contact point, the pre-solve callback's
// impulse estimates, and the time-of-impact response.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "tests/physics/dynamics/solver/hkpFakeEntity.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Sink : public hkpContactPointCallbackSink
{
    std::vector<hkReal> approaches;
    int breaches = 0;
    void fireContactPointCallback(hkpSimpleContactConstraintData*, hkContactPoint&,
                                  hkpContactPointProperties&, hkReal approach) override
    {
        approaches.push_back(approach);
    }
    void fireContactImpulseLimitBreached(hkpSimpleContactConstraintData*, hkContactPoint&,
                                         hkpContactPointProperties&) override
    {
        ++breaches;
    }
};

// A unit sphere (mass 1) falling onto a fixed body, its centre 1 above the contact point at the origin.
struct ImpulseFixture : public ::testing::Test
{
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory{&memory};
    FakeEntity ball{hkpMotion::MOTION_SPHERE_INERTIA, kIdentity, hkVector4(0.0f, 1.0f, 0.0f, 0.0f)};
    FakeEntity ground{hkpMotion::MOTION_FIXED, kIdentity, hkVector4(0.0f, 0.0f, 0.0f, 0.0f)};
    alignas(16) hkpVelocityAccumulator acc[3];
    hkpSimpleContactConstraintData data{HK_NULL, 0, 0};

    ImpulseFixture()
    {
        ball.motion->setMass(1.0f);
        hkMatrix3 inertia;
        inertia.setDiagonal(0.4f, 0.4f, 0.4f);
        ball.motion->setInertiaLocal(inertia);
        ball.motion->setLinearVelocity(hkVector4(0.0f, -2.0f, 0.0f, 0.0f));
        ground.motion->m_linearVelocity.set(5.0f, 0.0f, 0.0f, 0.0f); // a fixed motion is never written
        build();
    }
    void build()
    {
        hkpEntity* list[] = {ball.asEntity(), ground.asEntity()};
        hkpStepInfo step(0.0f, 0.0f);
        hkpSolverSetupUtil::buildAccumulators(step, list, 2, kMotionOffset, &acc[1]);
    }
    hkContactPoint* addPoint(hkUint8 restitution, hkReal distance = 0.0f)
    {
        hkContactPoint* point;
        hkpContactPointProperties* props;
        data.addContactPoint(HK_NULL, &point, &props);
        point->set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), distance);
        props->m_restitution = restitution;
        return point;
    }
};
} // namespace

TEST_F(ImpulseFixture, ImmediateBounceWritesTheDynamicMotionOnly)
{
    hkContactPoint* point = addPoint(64);
    hkpSimpleContactInput input;
    input.m_restitution = 0.5f;
    input.m_approachVelocity = -2.0f;
    const hkReal impulse = hkpContactImpulseUtil::applyContactImpulses(data, *point, input, acc[1], acc[2],
                                                                       ball.motion, ground.motion);
    EXPECT_NEAR(impulse, 3.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 1.0f, 1e-4f);
    EXPECT_NEAR(acc[1].m_linearVelocity(1), 1.0f, 1e-4f);
    EXPECT_EQ(ground.motion->getLinearVelocity()(0), 5.0f);
    EXPECT_EQ(acc[2].m_linearVelocity.lengthSquared4(), 0.0f);
}

// A patch of many new points that bounce together (a face landing flat on a fine mesh) bounces through the
// foot of the centre of mass whichever points come first: here the first sixteen lie on one side of the
// foot and four more on the other, and the ball goes straight up without a turn.
TEST_F(ImpulseFixture, ABounceOfManyPointsGoesThroughTheFootOfTheCentreOfMass)
{
    for (int i = 0; i < 20; ++i)
    {
        hkContactPoint* point = addPoint(128, -0.01f); // e = 1
        const hkReal x = i < 16 ? -0.8f + 0.02f * hkReal(i % 4) : 0.8f;
        const hkReal z = -0.6f + 0.4f * hkReal(i % 4);
        point->set(hkVector4(x, 0.0f, z, 0.0f), hkVector4(0, 1, 0, 0), -0.01f);
    }
    hkpConstraintInternal record = {};
    record.m_callbackRequest = 1 | 2;
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, nullptr);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 2.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getAngularVelocity().length3(), 0.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(0), 0.0f, 1e-4f);
}

TEST_F(ImpulseFixture, PreSolveCallbackBouncesOnlyFastBouncyNewPoints)
{
    addPoint(38, -0.01f);  // 0.297: never solved at once
    addPoint(128, -0.02f); // e = 1: bounces
    Sink sink;
    hkpConstraintInternal record = {};
    record.m_callbackRequest = 1 | 2;
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    ASSERT_EQ(sink.approaches.size(), 2u);
    EXPECT_NEAR(sink.approaches[0], -2.0f, 1e-5f);
    const hkpContactPointProperties& slow = *data.getAtom()->getProperties(0);
    const hkReal e = 38.0f / 128.0f;
    const hkReal m = 1.0f / (1.0f + 0.0f + 1e-10f);
    EXPECT_FLOAT_EQ(slow.m_impulseApplied, (1.0f + e) * (m * -0.2f * -2.0f));
    EXPECT_FLOAT_EQ(slow.m_internalSolverData, -1.3f * e * -2.0f * 0.01f);
    EXPECT_FLOAT_EQ(slow.m_internalDataA, slow.m_internalSolverData - 0.01f);
    const hkpContactPointProperties& bouncy = *data.getAtom()->getProperties(1);
    // The bounce's one point holds its whole impulse (2 to -2 m/s at unit mass), for the step's friction.
    EXPECT_NEAR(bouncy.m_impulseApplied, 4.0f, 1e-4f);
    EXPECT_EQ(bouncy.m_internalDataA, -0.02f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 2.0f, 1e-4f); // bounced with e = 1
    EXPECT_EQ(slow.m_flags & 1, 0);
    EXPECT_EQ(bouncy.m_flags & 1, 0);
    EXPECT_EQ(record.m_callbackRequest, 2);
    EXPECT_EQ(sink.breaches, 0);

    // Points no longer new are left alone; a new point at rest gets nothing.
    ball.motion->setLinearVelocity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
    build();
    addPoint(100);
    sink.approaches.clear();
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    ASSERT_EQ(sink.approaches.size(), 1u);
    const hkpContactPointProperties& resting = *data.getAtom()->getProperties(2);
    EXPECT_EQ(resting.m_impulseApplied, 0.0f);
    EXPECT_EQ(resting.m_internalSolverData, 0.0f);
}

// A new point where the bodies already move apart (a crate's corner that a rising lift has just brought
// down onto it, or a body bouncing off) starts with no impulse and at its own depth, whatever its
// restitution: an estimate from the parting speed would be a pull, and an allowance from it would let the
// body sink by the distance it parts in a step.
TEST_F(ImpulseFixture, ANewPointWhoseBodiesPartGetsNoImpulseAndItsOwnDepth)
{
    const struct
    {
        hkReal speed;
        hkUint8 restitution;
    } cases[] = {{1.0f, 38}, {1.0f, 0}, {0.3f, 20}, {5.0f, 38}};
    for (const auto& c : cases)
    {
        ball.motion->setLinearVelocity(hkVector4(0.0f, c.speed, 0.0f, 0.0f));
        build();
        hkpSimpleContactConstraintData one{HK_NULL, 0, 0};
        hkContactPoint* point;
        hkpContactPointProperties* props;
        one.addContactPoint(HK_NULL, &point, &props);
        point->set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), -0.01f);
        props->m_restitution = c.restitution;
        hkpConstraintInternal record = {};
        record.m_callbackRequest = 1 | 2;
        hkpContactImpulseUtil::preSolveContactCallback(one, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                       ground.motion, nullptr);
        const hkpContactPointProperties& parting = *one.getAtom()->getProperties(0);
        EXPECT_EQ(parting.m_impulseApplied, 0.0f) << c.speed << " " << int(c.restitution);
        EXPECT_EQ(parting.m_internalSolverData, 0.0f) << c.speed << " " << int(c.restitution);
        EXPECT_EQ(parting.m_internalDataA, -0.01f) << c.speed << " " << int(c.restitution);
        EXPECT_NEAR(ball.motion->getLinearVelocity()(1), c.speed, 1e-6f); // nothing solved at once
    }
}

TEST_F(ImpulseFixture, ToiResponseStopsTheApproachAndLeavesTheFixedMotion)
{
    hkContactPoint point;
    point.set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), 0.0f);
    hkpSimpleContactInput input;
    input.m_approachVelocity = -2.0f;
    hkpContactImpulseUtil::ToiResponse out;
    hkpContactImpulseUtil::toiCollisionResponse(point, 0.0f, input, *ball.motion, *ground.motion, &data, out);
    EXPECT_NEAR(out.m_normalImpulse, 2.0f, 1e-4f);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 0.0f, 1e-4f);
    EXPECT_EQ(ground.motion->getLinearVelocity()(0), 5.0f);
    EXPECT_NEAR(out.m_relativeNormalVelocities[1], 0.0f, 1e-4f); // A's new velocity against B's (still) sweep
}

// The ball with a light inertia, struck 0.8 to the side of its centre: unlimited, the response would
// turn it at 80 * 2 / 65 = 2.46 rad/s (inverse inertia 100, effective mass 1 / (1 + 0.64 * 100)). Under a
// lower angular limit the point still stops and the spin ends at the limit, so the impulse is the closed
// form's 2 - 0.8 * limit (point velocity -2 + j + 0.8 w).
TEST_F(ImpulseFixture, ToiResponseStopsTheStruckPointWithinTheAngularLimit)
{
    const struct
    {
        hkReal limit;
        bool binds;
    } cases[] = {{0.5f, true}, {1.0f, true}, {2.0f, true}, {10.0f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limit);
        hkMatrix3 inertia;
        inertia.setDiagonal(0.01f, 0.01f, 0.01f);
        ball.motion->setInertiaLocal(inertia);
        ball.motion->setLinearVelocity(hkVector4(0.0f, -2.0f, 0.0f, 0.0f));
        ball.motion->setAngularVelocity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
        ball.motion->setMaxAngularVelocity(c.limit);
        const hkReal limit = ball.motion->getMaxAngularVelocity();
        hkContactPoint point;
        point.set(hkVector4(0.8f, 0.0f, 0.0f, 0.0f), hkVector4(0, 1, 0, 0), 0.0f);
        hkpSimpleContactInput input;
        input.m_approachVelocity = -2.0f;
        hkpContactImpulseUtil::ToiResponse out;
        hkpContactImpulseUtil::toiCollisionResponse(point, 0.0f, input, *ball.motion, *ground.motion, &data,
                                                    out);
        const hkVector4& v = ball.motion->getLinearVelocity();
        const hkVector4& w = ball.motion->getAngularVelocity();
        // Point velocity along the normal: v.y + (w x r).y with r = (0.8, -1, 0).
        EXPECT_NEAR(v(1) + 0.8f * w(2), 0.0f, 1e-3f);
        EXPECT_LE(w.length3(), limit * (1.0f + 1e-5f));
        const hkReal spin = c.binds ? limit : 80.0f * 2.0f / 65.0f;
        EXPECT_NEAR(w(2), spin, 2e-3f * spin);
        EXPECT_NEAR(out.m_normalImpulse, 2.0f - 0.8f * spin, 2e-3f);
        EXPECT_NEAR(v(1), -2.0f + out.m_normalImpulse, 1e-4f);
    }
}

// A moving surface acts the same in an immediate bounce as in the solve loops over the schemas the
// Jacobian builder writes for it (add-velocity of the tangential part around the contact's rows): the
// body ends moving with the surface.
TEST_F(ImpulseFixture, MovingSurfaceAgreesBetweenImmediateSolveAndSolveLoops)
{
    hkMatrix3 infinite;
    infinite.setDiagonal(0.0f, 0.0f, 0.0f);
    ball.motion->setInertiaLocal(infinite); // no rotation, so that both paths see the same rows
    ball.motion->setLinearVelocity(hkVector4(0.0f, -1.0f, 0.0f, 0.0f));
    build();
    const hkVector4 s(1.0f, 0.5f, 0.0f, 0.0f); // its normal part does not move the body
    hkpMovingSurfaceModifierConstraintAtom modifier = {};
    modifier.m_type = TYPE_MODIFIER_MOVING_SURFACE;
    modifier.m_velocity = s;
    hkpConstraintInstance instance(hkUint8(1));
    instance.m_constraintModifiers = &modifier;
    hkpSimpleContactConstraintData surfaceData(&instance, 0, 0);
    hkContactPoint point;
    point.set(hkVector4(0, 0, 0, 0), hkVector4(0, 1, 0, 0), 0.0f);

    hkpVelocityAccumulator loopAcc[3];
    for (int i = 0; i < 3; ++i) hkpSolverSetupUtil::copyAccumulator(loopAcc[i], acc[i]);
    loopAcc[0].setFixed();

    hkpSimpleContactInput input;
    input.m_friction = 10.0f;
    input.m_approachVelocity = -1.0f;
    hkpContactImpulseUtil::applyContactImpulses(surfaceData, point, input, acc[1], acc[2], ball.motion,
                                                ground.motion);
    EXPECT_NEAR(acc[1].m_linearVelocity(0), 1.0f, 1e-5f);
    EXPECT_NEAR(acc[1].m_linearVelocity(1), 0.0f, 1e-5f);

    hkVector4 t;
    hkpSimpleConstraintContactSolver::getSurfaceVelocity(s, point.getNormal(), t);
    hkpSchemaStreamBuilder b;
    b.header(1, 2);
    auto addVelocity = [&](const hkVector4& v)
    {
        auto& av = b.alloc<hkpAddVelocitySchema>();
        av.m_velocity = v;
        av.m_bodySelector = 0;
        hkpSchemaStreamBuilder::setType(&av, SCHEMA_TYPE_ADD_VELOCITY);
    };
    addVelocity(t);
    const hkVector4 zero(0, 0, 0, 0);
    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_SINGLE_CONTACT, hkVector4(0, 1, 0, 0), 0.0f, zero, 1.0f,
                                      zero, 1.0f);
    auto& f = b.alloc<hkp2dFrictionSchema>();
    hkpSchemaStreamBuilder::writeRow(&f.m_jac0, hkVector4(1, 0, 0, 0), 0.0f, zero, 1.0f, zero, 1.0f);
    hkpSchemaStreamBuilder::writeRow(&f.m_jac1, hkVector4(0, 0, 1, 0), 0.0f, zero, 1.0f, zero, 1.0f);
    f.m_maxFrictionImpulse = 100.0f; // the coefficient, times the row's normal impulse
    hkpSchemaStreamBuilder::setType(&f, SCHEMA_TYPE_2D_FRICTION);
    hkVector4 minusT;
    minusT.setNeg4(t);
    addVelocity(minusT);
    b.end();
    hkpSolverInfo info;
    hkReal temps[8] = {};
    // A later micro-step of the first sub-step: the first pass of an island solve gives a body no friction.
    hkpConstraintSolver::StepValues step = {0, 0.0f};
    hkpConstraintSolver::solvePass(info, step, b.data(), loopAcc, temps);
    EXPECT_NEAR(loopAcc[1].m_linearVelocity(0), acc[1].m_linearVelocity(0), 1e-5f);
    EXPECT_NEAR(loopAcc[1].m_linearVelocity(1), acc[1].m_linearVelocity(1), 1e-5f);
    instance.m_constraintModifiers = HK_NULL;
}

namespace
{
// A square patch of four new bouncing points (side 1, on the plane y = 0) under the ball of the fixture
// given box-like inertia: where the patch lies against the centre of mass, and where one impulse that
// stops the patch must act.
struct PatchCase
{
    const char* name;
    double centreX, centreZ;   // of the patch
    double impulseX, impulseZ; // the foot of the centre of mass (0, 1, 0) on the patch, or its nearest point
};

const PatchCase kPatchCases[] = {
    {"Centred", 0.0, 0.0, 0.0, 0.0},
    {"OffCentreUnderTheBody", 0.3, -0.2, 0.0, 0.0},
    {"BesideTheBody", 1.0, 0.0, 0.5, 0.0},
    {"BesideAndBehind", 0.8, -0.9, 0.3, -0.4},
};

// The velocities after one impulse at p (relative to the centre of mass) along +y that gives the point
// the velocity -e times its approach, for mass 1, inertia diag(k) and linear velocity (0, v, 0): the
// closed form in double precision.
void bounceReference(double px, double py, double pz, double k, double v, double e, double linear[3],
                     double angular[3])
{
    // Along n = y: r x n = (-pz, 0, px); the point's velocity change per unit impulse is
    // 1 + |r x n|^2 / k.
    const double perUnit = 1.0 + (pz * pz + px * px) / k;
    const double j = -(1.0 + e) * v / perUnit;
    (void)py;
    linear[0] = 0.0;
    linear[1] = v + j;
    linear[2] = 0.0;
    angular[0] = -pz * j / k;
    angular[1] = 0.0;
    angular[2] = px * j / k;
}
} // namespace

// New points of one constraint that bounce in the same step bounce as one: a face landing flat leaves
// with its speed times the restitution and no spin wherever its centre of mass lies over the patch, and
// with the spin of one impulse at the patch's nearest point when it lies beside it.
TEST_F(ImpulseFixture, PointsThatBounceTogetherBounceAsOneImpulseUnderTheCentreOfMass)
{
    const double k = 1.0 / 6.0, e = 0.5, v = -2.0;
    for (const PatchCase& c : kPatchCases)
    {
        SCOPED_TRACE(c.name);
        hkMatrix3 inertia;
        inertia.setDiagonal(float(k), float(k), float(k));
        ball.motion->setInertiaLocal(inertia);
        ball.motion->setLinearVelocity(hkVector4(0.0f, float(v), 0.0f, 0.0f));
        ball.motion->setAngularVelocity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
        build();
        hkpSimpleContactConstraintData patch{HK_NULL, 0, 0};
        for (int corner = 0; corner < 4; ++corner)
        {
            hkContactPoint* point;
            hkpContactPointProperties* props;
            patch.addContactPoint(HK_NULL, &point, &props);
            const double x = c.centreX + ((corner & 1) ? 0.5 : -0.5);
            const double z = c.centreZ + ((corner & 2) ? 0.5 : -0.5);
            point->set(hkVector4(float(x), 0.0f, float(z), 0.0f), hkVector4(0, 1, 0, 0), -0.001f);
            props->m_restitution = 64;
        }
        hkpConstraintInternal record = {};
        record.m_callbackRequest = 1;
        hkpContactImpulseUtil::preSolveContactCallback(patch, record, 0.01f, 1.0f, acc[1], acc[2],
                                                       ball.motion, ground.motion, HK_NULL);
        double linear[3], angular[3];
        bounceReference(c.impulseX, -1.0, c.impulseZ, k, v, e, linear, angular);
        const hkVector4 gotLinear = ball.motion->getLinearVelocity();
        const hkVector4 gotAngular = ball.motion->getAngularVelocity();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(gotLinear(i), linear[i], 1e-4) << "linear " << i;
            EXPECT_NEAR(gotAngular(i), angular[i], 1e-4) << "angular " << i;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(patch.getAtom()->getProperties(i)->m_flags & 1, 0);
        EXPECT_EQ(record.m_callbackRequest, 0);
    }
}

// A new point made ahead of the bodies, farther than they close within the step, waits for its bounce:
// its callback runs once, it stays new, and the step that reaches it bounces it (a bounce made at once
// would turn the ball back short of the ground, to hover down in hops).
TEST_F(ImpulseFixture, ABounceWaitsForTheStepThatReachesItsPoint)
{
    hkContactPoint* point = addPoint(128, 0.05f); // 2 m/s for 0.01 s closes 0.02
    Sink sink;
    hkpConstraintInternal record = {};
    record.m_callbackRequest = 1;
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    const hkpContactPointProperties& props = *data.getAtom()->getProperties(0);
    EXPECT_EQ(sink.approaches.size(), 1u);
    EXPECT_FLOAT_EQ(ball.motion->getLinearVelocity()(1), -2.0f);
    EXPECT_EQ(props.m_impulseApplied, 0.0f);
    EXPECT_EQ(props.m_internalDataA, 0.0f) << "allowed to close the gap";
    EXPECT_NE(props.m_flags & hkpContactPointProperties::CONTACT_IS_NEW, 0);
    EXPECT_EQ(record.m_callbackRequest, 1) << "asked again next step";

    // Next step the gap is within reach: the point bounces, without a second callback.
    point->setDistance(0.015f);
    hkpContactImpulseUtil::preSolveContactCallback(data, record, 0.01f, 1.0f, acc[1], acc[2], ball.motion,
                                                   ground.motion, &sink);
    EXPECT_EQ(sink.approaches.size(), 1u);
    EXPECT_NEAR(ball.motion->getLinearVelocity()(1), 2.0f, 1e-4f);
    EXPECT_EQ(props.m_flags & (hkpContactPointProperties::CONTACT_IS_NEW |
                               hkpContactPointProperties::CONTACT_BOUNCE_PENDING),
              0);
    EXPECT_EQ(record.m_callbackRequest, 0);
}

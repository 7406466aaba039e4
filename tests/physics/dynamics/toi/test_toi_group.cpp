// The parts of the sub-solve that decide who joins a group: the impact response's activations, the
// expansion's order, and the approach threshold of flat bodies; and the check of high-priority contacts
// after the solve.
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/simulation/toi/hkpToiGroup.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/physics/dynamics/toi/hkpToiTestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// A context and a scratchpad over the island of a body, with the interval from t to the step end.
struct GroupScratch
{
    GroupScratch(hkpToiTestScene& scene, hkpRigidBody* body, hkReal t)
        : m_interval(t, scene.getStepEnd()), m_bytes(new hkUint8[kBytes])
    {
        hkpToiSolve::initToiSolverInfo(scene.m_world->m_dynamicsStepInfo.m_solverInfo,
                                       hkpToiTestScene::kDeltaTime, m_info);
        m_parameters.setStepFactors(m_interval, m_info);
        hkpToiScratchUtil::setupScratchLayout(&m_interval, &m_info, &m_parameters, m_bytes.get(), kBytes,
                                              m_layout);
        m_states.assign(size_t(body->getSimulationIsland()->getEntityCount()), 0);
        m_context.m_world = scene.m_world;
        m_context.m_island = body->getSimulationIsland();
        m_context.m_states = m_states.data();
        m_context.m_toi = t;
        m_context.m_minPriority = 2;
        m_context.m_layout = &m_layout;
        m_context.m_collider = &m_collider;
    }

    struct Collider : public hkpToiAgentCollider
    {
        void collideAgentEntriesToi(hkpAgentEntry** entries, int n, hkpProcessCollisionInput& input,
                                    hkpSimulationIsland* island) override
        {
            hkpToiSolve::collideAgentEntriesToi(entries, n, input, island);
        }
    };

    static constexpr int kBytes = 65536;
    hkpStepInfo m_interval;
    hkpSolverInfo m_info;
    hkpJacobianBuildInput m_parameters;
    std::unique_ptr<hkUint8[]> m_bytes;
    hkpToiScratch m_layout;
    std::vector<hkUint8> m_states;
    Collider m_collider;
    hkpToiGroupContext m_context;
};
} // namespace

TEST(ToiGroup, ImpactResponseActivatesOnlyBodiesThatMove)
{
    enum Kind
    {
        SPHERE_ON_GROUND,
        GROUND_UNDER_SPHERE,
        KEYFRAMED_INTO_SPHERE,
        HEAD_ON
    };
    struct Case
    {
        Kind m_kind;
        int m_expected; // bit 0: the first body, bit 1: the second
    };
    const Case cases[] = {
        {SPHERE_ON_GROUND, 1}, {GROUND_UNDER_SPHERE, 2}, {KEYFRAMED_INTO_SPHERE, 2}, {HEAD_ON, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.m_kind));
        hkpToiTestScene scene;
        hkpRigidBody* sphere = scene.addSphere(0.25f, hkVector4(0.0f, 3.0f, 0.0f));
        hkpRigidBody* other =
            c.m_kind == KEYFRAMED_INTO_SPHERE
                ? scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(-3.0f, 3.0f, 0.0f),
                               hkpToiTestScene::kQualityMoving, 1.0f, hkpMotion::MOTION_KEYFRAMED)
                : scene.addSphere(0.25f, hkVector4(-3.0f, 3.0f, 0.0f));
        scene.step(1);
        const hkReal t = scene.getStepStart() + 0.5f * hkpToiTestScene::kDeltaTime;
        hkpToiEvent event;
        switch (c.m_kind)
        {
            case SPHERE_ON_GROUND:
            case GROUND_UNDER_SPHERE:
            {
                scene.sweepBody(sphere, hkVector4(0.0f, 0.5f, 0.0f), hkVector4(0.0f, 0.0f, 0.0f));
                const bool sphereFirst = c.m_kind == SPHERE_ON_GROUND;
                event = scene.makeEvent(sphereFirst ? sphere : scene.m_ground,
                                        sphereFirst ? scene.m_ground : sphere, t, hkVector4(0.0f, 0.0f, 0.0f),
                                        hkVector4(0.0f, sphereFirst ? 1.0f : -1.0f, 0.0f), -30.0f);
                break;
            }
            case KEYFRAMED_INTO_SPHERE:
                scene.sweepBody(sphere, hkVector4(0.0f, 3.0f, 0.0f), hkVector4(0.0f, 3.0f, 0.0f));
                scene.sweepBody(other, hkVector4(-1.25f, 3.0f, 0.0f), hkVector4(-0.25f, 3.0f, 0.0f));
                event = scene.makeEvent(other, sphere, t, hkVector4(-0.25f, 3.0f, 0.0f),
                                        hkVector4(1.0f, 0.0f, 0.0f), -60.0f);
                break;
            case HEAD_ON:
                scene.sweepBody(sphere, hkVector4(0.25f, 3.0f, 0.0f), hkVector4(-0.25f, 3.0f, 0.0f));
                scene.sweepBody(other, hkVector4(-0.75f, 3.0f, 0.0f), hkVector4(-0.25f, 3.0f, 0.0f));
                event = scene.makeEvent(sphere, other, t, hkVector4(-0.25f, 3.0f, 0.0f),
                                        hkVector4(1.0f, 0.0f, 0.0f), -60.0f);
                break;
        }
        hkInplaceArray<hkpEntity*, 4> activated;
        hkpToiSolve::toiContactResponse(scene.m_world, event, 0.2f, activated);
        int got = 0;
        for (int i = 0; i < activated.getSize(); ++i)
            got |= activated[i] == event.m_entities[0] ? 1 : (activated[i] == event.m_entities[1] ? 2 : 4);
        EXPECT_EQ(got, c.m_expected);
        EXPECT_EQ(activated.getSize(), c.m_expected == 3 ? 2 : 1);
    }
}

// Two free spheres meeting along x (B at the left, A at the right, the normal from B to A along +x), whose
// velocities at the impact already separate them, so that the response gives no impulse, but whose
// sweeps (the motion the discrete step would still make) need not: of the two relative normal velocities
// a (A sweeping against B as it moves now) and b (A as it moves now against B sweeping), a negative one
// names the body whose sweep still runs into the other, and with both at or above zero the body whose
// sweep comes closer (the smaller value) is the one that moves on.
TEST(ToiGroup, ImpactResponseOfTwoMovingBodiesActivatesTheOneWhoseSweepStillCloses)
{
    struct Case
    {
        const char* m_name;
        hkReal m_sweepA, m_nowA, m_sweepB, m_nowB; // along x
        int m_expected;                            // bit 0: A, bit 1: B
    };
    const Case cases[] = {
        {"a < 0 <= b: A's sweep runs into B", -1.0f, 2.0f, 0.0f, 0.0f, 1},
        {"b < 0 <= a: B's sweep runs into A", 0.0f, 0.5f, 1.0f, -0.5f, 2},
        {"both >= 0, b < a: B's sweep comes closer", 0.5f, 1.0f, 0.5f, -1.0f, 2},
        {"both >= 0, a < b: A's sweep comes closer", 0.0f, 1.0f, -2.0f, -1.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        hkpToiTestScene scene;
        hkpRigidBody* a = scene.addSphere(0.25f, hkVector4(0.25f, 3.0f, 0.0f));
        hkpRigidBody* b = scene.addSphere(0.25f, hkVector4(-0.25f, 3.0f, 0.0f));
        scene.step(1);
        // Each sweep passes its touching position at the middle of the step.
        const hkReal half = 0.5f * hkpToiTestScene::kDeltaTime;
        scene.sweepBody(a, hkVector4(0.25f - c.m_sweepA * half, 3.0f, 0.0f),
                        hkVector4(0.25f + c.m_sweepA * half, 3.0f, 0.0f));
        scene.sweepBody(b, hkVector4(-0.25f - c.m_sweepB * half, 3.0f, 0.0f),
                        hkVector4(-0.25f + c.m_sweepB * half, 3.0f, 0.0f));
        a->getMotion()->setLinearVelocity(hkVector4(c.m_nowA, 0.0f, 0.0f));
        b->getMotion()->setLinearVelocity(hkVector4(c.m_nowB, 0.0f, 0.0f));
        const hkReal t = scene.getStepStart() + half;
        hkpToiEvent event =
            scene.makeEvent(a, b, t, hkVector4(0.0f, 3.0f, 0.0f), hkVector4(1.0f, 0.0f, 0.0f), 0.5f);
        hkInplaceArray<hkpEntity*, 4> activated;
        hkpToiSolve::toiContactResponse(scene.m_world, event, 0.2f, activated);
        // No impulse: the velocities are as they were.
        EXPECT_EQ(a->getLinearVelocity()(0), c.m_nowA);
        EXPECT_EQ(b->getLinearVelocity()(0), c.m_nowB);
        int got = 0;
        for (int i = 0; i < activated.getSize(); ++i)
            got |= activated[i] == a ? 1 : (activated[i] == b ? 2 : 4);
        EXPECT_EQ(got, c.m_expected);
    }
}

// A body between two neighbours: whatever order their contacts were made in, the expansion lists the
// constraints and the new bodies by the uids of the bodies they lead to.
TEST(ToiGroup, ExpansionOrdersByUidWhateverTheListOrder)
{
    for (bool rightFirst : {false, true})
    {
        SCOPED_TRACE(rightFirst);
        hkpToiTestScene scene;
        const hkVector4 half(0.5f, 0.5f, 0.5f);
        hkpRigidBody* centre = scene.addBox(half, hkVector4(0.0f, 0.5f, 0.0f));
        hkpRigidBody* first = scene.addBox(half, hkVector4(rightFirst ? 1.0f : -1.0f, 0.5f, 0.0f));
        scene.step(1);
        hkpRigidBody* second = scene.addBox(half, hkVector4(rightFirst ? -1.0f : 1.0f, 0.5f, 0.0f));
        scene.step(2);
        ASSERT_EQ(centre->getSimulationIsland(), second->getSimulationIsland());

        GroupScratch group(scene, centre, scene.getStepStart());
        hkInplaceArray<hkpEntity*, 4> activated;
        activated.pushBack(centre);
        hkInplaceArray<hkpEntity*, 4> newEntities;
        hkInplaceArray<hkpConstraintInstance*, 4> newConstraints;
        hkpToiGroup::expandToiGroup(group.m_context, *scene.m_world->m_collisionInput, activated, newEntities,
                                    newConstraints);

        ASSERT_EQ(newEntities.getSize(), 2);
        EXPECT_LT(newEntities[0]->getUid(), newEntities[1]->getUid());
        EXPECT_EQ(newEntities[0], first);
        // The ground's contact may join too (it leads to the smallest uid); the neighbours follow in uid
        // order.
        std::vector<hkpEntity*> others;
        for (int i = 0; i < newConstraints.getSize(); ++i)
        {
            hkpEntity* other = newConstraints[i]->getOtherEntity(centre);
            if (i > 0)
            {
                EXPECT_LE(newConstraints[i - 1]->getOtherEntity(centre)->getUid(), other->getUid());
            }
            if (!other->isFixed()) others.push_back(other);
        }
        EXPECT_EQ(others, (std::vector<hkpEntity*>{first, second}));
        EXPECT_EQ(group.m_states[centre->m_storageIndex], hkpToiSolve::STATE_SOLVED);
        EXPECT_EQ(group.m_states[first->m_storageIndex], hkpToiSolve::STATE_TOUCHED);
        // The ground is fixed: never grouped, so never given a state.
        for (int i = 0; i < newEntities.getSize(); ++i) EXPECT_FALSE(newEntities[i]->isFixed());
    }
}

// Flat shapes allow the floored penetration depth, not none, and so do the group records of their contacts.
TEST(ToiGroup, FlatShapesAllowTheFlooredPenetrationDepth)
{
    hkpToiTestScene scene;
    hkpRigidBody* plate =
        scene.addShape(new hkpBoxShape(hkVector4(0.5f, 0.0f, 0.5f), 0.0f), hkVector4(0.0f, 5.0f, 0.0f));
    hkpRigidBody* triangle =
        scene.addShape(new hkpTriangleShape(hkVector4(0.0f, 0.0f, 0.0f), hkVector4(1.0f, 0.0f, 0.0f),
                                            hkVector4(0.0f, 0.0f, 1.0f), 0.0f),
                       hkVector4(5.0f, 5.0f, 0.0f));
    for (const hkpRigidBody* body : {plate, triangle})
        EXPECT_EQ(body->getAllowedPenetrationDepth(), 0.2f * hkpRigidBody::MIN_PENETRATION_EXTENT);
}

// A flat plate allows the floored penetration depth, not none: a slow approach stays below its
// threshold, a fast one does not.
TEST(ToiGroup, FlatBodyApproachUsesTheFlooredDepth)
{
    struct Case
    {
        hkReal m_approachSpeed;
        bool m_approaching;
    };
    const Case cases[] = {{0.01f, false}, {0.1f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_approachSpeed);
        hkpToiTestScene scene;
        hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f));
        hkpRigidBody* plate = scene.addBox(hkVector4(0.5f, 0.0f, 0.5f), hkVector4(0.0f, 1.0f, 0.0f));
        scene.step(10);
        ASSERT_EQ(plate->getAllowedPenetrationDepth(), 0.2f * hkpRigidBody::MIN_PENETRATION_EXTENT);
        hkpDynamicsContactMgr* mgr = static_cast<hkpDynamicsContactMgr*>(plate->findContactMgrTo(box));
        ASSERT_NE(mgr, nullptr);
        hkpConstraintInstance* contact = mgr->getConstraintInstance();
        ASSERT_NE(contact, nullptr);
        ASSERT_NE(contact->getInternal(), nullptr);

        GroupScratch group(scene, box, scene.getStepStart());
        hkpEntity* bodies[2] = {box, plate};
        for (hkpEntity* body : bodies) group.m_states[body->m_storageIndex] = hkpToiSolve::STATE_TOUCHED;
        hkpToiGroup::buildAccumulators(group.m_layout, bodies, 2);
        hkInplaceArray<hkpToiConstraintRecord, 2> records;
        hkpToiGroup::buildJacobians(group.m_context, &contact, 1, records);
        ASSERT_EQ(records.getSize(), 1);
        EXPECT_EQ(records[0].m_allowedPenetrationDepth, 0.2f * hkpRigidBody::MIN_PENETRATION_EXTENT);

        hkpVelocityAccumulator* accumulators = group.m_layout.getAccumulators();
        for (hkpEntity* body : bodies)
        {
            hkpVelocityAccumulator& acc =
                accumulators[body->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT];
            acc.m_linearVelocity.setZero4();
            acc.m_angularVelocity.setZero4();
        }
        accumulators[plate->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT].m_linearVelocity.set(
            0.0f, -c.m_approachSpeed, 0.0f, 0.0f);
        const int found = hkpToiScratchUtil::findApproachingContactOf(
            group.m_layout, scene.m_world->m_collisionDispatcher, records[0]);
        EXPECT_EQ(found >= 0, c.m_approaching);
    }
}

// After the sub-solve a high-priority contact counts as violated only when, at its velocity, it would end the
// step deeper than its threshold: a contact still apart may first close its gap, which the solve lets it do.
// A box of critical quality beside a fixed wall moves at it; the expected answer comes from the gap between
// the box's face and the wall's and from the distance the box covers over the interval.
TEST(ToiGroup, SeparationCheckLetsContactsCloseTheirGap)
{
    struct Case
    {
        hkReal m_gap;
        hkReal m_speed;
    };
    const Case cases[] = {
        {0.06f, 1.0f},  // closes a quarter of its gap
        {0.06f, 3.0f},  // closes most of it
        {0.06f, 5.0f},  // ends 2 cm in
        {0.02f, 1.0f},  // closes most of it
        {0.02f, 1.8f},  // ends 1 cm in
        {0.0f, 0.5f},   // touching: 8 mm in
        {0.0f, 0.1f},   // touching, slowly: within the threshold
        {-0.01f, 0.1f}, // already in: only the approach counts
        {-0.01f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "gap " << c.m_gap << " speed " << c.m_speed);
        hkpToiTestScene scene;
        hkpRigidBody* box = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f),
                                         hkpToiTestScene::kQualityCritical);
        hkpRigidBody* wall = scene.addBox(hkVector4(0.1f, 1.0f, 1.0f), hkVector4(0.6f + c.m_gap, 1.0f, 0.0f),
                                          hkpToiTestScene::kQualityFixed, 0.0f, hkpMotion::MOTION_FIXED);
        scene.step(1);
        hkpDynamicsContactMgr* mgr = static_cast<hkpDynamicsContactMgr*>(box->findContactMgrTo(wall));
        ASSERT_NE(mgr, nullptr);
        hkpConstraintInstance* contact = mgr->getConstraintInstance();
        ASSERT_NE(contact->getInternal(), nullptr);
        ASSERT_EQ(contact->getPriority(), hkpToiScratch::HIGH_PRIORITY);

        GroupScratch group(scene, box, scene.getStepStart());
        hkpEntity* bodies[1] = {box};
        group.m_states[box->m_storageIndex] = hkpToiSolve::STATE_SOLVED;
        hkpToiGroup::buildAccumulators(group.m_layout, bodies, 1);
        hkInplaceArray<hkpToiConstraintRecord, 2> records;
        hkpToiGroup::buildJacobians(group.m_context, &contact, 1, records);
        ASSERT_EQ(records.getSize(), 1);
        hkpVelocityAccumulator& acc =
            group.m_layout.getAccumulators()[box->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT];
        acc.m_linearVelocity.set(c.m_speed, 0.0f, 0.0f, 0.0f);
        acc.m_angularVelocity.setZero4();

        // The reference: the gap between the box's +x face at its pose and the wall's face.
        hkReal face = -1e30f;
        for (int k = 0; k < 8; ++k)
        {
            hkVector4 corner;
            corner.setTransformedPos(
                box->getTransform(),
                hkVector4((k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f));
            face = std::max(face, corner(0));
        }
        const double gap = 0.5 + double(c.m_gap) - double(face);
        const double closing = double(c.m_speed) * double(group.m_interval.m_deltaTime);
        const double threshold =
            double(scene.m_world->m_collisionDispatcher->getCollisionQualityInfo(hkpToiScratch::HIGH_PRIORITY)
                       ->m_violationLimit) *
            std::min(box->getAllowedPenetrationDepth(), wall->getAllowedPenetrationDepth());
        const bool violated = closing - std::max(gap, 0.0) > threshold;
        ASSERT_GT(std::fabs(closing - std::max(gap, 0.0) - threshold), 1e-3) << "too close to call";

        hkInplaceArray<hkpToiViolatingContact, 4> offenders;
        EXPECT_EQ(hkpToiScratchUtil::checkContactsSeparating(
                      group.m_layout, records.begin(), 1, scene.m_world->m_collisionDispatcher, &offenders),
                  !violated);
        EXPECT_EQ(offenders.getSize(), violated ? 1 : 0);
        for (int i = 0; i < offenders.getSize(); ++i)
        {
            EXPECT_EQ(offenders[i].m_constraint, contact);
            ASSERT_NE(offenders[i].m_contactPoint, nullptr);
            // On the box's face or on the wall's.
            EXPECT_NEAR(offenders[i].m_contactPoint->getPosition()(0), 0.5f, std::max(c.m_gap, 0.0f) + 0.02f);
        }
        EXPECT_EQ(hkpToiScratchUtil::checkContactsSeparating(group.m_layout, records.begin(), 1,
                                                             scene.m_world->m_collisionDispatcher, HK_NULL),
                  !violated);
    }
}

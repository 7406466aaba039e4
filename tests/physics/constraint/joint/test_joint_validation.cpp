// Joint data that cannot be solved is refused where it enters the world: a data that names what is wrong
// with it (isValid answers false), and the world's addConstraint and its batch form, which ask before
// anything is queued or attached and report the refusal with the data's reason.
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
const hkReal kNaN = std::numeric_limits<hkReal>::quiet_NaN();
const hkReal kInf = std::numeric_limits<hkReal>::infinity();

struct JointValidation : public ::testing::Test
{
    hkScopedTestMemory m_memory{16, 4 * 1024 * 1024};
};

hkBool validOf(const hkpConstraintData& data)
{
    hkBool valid = false;
    data.isValid(valid);
    return valid;
}

// A hinge about z through the origin between a body at (0, -0.5, 0) and the world.
hkpLimitedHingeConstraintData* makeHinge()
{
    hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
    hkTransform body, world;
    body.setIdentity();
    body.translation.set(0.0f, -0.5f, 0.0f);
    world.setIdentity();
    hinge->placeInWorld(body, world, hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f));
    return hinge;
}

template<class DATA>
DATA* makeDefault()
{
    return new DATA();
}
template<>
hkpLimitedHingeConstraintData* makeDefault<hkpLimitedHingeConstraintData>()
{
    return makeHinge();
}

// A data of the class, placed by default, with one setting changed.
template<class DATA>
std::function<hkpConstraintData*()> with(void (*change)(DATA&))
{
    return [change]
    {
        DATA* data = makeDefault<DATA>();
        change(*data);
        return data;
    };
}

using Hinge = hkpLimitedHingeConstraintData;
using Prismatic = hkpPrismaticConstraintData;
using Ragdoll = hkpRagdollConstraintData;

void assignTo(Hinge& h, hkpConstraintMotor* m)
{
    h.assignMotor(m);
    h.enableMotor(HK_NULL, true);
}
void assignTo(Prismatic& p, hkpConstraintMotor* m)
{
    p.assignMotor(m);
    p.enableMotor(HK_NULL, true);
}
void assignTo(Ragdoll& r, hkpConstraintMotor* m)
{
    r.setTwistMotor(m);
    r.enableMotors(HK_NULL, true);
}

// A data of the class, placed by default, driven by the motor (the data takes the reference made).
template<class DATA>
std::function<hkpConstraintData*()> withMotor(hkpConstraintMotor* motor)
{
    std::shared_ptr<hkpConstraintMotor> held(motor, [](hkpConstraintMotor* m) { m->removeReference(); });
    return [held]
    {
        DATA* data = makeDefault<DATA>();
        assignTo(*data, held.get());
        return data;
    };
}

struct BadData
{
    const char* m_name;
    std::function<hkpConstraintData*()> m_make;
    const char* m_reason; // a part of the text that names what is wrong
};

std::vector<BadData> badData()
{
    return {
        {"hinge pivot in A not a number",
         with<Hinge>([](Hinge& h) { h.m_atoms.m_transforms.m_transformA.translation(1) = kNaN; }),
         "pivot of body A is not finite"},
        {"hinge pivot in B infinite",
         with<Hinge>([](Hinge& h) { h.m_atoms.m_transforms.m_transformB.translation(0) = kInf; }),
         "pivot of body B is not finite"},
        // A pivot 1e20 m away turned every row of the joint into numbers no solve can hold, and froze the
        // island it was in.
        {"hinge pivot far away",
         with<Hinge>([](Hinge& h) { h.m_atoms.m_transforms.m_transformA.translation(0) = 1e20f; }),
         "pivot of body A lies too far from it"},
        {"ragdoll pivot far away",
         with<Ragdoll>([](Ragdoll& r) { r.m_atoms.m_transforms.m_transformB.translation(2) = -3e7f; }),
         "pivot of body B lies too far from it"},
        {"hinge axis not a number",
         with<Hinge>([](Hinge& h) { h.m_atoms.m_transforms.m_transformB.rotation.getColumn(0)(2) = kNaN; }),
         "axes of body B are not finite"},
        {"hinge axes not orthonormal",
         with<Hinge>([](Hinge& h) { h.m_atoms.m_transforms.m_transformA.rotation.getColumn(1).mul4(2.0f); }),
         "axes of body A are not orthonormal"},
        {"hinge limit not a number", with<Hinge>([](Hinge& h) { h.setLimits(-1.0f, kNaN); }),
         "angular limit is not finite"},
        {"hinge motor without its limit",
         with<Hinge>(
             [](Hinge& h)
             {
                 h.enableMotor(HK_NULL, true);
                 h.setLimitEnabled(false);
             }),
         "motor is on while the angular limit is off"},
        {"prismatic limits crossed",
         with<Prismatic>(
             [](Prismatic& p)
             {
                 p.setMinLinearLimit(0.5f);
                 p.setMaxLinearLimit(-0.5f);
             }),
         "linear limit's minimum lies above its maximum"},
        {"prismatic limit not a number", with<Prismatic>([](Prismatic& p) { p.setMaxLinearLimit(kNaN); }),
         "linear limit is not finite"},
        {"ragdoll cone of pi", with<Ragdoll>([](Ragdoll& r) { r.setConeMaxAngle(3.1415927f); }),
         "cone's maximum lies outside"},
        {"ragdoll twist crossed",
         with<Ragdoll>(
             [](Ragdoll& r)
             {
                 r.setTwistMinAngle(0.4f);
                 r.setTwistMaxAngle(-0.4f);
             }),
         "twist limit's maximum lies below its minimum"},
        {"ragdoll plane limit infinite", with<Ragdoll>([](Ragdoll& r) { r.setPlaneMaxAngle(kInf); }),
         "plane limits are not finite"},
        {"ragdoll friction not a number", with<Ragdoll>([](Ragdoll& r) { r.setMaxFrictionTorque(kNaN); }),
         "friction is not finite"},
        // Crossed hinge limits flung the body at 50 m/s; a negative friction bound turned a resting row's
        // zero impulse into not a number, and the island stood still.
        {"hinge limits crossed", with<Hinge>([](Hinge& h) { h.setLimits(0.5f, -0.5f); }),
         "angular limit's minimum lies above its maximum"},
        {"hinge friction negative", with<Hinge>([](Hinge& h) { h.setMaxFrictionTorque(-5.0f); }),
         "friction is negative"},
        {"prismatic friction negative", with<Prismatic>([](Prismatic& p) { p.setMaxFrictionForce(-1.0f); }),
         "friction is negative"},
        {"ragdoll friction negative", with<Ragdoll>([](Ragdoll& r) { r.setMaxFrictionTorque(-0.1f); }),
         "friction is negative"},
        // Motors: each of these froze the island or drove the body over the top.
        {"hinge position motor of negative force",
         withMotor<Hinge>(hkpConstraintMotor::createPosition(-50.0f, 0.5f, 1.0f, 2.0f, 1.0f)),
         "motor's maximum force lies below its minimum"},
        {"hinge position motor of stiffness not a number",
         withMotor<Hinge>(hkpConstraintMotor::createPosition(50.0f, kNaN, 1.0f, 2.0f, 1.0f)),
         "motor's stiffness or damping is not finite"},
        {"hinge position motor of force not a number",
         withMotor<Hinge>(hkpConstraintMotor::createPosition(kNaN, 0.5f, 1.0f, 2.0f, 1.0f)),
         "motor's force limits are not numbers"},
        {"hinge position motor of recovery infinite",
         withMotor<Hinge>(hkpConstraintMotor::createPosition(50.0f, 0.5f, 1.0f, kInf, 1.0f)),
         "motor's recovery is not finite"},
        {"hinge velocity motor with crossed forces",
         withMotor<Hinge>(hkpConstraintMotor::createVelocity(50.0f, -50.0f, 1.0f, 1.0f, false)),
         "motor's maximum force lies below its minimum"},
        {"prismatic velocity motor of target not a number",
         withMotor<Prismatic>(hkpConstraintMotor::createVelocity(-50.0f, 50.0f, 1.0f, kNaN, false)),
         "motor's target velocity is not finite"},
        {"ragdoll spring motor of spring constant not a number",
         withMotor<Ragdoll>(hkpConstraintMotor::createSpringDamper(-50.0f, 50.0f, kNaN, 1.0f)),
         "motor's spring or damping constant is not finite"},
    };
}

bool mentions(const std::vector<hkMessageRecorder::Message>& messages, const std::string& part)
{
    for (const hkMessageRecorder::Message& m : messages)
        if (m.text.find(part) != std::string::npos && m.type == hkMessageHook::MESSAGE_WARNING &&
            m.id == hkpWorld::CONSTRAINT_REFUSED_ID)
            return true;
    return false;
}
} // namespace

TEST_F(JointValidation, FaultyDataIsInvalidAndSaysWhy)
{
    for (const BadData& c : badData())
    {
        SCOPED_TRACE(c.m_name);
        hkpConstraintData* data = c.m_make();
        EXPECT_FALSE(validOf(*data));
        const char* reason = data->checkSettings();
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.m_reason), std::string::npos) << reason;
        data->removeReference();
    }
    // The defaults are sound, and so are a hinge's equal limits and a zero cone.
    hkpConstraintData* sound[] = {makeHinge(), new hkpPrismaticConstraintData(),
                                  new hkpRagdollConstraintData()};
    static_cast<hkpPrismaticConstraintData*>(sound[1])->setMinLinearLimit(0.25f);
    static_cast<hkpPrismaticConstraintData*>(sound[1])->setMaxLinearLimit(0.25f);
    static_cast<hkpRagdollConstraintData*>(sound[2])->setConeMaxAngle(0.0f);
    for (hkpConstraintData* data : sound)
    {
        EXPECT_TRUE(validOf(*data)) << data->getType();
        EXPECT_EQ(data->checkSettings(), nullptr) << data->getType();
        data->removeReference();
    }
}

TEST_F(JointValidation, TheWorldRefusesFaultyJointsBeforeQueueingThemAndSaysWhy)
{
    for (const BadData& c : badData())
    {
        for (bool locked : {false, true})
        {
            SCOPED_TRACE(std::string(c.m_name) + (locked ? ", world locked" : ""));
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
            hkpRigidBody* body = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, -0.5f, 0.0f));
            hkpConstraintData* data = c.m_make();
            hkpConstraintInstance* instance = new hkpConstraintInstance(body, HK_NULL, data, 1);
            data->removeReference();
            hkMessageRecorder recorder;
            if (locked) scene.m_world->lockCriticalOperations();
            EXPECT_EQ(scene.m_world->addConstraint(instance), nullptr);
            EXPECT_TRUE(mentions(recorder.messages(), c.m_reason));
            if (locked) scene.m_world->unlockCriticalOperations();
            EXPECT_EQ(instance->getOwner(), nullptr);
            EXPECT_EQ(body->getConstraintsMaster().getSize(), 0);
            EXPECT_EQ(body->m_numJoints, 0);
            instance->removeReference();
        }
    }
}

TEST_F(JointValidation, AJointOfABodyWithItselfIsRefused)
{
    // Also the world's fixed body given as A with no B: B is the world's fixed body too.
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    hkpRigidBody* body = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, -0.5f, 0.0f));
    hkpRigidBody* fixedBody = scene.m_world->getFixedRigidBody();
    const std::pair<hkpRigidBody*, hkpRigidBody*> pairs[] = {
        {body, body}, {fixedBody, HK_NULL}, {fixedBody, fixedBody}};
    for (const auto& bodies : pairs)
    {
        SCOPED_TRACE(bodies.first == body ? "a body"
                     : bodies.second      ? "the fixed body"
                                          : "the fixed body, no B");
        hkpLimitedHingeConstraintData* hinge = makeHinge();
        hkpConstraintInstance* instance = new hkpConstraintInstance(bodies.first, bodies.second, hinge, 1);
        hinge->removeReference();
        hkMessageRecorder recorder;
        EXPECT_EQ(scene.m_world->addConstraint(instance), nullptr);
        EXPECT_TRUE(mentions(recorder.messages(), "joins a body to itself"));
        EXPECT_EQ(instance->getOwner(), nullptr);
        EXPECT_EQ(fixedBody->getConstraintsMaster().getSize(), 0);
        instance->removeReference();
    }
}

TEST_F(JointValidation, ABatchAddsTheSoundJointsAndRefusesTheFaultyOnes)
{
    hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
    hkpRigidBody* a = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, -0.5f, 0.0f));
    hkpRigidBody* b = scene.addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(0.0f, -1.5f, 0.0f));
    hkpLimitedHingeConstraintData* sound = makeHinge();
    hkpPrismaticConstraintData* crossed = new hkpPrismaticConstraintData();
    crossed->setMinLinearLimit(1.0f);
    crossed->setMaxLinearLimit(0.0f);
    hkpConstraintInstance* batch[] = {new hkpConstraintInstance(a, HK_NULL, sound, 1),
                                      new hkpConstraintInstance(b, HK_NULL, crossed, 1),
                                      new hkpConstraintInstance(b, b, sound, 1)};
    sound->removeReference();
    crossed->removeReference();
    for (bool locked : {false, true})
    {
        SCOPED_TRACE(locked ? "world locked" : "world open");
        hkMessageRecorder recorder;
        if (locked) scene.m_world->lockCriticalOperations();
        scene.m_world->addConstraintBatch(batch, 3);
        // The refusals are reported at once, before anything is queued.
        EXPECT_TRUE(mentions(recorder.messages(), "minimum lies above its maximum"));
        EXPECT_TRUE(mentions(recorder.messages(), "joins a body to itself"));
        if (locked) scene.m_world->unlockCriticalOperations();
        EXPECT_NE(batch[0]->getOwner(), nullptr);
        EXPECT_EQ(batch[1]->getOwner(), nullptr);
        EXPECT_EQ(batch[2]->getOwner(), nullptr);
        scene.m_world->removeConstraint(batch[0]);
    }
    for (hkpConstraintInstance* c : batch) c->removeReference();
}

TEST_F(JointValidation, AJointMadeFaultyAfterItWasAddedDoesNothingRatherThanFreezeItsIsland)
{
    // The data and its motor are the user's to change while the joint is in the world: a pivot that turns
    // into not a number leaves the joint's rows out, a friction bound that is not a positive number holds
    // nothing, and a motor whose parameters cannot be solved drives nothing, instead of spreading through
    // the island's solve (a negative bound or a motor of stiffness not a number froze the island).
    struct Spoil
    {
        const char* m_name;
        void (*m_spoil)(hkpLimitedHingeConstraintData& hinge, hkpConstraintMotor& motor);
        bool m_holds; // the joint's other rows still hold b2 to b1
    };
    const Spoil spoils[] = {
        {"pivot not a number",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor&)
         { h.m_atoms.m_transforms.m_transformB.translation(1) = kNaN; },
         false},
        {"friction negative",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor&) { h.setMaxFrictionTorque(-5.0f); }, true},
        {"friction not a number",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor&) { h.setMaxFrictionTorque(kNaN); }, true},
        {"motor's stiffness not a number",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor& m)
         {
             m.m_params[2] = kNaN;
             h.enableMotor(HK_NULL, true);
         },
         true},
        {"motor's forces crossed",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor& m)
         {
             m.m_params[1] = -50.0f;
             h.enableMotor(HK_NULL, true);
         },
         true},
        {"motor's target not a number",
         [](hkpLimitedHingeConstraintData& h, hkpConstraintMotor&)
         {
             h.enableMotor(HK_NULL, true);
             h.setMotorTargetAngle(kNaN);
         },
         true},
    };
    for (const Spoil& c : spoils)
    {
        // b1 hangs still from the world by the spoiled hinge, b2 hangs from b1 by a sound one and is
        // pushed: every row of the pair's first solve starts from rest.
        SCOPED_TRACE(c.m_name);
        hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
        const hkVector4 half(0.1f, 0.1f, 0.1f);
        hkpRigidBody* b1 = scene.addBox(half, hkVector4(0.0f, -0.5f, 0.0f));
        hkpRigidBody* b2 = scene.addBox(half, hkVector4(0.0f, -1.5f, 0.0f));
        const hkVector4 z(0.0f, 0.0f, 1.0f);
        hkpLimitedHingeConstraintData* spoilt = scene.addHinge(b1, HK_NULL, hkVector4(0.0f, 0.0f, 0.0f), z);
        scene.addHinge(b2, b1, hkVector4(0.0f, -1.0f, 0.0f), z);
        ASSERT_NE(spoilt, nullptr);
        hkpConstraintMotor* motor = hkpConstraintMotor::createPosition(50.0f, 0.5f, 1.0f, 2.0f, 1.0f);
        spoilt->setLimitEnabled(true);
        spoilt->assignMotor(motor);
        motor->removeReference();
        c.m_spoil(*spoilt, *motor);
        b2->setLinearVelocity(hkVector4(1.0f, 0.0f, 0.0f));
        hkReal fastest = 0.0f, b1Fastest = 0.0f;
        for (int i = 0; i < 60; ++i)
        {
            scene.step();
            fastest = std::max(fastest, scene.maxSpeed());
            b1Fastest = std::max(b1Fastest, b1->getLinearVelocity().length3());
        }
        EXPECT_GT(b1Fastest, 0.1f) << "b1 stood still";
        EXPECT_TRUE(std::isfinite(b1->getPosition()(0)) && std::isfinite(b2->getPosition()(0)));
        if (c.m_holds)
        {
            EXPECT_LT(fastest, 5.0f);
            EXPECT_LT(scene.maxPivotSeparation(), 0.05f);
        }
        else
        {
            EXPECT_LT(b1->getPosition()(1), -1.5f); // no longer held, it falls
        }
    }
}

TEST_F(JointValidation, ANotANumberPivotNoLongerFreezesItsIsland)
{
    // An anchor holds b1, b1 holds b2 through a hinge whose pivot is not a number, b2 holds b3; b1 is
    // pushed at 2 m/s. The faulty hinge is refused, and the rest moves.
    hkpWorldCinfo info = hkpTestJointWorld::discreteCinfo(4);
    info.m_gravity.setZero4();
    hkpTestJointWorld scene(info);
    const hkVector4 half(0.1f, 0.1f, 0.1f);
    hkpRigidBody* b1 = scene.addBox(half, hkVector4(0.0f, -0.5f, 0.0f));
    hkpRigidBody* b2 = scene.addBox(half, hkVector4(0.0f, -1.5f, 0.0f));
    hkpRigidBody* b3 = scene.addBox(half, hkVector4(0.0f, -2.5f, 0.0f));
    const hkVector4 z(0.0f, 0.0f, 1.0f);
    hkMessageRecorder recorder;
    scene.addHinge(b1, HK_NULL, hkVector4(0.0f, 0.0f, 0.0f), z);
    hkpLimitedHingeConstraintData* faulty = new hkpLimitedHingeConstraintData();
    faulty->placeInWorld(b2->getTransform(), b1->getTransform(), hkVector4(0.0f, -1.0f, 0.0f), z);
    faulty->m_atoms.m_transforms.m_transformA.translation(0) = kNaN;
    EXPECT_EQ(scene.addJoint(faulty, b2, b1), nullptr);
    faulty->removeReference();
    EXPECT_TRUE(mentions(recorder.messages(), "pivot of body A is not finite"));
    scene.addHinge(b3, b2, hkVector4(0.0f, -2.0f, 0.0f), z);
    ASSERT_EQ(scene.m_joints.size(), 2u);
    b1->setLinearVelocity(hkVector4(2.0f, 0.0f, 0.0f));
    for (int i = 0; i < 60; ++i) scene.step();
    EXPECT_GT(b1->getLinearVelocity().length3(), 0.1f);
    EXPECT_GT(std::fabs(b1->getPosition()(0)), 0.05f);
    EXPECT_TRUE(std::isfinite(b3->getPosition()(0)));
}

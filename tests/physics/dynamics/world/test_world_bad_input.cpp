// Input that makes no sense at the world's edge: steps that are not a finite, non-negative number of
// seconds, non-finite positions, rotations, velocities and impulses, and sizes and masses that the broad
// phase and the solver cannot work with. Nonsense is refused with a warning and leaves the world as it
// was; sizes that still work but misbehave are warned about and kept.
#include <gtest/gtest.h>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
const hkReal kNaN = std::numeric_limits<hkReal>::quiet_NaN();
const hkReal kInf = std::numeric_limits<hkReal>::infinity();
const hkVector4 kUnitHalf(0.5f, 0.5f, 0.5f);

class hkpWorldBadInputTest : public ::testing::Test
{
protected:
    int count(hkUint32 id)
    {
        int n = 0;
        for (const hkMessageRecorder::Message& m : m_messages.messages())
            if (m.id == id) ++n;
        return n;
    }

    hkScopedTestMemory m_memory;
    hkMessageRecorder m_messages;
};

// Everything a step changes: the bodies' states, the clocks and the step's interval.
struct WorldSnapshot
{
    hkUint64 bodies;
    hkReal time;
    hkReal psiTime;
    hkpStepInfo stepInfo;
    int activeIslands;

    explicit WorldSnapshot(const hkpTestBoxWorld& scene)
        : bodies(scene.hashState()), time(scene.m_world->getCurrentTime()),
          psiTime(scene.m_world->getCurrentPsiTime()), stepInfo(scene.m_world->getStepInfo()),
          activeIslands(scene.m_world->getActiveSimulationIslands().getSize())
    {
    }
    bool operator==(const WorldSnapshot& o) const
    {
        return bodies == o.bodies && memcmp(&time, &o.time, sizeof(hkReal)) == 0 &&
               memcmp(&psiTime, &o.psiTime, sizeof(hkReal)) == 0 &&
               memcmp(&stepInfo, &o.stepInfo, sizeof(hkpStepInfo)) == 0 && activeIslands == o.activeIslands;
    }
};

bool finite4(const hkVector4& v)
{
    return std::isfinite(v(0)) && std::isfinite(v(1)) && std::isfinite(v(2)) && std::isfinite(v(3));
}

bool sameBits(const hkVector4& a, const hkVector4& b)
{
    return memcmp(&a, &b, sizeof(hkVector4)) == 0;
}

// A box falling onto a resting stack of two, in a world of the given simulation.
void buildFallScene(hkpTestBoxWorld& scene)
{
    scene.addGround();
    scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
    scene.addBox(kUnitHalf, hkVector4(0.0f, 1.5f, 0.0f));
    scene.addBox(kUnitHalf, hkVector4(4.0f, 3.0f, 0.0f));
}
} // namespace

// A step of NaN, infinite, negative or overlong seconds is refused with a warning in every simulation, on the
// world's stepping calls; the world keeps every bit of its state and steps on normally afterwards. A step
// of zero seconds is valid and moves nothing.
TEST_F(hkpWorldBadInputTest, StepsThatAreNotAFiniteNonNegativeTimeAreRefusedAndChangeNothing)
{
    const hkReal badSteps[] = {kNaN, -kNaN, kInf, -kInf, -hkpTestBoxWorld::kDeltaTime, -1e-30f,
                               std::numeric_limits<hkReal>::lowest(),
                               // Finite, but a body moving as fast as a motion may would leave the float
                               // range: the step's integration would overflow.
                               std::nextafter(hkpWorld::MAX_DELTA_TIME, kInf), 3e38f,
                               std::numeric_limits<hkReal>::max()};
    const int simulations[] = {hkpWorldCinfo::SIMULATION_TYPE_DISCRETE,
                               hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS,
                               hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED};
    for (const int simulation : simulations)
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
        info.m_simulationType = hkInt8(simulation);
        hkpTestBoxWorld scene(info);
        buildFallScene(scene);
        hkpWorld* world = scene.m_world;
        world->resetThreadTokens();
        ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);

        for (const hkReal dt : badSteps)
        {
            const std::string name = "simulation " + std::to_string(simulation) + " dt " + std::to_string(dt);
            world->resetThreadTokens();
            const WorldSnapshot before(scene);
            m_messages.clear();
            EXPECT_EQ(world->stepDeltaTime(dt), HK_STEP_RESULT_INVALID_DELTA_TIME) << name;
            world->integrate(dt);
            // The pieces of a multithreaded step: nothing is begun, so there is nothing to do or finish.
            world->beginMultithreadedStep(dt);
            EXPECT_EQ(world->processMultithreadedStep(HK_THREAD_TOKEN_FIRST), HK_STEP_RESULT_SUCCESS) << name;
            world->finishMultithreadedStep();
            EXPECT_EQ(count(hkpWorld::INVALID_DELTA_TIME_ID), 3) << name;
            EXPECT_TRUE(WorldSnapshot(scene) == before) << name;
            EXPECT_FALSE(world->areCriticalOperationsLocked()) << name;
        }

        // A zero step is no failure and moves nothing (its solve may still settle velocities).
        world->resetThreadTokens();
        m_messages.clear();
        std::vector<std::pair<hkVector4, hkQuaternion>> poses;
        for (const hkpRigidBody* body : scene.m_dynamic)
            poses.push_back({body->getPosition(), body->getRotation()});
        const hkReal timeBefore = world->getCurrentTime();
        EXPECT_EQ(world->stepDeltaTime(0.0f), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(count(hkpWorld::INVALID_DELTA_TIME_ID), 0);
        EXPECT_EQ(world->getCurrentTime(), timeBefore);
        for (size_t i = 0; i < poses.size(); ++i)
        {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(scene.m_dynamic[i]->getPosition()(k), poses[i].first(k))
                    << simulation << " body " << i;
            EXPECT_TRUE(sameBits(scene.m_dynamic[i]->getRotation().vec, poses[i].second.vec)) << "body " << i;
        }

        // The world steps on: the falling box falls and every state stays finite.
        const hkReal y = scene.m_dynamic[2]->getPosition()(1);
        const hkReal time = world->getCurrentTime();
        for (int i = 0; i < 10; ++i)
        {
            world->resetThreadTokens();
            ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
        }
        EXPECT_LT(scene.m_dynamic[2]->getPosition()(1), y);
        EXPECT_NEAR(world->getCurrentTime(), time + 10 * hkpTestBoxWorld::kDeltaTime, 1e-4f);
        for (const hkpRigidBody* body : scene.m_dynamic) EXPECT_TRUE(finite4(body->getPosition()));
    }
}

bool stateFinite(const hkpRigidBody* body)
{
    return finite4(body->getPosition()) && finite4(body->getRotation().vec) &&
           finite4(body->getLinearVelocity()) && finite4(body->getAngularVelocity());
}

// The longest step is taken: a keyframed body at the largest speed a motion holds (which neither gravity
// nor the solver limits) moves by it and stays finite, as does every other body, and the world steps on.
// Past it a step of 3e38 s used to put that body at infinity and the next steps turned it to NaN. A world
// whose gravity over the step would overflow refuses the step as well.
TEST_F(hkpWorldBadInputTest, TheLongestStepIntegratesWithoutOverflow)
{
    const int simulations[] = {hkpWorldCinfo::SIMULATION_TYPE_DISCRETE,
                               hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS,
                               hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED};
    const hkReal fastest = 0.999f * hkUFloat8::MAX_VALUE;
    for (const int simulation : simulations)
    {
        for (const hkReal dt : {hkpWorld::MAX_DELTA_TIME, 3e38f})
        {
            const std::string name = "simulation " + std::to_string(simulation) + " dt " + std::to_string(dt);
            hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
            info.m_simulationType = hkInt8(simulation);
            hkpTestBoxWorld scene(info);
            buildFallScene(scene);
            hkpRigidBody* platform = scene.addKeyframedBox(kUnitHalf, hkVector4(10.0f, 1.0f, 0.0f));
            platform->getMotion()->setMaxLinearVelocity(hkUFloat8::MAX_VALUE);
            platform->setLinearVelocity(hkVector4(fastest, 0.0f, 0.0f));
            platform->setAngularVelocity(hkVector4(0.0f, 1.0f, 0.0f));
            hkpWorld* world = scene.m_world;
            world->resetThreadTokens();
            ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS) << name;
            m_messages.clear();
            world->resetThreadTokens();
            const bool accepted = dt <= hkpWorld::MAX_DELTA_TIME;
            EXPECT_EQ(world->stepDeltaTime(dt),
                      accepted ? HK_STEP_RESULT_SUCCESS : HK_STEP_RESULT_INVALID_DELTA_TIME)
                << name;
            EXPECT_EQ(count(hkpWorld::INVALID_DELTA_TIME_ID), accepted ? 0 : 1) << name;
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_TRUE(stateFinite(platform)) << name << " step " << i;
                for (const hkpRigidBody* body : scene.m_dynamic) EXPECT_TRUE(stateFinite(body)) << name;
                world->resetThreadTokens();
                ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS) << name;
            }
        }

        // Gravity so strong that its pull over the longest step overflows: that step is refused.
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
        info.m_simulationType = hkInt8(simulation);
        info.m_gravity.set(0.0f, -1e7f, 0.0f);
        hkpTestBoxWorld heavy(info);
        buildFallScene(heavy);
        m_messages.clear();
        heavy.m_world->resetThreadTokens();
        EXPECT_EQ(heavy.m_world->stepDeltaTime(hkpWorld::MAX_DELTA_TIME), HK_STEP_RESULT_INVALID_DELTA_TIME);
        heavy.m_world->resetThreadTokens();
        EXPECT_EQ(heavy.m_world->stepDeltaTime(1e30f), HK_STEP_RESULT_SUCCESS);
        EXPECT_EQ(count(hkpWorld::INVALID_DELTA_TIME_ID), 1);
        for (const hkpRigidBody* body : heavy.m_dynamic) EXPECT_TRUE(stateFinite(body));
    }
}

// A body in a world cannot do without a shape: the broad phase has nothing to place, and used to warn
// about it on every step. setShape(null) is refused once, with a warning, locked world or not (nothing is
// queued), and the body keeps its shape and its contacts; outside a world the shape may be taken away.
TEST_F(hkpWorldBadInputTest, ANullShapeForABodyInAWorldIsRefusedOnce)
{
    const int simulations[] = {hkpWorldCinfo::SIMULATION_TYPE_DISCRETE,
                               hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS,
                               hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED};
    for (const int simulation : simulations)
    {
        for (const bool locked : {false, true})
        {
            const std::string name = "simulation " + std::to_string(simulation) + (locked ? " locked" : "");
            hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
            info.m_simulationType = hkInt8(simulation);
            hkpTestBoxWorld scene(info);
            buildFallScene(scene);
            hkpWorld* world = scene.m_world;
            hkpRigidBody* body = scene.m_dynamic[0];
            const hkpShape* shape = body->getShape();
            world->resetThreadTokens();
            ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS);
            m_messages.clear();
            if (locked) world->lockCriticalOperations();
            EXPECT_EQ(body->setShape(nullptr), 0) << name;
            if (locked) world->unlockCriticalOperationsAndExecutePending();
            EXPECT_EQ(body->getShape(), shape) << name;
            for (int i = 0; i < 10; ++i)
            {
                world->resetThreadTokens();
                ASSERT_EQ(world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime), HK_STEP_RESULT_SUCCESS) << name;
            }
            EXPECT_EQ(count(hkpRigidBody::NULL_SHAPE_REFUSED_ID), 1) << name;
            EXPECT_EQ(m_messages.messages().size(), 1u) << name;
            // Still on the ground below the second box: the stack stands.
            EXPECT_NEAR(body->getPosition()(1), 0.5f, 0.02f) << name;
            EXPECT_NEAR(scene.m_dynamic[1]->getPosition()(1), 1.5f, 0.03f) << name;
        }
    }

    // Outside a world a body may be left without a shape, and be given one again.
    hkpTestBoxWorld scene;
    hkpRigidBody* body = scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f, 0.0f));
    const hkpShape* shape = body->getShape();
    body->addReference();
    scene.m_world->removeEntity(body);
    m_messages.clear();
    EXPECT_EQ(body->setShape(nullptr), 1);
    EXPECT_EQ(body->getShape(), nullptr);
    EXPECT_EQ(body->setShape(shape), 1);
    EXPECT_EQ(body->getShape(), shape);
    EXPECT_TRUE(m_messages.messages().empty());
    body->removeReference();
}

// Each setter of a body's position, rotation, transform, velocities or impulses refuses a value with a
// NaN or infinite component, with a warning, whether the world is locked or not: the body keeps its last
// state (every bit), nothing is queued, and a later step leaves it finite.
TEST_F(hkpWorldBadInputTest, NonFiniteStateThroughTheSettersIsRefusedAndTheBodyKeepsItsState)
{
    struct Setter
    {
        const char* name;
        void (*call)(hkpRigidBody*, const hkVector4&);
        bool quaternion = false; // the value's fourth component is read
    };
    const Setter setters[] = {
        {"setPosition", [](hkpRigidBody* b, const hkVector4& v) { b->setPosition(v); }},
        {"setRotation",
         [](hkpRigidBody* b, const hkVector4& v) { b->setRotation(hkQuaternion(v(0), v(1), v(2), v(3))); },
         true},
        {"setPositionAndRotation (position)", [](hkpRigidBody* b, const hkVector4& v)
         { b->setPositionAndRotation(v, hkQuaternion::getIdentity()); }},
        {"setPositionAndRotation (rotation)",
         [](hkpRigidBody* b, const hkVector4& v)
         { b->setPositionAndRotation(hkVector4(0, 3, 0), hkQuaternion(v(0), v(1), v(2), v(3))); },
         true},
        {"setPositionAndRotationLockSafe", [](hkpRigidBody* b, const hkVector4& v)
         { b->setPositionAndRotationLockSafe(v, hkQuaternion::getIdentity()); }},
        {"setTransform (translation)",
         [](hkpRigidBody* b, const hkVector4& v)
         {
             hkTransform t = hkTransform::getIdentity();
             t.setTranslation(v);
             b->setTransform(t);
         }},
        {"setTransform (rotation)",
         [](hkpRigidBody* b, const hkVector4& v)
         {
             hkTransform t = hkTransform::getIdentity();
             t.getRotation().cols[1] = v;
             b->setTransform(t);
         }},
        {"setLinearVelocity", [](hkpRigidBody* b, const hkVector4& v) { b->setLinearVelocity(v); }},
        {"setAngularVelocity", [](hkpRigidBody* b, const hkVector4& v) { b->setAngularVelocity(v); }},
        {"applyLinearImpulse", [](hkpRigidBody* b, const hkVector4& v) { b->applyLinearImpulse(v); }},
        {"applyAngularImpulse", [](hkpRigidBody* b, const hkVector4& v) { b->applyAngularImpulse(v); }},
        {"applyPointImpulse (impulse)",
         [](hkpRigidBody* b, const hkVector4& v) { b->applyPointImpulse(v, hkVector4(0, 3, 0)); }},
        {"applyPointImpulse (point)",
         [](hkpRigidBody* b, const hkVector4& v) { b->applyPointImpulse(hkVector4(1, 0, 0), v); }},
    };
    const hkVector4 badValues[] = {hkVector4(kNaN, 0, 0, 1), hkVector4(0, kInf, 0, 1),
                                   hkVector4(0, 0, -kInf, 1), hkVector4(kNaN, kNaN, kNaN, kNaN),
                                   hkVector4(0, 0, 0, kNaN)};

    hkpTestBoxWorld scene(hkpTestBoxWorld::sceneWorldCinfo());
    scene.addGround();
    hkpRigidBody* body = scene.addBox(kUnitHalf, hkVector4(0.0f, 3.0f, 0.0f));
    body->setLinearVelocity(hkVector4(1, 0, 0));
    body->setAngularVelocity(hkVector4(0, 0.5f, 0));
    hkpWorld* world = scene.m_world;
    for (const Setter& setter : setters)
        for (const hkVector4& bad : badValues)
            for (const bool locked : {false, true})
            {
                // Only a quaternion's fourth component is read: a NaN there in a position, a velocity or a
                // matrix column is no fault.
                if (!setter.quaternion && bad(0) == 0 && bad(1) == 0 && bad(2) == 0) continue;
                const std::string name = std::string(setter.name) + (locked ? " locked" : "") + " (" +
                                         std::to_string(bad(0)) + ", " + std::to_string(bad(1)) + ", " +
                                         std::to_string(bad(2)) + ", " + std::to_string(bad(3)) + ")";
                const hkTransform transform = body->getTransform();
                const hkVector4 position = body->getPosition();
                const hkVector4 rotation = body->getRotation().vec;
                const hkVector4 linear = body->getLinearVelocity();
                const hkVector4 angular = body->getAngularVelocity();
                const hkUint32 uid = body->getUid();
                m_messages.clear();
                if (locked) world->lockCriticalOperations();
                setter.call(body, bad);
                if (locked)
                {
                    EXPECT_EQ(world->m_pendingOperationsCount, 0) << name;
                    world->unlockCriticalOperations();
                }
                const std::vector<hkMessageRecorder::Message> messages = m_messages.messages();
                ASSERT_EQ(messages.size(), 1u) << name;
                EXPECT_EQ(messages[0].id, hkpRigidBody::NON_FINITE_STATE_ID) << name;
                EXPECT_EQ(messages[0].type, hkMessageHook::MESSAGE_WARNING) << name;
                EXPECT_NE(messages[0].text.find(std::to_string(uid)), std::string::npos) << messages[0].text;
                EXPECT_TRUE(sameBits(body->getPosition(), position)) << name;
                EXPECT_TRUE(sameBits(body->getRotation().vec, rotation)) << name;
                EXPECT_TRUE(memcmp(&body->getTransform(), &transform, sizeof(hkTransform)) == 0) << name;
                EXPECT_TRUE(sameBits(body->getLinearVelocity(), linear)) << name;
                EXPECT_TRUE(sameBits(body->getAngularVelocity(), angular)) << name;
            }
    scene.step(20);
    EXPECT_TRUE(finite4(body->getPosition()));
    EXPECT_TRUE(finite4(body->getLinearVelocity()));
    EXPECT_TRUE(finite4(body->getRotation().vec));
}

// Mass properties that would move a body wrongly for good are refused with a warning and leave the body as
// it was: a non-finite centre of mass (the body's position became NaN at the next step), and a negative
// or non-finite inverse mass or inverse inertia (a negative one threw a resting stack hundreds of metres
// up; an infinite or NaN inverse mass let the body fall through its floor). An inverse of 0 (infinitely
// heavy) stays valid, and every setter takes a sensible value. The stack is then stepped and stands.
TEST_F(hkpWorldBadInputTest, MassPropertiesThatCannotBeSolvedAreRefusedAndTheBodyKeepsItsOwn)
{
    struct Case
    {
        const char* name;
        void (*call)(hkpRigidBody*);
        bool refused;
    };
    const Case cases[] = {
        {"centre of mass NaN", [](hkpRigidBody* b) { b->setCenterOfMassLocal(hkVector4(kNaN, 0, 0)); }, true},
        {"centre of mass infinite", [](hkpRigidBody* b) { b->setCenterOfMassLocal(hkVector4(0, 0, kInf)); },
         true},
        {"centre of mass 0.1", [](hkpRigidBody* b) { b->setCenterOfMassLocal(hkVector4(0, 0.1f, 0)); },
         false},
        {"inverse mass -1", [](hkpRigidBody* b) { b->setMassInv(-1.0f); }, true},
        {"inverse mass NaN", [](hkpRigidBody* b) { b->setMassInv(kNaN); }, true},
        {"inverse mass infinite", [](hkpRigidBody* b) { b->setMassInv(kInf); }, true},
        {"inverse mass 0", [](hkpRigidBody* b) { b->setMassInv(0.0f); }, false},
        {"inverse mass 0.5", [](hkpRigidBody* b) { b->setMassInv(0.5f); }, false},
        {"inverse inertia negative",
         [](hkpRigidBody* b)
         {
             hkMatrix3 m;
             m.setDiagonal(6.0f, -5.0f, 6.0f);
             b->setInertiaInvLocal(m);
         },
         true},
        {"inverse inertia NaN",
         [](hkpRigidBody* b)
         {
             hkMatrix3 m;
             m.setDiagonal(6.0f, 6.0f, kNaN);
             b->setInertiaInvLocal(m);
         },
         true},
        {"inverse inertia infinite",
         [](hkpRigidBody* b)
         {
             hkMatrix3 m;
             m.setDiagonal(kInf, 6.0f, 6.0f);
             b->setInertiaInvLocal(m);
         },
         true},
        {"inverse inertia 0 and 3",
         [](hkpRigidBody* b)
         {
             hkMatrix3 m;
             m.setDiagonal(0.0f, 3.0f, 3.0f);
             b->setInertiaInvLocal(m);
         },
         false},
    };
    for (const Case& c : cases)
    {
        hkpTestBoxWorld scene(hkpTestBoxWorld::sceneWorldCinfo());
        scene.addGround();
        std::vector<hkpRigidBody*> stack;
        for (int i = 0; i < 3; ++i)
            stack.push_back(scene.addBox(kUnitHalf, hkVector4(0.0f, 0.5f + hkReal(i), 0.0f)));
        scene.step(10);
        hkpRigidBody* body = stack[1];
        std::vector<unsigned char> before(sizeof(hkpMotion));
        memcpy(before.data(), body->getMotion(), sizeof(hkpMotion));
        m_messages.clear();
        c.call(body);
        EXPECT_EQ(count(hkpRigidBody::NON_FINITE_STATE_ID) + count(hkpRigidBody::INVALID_MASS_PROPERTY_ID),
                  c.refused ? 1 : 0)
            << c.name;
        if (c.refused)
        {
            EXPECT_EQ(memcmp(before.data(), body->getMotion(), sizeof(hkpMotion)), 0) << c.name;
            for (const hkMessageRecorder::Message& m : m_messages.messages())
                EXPECT_NE(m.text.find(std::to_string(body->getUid())), std::string::npos) << m.text;
        }
        scene.step(120);
        for (size_t i = 0; i < stack.size(); ++i)
        {
            EXPECT_TRUE(finite4(stack[i]->getPosition())) << c.name;
            EXPECT_NEAR(stack[i]->getPosition()(1), 0.5f + hkReal(i), 0.05f) << c.name << ", box " << i;
        }
    }
}

// A construction record with a non-finite position, rotation or velocity builds a body at the origin, at
// rest, with a warning; the record's other values stand, and the body steps like any other.
TEST_F(hkpWorldBadInputTest, NonFiniteStateInTheConstructionInfoBuildsTheBodyAtTheOriginAtRest)
{
    struct Case
    {
        const char* name;
        void (*spoil)(hkpRigidBodyCinfo&);
    };
    const Case cases[] = {
        {"position", [](hkpRigidBodyCinfo& i) { i.m_position(1) = kNaN; }},
        {"position inf", [](hkpRigidBodyCinfo& i) { i.m_position(0) = -kInf; }},
        {"rotation", [](hkpRigidBodyCinfo& i) { i.m_rotation.vec(3) = kNaN; }},
        {"linear velocity", [](hkpRigidBodyCinfo& i) { i.m_linearVelocity(2) = kInf; }},
        {"angular velocity", [](hkpRigidBodyCinfo& i) { i.m_angularVelocity(0) = kNaN; }},
    };
    hkpBoxShape* box = new hkpBoxShape(kUnitHalf, 0.0f);
    for (const int motionType :
         {int(hkpMotion::MOTION_DYNAMIC), int(hkpMotion::MOTION_KEYFRAMED), int(hkpMotion::MOTION_FIXED)})
        for (const Case& c : cases)
        {
            const std::string name = std::string(c.name) + " motion " + std::to_string(motionType);
            hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(box, kUnitHalf, hkVector4(5, 6, 7), 2.0f, motionType);
            info.m_linearVelocity.set(1, 2, 3);
            info.m_angularVelocity.set(0.1f, 0.2f, 0.3f);
            info.m_friction = 0.25f;
            c.spoil(info);
            m_messages.clear();
            hkpRigidBody* body = new hkpRigidBody(info);
            EXPECT_EQ(count(hkpRigidBody::NON_FINITE_STATE_ID), 1) << name;
            EXPECT_TRUE(sameBits(body->getPosition(), hkVector4(0, 0, 0, 0))) << name;
            EXPECT_TRUE(sameBits(body->getRotation().vec, hkQuaternion::getIdentity().vec)) << name;
            EXPECT_EQ(body->getLinearVelocity().length3(), 0.0f) << name;
            EXPECT_EQ(body->getAngularVelocity().length3(), 0.0f) << name;
            EXPECT_EQ(body->getMaterial().getFriction(), 0.25f) << name;
            if (motionType == hkpMotion::MOTION_DYNAMIC)
            {
                EXPECT_EQ(body->getMass(), 2.0f) << name;
            }
            body->removeReference();
        }

    // A sound record is built as it says, without a word.
    m_messages.clear();
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(box, kUnitHalf, hkVector4(5, 6, 7), 2.0f);
    hkpRigidBody* body = new hkpRigidBody(info);
    EXPECT_TRUE(m_messages.messages().empty());
    EXPECT_EQ(body->getPosition()(2), 7.0f);
    body->removeReference();
    box->removeReference();
}

// Sizes the world still works with but that make no sense are warned about, each with its id and a text
// that names the object, and kept: a broad phase 1e7 or more wide (its integer steps are wider than most
// scenes), a body added wholly outside the broad phase (alone or in a batch), a dynamic body lighter than
// 1e-8 or heavier than 1e9 (by its mass or its inverse). Sensible sizes draw no word.
TEST_F(hkpWorldBadInputTest, NonsenseSizesAreWarnedAboutAndKept)
{
    for (const hkReal size : {1e4f, 9.9e6f, 1e7f, 3e8f})
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
        info.setBroadPhaseWorldSize(size);
        m_messages.clear();
        hkpWorld* world = new hkpWorld(info);
        EXPECT_EQ(count(hkpWorld::HUGE_BROAD_PHASE_ID), size >= 1e7f ? 1 : 0) << size;
        EXPECT_EQ(world->m_broadPhaseExtents[1](0) - world->m_broadPhaseExtents[0](0), size);
        world->removeReference();
    }

    hkpTestBoxWorld scene(hkpTestBoxWorld::sceneWorldCinfo()); // 1000 wide, centred on the origin
    hkpWorld* world = scene.m_world;
    hkpBoxShape* box = new hkpBoxShape(kUnitHalf, 0.0f);
    struct Place
    {
        hkVector4 position;
        bool outside;
    };
    const Place places[] = {{hkVector4(0, 0, 0), false},      {hkVector4(499, 0, 0), false},
                            {hkVector4(500.4f, 0, 0), false}, {hkVector4(0, 0, -502), true},
                            {hkVector4(0, 600, 0), true},     {hkVector4(-1e6f, -1e6f, 0), true}};
    std::vector<hkpRigidBody*> bodies;
    for (const bool batch : {false, true})
        for (const Place& place : places)
        {
            hkpRigidBody* body = new hkpRigidBody(hkpTestBoxBodyInfo(box, kUnitHalf, place.position));
            bodies.push_back(body);
            m_messages.clear();
            if (batch)
            {
                hkpEntity* entities[1] = {body};
                world->addEntityBatch(entities, 1, hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
            }
            else
            {
                world->addEntity(body);
            }
            EXPECT_EQ(body->getWorld(), static_cast<hkpEntityWorldInterface*>(world));
            const std::vector<hkMessageRecorder::Message> messages = m_messages.messages();
            int outside = 0;
            for (const hkMessageRecorder::Message& m : messages)
            {
                if (m.id != hkpWorld::ENTITY_OUTSIDE_BROAD_PHASE_ID) continue;
                ++outside;
                EXPECT_NE(m.text.find("entity " + std::to_string(body->getUid())), std::string::npos)
                    << m.text;
            }
            EXPECT_EQ(outside, place.outside ? 1 : 0) << place.position(0) << " " << place.position(1) << " "
                                                      << place.position(2) << (batch ? " batch" : "");
        }

    struct Mass
    {
        const char* name;
        void (*set)(hkpRigidBody*);
        bool warned;
        hkReal massInv;
        hkUint32 id = hkpRigidBody::TINY_MASS_ID;
    };
    const Mass masses[] = {
        {"setMass 1e-30", [](hkpRigidBody* b) { b->setMass(1e-30f); }, true, 1e30f},
        {"setMassInv 1e30", [](hkpRigidBody* b) { b->setMassInv(1e30f); }, true, 1e30f},
        {"setMass 1e-9", [](hkpRigidBody* b) { b->setMass(1e-9f); }, true, 1e9f},
        {"setMass 1e-3", [](hkpRigidBody* b) { b->setMass(1e-3f); }, false, 1e3f},
        {"setMassInv 2", [](hkpRigidBody* b) { b->setMassInv(2.0f); }, false, 2.0f},
        // Too heavy for a fixed body to hold up.
        {"setMass 1e12", [](hkpRigidBody* b) { b->setMass(1e12f); }, true, 1e-12f,
         hkpRigidBody::HUGE_MASS_ID},
        {"setMassInv 1e-11", [](hkpRigidBody* b) { b->setMassInv(1e-11f); }, true, 1e-11f,
         hkpRigidBody::HUGE_MASS_ID},
        {"setMass 1e9", [](hkpRigidBody* b) { b->setMass(1e9f); }, false, 1e-9f},
    };
    for (const Mass& m : masses)
    {
        hkpRigidBody* body = bodies[0];
        m_messages.clear();
        m.set(body);
        const std::vector<hkMessageRecorder::Message> messages = m_messages.messages();
        ASSERT_EQ(messages.size(), m.warned ? 1u : 0u) << m.name;
        if (m.warned)
        {
            EXPECT_EQ(messages[0].id, m.id) << m.name;
            EXPECT_NE(messages[0].text.find("body " + std::to_string(body->getUid())), std::string::npos);
        }
        EXPECT_FLOAT_EQ(body->getMotion()->getMassInv(), m.massInv) << m.name;
    }
    for (const hkReal mass : {1e-30f, 1e-3f, 1e12f})
    {
        m_messages.clear();
        hkpRigidBody* body = new hkpRigidBody(hkpTestBoxBodyInfo(box, kUnitHalf, hkVector4(0, 0, 0), mass));
        EXPECT_EQ(count(hkpRigidBody::TINY_MASS_ID), mass < 1e-8f ? 1 : 0) << mass;
        EXPECT_EQ(count(hkpRigidBody::HUGE_MASS_ID), mass > 1e9f ? 1 : 0) << mass;
        EXPECT_FLOAT_EQ(body->getMotion()->getMassInv(), 1.0f / mass);
        body->removeReference();
    }
    // Fixed and keyframed bodies have no mass to speak of.
    m_messages.clear();
    hkpRigidBody* fixed = new hkpRigidBody(
        hkpTestBoxBodyInfo(box, kUnitHalf, hkVector4(0, 0, 0), 1e-30f, hkpMotion::MOTION_KEYFRAMED));
    EXPECT_EQ(count(hkpRigidBody::TINY_MASS_ID), 0);
    fixed->removeReference();

    for (hkpRigidBody* body : bodies)
    {
        world->removeEntity(body);
        body->removeReference();
    }
    box->removeReference();
}

// Rigid bodies of scene objects in a started engine, driven by scripts: mesh bodies and physic dummies
// start where their object is, follow its position and rotation, are read back into its world matrix,
// and leave the physics world with their object; the physics script functions and their refusals.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NEModel.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "platform/NED3DXMath.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

class PhysicsBodiesTest : public NEWorldFixture
{
protected:
    void SetUp() override
    {
        // Frames take no time unless a test steps the glue itself: a slow machine must not add steps.
        NEPlatformTest::DriveClock(true);
        NEWorldFixture::SetUp();
        NEPanelMeshOptions raised;
        raised.heights = {2.0f, 3.0f};
        raised.dummies = 1;
        WritePanels("crate", raised, "<physics mass=\"2\" shape=\"box\"/>");
        WritePanels("floor", NEPanelMeshOptions(), "<physics shape=\"mesh\"/>");
        WritePanels("pinned", raised, "<physics mass=\"2\" fixed=\"true\"/>");
        WritePanels("ghost", raised, "<physics enable=\"false\" mass=\"2\"/>");
        NEPanelMeshOptions wide;
        wide.halfSize = 50.0f;
        WritePanels("wide", wide, "<physics shape=\"mesh\"/>");
        NEPanelMeshOptions small;
        small.halfSize = 0.5f;
        WritePanels("pellet", small, "<physics mass=\"1\" shape=\"sphere\"/>");
        settings.physicsGravity = gravity;
        ASSERT_TRUE(StartWorld());
        NewLog();
    }
    void TearDown() override
    {
        NEWorldFixture::TearDown();
        NEPlatformTest::DriveClock(false);
    }

    // The "physics_gravity" setting the world starts with: none (the setting's default) unless a
    // fixture asks for it.
    float gravity = 0.0f;

    static NEModel* Model(int id) { return World()->GetModel(id); }
    static hkpRigidBody* Body(int id)
    {
        NEObject* object = World()->GetObject(id);
        return object ? object->rigidBody : nullptr;
    }
    static void ExpectPosition(const hkpRigidBody* body, const D3DXVECTOR3& engine)
    {
        ASSERT_NE(body, nullptr);
        EXPECT_NEAR(body->getPosition()(0), engine.x * 0.1f, 1e-5f);
        EXPECT_NEAR(body->getPosition()(1), engine.y * 0.1f, 1e-5f);
        EXPECT_NEAR(body->getPosition()(2), engine.z * 0.1f, 1e-5f);
    }
    static void ExpectRotation(const hkpRigidBody* body, const D3DXVECTOR3& euler)
    {
        D3DXQUATERNION q;
        D3DXQuaternionRotationYawPitchRoll(&q, euler.y, euler.x, euler.z);
        const hkQuaternion& r = body->getRotation();
        const float sign = r(3) * q.w + r(0) * q.x + r(1) * q.y + r(2) * q.z < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(r(0), sign * q.x, 1e-5f);
        EXPECT_NEAR(r(1), sign * q.y, 1e-5f);
        EXPECT_NEAR(r(2), sign * q.z, 1e-5f);
        EXPECT_NEAR(r(3), sign * q.w, 1e-5f);
    }
};

TEST_F(PhysicsBodiesTest, AMeshBodyStartsAtItsModelAndFollowsPositionAndRotationWithTheOffset)
{
    const int id = Int("(NEModelAdd('crate.xml'))");
    NEModel* model = Model(id);
    ASSERT_NE(model, nullptr);
    hkpRigidBody* body = model->rigidBody;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 1);
    const D3DXVECTOR3 offset = model->mesh->meshData->bounds.centre;
    EXPECT_EQ(model->bodyOffset, offset);
    EXPECT_NE(offset.y, 0.0f);
    EXPECT_FALSE(body->isFixedOrKeyframed());
    EXPECT_FLOAT_EQ(body->getMass(), 2.0f);
    EXPECT_EQ(model->noReadBack, 0);
    ExpectPosition(body, offset);

    Do("NEObjectSetPosition(" + std::to_string(id) + ", 10, 20, -30)");
    ExpectPosition(body, D3DXVECTOR3(10, 20, -30) + offset);
    for (const D3DXVECTOR3& euler :
         {D3DXVECTOR3(0, 1.2f, 0), D3DXVECTOR3(0.3f, -0.5f, 0.9f), D3DXVECTOR3(0, 0, 0)})
    {
        Do("NEObjectSetRotation(" + std::to_string(id) + ", " + std::to_string(euler.x) + ", " +
           std::to_string(euler.y) + ", " + std::to_string(euler.z) + ")");
        ExpectRotation(body, euler);
    }
    ExpectPosition(body, D3DXVECTOR3(10, 20, -30) + offset);
}

TEST_F(PhysicsBodiesTest, AMovingBodyIsReadBackIntoTheWorldMatrix)
{
    const int id = Int("(NEModelAdd('crate.xml'))");
    NEModel* model = Model(id);
    hkpRigidBody* body = model->rigidBody;
    ASSERT_NE(body, nullptr);
    const D3DXVECTOR3 offset = model->bodyOffset;
    // Where a step would have taken it: 4 units further along x, turned a quarter about y.
    body->setPositionAndRotation(hkVector4(0.4f, offset.y * 0.1f, 0.0f, 0.0f),
                                 hkQuaternion(hkVector4(0, 1, 0, 0), 1.5707964f));
    ASSERT_TRUE(body->isActive());
    model->Update();
    EXPECT_NEAR(model->position.x, 4.0f, 1e-4f);
    EXPECT_NEAR(model->position.y, 0.0f, 1e-4f);
    // The rotation columns are the matrix rows; the offset turned with the body comes off the
    // translation, so the mesh's centre is at the body.
    D3DXVECTOR3 centre;
    D3DXVec3TransformCoord(&centre, &offset, &model->worldMatrix);
    EXPECT_NEAR(centre.x, 4.0f, 1e-4f);
    EXPECT_NEAR(centre.y, offset.y, 1e-4f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-4f);
    EXPECT_NEAR(model->worldMatrix._11, 0.0f, 1e-5f);
    EXPECT_NEAR(model->worldMatrix._13, -1.0f, 1e-5f);
    EXPECT_EQ(model->changed, 1);
    ExpectNumbers("NEObjectGetPosition(" + std::to_string(id) + ")", {4.0, 0.0, 0.0}, 1e-4);
}

TEST_F(PhysicsBodiesTest, MasslessAndFixedMeshesGetFixedBodiesThatAreNotReadBack)
{
    const int floor = Int("(NEModelAdd('floor.xml'))");
    const int pinned = Int("(NEModelAdd('pinned.xml'))");
    const int ghost = Int("(NEModelAdd('ghost.xml'))");
    for (int id : {floor, pinned})
    {
        ASSERT_NE(Body(id), nullptr) << id;
        EXPECT_EQ(Body(id)->getMotionType(), hkpMotion::MOTION_FIXED) << id;
        EXPECT_EQ(Model(id)->noReadBack, 1) << id;
    }
    EXPECT_EQ(Body(floor)->getShape()->getType(), HK_SHAPE_MOPP);
    EXPECT_EQ(Model(floor)->mesh->meshData->shapeKind, 22);
    EXPECT_EQ(Body(ghost), nullptr);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 2);
    // Every model of a mesh file shares its one shape.
    const int second = Int("(NEModelAdd('floor.xml'))");
    EXPECT_EQ(Body(second)->getShape(), Body(floor)->getShape());
}

TEST_F(PhysicsBodiesTest, ADummyStartsAtItsObjectAndOnlySpheresAreMade)
{
    ASSERT_EQ(
        Do("c = NECameraAdd(60, 1, 100); NEObjectSetPosition(c, 5, 0, 0); NEObjectSetRotation(c, 0, 0.7, 0)\n"
           "NEObjectCreatePhysicDummy(c, 2, 5)"),
        "");
    const int camera = Int("c");
    EXPECT_EQ(Body(camera), nullptr) << "only shape 3 makes a dummy";
    Do("NEObjectCreatePhysicDummy(c, 3, 5)");
    hkpRigidBody* body = Body(camera);
    ASSERT_NE(body, nullptr);
    ExpectPosition(body, D3DXVECTOR3(5, 0, 0));
    ExpectRotation(body, D3DXVECTOR3(0, 0.7f, 0));
    EXPECT_EQ(body->getMotionType(), hkpMotion::MOTION_KEYFRAMED);
    EXPECT_EQ(body->getShape()->getType(), HK_SHAPE_SPHERE);
    EXPECT_FLOAT_EQ(static_cast<const hkpSphereShape*>(body->getShape())->getRadius(), 0.5f);
    EXPECT_EQ(World()->GetObject(camera)->noReadBack, 1);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 1);

    Do("NEObjectCreatePhysicDummy(c, 3, 9)");
    EXPECT_EQ(Body(camera), body) << "an object with a body keeps it";
    Do("NEObjectSetPosition(c, -2, 1, 0)");
    ExpectPosition(body, D3DXVECTOR3(-2, 1, 0));

    Do("NEObjectDeletePhysicDummy(c); NEObjectDeletePhysicDummy(c)");
    EXPECT_EQ(Body(camera), nullptr);
    EXPECT_EQ(World()->GetObject(camera)->dummyShape, nullptr);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 0);

    NewLog();
    Do("NEObjectCreatePhysicDummy(c, 3, 0/0); NEObjectCreatePhysicDummy(c, 3, -1)");
    EXPECT_EQ(Body(camera), nullptr);
    const std::string refused =
        "[Physics] Ignored a physic dummy whose radius is not a finite number of 0 or more for object " +
        std::to_string(camera);
    EXPECT_EQ(NewLog(), (Lines{refused, refused}));
}

TEST_F(PhysicsBodiesTest, DeletingAnyObjectWithABodyRemovesItFromTheWorld)
{
    ASSERT_EQ(Do("m, _, _, dummies = NEModelAdd('crate.xml'); f = NEModelAdd('floor.xml')\n"
                 "c = NECameraAdd(60, 1, 100); l = NELightAdd(0); d = dummies[1].handle\n"
                 "for _, id in ipairs({c, l, d}) do NEObjectCreatePhysicDummy(id, 3, 1) end"),
              "");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 5);
    Do("NEObjectDelete(c)");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 4);
    Do("NEObjectDelete(l)");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 3);
    // The model takes its dummy's body with it.
    Do("NEObjectDelete(m)");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 1);
    Do("NEObjectDelete(f); NEObjectDelete(f)");
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 0);
    // The next camera in the freed record starts without a body and moves none.
    const int next = Int("(NECameraAdd(60, 1, 100))");
    EXPECT_EQ(Body(next), nullptr);
    Do("NEObjectCreatePhysicDummy(" + std::to_string(next) + ", 3, 1)");
    EXPECT_NE(Body(next), nullptr);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 1);
}

TEST_F(PhysicsBodiesTest, ValuesThatAreNotFiniteNeverReachABody)
{
    const int id = Int("(NEModelAdd('crate.xml'))");
    const std::string m = std::to_string(id);
    Do("NEObjectSetPosition(" + m + ", 1, 2, 3); NEObjectSetRotation(" + m + ", 0, 0.5, 0)");
    NEModel* model = Model(id);
    const D3DXVECTOR3 offset = model->bodyOffset;
    NewLog();
    Do("NEObjectSetPosition(" + m + ", 0/0, 0, 0); NEObjectSetPosition(" + m +
       ", 1, 1/0, 0)\n"
       "NEObjectSetRotation(" +
       m +
       ", 0, -1/0, 0)\n"
       "NEPhysicsPush(" +
       m + ", 0/0, 1, 1); NEPhysicsSetMass(" + m + ", 1/0); NEPhysicsSetMass(" + m +
       ", -3); NEPhysicsSetMass(" + m + ", 1e-45)");
    ExpectPosition(model->rigidBody, D3DXVECTOR3(1, 2, 3) + offset);
    ExpectRotation(model->rigidBody, D3DXVECTOR3(0, 0.5f, 0));
    EXPECT_EQ(model->position, D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(model->rotation, D3DXVECTOR3(0, 0.5f, 0));
    const hkVector4& v = model->rigidBody->getLinearVelocity();
    EXPECT_EQ(v(0), 0.0f);
    EXPECT_FLOAT_EQ(model->rigidBody->getMass(), 2.0f);
    EXPECT_EQ(NewLog(),
              (Lines{"[Physics] Ignored a position that is not finite for object " + m,
                     "[Physics] Ignored a position that is not finite for object " + m,
                     "[Physics] Ignored a rotation that is not finite for object " + m,
                     "[Physics] NEPhysicsPush ignored a value that is not finite for object " + m,
                     "[Physics] NEPhysicsSetMass ignored a value that is not finite for object " + m,
                     "[Physics] NEPhysicsSetMass ignored the negative mass -3 for object " + m,
                     "[Physics] NEPhysicsSetMass ignored the mass 1.4013e-45 for object " + m +
                         ": too small to invert"}));
    // An object without a body keeps what it is given, as before.
    Do("c = NECameraAdd(60, 1, 100); NEObjectSetPosition(c, 0/0, 0, 0)");
    EXPECT_TRUE(NewLog().empty());
}

TEST_F(PhysicsBodiesTest, PushClearMassAndFixedFollowTheFixedFlag)
{
    const int id = Int("(NEModelAdd('crate.xml'))");
    const std::string m = std::to_string(id);
    hkpRigidBody* body = Model(id)->rigidBody;
    ASSERT_NE(body, nullptr);

    Do("NEPhysicsPush(" + m + ", 1, 2, 3)");
    EXPECT_FLOAT_EQ(body->getLinearVelocity()(1), 2.0f);
    body->getMotion()->setAngularVelocity(hkVector4(1, 1, 1, 0));
    Do("NEPhysicsClearForces(" + m + ")");
    EXPECT_EQ(body->getLinearVelocity()(1), 0.0f);
    EXPECT_EQ(body->getAngularVelocity()(0), 0.0f);

    // Mass 0: infinitely heavy (inverse mass 0, never NaN) and fixed for the scripts.
    Do("NEPhysicsSetMass(" + m + ", 0)");
    EXPECT_EQ(body->getMotion()->getMassInv(), 0.0f);
    EXPECT_EQ(Model(id)->physicsFixed, 1);
    Do("NEPhysicsSetMass(" + m + ", 5); NEPhysicsPush(" + m + ", 9, 9, 9)");
    EXPECT_EQ(body->getMotion()->getMassInv(), 0.0f) << "a fixed body takes no new mass";
    EXPECT_EQ(body->getLinearVelocity()(0), 0.0f) << "nor a push";
    ExpectNumbers("NEPhysicsGetMass(" + m + ")", {2.0});

    Do("NEPhysicsSetFixed(" + m + ", false)");
    EXPECT_EQ(Model(id)->physicsFixed, 0);
    Do("NEPhysicsSetMass(" + m + ", 5)");
    EXPECT_FLOAT_EQ(body->getMass(), 5.0f);
    ExpectNumbers("NEPhysicsGetMass(" + m + ")", {2.0}); // the mesh's, not the body's
    Do("NEPhysicsSetFixed(" + m + ", true)");
    EXPECT_EQ(Model(id)->physicsFixed, 1);

    // A massless mesh cannot be switched; the flag stays.
    const int floor = Int("(NEModelAdd('floor.xml'))");
    Do("NEPhysicsSetFixed(" + std::to_string(floor) + ", true)");
    EXPECT_EQ(Model(floor)->physicsFixed, 0);
}

TEST_F(PhysicsBodiesTest, IdsWithoutABodyDoNothingAndGetMassNeedsAModel)
{
    ASSERT_EQ(Do("g = NEModelAdd('ghost.xml'); c = NECameraAdd(60, 1, 100); freed = NEModelAdd('crate.xml')\n"
                 "NEObjectDelete(freed)"),
              "");
    for (const std::string id : {"g", "c", "freed", "999", "-1"})
    {
        EXPECT_EQ(Do("NEPhysicsPush(" + id + ", 1, 1, 1); NEPhysicsClearForces(" + id +
                     "); NEPhysicsSetFixed(" + id + ", true); NEPhysicsSetMass(" + id +
                     ", 3); NEObjectDeletePhysicDummy(" + id + ")"),
                  "")
            << id;
        EXPECT_EQ(Eval("select('#', NEPhysicsGetMass(" + id + "))"), id == "g" ? "1" : "0") << id;
    }
    ExpectNumbers("NEPhysicsGetMass(g)", {2.0});
    EXPECT_EQ(Model(Int("g"))->physicsFixed, 0);
    EXPECT_EQ(NEPhysicsGlue::EntityCount(), 0);
}

// The scripts' switch is the glue's enabled byte; switching off also forgets the carried time.
TEST_F(PhysicsBodiesTest, EnginePhysicsEnabledSwitchesTheGlue)
{
    NEPhysicsGlue* glue = NEPhysicsGlue::Instance();
    ASSERT_NE(glue, nullptr);
    glue->accumulator = 0.01f;
    Do("NEEnginePhysicsEnabled(false)");
    EXPECT_EQ(glue->enabled, 0);
    EXPECT_EQ(glue->accumulator, 0.0f);
    const int steps = glue->stepsRun;
    RunFrames(3);
    EXPECT_EQ(glue->stepsRun, steps);
    Do("NEEnginePhysicsEnabled(true)");
    EXPECT_EQ(glue->enabled, 1);
    EXPECT_EQ(glue->accumulator, 0.0f);
}

// Bodies that move.
class PhysicsMotionTest : public PhysicsBodiesTest
{
protected:
    // Steps of the glue, then a frame that reads the bodies back.
    void Simulate(float seconds)
    {
        NEPhysicsGlue* glue = NEPhysicsGlue::Instance();
        glue->Step(seconds);
        RunFrames(1);
    }
};

// Falling bodies: the world starts with the sample game's gravity (without the setting there is none,
// and nothing falls).
class PhysicsFallTest : public PhysicsMotionTest
{
protected:
    PhysicsFallTest() { gravity = -9.8f; }

    // Frames of a sixtieth of a second, each the glue's steps and then a frame that reads the active
    // bodies back: a body that falls asleep between two frames is not read back again, so one long
    // step before a single frame would leave a body that came to rest where the last frame saw it.
    void Fall(float seconds)
    {
        NEPhysicsGlue* glue = NEPhysicsGlue::Instance();
        for (int frame = 0; frame < static_cast<int>(seconds * 60.0f); ++frame)
        {
            glue->Step(1.0f / 60.0f);
            RunFrames(1);
        }
    }
};

TEST_F(PhysicsFallTest, AModelDroppedOntoAMeshFloorRestsOnItAndItsMatrixFollows)
{
    ASSERT_EQ(Do("f = NEModelAdd('wide.xml'); m = NEModelAdd('crate.xml'); NEObjectSetPosition(m, 0, 10, 0)"),
              "");
    const int id = Int("m");
    Fall(4.0f);
    NEModel* model = Model(id);
    // The crate's panels sit 2 and 3 units above its origin; its box (half a unit high, grown to the
    // smallest half extent, 0.1 physics units, and rounded by its convex radius) rests on the floor's
    // triangles (rounded by theirs), within the collision tolerance (0.1 physics units, 1 engine unit).
    const auto* box = static_cast<const hkpBoxShape*>(model->rigidBody->getCollidable()->getShape());
    const float restY = box->getHalfExtents()(1) + box->getRadius() + hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
    const hkVector4& t = model->rigidBody->getPosition();
    EXPECT_NEAR(t(1), restY, 0.1f);
    // Its lowest point is then that much above the floor, less the mesh's own half height.
    const float lowest = model->mesh->meshData->bounds.minY;
    const float rested = restY * 10.0f - 0.5f;
    EXPECT_NEAR(model->position.y + lowest, rested, 1.0f);
    // The model shows where the body is, also after the step that put it to sleep moved it.
    EXPECT_NEAR(model->position.y, t(1) * 10.0f - model->bodyOffset.y, 1e-4f);
    D3DXVECTOR3 centre;
    D3DXVec3TransformCoord(&centre, &model->bodyOffset, &model->worldMatrix);
    EXPECT_NEAR(centre.y, t(1) * 10.0f, 1e-3f);
    // It stays there.
    Fall(2.0f);
    EXPECT_NEAR(model->position.y + lowest, rested, 1.0f);
}

TEST_F(PhysicsFallTest, AModelPutJustAboveTheFloorLandsOnIt)
{
    // Its body joins the world touching the floor's bounds, and is moved while it still does.
    ASSERT_EQ(Do("f = NEModelAdd('wide.xml'); m = NEModelAdd('crate.xml'); NEObjectSetPosition(m, 0, 1, 0)"),
              "");
    NEModel* model = Model(Int("m"));
    const auto* box = static_cast<const hkpBoxShape*>(model->rigidBody->getCollidable()->getShape());
    const float restY = box->getHalfExtents()(1) + box->getRadius() + hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
    Fall(2.0f);
    EXPECT_NEAR(model->rigidBody->getPosition()(1), restY, 0.1f);
    EXPECT_NEAR(model->position.y, restY * 10.0f - model->bodyOffset.y, 1.0f);
}

// A body read back while awake is read back once more after it falls asleep, for the step that put it to
// sleep may have moved it; after that a sleeping body is left alone.
TEST_F(PhysicsMotionTest, TheMoveOfTheStepThatPutABodyToSleepIsReadBack)
{
    ASSERT_EQ(Do("m = NEModelAdd('crate.xml'); NEPhysicsPush(m, 1, 0, 0)"), "");
    NEModel* model = Model(Int("m"));
    hkpRigidBody* body = model->rigidBody;
    Simulate(0.1f);
    ASSERT_TRUE(body->isActive());
    EXPECT_NEAR(model->position.x, body->getPosition()(0) * 10.0f - model->bodyOffset.x, 1e-4f);

    // The last step moved it and it fell asleep.
    body->setPosition(hkVector4(3.0f, 0.0f, 0.0f, 0.0f));
    body->deactivate();
    ASSERT_FALSE(body->isActive());
    RunFrames(1);
    EXPECT_NEAR(model->position.x, 30.0f - model->bodyOffset.x, 1e-4f);

    // Asleep since the last frame: the object keeps what it is given.
    ASSERT_EQ(Do("NEObjectSetPosition(m, 7, 0, 0)"), "");
    body->deactivate();
    RunFrames(2);
    EXPECT_EQ(model->position.x, 7.0f);
}

TEST_F(PhysicsMotionTest, ADummyCollidesWhereItIsFromItsFirstStep)
{
    ASSERT_EQ(Do("c = NECameraAdd(60, 1, 100); NEObjectSetPosition(c, 5, 0, 0); NEObjectCreatePhysicDummy(c, "
                 "3, 3)\n"
                 "m = NEModelAdd('crate.xml'); NEObjectSetPosition(m, 5, 6, 0)"),
              "");
    Simulate(2.0f);
    // Held up by the sphere at (5, 0, 0), not fallen past it to where a dummy at the origin would leave it.
    NEModel* model = Model(Int("m"));
    EXPECT_GT(model->position.y + model->mesh->meshData->bounds.minY, 1.0f);
    EXPECT_NEAR(model->position.x, 5.0f, 3.0f);
}

// Small bodies fired at a wall of zero thickness, each step taking them much further than their own size,
// stop at the wall and never come out on the other side (the world handles their times of impact).
TEST_F(PhysicsMotionTest, FastSmallBodiesFiredAtAThinWallDoNotPassThroughIt)
{
    ASSERT_EQ(
        Do("w = NEModelAdd('wide.xml'); NEObjectSetRotation(w, 0, 0, math.pi / 2); NEObjectSetPosition(w, "
           "20, 0, 0)"),
        "");
    struct Case
    {
        const char* model;
        float vx, vz;
    };
    const Case cases[] = {{"pellet", 100.0f, 0.0f},
                          {"pellet", 300.0f, 0.0f},
                          {"pellet", 150.0f, 40.0f},
                          {"crate", 120.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + " at " + std::to_string(c.vx));
        ASSERT_EQ(Do(std::string("b = NEModelAdd('") + c.model + ".xml'); NEPhysicsPush(b, " +
                     std::to_string(c.vx) + ", 0, " + std::to_string(c.vz) + ")"),
                  "");
        NEModel* body = Model(Int("b"));
        // More than a physics unit a step: several times the width of either body (0.2 and 0.3).
        ASSERT_GT(c.vx * NEPhysicsGlue::kStepSeconds, 1.0f);
        Simulate(0.5f);
        EXPECT_LT(body->rigidBody->getPosition()(0), 2.0f);
        EXPECT_LT(body->position.x, 20.0f);
        EXPECT_TRUE(std::isfinite(body->position.x));
        ASSERT_EQ(Do("NEObjectDelete(b)"), "");
    }
}

// Bodies the scripts pin, by a mass of 0 or by making them fixed, under gravity: a resting body and one
// caught in mid-fall stop where they are and hold there, a crate dropped onto the resting one neither
// moves nor turns it, and once the script lets them go they fall and land on the floor like any other.
class PhysicsPinTest : public PhysicsFallTest
{
protected:
    static float RestHeight(const NEModel& model)
    {
        const auto* box = static_cast<const hkpBoxShape*>(model.rigidBody->getCollidable()->getShape());
        return box->getHalfExtents()(1) + box->getRadius() + hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
    }
    static void ExpectSamePose(const hkpRigidBody* body, const hkTransform& before, const char* what)
    {
        const hkTransform& now = body->getTransform();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(now.getTranslation()(i), before.getTranslation()(i), 1e-4f) << what << " axis " << i;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(now.getRotation()(i, k), before.getRotation()(i, k), 1e-4f) << what;
        }
        EXPECT_EQ(body->getLinearVelocity().lengthSquared3(), 0.0f) << what;
        EXPECT_EQ(body->getAngularVelocity().lengthSquared3(), 0.0f) << what;
    }
};

TEST_F(PhysicsPinTest, APinnedBodyHoldsUnderGravityAndWhatLandsOnItAndFallsWhenLetGo)
{
    struct Case
    {
        const char* pin;
        bool fixedMotion; // pinned by the world's motion-type change rather than by an infinite mass
    };
    const Case cases[] = {{"NEPhysicsSetMass(%, 0)", false}, {"NEPhysicsSetFixed(%, true)", true}};
    const auto with = [](std::string text, const std::string& id)
    {
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%'))
            text.replace(at, 1, id);
        return text;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pin);
        ASSERT_EQ(Do("f = NEModelAdd('wide.xml'); rest = NEModelAdd('crate.xml'); NEObjectSetPosition(rest, "
                     "0, 1, 0)"),
                  "");
        NEModel* rest = Model(Int("rest"));
        const float restY = RestHeight(*rest);
        Fall(1.0f);
        ASSERT_NEAR(rest->rigidBody->getPosition()(1), restY, 0.1f);
        ASSERT_EQ(Do("air = NEModelAdd('crate.xml'); NEObjectSetPosition(air, 20, 30, 0)"), "");
        NEModel* air = Model(Int("air"));
        Fall(0.3f);
        ASSERT_LT(air->rigidBody->getLinearVelocity()(1), -2.0f) << "still falling";

        ASSERT_EQ(Do(with(c.pin, "rest") + "; " + with(c.pin, "air")), "");
        const hkTransform restPose = rest->rigidBody->getTransform();
        const hkTransform airPose = air->rigidBody->getTransform();
        for (const NEModel* pinned : {rest, air})
        {
            const hkpMotion* motion = pinned->rigidBody->getMotion();
            EXPECT_EQ(pinned->physicsFixed, 1);
            if (c.fixedMotion)
            {
                EXPECT_EQ(motion->getType(), hkpMotion::MOTION_FIXED);
                EXPECT_EQ(pinned->rigidBody->getSimulationIsland(), NEPhysicsGlue::World()->m_fixedIsland);
            }
            else
            {
                hkMatrix3 inertiaInv;
                motion->getInertiaInvLocal(inertiaInv);
                EXPECT_EQ(motion->getMassInv(), 0.0f);
                for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(inertiaInv(axis, axis), 0.0f);
            }
        }

        ASSERT_EQ(Do("top = NEModelAdd('crate.xml'); NEObjectSetPosition(top, 0, 8, 0)"), "");
        NEModel* top = Model(Int("top"));
        Fall(3.0f);
        ExpectSamePose(rest->rigidBody, restPose, "resting");
        ExpectSamePose(air->rigidBody, airPose, "caught in mid-fall");
        EXPECT_NEAR(air->position.y, airPose.getTranslation()(1) * 10.0f - air->bodyOffset.y, 1e-3f);
        EXPECT_GT(top->rigidBody->getPosition()(1), restY + 0.1f)
            << "the dropped crate lies on the pinned one";

        // Let go: the caught body falls to the floor with the mass it was made with; the resting one,
        // pushed into the floor at once, stays on it.
        ASSERT_EQ(Do("NEPhysicsSetFixed(air, false); NEPhysicsSetFixed(rest, false); NEPhysicsPush(rest, 0, "
                     "-20, 0)"),
                  "");
        EXPECT_EQ(air->physicsFixed, 0);
        EXPECT_NE(air->rigidBody->getMotion()->getType(), hkpMotion::MOTION_FIXED);
        EXPECT_FLOAT_EQ(air->rigidBody->getMass(), 2.0f);
        hkMatrix3 made, restored;
        top->rigidBody->getMotion()->getInertiaInvLocal(made);
        air->rigidBody->getMotion()->getInertiaInvLocal(restored);
        for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(restored(axis, axis), made(axis, axis));
        Fall(4.0f);
        EXPECT_NEAR(air->rigidBody->getPosition()(1), restY, 0.1f);
        EXPECT_NEAR(air->position.y, air->rigidBody->getPosition()(1) * 10.0f - air->bodyOffset.y, 1e-3f);
        EXPECT_NEAR(rest->rigidBody->getPosition()(1), restY, 0.1f);
        for (const NEModel* model : {rest, air, top})
            for (int axis = 0; axis < 3; ++axis) EXPECT_TRUE(std::isfinite(model->position[axis]));

        ASSERT_EQ(Do("NEObjectDelete(f); NEObjectDelete(rest); NEObjectDelete(air); NEObjectDelete(top)"),
                  "");
        ASSERT_EQ(NEPhysicsGlue::EntityCount(), 0);
    }
}

// Crates dropped flat onto a flat floor land flat and unturned, and stay below where they fell, resting on
// the floor: a crate 10 units wide (a box body of half extent 0.5 and convex radius 0.05) with the engine's
// restitution, dropped 20, 50 and 100 units onto a fixed box 1,200 units wide and onto a floor made of a
// mesh of one object centred at its origin. Each case has its own game.
struct CrateDrop
{
    bool meshFloor;
    float height; // of the crate's bottom above the floor's top, engine units
};

std::string NameOf(const CrateDrop& drop)
{
    return std::string(drop.meshFloor ? "Mesh" : "Box") + "FloorFrom" +
           std::to_string(static_cast<int>(drop.height));
}

void PrintTo(const CrateDrop& drop, std::ostream* os)
{
    *os << NameOf(drop);
}

class CrateDropTest : public PhysicsFallTest, public ::testing::WithParamInterface<CrateDrop>
{
protected:
    void SetUp() override
    {
        PhysicsFallTest::SetUp();
        NEPanelMeshOptions crate;
        crate.heights = {-5.0f, 5.0f};
        crate.halfSize = 5.0f;
        WritePanels("crate10", crate, "<physics mass=\"2\" shape=\"box\"/>");
        NEPanelMeshOptions floor;
        floor.halfSize = 600.0f;
        WritePanels("boxfloor", floor, "<physics shape=\"box\"/>");
        WritePanels("meshfloor", floor, "<physics shape=\"mesh\"/>");
    }
};

TEST_P(CrateDropTest, ACrateDroppedFlatRestsOnTheFloorBelowWhereItFell)
{
    const CrateDrop drop = GetParam();
    ASSERT_EQ(Do(std::string("f = NEModelAdd('") + (drop.meshFloor ? "meshfloor" : "boxfloor") + ".xml')"),
              "");
    NEModel* floor = Model(Int("f"));
    ASSERT_NE(floor->rigidBody, nullptr);
    // The floor's top in physics units: the box's half height (its smallest, 0.1) and convex radius, or
    // the mesh's triangles and their radius.
    float top = hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
    if (!drop.meshFloor)
    {
        const auto* box = static_cast<const hkpBoxShape*>(floor->rigidBody->getCollidable()->getShape());
        top = box->getHalfExtents()(1) + box->getRadius();
    }
    const float x = 3.0f, z = -7.0f;
    const float halfHeight = 5.0f + 10.0f * hkpTriangleShape::DEFAULT_CONVEX_RADIUS;
    const float y = 10.0f * top + halfHeight + drop.height;
    ASSERT_EQ(Do("m = NEModelAdd('crate10.xml'); NEObjectSetPosition(m, " + std::to_string(x) + ", " +
                 std::to_string(y) + ", " + std::to_string(z) + ")"),
              "");
    NEModel* crate = Model(Int("m"));
    ASSERT_NE(crate->rigidBody, nullptr);
    Fall(6.0f);
    EXPECT_NEAR(crate->position.x, x, 0.1f);
    EXPECT_NEAR(crate->position.z, z, 0.1f);
    EXPECT_NEAR(crate->position.y, 10.0f * top + halfHeight, 0.1f) << "resting on the floor";
    EXPECT_LT(crate->rigidBody->getRotation().getAngle(), 0.02f) << "turned as it was dropped (unturned)";
    EXPECT_LT(crate->rigidBody->getLinearVelocity().length3(), 0.05f);
    EXPECT_LT(crate->rigidBody->getAngularVelocity().length3(), 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Floors, CrateDropTest,
                         ::testing::Values(CrateDrop{false, 20.0f}, CrateDrop{false, 50.0f},
                                           CrateDrop{false, 100.0f}, CrateDrop{true, 20.0f},
                                           CrateDrop{true, 50.0f}, CrateDrop{true, 100.0f}),
                         [](const ::testing::TestParamInfo<CrateDrop>& info) { return NameOf(info.param); });

} // namespace

/*
 * Checks models, sub-models, billboards and the camera's visibility test against a live scene
 * graph, without drawing a real scene. The fixture builds one mesh object on the test's own
 * storage and puts one camera in the scene, and the tests hang sub-models on that shared mesh and
 * change its fields to steer the outcome. Transforms become current either by a direct Update or
 * by running the update list from the active root, so each test does one of these before it reads
 * world values. The later tests cover what happens to nodes and dummies when a pool moves its
 * models, the copying of materials and the scene dump.
 */
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "engine/NEDebugOutput.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NESubModel.h"
#include "render/NERenderDevice.h"
#include "tests/support/NESceneFixture.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

void ExpectVectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A mesh of one object whose file object has bounds of radius 2, and the device record with a camera
// that sees the frustum of the identity (-1 <= x, y <= 1, 0 <= z <= 1).
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NERenderDevice::Create(800, 600);
        fileObject.name = "Board";
        fileObject.bounds.radius = 2.0f;
        mesh.name = "Models\\Board.xml";
        mesh.objects.Grow(1);
        mesh.objects.Append(NEMeshObject());
        mesh.objects[0].fileObject = &fileObject;
        camera = scene.Add<NECamera>();
        camera->SetProjection(90, 1.0f, 100.0f);
        camera->Update();
        // The planes come from the identity given here and not from the projection set above, so
        // the tests can compare world positions with the bounds directly.
        camera->ExtractFrustumPlanes(D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    }
    void TearDown() override { NERenderDevice::Destroy(); }

    NESubModel* AddSubModel(bool billboard)
    {
        // The flag lives in the shared mesh object, so it applies to every sub-model that points
        // there, not just the new one.
        mesh.objects[0].billboard = billboard ? 1 : 0;
        NESubModel* subModel = scene.Add<NESubModel>();
        // This points into the array's storage, so mesh.objects must not grow while a sub-model is
        // in use.
        subModel->meshObject = &mesh.objects[0];
        subModel->mesh = &mesh;
        return subModel;
    }

    // Members are destroyed in reverse order, so the clock outlives the scene.
    NEDrivenEngineClock clock;
    NESceneGraphScope scene;
    NEMeshFileObject fileObject;
    NEMesh mesh;
    NECamera* camera = nullptr;
};

TEST_F(ModelTest, EachKindReportsItsTypeAndAModelStartsVisibleAndCollidable)
{
    NEModel model;
    EXPECT_EQ(model.GetType(), NEObject::kTypeModel);
    EXPECT_EQ(NESubModel().GetType(), NEObject::kTypeSubModel);
    EXPECT_EQ(model::NEDummy().GetType(), NEObject::kTypeDummy);
    EXPECT_EQ(camera->GetType(), NEObject::kTypeCamera);
    EXPECT_EQ(model.visible, 1);
    EXPECT_EQ(model.collide, 1);
    EXPECT_EQ(model.particleLimit, 0);
    EXPECT_EQ(model.particlePass, -1);
    EXPECT_EQ(model.firstFrame, 0);
    EXPECT_EQ(model.lastFrame, 1);
    EXPECT_STREQ(model.MeshName(), "");

    // The wireframe drawing only brings the model up to date.
    model.SetPosition(D3DXVECTOR3(1, 2, 3));
    model.DrawWireframe(true, true, true);
    EXPECT_EQ(model.worldPosition, D3DXVECTOR3(1, 2, 3));
}

TEST_F(ModelTest, ABillboardSubModelFacesTheCurrentCameraAboutTheVerticalAxis)
{
    NESubModel* board = AddSubModel(true);
    board->SetPosition(D3DXVECTOR3(0, 1, 0));
    board->SetRotation(D3DXVECTOR3(0.4f, 0.3f, 0.2f));

    // No current camera: the sub-model keeps its own rotation.
    board->Update();
    D3DXMATRIX own;
    // The library takes yaw, pitch, roll, so the angles (0.4, 0.3, 0.2) go in as y, x, z.
    D3DXMatrixRotationYawPitchRoll(&own, 0.3f, 0.4f, 0.2f);
    EXPECT_NEAR(board->worldMatrix._11, own._11, 1e-6f);

    NERenderDevice::Instance()->camera = camera;
    struct Case
    {
        D3DXVECTOR3 cameraAt;
        D3DXVECTOR3 facing;
    };
    // Only the horizontal offset from the board at (0, 1, 0) counts: a camera at (0, 30, -5) gives
    // (0, 0, -5), hence a facing of (0, 0, -1). The last case has no horizontal offset and expects
    // the facing of the case before it, so the order of the rows matters.
    const Case cases[] = {
        {{0, 30, -5}, {0, 0, -1}},
        {{-3, -40, 0}, {-1, 0, 0}},
        {{0, 90, 0}, {-1, 0, 0}}, // straight above: the previous turn stays
    };
    for (const Case& c : cases)
    {
        camera->SetPosition(c.cameraAt);
        // The camera is brought up to date first, so the result does not depend on the order in
        // which the pass visits the two objects.
        camera->Update();
        ObjectUpdateList::Run(ObjectUpdateList::ActiveRoot());
        SCOPED_TRACE(testing::Message() << c.cameraAt.y);
        ExpectVectorNear(board->forward, c.facing);
        ExpectVectorNear(board->up, D3DXVECTOR3(0, -1, 0));
        ExpectVectorNear(board->worldPosition, D3DXVECTOR3(0, 1, 0));
        for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan(board->worldMatrix.m[i / 4][i % 4]));
    }
    // A billboard never rests: each turn wakes it.
    clock.Advance(30.0);
    ObjectUpdateList::Run(ObjectUpdateList::ActiveRoot());
    EXPECT_EQ(board->sceneNode->owner, ObjectUpdateList::ActiveRoot());

    // A sub-model that is not a billboard keeps its rotation.
    mesh.objects[0].billboard = 0;
    board->SetRotation(D3DXVECTOR3(0.4f, 0.3f, 0.2f));
    board->Update();
    EXPECT_NEAR(board->worldMatrix._11, own._11, 1e-6f);
    NERenderDevice::Instance()->camera = nullptr;
}

TEST_F(ModelTest, ASubModelIsVisibleByItsBoundsRadiusPlusTheDecalExtent)
{
    NEModel model;
    model.mesh = &mesh;
    NESubModel* subModel = AddSubModel(false);
    // y = 0 and z = 0.5 lie inside the other planes, so the right plane at x = 1 alone decides.
    subModel->SetPosition(D3DXVECTOR3(4, 0, 0.5f)); // 3 beyond the right plane
    subModel->Update();
    EXPECT_EQ(subModel->BoundsRadius(), 2.0f);
    EXPECT_FALSE(camera->IsModelVisible(*subModel, model));
    // 2 + 1 just reaches the distance of 3, and touching counts as visible; 2 + 0.75 below falls
    // short.
    mesh.SetDecalSize(1.0f, 0.5f); // larger extent 1
    EXPECT_TRUE(camera->IsModelVisible(*subModel, model));
    mesh.decalSize[0] = 0.75f;
    EXPECT_FALSE(camera->IsModelVisible(*subModel, model));
    // Without a mesh object the radius is the decal extent alone.
    subModel->meshObject = nullptr;
    EXPECT_EQ(subModel->BoundsRadius(), 0.0f);
    mesh.decalSize[0] = 3.0f;
    EXPECT_TRUE(camera->IsModelVisible(*subModel, model));
}

TEST_F(ModelTest, ModelsMovedByPoolGrowthKeepTheirDummiesWhereTheyAre)
{
    NEArray<NEModel> pool(1);
    pool.Grow(1);
    pool.count = pool.capacity;
    NEModel& model = pool[0];
    model.active = 1;
    model.AttachSceneNode();
    model.dummies.Grow(2);
    model.dummies.count = 2;
    for (model::NEDummy& dummy : model.dummies)
    {
        dummy.active = 1;
        dummy.AttachSceneNode();
        // Attaching puts a node under the active root, so each dummy has to be hung under its
        // model afterwards.
        dummy.sceneNode->MoveUnder(model.sceneNode);
    }
    model.subObjects.Append(NEModelSubObject{3, 17, nullptr});
    model::NEDummy* firstDummy = &model.dummies[0];

    // The records move to new storage here, so the reference taken before is stale and the checks
    // go through a new one. The dummies' array must be handed over rather than copied, or the
    // address kept above would no longer match.
    pool.Grow(1);
    pool.count = pool.capacity;
    NEModel& moved = pool[0];
    EXPECT_EQ(&moved.dummies[0], firstDummy);
    EXPECT_EQ(firstDummy->sceneNode->owner, moved.sceneNode);
    // The node points back at its record, so a move has to redirect it.
    EXPECT_EQ(moved.sceneNode->object, &moved);
    EXPECT_EQ(moved.subObjects.Count(), 1);
    EXPECT_EQ(moved.subObjects[0].id, 17);
    EXPECT_EQ(pool[1].dummies.Count(), 0);

    // Moving the model moves its dummies with it.
    moved.SetPosition(D3DXVECTOR3(0, 0, 5));
    firstDummy->SetPosition(D3DXVECTOR3(1, 0, 0));
    ObjectUpdateList::Run(ObjectUpdateList::ActiveRoot());
    EXPECT_EQ(firstDummy->worldPosition, D3DXVECTOR3(1, 0, 5));

    // The model's destruction takes its dummies' nodes along.
    pool.Free();
    EXPECT_EQ(ObjectUpdateList::ActiveRoot()->children.Count(), 1); // the camera
}

TEST_F(ModelTest, AModelCopiesTheUniqueParametersOfEachMaterial)
{
    NEMesh source;
    source.materials.Grow(2);
    source.materials.count = 2;
    MeshMaterialRecord record;
    record.kind = MeshMaterialRecord::kFloat2;
    record.value2[0] = 0.5f;
    record.value2[1] = 2.0f;
    source.materials[0].uniqueParams.Append(record);
    // The same record also goes in as a shared parameter, so copying both lists would give a count
    // of 2 instead of 1.
    source.materials[0].sharedParams.Append(record);
    NEModel model;
    model.CopyMaterials(source);
    ASSERT_EQ(model.materials.Count(), 2);
    ASSERT_EQ(model.materials[0].params.Count(), 1);
    EXPECT_EQ(model.materials[0].params[0].value2[1], 2.0f);
    EXPECT_EQ(model.materials[1].params.Count(), 0);
    // The copy is the model's own.
    model.materials[0].params[0].value2[1] = 7.0f;
    EXPECT_EQ(source.materials[0].uniqueParams[0].value2[1], 2.0f);
}

TEST_F(ModelTest, TheDumpNamesAModelsMesh)
{
    NESceneLog log;
    NEModel* model = scene.Add<NEModel>();
    model->id = 12;
    model->mesh = &mesh;
    scene.Add<NESubModel>(); // other kinds write nothing
    camera->id = 1;
    ObjectUpdateList::DumpActiveNodes();
    // The count of 3 includes the sub-model although it has no line of its own.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[SceneGraph] Active Nodes 3 :", "[x] Camera ID : 1",
                                                     "[x] Model ID : 12 MODEL : Models\\Board.xml"}));
}

} // namespace

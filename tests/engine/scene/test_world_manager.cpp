// The world manager's pools and id table as scripts drive them in a started engine: growth with its
// log lines, pointers into moved pools, ids freed and reused, deletion of everything a model holds.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "assets/NETextureContainer.h"
#include "engine/NEEngine.h"
#include "engine/scene/NESceneNode.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"
#include "tests/support/NEWorldGame.h"
#include "tools/NETextureTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

constexpr const char* kWorldPrefix = "[World]";

class WorldManagerTest : public NEWorldFixture
{
protected:
    void SetUp() override
    {
        NEWorldFixture::SetUp();
        // Two panels (objects 0 and 1) and one dummy: four ids per model.
        NEPanelMeshOptions stack;
        stack.heights = {0.0f, 0.5f};
        stack.dummies = 1;
        WritePanels("stack", stack);
        NEPanelMeshOptions panel;
        panel.dummies = 1;
        WritePanels("panel", panel);
        ASSERT_TRUE(StartWorld());
        NewLog();
    }

    // The world manager's lines logged since the last call.
    Lines WorldLines()
    {
        Lines lines;
        for (const std::string& line : NewLog())
            if (line.rfind(kWorldPrefix, 0) == 0) lines.push_back(line);
        return lines;
    }

    static bool InUse(int id) { return World()->IdTable()[id].inUse != 0; }
};

TEST_F(WorldManagerTest, TheThirdCameraGrowsThePoolAndTheCurrentCameraStaysCurrent)
{
    ASSERT_EQ(Do("a = NECameraAdd(60, 1, 100); b = NECameraAdd(45, 2, 200); NEEngineSetCamera(b)"), "");
    EXPECT_EQ(NERenderDevice::Instance()->camera, World()->GetCamera(Int("b")));
    EXPECT_EQ(WorldLines(), Lines{});

    ASSERT_EQ(Do("c = NECameraAdd(90, 1, 10)"), "");
    EXPECT_EQ(WorldLines(), Lines{"[World] Out of CAMERA memory, expanding from 2 to 4"});
    EXPECT_EQ(World()->Cameras().Count(), 4);
    NECamera* current = NERenderDevice::Instance()->camera;
    ASSERT_EQ(current, World()->GetCamera(Int("b")));
    EXPECT_EQ(current->id, Int("b"));
    EXPECT_EQ(current->fov, 45);
    EXPECT_EQ(current->farDistance, 200.0f);
    EXPECT_EQ(current->sceneNode->object, current);
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(World()->GetCamera(Int(name))->sceneNode->object, World()->GetCamera(Int(name))) << name;
    RunFrames(2);

    // A deleted camera is not drawn from, and the scene has no camera until a script sets one.
    ASSERT_EQ(Do("NEObjectDelete(b)"), "");
    EXPECT_EQ(NERenderDevice::Instance()->camera, nullptr);
    RunFrames(1);
}

TEST_F(WorldManagerTest, ThreeHundredModelsWithDummiesGrowEveryPoolMoveAndGo)
{
    ASSERT_EQ(Do("models = {}\n"
                 "for i = 1, 300 do\n"
                 "  local id, node, subs, dummies = NEModelAdd('stack.xml')\n"
                 "  models[i] = {id = id, dummy = dummies[1].handle, sub = subs[2].handle}\n"
                 "end"),
              "");
    EXPECT_EQ(WorldLines(), (Lines{"[World] Out of OBJECT memory, expanding from 100 to 200",
                                   "[World] Out of ITEM memory, expanding from 500 to 1000",
                                   "[World] Out of MODEL memory, expanding from 150 to 300",
                                   "[World] Out of SUBMODEL memory, expanding from 300 to 600",
                                   "[World] Out of OBJECT memory, expanding from 200 to 300",
                                   "[World] Out of ITEM memory, expanding from 1000 to 1500"}));
    EXPECT_EQ(Mesh("stack.xml")->refCount, 300);
    EXPECT_EQ(RenderPath()->ModelIds().Count(), 300);

    // Every pointer into a moved pool names the record of its id.
    for (const NEModel& model : World()->Models())
    {
        ASSERT_TRUE(model.active);
        EXPECT_EQ(World()->GetModel(model.id), &model);
        EXPECT_EQ(model.sceneNode->object, &model);
        ASSERT_EQ(model.subObjects.Count(), 2);
        for (const NEModelSubObject& entry : model.subObjects)
        {
            EXPECT_EQ(entry.subModel, World()->GetSubModel(entry.id));
            EXPECT_EQ(entry.subModel->sceneNode->owner, model.sceneNode);
        }
        ASSERT_EQ(model.dummies.Count(), 1);
        EXPECT_EQ(World()->GetObject(model.dummies[0].id), &model.dummies[0]);
        EXPECT_EQ(model.dummies[0].sceneNode->owner, model.sceneNode);
    }

    ASSERT_EQ(Do("for i, m in ipairs(models) do\n"
                 "  NEObjectSetPosition(m.id, 3 * i, 0, -i)\n"
                 "  NEObjectSetRotation(m.id, 0, 0.01 * i, 0)\n"
                 "end"),
              "");
    RunFrames(2);
    for (int i : {1, 150, 151, 300})
    {
        const std::string model = "models[" + std::to_string(i) + "]";
        ExpectNumbers("NEObjectGetWorldPosition(" + model + ".dummy)", {3.0 * i, 2.0, -1.0 * i}, 1e-4);
        ExpectNumbers("NEObjectGetWorldPosition(" + model + ".sub)", {3.0 * i, 0.0, -1.0 * i}, 1e-4);
    }

    ASSERT_EQ(Do("for _, m in ipairs(models) do NEObjectDelete(m.id) end"), "");
    for (const NEWorldManager::IdEntry& entry : World()->IdTable()) EXPECT_FALSE(entry.inUse);
    for (const NEWorldManager::ObjectEntry& entry : World()->ObjectTable()) EXPECT_FALSE(entry.inUse);
    for (const NESubModel& subModel : World()->SubModels()) EXPECT_FALSE(subModel.active);
    EXPECT_EQ(RenderPath()->ModelIds().Count(), 0);
    EXPECT_EQ(Mesh("stack.xml")->refCount, 0);
    RunFrames(1);
    EXPECT_EQ(Mesh("stack.xml"), nullptr); // purged once nothing uses it

    // The records are reused without growing anything.
    ASSERT_EQ(Do("again = NEModelAdd('stack.xml')"), "");
    EXPECT_EQ(Int("again"), 0);
    EXPECT_EQ(World()->GetModel(0), &World()->Models()[0]);
    EXPECT_EQ(WorldLines(), Lines{});
}

// The light and decal pools grow by their own steps (20 and 200) with their own lines, and the records
// that moved stay where their ids point.
TEST_F(WorldManagerTest, LightsAndDecalsGrowTheirPoolsByTheirSteps)
{
    ASSERT_EQ(Do("lights = {}\n"
                 "for i = 1, 21 do lights[i] = NELightAdd(i % 2) end"),
              "");
    EXPECT_EQ(WorldLines(), Lines{"[World] Out of LIGHT memory, expanding from 20 to 40"});
    EXPECT_EQ(World()->Lights().Count(), 40);
    EXPECT_EQ(World()->PointLights().Count() + World()->SpotLights().Count(), 21);
    for (int i : {1, 20, 21})
    {
        const int id = Int("lights[" + std::to_string(i) + "]");
        EXPECT_EQ(World()->GetLight(id), &World()->Lights()[i - 1]) << i;
        EXPECT_EQ(World()->GetLight(id)->sceneNode->object, World()->GetLight(id)) << i;
    }

    ASSERT_EQ(Do("decals = {}\n"
                 "for i = 1, 201 do decals[i] = NEDecalAdd('panel.xml') end"),
              "");
    const Lines grown = WorldLines();
    EXPECT_EQ(
        std::count(grown.begin(), grown.end(), "[World] Out of DECAL memory, expanding from 200 to 400"), 1);
    EXPECT_EQ(World()->Decals().Count(), 400);
    for (int i : {1, 200, 201})
    {
        const int id = Int("decals[" + std::to_string(i) + "]");
        EXPECT_EQ(World()->GetObject(id), &World()->Decals()[i - 1]) << i;
    }
    RunFrames(1);
}

// With purging off, unused meshes and textures stay across frames; switching physics on purges both
// banks in the same call, before any frame runs.
TEST_F(WorldManagerTest, SwitchingPhysicsOnPurgesTheBanksAtOnce)
{
    const std::vector<uint8_t> dds =
        NEMakeDDS({NEPicture(8, 4, 0xFF336699)}, D3DFMT_A8R8G8B8, false, nullptr);
    const std::vector<uint8_t> packed = NETextureContainer::Pack(dds, dds.size() / 3);
    std::string textureFolder = NETextureBank::Instance()->TextureFolder();
    std::replace(textureFolder.begin(), textureFolder.end(), '\\', '/');
    folder.Write(textureFolder + "Wood.ddc", std::string(packed.begin(), packed.end()));
    NETextureBank* textures = NETextureBank::Instance();
    const int texturesBefore = textures->TextureCount();

    ASSERT_EQ(Do("NEEnginePhysicsEnabled(false); m = NEModelAdd('panel.xml'); NEObjectDelete(m)"), "");
    NE2DTexture* wood = textures->GetTexture("Wood.dds");
    ASSERT_NE(wood, nullptr);
    wood->ReleaseReference();
    RunFrames(2);
    ASSERT_NE(Mesh("panel.xml"), nullptr) << "kept while purging is off";
    ASSERT_EQ(textures->TextureCount(), texturesBefore + 1);

    ASSERT_EQ(Do("NEEnginePhysicsEnabled(true)"), "");
    EXPECT_EQ(Mesh("panel.xml"), nullptr);
    EXPECT_EQ(textures->TextureCount(), texturesBefore);
}

TEST_F(WorldManagerTest, DeletedIdsAndRecordsAreTakenAgainLowestFirst)
{
    // Model 0, its sub-model 1 and dummy 2; camera 3.
    ASSERT_EQ(Do("m, _, subs, dummies = NEModelAdd('panel.xml'); c = NECameraAdd(60, 1, 100)"), "");
    EXPECT_EQ(Numbers("m, subs[1].handle, dummies[1].handle, c"), (std::vector<double>{0, 1, 2, 3}));
    const NEModel* record = World()->GetModel(0);

    ASSERT_EQ(Do("NEObjectDelete(m)"), "");
    for (int id : {0, 1, 2}) EXPECT_FALSE(InUse(id)) << id;
    EXPECT_FALSE(record->active);
    EXPECT_TRUE(InUse(3));

    // A light takes the lowest free id; a model takes the free model record again.
    ASSERT_EQ(Do("l = NELightAdd(0); m2, _, subs2, dummies2 = NEModelAdd('panel.xml')"), "");
    EXPECT_EQ(Numbers("l, m2, subs2[1].handle, dummies2[1].handle"), (std::vector<double>{0, 1, 2, 4}));
    EXPECT_EQ(World()->GetModel(1), record);
    EXPECT_EQ(World()->GetLight(0), &World()->Lights()[0]);
    EXPECT_EQ(World()->IdTable()[2].poolType, NEWorldManager::kPoolSubModel);
    EXPECT_EQ(World()->IdTable()[4].poolType, NEWorldManager::kPoolObject);
}

TEST_F(WorldManagerTest, ASecondDeleteOfAnIdIsIgnored)
{
    ASSERT_EQ(Do("a = NEModelAdd('panel.xml'); b = NEModelAdd('panel.xml')"), "");
    NEMesh* mesh = Mesh("panel.xml");
    EXPECT_EQ(mesh->refCount, 2);
    ASSERT_EQ(Do("NEObjectDelete(a); NEObjectDelete(a); NEObjectDelete(a)"), "");
    EXPECT_EQ(mesh->refCount, 1);
    EXPECT_EQ(RenderPath()->ModelIds().Count(), 1);
    const NEModel* other = World()->GetModel(Int("b"));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->subObjects[0].subModel->active);
    RunFrames(1);
    EXPECT_EQ(Mesh("panel.xml"), mesh); // still in use: not purged

    // Deleting ids that never named anything changes nothing either.
    ASSERT_EQ(Do("for _, id in ipairs({-1, 499, 500, 1e12, 0 / 0}) do NEObjectDelete(id) end"), "");
    EXPECT_EQ(mesh->refCount, 1);
}

TEST_F(WorldManagerTest, AModelReleasesOnlyTheSubObjectsItStillOwns)
{
    // The model's sub-model is deleted on its own and its id goes to a light; deleting the model
    // afterwards leaves the light alone.
    ASSERT_EQ(Do("m, _, subs, dummies = NEModelAdd('panel.xml')\n"
                 "NEObjectDelete(subs[1].handle); NEObjectDelete(dummies[1].handle)\n"
                 "l = NELightAdd(0); k = NELightAdd(1)\n"
                 "NEObjectDelete(m)"),
              "");
    EXPECT_EQ(Numbers("l, k"), Numbers("subs[1].handle, dummies[1].handle"));
    EXPECT_TRUE(InUse(Int("l")));
    EXPECT_TRUE(InUse(Int("k")));
    EXPECT_TRUE(World()->GetLight(Int("l"))->active);
    EXPECT_EQ(World()->PointLights().Count(), 1);
    EXPECT_EQ(World()->SpotLights().Count(), 1);
    RunFrames(1);
}

TEST_F(WorldManagerTest, AModelDeletedTakesItsNodeOutOfTheSceneAndLetsItsChildrenStay)
{
    // Id 0 stands for the root as a parent: the model is made second.
    ASSERT_EQ(
        Do("l = NELightAdd(5); m = NEModelAdd('panel.xml'); c = NECameraAdd(60, 1, 100); NENodeChange(c, m)\n"
           "NEObjectSetPosition(m, 5, 0, 0); NEObjectSetPosition(c, 0, 1, 0)"),
        "");
    EXPECT_EQ(Numbers("NEObjectGetWorldPosition(c)"), (std::vector<double>{5, 1, 0}));
    const NESceneNode* modelNode = World()->GetModel(Int("m"))->sceneNode;
    NESceneNode* cameraNode = World()->GetCamera(Int("c"))->sceneNode;
    ASSERT_EQ(cameraNode->owner, modelNode);

    ASSERT_EQ(Do("NEObjectDelete(m)"), "");
    EXPECT_EQ(modelNode->owner, nullptr);
    EXPECT_EQ(modelNode->children.Count(), 0);
    EXPECT_EQ(cameraNode->owner, ObjectUpdateList::ActiveRoot());
    // Without the model the camera stands where its own position puts it.
    EXPECT_EQ(Numbers("NEObjectGetWorldPosition(c)"), (std::vector<double>{0, 1, 0}));
    RunFrames(1);
}

TEST_F(WorldManagerTest, SlotsAreNamedOnceAndFoundByName)
{
    EXPECT_EQ(Eval("NESlotAdd('crates'), NESlotAdd('doors'), NESlotAdd('crates'), NESlotAdd('')"),
              "0, 1, 0, 2");
    EXPECT_EQ(World()->FindSlot("doors"), 1);
    EXPECT_EQ(World()->FindSlot("windows"), 0);
    EXPECT_EQ(NewLog(), Lines{"[World] Slot windows not defined. See SlotManager.."});
}

} // namespace

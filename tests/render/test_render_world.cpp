// The render paths over the world manager's models, cameras and lights in a started engine: the draw
// items follow the model list, a deleted model leaves the next frame's items, and lights reach the
// forward effects.
#include "engine/NEApplication.h"
#include "engine/NEEngine.h"
#include "engine/scene/NEWorldManager.h"
#include "platform/NED3D9Test.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"
#include "tests/support/NERenderScene.h"
#include "tests/support/NEWorldGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class RenderWorldTest : public NEWorldFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    int Draws() const { return static_cast<int>(NED3D9Test::CallsNamed("DrawIndexedPrimitive").size()); }
};

// Three panels in view: each adds its one item; the frame draws them in the pre-pass and the opaque
// pass; deleting one marks the list changed and the next frame rebuilds the items from the others.
TEST_P(RenderWorldTest, DrawItemsFollowTheWorldManagersModels)
{
    settings.renderer = GetParam();
    WritePanels("panel", {});
    ASSERT_TRUE(StartWorld());
    NEWorldManager* world = World();
    const int camera = world->AddCamera(60, 1.0f, 1000.0f);
    NERenderDevice::Instance()->camera = world->GetCamera(camera);
    std::vector<int> models;
    for (int i = 0; i < 3; ++i)
    {
        models.push_back(world->AddModel("panel.xml"));
        world->GetModel(models.back())->SetPosition(D3DXVECTOR3(float(i) - 1.0f, -2.0f, 10.0f));
    }
    NERenderManager* path = NEEngine::Instance()->RenderPath();
    EXPECT_EQ(path->ModelIds().Count(), 3);
    EXPECT_TRUE(path->QueueDirty());
    NED3D9Test::ClearCalls();
    RunFrames(1);
    EXPECT_FALSE(path->QueueDirty());
    EXPECT_EQ(path->DrawItems().Count(), 3);
    EXPECT_EQ(path->OpaqueByDistance().Count(), 3);
    // Deferred: the pre-pass and the geometry pass; the others: the pre-pass and the opaque pass.
    EXPECT_EQ(Draws(), 6);

    world->DeleteObject(models[1]);
    EXPECT_TRUE(path->QueueDirty());
    NED3D9Test::ClearCalls();
    RunFrames(1);
    EXPECT_EQ(path->DrawItems().Count(), 2);
    EXPECT_EQ(Draws(), 4);
    for (const NEDrawItem& item : path->DrawItems()) EXPECT_NE(item.model->id, models[1]);
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderWorldTest, ::testing::Values("low", "forward", "deferred"),
                         [](const auto& info) { return std::string(info.param); });

// The forward path takes the world manager's lights each frame: a light added, moved out of range or
// disabled changes the pass of the next frame.
TEST_F(RenderWorldTest, TheForwardPathTakesTheWorldManagersLightsEachFrame)
{
    settings.renderer = "forward";
    WritePanels("panel", {});
    NED3D9Test::DeclareEffect("Model.fxc", {{"Light[0]", "Light[1]"}, {}, {}, ""});
    ASSERT_TRUE(StartWorld());
    NEWorldManager* world = World();
    NERenderDevice::Instance()->camera = world->GetCamera(world->AddCamera(60, 1.0f, 1000.0f));
    world->GetModel(world->AddModel("panel.xml"))->SetPosition(D3DXVECTOR3(0, -2, 10));
    const int light = world->AddLight(NEWorldManager::kLightKindA);
    world->GetLight(light)->range = 5.0f;
    world->GetLight(light)->SetPosition(D3DXVECTOR3(0, 0, 10));
    auto pass = [&]
    {
        NED3D9Test::ClearCalls();
        RunFrames(1);
        const std::vector<std::string> passes = NEFrameTrace({"BeginPass"});
        return passes.empty() ? std::string() : passes.back();
    };
    EXPECT_EQ(pass(), "Model.fxc: BeginPass(1)");
    world->GetLight(light)->SetPosition(D3DXVECTOR3(0, 0, 100));
    EXPECT_EQ(pass(), "Model.fxc: BeginPass(0)");
    world->GetLight(light)->SetPosition(D3DXVECTOR3(0, 0, 10));
    world->GetLight(light)->enabled = 0;
    EXPECT_EQ(pass(), "Model.fxc: BeginPass(0)");
}

} // namespace

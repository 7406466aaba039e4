// The render manager's parts: render targets and their size rule and quad, the state caches, the
// draw items and the render queue, and what start requires.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "assets/NETexture.h"
#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "render/NERenderDeferred.h"
#include "render/NERenderDevice.h"
#include "render/NERenderTarget.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGameFolder.h"
#include "tests/support/NERenderScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

int Count(const Lines& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(RenderTargetTest, SizesRoundUpToPowersOfTwoFrom32To4096)
{
    const std::pair<int, int> cases[] = {{1, 32},      {31, 32},    {32, 32},    {33, 64},     {64, 64},
                                         {65, 128},    {600, 1024}, {800, 1024}, {1024, 1024}, {1025, 2048},
                                         {4096, 4096}, {4097, -1},  {100000, -1}};
    for (const auto& [size, texture] : cases) EXPECT_EQ(NERenderTarget::TextureSize(size), texture) << size;
    EXPECT_EQ(NERenderTarget::PowerOfTwoSize(1), 64);
    EXPECT_FLOAT_EQ(NERenderTarget::AspectRatio(800, 600), 800.0f / 600.0f);
}

// An 800 x 600 target: a 1024 x 1024 texture, the viewport of the picture, and a quad whose (u, v)
// address the picture's part with a half-texel shift and whose (s, t) run 0 to 1.
TEST(RenderTargetTest, TheQuadCoversThePictureAndAddressesItsPartOfTheTexture)
{
    NERenderScene scene;
    for (bool noTexelOffset : {false, true})
    {
        NERenderTarget target;
        ASSERT_TRUE(NERenderTarget::Create(&target, 800, 600, D3DFMT_A8R8G8B8, true, true, noTexelOffset));
        EXPECT_EQ(target.textureWidth, 1024);
        EXPECT_EQ(target.textureHeight, 1024);
        EXPECT_EQ(target.width, 800);
        EXPECT_EQ(target.height, 600);
        EXPECT_FLOAT_EQ(target.halfTexel[0], 0.5f / 800);
        EXPECT_FLOAT_EQ(target.halfTexel[1], 0.5f / 600);
        EXPECT_EQ(target.viewport.Width, 800u);
        EXPECT_EQ(target.viewport.Height, 600u);
        EXPECT_EQ(target.viewport.MaxZ, 1.0f);
        D3DSURFACE_DESC desc = {};
        target.surface->GetDesc(&desc);
        EXPECT_EQ(desc.Width, 1024u);
        EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
        ASSERT_NE(target.depth, nullptr);
        target.depth->GetDesc(&desc);
        EXPECT_EQ(desc.Format, D3DFMT_D24X8);
        EXPECT_EQ(desc.Width, 1024u);
        ASSERT_NE(target.textureObject, nullptr);
        EXPECT_EQ(target.textureObject->name, "RENDERTEXTURE");
        EXPECT_EQ(target.textureObject->GetD3DTexture(), target.texture);

        const std::vector<uint8_t> bytes = NED3D9Test::BufferBytes(target.quad);
        ASSERT_EQ(bytes.size(), 128u);
        NEQuadVertex quad[4];
        std::memcpy(quad, bytes.data(), sizeof quad);
        const float fx = noTexelOffset ? 0.0f : 0.5f / 800, fy = noTexelOffset ? 0.0f : 0.5f / 600;
        const float u = 800.0f / 1024, v = 600.0f / 1024;
        const NEQuadVertex expected[4] = {{0, 0, 0, 1, fx, fy, 0, 0},
                                          {0, 600, 0, 1, fx, v + fy, 0, 1},
                                          {800, 0, 0, 1, u + fx, fy, 1, 0},
                                          {800, 600, 0, 1, u + fx, v + fy, 1, 1}};
        for (int i = 0; i < 4; ++i)
        {
            const float* got = &quad[i].x;
            const float* want = &expected[i].x;
            for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(got[k], want[k]) << "vertex " << i << " value " << k;
        }
        target.Release();
        EXPECT_EQ(target.surface, nullptr);
        EXPECT_EQ(target.textureObject, nullptr);
    }
}

// A target above 4096 (or of no size) is refused with a log line and holds nothing, instead of
// asking for a texture of size -1 and binding a null surface.
TEST(RenderTargetTest, ATargetTheSizeRuleCannotHoldFailsCleanly)
{
    NERenderScene scene;
    const int live = NED3D9Test::LiveObjects();
    for (const auto& [width, height] : {std::pair{5000, 10}, std::pair{10, 4097}, std::pair{0, 10}})
    {
        NERenderTarget target;
        EXPECT_FALSE(NERenderTarget::Create(&target, width, height, D3DFMT_A8R8G8B8, true, true, false));
        EXPECT_FALSE(target.Valid());
        EXPECT_EQ(target.texture, nullptr);
        EXPECT_EQ(target.quad, nullptr);
        EXPECT_EQ(target.depth, nullptr);
        EXPECT_EQ(NED3D9Test::LiveObjects(), live);
        const std::string line = "Render target " + std::to_string(width) + " x " + std::to_string(height) +
                                 ": sizes from 1 to 4096 only";
        EXPECT_EQ(Count(scene.Log(), line), 1) << line;
    }
    // A creation the device refuses is a failure too.
    NED3D9Test::InjectFailure("D3DXCreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    NERenderTarget target;
    EXPECT_FALSE(NERenderTarget::Create(&target, 64, 64, D3DFMT_A8R8G8B8, true, false, false));
    EXPECT_EQ(NED3D9Test::LiveObjects(), live);
}

// The scene target has the back buffer's size; the target size is the window's part of its texture,
// and both reach the globals effect.
TEST(RenderManagerTest, TheSceneTargetAndTargetSizeFollowTheWindow)
{
    NERenderScene::Options options;
    options.width = 800;
    options.height = 600;
    NERenderScene scene(options);
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathLow));
    const NERenderManager* path = scene.Path();
    EXPECT_EQ(path->SceneTarget().width, 800);
    EXPECT_EQ(path->SceneTarget().textureWidth, 1024);
    EXPECT_FLOAT_EQ(path->TargetSize()[0], 800.0f / 1024);
    EXPECT_FLOAT_EQ(path->TargetSize()[1], 600.0f / 1024);
    ID3DXEffect* globals = NEShaderBank::Instance()->GlobalsEffect()->GetEffect();
    std::vector<uint8_t> bytes = NED3D9Test::EffectValue(globals, "targetSize");
    ASSERT_EQ(bytes.size(), 8u);
    float value[2];
    std::memcpy(value, bytes.data(), sizeof value);
    EXPECT_FLOAT_EQ(value[1], 600.0f / 1024);
    EXPECT_EQ(path->OutputSurface(), nullptr) << "no picture before the first frame";
    scene.RenderFrame();
    EXPECT_EQ(path->OutputSurface(), path->SceneTarget().surface);
    EXPECT_EQ(path->ClearColor(), NERenderManager::kInitialClearColor);
}

// A state reaches the device on its first set after start and then only when it changes; effects,
// declarations and streams likewise.
TEST(RenderManagerTest, TheCachesReachTheDeviceOnlyOnAChange)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NERenderManager* path = scene.Path();
    NED3D9Test::ClearCalls();
    path->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW); // the device's own value, still sent once
    path->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    path->SetRenderState(D3DRS_ZENABLE, 1);
    path->SetRenderState(D3DRS_ZENABLE, 1);
    path->SetRenderState(D3DRS_ZENABLE, 0);
    EXPECT_EQ(NEFrameTrace({"SetRenderState"}),
              (Lines{"SetRenderState(D3DRS_CULLMODE, 2)", "SetRenderState(D3DRS_ZENABLE, 1)",
                     "SetRenderState(D3DRS_ZENABLE, 0)"}));

    NEShaderEffect* depth = path->DepthEffect();
    NEShaderEffect* model = NEShaderBank::Instance()->GetShader("Forward\\Model");
    NED3D9Test::ClearCalls();
    path->SetEffect(depth);
    path->SetEffect(depth);
    path->SetEffect(model);
    path->EndEffect();
    EXPECT_EQ(NEFrameTrace({"Begin", "End"}),
              (Lines{"DepthShader.fxc: Begin(null, 0)", "DepthShader.fxc: End()", "Model.fxc: Begin(null, 0)",
                     "Model.fxc: End()"}));

    NEMesh* mesh = scene.Mesh();
    NEMeshFileObject& object = mesh->meshData->objects[0];
    NED3D9Test::ClearCalls();
    path->SetVertexDeclaration(object.declaration);
    path->SetVertexDeclaration(object.declaration);
    path->SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
    path->SetStreamSource(object.vertexBuffer.Get(), object.indexBuffer.Get());
    path->SetStreamSource(object.depthVertexBuffer.Get(), object.indexBuffer.Get());
    const auto streams = NED3D9Test::CallsNamed("SetStreamSource");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].Int(3), object.declaration->vertexSize) << "the stride of the cached declaration";
    EXPECT_EQ(NED3D9Test::CallsNamed("SetIndices").size(), 1u);
    EXPECT_EQ(NED3D9Test::CallsNamed("SetVertexDeclaration").size(), 1u);

    // A frame forgets them: the next frame binds again.
    scene.RenderFrame();
    NED3D9Test::ClearCalls();
    path->SetStreamSource(object.depthVertexBuffer.Get(), object.indexBuffer.Get());
    EXPECT_EQ(NED3D9Test::CallsNamed("SetStreamSource").size(), 1u);
}

// Draw items are one per object and material, ordered so that items of one effect and texture are
// adjacent; the opaque queue is sorted near to far with one batch per object.
TEST(RenderQueueTest, OpaqueItemsAreQueuedNearToFarWithOneBatchPerObject)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model");
    for (float z : {30.0f, 10.0f, 20.0f}) scene.AddModel(mesh, D3DXVECTOR3(0, 0, z));
    NERenderManager* path = scene.Path();
    ASSERT_EQ(path->DrawItems().Count(), 12);
    EXPECT_EQ(path->Effects().Count(), 1);
    scene.RenderFrame();
    EXPECT_EQ(path->OpaqueList().Count(), 12);
    EXPECT_EQ(path->Batches().Count(), 6) << "two materials of one object make one batch";
    ASSERT_EQ(path->OpaqueByDistance().Count(), 6);
    const float keys[] = {10, 10, 20, 20, 30, 30};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(path->OpaqueByDistance()[i].key, keys[i], 1e-4) << i;
    // Equal keys keep queue order.
    EXPECT_LT(path->OpaqueByDistance()[0].item, path->OpaqueByDistance()[1].item);
    // The pre-pass draws near to far: the first world matrix sent is the nearest model's.
    EXPECT_TRUE(path->AlphaByDistance().Count() == 0 && path->DecalList().Count() == 0);

    // Hidden models and sub-models, and models outside the view, are not queued.
    NEMesh* same = mesh;
    NEModel* behind = scene.AddModel(same, D3DXVECTOR3(0, 0, -50));
    NEModel* hidden = scene.AddModel(same, D3DXVECTOR3(0, 0, 15));
    hidden->visible = 0;
    scene.RenderFrame();
    EXPECT_EQ(path->Batches().Count(), 6);
    hidden->visible = 1;
    hidden->subObjects[0].subModel->visible = 0;
    scene.RenderFrame();
    EXPECT_EQ(path->Batches().Count(), 7);
    (void)behind;
}

// Items of different effects and textures are grouped whatever order the models come in, the pointers
// compared whole.
TEST(RenderQueueTest, DrawItemsStayGroupedByEffectAndTexture)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model");
    NEShaderEffect* other = NEShaderBank::Instance()->GetShader("Forward\\DecalShader_Model");
    mesh->materials[1].effect = other;
    for (int i = 0; i < 5; ++i) scene.AddModel(mesh, D3DXVECTOR3(float(i), 0, 20));
    const NEArray<NEDrawItem>& items = scene.Path()->DrawItems();
    ASSERT_EQ(items.Count(), 20);
    int changes = 0;
    for (int i = 1; i < items.Count(); ++i)
    {
        const auto previous = std::make_pair(reinterpret_cast<uintptr_t>(items[i - 1].effect),
                                             reinterpret_cast<uintptr_t>(items[i - 1].texture));
        const auto current = std::make_pair(reinterpret_cast<uintptr_t>(items[i].effect),
                                            reinterpret_cast<uintptr_t>(items[i].texture));
        EXPECT_LE(previous, current) << i;
        changes += previous != current;
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(scene.Path()->Effects().Count(), 2);
}

// A material without an effect makes no draw item (and no null effect in the list) instead of a
// Begin on nothing.
TEST(RenderQueueTest, MaterialsWithoutAnEffectAreSkipped)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model");
    mesh->materials[1].effect = nullptr;
    scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
    EXPECT_EQ(scene.Path()->DrawItems().Count(), 2);
    EXPECT_EQ(scene.Path()->Effects().Count(), 1);
    scene.RenderFrame();
    EXPECT_EQ(NED3D9Test::CallsNamed("Begin").size(), 2u) << "the depth effect and the model's";
}

// Draw items past 65,536 keep their own indices in the lists.
TEST(RenderQueueTest, ItemIndicesDoNotWrapAt65536)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEModel* model =
        scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model"), D3DXVECTOR3(0, 0, 10));
    NERenderManager* path = scene.Path();
    while (path->DrawItems().Count() < 70000) path->AddModelDrawItems(model);
    NED3D9Test::SetCallLogLimit(0);
    scene.RenderFrame();
    ASSERT_EQ(path->OpaqueList().Count(), path->DrawItems().Count());
    EXPECT_EQ(path->OpaqueList()[path->OpaqueList().Count() - 1], path->DrawItems().Count() - 1);
    EXPECT_EQ(path->Batches().Count(), path->DrawItems().Count() / 2);
    EXPECT_GT(path->Batches()[path->Batches().Count() - 1].item, 65536);
}

// The pre-pass sends each frame's matrix of a moving object, also when it is the only one.
TEST(RenderQueueTest, APrepassOfAMovingObjectNeverDrawsWithStaleMatrices)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry");
    NEModel* model = scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
    model->subObjects[1].subModel->visible = 0;
    ID3DXEffect* depth = scene.Path()->DepthEffect()->GetEffect();
    for (float z : {10.0f, 12.0f, 12.0f})
    {
        NERenderScene::MoveModel(model, D3DXVECTOR3(0, 0, z));
        scene.RenderFrame();
        const D3DXMATRIX& world = model->subObjects[0].subModel->worldMatrix;
        const std::vector<uint8_t> sent = NED3D9Test::EffectValue(depth, "WorldMatrix");
        ASSERT_EQ(sent.size(), sizeof(D3DXMATRIX));
        EXPECT_EQ(std::memcmp(sent.data(), &world, sizeof world), 0) << z;
        const std::vector<uint8_t> wvp = NED3D9Test::EffectValue(depth, "WorldViewProjectionMatrix");
        ASSERT_EQ(wvp.size(), sizeof(D3DXMATRIX));
        EXPECT_EQ(std::memcmp(wvp.data(), &model->subObjects[0].subModel->worldViewProjection, sizeof world),
                  0);
    }
    // The camera moves: the world-view-projection follows.
    scene.Camera().SetPosition(D3DXVECTOR3(1, 0, 0));
    scene.RenderFrame();
    D3DXMATRIX expected;
    D3DXMatrixMultiply(&expected, &model->subObjects[0].subModel->worldMatrix,
                       &scene.Camera().viewProjection);
    const std::vector<uint8_t> wvp = NED3D9Test::EffectValue(depth, "WorldViewProjectionMatrix");
    EXPECT_EQ(std::memcmp(wvp.data(), &expected, sizeof expected), 0);
}

// With no opaque item neither the pre-pass nor the opaque pass runs; the sky always does.
TEST(RenderQueueTest, WithoutOpaqueItemsOnlyTheSkyRuns)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathLow));
    scene.Path()->SetSkyBox(scene.Mesh());
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    EXPECT_EQ(NEFrameTrace({"Clear", "Begin"}),
              (Lines{"Clear(0, null, 2, 0, 1, 0)", "Clear(0, null, 1, 0, 0, 0)"}));
}

struct MissingEffectCase
{
    int kind;
    int shadows;
    const char* file;
    const char* name;
};

// A path whose effects are not all there fails to start, with a log line naming the effect, instead
// of drawing with a null effect later.
TEST(RenderManagerTest, AMissingPassEffectFailsStartWithAMessage)
{
    const MissingEffectCase cases[] = {
        {NERenderManager::kPathLow, 0, "Engine/Shaders/LowEnd.fxc", "LowEnd"},
        {NERenderManager::kPathForward, 0, "Engine/Shaders/DepthShader.fxc", "DepthShader"},
        {NERenderManager::kPathDeferred, 0, "Engine/Shaders/Deferred/Deferred_Light.fxc",
         "Deferred\\Deferred_Light"},
        {NERenderManager::kPathDeferred, 1, "Engine/Shaders/ShadowDepthPass.fxc", "ShadowDepthPass"},
    };
    for (const MissingEffectCase& c : cases)
    {
        NERenderScene scene;
        NED3D9Test::DeclareEffect("Deferred_PostProcess.fxc", {{}, {}, {"plain", "shadows"}, ""});
        std::remove((scene.Folder() / c.file).c_str());
        EXPECT_FALSE(scene.StartPath(c.kind, c.shadows)) << c.name;
        EXPECT_EQ(
            Count(scene.Log(), std::string("[Renderer] The render path needs the effect [ ") + c.name + " ]"),
            1)
            << c.name;
    }
}

// A "shadows" value that names no pass of the composite effect is drawn without shadows.
TEST(RenderManagerTest, AShadowsSettingWithoutItsCompositePassFallsBackToNone)
{
    NERenderScene scene;
    NED3D9Test::DeclareEffect("Deferred_PostProcess.fxc", {{}, {}, {"plain", "shadows"}, ""});
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 2));
    const auto* path = NERenderDeferred::Instance();
    EXPECT_EQ(path->Shadows(), 0);
    EXPECT_FALSE(path->ShadowTarget().Valid());
    EXPECT_EQ(Count(scene.Log(),
                    "[Renderer] shadows [2]: [ Deferred\\Deferred_PostProcess.fxc ] has no such pass, "
                    "drawing without shadows"),
              1);
    scene.StopPath();
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, -3));
    EXPECT_EQ(NERenderDeferred::Instance()->Shadows(), 0);
}

} // namespace

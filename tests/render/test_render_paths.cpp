// One frame of each render path over one model, read as the list of calls it made: states, effect
// passes and draws; the forward path's light assignment; the deferred path's targets, light volumes
// and shadow map; the transparent pass.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "engine/scene/NELight.h"
#include "render/NERenderDeferred.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NERenderScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// The calls that make a frame's sequence: states, clears, effect passes and draws.
const Lines kSequenceCalls = {"SetRenderState", "Begin", "End",           "BeginPass",           "EndPass",
                              "CommitChanges",  "Clear", "DrawPrimitive", "DrawIndexedPrimitive"};

Lines Sequence()
{
    return NEFrameTrace(kSequenceCalls);
}

int Count(const Lines& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The grid model: two objects of two material parts each; every object 6 vertices and 4 triangles,
// its parts (lowest vertex, span, first index, triangles) (0, 5, 0, 2) and (1, 5, 6, 2).
const char* const kPrepassObject = "DrawIndexedPrimitive(4, 0, 0, 6, 0, 4)";
const char* const kPart0 = "DrawIndexedPrimitive(4, 0, 0, 5, 0, 2)";
const char* const kPart1 = "DrawIndexedPrimitive(4, 0, 1, 5, 6, 2)";

struct PathFrameCase
{
    const char* name;
    int kind;
    const char* effect; // what the model's materials draw with
    Lines expected;
};

// The case's name is what test listings show for its parameter (its bytes would hold pointers).
void PrintTo(const PathFrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class PathFrameTest : public ::testing::TestWithParam<PathFrameCase>
{
};

TEST(PathFrameCaseTest, PrintsAsItsName)
{
    EXPECT_EQ(::testing::PrintToString(PathFrameCase{"Deferred", 2, "", {"a line"}}), "Deferred");
}

// The scene target's depth is cleared, the pre-pass draws each object once with the depth effect,
// near to far, with colour writes off; the opaque pass draws each part with depth test EQUAL and depth
// writes off; the frame ends the open effect and leaves LESSEQUAL; Begin2D turns depth testing off.
TEST_P(PathFrameTest, OneModelIsDrawnWithThePathsStatesAndPasses)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(GetParam().kind));
    scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, GetParam().effect), D3DXVECTOR3(0, 0, 10));
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    EXPECT_EQ(Sequence(), GetParam().expected);
}

Lines OpaqueSequence(const std::string& effect)
{
    const std::string e = effect + ": ";
    return {e + "Begin(null, 0)",
            e + "CommitChanges()",
            e + "BeginPass(0)",
            kPart0,
            e + "EndPass()",
            e + "BeginPass(0)",
            kPart1,
            e + "EndPass()",
            e + "BeginPass(0)",
            kPart0,
            e + "EndPass()",
            e + "BeginPass(0)",
            kPart1,
            e + "EndPass()"};
}

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Lines kPrepassDraws = {"DepthShader.fxc: Begin(null, 0)",
                             "DepthShader.fxc: CommitChanges()",
                             "DepthShader.fxc: BeginPass(0)",
                             kPrepassObject,
                             "DepthShader.fxc: EndPass()",
                             "DepthShader.fxc: BeginPass(0)",
                             kPrepassObject,
                             "DepthShader.fxc: EndPass()",
                             "SetRenderState(D3DRS_COLORWRITEENABLE, 4294967295)"};

INSTANTIATE_TEST_SUITE_P(
    Paths, PathFrameTest,
    ::testing::Values(
        PathFrameCase{
            "Low", 0, "",
            Join({{"Clear(0, null, 2, 0, 1, 0)", "SetRenderState(D3DRS_ZENABLE, 1)",
                   "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)", "SetRenderState(D3DRS_COLORWRITEENABLE, 0)"},
                  kPrepassDraws,
                  {"SetRenderState(D3DRS_ZFUNC, 3)", "SetRenderState(D3DRS_ZWRITEENABLE, 0)",
                   "DepthShader.fxc: End()"},
                  OpaqueSequence("LowEnd.fxc"),
                  {"SetRenderState(D3DRS_ZWRITEENABLE, 1)", "LowEnd.fxc: End()",
                   "SetRenderState(D3DRS_ZFUNC, 4)", "SetRenderState(D3DRS_ZENABLE, 0)"}})},
        PathFrameCase{
            "Forward", 1, "Forward\\Model",
            Join({{"Clear(0, null, 2, 0, 1, 0)", "SetRenderState(D3DRS_ZENABLE, 1)",
                   "SetRenderState(D3DRS_ZWRITEENABLE, 1)", "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)",
                   "SetRenderState(D3DRS_COLORWRITEENABLE, 0)"},
                  kPrepassDraws,
                  {"SetRenderState(D3DRS_ZFUNC, 3)", "SetRenderState(D3DRS_ZWRITEENABLE, 0)",
                   "DepthShader.fxc: End()"},
                  OpaqueSequence("Model.fxc"),
                  {"SetRenderState(D3DRS_ZWRITEENABLE, 1)", "Model.fxc: End()",
                   "SetRenderState(D3DRS_ZFUNC, 4)", "SetRenderState(D3DRS_ZENABLE, 0)"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// The deferred frame: the pre-pass keeps one pass open; the geometry targets are cleared to the clear
// colour (0 before any script sets one); the geometry pass keeps the material's pass open across
// items; the light target is cleared; the composite draws its quad with pass 0 without shadows.
TEST(DeferredFrameTest, OneModelFillsTheGeometryTargetsAndIsComposited)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 0));
    scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry"),
                   D3DXVECTOR3(0, 0, 10));
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    const Lines expected = {"Clear(0, null, 2, 0, 1, 0)",
                            "SetRenderState(D3DRS_ZENABLE, 1)",
                            "SetRenderState(D3DRS_ZWRITEENABLE, 1)",
                            "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)",
                            "SetRenderState(D3DRS_COLORWRITEENABLE, 0)",
                            "DepthShader.fxc: Begin(null, 0)",
                            "DepthShader.fxc: BeginPass(0)",
                            "DepthShader.fxc: CommitChanges()",
                            kPrepassObject,
                            kPrepassObject,
                            "DepthShader.fxc: EndPass()",
                            "SetRenderState(D3DRS_COLORWRITEENABLE, 4294967295)",
                            "Clear(0, null, 1, 0, 0, 0)",
                            "SetRenderState(D3DRS_ZFUNC, 3)",
                            "SetRenderState(D3DRS_ZWRITEENABLE, 0)",
                            "DepthShader.fxc: End()",
                            "Deferred_Geometry.fxc: Begin(null, 0)",
                            "Deferred_Geometry.fxc: CommitChanges()",
                            "Deferred_Geometry.fxc: BeginPass(0)",
                            kPart0,
                            kPart1,
                            kPart0,
                            kPart1,
                            "Deferred_Geometry.fxc: EndPass()",
                            "Clear(0, null, 1, 0, 0, 0)",
                            "SetRenderState(D3DRS_ALPHABLENDENABLE, 1)",
                            "SetRenderState(D3DRS_SRCBLEND, 2)",
                            "SetRenderState(D3DRS_DESTBLEND, 2)",
                            "Deferred_Geometry.fxc: End()",
                            "Deferred_Light.fxc: Begin(null, 0)",
                            "SetRenderState(D3DRS_CULLMODE, 2)",
                            "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)",
                            "SetRenderState(D3DRS_ZWRITEENABLE, 1)",
                            "SetRenderState(D3DRS_ZENABLE, 0)",
                            "Deferred_Light.fxc: End()",
                            "Deferred_PostProcess.fxc: Begin(null, 0)",
                            "Deferred_PostProcess.fxc: BeginPass(0)",
                            "DrawPrimitive(5, 0, 2)",
                            "Deferred_PostProcess.fxc: EndPass()",
                            "Deferred_PostProcess.fxc: End()",
                            "SetRenderState(D3DRS_ZENABLE, 1)",
                            "SetRenderState(D3DRS_ZFUNC, 4)",
                            "SetRenderState(D3DRS_ZENABLE, 0)"};
    EXPECT_EQ(Sequence(), expected);

    // Render targets: the scene target, the four geometry targets, the light target alone, the scene
    // target again for the composite.
    const auto* path = NERenderDeferred::Instance();
    std::vector<std::pair<int64_t, const void*>> targets;
    for (const NED3D9Test::Call& call : NED3D9Test::CallsNamed("SetRenderTarget"))
        targets.emplace_back(call.Int(0), call.Pointer(1));
    const void* scene0 = path->SceneTarget().surface;
    const std::vector<std::pair<int64_t, const void*>> expectedTargets = {{0, scene0},
                                                                          {0, path->DiffuseTarget().surface},
                                                                          {1, path->NormalTarget().surface},
                                                                          {2, path->SpecularTarget().surface},
                                                                          {3, path->PositionTarget().surface},
                                                                          {0, path->LightTarget().surface},
                                                                          {1, nullptr},
                                                                          {2, nullptr},
                                                                          {3, nullptr},
                                                                          {0, scene0}};
    EXPECT_EQ(targets, expectedTargets);
    // The composite reads every target.
    ID3DXEffect* composite =
        NEShaderBank::Instance()->GetShader("Deferred\\Deferred_PostProcess")->GetEffect();
    EXPECT_EQ(NED3D9Test::EffectTexture(composite, "texLight"), path->LightTarget().texture);
    EXPECT_EQ(NED3D9Test::EffectTexture(composite, "texPosition"), path->PositionTarget().texture);
}

// With shadows 2 the shadow map is drawn from the shadow camera into its own 2048 x 2048 target and the
// composite draws with pass 2; with shadows 0 there is no shadow effect, target or pass.
TEST(DeferredFrameTest, ShadowsSelectTheShadowPassAndTheCompositePass)
{
    for (int shadows : {0, 2})
    {
        NERenderScene scene;
        NED3D9Test::DeclareEffect("Deferred_PostProcess.fxc", {{}, {}, {"plain", "one", "two"}, ""});
        ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, shadows));
        const auto* path = NERenderDeferred::Instance();
        EXPECT_EQ(path->Shadows(), shadows);
        EXPECT_EQ(path->ShadowTarget().Valid(), shadows > 0);
        EXPECT_EQ(NEShaderBank::Instance()->EffectCount(), shadows > 0 ? 8 : 7) << "ShadowDepthPass loaded";
        scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry"),
                       D3DXVECTOR3(0, 0, 10));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        const Lines sequence = Sequence();
        EXPECT_EQ(Count(sequence, "Deferred_PostProcess.fxc: BeginPass(" + std::to_string(shadows) + ")"), 1);
        const int shadowDraws = Count(sequence, "ShadowDepthPass.fxc: BeginPass(0)");
        EXPECT_EQ(shadowDraws, shadows > 0 ? 1 : 0);
        if (shadows == 0) continue;
        EXPECT_EQ(path->ShadowTarget().textureWidth, NERenderDeferred::kShadowMapSize);
        EXPECT_EQ(Count(sequence, "Clear(0, null, 3, 4294967295, 1, 0)"), 1);
        // Every opaque item, once per material: four draws of whole objects.
        const auto begin = std::find(sequence.begin(), sequence.end(), "ShadowDepthPass.fxc: BeginPass(0)");
        const auto end = std::find(begin, sequence.end(), "ShadowDepthPass.fxc: EndPass()");
        EXPECT_EQ(std::count(begin, end, std::string(kPrepassObject)), 4);
        ID3DXEffect* composite =
            NEShaderBank::Instance()->GetShader("Deferred\\Deferred_PostProcess")->GetEffect();
        EXPECT_EQ(NED3D9Test::EffectTexture(composite, "texShadow"), path->ShadowTarget().texture);
    }
}

// A point light's volume is drawn with back-face culling and LESSEQUAL from outside, and from inside
// its sphere with front-face culling, GREATEREQUAL and the pass after; spot lights use passes 2 and 3.
TEST(DeferredFrameTest, TheCameraInsideALightVolumeFlipsCullingAndTheDepthTest)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 0));
    scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry"),
                   D3DXVECTOR3(0, 0, 10));
    NELight* light = scene.AddLight(false, D3DXVECTOR3(0, 0, 20), 5.0f);
    // Outside, inside (the camera at the origin, the sphere reaching past it), outside again.
    for (float z : {20.0f, 2.0f, 20.0f})
    {
        light->SetPosition(D3DXVECTOR3(0, 0, z));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        const Lines sequence = Sequence();
        const bool inside = z < 5.0f;
        EXPECT_EQ(Count(sequence, "DrawIndexedPrimitive(4, 0, 0, 52, 0, 100)"), 1) << "the volume is drawn";
        EXPECT_EQ(Count(sequence, "Deferred_Light.fxc: BeginPass(1)"), inside ? 1 : 0) << z;
        EXPECT_EQ(Count(sequence, "Deferred_Light.fxc: BeginPass(0)"), inside ? 0 : 1) << z;
        EXPECT_EQ(Count(sequence, "SetRenderState(D3DRS_ZFUNC, 7)"), inside ? 1 : 0) << z;
        EXPECT_EQ(Count(sequence, "SetRenderState(D3DRS_CULLMODE, 3)"), inside ? 1 : 0) << z;
        // The light pass ends with back-face culling whichever way the volume was drawn.
        EXPECT_EQ(NED3D9Test::RenderState(scene.Device(), D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
    }

    // A spot light in view draws with pass 2; one behind the camera is left out.
    light->enabled = 0;
    NELight* spot = scene.AddLight(true, D3DXVECTOR3(0, 0, 30), 5.0f);
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    EXPECT_EQ(Count(Sequence(), "Deferred_Light.fxc: BeginPass(2)"), 1);
    spot->SetPosition(D3DXVECTOR3(0, 0, -30));
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    EXPECT_EQ(Count(Sequence(), "Deferred_Light.fxc: BeginPass(2)"), 0);
}

// Light assignment: lights within range plus the object's radius are passed to the effect's light
// handles in list order, point lights first; lights beyond the count are reported with the warning
// (only those in range); the pass is the count of lights taken, after the effect's light count when a
// spot light is among them.
TEST(ForwardLightsTest, LightsAreAssignedUpToTheEffectsCountAndSelectThePass)
{
    struct Case
    {
        int lightCount;
        int pointLights; // in range
        int spotLights;  // in range
        int farLights;   // out of range
        int pass;
        int pointWarnings;
        int spotWarnings;
    };
    const Case cases[] = {
        {0, 3, 1, 0, 0, 0, 0}, // an effect without lights draws with pass 0
        {2, 1, 0, 1, 1, 0, 0}, {2, 2, 0, 0, 2, 0, 0}, {2, 3, 0, 2, 2, 1, 0}, {4, 2, 1, 0, 7, 0, 0}, // 4 + 3
        {2, 1, 2, 0, 4, 0, 1}, // one point and one spot taken: 2 + 2; the second spot is reported
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "light count " << c.lightCount << ", point " << c.pointLights
                                        << ", spot " << c.spotLights);
        NERenderScene scene;
        NED3D9Test::EffectDeclaration declaration;
        for (int i = 0; i < c.lightCount; ++i)
            declaration.indexedParameters.push_back("Light[" + std::to_string(i) + "]");
        NED3D9Test::DeclareEffect("Model.fxc", declaration);
        ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
        NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model");
        mesh->objects[0].parts.count = 1;
        NEModel* model = scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
        model->subObjects[1].subModel->visible = 0; // one object of one part: one item
        for (int i = 0; i < c.pointLights; ++i) scene.AddLight(false, D3DXVECTOR3(float(i), 0, 12), 5.0f);
        for (int i = 0; i < c.farLights; ++i) scene.AddLight(false, D3DXVECTOR3(0, 0, 400), 5.0f);
        for (int i = 0; i < c.spotLights; ++i) scene.AddLight(true, D3DXVECTOR3(float(i), 2, 10), 5.0f);
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        EXPECT_EQ(Count(Sequence(), "Model.fxc: BeginPass(" + std::to_string(c.pass) + ")"), 1);
        const std::string name = "Forward\\Model.fxc";
        const Lines log = scene.Log();
        EXPECT_EQ(Count(log, "Not enough point lights in [" + name + "], light count [" +
                                 std::to_string(c.lightCount) + "]"),
                  c.lightCount > 0 ? c.pointWarnings : 0);
        EXPECT_EQ(Count(log, "Not enough spot lights in [" + name + "], light count [" +
                                 std::to_string(c.lightCount) + "]"),
                  c.lightCount > 0 ? c.spotWarnings : 0);
        mesh->objects[0].parts.count = 2;
    }
}

// A light exactly at its range plus the object's radius is taken; a little further it is not.
TEST(ForwardLightsTest, ALightAtRangePlusRadiusIsTaken)
{
    NERenderScene scene;
    NED3D9Test::DeclareEffect("Model.fxc", {{"Light[0]"}, {}, {}, ""});
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEModel* model =
        scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model"), D3DXVECTOR3(0, 0, 10));
    model->subObjects[1].subModel->visible = 0;
    // Placed beside the object so that the distance is exact: 8 = radius + range.
    const float radius = model->mesh->objects[0].fileObject->bounds.radius;
    NELight* light = scene.AddLight(false, D3DXVECTOR3(8, 0, 10), 8.0f - radius);
    for (float x : {8.0f, 8.01f})
    {
        light->SetPosition(D3DXVECTOR3(x, 0, 10));
        light->Update();
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        EXPECT_EQ(Count(Sequence(), "Model.fxc: BeginPass(1)"), x == 8.0f ? 2 : 0) << x;
    }
}

// The transparent pass walks the alpha list from the back: of two items with the same key (no depth
// sorting), the later is drawn first. Particle limits draw that many triangles from index 0; a
// particle pass replaces the front faces' pass; a back-face material draws its back faces first.
TEST(ForwardAlphaTest, TransparentItemsAreDrawnFarToNearLaterFirstOnEqualKeys)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathForward));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Forward\\Model");
    for (NEMeshMaterial& material : mesh->materials) material.alpha = 1;
    mesh->depthSorting = 0;
    NEModel* first = scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
    NEModel* second = scene.AddModel(mesh, D3DXVECTOR3(0, 0, 20));
    first->particleLimit = 3;
    second->particleLimit = 7;
    second->particlePass = 2;
    for (NEModel* model : {first, second}) model->subObjects[1].subModel->visible = 0;
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    const NERenderManager* path = scene.Path();
    ASSERT_EQ(path->AlphaByDistance().Count(), 4);
    for (const NEDistanceEntry& entry : path->AlphaByDistance())
        EXPECT_EQ(entry.key, NERenderManager::kUnsortedAlphaKey);
    const Lines draws = NEFrameTrace({"DrawIndexedPrimitive", "BeginPass"});
    const Lines expected = {"Model.fxc: BeginPass(2)", "DrawIndexedPrimitive(4, 0, 0, 5, 0, 7)",
                            "Model.fxc: BeginPass(2)", "DrawIndexedPrimitive(4, 0, 0, 5, 0, 7)",
                            "Model.fxc: BeginPass(0)", "DrawIndexedPrimitive(4, 0, 0, 5, 0, 3)",
                            "Model.fxc: BeginPass(0)", "DrawIndexedPrimitive(4, 0, 0, 5, 0, 3)"};
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(NED3D9Test::RenderState(scene.Device(), D3DRS_ALPHABLENDENABLE), 0u);

    // Back faces first with "LightBack" -1, culling counter-clockwise, then the front.
    mesh->materials[0].backface = 1;
    first->particleLimit = second->particleLimit = 0;
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    const Lines sequence = NEFrameTrace({"SetRenderState", "SetFloat", "DrawIndexedPrimitive"});
    const auto ccw = std::find(sequence.begin(), sequence.end(), "SetRenderState(D3DRS_CULLMODE, 3)");
    ASSERT_NE(ccw, sequence.end());
    EXPECT_EQ(*(ccw + 1), "Model.fxc: SetFloat(\"LightBack\", -1)");
    EXPECT_EQ(*(ccw + 3), "SetRenderState(D3DRS_CULLMODE, 2)");
    EXPECT_EQ(*(ccw + 4), "Model.fxc: SetFloat(\"LightBack\", 1)");
}

} // namespace

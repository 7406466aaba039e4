// One frame each of the passes the basic frame tests leave out, read call by call from the device log:
// meshes whose parts carry the depth flag, the deferred light pass without its volume, the deferred
// decal pass, animated meshes, the sky box, and the opaque passes' cull states for back-face materials.
#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "render/NERenderDeferred.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NERenderScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

const Lines kSequenceCalls = {"SetRenderState", "Begin", "End",           "BeginPass",           "EndPass",
                              "CommitChanges",  "Clear", "DrawPrimitive", "DrawIndexedPrimitive"};

Lines Sequence()
{
    return NEFrameTrace(kSequenceCalls);
}

// The lines from the first `first` up to and with the next `last`.
Lines Slice(const Lines& lines, const std::string& first, const std::string& last)
{
    const auto begin = std::find(lines.begin(), lines.end(), first);
    const auto end = std::find(begin, lines.end(), last);
    return Lines(begin, end == lines.end() ? end : end + 1);
}

// Every call of the frame was accepted by the device (a draw past its index buffer is refused).
void ExpectEveryCallAccepted()
{
    for (const NED3D9Test::Call& call : NED3D9Test::Calls()) EXPECT_EQ(call.result, D3D_OK) << call.Line();
}

std::string PointerText(const void* pointer)
{
    std::ostringstream text;
    text << pointer;
    return text.str();
}

// The grid's parts (lowest vertex, span, first index, triangles): (0, 5, 0, 2) and (1, 5, 6, 2).
const char* const kPart0 = "DrawIndexedPrimitive(4, 0, 0, 5, 0, 2)";
const char* const kPart1 = "DrawIndexedPrimitive(4, 0, 1, 5, 6, 2)";
// The states an item that writes its own depth is drawn between.
const Lines kOwnDepth = {"SetRenderState(D3DRS_ZFUNC, 4)", "SetRenderState(D3DRS_ZWRITEENABLE, 1)"};
const Lines kSharedDepth = {"SetRenderState(D3DRS_ZFUNC, 3)", "SetRenderState(D3DRS_ZWRITEENABLE, 0)"};

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The deferred pre-pass and shadow pass draw an object's depth-only indices with their own triangle
// count: the parts without the flag. Flagged parts write their own depth in the geometry pass; an
// object whose parts are all flagged is left to the geometry pass entirely.
TEST(DepthFlagTest, DeferredDepthPassesDrawTheDepthBuffersTriangles)
{
    struct Case
    {
        std::vector<uint32_t> flagged;
        const char* depthDraw; // of each object in the pre-pass and the shadow pass; "" none
        Lines geometry;        // the geometry pass's draws and states
    };
    const Case cases[] = {
        {{}, "DrawIndexedPrimitive(4, 0, 0, 6, 0, 4)", {kPart0, kPart1, kPart0, kPart1}},
        {{1},
         "DrawIndexedPrimitive(4, 0, 0, 6, 0, 2)",
         Join({{kPart0}, kOwnDepth, {kPart1}, kSharedDepth, {kPart0}, kOwnDepth, {kPart1}, kSharedDepth})},
        {{0, 1},
         "",
         Join({kOwnDepth,
               {kPart0},
               kSharedDepth,
               kOwnDepth,
               {kPart1},
               kSharedDepth,
               kOwnDepth,
               {kPart0},
               kSharedDepth,
               kOwnDepth,
               {kPart1},
               kSharedDepth})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.flagged));
        NERenderScene::Options options;
        options.noDepthMaterials = c.flagged;
        NERenderScene scene(options);
        NED3D9Test::DeclareEffect("Deferred_PostProcess.fxc", {{}, {}, {"plain", "one", "two"}, ""});
        ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 2));
        scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry"),
                       D3DXVECTOR3(0, 0, 10));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        ExpectEveryCallAccepted();
        const Lines sequence = Sequence();
        const std::string draw = c.depthDraw;
        Lines prepass = {"DepthShader.fxc: BeginPass(0)", "DepthShader.fxc: EndPass()"};
        if (!draw.empty())
            prepass.insert(prepass.begin() + 1, {"DepthShader.fxc: CommitChanges()", draw, draw});
        EXPECT_EQ(Slice(sequence, "DepthShader.fxc: BeginPass(0)", "DepthShader.fxc: EndPass()"), prepass);

        Lines shadow = {"ShadowDepthPass.fxc: BeginPass(0)"};
        for (int i = 0; i < 4 && !draw.empty(); ++i) // every opaque item: two objects of two materials
            shadow.insert(shadow.end(), {"ShadowDepthPass.fxc: CommitChanges()", draw});
        shadow.insert(shadow.end(), {"SetRenderState(D3DRS_CULLMODE, 2)", "ShadowDepthPass.fxc: EndPass()"});
        EXPECT_EQ(Slice(sequence, "ShadowDepthPass.fxc: BeginPass(0)", "ShadowDepthPass.fxc: EndPass()"),
                  shadow);

        Lines geometry =
            Slice(sequence, "Deferred_Geometry.fxc: Begin(null, 0)", "Deferred_Geometry.fxc: EndPass()");
        geometry.erase(std::remove_if(geometry.begin(), geometry.end(),
                                      [](const std::string& line)
                                      { return line.rfind("Deferred_Geometry", 0) == 0; }),
                       geometry.end());
        EXPECT_EQ(geometry, c.geometry);
    }
}

// Forward and low paths pair the depth vertices with the whole index buffer: flagged parts still write
// depth there, and each object draws all its triangles.
TEST(DepthFlagTest, ForwardAndLowPreparsesDrawWholeObjects)
{
    for (int kind : {NERenderManager::kPathLow, NERenderManager::kPathForward})
    {
        NERenderScene::Options options;
        options.noDepthMaterials = {1};
        NERenderScene scene(options);
        ASSERT_TRUE(scene.StartPath(kind));
        scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, kind == 1 ? "Forward\\Model" : ""),
                       D3DXVECTOR3(0, 0, 10));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        ExpectEveryCallAccepted();
        const Lines draws = Slice(Sequence(), "DepthShader.fxc: BeginPass(0)", "DepthShader.fxc: End()");
        EXPECT_EQ(std::count(draws.begin(), draws.end(), "DrawIndexedPrimitive(4, 0, 0, 6, 0, 4)"), 2)
            << kind;
    }
}

// Without its light volume the deferred path draws no lights, and leaves the light pass with the states
// of its end: no blending, depth writes on, back-face culling.
TEST(DeferredPassTest, TheLightPassWithoutAVolumeLeavesItsEndStates)
{
    NERenderScene scene;
    std::remove((scene.Folder() / "Engine/Models/deferred_point.xml").c_str());
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 0));
    const Lines log = scene.Log();
    ASSERT_EQ(std::count(log.begin(), log.end(),
                         "[Renderer] No light volume [ deferred_point.xml ]: lights are not drawn"),
              1);
    scene.AddModel(scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry"),
                   D3DXVECTOR3(0, 0, 10));
    scene.AddLight(false, D3DXVECTOR3(0, 0, 20), 5.0f);
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    ExpectEveryCallAccepted();
    const Lines expected = {
        "Deferred_Geometry.fxc: EndPass()",          "Clear(0, null, 1, 0, 0, 0)",
        "SetRenderState(D3DRS_ALPHABLENDENABLE, 1)", "SetRenderState(D3DRS_SRCBLEND, 2)",
        "SetRenderState(D3DRS_DESTBLEND, 2)",        "SetRenderState(D3DRS_CULLMODE, 2)",
        "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)", "SetRenderState(D3DRS_ZWRITEENABLE, 1)",
        "SetRenderState(D3DRS_ZENABLE, 0)",          "Deferred_Geometry.fxc: End()",
        "Deferred_PostProcess.fxc: Begin(null, 0)"};
    EXPECT_EQ(
        Slice(Sequence(), "Deferred_Geometry.fxc: EndPass()", "Deferred_PostProcess.fxc: Begin(null, 0)"),
        expected);
    EXPECT_EQ(NED3D9Test::RenderState(scene.Device(), D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(NED3D9Test::RenderState(scene.Device(), D3DRS_ZWRITEENABLE), 1u);
}

// Decal items stay out of the geometry pass; the decal pass blends them into the geometry targets with
// the material's pass, depth tested LESSEQUAL without depth writes, one commit per item.
TEST(DeferredPassTest, DecalsAreBlendedIntoTheGeometryTargets)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 0));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry");
    mesh->materials[1].decal = mesh->materials[1].alpha = 1;
    mesh->materials[1].effect = NEShaderBank::Instance()->GetShader("Deferred\\Deferred_Decal");
    scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    ExpectEveryCallAccepted();
    const Lines expected = {"Deferred_Geometry.fxc: Begin(null, 0)",
                            "Deferred_Geometry.fxc: CommitChanges()",
                            "Deferred_Geometry.fxc: BeginPass(0)",
                            kPart0,
                            kPart0,
                            "Deferred_Geometry.fxc: EndPass()",
                            "SetRenderState(D3DRS_ALPHABLENDENABLE, 1)",
                            "SetRenderState(D3DRS_SRCBLEND, 5)",
                            "SetRenderState(D3DRS_DESTBLEND, 6)",
                            "SetRenderState(D3DRS_ZFUNC, 4)",
                            "Deferred_Geometry.fxc: End()",
                            "Deferred_Decal.fxc: Begin(null, 0)",
                            "Deferred_Decal.fxc: CommitChanges()",
                            "Deferred_Decal.fxc: BeginPass(0)",
                            kPart1,
                            "Deferred_Decal.fxc: CommitChanges()",
                            kPart1,
                            "Deferred_Decal.fxc: EndPass()",
                            "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)",
                            "Clear(0, null, 1, 0, 0, 0)"};
    EXPECT_EQ(Slice(Sequence(), "Deferred_Geometry.fxc: Begin(null, 0)", "Clear(0, null, 1, 0, 0, 0)"),
              expected);
    // The position target is not written by decals.
    const auto targets = NED3D9Test::CallsNamed("SetRenderTarget");
    const auto unbound = std::find_if(targets.begin(), targets.end(),
                                      [](const NED3D9Test::Call& call)
                                      { return call.Int(0) == 3 && call.Pointer(1) == nullptr; });
    EXPECT_NE(unbound, targets.end());
}

// An animated mesh streams its first and last frames side by side with frame 0's indices, and both the
// pre-pass (its pass 1, the depth-only buffers) and the geometry pass get the model's animation time.
TEST(DeferredPassTest, AnAnimatedMeshBlendsItsFirstAndLastFrames)
{
    NERenderScene scene;
    ASSERT_TRUE(scene.StartPath(NERenderManager::kPathDeferred, 0));
    NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, "Deferred\\Deferred_Geometry");
    scene.Folder().Write("Models/grid_1.mesh", scene.Folder().Read("Models/grid.mesh"));
    NEMeshData* frame1 = NEMeshBank::Instance()->GetMeshData("grid_1.mesh", false);
    ASSERT_NE(frame1, nullptr);
    mesh->animated = 1;
    mesh->animationFrames.count = 0;
    mesh->animationFrames.Append(mesh->meshData);
    mesh->animationFrames.Append(frame1);
    NEModel* model = scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
    model->firstFrame = 1;
    model->lastFrame = 0;
    model->animationTime = 0.25f;
    model->subObjects[1].subModel->visible = 0; // one object
    NED3D9Test::ClearCalls();
    scene.RenderFrame();
    ExpectEveryCallAccepted();

    const NEMeshFileObject& own = mesh->meshData->objects[0];
    const NEMeshFileObject& other = frame1->objects[0];
    const Lines sequence = NEFrameTrace({"BeginPass", "EndPass", "SetStreamSource", "SetIndices", "SetFloat",
                                         "CommitChanges", "DrawIndexedPrimitive"});
    const Lines expected = {"DepthShader.fxc: BeginPass(0)",
                            "DepthShader.fxc: EndPass()",
                            "DepthShader.fxc: BeginPass(1)",
                            "SetStreamSource(0, " + PointerText(other.depthVertexBuffer.Get()) + ", 0, 12)",
                            "SetStreamSource(1, " + PointerText(own.depthVertexBuffer.Get()) + ", 0, 12)",
                            "SetIndices(" + PointerText(own.depthIndexBuffer.Get()) + ")",
                            "DepthShader.fxc: SetFloat(\"anim_t\", 0.25)",
                            "DepthShader.fxc: CommitChanges()",
                            "DrawIndexedPrimitive(4, 0, 0, 6, 0, 4)",
                            "DepthShader.fxc: EndPass()",
                            "SetStreamSource(0, " + PointerText(other.vertexBuffer.Get()) + ", 0, 32)",
                            "SetStreamSource(1, " + PointerText(own.vertexBuffer.Get()) + ", 0, 32)",
                            "SetIndices(" + PointerText(own.indexBuffer.Get()) + ")",
                            "Deferred_Geometry.fxc: SetFloat(\"anim_t\", 0.25)",
                            "Deferred_Geometry.fxc: CommitChanges()",
                            "Deferred_Geometry.fxc: BeginPass(0)",
                            kPart0,
                            kPart1,
                            "Deferred_Geometry.fxc: EndPass()"};
    EXPECT_EQ(Slice(sequence, "DepthShader.fxc: BeginPass(0)", "Deferred_Geometry.fxc: EndPass()"), expected);
}

// The sky box is drawn first, without depth testing or blending, each part with its material's effect
// and pass 0; the low path only clears the colour target for it.
TEST(SkyBoxTest, EachPathDrawsTheSkyFirst)
{
    const auto skyDraws = [](const std::string& effect)
    {
        Lines lines = {"Clear(0, null, 2, 0, 1, 0)",     "SetRenderState(D3DRS_ZENABLE, 0)",
                       "SetRenderState(D3DRS_ZFUNC, 2)", "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)",
                       effect + ": Begin(null, 0)",      effect + ": CommitChanges()"};
        for (const char* part : {kPart0, kPart1, kPart0, kPart1})
            lines.insert(lines.end(), {effect + ": BeginPass(0)", part, effect + ": EndPass()"});
        lines.insert(lines.end(), {effect + ": End()", "SetRenderState(D3DRS_ZFUNC, 4)"});
        return lines;
    };
    struct Case
    {
        int kind;
        const char* effect;
        Lines expected;
    };
    const Case cases[] = {
        {NERenderManager::kPathLow,
         "",
         {"Clear(0, null, 2, 0, 1, 0)", "Clear(0, null, 1, 0, 0, 0)", "SetRenderState(D3DRS_ZFUNC, 4)",
          "SetRenderState(D3DRS_ALPHABLENDENABLE, 0)", "SetRenderState(D3DRS_ZENABLE, 0)"}},
        {NERenderManager::kPathForward, "Forward\\Model", skyDraws("Model.fxc")},
        {NERenderManager::kPathDeferred, "Deferred\\Deferred_Geometry", skyDraws("Deferred_Geometry.fxc")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        NERenderScene scene;
        ASSERT_TRUE(scene.StartPath(c.kind, 0));
        scene.Path()->SetSkyBox(scene.Mesh(NERenderScene::kGridMesh, c.effect));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        ExpectEveryCallAccepted();
        EXPECT_EQ(Sequence(), c.expected);
    }
}

// A back-face material turns culling off for its own items in the opaque pass and draws them with their
// own depth; the next item is drawn with back-face culling and the EQUAL test again.
TEST(OpaqueCullTest, BackFaceMaterialsTurnCullingOffForTheirItemsOnly)
{
    const Lines ownStart = Join({{"SetRenderState(D3DRS_CULLMODE, 1)"}, kOwnDepth});
    const Lines ownEnd = Join({{"SetRenderState(D3DRS_CULLMODE, 2)"}, kSharedDepth});
    struct Case
    {
        int kind;
        const char* effect;
        std::string file;
    };
    const Case cases[] = {
        {NERenderManager::kPathLow, "", "LowEnd.fxc"},
        {NERenderManager::kPathForward, "Forward\\Model", "Model.fxc"},
        {NERenderManager::kPathDeferred, "Deferred\\Deferred_Geometry", "Deferred_Geometry.fxc"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        NERenderScene scene;
        ASSERT_TRUE(scene.StartPath(c.kind, 0));
        NEMesh* mesh = scene.Mesh(NERenderScene::kGridMesh, c.effect);
        mesh->materials[0].backface = 1;
        scene.AddModel(mesh, D3DXVECTOR3(0, 0, 10));
        NED3D9Test::ClearCalls();
        scene.RenderFrame();
        ExpectEveryCallAccepted();
        const std::string e = c.file + ": ";
        Lines expected;
        if (c.kind == NERenderManager::kPathDeferred) // one pass open across the items
            expected = Join({{e + "Begin(null, 0)"},
                             ownStart,
                             {e + "CommitChanges()", e + "BeginPass(0)", kPart0},
                             ownEnd,
                             {kPart1},
                             ownStart,
                             {kPart0},
                             ownEnd,
                             {kPart1, e + "EndPass()"}});
        else
            expected = Join({{e + "Begin(null, 0)"},
                             ownStart,
                             {e + "CommitChanges()", e + "BeginPass(0)", kPart0, e + "EndPass()"},
                             ownEnd,
                             {e + "BeginPass(0)", kPart1, e + "EndPass()"},
                             ownStart,
                             {e + "BeginPass(0)", kPart0, e + "EndPass()"},
                             ownEnd,
                             {e + "BeginPass(0)", kPart1, e + "EndPass()"}});
        const Lines sequence = Sequence();
        const auto begin = std::find(sequence.begin(), sequence.end(), e + "Begin(null, 0)");
        ASSERT_GE(sequence.end() - begin, static_cast<long>(expected.size()));
        EXPECT_EQ(Lines(begin, begin + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(NED3D9Test::RenderState(scene.Device(), D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
    }
}

} // namespace

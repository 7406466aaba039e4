// The GUI manager in a started engine: elements added, changed and removed with their slots, the draw
// order and batches, the vertices of quads, and the GUI pass as the device and the effect record it.
#include "assets/NETexture.h"
#include "engine/NEEngine.h"
#include "platform/NED3D9Test.h"
#include "render/NEGuiFont.h"
#include "render/NEGuiManager.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NEGuiGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Batches in failure messages.
inline void PrintTo(const NEGuiManager::Batch& batch, std::ostream* out)
{
    *out << "{" << batch.texture << ", " << batch.firstVertex << ", " << batch.triangleCount << ", "
         << batch.kind << "}";
}

namespace
{

using Lines = std::vector<std::string>;
using Batch = NEGuiManager::Batch;

// Half of pi, as SetRotation takes radians.
constexpr float kQuarterTurn = 1.57079632679f;
// The cosine of the rounded angle is not exactly 0, so turned corners can be compared only
// approximately.
constexpr float kTolerance = 1e-4f;

// Reads the manager's state next to the calls the recording Direct3D device noted, so a test can
// check both what was built and what was sent. The draw list, batches and buffer are brought up to
// date by a frame, not by the setters, so run one before reading them.
class GuiManagerTest : public NEGuiGameTest
{
protected:
    NEGuiElement& At(int id) { return *Gui()->GetElement(id); }

    // An element of that texture at that depth.
    int Add(const std::string& texture, float depth)
    {
        const int id = Gui()->AddElement(texture);
        At(id).SetDepth(depth);
        return id;
    }

    std::vector<int> DrawOrder() const
    {
        std::vector<int> slots;
        // Each entry names its pool slot, which is also the element's id, so the result compares
        // directly with the ids from AddElement.
        for (const auto& entry : Gui()->DrawList()) slots.push_back(entry.slot);
        return slots;
    }
    std::vector<Batch> Batches() const
    {
        return std::vector<Batch>(Gui()->Batches().begin(), Gui()->Batches().end());
    }
    static size_t Calls(const char* name) { return NED3D9Test::CallsNamed(name).size(); }

    // The vertices in the device's buffer.
    std::vector<NEGuiVertex> BufferVertices() const
    {
        // The vertex count comes from the buffer's size in bytes, at 36 bytes for each vertex, so
        // a buffer of the wrong size shows up as a different count.
        const std::vector<uint8_t> bytes = NED3D9Test::BufferBytes(Gui()->VertexBuffer());
        std::vector<NEGuiVertex> vertices(bytes.size() / sizeof(NEGuiVertex));
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(NEGuiVertex));
        return vertices;
    }
    static bool SameVertices(const std::vector<NEGuiVertex>& a, const std::vector<NEGuiVertex>& b)
    {
        // Comparing raw bytes covers each field, including those no test names, and is stricter
        // than comparing floats: 0.0 and -0.0 would differ.
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(NEGuiVertex)) == 0;
    }

    IDirect3DDevice9* Device() const { return NERenderDevice::Instance()->device; }
    ID3DXEffect* Effect() const { return Gui()->Effect()->GetEffect(); }
};

TEST_F(GuiManagerTest, ANewElementHasItsDefaultsAndHoldsItsTexture)
{
    const int quad = Gui()->AddElement("Red.dds");
    const int plain = Gui()->AddElement("");
    EXPECT_EQ(quad, 0);
    EXPECT_EQ(plain, 1);
    NETexture* red = Texture("Red.dds");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->refCount, 1);

    const NEGuiElement& e = At(quad);
    EXPECT_EQ(e.inUse, 1);
    EXPECT_EQ(e.id, 0);
    EXPECT_EQ(e.texture, red);
    EXPECT_EQ(e.kind, NEGuiElement::kTexturedQuad);
    EXPECT_EQ(e.visible, 1);
    EXPECT_EQ(e.depth, 0.5f);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.width, 0.0f);
    EXPECT_EQ(e.uMin, 0.0f);
    EXPECT_EQ(e.vMin, 0.0f);
    EXPECT_EQ(e.uMax, 1.0f);
    EXPECT_EQ(e.vMax, 1.0f);
    for (int corner = 0; corner < 4; ++corner)
    {
        EXPECT_EQ(e.alphas[corner], 1.0f);
        // The colour is opaque black. The element's alpha is kept apart from it in alphas, so the
        // top byte stays 0xFF.
        EXPECT_EQ(e.colors[corner], 0xFF000000u);
    }
    EXPECT_EQ(e.font, nullptr);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.textSpacing, 0.0f);
    EXPECT_EQ(e.textScale, 1.0f);
    EXPECT_EQ(e.dirty, 1);
    EXPECT_TRUE(Gui()->GeometryDirty());
    EXPECT_TRUE(Gui()->OrderDirty());

    EXPECT_EQ(At(plain).kind, NEGuiElement::kPlainQuad);
    EXPECT_EQ(At(plain).texture, nullptr);
    EXPECT_EQ(NewLog(), (Lines{"[TextureBank] Loaded [ Textures\\Red.ddc ][ 0ms / 0.00sec ]"}));
}

TEST_F(GuiManagerTest, RemovedSlotsAreReusedAndAFullPoolGrowsByTwenty)
{
    const int red = Gui()->AddElement("Red.dds");
    Gui()->AddElement("");
    At(red).SetPosition(3.0f, 4.0f);
    Gui()->RemoveElement(red);
    // The texture is still in the bank with a count of 0, which is why it can be looked up here.
    EXPECT_EQ(Texture("Red.dds")->refCount, 0); // the bank's purge removes it at the end of a frame
    EXPECT_EQ(Gui()->GetElement(red), nullptr);
    // The freed slot 0 is taken before the unused slots after 1.
    EXPECT_EQ(Gui()->AddElement("Blue.dds"), red);
    EXPECT_EQ(At(red).x, 0.0f) << "a reused slot starts from the defaults";

    // Slots 0 and 1 are taken, so this fills 2 to 19 and the pool of 20 is full without having
    // grown.
    for (int i = 2; i < NEGuiManager::kPoolStep; ++i) EXPECT_EQ(Gui()->AddElement(""), i);
    // Marks a record in the middle of the pool, to be found again after the pool has moved.
    At(7).SetPosition(70.0f, 7.0f);
    EXPECT_EQ(Gui()->ElementCapacity(), 20);
    NewLog();
    EXPECT_EQ(Gui()->AddElement(""), 20);
    EXPECT_EQ(NewLog(), Lines{"[GUI] Out of GUI memory, expanding from 20 to 40"});
    EXPECT_EQ(Gui()->ElementCapacity(), 40);
    EXPECT_EQ(At(7).x, 70.0f) << "records keep their fields when the pool moves them";
    EXPECT_EQ(At(0).texture, Texture("Blue.dds"));
    EXPECT_EQ(Gui()->AddElement(""), 21);

    // Ids that name no element in use change nothing.
    for (int id : {-1, 22, 40, 1000}) Gui()->RemoveElement(id);
    EXPECT_EQ(Texture("Blue.dds")->refCount, 1);
    EXPECT_EQ(Gui()->GetElement(22), nullptr);
}

TEST_F(GuiManagerTest, DrawOrderFollowsDepthThenPoolOrderAndBatchesSplitAtKindAndTexture)
{
    NETexture* red = nullptr;
    const int a = Add("Red.dds", 0.1f);
    const int b = Add("", 0.2f);
    const int c = Add("Red.dds", 0.3f);
    // Looked up after Add, as the texture is loaded when the first element asks for it.
    red = Texture("Red.dds");
    RunFrames(1);
    EXPECT_EQ(DrawOrder(), (std::vector<int>{a, b, c}));
    // A batch is texture, first vertex, triangle count and kind. One quad is 6 vertices and 2
    // triangles, so the batches start at 0, 6 and 12. The plain quad, kind 2, lies between two
    // quads of the same texture and keeps them apart.
    EXPECT_EQ(Batches(), (std::vector<Batch>{{red, 0, 2, 0}, {nullptr, 6, 2, 2}, {red, 12, 2, 0}}));
    EXPECT_EQ(Gui()->QuadCount(), 3);

    // Equal depths keep pool order; one depth change re-sorts on the next frame.
    At(b).SetDepth(0.1f);
    At(c).SetDepth(0.1f);
    RunFrames(1);
    EXPECT_EQ(DrawOrder(), (std::vector<int>{a, b, c}));
    At(a).SetDepth(0.15f);
    EXPECT_EQ(DrawOrder(), (std::vector<int>{a, b, c})) << "nothing moves before the frame";
    RunFrames(1);
    EXPECT_EQ(DrawOrder(), (std::vector<int>{b, c, a}));
    // The order is now b, c, a. The last two share texture and kind and are neighbours, so they
    // merge into one batch of 4 triangles from vertex 6.
    EXPECT_EQ(Batches(), (std::vector<Batch>{{nullptr, 0, 2, 2}, {red, 6, 4, 0}}));

    // Hidden: neither drawn nor counted; shown again: a full rebuild.
    At(c).SetVisible(0);
    // Hiding changes which quads exist, not this element's corners, so the work falls to the
    // rebuild and not to the in-place rewrite.
    EXPECT_EQ(At(c).dirty, 0) << "visibility does not mark the element's vertices";
    RunFrames(1);
    EXPECT_EQ(DrawOrder(), (std::vector<int>{b, a}));
    EXPECT_EQ(Gui()->QuadCount(), 2);
    NED3D9Test::ClearCalls();
    At(c).SetVisible(1);
    RunFrames(1);
    // Going from two quads to three rebuilds the vertices, and with them comes a new buffer.
    EXPECT_EQ(Calls("CreateVertexBuffer"), 1u);
    EXPECT_EQ(Gui()->QuadCount(), 3);
}

TEST_F(GuiManagerTest, AChangedElementIsRewrittenInPlaceWithoutOverwriteLocks)
{
    Add("Red.dds", 0.1f);
    const int moved = Add("Blue.dds", 0.2f);
    Add("", 0.3f);
    RunFrames(1);
    // Kept for comparison: the rewrite below must land in this same buffer.
    IDirect3DVertexBuffer9* buffer = Gui()->VertexBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(SameVertices(BufferVertices(), Gui()->Vertices()));

    NED3D9Test::ClearCalls();
    At(moved).SetPosition(40.0f, 30.0f);
    EXPECT_TRUE(Gui()->GeometryDirty());
    // A position does not affect the sorting, so the order stays valid and the element can be
    // rewritten where it is.
    EXPECT_FALSE(Gui()->OrderDirty());
    RunFrames(1);
    EXPECT_EQ(Gui()->VertexBuffer(), buffer);
    EXPECT_EQ(Calls("CreateVertexBuffer"), 0u);
    const auto locks = NED3D9Test::CallsNamed("Lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].object, buffer);
    // The moved element is second by depth, so its vertices follow the first quad's: offset 6 x 36
    // = 216 bytes, and as many bytes locked.
    EXPECT_EQ(locks[0].Int(0), 6 * 36); // the element's byte offset
    EXPECT_EQ(locks[0].Int(1), 6 * 36);
    // With this flag Direct3D does not wait for the GPU; in return the caller must not overwrite
    // vertices that pending draws still use.
    EXPECT_EQ(locks[0].Int(3), D3DLOCK_NOOVERWRITE);
    EXPECT_EQ(At(moved).dirty, 0);
    EXPECT_FALSE(Gui()->GeometryDirty());
    EXPECT_TRUE(SameVertices(BufferVertices(), Gui()->Vertices()));
    // Vertex 6 is the moved quad's top-left corner, and without a pivot it lies at the element's
    // position.
    EXPECT_EQ(BufferVertices()[6].x, 40.0f);

    NED3D9Test::ClearCalls();
    RunFrames(1);
    EXPECT_EQ(Calls("Lock"), 0u) << "an unchanged overlay writes nothing";
}

TEST_F(GuiManagerTest, QuadCornersColoursAndTextureRectangle)
{
    const int id = Gui()->AddElement("Red.dds");
    NEGuiElement& e = At(id);
    e.SetPosition(10.0f, 20.0f);
    e.SetSize(30.0f, 40.0f);
    e.SetPivot(5.0f, 10.0f);
    e.SetUV(0.25f, 0.5f, 0.75f, 1.0f);
    // Alphas and colours are given as top-left, top-right, bottom-left, bottom-right. The vertices
    // run top-left, bottom-left, top-right, so the expected table has 0.3 before 0.2 and blue
    // before green.
    e.SetAlpha(0.1f, 0.2f, 0.3f, 0.4f);
    e.SetColor({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    RunFrames(1);

    // Unturned, the pivot only shifts the quad. Vertices: top-left, bottom-left, top-right, top-right,
    // bottom-left, bottom-right.
    const struct
    {
        // Left is 10 - 5 = 5 and top 20 - 10 = 10; right is 5 + 30 = 35 and bottom 10 + 40 = 50.
        float x, y, u, v, alpha;
        uint32_t colour;
    } expected[6] = {{5, 10, 0.25f, 0.5f, 0.1f, 0xFFFF0000},  {5, 50, 0.25f, 1.0f, 0.3f, 0xFF0000FF},
                     {35, 10, 0.75f, 0.5f, 0.2f, 0xFF00FF00}, {35, 10, 0.75f, 0.5f, 0.2f, 0xFF00FF00},
                     {5, 50, 0.25f, 1.0f, 0.3f, 0xFF0000FF},  {35, 50, 0.75f, 1.0f, 0.4f, 0xFFFFFFFF}};
    std::vector<NEGuiVertex> vertices = BufferVertices();
    ASSERT_EQ(vertices.size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        const NEGuiVertex& v = vertices[i];
        EXPECT_EQ(v.x, expected[i].x) << i;
        EXPECT_EQ(v.y, expected[i].y) << i;
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.rhw, 1.0f);
        EXPECT_EQ(v.u, expected[i].u) << i;
        EXPECT_EQ(v.v, expected[i].v) << i;
        EXPECT_EQ(v.alpha, expected[i].alpha) << i;
        EXPECT_EQ(v.colour, expected[i].colour) << i;
    }

    // A quarter turn turns the quad about the element's position: (ox, oy) -> (-oy, ox).
    e.SetRotation(kQuarterTurn);
    EXPECT_EQ(e.rotationChanged, 1);
    RunFrames(1);
    vertices = BufferVertices();
    // The top-left corner lies at (-5, -10) from the position, which turns into (10, -5) and lands
    // at (20, 15). The bottom-left at (-5, 30) turns into (-30, -5) and lands at (-20, 15).
    const float turned[6][2] = {{20, 15}, {-20, 15}, {20, 45}, {20, 45}, {-20, 15}, {-20, 45}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(vertices[i].x, turned[i][0], kTolerance) << i;
        EXPECT_NEAR(vertices[i].y, turned[i][1], kTolerance) << i;
    }
    // The frame that rewrites the vertices also takes the mark back.
    EXPECT_EQ(e.rotationChanged, 0);
}

TEST_F(GuiManagerTest, AQuadWhoseTextureFailedDrawsInItsOwnBatchWithoutATexture)
{
    Add("Red.dds", 0.1f);
    const int missing = Add("Missing.dds", 0.2f);
    Add("Red.dds", 0.3f);
    EXPECT_EQ(At(missing).texture, nullptr);
    // The kind follows from the name that was given, not from whether the load worked, so this is
    // not a plain quad.
    EXPECT_EQ(At(missing).kind, NEGuiElement::kTexturedQuad);
    EXPECT_EQ(NewLog(), (Lines{"[TextureBank] Loaded [ Textures\\Red.ddc ][ 0ms / 0.00sec ]",
                               "[TextureBank][ERROR] Could not find texture [Missing.dds]"}));
    NETexture* red = Texture("Red.dds");
    NED3D9Test::ClearCalls();
    RunFrames(1);
    // The middle quad has the same kind as its neighbours, so the missing texture alone splits the
    // batches.
    EXPECT_EQ(Batches(), (std::vector<Batch>{{red, 0, 2, 0}, {nullptr, 6, 2, 0}, {red, 12, 2, 0}}));
    std::vector<const void*> textures;
    // The device has a SetTexture call as well, so the list is narrowed to those made on the
    // effect. The null has to be set explicitly, or the middle quad would be drawn with the red
    // texture still in place.
    for (const auto& call : NED3D9Test::CallsNamed("SetTexture"))
        if (call.object == Effect()) textures.push_back(call.Pointer(1));
    EXPECT_EQ(textures, (std::vector<const void*>{red->GetD3DTexture(), nullptr, red->GetD3DTexture()}));
    EXPECT_EQ(Calls("DrawPrimitive"), 3u);
}

// Two textures and a text in a font, drawn in one effect pass per kind from one buffer.
TEST_F(GuiManagerTest, TheRecordedGuiPass)
{
    const int red = Add("Red.dds", 0.1f);
    const int blue = Add("Blue.dds", 0.2f);
    const int text = Add("", 0.3f);
    At(red).SetSize(16, 8);
    At(blue).SetSize(32, 32);
    // The font is set before the text so that the text is measured; the element is second to none
    // in depth order, being drawn last at 0.3.
    ASSERT_EQ(Gui()->SetElementFont(text, NETestFont::kFile), NETestFont::kSize);
    At(text).SetText("A B");
    const NETexture* page = Texture(NETestFont::kPage);
    ASSERT_NE(page, nullptr);

    const Lines names = FrameCallNames();
    // Drops what the frame did before the overlay. In the expected list the two textured batches
    // share one pass, and CommitChanges makes the second texture take effect while that pass is
    // open. The text is another kind, so its texture is committed first, and then the pass is
    // ended and the next begun.
    const auto first = std::find(names.begin(), names.end(), "CreateVertexBuffer");
    // ZENABLE is 0 already from the 2D set-up, so the state cache does not send it again.
    EXPECT_EQ(Lines(first, names.end()), (Lines{"CreateVertexBuffer",
                                                "SetRenderTarget",
                                                "SetDepthStencilSurface",
                                                "SetRenderState",
                                                "SetRenderState",
                                                "SetRenderState",
                                                "SetFVF",
                                                "Begin",
                                                "SetStreamSource",
                                                "SetTexture",
                                                "CommitChanges",
                                                "BeginPass",
                                                "DrawPrimitive",
                                                "SetTexture",
                                                "CommitChanges",
                                                "DrawPrimitive",
                                                "SetTexture",
                                                "CommitChanges",
                                                "EndPass",
                                                "BeginPass",
                                                "DrawPrimitive",
                                                "EndPass",
                                                "End",
                                                "EndScene",
                                                "Present"}));

    const auto create = NED3D9Test::CallsNamed("CreateVertexBuffer");
    ASSERT_EQ(create.size(), 1u);
    // That is 864 bytes. The space in "A B" adds no quad, so the text counts for two.
    EXPECT_EQ(create[0].Int(0), 4 * 6 * 36); // two quads and two glyphs
    EXPECT_EQ(create[0].Int(1), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // The same vertex format code must be given to SetFVF, which is checked further down.
    EXPECT_EQ(create[0].Int(2), 0x244);
    // Direct3D 9 does not allow dynamic buffers in the managed pool. A buffer in the default pool
    // has to be released before the device is reset.
    EXPECT_EQ(create[0].Int(3), D3DPOOL_DEFAULT);
    EXPECT_TRUE(SameVertices(BufferVertices(), Gui()->Vertices()));

    const NERenderManager* path = NEEngine::Instance()->RenderPath();
    // The overlay goes straight to the back buffer, on top of the finished picture.
    EXPECT_EQ(NED3D9Test::RenderTarget(Device(), 0), path->BackBuffer());
    EXPECT_EQ(NED3D9Test::DepthStencil(Device()), path->DepthSurface());
    EXPECT_EQ(NED3D9Test::RenderState(Device(), D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(NED3D9Test::RenderState(Device(), D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(NED3D9Test::RenderState(Device(), D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(NED3D9Test::RenderState(Device(), D3DRS_ZENABLE), 0u);
    EXPECT_EQ(NED3D9Test::FVF(Device()), 0x244u);
    // Both start at values other than the expected ones, so the checks pass only if the call fills
    // them in.
    UINT offset = 1;
    UINT stride = 0;
    EXPECT_EQ(NED3D9Test::StreamSource(Device(), 0, &offset, &stride), Gui()->VertexBuffer());
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(stride, 36u);

    std::vector<const void*> textures;
    for (const auto& call : NED3D9Test::CallsNamed("SetTexture"))
    {
        EXPECT_EQ(call.Text(0), "texGui");
        textures.push_back(call.Pointer(1));
    }
    EXPECT_EQ(textures,
              (std::vector<const void*>{Texture("Red.dds")->GetD3DTexture(),
                                        Texture("Blue.dds")->GetD3DTexture(), page->GetD3DTexture()}));
    Lines draws;
    for (const auto& call : NED3D9Test::CallsNamed("DrawPrimitive")) draws.push_back(call.Line());
    // The arguments are the primitive type, where 4 is a triangle list, the first vertex and the
    // triangle count. The text starts at 12, after two quads, and needs 4 triangles for its two
    // glyphs.
    EXPECT_EQ(draws, (Lines{"DrawPrimitive(4, 0, 2) = D3D_OK", "DrawPrimitive(4, 6, 2) = D3D_OK",
                            "DrawPrimitive(4, 12, 4) = D3D_OK"}));
    Lines passes;
    for (const auto& call : NED3D9Test::CallsNamed("BeginPass")) passes.push_back(call.Line());
    // Pass 0 draws the textured quads and pass 1 the text.
    EXPECT_EQ(passes, (Lines{"BeginPass(0) = D3D_OK", "BeginPass(1) = D3D_OK"}));
    // Begin and End must stay paired, or the effect would still be open when the next frame begins
    // it.
    EXPECT_FALSE(NED3D9Test::EffectBegun(Effect()));

    // The next frame draws the same from the same buffer.
    const Lines again = FrameCallNames();
    EXPECT_EQ(std::count(again.begin(), again.end(), "CreateVertexBuffer"), 0);
    EXPECT_EQ(std::count(again.begin(), again.end(), "DrawPrimitive"), 3);
}

TEST_F(GuiManagerTest, TextsWithoutGlyphsDrawNothing)
{
    const int text = Gui()->AddElement("");
    Gui()->SetElementFont(text, NETestFont::kFile);
    // Spaces have an advance but no quad, so there are no vertices to make a buffer for.
    At(text).SetText("   ");
    const Lines names = FrameCallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CreateVertexBuffer"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DrawPrimitive"), 0);
    EXPECT_EQ(Gui()->VertexBuffer(), nullptr);
    // The element is visible and therefore listed, although it contributes no quads.
    EXPECT_EQ(Gui()->DrawList().Count(), 1);
    EXPECT_EQ(Gui()->QuadCount(), 0);

    // The first real glyph has to bring the buffer into being, even though earlier frames went
    // without one.
    At(text).SetText("A");
    RunFrames(1);
    EXPECT_EQ(Gui()->QuadCount(), 1);
    EXPECT_NE(Gui()->VertexBuffer(), nullptr);
}

// Without its effect file the overlay keeps its elements and draws nothing.
class GuiWithoutEffectTest : public NEEngineFixture
{
};

TEST_F(GuiWithoutEffectTest, ElementsAreKeptAndNothingIsDrawn)
{
    // The files are written and the shader removed before the start, because the engine looks for
    // the effect while starting.
    NEWriteGuiGame(folder);
    std::filesystem::remove(folder / "Engine/Shaders/GuiShader.fxc");
    settings.texturePath = "Textures\\";
    ASSERT_TRUE(StartIdleGame());
    NEGuiManager* gui = NEGuiManager::Instance();
    EXPECT_EQ(gui->Effect(), nullptr);
    const int id = gui->AddElement("Red.dds");
    // A size and a texture make this an element that would be drawn if the effect were there.
    gui->GetElement(id)->SetSize(8, 8);
    NED3D9Test::ClearCalls();
    RunFrames(2);
    EXPECT_EQ(NED3D9Test::CallsNamed("DrawPrimitive").size(), 0u);
    // The batch is still built, so it is the drawing that is skipped and not the bookkeeping.
    EXPECT_EQ(gui->Batches().Count(), 1);
    const Lines log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "[ShaderBank] Could not find [ GuiShader.fxc ]"), log.end());
}

} // namespace

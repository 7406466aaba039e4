// The GUI script functions called through Lua in a started engine: what each writes into the element
// and marks, the fonts and texts with their widths, deletion, and ids that name no element.
#include "assets/NETexture.h"
#include "render/NEGuiFont.h"
#include "render/NEGuiManager.h"
#include "tests/support/NEGuiGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

class ScriptGuiTest : public NEGuiGameTest
{
protected:
    const NEGuiElement& At(int id) const { return *Gui()->GetElement(id); }
    // Runs the frame's rebuild so that the flags and dirty bytes start clear.
    void Settle() { RunFrames(1); }
};

TEST_F(ScriptGuiTest, AddMakesElementsByTextureName)
{
    EXPECT_EQ(Eval("NEGuiAdd('Red.dds'), NEGuiAdd(''), NEGuiAdd()"), "0, 1, 2");
    EXPECT_EQ(At(0).texture, Texture("Red.dds"));
    EXPECT_EQ(At(1).kind, NEGuiElement::kPlainQuad);
    EXPECT_EQ(At(2).kind, NEGuiElement::kPlainQuad) << "a missing name reads as empty";
}

// Each setter writes its fields and marks the element and the geometry; depth re-sorts as well.
TEST_F(ScriptGuiTest, SettersWriteTheirFieldsAndMarkWhatChanged)
{
    ASSERT_EQ(Do("id = NEGuiAdd('Red.dds')"), "");
    const struct
    {
        const char* call;
        bool order;
    } cases[] = {
        {"NEGuiSetPosition(id, 12.5, -3)", false},
        {"NEGuiSetSize(id, 30, 40)", false},
        {"NEGuiSetUV(id, 0.1, 0.2, 0.3, 0.4)", false},
        {"NEGuiSetAlpha(id, 0.5, 0.6, 0.7, 0.8)", false},
        {"NEGuiSetRotation(id, 0.25)", false},
        {"NEGuiSetPivot(id, 2, 3)", false},
        {"NEGuiSetDepth(id, 0.75)", true},
    };
    for (const auto& c : cases)
    {
        Settle();
        EXPECT_EQ(Eval(std::string("select('#', ") + c.call + ")"), "0") << c.call;
        EXPECT_EQ(At(0).dirty, 1) << c.call;
        EXPECT_TRUE(Gui()->GeometryDirty()) << c.call;
        EXPECT_EQ(Gui()->OrderDirty(), c.order) << c.call;
    }
    const NEGuiElement& e = At(0);
    EXPECT_EQ(e.x, 12.5f);
    EXPECT_EQ(e.y, -3.0f);
    EXPECT_EQ(e.width, 30.0f);
    EXPECT_EQ(e.height, 40.0f);
    EXPECT_EQ((std::vector<float>{e.uMin, e.vMin, e.uMax, e.vMax}),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ((std::vector<float>(e.alphas, e.alphas + 4)), (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(e.rotation, 0.25f);
    EXPECT_EQ(e.pivotX, 2.0f);
    EXPECT_EQ(e.pivotY, 3.0f);
    EXPECT_EQ(e.depth, 0.75f);

    // Visibility re-sorts without marking the element's vertices.
    Settle();
    ASSERT_EQ(Do("NEGuiSetVisible(id, false)"), "");
    EXPECT_EQ(e.visible, 0);
    EXPECT_EQ(e.dirty, 0);
    EXPECT_TRUE(Gui()->GeometryDirty());
    EXPECT_TRUE(Gui()->OrderDirty());
    ASSERT_EQ(Do("NEGuiSetVisible(id, 0)"), "");
    EXPECT_EQ(e.visible, 1) << "the number 0 is true";
}

TEST_F(ScriptGuiTest, ColoursAreOpaqueCornersInArgumentOrder)
{
    ASSERT_EQ(Do("id = NEGuiAdd('')"), "");
    ASSERT_EQ(Do("NEGuiSetColor(id, 255, 0, 0,  0, 255, 0,  0, 0, 255,  255, 255, 255)"), "");
    EXPECT_EQ((std::vector<uint32_t>(At(0).colors, At(0).colors + 4)),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    // Only the low byte of each component counts; missing components read 0.
    ASSERT_EQ(Do("NEGuiSetColor(id, 256, 257, -1, 18.9)"), "");
    EXPECT_EQ((std::vector<uint32_t>(At(0).colors, At(0).colors + 4)),
              (std::vector<uint32_t>{0xFF0001FFu, 0xFF120000u, 0xFF000000u, 0xFF000000u}));
}

TEST_F(ScriptGuiTest, FontsAndTextsReturnSizesAndWidths)
{
    ASSERT_EQ(Do("id = NEGuiAdd('')"), "");
    EXPECT_EQ(Eval("NEGuiSetFont(id, 'Fonts\\\\Test.xml')"), "12");
    EXPECT_EQ(At(0).font, Gui()->FontAt(0));
    EXPECT_EQ(At(0).kind, NEGuiElement::kText);
    EXPECT_EQ(Eval("NEGuiSetFont(id, 'Fonts\\\\Test.xml')"), "12");
    EXPECT_EQ(Gui()->FontCount(), 1) << "the loader shares fonts by name";

    EXPECT_EQ(Eval("NEGuiSetText(id, 'AB')"), "17");
    EXPECT_EQ(At(0).glyphCount, 2);
    EXPECT_EQ(Eval("NEGuiSetTextSpacing(id, 2)"), "21"); // larger by the spacing times two characters
    EXPECT_EQ(Eval("NEGuiSetTextScale(id, 3), NEGuiSetTextScale(id, 0.5)"), "21, 21");
    EXPECT_EQ(Eval("NEGuiSetText(id, 'A B')"), "27");
    EXPECT_EQ(At(0).glyphCount, 2);
    EXPECT_EQ(Eval("NEGuiSetText(id, 12)"), "4")
        << "a number is text; its characters, not in the font, add the spacing";

    // A font that cannot be loaded changes nothing; an empty name takes the font away. Both give 0.
    Settle();
    EXPECT_EQ(Eval("NEGuiSetFont(id, 'Fonts\\\\Gone.xml')"), "0");
    EXPECT_EQ(At(0).font, Gui()->FontAt(0));
    EXPECT_FALSE(Gui()->GeometryDirty());
    EXPECT_EQ(Eval("NEGuiSetFont(id, '')"), "0");
    EXPECT_EQ(At(0).font, nullptr);
    EXPECT_TRUE(Gui()->OrderDirty());
    EXPECT_EQ(Eval("NEGuiSetText(id, 'AB')"), "4") << "without a font the width stays as it was";
}

TEST_F(ScriptGuiTest, DeleteGivesBackTheTextureAndFreesTheId)
{
    ASSERT_EQ(Do("a = NEGuiAdd('Red.dds'); b = NEGuiAdd('')"), "");
    Settle();
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);
    EXPECT_EQ(Eval("select('#', NEGuiDelete(a))"), "0");
    EXPECT_EQ(Texture("Red.dds")->refCount, 0);
    EXPECT_EQ(Gui()->GetElement(0), nullptr);
    EXPECT_TRUE(Gui()->OrderDirty());
    ASSERT_EQ(Do("NEGuiDelete(b)"), ""); // no texture: none is touched
    EXPECT_EQ(Eval("NEGuiAdd('Blue.dds')"), "0");
    EXPECT_EQ(Eval("NEGuiAdd('')"), "1");
}

TEST_F(ScriptGuiTest, IdsAreTruncatedWholeNumbers)
{
    ASSERT_EQ(Do("NEGuiAdd(''); NEGuiAdd(''); NEGuiAdd('')"), "");
    ASSERT_EQ(Do("NEGuiSetPosition(2.9, 5, 6); NEGuiSetPosition('1', 7, 8)"), "");
    EXPECT_EQ(At(2).x, 5.0f);
    EXPECT_EQ(At(1).x, 7.0f);
}

// An id outside the pool or of a free slot names nothing: no effect, no results. Anything that is not
// a number reads as 0, here a free slot too.
TEST_F(ScriptGuiTest, IdsThatNameNoElementDoNothing)
{
    ASSERT_EQ(Do("NEGuiAdd(''); NEGuiAdd('Red.dds'); NEGuiDelete(0)"), "");
    Settle();
    NewLog();
    const char* const calls[] = {
        "NEGuiSetVisible(ID, false)",
        "NEGuiSetPosition(ID, 1, 2)",
        "NEGuiSetDepth(ID, 0.1)",
        "NEGuiSetSize(ID, 1, 2)",
        "NEGuiSetUV(ID, 1, 2, 3, 4)",
        "NEGuiSetAlpha(ID, 0, 0, 0, 0)",
        "NEGuiDelete(ID)",
        "NEGuiSetColor(ID, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)",
        "NEGuiSetRotation(ID, 1)",
        "NEGuiSetPivot(ID, 1, 2)",
        "NEGuiSetFont(ID, 'Fonts\\\\Test.xml')",
        "NEGuiSetText(ID, 'AB')",
        "NEGuiSetTextSpacing(ID, 1)",
        "NEGuiSetTextScale(ID, 2)",
    };
    for (const char* id : {"-1", "0", "2", "20", "1e12", "nil", "'x'", "{}"})
        for (std::string call : calls)
        {
            call.replace(call.find("ID"), 2, id);
            EXPECT_EQ(Eval("select('#', " + call + ")"), "0") << call;
        }
    EXPECT_FALSE(Gui()->GeometryDirty());
    EXPECT_EQ(Gui()->FontCount(), 0);
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);
    EXPECT_EQ(At(1).visible, 1);
    EXPECT_EQ(NewLog(), Lines{});
}

} // namespace

// Bitmap fonts: the description read into glyphs, sharing by name with the page's references, the
// text width and the glyph quads of a small font worked out by hand, and descriptions that fail.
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

// Runs in a started game whose folder holds the small test font and its page. The expected numbers
// in the tests come from that font's description.
class GuiFontTest : public NEGuiGameTest
{
protected:
    // Each successful call adds a page reference for the caller. The tests do not give it back, so
    // the reference counts they check include it.
    NEGuiFont* Load() { return Gui()->LoadFont(NETestFont::kFile); }
    NETexture* Page() const { return Texture(NETestFont::kPage); }
    // The reference points into the manager's pool, whose records move when AddElement has to grow
    // it, so fetch it again after adding elements. The id must be in use, since GetElement returns
    // null for others.
    NEGuiElement& At(int id) { return *Gui()->GetElement(id); }

    // A text element of the test font at (100, 50).
    int AddText(const std::string& text, float spacing, float scale)
    {
        // The font is set before the text because SetText measures with the font the element has
        // at that moment; without one the width stays as it was.
        const int id = Gui()->AddElement("");
        Gui()->SetElementFont(id, NETestFont::kFile);
        NEGuiElement& e = At(id);
        e.SetPosition(100.0f, 50.0f);
        e.SetTextSpacing(spacing);
        e.SetTextScale(scale);
        e.SetText(text);
        return id;
    }
};

TEST_F(GuiFontTest, TheDescriptionBecomesGlyphsWhateverTheOrderOfItsElements)
{
    NEGuiFont* font = Load();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->name, NETestFont::kFile);
    EXPECT_EQ(font->size, NETestFont::kSize);
    EXPECT_EQ(font->spaceAdvance, NETestFont::kSpaceAdvance);
    EXPECT_EQ(font->texture, Page());
    EXPECT_EQ(NewLog(), (Lines{"[TextureBank] Loaded [ Textures\\Font.ddc ][ 0ms / 0.00sec ]",
                               "[GUI] Loaded font [ Fonts\\Test.xml ]"}));

    // Texture rectangles sit half a texel inside the pixels: x = 0 on a 64-wide page is 0.5 / 64.
    const struct
    {
        // Unsigned, so that code 200 indexes the upper half of the table instead of turning
        // negative.
        unsigned char code;
        NEGuiGlyph glyph;
    } cases[] = {
        {'A', {8, 10, 1, 2, 10, 0.5f / 64, 0.5f / 32, 8.5f / 64, 10.5f / 32}},
        {'B', {6, 10, 0, 1, 7, 16.5f / 64, 8.5f / 32, 22.5f / 64, 18.5f / 32}},
        {200, {4, 4, 0, 0, 5, 32.5f / 64, 16.5f / 32, 36.5f / 64, 20.5f / 32}},
        {' ', {0, 0, 0, 0, 4, 0, 0, 0, 0}}, // only the advance
        {'C', {}},                          // not described
    };
    // Both edges carry the half texel. 'B' starts at x = 16 and is 6 wide, so uMin is 16.5 / 64
    // and uMax is (16 + 6 + 0.5) / 64 = 22.5 / 64. The undescribed 'C' must read as zeros.
    for (const auto& c : cases)
    {
        const NEGuiGlyph& g = font->Glyph(c.code);
        const float got[9] = {g.width, g.height, g.xoffset, g.yoffset, g.xadvance,
                              g.uMin,  g.vMin,   g.uMax,    g.vMax};
        const float want[9] = {c.glyph.width,   c.glyph.height,   c.glyph.xoffset,
                               c.glyph.yoffset, c.glyph.xadvance, c.glyph.uMin,
                               c.glyph.vMin,    c.glyph.uMax,     c.glyph.vMax};
        for (int i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(got[i], want[i]) << "char " << int(c.code) << " field " << i;
    }
}

TEST_F(GuiFontTest, AFontIsReadOnceAndSharedByNameEachUserHoldingAPageReference)
{
    NEGuiFont* font = Load();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Page()->refCount, 2); // the font's and the caller's
    // Empties the log, so that the check further down proves the second load wrote nothing.
    NewLog();
    EXPECT_EQ(Load(), font);
    EXPECT_EQ(Page()->refCount, 3);
    EXPECT_EQ(Gui()->FontCount(), 1);
    EXPECT_EQ(NewLog(), Lines{});

    // Elements: setting the same font twice keeps one reference for the element.
    const int id = Gui()->AddElement("");
    EXPECT_EQ(Gui()->SetElementFont(id, NETestFont::kFile), NETestFont::kSize);
    EXPECT_EQ(Gui()->SetElementFont(id, NETestFont::kFile), NETestFont::kSize);
    // Three references came from the font and the two Load calls, and the element adds one.
    // Setting its font twice must not make this 5.
    EXPECT_EQ(Page()->refCount, 4);
    EXPECT_EQ(Gui()->FontCount(), 1);
    // Removing the element gives back just its own reference; the font stays loaded with the
    // others.
    Gui()->RemoveElement(id);
    EXPECT_EQ(Page()->refCount, 3);
}

TEST_F(GuiFontTest, TextWidthIsTheAdvancesPlusTheSpacingWithoutTheScale)
{
    const struct
    {
        // Spacing is added once per character, the last one and spaces included: "AB" at spacing 2
        // is 10 + 7 + 2 x 2 = 21, and "A B" at spacing 1 is 10 + 4 + 7 + 3 = 24. The undescribed
        // "C" advances by 0, which leaves the spacing of 1. "\xC8" is code 200, with an advance of
        // 5, so characters must be read as unsigned.
        const char* text;
        float spacing;
        float scale;
        float width;
    } cases[] = {
        {"AB", 0, 1, 17}, {"AB", 2, 1, 21}, {"AB", 2, 3, 21},  {"A B", 0, 1, 21},    {"A B", 1, 2, 24},
        {"", 5, 1, 0},    {"C", 1, 1, 1},   {"\xC8", 0, 1, 5}, {"A\xC8 ", 0, 1, 19},
    };
    for (const auto& c : cases)
    {
        const int id = AddText(c.text, c.spacing, c.scale);
        EXPECT_EQ(At(id).textWidth, c.width) << c.text << " " << c.spacing << " " << c.scale;
        // SetTextScale returns the width too, and it must not change with the scale.
        EXPECT_EQ(At(id).SetTextScale(c.scale + 1), c.width);
        Gui()->RemoveElement(id);
    }

    // Without a font the width is left as it was.
    const int plain = Gui()->AddElement("");
    EXPECT_EQ(At(plain).SetText("AB"), 0.0f);
    // Characters are counted even when there is no font to draw them with.
    EXPECT_EQ(At(plain).glyphCount, 2);
}

TEST_F(GuiFontTest, GlyphQuadsFollowThePenAtTheElementsScaleAndSpacing)
{
    const int id = AddText("A B", 1.0f, 2.0f);
    NEGuiElement& e = At(id);
    e.SetColor({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    e.SetAlpha(0.1f, 0.2f, 0.3f, 0.4f);
    // The space moves the pen but has no quad, so three characters give two glyphs and 2 x 6 = 12
    // vertices.
    EXPECT_EQ(e.glyphCount, 2);
    RunFrames(1);
    // This is a reference to the manager's own vector, so its contents change with later frames.
    const std::vector<NEGuiVertex>& vertices = Gui()->Vertices();
    ASSERT_EQ(vertices.size(), 12u);

    // 'A' from pen 100: left 1 x 2 + 100, right (8 + 1) x 2 + 100, top 2 x 2 + 50, bottom (10 + 2) x 2
    // + 50; the pen moves (10 + 1) x 2 to 122, the space (4 + 1) x 2 to 132. 'B': left 132, right
    // 6 x 2 + 132, top 1 x 2 + 50, bottom (10 + 1) x 2 + 50.
    const float corners[2][4] = {{102, 118, 54, 74}, {132, 144, 52, 72}};
    // Both tables list left, right, top, bottom, which is why the checks index them with 0 or 1
    // for x and u and with 2 or 3 for y and v.
    const float uvs[2][4] = {{0.5f / 64, 8.5f / 64, 0.5f / 32, 10.5f / 32},
                             {16.5f / 64, 22.5f / 64, 8.5f / 32, 18.5f / 32}};
    // Two triangles per glyph, which share the top-right and bottom-left corners.
    const int cornerOf[6] = {NEGuiElement::kTopLeft,  NEGuiElement::kBottomLeft, NEGuiElement::kTopRight,
                             NEGuiElement::kTopRight, NEGuiElement::kBottomLeft, NEGuiElement::kBottomRight};
    for (int glyph = 0; glyph < 2; ++glyph)
        for (int i = 0; i < 6; ++i)
        {
            const NEGuiVertex& v = vertices[glyph * 6 + i];
            const int corner = cornerOf[i];
            const bool right = corner == NEGuiElement::kTopRight || corner == NEGuiElement::kBottomRight;
            const bool bottom = corner == NEGuiElement::kBottomLeft || corner == NEGuiElement::kBottomRight;
            EXPECT_EQ(v.x, corners[glyph][right ? 1 : 0]) << glyph << " " << i;
            EXPECT_EQ(v.y, corners[glyph][bottom ? 3 : 2]) << glyph << " " << i;
            EXPECT_FLOAT_EQ(v.u, uvs[glyph][right ? 1 : 0]) << glyph << " " << i;
            EXPECT_FLOAT_EQ(v.v, uvs[glyph][bottom ? 3 : 2]) << glyph << " " << i;
            // Corner colours and alphas apply to each glyph's own quad; they are not stretched
            // across the whole text.
            EXPECT_EQ(v.colour, e.colors[corner]);
            EXPECT_EQ(v.alpha, e.alphas[corner]);
            EXPECT_EQ(v.rhw, 1.0f);
        }
    // The width is 10 + 4 + 7 plus 3 x 1 of spacing, unscaled, while on screen the pen travels 24
    // x 2 = 48.
    EXPECT_EQ(e.textWidth, 24.0f);

    // Text ignores the element's size, pivot, rotation and texture rectangle.
    e.SetSize(500, 500);
    e.SetPivot(7, 7);
    e.SetRotation(1.0f);
    e.SetUV(0.5f, 0.5f, 0.6f, 0.6f);
    // A copy is needed here, since comparing the live vector with itself after the next frame
    // would prove nothing.
    const std::vector<NEGuiVertex> before = vertices;
    RunFrames(1);
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ(vertices[i].x, before[i].x);
        EXPECT_EQ(vertices[i].u, before[i].u);
    }
}

TEST_F(GuiFontTest, DescriptionsThatCannotMakeAFontFailAndAreNotKept)
{
    // The page check wants exactly one page in a pages element, so an empty one gets the same
    // message as one with two. A description with no pages element at all is caught by a separate
    // check with its own message.
    const struct
    {
        const char* name;
        std::string xml; // none: the file does not exist
        Lines log;
    } cases[] = {
        {"Fonts\\Missing.xml",
         "",
         {"[XML ERROR][Fonts\\Missing.xml][0:0] Failed to open file",
          "[GUI] Could not load file [ Fonts\\Missing.xml ]"}},
        {"Fonts\\TwoPages.xml",
         "<font><pages><page file=\"Font.dds\"/><page file=\"Red.dds\"/></pages></font>",
         {"[GUI] Does not support multiple pages [ Fonts\\TwoPages.xml ]"}},
        {"Fonts\\EmptyPages.xml",
         "<font><pages/></font>",
         {"[GUI] Does not support multiple pages [ Fonts\\EmptyPages.xml ]"}},
        {"Fonts\\NoPages.xml",
         "<font><info size=\"3\"/><chars><char id=\"65\" x=\"1\"/></chars></font>",
         {"[GUI] No page in font [ Fonts\\NoPages.xml ]"}},
        {"Fonts\\MissingPage.xml",
         "<font><pages><page file=\"Gone.dds\"/></pages><chars><char id=\"65\" x=\"1\"/></chars></font>",
         {"[TextureBank][ERROR] Could not find texture [Gone.dds]",
          "[GUI] Could not load page [ Gone.dds ] of font [ Fonts\\MissingPage.xml ]"}},
    };
    for (const auto& c : cases)
    {
        // Index 5 is the backslash after "Fonts". The file is written with a forward slash, while
        // LoadFont and the log keep the backslash.
        if (!c.xml.empty()) folder.Write(std::string(c.name).replace(5, 1, "/"), c.xml);
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_EQ(Gui()->LoadFont(c.name), nullptr) << c.name;
            EXPECT_EQ(NewLog(), c.log) << c.name << ": a failed font is not kept, so it is tried again";
        }
        EXPECT_EQ(Gui()->FontCount(), 0) << c.name;
    }
    // In this table just TwoPages.xml names Font.dds, so null means the refused description left
    // no page loaded.
    EXPECT_EQ(Texture("Font.dds"), nullptr) << "no page reference is left behind";

    // An element given a font that fails stays as it was.
    const int id = Gui()->AddElement("Red.dds");
    // The frame clears the dirty flags first, so the GeometryDirty check at the end proves that
    // the failed call touched nothing.
    RunFrames(1);
    EXPECT_EQ(Gui()->SetElementFont(id, "Fonts\\TwoPages.xml"), 0.0f);
    EXPECT_EQ(At(id).font, nullptr);
    EXPECT_EQ(At(id).texture, Texture("Red.dds"));
    EXPECT_EQ(At(id).kind, NEGuiElement::kTexturedQuad);
    EXPECT_EQ(Texture("Red.dds")->refCount, 1);
    EXPECT_FALSE(Gui()->GeometryDirty());
}

TEST_F(GuiFontTest, ALaterPagesElementReplacesTheEarlierPageAndGivesItsReferenceBack)
{
    // Each pages element holds a single page, so both pass the page count check and the second one
    // wins.
    folder.Write("Fonts/Twice.xml", "<font><pages><page file=\"Red.dds\"/></pages>"
                                    "<pages><page file=\"Font.dds\"/></pages></font>");
    NEGuiFont* font = Gui()->LoadFont("Fonts\\Twice.xml");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->texture, Page());
    EXPECT_EQ(Page()->refCount, 2);
    // The count is 0 but the texture can still be found, because the bank drops unused textures at
    // the end of a frame and none has run yet.
    EXPECT_EQ(Texture("Red.dds")->refCount, 0);
}

TEST_F(GuiFontTest, CharacterIdsOutsideTheTableAreIgnoredWithALogLine)
{
    // The bad ids are one past each end of the table and 255 is its last entry. Placing 255 after
    // them shows that reading goes on past an ignored character.
    folder.Write(
        "Fonts/Wide.xml",
        NETestFontXml("<chars><char id=\"256\" x=\"1\" xadvance=\"9\"/><char id=\"-1\" xadvance=\"9\"/>"
                      "<char id=\"255\" x=\"0\" width=\"2\" xadvance=\"3\"/></chars>"));
    NEGuiFont* font = Gui()->LoadFont("Fonts\\Wide.xml");
    ASSERT_NE(font, nullptr);
    const Lines log = NewLog();
    // The lines are searched for, not compared as a whole, because loading the font writes other
    // lines as well.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[GUI] Ignored character id 256 outside 0 to 255 in [ Fonts\\Wide.xml ]"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[GUI] Ignored character id -1 outside 0 to 255 in [ Fonts\\Wide.xml ]"),
              log.end());
    EXPECT_EQ(font->Glyph(255).xadvance, 3.0f);
    EXPECT_EQ(font->Glyph('A').xadvance, 10.0f);
}

TEST_F(GuiFontTest, AnElementsFontTakesThePlaceOfItsTextureAndAnEmptyNameTakesTheFontAway)
{
    const int id = Gui()->AddElement("Red.dds");
    // Draws once so that the dirty flags checked below can come from SetElementFont alone.
    RunFrames(1);
    EXPECT_EQ(Gui()->SetElementFont(id, NETestFont::kFile), NETestFont::kSize);
    NEGuiElement& e = At(id);
    EXPECT_EQ(e.kind, NEGuiElement::kText);
    EXPECT_EQ(e.texture, Page());
    EXPECT_EQ(e.dirty, 1);
    EXPECT_TRUE(Gui()->OrderDirty());
    EXPECT_EQ(Texture("Red.dds")->refCount, 0) << "the old texture's reference went back";
    // One reference is the font's and one the element's. The test does not call LoadFont itself,
    // so there is no caller's reference here.
    EXPECT_EQ(Page()->refCount, 2);

    RunFrames(1);
    EXPECT_EQ(Gui()->SetElementFont(id, ""), 0.0f);
    EXPECT_EQ(e.font, nullptr);
    // Taking the font away leaves the page as the element's texture along with its reference, so
    // the count is still 2 at the end. The unused id 99 adds nothing to it.
    EXPECT_EQ(e.texture, Page());
    EXPECT_TRUE(Gui()->OrderDirty());
    EXPECT_EQ(Gui()->SetElementFont(99, NETestFont::kFile), 0.0f);
    EXPECT_EQ(Page()->refCount, 2);
}

} // namespace

// The bitmap fonts the font tool makes: every printable character placed on a power-of-two page
// without overlap, its strokes inside its rectangle, scaled sizes, the description, the tool program,
// and the sample game's font being exactly what the tool makes.
#include "assets/NETextureContainer.h"
#include "tests/support/NETempDir.h"
#include "tools/NEPixelFont.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Paper and ink are both white and differ only in alpha, so a comparison of whole colours tells
// them apart.
constexpr D3DCOLOR kPaper = 0x00FFFFFF;
constexpr D3DCOLOR kInk = 0xFFFFFFFF;

bool PowerOfTwo(UINT n)
{
    // Taking one away flips the lowest set bit and all below it: 16 & 15 is 0, but 12 & 11 is 8.
    // Zero would pass that test and is ruled out first.
    return n && !(n & (n - 1));
}

bool Inside(const NEFontChar& c, UINT x, UINT y)
{
    // The right and bottom edges are exclusive, so neighbours may touch without sharing a pixel,
    // and a character of width 0 owns none.
    return int(x) >= c.x && int(x) < c.x + c.width && int(y) >= c.y && int(y) < c.y + c.height;
}

TEST(PixelFontTest, EveryPrintableCharacterHasItsOwnRectangleOnThePage)
{
    const NEPixelFont font = NEMakePixelFont(1);
    // The 95 printable ASCII codes run from 32 to 126.
    ASSERT_EQ(font.chars.size(), 95u);
    EXPECT_EQ(font.size, 12);
    EXPECT_TRUE(PowerOfTwo(font.page.width));
    EXPECT_TRUE(PowerOfTwo(font.page.height));
    for (size_t i = 0; i < font.chars.size(); ++i)
    {
        const NEFontChar& c = font.chars[i];
        // Characters are stored in code order without gaps, so the index is the code less 32.
        EXPECT_EQ(c.id, 32 + int(i));
        EXPECT_GT(c.xadvance, 0) << c.id;
        // A space has an advance but no strokes, so the checks on its rectangle are skipped.
        if (c.id == ' ')
        {
            EXPECT_EQ(c.width, 0);
            continue;
        }
        EXPECT_GT(c.width, 0) << c.id;
        EXPECT_GT(c.height, 0) << c.id;
        EXPECT_LE(c.x + c.width, int(font.page.width)) << c.id;
        EXPECT_LE(c.y + c.height, int(font.page.height)) << c.id;
        EXPECT_GE(c.yoffset, 0) << c.id;
        // A character must fit the line height, or it would run into the next line of text.
        EXPECT_LE(c.yoffset + c.height, NEPixelFont::kLineHeight) << c.id;
    }
    // Ink only inside the characters' rectangles, and every rectangle's edges touch ink (they are the
    // strokes' bounds).
    for (UINT y = 0; y < font.page.height; ++y)
        for (UINT x = 0; x < font.page.width; ++x)
        {
            const D3DCOLOR colour = font.page.At(x, y);
            ASSERT_TRUE(colour == kInk || colour == kPaper) << x << "," << y;
            int owners = 0;
            // Counting the owners of each pixel finds overlaps even where neither character has
            // ink. The assertions stop at the first bad pixel instead of reporting thousands.
            for (const NEFontChar& c : font.chars) owners += Inside(c, x, y);
            ASSERT_LE(owners, 1) << x << "," << y;
            if (colour == kInk)
            {
                ASSERT_EQ(owners, 1) << x << "," << y;
            }
        }
    for (const NEFontChar& c : font.chars)
    {
        if (c.width == 0) continue;
        bool top = false, left = false;
        // One inked pixel in the top row and one in the left column are enough; a looser rectangle
        // would have an empty row or column there.
        for (int x = c.x; x < c.x + c.width; ++x) top |= font.page.At(UINT(x), UINT(c.y)) == kInk;
        for (int y = c.y; y < c.y + c.height; ++y) left |= font.page.At(UINT(c.x), UINT(y)) == kInk;
        EXPECT_TRUE(top && left) << c.id;
    }
}

// Characters may sit at different places on the two pages, so strokes are compared relative to
// each character's own corner.
TEST(PixelFontTest, AScaleMultipliesEverySizeAndEveryStroke)
{
    const NEPixelFont one = NEMakePixelFont(1);
    const NEPixelFont three = NEMakePixelFont(3);
    EXPECT_EQ(three.size, 36);
    ASSERT_EQ(three.chars.size(), one.chars.size());
    for (size_t i = 0; i < one.chars.size(); ++i)
    {
        const NEFontChar& a = one.chars[i];
        const NEFontChar& b = three.chars[i];
        EXPECT_EQ(b.width, 3 * a.width);
        EXPECT_EQ(b.height, 3 * a.height);
        EXPECT_EQ(b.xoffset, 3 * a.xoffset);
        EXPECT_EQ(b.yoffset, 3 * a.yoffset);
        EXPECT_EQ(b.xadvance, 3 * a.xadvance);
        // Each pixel at scale 1 becomes a block of 3 x 3, and one pixel of it is sampled, at
        // column 2 and row 1. For x = 2 and y = 1 that is the offset (8, 4) in the larger
        // character.
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                ASSERT_EQ(three.page.At(UINT(b.x + 3 * x + 2), UINT(b.y + 3 * y + 1)),
                          one.page.At(UINT(a.x + x), UINT(a.y + y)))
                    << a.id;
    }
    // Scales out of range are clamped: 0 becomes 1 and gives 12, while 20 becomes 8 and gives 8 *
    // 12 = 96.
    EXPECT_EQ(NEMakePixelFont(0).size, 12) << "scales are 1 to 8";
    EXPECT_EQ(NEMakePixelFont(20).size, 96);
}

TEST(PixelFontTest, TheDescriptionHasTheSizeOnePageAndEveryCharacter)
{
    const NEPixelFont font = NEMakePixelFont(2);
    TiXmlDocument doc;
    // The description is parsed from memory, so this test needs no file.
    doc.Parse(NEFontDescriptionXml(font, "Page.dds").c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* root = doc.RootElement();
    EXPECT_STREQ(root->FirstChildElement("info")->Attribute("size"), "24");
    const TiXmlElement* pages = root->FirstChildElement("pages");
    ASSERT_NE(pages, nullptr);
    EXPECT_STREQ(pages->FirstChildElement("page")->Attribute("file"), "Page.dds");
    // No second page element may follow the first.
    EXPECT_EQ(pages->FirstChildElement("page")->NextSiblingElement("page"), nullptr);
    int count = 0;
    for (const TiXmlElement* c = root->FirstChildElement("chars")->FirstChildElement("char"); c;
         c = c->NextSiblingElement("char"), ++count)
    {
        // The elements are matched by position, so the description must list the characters in the
        // font's order.
        const NEFontChar& place = font.chars[size_t(count)];
        // TinyXML leaves the value alone when an attribute is missing, so an absent id stays -1
        // and fails the comparison.
        int value = -1;
        c->QueryIntAttribute("id", &value);
        EXPECT_EQ(value, place.id);
        c->QueryIntAttribute("x", &value);
        EXPECT_EQ(value, place.x);
        c->QueryIntAttribute("yoffset", &value);
        EXPECT_EQ(value, place.yoffset);
        c->QueryIntAttribute("xadvance", &value);
        EXPECT_EQ(value, place.xadvance);
    }
    EXPECT_EQ(count, 95);
}

TEST(FontToolTest, TheProgramWritesThePagePictureAndTheDescription)
{
    NETempDir dir;
    // The program takes the picture to write, the description to write, and the texture name that
    // the description will refer to.
    const std::string command = std::string(NE_MAKE_FONT) + " --scale 2 " + (dir / "page.png") + " " +
                                (dir / "font.xml") + " Page.dds";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NEPixelFont font = NEMakePixelFont(2);
    NEPicture page;
    std::string error;
    ASSERT_TRUE(NELoadPicture(dir / "page.png", &page, &error)) << error;
    EXPECT_EQ(page.width, font.page.width);
    // The pixels must survive the trip through the PNG exactly, including the white colour of
    // fully transparent paper.
    EXPECT_EQ(page.rgba, font.page.rgba);
    EXPECT_EQ(dir.Read("font.xml"), NEFontDescriptionXml(font, "Page.dds"));

    // Each of these must end with a failure code: no arguments, one argument too few, a scale
    // above 8, a scale that is no number, and an unknown option. The program refuses a scale of 9,
    // whereas NEMakePixelFont clamps it. The shell discards the error messages.
    for (const char* arguments : {"", " a b", " --scale 9 a b c", " --scale x a b c", " --other a b c"})
        EXPECT_NE(std::system((std::string(NE_MAKE_FONT) + arguments + " 2>/dev/null").c_str()), 0)
            << arguments;
}

// Made by: ne_make_font --scale 2 SampleFont.png sample/Fonts/SampleFont.xml SampleFont.dds, then
// ne_texpack SampleFont.png sample/Textures/SampleFont.ddc.
TEST(FontToolTest, TheSampleGamesFontIsWhatTheToolsMake)
{
    // The scale must be the one the sample's files were made with. Both comparisons below are byte
    // for byte, so a change to a glyph or to the output format means making the sample's files
    // again.
    const NEPixelFont font = NEMakePixelFont(2);
    EXPECT_EQ(NEReadFile(NE_SAMPLE_DIR "/Fonts/SampleFont.xml"),
              NEFontDescriptionXml(font, "SampleFont.dds"));
    // The texture is stored as uncompressed 32-bit pixels, so no colour or alpha is lost.
    const std::vector<uint8_t> dds = NEMakeDDS({font.page}, D3DFMT_A8R8G8B8, false, nullptr);
    // The second argument is half of the bytes after the magic, rounded down. It has to be the
    // value the sample's container was packed with, or the bytes would differ.
    const std::vector<uint8_t> container =
        NETextureContainer::Pack(dds, (dds.size() - NETextureContainer::kMagicBytes) / 2);
    // Building the string from a range keeps zero bytes, which a C string would end at.
    EXPECT_EQ(NEReadFile(NE_SAMPLE_DIR "/Textures/SampleFont.ddc"),
              std::string(container.begin(), container.end()));
}

} // namespace

/*
 * Turns the strokes of stb's built-in font into a page picture and a matching XML description.
 * NEMakePixelFont works in two passes over the characters: the first collects strokes and measures
 * them, which settles the cell size and then the page size, and the second gives the characters
 * their places in the grid and paints them. Strokes and bounds stay in unscaled font pixels;
 * scaling happens when they are written into an NEFontChar or onto the page. The description and
 * PNG writers only read what that function or a caller has built.
 */
#include "tools/NEPixelFont.h"

#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <sstream>

namespace
{

constexpr D3DCOLOR kInk = 0xFFFFFFFF;
// The same red, green and blue as kInk with alpha 0, so filtering across a stroke's edge changes
// the alpha and not the colour.
constexpr D3DCOLOR kPaper = 0x00FFFFFF;
constexpr int kMinScale = 1;
constexpr int kMaxScale = 8;
constexpr int kPadding = 1;         // transparent pixels between cells, so filtering never bleeds
constexpr int kPageStartWidth = 64; // pages grow by doubling from here
constexpr int kVertexBytes = 16;    // x, y, z floats and a colour, as the stroke font writes them
constexpr int kVerticesPerQuad = 4;
constexpr int kMaxQuadsPerChar = 64; // the busiest character has far fewer strokes

struct Rect
{
    // Starts inverted: the first min and max against a real coordinate replace these values, and a
    // rectangle that took in nothing stays Empty.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool Empty() const { return left > right; }
};

// The strokes of one character drawn at the origin, as whole-pixel rectangles.
std::vector<Rect> Strokes(char c, int* advance)
{
    char text[2] = {c, 0};
    // 64 quads x 4 vertices x 16 bytes make 4096 bytes, or 1024 floats. The print call takes the
    // size in bytes and returns the number of quads, not vertices.
    float vertices[kMaxQuadsPerChar * kVerticesPerQuad * kVertexBytes / sizeof(float)];
    const int quads = stb_easy_font_print(0.0f, 0.0f, text, nullptr, vertices, sizeof vertices);
    *advance = stb_easy_font_width(text);
    std::vector<Rect> strokes;
    for (int q = 0; q < quads; ++q)
    {
        Rect rect;
        for (int v = 0; v < kVerticesPerQuad; ++v)
        {
            // Vertices lie 16 / 4 = 4 floats apart, so vertex 2 of quad 3 starts at float (3 * 4 +
            // 2) * 4 = 56. The fourth slot holds colour bytes and must not be read as a float.
            const float* vertex = vertices + (q * kVerticesPerQuad + v) * (kVertexBytes / sizeof(float));
            const int x = static_cast<int>(vertex[0]);
            const int y = static_cast<int>(vertex[1]);
            rect.left = std::min(rect.left, x);
            rect.right = std::max(rect.right, x);
            rect.top = std::min(rect.top, y);
            rect.bottom = std::max(rect.bottom, y);
        }
        strokes.push_back(rect); // right and bottom are exclusive
    }
    return strokes;
}

// The union of the strokes. With no strokes the result stays Empty, and callers must test that
// before subtracting its sides, since INT_MIN - INT_MAX overflows.
Rect Bounds(const std::vector<Rect>& strokes)
{
    Rect bounds;
    for (const Rect& r : strokes)
    {
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

struct Glyph
{
    NEFontChar place;
    std::vector<Rect> strokes;
    Rect bounds;
};

} // namespace

NEPixelFont NEMakePixelFont(int scale)
{
    scale = std::clamp(scale, kMinScale, kMaxScale);
    std::vector<Glyph> glyphs;
    int cellWidth = 0;
    int cellHeight = 0;
    for (int c = NEPixelFont::kFirstChar; c <= NEPixelFont::kLastChar; ++c)
    {
        Glyph glyph;
        int advance = 0;
        glyph.strokes = Strokes(static_cast<char>(c), &advance);
        glyph.bounds = Bounds(glyph.strokes);
        glyph.place.id = c;
        glyph.place.xadvance = advance * scale;
        // A character without strokes keeps zero size and offsets and does not affect the cell
        // size.
        if (!glyph.bounds.Empty())
        {
            glyph.place.xoffset = glyph.bounds.left * scale;
            glyph.place.yoffset = glyph.bounds.top * scale;
            glyph.place.width = (glyph.bounds.right - glyph.bounds.left) * scale;
            glyph.place.height = (glyph.bounds.bottom - glyph.bounds.top) * scale;
            cellWidth = std::max(cellWidth, glyph.place.width + kPadding);
            cellHeight = std::max(cellHeight, glyph.place.height + kPadding);
        }
        glyphs.push_back(glyph);
    }

    // The narrowest power-of-two page, from 64 up, whose rows fit every glyph in a page at most as
    // high as it is wide.
    const int count = static_cast<int>(glyphs.size());
    int pageWidth = kPageStartWidth;
    int columns = 0;
    int rows = 0;
    for (;; pageWidth *= 2)
    {
        // With 95 characters and cells of 7 x 10, say, a 64 page has 63 / 7 = 9 columns and 11
        // rows, which need 111 pixels, so it doubles. At 128 there are 18 columns and 6 rows, 61
        // pixels high, and the height below becomes 64. The max keeps the next division from
        // dividing by zero when a cell is wider than the page.
        columns = std::max(1, (pageWidth - kPadding) / cellWidth);
        rows = (count + columns - 1) / columns;
        if (rows * cellHeight + kPadding <= pageWidth) break;
    }
    int pageHeight = 1;
    while (pageHeight < rows * cellHeight + kPadding) pageHeight *= 2;

    NEPixelFont font;
    font.size = NEPixelFont::kLineHeight * scale;
    font.page = NEPicture(static_cast<UINT>(pageWidth), static_cast<UINT>(pageHeight), kPaper);
    for (int i = 0; i < count; ++i)
    {
        Glyph& glyph = glyphs[i];
        if (!glyph.bounds.Empty())
        {
            // The offset pads the left and top page edges; the cells carry their own padding on
            // the right and bottom.
            glyph.place.x = kPadding + (i % columns) * cellWidth;
            glyph.place.y = kPadding + (i / columns) * cellHeight;
            // Subtracting the bounds puts the ink in the cell's corner, and xoffset and yoffset
            // keep what was removed. At scale 3 a stroke from 1 to 2, with bounds starting at 0,
            // fills columns 3 to 5.
            for (const Rect& stroke : glyph.strokes)
                for (int y = (stroke.top - glyph.bounds.top) * scale;
                     y < (stroke.bottom - glyph.bounds.top) * scale; ++y)
                    for (int x = (stroke.left - glyph.bounds.left) * scale;
                         x < (stroke.right - glyph.bounds.left) * scale; ++x)
                        font.page.Set(static_cast<UINT>(glyph.place.x + x),
                                      static_cast<UINT>(glyph.place.y + y), kInk);
        }
        // Added even without strokes, so that the advance is kept and chars[i] is character
        // kFirstChar + i.
        font.chars.push_back(glyph.place);
    }
    return font;
}

std::string NEFontDescriptionXml(const NEPixelFont& font, const std::string& pageTexture)
{
    std::ostringstream xml;
    xml << "<font>\n";
    xml << "    <info face=\"NE Pixel\" size=\"" << font.size << "\"/>\n";
    xml << "    <common lineHeight=\"" << font.size << "\" scaleW=\"" << font.page.width << "\" scaleH=\""
        << font.page.height << "\" pages=\"1\"/>\n";
    xml << "    <pages>\n        <page id=\"0\" file=\"" << pageTexture << "\"/>\n    </pages>\n";
    xml << "    <chars count=\"" << font.chars.size() << "\">\n";
    for (const NEFontChar& c : font.chars)
        xml << "        <char id=\"" << c.id << "\" x=\"" << c.x << "\" y=\"" << c.y << "\" width=\""
            << c.width << "\" height=\"" << c.height << "\" xoffset=\"" << c.xoffset << "\" yoffset=\""
            << c.yoffset << "\" xadvance=\"" << c.xadvance << "\"/>\n";
    xml << "    </chars>\n</font>\n";
    return xml.str();
}

bool NESavePicturePNG(const std::string& path, const NEPicture& picture, std::string* error)
{
    constexpr int kChannels = 4;
    // The last argument is the row stride in bytes: NEPicture packs its rows without gaps.
    const int written =
        stbi_write_png(path.c_str(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                       kChannels, picture.rgba.data(), static_cast<int>(picture.width) * kChannels);
    if (written) return true;
    if (error) *error = path + ": cannot be written";
    return false;
}

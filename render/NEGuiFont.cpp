/*
 * Loads a bitmap font and lays out text with it. Load fills a table of 256 glyphs indexed by
 * character byte; the texture rectangles are divided by the size of the loaded page, so the page
 * has to be known before the characters are read. TextWidth and BuildTextVertices then only read
 * the table: the first sums unscaled advances, the second moves a pen along the line and hands
 * each glyph's rectangle to the element's WriteQuad.
 */
#include "render/NEGuiFont.h"

#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEXMLDocument.h"
#include "render/NEGuiElement.h"

namespace
{

constexpr float kHalfTexel = 0.5f;
constexpr int kRoot = 0;

// A page coordinate in texture space, moved by half a texel onto the texel's centre.
float TexelCoordinate(float pixels, float extent)
{
    // Pixel 10 on a page 256 wide gives 10.5 / 256, about 0.041.
    return pixels / extent + kHalfTexel / extent;
}

} // namespace

NEGuiFont::NEGuiFont(const std::string& fileName) : name(fileName)
{
    glyphs.Grow(kGlyphCount);
    // The full count makes every byte value a valid index, so the lookups by character need no
    // range check.
    glyphs.count = kGlyphCount;
}

// A font that failed keeps nothing: the page reference it took goes back, so the bank can purge it.
bool NEGuiFont::Fail()
{
    if (texture) texture->ReleaseReference();
    texture = nullptr;
    return false;
}

bool NEGuiFont::Load()
{
    NEXMLDocument doc;
    if (!doc.Open(name.c_str()))
    {
        NEDebugOutput::Write("[GUI] Could not load file [ %s ]", name.c_str());
        return false;
    }

    while (doc.NextChild("info", kRoot)) size = doc.GetAttributeFloat("size");

    NETextureBank* bank = NETextureBank::Instance();
    while (doc.NextChild("pages", kRoot))
    {
        const int pages = doc.Marker();
        // This also turns away a "pages" element with no page at all.
        if (doc.CountChildren("page", pages) != 1)
        {
            NEDebugOutput::Write("[GUI] Does not support multiple pages [ %s ]", name.c_str());
            return Fail();
        }
        doc.NextChild("page", pages);
        const std::string file = doc.GetAttribute("file");
        doc.NextChild("page", pages); // ends the iteration
        // A later "pages" element replaces the page of an earlier one, and its reference goes back.
        if (texture) texture->ReleaseReference();
        texture = bank ? bank->GetTexture(file) : nullptr;
        if (!texture)
        {
            NEDebugOutput::Write("[GUI] Could not load page [ %s ] of font [ %s ]", file.c_str(),
                                 name.c_str());
            return Fail();
        }
    }
    // Glyph rectangles are fractions of the page: without one there is nothing to draw from.
    if (!texture)
    {
        NEDebugOutput::Write("[GUI] No page in font [ %s ]", name.c_str());
        return Fail();
    }

    const float pageWidth = static_cast<float>(texture->width);
    const float pageHeight = static_cast<float>(texture->height);
    while (doc.NextChild("chars", kRoot))
    {
        const int chars = doc.Marker();
        while (doc.NextChild("char", chars))
        {
            const int id = doc.GetAttributeInt("id");
            // The id comes from the file and is used as an index, so it is checked first.
            if (id < 0 || id >= kGlyphCount)
            {
                NEDebugOutput::Write("[GUI] Ignored character id %i outside 0 to 255 in [ %s ]", id,
                                     name.c_str());
                continue;
            }
            NEGuiGlyph& glyph = glyphs[id];
            if (id == kSpace)
            {
                // The advance is stored twice because TextWidth reads it from the glyph table and
                // BuildTextVertices from spaceAdvance.
                spaceAdvance = doc.GetAttributeFloat("xadvance");
                glyph.xadvance = spaceAdvance;
                continue;
            }
            const float x = doc.GetAttributeFloat("x");
            const float y = doc.GetAttributeFloat("y");
            glyph.width = doc.GetAttributeFloat("width");
            glyph.height = doc.GetAttributeFloat("height");
            glyph.xoffset = doc.GetAttributeFloat("xoffset");
            glyph.yoffset = doc.GetAttributeFloat("yoffset");
            glyph.xadvance = doc.GetAttributeFloat("xadvance");
            glyph.uMin = TexelCoordinate(x, pageWidth);
            glyph.vMin = TexelCoordinate(y, pageHeight);
            // Both edges carry the same half texel, so the rectangle keeps its full width: x 20
            // and width 12 on a page 256 wide give 20.5 / 256 to 32.5 / 256.
            glyph.uMax = TexelCoordinate(x + glyph.width, pageWidth);
            glyph.vMax = TexelCoordinate(y + glyph.height, pageHeight);
        }
    }

    NEDebugOutput::Write("[GUI] Loaded font [ %s ]", name.c_str());
    return true;
}

float NEGuiFont::TextWidth(const std::string& text, float spacing) const
{
    float width = 0.0f;
    // The cast keeps bytes above 127 from becoming negative indices where char is signed. Spacing
    // follows the last character too: advances 8 and 9 with spacing 1 give 19.
    for (const char c : text) width += glyphs[static_cast<unsigned char>(c)].xadvance + spacing;
    return width;
}

int NEGuiFont::BuildTextVertices(const NEGuiElement& element, NEGuiVertex* out) const
{
    const float scale = element.textScale;
    const float spacing = element.textSpacing;
    const float top = element.y;
    float pen = element.x;
    int quads = 0;
    for (const char c : element.text)
    {
        const unsigned char code = static_cast<unsigned char>(c);
        if (code == kSpace)
        {
            pen = (spaceAdvance + spacing) * scale + pen;
            continue;
        }
        if (quads == element.glyphCount) break; // never past the room the draw order made
        // A character the description leaves out still takes a quad, of zero size, which keeps the
        // number of quads equal to the glyph count.
        const NEGuiGlyph& g = glyphs[code];
        // With pen 100, scale 1.5, xoffset 2 and width 10, the quad runs from 103 to 118; the
        // offset does not move the pen itself.
        const float left = g.xoffset * scale + pen;
        const float right = (g.width + g.xoffset) * scale + pen;
        const float glyphTop = g.yoffset * scale + top;
        const float bottom = (g.height + g.yoffset) * scale + top;
        element.WriteQuad(out + quads * NEGuiElement::kQuadVertices, {left, right, left, right},
                          {glyphTop, glyphTop, bottom, bottom}, g.uMin, g.vMin, g.uMax, g.vMax);
        ++quads;
        pen = (g.xadvance + spacing) * scale + pen;
    }
    return quads * NEGuiElement::kQuadVertices;
}

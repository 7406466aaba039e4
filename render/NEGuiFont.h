// Bitmap fonts of the overlay: one page texture holding the glyph images, and an XML description of
// where each character lies on the page and how it is placed and advanced. The GUI manager keeps the
// loaded fonts and shares each by its file name.
//
// The description's root holds "info" (attribute "size"), "pages" with exactly one "page" (attribute
// "file": the page texture, from the texture folder) and "chars" with "char" elements ("id", and for
// every id but the space "x", "y", "width", "height", "xoffset", "yoffset", "xadvance"; the space has
// only "xadvance"). The three kinds are read in three passes, so their order does not matter.
#pragma once

#include "engine/NEArray.h"

#include <string>

class NETexture;
struct NEGuiElement;
struct NEGuiVertex;

// Where one character lies on the page and how it is placed: pixels from the description, then the
// texture rectangle computed at load. All 0 for a character the description does not define.
struct NEGuiGlyph
{
    float width = 0.0f, height = 0.0f;
    float xoffset = 0.0f, yoffset = 0.0f;
    float xadvance = 0.0f;
    float uMin = 0.0f, vMin = 0.0f, uMax = 0.0f, vMax = 0.0f;
};

class NEGuiFont
{
public:
    static constexpr int kGlyphCount = 256; // character codes are bytes
    static constexpr unsigned char kSpace = 32;

    explicit NEGuiFont(const std::string& fileName);
    ~NEGuiFont() = default;
    NEGuiFont(const NEGuiFont&) = delete;
    NEGuiFont& operator=(const NEGuiFont&) = delete;

    // Reads the description and takes the page texture with one reference of the font's own. False,
    // after the log line, when the file cannot be read, it has not exactly one page, or the page texture
    // cannot be loaded; the font then holds no texture.
    bool Load();

    // Every character's advance plus the spacing after it, spaces included.
    float TextWidth(const std::string& text, float spacing) const;
    // Writes the element's glyph quads (six vertices per character other than the space, at most the
    // element's glyph count) from out on; the number of vertices written.
    int BuildTextVertices(const NEGuiElement& element, NEGuiVertex* out) const;

    const NEGuiGlyph& Glyph(unsigned char code) const { return glyphs[code]; }

    std::string name; // the description's file name as requested: the sharing key
    NETexture* texture = nullptr;
    NEArray<NEGuiGlyph> glyphs{kGlyphCount};
    float spaceAdvance = 0.0f;
    float size = 0.0f;

private:
    bool Fail();
};

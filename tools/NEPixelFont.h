// Bitmap fonts made without a font file: the stroke font of the stb library (printable ASCII drawn as
// strokes on a whole-pixel grid) rasterised at a whole-number scale into one page picture, with the
// description the engine's GUI reads (an "info" size, one "page" and a "char" per character). The
// sample game's font and the tests' fonts are made with these.
#pragma once

#include "tools/NETextureTools.h"

#include <string>
#include <vector>

// One character's rectangle on the page and how the text layout places and advances it (pixels).
struct NEFontChar
{
    int id = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;
    int xoffset = 0, yoffset = 0;
    int xadvance = 0;
};

struct NEPixelFont
{
    static constexpr int kFirstChar = 32; // the space, which has only an advance
    static constexpr int kLastChar = 126;
    static constexpr int kLineHeight = 12; // of the stroke font, before scaling

    NEPicture page; // white strokes on transparent white, so that text takes the vertex colour
    std::vector<NEFontChar> chars;
    int size = 0; // the line height, scaled
};

// The printable ASCII characters at that scale (1 to 8) on a page whose sides are powers of two.
NEPixelFont NEMakePixelFont(int scale);

// The description of the font whose page is the texture of that name ("Font.dds").
std::string NEFontDescriptionXml(const NEPixelFont& font, const std::string& pageTexture);

// Writes the picture as a PNG file; false, with the reason, when it cannot be written.
bool NESavePicturePNG(const std::string& path, const NEPicture& picture, std::string* error);

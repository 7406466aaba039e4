// Making textures from plain pictures: pictures read from image files (PNG, TGA, BMP, JPG and the
// others the stb reader knows), DDS images of them with optional mip levels, plain or as a cube map, in
// the formats the engine's textures use. The texture packer, the tests and the sample game's textures
// are made with these.
#pragma once

#include "platform/NED3D9.h"

#include <cstdint>
#include <string>
#include <vector>

// A picture of 8-bit red, green, blue and alpha per pixel, rows from the top.
struct NEPicture
{
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> rgba;

    NEPicture() = default;
    // A picture of one colour (0xAARRGGBB).
    NEPicture(UINT w, UINT h, D3DCOLOR colour);

    D3DCOLOR At(UINT x, UINT y) const;
    void Set(UINT x, UINT y, D3DCOLOR colour);
};

// False (with the reason) when the file cannot be read as a picture.
bool NELoadPicture(const std::string& path, NEPicture* picture, std::string* error);

// The formats NEMakeDDS writes.
bool NECanMakeFormat(D3DFORMAT format);

// A DDS image of one picture (a 2D texture) or of six pictures of equal square size (a cube map, faces
// +X, -X, +Y, -Y, +Z, -Z). With mips, every level down to 1 x 1 follows, each the 2 x 2 average of the
// one above. Formats: A8R8G8B8, X8R8G8B8, R8G8B8, DXT1 and DXT5. Empty, with the reason, for pictures
// or formats it cannot take.
std::vector<uint8_t> NEMakeDDS(const std::vector<NEPicture>& faces, D3DFORMAT format, bool mips,
                               std::string* error);

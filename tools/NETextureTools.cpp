/*
 * Builds DDS data from RGBA pictures that were loaded from files or filled in code. NEMakeDDS
 * checks its input first, then takes one face at a time through its mip chain, with AppendPixels
 * encoding a level and Halve producing the next, and hands the joined bytes to NEDDSWrite.
 * Pictures stay 8-bit RGBA until AppendPixels, so mip levels are averaged from uncompressed pixels
 * and not from compressed blocks.
 */
#include "tools/NETextureTools.h"

#include "platform/NEDDS.h"

#include <stb/stb_dxt.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace
{

constexpr UINT kLargestSize = 8192; // the largest texture the device takes

// The next level of the chain: each pixel the average of the 2 x 2 above it (one row or column at the
// odd edge).
NEPicture Halve(const NEPicture& from)
{
    NEPicture to;
    to.width = std::max(1u, from.width / 2);
    to.height = std::max(1u, from.height / 2);
    to.rgba.resize(static_cast<size_t>(to.width) * to.height * 4);
    for (UINT y = 0; y < to.height; ++y)
        for (UINT x = 0; x < to.width; ++x)
        {
            // The clamp matters once a side is down to 1: halving 4 x 1, pixel 1 reads columns 2
            // and 3 of row 0 twice, so the sum still has four terms.
            const UINT x0 = std::min(2 * x, from.width - 1), x1 = std::min(2 * x + 1, from.width - 1);
            const UINT y0 = std::min(2 * y, from.height - 1), y1 = std::min(2 * y + 1, from.height - 1);
            for (int c = 0; c < 4; ++c)
            {
                auto at = [&from, c](UINT px, UINT py)
                { return unsigned(from.rgba[(static_cast<size_t>(py) * from.width + px) * 4 + c]); };
                const unsigned sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
                // Adding 2 rounds to nearest: 1, 1, 1 and 0 give (3 + 2) / 4 = 1, where plain
                // division gives 0. Four times 255 gives 1022 / 4 = 255, so the byte cannot
                // overflow. Alpha is averaged like a colour and does not weight the others.
                to.rgba[(static_cast<size_t>(y) * to.width + x) * 4 + c] =
                    static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    return to;
}

// Adds one level to the end of out, with no padding between rows or levels, so the order of calls
// is the order in the file.
void AppendPixels(const NEPicture& picture, D3DFORMAT format, std::vector<uint8_t>* out)
{
    if (format == D3DFMT_DXT1 || format == D3DFMT_DXT5)
    {
        // 4 x 4 blocks; a picture smaller than a block repeats its edge pixels.
        const int alpha = format == D3DFMT_DXT5 ? 1 : 0;
        uint8_t block[16][4];
        uint8_t packed[16];
        for (UINT by = 0; by < picture.height; by += 4)
            for (UINT bx = 0; bx < picture.width; bx += 4)
            {
                for (UINT i = 0; i < 16; ++i)
                {
                    // Pixel i of the block is column i % 4, row i / 4. In a picture 6 wide the
                    // second block starts at 4, and its columns 6 and 7 repeat column 5.
                    const UINT x = std::min(bx + i % 4, picture.width - 1);
                    const UINT y = std::min(by + i / 4, picture.height - 1);
                    std::copy_n(&picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4], 4, block[i]);
                }
                stb_compress_dxt_block(packed, block[0], alpha, STB_DXT_NORMAL);
                // A DXT5 block is 8 bytes of alpha and 8 of colour; DXT1 has the colour half only,
                // so just the first 8 bytes of packed are filled.
                out->insert(out->end(), packed, packed + (alpha ? 16 : 8));
            }
        return;
    }
    // Little-endian ARGB words: blue, green, red, then alpha (opaque for X8R8G8B8, absent for R8G8B8).
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
    {
        const uint8_t* p = &picture.rgba[i];
        out->insert(out->end(), {p[2], p[1], p[0]});
        if (format == D3DFMT_A8R8G8B8) out->push_back(p[3]);
        if (format == D3DFMT_X8R8G8B8) out->push_back(0xFF);
    }
}

// Returns false so that a bool function can fail in one statement; NEMakeDDS drops the value with
// a comma and returns an empty vector.
bool Fail(std::string* error, const std::string& reason)
{
    if (error) *error = reason;
    return false;
}

} // namespace

NEPicture::NEPicture(UINT w, UINT h, D3DCOLOR colour) : width(w), height(h)
{
    rgba.resize(static_cast<size_t>(w) * h * 4);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) Set(x, y, colour);
}

D3DCOLOR NEPicture::At(UINT x, UINT y) const
{
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return D3DCOLOR_ARGB(p[3], p[0], p[1], p[2]);
}

// Unpacks 0xAARRGGBB into red, green, blue, alpha bytes: 0x80FF4020 is stored as FF 40 20 80. At
// reverses this. Neither checks its coordinates, so x must be below width and y below height.
void NEPicture::Set(UINT x, UINT y, D3DCOLOR colour)
{
    uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
    p[3] = static_cast<uint8_t>(colour >> 24);
}

bool NELoadPicture(const std::string& path, NEPicture* picture, std::string* error)
{
    int width = 0, height = 0, channels = 0;
    // The final 4 makes stb convert to RGBA whatever the file holds; channels receives the file's
    // own count. The buffer comes from malloc, hence std::free as the deleter.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 4),
                                                     std::free);
    if (!pixels) return Fail(error, path + ": " + stbi_failure_reason());
    picture->width = static_cast<UINT>(width);
    picture->height = static_cast<UINT>(height);
    picture->rgba.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * 4);
    return true;
}

bool NECanMakeFormat(D3DFORMAT format)
{
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R8G8B8 ||
           format == D3DFMT_DXT1 || format == D3DFMT_DXT5;
}

std::vector<uint8_t> NEMakeDDS(const std::vector<NEPicture>& faces, D3DFORMAT format, bool mips,
                               std::string* error)
{
    if (!NECanMakeFormat(format)) return Fail(error, "unsupported format"), std::vector<uint8_t>();
    const bool cube = faces.size() == NEDDSImage::kCubeFaces;
    if (faces.size() != 1 && !cube)
        return Fail(error, "one picture or six cube faces"), std::vector<uint8_t>();
    const UINT width = faces[0].width, height = faces[0].height;
    if (width == 0 || height == 0 || width > kLargestSize || height > kLargestSize)
        return Fail(error, "pictures must be 1 to 8192 pixels wide and high"), std::vector<uint8_t>();
    // Applies to a single picture too: AppendPixels indexes by width and height, so an rgba of
    // another size would be read out of bounds.
    for (const NEPicture& face : faces)
        if (face.width != width || face.height != height || face.rgba.size() != size_t(width) * height * 4 ||
            (cube && width != height))
            return Fail(error, "cube faces must be square and of one size"), std::vector<uint8_t>();

    UINT levels = 1;
    // Counts halvings of the longer side: 256 x 64 gives 9 levels, the shorter side staying at 1
    // once it gets there.
    if (mips)
        for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
    std::vector<uint8_t> pixels;
    // DDS stores a cube map face by face, each with its whole mip chain, so the level loop must be
    // the inner one.
    for (const NEPicture& face : faces)
    {
        NEPicture level = face;
        for (UINT i = 0; i < levels; ++i)
        {
            AppendPixels(level, format, &pixels);
            if (i + 1 < levels) level = Halve(level);
        }
    }
    return NEDDSWrite(format, width, height, levels, cube, pixels);
}

/*
 * Sizes surfaces and converts single pixels between raw bytes and floats, driven by one fixed
 * table of Direct3D 9 formats. NED3D9FindFormat returns a row of that table, and the sizing and
 * conversion functions take such a row rather than a format code. Normalised and depth pixels pass
 * through a little-endian 64-bit word, from which channels are cut by shift and width; float
 * channels are read at their byte offsets. The conversions do not check the row's kind, so the
 * caller must pick the function that fits it.
 */
#include "platform/NED3D9Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

using Info = NED3D9FormatInfo;

// Absence shows in the zero bits, not in the shift, because 0 is also a real position, such as
// that of blue in A8R8G8B8.
constexpr Info::Channel kNone = {0, 0};

// format, name, kind, bytes, render target, back buffer, channels, float bits, luminance
const Info kFormats[] = {
    {D3DFMT_R8G8B8, "D3DFMT_R8G8B8", Info::kColour, 3, true, false, {{16, 8}, {8, 8}, {0, 8}, kNone}},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", Info::kColour, 4, true, true, {{16, 8}, {8, 8}, {0, 8}, {24, 8}}},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", Info::kColour, 4, true, true, {{16, 8}, {8, 8}, {0, 8}, kNone}},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", Info::kColour, 2, true, true, {{11, 5}, {5, 6}, {0, 5}, kNone}},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", Info::kColour, 2, true, true, {{10, 5}, {5, 5}, {0, 5}, kNone}},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", Info::kColour, 2, true, true, {{10, 5}, {5, 5}, {0, 5}, {15, 1}}},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", Info::kColour, 2, true, false, {{8, 4}, {4, 4}, {0, 4}, {12, 4}}},
    {D3DFMT_A8, "D3DFMT_A8", Info::kColour, 1, false, false, {kNone, kNone, kNone, {0, 8}}},
    {D3DFMT_A2B10G10R10,
     "D3DFMT_A2B10G10R10",
     Info::kColour,
     4,
     true,
     false,
     {{0, 10}, {10, 10}, {20, 10}, {30, 2}}},
    {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", Info::kColour, 4, true, false, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}},
    {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", Info::kColour, 4, true, false, {{0, 8}, {8, 8}, {16, 8}, kNone}},
    {D3DFMT_G16R16, "D3DFMT_G16R16", Info::kColour, 4, true, false, {{0, 16}, {16, 16}, kNone, kNone}},
    {D3DFMT_A2R10G10B10,
     "D3DFMT_A2R10G10B10",
     Info::kColour,
     4,
     true,
     true,
     {{20, 10}, {10, 10}, {0, 10}, {30, 2}}},
    {D3DFMT_A16B16G16R16,
     "D3DFMT_A16B16G16R16",
     Info::kColour,
     8,
     true,
     false,
     {{0, 16}, {16, 16}, {32, 16}, {48, 16}}},
    {D3DFMT_L8, "D3DFMT_L8", Info::kColour, 1, false, false, {{0, 8}, kNone, kNone, kNone}, 0, true},
    {D3DFMT_A8L8, "D3DFMT_A8L8", Info::kColour, 2, false, false, {{0, 8}, kNone, kNone, {8, 8}}, 0, true},
    {D3DFMT_R16F, "D3DFMT_R16F", Info::kColour, 2, true, false, {{0, 16}, kNone, kNone, kNone}, 16},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", Info::kColour, 4, true, false, {{0, 16}, {16, 16}, kNone, kNone}, 16},
    {D3DFMT_A16B16G16R16F,
     "D3DFMT_A16B16G16R16F",
     Info::kColour,
     8,
     true,
     false,
     {{0, 16}, {16, 16}, {32, 16}, {48, 16}},
     16},
    {D3DFMT_R32F, "D3DFMT_R32F", Info::kColour, 4, true, false, {{0, 32}, kNone, kNone, kNone}, 32},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", Info::kColour, 8, true, false, {{0, 32}, {32, 32}, kNone, kNone}, 32},
    {D3DFMT_A32B32G32R32F,
     "D3DFMT_A32B32G32R32F",
     Info::kColour,
     16,
     true,
     false,
     {{0, 32}, {32, 32}, {64, 32}, {96, 32}},
     32},
    {D3DFMT_D16_LOCKABLE,
     "D3DFMT_D16_LOCKABLE",
     Info::kDepth,
     2,
     false,
     false,
     {{0, 16}, kNone, kNone, kNone}},
    {D3DFMT_D16, "D3DFMT_D16", Info::kDepth, 2, false, false, {{0, 16}, kNone, kNone, kNone}},
    {D3DFMT_D32, "D3DFMT_D32", Info::kDepth, 4, false, false, {{0, 32}, kNone, kNone, kNone}},
    {D3DFMT_D24S8, "D3DFMT_D24S8", Info::kDepth, 4, false, false, {{8, 24}, {0, 8}, kNone, kNone}},
    {D3DFMT_D24X8, "D3DFMT_D24X8", Info::kDepth, 4, false, false, {{8, 24}, kNone, kNone, kNone}},
    {D3DFMT_DXT1, "D3DFMT_DXT1", Info::kCompressed, 8, false, false, {}},
    {D3DFMT_DXT2, "D3DFMT_DXT2", Info::kCompressed, 16, false, false, {}},
    {D3DFMT_DXT3, "D3DFMT_DXT3", Info::kCompressed, 16, false, false, {}},
    {D3DFMT_DXT4, "D3DFMT_DXT4", Info::kCompressed, 16, false, false, {}},
    {D3DFMT_DXT5, "D3DFMT_DXT5", Info::kCompressed, 16, false, false, {}},
    {D3DFMT_INDEX16, "D3DFMT_INDEX16", Info::kIndex, 2, false, false, {}},
    {D3DFMT_INDEX32, "D3DFMT_INDEX32", Info::kIndex, 4, false, false, {}},
};

// Pixels of up to 8 bytes as one little-endian word.
uint64_t LoadWord(const uint8_t* p, int bytes)
{
    // Starts from the last byte so that the first ends up lowest: bytes 0x34, 0x12 give 0x1234
    // whatever the byte order of the host.
    uint64_t word = 0;
    for (int i = bytes - 1; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

void StoreWord(uint8_t* p, int bytes, uint64_t word)
{
    for (int i = 0; i < bytes; ++i, word >>= 8) p[i] = static_cast<uint8_t>(word);
}

uint64_t Mask(Info::Channel channel)
{
    return ((uint64_t(1) << channel.bits) - 1) << channel.shift;
}

float Clamp01(float v)
{
    return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v));
}

// Divides by the channel's largest value, so all bits set reads as exactly 1. The channel must
// have bits, or the divisor is zero. Double is used because a float cannot hold every 32-bit depth
// value.
float Unorm(uint64_t word, Info::Channel channel)
{
    const uint64_t max = (uint64_t(1) << channel.bits) - 1;
    return static_cast<float>(static_cast<double>((word >> channel.shift) & max) / static_cast<double>(max));
}

// Rounds to the nearest step, halves upwards: 0.5 in 8 bits is 127.5 and becomes 128. The result
// is already shifted into its place in the pixel word.
uint64_t Quantise(float v, Info::Channel channel)
{
    const uint64_t max = (uint64_t(1) << channel.bits) - 1;
    return static_cast<uint64_t>(std::llround(static_cast<double>(Clamp01(v)) * static_cast<double>(max)))
           << channel.shift;
}

// Moves the exponent bias from 15 to 127 and the 10-bit mantissa up by 13 places. 0x3C00 has
// exponent 15, which becomes 127, giving 1.0. Every finite half converts exactly.
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0)
    {
        if (mantissa == 0)
            bits = sign;
        else
        {
            // Subnormal half: renormalise into a normal float.
            int e = -1;
            uint32_t m = mantissa;
            // Each pass moves the mantissa up until its leading one reaches bit 10; e ends as the
            // number of passes less one. Mantissa 1 takes ten passes, so e is 9 and the exponent
            // 103, which is 2^-24.
            do
            {
                ++e;
                m <<= 1;
            } while ((m & 0x400) == 0);
            bits = sign | ((127 - 15 - e) << 23) | ((m & 0x3FF) << 13);
        }
    }
    else if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    // A NaN keeps its sign but gets a fixed mantissa bit, since shifting its own mantissa down
    // could leave zero, which would read as infinity.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    if (exponent <= 0)
    {
        // Anything below 2^-25 becomes a signed zero. Exactly 2^-25 has exponent -10 and shift 24,
        // so the rounding bit lifts it to the smallest subnormal.
        if (exponent < -10) return sign;
        const uint32_t m = mantissa | 0x800000u;
        const int shift = 14 - exponent;
        uint32_t half = m >> shift;
        if ((m >> (shift - 1)) & 1) ++half; // round half up
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half; // round half up; a carry into the exponent is still correct
    return static_cast<uint16_t>(sign | half);
}

// Any width other than 16 is taken as a 32-bit float in host byte order; memcpy is used because p
// may be unaligned.
float LoadFloat(const uint8_t* p, int bits)
{
    if (bits == 16) return HalfToFloat(static_cast<uint16_t>(LoadWord(p, 2)));
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

void StoreFloat(uint8_t* p, int bits, float f)
{
    if (bits == 16)
        StoreWord(p, 2, FloatToHalf(f));
    else
        std::memcpy(p, &f, sizeof f);
}

} // namespace

const NED3D9FormatInfo* NED3D9FindFormat(D3DFORMAT format)
{
    for (const Info& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

const char* NED3D9FormatName(D3DFORMAT format)
{
    if (format == D3DFMT_UNKNOWN) return "D3DFMT_UNKNOWN";
    const Info* info = NED3D9FindFormat(format);
    return info ? info->name : nullptr;
}

// Rows are packed without padding: three R8G8B8 pixels take 9 bytes. Compressed widths round up to
// whole blocks, so 5 pixels of DXT1 need 2 blocks, or 16 bytes.
size_t NED3D9Pitch(const NED3D9FormatInfo& info, UINT width)
{
    if (info.kind == Info::kCompressed) return static_cast<size_t>((width + 3) / 4) * info.bytes;
    return static_cast<size_t>(width) * info.bytes;
}

size_t NED3D9SurfaceBytes(const NED3D9FormatInfo& info, UINT width, UINT height)
{
    const size_t rows = info.kind == Info::kCompressed ? (height + 3) / 4 : height;
    return NED3D9Pitch(info, width) * rows;
}

void NED3D9DecodePixel(const NED3D9FormatInfo& info, const uint8_t* p, float rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    if (info.floatBits)
    {
        // Float pixels can be 16 bytes long, too wide for LoadWord, so each channel is read at its
        // own offset: green of G32R32F has shift 32 and starts at byte 4.
        for (int c = 0; c < 4; ++c)
            if (info.channels[c].bits) rgba[c] = LoadFloat(p + info.channels[c].shift / 8, info.floatBits);
        return;
    }
    const uint64_t word = LoadWord(p, info.bytes);
    for (int c = 0; c < 4; ++c)
        if (info.channels[c].bits) rgba[c] = Unorm(word, info.channels[c]);
    // Has to follow the loop, which sets only red and, where present, alpha for these formats.
    if (info.luminance) rgba[1] = rgba[2] = rgba[0];
}

// Float channels are stored without clamping, the others are clamped to 0..1. Luminance formats
// store red alone and ignore green and blue.
void NED3D9EncodePixel(const NED3D9FormatInfo& info, const float rgba[4], uint8_t* p)
{
    if (info.floatBits)
    {
        for (int c = 0; c < 4; ++c)
            if (info.channels[c].bits) StoreFloat(p + info.channels[c].shift / 8, info.floatBits, rgba[c]);
        return;
    }
    // Unused bits (the X of X8R8G8B8) are written as ones, so a lock or a saved file reads opaque.
    uint64_t word = info.bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * info.bytes)) - 1;
    // Each field is cleared before the OR because the word starts as all ones. Pure red in
    // X1R5G5B5 gives 0xFC00: 0x7C00 for red plus the unused top bit.
    for (int c = 0; c < 4; ++c)
        if (info.channels[c].bits)
            word = (word & ~Mask(info.channels[c])) | Quantise(rgba[c], info.channels[c]);
    StoreWord(p, info.bytes, word);
}

float NED3D9DecodeDepth(const NED3D9FormatInfo& info, const uint8_t* p)
{
    return Unorm(LoadWord(p, info.bytes), info.channels[0]);
}

DWORD NED3D9DecodeStencil(const NED3D9FormatInfo& info, const uint8_t* p)
{
    const Info::Channel stencil = info.channels[1];
    return stencil.bits ? static_cast<DWORD>((LoadWord(p, info.bytes) & Mask(stencil)) >> stencil.shift) : 0;
}

namespace
{

// Replaces one channel of a depth pixel, keeping the other.
void StoreDepthChannel(const NED3D9FormatInfo& info, Info::Channel channel, uint64_t value, uint8_t* p)
{
    if (!channel.bits) return;
    const uint64_t word = LoadWord(p, info.bytes);
    // The mask also cuts a value too wide for its channel: stencil 0x1FF on D24S8 stores 0xFF and
    // leaves the 24 depth bits alone.
    StoreWord(p, info.bytes, (word & ~Mask(channel)) | (value & Mask(channel)));
}

} // namespace

void NED3D9EncodeDepth(const NED3D9FormatInfo& info, float depth, uint8_t* p)
{
    StoreDepthChannel(info, info.channels[0], Quantise(depth, info.channels[0]), p);
}

void NED3D9EncodeStencil(const NED3D9FormatInfo& info, DWORD stencil, uint8_t* p)
{
    StoreDepthChannel(info, info.channels[1], uint64_t(stencil) << info.channels[1].shift, p);
}

// 0x80FF0000 gives red 1, green and blue 0, and alpha 128/255. The table lookup is dereferenced
// unchecked, so the A8R8G8B8 row must stay in kFormats.
void NED3D9ColorToFloats(D3DCOLOR color, float rgba[4])
{
    const Info& argb = *NED3D9FindFormat(D3DFMT_A8R8G8B8);
    uint8_t bytes[4];
    StoreWord(bytes, 4, color);
    NED3D9DecodePixel(argb, bytes, rgba);
}

// Clamps and rounds each channel, so a colour that went through NED3D9ColorToFloats comes back
// unchanged.
D3DCOLOR NED3D9FloatsToColor(const float rgba[4])
{
    const Info& argb = *NED3D9FindFormat(D3DFMT_A8R8G8B8);
    uint8_t bytes[4];
    NED3D9EncodePixel(argb, rgba, bytes);
    return static_cast<D3DCOLOR>(LoadWord(bytes, 4));
}

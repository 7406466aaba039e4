/*
 * Turns DDS bytes into a checked NEDDSImage, and builds DDS bytes from a format, a size and
 * pixels. Both directions rest on Describe: the writer stores the description it gives, and the
 * reader compares the file's description with it to find the format. Sizes and offsets all come
 * from the same surface and face calculations, so the reader's bounds check, the level offsets and
 * the writer's length check agree on one layout. Reading copies no pixels, so its result depends
 * on the caller's buffer staying alive.
 */
#include "platform/NEDDS.h"

#include "platform/NED3D9Device.h"

#include <algorithm>
#include <cstring>

namespace
{

// MAKEFOURCC puts the first character in the lowest byte, giving 0x20534444, which is what Load32
// makes of the file bytes 44 44 53 20.
constexpr uint32_t kMagic = MAKEFOURCC('D', 'D', 'S', ' ');
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;

// Header flags.
constexpr uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPitch = 0x8, kPixelFormat = 0x1000;
constexpr uint32_t kMipMapCount = 0x20000, kLinearSize = 0x80000;
// Pixel-format flags.
constexpr uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;
// Capabilities.
constexpr uint32_t kComplex = 0x8, kTexture = 0x1000, kMipMap = 0x400000;
constexpr uint32_t kCubeMap = 0x200, kAllFaces = 0xFC00, kVolume = 0x200000;

// Byte offsets of the fields, counted from the magic.
enum Offset : size_t
{
    kOffsetSize = 4,
    kOffsetFlags = 8,
    kOffsetHeight = 12,
    kOffsetWidth = 16,
    kOffsetPitch = 20,
    kOffsetMipCount = 28,
    kOffsetFormatSize = 76,
    kOffsetFormatFlags = 80,
    kOffsetFourCC = 84,
    kOffsetBitCount = 88,
    // Four consecutive 32-bit fields at 92, 96, 100 and 104, reached as kOffsetMasks + 4 * c.
    kOffsetMasks = 92, // red, green, blue, alpha
    kOffsetCaps = 108,
    kOffsetCaps2 = 112,
};

// Formats stored with channel masks rather than a four-character code.
const D3DFORMAT kMaskFormats[] = {D3DFMT_R8G8B8,      D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                  D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,
                                  D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_G16R16,
                                  D3DFMT_A2R10G10B10, D3DFMT_L8,       D3DFMT_A8L8};

// Assembles the value byte by byte, so the pointer needs no alignment and the host's byte order
// does not matter.
uint32_t Load32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift. As a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

uint32_t MaskOf(NED3D9FormatInfo::Channel channel)
{
    // For example, 5 bits at shift 11 give 0x1F << 11 = 0xF800. The 64-bit 1 keeps the shift
    // defined for a channel of 32 bits, and a channel without bits gets the mask 0.
    return channel.bits ? static_cast<uint32_t>(((uint64_t(1) << channel.bits) - 1) << channel.shift) : 0;
}

struct PixelFormat
{
    uint32_t flags = 0;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {}; // red, green, blue, alpha
};

// How a format is described in a file; false when it has no description here.
bool Describe(D3DFORMAT format, PixelFormat* out)
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    // On this exit the output is left untouched.
    if (!info || (info->kind != NED3D9FormatInfo::kColour && info->kind != NED3D9FormatInfo::kCompressed))
        return false;
    *out = PixelFormat();
    // These formats are named by their D3DFORMAT value in the four-character field. For the DXT
    // formats that value is the characters themselves, for the others a plain number. Bit count
    // and masks stay 0, since 64-bit pixels would not fit 32-bit masks.
    if (info->kind == NED3D9FormatInfo::kCompressed || info->floatBits || format == D3DFMT_A16B16G16R16)
    {
        out->flags = kFourCC;
        out->fourCC = format;
        return true;
    }
    out->bitCount = 8u * info->bytes;
    for (int c = 0; c < 4; ++c) out->masks[c] = MaskOf(info->channels[c]);
    if (info->luminance)
        out->flags = kLuminance;
    else if (format == D3DFMT_A8)
        out->flags = kAlphaOnly;
    else
        out->flags = kRgb;
    // A8 is left out because kAlphaOnly already announces its alpha. A8R8G8B8, by contrast, ends
    // up with kRgb | kAlphaPixels = 0x41.
    if (out->masks[3] && format != D3DFMT_A8) out->flags |= kAlphaPixels;
    return true;
}

// The inverse of Describe: it looks for the format whose description matches the file's, and gives
// D3DFMT_UNKNOWN when there is none.
D3DFORMAT FormatOf(const PixelFormat& file)
{
    if (file.flags & kFourCC)
    {
        const NED3D9FormatInfo* info = NED3D9FindFormat(static_cast<D3DFORMAT>(file.fourCC));
        PixelFormat expected;
        // Finding the number is not enough. A code of 21 is the value of D3DFMT_A8R8G8B8, but
        // Describe expresses that format with masks, so such a file is refused.
        if (info && Describe(info->format, &expected) && (expected.flags & kFourCC)) return info->format;
        return D3DFMT_UNKNOWN;
    }
    // Alpha masks count only where the flags say the alpha channel is there.
    PixelFormat given = file;
    if (!(given.flags & (kAlphaPixels | kAlphaOnly))) given.masks[3] = 0;
    // kAlphaPixels is left out of the comparison, as the presence of alpha is already decided by
    // the fourth mask.
    const uint32_t kind = given.flags & (kRgb | kLuminance | kAlphaOnly);
    for (D3DFORMAT format : kMaskFormats)
    {
        PixelFormat expected;
        Describe(format, &expected);
        // Kind and bit count do not settle the format: A8R8G8B8 and A8B8G8R8 share both and differ
        // only in which masks red and blue have.
        if ((expected.flags & (kRgb | kLuminance | kAlphaOnly)) != kind ||
            expected.bitCount != given.bitCount)
            continue;
        // Luminance files name their grey channel in the red mask, alpha-only files only the alpha.
        if (std::equal(expected.masks, expected.masks + 4, given.masks)) return format;
    }
    return D3DFMT_UNKNOWN;
}

} // namespace

uint64_t NEDDSImage::LevelBytes(UINT level) const
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!info || level >= levels) return 0;
    // Each side halves per level but stops at 1: level 2 of an 8x2 image is 2x1, since 2 >> 2
    // would be 0.
    return NED3D9SurfaceBytes(*info, std::max(1u, width >> level), std::max(1u, height >> level));
}

uint64_t NEDDSImage::LevelOffset(UINT face, UINT level) const
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!info) return 0;
    // Whole faces come first, then the larger levels of this face. For a 4x4 cube with 3 levels at
    // 4 bytes per pixel in packed rows, a face takes 64 + 16 + 4 = 84 bytes, so face 1, level 1
    // starts at 84 + 64 = 148. A level beyond the chain gives the end of the face.
    return face * NED3D9TextureStorage::FaceBytes(*info, width, height, levels) +
           NED3D9TextureStorage::FaceBytes(*info, width, height, std::min(level, levels));
}

uint64_t NEDDSPixelBytes(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube)
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!info) return 0;
    return (cube ? NEDDSImage::kCubeFaces : 1) *
           NED3D9TextureStorage::FaceBytes(*info, width, height, levels);
}

bool NEDDSRead(const void* data, size_t size, NEDDSImage* image)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // This comes before any field is read: the last one used ends at byte 116, inside the 128
    // checked here. It also keeps the subtraction of kHeaderBytes further down from wrapping.
    if (!bytes || size < NEDDSImage::kHeaderBytes) return false;
    if (Load32(bytes) != kMagic || Load32(bytes + kOffsetSize) != kHeaderSize ||
        Load32(bytes + kOffsetFormatSize) != kPixelFormatSize)
        return false;

    // Filled locally and copied out only at the end, so a refused file leaves the caller's image
    // as it was.
    NEDDSImage read;
    read.width = Load32(bytes + kOffsetWidth);
    read.height = Load32(bytes + kOffsetHeight);
    // The sides are limited before they enter any size calculation.
    if (read.width == 0 || read.height == 0 || read.width > NED3D9Device::kMaxSurfaceSize ||
        read.height > NED3D9Device::kMaxSurfaceSize)
        return false;

    PixelFormat pixelFormat;
    pixelFormat.flags = Load32(bytes + kOffsetFormatFlags);
    pixelFormat.fourCC = Load32(bytes + kOffsetFourCC);
    pixelFormat.bitCount = Load32(bytes + kOffsetBitCount);
    for (int c = 0; c < 4; ++c) pixelFormat.masks[c] = Load32(bytes + kOffsetMasks + 4 * c);
    read.format = FormatOf(pixelFormat);
    if (read.format == D3DFMT_UNKNOWN) return false;

    const uint32_t flags = Load32(bytes + kOffsetFlags);
    const uint32_t mipCount = Load32(bytes + kOffsetMipCount);
    // The count is believed only when its flag is set, and a count of 0 also means just the top
    // level, so levels is never 0.
    read.levels = (flags & kMipMapCount) && mipCount > 0 ? mipCount : 1;
    // A 256x256 image, for example, can have at most 9 levels, from 256 down to 1.
    if (read.levels > NED3D9TextureStorage::FullChain(read.width, read.height)) return false;

    const uint32_t caps2 = Load32(bytes + kOffsetCaps2);
    if (caps2 & kVolume) return false;
    if (caps2 & kCubeMap)
    {
        // kAllFaces holds six bits, one per face. Offsets assume that all six are stored, so a
        // missing face would shift the ones after it.
        if ((caps2 & kAllFaces) != kAllFaces || read.width != read.height) return false;
        read.cube = true;
    }

    read.pixelBytes = NEDDSPixelBytes(read.format, read.width, read.height, read.levels, read.cube);
    // Compared with what is left after the header, rather than adding the header to pixelBytes, so
    // the check cannot overflow.
    if (read.pixelBytes > size - NEDDSImage::kHeaderBytes) return false;
    read.pixels = bytes + NEDDSImage::kHeaderBytes;
    *image = read;
    return true;
}

std::vector<uint8_t> NEDDSWrite(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube,
                                const std::vector<uint8_t>& pixels)
{
    PixelFormat pixelFormat;
    // Zero levels are refused because NEDDSRead would take that count as 1. The pixel count has to
    // match exactly, neither short nor long.
    if (!Describe(format, &pixelFormat) || levels == 0 ||
        pixels.size() != NEDDSPixelBytes(format, width, height, levels, cube))
        return {};
    // The pointer cannot be null here, because Describe has already found the same format.
    const NED3D9FormatInfo& info = *NED3D9FindFormat(format);
    const bool compressed = info.kind == NED3D9FormatInfo::kCompressed;

    // The vector starts zeroed, so header fields not stored below are 0 in the file.
    std::vector<uint8_t> file(NEDDSImage::kHeaderBytes);
    uint8_t* p = file.data();
    Store32(p, kMagic);
    Store32(p + kOffsetSize, kHeaderSize);
    Store32(p + kOffsetFlags, kCaps | kHeight | kWidth | kPixelFormat | (compressed ? kLinearSize : kPitch) |
                                  (levels > 1 ? kMipMapCount : 0));
    Store32(p + kOffsetHeight, height);
    Store32(p + kOffsetWidth, width);
    // One field with two meanings, chosen together with the flag above: the size of the whole top
    // level for compressed formats, the bytes of one row for the rest. NEDDSRead does not use it.
    Store32(p + kOffsetPitch, static_cast<uint32_t>(compressed ? NED3D9SurfaceBytes(info, width, height)
                                                               : NED3D9Pitch(info, width)));
    Store32(p + kOffsetMipCount, levels);
    Store32(p + kOffsetFormatSize, kPixelFormatSize);
    Store32(p + kOffsetFormatFlags, pixelFormat.flags);
    Store32(p + kOffsetFourCC, pixelFormat.fourCC);
    Store32(p + kOffsetBitCount, pixelFormat.bitCount);
    for (int c = 0; c < 4; ++c) Store32(p + kOffsetMasks + 4 * c, pixelFormat.masks[c]);
    // kComplex marks a file with more than one surface, whether through levels or faces. A cube
    // with a single level gets 0x1008, without kMipMap.
    Store32(p + kOffsetCaps, kTexture | (levels > 1 ? kMipMap | kComplex : 0) | (cube ? kComplex : 0));
    Store32(p + kOffsetCaps2, cube ? kCubeMap | kAllFaces : 0);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

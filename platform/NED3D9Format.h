// Pixel formats of the headless device: storage sizes and conversion of one pixel to and from
// floating-point RGBA, so that clears, copies and image files work on every format they meet.
#pragma once

#include "platform/NED3D9.h"

#include <cstddef>
#include <cstdint>

struct NED3D9FormatInfo
{
    enum Kind : uint8_t
    {
        kColour,
        kDepth,
        kCompressed, // 4x4 blocks of `bytes` bytes; no per-pixel access
        kIndex,
    };
    // Where each channel sits in the little-endian pixel word: red, green, blue, alpha for colour
    // formats, depth and stencil for depth formats. Zero bits: the format lacks the channel.
    struct Channel
    {
        uint8_t shift;
        uint8_t bits;
    };

    D3DFORMAT format;
    const char* name;
    Kind kind;
    uint8_t bytes;     // per pixel, or per block for compressed formats
    bool renderTarget; // may be a render target
    bool backBuffer;   // may be a back buffer
    Channel channels[4];
    uint8_t floatBits = 0;  // 16 or 32: the channels are floats of that size, red first
    bool luminance = false; // one grey channel, stored as red

    bool HasAlpha() const { return kind == kCompressed || channels[3].bits > 0; }
    bool HasStencil() const { return kind == kDepth && channels[1].bits > 0; }
};

// Null for a format the device does not know.
const NED3D9FormatInfo* NED3D9FindFormat(D3DFORMAT format);
const char* NED3D9FormatName(D3DFORMAT format);

// Bytes of one row of pixels (of blocks for compressed formats), and of a whole surface.
size_t NED3D9Pitch(const NED3D9FormatInfo& info, UINT width);
size_t NED3D9SurfaceBytes(const NED3D9FormatInfo& info, UINT width, UINT height);

// Colour formats only. Normalised channels read as 0..1; float channels as they are stored.
// Channels a format lacks read as 0 (colour) or 1 (alpha); decoded luminance fills red, green and blue.
void NED3D9DecodePixel(const NED3D9FormatInfo& info, const uint8_t* pixel, float rgba[4]);
void NED3D9EncodePixel(const NED3D9FormatInfo& info, const float rgba[4], uint8_t* pixel);

// Depth formats only. Depth is 0..1; formats without stencil read stencil 0 and ignore writes.
float NED3D9DecodeDepth(const NED3D9FormatInfo& info, const uint8_t* pixel);
DWORD NED3D9DecodeStencil(const NED3D9FormatInfo& info, const uint8_t* pixel);
void NED3D9EncodeDepth(const NED3D9FormatInfo& info, float depth, uint8_t* pixel);
void NED3D9EncodeStencil(const NED3D9FormatInfo& info, DWORD stencil, uint8_t* pixel);

void NED3D9ColorToFloats(D3DCOLOR color, float rgba[4]);
D3DCOLOR NED3D9FloatsToColor(const float rgba[4]);

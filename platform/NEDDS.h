// DDS image files: the header read with every field checked against the data, and written for the
// tools and tests that make images. Plain 2D images with their mip levels and cube maps with all six
// faces; volume textures and the extended header of later Direct3D versions are refused.
#pragma once

#include "platform/NED3D9.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct NEDDSImage
{
    static constexpr size_t kHeaderBytes = 128; // "DDS " and the 124-byte header
    static constexpr UINT kCubeFaces = 6;

    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    UINT levels = 1;
    bool cube = false;
    // The pixels in file order: each face (+X, -X, +Y, -Y, +Z, -Z for a cube) with its levels from the
    // largest down. They lie inside the data given to NEDDSRead.
    const uint8_t* pixels = nullptr;
    uint64_t pixelBytes = 0;

    UINT Faces() const { return cube ? kCubeFaces : 1; }
    // Offset of one level of one face within the pixels, and its size.
    uint64_t LevelOffset(UINT face, UINT level) const;
    uint64_t LevelBytes(UINT level) const;
};

// Reads the header and finds the pixels. False for anything that is not a whole DDS image of a
// format the device knows: a short file, a wrong magic or header size, a size of 0 or beyond the
// device's largest texture, more levels than the chain has, a cube without all six faces or with
// unequal sides, or fewer pixel bytes than the levels need. Bytes after the pixels are ignored.
bool NEDDSRead(const void* data, size_t size, NEDDSImage* image);

// A whole DDS file: the header for the description and the pixels as given (in the order above;
// their count must be the description's). Empty when the format has no DDS description here.
std::vector<uint8_t> NEDDSWrite(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube,
                                const std::vector<uint8_t>& pixels);

// The pixel bytes an image of that description carries (all faces and levels).
uint64_t NEDDSPixelBytes(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube);

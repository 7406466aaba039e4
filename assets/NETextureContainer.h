// The engine's texture container: a DDS image whose first three bytes ("DDS") were removed before the
// rest was split at a head length A and stored tail first, behind the two lengths:
//
//     offset 0      A, unsigned 32-bit little-endian: bytes of the head block
//     offset 4      B, unsigned 32-bit little-endian: bytes of the tail block
//     offset 8      the tail block (B bytes)
//     offset 8 + B  the head block (A bytes)
//
// The image is rebuilt as 'D', 'D', 'S', the head, the tail (A + B + 3 bytes). Lengths are checked in
// 64-bit arithmetic against the data, so no damaged or truncated container is read beyond its end;
// bytes after the head block are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NETextureContainer
{

constexpr size_t kLengthsBytes = 8;
constexpr size_t kMagicBytes = 3; // 'D', 'D', 'S', put back in front of the head

enum class Result
{
    kOk,
    kCannotOpen, // the file cannot be opened for reading (or is a folder)
    kDamaged,    // shorter than its lengths say, or unreadable
};

// The container's file name for a texture's name: the name with its last character replaced by "c"
// ("Wall.dds" is read from "Wall.ddc"). False for an empty name, which has no last character.
bool ContainerName(const std::string& name, std::string* containerName);

// Rebuilds the image of a container held whole in memory.
Result Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>* image);

// Reads a container file through the platform's file functions and rebuilds its image with one
// allocation of A + B + 3 bytes.
Result Read(const std::string& path, std::vector<uint8_t>* image);

// The container of a DDS image split at headLength: empty when the image does not begin with "DDS"
// or is shorter than 3 + headLength bytes. Used by the tools that make textures, and by tests.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& image, size_t headLength);

} // namespace NETextureContainer

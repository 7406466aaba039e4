// Compiled Lua 5.1 chunks made on other machines. Games ship chunks compiled on 32-bit little-endian
// machines, whose string lengths are 4 bytes wide; Lua loads only chunks whose header matches its
// own, so such a chunk is rewritten with this machine's width before it is loaded. The same rewrite
// the other way makes 32-bit chunks from native ones for tests.
#pragma once

#include <cstddef>
#include <string>

namespace NELuaChunk
{

constexpr char kSignature[] = "\033Lua";
constexpr size_t kSignatureLength = 4;
constexpr size_t kHeaderSize = 12;
constexpr unsigned char kVersion = 0x51;
constexpr unsigned char kFormat = 0;
constexpr unsigned char kLittleEndian = 1;
constexpr size_t kIntSize = 4;
constexpr size_t kInstructionSize = 4;
constexpr size_t kNumberSize = 8; // double
constexpr unsigned char kIntegralNumbers = 0;
// Deeper nesting of functions than the compiler itself allows marks a damaged chunk.
constexpr int kMaxNesting = 200;

// Header bytes after the signature.
enum HeaderByte
{
    kVersionByte = 4,
    kFormatByte = 5,
    kEndiannessByte = 6,
    kIntSizeByte = 7,
    kSizeTByte = 8,
    kInstructionSizeByte = 9,
    kNumberSizeByte = 10,
    kIntegralByte = 11,
};

// The chunk this machine's Lua compiles from the source under the chunk name ("@Scripts\Main.luc").
// False with Lua's message in error when the source does not compile.
bool Compile(const std::string& source, const std::string& chunkName, std::string& chunk, std::string& error);

// True when the bytes begin with the signature of a compiled chunk (anything else is source text).
bool IsCompiled(const char* data, size_t size);

// Rewrites a compiled chunk with its size fields sizeTWidth bytes wide (4 or 8). False, with the
// reason in error, for a chunk of another Lua version or format, of a big-endian machine, of other
// int, instruction or number sizes, or one that ends early or does not hold together; out is then
// left empty. A chunk that already has the width comes back unchanged.
bool Convert(const std::string& chunk, size_t sizeTWidth, std::string& out, std::string& error);

} // namespace NELuaChunk

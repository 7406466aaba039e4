// ne_luac32 INPUT OUTPUT: compiles Lua source (or takes a chunk compiled on this machine) and writes
// the chunk as a 32-bit little-endian machine would have compiled it, the form games ship in.
#include "engine/script/NELuaChunk.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

constexpr size_t kTargetSizeT = 4;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: ne_luac32 INPUT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "ne_luac32: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::string native;
    std::string error;
    if (NELuaChunk::IsCompiled(input.data(), input.size()))
        native = input;
    else if (!NELuaChunk::Compile(input, std::string("@") + argv[1], native, error))
    {
        std::fprintf(stderr, "ne_luac32: %s\n", error.c_str());
        return 1;
    }

    std::string narrow;
    if (!NELuaChunk::Convert(native, kTargetSizeT, narrow, error))
    {
        std::fprintf(stderr, "ne_luac32: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(narrow.data(), static_cast<std::streamsize>(narrow.size()));
    if (!out)
    {
        std::fprintf(stderr, "ne_luac32: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

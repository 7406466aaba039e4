// The compiled-chunk rewrite: any bytes give a result without reading outside them, and an accepted
// chunk converts back and forth between both widths to the same bytes.
#include "engine/script/NELuaChunk.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string chunk(reinterpret_cast<const char*>(data), size);
    std::string narrow;
    std::string wide;
    std::string error;
    const bool narrowed = NELuaChunk::Convert(chunk, 4, narrow, error);
    const bool widened = NELuaChunk::Convert(chunk, 8, wide, error);
    if (narrowed != widened) std::abort(); // the width asked for never decides whether a chunk fits
    if (!narrowed) return 0;
    std::string again;
    if (!NELuaChunk::Convert(narrow, 8, again, error) || again != wide) std::abort();
    if (!NELuaChunk::Convert(wide, 4, again, error) || again != narrow) std::abort();
    return 0;
}

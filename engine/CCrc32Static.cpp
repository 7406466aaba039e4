#include "engine/CCrc32Static.h"

#include "engine/NEDebugOutput.h"
#include "platform/NEPath.h"

#include <array>
#include <cstdio>

namespace
{

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kPolynomial : value >> 1;
        table[i] = value;
    }
    return table;
}

// Built by the compiler: constant data, as a hand-written table would be.
constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du, "CRC-32 table");

} // namespace

uint32_t CCrc32Static::Update(uint32_t crc, const unsigned char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

DWORD CCrc32Static::FileCrc32(LPCSTR fileName, DWORD& crc32) const
{
    crc32 = 0;
    FILE* file = NEPlatformFopen(fileName, "rb");
    if (!file) return kResultCannotOpen;

    uint32_t crc = 0xFFFFFFFFu;
    unsigned char buffer[kBlockSize];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) crc = Update(crc, buffer, read);
    // A read that stops on an error (a folder, a failing disk) must not pass for the end of the file.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return kResultReadFailed;

    crc32 = ~crc;
    return kResultOk;
}

uint32_t NEFileCrc32(const std::string& path)
{
    DWORD crc = 0;
    DWORD result = CCrc32Static().FileCrc32(path.c_str(), crc);
    if (result != CCrc32Static::kResultOk)
        NEDebugOutput::Write("[CRC32] Could not read %s (error %u)", path.c_str(),
                             static_cast<unsigned>(result));
    return crc;
}

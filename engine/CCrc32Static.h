// CRC-32 of a file's bytes: the IEEE 802.3 polynomial in its reflected form (0xEDB88320), start
// value 0xFFFFFFFF and the complement at the end, as zip and PNG use it.
#pragma once

#include "platform/NEWin32.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CCrc32Static
{
public:
    // Result codes of FileCrc32.
    static constexpr DWORD kResultOk = 0;
    static constexpr DWORD kResultCannotOpen = 2; // the file is missing or may not be read
    static constexpr DWORD kResultReadFailed = 23;

    static constexpr size_t kBlockSize = 4096;

    virtual ~CCrc32Static() = default;

    // Reads the file in blocks and stores its CRC-32. On failure the CRC is 0 and the result says
    // why; nothing is logged here.
    DWORD FileCrc32(LPCSTR fileName, DWORD& crc32) const;

    // Folds bytes into a running CRC (start with 0xFFFFFFFF, complement at the end).
    static uint32_t Update(uint32_t crc, const unsigned char* data, size_t length);
};

// The CRC-32 of a file as scripts see it: the number, 0 when the file cannot be read, in which
// case a log line names the file.
uint32_t NEFileCrc32(const std::string& path);

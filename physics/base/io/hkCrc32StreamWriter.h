// A writer that keeps only the CRC-32 (reflected, polynomial 0xEDB88320, the one of zlib and PNG) of what
// it is given. It allocates nothing and keeps no table.
#pragma once

#include "physics/base/io/hkStreamWriter.h"

class hkCrc32StreamWriter : public hkStreamWriter
{
public:
    enum : hkUint32
    {
        POLYNOMIAL = 0xedb88320u
    };

    // A seed other than 0 continues an earlier CRC.
    explicit hkCrc32StreamWriter(hkUint32 seed = 0) : m_crc(~seed) {}

    hkBool isOk() const override { return true; }
    int write(const void* buffer, int nbytes) override;
    hkUint32 getCrc() const { return ~m_crc; }

private:
    hkUint32 m_crc; // the complement of the CRC so far
};

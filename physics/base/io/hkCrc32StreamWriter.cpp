/*
 * Runs each byte through a CRC state kept between calls, so data split over several writes gives
 * the same result.
 */
#include "physics/base/io/hkCrc32StreamWriter.h"

int hkCrc32StreamWriter::write(const void* buffer, int nbytes)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    hkUint32 crc = m_crc;
    for (int i = 0; i < nbytes; ++i)
    {
        hkUint32 value = (crc ^ bytes[i]) & 0xffu;
        // Works out in eight shifts what a lookup table would hold.
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ POLYNOMIAL : value >> 1;
        crc = (crc >> 8) ^ value;
    }
    m_crc = crc;
    return nbytes > 0 ? nbytes : 0;
}

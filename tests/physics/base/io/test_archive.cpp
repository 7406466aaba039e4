/*
 * Checks the bytes that hkOArchive produces and the checksum that hkCrc32StreamWriter computes.
 * The archive is run over an array, a custom writer and a fixed buffer, with byte swapping on and
 * off, and the result is compared byte by byte. PieceWriter shows how the archive cuts its output
 * into writes, which the bytes alone would not reveal. The CRC is compared with known values, with
 * itself when fed in parts and, where zlib is available, with zlib's answer.
 */
#include "physics/base/io/hkCrc32StreamWriter.h"
#include "physics/base/io/hkOArchive.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef NE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace
{

// Records the size of every write it receives.
class PieceWriter : public hkStreamWriter
{
public:
    hkBool isOk() const override { return true; }
    int write(const void* buffer, int nbytes) override
    {
        m_pieces.push_back(nbytes);
        m_bytes.append(static_cast<const char*>(buffer), size_t(nbytes));
        return nbytes;
    }
    std::vector<int> m_pieces;
    std::string m_bytes;
};

TEST(hkOArchive, SwapsEachElementAndLeavesBytesAlone)
{
    hkScopedTestMemory memory;
    hkArray<char> out;
    hkOArchive archive(out, true);
    const unsigned char word[4] = {1, 2, 3, 4};
    hkUint32 words[3];
    // memcpy fixes the bytes in memory as 1, 2, 3, 4 whatever the machine's byte order, so
    // swapping must give 4, 3, 2, 1 for each element.
    for (hkUint32& w : words) memcpy(&w, word, 4);
    archive.writeArray32u(words, 3);
    EXPECT_EQ(std::string(out.begin(), size_t(out.getSize())),
              std::string("\x04\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01", 12));

    out.clear();
    // The array was emptied beneath the writer, so the position goes back to 0 and the expected
    // bytes start at the front.
    archive.getStreamWriter()->seek(0, hkStreamWriter::STREAM_SET);
    archive.write16u(0x0102);
    archive.write64u(0x0102030405060708ull);
    archive.write8u(0xab);
    archive.writeFloat32(1.0f); // 0x3f800000
    // On a little-endian machine swapping puts the high byte first. The values follow each other
    // without padding: 2 + 8 + 1 + 4 = 15 bytes.
    const unsigned char expected[] = {0x01, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0xab, 0x3f, 0x80, 0x00, 0x00};
    ASSERT_EQ(out.getSize(), int(sizeof(expected)));
    EXPECT_EQ(memcmp(out.begin(), expected, sizeof(expected)), 0);

    // Without swapping, the memory's own order.
    hkArray<char> plain;
    hkOArchive straight(plain, false);
    straight.write32u(0x04030201u);
    // Holds on a little-endian machine, where the lowest byte, 0x01, is stored first.
    EXPECT_EQ(std::string(plain.begin(), 4), std::string("\x01\x02\x03\x04", 4));
}

TEST(hkOArchive, SwappedDataGoesOutIn512BytePieces)
{
    hkScopedTestMemory memory;
    PieceWriter writer;
    hkOArchive archive(&writer, true);
    std::vector<hkUint16> values(300);
    for (size_t i = 0; i < values.size(); ++i) values[i] = hkUint16(0x0100 + i);
    archive.writeArray16u(values.data(), 300);
    // 300 values of 2 bytes are 600 bytes: one full piece of 512 and the remaining 88.
    EXPECT_EQ(writer.m_pieces, (std::vector<int>{512, 88}));
    EXPECT_EQ(static_cast<unsigned char>(writer.m_bytes[0]), 0x01); // high byte first
    EXPECT_EQ(static_cast<unsigned char>(writer.m_bytes[1]), 0x00);

    writer.m_pieces.clear();
    // With nothing to convert, the same 600 bytes go out in a single write.
    archive.setByteSwap(false);
    archive.writeArray16u(values.data(), 300);
    EXPECT_EQ(writer.m_pieces, (std::vector<int>{600}));
}

TEST(hkOArchive, OverAFullMemoryBufferWritesAreDropped)
{
    hkScopedTestMemory memory;
    char buffer[6];
    hkOArchive archive(buffer, 6, false);
    archive.write32u(0x11223344u);
    archive.write32u(0x55667788u);
    // The first word takes four of the six bytes. Of the second only the two low bytes, 0x88 and
    // 0x77, still fit, and the archive then reports that it is no longer ok.
    EXPECT_EQ(memcmp(buffer, "\x44\x33\x22\x11\x88\x77", 6), 0);
    EXPECT_FALSE(archive.isOk());
}

// Each call uses a fresh writer, so the seed is the only state carried from one CRC to the next.
hkUint32 crcOf(const void* data, int n, hkUint32 seed = 0)
{
    hkCrc32StreamWriter crc(seed);
    crc.write(data, n);
    return crc.getCrc();
}

TEST(hkCrc32StreamWriter, MatchesTheStandardCrc32)
{
    EXPECT_EQ(crcOf("123456789", 9), 0xcbf43926u); // the check value of this CRC
    EXPECT_EQ(crcOf("", 0), 0u);

    hkCrc32StreamWriter crc;
    // The count decides, not the text: zero bytes leave the CRC at its starting value.
    EXPECT_EQ(crc.write("abc", 0), 0);
    EXPECT_EQ(crc.getCrc(), 0u);
    // A seed continues a CRC.
    EXPECT_EQ(crcOf("56789", 5, crcOf("1234", 4)), 0xcbf43926u);

    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round)
    {
        // Lengths run from 0 to 4999, and the fixed generator seed makes every run use the same
        // data.
        std::vector<unsigned char> data(random() % 5000);
        for (unsigned char& b : data) b = static_cast<unsigned char>(random());
        hkUint32 ours = crcOf(data.data(), int(data.size()));
#ifdef NE_HAVE_ZLIB
        EXPECT_EQ(ours, hkUint32(crc32(0L, data.data(), uInt(data.size())))) << data.size();
#endif
        // Fed in pieces, the same.
        hkCrc32StreamWriter pieces;
        // An odd length gives unequal parts: 7 bytes are split into 3 and 4.
        size_t half = data.size() / 2;
        pieces.write(data.data(), int(half));
        pieces.write(data.data() + half, int(data.size() - half));
        EXPECT_EQ(pieces.getCrc(), ours);
    }
}

} // namespace

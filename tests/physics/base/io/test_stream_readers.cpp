/*
 * Tests reading through hkBufferedStreamReader and hkStdioStreamReader, including marks, seeks and
 * behaviour at the end of the data. CountingReader stands beneath the buffered reader and supplies
 * predictable bytes, so the tests can check both the content and how often the source was asked.
 * The buffered reader holds its own reference to the source, and each test releases the reader
 * first and then its own reference. The file reader is tested on small files in a temporary
 * folder.
 */
#include "physics/base/io/hkBufferedStreamReader.h"
#include "physics/base/io/hkStdioStreamReader.h"
#include "tests/support/NETempDir.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A source over bytes that counts its reads and hands out at most maxPerRead bytes each time.
class CountingReader : public hkStreamReader
{
public:
    // Byte i is i * 7 + 3, cut to a char, so a byte from the wrong offset usually shows. The
    // default limit is too large to shorten any read made here.
    CountingReader(int size, int maxPerRead = 1 << 30) : m_maxPerRead(maxPerRead)
    {
        for (int i = 0; i < size; ++i) m_data.push_back(char(i * 7 + 3));
    }
    // Turns false as soon as the last byte is handed out, before any read comes up short.
    hkBool isOk() const override { return m_pos < int(m_data.size()); }
    int read(void* buffer, int nbytes) override
    {
        ++m_reads;
        // The smallest of the request, the limit and the bytes left wins, so at the end n is 0 and
        // the position stays put.
        int n = std::min(std::min(nbytes, m_maxPerRead), int(m_data.size()) - m_pos);
        memcpy(buffer, m_data.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    hkBool seekTellSupported() const override { return true; }
    hkResult seek(int offset, SeekWhence whence) override
    {
        int base = whence == STREAM_SET ? 0 : whence == STREAM_CUR ? m_pos : int(m_data.size());
        // The offset is added for STREAM_END too, so going back from the end takes a negative one.
        // A target outside the data leaves the position unchanged; the end itself is allowed.
        if (base + offset < 0 || base + offset > int(m_data.size())) return HK_FAILURE;
        m_pos = base + offset;
        return HK_SUCCESS;
    }
    int tell() const override { return m_pos; }

    char at(int i) const { return m_data[size_t(i)]; }
    int m_reads = 0;

private:
    std::vector<char> m_data;
    int m_pos = 0;
    int m_maxPerRead;
};

// The result is cut to the number of bytes read, so its size tells the caller about a short read.
std::vector<char> readAll(hkStreamReader& reader, int n)
{
    std::vector<char> out(static_cast<size_t>(n));
    out.resize(size_t(reader.read(out.data(), n)));
    return out;
}

TEST(hkBufferedStreamReader, ReadsThroughRefillsInBufferSizedPieces)
{
    hkScopedTestMemory memory;
    CountingReader* source = new CountingReader(10000);
    hkBufferedStreamReader* reader = new hkBufferedStreamReader(source, 1024);
    // One reference belongs to the test, the other to the reader.
    EXPECT_EQ(source->getReferenceCount(), 2);

    std::vector<char> got = readAll(*reader, 3000);
    ASSERT_EQ(got.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(got[size_t(i)], source->at(i)) << i;
    // Two refills give 2048 bytes, too few for 3000; the third brings 3072.
    EXPECT_EQ(source->m_reads, 3); // 1024-byte refills
    EXPECT_EQ(reader->tell(), 3000);

    // 3000 + 6990 = 9990, which leaves 10 of the 10000 bytes for the next read.
    EXPECT_EQ(reader->skip(6990), 6990);
    got = readAll(*reader, 100);
    EXPECT_EQ(got.size(), 10u); // the end
    EXPECT_FALSE(reader->isOk());
    EXPECT_EQ(reader->readByte(), -1);

    reader->removeReference();
    EXPECT_EQ(source->getReferenceCount(), 1);
    source->removeReference();
}

TEST(hkBufferedStreamReader, MarkedBytesSurviveRefillsUntilTheLimitIsPassed)
{
    hkScopedTestMemory memory;
    CountingReader* source = new CountingReader(20000, 300); // short reads
    hkBufferedStreamReader* reader = new hkBufferedStreamReader(source, 2048);

    EXPECT_EQ(readAll(*reader, 700).size(), 700u);
    ASSERT_EQ(reader->setMark(1500), HK_SUCCESS);
    // The mark is at 700 and the read ends at 2200, beyond the 2048-byte buffer. The bytes from
    // 700 on can therefore not stay where they were first placed; they must be kept while room is
    // made for more.
    EXPECT_EQ(readAll(*reader, 1500).size(), 1500u); // several refills, each keeping the marked bytes
    ASSERT_EQ(reader->rewindToMark(), HK_SUCCESS);
    std::vector<char> again = readAll(*reader, 1500);
    ASSERT_EQ(again.size(), 1500u);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(again[size_t(i)], source->at(700 + i)) << i;

    // Reading past the limit loses the mark.
    ASSERT_EQ(reader->setMark(100), HK_SUCCESS);
    // 3000 bytes are more than the buffer can hold, so the bytes at the mark cannot be kept.
    EXPECT_EQ(readAll(*reader, 3000).size(), 3000u);
    EXPECT_EQ(reader->rewindToMark(), HK_FAILURE);

    // A limit beyond the buffer is refused and sets no mark.
    EXPECT_EQ(reader->setMark(4096), HK_FAILURE);
    EXPECT_EQ(reader->rewindToMark(), HK_FAILURE);
    EXPECT_TRUE(reader->markSupported());
    reader->removeReference();
    source->removeReference();
}

TEST(hkBufferedStreamReader, SeekDropsTheBufferAndCountsFromWhatWasRead)
{
    hkScopedTestMemory memory;
    CountingReader* source = new CountingReader(5000);
    hkBufferedStreamReader* reader = new hkBufferedStreamReader(source, 1024);
    readAll(*reader, 10);
    // The source may already be far ahead, at 1024 after a full refill, while the caller has read
    // only 10 bytes. The seek must count from those 10 and reach 15, not 1029.
    ASSERT_EQ(reader->seek(5, hkStreamReader::STREAM_CUR), HK_SUCCESS);
    EXPECT_EQ(reader->tell(), 15);
    // The cast matters where char is signed: readByte gives 0 to 255, while at() may give a
    // negative char.
    EXPECT_EQ(reader->readByte(), int(static_cast<unsigned char>(source->at(15))));
    ASSERT_EQ(reader->seek(4000, hkStreamReader::STREAM_SET), HK_SUCCESS);
    EXPECT_EQ(reader->readByte(), int(static_cast<unsigned char>(source->at(4000))));
    reader->removeReference();
    source->removeReference();
}

TEST(hkStdioStreamReader, ReadsMarksAndSeeksAFile)
{
    hkScopedTestMemory memory;
    NETempDir dir;
    dir.Write("data.bin", "0123456789");
    hkStdioStreamReader* reader = new hkStdioStreamReader((dir / "data.bin").c_str());
    ASSERT_TRUE(reader->isOk());
    EXPECT_TRUE(reader->markSupported());
    char buffer[16] = {};
    EXPECT_EQ(reader->read(buffer, 3), 3);
    // The limit of 0 does not bind here: the mark still holds after the seven bytes read next.
    ASSERT_EQ(reader->setMark(0), HK_SUCCESS);
    EXPECT_EQ(reader->read(buffer, 16), 7);
    EXPECT_EQ(reader->read(buffer, 16), 0);
    EXPECT_FALSE(reader->isOk());
    ASSERT_EQ(reader->rewindToMark(), HK_SUCCESS);
    // Rewinding also clears the end state that the empty read left behind.
    EXPECT_TRUE(reader->isOk());
    EXPECT_EQ(reader->readByte(), '3');
    EXPECT_EQ(reader->tell(), 4);
    EXPECT_EQ(reader->skip(100), 6);
    reader->removeReference();

    hkStdioStreamReader* missing = new hkStdioStreamReader((dir / "missing.bin").c_str());
    EXPECT_FALSE(missing->isOk());
    // Without an open file, calls answer with 0, -1 or HK_FAILURE and the reader remains usable
    // enough to be released.
    EXPECT_EQ(missing->read(buffer, 4), 0);
    EXPECT_FALSE(missing->isOk());
    EXPECT_EQ(missing->tell(), -1);
    EXPECT_EQ(missing->setMark(10), HK_FAILURE);
    missing->removeReference();
}

TEST(hkStreamReader, ReadByteAnswersBytesAbove127AsPositive)
{
    hkScopedTestMemory memory;
    NETempDir dir;
    dir.Write("high.bin", std::string("\xff\x80", 2));
    hkStdioStreamReader* reader = new hkStdioStreamReader((dir / "high.bin").c_str());
    // As a signed char 0xff would be -1, the same answer that marks the end of the data.
    EXPECT_EQ(reader->readByte(), 255);
    EXPECT_EQ(reader->readByte(), 128);
    EXPECT_EQ(reader->readByte(), -1);
    reader->removeReference();
}

} // namespace

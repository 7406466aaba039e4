/*
 * Tests the writers that collect bytes in a fixed buffer, in front of another writer, in a growing
 * array or in a file. CollectingWriter serves as the target behind a buffer and can be told to
 * take only a few bytes per write, or none. In that mode data reaches the target when the buffer
 * fills, on flush or when the buffered writer is destroyed. The buffered writer holds a reference
 * to its target, so the test's own reference must be released separately.
 */
#include "physics/base/io/hkArrayStreamWriter.h"
#include "physics/base/io/hkBufferedStreamWriter.h"
#include "physics/base/io/hkStdioStreamWriter.h"
#include "tests/support/NETempDir.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// A target that takes at most `limit` bytes per write and remembers them.
class CollectingWriter : public hkStreamWriter
{
public:
    // The default limit is too large to shorten any write made here; 0 makes a target that refuses
    // everything.
    explicit CollectingWriter(int limit = 1 << 30) : m_limit(limit) {}
    hkBool isOk() const override { return true; }
    int write(const void* buffer, int nbytes) override
    {
        int n = std::min(nbytes, m_limit);
        m_text.append(static_cast<const char*>(buffer), size_t(n));
        ++m_writes;
        return n;
    }
    void flush() override { ++m_flushes; }
    hkBool seekTellSupported() const override { return true; }
    // Nothing is ever overwritten, so the length of the text is also the position.
    int tell() const override { return int(m_text.size()); }

    std::string m_text;
    int m_limit;
    int m_writes = 0;
    int m_flushes = 0;
};

TEST(hkBufferedStreamWriter, MemoryModeAcceptsWhatFitsAndKeepsTheTextTerminated)
{
    char buffer[16];
    // Filled with a letter so that a zero found later must have come from the writer.
    memset(buffer, 'x', sizeof(buffer));
    hkBufferedStreamWriter writer(buffer, 16, true);
    // One of the 16 bytes is kept for the terminating zero, which leaves 15 for text.
    EXPECT_EQ(writer.write("abcdefghijklmnopqrst", 20), 15);
    EXPECT_STREQ(buffer, "abcdefghijklmno");
    EXPECT_FALSE(writer.isOk()); // no room left
    EXPECT_EQ(writer.write("z", 1), 0);

    char raw[4];
    hkBufferedStreamWriter unterminated(raw, 4, false);
    // Without a terminator all four bytes take data, so raw must be read with an explicit length.
    EXPECT_EQ(unterminated.write("123456", 6), 4);
    EXPECT_EQ(std::string(raw, 4), "1234");
}

TEST(hkBufferedStreamWriter, MemoryModeSeeksAreClampedIntoTheBuffer)
{
    char buffer[32];
    hkBufferedStreamWriter writer(buffer, 32, false);
    writer.write("0123456789", 10);
    struct Case
    {
        int offset;
        hkStreamWriter::SeekWhence whence;
        hkResult result;
        int position;
    };
    // The cases run on one writer and each starts where the one before ended, so their order
    // matters. STREAM_END subtracts its offset, 10 - 5 = 5; then 5 + 3 = 8, and 8 - 20 falls below
    // the start.
    const Case cases[] = {
        {5, hkStreamWriter::STREAM_END, HK_SUCCESS, 5},   // 10 used, 5 from the end
        {3, hkStreamWriter::STREAM_CUR, HK_SUCCESS, 8},   //
        {-20, hkStreamWriter::STREAM_CUR, HK_FAILURE, 0}, // before the start: 0
        {40, hkStreamWriter::STREAM_SET, HK_FAILURE, 32}, // past the capacity: clamped
        {32, hkStreamWriter::STREAM_SET, HK_SUCCESS, 32}, {7, hkStreamWriter::STREAM_SET, HK_SUCCESS, 7},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(writer.seek(c.offset, c.whence), c.result) << c.offset;
        EXPECT_EQ(writer.tell(), c.position) << c.offset;
    }
    // The last case left the position at 7, so the two letters replace the 7 and the 8.
    writer.write("AB", 2);
    EXPECT_EQ(std::string(buffer, 9), "0123456AB");
}

TEST(hkBufferedStreamWriter, HandsFullBuffersToItsTargetAndFlushesOnDestruction)
{
    hkScopedTestMemory memory;
    CollectingWriter* target = new CollectingWriter();
    hkBufferedStreamWriter* writer = new hkBufferedStreamWriter(target, 8);
    EXPECT_EQ(target->getReferenceCount(), 2);
    EXPECT_EQ(writer->write("0123456789abc", 13), 13);
    EXPECT_EQ(target->m_text, "01234567"); // one full buffer went out
    EXPECT_EQ(writer->tell(), 13);         // the target's 8 plus 5 buffered
    writer->flush();
    EXPECT_EQ(target->m_text, "0123456789abc");
    EXPECT_EQ(target->m_flushes, 1);
    writer->write("tail", 4);
    // No flush is called for these four bytes; destroying the writer must send them, as the
    // target's text shows next.
    writer->removeReference();
    EXPECT_EQ(target->m_text, "0123456789abctail");
    EXPECT_EQ(target->getReferenceCount(), 1);
    target->removeReference();
}

TEST(hkBufferedStreamWriter, ATargetThatTakesLittleIsWrittenRepeatedly)
{
    hkScopedTestMemory memory;
    CollectingWriter* target = new CollectingWriter(3);
    hkBufferedStreamWriter* writer = new hkBufferedStreamWriter(target, 8);
    // The full buffer of 8 bytes needs three writes to this target, of 3, 3 and 2 bytes, yet the
    // caller sees all 10 accepted.
    EXPECT_EQ(writer->write("0123456789", 10), 10);
    writer->flush();
    EXPECT_EQ(target->m_text, "0123456789");
    writer->removeReference();

    CollectingWriter* refusing = new CollectingWriter(0);
    writer = new hkBufferedStreamWriter(refusing, 8);
    EXPECT_EQ(writer->write("0123456789", 10), 8); // the buffer fills, the target takes nothing
    // Eight bytes are still buffered and the target still takes none, so destruction has to give
    // up on them instead of retrying forever.
    writer->removeReference();
    target->removeReference();
    refusing->removeReference();
}

TEST(hkArrayStreamWriter, GrowsKeepsAZeroAfterTheDataAndFillsGapsWithZeros)
{
    hkScopedTestMemory memory;
    hkArray<char> bytes;
    bytes.pushBack('>');
    // The array is a local variable that the test reads until the end, so the writer may only
    // borrow it and must not free it.
    hkArrayStreamWriter* writer = new hkArrayStreamWriter(&bytes, hkArrayStreamWriter::ARRAY_BORROW);
    EXPECT_EQ(writer->tell(), 1); // starts at the end
    EXPECT_EQ(writer->write("abc", 3), 3);
    EXPECT_EQ(bytes.getSize(), 4);
    EXPECT_STREQ(bytes.begin(), ">abc");

    ASSERT_EQ(writer->seek(8, hkStreamWriter::STREAM_SET), HK_SUCCESS);
    EXPECT_EQ(bytes.getSize(), 8);
    // Nine bytes are compared although the size is 8: the last is the zero kept after the data,
    // which is not counted.
    EXPECT_EQ(std::string(bytes.begin(), 9), std::string(">abc\0\0\0\0\0", 9));
    writer->write("Z", 1);
    EXPECT_EQ(std::string(bytes.begin(), 10), std::string(">abc\0\0\0\0Z\0", 10));

    ASSERT_EQ(writer->seek(2, hkStreamWriter::STREAM_END), HK_SUCCESS);
    // STREAM_END counts backwards here as well: 9 bytes minus 2 is 7.
    EXPECT_EQ(writer->tell(), 7);
    writer->write("xy", 2);
    EXPECT_EQ(bytes.getSize(), 9); // overwritten in place
    EXPECT_EQ(writer->seek(-1, hkStreamWriter::STREAM_SET), HK_FAILURE);

    writer->clear();
    EXPECT_EQ(bytes.getSize(), 0);
    EXPECT_EQ(writer->tell(), 0);
    // Even when empty, the array keeps storage with a zero in it, so its start can be read as an
    // empty string.
    EXPECT_EQ(bytes.begin()[0], 0);
    writer->removeReference();
}

TEST(hkStdioStreamWriter, WritesAFileAndAnEmptyWriteKeepsItOpen)
{
    hkScopedTestMemory memory;
    NETempDir dir;
    std::string path = dir / "out.bin";
    hkStdioStreamWriter* writer = new hkStdioStreamWriter(path.c_str());
    ASSERT_TRUE(writer->isOk());
    EXPECT_EQ(writer->write("abc", 3), 3);
    // A result of 0 is what was asked for here and must not be taken for a failed write.
    EXPECT_EQ(writer->write("", 0), 0);
    EXPECT_TRUE(writer->isOk());
    EXPECT_EQ(writer->write("de", 2), 2);
    EXPECT_EQ(writer->tell(), 5);
    // Going back does not shorten the file: only the byte at offset 1 is replaced and cde stays.
    ASSERT_EQ(writer->seek(1, hkStreamWriter::STREAM_SET), HK_SUCCESS);
    writer->write("X", 1);
    writer->removeReference();
    EXPECT_EQ(NEReadFile(path), "aXcde");

    // The folders in this path do not exist and are not created, so opening fails and later calls
    // answer 0 or -1.
    hkStdioStreamWriter* nowhere = new hkStdioStreamWriter((dir / "no/such/folder/file").c_str());
    EXPECT_FALSE(nowhere->isOk());
    EXPECT_EQ(nowhere->write("abc", 3), 0);
    EXPECT_EQ(nowhere->tell(), -1);
    nowhere->removeReference();
}

} // namespace

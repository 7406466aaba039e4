/*
 * Drives the text stream into its different targets: a growing hkArray, a fixed buffer of the
 * caller and a reference-counted writer, and then the error stream that works in a caller's
 * buffer. The table cases pass through written(), which destroys the stream before it reads the
 * array. Each test opens its scoped memory first, so that it outlives the arrays, streams and
 * writers declared after it.
 */
#include "physics/base/io/hkArrayStreamWriter.h"
#include "physics/base/string/hkOstream.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace
{

// Everything an hkOstream writes, as text.
std::string written(const std::function<void(hkOstream&)>& write)
{
    // The array is declared outside the inner block, so the stream is gone before the text is read
    // and whatever it does on destruction has happened. The size is passed along, so the copy does
    // not rely on a terminating zero.
    hkArray<char> text;
    {
        hkOstream out(text);
        write(out);
    }
    return std::string(text.begin(), size_t(text.getSize()));
}

TEST(hkOstream, FormatsEachOperandLikeItsTable)
{
    hkScopedTestMemory memory;
    struct Case
    {
        std::function<void(hkOstream&)> write;
        const char* expected;
    };
    // A typed variable selects the const char* overload, which a bare nullptr would not do. The
    // first case captures it by reference, so it has to live until the loop has run.
    const char* nullText = nullptr;
    const Case cases[] = {
        {[&](hkOstream& o) { o << nullText; }, "(null)"},
        {[](hkOstream& o) { o << "text"; }, "text"},
        {[](hkOstream& o) { o << true << ' ' << false; }, "true false"},
        {[](hkOstream& o) { o << hkBool(true); }, "true"},
        {[](hkOstream& o) { o << 'x'; }, "x"},
        {[](hkOstream& o) { o << hkInt16(-32768) << ' ' << hkUint16(65535); }, "-32768 65535"},
        {[](hkOstream& o) { o << INT_MIN << ' ' << 0u << ' ' << 4294967295u; }, "-2147483648 0 4294967295"},
        {[](hkOstream& o) { o << hkInt64(-9000000000LL); }, "-9000000000"},
        {[](hkOstream& o) { o << 1.5f << ' ' << -0.25f; }, "1.500000 -0.250000"},
        {[](hkOstream& o) { o << hkString("str") << hkString(); }, "str"},
        {[](hkOstream& o) { o << "a" << hkendl << "b"; }, "a\r\nb"},
        {[](hkOstream& o) { o.printf("%d-%s", 7, "x"); }, "7-x"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.write), c.expected);

    char expectedPointer[32];
    const void* p = reinterpret_cast<const void*>(0x1234);
    // The text of %p differs between C libraries, so the expected value is formatted here too
    // instead of being written out.
    snprintf(expectedPointer, sizeof(expectedPointer), "%p", p);
    EXPECT_EQ(written([&](hkOstream& o) { o << p; }), expectedPointer);
}

TEST(hkOstream, PrintfIsCutAtItsBuffer)
{
    hkScopedTestMemory memory;
    // The length has to stay above FORMAT_BUFFER for the cut to happen; one byte of that buffer
    // goes to the terminating zero.
    std::string big(20000, 'y');
    std::string out = written([&](hkOstream& o) { o.printf("%s", big.c_str()); });
    EXPECT_EQ(out.size(), size_t(hkOstream::FORMAT_BUFFER - 1));
}

TEST(hkOstream, MemoryBufferStreamDropsWhatDoesNotFitAndStaysTerminated)
{
    hkScopedTestMemory memory;
    char buffer[8];
    // Filled with a non-zero byte, so that a zero found later can only come from the stream.
    memset(buffer, 'z', sizeof(buffer));
    {
        hkOstream out(buffer, int(sizeof(buffer)), true);
        // Ten characters meet eight bytes: seven are kept and the last byte takes the zero, which
        // gives "0123456".
        out << "0123456789";
        EXPECT_FALSE(out.isOk()); // no room left
    }
    EXPECT_STREQ(buffer, "0123456");
}

TEST(hkOstream, HoldsAReferenceToItsWriterAndReplacesIt)
{
    hkScopedTestMemory memory;
    hkArray<char> a, b;
    hkArrayStreamWriter* first = new hkArrayStreamWriter(&a, hkArrayStreamWriter::ARRAY_BORROW);
    hkArrayStreamWriter* second = new hkArrayStreamWriter(&b, hkArrayStreamWriter::ARRAY_BORROW);
    hkOstream* out = new hkOstream(first);
    // One reference comes from new and one from the stream.
    EXPECT_EQ(first->getReferenceCount(), 2);
    *out << "one";
    out->setStreamWriter(second);
    EXPECT_EQ(first->getReferenceCount(), 1);
    EXPECT_EQ(second->getReferenceCount(), 2);
    *out << "two";
    // This is the stream's last reference, so it is destroyed and gives back its hold on the
    // second writer.
    out->removeReference();
    EXPECT_EQ(second->getReferenceCount(), 1);
    EXPECT_STREQ(a.begin(), "one");
    EXPECT_STREQ(b.begin(), "two");
    first->removeReference();
    second->removeReference();
}

TEST(hkErrStream, HoldsAtMost479CharactersOfA512ByteBuffer)
{
    hkScopedTestMemory memory;
    char buffer[512];
    memset(buffer, 'q', sizeof(buffer));
    {
        hkErrStream err(buffer, int(sizeof(buffer)));
        for (int i = 0; i < 100; ++i) err << "0123456789";
    }
    // 479 characters are 47 whole groups of ten plus nine more, so the last one kept is '8' at
    // index 478 and the zero sits at 479.
    EXPECT_EQ(strlen(buffer), 479u);
    EXPECT_EQ(buffer[478], '8');
    for (int i = 480; i < 512; ++i) EXPECT_EQ(buffer[i], 'q') << i; // the tail is never written

    // A shorter message replaces the text whole.
    {
        hkErrStream err(buffer, int(sizeof(buffer)));
        err << "Pointer " << 42 << " is bad";
    }
    EXPECT_STREQ(buffer, "Pointer 42 is bad");
}

} // namespace

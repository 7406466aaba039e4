/*
 * Checks file CRC-32 and MD5 against known values, mostly published ones. The CRC tests write
 * files into a temporary folder, make it the current directory and hash by relative name, once
 * through the class with its result code and once through the engine wrapper, which has only the
 * return value and the log. The MD5 tests work in memory and compare the one-shot calls with fixed
 * digests, then the stepwise object with the one-shot result. Digests are raw bytes, so they pass
 * through Hex before being compared with text.
 */
#include "engine/CCrc32Static.h"
#include "engine/MD5.h"
#include "engine/NEDebugOutput.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

// Iterates as unsigned char because a negative char would be widened with its sign: 0x80 would
// print as ffffff80, and the three-byte buffer would keep only "ff".
std::string Hex(const std::string& bytes)
{
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes)
    {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

// Passes the size explicitly, since a digest may contain zero bytes that would end a C string
// early.
std::string Hex(const unsigned char (&digest)[MD5::kDigestSize])
{
    return Hex(std::string(reinterpret_cast<const char*>(digest), MD5::kDigestSize));
}

// The bit-at-a-time definition, independent of the table.
uint32_t ReferenceCrc32(const std::string& bytes)
{
    // Starting with all ones and inverting at the end makes empty input give 0, the value expected
    // for the empty file below.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
    {
        crc ^= byte;
        // Works low bit first, so the polynomial is in its bit-reversed form and the register
        // shifts right.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Repeats the alphabet, so a length alone fixes the text: Letters(28) ends in "zab". The digests
// below depend on this exact sequence.
std::string Letters(size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// The order of the members matters: inside is built from dir.Path(), and it is destroyed before
// dir.
class Crc32Test : public ::testing::Test
{
protected:
    NETempDir dir;
    NEScopedChdir inside{dir.Path()};
};

TEST_F(Crc32Test, PublishedValues)
{
    struct Case
    {
        const char* contents;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u}, // the check value of CRC-32
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases)
    {
        dir.Write("file.bin", c.contents);
        // A start value that no case expects shows that the call really stores its result; with 0,
        // the empty file would pass even if nothing were written.
        DWORD crc = 0xDEADBEEF;
        EXPECT_EQ(CCrc32Static().FileCrc32("file.bin", crc), CCrc32Static::kResultOk) << c.contents;
        EXPECT_EQ(crc, c.crc) << c.contents;
        EXPECT_EQ(NEFileCrc32("file.bin"), c.crc) << c.contents;
    }
}

TEST_F(Crc32Test, FilesAcrossBlockEdges)
{
    // One byte short of a block, exactly one, one byte over, and several blocks with a partial
    // tail: the places where a read loop can drop or repeat data.
    for (size_t size : {CCrc32Static::kBlockSize - 1, CCrc32Static::kBlockSize, CCrc32Static::kBlockSize + 1,
                        3 * CCrc32Static::kBlockSize + 123})
    {
        std::string bytes(size, '\0');
        // The fixed seed gives the same bytes on each run. Each byte comes from the top of the
        // seed, because the low bits of such a generator repeat after short cycles.
        uint32_t seed = 12345;
        for (char& byte : bytes)
        {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<char>(seed >> 24);
        }
        dir.Write("big.bin", bytes);
        DWORD crc = 0;
        ASSERT_EQ(CCrc32Static().FileCrc32("big.bin", crc), CCrc32Static::kResultOk);
        EXPECT_EQ(crc, ReferenceCrc32(bytes)) << size;
    }
}

// The name differs from the written one in case and in its separator, so a match proves that the
// engine's file lookup was used.
TEST_F(Crc32Test, EngineNamesReachTheFile)
{
    dir.Write("Data/Check.txt", "123456789");
    EXPECT_EQ(NEFileCrc32("data\\CHECK.TXT"), 0xCBF43926u);
}

TEST_F(Crc32Test, UnreadableFilesFailAndAreLogged)
{
    // Writing a file inside it is what creates "folder" as a directory.
    dir.Write("folder/inside.txt", "x");
    struct Case
    {
        const char* path;
        DWORD result;
    };
    const Case cases[] = {
        {"missing.bin", CCrc32Static::kResultCannotOpen},
        {"folder", CCrc32Static::kResultReadFailed}, // opens on Linux, but reading fails
    };
    for (const Case& c : cases)
    {
        DWORD crc = 0xDEADBEEF;
        EXPECT_EQ(CCrc32Static().FileCrc32(c.path, crc), c.result) << c.path;
        EXPECT_EQ(crc, 0u) << c.path;
    }

    // The direct calls above come before this point, so the expected text has just the two wrapper
    // calls. The wrapper returns 0 on failure, which is also the CRC of an empty file; only the
    // log tells them apart.
    NEDebugOutput::GetInstance();
    EXPECT_EQ(NEFileCrc32("missing.bin"), 0u);
    EXPECT_EQ(NEFileCrc32("folder"), 0u);
    NEDebugOutput::DestroyInstance();
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "[CRC32] Could not read missing.bin (error 2)\n"
                                           "[CRC32] Could not read folder (error 23)\n");
}

TEST(MD5Test, Rfc1321Suite)
{
    struct Case
    {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Both entry points must agree. The 62-character text already needs a second block for its
    // padding, and the 80-character one fills a block and leaves 16 bytes.
    for (const Case& c : cases)
    {
        unsigned char digest[MD5::kDigestSize];
        MD5::Digest(c.text, std::string(c.text).size(), digest);
        EXPECT_EQ(Hex(digest), c.digest) << '"' << c.text << '"';
        EXPECT_EQ(Hex(NEMD5Encrypt(c.text)), c.digest) << '"' << c.text << '"';
    }
}

// 55 bytes leave room for the length in the same block; 56 to 63 need an extra block; 64 fills one.
TEST(MD5Test, LengthsAroundTheFinalBlock)
{
    struct Case
    {
        size_t length;
        const char* digest;
    };
    // 119 and 120 are 64 + 55 and 64 + 56, the same edge one block later; 128 ends exactly on a
    // block, so the padding gets one of its own.
    const Case cases[] = {
        {55, "0d7ae056b2f015cd7dc67494efd658f1"},  {56, "31fcfb5165169eb55898e7e4cf34d19a"},
        {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},  {64, "a2eaf6295c32adc403865fd96a2f182b"},
        {65, "eba2cce0ca8df47e62414a736b3105a2"},  {119, "b05187e08da41fa3ef16bd56afaafd99"},
        {120, "62af9b597a9f55e16ab2b897387fc052"}, {128, "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(NEMD5Encrypt(Letters(c.length))), c.digest) << c.length;
}

TEST(MD5Test, ZeroBytesArePartOfTheText)
{
    // The explicit length keeps the zero and what follows; without it the string would stop at
    // "ab", the case the last check rules out.
    const std::string withZero("ab\0cd", 5);
    std::string digest = NEMD5Encrypt(withZero);
    ASSERT_EQ(digest.size(), 16u) << "raw bytes, not hexadecimal";
    EXPECT_EQ(Hex(digest), "5d622b3d4d8cc07754fd386e7f29326e");
    EXPECT_NE(digest, NEMD5Encrypt("ab"));
}

TEST(MD5Test, StepsMatchTheOneShotDigest)
{
    const std::string text = Letters(200);
    const std::string whole = NEMD5Encrypt(text);
    // One object serves all the splits, so each round also relies on Final having reset it. Splits
    // 0 and 200 make one of the two updates empty, while 63, 64 and 65 surround a full block.
    MD5 md5;
    for (size_t split : {0, 1, 55, 63, 64, 65, 128, 199, 200})
    {
        md5.Update(text.data(), split);
        md5.Update(text.data() + split, text.size() - split);
        unsigned char digest[MD5::kDigestSize];
        md5.Final(digest);
        EXPECT_EQ(Hex(digest), Hex(whole)) << split;
    }
    unsigned char empty[MD5::kDigestSize];
    md5.Final(empty);
    EXPECT_EQ(Hex(empty), "d41d8cd98f00b204e9800998ecf8427e") << "Final leaves the object fresh";
}

TEST(MD5Test, WordsAreLittleEndianAndTheLengthIsLowWordFirst)
{
    unsigned char block[MD5::kBlockSize] = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xE0, 0xD0, 0xC0};
    uint32_t words[16];
    MD5::Decode(block, words);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0xC0D0E0F0u);
    // The 64-bit length takes the last two words of a block, low half in word 14, as MD5 padding
    // requires.
    MD5::SetBitLength(words, 0x1122334455667788ull);
    EXPECT_EQ(words[14], 0x55667788u);
    EXPECT_EQ(words[15], 0x11223344u);
}

} // namespace

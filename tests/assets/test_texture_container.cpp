/*
 * Tests the conversion between DDS images and their packed containers, in memory and from files. A
 * container holds two 32-bit lengths, head then tail, followed by the tail bytes and then the head
 * bytes; unpacking puts "DDS" in front and restores head before tail. Container builds such data
 * by hand, so that Unpack and Read are checked apart from Pack, and its lengths may disagree with
 * the blocks that follow.
 */
#include "assets/NETextureContainer.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace NETextureContainer;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A container written by hand: the lengths, then whatever blocks follow.
std::vector<uint8_t> Container(uint32_t head, uint32_t tail, const std::string& blocks)
{
    std::vector<uint8_t> bytes;
    // Lengths are written lowest byte first whatever the machine's own order: 4 becomes 04 00 00
    // 00.
    for (uint32_t value : {head, tail})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    return bytes;
}

TEST(TextureContainerTest, NamesEndInCInPlaceOfTheirLastCharacter)
{
    const struct
    {
        const char* name;
        const char* container;
    } cases[] = {{"Textures\\Wall.dds", "Textures\\Wall.ddc"},
                 {"Wall.DDS", "Wall.DDc"},
                 {"x", "c"},
                 {"noextension", "noextensioc"}};
    // Only the last character changes, and always to a lowercase "c", so "Wall.DDS" gives
    // "Wall.DDc" and a name without an extension is still accepted.
    for (const auto& c : cases)
    {
        std::string container;
        ASSERT_TRUE(ContainerName(c.name, &container)) << c.name;
        EXPECT_EQ(container, c.container);
    }
    std::string untouched = "kept";
    EXPECT_FALSE(ContainerName("", &untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(TextureContainerTest, TheImageIsTheMagicTheHeadThenTheTail)
{
    std::vector<uint8_t> image;
    // The 15 bytes are 8 for the lengths, 3 for the tail "tl!" and 4 for "Head"; the tail is
    // stored first but comes out last.
    ASSERT_EQ(Unpack(Container(4, 3, "tl!Head").data(), 15, &image), Result::kOk);
    EXPECT_EQ(image, Bytes("DDSHeadtl!"));

    // A head of 0 bytes leaves the magic and the tail alone; bytes after the head are ignored.
    const std::vector<uint8_t> noHead = Container(0, 5, "tail.trailing");
    ASSERT_EQ(Unpack(noHead.data(), noHead.size(), &image), Result::kOk);
    EXPECT_EQ(image, Bytes("DDStail."));
    const std::vector<uint8_t> empty = Container(0, 0, "");
    ASSERT_EQ(Unpack(empty.data(), empty.size(), &image), Result::kOk);
    EXPECT_EQ(image, Bytes("DDS"));
}

TEST(TextureContainerTest, PackIsTheInverseOfUnpackAtEverySplit)
{
    const std::vector<uint8_t> dds = Bytes("DDS |header and pixels of some image|");
    for (size_t split = 0; split <= dds.size() - 3; ++split)
    {
        const std::vector<uint8_t> container = Pack(dds, split);
        // The container gains 8 bytes of lengths and drops the 3 of the magic, hence 5 more: 37
        // bytes pack into 42 at each split from 0 to 34.
        ASSERT_EQ(container.size(), dds.size() + 5) << split;
        std::vector<uint8_t> image;
        ASSERT_EQ(Unpack(container.data(), container.size(), &image), Result::kOk) << split;
        EXPECT_EQ(image, dds) << split;
    }
    EXPECT_TRUE(Pack(dds, dds.size() - 2).empty()); // split beyond the image
    EXPECT_TRUE(Pack(Bytes("PNG..."), 1).empty());  // not a DDS image
    EXPECT_TRUE(Pack(Bytes("DD"), 0).empty());
}

TEST(TextureContainerTest, LengthsBeyondTheDataAreRefused)
{
    // In the wrapping case 0xFFFFFFFF + 9 is 8 in 32 bits, which would seem to fit the 9 bytes
    // present. With both lengths at their largest, the sum including the 8 length bytes wraps to
    // 6, less than the 9 bytes given. The lengths must therefore be compared without wrapping.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"shorter than the lengths", {1, 0, 0, 0, 1, 0, 0}},
        {"head one byte short", Container(5, 2, "tlhead")},
        {"tail one byte short", Container(0, 4, "tai")},
        {"lengths whose 32-bit sum wraps", Container(0xFFFFFFFFu, 9, "123456789")},
        {"both lengths at their largest", Container(0xFFFFFFFFu, 0xFFFFFFFFu, "x")},
    };
    for (const auto& c : cases)
    {
        // Exactly sized copies, so that the sanitizer build sees any read beyond them.
        const std::vector<uint8_t> exact(c.bytes);
        std::vector<uint8_t> image = Bytes("untouched");
        EXPECT_EQ(Unpack(exact.data(), exact.size(), &image), Result::kDamaged) << c.what;
    }
    std::vector<uint8_t> image;
    EXPECT_EQ(Unpack(nullptr, 0, &image), Result::kDamaged);
}

TEST(TextureContainerTest, FilesAreReadWholeAndCheckedAgainstTheirSize)
{
    NETempDir folder;
    const std::vector<uint8_t> good = Container(4, 3, "tl!Head");
    folder.Write("Textures/Good.ddc", std::string(good.begin(), good.end()));
    folder.Write("Textures/Trailing.ddc", std::string(good.begin(), good.end()) + "more");
    folder.Write("Textures/Short.ddc", std::string(good.begin(), good.end() - 1));
    folder.Write("Textures/Tiny.ddc", "abc");
    // The 17 bytes are 8 of lengths and 9 of data. 0xFFFFFFF8 + 9 + 8 wraps to 9, so a 32-bit sum
    // would pass the check against the file size.
    folder.Write(
        "Textures/Wrapping.ddc",
        std::string(reinterpret_cast<const char*>(Container(0xFFFFFFF8u, 9, "123456789").data()), 17));

    std::vector<uint8_t> image;
    EXPECT_EQ(Read(folder / "Textures/Good.ddc", &image), Result::kOk);
    EXPECT_EQ(image, Bytes("DDSHeadtl!"));
    // Engine names with backslashes and other case reach the file through the platform's paths.
    image.clear();
    EXPECT_EQ(Read(folder.Path() + "\\textures\\TRAILING.ddc", &image), Result::kOk);
    EXPECT_EQ(image, Bytes("DDSHeadtl!"));

    for (const char* damaged : {"Textures/Short.ddc", "Textures/Tiny.ddc", "Textures/Wrapping.ddc"})
    {
        // A refused file may clear the output or leave the old bytes, but must not leave a partly
        // built image.
        image = Bytes("old");
        EXPECT_EQ(Read(folder / damaged, &image), Result::kDamaged) << damaged;
        EXPECT_TRUE(image.empty() || image == Bytes("old")) << damaged;
    }
    // A path that is missing or names a folder is reported apart from a file whose contents are
    // damaged.
    EXPECT_EQ(Read(folder / "Textures/Missing.ddc", &image), Result::kCannotOpen);
    EXPECT_EQ(Read(folder / "Textures", &image), Result::kCannotOpen);
}

} // namespace

/*
 * Exercises hkNativeFileSystem on real files in a temporary folder: listing a directory, then
 * writing a file and reading it back. Streams come from the file system object as counted
 * references, and the test releases each of them before the file system itself. A missing folder
 * makes the listing fail, while a missing file still yields a reader that reports the failure.
 */
#include "physics/base/io/hkFileSystem.h"
#include "tests/support/NETempDir.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// The order in which a folder's entries are found is not fixed, so the names are sorted before
// comparing. They are copied into strings and do not depend on the listing afterwards.
std::vector<std::string> sorted(const hkArray<char*>& names)
{
    std::vector<std::string> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(hkNativeFileSystem, ListsTheFilesAndFoldersOfATemporaryFolder)
{
    hkScopedTestMemory memory;
    NETempDir dir;
    dir.Write("a.txt", "1");
    dir.Write("b.bin", "22");
    // The listing must not descend: inner.txt may show up only when sub itself is listed.
    dir.Write("sub/inner.txt", "3");
    dir.Write("other/x", "4");

    hkNativeFileSystem* fs = new hkNativeFileSystem();
    {
        hkFileSystem::DirectoryListing listing;
        ASSERT_EQ(fs->listDirectory(dir.Path().c_str(), listing), HK_SUCCESS);
        EXPECT_EQ(sorted(listing.m_files), (std::vector<std::string>{"a.txt", "b.bin"}));
        EXPECT_EQ(sorted(listing.m_directories), (std::vector<std::string>{"other", "sub"}));
    }
    {
        hkFileSystem::DirectoryListing listing;
        // Backslashes and a trailing separator must be accepted in place of forward slashes.
        std::string backslashes = dir.Path() + "\\sub\\";
        ASSERT_EQ(fs->listDirectory(backslashes.c_str(), listing), HK_SUCCESS);
        EXPECT_EQ(sorted(listing.m_files), (std::vector<std::string>{"inner.txt"}));
        EXPECT_EQ(listing.m_directories.getSize(), 0);
    }
    hkFileSystem::DirectoryListing missing;
    EXPECT_EQ(fs->listDirectory((dir / "missing").c_str(), missing), HK_FAILURE);
    fs->removeReference();
}

TEST(hkNativeFileSystem, WritesAndReadsBackThroughBufferedStreams)
{
    hkScopedTestMemory memory;
    NETempDir dir;
    hkNativeFileSystem* fs = new hkNativeFileSystem();
    std::string path = dir / "round.bin";
    std::string payload(10000, '\0');
    // 31 is odd, so any 256 bytes in a row hold all byte values, including zeros and line ends. A
    // stream that stopped at a zero or translated line ends would alter the data.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31);

    hkStreamWriter* writer = fs->openWriter(path.c_str());
    ASSERT_TRUE(writer->isOk());
    EXPECT_EQ(writer->write(payload.data(), int(payload.size())), int(payload.size()));
    writer->removeReference(); // flushes and closes
    EXPECT_EQ(NEReadFile(path), payload);

    hkStreamReader* reader = fs->openReader(path.c_str());
    ASSERT_TRUE(reader->isOk());
    std::string back(payload.size(), '\0');
    EXPECT_EQ(reader->read(&back[0], int(back.size())), int(back.size()));
    EXPECT_EQ(back, payload);
    reader->removeReference();

    hkStreamReader* missing = fs->openReader((dir / "missing.bin").c_str());
    EXPECT_FALSE(missing->isOk());
    // The reader exists although its file does not, so it must be released like any other.
    missing->removeReference();
    fs->removeReference();
}

} // namespace

/*
 * Exercises the Win32-style file search, attribute and file time calls against a small folder tree
 * that is built anew for each test. The fixture writes the tree, its Search helper drains one
 * search from FindFirstFileA through FindNextFileA to FindClose, and the tests compare names,
 * error codes, sizes and times. Several tests end by checking that the count of open find handles
 * is back at zero, so a search left open shows up as a failure.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace
{

class FilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mix of b and A makes byte order and caseless order differ. inner.sav lies one level
        // down, so it would turn up in a *.sav search of Saves if searches went into subfolders.
        dir.Write("Saves/b.sav", "bb");
        dir.Write("Saves/A.SAV", "a");
        dir.Write("Saves/c.txt", "ccc");
        dir.Write("Saves/.hidden", "");
        dir.Write("Saves/Sub/inner.sav", "");
    }

    // Every name a search yields, in order, with the handle closed.
    std::vector<std::string> Search(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        // An empty list stands for a search that could not start; there is no handle to close
        // then.
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (FindNextFileA(search, &found));
        // The reason has to be read before FindClose, because a later call may replace the last
        // error.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    NETempDir dir;
};

TEST_F(FilesTest, PatternsMatchWithoutRegardToCaseInCaselessOrder)
{
    NEScopedChdir inside(dir.Path());
    using Names = std::vector<std::string>;
    // Sub comes last because s sorts after c once case is ignored; by byte value it would stand
    // before b.sav.
    EXPECT_EQ(Search("Saves\\*"), (Names{".", "..", ".hidden", "A.SAV", "b.sav", "c.txt", "Sub"}));
    EXPECT_EQ(Search("Saves\\*.*"), Search("Saves\\*"));
    EXPECT_EQ(Search("saves\\*.sav"), (Names{"A.SAV", "b.sav"}))
        << "the folder name is matched caselessly too";
    EXPECT_EQ(Search("Saves/?.txt"), (Names{"c.txt"}));
    EXPECT_EQ(Search("Saves\\sub"), (Names{"Sub"})) << "a name without wildcards finds that entry";
    EXPECT_EQ(Search(dir.Path() + "/Saves/Sub/*.sav"), (Names{"inner.sav"}));
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 0);
}

TEST_F(FilesTest, SearchesThatFindNothingFailWithTheReason)
{
    NEScopedChdir inside(dir.Path());
    WIN32_FIND_DATAA found;
    EXPECT_EQ(FindFirstFileA("Saves\\*.png", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("Missing\\*", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("Saves\\", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileA(nullptr, &found), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileA(nullptr, &found));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(&found))) << "a handle never handed out";
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 0);
}

TEST_F(FilesTest, OpenSearchesAreCountedUntilClosed)
{
    NEScopedChdir inside(dir.Path());
    WIN32_FIND_DATAA found;
    HANDLE first = FindFirstFileA("Saves\\*", &found);
    HANDLE second = FindFirstFileA("Saves\\*.sav", &found);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 2);
    EXPECT_TRUE(FindClose(first));
    // The failed second close must leave the other search counted: the count goes 2, 1, 1, 0.
    EXPECT_FALSE(FindClose(first)) << "closed twice";
    EXPECT_TRUE(FindClose(second));
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 0);
}

TEST_F(FilesTest, FoundRecordsCarryAttributesAndSizes)
{
    NEScopedChdir inside(dir.Path());
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("Saves\\c.TXT", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "c.txt");
    // The size is split into two 32-bit halves; the three bytes of c.txt fit in the low one.
    EXPECT_EQ(found.nFileSizeLow, 3u);
    EXPECT_EQ(found.nFileSizeHigh, 0u);
    EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(search);

    EXPECT_EQ(GetFileAttributesA("Saves\\Sub") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("SAVES\\B.SAV"), FILE_ATTRIBUTE_NORMAL);
    // The failure value has all its bits set, so a test for the directory bit alone would take a
    // missing file for a folder.
    EXPECT_EQ(GetFileAttributesA("Saves\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, WriteTimesBreakDownInUtc)
{
    NEScopedChdir inside(dir.Path());
    // 2021-03-04 10:20:30.250 UTC.
    struct timeval times[2] = {{1614853230, 250000}, {1614853230, 250000}};
    // The second entry is the modification time. A FILETIME counts steps of 100 ns from 1601, so
    // 11644473600 + 1614853230 seconds and 250 ms become 132593268302500000.
    ASSERT_EQ(utimes("Saves/c.txt", times), 0);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA("Saves\\c.txt", GetFileExInfoStandard, &data));
    SYSTEMTIME time;
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &time));
    EXPECT_EQ(time.wYear, 2021);
    EXPECT_EQ(time.wMonth, 3);
    EXPECT_EQ(time.wDay, 4);
    EXPECT_EQ(time.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(time.wHour, 10);
    EXPECT_EQ(time.wMinute, 20);
    EXPECT_EQ(time.wSecond, 30);
    EXPECT_EQ(time.wMilliseconds, 250);

    FILETIME start = {0, 0}; // 1 January 1601
    ASSERT_TRUE(FileTimeToSystemTime(&start, &time));
    EXPECT_EQ(time.wYear, 1601);
    EXPECT_EQ(time.wMonth, 1);
    EXPECT_EQ(time.wDay, 1);
    // The high half comes second, so this is 2 to the power of 63, the first count that no longer
    // fits a signed 64-bit integer.
    FILETIME beyond = {0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &time));
    EXPECT_FALSE(GetFileAttributesExA("Saves\\none", GetFileExInfoStandard, &data));
}

} // namespace

/*
 * Checks the file manager against files in a temporary folder that is the working directory while
 * a test runs. The fixture takes the manager instance before each test and destroys it after, so
 * an open file or a line count cannot pass to the next one. The manager holds one file at a time:
 * Open, then ReadLine or WriteLine, then Close or Stop before the next Open. Test files are
 * written and read back through the folder object, so bytes on disk are checked apart from the
 * manager's own reading.
 */
#include "engine/NEDebugOutput.h"
#include "engine/NEFileManager.h"
#include "platform/NEPath.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace
{

class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { files = NEFileManager::GetInstance(); }
    void TearDown() override { NEFileManager::DestroyInstance(); }

    NETempDir dir;
    // Members are built in declaration order, so dir must stay above inside, which needs its path.
    // Both outlive the manager, which TearDown destroys.
    NEScopedChdir inside{dir.Path()};
    NEFileManager* files = nullptr;
};

TEST_F(FileManagerTest, LinesAreCountedUpToTheLastLineFeed)
{
    // The count is the line feeds plus one for text after the last: "one\ntwo" gives 1 + 1 = 2,
    // "a\n\nb" gives 2 + 1 = 3. An empty second stands for a blank line as well as for a file with
    // fewer than two lines.
    const struct
    {
        const char* contents;
        int lines;
        const char* second;
    } cases[] = {{"one\ntwo\n", 2, "two"},       {"one\ntwo", 2, "two"}, {"", 0, ""},          {"\n", 1, ""},
                 {"one\r\ntwo\r\n", 2, "two\r"}, {"a\n\nb", 3, ""},      {"x\ny\nz\n", 3, "y"}};
    for (const auto& c : cases)
    {
        dir.Write("lines.txt", c.contents);
        ASSERT_TRUE(files->Open("lines.txt", false)) << c.contents;
        EXPECT_EQ(files->LineCount(), c.lines) << c.contents;
        EXPECT_EQ(files->ReadLine(2), c.second) << c.contents;
        // Open refuses while a file is held, so each round must close before the next one starts.
        files->Close();
        EXPECT_EQ(files->LineCount(), 0);
    }
}

TEST_F(FileManagerTest, WrittenLinesReadBackByNumberWithTheirCarriageReturn)
{
    // Opening for writing does not make folders, so this file is there to create Saves first.
    dir.Write("Saves/keep", "");
    ASSERT_TRUE(files->Open("Saves\\score.txt", true));
    EXPECT_EQ(files->LineCount(), 0);
    files->WriteLine("first");
    EXPECT_EQ(dir.Read("Saves/score.txt"), "first\r\n") << "flushed at once";
    files->WriteLine("second");
    files->WriteLine("");
    files->Close();
    EXPECT_EQ(dir.Read("Saves/score.txt"), "first\r\nsecond\r\n\r\n");

    ASSERT_TRUE(files->Open("saves\\SCORE.TXT", false)) << "names are matched without regard to case";
    EXPECT_EQ(files->LineCount(), 3);
    EXPECT_EQ(files->ReadLine(1), "first\r");
    EXPECT_EQ(files->ReadLine(2), "second\r");
    EXPECT_EQ(files->ReadLine(3), "\r");
    // Lines are numbered from 1 to 3 here; a number outside that range gives an empty string.
    EXPECT_EQ(files->ReadLine(4), "");
    EXPECT_EQ(files->ReadLine(0), "");
    EXPECT_EQ(files->ReadLine(-2), "");
    EXPECT_EQ(files->ReadLine(1), "first\r") << "every read starts from the top";
    files->WriteLine("ignored"); // opened for reading
    files->Close();
    EXPECT_EQ(files->ReadLine(1), "");
    EXPECT_EQ(dir.Read("Saves/score.txt"), "first\r\nsecond\r\n\r\n");
}

TEST_F(FileManagerTest, OpeningForWritingEmptiesAtOnce)
{
    dir.Write("old.txt", "a\nb\nc\n");
    ASSERT_TRUE(files->Open("old.txt", true));
    EXPECT_EQ(dir.Read("old.txt"), "");
    // One call may store several lines: the inner line feed becomes CR LF and another CR LF ends
    // the text.
    files->WriteLine("line\nwith a break");
    EXPECT_EQ(dir.Read("old.txt"), "line\r\nwith a break\r\n") << "every line feed is stored as CR LF";
    EXPECT_EQ(files->ReadLine(1), "") << "no lines are counted for writing";
}

TEST_F(FileManagerTest, OpenWhileOpenFailsAndTheOpenFileStaysUsable)
{
    dir.Write("other.txt", "x\n");
    ASSERT_TRUE(files->Open("log.txt", true));
    files->WriteLine("before");
    // The refused call must leave the name and the write position of log.txt as they were, or the
    // second line would be lost or misplaced.
    EXPECT_FALSE(files->Open("other.txt", false));
    EXPECT_EQ(files->FileName(), "log.txt");
    files->WriteLine("after");
    files->Close();
    EXPECT_EQ(dir.Read("log.txt"), "before\r\nafter\r\n");
}

TEST_F(FileManagerTest, PathsThatCannotBeOpenedFail)
{
    dir.Write("Folder/inside.txt", "");
    EXPECT_FALSE(files->Open("missing.txt", false));
    EXPECT_FALSE(files->Open("Folder", false));
    EXPECT_FALSE(files->Open("Folder", true));
    EXPECT_FALSE(files->Open("NoFolder\\new.txt", true));
    EXPECT_FALSE(files->IsOpen());
    files->WriteLine("nowhere");
    EXPECT_EQ(files->ReadLine(1), "");
    EXPECT_TRUE(files->Open("Folder\\inside.txt", false)) << "failures leave the manager ready";
}

TEST_F(FileManagerTest, DuplicateCopiesBytesAndReportsEveryFailure)
{
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after a. The CR LF shows that nothing is translated as text.
    std::string binary("a\0b\r\nc", 6);
    dir.Write("src.bin", binary);
    dir.Write("Folder/keep.txt", "");
    EXPECT_TRUE(files->Duplicate("src.bin", "copy.bin"));
    EXPECT_EQ(dir.Read("copy.bin"), binary);
    // Case is ignored, so both names mean one file. Emptying the destination before reading the
    // source would lose its bytes.
    EXPECT_TRUE(files->Duplicate("SRC.BIN", "src.bin")) << "onto itself";
    EXPECT_EQ(dir.Read("src.bin"), binary);
    dir.Write("empty.txt", "");
    EXPECT_TRUE(files->Duplicate("empty.txt", "empty2.txt"));
    EXPECT_TRUE(NEPlatformFileExists("empty2.txt"));

    EXPECT_FALSE(files->Duplicate("missing.bin", "never.bin"));
    EXPECT_FALSE(NEPlatformFileExists("never.bin")) << "nothing is created for a missing source";
    EXPECT_FALSE(files->Duplicate("src.bin", "NoFolder\\copy.bin")) << "a destination that cannot be made";
    EXPECT_FALSE(files->Duplicate("Folder", "folder.bin")) << "a folder is not a file";
    EXPECT_FALSE(files->Duplicate("src.bin", "Folder"));
}

TEST_F(FileManagerTest, ListingsSkipDotNamesAndCloseTheSearch)
{
    dir.Write("Saves/slot1.sav", "");
    dir.Write("Saves/Slot2.SAV", "");
    dir.Write("Saves/.config", "");
    dir.Write("Saves/notes.txt", "");
    dir.Write("Saves/Old/slot0.sav", "");
    using Names = std::vector<std::string>;
    // Order ignores case; by byte value Old and Slot2.SAV would come before notes.txt. The folder
    // Old is listed itself, but not the slot0.sav within it.
    EXPECT_EQ(NEFileManager::ListDirectory("Saves\\*"),
              (Names{"notes.txt", "Old", "slot1.sav", "Slot2.SAV"}));
    EXPECT_EQ(NEFileManager::ListDirectory("Saves\\*.sav"), (Names{"slot1.sav", "Slot2.SAV"}));
    EXPECT_EQ(NEFileManager::ListDirectory("Saves\\.*"), Names{});
    EXPECT_EQ(NEFileManager::ListDirectory("Missing\\*"), Names{});
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 0);
}

TEST_F(FileManagerTest, OnlyAnExistingFolderIsAFolder)
{
    dir.Write("Data/file.txt", "");
    EXPECT_TRUE(NEFileManager::IsFolder("Data"));
    EXPECT_TRUE(NEFileManager::IsFolder("data\\"));
    EXPECT_FALSE(NEFileManager::IsFolder("Data\\file.txt"));
    EXPECT_FALSE(NEFileManager::IsFolder("Missing"));
    EXPECT_FALSE(NEFileManager::IsFolder(""));
}

TEST_F(FileManagerTest, FileTimeIsHoursPlusMinutesPlusSeconds)
{
    dir.Write("stamp.txt", "");
    const struct
    {
        time_t when;
        int stamp;
    } cases[] = {{1614853230, 60},   // 10:20:30 UTC
                 {1614853820, 60},   // 10:30:20: the same stamp, as before
                 {1614816000, 0},    // midnight
                 {1614902399, 141}}; // 23:59:59
    for (const auto& c : cases)
    {
        // Access and modification time are set alike, so the result does not depend on which one
        // is read. The first case gives 10 + 20 + 30 = 60.
        struct timeval times[2] = {{c.when, 0}, {c.when, 0}};
        ASSERT_EQ(utimes((dir / "stamp.txt").c_str(), times), 0);
        EXPECT_EQ(NEFileManager::FileTime("stamp.txt"), c.stamp) << c.when;
    }
    EXPECT_EQ(NEFileManager::FileTime("missing.txt"), -1);
}

TEST_F(FileManagerTest, StartAndStopLogAndStopCloses)
{
    // The log must exist before Start for its line to be recorded.
    NEDebugOutput::GetInstance();
    files->Start();
    ASSERT_TRUE(files->Open("out.txt", true));
    files->Stop();
    EXPECT_FALSE(files->IsOpen());
    EXPECT_TRUE(files->Open("out.txt", false));
    NEDebugOutput::DestroyInstance();
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "NEFileManager:Start()\nNEFileManager:Stop()\n");
}

} // namespace

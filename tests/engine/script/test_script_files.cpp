// The file script functions called through Lua in a started engine whose game folder is the working
// directory: a file written and read back by line number, copies, listings, folder tests and
// change stamps, with the script's backslash paths.
#include "platform/NEPlatformTest.h"
#include "tests/support/NEEngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/time.h>

namespace
{

// Lua that sorts a listing, so that the system's order does not matter, and joins it with "|".
constexpr const char* kSortedListing = "(function(t) table.sort(t) return table.concat(t, '|') end)";

class ScriptFilesTest : public NEEngineFixture
{
protected:
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        ASSERT_TRUE(StartIdleGame());
        NewLog();
    }

    std::string Listing(const std::string& pattern)
    {
        return Eval(std::string(kSortedListing) + "(NEFileManagerListDirectory('" + pattern + "'))");
    }
};

TEST_F(ScriptFilesTest, LinesWrittenAreReadBackByNumber)
{
    folder.Write("Saves/.keep", "");
    EXPECT_EQ(Eval("NEFileManagerOpen('Saves\\\\score.txt', true)"), "true, 0");
    ASSERT_EQ(
        Do("NEFileManagerWrite('first') NEFileManagerWrite(42) NEFileManagerWrite({}) NEFileManagerClose()"),
        "");
    // Lines are stored with CR LF, as text-mode files were, and read back with the CR.
    EXPECT_EQ(folder.Read("Saves/score.txt"), "first\r\n42\r\n\r\n");

    EXPECT_EQ(Eval("NEFileManagerOpen('Saves\\\\score.txt', false)"), "true, 3");
    EXPECT_EQ(Eval("NEFileManagerRead(2), NEFileManagerRead(1), NEFileManagerRead(2.9)"),
              "42\r, first\r, 42\r");
    for (const char* line : {"0", "4", "-1", "nil", "'x'"})
        EXPECT_EQ(Eval(std::string("NEFileManagerRead(") + line + ")"), "") << line;

    // One file at a time: a second open fails and leaves the first one usable.
    EXPECT_EQ(Eval("select('#', NEFileManagerOpen('other.txt', true))"), "1");
    EXPECT_EQ(Eval("NEFileManagerOpen('other.txt', true)"), "false");
    EXPECT_EQ(Eval("NEFileManagerRead(1)"), "first\r");
    ASSERT_EQ(Do("NEFileManagerClose() NEFileManagerClose()"), "");
    EXPECT_EQ(Eval("NEFileManagerRead(1)"), "") << "nothing is open";
    ASSERT_EQ(Do("NEFileManagerWrite('lost')"), "");
    EXPECT_EQ(folder.Read("Saves/score.txt"), "first\r\n42\r\n\r\n");
}

TEST_F(ScriptFilesTest, OpensThatCannotWorkReturnFalseAlone)
{
    folder.Write("Saves/.keep", "");
    for (const char* open : {"'missing.txt', false", "'Saves', false", "'Saves', true",
                             "'No\\\\Such\\\\x.txt', true", "nil, false"})
        EXPECT_EQ(Eval(std::string("({NEFileManagerOpen(") + open + ")})[1], select('#', NEFileManagerOpen(" +
                       open + "))"),
                  "false, 1")
            << open;
}

TEST_F(ScriptFilesTest, DuplicateCopiesAndReportsAFailedCopy)
{
    folder.Write("Saves/a.sav", std::string("bytes\0and\r\nmore", 15));
    EXPECT_EQ(Eval("NEFileManagerDuplicate('Saves\\\\a.sav', 'Saves\\\\b.sav')"), "true");
    EXPECT_EQ(folder.Read("Saves/b.sav"), folder.Read("Saves/a.sav"));
    const char* failures[] = {"'Saves\\\\missing.sav', 'Saves\\\\c.sav'",
                              "'Saves\\\\a.sav', 'No\\\\Folder\\\\c.sav'", "'Saves', 'Saves\\\\d.sav'",
                              "'Saves\\\\a.sav', 'Saves'"};
    for (const char* arguments : failures)
        EXPECT_EQ(Eval(std::string("NEFileManagerDuplicate(") + arguments + ")"), "false") << arguments;
}

TEST_F(ScriptFilesTest, ListingsSkipDotNamesAndCloseTheirSearch)
{
    folder.Write("Saves/one.sav", "");
    folder.Write("Saves/two.sav", "");
    folder.Write("Saves/notes.txt", "");
    folder.Write("Saves/.hidden", "");
    folder.Write("Saves/Sub/inner.sav", "");
    EXPECT_EQ(Listing("Saves\\\\*"), "Sub|notes.txt|one.sav|two.sav") << "files and folders alike";
    EXPECT_EQ(Listing("Saves\\\\*.sav"), "one.sav|two.sav");
    EXPECT_EQ(
        Eval("#NEFileManagerListDirectory('Saves\\\\*.none'), #NEFileManagerListDirectory('Nowhere\\\\*')"),
        "0, 0");
    EXPECT_EQ(Eval("type(NEFileManagerListDirectory())"), "table");
    EXPECT_EQ(NEPlatformTest::OpenFindHandles(), 0);
}

TEST_F(ScriptFilesTest, OnlyAnExistingFolderIsAFolder)
{
    folder.Write("Saves/one.sav", "");
    EXPECT_EQ(Eval("NEFileManagerIsFolder('Saves'), NEFileManagerIsFolder('saves\\\\')"), "true, true");
    EXPECT_EQ(Eval("NEFileManagerIsFolder('Saves\\\\one.sav'), NEFileManagerIsFolder('Missing'), "
                   "NEFileManagerIsFolder('Saves\\\\Missing')"),
              "false, false, false");
}

TEST_F(ScriptFilesTest, FileTimeIsAStampOfTheModificationTime)
{
    folder.Write("stamp.txt", "");
    struct timeval times[2] = {{1614853230, 0}, {1614853230, 0}}; // 10:20:30 UTC
    ASSERT_EQ(utimes((folder / "stamp.txt").c_str(), times), 0);
    EXPECT_EQ(Eval("NEFileTime('stamp.txt'), NEFileTime('missing.txt')"), "60, -1");
}

} // namespace

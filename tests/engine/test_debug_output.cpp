/*
 * Covers the debug log, which is appended to a file in the working directory, and
 * EngineFatalError, which shows a box and, as its arguments ask, also logs the text and posts a
 * quit. Lines are written only while the log instance exists, so its creation and destruction
 * bound what reaches the file. Most cases run in this process inside a temporary folder, while the
 * append test starts a separate writer program twice. Message boxes and the message queue are
 * recorded by the platform's test layer.
 */
#include "engine/NEDebugOutput.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

class DebugOutputTest : public ::testing::Test
{
protected:
    // Boxes and window messages are kept for the whole process, so what an earlier test left would
    // otherwise be counted here.
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
    }
    void TearDown() override
    {
        // Tests leave the log instance open; it is destroyed here so that the next one starts
        // without a log.
        NEDebugOutput::DestroyInstance();
        NEPlatformTest::ResetWindowing();
    }

    NETempDir dir;
};

TEST_F(DebugOutputTest, TwoRunsAppendInOrderAndALongLineIsCut)
{
    // NE_LOG_WRITER is a string literal with the path of the writer program, joined to its
    // neighbours by the compiler. The program starts in the temporary folder, so its log lands
    // there, and it ends each run with an overlong line and one more after it.
    std::string command = "cd '" + dir.Path() + "' && '" NE_LOG_WRITER "' ";
    ASSERT_EQ(std::system((command + "'first run' 'second line' > out1.txt").c_str()), 0);
    ASSERT_EQ(std::system((command + "'second run' > out2.txt").c_str()), 0);
    EXPECT_EQ(dir.Read("out2.txt"), "done\n");

    auto lines = NESplitLines(dir.Read("DebugOutput.txt"));
    // One character less than kLineLength is left of a long line, and the line after it must still
    // start on its own.
    std::string cut(NEDebugOutput::kLineLength - 1, 'x');
    std::vector<std::string> expected = {"first run",
                                         "second line",
                                         cut,
                                         "alive after the long line",
                                         "second run",
                                         cut,
                                         "alive after the long line"};
    EXPECT_EQ(lines, expected);
}

TEST_F(DebugOutputTest, LinesWithoutALogAreDropped)
{
    // The log name is relative, so the working directory has to change before the first line is
    // written.
    NEScopedChdir inside(dir.Path());
    NEDebugOutput::Write("dropped");
    NEDebugOutput::GetInstance();
    NEDebugOutput::Write("[World] Out of %s memory, expanding from %i to %i", "MODEL", 150, 300);
    NEDebugOutput::DestroyInstance();
    NEDebugOutput::Write("dropped too");
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "[World] Out of MODEL memory, expanding from 150 to 300\n");
}

TEST_F(DebugOutputTest, FatalErrorShowsLogsAndPostsTheQuit)
{
    NEScopedChdir inside(dir.Path());
    NEDebugOutput::GetInstance();
    // The text reaches the log unformatted a second time: its percent signs stay.
    EngineFatalError(5, true, "Mesh %s is 100%% broken", "box.xml");
    // With code 0 and the log flag false the text goes into the box only.
    EngineFatalError(0, false, "shown only");

    auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "NEEngine");
    EXPECT_EQ(boxes[0].text, "Mesh box.xml is 100% broken");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[1].text, "shown only");
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "Mesh box.xml is 100% broken\n");

    MSG msg;
    // The quit code travels in the message's wParam.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(msg.wParam), 5);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "exit code 0 posts no quit";
}

TEST_F(DebugOutputTest, FatalErrorTextIsCutLikeALogLine)
{
    NEScopedChdir inside(dir.Path());
    NEDebugOutput::GetInstance();
    // The box and the log must cut the text at the same length, 1023 characters.
    std::string longText(3000, 'e');
    EngineFatalError(0, true, "%s", longText.c_str());
    EXPECT_EQ(NEPlatformTest::MessageBoxes().at(0).text.size(), 1023u);
    EXPECT_EQ(dir.Read("DebugOutput.txt"), std::string(1023, 'e') + "\n");
}

TEST_F(DebugOutputTest, UnwritableLogLosesTheLineQuietly)
{
    NEScopedChdir inside(dir.Path());
    dir.Write("DebugOutput.txt/blocker", ""); // a folder where the file would be
    NEDebugOutput::GetInstance();
    NEDebugOutput::Write("lost");
    EngineFatalError(0, true, "lost %s", "too");
    // The program goes on: no quit posted, only the fatal error's own box shown.
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(NEPlatformTest::MessageBoxes().size(), 1u);
    EXPECT_EQ(NEPlatformTest::MessageBoxes()[0].text, "lost too");

    // Once the log can be written again, the lines after that land, and only those.
    ASSERT_EQ(std::remove((dir / "DebugOutput.txt/blocker").c_str()), 0);
    ASSERT_EQ(std::remove((dir / "DebugOutput.txt").c_str()), 0);
    // The same instance writes again, so an earlier failure must not have switched the log off.
    NEDebugOutput::Write("landed %i", 1);
    NEDebugOutput::Write("landed %i", 2);
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "landed 1\nlanded 2\n");
}

} // namespace

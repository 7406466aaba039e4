/*
 * Checks three pieces of start-up code: reading the settings file name from the command line,
 * centring a window, and sizing a window to a wanted client area. The command line cases come from
 * a table run through one parameterised test, and the centring test compares plain numbers. The
 * client area tests create real window handles against the platform layer, so their fixture resets
 * the windowing state before and after each test.
 */
#include "engine/NEApplication.h"
#include "platform/NEPlatformTest.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

struct CommandLineCase
{
    // May be null, which must read the usual file just as an empty line does.
    const char* commandLine;
    const char* settingsFile;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CommandLineCase& value, std::ostream* out)
{
    *out << (value.commandLine ? value.commandLine : "(none)");
}

class ParseCommandLineTest : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(ParseCommandLineTest, NamesTheSettingsFile)
{
    EXPECT_EQ(ParseCommandLine(GetParam().commandLine), GetParam().settingsFile) << GetParam().commandLine;
}

// The switch counts only at the very start of the line, and the name ends at the next space. With
// two spaces the first is the skipped character and the second ends the name at once, so the name
// is empty and the usual file is read.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest,
                         ::testing::Values(CommandLineCase{"", "Settings\\Settings.xml"},
                                           CommandLineCase{nullptr, "Settings\\Settings.xml"},
                                           CommandLineCase{"-settings Game.xml", "Settings\\Game.xml"},
                                           CommandLineCase{"-settings Game.xml -x", "Settings\\Game.xml"},
                                           // The character after the switch is skipped unchecked.
                                           CommandLineCase{"-settingsXGame.xml", "Settings\\Game.xml"},
                                           CommandLineCase{"/settings Game.xml", "Settings\\Settings.xml"},
                                           CommandLineCase{"-setting Game.xml", "Settings\\Settings.xml"},
                                           CommandLineCase{"-x -settings Game.xml", "Settings\\Settings.xml"},
                                           // A switch with no name after it reads the usual file.
                                           CommandLineCase{"-settings", "Settings\\Settings.xml"},
                                           CommandLineCase{"-settings ", "Settings\\Settings.xml"},
                                           CommandLineCase{"-settings  Game.xml", "Settings\\Settings.xml"},
                                           CommandLineCase{"-settings Sub\\Game.xml",
                                                           "Settings\\Sub\\Game.xml"}));

TEST(WindowPlacement, CentringTruncatesBothHalves)
{
    EXPECT_EQ(CentredWindowPosition(1920, 1280), 320);
    // Each length is halved before subtracting: 960 - 640 = 320, where halving the difference of
    // 639 would give 319.
    EXPECT_EQ(CentredWindowPosition(1920, 1281), 320);
    EXPECT_EQ(CentredWindowPosition(1080, 720), 180);
    EXPECT_EQ(CentredWindowPosition(1080, 721), 180);
    // A window larger than the screen starts before its edge.
    EXPECT_EQ(CentredWindowPosition(1920, 2561), -320);
}

class ClientAreaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        WNDCLASSA windowClass = {};
        // The default procedure is enough here, since the tests look at rectangles and not at
        // messages.
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "client-area";
        RegisterClassA(&windowClass);
    }
    void TearDown() override { NEPlatformTest::ResetWindowing(); }

    static HWND Create(DWORD style, int x, int y, int width, int height)
    {
        return CreateWindowExA(0, "client-area", "t", style, x, y, width, height, nullptr, nullptr, nullptr,
                               nullptr);
    }
};

TEST_F(ClientAreaTest, AWindowWithBordersGetsExactlyTheClientSizeInItsPlace)
{
    // The size given here covers the whole window, caption included, so the client area starts out
    // smaller than 1280 by 720.
    HWND window = Create(WS_CAPTION, 320, 180, 1280, 720);
    RECT client;
    GetClientRect(window, &client);
    ASSERT_LT(client.right, 1280); // the frame takes part of the window
    FitClientArea(window, 1280, 720);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 720);
    RECT frame;
    // Growing the window must leave its top left corner alone; the outer size depends on the frame
    // and is not compared.
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 320);
    EXPECT_EQ(frame.top, 180);
}

TEST_F(ClientAreaTest, ABorderlessWindowKeepsItsRectangle)
{
    // A popup without a border has a client area as large as the window, so fitting it to 800 by
    // 600 must change nothing: the right edge stays at 10 + 800 = 810.
    HWND window = Create(WS_POPUP, 10, 20, 800, 600);
    FitClientArea(window, 800, 600);
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 20);
    EXPECT_EQ(frame.right, 810);
    EXPECT_EQ(frame.bottom, 620);
}

} // namespace

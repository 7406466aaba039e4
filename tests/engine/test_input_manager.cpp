/*
 * Drives the input manager through a simulated platform: tests set keys, cursor, focus, gamepad
 * state and the clock, call Update, then read what the manager reports. Nothing set on the
 * platform is expected to show in key, mouse or pad state until an Update, while the wheel arrives
 * as window messages. The fixture owns the global window handle and the singleton's lifetime, and
 * a derived fixture adds a gamepad, which has to be attached before Start. Time moves only when a
 * test advances the counter, so the repeat frames are exact.
 */
#include "engine/InputManager.h"
#include "engine/NEApplication.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEShell.h"
#include "platform/NEDInput.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// A captioned window's frame in the headless window system: 3 pixels, and 26 at the top.
constexpr int kLeft = 100, kTop = 50, kBorder = 3, kCaptionTop = 26;

// Gives each test a fresh window and a clock at zero. The platform state is shared by the whole
// process, so it is reset both before and after a test.
class InputManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ReleaseAllKeys();
        // With the counter driven by hand, time stands still between calls to Advance, however
        // slowly the test runs.
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WndProc;
        wc.lpszClassName = "wndclass";
        RegisterClassA(&wc);
        // The outer size includes the frame, 806 by 629, which leaves a client area of exactly 800
        // by 600, the size Update is given.
        g_hWnd = CreateWindowExA(0, "wndclass", "NEEngine", WS_CAPTION, kLeft, kTop, kWidth + 2 * kBorder,
                                 kHeight + kCaptionTop + kBorder, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(g_hWnd, SW_SHOW);
    }

    void TearDown() override
    {
        // The manager has to go first: the next line counts the DirectInput objects still alive,
        // and any left over is a leak in its shutdown.
        InputManager::DestroyInstance();
        EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 0);
        NEPlatformTest::DetachFakeGamepad();
        NEPlatformTest::ReleaseAllKeys();
        NEPlatformTest::DriveClock(false);
        NEPlatformTest::ResetWindowing();
        g_hWnd = nullptr;
    }

    // Starts the singleton; TearDown destroys it, so tests need not stop it themselves.
    InputManager* Started()
    {
        InputManager* input = InputManager::GetInstance();
        input->Start();
        return input;
    }

    // Engine seconds since start, from the driven counter.
    static float Now()
    {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        // Divides in double and narrows last, so a large counter value doesn't lose ticks before
        // the division.
        return static_cast<float>(static_cast<double>(counter.QuadPart) / NEPlatformTest::CounterFrequency());
    }

    static void Advance(double seconds)
    {
        NEPlatformTest::AdvanceCounter(static_cast<int64_t>(seconds * NEPlatformTest::CounterFrequency()));
    }

    // The result tells whether the window is in front; the background test relies on it being
    // false there.
    static bool Update(InputManager* input) { return input->Update(Now(), kWidth, kHeight); }

    // Turns client coordinates into screen ones by adding the window position and the frame:
    // client (10, 20) is screen (113, 96).
    static void PutCursorInClient(int x, int y) { SetCursorPos(kLeft + kBorder + x, kTop + kCaptionTop + y); }
};

TEST_F(InputManagerTest, HeldKeyRepeatsOnItsFirstUpdateThenEveryInterval)
{
    InputManager* input = Started();
    constexpr double kFrame = 0.02;
    // An update with the key up comes first, so the press below is a real change from up to down.
    ASSERT_TRUE(Update(input));
    NEPlatformTest::SetKeyDown('A', true);
    std::vector<int> repeatFrames;
    // Seven frames are 0.14 s, short of the interval, and eight are 0.16 s. The wait counts from
    // the previous repeat, not from a fixed grid: multiples of 0.15 s after the press would fall
    // on frames 8, 15 and 23 instead.
    for (int frame = 0; frame <= 25; ++frame) // held for 0.5 seconds
    {
        Advance(kFrame);
        ASSERT_TRUE(Update(input));
        EXPECT_TRUE(input->KeyDown('A'));
        EXPECT_FALSE(input->KeyReleased('A'));
        EXPECT_EQ(input->KeyCharacter('A'), 'a');
        if (input->KeyRepeat('A')) repeatFrames.push_back(frame);
    }
    // First update, then the first update past 0.15 s after the previous one: 0, 0.16, 0.32, 0.48 s.
    EXPECT_EQ(repeatFrames, (std::vector<int>{0, 8, 16, 24}));

    NEPlatformTest::SetKeyDown('A', false);
    Advance(kFrame);
    Update(input);
    EXPECT_FALSE(input->KeyDown('A'));
    EXPECT_TRUE(input->KeyReleased('A')) << "released in the update in which it came up";
    EXPECT_FALSE(input->KeyRepeat('A'));
    EXPECT_EQ(input->KeyCharacter('A'), 'a') << "the character keeps its last value";
    Advance(kFrame);
    Update(input);
    EXPECT_FALSE(input->KeyReleased('A')) << "once";

    // This press is seen only 0.08 s after the last repeat, at frame 24, so a repeat here means
    // that the release cleared the wait.
    NEPlatformTest::SetKeyDown('A', true);
    Advance(kFrame);
    Update(input);
    EXPECT_TRUE(input->KeyRepeat('A')) << "a new press repeats at once";
}

TEST_F(InputManagerTest, CharactersFollowTheHeldModifiers)
{
    InputManager* input = Started();
    // Shift and the two character keys go down before the same Update, so the characters must
    // already reflect a modifier pressed in that update, though its key code is higher than
    // theirs.
    NEPlatformTest::SetKeyDown(VK_LSHIFT, true);
    NEPlatformTest::SetKeyDown('1', true);
    NEPlatformTest::SetKeyDown('Q', true);
    Update(input);
    EXPECT_EQ(input->KeyCharacter('1'), '!');
    EXPECT_EQ(input->KeyCharacter('Q'), 'Q');
    EXPECT_EQ(input->KeyCharacter(VK_LSHIFT), 0);
    EXPECT_TRUE(input->KeyDown(VK_SHIFT)) << "a side holds the generic key";
}

TEST_F(InputManagerTest, InTheBackgroundOnlyPauseIsFollowed)
{
    InputManager* input = Started();
    NEPlatformTest::SetKeyDown('B', true);
    ASSERT_TRUE(Update(input));
    ASSERT_TRUE(input->KeyDown('B'));

    // B comes up while another program has the focus, and Pause goes down. Only Pause may change
    // in the manager; B stays down as last seen.
    NEPlatformTest::SetOtherProgramFocused(true);
    NEPlatformTest::SetKeyDown('B', false);
    NEPlatformTest::SetKeyDown(VK_PAUSE, true);
    Advance(0.1);
    EXPECT_FALSE(Update(input));
    EXPECT_TRUE(input->KeyDown('B')) << "other keys keep what they held";
    EXPECT_FALSE(input->KeyReleased('B'));
    EXPECT_TRUE(input->KeyDown(VK_PAUSE));

    NEPlatformTest::SetKeyDown(VK_PAUSE, false);
    // The clock isn't advanced here, since a release is found by comparing key states and needs no
    // elapsed time.
    EXPECT_FALSE(Update(input));
    EXPECT_TRUE(input->KeyReleased(VK_PAUSE));
    EXPECT_FALSE(input->KeyDown(VK_PAUSE));
    EXPECT_FALSE(Update(input));
    EXPECT_FALSE(input->KeyReleased(VK_PAUSE));

    // B's release wasn't lost: the manager still holds it as down, so the first update in front
    // sees the change and reports it then.
    NEPlatformTest::SetOtherProgramFocused(false);
    EXPECT_TRUE(Update(input));
    EXPECT_TRUE(input->KeyReleased('B')) << "noticed once the window is in front again";
}

TEST_F(InputManagerTest, KeyCodesOutsideTheTableReadAsUp)
{
    InputManager* input = Started();
    // Both codes are held on the platform, but 0xFE is the last one the table has. 0xFF must read
    // as up because of the range check, not because the key is up.
    NEPlatformTest::SetKeyDown(0xFF, true);
    NEPlatformTest::SetKeyDown(0xFE, true);
    Update(input);
    EXPECT_TRUE(input->KeyDown(0xFE));
    // Just past the end, far past it and negative: each query has to check both bounds before it
    // indexes.
    for (int key : {255, 256, -1, 1 << 20})
    {
        EXPECT_FALSE(input->KeyDown(key)) << key;
        EXPECT_FALSE(input->KeyReleased(key)) << key;
        EXPECT_FALSE(input->KeyRepeat(key)) << key;
        EXPECT_EQ(input->KeyCharacter(key), 0) << key;
        EXPECT_EQ(input->GetKey(key), nullptr) << key;
    }
}

TEST_F(InputManagerTest, MouseIsClampedToTheClientAreaAndRecentred)
{
    InputManager* input = Started();
    // The upper limit is inclusive: 900 becomes 800, not 799, and a cursor exactly on the far
    // corner is left alone.
    const struct
    {
        int x, y;
        int expectX, expectY;
    } cases[] = {{10, 20, 10, 20}, {-40, 20, 0, 20},     {900, 20, kWidth, 20},
                 {5, -3, 5, 0},    {5, 700, 5, kHeight}, {kWidth, kHeight, kWidth, kHeight}};
    for (const auto& c : cases)
    {
        PutCursorInClient(c.x, c.y);
        Update(input);
        EXPECT_EQ(input->MouseX(), c.expectX) << c.x << "," << c.y;
        EXPECT_EQ(input->MouseY(), c.expectY) << c.x << "," << c.y;
    }
    // The arguments are the client size, not a position: the cursor goes to the middle of that
    // area, here screen (503, 376).
    input->SetCursorPos(kWidth, kHeight);
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, kLeft + kBorder + kWidth / 2);
    EXPECT_EQ(cursor.y, kTop + kCaptionTop + kHeight / 2);
    // The mouse position is read from the platform cursor in Update, so the new centre is checked
    // after one.
    Update(input);
    EXPECT_EQ(input->MouseX(), kWidth / 2);
    EXPECT_EQ(input->MouseY(), kHeight / 2);

    // The result is the display count, as in Win32: hiding takes it from 0 to -1 and showing
    // brings it back.
    EXPECT_EQ(input->ShowCursor(false), -1);
    EXPECT_EQ(input->ShowCursor(true), 0);
}

TEST_F(InputManagerTest, TheWheelKeepsTheLastMessageUntilTaken)
{
    InputManager* input = Started();
    EXPECT_EQ(input->TakeMouseWheel(), 0);
    // The movement travels in the high word of the parameter. -240 is stored there as 0xFF10, so
    // the window procedure has to read it as signed.
    SendMessageA(g_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(120)), 0);
    SendMessageA(g_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
    EXPECT_EQ(input->TakeMouseWheel(), -240) << "the last message, not the sum";
    EXPECT_EQ(input->TakeMouseWheel(), 0);
}

TEST_F(InputManagerTest, NoGamepadReadsAsAbsentAndCentred)
{
    InputManager* input = Started();
    EXPECT_TRUE(Update(input));
    EXPECT_FALSE(input->HaveGamepad(0));
    EXPECT_FALSE(input->GamepadDown(0, 0));
    // Starting from 5 shows that the call writes zeros for an absent pad rather than leaving the
    // outputs alone.
    float x = 5, y = 5;
    input->GamepadDirection(0, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 1) << "the DirectInput object alone";
}

// Adds a connected pad to the window fixture. The base TearDown still applies, so the manager is
// destroyed, and its objects counted, while the pad may still be attached.
class GamepadTest : public InputManagerTest
{
protected:
    void SetUp() override
    {
        InputManagerTest::SetUp();
        // Has to come before Started, because Start is where the manager looks for pads.
        NEPlatformTest::AttachFakeGamepad();
        input = Started();
    }

    // Sets the pad's raw state and runs one update to pick it up. An ASSERT in a helper leaves
    // only the helper, so the calling test goes on after a failure.
    void Serve(const DIJOYSTATE& state)
    {
        NEPlatformTest::SetFakeGamepadState(state);
        ASSERT_TRUE(Update(input));
    }

    InputManager* input = nullptr;
};

TEST_F(GamepadTest, StartAcquiresThePadInTheBackground)
{
    EXPECT_TRUE(input->HaveGamepad(0));
    EXPECT_FALSE(input->HaveGamepad(1));
    EXPECT_FALSE(input->HaveGamepad(-1));
    EXPECT_TRUE(NEPlatformTest::FakeGamepadAcquired());
    EXPECT_EQ(NEPlatformTest::FakeGamepadCooperativeLevel(), DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    // Stop must release the pad as well as the DirectInput object, before the singleton itself is
    // destroyed.
    input->Stop();
    EXPECT_FALSE(input->HaveGamepad(0));
    EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 0);
}

TEST_F(GamepadTest, SticksScaleToUnitRangeWithYInverted)
{
    // Raw axes run from 0 to 65535 with 0 at the left and top. Up is positive for the engine, so
    // raw y 0 becomes 1 and 65535 becomes -1.
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    state.lX = 0;
    state.lY = 0;
    state.lRx = 65535;
    state.lRy = 65535;
    Serve(state);
    float x, y;
    input->GamepadDirection(0, &x, &y);
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    input->GamepadView(0, &x, &y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, -1.0f);

    // The middle of the range is 32767.5, which no whole number hits: 32767 scales to about
    // -0.000015, hence the tolerance.
    state.lX = 32767;
    Serve(state);
    input->GamepadDirection(0, &x, &y);
    EXPECT_NEAR(x, 0.0f, 1e-4f);

    input->GamepadDirection(1, &x, &y);
    EXPECT_EQ(x, 0.0f) << "pad 1 does not exist";
}

TEST_F(GamepadTest, HatGivesOneOfNineDirections)
{
    // The hat is an angle in hundredths of a degree, clockwise from up, so 4500 is up and right.
    // Diagonals give 1 on both axes and aren't scaled to unit length. 0xFFFFFFFF means centred,
    // and an angle between the eight steps, such as 1000, isn't rounded but reads as centred.
    const struct
    {
        DWORD hat;
        float x, y;
    } cases[] = {{0, 0, 1},       {4500, 1, 1},   {9000, 1, 0},   {13500, 1, -1},     {18000, 0, -1},
                 {22500, -1, -1}, {27000, -1, 0}, {31500, -1, 1}, {0xFFFFFFFF, 0, 0}, {1000, 0, 0}};
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    for (const auto& c : cases)
    {
        state.rgdwPOV[0] = c.hat;
        Serve(state);
        float x = 9, y = 9;
        input->GamepadPOV(0, &x, &y);
        EXPECT_EQ(x, c.x) << c.hat;
        EXPECT_EQ(y, c.y) << c.hat;
    }
}

TEST_F(GamepadTest, ButtonsReportDownAndReleasedOnce)
{
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    state.rgbButtons[0] = 0x80;
    state.rgbButtons[9] = 0x80;
    state.rgbButtons[10] = 0x80; // beyond the ten the manager reads
    state.rgbButtons[4] = 0x7F;  // only the top bit counts
    Serve(state);
    EXPECT_TRUE(input->GamepadDown(0, 0));
    EXPECT_TRUE(input->GamepadDown(0, 9));
    EXPECT_FALSE(input->GamepadDown(0, 4));
    EXPECT_FALSE(input->GamepadDown(0, 10));
    EXPECT_FALSE(input->GamepadDown(0, -1));
    EXPECT_FALSE(input->GamepadDown(1, 0));

    // Button 0 comes up while 9 stays held, so only 0 may report a release. Serving the same state
    // again must clear that report.
    state.rgbButtons[0] = 0;
    Serve(state);
    EXPECT_FALSE(input->GamepadDown(0, 0));
    EXPECT_TRUE(input->GamepadReleased(0, 0));
    EXPECT_FALSE(input->GamepadReleased(0, 9));
    Serve(state);
    EXPECT_FALSE(input->GamepadReleased(0, 0));
}

TEST_F(GamepadTest, APulledPadHoldsItsLastState)
{
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    state.rgbButtons[2] = 0x80;
    state.lX = 65535;
    Serve(state);
    // The pad goes away after a good read. Update still succeeds and the last state stands, so a
    // held button doesn't turn into a release.
    NEPlatformTest::DetachFakeGamepad();
    EXPECT_TRUE(Update(input));
    EXPECT_TRUE(input->GamepadDown(0, 2));
    float x, y;
    input->GamepadDirection(0, &x, &y);
    EXPECT_FLOAT_EQ(x, 1.0f);
}

// Uses no fixture, so there is no window, and Update isn't called. The directory is changed before
// the log is opened, which puts DebugOutput.txt in the temporary folder.
TEST(InputManagerLog, StartAndStopLines)
{
    NETempDir dir;
    NEScopedChdir inside(dir.Path());
    NEDebugOutput::GetInstance();
    InputManager::GetInstance()->Start();
    InputManager::GetInstance()->Stop();
    InputManager::DestroyInstance();
    NEDebugOutput::DestroyInstance();
    EXPECT_EQ(dir.Read("DebugOutput.txt"), "InputManager::Start()\nInputManager::Stop()\n");
    EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 0);
}

} // namespace

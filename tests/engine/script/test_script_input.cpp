// The input script functions called through Lua in a started engine whose window is in front: the
// keyboard on the engine's frame clock, the mouse and its wheel, focus loss and a fake gamepad.
#include "engine/NEEngine.h"
#include "engine/NEShell.h"
#include "platform/NEDInput.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NEEngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Sets the state of keyboard, mouse, gamepad and clock, runs a frame and the script's input
// update, then reads the outcome back as Lua text. Key, mouse position and pad queries answer from
// the last update, so a test prepares the devices before calling FrameAndUpdate. The wheel is
// different: its messages are seen without an update. ScriptGamepadTest reuses the keyboard
// fixture and only adds a fake pad. The device state is shared by the whole process, which is why
// set-up and tear-down both reset it.
constexpr int kKeyA = 'A';

class ScriptInputTest : public NEEngineFixture
{
protected:
    // The order counts: the clock is driven from 0 and the pad attached before the game starts, so
    // the engine starts with both in place. The window is shown first as well, because updates are
    // refused while another program has the focus.
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        NEPlatformTest::ReleaseAllKeys();
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        if (withGamepad) NEPlatformTest::AttachFakeGamepad();
        ShowWindow(g_hWnd, SW_SHOW);
        ASSERT_TRUE(StartIdleGame());
    }

    void TearDown() override
    {
        // The engine is shut down while the fake pad is still attached, and only then are the
        // devices reset. Giving the focus back matters when a test stops halfway: the next one
        // would have its updates refused.
        NEEngineFixture::TearDown();
        NEPlatformTest::DetachFakeGamepad();
        NEPlatformTest::ReleaseAllKeys();
        NEPlatformTest::SetOtherProgramFocused(false);
    }

    // One frame after that many seconds of engine time, then the script's input update; its result.
    std::string FrameAndUpdate(double seconds)
    {
        // The counter moves before the frame, so the frame picks up the new time and the update
        // after it works with that time.
        NEPlatformTest::AdvanceCounter(static_cast<int64_t>(seconds * NEPlatformTest::CounterFrequency()));
        RunFrames(1);
        return Eval("NEInputUpdate()");
    }

    // Down, pressed-once and repeat of a key, as the script reads them.
    std::string Key(int key)
    {
        return Eval(KeyCall("NEInputDown", key) + ", " + KeyCall("NEInputPress", key) + ", " +
                    KeyCall("NEInputRepeat", key));
    }

    static std::string KeyCall(const char* function, int key)
    {
        return std::string(function) + "(" + std::to_string(key) + ")";
    }

    // Read once, in SetUp, so a derived fixture has to set it before calling the base version.
    bool withGamepad = false;
};

TEST_F(ScriptInputTest, AHeldKeyRepeatsOnTheEngineClockAndIsPressedOnceWhenItComesUp)
{
    NEPlatformTest::SetKeyDown(kKeyA, true);
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    EXPECT_EQ(Key(kKeyA), "true, false, true") << "repeat fires in the first held update";
    EXPECT_EQ(Eval("NEInputTranslate(65)"), "97");

    // Every read between two updates sees the same state.
    EXPECT_EQ(Key(kKeyA), "true, false, true");

    // The engine times are 0.06, 0.11, 0.17, 0.27 and 0.33 s, after the first repeat at 0.01. A
    // gap of 0.10 s since the last repeat is too short (0.11, 0.27) and one of 0.16 s is enough
    // (0.17, 0.33). The second pair shows that the wait restarts at each repeat.
    const struct
    {
        double seconds;
        const char* repeat;
    } frames[] = {{0.05, "false"}, {0.05, "false"}, {0.06, "true"}, {0.1, "false"}, {0.06, "true"}};
    for (const auto& frame : frames)
    {
        ASSERT_EQ(FrameAndUpdate(frame.seconds), "true");
        EXPECT_EQ(Eval(KeyCall("NEInputRepeat", kKeyA)), frame.repeat)
            << NEEngine::Instance()->SecondsSinceStart();
    }

    NEPlatformTest::SetKeyDown(kKeyA, false);
    ASSERT_EQ(FrameAndUpdate(0.02), "true");
    // Pressed reports the release, not the moment the key goes down.
    EXPECT_EQ(Key(kKeyA), "false, true, false");
    ASSERT_EQ(FrameAndUpdate(0.02), "true");
    EXPECT_EQ(Key(kKeyA), "false, false, false") << "pressed reads true in one update only";
    EXPECT_EQ(Eval("NEInputTranslate(65)"), "97") << "the character of the last update it was held in";
}

TEST_F(ScriptInputTest, KeyCodesOutsideTheTableReadAsUp)
{
    // 0xFE is 254, the highest code that is accepted; 255 is already outside.
    NEPlatformTest::SetKeyDown(0xFE, true);
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    EXPECT_EQ(Eval("NEInputDown(254), NEInputDown(254.9)"), "true, true") << "truncated toward zero";
    // Covers codes just past either end, numbers too large for a 32-bit int, NaN and values that
    // are no number.
    for (const char* key : {"255", "-1", "1e10", "-1e10", "0/0", "'x'", "nil", "{}"})
        EXPECT_EQ(Eval(std::string("NEInputDown(") + key + "), NEInputPress(" + key + "), NEInputRepeat(" +
                       key + "), NEInputTranslate(" + key + ")"),
                  "false, false, false, 0")
            << key;
}

TEST_F(ScriptInputTest, InTheBackgroundTheUpdateIsRefusedAndKeysHoldWhatTheyHad)
{
    NEPlatformTest::SetKeyDown(kKeyA, true);
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    NEPlatformTest::SetOtherProgramFocused(true);
    NEPlatformTest::SetKeyDown(kKeyA, false);
    // Both keys change while the focus is away, but only Pause may show it: A must still read as
    // down although it has been released.
    NEPlatformTest::SetKeyDown(VK_PAUSE, true);
    EXPECT_EQ(FrameAndUpdate(0.01), "false");
    EXPECT_EQ(Key(kKeyA), "true, false, true") << "a key held when the focus went stays down";
    EXPECT_EQ(Eval(KeyCall("NEInputDown", VK_PAUSE)), "true") << "Pause is followed in the background";

    NEPlatformTest::SetOtherProgramFocused(false);
    EXPECT_EQ(FrameAndUpdate(0.01), "true");
    // The release missed in the background is noticed by the first accepted update, so it counts
    // as pressed now.
    EXPECT_EQ(Key(kKeyA), "false, true, false");
}

TEST_F(ScriptInputTest, TheMouseIsReadInTheClientAreaAndRecentredAfterTheRead)
{
    SetCursorPos(10, 20);
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    EXPECT_EQ(Eval("NEInputGetMousePos(false)"), "10, 20");
    // Passing true moves the cursor to the middle of the client area, but the position returned
    // was read before that.
    EXPECT_EQ(Eval("NEInputGetMousePos(true)"), "10, 20") << "the values from before the move";
    POINT cursor = {};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, kWidth / 2);
    EXPECT_EQ(cursor.y, kHeight / 2);
    EXPECT_EQ(Eval("NEInputGetMousePos(0)"), "10, 20") << "until the next update";
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    // The recentred cursor becomes visible only now: half of 64 by 48.
    EXPECT_EQ(Eval("NEInputGetMousePos()"), "32, 24");

    // Outside on both axes: 500 is cut to the width 64 itself, not 63, and -5 to 0.
    SetCursorPos(500, -5);
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    EXPECT_EQ(Eval("NEInputGetMousePos()"), "64, 0") << "clamped to the client area";
}

TEST_F(ScriptInputTest, TheWheelGivesTheLastMessageOnceAndTheCursorCountFollowsShowCursor)
{
    EXPECT_EQ(Eval("NEInputGetMouseWheel()"), "0") << "no wheel message yet";
    // The wheel distance travels in the high word of wParam. SendMessage returns after the message
    // is handled, so no frame is needed.
    SendMessageA(g_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(120)), 0);
    SendMessageA(g_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
    // The second message replaces the first; a sum would give -120. Reading takes the value, so
    // the second call gets 0. The cast to WORD must be undone as a signed value for -240 to come
    // back.
    EXPECT_EQ(Eval("NEInputGetMouseWheel(), NEInputGetMouseWheel()"), "-240, 0");

    // ShowCursor keeps a counter, so the checks are relative to its value here: one hide gives -1,
    // and two shows after it give +1.
    const int shown = NEPlatformTest::CursorShowCount();
    EXPECT_EQ(Eval("select('#', NEInputShowCursor(false))"), "0");
    EXPECT_EQ(NEPlatformTest::CursorShowCount(), shown - 1);
    ASSERT_EQ(Do("NEInputShowCursor(true) NEInputShowCursor(0)"), ""); // a number is true
    EXPECT_EQ(NEPlatformTest::CursorShowCount(), shown + 1);
}

TEST_F(ScriptInputTest, WithoutAGamepadItIsAbsentAndCentred)
{
    ASSERT_EQ(FrameAndUpdate(0.01), "true");
    EXPECT_EQ(Eval("NEInputHaveGamepad(0), NEInputGamepadDown(0, 0), NEInputGamepadPress(0, 0)"),
              "false, false, false");
    EXPECT_EQ(Eval("NEInputGamepadDirection(0)"), "0, 0");
    EXPECT_EQ(Eval("NEInputGamepadView(0)"), "0, 0");
    EXPECT_EQ(Eval("NEInputGamepadPOV(0)"), "0, 0");
}

class ScriptGamepadTest : public ScriptInputTest
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which decides there whether to attach the pad.
        withGamepad = true;
        ScriptInputTest::SetUp();
    }

    // The state must be in place before the frame and update that read it. Serving the same state
    // twice therefore stands for a button that did not change between two updates.
    void Serve(const DIJOYSTATE& state)
    {
        NEPlatformTest::SetFakeGamepadState(state);
        ASSERT_EQ(FrameAndUpdate(0.01), "true");
    }

    // The tolerance also covers the stick's centre: 32768 lies half a step above the middle of 0
    // to 65535, about 0.000015 on a scale of -1 to 1.
    void ExpectPair(const std::string& call, double x, double y)
    {
        const std::vector<double> values = Numbers(call);
        ASSERT_EQ(values.size(), 2u) << call;
        EXPECT_NEAR(values[0], x, 1e-4) << call;
        EXPECT_NEAR(values[1], y, 1e-4) << call;
    }
};

TEST_F(ScriptGamepadTest, ButtonsAreDownWhileHeldAndPressedInTheUpdateTheyComeUp)
{
    EXPECT_EQ(Eval("NEInputHaveGamepad(0), NEInputHaveGamepad(1), NEInputHaveGamepad(-1)"),
              "true, false, false");
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    // DirectInput marks a held button with the high bit of its byte.
    state.rgbButtons[0] = 0x80;
    // Button 9 is the last one read and stays held to the end, so in the loop below a pad id of 1
    // or -1 mistaken for pad 0 would show up as true.
    state.rgbButtons[9] = 0x80;
    Serve(state);
    EXPECT_EQ(Eval("NEInputGamepadDown(0, 0), NEInputGamepadDown(0, 9), NEInputGamepadDown(0, 1)"),
              "true, true, false");
    EXPECT_EQ(Eval("NEInputGamepadPress(0, 0)"), "false");

    state.rgbButtons[0] = 0;
    Serve(state);
    EXPECT_EQ(Eval("NEInputGamepadDown(0, 0), NEInputGamepadPress(0, 0), NEInputGamepadDown(0, 9)"),
              "false, true, true");
    // The same state again: the release was reported in the previous update and must not be
    // reported twice.
    Serve(state);
    EXPECT_EQ(Eval("NEInputGamepadPress(0, 0)"), "false");

    // Pads other than 0 and buttons outside 0..9 are nothing.
    for (const char* arguments : {"1, 9", "-1, 9", "0, 10", "0, -1", "0, 1e12", "1e12, 9", "0/0, 10"})
        EXPECT_EQ(Eval(std::string("NEInputGamepadDown(") + arguments + "), NEInputGamepadPress(" +
                       arguments + ")"),
                  "false, false")
            << arguments;
    // nil reads as pad 0 and 9.7 as button 9, the one still held.
    EXPECT_EQ(Eval("NEInputGamepadDown(nil, 9.7)"), "true") << "read as lua_tointeger reads them";
}

TEST_F(ScriptGamepadTest, SticksReadMinusOneToOneWithYUpAndTheHatAsADirection)
{
    DIJOYSTATE state = NEPlatformTest::CentredGamepadState();
    state.lX = 0;
    state.lY = 0;
    state.lRx = 65535;
    state.lRy = 65535;
    // The hat is given in hundredths of a degree clockwise from up, so 13500 is 135 degrees: right
    // and down, or 1, -1.
    state.rgdwPOV[0] = 13500;
    Serve(state);
    ExpectPair("NEInputGamepadDirection(0)", -1, 1); // Y inverted: the top of the axis is up
    ExpectPair("NEInputGamepadView(0)", 1, -1);
    ExpectPair("NEInputGamepadDirection(1)", 0, 0); // there is one pad
    EXPECT_EQ(Eval("NEInputGamepadPOV(0)"), "1, -1");

    state.lX = state.lY = 32768;
    Serve(state);
    ExpectPair("NEInputGamepadDirection(0)", 0, 0);

    // The other seven directions, with diagonals as full steps on both axes, and 0xFFFFFFFF for a
    // hat that is not pushed.
    const struct
    {
        DWORD hat;
        const char* direction;
    } hats[] = {{0, "0, 1"},       {4500, "1, 1"},   {9000, "1, 0"},   {18000, "0, -1"},
                {22500, "-1, -1"}, {27000, "-1, 0"}, {31500, "-1, 1"}, {0xFFFFFFFF, "0, 0"}};
    for (const auto& hat : hats)
    {
        state.rgdwPOV[0] = hat.hat;
        Serve(state);
        EXPECT_EQ(Eval("NEInputGamepadPOV(0)"), hat.direction) << hat.hat;
    }
}

} // namespace

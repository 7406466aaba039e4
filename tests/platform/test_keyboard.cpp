/*
 * Checks the Win32-style keyboard calls by pressing and releasing simulated keys and reading the
 * result back. SetKeyDown changes a key state that outlives a single test, so the fixture releases
 * all keys before and after each one. State queries come first, then the mapping between virtual
 * keys and scan codes, then the characters that ToAscii makes from both together.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <gtest/gtest.h>

namespace
{

class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override { NEPlatformTest::ReleaseAllKeys(); }
    void TearDown() override { NEPlatformTest::ReleaseAllKeys(); }

    // The character ToAscii gives for a key under the held keys; 0 when it gives none.
    static int Translate(int key)
    {
        // ToAscii works from a snapshot, so the state is fetched anew on each call and reflects
        // the keys held at that moment. Its return value tells whether chars was filled; without
        // that check a key with no character could not be told from stale content.
        BYTE state[256];
        EXPECT_TRUE(GetKeyboardState(state));
        WORD chars[1] = {0};
        UINT scan = MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
        return ToAscii(static_cast<UINT>(key), scan, state, chars, 0) ? chars[0] : 0;
    }
};

TEST_F(KeyboardTest, AsyncStateReportsDownAndPressedSinceLastQuery)
{
    EXPECT_EQ(GetAsyncKeyState('A'), 0);
    NEPlatformTest::SetKeyDown('A', true);
    // The result is a signed 16-bit value, so a key that is down turns negative when widened to
    // int; the mask brings 0xFFFF8001 back to 0x8001.
    EXPECT_EQ(GetAsyncKeyState('A') & 0xFFFF, 0x8001) << "down, and pressed since the last query";
    EXPECT_EQ(GetAsyncKeyState('A') & 0xFFFF, 0x8000) << "the pressed bit is taken by the query";
    NEPlatformTest::SetKeyDown('A', false);
    // Zero here also depends on the query two lines up, which has already taken the pressed bit.
    EXPECT_EQ(GetAsyncKeyState('A'), 0);
    // Key codes run from 0 to 255; a code on either side of that range reads as a key that is up.
    EXPECT_EQ(GetAsyncKeyState(-1), 0);
    EXPECT_EQ(GetAsyncKeyState(256), 0);
}

TEST_F(KeyboardTest, SidesHoldTheGenericModifierAndPressesFlipToggles)
{
    // Pressing one side must set that side and the generic code but leave the other side up.
    NEPlatformTest::SetKeyDown(VK_RSHIFT, true);
    BYTE state[256];
    ASSERT_TRUE(GetKeyboardState(state));
    EXPECT_EQ(state[VK_SHIFT] & 0x80, 0x80);
    EXPECT_EQ(state[VK_RSHIFT] & 0x80, 0x80);
    EXPECT_EQ(state[VK_LSHIFT] & 0x80, 0);
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);

    NEPlatformTest::SetKeyDown(VK_CAPITAL, true);
    NEPlatformTest::SetKeyDown(VK_CAPITAL, false);
    // The low bit is the toggle and flips on the press, not on the release. The expected 1 relies
    // on caps lock being off when the test starts.
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 1) << "up, toggled on";
    NEPlatformTest::SetKeyDown(VK_CAPITAL, true);
    // If the repeated press counted, the toggle would go 1, 0, 1 and the check below would see 1
    // instead of 0.
    NEPlatformTest::SetKeyDown(VK_CAPITAL, true); // a held key does not toggle again
    NEPlatformTest::SetKeyDown(VK_CAPITAL, false);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
}

TEST_F(KeyboardTest, ScanCodesOfTheUsLayout)
{
    const struct
    {
        int key;
        UINT scan;
    } cases[] = {{VK_ESCAPE, 0x01}, {'1', 0x02},       {'0', 0x0B},       {'Q', 0x10},
                 {'P', 0x19},       {'A', 0x1E},       {'L', 0x26},       {'Z', 0x2C},
                 {'M', 0x32},       {VK_SPACE, 0x39},  {VK_RETURN, 0x1C}, {VK_F1, 0x3B},
                 {VK_F12, 0x58},    {VK_LSHIFT, 0x2A}, {VK_LEFT, 0x4B},   {VK_LBUTTON, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(MapVirtualKeyA(static_cast<UINT>(c.key), MAPVK_VK_TO_VSC), c.scan) << "key " << c.key;
        // A scan code of 0 means the key has none, as for the mouse button, so there is nothing to
        // map back. Left shift is left out because its code maps back to the generic VK_SHIFT.
        if (c.scan && c.key != VK_LSHIFT)
        {
            EXPECT_EQ(MapVirtualKeyA(c.scan, MAPVK_VSC_TO_VK), static_cast<UINT>(c.key)) << c.key;
        }
    }
    EXPECT_EQ(MapVirtualKeyA(0x2A, MAPVK_VSC_TO_VK), static_cast<UINT>(VK_SHIFT))
        << "sides are not told apart";
    EXPECT_EQ(MapVirtualKeyA(0x35, MAPVK_VSC_TO_VK), static_cast<UINT>(VK_OEM_2));
    // This mapping takes no modifiers into account and gives letters in upper case, unlike
    // ToAscii, which gives 'a' for the bare key.
    EXPECT_EQ(MapVirtualKeyA('A', MAPVK_VK_TO_CHAR), static_cast<UINT>('A'));
    EXPECT_EQ(MapVirtualKeyA(VK_OEM_4, MAPVK_VK_TO_CHAR), static_cast<UINT>('['));
}

TEST_F(KeyboardTest, CharactersFollowShiftCapsAndControl)
{
    const struct
    {
        int key;
        int plain;
        int shifted;
    } cases[] = {{'A', 'a', 'A'},          {'Z', 'z', 'Z'},       {'1', '1', '!'},
                 {'0', '0', ')'},          {VK_SPACE, ' ', ' '},  {VK_RETURN, '\r', '\r'},
                 {VK_OEM_MINUS, '-', '_'}, {VK_OEM_7, '\'', '"'}, {VK_NUMPAD0 + 5, '5', '5'},
                 {VK_DIVIDE, '/', '/'},    {VK_LEFT, 0, 0},       {VK_F1, 0, 0},
                 {VK_SHIFT, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(Translate(c.key), c.plain) << "key " << c.key;
    // The left key is pressed rather than VK_SHIFT, so the shifted column also relies on a side
    // setting the generic modifier.
    NEPlatformTest::SetKeyDown(VK_LSHIFT, true);
    for (const auto& c : cases) EXPECT_EQ(Translate(c.key), c.shifted) << "shifted key " << c.key;
    NEPlatformTest::SetKeyDown(VK_LSHIFT, false);

    NEPlatformTest::SetKeyDown(VK_CAPITAL, true);
    EXPECT_EQ(Translate('Q'), 'Q') << "caps lock";
    EXPECT_EQ(Translate('1'), '1') << "caps lock leaves digits";
    // Caps lock is still toggled on here; for letters the two cancel out, so the result is lower
    // case again.
    NEPlatformTest::SetKeyDown(VK_SHIFT, true);
    EXPECT_EQ(Translate('Q'), 'q') << "shift undoes caps lock";
    NEPlatformTest::ReleaseAllKeys();

    NEPlatformTest::SetKeyDown(VK_CONTROL, true);
    // Control reduces a letter to its place in the alphabet: 'C' is 0x43, and its low five bits
    // are 3. Digits have no such code.
    EXPECT_EQ(Translate('C'), 3);
    EXPECT_EQ(Translate('1'), 0);
    NEPlatformTest::SetKeyDown(VK_MENU, true);
    EXPECT_EQ(Translate('C'), 0) << "control with alt gives nothing on this layout";
}

TEST_F(KeyboardTest, KeyUpScanCodeAndMissingBuffersGiveNothing)
{
    BYTE state[256] = {};
    WORD chars[1] = {0};
    // Bit 15 of the scan code marks a key being released, so even a key with a character yields
    // none.
    EXPECT_EQ(ToAscii('A', 0x1E | 0x8000, state, chars, 0), 0);
    EXPECT_EQ(ToAscii('A', 0x1E, nullptr, chars, 0), 0);
    EXPECT_EQ(ToAscii('A', 0x1E, state, nullptr, 0), 0);
    EXPECT_FALSE(GetKeyboardState(nullptr));
    // A null name asks for the running program itself, which has a handle; a named module that is
    // not loaded gives null.
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
}

} // namespace

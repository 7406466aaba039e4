// The headless keyboard: a table of 256 virtual keys that tests press and release, read by the
// keyboard calls, with the scan codes and characters of a US English layout.
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <cstring>
#include <mutex>

namespace
{

// The two bits of a key byte, as GetKeyboardState reports them: held now, and a toggle that flips
// with each new press.
constexpr BYTE kDownBit = 0x80;
constexpr BYTE kToggleBit = 0x01;

// The one state shared by the test functions and the keyboard calls, indexed by virtual key. Both
// arrays are read and written under the mutex.
struct Keyboard
{
    std::mutex mutex; // tests may press keys from another thread than the one reading them
    BYTE keys[256] = {};
    // Set by SetKeyDown when a key goes from up to down, and cleared when GetAsyncKeyState reports
    // that same key.
    bool pressedSinceQuery[256] = {};
};

Keyboard& State()
{
    // Built on first use, so a call made while other globals are still being constructed finds a
    // ready keyboard.
    static Keyboard keyboard;
    return keyboard;
}

// A generic modifier is held while either of its sides is.
bool IsDown(const BYTE (&keys)[256], int key)
{
    auto down = [&](int k) { return (keys[k] & kDownBit) != 0; };
    // The link runs one way: pressing VK_LSHIFT makes VK_SHIFT read as down, but pressing VK_SHIFT
    // leaves both sides up.
    switch (key)
    {
        case VK_SHIFT:
            return down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
        case VK_CONTROL:
            return down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
        case VK_MENU:
            return down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
        default:
            return down(key);
    }
}

// The down bit follows the modifier rule of IsDown, while the toggle bit is the key's own. After a
// first press of VK_LSHIFT that key reads 0x81 and VK_SHIFT reads 0x80. The caller must hold the
// mutex.
BYTE KeyByte(const BYTE (&keys)[256], int key)
{
    return static_cast<BYTE>((IsDown(keys, key) ? kDownBit : 0) | (keys[key] & kToggleBit));
}

// Set-1 scan codes as the key-to-scan-code mapping gives them (no extended prefix).
UINT ScanCode(UINT key)
{
    static const char* const kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const UINT kRowStarts[] = {0x10, 0x1E, 0x2C};
    // Letters in a keyboard row have consecutive codes, so the code is the row start plus the
    // position: 'S' is second in its row, giving 0x1E + 1 = 0x1F. The range test also keeps key 0
    // from matching the strings' terminators.
    if (key >= 'A' && key <= 'Z')
    {
        for (int row = 0; row < 3; ++row)
            if (const char* at = std::strchr(kRows[row], static_cast<int>(key)))
                return kRowStarts[row] + static_cast<UINT>(at - kRows[row]);
    }
    // '0' is not in this run because it sits after '9' on the keyboard: '9' gives 0x0A and '0' is
    // listed below with 0x0B.
    if (key >= '1' && key <= '9') return 0x02 + (key - '1');
    // F1 to F10 run from 0x3B to 0x44; F11 and F12 lie outside that run and are in the table.
    if (key >= VK_F1 && key <= VK_F10) return 0x3B + (key - VK_F1);
    static const struct
    {
        int key;
        UINT scan;
    } kKeys[] = {{'0', 0x0B},
                 {VK_ESCAPE, 0x01},
                 {VK_OEM_MINUS, 0x0C},
                 {VK_OEM_PLUS, 0x0D},
                 {VK_BACK, 0x0E},
                 {VK_TAB, 0x0F},
                 {VK_OEM_4, 0x1A},
                 {VK_OEM_6, 0x1B},
                 {VK_RETURN, 0x1C},
                 {VK_CONTROL, 0x1D},
                 {VK_LCONTROL, 0x1D},
                 {VK_RCONTROL, 0x1D},
                 {VK_OEM_1, 0x27},
                 {VK_OEM_7, 0x28},
                 {VK_OEM_3, 0x29},
                 {VK_SHIFT, 0x2A},
                 {VK_LSHIFT, 0x2A},
                 {VK_OEM_5, 0x2B},
                 {VK_OEM_COMMA, 0x33},
                 {VK_OEM_PERIOD, 0x34},
                 {VK_OEM_2, 0x35},
                 {VK_RSHIFT, 0x36},
                 {VK_MULTIPLY, 0x37},
                 {VK_MENU, 0x38},
                 {VK_LMENU, 0x38},
                 {VK_RMENU, 0x38},
                 {VK_SPACE, 0x39},
                 {VK_CAPITAL, 0x3A},
                 {VK_NUMLOCK, 0x45},
                 {VK_PAUSE, 0x45},
                 {VK_SCROLL, 0x46},
                 {VK_HOME, 0x47},
                 {VK_NUMPAD0 + 7, 0x47},
                 {VK_UP, 0x48},
                 {VK_NUMPAD0 + 8, 0x48},
                 {VK_PRIOR, 0x49},
                 {VK_NUMPAD0 + 9, 0x49},
                 {VK_SUBTRACT, 0x4A},
                 {VK_LEFT, 0x4B},
                 {VK_NUMPAD0 + 4, 0x4B},
                 {VK_NUMPAD0 + 5, 0x4C},
                 {VK_RIGHT, 0x4D},
                 {VK_NUMPAD0 + 6, 0x4D},
                 {VK_ADD, 0x4E},
                 {VK_END, 0x4F},
                 {VK_NUMPAD0 + 1, 0x4F},
                 {VK_DOWN, 0x50},
                 {VK_NUMPAD0 + 2, 0x50},
                 {VK_NEXT, 0x51},
                 {VK_NUMPAD0 + 3, 0x51},
                 {VK_INSERT, 0x52},
                 {VK_NUMPAD0, 0x52},
                 {VK_DELETE, 0x53},
                 {VK_DECIMAL, 0x53},
                 {VK_F11, 0x57},
                 {VK_F12, 0x58},
                 {VK_DIVIDE, 0x35}};
    for (const auto& entry : kKeys)
        if (static_cast<UINT>(entry.key) == key) return entry.scan;
    return 0;
}

// Inverts ScanCode by trying the keys in ascending order, so the lowest key number wins a shared
// code: 0x1D gives VK_CONTROL and not VK_LCONTROL, and 0x47 gives VK_HOME and not the numpad 7.
UINT KeyOfScanCode(UINT scan)
{
    // ScanCode returns 0 for keys it does not know, so without this test a scan code of 0 would
    // match the first such key.
    if (scan == 0) return 0;
    // Codes shared by a main key and an extended one belong to the main key.
    if (scan == 0x35) return VK_OEM_2;
    // VK_PAUSE has a lower number than VK_NUMLOCK and would win the ascending search, just as
    // VK_DIVIDE would for 0x35.
    if (scan == 0x45) return VK_NUMLOCK;
    for (UINT key = 1; key < 256; ++key)
        if (ScanCode(key) == scan) return key;
    return 0;
}

// The character of a key without control or alt; 0 when the key types none.
int Character(UINT key, bool shift, bool capsLock)
{
    // Shift and caps lock cancel each other: either one alone gives the capital, both together the
    // small letter, which is 32 above it in ASCII.
    if (key >= 'A' && key <= 'Z')
        return shift != capsLock ? static_cast<int>(key) : static_cast<int>(key) + 32;
    // The string is indexed by the digit, so it starts with the character above 0; shift with '2'
    // picks index 2, '@'.
    if (key >= '0' && key <= '9') return shift ? ")!@#$%^&*("[key - '0'] : static_cast<int>(key);
    if (key >= static_cast<UINT>(VK_NUMPAD0) && key <= static_cast<UINT>(VK_NUMPAD9))
        return '0' + static_cast<int>(key - VK_NUMPAD0);
    static const struct
    {
        int key;
        char plain;
        char shifted;
    } kKeys[] = {{VK_SPACE, ' ', ' '},     {VK_RETURN, '\r', '\r'},  {VK_BACK, '\b', '\b'},
                 {VK_TAB, '\t', '\t'},     {VK_ESCAPE, 0x1B, 0x1B},  {VK_MULTIPLY, '*', '*'},
                 {VK_ADD, '+', '+'},       {VK_SUBTRACT, '-', '-'},  {VK_DECIMAL, '.', '.'},
                 {VK_DIVIDE, '/', '/'},    {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},
                 {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'},
                 {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
                 {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'}};
    for (const auto& entry : kKeys)
        if (static_cast<UINT>(entry.key) == key) return shift ? entry.shifted : entry.plain;
    return 0;
}

char g_programModule; // the address stands for the program's module handle

} // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    // Only the program itself has a handle; asking for any module by name gives null.
    return moduleName ? nullptr : &g_programModule;
}

SHORT GetAsyncKeyState(int key)
{
    // Key numbers index the 256-entry tables directly, so others are answered as not pressed.
    if (key < 0 || key > 255) return 0;
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    int bits = IsDown(state.keys, key) ? 0x8000 : 0;
    // A key pressed and released between two queries still shows up once, as 0x0001. The flag
    // belongs to the exact key, so a press of VK_LSHIFT does not set it for VK_SHIFT.
    if (state.pressedSinceQuery[key]) bits |= 0x0001;
    state.pressedSinceQuery[key] = false;
    return static_cast<SHORT>(bits);
}

// Reads the same live table as GetAsyncKeyState but reports the toggle bit in bit 0, and leaves
// the pressed-since flag alone. A held key gives a negative SHORT, because 0x8000 is its sign bit.
SHORT GetKeyState(int key)
{
    if (key < 0 || key > 255) return 0;
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    BYTE byte = KeyByte(state.keys, key);
    return static_cast<SHORT>(((byte & kDownBit) ? 0x8000 : 0) | (byte & kToggleBit));
}

BOOL GetKeyboardState(BYTE* keyState)
{
    if (!keyState) return FALSE;
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // One lock spans the whole copy, so the caller gets a single consistent moment. The buffer
    // must hold 256 bytes and can be handed to ToAscii.
    for (int key = 0; key < 256; ++key) keyState[key] = KeyByte(state.keys, key);
    return TRUE;
}

UINT MapVirtualKeyA(UINT code, UINT mapType)
{
    switch (mapType)
    {
        case MAPVK_VK_TO_VSC:
            return ScanCode(code);
        case MAPVK_VSC_TO_VK:
            return KeyOfScanCode(code);
        case MAPVK_VK_TO_CHAR:
        {
            int c = Character(code, false, false);
            // Letters are answered as capitals, although Character without shift gives the small
            // one: 'A' maps to 65, not 97.
            return code >= 'A' && code <= 'Z' ? code : static_cast<UINT>(c);
        }
        default:
            return 0;
    }
}

// Translates from the caller's key table, not the live keyboard. Returns 1 with the character in
// chars[0], or 0 with chars untouched.
int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* chars, UINT)
{
    // Bit 0x8000 of the scan code marks a key being released, which types nothing.
    if (!keyState || !chars || virtualKey > 255 || (scanCode & 0x8000)) return 0;
    auto held = [&](int a, int b, int c)
    { return ((keyState[a] | keyState[b] | keyState[c]) & kDownBit) != 0; };
    bool shift = held(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    bool control = held(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    bool alt = held(VK_MENU, VK_LMENU, VK_RMENU);
    int c = Character(virtualKey, shift, (keyState[VK_CAPITAL] & kToggleBit) != 0);
    if (control)
    {
        // Control with a letter or a bracket gives the control character; control with alt (the
        // US layout has no third level) and control with other keys give nothing.
        if (alt) return 0;
        // Letters count from 1, so control with C gives 3. Space and Return pass the whole chain
        // and keep their plain character.
        if (virtualKey >= 'A' && virtualKey <= 'Z')
            c = static_cast<int>(virtualKey) - 'A' + 1;
        else if (virtualKey == static_cast<UINT>(VK_OEM_4))
            c = 0x1B;
        else if (virtualKey == static_cast<UINT>(VK_OEM_5))
            c = 0x1C;
        else if (virtualKey == static_cast<UINT>(VK_OEM_6))
            c = 0x1D;
        else if (virtualKey == static_cast<UINT>(VK_BACK))
            c = 0x7F;
        else if (virtualKey != static_cast<UINT>(VK_SPACE) && virtualKey != static_cast<UINT>(VK_RETURN))
            return 0;
    }
    if (c == 0) return 0;
    chars[0] = static_cast<WORD>(c & 0xFF);
    return 1;
}

namespace NEPlatformTest
{

void SetKeyDown(int virtualKey, bool down)
{
    if (virtualKey < 0 || virtualKey > 255) return;
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    BYTE& key = state.keys[virtualKey];
    bool wasDown = (key & kDownBit) != 0;
    // Only a change from up to down counts, so repeating a press of a held key neither flips the
    // toggle nor sets the flag again. For VK_CAPITAL, press and release leaves 0x01 (caps lock
    // on), and a second press and release leaves 0x00.
    if (down && !wasDown)
    {
        key ^= kToggleBit;
        state.pressedSinceQuery[virtualKey] = true;
    }
    key = static_cast<BYTE>(down ? (key | kDownBit) : (key & ~kDownBit));
}

// Returns the keyboard to its starting state: toggles such as caps lock and unreported presses are
// cleared too, not only held keys. The arrays are cleared one by one because the mutex in the same
// struct is locked.
void ReleaseAllKeys()
{
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::memset(state.keys, 0, sizeof(state.keys));
    std::memset(state.pressedSinceQuery, 0, sizeof(state.pressedSinceQuery));
}

} // namespace NEPlatformTest

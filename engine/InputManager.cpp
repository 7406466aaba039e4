/*
 * Polls the keyboard, the mouse and one DirectInput joystick into members, which the const readers
 * hand out unchanged until the next update. Start opens the joystick against g_hWnd, so the window
 * has to exist by then; Stop and the destructor both end in Release. Update checks the focus
 * first, then refreshes keys, mouse and pad in that order. A released flag comes from comparing
 * the stored down flag with the new reading, so it lasts for one full update. The wheel stands
 * apart: it is set from outside and cleared by being read.
 */
#include "engine/InputManager.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEShell.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr float kStickScale = 1.0f / 65535.0f;
constexpr BYTE kPressedBit = 0x80;
// The top bit means the key is down now; the other bits of GetAsyncKeyState are ignored.
constexpr SHORT kAsyncDownBit = static_cast<SHORT>(0x8000);

// A stick axis of 0..65535 as -1..1.
float Axis(LONG value)
{
    // 0 gives -1, 65535 gives 1 and 32767 gives about -0.000015, so a centred stick need not read
    // exactly 0; no dead zone is applied.
    return static_cast<float>(value) * kStickScale * 2.0f - 1.0f;
}

// The hat in hundredths of a degree, clockwise from north, as one of nine directions.
void HatDirection(DWORD hat, float* x, float* y)
{
    // Diagonals are not normalised: 4500 gives (1, 1), a length of about 1.41.
    static const struct
    {
        DWORD angle;
        float x, y;
    } kDirections[] = {{0, 0, 1},      {4500, 1, 1},    {9000, 1, 0},   {13500, 1, -1},
                       {18000, 0, -1}, {22500, -1, -1}, {27000, -1, 0}, {31500, -1, 1}};
    for (const auto& direction : kDirections)
        if (direction.angle == hat)
        {
            *x = direction.x;
            *y = direction.y;
            return;
        }
    *x = *y = 0.0f; // centred, or between the eight directions
}

} // namespace

InputManager::InputManager()
{
    std::memset(m_keyboardState, 0, sizeof(m_keyboardState));
    std::memset(m_keys, 0, sizeof(m_keys));
    // Leaves the device pointer null, which Update, Release and HaveGamepad test for.
    std::memset(&m_gamepad, 0, sizeof(m_gamepad));
}

InputManager::~InputManager()
{
    Release();
}

void InputManager::Start()
{
    void* directInput = nullptr;
    DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &directInput,
                       nullptr);
    m_directInput = static_cast<IDirectInput8A*>(directInput);
    if (m_directInput)
    {
        m_directInput->CreateDevice(GUID_Joystick, &m_gamepad.device, nullptr);
        if (m_gamepad.device)
        {
            // The format and cooperative level must be set before Acquire. The format matches the
            // DIJOYSTATE that UpdateGamepad reads, and as no axis range is set, Axis relies on
            // DirectInput's default of 0..65535.
            m_gamepad.device->SetDataFormat(&c_dfDIJoystick);
            m_gamepad.device->SetCooperativeLevel(g_hWnd, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
            m_gamepad.device->Acquire();
        }
    }
    NEDebugOutput::Write("InputManager::Start()");
}

void InputManager::Stop()
{
    NEDebugOutput::Write("InputManager::Stop()");
    Release();
}

// The device goes before the object that created it. Clearing each pointer makes a second call
// harmless, as when the destructor follows Stop.
void InputManager::Release()
{
    if (m_gamepad.device)
    {
        m_gamepad.device->Unacquire();
        m_gamepad.device->Release();
        m_gamepad.device = nullptr;
    }
    if (m_directInput)
    {
        m_directInput->Release();
        m_directInput = nullptr;
    }
}

bool InputManager::Update(float now, int width, int height)
{
    // Without the focus, everything but Pause keeps its values from the last full update, so
    // callers need the false result to tell.
    if (!g_hWnd || GetActiveWindow() != g_hWnd || GetForegroundWindow() != g_hWnd)
    {
        TrackPauseOnly();
        return false;
    }
    // Must precede UpdateKeys, whose ToAscii call takes the Shift and Caps Lock state from this
    // snapshot.
    GetKeyboardState(m_keyboardState);
    UpdateKeys(now);
    UpdateMouse(width, height);
    if (m_gamepad.device) UpdateGamepad();
    return true;
}

// In the background only Pause is followed, so that a game can pause itself while not in front.
void InputManager::TrackPauseOnly()
{
    Key& pause = m_keys[VK_PAUSE];
    pause.released = 0;
    if (GetAsyncKeyState(VK_PAUSE) & kAsyncDownBit)
        pause.down = 1;
    else
    {
        if (pause.down == 1) pause.released = 1;
        pause.down = 0;
    }
}

void InputManager::UpdateKeys(float now)
{
    for (int k = 0; k < kKeyCount; ++k)
    {
        Key& key = m_keys[k];
        key.released = 0;
        key.repeat = 0;
        if (GetAsyncKeyState(k) & kAsyncDownBit)
        {
            key.down = 1;
            // While a key is up nextRepeat follows the clock, so a press fires at the first later
            // update: up at 10.00 and down at 10.02 fires at once, then again after 10.17. There
            // is no longer initial delay.
            if (now > key.nextRepeat)
            {
                key.repeat = 1;
                key.nextRepeat = now + kRepeatInterval;
            }
            UINT scanCode = MapVirtualKeyA(static_cast<UINT>(k), MAPVK_VK_TO_VSC);
            WORD chars[1] = {0};
            int translated = ToAscii(static_cast<UINT>(k), scanCode, m_keyboardState, chars, 0);
            // Only the low byte is kept, as a signed value: 0xE9 reads as -23 through
            // KeyCharacter.
            key.character = translated ? static_cast<signed char>(chars[0] & 0xFF) : 0;
        }
        else
        {
            // The character is left alone, so it can still be read in the update that reports the
            // release.
            if (key.down == 1) key.released = 1;
            key.nextRepeat = now;
            key.down = 0;
        }
    }
}

void InputManager::UpdateMouse(int width, int height)
{
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    GetWindowRect(g_hWnd, &m_windowRect);
    // Takes the bottom border to be as wide as the sides and gives the remaining height to the
    // top. An 816 x 639 window around an 800 x 600 client area has a border of 8 and a top of 31;
    // placed at (100, 50), it maps cursor (508, 381) to (400, 300).
    m_frameBorderX = ((m_windowRect.right - m_windowRect.left) - width) / 2;
    m_frameTopY = (m_windowRect.bottom - m_windowRect.top) - m_frameBorderX - height;
    int x = cursor.x - (m_windowRect.left + m_frameBorderX);
    int y = cursor.y - (m_windowRect.top + m_frameTopY);
    // Both ends are included, so x can equal the width. The inner max keeps the upper bound from
    // falling below 0, which std::clamp requires.
    m_mouseX = std::clamp(x, 0, std::max(width, 0));
    m_mouseY = std::clamp(y, 0, std::max(height, 0));
}

void InputManager::UpdateGamepad()
{
    // A failed read keeps the last state, so a lost pad holds still rather than jumping.
    m_gamepad.device->Poll();
    m_gamepad.device->GetDeviceState(sizeof(DIJOYSTATE), &m_gamepad.state);
    const DIJOYSTATE& state = m_gamepad.state;
    m_gamepad.directionX = Axis(state.lX);
    // DirectInput's y grows downwards; the sign is turned so that up is positive.
    m_gamepad.directionY = -Axis(state.lY);
    m_gamepad.viewX = Axis(state.lRx);
    m_gamepad.viewY = -Axis(state.lRy);
    HatDirection(state.rgdwPOV[0], &m_gamepad.povX, &m_gamepad.povY);
    // Also runs on the held state after a failed read, so a released flag still clears at the next
    // update.
    for (int i = 0; i < kButtonCount; ++i)
    {
        Button& button = m_gamepad.buttons[i];
        button.released = 0;
        if (state.rgbButtons[i] & kPressedBit)
            button.down = 1;
        else
        {
            if (button.down == 1) button.released = 1;
            button.down = 0;
        }
    }
}

// The reverse of UpdateMouse's mapping, using the window rectangle and frame it stored. The
// leading :: reaches the Windows function instead of this method.
void InputManager::SetCursorPos(int backBufferWidth, int backBufferHeight)
{
    ::SetCursorPos(backBufferWidth / 2 + m_frameBorderX + m_windowRect.left,
                   backBufferHeight / 2 + m_frameTopY + m_windowRect.top);
}

// The one range check behind the key readers, which turn null into their "up" answer.
const InputManager::Key* InputManager::GetKey(int key) const
{
    return key >= 0 && key < kKeyCount ? &m_keys[key] : nullptr;
}

bool InputManager::KeyDown(int key) const
{
    const Key* entry = GetKey(key);
    return entry && entry->down;
}

bool InputManager::KeyReleased(int key) const
{
    const Key* entry = GetKey(key);
    return entry && entry->released;
}

bool InputManager::KeyRepeat(int key) const
{
    const Key* entry = GetKey(key);
    return entry && entry->repeat;
}

int InputManager::KeyCharacter(int key) const
{
    const Key* entry = GetKey(key);
    return entry ? entry->character : 0;
}

// Update does not touch the delta, so it waits here until taken; a second reader in the same frame
// gets 0.
int InputManager::TakeMouseWheel()
{
    int delta = m_wheelDelta;
    m_wheelDelta = 0;
    return delta;
}

int InputManager::ShowCursor(bool show) const
{
    // Windows counts these calls and shows the cursor while the count is 0 or more, so hides and
    // shows must balance.
    return ::ShowCursor(show ? TRUE : FALSE);
}

// Pad 0 gives a non-null pointer even without a device; HaveGamepad is the test for presence.
const InputManager::Gamepad* InputManager::GetGamepad(int pad) const
{
    return pad >= 0 && pad < kPadCount ? &m_gamepad : nullptr;
}

bool InputManager::HaveGamepad(int pad) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    return gamepad && gamepad->device;
}

bool InputManager::GamepadDown(int pad, int button) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    return gamepad && button >= 0 && button < kButtonCount && gamepad->buttons[button].down;
}

bool InputManager::GamepadReleased(int pad, int button) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    return gamepad && button >= 0 && button < kButtonCount && gamepad->buttons[button].released;
}

// Both outputs are written even for a bad pad number, so callers need not preset them, but neither
// pointer may be null.
void InputManager::GamepadDirection(int pad, float* x, float* y) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    *x = gamepad ? gamepad->directionX : 0.0f;
    *y = gamepad ? gamepad->directionY : 0.0f;
}

void InputManager::GamepadView(int pad, float* x, float* y) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    *x = gamepad ? gamepad->viewX : 0.0f;
    *y = gamepad ? gamepad->viewY : 0.0f;
}

void InputManager::GamepadPOV(int pad, float* x, float* y) const
{
    const Gamepad* gamepad = GetGamepad(pad);
    *x = gamepad ? gamepad->povX : 0.0f;
    *y = gamepad ? gamepad->povY : 0.0f;
}

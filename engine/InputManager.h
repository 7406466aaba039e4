// The input state that scripts read: the keyboard (down, released this update, auto-repeat and
// translated character of each virtual key), the mouse position in the client area, the mouse
// wheel, and one gamepad through DirectInput. Nothing is polled on its own: the script's update
// call runs Update once per frame, and every read in between sees the same state.
#pragma once

#include "engine/NESingleton.h"
#include "platform/NEDInput.h"
#include "platform/NEWin32.h"

class InputManager : public NESingleton<InputManager>
{
public:
    static constexpr int kKeyCount = 255; // virtual keys 0 to 254; 255 has no entry
    static constexpr int kButtonCount = 10;
    static constexpr int kPadCount = 1;
    static constexpr float kRepeatInterval = 0.15f;

    struct Key
    {
        BYTE down;             // 1 while held
        BYTE released;         // 1 in the update in which the key came up
        BYTE repeat;           // 1 in the updates in which a held key fires
        signed char character; // translated character of the last update it was held in, 0 for none
        float nextRepeat;      // engine seconds
    };

    struct Button
    {
        BYTE down;
        BYTE released;
    };

    struct Gamepad
    {
        IDirectInputDevice8A* device; // null without a gamepad
        DIJOYSTATE state;
        Button buttons[kButtonCount];
        float directionX, directionY; // first stick, -1..1, up positive
        float viewX, viewY;           // second stick
        float povX, povY;             // hat as one of nine directions
    };

    // Creates the DirectInput object and, when a gamepad is attached, its device (background,
    // non-exclusive, on the engine window). Failures leave the gamepad absent.
    void Start();
    void Stop();
    void Release(); // unacquires and releases the device, releases the DirectInput object

    // One update of the whole state at engine time `now` (seconds since start) for a client area
    // of width x height. False, with only the Pause key tracked, when the engine window is not both
    // the active and the foreground window.
    bool Update(float now, int width, int height);

    // Puts the cursor at the centre of the client area (as placed by the last update) of a back
    // buffer of the given size.
    void SetCursorPos(int backBufferWidth, int backBufferHeight);

    // Key reads; codes outside 0..254 read as up, with no character.
    bool KeyDown(int key) const;
    bool KeyReleased(int key) const;
    bool KeyRepeat(int key) const;
    int KeyCharacter(int key) const;
    const Key* GetKey(int key) const; // null outside 0..254

    int MouseX() const { return m_mouseX; }
    int MouseY() const { return m_mouseY; }
    // The window procedure stores the signed delta of each wheel message (the last one counts).
    void SetMouseWheel(int delta) { m_wheelDelta = delta; }
    int TakeMouseWheel();            // the stored delta, then 0
    int ShowCursor(bool show) const; // the system's display counter after the change

    // Gamepad reads; pads other than 0 and buttons outside 0..9 read as absent, up and centred.
    bool HaveGamepad(int pad) const;
    bool GamepadDown(int pad, int button) const;
    bool GamepadReleased(int pad, int button) const;
    void GamepadDirection(int pad, float* x, float* y) const;
    void GamepadView(int pad, float* x, float* y) const;
    void GamepadPOV(int pad, float* x, float* y) const;
    const Gamepad* GetGamepad(int pad) const; // null for pads other than 0

private:
    friend class NESingleton<InputManager>;
    InputManager();
    ~InputManager(); // releases the devices
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    void TrackPauseOnly();
    void UpdateKeys(float now);
    void UpdateMouse(int width, int height);
    void UpdateGamepad();

    BYTE m_keyboardState[256];
    Key m_keys[kKeyCount];
    int m_mouseX = 0;
    int m_mouseY = 0;
    RECT m_windowRect = {0, 0, 0, 0};
    int m_frameBorderX = 0;
    int m_frameTopY = 0;
    int m_wheelDelta = 0;
    IDirectInput8A* m_directInput = nullptr;
    Gamepad m_gamepad;
};

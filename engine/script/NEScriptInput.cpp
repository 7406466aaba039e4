/*
 * Gives scripts the keyboard, mouse and gamepad state held by the input manager. The update call
 * refreshes that state, and the reads after it report what it found. Keys, buttons and sticks each
 * share one helper that takes a pointer to the manager's read method, so a script function only
 * chooses the method. Without a manager the reads still push their usual number of results, as
 * false or zero.
 */
#include "engine/script/NEScriptInput.h"

#include "engine/InputManager.h"
#include "engine/NEEngine.h"
#include "engine/script/NEScriptArgs.h"
#include "render/NERenderDevice.h"

namespace
{

using KeyRead = bool (InputManager::*)(int) const;
using ButtonRead = bool (InputManager::*)(int, int) const;
using StickRead = void (InputManager::*)(int, float*, float*) const;

// The test for a manager comes first, so without one the argument is not read and false is pushed.
int PushKey(lua_State* state, KeyRead read)
{
    const InputManager* input = InputManager::Instance();
    return NEScriptPush(state, input && (input->*read)(NEScriptArgs(state).Int(1)));
}

// Pad and button are read as lua_tointeger reads them, unlike every other whole number.
int PushButton(lua_State* state, ButtonRead read)
{
    const NEScriptArgs args(state);
    const InputManager* input = InputManager::Instance();
    return NEScriptPush(state, input && (input->*read)(args.LuaInteger(1), args.LuaInteger(2)));
}

int PushStick(lua_State* state, StickRead read)
{
    // Zeroed first because both values are pushed even when no manager exists to fill them; the
    // script then sees a centred stick.
    float x = 0.0f;
    float y = 0.0f;
    if (const InputManager* input = InputManager::Instance())
        (input->*read)(NEScriptArgs(state).LuaInteger(1), &x, &y);
    return NEScriptPush(state, x, y);
}

} // namespace

int NEInputUpdate(lua_State* state)
{
    InputManager* input = InputManager::Instance();
    const NEEngine* engine = NEEngine::Instance();
    // The update needs the engine's clock and window size as well as the manager, so it reports
    // false if either object is absent.
    if (!input || !engine) return NEScriptPush(state, false);
    return NEScriptPush(state, input->Update(engine->SecondsSinceStart(), engine->Width(), engine->Height()));
}

int NEInputDown(lua_State* state)
{
    return PushKey(state, &InputManager::KeyDown);
}

int NEInputPress(lua_State* state)
{
    // True on the release of the key, not when it goes down.
    return PushKey(state, &InputManager::KeyReleased);
}

int NEInputRepeat(lua_State* state)
{
    return PushKey(state, &InputManager::KeyRepeat);
}

int NEInputTranslate(lua_State* state)
{
    const InputManager* input = InputManager::Instance();
    return NEScriptPush(state, input ? input->KeyCharacter(NEScriptArgs(state).Int(1)) : 0);
}

// The position read by the last update; recentring moves the system cursor only, so the values
// pushed are those from before the move.
int NEInputGetMousePos(lua_State* state)
{
    InputManager* input = InputManager::Instance();
    if (!input) return NEScriptPush(state, 0, 0);
    const int x = input->MouseX();
    const int y = input->MouseY();
    // Only a true argument moves the cursor. Without a render device it stays where it is, and the
    // position is still returned.
    if (NEScriptArgs(state).Bool(1))
    {
        if (const NERenderDevice* device = NERenderDevice::Instance())
            input->SetCursorPos(device->width, device->height);
    }
    return NEScriptPush(state, x, y);
}

int NEInputGetMouseWheel(lua_State* state)
{
    InputManager* input = InputManager::Instance();
    return NEScriptPush(state, input ? input->TakeMouseWheel() : 0);
}

int NEInputShowCursor(lua_State* state)
{
    if (const InputManager* input = InputManager::Instance()) input->ShowCursor(NEScriptArgs(state).Bool(1));
    return 0;
}

int NEInputHaveGamepad(lua_State* state)
{
    const InputManager* input = InputManager::Instance();
    // A missing pad number counts as 0, as lua_tointeger gives 0 for anything that is not a
    // number.
    return NEScriptPush(state, input && input->HaveGamepad(NEScriptArgs(state).LuaInteger(1)));
}

int NEInputGamepadDown(lua_State* state)
{
    return PushButton(state, &InputManager::GamepadDown);
}

int NEInputGamepadPress(lua_State* state)
{
    // Like its keyboard counterpart, this reports the button's release.
    return PushButton(state, &InputManager::GamepadReleased);
}

int NEInputGamepadDirection(lua_State* state)
{
    return PushStick(state, &InputManager::GamepadDirection);
}

int NEInputGamepadView(lua_State* state)
{
    return PushStick(state, &InputManager::GamepadView);
}

int NEInputGamepadPOV(lua_State* state)
{
    return PushStick(state, &InputManager::GamepadPOV);
}

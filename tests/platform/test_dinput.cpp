/*
 * Checks DirectInput 8 creation, device enumeration and the life of one gamepad, which
 * NEPlatformTest attaches, feeds with state and detaches. The fixture opens a window and the input
 * object for each test, while the device exists only once a test creates it. A device is then
 * given a data format and a cooperative level, acquired, and read. After each test the fixture
 * releases what is held and expects no live DirectInput objects.
 */
#include "platform/NEDInput.h"
#include "platform/NEPlatformTest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class DirectInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "dinput";
        RegisterClassA(&wc);
        window =
            CreateWindowExA(0, "dinput", "", WS_CAPTION, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window, SW_SHOW);
        void* out = nullptr;
        // A failed assertion leaves SetUp with input still null, which TearDown allows for.
        ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out,
                                     nullptr),
                  DI_OK);
        input = static_cast<IDirectInput8A*>(out);
    }

    void TearDown() override
    {
        // The fixture owns one reference to each object, so tests leave their release to it. The
        // live count is meaningful only after both are gone, and an extra reference left by a test
        // shows up there.
        if (device) device->Release();
        if (input) input->Release();
        EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 0);
        // Unplugs the pad so that the next test starts without one, as
        // NoGamepadUnlessOneIsAttached requires.
        NEPlatformTest::DetachFakeGamepad();
        NEPlatformTest::ResetWindowing();
    }

    // The fake gamepad's device, formatted and with the engine's cooperative level.
    void CreateGamepad()
    {
        // The pad has to be attached first, or CreateDevice answers DIERR_DEVICENOTREG. The device
        // is left unacquired for the test to acquire.
        NEPlatformTest::AttachFakeGamepad();
        ASSERT_EQ(input->CreateDevice(GUID_Joystick, &device, nullptr), DI_OK);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
        EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DI_OK);
    }

    HWND window = nullptr;
    IDirectInput8A* input = nullptr;
    IDirectInputDevice8A* device = nullptr;
};

BOOL CountDevice(const DIDEVICEINSTANCEA* instance, void* reference)
{
    // The low byte of dwDevType holds the device type; the bits above it carry the subtype and
    // flags.
    EXPECT_EQ(instance->dwDevType & 0xFF, DI8DEVTYPE_GAMEPAD);
    ++*static_cast<int*>(reference);
    return DIENUM_CONTINUE;
}

TEST_F(DirectInputTest, NoGamepadUnlessOneIsAttached)
{
    int count = 0;
    EXPECT_EQ(input->EnumDevices(DI8DEVCLASS_GAMECTRL, CountDevice, &count, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(input->CreateDevice(GUID_Joystick, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);

    NEPlatformTest::AttachFakeGamepad();
    EXPECT_EQ(input->EnumDevices(DI8DEVCLASS_GAMECTRL, CountDevice, &count, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_EQ(count, 1);
    // The one live object is the fixture's input: neither enumerating nor the refused CreateDevice
    // may leave another.
    EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 1);
}

TEST_F(DirectInputTest, CreationChecksVersionAndInterface)
{
    // Non-null at first, so the check after the first refusal proves that the pointer was cleared.
    void* out = reinterpret_cast<void*>(1);
    HINSTANCE self = GetModuleHandleA(nullptr);
    EXPECT_EQ(DirectInput8Create(self, 0x0700, IID_IDirectInput8A, &out, nullptr),
              DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DirectInput8Create(self, 0x0900, IID_IDirectInput8A, &out, nullptr),
              DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(DirectInput8Create(self, DIRECTINPUT_VERSION, GUID_Joystick, &out, nullptr), DIERR_NOINTERFACE);
    EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr),
              DIERR_INVALIDPARAM);
    // Four refusals later only the fixture's own object is alive.
    EXPECT_EQ(NEPlatformTest::LiveDirectInputObjects(), 1);
}

TEST_F(DirectInputTest, TheStateRecordIsServedWholeOnceAcquired)
{
    CreateGamepad();
    DIJOYSTATE state;
    EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
    ASSERT_EQ(device->Acquire(), DI_OK);
    EXPECT_TRUE(NEPlatformTest::FakeGamepadAcquired());
    EXPECT_EQ(NEPlatformTest::FakeGamepadCooperativeLevel(), DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);

    DIJOYSTATE served = NEPlatformTest::CentredGamepadState();
    // The changed fields are spread over axes, hat, buttons and sliders, so a record that is
    // shifted or cut short fails the comparison.
    served.lX = 0;
    served.lRy = 65535;
    served.rgdwPOV[0] = 13500;
    served.rgbButtons[3] = 0x80;
    served.rglFSlider[1] = 77; // the last field of the record
    NEPlatformTest::SetFakeGamepadState(served);
    EXPECT_EQ(device->Poll(), DI_OK);
    ASSERT_EQ(device->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(std::memcmp(&state, &served, sizeof(state)), 0);
    EXPECT_EQ(device->GetDeviceState(80, &state), DIERR_INVALIDPARAM) << "a size other than the format's";
    // The format is fixed while the device is acquired, even when the same one is set again.
    EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DIERR_ACQUIRED);

    EXPECT_EQ(device->Unacquire(), DI_OK);
    EXPECT_FALSE(NEPlatformTest::FakeGamepadAcquired());
}

TEST_F(DirectInputTest, APulledGamepadLosesItsInput)
{
    CreateGamepad();
    ASSERT_EQ(device->Acquire(), DI_OK);
    NEPlatformTest::DetachFakeGamepad();
    DIJOYSTATE state;
    // The failed poll also ends the acquisition, so the next read reports DIERR_NOTACQUIRED and
    // not a second loss. Once a pad is back, the same device needs only Acquire; its format and
    // level are kept.
    EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
    EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
    EXPECT_EQ(device->Acquire(), DIERR_INPUTLOST);
    NEPlatformTest::AttachFakeGamepad();
    EXPECT_EQ(device->Acquire(), DI_OK);
    EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu) << "a fresh pad is centred";
    EXPECT_EQ(state.lX, 32767);
}

TEST_F(DirectInputTest, SetupOrderAndLevelsAreChecked)
{
    NEPlatformTest::AttachFakeGamepad();
    ASSERT_EQ(input->CreateDevice(GUID_Joystick, &device, nullptr), DI_OK);
    EXPECT_EQ(device->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
    // Changes a copy, because c_dfDIJoystick is shared by the other tests.
    DIDATAFORMAT small = c_dfDIJoystick;
    small.dwDataSize = 80;
    EXPECT_EQ(device->SetDataFormat(&small), DIERR_INVALIDPARAM);
    EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    // Exactly one of foreground and background and one of exclusive and nonexclusive is needed:
    // this call names no exclusivity, the next names both.
    EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_BACKGROUND), DIERR_INVALIDPARAM);
    EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), E_HANDLE);

    EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
    NEPlatformTest::SetOtherProgramFocused(true);
    EXPECT_EQ(device->Acquire(), DIERR_OTHERAPPHASPRIO) << "a foreground device needs the focus";
    NEPlatformTest::SetOtherProgramFocused(false);
    EXPECT_EQ(device->Acquire(), DI_OK);
    // A repeated Acquire succeeds with a code other than DI_OK, so comparing with DI_OK alone
    // would mistake it for a failure.
    EXPECT_EQ(device->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
}

} // namespace

// The headless DirectInput: no real device is ever present; a test may attach one fake gamepad.
#include "platform/NEDInput.h"

#include <cstring>
#include <mutex>

// Identifiers of our own; only their identity matters here.
const GUID IID_IDirectInput8A = {0x4E450001, 0x0008, 0x0001, {'N', 'E', 'D', 'I', 'N', 'P', 'U', 'T'}};
const GUID GUID_Joystick = {0x4E450002, 0x0000, 0x0001, {'J', 'O', 'Y', 'S', 'T', 'I', 'C', 'K'}};

// The object list is empty; SetDataFormat looks only at the data size, the fourth field.
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), 0, 0, sizeof(DIJOYSTATE), 0, nullptr};

namespace
{

// The fake gamepad's own instance, also accepted by CreateDevice.
const GUID kFakeGamepadInstance = {0x4E450003, 0x0000, 0x0001, {'F', 'A', 'K', 'E', 'P', 'A', 'D', '0'}};

// Declared early because Gamepad points to a Device, whose own methods use Gamepad.
class Device;

// The one state shared by all devices and the test functions. Its fields are read and written with
// the mutex held.
struct Gamepad
{
    std::mutex mutex; // tests may set the state from another thread than the reader's
    bool attached = false;
    DIJOYSTATE state = {};
    int liveObjects = 0;
    // Not an owning pointer. UnacquireLocked clears it, also from the device's destructor, so it
    // does not outlive the device.
    Device* acquired = nullptr;
    // Set by a successful Acquire and kept after the device lets go, so tests can still read it
    // then.
    DWORD cooperativeLevel = 0;
};

Gamepad& Pad()
{
    // Built on the first call, so it exists before any object or test uses it, whatever the order
    // of static initialisation.
    static Gamepad pad;
    return pad;
}

DIJOYSTATE Centred()
{
    DIJOYSTATE state;
    std::memset(&state, 0, sizeof(state));
    // 32767 is the middle of DirectInput's default axis range of 0 to 65535. Sliders and buttons
    // stay 0 from the memset.
    state.lX = state.lY = state.lZ = state.lRx = state.lRy = state.lRz = 32767;
    // All bits set is DirectInput's value for a hat that is not pressed; 0 would mean up.
    for (DWORD& pov : state.rgdwPOV) pov = 0xFFFFFFFF;
    return state;
}

// Reference counting of the objects handed out, with the count of those not yet freed.
template<typename Interface>
class Counted : public Interface
{
public:
    Counted()
    {
        std::lock_guard<std::mutex> lock(Pad().mutex);
        ++Pad().liveObjects;
    }

    ULONG AddRef() override { return ++m_references; }

    // The count is kept in a local because the member is gone once the object deletes itself.
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~Counted() override
    {
        // Runs after the derived destructor's body, which has released the mutex by then, so
        // locking it again does not deadlock.
        std::lock_guard<std::mutex> lock(Pad().mutex);
        --Pad().liveObjects;
    }

private:
    // Starts at 1: whoever creates the object owns that reference and ends it with Release.
    ULONG m_references = 1;
};

class Device final : public Counted<IDirectInputDevice8A>
{
public:
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override
    {
        if (!format) return E_POINTER;
        if (m_acquired) return DIERR_ACQUIRED;
        // Only a format of the one state record this device can fill is accepted.
        if (format->dwDataSize != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
        m_dataSize = format->dwDataSize;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        // Comparing the two bools with != is an exclusive or, so exactly one flag of each pair
        // must be set. Both or neither is refused.
        bool oneSharing = ((flags & DISCL_EXCLUSIVE) != 0) != ((flags & DISCL_NONEXCLUSIVE) != 0);
        bool oneFocus = ((flags & DISCL_FOREGROUND) != 0) != ((flags & DISCL_BACKGROUND) != 0);
        if (!oneSharing || !oneFocus) return DIERR_INVALIDPARAM;
        if (!IsWindow(window)) return E_HANDLE;
        if (m_acquired) return DIERR_ACQUIRED;
        m_window = window;
        m_cooperativeLevel = flags;
        return DI_OK;
    }

    HRESULT Acquire() override
    {
        // A data format must have been set first. A cooperative level need not be: the initial 0
        // lacks DISCL_FOREGROUND and skips the window test.
        if (m_dataSize == 0) return DIERR_INVALIDPARAM;
        if ((m_cooperativeLevel & DISCL_FOREGROUND) && GetForegroundWindow() != m_window)
            return DIERR_OTHERAPPHASPRIO;
        std::lock_guard<std::mutex> lock(Pad().mutex);
        // Tested before m_acquired, so a device still marked as acquired reports the lost gamepad
        // and not DI_NOEFFECT.
        if (!Pad().attached) return DIERR_INPUTLOST;
        if (m_acquired) return DI_NOEFFECT;
        m_acquired = true;
        Pad().acquired = this;
        Pad().cooperativeLevel = m_cooperativeLevel;
        return DI_OK;
    }

    HRESULT Unacquire() override
    {
        std::lock_guard<std::mutex> lock(Pad().mutex);
        return UnacquireLocked();
    }

    HRESULT Poll() override
    {
        std::lock_guard<std::mutex> lock(Pad().mutex);
        return CheckReadable();
    }

    HRESULT GetDeviceState(DWORD size, void* data) override
    {
        if (!data) return E_POINTER;
        std::lock_guard<std::mutex> lock(Pad().mutex);
        HRESULT readable = CheckReadable();
        if (FAILED(readable)) return readable;
        // An acquired device has m_dataSize equal to sizeof(DIJOYSTATE), so passing this test
        // means the caller states room for the whole copy below.
        if (size != m_dataSize) return DIERR_INVALIDPARAM;
        std::memcpy(data, &Pad().state, sizeof(DIJOYSTATE));
        return DI_OK;
    }

private:
    ~Device() override
    {
        std::lock_guard<std::mutex> lock(Pad().mutex);
        UnacquireLocked();
    }

    // The caller must hold the mutex. It is not recursive, so code already inside the lock calls
    // this instead of Unacquire.
    HRESULT UnacquireLocked()
    {
        if (!m_acquired) return DI_NOEFFECT;
        m_acquired = false;
        // Another device may have acquired since and taken this place; its entry must stay.
        if (Pad().acquired == this) Pad().acquired = nullptr;
        return DI_OK;
    }

    // A gamepad pulled out loses the acquisition, as the real device does.
    HRESULT CheckReadable()
    {
        if (!m_acquired) return DIERR_NOTACQUIRED;
        if (!Pad().attached)
        {
            // The loss lasts until the next Acquire. The first read after a detach gives
            // DIERR_INPUTLOST, the following ones DIERR_NOTACQUIRED, even if the gamepad is back
            // by then.
            UnacquireLocked();
            return DIERR_INPUTLOST;
        }
        return DI_OK;
    }

    // 0 means that no data format has been set.
    DWORD m_dataSize = 0;
    DWORD m_cooperativeLevel = 0;
    HWND m_window = nullptr;
    bool m_acquired = false;
};

class DirectInput final : public Counted<IDirectInput8A>
{
public:
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, void* outer) override
    {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (outer) return DIERR_NOINTERFACE;
        if (guid != GUID_Joystick && guid != kFakeGamepadInstance) return DIERR_DEVICENOTREG;
        {
            // The block ends the lock before the device is created, because the constructor of
            // Counted takes the same mutex and would deadlock.
            std::lock_guard<std::mutex> lock(Pad().mutex);
            if (!Pad().attached) return DIERR_DEVICENOTREG;
        }
        *device = new Device;
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKA callback, void* reference, DWORD) override
    {
        if (!callback) return DIERR_INVALIDPARAM;
        // Asking for another class of device is no error: it succeeds without calling back, just
        // as when no gamepad is attached.
        if (deviceClass != DI8DEVCLASS_ALL && deviceClass != DI8DEVCLASS_GAMECTRL) return DI_OK;
        {
            // Released before the callback runs, so the callback may call CreateDevice, which
            // locks the mutex itself.
            std::lock_guard<std::mutex> lock(Pad().mutex);
            if (!Pad().attached) return DI_OK;
        }
        DIDEVICEINSTANCEA instance;
        std::memset(&instance, 0, sizeof(instance));
        instance.dwSize = sizeof(instance);
        instance.guidInstance = kFakeGamepadInstance;
        instance.guidProduct = GUID_Joystick;
        instance.dwDevType = DI8DEVTYPE_GAMEPAD;
        std::strcpy(instance.tszInstanceName, "Headless gamepad");
        std::strcpy(instance.tszProductName, "Headless gamepad");
        // With one device at most, the callback's answer to continue or stop changes nothing and
        // is dropped. The instance lives on this stack frame, so the callback must copy what it
        // wants to keep.
        callback(&instance, reference);
        return DI_OK;
    }
};

} // namespace

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID interfaceId, void** out, void* outer)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!instance) return DIERR_INVALIDPARAM;
    // Together with the next line this accepts exactly DIRECTINPUT_VERSION and tells the caller on
    // which side it missed.
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (interfaceId != IID_IDirectInput8A || outer) return DIERR_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new DirectInput);
    return DI_OK;
}

namespace NEPlatformTest
{

void AttachFakeGamepad()
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    Pad().attached = true;
    // Every attach starts from the centred state, so a state set earlier does not carry over.
    Pad().state = Centred();
}

void DetachFakeGamepad()
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    // The acquiring device is not told. It notices at its next Poll or GetDeviceState, and until
    // then FakeGamepadAcquired can still be true.
    Pad().attached = false;
}

void SetFakeGamepadState(const DIJOYSTATE& state)
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    Pad().state = state;
}

DIJOYSTATE CentredGamepadState()
{
    return Centred();
}

// Counts DirectInput objects and devices together; 0 means that everything handed out has been
// released.
int LiveDirectInputObjects()
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    return Pad().liveObjects;
}

bool FakeGamepadAcquired()
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    return Pad().acquired != nullptr;
}

DWORD FakeGamepadCooperativeLevel()
{
    std::lock_guard<std::mutex> lock(Pad().mutex);
    return Pad().cooperativeLevel;
}

} // namespace NEPlatformTest

/*
 * Sets up a window, the Direct3D object and a device in that order, since each step uses the one
 * before, and releases them in reverse. A failed step does not throw: it leaves null pointers and
 * a failing result for the test to examine. The static helpers serve the constructor and also
 * tests that create devices themselves.
 */
#include "tests/support/NETestDevice.h"

NETestDevice::NETestDevice() : NETestDevice(Options()) {}

NETestDevice::NETestDevice(const Options& options)
{
    m_window = CreateTestWindow(options.width, options.height);
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // The result keeps its initial E_FAIL and the device stays null.
    if (!m_d3d) return;
    m_parameters = ParametersFor(options, m_window);
    m_result = m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window, options.behaviour,
                                   &m_parameters, &m_device);
}

NETestDevice::~NETestDevice()
{
    if (m_device) m_device->Release();
    if (m_d3d) m_d3d->Release();
    if (m_window) DestroyWindow(m_window);
}

D3DPRESENT_PARAMETERS NETestDevice::ParametersFor(const Options& options, HWND window)
{
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = options.width;
    parameters.BackBufferHeight = options.height;
    parameters.BackBufferFormat = options.backBufferFormat;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = options.windowed;
    parameters.EnableAutoDepthStencil = options.autoDepthStencil;
    parameters.AutoDepthStencilFormat = options.depthFormat;
    parameters.Flags = options.presentFlags;
    // Direct3D 9 accepts only a refresh rate of 0 for a windowed device.
    parameters.FullScreen_RefreshRateInHz = options.windowed ? 0 : 60;
    parameters.PresentationInterval =
        options.windowed ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
    return parameters;
}

HWND NETestDevice::CreateTestWindow(UINT width, UINT height)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "NETestDevice";
    // Registering the name again in the same process fails, which does not matter: the first
    // registration serves later windows too.
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "NETestDevice", "test device", WS_POPUP, 0, 0, static_cast<int>(width),
                           static_cast<int>(height), nullptr, nullptr, nullptr, nullptr);
}

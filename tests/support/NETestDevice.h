// A headless window, Direct3D object and device for tests of everything that draws. The device is
// created as the engine creates its own: hardware vertex processing on a pure device, an A8R8G8B8
// back buffer and an automatic D24X8 depth buffer, windowed without vertical synchronisation.
#pragma once

#include "platform/NED3D9.h"

class NETestDevice
{
public:
    struct Options
    {
        UINT width = 64;
        UINT height = 48;
        bool windowed = true;
        DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
        bool autoDepthStencil = true;
        D3DFORMAT depthFormat = D3DFMT_D24X8;
        D3DFORMAT backBufferFormat = D3DFMT_A8R8G8B8;
        DWORD presentFlags = 0;
    };

    NETestDevice();
    explicit NETestDevice(const Options& options);
    ~NETestDevice();
    NETestDevice(const NETestDevice&) = delete;
    NETestDevice& operator=(const NETestDevice&) = delete;

    // The result of CreateDevice; the device is null when it failed.
    HRESULT Result() const { return m_result; }
    IDirect3D9* D3D() const { return m_d3d; }
    IDirect3DDevice9* Device() const { return m_device; }
    IDirect3DDevice9* operator->() const { return m_device; }
    HWND Window() const { return m_window; }
    D3DPRESENT_PARAMETERS& Parameters() { return m_parameters; }

    // Present parameters as the options describe them, for tests that create devices themselves.
    static D3DPRESENT_PARAMETERS ParametersFor(const Options& options, HWND window);
    // A headless window of that client size, registered under a class of its own.
    static HWND CreateTestWindow(UINT width, UINT height);

private:
    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DPRESENT_PARAMETERS m_parameters = {};
    HRESULT m_result = E_FAIL;
};

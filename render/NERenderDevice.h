// The one record of the Direct3D device: the Direct3D object, the device, the back-buffer size, the
// debug font and the camera the scene is drawn from. Start-all creates it and the Direct3D object,
// the device start fills it, and stop-all releases it last.
#pragma once

#include "platform/NED3D9.h"
#include "platform/NED3DX.h"

class NECamera;

// Releases an interface when there is one and forgets it.
template<typename Interface>
void NEReleaseInterface(Interface*& object)
{
    if (object) object->Release();
    object = nullptr;
}

struct NERenderDevice
{
    // Adapter descriptions that ask for the reference device on their adapter.
    static constexpr const char* kReferenceAdapters[] = {"NVIDIA NVPerfHUD", "PerfHUD", "NVIDIA PerfHUD"};
    static constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    static constexpr UINT kFullScreenRefreshRate = 60;

    IDirect3D9* d3d = nullptr;          // owned
    IDirect3DDevice9* device = nullptr; // owned; null until the device start succeeds
    int width = 0;                      // back buffer, the window's size
    int height = 0;
    ID3DXFont* font = nullptr;  // owned; a debug font nothing draws with
    NECamera* camera = nullptr; // not owned; set by the script layer

    // A new record of that size, made process-wide (its pointers null).
    static NERenderDevice* Create(int width, int height);
    static NERenderDevice* Instance(); // null before Create and after Destroy

    // Creates the device on the engine window with the initial render states, the scissor
    // rectangle and the debug font. False, after the "Could not start D3D!" box, when the device
    // cannot be created.
    bool Start(bool windowed);

    // Releases the font, the device and the Direct3D object of the process-wide record, in this
    // order; false when there is no record.
    static bool Release();
    // Release, then the record itself.
    static void Destroy();

    // The present parameters of a device of the record's size.
    D3DPRESENT_PARAMETERS PresentParameters(bool windowed, HWND window) const;
    // The adapter whose description asks for the reference device, or -1.
    static int FindReferenceAdapter(IDirect3D9* d3d);
};

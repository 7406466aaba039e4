// Controls of the headless Direct3D stand-in for tests: the call log, the adapters and memory the
// Direct3D object reports, injected failures, and readers of device state and surface pixels that
// work whatever the device's creation flags (a pure device refuses its own state getters).
#pragma once

#include "platform/NED3D9.h"

#include <cstdint>
#include <string>
#include <vector>

namespace NED3D9Test
{

// One argument of a logged call.
struct Value
{
    enum Kind : uint8_t
    {
        kInteger,
        kFloat,
        kPointer,
        kRect,
        kText,
    };
    Kind kind = kInteger;
    int64_t integer = 0;
    double real = 0.0;
    const void* pointer = nullptr;
    RECT rect = {};
    std::string text;
};

// One call of the Direct3D object, a device, the debug font or the image saver, in call order.
// Arguments follow the call's own order; a rectangle passed by pointer is logged as its value (kRect)
// or as a null pointer. Clear logs its count, rectangle pointer, flags, colour, z and stencil, and then
// each rectangle it was given.
struct Call
{
    const void* object = nullptr; // the interface the call was made on
    std::string name;             // "SetRenderState"
    std::vector<Value> args;
    HRESULT result = D3D_OK;

    int64_t Int(size_t index) const;
    double Float(size_t index) const;
    const void* Pointer(size_t index) const;
    RECT Rect(size_t index) const;
    const std::string& Text(size_t index) const;
    // A readable line: "SetRenderState(D3DRS_ZENABLE, 1) = D3D_OK".
    std::string Line() const;
};

// The log keeps the most recent calls, at most the limit (0 turns logging off).
std::vector<Call> Calls();
std::vector<Call> CallsNamed(const std::string& name);
std::vector<std::string> CallNames();
void ClearCalls();
void SetCallLogLimit(size_t limit);
uint64_t CallCount(); // every call made since the start or the last ClearCalls, logged or not

// The next `count` calls of that name (a device method, "Direct3DCreate9", "CreateDevice",
// "D3DXCreateFontIndirectA", "D3DXSaveSurfaceToFileA"...) fail with the result and change nothing.
// Direct3DCreate9 answers null for any injected result.
void InjectFailure(const std::string& name, HRESULT result, int count = 1);
void ClearFailures();

// Adapters of Direct3D objects created from now on.
struct Adapter
{
    std::string description;
    std::string driver = "nehd.dll";
    std::string deviceName = "\\\\.\\DISPLAY1";
    DWORD vendorId = 0x4E45;
    DWORD deviceId = 0x0009;
    D3DDISPLAYMODE mode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
};
void SetAdapters(const std::vector<Adapter>& adapters);
std::vector<Adapter> Adapters();
// Video memory of devices created from now on (GetAvailableTextureMem subtracts what lives in it).
void SetVideoMemory(uint64_t bytes);

// Back to one default adapter, the default video memory, an empty log and no injected failures.
void Reset();

// Every Direct3D object alive: Direct3D objects, devices, surfaces and fonts.
int LiveObjects();

// Device state, read without going through the device's own getters and without logging.
DWORD RenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state);
D3DVIEWPORT9 Viewport(IDirect3DDevice9* device);
RECT ScissorRect(IDirect3DDevice9* device);
D3DMATRIX Transform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE state);
IDirect3DSurface9* RenderTarget(IDirect3DDevice9* device, DWORD index); // no reference added
IDirect3DSurface9* DepthStencil(IDirect3DDevice9* device);              // no reference added
D3DPRESENT_PARAMETERS PresentParameters(IDirect3DDevice9* device);
bool InScene(IDirect3DDevice9* device);
uint64_t PresentCount(IDirect3DDevice9* device);
ULONG ReferenceCount(IUnknown* object);
// A lost device answers D3DERR_DEVICELOST until it is found again, then D3DERR_DEVICENOTRESET
// until Reset.
void SetDeviceLost(IDirect3DDevice9* device, bool lost);

// Surface pixels, of any surface (lockable or not). Colours are 0xAARRGGBB, with alpha 0xFF for
// formats without alpha; depth is 0..1.
D3DCOLOR ReadColor(IDirect3DSurface9* surface, UINT x, UINT y);
void WriteColor(IDirect3DSurface9* surface, UINT x, UINT y, D3DCOLOR color);
float ReadFloat(IDirect3DSurface9* surface, UINT x, UINT y); // first channel of a float format
float ReadDepth(IDirect3DSurface9* surface, UINT x, UINT y);
DWORD ReadStencil(IDirect3DSurface9* surface, UINT x, UINT y);

} // namespace NED3D9Test

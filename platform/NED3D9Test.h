// Controls of the headless Direct3D stand-in for tests: the call log, the adapters and memory the
// Direct3D object reports, injected failures, and readers of device state and surface pixels that
// work whatever the device's creation flags (a pure device refuses its own state getters).
#pragma once

#include "platform/NED3D9.h"
#include "platform/NED3DX.h"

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
// "D3DXCreateFontIndirectA", "D3DXSaveSurfaceToFileA"...) fail with the result and change nothing,
// after the first `skip` calls of that name have gone through. Direct3DCreate9 answers null for any
// injected result.
void InjectFailure(const std::string& name, HRESULT result, int count = 1, int skip = 0);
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

// What the stand-in effect of a file offers. A file without a declaration offers every parameter name
// except indexed ones ("Light[0]"), so that loops probing for array elements end, and passes by name:
// the first pass name asked for is pass 0, each new one the next; it also begins any pass index below
// 100, making unnamed passes up to it, so code that draws by pass index needs no declaration.
struct EffectDeclaration
{
    std::vector<std::string> indexedParameters; // indexed names it has: "Light[0]", "Light[1]"
    std::vector<std::string> missingParameters; // plain names it lacks
    std::vector<std::string> passes;            // when not empty: technique 0's passes, in order; no others
    std::string compileError;                   // when not empty: creation fails with this compiler text
};
// Declares the effect of every file of that name (the last path component, without regard to case),
// for effects created from now on; a later declaration of the name replaces it.
void DeclareEffect(const std::string& fileName, const EffectDeclaration& declaration);
void ClearEffectDeclarations();

// What an effect holds: the file it was created from, the bytes last set on a parameter (empty when
// nothing was set), the texture set on it (no reference added), and whether Begin or a pass is open.
std::string EffectFile(ID3DXEffect* effect);
std::vector<uint8_t> EffectValue(ID3DXEffect* effect, const std::string& parameter);
IDirect3DBaseTexture9* EffectTexture(ID3DXEffect* effect, const std::string& parameter);
bool EffectBegun(ID3DXEffect* effect);
int EffectPass(ID3DXEffect* effect); // the open pass, or -1

// Back to one default adapter, the default video memory, an empty log, no injected failures and no
// effect declarations.
void Reset();

// Every Direct3D object alive: Direct3D objects, devices, surfaces, textures, fonts, effects, effect
// pools and buffers.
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

// The fixed-function vertex format set last, and the buffer bound to a stream (no reference added;
// null when none) with its offset and stride.
DWORD FVF(IDirect3DDevice9* device);
IDirect3DVertexBuffer9* StreamSource(IDirect3DDevice9* device, UINT stream, UINT* offset = nullptr,
                                     UINT* stride = nullptr);
// The index buffer and the vertex declaration bound (no reference added; null when none).
IDirect3DIndexBuffer9* Indices(IDirect3DDevice9* device);
IDirect3DVertexDeclaration9* VertexDeclaration(IDirect3DDevice9* device);
// The bytes of one vertex of a fixed-function format; 0 for a format the runtime refuses (or 0).
UINT FVFVertexBytes(DWORD fvf);

// Buffer contents, whatever the buffer's lock state; and whether a buffer is still locked.
std::vector<uint8_t> BufferBytes(IDirect3DVertexBuffer9* buffer);
std::vector<uint8_t> BufferBytes(IDirect3DIndexBuffer9* buffer);
bool BufferLocked(IDirect3DVertexBuffer9* buffer);
bool BufferLocked(IDirect3DIndexBuffer9* buffer);
// The elements a declaration was created from, the end element included.
std::vector<D3DVERTEXELEMENT9> DeclarationElements(IDirect3DVertexDeclaration9* declaration);

} // namespace NED3D9Test

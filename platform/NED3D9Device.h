// Inside the headless Direct3D stand-in: the Direct3D object, the recording device, the resource base
// every device object derives from, surfaces with real pixel storage, and the call log. Only platform
// sources include this; the engine sees NED3D9.h and tests NED3D9Test.h.
//
// Lifetimes: the program's references (AddRef/Release) on a resource hold a reference on its device,
// and the device's own references (bound targets, the swap chain) are counted apart and hold nothing.
// So the device outlives every resource the program still holds, the device's last Release frees what
// only the device held, and nothing keeps itself alive through a cycle. Resources inside a container
// (the levels of a texture) forward their references to it.
#pragma once

#include "platform/NED3D9.h"
#include "platform/NED3D9Format.h"
#include "platform/NED3D9Test.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

class NED3D9Device;

// ---- Call log and process-wide settings (NED3D9Log.cpp) ----

NED3D9Test::Value NED3D9Int(int64_t value);
NED3D9Test::Value NED3D9Float(double value);
NED3D9Test::Value NED3D9Ptr(const void* value);
NED3D9Test::Value NED3D9Rect(const RECT* rect); // the rectangle's value, or a null pointer
NED3D9Test::Value NED3D9Text(const char* text);

// One call in progress: checks for an injected failure on entry and logs the call with its result when
// it ends. A method returns call.Return(result) on every path.
class NED3D9Call
{
public:
    NED3D9Call(const void* object, const char* name, std::initializer_list<NED3D9Test::Value> args);
    ~NED3D9Call();
    NED3D9Call(const NED3D9Call&) = delete;
    NED3D9Call& operator=(const NED3D9Call&) = delete;

    bool Injected() const { return m_injected; }
    HRESULT InjectedResult() const { return m_result; }
    void AddArg(NED3D9Test::Value value);
    HRESULT Return(HRESULT result)
    {
        m_result = result;
        return result;
    }

private:
    NED3D9Test::Call m_call;
    bool m_injected = false;
    HRESULT m_result = D3D_OK;
};

std::vector<NED3D9Test::Adapter> NED3D9ConfiguredAdapters();
uint64_t NED3D9ConfiguredVideoMemory();
void NED3D9CountObject(int delta);

// The reference count of the objects that are not device resources: the Direct3D object, devices
// and fonts. The last Release destroys the object.
template<typename Interface>
class NED3D9Counted : public Interface
{
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        if (m_references == 0) return 0; // an extra Release is ignored rather than freeing twice
        if (--m_references > 0) return m_references;
        delete this;
        return 0;
    }

protected:
    NED3D9Counted() { NED3D9CountObject(1); }
    ~NED3D9Counted() override { NED3D9CountObject(-1); }

private:
    ULONG m_references = 1;
};

// ---- Resources ----

class NED3D9Resource
{
public:
    NED3D9Resource(NED3D9Device* device, D3DPOOL pool);
    virtual ~NED3D9Resource();
    NED3D9Resource(const NED3D9Resource&) = delete;
    NED3D9Resource& operator=(const NED3D9Resource&) = delete;

    // The program's references.
    ULONG AddPublic();
    ULONG ReleasePublic();
    // The device's references.
    void AddInternal();
    void ReleaseInternal();
    ULONG PublicCount() const;

    // Sub-resources share the lifetime of their container from then on.
    void SetContainer(NED3D9Resource* container) { m_container = container; }

    NED3D9Device* Device() const { return m_device; }
    D3DPOOL Pool() const { return m_pool; }
    // Bytes of memory the resource's own storage takes; default- and managed-pool resources count
    // against the video memory. A container whose sub-resources register themselves answers 0.
    virtual size_t Bytes() const = 0;

private:
    NED3D9Device* m_device;
    NED3D9Resource* m_container = nullptr;
    D3DPOOL m_pool;
    ULONG m_public = 0;
    ULONG m_internal = 0;
};

class NED3D9Surface final : public IDirect3DSurface9, public NED3D9Resource
{
public:
    NED3D9Surface(NED3D9Device* device, const NED3D9FormatInfo& format, UINT width, UINT height, DWORD usage,
                  D3DPOOL pool, D3DMULTISAMPLE_TYPE multiSample, DWORD multiSampleQuality, bool lockable);

    static NED3D9Surface* From(IDirect3DSurface9* surface) { return static_cast<NED3D9Surface*>(surface); }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    size_t Bytes() const override { return m_bits.size(); }
    const NED3D9FormatInfo& Format() const { return m_format; }
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    DWORD Usage() const { return m_usage; }
    size_t Pitch() const { return m_pitch; }
    bool Locked() const { return m_locked; }
    bool IsDepth() const { return m_format.kind == NED3D9FormatInfo::kDepth; }
    bool HasPixels() const
    {
        return m_format.kind == NED3D9FormatInfo::kColour || m_format.kind == NED3D9FormatInfo::kDepth;
    }
    RECT Bounds() const { return {0, 0, static_cast<LONG>(m_width), static_cast<LONG>(m_height)}; }
    // A swap chain's back buffer is shown on a display without alpha: what a picture of it saves.
    void MarkShown() { m_shown = true; }
    bool Shown() const { return m_shown; }
    uint8_t* Pixel(UINT x, UINT y)
    {
        return m_bits.data() + y * m_pitch + static_cast<size_t>(x) * m_format.bytes;
    }
    const uint8_t* Pixel(UINT x, UINT y) const
    {
        return m_bits.data() + y * m_pitch + static_cast<size_t>(x) * m_format.bytes;
    }
    std::vector<uint8_t>& Bits() { return m_bits; }

    // Pixel work of Clear and StretchRect; the area lies inside the surface.
    void FillColour(const RECT& area, D3DCOLOR color);
    void FillDepthStencil(const RECT& area, bool depth, float z, bool stencil, DWORD stencilValue);
    // Copies `from` (inside source) onto `to` (inside this surface), scaling with the filter.
    void StretchFrom(const NED3D9Surface& source, const RECT& from, const RECT& to,
                     D3DTEXTUREFILTERTYPE filter);

private:
    const NED3D9FormatInfo& m_format;
    bool m_shown = false;
    UINT m_width;
    UINT m_height;
    DWORD m_usage;
    D3DMULTISAMPLE_TYPE m_multiSample;
    DWORD m_multiSampleQuality;
    bool m_lockable;
    bool m_locked = false;
    size_t m_pitch;
    std::vector<uint8_t> m_bits;
};

// ---- Textures ----

// The levels of every face of a texture, face by face, each face from the largest level down. The
// level surfaces forward their references to the texture and die with it.
class NED3D9TextureStorage : public NED3D9Resource
{
public:
    // Levels 0 means the whole chain down to 1 x 1.
    static UINT FullChain(UINT width, UINT height);
    // Bytes of every level of one face.
    static uint64_t FaceBytes(const NED3D9FormatInfo& format, UINT width, UINT height, UINT levels);

    ~NED3D9TextureStorage() override;

    size_t Bytes() const override { return 0; } // the level surfaces count themselves
    UINT Levels() const { return m_levels; }
    NED3D9Surface* Level(UINT face, UINT level) const { return m_surfaces[face * m_levels + level]; }

protected:
    NED3D9TextureStorage(NED3D9Device* device, const NED3D9FormatInfo& format, UINT width, UINT height,
                         UINT levels, UINT faces, DWORD usage, D3DPOOL pool);
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
    HRESULT LevelSurface(UINT face, UINT level, IDirect3DSurface9** surface) const;
    HRESULT LockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) const;
    HRESULT UnlockLevel(UINT face, UINT level) const;

private:
    UINT m_levels;
    std::vector<NED3D9Surface*> m_surfaces;
};

class NED3D9Texture final : public IDirect3DTexture9, public NED3D9TextureStorage
{
public:
    NED3D9Texture(NED3D9Device* device, const NED3D9FormatInfo& format, UINT width, UINT height, UINT levels,
                  DWORD usage, D3DPOOL pool)
        : NED3D9TextureStorage(device, format, width, height, levels, 1, usage, pool)
    {
    }

    static NED3D9Texture* From(IDirect3DTexture9* texture) { return static_cast<NED3D9Texture*>(texture); }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return Levels(); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override
    {
        return LevelSurface(0, level, surface);
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override
    {
        return LockLevel(0, level, lockedRect, rect, flags);
    }
    HRESULT UnlockRect(UINT level) override { return UnlockLevel(0, level); }
};

class NED3D9CubeTexture final : public IDirect3DCubeTexture9, public NED3D9TextureStorage
{
public:
    static constexpr UINT kFaces = 6;

    NED3D9CubeTexture(NED3D9Device* device, const NED3D9FormatInfo& format, UINT edge, UINT levels,
                      DWORD usage, D3DPOOL pool)
        : NED3D9TextureStorage(device, format, edge, edge, levels, kFaces, usage, pool)
    {
    }

    static NED3D9CubeTexture* From(IDirect3DCubeTexture9* texture)
    {
        return static_cast<NED3D9CubeTexture*>(texture);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return Levels(); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
};

// ---- Buffers and vertex declarations (NED3D9Buffer.cpp) ----

// The bytes of a vertex or index buffer, kept so that tests can read back what was written.
class NED3D9Buffer : public NED3D9Resource
{
public:
    NED3D9Buffer(NED3D9Device* device, D3DPOOL pool, DWORD usage, UINT length);

    size_t Bytes() const override { return m_bytes.size(); }
    const std::vector<uint8_t>& Contents() const { return m_bytes; }
    DWORD Usage() const { return m_usage; }
    int LockCount() const { return m_locks; }

protected:
    HRESULT LockRange(const void* object, UINT offset, UINT size, void** data, DWORD flags);
    HRESULT UnlockRange(const void* object);
    HRESULT DeviceOf(IDirect3DDevice9** device) const;

private:
    DWORD m_usage;
    std::vector<uint8_t> m_bytes;
    int m_locks = 0;
};

template<typename Interface>
struct NED3D9BufferKind;
template<>
struct NED3D9BufferKind<IDirect3DVertexBuffer9>
{
    using Desc = D3DVERTEXBUFFER_DESC;
    static constexpr D3DRESOURCETYPE kType = D3DRTYPE_VERTEXBUFFER;
};
template<>
struct NED3D9BufferKind<IDirect3DIndexBuffer9>
{
    using Desc = D3DINDEXBUFFER_DESC;
    static constexpr D3DRESOURCETYPE kType = D3DRTYPE_INDEXBUFFER;
};

// A vertex or index buffer; `format` is a vertex buffer's fixed-function format or an index buffer's
// index format.
template<typename Interface>
class NED3D9BufferOf final : public Interface, public NED3D9Buffer
{
public:
    using Desc = typename NED3D9BufferKind<Interface>::Desc;

    NED3D9BufferOf(NED3D9Device* device, UINT length, DWORD usage, DWORD format, D3DPOOL pool)
        : NED3D9Buffer(device, pool, usage, length), m_format(format)
    {
    }

    static NED3D9BufferOf* From(Interface* buffer) { return static_cast<NED3D9BufferOf*>(buffer); }

    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return DeviceOf(device); }
    D3DRESOURCETYPE GetType() override { return NED3D9BufferKind<Interface>::kType; }
    HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override
    {
        return LockRange(static_cast<Interface*>(this), offsetToLock, sizeToLock, data, flags);
    }
    HRESULT Unlock() override { return UnlockRange(static_cast<Interface*>(this)); }
    HRESULT GetDesc(Desc* desc) override;

private:
    DWORD m_format;
};

using NED3D9VertexBuffer = NED3D9BufferOf<IDirect3DVertexBuffer9>;
using NED3D9IndexBuffer = NED3D9BufferOf<IDirect3DIndexBuffer9>;
template<>
HRESULT NED3D9VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc);
template<>
HRESULT NED3D9IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc);

// Holds a reference on its device, as the fonts do; it takes no video memory and survives a reset.
class NED3D9VertexDeclaration final : public NED3D9Counted<IDirect3DVertexDeclaration9>
{
public:
    NED3D9VertexDeclaration(IDirect3DDevice9* device, std::vector<D3DVERTEXELEMENT9> elements);
    ~NED3D9VertexDeclaration() override;

    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    // The elements with the end element.
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }

private:
    IDirect3DDevice9* m_device;
    std::vector<D3DVERTEXELEMENT9> m_elements;
};

// ---- The Direct3D object ----

class NED3D9Object final : public NED3D9Counted<IDirect3D9>
{
public:
    NED3D9Object();

    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* presentationParameters,
                         IDirect3DDevice9** returnedDevice) override;

    const NED3D9Test::Adapter& AdapterAt(UINT adapter) const { return m_adapters[adapter]; }
    static D3DCAPS9 Caps(UINT adapter, D3DDEVTYPE deviceType);
    // Checks present parameters against the adapter's mode, fills in what the runtime fills in
    // (sizes from the window, buffer count, back-buffer format) and answers D3D_OK or the error.
    HRESULT CompletePresentParameters(UINT adapter, HWND focusWindow,
                                      D3DPRESENT_PARAMETERS* parameters) const;

private:
    std::vector<NED3D9Test::Adapter> m_adapters;
};

// ---- The recording device ----

class NED3D9Device final : public NED3D9Counted<IDirect3DDevice9>
{
public:
    static constexpr DWORD kRenderStateCount = 256;
    static constexpr DWORD kRenderTargetCount = 4;
    static constexpr UINT kMaxSurfaceSize = 8192; // also the largest texture the caps report
    static constexpr UINT kStreamCount = 16;

    // What one stream reads from.
    struct Stream
    {
        NED3D9VertexBuffer* buffer = nullptr; // a device reference
        UINT offset = 0;
        UINT stride = 0;
    };

    NED3D9Device(NED3D9Object* d3d, const D3DDEVICE_CREATION_PARAMETERS& creation,
                 const D3DPRESENT_PARAMETERS& parameters, uint64_t videoMemory);
    ~NED3D9Device() override;

    static NED3D9Device* From(IDirect3DDevice9* device) { return static_cast<NED3D9Device*>(device); }

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentationParameters) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD multisampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                               HANDLE* sharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality, BOOL discard,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT StretchRect(IDirect3DSurface9* sourceSurface, const RECT* sourceRect,
                        IDirect3DSurface9* destSurface, const RECT* destRect,
                        D3DTEXTUREFILTERTYPE filter) override;
    HRESULT SetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9* renderTarget) override;
    HRESULT GetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9** renderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* newZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** zStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** cubeTexture, HANDLE* sharedHandle) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                            UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE primitiveType, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;

    // Resource bookkeeping (NED3D9Resource registers itself).
    void Register(NED3D9Resource* resource) { m_resources.insert(resource); }
    void Unregister(NED3D9Resource* resource) { m_resources.erase(resource); }

    // State for the test controls.
    DWORD RenderStateValue(D3DRENDERSTATETYPE state) const
    {
        return state < kRenderStateCount ? m_renderStates[state] : 0;
    }
    const D3DVIEWPORT9& ViewportValue() const { return m_viewport; }
    const RECT& ScissorValue() const { return m_scissor; }
    D3DMATRIX TransformValue(D3DTRANSFORMSTATETYPE state) const;
    NED3D9Surface* RenderTargetAt(DWORD index) const
    {
        return index < kRenderTargetCount ? m_renderTargets[index] : nullptr;
    }
    NED3D9Surface* DepthStencilValue() const { return m_depthStencil; }
    const D3DPRESENT_PARAMETERS& PresentParametersValue() const { return m_parameters; }
    bool InScene() const { return m_inScene; }
    uint64_t PresentCount() const { return m_presentCount; }
    DWORD FVFValue() const { return m_fvf; }
    const Stream* StreamAt(UINT stream) const { return stream < kStreamCount ? &m_streams[stream] : nullptr; }
    NED3D9IndexBuffer* IndicesValue() const { return m_indices; }
    IDirect3DVertexDeclaration9* DeclarationValue() const { return m_declaration; }
    // A declaration going away is no longer bound.
    void ForgetDeclaration(const IDirect3DVertexDeclaration9* declaration)
    {
        if (m_declaration == declaration) m_declaration = nullptr;
    }
    void SetLost(bool lost);

private:
    enum class Cooperation
    {
        kOk,
        kLost,
        kNotReset,
    };

    bool Pure() const { return (m_creation.BehaviorFlags & D3DCREATE_PUREDEVICE) != 0; }
    void CreateSwapChain();
    void ReleaseSwapChain();
    void ResetState();
    void Bind(NED3D9Surface*& slot, NED3D9Surface* surface);
    void BindStream(UINT stream, NED3D9VertexBuffer* buffer, UINT offset, UINT stride);
    void BindIndices(NED3D9IndexBuffer* buffer);
    void FitViewportAndScissor(const NED3D9Surface& target);
    size_t UsedVideoMemory() const;
    template<typename Interface>
    HRESULT NewBuffer(UINT length, DWORD usage, DWORD format, D3DPOOL pool, Interface** buffer);
    HRESULT NewSurface(const NED3D9FormatInfo& format, UINT width, UINT height, DWORD usage, D3DPOOL pool,
                       D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable,
                       IDirect3DSurface9** surface);
    bool FitsVideoMemory(D3DPOOL pool, uint64_t bytes) const;
    // The checks CreateTexture and CreateCubeTexture share; the format on success, else null.
    const NED3D9FormatInfo* CheckTexture(UINT width, UINT height, UINT* levels, DWORD usage, D3DFORMAT format,
                                         D3DPOOL pool, HANDLE* sharedHandle) const;

    NED3D9Object* m_d3d;
    D3DDEVICE_CREATION_PARAMETERS m_creation;
    D3DPRESENT_PARAMETERS m_parameters;
    uint64_t m_videoMemory;
    std::unordered_set<NED3D9Resource*> m_resources;

    std::vector<NED3D9Surface*> m_backBuffers;
    NED3D9Surface* m_autoDepthStencil = nullptr;
    std::array<NED3D9Surface*, kRenderTargetCount> m_renderTargets = {};
    NED3D9Surface* m_depthStencil = nullptr;

    std::array<DWORD, kRenderStateCount> m_renderStates = {};
    std::map<DWORD, D3DMATRIX> m_transforms;
    D3DVIEWPORT9 m_viewport = {};
    RECT m_scissor = {};
    DWORD m_fvf = 0;
    std::array<Stream, kStreamCount> m_streams = {};
    NED3D9IndexBuffer* m_indices = nullptr;               // a device reference
    IDirect3DVertexDeclaration9* m_declaration = nullptr; // no reference: it forgets itself on release
    bool m_inScene = false;
    uint64_t m_presentCount = 0;
    Cooperation m_cooperation = Cooperation::kOk;
};

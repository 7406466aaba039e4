// The recording device of the headless Direct3D stand-in.
#include "platform/NED3D9Device.h"
#include "platform/NEPlatformTest.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

// Render states are stored as DWORDs, so a float state holds the bit pattern of the float and not
// its converted value.
constexpr DWORD kFloatOne = 0x3F800000;       // 1.0f
constexpr DWORD kFloatSixtyFour = 0x42800000; // 64.0f

// Right and bottom are exclusive. An inverted rectangle counts as empty too, which the results of
// Intersect depend on.
bool Empty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

// Rectangles that do not meet give an inverted result: left 0 to 10 against 20 to 30 yields left
// 20, right 10. Callers must test it with Empty before using it.
RECT Intersect(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// An empty rectangle is never inside, even when its edges lie within the bounds.
bool Inside(const RECT& r, const RECT& bounds)
{
    return !Empty(r) && r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
           r.bottom <= bounds.bottom;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

} // namespace

// The parameters must already be completed: the formats are looked up without a null check and
// ResetState needs at least one back buffer. The swap chain has to exist before ResetState, which
// binds its surfaces.
NED3D9Device::NED3D9Device(NED3D9Object* d3d, const D3DDEVICE_CREATION_PARAMETERS& creation,
                           const D3DPRESENT_PARAMETERS& parameters, uint64_t videoMemory)
    : m_d3d(d3d), m_creation(creation), m_parameters(parameters), m_videoMemory(videoMemory)
{
    // Held until the end of the destructor, as Reset, GetDirect3D and GetDisplayMode go through
    // this object.
    m_d3d->AddRef();
    CreateSwapChain();
    ResetState();
}

// Gives up the bindings first, then the swap chain's own references, and last the Direct3D object.
NED3D9Device::~NED3D9Device()
{
    for (NED3D9Surface*& target : m_renderTargets) Bind(target, nullptr);
    Bind(m_depthStencil, nullptr);
    for (UINT stream = 0; stream < kStreamCount; ++stream) BindStream(stream, nullptr, 0, 0);
    BindIndices(nullptr);
    ReleaseSwapChain();
    m_d3d->Release();
}

// Builds the back buffers and the optional depth surface from m_parameters alone, so Reset must
// store the new parameters before calling it. The old chain must have been released, since buffers
// are appended.
void NED3D9Device::CreateSwapChain()
{
    const NED3D9FormatInfo& colour = *NED3D9FindFormat(m_parameters.BackBufferFormat);
    const bool lockable = (m_parameters.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    for (UINT i = 0; i < m_parameters.BackBufferCount; ++i)
    {
        auto* buffer = new NED3D9Surface(
            this, colour, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, D3DUSAGE_RENDERTARGET,
            D3DPOOL_DEFAULT, m_parameters.MultiSampleType, m_parameters.MultiSampleQuality, lockable);
        // The device's own reference, kept apart from the program's public ones. A back buffer
        // therefore does not block Reset until the program has fetched it.
        buffer->AddInternal();
        buffer->MarkShown();
        m_backBuffers.push_back(buffer);
    }
    if (m_parameters.EnableAutoDepthStencil)
    {
        // Size and multisampling follow the back buffers, so the two can be used together. Only
        // the lockable 16-bit format makes the surface lockable.
        const NED3D9FormatInfo& depth = *NED3D9FindFormat(m_parameters.AutoDepthStencilFormat);
        m_autoDepthStencil =
            new NED3D9Surface(this, depth, m_parameters.BackBufferWidth, m_parameters.BackBufferHeight,
                              D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, m_parameters.MultiSampleType,
                              m_parameters.MultiSampleQuality, depth.format == D3DFMT_D16_LOCKABLE);
        m_autoDepthStencil->AddInternal();
    }
}

// Drops only the chain's own references. Surfaces that are still bound hold another one, which is
// why the destructor and Reset unbind the targets first.
void NED3D9Device::ReleaseSwapChain()
{
    for (NED3D9Surface* buffer : m_backBuffers) buffer->ReleaseInternal();
    m_backBuffers.clear();
    if (m_autoDepthStencil) m_autoDepthStencil->ReleaseInternal();
    // Must go back to null: when the next parameters ask for no automatic depth surface,
    // CreateSwapChain leaves the pointer alone and ResetState binds whatever it holds.
    m_autoDepthStencil = nullptr;
}

// The state a new or reset device starts with, as the real runtime documents it.
void NED3D9Device::ResetState()
{
    // States not listed below start at 0.
    m_renderStates.fill(0);
    // Writes the array directly instead of calling SetRenderState, so the defaults make no call
    // records and cannot be hit by an injected failure.
    auto set = [this](D3DRENDERSTATETYPE state, DWORD value) { m_renderStates[state] = value; };
    set(D3DRS_ZENABLE, m_parameters.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE);
    set(D3DRS_FILLMODE, D3DFILL_SOLID);
    set(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    set(D3DRS_ZWRITEENABLE, TRUE);
    set(D3DRS_LASTPIXEL, TRUE);
    set(D3DRS_SRCBLEND, D3DBLEND_ONE);
    set(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    set(D3DRS_CULLMODE, D3DCULL_CCW);
    set(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    set(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    set(D3DRS_FOGEND, kFloatOne);
    set(D3DRS_FOGDENSITY, kFloatOne);
    set(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    set(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    set(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    set(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    set(D3DRS_STENCILMASK, 0xFFFFFFFF);
    set(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    set(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    set(D3DRS_CLIPPING, TRUE);
    set(D3DRS_LIGHTING, TRUE);
    set(D3DRS_COLORVERTEX, TRUE);
    set(D3DRS_LOCALVIEWER, TRUE);
    set(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    set(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    set(D3DRS_POINTSIZE, kFloatOne);
    set(D3DRS_POINTSIZE_MIN, kFloatOne);
    set(D3DRS_POINTSIZE_MAX, kFloatSixtyFour);
    set(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
    set(D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF);
    set(D3DRS_COLORWRITEENABLE, 0xF);
    set(D3DRS_COLORWRITEENABLE1, 0xF);
    set(D3DRS_COLORWRITEENABLE2, 0xF);
    set(D3DRS_COLORWRITEENABLE3, 0xF);
    set(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    set(D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP);
    set(D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP);
    set(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP);
    set(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    set(D3DRS_BLENDFACTOR, 0xFFFFFFFF);
    set(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    set(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
    set(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);

    // An empty map means identity for each transform, because TransformValue falls back to it.
    m_transforms.clear();
    m_fvf = 0;
    // Unbinding drops the device's references to the program's buffers; one the program has
    // already released is not kept across a reset.
    for (UINT stream = 0; stream < kStreamCount; ++stream) BindStream(stream, nullptr, 0, 0);
    BindIndices(nullptr);
    m_declaration = nullptr;
    // Clears the higher slots as well, so that only target 0 is bound afterwards.
    for (NED3D9Surface*& target : m_renderTargets) Bind(target, nullptr);
    Bind(m_renderTargets[0], m_backBuffers.front());
    // Null when no automatic depth surface was asked for, which leaves depth unbound, in line with
    // the ZENABLE default above.
    Bind(m_depthStencil, m_autoDepthStencil);
    FitViewportAndScissor(*m_backBuffers.front());
    m_inScene = false;
}

// Moves the device's reference in a slot from one surface to another; null on either side is fine.
// Adding before releasing keeps a surface alive when it is bound again to its own slot.
void NED3D9Device::Bind(NED3D9Surface*& slot, NED3D9Surface* surface)
{
    if (surface) surface->AddInternal();
    if (slot) slot->ReleaseInternal();
    slot = surface;
}

// The viewport covers the target with depth 0 to 1, and the scissor covers its bounds. Runs after
// a reset and whenever target 0 changes.
void NED3D9Device::FitViewportAndScissor(const NED3D9Surface& target)
{
    m_viewport = {0, 0, target.Width(), target.Height(), 0.0f, 1.0f};
    m_scissor = target.Bounds();
}

// Added up afresh from the device's resources, so there is no running total to keep in step.
// Managed resources count like default ones; system memory and scratch do not.
size_t NED3D9Device::UsedVideoMemory() const
{
    size_t used = 0;
    for (const NED3D9Resource* resource : m_resources)
        if (resource->Pool() == D3DPOOL_DEFAULT || resource->Pool() == D3DPOOL_MANAGED)
            used += resource->Bytes();
    return used;
}

// A transform that was never set reads as identity.
D3DMATRIX NED3D9Device::TransformValue(D3DTRANSFORMSTATETYPE state) const
{
    auto found = m_transforms.find(state);
    return found == m_transforms.end() ? Identity() : found->second;
}

// Ending the loss does not make the device usable: it goes to kNotReset, and only a successful
// Reset leads back to kOk. Passing false while the device is not lost changes nothing.
void NED3D9Device::SetLost(bool lost)
{
    if (lost)
        m_cooperation = Cooperation::kLost;
    else if (m_cooperation == Cooperation::kLost)
        m_cooperation = Cooperation::kNotReset;
}

// ---- Device ----

HRESULT NED3D9Device::TestCooperativeLevel()
{
    NED3D9Call call(this, "TestCooperativeLevel", {});
    if (call.Injected()) return call.InjectedResult();
    // Tells a caller whether to wait (lost) or to call Reset (not reset).
    switch (m_cooperation)
    {
        case Cooperation::kLost:
            return call.Return(D3DERR_DEVICELOST);
        case Cooperation::kNotReset:
            return call.Return(D3DERR_DEVICENOTRESET);
        default:
            return call.Return(D3D_OK);
    }
}

// The result is a byte count and not an HRESULT, so an injected failure is answered with 0.
UINT NED3D9Device::GetAvailableTextureMem()
{
    NED3D9Call call(this, "GetAvailableTextureMem", {});
    if (call.Injected()) return 0;
    const uint64_t used = UsedVideoMemory();
    // Guards the unsigned subtraction, which would wrap to a huge number if more were in use than
    // the device has.
    uint64_t free = used < m_videoMemory ? m_videoMemory - used : 0;
    // Clears the low 20 bits: 10.5 MB free is answered as 10 MB.
    free &= ~((uint64_t(1) << 20) - 1); // the runtime answers whole megabytes
    // Capped at the largest whole megabyte a UINT can hold, 4095 MB. Without the cap, 8 GB free
    // would be cut to 0 by the cast.
    return static_cast<UINT>(std::min<uint64_t>(free, UINT_MAX & ~((1u << 20) - 1)));
}

HRESULT NED3D9Device::GetDirect3D(IDirect3D9** d3d)
{
    NED3D9Call call(this, "GetDirect3D", {NED3D9Ptr(d3d)});
    if (call.Injected()) return call.InjectedResult();
    if (!d3d) return call.Return(D3DERR_INVALIDCALL);
    // The caller owns this reference and must release it.
    m_d3d->AddRef();
    *d3d = m_d3d;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetDeviceCaps(D3DCAPS9* caps)
{
    NED3D9Call call(this, "GetDeviceCaps", {NED3D9Ptr(caps)});
    if (call.Injected()) return call.InjectedResult();
    if (!caps) return call.Return(D3DERR_INVALIDCALL);
    *caps = NED3D9Object::Caps(m_creation.AdapterOrdinal, m_creation.DeviceType);
    return call.Return(D3D_OK);
}

// A windowed device shows the adapter's mode. A full-screen one answers with its back buffer size
// and format, but takes the refresh rate from the adapter. Only swap chain 0 exists.
HRESULT NED3D9Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode)
{
    NED3D9Call call(this, "GetDisplayMode", {NED3D9Int(swapChain), NED3D9Ptr(mode)});
    if (call.Injected()) return call.InjectedResult();
    if (swapChain != 0 || !mode) return call.Return(D3DERR_INVALIDCALL);
    const D3DDISPLAYMODE& adapterMode = m_d3d->AdapterAt(m_creation.AdapterOrdinal).mode;
    if (m_parameters.Windowed)
        *mode = adapterMode;
    else
        *mode = {m_parameters.BackBufferWidth, m_parameters.BackBufferHeight, adapterMode.RefreshRate,
                 m_parameters.BackBufferFormat};
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters)
{
    NED3D9Call call(this, "GetCreationParameters", {NED3D9Ptr(parameters)});
    if (call.Injected()) return call.InjectedResult();
    if (!parameters) return call.Return(D3DERR_INVALIDCALL);
    *parameters = m_creation;
    return call.Return(D3D_OK);
}

// Checks everything before changing any binding or surface, then rebuilds the swap chain and the
// default state. An injected result returns ahead of all this and leaves the cooperation state as
// it was.
HRESULT NED3D9Device::Reset(D3DPRESENT_PARAMETERS* pp)
{
    NED3D9Call call(this, "Reset", {NED3D9Ptr(pp)});
    if (call.Injected()) return call.InjectedResult();
    if (!pp) return call.Return(D3DERR_INVALIDCALL);
    // A lost device cannot be reset yet; SetLost(false) has to move it to kNotReset first.
    if (m_cooperation == Cooperation::kLost) return call.Return(D3DERR_DEVICELOST);
    // The real runtime cannot reset while the program holds any default-pool resource, the swap
    // chain's surfaces included.
    for (const NED3D9Resource* resource : m_resources)
        if (resource->Pool() == D3DPOOL_DEFAULT && resource->PublicCount() > 0)
        {
            // A refused reset leaves the device unusable: Present fails and TestCooperativeLevel
            // asks for a reset until one succeeds. Resources held only by the device's bindings
            // have no public count and do not get here.
            m_cooperation = Cooperation::kNotReset;
            return call.Return(D3DERR_INVALIDCALL);
        }
    // Completed on a copy, so the caller's struct is unchanged when the parameters are refused.
    D3DPRESENT_PARAMETERS completed = *pp;
    if (HRESULT result =
            m_d3d->CompletePresentParameters(m_creation.AdapterOrdinal, m_creation.hFocusWindow, &completed);
        FAILED(result))
    {
        m_cooperation = Cooperation::kNotReset;
        return call.Return(result);
    }
    *pp = completed;
    // The bindings go before the chain, so that the old surfaces are given up before their
    // replacements are made.
    for (NED3D9Surface*& target : m_renderTargets) Bind(target, nullptr);
    Bind(m_depthStencil, nullptr);
    ReleaseSwapChain();
    // CreateSwapChain and ResetState both read m_parameters, so the order of these three lines
    // matters.
    m_parameters = completed;
    CreateSwapChain();
    ResetState();
    m_cooperation = Cooperation::kOk;
    return call.Return(D3D_OK);
}

// Shows nothing: the rectangles, window and region are only recorded.
HRESULT NED3D9Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                              const RGNDATA* dirtyRegion)
{
    NED3D9Call call(this, "Present",
                    {NED3D9Rect(sourceRect), NED3D9Rect(destRect), NED3D9Ptr(destWindowOverride),
                     NED3D9Ptr(dirtyRegion)});
    // A frame of a fixed frame rate ends with every present, also one that fails.
    NEPlatformTest::FramePresented();
    if (call.Injected()) return call.InjectedResult();
    // Present answers a device waiting for its reset as lost too; only TestCooperativeLevel tells
    // the two apart.
    if (m_cooperation != Cooperation::kOk) return call.Return(D3DERR_DEVICELOST);
    // Counts successful presents only; injected failures and those of a lost device are left out.
    ++m_presentCount;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                                    IDirect3DSurface9** surface)
{
    NED3D9Call call(this, "GetBackBuffer",
                    {NED3D9Int(swapChain), NED3D9Int(backBuffer), NED3D9Int(type), NED3D9Ptr(surface)});
    if (surface) *surface = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!surface || swapChain != 0 || backBuffer >= m_backBuffers.size())
        return call.Return(D3DERR_INVALIDCALL);
    // The program must release this reference before Reset, which refuses while a default-pool
    // surface has a public count. The buffer type is only recorded.
    m_backBuffers[backBuffer]->AddPublic();
    *surface = m_backBuffers[backBuffer];
    return call.Return(D3D_OK);
}

// The common end of the three surface create calls. It returns plain results, which the callers
// pass to their call record, and hands over one public reference on success.
HRESULT NED3D9Device::NewSurface(const NED3D9FormatInfo& format, UINT width, UINT height, DWORD usage,
                                 D3DPOOL pool, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable,
                                 IDirect3DSurface9** surface)
{
    // Limits both sides before the byte size is worked out from them.
    if (width == 0 || height == 0 || width > kMaxSurfaceSize || height > kMaxSurfaceSize)
        return D3DERR_INVALIDCALL;
    if (multiSample > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
    // Checked before the surface is made, so a refusal leaves nothing to undo and *surface stays
    // null from the caller.
    if (!FitsVideoMemory(pool, NED3D9SurfaceBytes(format, width, height))) return D3DERR_OUTOFVIDEOMEMORY;
    auto* created =
        new NED3D9Surface(this, format, width, height, usage, pool, multiSample, quality, lockable);
    created->AddPublic();
    *surface = created;
    return D3D_OK;
}

HRESULT NED3D9Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                         D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                         BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateRenderTarget",
                    {NED3D9Int(width), NED3D9Int(height), NED3D9Int(format), NED3D9Int(multiSample),
                     NED3D9Int(multisampleQuality), NED3D9Int(lockable), NED3D9Ptr(surface),
                     NED3D9Ptr(sharedHandle)});
    if (surface) *surface = nullptr;
    if (call.Injected()) return call.InjectedResult();
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!surface || sharedHandle || !info || !info->renderTarget) return call.Return(D3DERR_INVALIDCALL);
    // A multisampled target is created even when lockable was asked for, but it is not lockable.
    return call.Return(NewSurface(*info, width, height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample,
                                  multisampleQuality, lockable && multiSample == D3DMULTISAMPLE_NONE,
                                  surface));
}

HRESULT NED3D9Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                                BOOL discard, IDirect3DSurface9** surface,
                                                HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateDepthStencilSurface",
                    {NED3D9Int(width), NED3D9Int(height), NED3D9Int(format), NED3D9Int(multiSample),
                     NED3D9Int(multisampleQuality), NED3D9Int(discard), NED3D9Ptr(surface),
                     NED3D9Ptr(sharedHandle)});
    if (surface) *surface = nullptr;
    if (call.Injected()) return call.InjectedResult();
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!surface || sharedHandle || !info || info->kind != NED3D9FormatInfo::kDepth)
        return call.Return(D3DERR_INVALIDCALL);
    // Whether the surface can be locked follows from the format alone; the discard argument is
    // only recorded.
    return call.Return(NewSurface(*info, width, height, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample,
                                  multisampleQuality, format == D3DFMT_D16_LOCKABLE, surface));
}

HRESULT NED3D9Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DSurface9** surface, HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateOffscreenPlainSurface",
                    {NED3D9Int(width), NED3D9Int(height), NED3D9Int(format), NED3D9Int(pool),
                     NED3D9Ptr(surface), NED3D9Ptr(sharedHandle)});
    if (surface) *surface = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // The managed pool is refused here although buffers accept it; scratch is the other way round.
    // Depth formats are left to CreateDepthStencilSurface.
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!surface || sharedHandle || !info || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH ||
        (info->kind != NED3D9FormatInfo::kColour && info->kind != NED3D9FormatInfo::kCompressed))
        return call.Return(D3DERR_INVALIDCALL);
    // Usage 0 is what marks a plain surface later: StretchRect accepts it as a destination.
    return call.Return(NewSurface(*info, width, height, 0, pool, D3DMULTISAMPLE_NONE, 0, true, surface));
}

// Runs all checks before touching a pixel, so a refused copy leaves the destination unchanged.
// Both surfaces must be different, belong to this device and lie in the default pool.
HRESULT NED3D9Device::StretchRect(IDirect3DSurface9* sourceSurface, const RECT* sourceRect,
                                  IDirect3DSurface9* destSurface, const RECT* destRect,
                                  D3DTEXTUREFILTERTYPE filter)
{
    NED3D9Call call(this, "StretchRect",
                    {NED3D9Ptr(sourceSurface), NED3D9Rect(sourceRect), NED3D9Ptr(destSurface),
                     NED3D9Rect(destRect), NED3D9Int(filter)});
    if (call.Injected()) return call.InjectedResult();
    if (!sourceSurface || !destSurface || sourceSurface == destSurface || filter > D3DTEXF_LINEAR)
        return call.Return(D3DERR_INVALIDCALL);
    NED3D9Surface* source = NED3D9Surface::From(sourceSurface);
    NED3D9Surface* dest = NED3D9Surface::From(destSurface);
    if (source->Device() != this || dest->Device() != this) return call.Return(D3DERR_INVALIDCALL);
    if (source->Pool() != D3DPOOL_DEFAULT || dest->Pool() != D3DPOOL_DEFAULT)
        return call.Return(D3DERR_INVALIDCALL);
    if (source->Locked() || dest->Locked() || !source->HasPixels() || !dest->HasPixels())
        return call.Return(D3DERR_INVALIDCALL);
    // A null rectangle means the whole surface.
    const RECT from = sourceRect ? *sourceRect : source->Bounds();
    const RECT to = destRect ? *destRect : dest->Bounds();
    // Inside also refuses empty and inverted rectangles, so a mirrored copy cannot be asked for.
    if (!Inside(from, source->Bounds()) || !Inside(to, dest->Bounds()))
        return call.Return(D3DERR_INVALIDCALL);

    // One depth surface is enough to enter this branch, so a copy between depth and colour is
    // refused. Formats are compared by address: both surfaces must refer to the same format entry.
    if (source->IsDepth() || dest->IsDepth())
    {
        // Depth copies are whole-surface, same-format, unscaled and outside a scene.
        if (!source->IsDepth() || !dest->IsDepth() || &source->Format() != &dest->Format() || m_inScene ||
            !SameRect(from, source->Bounds()) || !SameRect(to, dest->Bounds()) || !SameRect(from, to))
            return call.Return(D3DERR_INVALIDCALL);
    }
    else if (!(dest->Usage() & D3DUSAGE_RENDERTARGET) && dest->Usage() != 0)
        return call.Return(D3DERR_INVALIDCALL); // only render targets and plain surfaces take a copy
    dest->StretchFrom(*source, from, to, filter);
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9* renderTarget)
{
    NED3D9Call call(this, "SetRenderTarget", {NED3D9Int(renderTargetIndex), NED3D9Ptr(renderTarget)});
    if (call.Injected()) return call.InjectedResult();
    // Target 0 can be replaced but not removed. SetViewport depends on this, as it uses target 0
    // without a null check. Higher slots take null to unbind.
    if (renderTargetIndex >= kRenderTargetCount || (renderTargetIndex == 0 && !renderTarget))
        return call.Return(D3DERR_INVALIDCALL);
    NED3D9Surface* surface = NED3D9Surface::From(renderTarget);
    if (surface && (surface->Device() != this || !(surface->Usage() & D3DUSAGE_RENDERTARGET)))
        return call.Return(D3DERR_INVALIDCALL);
    Bind(m_renderTargets[renderTargetIndex], surface);
    // Setting target 0 discards the current viewport and scissor, even when the same surface is
    // set again, so a caller must set its own afterwards.
    if (renderTargetIndex == 0) FitViewportAndScissor(*surface);
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9** renderTarget)
{
    NED3D9Call call(this, "GetRenderTarget", {NED3D9Int(renderTargetIndex), NED3D9Ptr(renderTarget)});
    if (renderTarget) *renderTarget = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!renderTarget || renderTargetIndex >= kRenderTargetCount) return call.Return(D3DERR_INVALIDCALL);
    NED3D9Surface* surface = m_renderTargets[renderTargetIndex];
    // An empty slot is D3DERR_NOTFOUND, apart from the invalid call for a bad index or pointer.
    if (!surface) return call.Return(D3DERR_NOTFOUND);
    surface->AddPublic();
    *renderTarget = surface;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetDepthStencilSurface(IDirect3DSurface9* newZStencil)
{
    NED3D9Call call(this, "SetDepthStencilSurface", {NED3D9Ptr(newZStencil)});
    if (call.Injected()) return call.InjectedResult();
    NED3D9Surface* surface = NED3D9Surface::From(newZStencil);
    // Null is valid and unbinds the depth surface, after which Clear refuses the depth and stencil
    // flags.
    if (surface && (surface->Device() != this || !(surface->Usage() & D3DUSAGE_DEPTHSTENCIL)))
        return call.Return(D3DERR_INVALIDCALL);
    Bind(m_depthStencil, surface);
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetDepthStencilSurface(IDirect3DSurface9** zStencilSurface)
{
    NED3D9Call call(this, "GetDepthStencilSurface", {NED3D9Ptr(zStencilSurface)});
    if (zStencilSurface) *zStencilSurface = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!zStencilSurface) return call.Return(D3DERR_INVALIDCALL);
    if (!m_depthStencil) return call.Return(D3DERR_NOTFOUND);
    // The public reference belongs to the caller, on top of the one the binding holds.
    m_depthStencil->AddPublic();
    *zStencilSurface = m_depthStencil;
    return call.Return(D3D_OK);
}

// Scenes do not nest: a second begin before the end is refused. The flag lets the draw calls
// through and blocks depth copies in StretchRect.
HRESULT NED3D9Device::BeginScene()
{
    NED3D9Call call(this, "BeginScene", {});
    if (call.Injected()) return call.InjectedResult();
    if (m_inScene) return call.Return(D3DERR_INVALIDCALL);
    m_inScene = true;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::EndScene()
{
    NED3D9Call call(this, "EndScene", {});
    if (call.Injected()) return call.InjectedResult();
    // Needs an open scene. A reset closes one too, so an EndScene after it fails.
    if (!m_inScene) return call.Return(D3DERR_INVALIDCALL);
    m_inScene = false;
    return call.Return(D3D_OK);
}

// Fills each requested rectangle, cut to the viewport, to the scissor when that is enabled, and to
// each surface. All argument checks come before the first fill.
HRESULT NED3D9Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                            DWORD stencil)
{
    NED3D9Call call(this, "Clear",
                    {NED3D9Int(count), NED3D9Ptr(rects), NED3D9Int(flags), NED3D9Int(color), NED3D9Float(z),
                     NED3D9Int(stencil)});
    // A count without rectangles clears everything, as the real runtime lets it.
    if (!rects) count = 0;
    std::vector<RECT> pieces;
    // Each rectangle is added to the call record before the injected result is looked at, so a
    // failing call shows them as well.
    for (DWORD i = 0; i < count; ++i)
    {
        pieces.push_back({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
        call.AddArg(NED3D9Rect(&pieces.back()));
    }
    if (call.Injected()) return call.InjectedResult();

    const DWORD known = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    if (flags == 0 || (flags & ~known)) return call.Return(D3DERR_INVALIDCALL);
    const bool depth = flags & D3DCLEAR_ZBUFFER, stencilToo = flags & D3DCLEAR_STENCIL;
    // Depth and stencil need a bound surface, stencil also a format that has it. A refused flag
    // fails the whole call, including the colour part.
    if ((depth || stencilToo) && !m_depthStencil) return call.Return(D3DERR_INVALIDCALL);
    if (stencilToo && !m_depthStencil->Format().HasStencil()) return call.Return(D3DERR_INVALIDCALL);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (depth && !(z >= 0.0f && z <= 1.0f)) return call.Return(D3DERR_INVALIDCALL);

    // The viewport as edges: X 10 and width 100 give left 10 and right 110.
    RECT area = {static_cast<LONG>(m_viewport.X), static_cast<LONG>(m_viewport.Y),
                 static_cast<LONG>(m_viewport.X + m_viewport.Width),
                 static_cast<LONG>(m_viewport.Y + m_viewport.Height)};
    if (m_renderStates[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, m_scissor);
    // Tested before clipping, so "no rectangles" means the whole area. Given rectangles that all
    // lie outside it become empty and clear nothing.
    if (pieces.empty())
        pieces.push_back(area);
    else
        for (RECT& piece : pieces) piece = Intersect(piece, area);

    for (const RECT& piece : pieces)
    {
        if (Empty(piece)) continue;
        if (flags & D3DCLEAR_TARGET)
            for (NED3D9Surface* target : m_renderTargets)
                if (target && target->HasPixels())
                {
                    // Clipped for each target separately, since the viewport is checked against
                    // target 0 only and others may be smaller.
                    const RECT clipped = Intersect(piece, target->Bounds());
                    if (!Empty(clipped)) target->FillColour(clipped, color);
                }
        if (depth || stencilToo)
        {
            // The depth surface may also differ in size from target 0.
            const RECT clipped = Intersect(piece, m_depthStencil->Bounds());
            // Both flags are passed on, so that clearing depth alone can leave the stencil as it
            // is, and the reverse.
            if (!Empty(clipped)) m_depthStencil->FillDepthStencil(clipped, depth, z, stencilToo, stencil);
        }
    }
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    NED3D9Call call(this, "SetTransform", {NED3D9Int(state), NED3D9Ptr(matrix)});
    if (call.Injected()) return call.InjectedResult();
    if (!matrix) return call.Return(D3DERR_INVALIDCALL);
    // Overwrites or adds the entry for this state; the matrix is copied.
    m_transforms[state] = *matrix;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    NED3D9Call call(this, "GetTransform", {NED3D9Int(state), NED3D9Ptr(matrix)});
    if (call.Injected()) return call.InjectedResult();
    // Like the other state getters below, refused when Pure() holds. The test controls read the
    // same values without this check.
    if (!matrix || Pure()) return call.Return(D3DERR_INVALIDCALL);
    *matrix = TransformValue(state);
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetViewport(const D3DVIEWPORT9* viewport)
{
    NED3D9Call call(this, "SetViewport", {NED3D9Ptr(viewport)});
    // Records the viewport's fields after the pointer, in the order X, Y, width, height, MinZ,
    // MaxZ, and before an injected result can end the call.
    if (viewport)
        for (double value : {double(viewport->X), double(viewport->Y), double(viewport->Width),
                             double(viewport->Height), double(viewport->MinZ), double(viewport->MaxZ)})
            call.AddArg(NED3D9Float(value));
    if (call.Injected()) return call.InjectedResult();
    if (!viewport) return call.Return(D3DERR_INVALIDCALL);
    // The viewport must lie inside render target 0.
    const NED3D9Surface* target = m_renderTargets[0];
    // Summed in 64 bits: X 0xFFFFFFFF with width 2 would wrap to 1 in 32 bits and seem to fit.
    if (uint64_t(viewport->X) + viewport->Width > target->Width() ||
        uint64_t(viewport->Y) + viewport->Height > target->Height())
        return call.Return(D3DERR_INVALIDCALL);
    m_viewport = *viewport;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetViewport(D3DVIEWPORT9* viewport)
{
    NED3D9Call call(this, "GetViewport", {NED3D9Ptr(viewport)});
    if (call.Injected()) return call.InjectedResult();
    if (!viewport || Pure()) return call.Return(D3DERR_INVALIDCALL);
    *viewport = m_viewport;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    NED3D9Call call(this, "SetRenderState", {NED3D9Int(state), NED3D9Int(value)});
    if (call.Injected()) return call.InjectedResult();
    // The array's bound. States below it are stored whether or not they have a default.
    if (state >= kRenderStateCount) return call.Return(D3DERR_INVALIDCALL);
    m_renderStates[state] = value;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    NED3D9Call call(this, "GetRenderState", {NED3D9Int(state), NED3D9Ptr(value)});
    if (call.Injected()) return call.InjectedResult();
    if (!value || state >= kRenderStateCount || Pure()) return call.Return(D3DERR_INVALIDCALL);
    *value = m_renderStates[state];
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetScissorRect(const RECT* rect)
{
    NED3D9Call call(this, "SetScissorRect", {NED3D9Rect(rect)});
    if (call.Injected()) return call.InjectedResult();
    if (!rect) return call.Return(D3DERR_INVALIDCALL);
    // Stored as given. It takes effect in Clear once D3DRS_SCISSORTESTENABLE is set.
    m_scissor = *rect;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::GetScissorRect(RECT* rect)
{
    NED3D9Call call(this, "GetScissorRect", {NED3D9Ptr(rect)});
    if (call.Injected()) return call.InjectedResult();
    if (!rect || Pure()) return call.Return(D3DERR_INVALIDCALL);
    *rect = m_scissor;
    return call.Return(D3D_OK);
}

// Recorded and checked like DrawIndexedPrimitive, but with no buffer to measure against: the start
// vertex is not compared with the bound streams.
HRESULT NED3D9Device::DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount)
{
    NED3D9Call call(this, "DrawPrimitive",
                    {NED3D9Int(primitiveType), NED3D9Int(startVertex), NED3D9Int(primitiveCount)});
    if (call.Injected()) return call.InjectedResult();
    if (!m_inScene || primitiveCount == 0 || primitiveType < D3DPT_POINTLIST ||
        primitiveType > D3DPT_TRIANGLEFAN)
        return call.Return(D3DERR_INVALIDCALL);
    return call.Return(D3D_OK);
}

// ---- Test controls over device state and pixels ----

namespace NED3D9Test
{

// This and the following controls read the device directly, without a call record, so a test's
// questions do not mix with the calls it checks.
DWORD RenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state)
{
    return NED3D9Device::From(device)->RenderStateValue(state);
}

D3DVIEWPORT9 Viewport(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->ViewportValue();
}

RECT ScissorRect(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->ScissorValue();
}

D3DMATRIX Transform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE state)
{
    return NED3D9Device::From(device)->TransformValue(state);
}

IDirect3DSurface9* RenderTarget(IDirect3DDevice9* device, DWORD index)
{
    return NED3D9Device::From(device)->RenderTargetAt(index);
}

IDirect3DSurface9* DepthStencil(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->DepthStencilValue();
}

D3DPRESENT_PARAMETERS PresentParameters(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->PresentParametersValue();
}

bool InScene(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->InScene();
}

uint64_t PresentCount(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->PresentCount();
}

// Release returns the count that is left, so adding one and taking it back gives the present count
// without changing it. The object must not be null.
ULONG ReferenceCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Drives the lost-device sequence: true, then false, then a Reset by the program.
void SetDeviceLost(IDirect3DDevice9* device, bool lost)
{
    NED3D9Device::From(device)->SetLost(lost);
}

namespace
{

// The pixel at (x, y) of a surface of that kind, or null.
const uint8_t* PixelOf(IDirect3DSurface9* surface, UINT x, UINT y, NED3D9FormatInfo::Kind kind)
{
    NED3D9Surface* s = NED3D9Surface::From(surface);
    // The kind must match, so that depth bytes are not decoded as colour or the reverse.
    // Coordinates are checked against the size before the address is taken.
    if (!s || s->Format().kind != kind || x >= s->Width() || y >= s->Height()) return nullptr;
    return s->Pixel(x, y);
}

} // namespace

// Decodes to four floats and packs them as a D3DCOLOR. A missing pixel gives 0, the same as
// transparent black.
D3DCOLOR ReadColor(IDirect3DSurface9* surface, UINT x, UINT y)
{
    const uint8_t* pixel = PixelOf(surface, x, y, NED3D9FormatInfo::kColour);
    if (!pixel) return 0;
    float rgba[4];
    NED3D9DecodePixel(NED3D9Surface::From(surface)->Format(), pixel, rgba);
    return NED3D9FloatsToColor(rgba);
}

void WriteColor(IDirect3DSurface9* surface, UINT x, UINT y, D3DCOLOR color)
{
    // Used only as a check here, since PixelOf gives read-only bytes; the writable address is
    // taken below. Writes outside the surface or to another kind do nothing.
    if (!PixelOf(surface, x, y, NED3D9FormatInfo::kColour)) return;
    NED3D9Surface* s = NED3D9Surface::From(surface);
    float rgba[4];
    NED3D9ColorToFloats(color, rgba);
    NED3D9EncodePixel(s->Format(), rgba, s->Pixel(x, y));
}

// Returns the first decoded channel without packing it into a D3DCOLOR, so values that eight bits
// cannot hold are kept.
float ReadFloat(IDirect3DSurface9* surface, UINT x, UINT y)
{
    const uint8_t* pixel = PixelOf(surface, x, y, NED3D9FormatInfo::kColour);
    if (!pixel) return 0.0f;
    float rgba[4];
    NED3D9DecodePixel(NED3D9Surface::From(surface)->Format(), pixel, rgba);
    return rgba[0];
}

// A pixel that cannot be read gives 0, which is also a valid depth.
float ReadDepth(IDirect3DSurface9* surface, UINT x, UINT y)
{
    const uint8_t* pixel = PixelOf(surface, x, y, NED3D9FormatInfo::kDepth);
    return pixel ? NED3D9DecodeDepth(NED3D9Surface::From(surface)->Format(), pixel) : 0.0f;
}

// Shares the depth kind with ReadDepth, because depth and stencil lie in the same pixel.
DWORD ReadStencil(IDirect3DSurface9* surface, UINT x, UINT y)
{
    const uint8_t* pixel = PixelOf(surface, x, y, NED3D9FormatInfo::kDepth);
    return pixel ? NED3D9DecodeStencil(NED3D9Surface::From(surface)->Format(), pixel) : 0;
}

} // namespace NED3D9Test

// The Direct3D object of the headless stand-in: adapters as tests configure them, capabilities of a
// shader-model-3 card, format checks, and device creation with the runtime's checks of the present
// parameters.
#include "platform/NED3D9Device.h"

#include <cstring>

namespace
{

// Lists the formats an adapter can scan out. CheckDeviceType and CheckDeviceFormat test the
// adapter format against it, separately from the back buffer test, so a format may pass one and
// fail the other.
bool DisplayFormat(D3DFORMAT format)
{
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ||
           format == D3DFMT_A2R10G10B10;
}

// A format that NED3D9FindFormat does not know gives null and counts as unsuitable, so callers
// need no check of their own.
bool BackBufferFormat(D3DFORMAT format)
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    return info && info->backBuffer;
}

// Fills a fixed character array and cuts text that is too long: with a size of 4, "abcdef" becomes
// "abc". The size must be at least 1, since the last byte is always written.
void CopyText(char* destination, size_t size, const std::string& text)
{
    std::strncpy(destination, text.c_str(), size - 1);
    // strncpy leaves out the terminator when the text fills the space it was given, so it is set
    // by hand.
    destination[size - 1] = '\0';
}

} // namespace

// No interface exists yet, so the call is logged with a null object. Callers see only null on
// failure; the reason goes to the log, as D3DERR_INVALIDCALL for a wrong SDK version.
IDirect3D9* Direct3DCreate9(UINT sdkVersion)
{
    NED3D9Call call(nullptr, "Direct3DCreate9", {NED3D9Int(sdkVersion)});
    if (call.Injected()) return nullptr;
    if (sdkVersion != D3D_SDK_VERSION)
    {
        call.Return(D3DERR_INVALIDCALL);
        return nullptr;
    }
    return new NED3D9Object();
}

// The adapters are taken once, here, so changing the test configuration later does not alter an
// object that already exists.
NED3D9Object::NED3D9Object() : m_adapters(NED3D9ConfiguredAdapters()) {}

UINT NED3D9Object::GetAdapterCount()
{
    NED3D9Call call(this, "GetAdapterCount", {});
    if (call.Injected()) return 0;
    return static_cast<UINT>(m_adapters.size());
}

// Index and pointer are checked before anything is written, so a refused call leaves the caller's
// structure as it was.
HRESULT NED3D9Object::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier)
{
    NED3D9Call call(this, "GetAdapterIdentifier",
                    {NED3D9Int(adapter), NED3D9Int(flags), NED3D9Ptr(identifier)});
    if (call.Injected()) return call.InjectedResult();
    if (adapter >= m_adapters.size() || !identifier) return call.Return(D3DERR_INVALIDCALL);
    const NED3D9Test::Adapter& source = m_adapters[adapter];
    // Clearing first gives the fields not set below a defined value of zero.
    std::memset(identifier, 0, sizeof *identifier);
    CopyText(identifier->Driver, sizeof identifier->Driver, source.driver);
    CopyText(identifier->Description, sizeof identifier->Description, source.description);
    CopyText(identifier->DeviceName, sizeof identifier->DeviceName, source.deviceName);
    identifier->DriverVersion.QuadPart = 0x0009000000000001ll;
    identifier->VendorId = source.vendorId;
    identifier->DeviceId = source.deviceId;
    // The rest of the GUID stays zero from the memset, so two adapters differ in this field by
    // their ordinal even when configured alike.
    identifier->DeviceIdentifier.Data1 = adapter;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Object::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    NED3D9Call call(this, "GetAdapterDisplayMode", {NED3D9Int(adapter), NED3D9Ptr(mode)});
    if (call.Injected()) return call.InjectedResult();
    if (adapter >= m_adapters.size() || !mode) return call.Return(D3DERR_INVALIDCALL);
    *mode = m_adapters[adapter].mode;
    return call.Return(D3D_OK);
}

// A bad adapter index is an invalid call, while a combination the card cannot show is
// D3DERR_NOTAVAILABLE. Tests that compare results depend on that difference.
HRESULT NED3D9Object::CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                      D3DFORMAT backBufferFormat, BOOL windowed)
{
    NED3D9Call call(this, "CheckDeviceType",
                    {NED3D9Int(adapter), NED3D9Int(deviceType), NED3D9Int(adapterFormat),
                     NED3D9Int(backBufferFormat), NED3D9Int(windowed)});
    if (call.Injected()) return call.InjectedResult();
    if (adapter >= m_adapters.size()) return call.Return(D3DERR_INVALIDCALL);
    if (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF) return call.Return(D3DERR_NOTAVAILABLE);
    if (!DisplayFormat(adapterFormat)) return call.Return(D3DERR_NOTAVAILABLE);
    // An unknown back buffer format stands for the desktop's own format, which is accepted only in
    // a window; CompletePresentParameters fills it in the same way. A named format must be usable
    // as a back buffer in either mode.
    if (backBufferFormat == D3DFMT_UNKNOWN ? !windowed : !BackBufferFormat(backBufferFormat))
        return call.Return(D3DERR_NOTAVAILABLE);
    return call.Return(D3D_OK);
}

// Answers from the kind of the checked format: each kind allows certain resource types and usages,
// and anything else is D3DERR_NOTAVAILABLE.
HRESULT NED3D9Object::CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                        DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat)
{
    NED3D9Call call(this, "CheckDeviceFormat",
                    {NED3D9Int(adapter), NED3D9Int(deviceType), NED3D9Int(adapterFormat), NED3D9Int(usage),
                     NED3D9Int(resourceType), NED3D9Int(checkFormat)});
    if (call.Injected()) return call.InjectedResult();
    if (adapter >= m_adapters.size()) return call.Return(D3DERR_INVALIDCALL);
    const NED3D9FormatInfo* info = NED3D9FindFormat(checkFormat);
    if (!info || !DisplayFormat(adapterFormat)) return call.Return(D3DERR_NOTAVAILABLE);
    bool supported;
    switch (info->kind)
    {
        case NED3D9FormatInfo::kColour:
            // Plain colour formats suit any resource but buffers. Asking for render target usage
            // also needs the format's renderTarget flag; without that usage the flag is not looked
            // at.
            supported = resourceType != D3DRTYPE_VERTEXBUFFER && resourceType != D3DRTYPE_INDEXBUFFER &&
                        !(usage & D3DUSAGE_DEPTHSTENCIL) &&
                        (!(usage & D3DUSAGE_RENDERTARGET) || info->renderTarget);
            break;
        case NED3D9FormatInfo::kDepth:
            // Depth formats exist only as surfaces here, in line with CheckTexture, which refuses
            // them for textures.
            supported = resourceType == D3DRTYPE_SURFACE && !(usage & D3DUSAGE_RENDERTARGET);
            break;
        case NED3D9FormatInfo::kCompressed:
            // Block-compressed formats can be stored and sampled but never drawn into, so either
            // target usage rules them out.
            supported = (resourceType == D3DRTYPE_SURFACE || resourceType == D3DRTYPE_TEXTURE ||
                         resourceType == D3DRTYPE_CUBETEXTURE) &&
                        !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
            break;
        default:
            // Any remaining kind is usable for index buffers alone.
            supported = resourceType == D3DRTYPE_INDEXBUFFER;
            break;
    }
    return call.Return(supported ? D3D_OK : D3DERR_NOTAVAILABLE);
}

// Builds the capabilities without checking its arguments; GetDeviceCaps validates the adapter and
// device type before calling it.
D3DCAPS9 NED3D9Object::Caps(UINT adapter, D3DDEVTYPE deviceType)
{
    // Zero initialisation makes every capability not named below read as absent.
    D3DCAPS9 caps = {};
    caps.DeviceType = deviceType;
    caps.AdapterOrdinal = adapter;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                                 D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                                 D3DPRESENT_INTERVAL_FOUR;
    // The same limit is enforced by CheckTexture and CompletePresentParameters, so the reported
    // size and the accepted size cannot drift apart.
    caps.MaxTextureWidth = NED3D9Device::kMaxSurfaceSize;
    caps.MaxTextureHeight = NED3D9Device::kMaxSurfaceSize;
    caps.MaxTextureAspectRatio = NED3D9Device::kMaxSurfaceSize;
    caps.MaxAnisotropy = 16;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 6;
    caps.MaxPointSize = 8192.0f;
    caps.MaxPrimitiveCount = 0x555555;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 255;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = NED3D9Device::kRenderTargetCount;
    caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                                 D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    return caps;
}

HRESULT NED3D9Object::GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps)
{
    NED3D9Call call(this, "GetDeviceCaps", {NED3D9Int(adapter), NED3D9Int(deviceType), NED3D9Ptr(caps)});
    if (call.Injected()) return call.InjectedResult();
    if (adapter >= m_adapters.size() || !caps) return call.Return(D3DERR_INVALIDCALL);
    if (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF) return call.Return(D3DERR_NOTAVAILABLE);
    *caps = Caps(adapter, deviceType);
    return call.Return(D3D_OK);
}

// Checks the present parameters and fills in the values the caller left to the runtime. The
// adapter index must already be valid. It writes to pp as it goes and may still fail afterwards,
// so CreateDevice passes a copy.
HRESULT NED3D9Object::CompletePresentParameters(UINT adapter, HWND focusWindow,
                                                D3DPRESENT_PARAMETERS* pp) const
{
    const D3DDISPLAYMODE& mode = m_adapters[adapter].mode;
    // The device window wins over the focus window; with neither, the window is null and IsWindow
    // refuses it.
    HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focusWindow;
    if (!IsWindow(window)) return D3DERR_INVALIDCALL;
    if (pp->BackBufferCount > 3) return D3DERR_INVALIDCALL;
    if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // Copy swaps work with a single back buffer. A count of 0 passes here and becomes 1 at the
    // end.
    if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
    if (pp->MultiSampleType > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
    // Multisampling is allowed only with the discard swap effect.
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE && pp->SwapEffect != D3DSWAPEFFECT_DISCARD)
        return D3DERR_INVALIDCALL;
    if (pp->EnableAutoDepthStencil)
    {
        // The depth format is examined only when an automatic depth buffer is requested; otherwise
        // the field may hold anything.
        const NED3D9FormatInfo* depth = NED3D9FindFormat(pp->AutoDepthStencilFormat);
        if (!depth || depth->kind != NED3D9FormatInfo::kDepth) return D3DERR_INVALIDCALL;
    }

    const UINT interval = pp->PresentationInterval;
    if (pp->Windowed)
    {
        // A windowed device has no refresh rate of its own and shows at most once per refresh.
        if (pp->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
        if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
            interval != D3DPRESENT_INTERVAL_IMMEDIATE)
            return D3DERR_INVALIDCALL;
        // The desktop format replaces an unknown one before the shared back buffer check further
        // down, which therefore tests the real format.
        if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = mode.Format;
        if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0)
        {
            // Each missing dimension is taken from the client area on its own, so a given width
            // survives a missing height. A minimised or empty window would give 0, so 1 is used
            // instead. The rectangle starts zeroed, so a failed GetClientRect also ends at 1.
            RECT client = {};
            GetClientRect(window, &client);
            if (pp->BackBufferWidth == 0)
                pp->BackBufferWidth = client.right > 0 ? static_cast<UINT>(client.right) : 1;
            if (pp->BackBufferHeight == 0)
                pp->BackBufferHeight = client.bottom > 0 ? static_cast<UINT>(client.bottom) : 1;
        }
    }
    else
    {
        // Fullscreen has no client area to borrow a size from, so both dimensions must be given.
        if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) return D3DERR_INVALIDCALL;
        if (pp->BackBufferWidth > mode.Width || pp->BackBufferHeight > mode.Height) return D3DERR_INVALIDCALL;
        // A rate of 0 leaves the choice to the runtime; any other must equal the adapter's single
        // mode.
        if (pp->FullScreen_RefreshRateInHz != 0 && pp->FullScreen_RefreshRateInHz != mode.RefreshRate)
            return D3DERR_INVALIDCALL;
        // Apart from the default and immediate values, exactly one of the low four bits must be
        // set. 4 passes because 4 & 3 is 0; 3 fails because 3 & 2 is 2; 16 fails the mask.
        if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_IMMEDIATE &&
            (interval & ~0xFu || (interval & (interval - 1))))
            return D3DERR_INVALIDCALL;
    }
    // These checks come after both branches because a windowed device may only now have its format
    // and size.
    if (!BackBufferFormat(pp->BackBufferFormat)) return D3DERR_INVALIDCALL;
    if (pp->BackBufferWidth > NED3D9Device::kMaxSurfaceSize ||
        pp->BackBufferHeight > NED3D9Device::kMaxSurfaceSize)
        return D3DERR_INVALIDCALL;
    if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
    if (!pp->hDeviceWindow) pp->hDeviceWindow = window;
    return D3D_OK;
}

// Validates everything before creating the device, so a failure leaves no device behind and the
// present parameters untouched.
HRESULT NED3D9Object::CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                   D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** returnedDevice)
{
    NED3D9Call call(this, "CreateDevice",
                    {NED3D9Int(adapter), NED3D9Int(deviceType), NED3D9Ptr(focusWindow),
                     NED3D9Int(behaviorFlags), NED3D9Ptr(pp), NED3D9Ptr(returnedDevice)});
    // Cleared before the injected failure is considered, so every failing path leaves null behind.
    if (returnedDevice) *returnedDevice = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!pp || !returnedDevice || adapter >= m_adapters.size()) return call.Return(D3DERR_INVALIDCALL);
    if (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF) return call.Return(D3DERR_NOTAVAILABLE);

    const DWORD processing =
        behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one vertex processing mode must be chosen; none, or two combined, matches no single
    // flag and is refused.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_HARDWARE_VERTEXPROCESSING && processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return call.Return(D3DERR_INVALIDCALL);
    if ((behaviorFlags & D3DCREATE_PUREDEVICE) && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING)
        return call.Return(D3DERR_INVALIDCALL);

    // Work is done on a copy, and the caller's structure is updated only on success, when it
    // receives the completed sizes, format, count and window.
    D3DPRESENT_PARAMETERS completed = *pp;
    if (HRESULT result = CompletePresentParameters(adapter, focusWindow, &completed); FAILED(result))
        return call.Return(result);
    *pp = completed;

    D3DDEVICE_CREATION_PARAMETERS creation = {adapter, deviceType, focusWindow, behaviorFlags};
    *returnedDevice = new NED3D9Device(this, creation, completed, NED3D9ConfiguredVideoMemory());
    return call.Return(D3D_OK);
}

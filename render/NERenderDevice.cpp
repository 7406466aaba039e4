/*
 * Keeps the one process-wide device record and takes it from creation to release. Create stores
 * the record with its size; the Direct3D object has to be put into it before Start, which uses
 * that object to choose an adapter and make the device. Release and Destroy work on the
 * process-wide pointer, so neither needs a record passed in.
 */
#include "render/NERenderDevice.h"

#include "engine/NEShell.h"

#include <cstring>

namespace
{

NERenderDevice* g_renderDevice = nullptr;

struct RenderStateValue
{
    D3DRENDERSTATETYPE state;
    DWORD value;
};

// The device's state after its start, set in this order: back faces culled, no fixed-function
// lighting, depth on, scissor on, blending off with ordinary alpha-blend factors already chosen.
constexpr RenderStateValue kInitialStates[] = {
    {D3DRS_CULLMODE, D3DCULL_CW},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_COLORVERTEX, FALSE},
    {D3DRS_SCISSORTESTENABLE, TRUE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_MULTISAMPLEANTIALIAS, FALSE},
};

} // namespace

NERenderDevice* NERenderDevice::Create(int width, int height)
{
    g_renderDevice = new NERenderDevice();
    g_renderDevice->width = width;
    g_renderDevice->height = height;
    return g_renderDevice;
}

NERenderDevice* NERenderDevice::Instance()
{
    return g_renderDevice;
}

D3DPRESENT_PARAMETERS NERenderDevice::PresentParameters(bool windowed, HWND window) const
{
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = static_cast<UINT>(width);
    parameters.BackBufferHeight = static_cast<UINT>(height);
    parameters.BackBufferFormat = D3DFMT_A8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.MultiSampleQuality = 0;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = windowed ? TRUE : FALSE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24X8;
    parameters.Flags = 0;
    // Windowed frames are shown at once; full screen waits for the display's refresh.
    parameters.FullScreen_RefreshRateInHz = windowed ? 0 : kFullScreenRefreshRate;
    parameters.PresentationInterval = windowed ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
    return parameters;
}

int NERenderDevice::FindReferenceAdapter(IDirect3D9* d3d)
{
    // The match is exact, and the lowest-numbered adapter with a listed name wins.
    for (UINT adapter = 0; adapter < d3d->GetAdapterCount(); ++adapter)
    {
        D3DADAPTER_IDENTIFIER9 identifier;
        // Zeroed first, so that a failed query leaves a blank description to compare and not stray
        // stack bytes.
        std::memset(&identifier, 0, sizeof identifier);
        d3d->GetAdapterIdentifier(adapter, 0, &identifier);
        for (const char* name : kReferenceAdapters)
            if (std::strcmp(identifier.Description, name) == 0) return static_cast<int>(adapter);
    }
    return -1;
}

bool NERenderDevice::Start(bool windowed)
{
    D3DPRESENT_PARAMETERS parameters = PresentParameters(windowed, g_hWnd);
    // A profiling adapter other than the first runs the reference device on itself.
    const int reference = FindReferenceAdapter(d3d);
    // The search gives -1 when nothing matches, so -1 and 0 both take the hardware branch, while 1
    // creates the reference device on adapter 1.
    const HRESULT result = reference > 0 ? d3d->CreateDevice(static_cast<UINT>(reference), D3DDEVTYPE_REF,
                                                             g_hWnd, kBehaviour, &parameters, &device)
                                         : d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_hWnd,
                                                             kBehaviour, &parameters, &device);
    if (result != S_OK)
    {
        MessageBoxA(nullptr, "ERROR", "Could not start D3D!", MB_OK);
        return false;
    }

    for (const RenderStateValue& initial : kInitialStates)
        device->SetRenderState(initial.state, initial.value);
    // The scissor test was just switched on, so the rectangle must cover the whole back buffer or
    // drawing is cut off: 1280 by 720 gives left 0, top 0, right 1280, bottom 720.
    const RECT scissor = {0, 0, width, height};
    device->SetScissorRect(&scissor);

    D3DXFONT_DESCA description = {};
    description.Height = 16;
    description.CharSet = DEFAULT_CHARSET;
    std::strcpy(description.FaceName, "Verdana");
    D3DXCreateFontIndirectA(device, &description, &font);

    // A camera set before the start is dropped here; until a new one is set, NERenderManager finds
    // nothing visible.
    camera = nullptr;
    return true;
}

bool NERenderDevice::Release()
{
    if (!g_renderDevice) return false;
    // The font holds a reference on the device and the device one on the Direct3D object, so they
    // go in that order. Each pointer is nulled, so a second call releases nothing and still
    // returns true.
    NEReleaseInterface(g_renderDevice->font);
    NEReleaseInterface(g_renderDevice->device);
    NEReleaseInterface(g_renderDevice->d3d);
    return true;
}

void NERenderDevice::Destroy()
{
    Release();
    // Without a record this deletes null, which does nothing, so Destroy may be repeated.
    delete g_renderDevice;
    g_renderDevice = nullptr;
}

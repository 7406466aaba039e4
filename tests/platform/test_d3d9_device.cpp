/*
 * Checks the test platform's Direct3D 9 from device creation to single pixels. Tests act through
 * the ordinary interfaces and then read states, pixels, object counts and the call log through
 * NED3D9Test, which also answers where the device itself refuses, as a pure device does for its
 * states. Settings such as adapters, video memory and injected failures are shared between tests,
 * so they are made before the device they should affect and reset around each test. Pixel tests
 * work on a small back buffer whose contents can be written out as text.
 */
#include "platform/NED3D9.h"
#include "platform/NED3D9Test.h"
#include "platform/NED3DX.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Leaves the creation of the device to the tests, since several must first change the adapters,
// the video memory or the next result. A device declared in a test body is destroyed before
// TearDown runs, so its objects are gone when the count is compared.
class D3D9Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reset comes before the count, so each test starts from the default settings. Tests rely
        // on this: one leaves an empty adapter list behind, on which no later device could be
        // created.
        NED3D9Test::Reset();
        m_baseline = NED3D9Test::LiveObjects();
    }
    void TearDown() override
    {
        EXPECT_EQ(NED3D9Test::LiveObjects(), m_baseline) << "a Direct3D object outlived its test";
        NED3D9Test::Reset();
    }

    int m_baseline = 0;
};

// Makes a render target that cannot be locked and hands the caller its one reference, which the
// caller must release. The check is an EXPECT because a fatal assertion is not allowed in a
// function that returns a value.
IDirect3DSurface9* NewTarget(IDirect3DDevice9* device, UINT width, UINT height,
                             D3DFORMAT format = D3DFMT_A8R8G8B8)
{
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(
        device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &surface, nullptr),
        D3D_OK);
    return surface;
}

// ---- The Direct3D object and device creation ----

TEST_F(D3D9Test, AdaptersComeFromTheTestConfiguration)
{
    // The two adapters differ in name and mode, so an answer for the wrong index would show.
    NED3D9Test::Adapter first, second;
    first.description = "Primary Display";
    second.description = "NVIDIA PerfHUD";
    second.mode = {1280, 1024, 75, D3DFMT_X8R8G8B8};
    NED3D9Test::SetAdapters({first, second});

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(d3d->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER9 identifier;
    ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &identifier), D3D_OK);
    EXPECT_STREQ(identifier.Description, "NVIDIA PerfHUD");
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &identifier), D3D_OK);
    EXPECT_STREQ(identifier.Description, "Primary Display");
    // With two adapters the valid indices are 0 and 1, and 2 is the first one refused.
    EXPECT_EQ(d3d->GetAdapterIdentifier(2, 0, &identifier), D3DERR_INVALIDCALL);

    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_EQ(mode.RefreshRate, 75u);

    D3DCAPS9 caps;
    // The answer must repeat the adapter and device type asked for. Index 1 and the reference type
    // are used because neither is the usual 0 and HAL.
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_REF, &caps), D3D_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(caps.AdapterOrdinal, 1u);
    EXPECT_GE(caps.NumSimultaneousRTs, 4u);
    EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 3u);
    d3d->Release();

    // An empty list leaves no adapter to create a device on.
    NED3D9Test::SetAdapters({});
    NETestDevice none;
    // The helper's Direct3D object exists even though its device could not be created, so it can
    // still be asked for the adapter count.
    EXPECT_EQ(none.D3D()->GetAdapterCount(), 0u);
    EXPECT_EQ(none.Result(), D3DERR_INVALIDCALL);
    EXPECT_EQ(none.Device(), nullptr);
}

TEST_F(D3D9Test, CreationIsLoggedAndFailuresCanBeInjected)
{
    // The version must match the one in the headers, D3D_SDK_VERSION, which is 32; any mismatch
    // gives null instead of an object.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    NED3D9Test::InjectFailure("Direct3DCreate9", E_FAIL);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);

    // This waits for CreateDevice, so the refused helper still gets its Direct3D object. The
    // failure is then used up and the second helper succeeds.
    NED3D9Test::InjectFailure("CreateDevice", D3DERR_NOTAVAILABLE);
    {
        NETestDevice refused;
        EXPECT_EQ(refused.Result(), D3DERR_NOTAVAILABLE);
        EXPECT_EQ(refused.Device(), nullptr);
    }
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);

    const auto creates = NED3D9Test::CallsNamed("CreateDevice");
    // Both attempts are logged, the refused one first. The arguments are the adapter, the device
    // type, the focus window and the behaviour flags, counted from 0.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].result, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(creates[1].result, D3D_OK);
    EXPECT_EQ(creates[1].Int(0), D3DADAPTER_DEFAULT);
    EXPECT_EQ(creates[1].Int(1), D3DDEVTYPE_HAL);
    EXPECT_EQ(creates[1].Pointer(2), device.Window());
    // The helper's default behaviour: hardware vertex processing (0x40) together with the pure
    // device flag (0x10).
    EXPECT_EQ(creates[1].Int(3), 0x50);
    EXPECT_EQ(creates[1].object, device.D3D());
}

TEST_F(D3D9Test, PresentParametersAreCheckedAndCompleted)
{
    // One window of 320 by 200 serves all the cases and must outlive the devices made on it. Its
    // size matters again at the end, where the device takes its back buffer size from it.
    HWND window = NETestDevice::CreateTestWindow(320, 200);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);

    struct Case
    {
        const char* what;
        // Alters a valid set of arguments before the device is created. This is a plain function
        // pointer, so the lambdas in the table cannot capture anything.
        void (*change)(D3DPRESENT_PARAMETERS&, DWORD&, HWND&);
        HRESULT expected;
    };
    // Each row starts from arguments that work. Windowed mode must leave the refresh rate at 0,
    // and full screen accepts 60 but not 85. Exactly one kind of vertex processing has to be
    // chosen, and a pure device cannot go with the software kind.
    const Case cases[] = {
        {"engine windowed", [](D3DPRESENT_PARAMETERS&, DWORD&, HWND&) {}, D3D_OK},
        {"engine full screen",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&)
         {
             p.Windowed = FALSE;
             p.FullScreen_RefreshRateInHz = 60;
             p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
         },
         D3D_OK},
        {"windowed with a refresh rate",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&) { p.FullScreen_RefreshRateInHz = 60; },
         D3DERR_INVALIDCALL},
        {"full screen at an unknown rate",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&)
         {
             p.Windowed = FALSE;
             p.FullScreen_RefreshRateInHz = 85;
         },
         D3DERR_INVALIDCALL},
        {"no window",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND& focus)
         {
             // Both handles have to go for this to fail, because a device without a window of its
             // own falls back on the focus window, as the last part of this test shows.
             p.hDeviceWindow = nullptr;
             focus = nullptr;
         },
         D3DERR_INVALIDCALL},
        {"colour as depth format",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; },
         D3DERR_INVALIDCALL},
        {"depth as back-buffer format",
         [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&) { p.BackBufferFormat = D3DFMT_D24X8; },
         D3DERR_INVALIDCALL},
        {"four back buffers", [](D3DPRESENT_PARAMETERS& p, DWORD&, HWND&) { p.BackBufferCount = 4; },
         D3DERR_INVALIDCALL},
        {"pure software device",
         [](D3DPRESENT_PARAMETERS&, DWORD& flags, HWND&)
         { flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE; },
         D3DERR_INVALIDCALL},
        {"no vertex processing",
         [](D3DPRESENT_PARAMETERS&, DWORD& flags, HWND&) { flags = D3DCREATE_PUREDEVICE; },
         D3DERR_INVALIDCALL},
        {"two vertex processings",
         [](D3DPRESENT_PARAMETERS&, DWORD& flags, HWND&)
         { flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING; },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases)
    {
        NETestDevice::Options options;
        options.width = 320;
        options.height = 200;
        // Built anew for every case, since device creation writes completed values back into the
        // structure and the case before has changed it.
        D3DPRESENT_PARAMETERS parameters = NETestDevice::ParametersFor(options, window);
        DWORD flags = options.behaviour;
        HWND focus = window;
        c.change(parameters, flags, focus);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focus, flags, &parameters, &device),
                  c.expected)
            << c.what;
        EXPECT_EQ(device != nullptr, c.expected == D3D_OK) << c.what;
        // Released at once, so no case runs beside the device of an earlier one and nothing is
        // left for TearDown to count.
        if (device) device->Release();
    }

    // A windowed device without sizes takes the window's client area, and one back buffer at least.
    D3DPRESENT_PARAMETERS parameters = {};
    // Everything else stays zero and has to be filled in: the size becomes 320 by 200, the count
    // goes from 0 to 1, the format becomes that of the display, and the device window becomes the
    // focus window.
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                &device),
              D3D_OK);
    EXPECT_EQ(parameters.BackBufferWidth, 320u);
    EXPECT_EQ(parameters.BackBufferHeight, 200u);
    EXPECT_EQ(parameters.BackBufferCount, 1u);
    EXPECT_EQ(parameters.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(parameters.hDeviceWindow, window);
    D3DDEVICE_CREATION_PARAMETERS creation;
    ASSERT_EQ(device->GetCreationParameters(&creation), D3D_OK);
    EXPECT_EQ(creation.DeviceType, D3DDEVTYPE_REF);
    // The device keeps the completed values and not the zeros that were passed in.
    EXPECT_EQ(NED3D9Test::PresentParameters(device).BackBufferWidth, 320u);
    // Without a depth buffer the depth test starts off.
    EXPECT_EQ(NED3D9Test::RenderState(device, D3DRS_ZENABLE), D3DZB_FALSE);
    device->Release();
    d3d->Release();
    DestroyWindow(window);
}

TEST_F(D3D9Test, CheckDeviceFormatKnowsWhatEachFormatMayBe)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    struct Case
    {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // Compressed formats can be textures but not render targets, and a colour format cannot serve
    // as depth. The four-character code in the last row is a format this adapter does not know, so
    // it is reported as not available and not as an invalid call.
    const Case cases[] = {
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(MAKEFOURCC('A', 'T', 'I', '2')), D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format),
                  c.expected)
            << c.format;
    // Alpha is allowed in the back buffer but not in the display format. Swapping just the display
    // format to one with alpha turns the answer into not available.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, TRUE),
              D3DERR_NOTAVAILABLE);
    d3d->Release();
}

// ---- States ----

TEST_F(D3D9Test, RenderStatesAreKeptAndLoggedInOrder)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    // The documented defaults of a new device.
    EXPECT_EQ(NED3D9Test::RenderState(device.Device(), D3DRS_ZENABLE), D3DZB_TRUE);
    EXPECT_EQ(NED3D9Test::RenderState(device.Device(), D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(NED3D9Test::RenderState(device.Device(), D3DRS_LIGHTING), TRUE);
    EXPECT_EQ(NED3D9Test::RenderState(device.Device(), D3DRS_SCISSORTESTENABLE), FALSE);
    // The four low bits stand for the four channels, so 0xF means that all of them are written.
    EXPECT_EQ(NED3D9Test::RenderState(device.Device(), D3DRS_COLORWRITEENABLE), 0xFu);

    // Drops the calls made while creating the device, so that entry i of the log belongs to row i
    // of the table below.
    NED3D9Test::ClearCalls();
    // Some rows, such as depth testing on, set the value the state already has. They must be
    // logged like the rest: the log records calls, not changes.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRS_CULLMODE, D3DCULL_CW},
                                                           {D3DRS_LIGHTING, FALSE},
                                                           {D3DRS_ZENABLE, D3DZB_TRUE},
                                                           {D3DRS_ZWRITEENABLE, TRUE},
                                                           {D3DRS_COLORVERTEX, FALSE},
                                                           {D3DRS_SCISSORTESTENABLE, TRUE},
                                                           {D3DRS_ALPHABLENDENABLE, FALSE},
                                                           {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                           {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                           {D3DRS_MULTISAMPLEANTIALIAS, FALSE},
                                                           {D3DRS_BLENDOPALPHA, D3DBLENDOP_MAX}};
    for (const auto& [state, value] : states) EXPECT_EQ(device->SetRenderState(state, value), D3D_OK);
    // No render state has this number. The call is refused but still logged, which accounts for
    // the one extra entry expected below.
    EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(256), 1), D3DERR_INVALIDCALL);

    const auto calls = NED3D9Test::Calls();
    ASSERT_EQ(calls.size(), std::size(states) + 1);
    for (size_t i = 0; i < std::size(states); ++i)
    {
        EXPECT_EQ(calls[i].name, "SetRenderState");
        EXPECT_EQ(calls[i].object, device.Device());
        EXPECT_EQ(calls[i].Int(0), states[i].first);
        EXPECT_EQ(calls[i].Int(1), states[i].second);
        EXPECT_EQ(NED3D9Test::RenderState(device.Device(), states[i].first), states[i].second);
    }
    // The log line names the state but prints its value as a plain number; 2 is D3DCULL_CW.
    EXPECT_EQ(calls[0].Line(), "SetRenderState(D3DRS_CULLMODE, 2) = D3D_OK");
    EXPECT_EQ(calls.back().result, D3DERR_INVALIDCALL);

    // A pure device keeps its states to itself, as the real runtime does.
    DWORD value = 0;
    EXPECT_EQ(device->GetRenderState(D3DRS_CULLMODE, &value), D3DERR_INVALIDCALL);
    D3DVIEWPORT9 viewport;
    EXPECT_EQ(device->GetViewport(&viewport), D3DERR_INVALIDCALL);

    NETestDevice::Options plain;
    // Leaves out the pure device flag, and with that the device answers the Get calls that the
    // first one refused.
    plain.behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    NETestDevice other(plain);
    ASSERT_EQ(other->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL), D3D_OK);
    ASSERT_EQ(other->GetRenderState(D3DRS_ZFUNC, &value), D3D_OK);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCMP_EQUAL));
    // A rectangle is left, top, right, bottom, so the right edge read back is 3.
    RECT scissor = {1, 2, 3, 4}, read = {};
    ASSERT_EQ(other->SetScissorRect(&scissor), D3D_OK);
    ASSERT_EQ(other->GetScissorRect(&read), D3D_OK);
    EXPECT_EQ(read.right, 3);
    D3DMATRIX world = {};
    // Twos on the diagonal tell the stored matrix from the identity that an unset transform
    // returns.
    world._11 = world._22 = world._33 = world._44 = 2.0f;
    ASSERT_EQ(other->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    D3DMATRIX readWorld = {};
    ASSERT_EQ(other->GetTransform(D3DTS_WORLD, &readWorld), D3D_OK);
    EXPECT_EQ(readWorld._22, 2.0f);
    EXPECT_EQ(NED3D9Test::Transform(other.Device(), D3DTS_VIEW)._11, 1.0f); // identity until set
}

TEST_F(D3D9Test, RenderTargetZeroResetsViewportAndScissor)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    IDirect3DDevice9* d = device.Device();
    D3DVIEWPORT9 viewport = NED3D9Test::Viewport(d);
    // The helper's back buffer is 64 by 48 by default, and a new device starts with a viewport
    // that covers all of it.
    EXPECT_EQ(viewport.Width, 64u);
    EXPECT_EQ(viewport.Height, 48u);
    EXPECT_EQ(viewport.MaxZ, 1.0f);

    IDirect3DSurface9* target = NewTarget(d, 128, 128);
    // At 100 by 90 this is too large for the back buffer but fits the 128 by 128 target, so the
    // same call fails now and succeeds after the target is bound.
    D3DVIEWPORT9 small = {0, 0, 100, 90, 0.0f, 1.0f};
    EXPECT_EQ(d->SetViewport(&small), D3DERR_INVALIDCALL) << "larger than the back buffer";
    ASSERT_EQ(d->SetRenderTarget(0, target), D3D_OK);
    // Binding slot 0 sets both the viewport and the scissor rectangle to the whole new target,
    // whatever they were before.
    EXPECT_EQ(NED3D9Test::Viewport(d).Width, 128u);
    EXPECT_EQ(NED3D9Test::ScissorRect(d).bottom, 128);
    EXPECT_EQ(d->SetViewport(&small), D3D_OK);
    EXPECT_EQ(NED3D9Test::Viewport(d).Height, 90u);

    // Other slots leave the viewport; slot 0 cannot be emptied; slot 4 does not exist.
    IDirect3DSurface9* second = NewTarget(d, 32, 32);
    ASSERT_EQ(d->SetRenderTarget(1, second), D3D_OK);
    // Still the 100 set by hand. Had slot 1 touched the viewport, this would read 32.
    EXPECT_EQ(NED3D9Test::Viewport(d).Width, 100u);
    EXPECT_EQ(d->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetRenderTarget(4, second), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetRenderTarget(1, nullptr), D3D_OK);

    IDirect3DSurface9* depth = nullptr;
    // The reference gained here keeps the depth surface alive after it is unbound further down,
    // and is given back at the end of the test.
    ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(d->SetRenderTarget(2, depth), D3DERR_INVALIDCALL) << "a depth surface is no render target";
    EXPECT_EQ(d->SetDepthStencilSurface(target), D3DERR_INVALIDCALL) << "a render target is no depth surface";
    ASSERT_EQ(d->SetDepthStencilSurface(nullptr), D3D_OK);
    // Starts out pointing at a real surface, so the null read afterwards must have been written by
    // the failing call.
    IDirect3DSurface9* none = depth;
    EXPECT_EQ(d->GetDepthStencilSurface(&none), D3DERR_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    // Slot 3 exists but holds nothing, which is reported as not found. That differs from slot 4,
    // where the number itself is invalid.
    EXPECT_EQ(d->GetRenderTarget(3, &none), D3DERR_NOTFOUND);

    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(d->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
    // Binding the back buffer again brings the viewport back to 64 and takes the test's own target
    // out of slot 0, so the release below is its last.
    ASSERT_EQ(d->SetRenderTarget(0, back), D3D_OK);
    EXPECT_EQ(NED3D9Test::Viewport(d).Width, 64u);
    for (IDirect3DSurface9* s : {target, second, depth, back}) s->Release();
}

TEST_F(D3D9Test, ScenesNestOnceAndPresentCounts)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    // There is no scene to end yet. Scenes do not nest either, so a second BeginScene is refused
    // while the first is open.
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_TRUE(NED3D9Test::InScene(device.Device()));
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(NED3D9Test::PresentCount(device.Device()), 2u);

    // A lost device stays lost until found, then waits for a reset.
    NED3D9Test::SetDeviceLost(device.Device(), true);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Reset does not work while the device is lost. It first has to be found again, and until a
    // reset succeeds it reports that it still needs one.
    EXPECT_EQ(device->Reset(&device.Parameters()), D3DERR_DEVICELOST);
    NED3D9Test::SetDeviceLost(device.Device(), false);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device->Reset(&device.Parameters()), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // Still 2: the present on the lost device did not count, and the reset did not set the count
    // back to zero.
    EXPECT_EQ(NED3D9Test::PresentCount(device.Device()), 2u);
}

// At a fixed frame rate every present, also a failed one, ends a frame of exactly that length on the
// clock; without one, presents leave the clock alone.
TEST_F(D3D9Test, PresentsMoveTheClockOnAFrameAtAFixedFrameRate)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    // Reads the clock through the same call the program uses, so the test sees what the program
    // would see.
    const auto counter = []
    {
        LARGE_INTEGER value;
        QueryPerformanceCounter(&value);
        return value.QuadPart;
    };
    const int64_t frequency = NEPlatformTest::CounterFrequency();
    for (const double rate : {60.0, 30.0, 1000.0, 7.5})
    {
        NEPlatformTest::SetFrameRate(rate);
        NEPlatformTest::SetCounter(0);
        EXPECT_EQ(counter(), 0) << "the clock waits for the frame's present";
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Rounding is done for one frame and then doubled, because each present moves the clock by
        // a whole number of counts. At 10,000,000 counts a second and 60 frames, one frame is
        // 166,667 counts and two are 333,334, while rounding the pair at once would give 333,333.
        const int64_t twoFrames = 2 * std::llround(double(frequency) / rate);
        EXPECT_EQ(counter(), twoFrames) << rate;
        // frequency / 1000 is the number of counts in a millisecond, and the tick count drops the
        // part left over. With the same figures, 333,334 / 10,000 gives 33.
        EXPECT_EQ(GetTickCount(), DWORD(twoFrames / (frequency / 1000))) << rate;
    }
    NED3D9Test::SetDeviceLost(device.Device(), true);
    int64_t start = counter();
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The last rate of the loop, 7.5, is still in force, and one frame at that rate lasts 1 / 7.5
    // = 2 / 15 of a second. The clock moves by this much although the present failed.
    EXPECT_EQ(counter() - start, frequency * 2 / 15);
    NED3D9Test::SetDeviceLost(device.Device(), false);

    NEPlatformTest::SetFrameRate(0.0);
    // With the frame rate off the clock is held by hand, so any movement seen below could come
    // only from the reset or the present.
    NEPlatformTest::DriveClock(true);
    start = counter();
    // The device was lost and found again above, so it needs this reset before a present can
    // succeed.
    ASSERT_EQ(device->Reset(&device.Parameters()), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(counter(), start);
    NEPlatformTest::DriveClock(false);
}

// ---- Lifetimes ----

TEST_F(D3D9Test, ReferencesKeepTheDeviceAliveAndResetWaitsForThem)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    IDirect3DDevice9* d = device.Device();
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReferenceCount(back), 1u);
    // One reference is the helper's and the other comes from the back buffer the test holds. The
    // device's own use of the back buffer is not counted, which is why the surface reads 1 and not
    // 2.
    EXPECT_EQ(NED3D9Test::ReferenceCount(d), 2u) << "a held surface holds its device";

    device.Parameters().BackBufferWidth = 32;
    device.Parameters().BackBufferHeight = 16;
    // A failed reset has an effect of its own: the device then reports that it must be reset,
    // though it was never lost. Releasing the surface is what lets the next attempt pass.
    EXPECT_EQ(d->Reset(&device.Parameters()), D3DERR_INVALIDCALL) << "the back buffer is still held";
    EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    back->Release();

    // Moves a state away from its default so that the successful reset can be seen to restore it.
    ASSERT_EQ(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(d->Reset(&device.Parameters()), D3D_OK);
    EXPECT_EQ(NED3D9Test::RenderState(d, D3DRS_CULLMODE), D3DCULL_CCW) << "reset restores the defaults";
    ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    // The back buffer was made anew in the size now asked for, 32 by 16, and the viewport follows
    // it.
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(NED3D9Test::Viewport(d).Width, 32u);
    back->Release();

    // A render target that the program let go of lives while bound, and dies with the device.
    IDirect3DSurface9* target = NewTarget(d, 16, 16);
    // Slot 1 is used because it can be emptied again; slot 0 always needs a target.
    ASSERT_EQ(d->SetRenderTarget(1, target), D3D_OK);
    const int live = NED3D9Test::LiveObjects();
    // The count returned is the program's share and reaches 0, yet the object stays: being bound
    // keeps it alive without showing in that number. Emptying the slot then destroys it.
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(NED3D9Test::LiveObjects(), live);
    EXPECT_EQ(NED3D9Test::RenderTarget(d, 1), target);
    ASSERT_EQ(d->SetRenderTarget(1, nullptr), D3D_OK);
    EXPECT_EQ(NED3D9Test::LiveObjects(), live - 1);
}

TEST_F(D3D9Test, VideoMemoryShrinksWithDefaultPoolSurfaces)
{
    // Has to come before the device is created, as the budget is measured on that device from its
    // first call on.
    NED3D9Test::SetVideoMemory(64ull << 20);
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    const UINT before = device->GetAvailableTextureMem();
    // The amount is reported in whole megabytes, which lets the checks below work with exact
    // differences.
    EXPECT_EQ(before % (1u << 20), 0u);
    EXPECT_LT(before, 64u << 20) << "the swap chain takes its share";

    IDirect3DSurface9* big = NewTarget(device.Device(), 1024, 1024); // 4 MB
    EXPECT_EQ(device->GetAvailableTextureMem(), before - (4u << 20));
    IDirect3DSurface9* tooBig = nullptr;
    // 4096 * 4096 pixels of four bytes are 64 MB, the whole of the memory, while the swap chain
    // and the first target already use a part of it.
    EXPECT_EQ(device->CreateRenderTarget(4096, 4096, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &tooBig,
                                         nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(tooBig, nullptr);
    IDirect3DSurface9* system = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(2048, 2048, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr),
        D3D_OK);
    EXPECT_EQ(device->GetAvailableTextureMem(), before - (4u << 20)) << "system memory is not video memory";
    system->Release();
    big->Release();
    // Releasing the target gives its 4 MB back in full, so the figure is exactly the one from the
    // start.
    EXPECT_EQ(device->GetAvailableTextureMem(), before);
    // The four queries themselves are logged: at the start, after the target, after the system
    // surface and after the releases.
    EXPECT_EQ(NED3D9Test::CallsNamed("GetAvailableTextureMem").size(), 4u);
}

TEST_F(D3D9Test, OnlyLockableSurfacesLock)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    IDirect3DDevice9* d = device.Device();
    // Made without the lockable flag, so the lock below is refused. The next surface passes TRUE
    // for it.
    IDirect3DSurface9* target = NewTarget(d, 8, 8);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);

    IDirect3DSurface9* lockable = nullptr;
    ASSERT_EQ(d->CreateRenderTarget(8, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &lockable, nullptr),
              D3D_OK);
    RECT area = {2, 1, 4, 3};
    ASSERT_EQ(lockable->LockRect(&locked, &area, D3DLOCK_READONLY), D3D_OK);
    // The pitch is that of the full surface, 8 pixels of 4 bytes, and not of the locked part. The
    // pointer, however, starts at the corner of the area, column 2 and row 1.
    EXPECT_EQ(locked.Pitch, 32);
    // The refused second lock has to leave the structure as it was, for the next statement still
    // writes through the address from the first.
    EXPECT_EQ(lockable->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "already locked";
    static_cast<uint32_t*>(locked.pBits)[0] = 0x00123456;
    ASSERT_EQ(lockable->UnlockRect(), D3D_OK);
    EXPECT_EQ(lockable->UnlockRect(), D3DERR_INVALIDCALL);
    EXPECT_EQ(NED3D9Test::ReadColor(lockable, 2, 1), 0xFF123456u) << "an X format reads opaque";
    // The right edge of 9 lies past the width of 8. Such an area is refused, not clipped.
    RECT outside = {6, 0, 9, 1};
    EXPECT_EQ(lockable->LockRect(&locked, &outside, 0), D3DERR_INVALIDCALL);

    IDirect3DSurface9* depth = nullptr;
    // The depth surface the device made for itself has a format that cannot be locked.
    ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(depth->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);

    IDirect3DSurface9* plain = nullptr;
    // DXT1 stores a block of 4 by 4 pixels in 8 bytes, so this surface is a single block and its
    // pitch counts a row of blocks, not of pixels.
    ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_DXT1, D3DPOOL_SCRATCH, &plain, nullptr), D3D_OK);
    ASSERT_EQ(plain->LockRect(&locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 8) << "one row of 4x4 blocks";
    plain->UnlockRect();
    for (IDirect3DSurface9* s : {target, lockable, depth, plain}) s->Release();
}

// ---- Pixels ----

class D3D9PixelTest : public D3D9Test
{
protected:
    // The base goes first so that its count is taken before the device exists. The back buffer of
    // 8 by 6 is small enough to write out in the tests, and the depth format carries a stencil for
    // the clear and copy tests.
    void SetUp() override
    {
        D3D9Test::SetUp();
        NETestDevice::Options options;
        options.width = 8;
        options.height = 6;
        options.depthFormat = D3DFMT_D24S8;
        m_device = std::make_unique<NETestDevice>(options);
        ASSERT_EQ(m_device->Result(), D3D_OK);
        d = m_device->Device();
        ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
    }
    // Surfaces go first because each holds the device, then the device, and last the base, whose
    // count needs both gone. The pointers are tested for null because SetUp may have stopped at a
    // failed assertion before it set them.
    void TearDown() override
    {
        for (IDirect3DSurface9* s : {back, depth})
            if (s) s->Release();
        m_device.reset();
        D3D9Test::TearDown();
    }

    // The surface as rows of characters: '.' for the first colour, '#' for the second, '?' otherwise.
    static std::vector<std::string> Picture(IDirect3DSurface9* surface, D3DCOLOR blank, D3DCOLOR ink)
    {
        // The size comes from the surface, so the picture has one string for each row, top row
        // first, and one character for each pixel.
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        std::vector<std::string> rows;
        for (UINT y = 0; y < desc.Height; ++y)
        {
            std::string row;
            for (UINT x = 0; x < desc.Width; ++x)
            {
                const D3DCOLOR c = NED3D9Test::ReadColor(surface, x, y);
                // Colours must match exactly, alpha included. A pixel that is off by one step
                // shows as '?', so a failed comparison tells a wrong colour from a wrong place.
                row += c == blank ? '.' : c == ink ? '#' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

    std::unique_ptr<NETestDevice> m_device;
    // Borrowed from the helper above and not counted, so it is not released in TearDown. The two
    // surfaces below are references the fixture owns.
    IDirect3DDevice9* d = nullptr;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* depth = nullptr;
};

TEST_F(D3D9PixelTest, ClearFillsTargetsDepthAndStencil)
{
    ASSERT_EQ(
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x80102030, 0.25f, 7),
        D3D_OK);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 0, 0), 0x80102030u);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 7, 5), 0x80102030u);
    // The tolerance leaves room for rounding to the 24-bit depth format, whose steps are about
    // 6e-8.
    EXPECT_NEAR(NED3D9Test::ReadDepth(depth, 3, 3), 0.25f, 1e-6f);
    EXPECT_EQ(NED3D9Test::ReadStencil(depth, 3, 3), 7u);

    // Depth alone keeps the stencil; the colour stays.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReadDepth(depth, 3, 3), 1.0f);
    EXPECT_EQ(NED3D9Test::ReadStencil(depth, 3, 3), 7u);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 3, 3), 0x80102030u);

    // Rectangles, clipped to the surface.
    const D3DRECT rects[] = {{1, 1, 3, 2}, {6, 4, 20, 20}};
    // Black over everything first, then two white rectangles. Right and bottom edges are
    // exclusive, so the first covers columns 1 and 2 of row 1. The second reaches to 20 and is cut
    // down to columns 6 and 7 of rows 4 and 5.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0, 0), D3D_OK);
    ASSERT_EQ(d->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0), D3D_OK);
    EXPECT_EQ(
        Picture(back, 0xFF000000, 0xFFFFFFFF),
        (std::vector<std::string>{"........", ".##.....", "........", "........", "......##", "......##"}));
    const auto clears = NED3D9Test::CallsNamed("Clear");
    ASSERT_EQ(clears.size(), 4u);
    // The call has six arguments, and the log adds the rectangles themselves behind them. With two
    // rectangles these are entries 6 and 7, so entry 7 is the second one, whose left edge is 6.
    ASSERT_EQ(clears.back().args.size(), 8u);
    EXPECT_EQ(clears.back().Rect(7).left, 6);
    // The colour is logged as an unsigned value; read as a signed 32-bit number it would be -1.
    EXPECT_EQ(clears.back().Int(3), static_cast<int64_t>(0xFFFFFFFF));
    EXPECT_EQ(clears[0].Float(4), 0.25);

    // Stencil needs a stencil format; depth needs a depth surface; z stays within 0..1.
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    // A clear without any flag has nothing to do and is refused, not ignored.
    EXPECT_EQ(d->Clear(0, nullptr, 0, 0, 0, 0), D3DERR_INVALIDCALL);
    // The fixture's own reference keeps the surface alive, so after this the device has no depth
    // surface while the test still holds one.
    ASSERT_EQ(d->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST_F(D3D9PixelTest, ClearHonoursViewportAndScissor)
{
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0, 0), D3D_OK);
    // Left 1, top 1, 6 wide and 4 high: columns 1 to 6 and rows 1 to 4. A frame one pixel wide
    // stays outside it.
    D3DVIEWPORT9 viewport = {1, 1, 6, 4, 0.0f, 1.0f};
    ASSERT_EQ(d->SetViewport(&viewport), D3D_OK);
    // Set now but without effect until the scissor test is switched on. It covers columns 0 to 3
    // and rows 0 to 2.
    RECT scissor = {0, 0, 4, 3};
    ASSERT_EQ(d->SetScissorRect(&scissor), D3D_OK);

    // Scissor test off: the viewport alone bounds the clear.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0), D3D_OK);
    EXPECT_EQ(
        Picture(back, 0xFF000000, 0xFFFFFFFF),
        (std::vector<std::string>{"........", ".######.", ".######.", ".######.", ".######.", "........"}));

    // This reaches no further than the viewport, which is enough, as the white clear before it was
    // bounded in the same way.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0, 0), D3D_OK);
    ASSERT_EQ(d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE), D3D_OK);
    // With the scissor test on, the rectangle, the viewport and the scissor all apply. Columns 2
    // to 7, 1 to 6 and 0 to 3 have 2 and 3 in common; rows 0 to 5, 1 to 4 and 0 to 2 have 1 and 2.
    const D3DRECT rect = {2, 0, 8, 6};
    ASSERT_EQ(d->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0), D3D_OK);
    EXPECT_EQ(
        Picture(back, 0xFF000000, 0xFFFFFFFF),
        (std::vector<std::string>{"........", "..##....", "..##....", "........", "........", "........"}));
}

TEST_F(D3D9PixelTest, ClearReachesEveryBoundTargetInItsFormat)
{
    // The targets differ from the back buffer in format, and the second also in size. The reads at
    // the far corner of each show that the clear covers every target up to its own edge.
    IDirect3DSurface9* floats = NewTarget(d, 8, 6, D3DFMT_R32F);
    IDirect3DSurface9* halves = NewTarget(d, 4, 4, D3DFMT_A16B16G16R16F);
    ASSERT_EQ(d->SetRenderTarget(1, floats), D3D_OK);
    ASSERT_EQ(d->SetRenderTarget(2, halves), D3D_OK);
    // Red 51 is 51 / 255 = 0.2, the value the float targets must hold. Read back as a colour it is
    // 51 again, 0x33.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 51, 0, 0), 0, 0), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 5, 5), 0xFF330000u);
    EXPECT_NEAR(NED3D9Test::ReadFloat(floats, 5, 5), 0.2f, 1e-6f);
    EXPECT_NEAR(NED3D9Test::ReadFloat(halves, 3, 3), 0.2f, 1e-3f);
    EXPECT_EQ(NED3D9Test::ReadColor(halves, 3, 3), 0xFF330000u);
    // Both are still bound here, so they live on until the device goes in TearDown.
    floats->Release();
    halves->Release();
}

TEST_F(D3D9PixelTest, EveryFormatStoresAndReadsItsChannels)
{
    // 0x80C04020 through each format, with the worked quantisation of narrow channels.
    const struct
    {
        // Channels that the format does not store read as 0 for colour and as full for alpha. The
        // luminance formats keep the red channel and return it in all three colours.
        D3DFORMAT format;
        // Values are rounded to the nearest step and scaled back. In five bits red 0xC0 = 192
        // becomes 192 * 31 / 255 = 23.3, so 23, and reads as 23 * 255 / 31 = 189, or 0xBD. In six
        // bits green 64 becomes 16 and reads as 65, or 0x41; in five bits it becomes 8 and reads
        // as 66, or 0x42.
        D3DCOLOR read;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 0x80C04020},      {D3DFMT_X8R8G8B8, 0xFFC04020},    {D3DFMT_A8B8G8R8, 0x80C04020},
        {D3DFMT_X8B8G8R8, 0xFFC04020},      {D3DFMT_R8G8B8, 0xFFC04020},      {D3DFMT_R5G6B5, 0xFFBD4121},
        {D3DFMT_X1R5G5B5, 0xFFBD4221},      {D3DFMT_A1R5G5B5, 0xFFBD4221},    {D3DFMT_A4R4G4B4, 0x88BB4422},
        {D3DFMT_A2R10G10B10, 0xAAC04020},   {D3DFMT_A2B10G10R10, 0xAAC04020}, {D3DFMT_G16R16, 0xFFC04000},
        {D3DFMT_A16B16G16R16, 0x80C04020},  {D3DFMT_A8, 0x80000000},          {D3DFMT_L8, 0xFFC0C0C0},
        {D3DFMT_A8L8, 0x80C0C0C0},          {D3DFMT_R16F, 0xFFC00000},        {D3DFMT_G16R16F, 0xFFC04000},
        {D3DFMT_A16B16G16R16F, 0x80C04020}, {D3DFMT_R32F, 0xFFC00000},        {D3DFMT_G32R32F, 0xFFC04000},
        {D3DFMT_A32B32G32R32F, 0x80C04020},
    };
    for (const auto& c : cases)
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(d->CreateOffscreenPlainSurface(2, 2, c.format, D3DPOOL_SYSTEMMEM, &surface, nullptr),
                  D3D_OK)
            << c.format;
        // Writes to the last pixel, not the first, so the row and pixel sizes of the format have
        // to be right as well.
        NED3D9Test::WriteColor(surface, 1, 1, 0x80C04020);
        EXPECT_EQ(NED3D9Test::ReadColor(surface, 1, 1), c.read) << "format " << c.format;
        surface->Release();
    }
    // Depth formats keep their precision.
    for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32})
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(d->CreateDepthStencilSurface(8, 6, format, D3DMULTISAMPLE_NONE, 0, TRUE, &surface, nullptr),
                  D3D_OK);
        // Clear works on whatever is bound, so the new surface has to take the place of the
        // fixture's first. It has the size of the back buffer.
        ASSERT_EQ(d->SetDepthStencilSurface(surface), D3D_OK);
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.3f, 0), D3D_OK);
        // One step of the 16-bit format, the coarsest of the three, is 1 / 65535; the finer
        // formats lie well within that.
        EXPECT_NEAR(NED3D9Test::ReadDepth(surface, 4, 4), 0.3f, 1.0f / 65535) << format;
        EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0, 1), D3DERR_INVALIDCALL)
            << "no stencil in " << format;
        surface->Release();
    }
    // Binding the fixture's surface again lets go of the last one made in the loop, which the
    // program had already released.
    ASSERT_EQ(d->SetDepthStencilSurface(depth), D3D_OK);
}

TEST_F(D3D9PixelTest, StretchRectCopiesScalesAndFilters)
{
    // A source with a known pattern: column x holds grey level x * 32, row 0 only.
    IDirect3DSurface9* source = NewTarget(d, 4, 2);
    // Red holds the column times 32 and green the row times 100, so the pixels read later show
    // which column and which row they came from.
    for (UINT x = 0; x < 4; ++x)
        for (UINT y = 0; y < 2; ++y) NED3D9Test::WriteColor(source, x, y, D3DCOLOR_XRGB(x * 32, y * 100, 0));

    // Unscaled sub-rectangle copy.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0, 0), D3D_OK);
    // Both areas are 2 by 2, so nothing is scaled: source pixel (1, 0) lands on (5, 3) and (2, 1)
    // on (6, 4). The pixels just outside, (4, 3) and (7, 5), must stay black.
    RECT from = {1, 0, 3, 2}, to = {5, 3, 7, 5};
    ASSERT_EQ(d->StretchRect(source, &from, back, &to, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 5, 3), D3DCOLOR_XRGB(32, 0, 0));
    EXPECT_EQ(NED3D9Test::ReadColor(back, 6, 4), D3DCOLOR_XRGB(64, 100, 0));
    EXPECT_EQ(NED3D9Test::ReadColor(back, 4, 3), 0xFF000000u);
    EXPECT_EQ(NED3D9Test::ReadColor(back, 7, 5), 0xFF000000u);

    // Point upscaling by two repeats each pixel.
    RECT wide = {0, 0, 8, 4};
    // The 4 by 2 source fills 8 by 4 pixels. Columns 0 and 1 show source column 0 and so on, and
    // row 3 shows source row 1, hence green 100.
    ASSERT_EQ(d->StretchRect(source, nullptr, back, &wide, D3DTEXF_POINT), D3D_OK);
    for (UINT x = 0; x < 8; ++x)
        EXPECT_EQ(NED3D9Test::ReadColor(back, x, 3), D3DCOLOR_XRGB((x / 2) * 32, 100, 0)) << x;

    // Point downscaling takes every other pixel, from the centres.
    IDirect3DSurface9* half = NewTarget(d, 2, 1);
    ASSERT_EQ(d->StretchRect(source, nullptr, half, nullptr, D3DTEXF_POINT), D3D_OK);
    // The centre of target pixel 0 is 0.5, which scales to 1.0 and picks source column 1, red 32.
    // Pixel 1 goes from 1.5 to 3.0 and picks column 3, red 96. The one row lands on source row 1
    // in the same way.
    EXPECT_EQ(NED3D9Test::ReadColor(half, 0, 0), D3DCOLOR_XRGB(32, 100, 0));
    EXPECT_EQ(NED3D9Test::ReadColor(half, 1, 0), D3DCOLOR_XRGB(96, 100, 0));

    // Linear downscaling by two averages pairs; linear upscaling blends neighbours and clamps at edges.
    ASSERT_EQ(d->StretchRect(source, nullptr, half, nullptr, D3DTEXF_LINEAR), D3D_OK);
    // Columns 0 and 1 average to (0 + 32) / 2 = 16, columns 2 and 3 to (64 + 96) / 2 = 80, and the
    // two rows to (0 + 100) / 2 = 50.
    EXPECT_EQ(NED3D9Test::ReadColor(half, 0, 0), D3DCOLOR_XRGB(16, 50, 0));
    EXPECT_EQ(NED3D9Test::ReadColor(half, 1, 0), D3DCOLOR_XRGB(80, 50, 0));
    ASSERT_EQ(d->StretchRect(source, nullptr, back, &wide, D3DTEXF_LINEAR), D3D_OK);
    // For i = 2 the position is 2.5 / 2 - 0.5 = 0.75, which gives 24. The ends fall outside the
    // source, at -0.25 and 3.25, and are held at columns 0 and 3, which gives 0 and 96.
    const DWORD expected[8] = {0, 8, 24, 40, 56, 72, 88, 96}; // x * 32 sampled at (i + 0.5) / 2 - 0.5
    for (UINT x = 0; x < 8; ++x)
        EXPECT_EQ(NED3D9Test::ReadColor(back, x, 0), D3DCOLOR_XRGB(expected[x], 0, 0)) << x;
    // The same rule down the rows: row 1 is sampled at 1.5 / 2 - 0.5 = 0.25, a quarter of the way
    // to green 100.
    EXPECT_EQ(NED3D9Test::ReadColor(back, 0, 1), D3DCOLOR_XRGB(0, 25, 0));

    // Into another format.
    IDirect3DSurface9* floats = NewTarget(d, 4, 2, D3DFMT_R32F);
    ASSERT_EQ(d->StretchRect(source, nullptr, floats, nullptr, D3DTEXF_POINT), D3D_OK);
    // The float target keeps the red channel alone, as a fraction of 255: column 3 holds 96.
    EXPECT_NEAR(NED3D9Test::ReadFloat(floats, 3, 0), 96 / 255.0f, 1e-6f);

    const auto calls = NED3D9Test::CallsNamed("StretchRect");
    ASSERT_FALSE(calls.empty());
    // Arguments 1 and 3 are the source and target rectangles. They are logged by value, so the
    // edges can be checked after the call.
    EXPECT_EQ(calls[0].Rect(1).left, 1);
    EXPECT_EQ(calls[0].Rect(3).bottom, 5);
    EXPECT_EQ(calls[1].Pointer(3), nullptr) << "a null rectangle is logged as null";
    source->Release();
    half->Release();
    floats->Release();
}

TEST_F(D3D9PixelTest, StretchRectRefusesWhatTheRuntimeRefuses)
{
    IDirect3DSurface9* source = NewTarget(d, 4, 4);
    IDirect3DSurface9* system = nullptr;
    ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr),
              D3D_OK);
    IDirect3DSurface9* otherDepth = nullptr;
    // Has the same size and format as the fixture's depth surface, which a copy between depth
    // surfaces needs, since it can neither scale nor convert.
    ASSERT_EQ(
        d->CreateDepthStencilSurface(8, 6, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &otherDepth, nullptr),
        D3D_OK);
    // The first reaches to 6 on a surface of 4 by 4. The second has equal left and right edges and
    // so no width.
    RECT outside = {2, 2, 6, 6}, empty = {1, 1, 1, 2};
    // The refused rows are an area outside the source, an empty area, a surface copied onto
    // itself, a filter this call does not take, a source in system memory, colour into depth, and
    // no source at all. The last row is a whole depth copy, which works.
    const struct
    {
        IDirect3DSurface9* from;
        const RECT* fromRect;
        IDirect3DSurface9* to;
        D3DTEXTUREFILTERTYPE filter;
        HRESULT expected;
    } cases[] = {
        {source, &outside, back, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {source, &empty, back, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {source, nullptr, source, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {source, nullptr, back, D3DTEXF_ANISOTROPIC, D3DERR_INVALIDCALL},
        {system, nullptr, back, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {source, nullptr, depth, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {nullptr, nullptr, back, D3DTEXF_POINT, D3DERR_INVALIDCALL},
        {depth, nullptr, otherDepth, D3DTEXF_POINT, D3D_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d->StretchRect(c.from, c.fromRect, c.to, nullptr, c.filter), c.expected);

    // Depth copies are whole and happen outside a scene.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 3), D3D_OK);
    ASSERT_EQ(d->StretchRect(depth, nullptr, otherDepth, nullptr, D3DTEXF_NONE), D3D_OK);
    // The far corner is read, to show that the copy covers the entire surface. The stencil value
    // comes along with the depth.
    EXPECT_NEAR(NED3D9Test::ReadDepth(otherDepth, 7, 5), 0.5f, 1e-6f);
    EXPECT_EQ(NED3D9Test::ReadStencil(otherDepth, 7, 5), 3u);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    // The very call that worked above is refused between BeginScene and EndScene, so the scene is
    // the sole reason.
    EXPECT_EQ(d->StretchRect(depth, nullptr, otherDepth, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    for (IDirect3DSurface9* s : {source, system, otherDepth}) s->Release();
}

// ---- Debug font ----

TEST_F(D3D9Test, FontLogsItsTextAndDrawsNothing)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    D3DXFONT_DESCA desc = {16, 0, 0, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, "Verdana"};
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectA(device.Device(), &desc, &font), D3D_OK);
    D3DXFONT_DESCA read;
    ASSERT_EQ(font->GetDescA(&read), D3D_OK);
    EXPECT_STREQ(read.FaceName, "Verdana");
    EXPECT_EQ(read.CharSet, DEFAULT_CHARSET);

    RECT rect = {10, 20, 300, 40};
    // The return value is the height of the text: two lines of 16 make 32. A count of -1 means
    // that the text runs to its terminating zero.
    EXPECT_EQ(font->DrawTextA(nullptr, "fps: 60\nsecond line", -1, &rect, DT_LEFT, 0xFFFFFF00), 32);
    RECT measure = {0, 0, 0, 0};
    // A count of 3 takes just "abc", and measuring writes the size into the rectangle. The test
    // font gives every character half the height in width, so three of them are 3 * 8 = 24 wide
    // and one line of 16 high.
    EXPECT_EQ(font->DrawTextA(nullptr, "abcdef", 3, &measure, DT_CALCRECT, 0), 16);
    EXPECT_EQ(measure.right, 24);
    EXPECT_EQ(measure.bottom, 16);
    // Empty text has no lines and so no height, but the call is still logged and makes up the
    // third entry below.
    EXPECT_EQ(font->DrawTextA(nullptr, "", -1, &rect, 0, 0), 0);

    const auto draws = NED3D9Test::CallsNamed("DrawTextA");
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].object, font);
    EXPECT_EQ(draws[0].Text(1), "fps: 60\nsecond line");
    EXPECT_EQ(draws[0].Rect(3).top, 20);
    EXPECT_EQ(draws[0].Int(5), 0xFFFFFF00);
    // The log holds the text that the count selected, not the full string passed in.
    EXPECT_EQ(draws[1].Text(1), "abc");
    const auto creates = NED3D9Test::CallsNamed("D3DXCreateFontIndirectA");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].Text(1), "Verdana");
    EXPECT_EQ(creates[0].Int(2), 16);

    EXPECT_EQ(NED3D9Test::ReferenceCount(device.Device()), 2u) << "the font holds its device";
    font->Release();
    // After the release above the pointer is stale. The failing call has to set it to null, which
    // the next check confirms.
    EXPECT_EQ(D3DXCreateFontIndirectA(device.Device(), nullptr, &font), D3DERR_INVALIDCALL);
    EXPECT_EQ(font, nullptr);
}

TEST_F(D3D9Test, LogKeepsTheMostRecentCallsWithinItsLimit)
{
    NETestDevice device;
    ASSERT_EQ(device.Result(), D3D_OK);
    // Drops the entries from creating the device and sets the call count back to zero, so the
    // counts below start here.
    NED3D9Test::ClearCalls();
    NED3D9Test::SetCallLogLimit(3);
    for (DWORD i = 0; i < 5; ++i) device->SetRenderState(D3DRS_ALPHAREF, i);
    const auto calls = NED3D9Test::Calls();
    ASSERT_EQ(calls.size(), 3u);
    // Of the values 0 to 4 the last three remain, so the oldest entry left is 2. The call count
    // still says 5, since it also covers calls that fell out of the log.
    EXPECT_EQ(calls.front().Int(1), 2);
    EXPECT_EQ(NED3D9Test::CallCount(), 5u);
    NED3D9Test::SetCallLogLimit(0);
    // With a limit of 0 nothing is stored, yet the call is counted. It also opens the scene that
    // the EndScene calls below need.
    device->BeginScene();
    EXPECT_EQ(NED3D9Test::Calls().size(), 0u);
    EXPECT_EQ(NED3D9Test::CallCount(), 6u);

    NED3D9Test::SetCallLogLimit(100);
    // The third argument asks for two failures in a row. They return the code without ending the
    // scene, so the third call still finds one to end.
    NED3D9Test::InjectFailure("EndScene", D3DERR_DRIVERINTERNALERROR, 2);
    EXPECT_EQ(device->EndScene(), D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(device->EndScene(), D3DERR_DRIVERINTERNALERROR);
    EXPECT_TRUE(NED3D9Test::InScene(device.Device())) << "an injected failure changes nothing";
    EXPECT_EQ(device->EndScene(), D3D_OK);
    // Raising the limit does not bring back the BeginScene made while it was 0. The two failed
    // calls are listed beside the one that worked.
    EXPECT_EQ(NED3D9Test::CallNames(), (std::vector<std::string>{"EndScene", "EndScene", "EndScene"}));
}

} // namespace

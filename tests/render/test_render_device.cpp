/*
 * Starts and releases the engine's device record against a Direct3D 9 test layer that logs calls
 * and counts live objects. The fixture opens a test window in g_hWnd, Record() supplies a record
 * with its Direct3D object, and Start() then creates the device on that window. The tests judge
 * the result from the call log, the record's pointers and the recorded message boxes. Record and
 * log are shared between tests, so the fixture resets the log and destroys the record around each
 * one.
 */
#include "engine/NEShell.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPlatformTest.h"
#include "render/NERenderDevice.h"
#include "tests/support/NETestDevice.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <utility>
#include <vector>

namespace
{

// Window, record, scissor rectangle and expected present parameters share this size. The sides
// differ, so a swap of width and height would show.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The device record with its Direct3D object, on a headless engine window.
class RenderDeviceTest : public ::testing::Test
{
protected:
    // The resets come before the window is created, so the test starts with an empty log and
    // g_hWnd naming its own window.
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NED3D9Test::Reset();
        g_hWnd = NETestDevice::CreateTestWindow(kWidth, kHeight);
    }

    // The record is destroyed before the objects are counted, so a Direct3D object that Destroy()
    // leaves behind fails the test that made it. Destroy() also has to cope with no record at all,
    // because the present-parameters test has already destroyed its last one.
    void TearDown() override
    {
        NERenderDevice::Destroy();
        EXPECT_EQ(NED3D9Test::LiveObjects(), 0);
        NED3D9Test::Reset();
        NEPlatformTest::ResetWindowing();
        g_hWnd = nullptr;
    }

    // Start() gets its Direct3D object from here, so this has to run first. The caller gets a
    // plain pointer that stays good until NERenderDevice::Destroy() and must not delete it.
    NERenderDevice* Record()
    {
        NERenderDevice* record = NERenderDevice::Create(kWidth, kHeight);
        record->d3d = Direct3DCreate9(D3D_SDK_VERSION);
        return record;
    }

    // A description's place in the list is its adapter number. Call this before Start(), which
    // makes the choice.
    static void SetAdapters(const std::vector<std::string>& descriptions)
    {
        std::vector<NED3D9Test::Adapter> adapters(descriptions.size());
        for (size_t i = 0; i < descriptions.size(); ++i) adapters[i].description = descriptions[i];
        NED3D9Test::SetAdapters(adapters);
    }
};

// The structure has no operator==, and separate non-fatal checks name each field that differs
// instead of stopping at the first.
void ExpectSameParameters(const D3DPRESENT_PARAMETERS& actual, const D3DPRESENT_PARAMETERS& expected)
{
    EXPECT_EQ(actual.BackBufferWidth, expected.BackBufferWidth);
    EXPECT_EQ(actual.BackBufferHeight, expected.BackBufferHeight);
    EXPECT_EQ(actual.BackBufferFormat, expected.BackBufferFormat);
    EXPECT_EQ(actual.BackBufferCount, expected.BackBufferCount);
    EXPECT_EQ(actual.MultiSampleType, expected.MultiSampleType);
    EXPECT_EQ(actual.MultiSampleQuality, expected.MultiSampleQuality);
    EXPECT_EQ(actual.SwapEffect, expected.SwapEffect);
    EXPECT_EQ(actual.hDeviceWindow, expected.hDeviceWindow);
    EXPECT_EQ(actual.Windowed, expected.Windowed);
    EXPECT_EQ(actual.EnableAutoDepthStencil, expected.EnableAutoDepthStencil);
    EXPECT_EQ(actual.AutoDepthStencilFormat, expected.AutoDepthStencilFormat);
    EXPECT_EQ(actual.Flags, expected.Flags);
    EXPECT_EQ(actual.FullScreen_RefreshRateInHz, expected.FullScreen_RefreshRateInHz);
    EXPECT_EQ(actual.PresentationInterval, expected.PresentationInterval);
}

TEST_F(RenderDeviceTest, StartsAPureHardwareDeviceWithItsInitialStatesInOrder)
{
    NERenderDevice* record = Record();
    // Drops what Record() logged, so that what follows comes from Start().
    NED3D9Test::ClearCalls();
    ASSERT_TRUE(record->Start(true));
    ASSERT_NE(record->device, nullptr);
    EXPECT_EQ(record->camera, nullptr);

    const auto create = NED3D9Test::CallsNamed("CreateDevice");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].Int(0), static_cast<int64_t>(D3DADAPTER_DEFAULT));
    EXPECT_EQ(create[0].Int(1), D3DDEVTYPE_HAL);
    EXPECT_EQ(create[0].Pointer(2), g_hWnd);
    // Two creation flags together: 0x40 for hardware vertex processing and 0x10 for a pure device.
    EXPECT_EQ(create[0].Int(3), 0x50);

    std::vector<std::pair<int64_t, int64_t>> states;
    for (const NED3D9Test::Call& call : NED3D9Test::CallsNamed("SetRenderState"))
        states.emplace_back(call.Int(0), call.Int(1));
    // Comparing whole lists checks the order and the number of calls too: a missing, extra or
    // repeated state fails.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{D3DRS_CULLMODE, D3DCULL_CW},
                                                               {D3DRS_LIGHTING, 0},
                                                               {D3DRS_ZENABLE, D3DZB_TRUE},
                                                               {D3DRS_ZWRITEENABLE, 1},
                                                               {D3DRS_COLORVERTEX, 0},
                                                               {D3DRS_SCISSORTESTENABLE, 1},
                                                               {D3DRS_ALPHABLENDENABLE, 0},
                                                               {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                               {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                               {D3DRS_MULTISAMPLEANTIALIAS, 0}};
    EXPECT_EQ(states, expected);

    // The scissor test covers the whole back buffer.
    const RECT scissor = NED3D9Test::ScissorRect(record->device);
    EXPECT_EQ(scissor.left, 0);
    EXPECT_EQ(scissor.top, 0);
    EXPECT_EQ(scissor.right, kWidth);
    EXPECT_EQ(scissor.bottom, kHeight);

    // The calls after the device's creation come in this order: states, scissor, font.
    std::vector<std::string> after;
    // The flag is raised after the test on it, so CreateDevice itself stays out of the list. State
    // calls are skipped because they were compared above, which leaves just the two names expected
    // below.
    bool created = false;
    for (const std::string& name : NED3D9Test::CallNames())
    {
        if (created && name != "SetRenderState") after.push_back(name);
        created = created || name == "CreateDevice";
    }
    EXPECT_EQ(after, (std::vector<std::string>{"SetScissorRect", "D3DXCreateFontIndirectA"}));

    ASSERT_NE(record->font, nullptr);
    D3DXFONT_DESCA font = {};
    ASSERT_EQ(record->font->GetDescA(&font), D3D_OK);
    EXPECT_EQ(font.Height, 16);
    EXPECT_EQ(font.Width, 0u);
    EXPECT_EQ(font.Weight, 0u);
    EXPECT_EQ(font.MipLevels, 0u);
    EXPECT_EQ(font.Italic, FALSE);
    EXPECT_EQ(font.CharSet, DEFAULT_CHARSET);
    EXPECT_EQ(font.OutputPrecision, 0);
    EXPECT_EQ(font.Quality, 0);
    EXPECT_EQ(font.PitchAndFamily, 0);
    EXPECT_STREQ(font.FaceName, "Verdana");
}

TEST_F(RenderDeviceTest, PresentParametersOfWindowedAndFullScreenDevices)
{
    NETestDevice::Options options;
    options.width = kWidth;
    options.height = kHeight;
    for (bool windowed : {true, false})
    {
        SCOPED_TRACE(windowed ? "windowed" : "full screen");
        NERenderDevice* record = Record();
        ASSERT_TRUE(record->Start(windowed));
        // The expected parameters are built from these options, so the mode must follow the loop
        // before they are compared.
        options.windowed = windowed;
        ExpectSameParameters(NED3D9Test::PresentParameters(record->device),
                             NETestDevice::ParametersFor(options, g_hWnd));
        // Full screen always asks for 60 Hz; windowed asks for no vertical synchronisation.
        EXPECT_EQ(NED3D9Test::PresentParameters(record->device).FullScreen_RefreshRateInHz,
                  windowed ? 0u : 60u);
        // Each mode needs a record and device of its own, so this one goes before the next
        // Record().
        NERenderDevice::Destroy();
    }
}

// One list of adapters with the adapter number and device type that CreateDevice should then
// receive.
struct AdapterCase
{
    // Also the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> descriptions;
    int adapter;
    D3DDEVTYPE type;
    size_t asked; // adapters asked for their identifier before the search ended
};

// Test names and failure messages show the case by its name.
void PrintTo(const AdapterCase& value, std::ostream* out)
{
    *out << value.name;
}

class AdapterChoiceTest : public RenderDeviceTest, public ::testing::WithParamInterface<AdapterCase>
{
};

TEST_P(AdapterChoiceTest, AProfilingAdapterAfterTheFirstGetsTheReferenceDevice)
{
    SetAdapters(GetParam().descriptions);
    NERenderDevice* record = Record();
    ASSERT_TRUE(record->Start(true));
    const auto create = NED3D9Test::CallsNamed("CreateDevice");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].Int(0), GetParam().adapter);
    EXPECT_EQ(create[0].Int(1), GetParam().type);
    EXPECT_EQ(NED3D9Test::CallsNamed("GetAdapterIdentifier").size(), GetParam().asked);
}

// The search asks from adapter 0 upwards and stops at the first whole, case-sensitive match.
// PerfHudSecond matches at adapter 1 after two questions and gets the reference device.
// PerfHudFirst matches at adapter 0 after one, which leaves the default adapter with its hardware
// device. TrailingBlank asks both, matches neither and ends at the default as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterChoiceTest,
    ::testing::Values(
        AdapterCase{"Ordinary", {"NE Display"}, 0, D3DDEVTYPE_HAL, 1},
        AdapterCase{"PerfHudSecond", {"NE Display", "PerfHUD"}, 1, D3DDEVTYPE_REF, 2},
        AdapterCase{"PerfHudFirst", {"PerfHUD", "NE Display"}, 0, D3DDEVTYPE_HAL, 1},
        AdapterCase{"TrailingBlank", {"NE Display", "PerfHUD "}, 0, D3DDEVTYPE_HAL, 2},
        AdapterCase{"LetterCase", {"NE Display", "perfhud"}, 0, D3DDEVTYPE_HAL, 2},
        AdapterCase{"OnlyContains", {"NE Display", "NVIDIA PerfHUD 2"}, 0, D3DDEVTYPE_HAL, 2},
        AdapterCase{"NVPerfHudThird", {"NE Display", "Other", "NVIDIA NVPerfHUD"}, 2, D3DDEVTYPE_REF, 3},
        AdapterCase{"FirstFoundCounts", {"NE Display", "NVIDIA PerfHUD", "PerfHUD"}, 1, D3DDEVTYPE_REF, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderDeviceTest, AFailedCreationShowsItsBoxAndKeepsTheDirect3DObject)
{
    NERenderDevice* record = Record();
    // Set after Record(), so the Direct3D object exists and only the device's creation fails.
    NED3D9Test::InjectFailure("CreateDevice", D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(record->Start(true));
    EXPECT_EQ(record->device, nullptr);
    EXPECT_EQ(record->font, nullptr);
    EXPECT_NE(record->d3d, nullptr);
    // Start() has to stop at the failure, since there is no device to take the states.
    EXPECT_TRUE(NED3D9Test::CallsNamed("SetRenderState").empty());
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Could not start D3D!");
    EXPECT_EQ(boxes[0].text, "ERROR");
    EXPECT_EQ(boxes[0].type, MB_OK);
}

TEST_F(RenderDeviceTest, ReleaseLetsGoOfFontDeviceAndDirect3DButKeepsTheRecord)
{
    EXPECT_FALSE(NERenderDevice::Release()); // no record yet
    NERenderDevice* record = Record();
    ASSERT_TRUE(record->Start(true));
    // Three objects held by the record (Direct3D, device and font) plus two surfaces that come
    // with the device, five in all.
    EXPECT_EQ(NED3D9Test::LiveObjects(), 3 + 2); // with the back buffer and the depth surface
    EXPECT_TRUE(NERenderDevice::Release());
    EXPECT_EQ(record->font, nullptr);
    EXPECT_EQ(record->device, nullptr);
    EXPECT_EQ(record->d3d, nullptr);
    EXPECT_EQ(NED3D9Test::LiveObjects(), 0);
    // The result of Release() tells whether a record exists, not whether anything was let go:
    // false before Record(), true here both times. The record itself stays until Destroy() in
    // TearDown().
    EXPECT_EQ(NERenderDevice::Instance(), record);
    EXPECT_TRUE(NERenderDevice::Release()); // a second release finds nothing left to release
}

} // namespace

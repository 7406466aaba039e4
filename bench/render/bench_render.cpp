// Headless frames of the forward path with 100, 1,000 and 10,000 models on screen (two objects of two
// materials each), the device's call log off. The stand-in device records nothing then, but each call
// still passes through it; the baseline replays the same number of device and effect calls a frame
// makes, one cheap state set each, so the ratio shows what the engine's own per-frame work (queue,
// sorting, caches, parameters) adds on top of the bare calls.
#include "bench/support/hkBenchRatio.h"
#include "render/NEShaderEffect.h"
#include "tests/support/NERenderScene.h"

#include <memory>
#include <string>

namespace
{

// Models spread over the view, from near to far, all inside the frustum.
std::unique_ptr<NERenderScene> MakeScene(int models)
{
    auto scene = std::make_unique<NERenderScene>();
    scene->StartPath(NERenderManager::kPathForward, 0, false);
    NEMesh* mesh = scene->Mesh(NERenderScene::kGridMesh, "Forward\\Model");
    for (int i = 0; i < models; ++i)
    {
        const float z = 20.0f + static_cast<float>(i % 97) * 4.0f;
        const float spread = 0.4f * z;
        const float x = spread * (static_cast<float>((i * 37) % 101) / 50.0f - 1.0f);
        const float y = spread * (static_cast<float>((i * 53) % 103) / 51.0f - 1.0f);
        scene->AddModel(mesh, D3DXVECTOR3(x, y, z));
    }
    NED3D9Test::SetCallLogLimit(0);
    return scene;
}

void BM_ForwardFrame(benchmark::State& state)
{
    const int models = static_cast<int>(state.range(0));
    std::unique_ptr<NERenderScene> scene = MakeScene(models);
    scene->RenderFrame();
    if (scene->Path()->Batches().Count() != 2 * models) state.SkipWithError("not every model is on screen");
    for (auto _ : state)
    {
        scene->RenderFrame();
        scene->Device()->EndScene();
    }
    state.SetItemsProcessed(state.iterations()); // frames
}

// The same number of calls as one frame, each the cheapest the stand-in has.
void BM_DeviceCallsOfAFrame(benchmark::State& state)
{
    const int models = static_cast<int>(state.range(0));
    std::unique_ptr<NERenderScene> scene = MakeScene(models);
    const uint64_t before = NED3D9Test::CallCount();
    scene->RenderFrame();
    scene->Device()->EndScene();
    const uint64_t calls = NED3D9Test::CallCount() - before;
    IDirect3DDevice9* device = scene->Device();
    for (auto _ : state)
        for (uint64_t i = 0; i < calls; ++i) device->SetRenderState(D3DRS_ZENABLE, static_cast<DWORD>(i & 1));
    state.counters["calls_per_frame"] = static_cast<double>(calls);
    state.SetItemsProcessed(state.iterations());
}

const int kRegistered = []
{
    for (auto* benchmark : {benchmark::RegisterBenchmark("BM_ForwardFrame", BM_ForwardFrame),
                            benchmark::RegisterBenchmark("BM_DeviceCallsOfAFrame", BM_DeviceCallsOfAFrame)})
        benchmark->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
    return 0;
}();

void PrintRatios(const hkBenchRatioReporter& r)
{
    for (const char* models : {"100", "1000", "10000"})
    {
        const std::string label =
            std::string("forward frame, ") + models + " models: vs its bare device calls";
        r.printRatio(label.c_str(), std::string("BM_ForwardFrame/") + models + "/real_time",
                     std::string("BM_DeviceCallsOfAFrame/") + models + "/real_time");
    }
    r.printRatio("forward frame: 1000 models vs 100", "BM_ForwardFrame/1000/real_time",
                 "BM_ForwardFrame/100/real_time");
    r.printRatio("forward frame: 10000 models vs 1000", "BM_ForwardFrame/10000/real_time",
                 "BM_ForwardFrame/1000/real_time");
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(PrintRatios)

// One frame's object updates of 1,000, 10,000 and 100,000 active objects held by value in a pool, as
// the world manager holds them: the scene graph's run with its worker thread against the same updates
// all on one thread. In "moving" frames every object has changed (its matrices are rebuilt), in
// "resting" frames none has.
#include "bench/support/hkBenchRatio.h"
#include "engine/NEArray.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NESceneNode.h"
#include "tests/support/NESceneFixture.h"

#include <string>

namespace
{

enum Mode
{
    kOneThread = 0,
    kWorker = 1,
};

// An object that changes every frame, as one the game moves each frame would.
class MovingDummy : public model::NEDummy
{
public:
    void Update() override
    {
        positionDirty = rotationDirty = 1;
        NEObject::Update();
    }
};

template<typename Object>
void BM_SceneFrame(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool worker = state.range(1) == kWorker;
    NESceneGraphScope scene;
    NEArray<Object> pool(count);
    pool.Grow(count);
    pool.count = pool.capacity;
    for (int i = 0; i < count; ++i)
    {
        pool[i].active = 1;
        pool[i].AttachSceneNode();
        const float f = static_cast<float>(i);
        pool[i].SetPosition(D3DXVECTOR3(f, 2.0f * f, -f));
        pool[i].SetRotation(D3DXVECTOR3(0.1f, 0.2f, 0.3f));
    }
    NESceneNode* root = ObjectUpdateList::ActiveRoot();
    for (auto _ : state)
    {
        if (worker)
            ObjectUpdateList::Run(root);
        else
            ObjectUpdateList::RunOnOneThread(root);
    }
    if (root->children.Count() != count) state.SkipWithError("objects were frozen");
    state.SetItemsProcessed(state.iterations() * count);
}

template<typename Object>
void Register(const char* name)
{
    benchmark::RegisterBenchmark(name, BM_SceneFrame<Object>)
        ->ArgsProduct({{1000, 10000, 100000}, {kOneThread, kWorker}})
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

const int kRegistered =
    (Register<MovingDummy>("BM_SceneFrameMoving"), Register<model::NEDummy>("BM_SceneFrameResting"), 0);

void PrintRatios(const hkBenchRatioReporter& r)
{
    for (const char* name : {"BM_SceneFrameMoving", "BM_SceneFrameResting"})
        for (const char* count : {"1000", "10000", "100000"})
        {
            const std::string prefix = std::string(name) + "/" + count + "/";
            const std::string label = std::string(name) + ", " + count + " objects: worker vs one thread";
            r.printRatio(label.c_str(), prefix + "1/repeats:5/real_time_median",
                         prefix + "0/repeats:5/real_time_median");
        }
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(PrintRatios)

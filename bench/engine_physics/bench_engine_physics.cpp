// The engine's frame with 500 physics models over a mesh floor: one fixed physics step (as the glue runs
// it at 60 frames a second) and the scene update that reads every body back into its object, against the
// same frame with physics switched off. The ratio is the frame rate with physics over the one without, so
// 1 / ratio - 1 is the physics step's share of the frame.
#include "assets/NEMeshData.h"
#include "bench/support/hkBenchRatio.h"
#include "engine/NEArray.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NESceneNode.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "tests/support/NESceneFixture.h"

#include <memory>
#include <string>

namespace
{

constexpr int kModels = 500;
constexpr int kFloorCells = 40; // 40 x 40 cells of 2 units: 3,200 triangles

// A flat floor of cells of 2 units around the origin, as a mesh file's one object.
std::unique_ptr<NEMeshData> MakeFloor()
{
    auto floor = std::make_unique<NEMeshData>();
    floor->name = "floor.mesh";
    floor->version = 1;
    NEMeshFileObject object;
    const float half = kFloorCells;
    for (int i = 0; i < kFloorCells; ++i)
        for (int k = 0; k < kFloorCells; ++k)
        {
            const float x = 2.0f * i - half, z = 2.0f * k - half;
            NEMeshTriangle a, b;
            a.a = D3DXVECTOR3(x, 0, z), a.b = D3DXVECTOR3(x, 0, z + 2), a.c = D3DXVECTOR3(x + 2, 0, z);
            b.a = D3DXVECTOR3(x + 2, 0, z), b.b = D3DXVECTOR3(x, 0, z + 2),
            b.c = D3DXVECTOR3(x + 2, 0, z + 2);
            object.bounds.triangles.push_back(a);
            object.bounds.triangles.push_back(b);
        }
    floor->objects.Append(std::move(object));
    floor->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f);
    return floor;
}

void BM_EngineFrame(benchmark::State& state)
{
    const bool physics = state.range(0) != 0;
    NEPhysicsGlue* glue = NEPhysicsGlue::Create();
    glue->Start(-9.8f);
    {
        NESceneGraphScope scene;
        std::unique_ptr<NEMeshData> floorFile = MakeFloor();
        hkpRigidBodyCinfo floorInfo;
        floorInfo.m_shape = floorFile->physicsShape;
        floorInfo.m_motionType = 7;
        hkpRigidBody* floor = new hkpRigidBody(floorInfo);
        NEPhysicsGlue::AddEntity(floor);

        hkpBoxShape* box = new hkpBoxShape(hkVector4(0.1f, 0.1f, 0.1f, 0.0f), 0.05f);
        hkpRigidBodyCinfo info;
        info.m_shape = box;
        hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(box, 5.0f, info);
        std::vector<model::NEDummy*> models = scene.AddDummies(kModels);
        for (int i = 0; i < kModels; ++i)
        {
            model::NEDummy* model = models[size_t(i)];
            model->rigidBody = new hkpRigidBody(info);
            NEPhysicsGlue::AddEntity(model->rigidBody);
            model->SetPosition(D3DXVECTOR3(float(i % 20) * 3.0f - 30.0f, 4.0f + float(i / 100) * 3.0f,
                                           float((i / 20) % 5) * 3.0f - 7.5f));
        }
        glue->SetEnabled(physics);
        NESceneNode* root = ObjectUpdateList::ActiveRoot();
        for (auto _ : state)
        {
            glue->Step(NEPhysicsGlue::kStepSeconds);
            ObjectUpdateList::RunOnOneThread(root);
        }
        state.SetItemsProcessed(state.iterations());
        for (model::NEDummy* model : models) model->DeletePhysicDummy();
        NEPhysicsGlue::RemoveEntity(floor);
        floor->removeReference();
        box->removeReference();
    }
    NEPhysicsGlue::Destroy();
}

BENCHMARK(BM_EngineFrame)->Arg(1)->Arg(0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void PrintRatios(const hkBenchRatioReporter& r)
{
    r.printRatio("engine frame, 500 physics models: physics on vs off",
                 "BM_EngineFrame/1/repeats:5/real_time_median",
                 "BM_EngineFrame/0/repeats:5/real_time_median");
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(PrintRatios)

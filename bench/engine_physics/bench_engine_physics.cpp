// The engine's physics with 500 models falling onto a mesh floor, over the same 120 frames (two seconds:
// the fall, the landing and the settling) in every run:
// - the bare world: a world built as the glue builds it, holding the same bodies put in place the same way,
//   stepped directly;
// - the glue's step alone, and the engine's frame (the glue's step and the scene update that reads every
//   body back into its object);
// - the same frame with physics switched off.
// The ratios show what the glue and the read-back cost over the bare step, and the physics step's share of
// the frame (1 - 1 / ratio of "off vs on").
#include "assets/NEMeshData.h"
#include "bench/support/hkBenchRatio.h"
#include "engine/NEArray.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NESceneNode.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCinfo.h"
#include "tests/support/NESceneFixture.h"

#include <memory>
#include <string>

namespace
{

constexpr int kModels = 500;
constexpr int kFrames = 120;
constexpr int kFloorCells = 40; // 40 x 40 cells of 2 units: 3,200 triangles
constexpr float kGravity = -9.8f;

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

// Where model i starts, in engine units: five layers of 20 x 5 models.
D3DXVECTOR3 ModelPosition(int i)
{
    return D3DXVECTOR3(float(i % 20) * 3.0f - 30.0f, 4.0f + float(i / 100) * 3.0f,
                       float((i / 20) % 5) * 3.0f - 7.5f);
}

// The floor, the models' box and their body description, shared by the engine's frame and the bare world.
struct Bodies
{
    Bodies() : floorFile(MakeFloor()), box(new hkpBoxShape(hkVector4(0.1f, 0.1f, 0.1f, 0.0f), 0.05f))
    {
        floorInfo.m_shape = floorFile->physicsShape;
        floorInfo.m_motionType = 7;
        info.m_shape = box;
        hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(box, 5.0f, info);
    }
    ~Bodies() { box->removeReference(); }

    std::unique_ptr<NEMeshData> floorFile;
    hkpBoxShape* box;
    hkpRigidBodyCinfo floorInfo;
    hkpRigidBodyCinfo info;
};

// The glue's world built without the glue: the same settings, agents, floor and models, stepped directly.
void BM_BareWorldStep(benchmark::State& state)
{
    NEPhysicsGlue* glue = NEPhysicsGlue::Create();
    glue->Start(kGravity); // the memory and base system; its own world stays empty
    {
        Bodies bodies;
        hkpWorldCinfo cinfo;
        cinfo.m_gravity.set(0.0f, kGravity, 0.0f, 0.0f);
        cinfo.setBroadPhaseWorldSize(NEPhysicsGlue::kWorldSize);
        cinfo.m_collisionTolerance = NEPhysicsGlue::kCollisionTolerance;
        cinfo.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
        cinfo.setupSolverInfo(NEPhysicsGlue::kSolverPreset);
        hkpWorld* world = new hkpWorld(cinfo, hkpWorld::SDK_VERSION);
        hkpAgentRegistration::registerAllAgents(world->m_collisionDispatcher);
        hkpRigidBody* floor = new hkpRigidBody(bodies.floorInfo);
        world->addEntity(floor, 1);
        floor->removeReference();
        // Made where the engine makes a model's body and put in place as its position is set: a body
        // moved in the world has its contact points at once, so that is where the pile starts.
        for (int i = 0; i < kModels; ++i)
        {
            const D3DXVECTOR3 p = ModelPosition(i) * 0.1f;
            hkpRigidBody* body = new hkpRigidBody(bodies.info);
            world->addEntity(body, 1);
            body->setPosition(hkVector4(p.x, p.y, p.z, 0.0f));
            body->removeReference();
        }
        for (auto _ : state) world->stepDeltaTime(NEPhysicsGlue::kStepSeconds);
        state.SetItemsProcessed(state.iterations());
        world->removeReference();
    }
    NEPhysicsGlue::Destroy();
}

// The engine's scene: 500 dummy models with box bodies over the floor. Mode 0: the frame with physics
// off; 1: the frame with physics on; 2: the glue's step alone.
void BM_Engine(benchmark::State& state)
{
    const int mode = int(state.range(0));
    NEPhysicsGlue* glue = NEPhysicsGlue::Create();
    glue->Start(kGravity);
    {
        NESceneGraphScope scene;
        Bodies bodies;
        hkpRigidBody* floor = new hkpRigidBody(bodies.floorInfo);
        NEPhysicsGlue::AddEntity(floor);
        std::vector<model::NEDummy*> models = scene.AddDummies(kModels);
        for (int i = 0; i < kModels; ++i)
        {
            model::NEDummy* model = models[size_t(i)];
            model->rigidBody = new hkpRigidBody(bodies.info);
            NEPhysicsGlue::AddEntity(model->rigidBody);
            model->SetPosition(ModelPosition(i));
        }
        glue->SetEnabled(mode != 0);
        NESceneNode* root = ObjectUpdateList::ActiveRoot();
        for (auto _ : state)
        {
            glue->Step(NEPhysicsGlue::kStepSeconds);
            if (mode != 2) ObjectUpdateList::RunOnOneThread(root);
        }
        state.SetItemsProcessed(state.iterations());
        for (model::NEDummy* model : models) model->DeletePhysicDummy();
        NEPhysicsGlue::RemoveEntity(floor);
        floor->removeReference();
    }
    NEPhysicsGlue::Destroy();
}

BENCHMARK(BM_BareWorldStep)->Iterations(kFrames)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Engine)
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kFrames)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void PrintRatios(const hkBenchRatioReporter& r)
{
    const std::string tail = "/iterations:" + std::to_string(kFrames) + "/real_time";
    r.printRatio("glue's step vs the bare world's step", "BM_Engine/2" + tail, "BM_BareWorldStep" + tail);
    r.printRatio("engine frame with physics vs the bare world's step", "BM_Engine/1" + tail,
                 "BM_BareWorldStep" + tail);
    // Turned round so that it reads: the frame without physics is that many times faster.
    r.printRatio("engine frame, 500 physics models: physics off vs on", "BM_Engine/0" + tail,
                 "BM_Engine/1" + tail);
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(PrintRatios)

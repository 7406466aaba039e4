#include "engine/NEPhysicsGlue.h"

#include "engine/NEDebugOutput.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/system/hkBaseSystem.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCinfo.h"

NEPhysicsGlue* NEPhysicsGlue::s_instance = nullptr;

namespace
{

// Every physics report, warning and assertion text is discarded: physics messages never reach the log.
void DiscardReport(const char*, void*) {}

int CountEntities(const hkArray<hkpSimulationIsland*>& islands, const hkpEntity* skip)
{
    int count = 0;
    for (const hkpSimulationIsland* island : islands)
        if (island)
            for (const hkpEntity* entity : island->m_entities) count += entity != skip ? 1 : 0;
    return count;
}

} // namespace

NEPhysicsGlue* NEPhysicsGlue::Create()
{
    if (!s_instance) s_instance = new NEPhysicsGlue();
    return s_instance;
}

void NEPhysicsGlue::Destroy()
{
    if (!s_instance) return;
    s_instance->Stop();
    delete s_instance;
    s_instance = nullptr;
}

void NEPhysicsGlue::Start(float gravity)
{
    if (world) return;
    memory = new hkPoolMemory();
    hkThreadMemory* threadMemory = new hkThreadMemory(memory, 16);
    hkBaseSystem::init(memory, threadMemory, &DiscardReport, nullptr);
    // The base system holds its own references now.
    threadMemory->removeReference();
    memory->removeReference();

    hkThreadMemory& mainThread = hkThreadMemory::getInstance();
    m_stackArea = mainThread.allocateChunk(kStackBytes, HK_MEMORY_CLASS_ENGINE_STACK);
    mainThread.setStackArea(m_stackArea, kStackBytes);

    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, gravity, 0.0f, 0.0f);
    info.setBroadPhaseWorldSize(kWorldSize);
    info.m_collisionTolerance = kCollisionTolerance;
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    info.setupSolverInfo(kSolverPreset);
    world = new hkpWorld(info, hkpWorld::SDK_VERSION);
    hkpAgentRegistration::registerAllAgents(world->m_collisionDispatcher);
    NEDebugOutput::Write("NEPhysicsGlue::Start()");
}

int NEPhysicsGlue::Step(float frameSeconds)
{
    if (!enabled) return 0;
    accumulator += frameSeconds;
    int steps = 0;
    while (accumulator >= kStepSeconds)
    {
        if (world) world->stepDeltaTime(kStepSeconds);
        accumulator -= kStepSeconds;
        ++steps;
    }
    stepsRun += steps;
    return steps;
}

void NEPhysicsGlue::Stop()
{
    if (!memory) return;
    if (world)
    {
        world->removeReference();
        world = nullptr;
    }
    hkThreadMemory& mainThread = hkThreadMemory::getInstance();
    mainThread.setStackArea(nullptr, 0);
    mainThread.deallocateChunk(m_stackArea, kStackBytes, HK_MEMORY_CLASS_ENGINE_STACK);
    m_stackArea = nullptr;
    hkBaseSystem::quit();
    memory = nullptr;
    NEDebugOutput::Write("NEPhysicsGlue::Stop()");
}

void NEPhysicsGlue::SetEnabled(bool on)
{
    enabled = on ? 1 : 0;
    if (!on) accumulator = 0.0f;
}

void NEPhysicsGlue::AddEntity(hkpEntity* entity)
{
    if (hkpWorld* w = World()) w->addEntity(entity, 1);
}

void NEPhysicsGlue::RemoveEntity(hkpEntity* entity)
{
    if (hkpWorld* w = World()) w->removeEntity(entity);
}

int NEPhysicsGlue::EntityCount()
{
    const hkpWorld* w = World();
    if (!w) return 0;
    const hkpEntity* fixedBody = w->m_fixedRigidBody;
    int count = CountEntities(w->m_activeSimulationIslands, fixedBody) +
                CountEntities(w->m_inactiveSimulationIslands, fixedBody);
    if (w->m_fixedIsland)
        for (const hkpEntity* entity : w->m_fixedIsland->m_entities) count += entity != fixedBody ? 1 : 0;
    return count;
}

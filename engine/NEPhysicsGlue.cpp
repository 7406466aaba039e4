#include "engine/NEPhysicsGlue.h"

#include "engine/NEDebugOutput.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/system/hkBaseSystem.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/hkpWorldCinfo.h"

#include <string>

NEPhysicsGlue* NEPhysicsGlue::s_instance = nullptr;

namespace
{

// The physics library's reports, warnings, assertions and errors go to the log, one line each, with
// the source, the id in hexadecimal, the kind and the text as the library formats them.
void ReportToLog(const char* text, void*)
{
    if (!text) return;
    const std::string message(text);
    size_t start = 0;
    while (start < message.size())
    {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        if (end > start) NEDebugOutput::Write("[Physics] %s", message.substr(start, end - start).c_str());
        start = end + 1;
    }
}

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
    hkBaseSystem::init(memory, threadMemory, &ReportToLog, nullptr);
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
    ++m_frame;
    m_clock += double(frameSeconds);
    if (!enabled) return 0;
    accumulator += frameSeconds;
    int steps = 0;
    while (accumulator >= kStepSeconds)
    {
        if (world)
        {
            if (!m_drives.empty()) DriveBodies(m_clock - double(accumulator - kStepSeconds));
            world->stepDeltaTime(kStepSeconds);
        }
        accumulator -= kStepSeconds;
        ++steps;
    }
    stepsRun += steps;
    if (!m_drives.empty()) EndDrives();
    return steps;
}

void NEPhysicsGlue::Stop()
{
    if (!memory) return;
    for (Drive& drive : m_drives) drive.body->removeReference();
    m_drives.clear();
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
    if (hkpWorld* w = World())
    {
        s_instance->ForgetDrive(entity);
        w->removeEntity(entity);
    }
}

void NEPhysicsGlue::MoveBody(hkpRigidBody* body, const hkVector4& position)
{
    if (s_instance && s_instance->world)
        s_instance->Move(body, position);
    else
        body->setPosition(position);
}

NEPhysicsGlue::Drive* NEPhysicsGlue::FindDrive(const hkpRigidBody* body)
{
    for (Drive& drive : m_drives)
        if (drive.body == body) return &drive;
    return nullptr;
}

void NEPhysicsGlue::Move(hkpRigidBody* body, const hkVector4& position)
{
    Drive* drive = FindDrive(body);
    const bool known = drive != nullptr;
    if (!drive)
    {
        m_drives.emplace_back();
        drive = &m_drives.back();
        drive->body = body;
        body->addReference();
    }
    else if (drive->toFrame != m_frame)
    {
        drive->from = drive->to;
        drive->fromTime = drive->toTime;
        drive->fromFrame = drive->toFrame;
    }
    drive->to = position;
    drive->toTime = m_clock;
    drive->toFrame = m_frame;

    // Put where the script had it in the previous frame, the body is where it should be: a driven one
    // comes to rest there (EndDrives), any other stays as it is, so that a script that sets a fixed
    // body's position every frame costs the physics nothing.
    if (known && drive->fromFrame == m_frame - 1 && Still(*drive)) return;

    const double duration = drive->toTime - drive->fromTime;
    hkVector4 step;
    step.setSub4(drive->to, drive->from);
    const bool follows = known && enabled && drive->fromFrame == m_frame - 1 && duration > 0.0 &&
                         double(step.length3()) <= double(kMaxDriveSpeed) * duration;
    if (follows)
    {
        if (drive->driving) return;
        drive->driving = true;
        // The solver sees the velocity of a keyframed body only: a fixed one is keyframed while it
        // is driven.
        drive->wasFixed = body->getMotionType() == hkpMotion::MOTION_FIXED;
        if (drive->wasFixed) body->setMotionType(hkpMotion::MOTION_KEYFRAMED, 1, 0);
        // The physics clock may have passed the previous frame's time already, with the body still
        // where that frame put it (the move that begins the path was not known then): it joins its
        // path where the path is now.
        body->setPosition(PathAt(*drive, m_clock - double(accumulator)));
        return;
    }
    // A jump.
    EndDrive(*drive, true);
    drive->from = position;
    drive->fromTime = m_clock;
    drive->fromFrame = m_frame;
    body->setPosition(position);
}

hkVector4 NEPhysicsGlue::PathAt(const Drive& drive, double time) const
{
    const double duration = drive.toTime - drive.fromTime;
    // While the script kept moving the body in the last frame, its path goes on at the same speed
    // (the steps of a frame run before its script: the script is expected to move it on); once it
    // stopped, the path ends where the script left it.
    const bool moving = drive.toFrame >= m_frame - 1;
    double t = time < drive.fromTime ? drive.fromTime : time;
    if (!moving && t > drive.toTime) t = drive.toTime;
    hkVector4 along;
    along.setSub4(drive.to, drive.from);
    along.mul4(hkReal((t - drive.fromTime) / duration));
    along.add4(drive.from);
    return along;
}

void NEPhysicsGlue::DriveBodies(double stepEnd)
{
    for (Drive& drive : m_drives)
    {
        if (!drive.driving) continue;
        if (drive.body->getMotionType() != hkpMotion::MOTION_KEYFRAMED)
        {
            // A script gave it another motion type meanwhile: that one holds.
            drive.driving = false;
            drive.wasFixed = false;
            continue;
        }
        hkVector4 velocity;
        velocity.setSub4(PathAt(drive, stepEnd), drive.body->getPosition());
        velocity.mul4(1.0f / kStepSeconds);
        drive.body->setLinearVelocity(velocity);
    }
}

void NEPhysicsGlue::EndDrives()
{
    const double physicsTime = m_clock - double(accumulator);
    for (size_t i = 0; i < m_drives.size();)
    {
        Drive& drive = m_drives[i];
        const bool stopped = drive.toFrame < m_frame - 1;
        if (drive.driving && ((stopped && physicsTime >= drive.toTime) || (Still(drive) && Arrived(drive))))
            EndDrive(drive, true);
        if (drive.driving || !stopped)
        {
            ++i;
            continue;
        }
        drive.body->removeReference();
        m_drives.erase(m_drives.begin() + std::ptrdiff_t(i));
    }
}

bool NEPhysicsGlue::Still(const Drive& drive)
{
    return drive.to(0) == drive.from(0) && drive.to(1) == drive.from(1) && drive.to(2) == drive.from(2);
}

bool NEPhysicsGlue::Arrived(const Drive& drive)
{
    hkVector4 off;
    off.setSub4(drive.body->getPosition(), drive.to);
    return off.length3() <= kArrivedDistance;
}

void NEPhysicsGlue::EndDrive(Drive& drive, bool restore)
{
    if (!drive.driving) return;
    drive.driving = false;
    if (drive.body->getMotionType() == hkpMotion::MOTION_KEYFRAMED)
    {
        drive.body->setLinearVelocity(hkVector4(0.0f, 0.0f, 0.0f, 0.0f));
        if (restore && drive.wasFixed) drive.body->setMotionType(hkpMotion::MOTION_FIXED, 1, 0);
    }
    drive.wasFixed = false;
}

void NEPhysicsGlue::ForgetDrive(const hkpEntity* entity)
{
    for (size_t i = 0; i < m_drives.size(); ++i)
        if (m_drives[i].body == entity)
        {
            m_drives[i].body->removeReference();
            m_drives.erase(m_drives.begin() + std::ptrdiff_t(i));
            return;
        }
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

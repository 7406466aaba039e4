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

#include <algorithm>
#include <cmath>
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
    m_previousClock = m_clock;
    m_clock += double(frameSeconds);
    m_added.clear();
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
    m_added.clear();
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
    if (hkpWorld* w = World())
    {
        w->addEntity(entity, 1);
        s_instance->m_added.push_back(entity);
    }
}

void NEPhysicsGlue::RemoveEntity(hkpEntity* entity)
{
    if (hkpWorld* w = World())
    {
        s_instance->ForgetDrive(entity);
        std::vector<const hkpEntity*>& added = s_instance->m_added;
        added.erase(std::remove(added.begin(), added.end(), entity), added.end());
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

bool NEPhysicsGlue::AddedThisFrame(const hkpEntity* entity) const
{
    return std::find(m_added.begin(), m_added.end(), entity) != m_added.end();
}

void NEPhysicsGlue::Move(hkpRigidBody* body, const hkVector4& position)
{
    Drive* drive = FindDrive(body);
    if (!drive)
    {
        m_drives.emplace_back();
        drive = &m_drives.back();
        drive->body = body;
        body->addReference();
        drive->toFrame = m_frame - 2; // not moved in the previous frame
    }
    // The first move of the frame begins the path where the script had the body in the previous frame,
    // or, when it did not move it then, where the body stood when that frame ended.
    const bool follows = drive->toFrame == m_frame - 1;
    if (drive->toFrame != m_frame)
    {
        if (follows)
        {
            drive->from = drive->to;
            drive->fromTime = drive->toTime;
        }
        else
        {
            drive->from = body->getPosition();
            drive->fromTime = m_previousClock;
            drive->restUntil = m_previousClock;
        }
        drive->fromFrame = m_frame - 1;
    }
    drive->to = position;
    drive->toTime = m_clock;
    drive->toFrame = m_frame;

    // Put where it was at the end of the previous frame, the body is where it should be: a driven one
    // comes to rest there (EndDrives), any other stays as it is, so that a script that sets a fixed
    // body's position every frame costs the physics nothing.
    if (drive->fromFrame == m_frame - 1 && Still(*drive)) return;

    const double duration = drive->toTime - drive->fromTime;
    hkVector4 step;
    step.setSub4(drive->to, drive->from);
    const double distance = double(step.length3());
    const bool driven = enabled && drive->fromFrame == m_frame - 1 && duration > 0.0 &&
                        distance <= double(kMaxDriveSpeed) * duration &&
                        (follows || distance <= double(kMaxStartDistance)) && !AddedThisFrame(body);
    if (driven)
    {
        if (drive->driving) return;
        drive->driving = true;
        // The solver sees the velocity of a keyframed body only: a fixed one is keyframed while it
        // is driven, which wakes what sleeps on it.
        drive->wasFixed = body->getMotionType() == hkpMotion::MOTION_FIXED;
        if (drive->wasFixed) body->setMotionType(hkpMotion::MOTION_KEYFRAMED, 1, 0);
        return;
    }
    // A jump.
    EndDrive(*drive, true);
    drive->from = position;
    drive->fromTime = m_clock;
    drive->restUntil = m_clock;
    drive->fromFrame = m_frame;
    body->setPosition(position);
}

hkVector4 NEPhysicsGlue::PathAt(const Drive& drive, double time) const
{
    const double duration = drive.toTime - drive.fromTime;
    if (duration <= 0.0) return drive.to;
    // The path is the line through the script's last two positions. Before it, the body stood where
    // the script's moves began; while the script kept moving the body in the last frame, the path goes
    // on at the same speed (the steps of a frame run before its script: the script is expected to move
    // it on); once it stopped, the path ends where the script left it.
    const bool moving = drive.toFrame >= m_frame - 1;
    double t = time < drive.restUntil ? drive.restUntil : time;
    if (!moving && t > drive.toTime) t = drive.toTime;
    hkVector4 along;
    along.setSub4(drive.to, drive.from);
    along.mul4(hkReal((t - drive.fromTime) / duration));
    along.add4(drive.from);
    return along;
}

void NEPhysicsGlue::DriveBodies(double stepEnd)
{
    const double stepStart = stepEnd - double(kStepSeconds);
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
        // The path's own velocity over the step, and what the body makes up of the distance between it
        // and the path: all of it in this step when that is short, else as much as it can still slow
        // down from at kJoinDeceleration.
        const hkVector4 pathNow = PathAt(drive, stepStart);
        hkVector4 velocity;
        velocity.setSub4(PathAt(drive, stepEnd), pathNow);
        hkVector4 behind;
        behind.setSub4(pathNow, drive.body->getPosition());
        const float distance = behind.length3();
        const float catchUp =
            std::min(distance / kStepSeconds, std::sqrt(2.0f * kJoinDeceleration * distance));
        velocity.mul4(1.0f / kStepSeconds);
        if (distance > 0.0f) velocity.addMul4(catchUp / distance, behind);
        drive.body->setLinearVelocity(velocity);
    }
}

void NEPhysicsGlue::EndDrives()
{
    const double physicsTime = m_clock - double(accumulator);
    // Within this distance of where its path ends, a driven body would be there after the next step.
    const float arrived = 2.0f * kJoinDeceleration * kStepSeconds * kStepSeconds;
    for (size_t i = 0; i < m_drives.size();)
    {
        Drive& drive = m_drives[i];
        const bool stopped = drive.toFrame < m_frame - 1;
        if (drive.driving && (stopped ? physicsTime >= drive.toTime : Still(drive)))
        {
            hkVector4 off;
            off.setSub4(drive.to, drive.body->getPosition());
            if (off.length3() <= arrived)
            {
                // Put exactly there: the steps' rounding may leave it a little off.
                if (off(0) != 0.0f || off(1) != 0.0f || off(2) != 0.0f) drive.body->setPosition(drive.to);
                EndDrive(drive, true);
            }
        }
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

// The engine's one physics object: it brings up the physics library's memory and base system, builds the
// single physics world with the engine's settings, steps it at a fixed rate from the engine's frame, and
// takes everything down again at the end. Everything else reaches the world through it.
//
// Main thread only: start, every step and stop. The stack area installed at start belongs to the main
// thread, the only one that steps the world.
#pragma once

#include "physics/base/math/hkVector4.h"
#include "platform/NEWin32.h"

#include <cstdint>
#include <vector>

class hkPoolMemory;
class hkpWorld;
class hkpEntity;
class hkpRigidBody;

class NEPhysicsGlue
{
public:
    // The float 0.01666, not 1/60: a one-second frame runs 60 steps.
    static constexpr float kStepSeconds = 0.01666f;
    // Faster than any body may move (physics units per second): a script move at more is a jump.
    static constexpr float kMaxDriveSpeed = 200.0f;
    // The farthest a body that was standing still may be moved and still be driven (physics units): a
    // farther first move is a jump.
    static constexpr float kMaxStartDistance = 1.0f;
    // A driven body behind or ahead of the script's path (when the script starts or changes its speed)
    // makes up the difference no faster than it could then slow to the path's speed at this
    // deceleration (physics units per second squared, about half the usual gravity): what rests on
    // it stays on it.
    static constexpr float kJoinDeceleration = 5.0f;
    static constexpr float kWorldSize = 10000.0f;
    static constexpr float kCollisionTolerance = 0.1f;
    static constexpr int kSolverPreset = 5;
    static constexpr int kStackBytes = 2 * 1024 * 1024;

    // The process-wide glue; Create makes it (fields 0, enabled 1) when there is none.
    static NEPhysicsGlue* Instance() { return s_instance; }
    static NEPhysicsGlue* Create();
    // Stops the glue when it is still started, then deletes it.
    static void Destroy();
    // The world of the started glue, or null.
    static hkpWorld* World() { return s_instance ? s_instance->world : nullptr; }

    // Memory, base system, the main thread's stack area, the world and its agents; logs
    // "NEPhysicsGlue::Start()". A second start does nothing.
    void Start(float gravity);
    // The fixed-step loop: while enabled, the frame's seconds go into the accumulator and every whole
    // step in it is run. Answers the number of steps run.
    int Step(float frameSeconds);
    // Removes and releases the world (and with it every body still in it), gives back the stack area,
    // quits the base system and logs "NEPhysicsGlue::Stop()". Nothing happens when not started.
    void Stop();
    // The script switch: the enabled byte; switching off also empties the accumulator.
    void SetEnabled(bool on);

    // Adds a body with activation; removes one (the world drops its reference, and a drive of it
    // ends). Both do nothing without a world.
    static void AddEntity(hkpEntity* entity);
    static void RemoveEntity(hkpEntity* entity);

    // A script puts a body that the physics does not move by itself (fixed or keyframed) at the
    // position (physics units). The body is driven there: it is keyframed (a fixed one until it
    // stops), and before every step it is given the velocity that takes it along the script's path on
    // the physics clock (the frame's time less what the accumulator holds), so that what rests on it
    // rides along and what it meets is pushed, at any frame rate. The path runs from where the script
    // had the body in the previous frame (where it stood, when the script did not move it then) to
    // where it has it now, and on at the same speed while the script keeps moving it. The physics has
    // run the frame's steps before the script moves the body: the body starts behind its path and
    // makes up the difference as kJoinDeceleration allows. A move faster than kMaxDriveSpeed, a first
    // move farther than kMaxStartDistance, one of a body added to the world in this frame and any move
    // with physics off are jumps: the body is put there at once, at rest. A move to where the script
    // had the body in the previous frame changes nothing (a driven one comes to rest there, and is
    // fixed again when it was).
    static void MoveBody(hkpRigidBody* body, const hkVector4& position);
    // The entities in the world, its own fixed body not counted; 0 without a world.
    static int EntityCount();

    hkPoolMemory* memory = nullptr;
    hkpWorld* world = nullptr;
    void* reserved = nullptr;
    BYTE enabled = 1;
    float accumulator = 0.0f;
    int stepsRun = 0; // steps since start

private:
    // One body a script moved: where and when (on the glue's clock and frame count) it put it last, and
    // where and when it had it at the end of an earlier frame.
    struct Drive
    {
        hkpRigidBody* body = nullptr; // referenced
        hkVector4 from;
        hkVector4 to;
        double fromTime = 0.0;
        double toTime = 0.0;
        double restUntil = 0.0; // the body stood where the script's moves began until then
        int64_t fromFrame = 0;
        int64_t toFrame = 0;
        bool driving = false;
        bool wasFixed = false; // made keyframed for the drive: fixed again when it stops
    };

    NEPhysicsGlue() = default;
    ~NEPhysicsGlue() = default;
    Drive* FindDrive(const hkpRigidBody* body);
    void Move(hkpRigidBody* body, const hkVector4& position);
    // Where the script's path has the body at that time of the physics clock.
    hkVector4 PathAt(const Drive& drive, double time) const;
    // Before a step that ends at that time of the physics clock: every driven body's velocity.
    void DriveBodies(double stepEnd);
    // After the frame's steps: drives whose path ended and whose body arrived end (the body at rest
    // where the script put it, fixed again when it was), and bodies not moved in the last frame are
    // forgotten.
    void EndDrives();
    void EndDrive(Drive& drive, bool restore);
    // The script put the body where it had it before.
    static bool Still(const Drive& drive);
    void ForgetDrive(const hkpEntity* entity);
    bool AddedThisFrame(const hkpEntity* entity) const;

    void* m_stackArea = nullptr;
    double m_clock = 0.0;         // the frames' seconds since start
    double m_previousClock = 0.0; // m_clock at the end of the previous frame
    int64_t m_frame = 0;          // frames since start
    std::vector<Drive> m_drives;
    // Bodies added to the world since the frame's steps: a script that moves one places it.
    std::vector<const hkpEntity*> m_added;

    static NEPhysicsGlue* s_instance;
};

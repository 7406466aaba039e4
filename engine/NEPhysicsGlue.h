// The engine's one physics object: it brings up the physics library's memory and base system, builds the
// single physics world with the engine's settings, steps it at a fixed rate from the engine's frame, and
// takes everything down again at the end. Everything else reaches the world through it.
//
// Main thread only: start, every step and stop. The stack area installed at start belongs to the main
// thread, the only one that steps the world.
#pragma once

#include "platform/NEWin32.h"

class hkPoolMemory;
class hkpWorld;
class hkpEntity;

class NEPhysicsGlue
{
public:
    // The float 0.01666, not 1/60: a one-second frame runs 60 steps.
    static constexpr float kStepSeconds = 0.01666f;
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

    // Adds a body with activation; removes one (the world drops its reference). Both do nothing
    // without a world.
    static void AddEntity(hkpEntity* entity);
    static void RemoveEntity(hkpEntity* entity);
    // The entities in the world, its own fixed body not counted; 0 without a world.
    static int EntityCount();

    hkPoolMemory* memory = nullptr;
    hkpWorld* world = nullptr;
    void* reserved = nullptr;
    BYTE enabled = 1;
    float accumulator = 0.0f;
    int stepsRun = 0; // steps since start

private:
    NEPhysicsGlue() = default;
    ~NEPhysicsGlue() = default;
    void* m_stackArea = nullptr;

    static NEPhysicsGlue* s_instance;
};

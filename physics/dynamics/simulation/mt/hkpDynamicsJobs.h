// The work of every dynamics job kind, run by the threads of a multithreaded step, and the per-thread
// context they share while a thread runs its job loop.
#pragma once

#include "physics/base/jobqueue/hkJobQueue.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpWorld;
class hkpMultiThreadedSimulation;
class hkpDeferredConstraintOwner;
class hkMutex;

// One per thread for the duration of its job loop: the step's data copied so that jobs write nothing
// shared (agents adjust their collision input while they run).
class hkpMtThreadJobContext
{
public:
    hkpMtThreadJobContext(hkpWorld* world, hkpMultiThreadedSimulation* simulation, int threadType,
                          int threadIndex);

    hkpWorld* m_world;
    hkpMultiThreadedSimulation* m_simulation;
    int m_threadType;
    int m_threadIndex; // the thread's place in the step (its lane in a solve spread over jobs)
    hkpStepInfo m_stepInfo;
    hkpJacobianBuildInput m_buildInput;
    hkpProcessCollisionInput m_collisionInput;
    hkUint32 m_numVelocityResets = 0;
};

struct hkpDynamicsJobRunner
{
    // Runs the job in entry, hands it back and writes the thread's next job over it; answers the queue's
    // code (GOT_NEXT_JOB to go on).
    static hkJobQueue::JobStatus run(hkpMtThreadJobContext& context, hkJobQueue& queue,
                                     hkJobQueueEntry& entry);
    // The work of a post-collide job (kind 14) on the calling thread: the narrow phase's deferred
    // constraint changes, owner after owner, with the job's timers.
    static void postCollide(hkpWorld* world, hkpDeferredConstraintOwner* const* owners, int numOwners,
                            hkMutex* sharedLock);
};

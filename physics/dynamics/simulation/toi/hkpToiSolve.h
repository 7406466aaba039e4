// The localized solve of one time-of-impact event. The impact gets an instantaneous response; then the
// group of bodies around it grows, pass by pass, along the constraints and contacts that would still push
// bodies into each other, each pass solving only what it added, inside one scratchpad (hkpToiScratch).
// The bodies it solved are integrated from the impact time to the step end; every other body it touched
// gets its end-of-step transform back, bit for bit.
//
// The continuous simulation calls solveToiGroup once per event, with the resource manager's limits and
// scratchpad, and re-collides the entities it answers.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/constraint/toi/hkpToiScratch.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/world/simulation/hkpToiResourceMgr.h"

class hkpEntity;
class hkpSimulationIsland;
class hkpWorld;
class hkpContinuousSimulation;
struct hkpAgentEntry;

// The limits of one event's sub-solve, as the resource manager hands them out.
struct hkpToiSolveLimits
{
    hkInt32 m_minPriority = 2;       // constraints and agent entries of lower priority stay out of the group
    hkInt32 m_maxNumEntities = 1000; // group + new + output entities
    hkInt32 m_maxNumActiveEntities = 1000; // activated + output entities
    hkInt32 m_maxNumConstraints = 1000;
    hkInt32 m_numExpansionSteps = 4;
    hkInt32 m_numSeparationPasses = 4;
};

// What the sub-solve asks of the resource manager while it runs. An answer of ABORT stops the sub-solve:
// the island's bodies then keep their discrete-step motion from the impact time on.
class hkpToiSolveArbiter
{
public:
    enum : int
    {
        ABORT = 2
    };
    virtual ~hkpToiSolveArbiter() = default;
    // The group cannot grow further (scratchpad room or a limit).
    virtual int resourcesDepleted() { return 1; }
    // High-priority contacts would still end the step too deep after the separation passes.
    virtual int reportViolatingContacts(const hkpToiViolatingContact* contacts, int count)
    {
        (void)contacts;
        (void)count;
        return 0;
    }
};

// Collides agent entries of an island at the impact time (the collision input's interval already ends
// there) with the dispatcher's impact-time quality record, handing new points to the contact managers and
// raising no events. The continuous simulation may install its own; the default is
// hkpToiSolve::collideAgentEntriesToi.
class hkpToiAgentCollider
{
public:
    virtual ~hkpToiAgentCollider() = default;
    virtual void collideAgentEntriesToi(hkpAgentEntry** entries, int numEntries,
                                        hkpProcessCollisionInput& input, hkpSimulationIsland* island) = 0;
};

// The record the impulse-limit listeners receive when the impact response reaches its maximum impulse
// (24 bytes, as the island solve's records).
struct hkpToiImpulseLimitBreachedElem
{
    hkUint32 m_type; // TYPE_TOI
    hkUint32 m_unused;
    hkContactPoint* m_contactPoint;
    hkpContactPointProperties* m_properties;

    enum : hkUint32
    {
        TYPE_TOI = 2
    };
};

namespace hkpToiSolve
{
enum Result : int
{
    RESULT_SOLVED = 0,    // bodies were solved; entitiesOut lists those to re-collide
    RESULT_NOT_NEEDED = 1 // the response activated nothing; both bodies are back at their sweep ends
};

// The state byte of each entity of the island (by its storage index), 0 at the start of each event.
enum EntityState : hkUint8
{
    STATE_UNTOUCHED = 0,
    STATE_MOVED_FOR_COLLISION = 1, // at its impact pose for collision only (sweep unchanged)
    STATE_EXPANDING = 2,
    STATE_TOUCHED = 4,   // reached through a constraint; at its impact pose
    STATE_ACTIVATED = 8, // found by an approaching contact
    STATE_SOLVED = 16    // its velocity comes from this sub-solve; its sweep restarts at the impact time
};

// The sub-solve of one event. The layout comes from hkpToiScratchUtil::setupScratchLayout over the
// resource manager's scratchpad, with the interval {event time, current PSI time}; entityStates holds one
// zeroed byte per entity of the island (that of the event's first entity, or of its second when the first
// is fixed). The arbiter and the collider may be null (never abort; the default collider). Answers a
// Result; entitiesOut receives the solved entities, which must be re-collided over the rest of the step.
int solveToiGroup(const hkpToiSolveLimits& limits, hkpToiScratch& layout, hkpToiEvent& event,
                  hkpToiSolveArbiter* arbiter, hkpWorld* world, hkArray<hkpEntity*>& entitiesOut,
                  hkUint8* entityStates, hkpToiAgentCollider* collider = HK_NULL);

// The sub-solve's solver parameters from the world's: one step of one micro-step over physicsDeltaTime, no
// gravity, tau 0.5 and damping 1.4.
void initToiSolverInfo(const hkpSolverInfo& worldInfo, hkReal physicsDeltaTime, hkpSolverInfo& infoOut);

// The same sub-solve with the continuous simulation's resources and resource manager (null: never
// abort); the group expansion collides through the simulation's collideAgentEntriesToi (null simulation:
// the default collider). The resource record's scratchpad is not read: the layout already divides it.
int solveToiGroup(const hkpToiResources& resources, hkpToiScratch& layout, hkpToiEvent& event,
                  hkpToiResourceMgr* manager, hkpWorld* world, hkArray<hkpEntity*>& entitiesOut,
                  hkUint8* entityStates, hkpContinuousSimulation* simulation);

// The island an event is solved in.
hkpSimulationIsland* getIslandOfEvent(const hkpToiEvent& event);

// The instantaneous response of the event's contact (called from the simple constraint contact
// manager's confirmation): changes both motions' velocities and appends the bodies the response set
// moving toward further contacts. A response that reaches its maximum impulse is reported to the world's
// impulse-limit listeners instead and activates nothing.
void toiContactResponse(hkpWorld* world, hkpToiEvent& event, hkReal rotateNormal,
                        hkArray<hkpEntity*>& activateOut);

// The default collider (see hkpToiAgentCollider).
void collideAgentEntriesToi(hkpAgentEntry** entries, int numEntries, hkpProcessCollisionInput& input,
                            hkpSimulationIsland* island);

// Aborting a sub-solve: every entity of the island gets its sweep restarted at the impact time (its
// discrete-step motion from there on) and joins the output list unless already solved.
void restartSweepsAtToi(hkReal toi, hkpSimulationIsland* island, hkUint8* entityStates,
                        hkArray<hkpEntity*>& entitiesOut);

// The entity's transform from the end of its sweep (what the discrete step left).
void recomputeTransformFromSweepEnd(hkpEntity* entity);

// The island's solver buffer for the multithreaded integrate job: the areas' offsets and the total size.
// With a buffer the fixed accumulator and the list end are written into it.
int layoutIslandBuffer(const hkpSimulationIsland* island, void* buffer, hkpIslandBufferLayout& layoutOut);
int measureIslandBuffer(const hkpSimulationIsland* island);
} // namespace hkpToiSolve

// The collision services of the step: the broad-phase update of a set of entities with agent creation and
// removal for the pairs it reports, the walk over the agents of a set of entities, and the repairs after a
// failed step or a mid-frame change.
#include "physics/base/container/hkPointerMap.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/broadphase/hkAabbUint32.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/simulation/hkpSimulationIslandAccess.h"
#include "physics/dynamics/simulation/hkpStackScratch.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"

#include <cstring>
#include <immintrin.h>
#include <thread>

namespace
{
bool outOfMemory()
{
    const hkMemory* memory = hkMemory::getInstancePtr();
    return memory && memory->isOutOfMemoryState();
}

bool memoryAvailable(int bytes)
{
    return hkMemory::isMemoryAvailable(bytes);
}

// Has the signature of an agent function so that processAgentsOfEntities can walk the agents and
// merely invalidate their times; resetCollisionInformationForEntities uses it that way.
void invalidateAgentTime(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                         hkpProcessCollisionOutput&, hkpSimulation*)
{
    hkpAgentTrack::invalidateTim(entry, input);
}

hkpSimulationIsland* islandOfEntry(const hkpAgentEntry* entry)
{
    hkpEntity* a = static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry->m_collidableA));
    hkpEntity* b = static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(entry->m_collidableB));
    // A fixed entity does not lead to the island that holds the agent, so the other one is asked.
    // For a box resting on fixed ground this is the box's island, whichever side of the entry it
    // is on.
    return (a->isFixed() ? b : a)->getSimulationIsland();
}

// Grows an integer box by its expansion bytes (each shifted by the box's shift count), saturating at the
// ends of the integer range.
void widenByExpansion(hkAabbUint32& aabb)
{
    const hkUint32 shift = aabb.m_expansionShift;
    for (int k = 0; k < 3; ++k)
    {
        // An expansion byte of 3 with a shift of 4 widens by 48: a minimum of 100 becomes 52, and
        // one of 40 stops at 0 instead of wrapping round to a huge coordinate.
        const hkUint32 down = hkUint32(aabb.m_expansionMin[k]) << shift;
        const hkUint32 up = hkUint32(aabb.m_expansionMax[k]) << shift;
        aabb.m_min[k] = aabb.m_min[k] > down ? aabb.m_min[k] - down : 0u;
        const hkUint32 limit = hkUint32(hkpEntityAabbUtil::MAX_INTEGER_COORDINATE);
        // The test on up matters because limit - up is unsigned and would wrap if up were larger.
        // With a limit of 1000 and up at 48, a maximum of 900 becomes 948 and one of 960 becomes
        // 1000.
        aabb.m_max[k] = aabb.m_max[k] < limit - up && up < limit ? aabb.m_max[k] + up : limit;
    }
}

// Another thread exports solver results the agents are about to change: spin a little, then yield.
void waitForExport(const volatile hkUint8* flag)
{
    // Returns only once the flag is nonzero. The first 64 rounds pause the processor briefly;
    // after that the thread gives up its time slice so that the exporting thread can run.
    for (int spins = 0; *flag == 0; ++spins)
    {
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

// Rounding can push a computed cosine slightly past 1 or -1, where asin has no value and would
// answer NaN; such input gets plus or minus a quarter turn.
hkReal clampedAsin(hkReal x)
{
    if (x >= 1.0f) return 1.5707964f;
    if (x <= -1.0f) return -1.5707964f;
    return hkReal(std::asin(x));
}

// The motion's transform with the rotation q: its position keeps the end-of-sweep centre of mass.
void setRotationKeepingCenter(hkpMotion& motion, const hkQuaternion& q)
{
    hkMotionState& state = *motion.getMotionState();
    hkTransform& t = state.transform;
    // The centre of mass serves as translation only until the rotated local centre is subtracted.
    // With the centre at (5,0,0), a local centre of (1,0,0) and no rotation, the translation ends
    // as (4,0,0). The sweep itself is not changed.
    t.set(q, state.sweptTransform.centerOfMass1);
    hkVector4 offset;
    offset.setRotatedDir(t.getRotation(), state.sweptTransform.centerOfMassLocal);
    t.translation.setSub4(state.sweptTransform.centerOfMass1, offset);
}
} // namespace

void hkpSimulation::broadPhaseUpdate(hkpEntity* const* entities, int numEntities, hkpWorld* world)
{
    broadPhaseUpdate(entities, numEntities, world, BroadPhaseUpdateMode());
}

// Hands the boxes of all entities to the broad phase in one update, then turns the reported pairs
// into agent removals and additions, or passes them to the caller's lists. The mode selects
// widening, locking, waiting and collecting. Lack of memory for new agents is reported through the
// out-of-memory state, not by a result.
void hkpSimulation::broadPhaseUpdate(hkpEntity* const* entities, int numEntities, hkpWorld* world,
                                     const BroadPhaseUpdateMode& mode)
{
    hkpBroadPhase* broadPhase = world->m_broadPhase;
    if (!broadPhase || numEntities <= 0) return;
    hkMonitorStream::timerBegin("LtBroadPhase");
    hkMonitorStream::timerBegin(mode.m_widenByExpansion ? "StGatherAabbs" : "StInitMem");
    // The configured size is only the starting capacity: the lists grow past it, so no pair is lost.
    const int capacity = world->m_broadPhaseUpdateSize > 0 ? world->m_broadPhaseUpdateSize : 1;
    // Declared outside the inner block because the pair lists must outlive the boxes and handles,
    // and stack storage has to be given back in reverse order.
    hkpStackScratch<hkpBroadPhasePair> newPairStorage(capacity);
    hkpStackScratch<hkpBroadPhasePair> removedPairStorage(capacity);
    hkArray<hkpBroadPhasePair> newPairs(newPairStorage.m_data, capacity);
    hkArray<hkpBroadPhasePair> removedPairs(removedPairStorage.m_data, capacity);
    {
        hkpStackScratch<hkAabbUint32> aabbs(numEntities);
        hkpStackScratch<hkpBroadPhaseHandle*> handles(numEntities);

        hkMonitorStream::timerBegin("StCalcAabbs");
        for (int i = 0; i < numEntities; ++i)
        {
            hkpEntity* entity = entities[i];
            hkpLinkedCollidable* collidable = entity->getCollidable();
            handles.m_data[i] = collidable->getBroadPhaseHandle();
            // Bounds that were invalidated, as resetCollisionInformationForEntities does, are
            // computed now; valid ones are taken as they are.
            if (!collidable->m_boundingVolumeData.isValid())
                hkpMotionIntegrateUtil::recomputeAabbs(&entity, 1);
            static_assert(sizeof(hkAabbUint32) == 32, "the integer box is the first 32 bytes of the record");
            // Works on a copy, so widening changes what the broad phase sees but not the bounds
            // stored in the collidable.
            memcpy(static_cast<void*>(&aabbs.m_data[i]), &collidable->m_boundingVolumeData,
                   sizeof(hkAabbUint32));
            if (mode.m_widenByExpansion) widenByExpansion(aabbs.m_data[i]);
        }
        hkMonitorStream::timerBegin("St3AxisSweep");
        hkMutex* broadPhaseLock = mode.m_lockBroadPhase ? broadPhase->getCriticalSection() : nullptr;
        // The lock covers just the sweep. The pairs it found are in local lists, so the work on
        // agents below does not hold up other users of the broad phase.
        if (broadPhaseLock) broadPhase->lock();
        broadPhase->updateAabbs(handles.m_data, aabbs.m_data, numEntities, newPairs, removedPairs);
        if (broadPhaseLock) broadPhase->unlock();
        // handles, then aabbs, leave the stack area here.
    }
    // Waiting only now lets the sweep run alongside the export; from here on agents may change,
    // and with them the results being exported.
    if (mode.m_exportFlag && *mode.m_exportFlag == 0)
    {
        hkMonitorStream::timerBegin("TtWaitForExport");
        waitForExport(mode.m_exportFlag);
        hkMonitorStream::timerEnd("Et");
    }

    // Collecting needs both lists, and then no agent is created or removed here: that is left to
    // the caller. If only one is given, the pairs are dispatched as usual.
    if (mode.m_collectNewPairs && mode.m_collectLostPairs)
    {
        for (const hkpBroadPhasePair& pair : newPairs) mode.m_collectNewPairs->pushBack(pair);
        for (const hkpBroadPhasePair& pair : removedPairs) mode.m_collectLostPairs->pushBack(pair);
    }
    else if (newPairs.getSize() + removedPairs.getSize() > 0 && world->m_broadPhaseDispatcher)
    {
        hkMonitorStream::timerBegin("StRemoveDup");
        hkpBroadPhasePairDispatcher::removeDuplicates(newPairs, removedPairs);
        hkMutex* agentLock = mode.m_lockAgentChanges ? world->m_modifyConstraintCriticalSection : nullptr;
        if (agentLock) agentLock->enter();
        // The managers of removed pairs are made again for the new ones.
        hkpSimpleConstraintContactMgr::RecycleBin bin;
        // Recycling pays only when managers are both given up and needed, so the bin stays shut if
        // either list is empty. The removal has to come before the addition for the bin to have
        // anything to offer.
        if (newPairs.getSize() > 0 && removedPairs.getSize() > 0) bin.open();
        hkMonitorStream::timerBegin("StRemoveAgt");
        hkpEntityEntityBroadPhaseListener::prefetchPairs(removedPairs.begin(), removedPairs.getSize(), true);
        world->m_broadPhaseDispatcher->removePairs(removedPairs.begin(), removedPairs.getSize());
        // The need is estimated as a fixed number of bytes per new pair. The removals are already
        // done at this point; if memory is short, none of the new pairs gets an agent, and
        // repairMissingAgents finds them again when the step resumes.
        if (memoryAvailable(mode.m_bytesPerNewPair * newPairs.getSize()))
        {
            hkMonitorStream::timerBegin("StAddAgt");
            hkpEntityEntityBroadPhaseListener::prefetchPairs(newPairs.begin(), newPairs.getSize(), false);
            world->m_broadPhaseDispatcher->addPairs(newPairs.begin(), newPairs.getSize(),
                                                    world->m_collisionFilter);
        }
        else if (newPairs.getSize() > 0)
        {
            setOutOfMemory();
        }
        bin.close();
        if (agentLock) agentLock->leave();
    }
    hkMonitorStream::timerEnd("lt");
    // The lists release heap storage they grew into; the stack storage leaves in reverse order.
    removedPairs.clearAndDeallocate();
    newPairs.clearAndDeallocate();
}

// Queries the broad phase for each entity of the active islands and creates agents for overlapping
// entity pairs that have none. It is what makes up for the additions broadPhaseUpdate skipped when
// memory was short.
void hkpSimulation::repairMissingAgents(hkpWorld* world)
{
    hkpBroadPhase* broadPhase = world->m_broadPhase;
    if (!broadPhase || !world->m_broadPhaseDispatcher) return;
    hkArray<hkpBroadPhasePair> pairs;
    hkArray<hkpBroadPhasePair> missing;
    for (int i = 0; i < world->m_activeSimulationIslands.getSize(); ++i)
    {
        const hkpSimulationIsland* island = world->m_activeSimulationIslands[i];
        for (hkpEntity* entity : island->m_entities)
        {
            pairs.clear();
            broadPhase->reQuerySingleObject(entity->getCollidable()->getBroadPhaseHandle(), pairs);
            for (const hkpBroadPhasePair& pair : pairs)
            {
                const hkpTypedBroadPhaseHandle* a = static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_a);
                const hkpTypedBroadPhaseHandle* b = static_cast<const hkpTypedBroadPhaseHandle*>(pair.m_b);
                // Must precede the casts below: only handles of entities are treated as having a
                // linked collidable as owner.
                if (a->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY ||
                    b->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY)
                    continue;
                const hkpLinkedCollidable* ca = static_cast<const hkpLinkedCollidable*>(a->getOwner());
                const hkpLinkedCollidable* cb = static_cast<const hkpLinkedCollidable*>(b->getOwner());
                // A pair of two active entities is met from both sides: take it once.
                if (ca != entity->getCollidable() && cb != entity->getCollidable()) continue;
                // Pairs are collected first and added after the walk, because adding one can merge
                // islands and so change the lists being walked.
                if (!hkpAgentTrack::findAgent(*ca, *cb)) missing.pushBack(pair);
            }
        }
    }
    // Both sides of a pair of two active entities may have listed it.
    hkArray<hkpBroadPhasePair> unique;
    for (const hkpBroadPhasePair& pair : missing)
    {
        bool seen = false;
        // A pair counts as seen in either order, so (A,B) and (B,A) yield one agent. The search is
        // quadratic in the number of missing pairs.
        for (const hkpBroadPhasePair& u : unique)
            seen =
                seen || (u.m_a == pair.m_a && u.m_b == pair.m_b) || (u.m_a == pair.m_b && u.m_b == pair.m_a);
        if (!seen) unique.pushBack(pair);
    }
    // The filter goes along as in broadPhaseUpdate, since an overlap without an agent may be one
    // that the filter refused.
    if (unique.getSize() > 0)
        world->m_broadPhaseDispatcher->addPairs(unique.begin(), unique.getSize(), world->m_collisionFilter);
}

void hkpSimulation::collideDiscreteAgent(hkpAgentEntry* entry, const hkpProcessCollisionInput& inputIn,
                                         hkpProcessCollisionOutput& output, hkpSimulation*)
{
    // The input is shared by the whole walk and is written here, so its quality record and flags
    // stay changed after the call.
    hkpProcessCollisionInput& input = const_cast<hkpProcessCollisionInput&>(inputIn);
    // The same output serves one agent after another; without the reset, points of the previous
    // agent would be taken for this one's.
    output.reset();
    if (input.m_dispatcher)
    {
        // The quality record is number 1 for every agent; the entry's own quality index only
        // decides the continuous flag.
        input.m_collisionQualityInfo = input.m_dispatcher->getCollisionQualityInfo(1);
        input.m_qualityFlags =
            input.m_dispatcher->getCollisionQualityInfo(entry->m_qualityIndex)->m_useContinuous;
    }
    hkpAgentTrack::process(entry, entry->m_entrySize, input, output);
    // A request for zero bytes merely asks whether memory has run out. If it has, the contacts may
    // be incomplete, so they are not passed to the contact manager.
    const bool memoryShort = !memoryAvailable(0);
    if (memoryShort) setOutOfMemory();
    if (!memoryShort && !output.isEmpty() && entry->m_contactMgr)
        entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input, output);
}

// Runs agentFunction once for each agent linked to the given entities, including agents whose
// partner is not in the list. The walk stops early when memory runs out, and the caller learns of
// it from the memory state.
void hkpSimulation::processAgentsOfEntities(hkpEntity** entities, int numEntities,
                                            const hkpProcessCollisionInput& input,
                                            AgentFunction agentFunction, FindContacts findExtraContacts)
{
    hkPointerMap<const hkpLinkedCollidable*, int> visited(numEntities);
    hkpProcessCollisionOutput* output = new hkpProcessCollisionOutput(nullptr);
    for (int i = 0; i < numEntities; ++i)
    {
        hkpEntity* entity = entities[i];
        hkpLinkedCollidable* collidable = entity->getCollidable();
        // An agent between two listed entities is linked from both. For A and B, A is marked and
        // the agent runs from A's side; when B's links are walked, partner A is already marked and
        // the link is skipped.
        visited.insert(collidable, 1);
        hkArray<hkpLinkedCollidable::CollisionEntry>& links = collidable->getCollisionEntries();
        for (int k = 0; k < links.getSize(); ++k)
        {
            // Copied so that the link stays readable even if the agent function changes the array.
            hkpLinkedCollidable::CollisionEntry link = links[k];
            if (visited.getWithDefault(link.m_partner, 0) != 0) continue;
            // Set anew for each agent, because the listed entities may lie in different islands
            // and each agent belongs to the constraint owner of its own.
            output->m_constraintOwner =
                hkpSimulationIslandAccess::getAgentConstraintOwner(islandOfEntry(link.m_agentEntry));
            hkpAgentTrack::invalidateTim(link.m_agentEntry, input);
            agentFunction(link.m_agentEntry, input, *output, this);
            if (findExtraContacts == FIND_CONTACTS_EXTRA && !output->isEmpty())
                hkpSimulation::findExtraContacts(entity, link.m_agentEntry, input, *output, agentFunction);
            // This break leaves only the links of one entity; the second check ends the outer
            // loop, and the output is still deleted below.
            if (outOfMemory()) break;
        }
        if (outOfMemory()) break;
    }
    delete output;
}

// Tilts the body a little about its centre of mass in three ways and runs the agent in each pose
// with a widened tolerance, so that one contact can grow into several. Pose and input are then put
// back and the agent runs once more. Needs an output with at least one contact point.
void hkpSimulation::findExtraContacts(hkpEntity* entity, hkpAgentEntry* entry,
                                      const hkpProcessCollisionInput& inputIn,
                                      hkpProcessCollisionOutput& output, AgentFunction agentFunction)
{
    hkpMotion& motion = *entity->getMotion();
    hkMotionState& state = *motion.getMotionState();
    const hkQuaternion q0 = state.sweptTransform.rotation1;
    const hkTransform savedTransform = state.transform;

    hkVector4 n = output.getFirstContactPoint()->m_contact.getNormal();
    // The sign depends on which side of the entry the entity is, so it is turned to give the same
    // sense on both sides.
    if (entry->m_collidableA != entity->getCollidable()) n.setNeg4(n);
    hkVector4 r;
    r.setSub4(state.sweptTransform.centerOfMass1, output.getFirstContactPoint()->m_contact.getPosition());
    hkVector4 a;
    a.setCross(n, r);
    const hkReal rLength = r.length3();
    // This is the cosine between the normal and the arm from the contact to the centre. A zero arm
    // gives 1, which leads to the return below and so keeps rLength from being a zero divisor
    // later.
    const hkReal c = rLength > 0.0f ? n.dot3(r) / rLength : 1.0f;
    // With the centre almost in line with the normal, within about 0.8 degrees, the cross product
    // gives no usable axis. Written as a negation so that a NaN returns too.
    if (!(a.length3() > 1e-5f && c < 0.9999f)) return;

    hkpProcessCollisionInput& input = const_cast<hkpProcessCollisionInput&>(inputIn);
    const hkReal savedTolerance = input.m_tolerance;
    const hkpCollisionQualityInfo* savedQuality = input.m_collisionQualityInfo;
    // Widened in a local copy, so the shared quality record keeps its distances for other agents.
    hkpCollisionQualityInfo widened = savedQuality ? *savedQuality : hkpCollisionQualityInfo{};
    const hkReal tolerance = 20.0f * savedTolerance;
    input.m_tolerance = tolerance;
    widened.m_keepDistance = tolerance;
    widened.m_createDistance = tolerance;
    input.m_collisionQualityInfo = &widened;

    // The tilt is the angle at which the centre's height along the normal drops by the original
    // tolerance, as 0.05 x 20 is 1. With a height of 0.5, an arm of 1 and a tolerance of 0.1, c is
    // 0.5 and c2 is 0.4, which gives 0.524 - 0.412, about 0.112 radians. A c2 that is negative or
    // NaN becomes 0.
    hkReal c2 = (n.dot3(r) - 0.05f * tolerance) / rLength;
    if (!(c2 > 0.0f)) c2 = 0.0f;
    const hkReal angle = clampedAsin(c) - clampedAsin(c2);
    a.normalize3();
    hkVector4 b;
    // The second axis is perpendicular to both the first axis and the normal, so the probes tilt
    // the body about two different directions in the contact plane.
    b.setCross(a, n);
    if (b.lengthSquared3() > 0.0f) b.normalize3();

    const hkQuaternion q1(a, angle);
    const hkQuaternion q2(b, angle);
    hkQuaternion q2inverse;
    q2inverse.setInverse(q2);
    const hkQuaternion* probes[3] = {&q1, &q2, &q2inverse};
    for (const hkQuaternion* probe : probes)
    {
        hkQuaternion q;
        // Each probe starts from the original rotation q0, so the tilts do not add up.
        q.setMul(*probe, q0);
        setRotationKeepingCenter(motion, q);
        // The agent may read the widened record; the agent function points the input at record 1 again.
        input.m_collisionQualityInfo = &widened;
        hkpAgentTrack::invalidateTim(entry, input);
        agentFunction(entry, input, output, this);
    }

    // Everything is put back before the last run, so the output and the contact manager end with
    // the result for the true pose rather than for a tilted one.
    input.m_tolerance = savedTolerance;
    input.m_collisionQualityInfo = savedQuality;
    motion.setTransform(savedTransform);
    hkpAgentTrack::invalidateTim(entry, input);
    agentFunction(entry, input, output, this);
}

// Brings the agents of the given entities up to date outside the normal step, over an interval of
// the caller's choice. Without a collision input it does nothing at all, the broad phase included.
void hkpSimulation::collideEntitiesDiscrete(hkpEntity** entities, int numEntities, hkpWorld* world,
                                            const hkpStepInfo& stepInfo, FindContacts findExtraContacts)
{
    hkpProcessCollisionInput* input = world->m_collisionInput;
    if (!input) return;
    // The step info belongs to the world's shared input, so it is put back at the end.
    const hkpStepInfo saved = input->m_stepInfo;
    input->m_stepInfo = stepInfo;
    world->lockCriticalOperations();
    // Has to come first: it creates and removes the agents that the walk below visits.
    broadPhaseUpdate(entities, numEntities, world);
    processAgentsOfEntities(entities, numEntities, *input, collideDiscreteAgent, findExtraContacts);
    world->unlockCriticalOperations();
    input->m_stepInfo = saved;
}

// The bounds are invalidated in any case, which makes the next broadPhaseUpdate compute them
// again; skipAgents leaves only the agents' stored times alone.
void hkpSimulation::resetCollisionInformationForEntities(hkpEntity** entities, int numEntities,
                                                         hkpWorld* world, bool skipAgents)
{
    if (!skipAgents && world->m_collisionInput)
        processAgentsOfEntities(entities, numEntities, *world->m_collisionInput, invalidateAgentTime,
                                FIND_CONTACTS_DEFAULT);
    for (int i = 0; i < numEntities; ++i) entities[i]->getCollidable()->m_boundingVolumeData.invalidate();
}

void hkpSimulation::reintegrateAndRecollideEntities(hkpEntity** entities, int numEntities, hkpWorld* world,
                                                    int mode)
{
    hkpProcessCollisionInput* input = world->m_collisionInput;
    world->lockCriticalOperations();
    // Covers the time from where the simulation stands to the end of the last step. Unlike in
    // collideEntitiesDiscrete, this interval stays in the input after the call.
    const hkpStepInfo stepInfo(m_currentTime, m_currentPsiTime);
    if (input) input->m_stepInfo = stepInfo;

    if (mode & RR_MODE_REINTEGRATE)
    {
        for (int i = 0; i < numEntities; ++i)
        {
            // The sweep starts again from where the body is at the current time.
            hkSweptTransform& sweep = entities[i]->getMotion()->getMotionState()->getSweptTransform();
            // A sweep with no inverse duration has no path to interpolate along, so its end pose
            // is used unchanged.
            if (sweep.getInvDeltaTime() == 0.0f) continue;
            // For a sweep from 1.0 to 1.5 and a current time of 1.25, t is 0.5 and the body goes
            // back to the middle of its path. Values past the end are cut to 1, so the body is not
            // carried beyond its sweep.
            hkReal t = sweep.getInterpolationValue(m_currentTime);
            if (t > 1.0f) t = 1.0f;
            hkVector4 center;
            sweep.calcInterpolatedCenter(t, center);
            hkQuaternion rotation;
            sweep.calcInterpolatedRotation(t, rotation);
            // The fourth component holds a value of its own, which assigning the interpolated
            // centre would overwrite.
            const hkReal w = sweep.centerOfMass1(3);
            sweep.centerOfMass1 = center;
            sweep.centerOfMass1(3) = w;
            sweep.rotation1 = rotation;
        }
        hkpMotionIntegrateUtil::integrateMotionsFromVelocities(
            stepInfo, entities, numEntities, hkpMotionIntegrateUtil::getEntityMotionOffset(),
            &m_numVelocityResets);
        // Must precede the broad phase below, which takes stored bounds as they are while they are
        // marked valid.
        hkpMotionIntegrateUtil::recomputeAabbs(entities, numEntities);
    }
    if (mode & RR_MODE_RECOLLIDE_BROADPHASE) broadPhaseUpdate(entities, numEntities, world);
    if (input)
    {
        // Runs for any mode, even without a narrow phase, so that no agent goes on using a time
        // from before the change. Coming after the broad phase, it also reaches agents just
        // created.
        for (int i = 0; i < numEntities; ++i)
            for (const hkpLinkedCollidable::CollisionEntry& link :
                 entities[i]->getCollidable()->getCollisionEntries())
                hkpAgentTrack::invalidateTim(link.m_agentEntry, *input);
        if (mode & RR_MODE_RECOLLIDE_NARROWPHASE)
            processAgentsOfEntities(entities, numEntities, *input, collideDiscreteAgent,
                                    FIND_CONTACTS_DEFAULT);
    }
    world->unlockCriticalOperations();
}

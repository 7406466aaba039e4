/*
 * Solves one time-of-impact event: it works out which bodies the impact wakes, grows a group
 * around them, solves their constraints together and integrates them from the impact time on. The
 * state bytes, one per entity of the island, tie the steps together, telling bodies posed for
 * collision from those already solved. Control starts at the contact manager's confirmation, whose
 * activated bodies feed the first expansion; later passes activate bodies whose contacts still
 * approach. An expansion is written to the scratch layout only when it fits the limits, and is
 * otherwise reverted. The end of the solve puts touched but unsolved bodies back at their sweep
 * ends, so the state bytes must be right before that.
 */
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/toi/hkpToiGroup.h"
#include "physics/dynamics/simulation/toi/hkpToiStackBuffer.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <new>

namespace
{
// The dispatcher's collision-quality record for collisions at an impact time.
constexpr int kToiQualityRecord = hkpCollisionDispatcher::IMPACT_QUALITY_INFO;
// Stands in for a limit when the contact properties hold a zero maximum impulse; it lies just
// under the largest finite float.
constexpr hkReal kUnlimitedImpulse = 3.40282e38f;
constexpr hkReal kToiTau = 0.5f;
constexpr hkReal kToiDamping = 1.4f;

// Used when solveToiGroup is given no collider, so the context's collider pointer is set in either
// case.
class DefaultAgentCollider : public hkpToiAgentCollider
{
public:
    void collideAgentEntriesToi(hkpAgentEntry** entries, int numEntries, hkpProcessCollisionInput& input,
                                hkpSimulationIsland* island) override
    {
        hkpToiSolve::collideAgentEntriesToi(entries, numEntries, input, island);
    }
};

// The resource manager as the sub-solve consults it.
class ResourceMgrArbiter : public hkpToiSolveArbiter
{
public:
    // The pointer is stored unchecked. solveToiGroup builds this object even for a null manager
    // but then passes on a null arbiter, so the methods below do not run without a manager.
    explicit ResourceMgrArbiter(hkpToiResourceMgr* manager) : m_manager(manager) {}
    int resourcesDepleted() override { return m_manager->resourcesDepleted(); }
    int reportViolatingContacts(const hkpToiViolatingContact* contacts, int count) override
    {
        // The manager takes its own contact type, so the fields are copied one by one. The list
        // lives on the stack for up to 32 contacts and exists just for the duration of the call.
        hkInplaceArray<hkpToiResourceMgrViolatingContact, 32> list;
        for (int i = 0; i < count; ++i)
        {
            hkpToiResourceMgrViolatingContact& c = list.expandOne();
            c.m_constraint = contacts[i].m_constraint;
            c.m_contactPoint = contacts[i].m_contactPoint;
            c.m_properties = contacts[i].m_properties;
        }
        return m_manager->reportViolatingContacts(list);
    }

private:
    hkpToiResourceMgr* m_manager;
};

// The group expansion's collisions through the continuous simulation, raising no events.
class SimulationCollider : public hkpToiAgentCollider
{
public:
    // As with the arbiter, a null simulation may be stored here, because solveToiGroup then hands
    // on a null collider instead of this one.
    explicit SimulationCollider(hkpContinuousSimulation* simulation) : m_simulation(simulation) {}
    void collideAgentEntriesToi(hkpAgentEntry** entries, int numEntries, hkpProcessCollisionInput& input,
                                hkpSimulationIsland* island) override
    {
        m_simulation->collideAgentEntriesToi(entries, numEntries, input, island, false);
    }

private:
    hkpContinuousSimulation* m_simulation;
};

HK_FORCE_INLINE bool isFixedOrKeyframed(const hkpEntity* entity)
{
    return entity->isFixedOrKeyframed();
}

// The group's entity list: room for every entity of the island, from the thread's stack area. An entity
// joins at most once (its state byte keeps it from joining again), so the room never runs out.
struct EntityList
{
    explicit EntityList(int capacity) : m_storage(capacity), m_size(0), m_capacity(capacity) {}
    HK_FORCE_INLINE void pushBack(hkpEntity* e)
    {
        // A body beyond the capacity would be dropped silently, so the capacity given to the
        // constructor has to cover the largest possible group.
        if (m_size < m_capacity) m_storage[m_size++] = e;
    }
    HK_FORCE_INLINE hkpEntity** begin() const { return m_storage.get(); }

    hkpToiStackBuffer<hkpEntity*> m_storage;
    int m_size;
    int m_capacity;
};

// Which states a failed expansion hands back, and what the group keeps.
void revertExpansion(const hkpToiGroupContext& context, const hkArray<hkpEntity*>& activated,
                     const hkArray<hkpEntity*>& newEntities)
{
    // The expansion left these bodies solved. Back in the touched state they do not count as
    // output, can be activated again, and get their transforms restored at the end.
    for (int i = 0; i < activated.getSize(); ++i)
        if (hkUint8* s = context.stateOf(activated[i])) *s = hkpToiSolve::STATE_TOUCHED;
    // These bodies were posed for collision but get no accumulator, so they stay out of the group;
    // this state makes restoreTouchedTransforms put them back.
    for (int i = 0; i < newEntities.getSize(); ++i)
        if (hkUint8* s = context.stateOf(newEntities[i])) *s = hkpToiSolve::STATE_MOVED_FOR_COLLISION;
}

bool touchesFixedOrKeyframed(const hkpConstraintInstance* constraint)
{
    return isFixedOrKeyframed(constraint->getEntityA()) || isFixedOrKeyframed(constraint->getEntityB());
}

// A body without a state byte, such as a fixed one, counts as not solved. A record between a
// solved and a fixed body therefore fails a test for two solved ends and needs
// touchesFixedOrKeyframed.
bool isSolved(const hkpToiGroupContext& context, const hkpEntity* entity)
{
    const hkUint8* s = context.stateOf(entity);
    return s && *s == hkpToiSolve::STATE_SOLVED;
}

// Swaps the record into the first unexamined slot and moves the border past it. With the border at
// 2 and index 5, record 5 goes to slot 2, the old record 2 goes to slot 5, and the border becomes
// 3. The index must not lie in front of the border, or an examined record would come back into the
// open range. Record order is not kept.
HK_FORCE_INLINE void markExamined(hkArray<hkpToiConstraintRecord>& records, int index, int& firstUnexamined)
{
    const hkpToiConstraintRecord r = records[index];
    records[index] = records[firstUnexamined];
    records[firstUnexamined] = r;
    ++firstUnexamined;
}

// Bodies posed at the impact time but not solved still have their full sweep, so their transform
// is rebuilt from its end. Solved bodies are skipped, since their transforms come from the
// integration. Relies on state bytes and island entities sharing one index.
void restoreTouchedTransforms(const hkpToiGroupContext& context)
{
    hkpSimulationIsland* island = context.m_island;
    for (int i = 0; i < island->getEntityCount(); ++i)
    {
        const hkUint8 s = context.m_states[i];
        if (s == hkpToiSolve::STATE_MOVED_FOR_COLLISION || s == hkpToiSolve::STATE_TOUCHED)
            hkpToiSolve::recomputeTransformFromSweepEnd(island->m_entities[i]);
    }
}

// The bodies no longer follow the motion for which their agents stored times of impact, so those
// times must be dropped. Without a world or its collision input nothing is done.
void invalidateOutputTims(hkpWorld* world, const hkArray<hkpEntity*>& entities)
{
    if (!world || !world->m_collisionInput) return;
    for (int i = 0; i < entities.getSize(); ++i)
        hkpToiGroup::invalidateAgentTims(entities[i], *world->m_collisionInput);
}
} // namespace

// Derives the solver settings for the sub-solve from the world's: a single step with one micro
// step. A physics step of 0.02 gives a sub-step of 0.02 and an inverse of 50.
void hkpToiSolve::initToiSolverInfo(const hkpSolverInfo& worldInfo, hkReal physicsDeltaTime,
                                    hkpSolverInfo& info)
{
    // The copy must come first, as the lines below override parts of it; fields not named there
    // keep the world's values.
    info = worldInfo;
    info.m_numSteps = 1;
    info.m_invNumSteps = 1.0f;
    info.m_numMicroSteps = 1;
    info.m_subStepDeltaTime = physicsDeltaTime;
    // A zero or negative step gives an inverse of 0 instead of a division by zero.
    info.m_subStepInvDeltaTime = physicsDeltaTime > 0.0f ? 1.0f / physicsDeltaTime : 0.0f;
    // With both accelerations at zero, the sub-solve adds no acceleration of its own to the
    // velocities it is given.
    info.m_accelerationPerSubStep.setZero4();
    info.m_accelerationPerStep.setZero4();
    info.setTauAndDamping(kToiTau, kToiDamping);
}

// Adapts the resource manager and the continuous simulation to the arbiter and collider
// interfaces, then runs the general overload. Both adapters live on this stack frame, so the
// pointers passed on are good just for that call.
int hkpToiSolve::solveToiGroup(const hkpToiResources& resources, hkpToiScratch& layout, hkpToiEvent& event,
                               hkpToiResourceMgr* manager, hkpWorld* world, hkArray<hkpEntity*>& entitiesOut,
                               hkUint8* entityStates, hkpContinuousSimulation* simulation)
{
    hkpToiSolveLimits limits;
    limits.m_minPriority = resources.m_minPriority;
    limits.m_maxNumEntities = resources.m_maxNumEntities;
    limits.m_maxNumActiveEntities = resources.m_maxNumActiveEntities;
    limits.m_maxNumConstraints = resources.m_maxNumConstraints;
    limits.m_numExpansionSteps = resources.m_numExpansionSteps;
    limits.m_numSeparationPasses = resources.m_numSeparationPasses;
    ResourceMgrArbiter arbiter(manager);
    SimulationCollider collider(simulation);
    return solveToiGroup(limits, layout, event, manager ? &arbiter : HK_NULL, world, entitiesOut,
                         entityStates, simulation ? &collider : HK_NULL);
}

// At least one body must be movable and in an island, because solveToiGroup uses the result
// without a check. When neither is fixed, the first body's island stands for the event.
hkpSimulationIsland* hkpToiSolve::getIslandOfEvent(const hkpToiEvent& event)
{
    hkpEntity* entity = event.m_entities[0]->isFixed() ? event.m_entities[1] : event.m_entities[0];
    return entity->getSimulationIsland();
}

// Applies the impact response to the two motions and appends the bodies the sub-solve should start
// from. The choice rests on the relative normal velocity the response gives for each body, where a
// negative value marks a body to activate.
void hkpToiSolve::toiContactResponse(hkpWorld* world, hkpToiEvent& event, hkReal rotateNormal,
                                     hkArray<hkpEntity*>& activateOut)
{
    // The response rotates no normal; the world's setting is taken for the callers' sake only.
    (void)rotateNormal;
    hkpEntity* first = event.m_entities[0];
    hkpEntity* second = event.m_entities[1];
    hkpContactPointProperties* const properties =
        reinterpret_cast<hkpContactPointProperties*>(&event.m_properties);

    hkpSimpleContactInput input;
    input.m_friction = hkUFloat8::decode(properties->m_friction);
    input.m_restitution = properties->getRestitution();
    // A stored zero means no limit, so it must not be decoded as a limit of zero.
    input.m_maxImpulse =
        properties->m_maxImpulse ? hkUFloat8::decode(properties->m_maxImpulse) : kUnlimitedImpulse;
    input.m_approachVelocity = event.m_separatingVelocity;
    // An event at a point deeper than the pair allows leaves it separating at the speed the solver works
    // such penetration off with. A body turning along a thin shape meets it in a run of events, each
    // allowed a little deeper than the pair already is: stopped each time and no more, a rod's corner
    // went on through a 5 mm wall.
    const hkReal allowed = hkMath::min2(first->getCollidable()->m_allowedPenetrationDepth,
                                        second->getCollidable()->m_allowedPenetrationDepth);
    // The distance is negative in penetration. With allowed depths of 0.05 and 0.02 the smaller
    // one counts: a distance of -0.03 gives 0.03 > 0.02 and adds the recovery speed, while -0.01
    // does not.
    if (-event.m_contactPoint.getDistance() > allowed)
        input.m_extraNormalVelocity = hkpJacobianBuilder::RECOVERY_SPEED_LIMIT;
    // The type is checked before the cast, as other managers have no such contact data; for them,
    // or with no manager, the response runs with null.
    const hkpSimpleContactConstraintData* data = HK_NULL;
    if (hkpDynamicsContactMgr* mgr = static_cast<hkpDynamicsContactMgr*>(event.m_contactMgr))
        if (mgr->m_type == hkpDynamicsContactMgr::TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR)
            data = static_cast<hkpSimpleConstraintContactMgr*>(mgr)->m_contactData;

    hkpContactImpulseUtil::ToiResponse response;
    hkpContactImpulseUtil::toiCollisionResponse(event.m_contactPoint, event.m_time, input,
                                                *first->getMotion(), *second->getMotion(), data, response);
    // The response reports a capped impulse through the input. No body is appended then, and
    // solveToiGroup treats an empty activation list as an event that needs no solve.
    if (input.m_impulseCapped)
    {
        // The record lives on the stack and points into the event, so a listener must not keep
        // these pointers after the callback.
        hkpToiImpulseLimitBreachedElem record;
        record.m_type = hkpToiImpulseLimitBreachedElem::TYPE_TOI;
        record.m_unused = 0;
        record.m_contactPoint = &event.m_contactPoint;
        record.m_properties = properties;
        if (world) world->fireContactImpulseLimitBreached(&record, 1);
        return;
    }

    // With a = -0.1 and b = 0.3 just the first body is activated, or the second if the first is
    // fixed or keyframed. When neither value is negative, the movable body of a mixed pair is
    // taken; between two movable bodies the lower value wins, so 0.2 and 0.1 pick the second and a
    // tie picks the first.
    const hkReal a = response.m_relativeNormalVelocities[0];
    const hkReal b = response.m_relativeNormalVelocities[1];
    const bool firstStays = isFixedOrKeyframed(first);
    const bool secondStays = isFixedOrKeyframed(second);
    if (a < 0.0f && b < 0.0f)
    {
        // Fixed and keyframed bodies are left out here without a substitute, because the other
        // body is considered on its own in the next line.
        if (!firstStays) activateOut.pushBack(first);
        if (!secondStays) activateOut.pushBack(second);
    }
    else if (a < 0.0f)
        activateOut.pushBack(firstStays ? second : first);
    else if (b < 0.0f)
        activateOut.pushBack(secondStays ? first : second);
    else if (firstStays)
        activateOut.pushBack(second);
    else if (secondStays)
        activateOut.pushBack(first);
    else
        activateOut.pushBack(b < a ? second : first);
}

// Runs the agents at the input's current time under the impact quality record and passes what they
// find to their contact managers. The bodies must already stand at their impact poses.
void hkpToiSolve::collideAgentEntriesToi(hkpAgentEntry** entries, int numEntries,
                                         hkpProcessCollisionInput& input, hkpSimulationIsland* island)
{
    if (numEntries <= 0) return;
    // The input belongs to the caller and is used again afterwards, so both values are put back at
    // the end. An early return added in between would leave the impact settings in force.
    const hkpCollisionQualityInfo* savedQuality = input.m_collisionQualityInfo;
    const hkUint32 savedFlags = input.m_qualityFlags;
    if (input.m_dispatcher)
    {
        input.m_collisionQualityInfo = input.m_dispatcher->getCollisionQualityInfo(kToiQualityRecord);
        // The flags must match the quality record just chosen; changing one without the other
        // would mix two settings.
        input.m_qualityFlags = input.m_collisionQualityInfo->m_useContinuous;
    }
    // The output is constructed by hand in the thread's stack area, hence the explicit destructor
    // call after the loop. One object serves the whole batch.
    hkpToiStackBuffer<hkpProcessCollisionOutput> storage(1);
    hkpProcessCollisionOutput* output = new (storage.get()) hkpProcessCollisionOutput(island);
    for (int i = 0; i < numEntries; ++i)
    {
        hkpAgentEntry* entry = entries[i];
        // Without the reset, contacts of the previous entry would be handed to this entry's
        // contact manager.
        output->reset();
        // The agent must run at this instant whatever its separating plane promised for the step.
        hkpAgentTrack::invalidateTim(entry, input);
        hkpAgentTrack::process(entry, entry->m_entrySize, input, *output);
        if (!output->isEmpty() && entry->m_contactMgr)
            entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input, *output);
    }
    output->~hkpProcessCollisionOutput();
    input.m_collisionQualityInfo = savedQuality;
    input.m_qualityFlags = savedFlags;
}

// Sets the transform to the pose at the end of the sweep and leaves the sweep alone. This undoes
// moveToPoseAt, which likewise changes just the transform.
void hkpToiSolve::recomputeTransformFromSweepEnd(hkpEntity* entity)
{
    hkMotionState& ms = *entity->getMotion()->getMotionState();
    const hkSweptTransform& sweep = ms.sweptTransform;
    sweep.calcTransform(sweep.rotation1, sweep.centerOfMass1, ms.transform);
    // As the integration leaves it.
    ms.transform.translation(3) = sweep.centerOfMass1(3);
}

// The fallback after an abort: ends the sweeps of the island's bodies at the impact time and
// restarts them there with equal start and end poses. Bodies not solved yet are appended to the
// output and marked solved, so that none is listed twice.
void hkpToiSolve::restartSweepsAtToi(hkReal toi, hkpSimulationIsland* island, hkUint8* entityStates,
                                     hkArray<hkpEntity*>& entitiesOut)
{
    const hkpWorld* world = island->m_world;
    // With the step ending at 2.0 and the impact at 1.75, 0.25 remains and the inverse is 4.
    // Without a world or simulation the end is the impact time itself, so nothing remains and the
    // inverse is 0.
    const hkReal psiTime = world && world->m_simulation ? world->m_simulation->m_currentPsiTime : toi;
    const hkReal remaining = psiTime - toi;
    const hkReal invDeltaTime = remaining > 0.0f ? 1.0f / remaining : 0.0f;
    for (int i = 0; i < island->getEntityCount(); ++i)
    {
        hkpEntity* entity = island->m_entities[i];
        hkMotionState& ms = *entity->getMotion()->getMotionState();
        // Must run before the start pose is overwritten below, since the pose at the impact time
        // is interpolated from the old sweep.
        ms.backStepToTime(toi);
        if (entityStates[i] != STATE_SOLVED)
        {
            entitiesOut.pushBack(entity);
            entityStates[i] = STATE_SOLVED;
        }
        hkSweptTransform& sweep = ms.sweptTransform;
        sweep.centerOfMass0 = sweep.centerOfMass1;
        sweep.rotation0 = sweep.rotation1;
        ms.setSweepTimes(toi, invDeltaTime);
    }
}

int hkpToiSolve::layoutIslandBuffer(const hkpSimulationIsland* island, void* buffer,
                                    hkpIslandBufferLayout& out)
{
    return hkpToiScratchUtil::layoutIslandBuffer(island->getEntityCount(), island->m_constraintCount,
                                                 island->m_sizeOfSchemas, island->m_numSolverElemTemps,
                                                 buffer, out);
}

// Runs the same layout code with a null buffer and keeps just the returned size, so measuring and
// laying out cannot drift apart.
int hkpToiSolve::measureIslandBuffer(const hkpSimulationIsland* island)
{
    hkpIslandBufferLayout layout;
    return layoutIslandBuffer(island, HK_NULL, layout);
}

// Returns RESULT_NOT_NEEDED when the impact activates no body, else RESULT_SOLVED, even after an
// abort, when entitiesOut comes back empty. entitiesOut should be empty on entry: what it holds
// counts against the limits, is integrated too, and keeps the fallback for the remembered bodies
// from running.
int hkpToiSolve::solveToiGroup(const hkpToiSolveLimits& limits, hkpToiScratch& layout, hkpToiEvent& event,
                               hkpToiSolveArbiter* arbiter, hkpWorld* world, hkArray<hkpEntity*>& entitiesOut,
                               hkUint8* entityStates, hkpToiAgentCollider* collider)
{
    DefaultAgentCollider defaultCollider;
    hkpToiGroupContext context;
    context.m_world = world;
    context.m_island = getIslandOfEvent(event);
    context.m_states = entityStates;
    context.m_toi = event.m_time;
    context.m_minPriority = limits.m_minPriority;
    context.m_layout = &layout;
    context.m_collider = collider ? collider : &defaultCollider;
    const hkReal toi = event.m_time;

    // The event's bodies at the impact pose, the first members of the group.
    EntityList group(context.m_island->getEntityCount() + 2);
    // A body without a state byte is neither moved nor grouped. The others are posed at the impact
    // time before the confirmation, which needs them there.
    for (hkpEntity* entity : event.m_entities)
    {
        hkUint8* state = context.stateOf(entity);
        if (!state) continue;
        group.pushBack(entity);
        hkpToiGroup::moveToPoseAt(entity, toi);
        *state = STATE_TOUCHED;
    }

    // The confirmation callbacks and the impact's own response.
    hkInplaceArray<hkpEntity*, 64> activated;
    const hkReal rotateNormal = world ? world->m_toiCollisionResponseRotateNormal : 0.0f;
    hkpDynamicsContactMgr* mgr = static_cast<hkpDynamicsContactMgr*>(event.m_contactMgr);
    if (mgr)
    {
        mgr->confirmToi(event, rotateNormal, activated);
    }
    // Also reached when the event has no contact manager, as nothing fills the list then. The
    // bodies were posed at the impact time above and must go back to their sweep ends.
    if (activated.getSize() == 0)
    {
        for (hkpEntity* entity : event.m_entities)
            if (!entity->isFixed()) recomputeTransformFromSweepEnd(entity);
        return RESULT_NOT_NEEDED;
    }
    // Kept apart because later passes clear the activated list; these bodies are still needed if
    // no expansion succeeds.
    hkpEntity* const remembered[2] = {activated[0], activated.getSize() > 1 ? activated[1] : HK_NULL};

    bool aborted = false;
    // Without room, and unless the arbiter aborts, the expansion is skipped and the remembered
    // bodies are integrated from their motions' velocities.
    const bool haveAccumulators = hkpToiScratchUtil::hasRoomForAccumulators(layout, group.m_size);
    if (haveAccumulators)
        hkpToiGroup::buildAccumulators(layout, group.begin(), group.m_size);
    else if (arbiter && arbiter->resourcesDepleted() == hkpToiSolveArbiter::ABORT)
        aborted = true;

    hkInplaceArray<hkpToiConstraintRecord, 32> records;
    // Records in front of this index can activate nothing more; those from it on still have to be
    // looked at.
    int firstUnexamined = 0;
    if (haveAccumulators && world && world->m_collisionInput)
    {
        hkpProcessCollisionInput& input = *world->m_collisionInput;
        hkInplaceArray<hkpEntity*, 16> newEntities;
        hkInplaceArray<hkpConstraintInstance*, 16> newConstraints;
        hkInplaceArray<const hkpConstraintInternal*, 16> newInternals;
        bool firstPass = true;
        // Growth passes are bounded by the island: every one that does not count adds a body or a
        // constraint of it for good.
        int uncountedLeft = 2 * context.m_island->getEntityCount() + limits.m_maxNumConstraints + 2;
        // A pass counts against the limit only when it adds nothing. Growing passes draw on
        // uncountedLeft instead: 10 entities and a limit of 100 constraints give 2 * 10 + 100 + 2
        // = 122. Once that is used up, growing passes count as well, so the loop ends.
        for (int pass = 0; pass < limits.m_numExpansionSteps && !aborted;)
        {
            bool grew = false;
            bool expand = true;
            // The first pass expands from the bodies the confirmation activated; later ones have
            // to find theirs among the unexamined records.
            if (!firstPass)
            {
                activated.clear();
                if (firstUnexamined == records.getSize())
                    expand = false;
                else
                {
                    hkpToiGroup::findApproachingConstraints(context, records, firstUnexamined, group.begin(),
                                                            group.m_size, activated);
                    expand = activated.getSize() > 0;
                }
            }
            firstPass = false;
            if (expand)
            {
                newEntities.clear();
                newConstraints.clear();
                hkpToiGroup::expandToiGroup(context, input, activated, newEntities, newConstraints);
                newInternals.clear();
                // Constraints without an internal record need no room in the layout, yet they
                // still count against the constraint limit below.
                for (int i = 0; i < newConstraints.getSize(); ++i)
                    if (const hkpConstraintInternal* internal = newConstraints[i]->getInternal())
                        newInternals.pushBack(internal);
                // Checked in full before anything is written, so a failed expansion leaves layout
                // and records as they were. The group still holds the activated bodies here while
                // entitiesOut holds earlier solved ones, so no body is counted twice: 4 in the
                // group, 2 new and 1 in the output make 7.
                const bool fits =
                    hkpToiScratchUtil::hasRoomForAccumulators(layout, newEntities.getSize()) &&
                    hkpToiScratchUtil::hasRoomForConstraints(layout, newInternals.begin(),
                                                             newInternals.getSize()) &&
                    records.getSize() + newConstraints.getSize() <= limits.m_maxNumConstraints &&
                    group.m_size + newEntities.getSize() + entitiesOut.getSize() <= limits.m_maxNumEntities &&
                    activated.getSize() + entitiesOut.getSize() <= limits.m_maxNumActiveEntities;
                if (fits)
                {
                    // Accumulators come before the Jacobians, which refer to the bodies'
                    // accumulator records.
                    if (newEntities.getSize() > 0)
                        hkpToiGroup::buildAccumulators(layout, newEntities.begin(), newEntities.getSize());
                    const int firstNewRecord = records.getSize();
                    hkpToiGroup::buildJacobians(context, newConstraints.begin(), newConstraints.getSize(),
                                                records);
                    // Solved bodies leave the group for the output.
                    int kept = 0;
                    // Compacts the list in place; the write index cannot pass the read index, so
                    // no unread entry is overwritten.
                    for (int i = 0; i < group.m_size; ++i)
                        if (!isSolved(context, group.begin()[i])) group.begin()[kept++] = group.begin()[i];
                    group.m_size = kept;
                    for (int i = 0; i < activated.getSize(); ++i) entitiesOut.pushBack(activated[i]);
                    // A keyframed body gets an accumulator, so that constraints can refer to it,
                    // but stays out of the group because it is not to be activated.
                    for (int i = 0; i < newEntities.getSize(); ++i)
                        if (newEntities[i]->getMotion()->getType() != hkpMotion::MOTION_KEYFRAMED)
                            group.pushBack(newEntities[i]);
                    // Records that can activate nothing more: to a body that never moves, or between two
                    // solved bodies.
                    for (int i = firstNewRecord; i < records.getSize(); ++i)
                        if (touchesFixedOrKeyframed(records[i].m_constraint) && i >= firstUnexamined)
                            markExamined(records, i, firstUnexamined);
                    // Starts at the border and not at the new records, because this expansion may
                    // have solved the second body of an older record.
                    for (int i = firstUnexamined; i < records.getSize(); ++i)
                        if (isSolved(context, records[i].m_constraint->getEntityA()) &&
                            isSolved(context, records[i].m_constraint->getEntityB()))
                            markExamined(records, i, firstUnexamined);
                    hkpToiScratchUtil::solve(layout, true);
                    grew = newConstraints.getSize() > 0 || newEntities.getSize() > 0;
                }
                else
                {
                    // The states must be undone before the next search or the final restore reads
                    // them.
                    revertExpansion(context, activated, newEntities);
                    if (arbiter && arbiter->resourcesDepleted() == hkpToiSolveArbiter::ABORT) aborted = true;
                }
            }
            if (aborted) break;
            // After growth the search runs again at once, before the solve below, so the group
            // reaches its extent first.
            if (grew && --uncountedLeft > 0) continue;
            hkpToiScratchUtil::solve(layout, false);
            ++pass;
        }

        // Separation: no high-priority contact may end the step deeper than its threshold (one still apart
        // may close its gap); more passes over them while one would.
        if (!aborted && layout.m_highPriority.m_writeCursor != layout.m_highPriority.m_start)
        {
            const hkpCollisionDispatcher* dispatcher = world->m_collisionDispatcher;
            // Bodies still in the group are unsolved and will move with their motions' velocities,
            // so the check must see those. Solved bodies have left the group and keep their solved
            // accumulators.
            hkpToiGroup::copyVelocitiesToAccumulators(layout, group.begin(), group.m_size);
            bool separating = hkpToiScratchUtil::checkContactsSeparating(
                layout, records.begin(), records.getSize(), dispatcher, HK_NULL);
            for (int i = 0; i < limits.m_numSeparationPasses && !separating; ++i)
            {
                hkpToiScratchUtil::solveHighPriority(layout);
                // The solve also changed the accumulators of unsolved bodies, whose real motion
                // does not follow it; without this copy the check would judge velocities they will
                // not have.
                hkpToiGroup::copyVelocitiesToAccumulators(layout, group.begin(), group.m_size);
                separating = hkpToiScratchUtil::checkContactsSeparating(
                    layout, records.begin(), records.getSize(), dispatcher, HK_NULL);
            }
            if (!separating)
            {
                // The earlier checks passed null for the list, so the check is repeated once to
                // collect the offending contacts.
                hkInplaceArray<hkpToiViolatingContact, 32> offenders;
                hkpToiScratchUtil::checkContactsSeparating(layout, records.begin(), records.getSize(),
                                                           dispatcher, &offenders);
                // With no arbiter, or one that does not abort, the solution is kept despite these
                // contacts.
                if (arbiter && arbiter->reportViolatingContacts(offenders.begin(), offenders.getSize()) ==
                                   hkpToiSolveArbiter::ABORT)
                    aborted = true;
            }
        }
    }

    if (aborted)
    {
        // The island keeps its discrete-step motion from the impact time on.
        restartSweepsAtToi(toi, context.m_island, entityStates, entitiesOut);
        // Must come before the clear, which empties the list it works from.
        invalidateOutputTims(world, entitiesOut);
        entitiesOut.clear();
        return RESULT_SOLVED;
    }

    bool fromAccumulators = true;
    // No expansion was accepted, so the bodies the impact activated become the output themselves.
    // Marking them solved keeps restoreTouchedTransforms from moving them to their old sweep ends.
    if (entitiesOut.getSize() == 0)
    {
        fromAccumulators = haveAccumulators;
        for (hkpEntity* entity : remembered)
        {
            hkUint8* state = context.stateOf(entity);
            if (!state) continue;
            *state = STATE_SOLVED;
            entitiesOut.pushBack(entity);
        }
    }

    // Has to precede the integration, so that the new motion starts from the pose at the impact
    // time and not from the end of the old sweep.
    for (int i = 0; i < entitiesOut.getSize(); ++i)
        entitiesOut[i]->getMotion()->getMotionState()->backStepToTime(toi);
    hkpToiGroup::integrateMotions(layout, entitiesOut.begin(), entitiesOut.getSize(), fromAccumulators);
    restoreTouchedTransforms(context);
    invalidateOutputTims(world, entitiesOut);
    return RESULT_SOLVED;
}

/*
 * Grows a group of bodies around an impact inside the step and prepares it for its own small
 * solve. expandToiGroup moves activated bodies and their partners to the impact pose, refreshes
 * their contacts and lists the constraints and bodies they bring in. Those bodies need
 * buildAccumulators before buildJacobians writes schemas and records for the constraints, because
 * the Jacobians find a body through the offset in its m_solverData. findApproachingConstraints
 * then picks the bodies to activate next, which can go back into expandToiGroup. One state byte
 * per island entity, reached through stateOf, keeps bodies and constraints from being taken twice.
 */
#include "physics/dynamics/simulation/toi/hkpToiGroup.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"
#include "physics/dynamics/simulation/toi/hkpToiStackBuffer.h"
#include "physics/dynamics/solver/hkpContactImpulseUtil.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <algorithm>

namespace
{
// A body without a computed allowed penetration depth scales its threshold as the flattest shape does.
constexpr hkReal kFallbackPenetrationDepth = 0.2f * hkpRigidBody::MIN_PENETRATION_EXTENT;

// Relies on the collidable belonging to an entity: the cast from world object does no check of its
// own.
HK_FORCE_INLINE hkpEntity* entityOf(const hkpLinkedCollidable* collidable)
{
    return static_cast<hkpEntity*>(hkpWorldObject::getWorldObject(collidable));
}

HK_FORCE_INLINE hkReal allowedPenetrationDepthOf(const hkpEntity* entity)
{
    // A depth of zero or less counts as not computed and takes the fallback, so the minimum of two
    // bodies' depths in buildJacobians cannot collapse to zero because of one unset body.
    const hkReal depth = entity->getCollidable()->m_allowedPenetrationDepth;
    return depth > 0.0f ? depth : kFallbackPenetrationDepth;
}

// The accumulator offset of an entity in a group constraint: fixed bodies (and anything outside the
// island) use the fixed record.
HK_FORCE_INLINE hkUint32 accumulatorOffsetOf(const hkpToiGroupContext& context, const hkpEntity* entity)
{
    // Offset 0 is the fixed record. A body with a state uses m_solverData as it stands, so
    // buildAccumulators must have set it for this group first.
    return context.stateOf(entity) ? entity->m_solverData : 0;
}

// The offset is in bytes from the start of the accumulators, not an index. The reference is
// writable even through a const layout, and findApproachingConstraints depends on that to swap
// velocities in and out.
HK_FORCE_INLINE hkpVelocityAccumulator& accumulatorAt(const hkpToiScratch& layout, hkUint32 offset)
{
    return *reinterpret_cast<hkpVelocityAccumulator*>(layout.m_accumulatorsStart + offset);
}

// The contact-point callbacks of new points that the pre-solve callback confirms: to the world, then to
// each body's listeners.
class ToiContactPointSink : public hkpContactPointCallbackSink
{
public:
    explicit ToiContactPointSink(hkpWorld* world) : m_world(world) {}
    void fireContactPointCallback(hkpSimpleContactConstraintData* data, hkContactPoint& point,
                                  hkpContactPointProperties& properties, hkReal) override
    {
        // Without a world nothing is fired, not even to the bodies. With a world but no constraint
        // on the data, the world still gets the event, with null collidables, and the body loop
        // does nothing.
        if (!m_world) return;
        hkpContactPointConfirmedEvent event;
        hkpEntity* entities[2] = {data->m_constraint ? data->m_constraint->getEntityA() : HK_NULL,
                                  data->m_constraint ? data->m_constraint->getEntityB() : HK_NULL};
        event.m_collidableA = entities[0] ? entities[0]->getCollidable() : HK_NULL;
        event.m_collidableB = entities[1] ? entities[1]->getCollidable() : HK_NULL;
        event.m_contactPoint = &point;
        event.m_contactPointProperties = &properties;
        event.m_contactData = data;
        m_world->fireContactPointConfirmed(event);
        for (hkpEntity* entity : entities)
            if (entity) entity->fireContactPointConfirmed(event);
    }
    // Impulse limit breaches reported through this sink raise no event.
    void fireContactImpulseLimitBreached(hkpSimpleContactConstraintData*, hkContactPoint&,
                                         hkpContactPointProperties&) override
    {
    }

private:
    hkpWorld* m_world;
};

// Runs before the atoms are built, so what the callbacks change in the contact data or the runtime
// is there for the builder to read. The two requests are tested separately: a contact constraint
// can get both callbacks, the contact one first, while other types get only the Jacobian one.
void runBuildCallbacks(hkpConstraintInternal& record, const hkpJacobianBuildInput& input,
                       hkpToiScratch& layout, hkpWorld* world)
{
    hkpConstraintData* data = record.m_constraint ? record.m_constraint->getData() : HK_NULL;
    if (!data) return;
    if ((record.m_callbackRequest & hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT) &&
        data->getType() == hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
    {
        hkpEntity* a = record.m_entities[0];
        hkpEntity* b = record.m_entities[1];
        hkReal minBounceSpeed = 0.01f;
        if (world && world->m_collisionInput && world->m_collisionInput->m_config)
            minBounceSpeed = world->m_collisionInput->m_config->m_iterativeLinearCastEarlyOutDistance;
        ToiContactPointSink sink(world);
        // The indices are shifted back to byte offsets here, which gives the original offset only
        // if accumulators lie on multiples of 1 << INDEX_SHIFT. Fixed bodies pass a null motion.
        hkpContactImpulseUtil::preSolveContactCallback(
            *static_cast<hkpSimpleContactConstraintData*>(data), record, input.m_stepDeltaTime,
            minBounceSpeed,
            accumulatorAt(layout, input.m_accumulatorIndexA << hkpVelocityAccumulator::INDEX_SHIFT),
            accumulatorAt(layout, input.m_accumulatorIndexB << hkpVelocityAccumulator::INDEX_SHIFT),
            a->isFixed() ? HK_NULL : a->getMotion(), b->isFixed() ? HK_NULL : b->getMotion(), &sink);
    }
    if (record.m_callbackRequest & hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN)
        data->buildJacobianCallback(input);
}

// The group's constraint sort key: the body the constraint leads to.
struct PendingConstraint
{
    hkpConstraintInstance* m_constraint;
    // Copied from the body at the far end when the entry is made, so the sort compares plain
    // numbers and need not work out again which end is the far one.
    hkUint32 m_uid;
};
} // namespace

// Null means the group must not move or solve the entity: it is absent, fixed, in another island,
// or stored past the island's entity count. Callers use that null as the test for bodies that act
// as fixed, so a change here also changes which accumulator buildJacobians picks.
hkUint8* hkpToiGroupContext::stateOf(const hkpEntity* entity) const
{
    if (!entity || entity->isFixed() || entity->getSimulationIsland() != m_island) return HK_NULL;
    const int index = entity->m_storageIndex;
    if (index >= m_island->getEntityCount()) return HK_NULL;
    return m_states + index;
}

void hkpToiGroup::moveToPoseAt(hkpEntity* entity, hkReal time)
{
    hkMotionState& ms = *entity->getMotion()->getMotionState();
    // Only the current transform is written. The sweep stays the source of the pose, and
    // findApproachingConstraints still reads its two centres of mass afterwards.
    ms.sweptTransform.calcTransformAtTime(time, ms.transform);
}

void hkpToiGroup::buildAccumulators(hkpToiScratch& layout, hkpEntity* const* entities, int count)
{
    const int offset = hkpToiScratchUtil::beginAccumulators(layout);
    // Accumulators are consecutive from the offset beginAccumulators returns: with offset 256 and
    // a SIZE of 128, for example, the third body gets 256 + 2 * 128 = 512. The build below fills
    // them in the same order, so the list must not be reordered between the two.
    for (int i = 0; i < count; ++i)
        entities[i]->m_solverData = hkUint32(offset + i * hkpVelocityAccumulator::SIZE);
    hkpSolverSetupUtil::buildAccumulators(*layout.m_stepInfo, entities, count,
                                          hkpMotionIntegrateUtil::getEntityMotionOffset(),
                                          &accumulatorAt(layout, hkUint32(offset)));
    hkpToiScratchUtil::finishAccumulators(layout, count);
}

void hkpToiGroup::buildJacobians(const hkpToiGroupContext& context, hkpConstraintInstance* const* constraints,
                                 int count, hkArray<hkpToiConstraintRecord>& records)
{
    hkpToiScratch& layout = *context.m_layout;
    hkpWorld* world = context.m_world;
    // A local copy, since the fields for the two bodies are overwritten for each constraint and
    // the shared step parameters must keep their values.
    hkpJacobianBuildInput input = *layout.m_stepParameters;
    for (int i = 0; i < count; ++i)
    {
        hkpConstraintInternal* record = constraints[i]->getInternal();
        if (!record) continue;
        hkpEntity* a = record->m_entities[0];
        hkpEntity* b = record->m_entities[1];
        const hkUint32 offsetA = accumulatorOffsetOf(context, a);
        const hkUint32 offsetB = accumulatorOffsetOf(context, b);
        // Paired with the clearBuildData calls at the end of the loop body. A new early exit
        // between them would leave the accumulators in their build form, so constraints are
        // skipped only above this point.
        hkpToiScratchUtil::restoreBuildData(layout, offsetA);
        hkpToiScratchUtil::restoreBuildData(layout, offsetB);

        input.m_accumulatorIndexA = offsetA >> hkpVelocityAccumulator::INDEX_SHIFT;
        input.m_accumulatorIndexB = offsetB >> hkpVelocityAccumulator::INDEX_SHIFT;
        input.m_accumulatorA = &accumulatorAt(layout, offsetA);
        input.m_accumulatorB = &accumulatorAt(layout, offsetB);
        input.m_transformA = &a->getMotion()->getTransform();
        input.m_transformB = &b->getMotion()->getTransform();
        input.m_instance = record->m_constraint;
        input.m_results = record->m_runtime;
        input.m_runtimeCursor = record->m_runtime;

        hkpToiSchemaRange& range = layout.getRange(record->m_priority);
        // Remembered before the callbacks and the builder run: comparing it with the cursor
        // afterwards tells whether anything was written. Schemas go to the range of the
        // constraint's priority, so constraints of different priorities may land in different
        // streams.
        hkUint8* const start = range.m_writeCursor;
        if (record->m_callbackRequest & (hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                         hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN))
            runBuildCallbacks(*record, input, layout, world);

        const hkpConstraintAtom* atoms = record->m_atoms;
        if (atoms && atoms->m_type == TYPE_CONTACT)
        {
            hkpSimpleContactConstraintAtom* contact = const_cast<hkpSimpleContactConstraintAtom*>(
                static_cast<const hkpSimpleContactConstraintAtom*>(atoms));
            // A contact with no points writes nothing, so the cursor stays at start and the
            // constraint gets no record.
            if (contact->m_numContactPoints > 0)
                hkpJacobianBuilder::buildContactAtom(contact, input, 1, range.m_writeCursor);
        }
        else if (atoms)
        {
            hkpJacobianBuilder::buildAtoms(atoms, record->m_atomsSize, input, range.m_writeCursor);
        }
        if (range.m_writeCursor != start)
        {
            // The passes hand temps to what was built, which may be less than the record counts.
            range.m_tempsCursor += 4 * hkpToiScratchUtil::countSolverTemps(start, range.m_writeCursor);
            hkpToiConstraintRecord& out = records.expandOne();
            out.m_constraint = record->m_constraint;
            out.m_schemas = start;
            out.m_allowedPenetrationDepth =
                hkMath::min2(allowedPenetrationDepthOf(a), allowedPenetrationDepthOf(b));
        }

        hkpToiScratchUtil::clearBuildData(layout, offsetA);
        hkpToiScratchUtil::clearBuildData(layout, offsetB);
    }
    // Done once after the whole list, and also when the list is empty, so the ranges end properly
    // whatever was added.
    hkpToiScratchUtil::terminateSchemas(layout);
}

void hkpToiGroup::expandToiGroup(const hkpToiGroupContext& context, hkpProcessCollisionInput& input,
                                 const hkArray<hkpEntity*>& activated, hkArray<hkpEntity*>& newEntities,
                                 hkArray<hkpConstraintInstance*>& newConstraints)
{
    const hkReal toi = context.m_toi;
    // Agents of the activated bodies, each pair once, their partners at the impact pose.
    hkInplaceArray<hkpAgentEntry*, 128> entries;
    // Marks the activated bodies as expanding one by one, which is what keeps pairs unique. If
    // bodies 1 and 2 are both activated and touch, body 1 adds their entry while 2 is not yet
    // expanding; when 2 has its turn, 1 is expanding and the entry is skipped.
    for (int i = 0; i < activated.getSize(); ++i)
    {
        hkpEntity* entity = activated[i];
        hkUint8* state = context.stateOf(entity);
        if (!state) continue;
        if (*state == hkpToiSolve::STATE_UNTOUCHED)
        {
            *state = hkpToiSolve::STATE_MOVED_FOR_COLLISION;
            // Only untouched bodies are moved; any other state means an earlier step has already
            // placed the body, and its pose may since have been changed by the group.
            moveToPoseAt(entity, toi);
        }
        *state = hkpToiSolve::STATE_EXPANDING;
        const hkArray<hkpLinkedCollidable::CollisionEntry>& links =
            entity->getCollidable()->getCollisionEntries();
        for (int k = 0; k < links.getSize(); ++k)
        {
            hkpAgentEntry* entry = links[k].m_agentEntry;
            if (entry->m_qualityIndex < context.m_minPriority) continue;
            hkpEntity* partner = entityOf(links[k].m_partner);
            hkUint8* partnerState = context.stateOf(partner);
            if (partnerState && *partnerState == hkpToiSolve::STATE_EXPANDING) continue;
            if (partnerState && *partnerState == hkpToiSolve::STATE_UNTOUCHED)
            {
                *partnerState = hkpToiSolve::STATE_MOVED_FOR_COLLISION;
                moveToPoseAt(partner, toi);
            }
            // Partners without a state, such as fixed bodies, are not moved, but their entries are
            // still collected because the activated body can hit them.
            entries.pushBack(entry);
        }
    }

    // Their contacts at the impact time: the interval ends there.
    if (entries.getSize() > 0 && context.m_collider)
    {
        // The input belongs to the caller, so its step is put back after the collide call. With a
        // start of 1.0 and an impact at 1.01 the interval becomes 0.01 long with an inverse of
        // 100; an impact right at the start gives length 0, and the inverse is then 0 instead of a
        // division by zero.
        const hkpStepInfo saved = input.m_stepInfo;
        input.m_stepInfo.m_endTime = toi;
        input.m_stepInfo.m_deltaTime = toi - saved.m_startTime;
        input.m_stepInfo.m_invDeltaTime =
            input.m_stepInfo.m_deltaTime > 0.0f ? 1.0f / input.m_stepInfo.m_deltaTime : 0.0f;
        context.m_collider->collideAgentEntriesToi(entries.begin(), entries.getSize(), input,
                                                   context.m_island);
        input.m_stepInfo = saved;
    }

    // Their constraints, and the bodies those reach that need an accumulator.
    hkInplaceArray<PendingConstraint, 16> pending;
    // A second loop, because contacts must be up to date for all the activated bodies before their
    // constraints are read: the collide call above may add or remove contact constraints.
    for (int i = 0; i < activated.getSize(); ++i)
    {
        hkpEntity* entity = activated[i];
        hkUint8* state = context.stateOf(entity);
        if (!state) continue;
        *state = hkpToiSolve::STATE_SOLVED;
        pending.clear();
        const int firstNewEntity = newEntities.getSize();
        const int numMaster = entity->getConstraintsMaster().getSize();
        const int numSlave = entity->getConstraintsSlave().getSize();
        for (int c = 0; c < numMaster + numSlave; ++c)
        {
            // One index runs over both lists, masters first: with 2 masters, c = 3 is slave 1.
            hkpConstraintInstance* constraint = c < numMaster ? entity->getConstraintsMaster()[c].m_constraint
                                                              : entity->getConstraintsSlave()[c - numMaster];
            if (!constraint || constraint->getPriority() < context.m_minPriority) continue;
            // XOR of both ends with this body cancels it and leaves the other end, whichever side
            // this body is on. It holds only because the constraint comes from one of this body's
            // own lists.
            hkpEntity* other = reinterpret_cast<hkpEntity*>(
                hkUlong(constraint->getEntityA()) ^ hkUlong(constraint->getEntityB()) ^ hkUlong(entity));
            hkUint8* otherState = context.stateOf(other);
            if (otherState)
            {
                // A solved body listed this constraint in its own turn. For two bodies activated
                // together, the first lists the constraint while the second is still expanding,
                // and the second then finds the first solved and skips it.
                if (*otherState == hkpToiSolve::STATE_SOLVED) continue;
                // A body activated with this one has its accumulator already.
                if (*otherState < hkpToiSolve::STATE_TOUCHED && *otherState != hkpToiSolve::STATE_EXPANDING)
                {
                    // A body moved for collision is already at the impact pose, so only an
                    // untouched one is moved. Marking it touched makes the next constraint that
                    // reaches it skip this block, so it enters newEntities once.
                    if (*otherState == hkpToiSolve::STATE_UNTOUCHED) moveToPoseAt(other, toi);
                    *otherState = hkpToiSolve::STATE_TOUCHED;
                    newEntities.pushBack(other);
                }
            }
            // Reached also for fixed bodies and bodies already touched: their constraint is new to
            // the group though the body is not.
            PendingConstraint& p = pending.expandOne();
            p.m_constraint = constraint;
            p.m_uid = other->getUid();
        }
        // Deterministic order: by the uid of the body each leads to, list order among equals.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const PendingConstraint& x, const PendingConstraint& y)
                         { return x.m_uid < y.m_uid; });
        for (int c = 0; c < pending.getSize(); ++c) newConstraints.pushBack(pending[c].m_constraint);
        // Sorts only the bodies this activated body added. Entries from earlier ones keep their
        // places, so the final order follows the order of activated and then the uids.
        std::stable_sort(newEntities.begin() + firstNewEntity, newEntities.end(),
                         [](const hkpEntity* x, const hkpEntity* y) { return x->getUid() < y->getUid(); });
    }
}

// Tests the records from firstUnexamined on and activates unsolved bodies that a contact is
// approaching. The velocities of the group's accumulators are replaced for the test and put back
// at the end, so an early return in between would lose the solved ones.
void hkpToiGroup::findApproachingConstraints(const hkpToiGroupContext& context,
                                             hkArray<hkpToiConstraintRecord>& records, int& firstUnexamined,
                                             hkpEntity* const* groupEntities, int numGroupEntities,
                                             hkArray<hkpEntity*>& activatedOut)
{
    const hkpToiScratch& layout = *context.m_layout;
    // The unsolved bodies move as the discrete step moves them.
    hkpToiStackBuffer<hkVector4> saved(2 * numGroupEntities);
    for (int i = 0; i < numGroupEntities; ++i)
    {
        hkpVelocityAccumulator& acc = accumulatorAt(layout, groupEntities[i]->m_solverData);
        saved[2 * i] = acc.m_linearVelocity;
        saved[2 * i + 1] = acc.m_angularVelocity;
        const hkMotionState& ms = *groupEntities[i]->getMotion()->getMotionState();
        const hkSweptTransform& sweep = ms.sweptTransform;
        const hkReal invDt = sweep.getInvDeltaTime();
        // Velocity is the sweep's movement over its time: a centre that moves 0.5 with an inverse
        // time of 60 gives 30. The angular part is the step's delta angle scaled the same way.
        acc.m_linearVelocity.setSub4(sweep.centerOfMass1, sweep.centerOfMass0);
        acc.m_linearVelocity.mul4(invDt);
        acc.m_linearVelocity.zeroW();
        hkVector4 angular;
        angular.setMul4(invDt, ms.deltaAngle);
        angular.zeroW();
        if (acc.m_identityFrame)
            acc.m_angularVelocity = angular;
        else
        {
            // Accumulators without an identity frame hold angular velocity in the body's own
            // frame, so the world-space value is rotated back first.
            acc.m_angularVelocity.setRotatedInverseDir(ms.transform.rotation, angular);
            acc.m_angularVelocity.zeroW();
        }
    }

    const hkpCollisionDispatcher* dispatcher =
        context.m_world ? context.m_world->m_collisionDispatcher : HK_NULL;
    for (int i = firstUnexamined; i < records.getSize(); ++i)
    {
        const hkpToiConstraintRecord& record = records[i];
        hkpConstraintInstance* constraint = record.m_constraint;
        if (constraint->getPriority() < context.m_minPriority) continue;
        const hkUint8* firstState = context.stateOf(constraint->getEntityA());
        // Picks the end that is not solved yet, taking it that at least one end is. If A is fixed
        // it is picked too, has no state, and the record counts as examined without a test.
        hkpEntity* body = (firstState && *firstState == hkpToiSolve::STATE_SOLVED) ? constraint->getEntityB()
                                                                                   : constraint->getEntityA();
        hkUint8* bodyState = context.stateOf(body);
        bool examined = true;
        if (bodyState && *bodyState != hkpToiSolve::STATE_ACTIVATED)
        {
            // A negative answer means no contact is approaching. The record then stays unexamined
            // and is tested again by a later call, when the solved body may move differently. A
            // body already activated skips the test, so it enters activatedOut once.
            if (hkpToiScratchUtil::findApproachingContactOf(layout, dispatcher, record) >= 0)
            {
                *bodyState = hkpToiSolve::STATE_ACTIVATED;
                activatedOut.pushBack(body);
            }
            else
                examined = false;
        }
        if (examined)
        {
            // Swaps the record into the examined part at the front. If firstUnexamined is 2,
            // record 2 fails and record 3 passes, record 3 goes to slot 2, the failed one to slot
            // 3, and firstUnexamined becomes 3. The displaced record was already visited in this
            // loop, so none is missed.
            const hkpToiConstraintRecord r = records[i];
            records[i] = records[firstUnexamined];
            records[firstUnexamined] = r;
            ++firstUnexamined;
        }
    }

    // Restored from the same slots, so the group list and each body's m_solverData must be
    // unchanged since the save.
    for (int i = 0; i < numGroupEntities; ++i)
    {
        hkpVelocityAccumulator& acc = accumulatorAt(layout, groupEntities[i]->m_solverData);
        acc.m_linearVelocity = saved[2 * i];
        acc.m_angularVelocity = saved[2 * i + 1];
    }
}

// Refreshes velocities only, in accumulators that buildAccumulators has already set up; linear
// velocity is copied as it is, angular velocity goes to the frame the accumulator uses.
void hkpToiGroup::copyVelocitiesToAccumulators(hkpToiScratch& layout, hkpEntity* const* entities, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const hkpMotion& motion = *entities[i]->getMotion();
        hkpVelocityAccumulator& acc = accumulatorAt(layout, entities[i]->m_solverData);
        acc.m_linearVelocity = motion.getLinearVelocity();
        if (acc.m_identityFrame)
            acc.m_angularVelocity = motion.getAngularVelocity();
        else
        {
            acc.m_angularVelocity.setRotatedInverseDir(motion.getTransform().rotation,
                                                       motion.getAngularVelocity());
            acc.m_angularVelocity.zeroW();
        }
    }
}

void hkpToiGroup::integrateMotions(const hkpToiScratch& layout, hkpEntity* const* entities, int count,
                                   bool fromAccumulators)
{
    const int motionOffset = hkpMotionIntegrateUtil::getEntityMotionOffset();
    for (int i = 0; i < count; ++i)
    {
        hkpEntity* entity = entities[i];
        hkpMotion& motion = *entity->getMotion();
        if (fromAccumulators)
        {
            // The sub-solve leaves no blended velocities: the bodies move with their solved ones.
            hkpVelocityAccumulator acc;
            // Works on a copy, so setting the blended velocities and the stabilized flag leaves
            // the group's accumulator as the solve left it.
            hkpSolverSetupUtil::copyAccumulator(acc, accumulatorAt(layout, entity->m_solverData));
            acc.getBlendedLinearVelocity() = acc.m_linearVelocity;
            acc.getBlendedAngularVelocity() = acc.m_angularVelocity;
            acc.m_stabilized = 0; // the solved velocities are the ones to keep
            // The counter is replaced for the call and then restored, so this extra integration
            // does not count towards the body's deactivation.
            const hkUint8 counter = motion.m_deactivationIntegrateCounter;
            motion.m_deactivationIntegrateCounter = hkpMotion::NEVER_DEACTIVATE;
            hkpMotionIntegrateUtil::integrateFromAccumulators(*layout.m_solverInfo, *layout.m_stepInfo, &acc,
                                                              &entity, 1, motionOffset);
            motion.m_deactivationIntegrateCounter = counter;
        }
        else
        {
            hkpMotionIntegrateUtil::integrateMotionsFromVelocities(*layout.m_stepInfo, &entity, 1,
                                                                   motionOffset);
        }
        // Follows the move on both paths, since the bounds must match the new pose.
        hkpMotionIntegrateUtil::recomputeAabbs(&entity, 1);
    }
}

void hkpToiGroup::invalidateAgentTims(hkpEntity* entity, const hkpCollisionInput& input)
{
    const hkArray<hkpLinkedCollidable::CollisionEntry>& links =
        entity->getCollidable()->getCollisionEntries();
    // Covers all the body's entries, without the priority filter that expandToiGroup applies, so
    // pairs the group ignored are invalidated too.
    for (int k = 0; k < links.getSize(); ++k) hkpAgentTrack::invalidateTim(links[k].m_agentEntry, input);
}

/*
 * Solves one island for one step in memory laid out for it: velocity accumulators, a stream of
 * Jacobian schemas and an array of solver temps. Each entity's solverData is first set to the byte
 * offset of its accumulator, because the joint descriptions and the schema build find the bodies
 * through it. Joints are offered to a joint group, and what the group does not take is written as
 * schemas. After the solver has run, the results are exported, the motions integrated and the
 * memory released in reverse order. The functions for a single constraint run the same build steps
 * with the caller's accumulators and cursor.
 */
#include "physics/dynamics/simulation/hkpIslandSolve.h"

#include "physics/base/container/hkArray.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/constraint/joint/hkpJointGroupSolver.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "physics/dynamics/solver/hkpSolverSetupUtil.h"

#include <cstring>

namespace
{
// Constraints of this priority or more are built after all others of their island.
constexpr hkUint8 kDeferredPriority = 3;
constexpr int kDeferredInline = 256;

// Adding 15 and clearing the low four bits gives the next multiple of 16: 1 becomes 16, 32 stays
// 32, 33 becomes 48.
HK_FORCE_INLINE int roundUp16(int n)
{
    return (n + 15) & ~15;
}

// Where the schemas go while they are built: the first area up to its limit, then the second area.
struct SchemaCursor
{
    hkUint8* m_cursor;
    hkUint8* m_limit;       // null: no switch ahead
    hkUint8* m_secondStart; // where the stream continues after the limit

    // Called before a constraint is built, not in the middle of one, so a constraint that starts
    // just below the limit runs past it. solveIsland puts the limit far enough before the block's
    // end to leave room for that and for the goto schema.
    HK_FORCE_INLINE void switchAreaIfFull()
    {
        if (m_limit && m_cursor >= m_limit)
        {
            hkpJacobianGotoSchema& g = *reinterpret_cast<hkpJacobianGotoSchema*>(m_cursor);
            memset(&g, 0, sizeof(g));
            g.m_type = SCHEMA_TYPE_GOTO;
            // The offset counts from the goto schema itself. The two areas are separate
            // allocations, so the distance can be large and of either sign.
            g.m_gotoOffset = hkLong(m_secondStart - m_cursor);
            m_cursor = m_secondStart;
            m_limit = HK_NULL;
        }
    }
};

// What building one record after another shares. The input is a single object that fillInput
// overwrites for each record, so nothing about one record's bodies outlasts the next call.
struct IslandBuild
{
    hkpJacobianBuildInput* m_input;
    hkpVelocityAccumulator* m_area;
    hkpIslandSolveListener* m_listener;
    SchemaCursor m_schemas;

    // The solverData of both bodies must already be set for the area in use: offset 128 names
    // record 1, the first after the fixed one. The runtime cursor returns to the record's own
    // runtime here, so a build does not go on from where the previous one stopped.
    HK_FORCE_INLINE void fillInput(const hkpConstraintInternal& record)
    {
        hkpJacobianBuildInput& in = *m_input;
        hkpEntity* a = record.m_entities[0];
        hkpEntity* b = record.m_entities[1];
        in.m_accumulatorIndexA = a->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT;
        in.m_accumulatorIndexB = b->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT;
        in.m_accumulatorA = m_area + in.m_accumulatorIndexA;
        in.m_accumulatorB = m_area + in.m_accumulatorIndexB;
        in.m_transformA = &a->getMotion()->getTransform();
        in.m_transformB = &b->getMotion()->getTransform();
        in.m_instance = record.m_constraint;
        in.m_results = record.m_runtime;
        in.m_runtimeCursor = record.m_runtime;
    }

    // solveIsland calls this before the record's schemas are built. A record without constraint
    // data gets no callback; one that requests both gets the contact callback first. A fixed body
    // is passed as a null motion, though its accumulator is still passed.
    void runCallbacks(hkpConstraintInternal& record)
    {
        fillInput(record);
        hkpConstraintData* data = record.m_constraint ? record.m_constraint->getData() : HK_NULL;
        if (!data) return;
        if ((record.m_callbackRequest & hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT) &&
            data->getType() == hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
        {
            hkpEntity* a = record.m_entities[0];
            hkpEntity* b = record.m_entities[1];
            hkpMotion* motionA = a->isFixed() ? HK_NULL : a->getMotion();
            hkpMotion* motionB = b->isFixed() ? HK_NULL : b->getMotion();
            hkpContactImpulseUtil::preSolveContactCallback(
                *static_cast<hkpSimpleContactConstraintData*>(data), record, m_input->m_stepDeltaTime,
                m_listener ? m_listener->m_minBounceSpeed : 0.01f, m_area[m_input->m_accumulatorIndexA],
                m_area[m_input->m_accumulatorIndexB], motionA, motionB, m_listener);
        }
        if (record.m_callbackRequest & hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN)
            data->buildJacobianCallback(*m_input);
    }

    // Fills the input again even if runCallbacks just did, because a deferred record is built
    // after other records have overwritten it.
    void build(const hkpConstraintInternal& record)
    {
        m_schemas.switchAreaIfFull();
        fillInput(record);
        const hkpConstraintAtom* atoms = record.m_atoms;
        if (atoms && atoms->m_type == TYPE_CONTACT)
        {
            hkpSimpleContactConstraintAtom* contact = const_cast<hkpSimpleContactConstraintAtom*>(
                static_cast<const hkpSimpleContactConstraintAtom*>(atoms));
            if (contact->m_numContactPoints > 0)
                hkpJacobianBuilder::buildContactAtom(contact, *m_input, 1, m_schemas.m_cursor);
            return;
        }
        hkpJacobianBuilder::buildAtoms(atoms, record.m_atomsSize, *m_input, m_schemas.m_cursor);
    }
};

// The island's joints that the joint group takes, in the order the schema walk meets them.
struct IslandJoints
{
    hkpJointGroupSolver m_group;
    void* m_memory = HK_NULL;
    const hkpConstraintInternal** m_joined = HK_NULL;
    int m_numJoined = 0;
    int m_next = 0; // the next joined record the walk will meet

    // Offers the group every joint of the entities it can solve.
    void build(const hkpJacobianBuildInput& input, hkpVelocityAccumulator* area, hkpEntity* const* entities,
               int numEntities)
    {
        // Counts first so that one allocation holds all the arrays. The fill loop below must apply
        // the same two tests, or it would run past their ends.
        int numCandidates = 0;
        for (int i = 0; i < numEntities; ++i)
            if (entities[i]->m_numJoints != 0)
                for (const hkpConstraintInternal& record : entities[i]->m_constraintsMaster)
                    if (hkpSolverSetupUtil::isJoint(record)) ++numCandidates;
        if (numCandidates == 0) return;
        // Three arrays in a row: joints, record pointers and flags. Of the 32 extra bytes, up to
        // 15 go to aligning the start to 16.
        const int bytes =
            numCandidates * int(sizeof(hkpJointGroupSolver::Joint) + sizeof(void*) + sizeof(bool)) + 32;
        hkThreadMemory& memory = hkThreadMemory::getInstance();
        m_memory = memory.allocateStack(hkThreadMemory::getStackReservation(bytes));
        hkUint8* cursor = reinterpret_cast<hkUint8*>((hkUlong(m_memory) + 15) & ~hkUlong(15));
        hkpJointGroupSolver::Joint* joints = reinterpret_cast<hkpJointGroupSolver::Joint*>(cursor);
        cursor += numCandidates * sizeof(hkpJointGroupSolver::Joint);
        m_joined = reinterpret_cast<const hkpConstraintInternal**>(cursor);
        cursor += numCandidates * sizeof(void*);
        bool* joined = reinterpret_cast<bool*>(cursor);
        int n = 0;
        for (int i = 0; i < numEntities; ++i)
        {
            if (entities[i]->m_numJoints == 0) continue;
            for (const hkpConstraintInternal& record : entities[i]->m_constraintsMaster)
            {
                if (!hkpSolverSetupUtil::isJoint(record)) continue;
                hkpSolverSetupUtil::describeJoint(record, joints[n]);
                m_joined[n++] = &record;
            }
        }
        const int numAccumulators = numEntities + 1;
        m_group.build(input, area, numAccumulators, joints, n, joined);
        m_numJoined = 0;
        // Compacts in place, which works because the write index does not pass i: flags 1, 0, 1
        // leave records 0 and 2 and a count of 2. The walk builds the joints the group declined as
        // ordinary schemas.
        for (int i = 0; i < n; ++i)
            if (joined[i]) m_joined[m_numJoined++] = m_joined[i];
    }

    // Whether the walk's next record is a joined joint (it then builds nothing for it).
    HK_FORCE_INLINE bool takes(const hkpConstraintInternal& record)
    {
        // One comparison is enough because build collected the joints in entity and record order.
        // The walk must keep that order and ask about each record: if it missed a joined one,
        // m_next would stay there and the later joints would be both in the group and in the
        // schemas.
        if (m_next < m_numJoined && m_joined[m_next] == &record)
        {
            ++m_next;
            return true;
        }
        return false;
    }

    // solveIsland calls this even when no joint was offered; m_memory is then null and only the
    // group is released.
    void release()
    {
        m_group.release();
        if (m_memory) hkThreadMemory::getInstance().deallocateStack(m_memory);
        m_memory = HK_NULL;
    }
};
} // namespace

// A record without an instance or without data does not count as a joint, so the walk builds it
// from its atoms.
bool hkpSolverSetupUtil::isJoint(const hkpConstraintInternal& record)
{
    const hkpConstraintData* data = record.m_constraint ? record.m_constraint->getData() : HK_NULL;
    return data && data->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT;
}

bool hkpSolverSetupUtil::isJointGroupBody(const hkpEntity& entity)
{
    const hkpMotion& motion = *entity.getMotion();
    switch (motion.m_type)
    {
        case hkpMotion::MOTION_INVALID:
        case hkpMotion::MOTION_SPHERE_INERTIA:
        case hkpMotion::MOTION_STABILIZED_SPHERE_INERTIA:
        case hkpMotion::MOTION_BOX_INERTIA:
        case hkpMotion::MOTION_STABILIZED_BOX_INERTIA:
        case hkpMotion::MOTION_THIN_BOX_INERTIA:
        case hkpMotion::MOTION_CHARACTER:
        {
            const hkVector4& m = motion.m_inertiaAndMassInv;
            // One nonzero value is enough: a body of infinite mass that can still turn about one
            // axis, such as (0, 0, 2, 0), belongs to the group's bodies.
            return m(0) != 0.0f || m(1) != 0.0f || m(2) != 0.0f || m(3) != 0.0f;
        }
        default: // keyframed and fixed records, which nothing moves
            return false;
    }
}

// Both bodies' solverData must be set before this. The indices are narrowed to 16 bits, so the
// area may have at most 65536 records.
void hkpSolverSetupUtil::describeJoint(const hkpConstraintInternal& record, hkpJointGroupSolver::Joint& j)
{
    const hkpEntity* a = record.m_entities[0];
    const hkpEntity* b = record.m_entities[1];
    j.m_atoms = record.m_atoms;
    j.m_atomsSize = record.m_atomsSize;
    j.m_results = record.m_runtime;
    j.m_instance = record.m_constraint;
    j.m_accumulatorA = hkUint16(a->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT);
    j.m_accumulatorB = hkUint16(b->m_solverData >> hkpVelocityAccumulator::INDEX_SHIFT);
    j.m_transformA = &a->getMotion()->getTransform();
    j.m_transformB = &b->getMotion()->getTransform();
    j.m_schemaBytes = record.m_sizeOfSchemas;
}

void hkpSolverSetupUtil::runConstraintCallbacks(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                                                hkpIslandSolveListener* listener,
                                                hkpConstraintInternal& record)
{
    IslandBuild build = {&input, area, listener, {HK_NULL, HK_NULL, HK_NULL}};
    build.runCallbacks(record);
}

// With no limit set no goto schema is written, so the memory at cursor must hold all of the
// record's schemas. No end marker is added either; closing the stream is left to the caller.
void hkpSolverSetupUtil::buildConstraintSchemas(hkpJacobianBuildInput& input, hkpVelocityAccumulator* area,
                                                const hkpConstraintInternal& record, hkUint8*& cursor)
{
    IslandBuild build = {&input, area, HK_NULL, {cursor, HK_NULL, HK_NULL}};
    build.build(record);
    cursor = build.m_schemas.m_cursor;
}

// Ten entities need 10 x 128 + 144 = 1424 bytes of accumulators: a record each, 128 for the fixed
// record and 16 where the end record begins. The 16 extra schema bytes leave room for the end
// marker.
hkpSolverSetupUtil::SolverBufferSizes
hkpSolverSetupUtil::getSolverBufferSizes(int numEntities, const hkpConstraintInfo& totals)
{
    SolverBufferSizes sizes;
    sizes.m_accumulators = numEntities * hkpVelocityAccumulator::SIZE + 144;
    // Totals carry signed cost adjustments; they never go below nothing.
    sizes.m_schemas = (totals.m_sizeOfSchemas > 0 ? int(totals.m_sizeOfSchemas) : 0) + 16;
    sizes.m_temps = (totals.m_numSolverElemTemps > 0 ? int(totals.m_numSolverElemTemps) : 0) * 4 + 8;
    return sizes;
}

// The order of the entity list sets the numbering: entity i has accumulator i + 1, and the joints,
// the schemas and the integration rely on that match until the solve is over.
hkUint32 hkpSolverSetupUtil::solveIsland(const hkpStepInfo& stepInfo, const hkpSolverInfo& solverInfo,
                                         hkpJacobianBuildInput& input, const hkpConstraintOwner& island,
                                         hkpIslandSolveListener* listener, hkpEntity* const* entities,
                                         int numEntities, hkUint32* numVelocityResets)
{
    const hkpConstraintInfo& totals = island.m_constraintInfo;
    const SolverBufferSizes sizes = getSolverBufferSizes(numEntities, totals);
    const int a = sizes.m_accumulators;
    const int s = sizes.m_schemas;
    const int t = sizes.m_temps;
    const int largest = roundUp16(totals.m_maxSizeOfSchema > 0 ? int(totals.m_maxSizeOfSchema) : 0);

    // The buffer: one block of the stack area when it fits, else the layouts below.
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    // Asks for no more than the stack area has left, down to 0, so the block can come out smaller
    // than the three parts together.
    int total = a + s + t;
    const hkLong room = hkLong(memory.getStackEnd() - memory.getStackCurrent()) - 16;
    if (hkLong(total) > room) total = room > 0 ? int(room) : 0;
    const int blockSize = hkThreadMemory::getStackReservation(total);
    hkUint8* block = static_cast<hkUint8*>(memory.allocateStack(blockSize));
    hkUint8* const blockEnd = block + blockSize;
    hkUint8* second = HK_NULL;
    hkUint8* separateTemps = HK_NULL;

    hkUint8* accumulators = block;
    SchemaCursor schemas = {block + a, HK_NULL, HK_NULL};
    hkUint8* temps = block + a + s;
    if (a + s + t > blockSize)
    {
        // The accumulators alone fill the block or more, so all three parts move to a second
        // allocation and the first block stays unused.
        if (a >= blockSize)
        {
            second =
                static_cast<hkUint8*>(memory.allocateStack(hkThreadMemory::getStackReservation(a + s + t)));
            accumulators = second;
            schemas.m_cursor = second + a;
            temps = second + a + s;
        }
        else if (a + s <= blockSize)
        {
            separateTemps =
                static_cast<hkUint8*>(memory.allocateStack(hkThreadMemory::getStackReservation(t)));
            temps = separateTemps;
        }
        else
        {
            // The schemas get split. A constraint started just below the limit can write up to
            // largest bytes beyond it, and the goto schema or the end marker then uses the last
            // 16.
            hkUint8* limit = blockEnd - (largest + 16);
            const int firstRoom = int(limit - schemas.m_cursor);
            if (firstRoom <= 0)
            {
                second =
                    static_cast<hkUint8*>(memory.allocateStack(hkThreadMemory::getStackReservation(s + t)));
                schemas.m_cursor = second;
                temps = second + s;
            }
            else
            {
                // At least firstRoom bytes are written before the switch, so s - firstRoom covers
                // the rest, with largest + 16 as reserve. For a = 1424, s = 4016, a block of 4096
                // and largest = 256, the limit lies at 3824, firstRoom is 2400 and the second area
                // gets 1888 bytes for schemas.
                const int secondSchemas = s - firstRoom + largest + 16;
                second = static_cast<hkUint8*>(
                    memory.allocateStack(hkThreadMemory::getStackReservation(secondSchemas + t)));
                schemas.m_limit = limit;
                schemas.m_secondStart = second;
                temps = second + secondSchemas;
            }
        }
    }
    hkUint8* const schemaStart = schemas.m_cursor;

    // Accumulators: the fixed record, then one per entity in list order.
    hkpVelocityAccumulator* area = reinterpret_cast<hkpVelocityAccumulator*>(accumulators);
    area[0].setFixed();
    area[0].m_deactivationClass = 0;
    bool anyJoint = false;
    for (int i = 0; i < numEntities; ++i)
    {
        // A byte offset: 128 for the first entity, 256 for the second. It has to be set before the
        // joints and schemas are built, since both turn it back into an index.
        const hkUint32 solverData = hkUint32(i + 1) * hkpVelocityAccumulator::SIZE;
        if (entities[i]->m_solverData != solverData) entities[i]->m_solverData = solverData;
        anyJoint |= entities[i]->m_numJoints != 0;
    }
    const int motionOffset = hkpMotionIntegrateUtil::getEntityMotionOffset();
    hkpVelocityAccumulator* end =
        hkpSolverSetupUtil::buildAccumulators(stepInfo, entities, numEntities, motionOffset, area + 1);
    end->m_type = hkpVelocityAccumulator::HK_END;
    hkReal* tempArray = reinterpret_cast<hkReal*>(temps);
    // Clears all but the 8 spare bytes: with 10 temps t is 48, and the 40 bytes cleared are the
    // temps themselves.
    memset(tempArray, 0, size_t(t - 8));

    // The island's joints go to its joint group, which solves them together after each pass over the
    // schemas; the group builds them itself, and the walk below leaves them out.
    IslandJoints joints;
    if (anyJoint) joints.build(input, area, entities, numEntities);

    // Schemas: every constraint the entities master, those of high priority last.
    IslandBuild build = {&input, area, listener, schemas};
    hkInplaceArray<hkpConstraintInternal*, kDeferredInline> deferred;
    // The walk is bound by memory: the next entities' records, and the atoms of the one after this,
    // are fetched early.
    auto prefetchAtoms = [entities, numEntities](int i)
    {
        if (i >= numEntities) return;
        for (const hkpConstraintInternal& record : entities[i]->m_constraintsMaster)
            hkpSolverSetupUtil::prefetchConstraintForBuild(record);
    };
    for (int i = 0; i < numEntities; ++i)
    {
        // The two fetches form a chain: the records of entity i + 2 are requested now, and the
        // next round reads them to request their atoms.
        if (i + 2 < numEntities) hkpSolverSetupUtil::prefetchMasterRecords(entities[i + 2]);
        prefetchAtoms(i + 1);
        hkSmallArray<hkpConstraintInternal>& records = entities[i]->m_constraintsMaster;
        for (int c = 0; c < records.getSize(); ++c)
        {
            hkpConstraintInternal& record = records[c];
            if (joints.takes(record)) continue;
            if (record.m_callbackRequest & (hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT |
                                            hkpConstraintCallbackRequest::CALLBACK_REQUEST_BUILD_JACOBIAN))
                build.runCallbacks(record);
            // The callbacks of a deferred record have already run by now, in walk order; only its
            // schemas wait.
            if (record.m_priority < kDeferredPriority)
                build.build(record);
            else
                deferred.pushBack(&record);
        }
    }
    for (int i = 0; i < deferred.getSize(); ++i) build.build(*deferred[i]);
    // Four zero bytes close the stream, in whichever area the build ended.
    const hkUint32 endMarker = 0;
    memcpy(build.m_schemas.m_cursor, &endMarker, sizeof(endMarker));
    deferred.clearAndDeallocate();

    // Solve, export and integrate.
    hkUint32 result = 0;
    hkpSolverPassHook* hook = joints.m_group.getNumJoints() > 0 ? &joints.m_group : HK_NULL;
    // If the solve fails, nothing is exported or integrated, and the result stays 0, so the island
    // does not pass for an inactive one.
    if (hkpConstraintSolver::solveIslandSchemas(solverInfo, schemaStart, area, tempArray, numVelocityResets,
                                                hook) == 1)
    {
        hkpSolverExport::exportResultsWrapper(solverInfo, tempArray, schemaStart, area);
        if (hook) joints.m_group.exportResults(solverInfo, area);
        result = hkpMotionIntegrateUtil::integrateFromAccumulators(
            solverInfo, stepInfo, area + 1, entities, numEntities, motionOffset, numVelocityResets);
        hkpMotionIntegrateUtil::recomputeAabbs(entities, numEntities);
        // Export left these records in the schema buffer, which is released below. A listener that
        // needs them after its call must copy them.
        const int numRecords = hkpSolverExport::getNumImpulseLimitRecords(schemaStart);
        if (numRecords != 0 && listener)
            listener->fireImpulseLimitsBreached(hkpSolverExport::getImpulseLimitRecords(schemaStart),
                                                numRecords);
    }

    // Last in, first out: the joints' memory was allocated after the blocks, and the first block
    // before everything else.
    joints.release();
    if (separateTemps) memory.deallocateStack(separateTemps);
    if (second) memory.deallocateStack(second);
    memory.deallocateStack(block);
    return result;
}

// A step of 1/60 with 4 sub-steps gives sub-steps of 1/240, an inverse of 240 and a quarter of the
// step's gravity gain in each. m_invNumSteps must match m_numSteps for the two lengths to agree. A
// step of zero length gets an inverse of 0 instead of a division by zero.
void hkpSolverSetupUtil::setSolverInfoForStep(hkpSolverInfo& info, const hkpStepInfo& stepInfo,
                                              const hkVector4& gravity)
{
    const hkReal dt = stepInfo.m_deltaTime;
    info.m_subStepDeltaTime = dt * info.m_invNumSteps;
    info.m_subStepInvDeltaTime = dt > 0.0f ? hkReal(info.m_numSteps) / dt : 0.0f;
    info.m_accelerationPerSubStep.setMul4(info.m_subStepDeltaTime, gravity);
    info.m_accelerationPerStep.setMul4(dt, gravity);
}

// Counter 2 runs from 0 to 15. Counter 0 flips one of its two low bits every 4 steps, so from 0 it
// goes 1, 3, 2 and back to 0 in 16 steps; counter 1 flips its low bit every 16. updateDeactivation
// stores these two as stamps in the bodies' inactive-frame words.
void hkpSolverSetupUtil::advanceDeactivationCounters(hkpSolverInfo& info)
{
    int c = info.m_deactivationCounters[2] + 1;
    if ((c & 7) == 4) info.m_deactivationCounters[0] ^= 1;
    if ((c & 7) == 0) info.m_deactivationCounters[0] ^= 2;
    if ((c & 15) == 0)
    {
        c = 0;
        info.m_deactivationCounters[1] ^= 1;
    }
    info.m_deactivationCounters[2] = hkUint8(c);
}

/*
 * Keeps changes asked for while the world is locked as small records and carries them out later,
 * in order. queueOperation takes the references and copies a record needs, so the caller's arrays
 * and objects may go away in the meantime; execute turns the record back into a call on the world
 * or the object; releaseOperation then gives back what queueing took. executeAllPending drives the
 * last two for each record and calls itself for records that execution queues. The kind tests are
 * shared by the queueing and releasing sides, and both must agree on a kind or references and
 * blocks no longer balance.
 */
#include "physics/dynamics/world/hkpWorldOperationQueue.h"

#include "physics/base/container/hkSort.h"
#include "physics/base/error/hkMessageHook.h"
#include "physics/base/math/hkQuaternion.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <cstring>
#include <utility>

using namespace hkpWorldOperation;

namespace
{
bool isBatch(int type)
{
    // These kinds use the array member of the first union and the 16-bit count of the second, so
    // they take their own path when queued and when released.
    return type == ENTITY_BATCH_ADD || type == ENTITY_BATCH_REMOVE || type == PHANTOM_BATCH_ADD ||
           type == PHANTOM_BATCH_REMOVE || type == REINTEGRATE_AND_RECOLLIDE;
}

// Kinds whose second word is a block the caller made and the executor frees.
bool ownsSecondBlock(int type)
{
    // Only the box of the broad-phase update is copied by queueOperation. For the other two the
    // pointer is stored as received, so the caller hands over a 32-byte block that must come from
    // the same allocator and memory class freeBlock uses.
    return type == PHANTOM_UPDATE_BROAD_PHASE || type == RIGID_BODY_SET_POSITION_AND_ROTATION ||
           type == RIGID_BODY_APPLY_POINT_IMPULSE;
}

// The object as a phantom, when its broad-phase handle says it is one (else null).
hkpPhantom* asPhantom(hkReferencedObject* object)
{
    // The cast is unchecked: the record must name a world object before its handle can be read.
    // Border handles count as phantoms too.
    hkpWorldObject* worldObject = static_cast<hkpWorldObject*>(object);
    const int type = worldObject->getCollidable()->getBroadPhaseHandle()->getType();
    if (type != hkpTypedBroadPhaseHandle::BROAD_PHASE_PHANTOM &&
        type != hkpTypedBroadPhaseHandle::BROAD_PHASE_BORDER)
        return nullptr;
    return static_cast<hkpPhantom*>(worldObject);
}

// May return null, which queueOperation tests before it writes. The size is not stored with the
// block, so the same number has to reach freeBlock later.
void* allocateBlock(int bytes)
{
    return hkThreadMemory::getInstance().allocateChunk(bytes, MEMORY_CLASS_BLOCK);
}

void freeBlock(void* block, int bytes)
{
    if (block) hkThreadMemory::getInstance().deallocateChunk(block, bytes, MEMORY_CLASS_BLOCK);
}

// With 8-byte pointers a batch of 3 takes 24 bytes, and a full record of 65535 takes 524280, well
// within an int.
int batchBytes(int count)
{
    return count * int(sizeof(hkReferencedObject*));
}

// No type check is made here; the record's kind is the only evidence that the object is a rigid
// body.
hkpRigidBody* body(const BaseOperation& op)
{
    return static_cast<hkpRigidBody*>(op.m_object);
}

hkpEntity* entity(const BaseOperation& op)
{
    return static_cast<hkpEntity*>(op.m_object);
}

hkVector4 floats(const BaseOperation& op)
{
    return hkVector4(op.m_floats[0], op.m_floats[1], op.m_floats[2], 0.0f);
}

// Compares through the interface base, so the two pointers are of one type. An entity in no world
// gives false, as does one in another world; e itself must not be null.
bool inWorld(const hkpEntity* e, const hkpWorld* world)
{
    return e->getWorld() == static_cast<const hkpEntityWorldInterface*>(world);
}

// Null entries in the action's list are skipped, so an action that reports no entities passes.
bool allEntitiesInWorld(hkpAction* action, const hkpWorld* world)
{
    hkInplaceArray<hkpEntity*, 4> entities;
    action->getEntities(entities);
    for (const hkpEntity* e : entities)
        if (e && !inWorld(e, world)) return false;
    return true;
}

// An object without an island gets INVALID_INDEX, which lets the sort compare it without reading
// through a null island.
hkUint16 islandIndex(const hkReferencedObject* object)
{
    const hkpSimulationIsland* island = static_cast<const hkpEntity*>(object)->getSimulationIsland();
    return island ? island->m_storageIndex : hkpSimulationIsland::INVALID_INDEX;
}
} // namespace

// The world is held as a plain pointer with no reference taken, so it has to outlive every use of
// the queue.
hkpWorldOperationQueue::hkpWorldOperationQueue(hkpWorld* world)
    : m_world(world), m_lock(hkpWorld::MUTEX_SPIN_COUNT)
{
}

hkpWorldOperationQueue::~hkpWorldOperationQueue()
{
    discardAll();
}

void hkpWorldOperationQueue::discardAll()
{
    // Records never executed still hold their references and copies.
    for (const BaseOperation& op : m_islandMerges) releaseOperation(op);
    for (const BaseOperation& op : m_pending) releaseOperation(op);
    // Emptying both lists stops the destructor from releasing the same records again after an
    // explicit discard.
    m_islandMerges.clear();
    m_pending.clear();
}

bool hkpWorldOperationQueue::holdsObjectReference(int type)
{
    // The kinds left out are the batches, which count each array entry instead, the region
    // activation, which carries a block, the world filter update, which has no object, and the two
    // reference kinds, which are never stored. A new kind falls to false until it is listed, and
    // then its object is not kept alive while queued.
    switch (type)
    {
        case ENTITY_ADD:
        case ENTITY_REMOVE:
        case ENTITY_UPDATE_BROAD_PHASE:
        case RIGID_BODY_SET_MOTION_TYPE:
        case WORLD_OBJECT_SET_SHAPE:
        case CONSTRAINT_ADD:
        case CONSTRAINT_REMOVE:
        case ACTION_ADD:
        case ACTION_REMOVE:
        case ISLAND_MERGE:
        case PHANTOM_ADD:
        case PHANTOM_REMOVE:
        case PHANTOM_UPDATE_BROAD_PHASE:
        case UPDATE_FILTER_ENTITY:
        case UPDATE_FILTER_PHANTOM:
        case UPDATE_BROAD_PHASE_AFTER_MOVE:
        case RIGID_BODY_SET_POSITION_AND_ROTATION:
        case RIGID_BODY_SET_LINEAR_VELOCITY:
        case RIGID_BODY_SET_ANGULAR_VELOCITY:
        case RIGID_BODY_APPLY_LINEAR_IMPULSE:
        case RIGID_BODY_APPLY_POINT_IMPULSE:
        case RIGID_BODY_APPLY_ANGULAR_IMPULSE:
        case ACTIVATE_ENTITY:
        case DEACTIVATE_ENTITY:
        case USER_CALLBACK:
            return true;
        default:
            return false;
    }
}

void hkpWorldOperationQueue::queueOperation(const BaseOperation& operation)
{
    // One lock covers both lists and the world's pending counter, since several threads may queue
    // at once.
    hkMutexLock guard(m_lock);
    // Works on a local copy because the array or box pointer is replaced below by the queue's own;
    // the caller's record stays as it was.
    BaseOperation op = operation;
    const int type = op.m_type;

    if (type == ADD_REFERENCE || type == REMOVE_REFERENCE)
    {
        // Reference changes are always safe: done at once, never kept.
        if (type == ADD_REFERENCE)
            op.m_object->addReference();
        else
            op.m_object->removeReference();
        // Leaves before the pending counter is raised, as no record is stored.
        return;
    }

    if (isBatch(type))
    {
        const int count = op.m_count;
        // An empty batch keeps a null array and is still queued; releaseOperation frees the array
        // only when there is one.
        hkReferencedObject** copy =
            count > 0 ? static_cast<hkReferencedObject**>(allocateBlock(batchBytes(count))) : nullptr;
        if (count > 0 && !copy)
        {
            // Nothing is kept that the executor could read through.
            hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, BATCH_COPY_FAILED_ID, hkpWorld::SOURCE_FILE,
                                 __LINE__,
                                 "no memory for the copy of a batch of %d objects; the queued operation %d "
                                 "is dropped",
                                 count, type);
            return;
        }
        // The pointers are copied first and then counted one by one, so the caller's array is no
        // longer needed once this call returns.
        if (count > 0) memcpy(static_cast<void*>(copy), op.m_array, size_t(batchBytes(count)));
        for (int i = 0; i < count; ++i)
            if (copy[i]) copy[i]->addReference();
        op.m_array = copy;
    }
    else if (holdsObjectReference(type))
    {
        // The object must not be null for these kinds. A null shape is accepted below, but entity
        // B of an island merge is used without a test.
        op.m_object->addReference();
        if (type == WORLD_OBJECT_SET_SHAPE && op.m_secondObject) op.m_secondObject->addReference();
        if (type == ISLAND_MERGE) op.m_secondObject->addReference();
        if (type == PHANTOM_UPDATE_BROAD_PHASE)
        {
            void* block = op.m_pointer ? allocateBlock(BLOCK_SIZE) : nullptr;
            if (!block)
            {
                // Undoes the reference taken above, since a dropped record never reaches
                // releaseOperation.
                op.m_object->removeReference();
                hkMessageHook::sendf(
                    hkMessageHook::MESSAGE_ERROR, BOX_COPY_FAILED_ID, hkpWorld::SOURCE_FILE, __LINE__,
                    "no box, or no memory for its copy; the queued operation %d is dropped", type);
                return;
            }
            memcpy(block, op.m_pointer, BLOCK_SIZE);
            op.m_pointer = block;
        }
    }

    // Reached only by records that will be stored; the failed copies have already returned.
    ++m_world->m_pendingOperationsCount;
    if (type == ISLAND_MERGE && m_collectIslandMerges)
        m_islandMerges.pushBack(op);
    else
        m_pending.pushBack(op);
}

void hkpWorldOperationQueue::queueBatch(hkpWorld* world, Type type, const void* const* objects, int count,
                                        hkUint8 mode)
{
    // A batch of 70000 becomes two records, one of 65535 objects and one of 4465, queued in that
    // order.
    for (int first = 0; first < count; first += MAX_BATCH_COUNT)
    {
        BaseOperation op;
        op.m_type = type;
        // The const is cast away only to fit the record's type; queueOperation reads this array
        // and stores its own copy.
        op.m_array = reinterpret_cast<hkReferencedObject**>(const_cast<void**>(objects + first));
        op.m_count = hkUint16(count - first < MAX_BATCH_COUNT ? count - first : MAX_BATCH_COUNT);
        // Byte 2 lies just past the 16-bit count in the same union, so the mode and the count do
        // not overwrite each other.
        op.m_bytes[2] = mode;
        world->queueOperation(op);
    }
}

void hkpWorldOperationQueue::releaseOperation(const BaseOperation& op)
{
    const int type = op.m_type;
    if (isBatch(type))
    {
        // Walks the whole count, not just the entries that were executed, so execute may reorder
        // the array but must not lose or overwrite an entry.
        for (int i = 0; i < op.m_count; ++i)
            if (op.m_array[i]) op.m_array[i]->removeReference();
        if (op.m_array) freeBlock(op.m_array, batchBytes(op.m_count));
        return;
    }
    if (type == ACTIVATE_REGION)
    {
        // This block was not copied when queued: the caller's own block is freed here, whether the
        // record ran or was discarded.
        freeBlock(op.m_block, BLOCK_SIZE);
        return;
    }
    if (!holdsObjectReference(type)) return;
    if (type == WORLD_OBJECT_SET_SHAPE && op.m_secondObject) op.m_secondObject->removeReference();
    if (type == ISLAND_MERGE) op.m_secondObject->removeReference();
    if (ownsSecondBlock(type)) freeBlock(op.m_pointer, BLOCK_SIZE);
    // The object goes last, after the shape, entity B or block that came with it.
    op.m_object->removeReference();
}

void hkpWorldOperationQueue::sortIslandMerges(hkArray<BaseOperation>& merges)
{
    // Merges whose island pairs are (3,7), (1,9) and (3,2) come out as (1,9), (3,2), (3,7). The
    // indices are read while sorting, before any of these merges runs.
    hkQuickSort(merges.begin(), merges.getSize(),
                [](const BaseOperation& a, const BaseOperation& b)
                {
                    const hkUint16 ia = islandIndex(a.m_object), ib = islandIndex(b.m_object);
                    if (ia != ib) return ia < ib;
                    return islandIndex(a.m_secondObject) < islandIndex(b.m_secondObject);
                });
}

void hkpWorldOperationQueue::executeAllPending()
{
    if (!m_islandMerges.isEmpty())
    {
        sortIslandMerges(m_islandMerges);
        // Placing the merges at the front makes them run ahead of records that were queued before
        // them.
        m_pending.insertAt(0, m_islandMerges.begin(), m_islandMerges.getSize());
        m_islandMerges.clear();
    }

    hkArray<BaseOperation> running;
    // Takes the whole list away, so anything queued during execution lands in an empty m_pending
    // and can be told apart from the records of this pass.
    running.swap(m_pending);
    ++m_world->m_pendingOperationQueueCount;
    for (int i = 0; i < running.getSize(); ++i)
    {
        const BaseOperation op = running[i];
        execute(op);
        // Released only after execution, because the record's references may be all that keeps its
        // objects alive during the call.
        releaseOperation(op);
        // If the list is A, B and running A queues C and D, the order is A, C, D, B: the nested
        // call drains the new records before this loop moves on.
        if (!m_pending.isEmpty()) executeAllPending();
    }
    // m_pending is empty here, so the swap only hands the larger buffer back for reuse. The
    // records in it were already released, and clearing must not release them again.
    running.swap(m_pending);
    m_pending.clear();
    --m_world->m_pendingOperationQueueCount;
    running.clearAndDeallocate();
}

void hkpWorldOperationQueue::execute(const BaseOperation& op)
{
    hkpWorld* world = m_world;
    // Membership is tested now rather than when queued, because earlier records may have added or
    // removed the same object. A kind without a case does nothing.
    switch (op.m_type)
    {
        case ENTITY_ADD:
            // Skipped if the entity is already in any world, so two queued adds of one entity add
            // it once.
            if (!entity(op)->getWorld()) world->addEntity(entity(op), int(op.m_word));
            break;
        case ENTITY_REMOVE:
            if (inWorld(entity(op), world)) world->removeEntity(entity(op));
            break;
        case ENTITY_UPDATE_BROAD_PHASE:
            if (inWorld(entity(op), world)) world->updateBroadPhase(*entity(op));
            break;
        case RIGID_BODY_SET_MOTION_TYPE:
            body(op)->setMotionType(op.m_bytes[0], op.m_bytes[1], op.m_bytes[2]);
            break;
        case WORLD_OBJECT_SET_SHAPE:
            static_cast<hkpWorldObject*>(op.m_object)
                ->setShape(static_cast<const hkpShape*>(op.m_secondObject));
            break;
        case ENTITY_BATCH_ADD:
            world->addEntityBatch(reinterpret_cast<hkpEntity* const*>(op.m_array), op.m_count, op.m_bytes[2]);
            break;
        case ENTITY_BATCH_REMOVE:
            world->removeEntityBatch(reinterpret_cast<hkpEntity* const*>(op.m_array), op.m_count);
            break;
        case ISLAND_MERGE:
        {
            hkpEntity* a = entity(op);
            hkpEntity* b = static_cast<hkpEntity*>(op.m_secondObject);
            // Both islands are looked up afresh, since an earlier merge may already have joined
            // them: after A with B and B with C, a queued A with C finds one island and is
            // skipped.
            if (inWorld(a, world) && inWorld(b, world) && !a->isFixed() && !b->isFixed() &&
                a->getSimulationIsland() != b->getSimulationIsland())
                hkpWorldOperationUtil::mergeIslands(world, a->getSimulationIsland(),
                                                    b->getSimulationIsland());
            break;
        }
        case CONSTRAINT_ADD:
        {
            // Only while both its entities are still here (an empty second one means the fixed body).
            hkpConstraintInstance* constraint = static_cast<hkpConstraintInstance*>(op.m_object);
            const hkpEntity* b = constraint->getEntityB();
            // Entity A is read without a null test. A constraint that already has an owner is left
            // alone.
            if (!constraint->getOwner() && inWorld(constraint->getEntityA(), world) &&
                (!b || inWorld(b, world)))
                world->addConstraint(constraint);
            break;
        }
        case CONSTRAINT_REMOVE:
            world->removeConstraint(static_cast<hkpConstraintInstance*>(op.m_object));
            break;
        case ACTION_ADD:
            // The action is dropped without a message if one of its entities has left the world
            // since it was queued.
            if (allEntitiesInWorld(static_cast<hkpAction*>(op.m_object), world))
                world->addAction(static_cast<hkpAction*>(op.m_object));
            break;
        case ACTION_REMOVE:
            world->removeAction(static_cast<hkpAction*>(op.m_object));
            break;
        case PHANTOM_ADD:
            if (hkpPhantom* phantom = asPhantom(op.m_object)) world->addPhantom(phantom);
            break;
        case PHANTOM_REMOVE:
            if (hkpPhantom* phantom = asPhantom(op.m_object)) world->removePhantom(phantom);
            break;
        case PHANTOM_BATCH_ADD:
            world->addPhantomBatch(reinterpret_cast<hkpPhantom* const*>(op.m_array), op.m_count);
            break;
        case PHANTOM_BATCH_REMOVE:
            world->removePhantomBatch(reinterpret_cast<hkpPhantom* const*>(op.m_array), op.m_count);
            break;
        case PHANTOM_UPDATE_BROAD_PHASE:
        {
            hkpPhantom* phantom = asPhantom(op.m_object);
            if (phantom && phantom->getWorld() == static_cast<hkpEntityWorldInterface*>(world))
                phantom->updateBroadPhase(*static_cast<const hkAabb*>(op.m_pointer));
            break;
        }
        case UPDATE_FILTER_ENTITY:
            world->updateCollisionFilterOnEntity(static_cast<hkpEntity*>(op.m_object), op.m_bytes[0],
                                                 op.m_bytes[1]);
            break;
        case UPDATE_FILTER_PHANTOM:
            if (hkpPhantom* phantom = asPhantom(op.m_object))
                world->updateCollisionFilterOnPhantom(phantom, op.m_bytes[0]);
            break;
        case UPDATE_FILTER_WORLD:
            // The modes come from the bytes beside the kind, not from the second union.
            world->updateCollisionFilterOnWorld(op.m_worldModes[0], op.m_worldModes[1]);
            break;
        case UPDATE_BROAD_PHASE_AFTER_MOVE:
            body(op)->updateBroadPhaseAfterMove();
            break;
        case REINTEGRATE_AND_RECOLLIDE:
        {
            // Only the entities still here, moved to the front of the copy (the others stay behind them,
            // for their references to be released): one that left has no broad-phase entry to move.
            hkpEntity** entities = reinterpret_cast<hkpEntity**>(op.m_array);
            // With A and C here, B gone and a null entry, the array A, B, null, C becomes A, C,
            // null, B and kept is 2. Swapping keeps B in the array, so its reference is still
            // released.
            int kept = 0;
            for (int i = 0; i < op.m_count; ++i)
                if (entities[i] && inWorld(entities[i], world)) std::swap(entities[kept++], entities[i]);
            world->reintegrateAndRecollideEntities(entities, kept, op.m_bytes[2]);
            break;
        }
        case RIGID_BODY_SET_POSITION_AND_ROTATION:
        {
            const hkVector4* block = static_cast<const hkVector4*>(op.m_pointer);
            // The second vector holds the rotation as x, y, z, w; the first is the position.
            const hkQuaternion rotation(block[1](0), block[1](1), block[1](2), block[1](3));
            body(op)->setPositionAndRotation(block[0], rotation);
            break;
        }
        case RIGID_BODY_SET_LINEAR_VELOCITY:
            // The body is activated before its velocity is set, an order the other velocity and
            // impulse kinds keep too.
            body(op)->activate();
            body(op)->setLinearVelocity(floats(op));
            break;
        case RIGID_BODY_SET_ANGULAR_VELOCITY:
            body(op)->activate();
            body(op)->setAngularVelocity(floats(op));
            break;
        case RIGID_BODY_APPLY_LINEAR_IMPULSE:
            body(op)->activate();
            body(op)->applyLinearImpulse(floats(op));
            break;
        case RIGID_BODY_APPLY_POINT_IMPULSE:
        {
            const hkVector4* block = static_cast<const hkVector4*>(op.m_pointer);
            body(op)->activate();
            // The block stores the point first and the impulse second, while the call takes them
            // the other way round.
            body(op)->applyPointImpulse(block[1], block[0]);
            break;
        }
        case RIGID_BODY_APPLY_ANGULAR_IMPULSE:
            body(op)->activate();
            body(op)->applyAngularImpulse(floats(op));
            break;
        case ACTIVATE_REGION:
            world->activateRegionAroundAabb(*static_cast<const hkAabb*>(op.m_block));
            break;
        case ACTIVATE_ENTITY:
            entity(op)->activate();
            break;
        case DEACTIVATE_ENTITY:
            // Deactivation requires membership of this world, whereas activation above is passed
            // on without that test.
            if (inWorld(entity(op), world)) entity(op)->deactivate();
            break;
        case USER_CALLBACK:
            static_cast<hkpWorldOperationUserCallback*>(op.m_object)->worldOperationUserCallback(op.m_word);
            break;
        default:
            break;
    }
}

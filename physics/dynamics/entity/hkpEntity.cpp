/*
 * Runs an entity's life around a motion built inside the entity's own memory: construction or
 * loading, listener events, island activation, the child-shape AABB cache and teardown. Collision
 * listeners sit in the entity itself, while entity and activation listeners share a block
 * allocated at the first need and given back by releaseUnusedStorage or the destructor. Removing a
 * listener leaves a null hole in its list, which later additions fill and the collision walk
 * skips. Activation, deactivation and AABB updates go through m_world and do nothing while it is
 * null. Leaving a world tells listeners first, then constraints, then actions.
 */
#include "physics/dynamics/entity/hkpEntity.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"
#include "physics/dynamics/world/hkpWorldCallbackUtil.h"
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"

#include <cstring>

namespace
{
const hkQuaternion kIdentityRotation(0.0f, 0.0f, 0.0f, 1.0f);
const hkVector4 kOrigin(0.0f, 0.0f, 0.0f, 0.0f);

// Fills the first hole before growing the list: adding C to [A, null, B] gives [A, C, B]. Call
// order therefore need not follow the order of registration. Duplicates are not checked, so a
// listener added twice is held twice.
template<typename T>
void addListener(hkSmallArray<T*>& list, T* listener)
{
    const int hole = list.indexOf(nullptr);
    if (hole >= 0)
        list[hole] = listener;
    else
        list.pushBack(listener);
}

// Clears the slot instead of closing the gap, so the other listeners keep their indices and a
// listener may remove itself or another during a walk by index. One call clears one slot, the
// first match; an unknown listener is ignored.
template<typename T>
void removeListener(hkSmallArray<T*>& list, T* listener)
{
    const int index = list.indexOf(listener);
    if (index >= 0) list[index] = nullptr;
}

// A list's size does not tell whether it is in use, because removal leaves nulls behind: [null,
// null] has size 2 and holds no listener.
template<typename T>
bool holdsListener(const hkSmallArray<T*>& list)
{
    for (T* l : list)
        if (l) return true;
    return false;
}

// Storage given back: empty and not owned, other flags kept.
template<typename T>
void releaseStorage(hkSmallArray<T>& list)
{
    list.setBuffer(nullptr, 0);
}

template<typename T>
void addSmallArrayChunk(hkStatisticsCollector* collector, const char* name, const hkSmallArray<T>& list)
{
    collector->addArrayChunk(name, 4, list);
}
} // namespace

hkpEntity::hkpEntity(const hkpShape* shape)
    : hkpWorldObject(shape, hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY), m_breakOffPartsUtil(nullptr),
      m_solverData(0), m_storageIndex(INVALID_STORAGE_INDEX), m_processContactCallbackDelay(0xffff),
      m_simulationIsland(nullptr), m_autoRemoveLevel(0), m_numUserDatasInContactPointProperties(0),
      m_uid(INVALID_UID), m_extendedListeners(nullptr)
{
    m_coprocessorCollisionCallback.reset();
    // The motion is built by placement in the entity's own buffer, at the origin and unrotated, so
    // the destructor has to end it by hand.
    new (m_motion) hkpMaxSizeMotion(kOrigin, kIdentityRotation);
}

hkpEntity::hkpEntity(hkFinishLoadedObjectFlag flag) : hkpWorldObject(flag)
{
    // Loaded lists point at storage of another run: start them empty without freeing anything.
    new (&m_constraintsMaster) hkSmallArray<hkpConstraintInternal>();
    new (&m_constraintsSlave) hkArray<hkpConstraintInstance*>();
    new (&m_constraintRuntime) hkArray<hkUint8>();
    new (&m_collisionListeners) hkSmallArray<hkpCollisionListener*>();
    new (&m_actions) hkSmallArray<hkpAction*>();
    m_coprocessorCollisionCallback.reset();
    // Read before anything is constructed in m_motion, because the type is stored in the same
    // bytes that a new motion would overwrite.
    const int storedType = hkpMotion::getStoredType(m_motion);
    // When finishing, the loaded motion is completed where it lies, as the type that was stored;
    // otherwise a hkpMaxSizeMotion is constructed over the buffer.
    hkpMotion* motion = flag.m_finishing ? hkpMotion::finishLoadedInPlace(m_motion, storedType)
                                         : new (m_motion) hkpMaxSizeMotion(flag);
    // Set again here because a loaded motion may bring other values. A size field of 0 marks
    // memory that is not the motion's own, so that reference counting does not try to free a part
    // of the entity.
    motion->m_referenceCount = 1;
    motion->m_memSizeAndFlags = 0;
}

// The base class restores its fields first; the material is the one field this level adds. The
// same snapshot serves both.
void hkpEntity::restoreLoadedFields(const unsigned char* snapshot, bool restoreOwners)
{
    hkpWorldObject::restoreLoadedFields(snapshot, restoreOwners);
    restoreMember(m_material, snapshot);
}

// Listeners are told first, while the motion, the child cache and the listener block itself still
// exist for their callbacks to read.
hkpEntity::~hkpEntity()
{
    fireEntityDeleted();
    if (m_extendedListeners)
    {
        destroyExtendedListeners(m_extendedListeners);
        m_extendedListeners->~hkpEntityExtendedListeners();
        // The size and memory class must match those of the allocation in
        // getOrCreateExtendedListeners.
        hkThreadMemory::getInstance().deallocateChunk(
            m_extendedListeners, int(sizeof(hkpEntityExtendedListeners)), MEMORY_CLASS_ARRAY);
        m_extendedListeners = nullptr;
    }
    // Destructor call without deallocation: the motion's bytes belong to the entity.
    getMotion()->~hkpMotion();
    // Not left to whoever removed the entity from its world: nothing else frees the cache of a body that is
    // deleted while its cache exists.
    freeChildShapeAabbs();
}

void hkpEntity::destroyExtendedListeners(hkpEntityExtendedListeners* listeners)
{
    releaseStorage(listeners->m_entityListeners);
    releaseStorage(listeners->m_activationListeners);
}

// Most callers are add functions, so an entity that nobody listens to in this way pays for one
// pointer. The block can disappear again in releaseUnusedStorage, so the returned pointer should
// not be kept across that call.
hkpEntityExtendedListeners* hkpEntity::getOrCreateExtendedListeners()
{
    if (!m_extendedListeners)
    {
        void* block = hkThreadMemory::getInstance().allocateChunk(int(sizeof(hkpEntityExtendedListeners)),
                                                                  MEMORY_CLASS_ARRAY);
        m_extendedListeners = new (block) hkpEntityExtendedListeners();
    }
    return m_extendedListeners;
}

void hkpEntity::addCollisionListener(hkpCollisionListener* listener)
{
    addListener(m_collisionListeners, listener);
}

void hkpEntity::removeCollisionListener(hkpCollisionListener* listener)
{
    removeListener(m_collisionListeners, listener);
}

void hkpEntity::addEntityListener(hkpEntityListener* listener)
{
    addListener(getOrCreateExtendedListeners()->m_entityListeners, listener);
}

void hkpEntity::removeEntityListener(hkpEntityListener* listener)
{
    removeListener(getOrCreateExtendedListeners()->m_entityListeners, listener);
}

void hkpEntity::addActivationListener(hkpEntityActivationListener* listener)
{
    addListener(getOrCreateExtendedListeners()->m_activationListeners, listener);
}

void hkpEntity::removeActivationListener(hkpEntityActivationListener* listener)
{
    // Without a block there is nothing to remove, and none is allocated just to find that out.
    if (m_extendedListeners) removeListener(m_extendedListeners->m_activationListeners, listener);
}

void hkpEntity::fireEntityShapeSet()
{
    if (!m_extendedListeners) return;
    hkpWalkListenerList(m_extendedListeners->m_entityListeners, "TtsetShapeCb",
                        [&](hkpEntityListener* l) { l->entityShapeSetCallback(this); });
}

void hkpEntity::fireEntityDeleted()
{
    if (!m_extendedListeners) return;
    hkpWalkListenerList(m_extendedListeners->m_entityListeners, "TtentDelCb",
                        [&](hkpEntityListener* l) { l->entityDeletedCallback(this); });
}

void hkpEntity::fireEntityAdded()
{
    if (!m_extendedListeners) return;
    hkpWalkListenerList(m_extendedListeners->m_entityListeners, "TtentAddCb",
                        [&](hkpEntityListener* l) { l->entityAddedCallback(this); });
}

// Detaches the entity from what refers to it, in a fixed order: entity listeners, then
// constraints, masters before slaves, then actions. Listeners therefore run while the constraint
// and action lists are still complete.
void hkpEntity::fireEntityRemoved()
{
    if (m_extendedListeners)
        hkpWalkListenerList(m_extendedListeners->m_entityListeners, "TtentRemCb",
                            [&](hkpEntityListener* l) { l->entityRemovedCallback(this); });

    // The master and slave constraints' removal handlers take their constraints out of the world at once,
    // shortening the entity's lists: they run over a copy.
    hkInplaceArray<hkpConstraintInstance*, 8> constraints;
    // Up to 8 constraints fit in the array's inline storage; more make it allocate.
    for (const hkpConstraintInternal& record : m_constraintsMaster) constraints.pushBack(record.m_constraint);
    for (hkpConstraintInstance* constraint : m_constraintsSlave) constraints.pushBack(constraint);
    for (hkpConstraintInstance* constraint : constraints)
    {
        // The handler takes the constraint out of the world, which may drop the last other
        // reference; this one keeps the object alive until its callback has returned.
        constraint->addReference();
        constraint->entityRemovedCallback(this);
        constraint->removeReference();
    }

    // Each action leaves the entity's list before its handler runs: while the world is locked the
    // handler's removeAction only queues, and the list must still shrink.
    while (m_actions.getSize() > 0)
    {
        // Takes the front action and shifts the rest down, so handlers run in list order: [A, B,
        // C] becomes [B, C] before A is called. The size is read again on every pass, so actions
        // that a handler removes from the list are not visited later. Null entries are dropped
        // without a call.
        hkpAction* action = m_actions[0];
        for (int i = 1; i < m_actions.getSize(); ++i) m_actions[i - 1] = m_actions[i];
        m_actions.removeAt(m_actions.getSize() - 1);
        if (!action) continue;
        hkMonitorStream::timerBegin("TtentRemCb");
        action->entityRemovedCallback(this);
        hkMonitorStream::timerEnd("Et");
    }
}

namespace
{
// The timer switch is read once per firing: contact events come at every step of every touching pair.
template<typename Event, typename Call>
void fireCollisionListeners(hkpEntity* entity, const hkSmallArray<hkpCollisionListener*>& listeners,
                            Event& event, const char* timerName, Call call)
{
    // Stamped on each firing, because one event object may be fired from both entities of a pair
    // in turn.
    event.m_callbackFiredFrom = entity;
    // Using one reading for begin and end also keeps the two paired if the switch changes during a
    // callback.
    const bool timed = hkMonitorStream::areTimersEnabled();
    // Walks from the end, so a listener appended by a callback lands above the current index and
    // is not called for this event. Each slot is read just before its call, so a listener removed
    // by an earlier callback is found null and skipped.
    for (int i = listeners.getSize() - 1; i >= 0; --i)
    {
        hkpCollisionListener* listener = listeners[i];
        if (!listener) continue;
        if (timed) hkMonitorStream::timerBegin(timerName);
        call(listener);
        if (timed) hkMonitorStream::timerEnd("Et");
    }
}
} // namespace

// This overload and the three below differ in the event type, which selects the listener method
// and the timer name; the walk itself is shared.
void hkpEntity::fireToCollisionListeners(hkpContactPointAddedEvent& event)
{
    fireCollisionListeners(this, m_collisionListeners, event, "TtcpAddCb",
                           [&](hkpCollisionListener* l) { l->contactPointAddedCallback(event); });
}

void hkpEntity::fireToCollisionListeners(hkpContactPointConfirmedEvent& event)
{
    fireCollisionListeners(this, m_collisionListeners, event, "TtcpConfCb",
                           [&](hkpCollisionListener* l) { l->contactPointConfirmedCallback(event); });
}

void hkpEntity::fireToCollisionListeners(hkpContactPointRemovedEvent& event)
{
    fireCollisionListeners(this, m_collisionListeners, event, "TtcpRemCb",
                           [&](hkpCollisionListener* l) { l->contactPointRemovedCallback(event); });
}

void hkpEntity::fireToCollisionListeners(hkpContactProcessEvent& event)
{
    fireCollisionListeners(this, m_collisionListeners, event, "TtcpProCb",
                           [&](hkpCollisionListener* l) { l->contactProcessCallback(event); });
}

// Wakes the whole island, not just this entity. Does nothing outside a world, for a fixed entity
// or if the island is already active.
void hkpEntity::activate()
{
    if (!m_world || isFixed()) return;
    if (m_world->getEntityIslandActivity(*this) != 0) return;
    hkpMotion* motion = getMotion();
    // Both inactive-frame counts restart from 0, so that frames counted before the island went to
    // sleep do not count towards putting it back to sleep.
    motion->m_deactivationNumInactiveFrames[0] = 0;
    motion->m_deactivationNumInactiveFrames[1] = 0;
    m_world->markEntityIslandActive(*this);
    hkUint8 counters[3];
    m_world->getDeactivationCounters(counters);
    // The markers are set from the world's present counters, replacing those left from before the
    // sleep.
    motion->setDeactivationMarkers(counters[0], counters[1], counters[2]);
}

void hkpEntity::activateLockSafe()
{
    // A true result means the request has been queued, so the island must not be touched now; the
    // same holds in deactivateLockSafe.
    if (queueIfLocked(hkpEntityWorldOperation::ACTIVATE_ENTITY)) return;
    activate();
}

void hkpEntity::deactivate()
{
    if (!m_world || m_world->getEntityIslandActivity(*this) == 0) return;
    m_world->deactivateEntityIsland(*this);
}

void hkpEntity::deactivateLockSafe()
{
    if (queueIfLocked(hkpEntityWorldOperation::DEACTIVATE_ENTITY)) return;
    deactivate();
}

bool hkpEntity::isActive() const
{
    return m_world && m_world->getEntityIslandActivity(*this) != 0;
}

// Presents both lists as one range, masters first: with 2 masters, index 1 is the second master
// and index 3 is slave 1. The index is not checked, so it must be at least 0 and below the sum of
// both sizes.
hkpConstraintInstance* hkpEntity::getConstraint(int index) const
{
    const int numMaster = m_constraintsMaster.getSize();
    return index < numMaster ? m_constraintsMaster[index].m_constraint
                             : m_constraintsSlave[index - numMaster];
}

// Linear search through this entity's collision partners, matched by the address of the partner's
// collidable. Null means that no agent joins the two, or that their agent has no contact manager.
hkpContactMgr* hkpEntity::findContactMgrTo(const hkpEntity* other) const
{
    for (const hkpLinkedCollidable::CollisionEntry& entry : m_collidable.m_collisionEntries)
        if (entry.m_partner == &other->m_collidable) return entry.m_agentEntry->m_contactMgr;
    return nullptr;
}

void hkpEntity::updateAabb()
{
    if (!m_world || !getShape()) return;
    const hkpCollisionInput* input = m_world->getCollisionInput();
    if (!input) return;
    // The utility takes an array of entity pointers; a local copy of this serves as an array of
    // one.
    hkpEntity* self = this;
    hkpEntityAabbUtil::calcSweptAabbsOfEntities(*input, &self, 1);
}

void hkpEntity::freeChildShapeAabbs()
{
    hkpCollidableBoundingVolumeData& volume = m_collidable.m_boundingVolumeData;
    if (volume.m_childShapeAabbs)
    {
        // The byte count is worked out again from the stored child count, so m_numChildShapeAabbs
        // must not change while the cache exists.
        hkThreadMemory::getInstance().deallocateChunk(volume.m_childShapeAabbs,
                                                      volume.m_numChildShapeAabbs * CHILD_SHAPE_AABB_SIZE,
                                                      MEMORY_CLASS_CHILD_SHAPE_AABBS);
    }
    // Clearing both fields makes a second call harmless, which matters because the destructor
    // calls this whatever happened before.
    volume.m_childShapeAabbs = nullptr;
    volume.m_numChildShapeAabbs = 0;
}

// Rebuilds the cache for the given shape. The old cache goes first, so each early return below
// leaves the entity with none instead of one sized for another shape.
void hkpEntity::updateChildShapeAabbStorage(hkpEntityWorldInterface* world, const hkpShape* shape)
{
    freeChildShapeAabbs();
    if (!world || !shape) return;
    const hkUint32 mask = world->getShapeTypeMask(shape->getType());
    const hkpShapeContainer* container = nullptr;
    // Collections are tested first, so a type with both mask bits counts as a collection and keeps
    // its cache even on a fixed or keyframed entity; the motion test applies to the tree branch
    // alone.
    if (mask & SHAPE_MASK_COLLECTION)
    {
        container = shape->getContainer();
    }
    else if (mask & SHAPE_MASK_BV_TREE)
    {
        container = shape->getContainer();
        if (isFixedOrKeyframed()) return;
    }
    if (!container) return;

    // The count is 16 bits wide; a container with more children keeps no cache rather than a cut one.
    const int n = container->getNumChildShapes();
    // 65535 children still fit; 65536 would be stored as 0 in the 16-bit count, and the cache
    // would later be freed with the wrong size.
    if (n <= 0 || n > 0xffff) return;
    hkpCollidableBoundingVolumeData& volume = m_collidable.m_boundingVolumeData;
    const int nbytes = n * CHILD_SHAPE_AABB_SIZE;
    void* cache = hkThreadMemory::getInstance().allocateChunk(nbytes, MEMORY_CLASS_CHILD_SHAPE_AABBS);
    if (!cache) return;
    // Zeroed, so that no record is ever read uninitialised (sort indices beyond the sorted ones included).
    memset(cache, 0, size_t(nbytes));
    volume.m_childShapeAabbs = static_cast<hkAabbUint32*>(cache);
    volume.m_numChildShapeAabbs = hkUint16(n);
    volume.invalidate();
}

// Gives back the storage of lists that are empty at this moment; lists in use are untouched.
// Listener lists are judged by their contents, since holes keep their size above 0, the others by
// size.
void hkpEntity::releaseUnusedStorage()
{
    if (m_collidable.m_collisionEntries.getSize() == 0) m_collidable.m_collisionEntries.clearAndDeallocate();
    if (m_constraintsMaster.getSize() == 0) releaseStorage(m_constraintsMaster);
    if (m_constraintsSlave.getSize() == 0) m_constraintsSlave.clearAndDeallocate();
    if (m_constraintRuntime.getSize() == 0) m_constraintRuntime.clearAndDeallocate();
    if (!holdsListener(m_collisionListeners)) releaseStorage(m_collisionListeners);
    if (m_extendedListeners)
    {
        // Both answers are taken before anything is released, as they also decide whether the
        // whole block can go: one remaining listener of either kind keeps it.
        const bool activation = holdsListener(m_extendedListeners->m_activationListeners);
        const bool entity = holdsListener(m_extendedListeners->m_entityListeners);
        if (!activation) releaseStorage(m_extendedListeners->m_activationListeners);
        if (!entity) releaseStorage(m_extendedListeners->m_entityListeners);
        if (!activation && !entity)
        {
            m_extendedListeners->~hkpEntityExtendedListeners();
            hkThreadMemory::getInstance().deallocateChunk(
                m_extendedListeners, int(sizeof(hkpEntityExtendedListeners)), MEMORY_CLASS_ARRAY);
            // Must be null again, since the other methods take a non-null pointer to mean a live
            // block.
            m_extendedListeners = nullptr;
        }
    }
    if (m_actions.getSize() == 0) releaseStorage(m_actions);
}

void hkpEntity::addEntityStatistics(hkStatisticsCollector* collector)
{
    addSmallArrayChunk(collector, "CollisionListnr", m_collisionListeners);
    if (m_extendedListeners)
    {
        collector->addChunk("ExtendedListenersStruct", 4, m_extendedListeners,
                            int(sizeof(hkpEntityExtendedListeners)), 0);
        addSmallArrayChunk(collector, "EntityListeners", m_extendedListeners->m_entityListeners);
        addSmallArrayChunk(collector, "ActivatonListners", m_extendedListeners->m_activationListeners);
    }
    addWorldObjectStatistics(collector);
    // A saved motion is an object outside the entity's own buffer, so it is reported as a child of
    // its own.
    if (const hkpMotion* saved = getMotion()->m_savedMotion)
        collector->addChildObject("SavedMotion", nullptr, saved);
}

void hkpEntity::calcContentStatistics(hkStatisticsCollector* collector)
{
    // Both objects opened here are closed here.
    collector->beginObject("Entity", 2, this);
    collector->beginObject("hkpRigidBody", 2, this);
    addEntityStatistics(collector);
    collector->endObject();
    collector->endObject();
}

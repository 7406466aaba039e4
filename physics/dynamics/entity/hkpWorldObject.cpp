/*
 * Ties a collidable to the object that embeds it, holds one reference on its shape, and keeps user
 * properties in a small array searched from the front. A loaded object goes through the finishing
 * constructor, after which restoreLoadedFields puts back what the member constructors overwrote.
 * The lock-safe calls share queueIfLocked: they first offer the operation to the world's queue and
 * act directly when it is not taken.
 */
#include "physics/dynamics/entity/hkpWorldObject.h"

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"

#include <cstring>

hkpWorldObject::hkpWorldObject(const hkpShape* shape, int broadPhaseType)
    : m_world(nullptr), m_userData(0), m_collidable(shape, nullptr, 0), m_name(nullptr)
{
    m_collidable.setOwner(this);
    m_collidable.getBroadPhaseHandle()->setType(broadPhaseType);
    // The handle leads to the collidable and the collidable to this object, the chain that
    // getWorldObject and the island code follow from a collision partner back to its entity.
    m_collidable.getBroadPhaseHandle()->setOwner(&m_collidable);
    m_collidable.m_allowedPenetrationDepth = -1.0f;
    m_multiThreadCheck.disableChecks();
    // Paired with the removeReference in the destructor; a null shape is allowed and skipped in
    // both places.
    if (shape) const_cast<hkpShape*>(shape)->addReference();
}

hkpWorldObject::hkpWorldObject(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag)
{
    m_collidable.m_boundingVolumeData = hkpCollidableBoundingVolumeData();
    // The loaded entries were pointers of another run: forget them without freeing.
    new (&m_collidable.m_collisionEntries) hkArray<hkpLinkedCollidable::CollisionEntry>();
    m_multiThreadCheck.disableChecks();
    if (flag.m_finishing) restoreOwnerOffsets();
}

hkpWorldObject::~hkpWorldObject()
{
    if (const hkpShape* shape = m_collidable.getShape()) const_cast<hkpShape*>(shape)->removeReference();
}

void hkpWorldObject::restoreOwnerOffsets()
{
    m_collidable.setOwner(this);
    m_collidable.getBroadPhaseHandle()->setOwner(&m_collidable);
}

// The snapshot must hold this object's bytes from before the finishing constructor, because each
// member is read at its own offset within the object.
void hkpWorldObject::restoreLoadedFields(const unsigned char* snapshot, bool restoreOwners)
{
    restoreMember(m_world, snapshot);
    restoreMember(m_userData, snapshot);
    restoreMember(m_name, snapshot);
    restoreMember(m_properties, snapshot);
    restoreMember(m_collidable.m_shape, snapshot);
    restoreMember(m_collidable.m_shapeKey, snapshot);
    restoreMember(m_collidable.m_ownerOffset, snapshot);
    restoreMember(m_collidable.m_forceCollideOntoMainCore, snapshot);
    restoreMember(m_collidable.m_shapeSizeOnCoprocessor, snapshot);
    restoreMember(m_collidable.m_broadPhaseHandle, snapshot);
    restoreMember(m_collidable.m_allowedPenetrationDepth, snapshot);
    // Comes last: the owner offset and the broad-phase handle were just overwritten with their
    // loaded values.
    if (restoreOwners) restoreOwnerOffsets();
}

int hkpWorldObject::setShape(const hkpShape*)
{
    return 1;
}

void hkpWorldObject::addWorldObjectStatistics(hkStatisticsCollector* collector)
{
    collector->addChildObject("Shape", nullptr, m_collidable.getShape());
    const hkArray<hkpLinkedCollidable::CollisionEntry>& entries = m_collidable.m_collisionEntries;
    // Storage the array does not own, such as that of a loaded object, is left out of the report.
    if (entries.ownsStorage() && entries.getCapacity() > 0)
    {
        const int entrySize = int(sizeof(hkpLinkedCollidable::CollisionEntry));
        collector->addChunk("CollAgtPtr", 8, entries.begin(), entries.getSize() * entrySize,
                            entries.getCapacity() * entrySize);
    }
    if (m_properties.ownsStorage() && m_properties.getCapacity() > 0)
    {
        collector->addChunk("Properties", 4, m_properties.begin(), m_properties.getSize() * 16,
                            m_properties.getCapacity() * 16);
    }
    const hkpCollidableBoundingVolumeData& volume = m_collidable.m_boundingVolumeData;
    if (volume.m_childShapeAabbs)
    {
        collector->addChunk("ChildShapeAabbs", 8, volume.m_childShapeAabbs, volume.m_numChildShapeAabbs * 32,
                            0);
    }
}

void hkpWorldObject::calcContentStatistics(hkStatisticsCollector* collector)
{
    addWorldObjectStatistics(collector);
}

void hkpWorldObject::addProperty(hkUint32 key, hkpPropertyValue value)
{
    if (hasProperty(key)) return;
    m_properties.pushBack(hkpProperty(key, value));
}

hkpPropertyValue hkpWorldObject::removeProperty(hkUint32 key)
{
    for (int i = 0; i < m_properties.getSize(); ++i)
    {
        if (m_properties[i].m_key != key) continue;
        // Copied before the removal, which takes the entry out of the array.
        const hkpPropertyValue value = m_properties[i].m_value;
        m_properties.removeAtAndCopy(i);
        return value;
    }
    return hkpPropertyValue();
}

void hkpWorldObject::setProperty(hkUint32 key, hkpPropertyValue value)
{
    for (hkpProperty& p : m_properties)
    {
        if (p.m_key == key)
        {
            p.m_value = value;
            return;
        }
    }
}

hkpPropertyValue hkpWorldObject::getProperty(hkUint32 key) const
{
    for (const hkpProperty& p : m_properties)
        if (p.m_key == key) return p.m_value;
    return hkpPropertyValue();
}

bool hkpWorldObject::hasProperty(hkUint32 key) const
{
    for (const hkpProperty& p : m_properties)
        if (p.m_key == key) return true;
    return false;
}

// Lock and unlock each look up the world anew, so the object must stay in the same world between
// the two calls, or the lock that was entered is not the one left.
void hkpWorldObject::lockProperty(hkUint32)
{
    if (!m_world) return;
    if (hkMutex* lock = m_world->getPropertyMasterLock()) lock->enter();
}

void hkpWorldObject::unlockProperty(hkUint32)
{
    if (!m_world) return;
    if (hkMutex* lock = m_world->getPropertyMasterLock()) lock->leave();
}

void hkpWorldObject::copyPropertiesFrom(const hkpWorldObject* other)
{
    // Without this test a self-copy would clear the very properties it is about to read.
    if (other == this) return;
    const int n = other->m_properties.getSize();
    if (m_properties.getCapacity() < n)
    {
        // The old entries are dropped before the new storage is reserved, as they are about to be
        // replaced anyway. From here on the capacity is at least n, which the unchecked pushes
        // below depend on.
        m_properties.clearAndDeallocate(); // keeps the user flag
        m_properties.reserveExactly(n);
    }
    m_properties.clear();
    for (int i = 0; i < n; ++i) m_properties.pushBackUnchecked(other->m_properties[i]);
}

void hkpWorldObject::addReferenceLockSafe()
{
    if (queueIfLocked(hkpEntityWorldOperation::ADD_REFERENCE)) return;
    addReference();
}

void hkpWorldObject::removeReferenceLockSafe()
{
    if (queueIfLocked(hkpEntityWorldOperation::REMOVE_REFERENCE)) return;
    removeReference();
}

bool hkpWorldObject::queueIfLocked(hkpEntityWorldOperation::Type type, const hkVector4* v0,
                                   const hkVector4* v1, const hkpShape* shape)
{
    if (!m_world || m_world->getCriticalOperationsLockCount() == 0) return false;
    hkpEntityWorldOperation op;
    op.m_type = type;
    op.m_object = this;
    op.m_shape = shape;
    // The vectors are copied into the operation, so the caller's values may go out of scope before
    // the queue runs.
    if (v0) op.m_vectors[0] = *v0;
    if (v1) op.m_vectors[1] = *v1;
    m_world->queueOperation(op);
    return true;
}

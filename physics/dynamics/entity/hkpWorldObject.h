// The base of everything that can live in a world (entities and phantoms): its collidable with the shape
// reference, the world it is in, a user value, a name and user properties.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMultiThreadCheck.h"
#include "physics/collide/agent/hkpLinkedCollidable.h"
#include "physics/dynamics/common/hkpProperty.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"

#include <cstring>

class hkMotionState;
class hkpShape;
class hkStatisticsCollector;

class hkpWorldObject : public hkReferencedObject
{
public:
    // Memory classes of world objects and of their arrays.
    enum : int
    {
        MEMORY_CLASS_WORLD_OBJECT = 21,
        MEMORY_CLASS_ARRAY = 23
    };

    // Broad-phase types are those of the collidable's handle (hkpTypedBroadPhaseHandle::BroadPhaseType).
    // Count 1, outside any world; the collidable holds the shape (which gains a reference) with no motion
    // state and the given broad-phase type, an allowed penetration depth of -1 and an empty volume.
    hkpWorldObject(const hkpShape* shape, int broadPhaseType);
    // For an object whose fields were loaded: count 1, an empty volume, no collision entries, checks
    // disabled; with the flag's finishing set the owner offsets are restored as well.
    explicit hkpWorldObject(hkFinishLoadedObjectFlag flag);
    ~hkpWorldObject() override;

    hkpWorldObject(const hkpWorldObject&) = delete;
    hkpWorldObject& operator=(const hkpWorldObject&) = delete;

    void calcContentStatistics(hkStatisticsCollector* collector) override;
    // Answers 1 when done; this base changes nothing.
    virtual int setShape(const hkpShape* shape);
    virtual hkMotionState* getMotionState() = 0;

    HK_FORCE_INLINE hkpEntityWorldInterface* getWorld() const { return m_world; }
    HK_FORCE_INLINE const hkpShape* getShape() const { return m_collidable.getShape(); }
    HK_FORCE_INLINE hkpLinkedCollidable* getCollidable() { return &m_collidable; }
    HK_FORCE_INLINE const hkpLinkedCollidable* getCollidable() const { return &m_collidable; }
    HK_FORCE_INLINE hkUlong getUserData() const { return m_userData; }
    HK_FORCE_INLINE void setUserData(hkUlong data) { m_userData = data; }
    HK_FORCE_INLINE const char* getName() const { return m_name; }
    // Not copied: the text must outlive the object.
    HK_FORCE_INLINE void setName(const char* name) { m_name = name; }
    // The world object that embeds a collidable.
    static HK_FORCE_INLINE hkpWorldObject* getWorldObject(const hkpCollidable* collidable)
    {
        return static_cast<hkpWorldObject*>(collidable->getOwner());
    }

    // Properties. An existing key keeps its value on add; set and remove of a missing key change nothing
    // (remove then answers 0, as it does for a stored 0).
    void addProperty(hkUint32 key, hkpPropertyValue value);
    hkpPropertyValue removeProperty(hkUint32 key);
    void setProperty(hkUint32 key, hkpPropertyValue value);
    // 0 when there is none.
    hkpPropertyValue getProperty(hkUint32 key) const;
    bool hasProperty(hkUint32 key) const;
    const hkArray<hkpProperty>& getProperties() const { return m_properties; }
    // The world's property lock around property access from several threads; nothing outside a world or
    // in a world without the lock. The key is not used.
    void lockProperty(hkUint32 key);
    void unlockProperty(hkUint32 key);
    // The other object's properties exactly; storage that is too small is replaced by storage of exactly
    // the needed size.
    void copyPropertiesFrom(const hkpWorldObject* other);

    // Lock-safe reference counting: queued while the world is locked.
    void addReferenceLockSafe();
    void removeReferenceLockSafe();

    // Only the world writes it; the world implements the interface.
    hkpEntityWorldInterface* m_world;
    hkUlong m_userData;
    hkpLinkedCollidable m_collidable;
    hkMultiThreadCheck m_multiThreadCheck;
    const char* m_name;
    hkArray<hkpProperty> m_properties;

protected:
    // While the world is locked: queues the operation with this object (and the values given) and answers
    // true. Otherwise answers false and does nothing.
    bool queueIfLocked(hkpEntityWorldOperation::Type type, const hkVector4* v0 = nullptr,
                       const hkVector4* v1 = nullptr, const hkpShape* shape = nullptr);
    void restoreOwnerOffsets();
    // Members with constructors of their own are built afresh by the finishing constructor; these put the
    // loaded values back from a copy of the object's bytes taken before it (the loaded-type record's
    // finish function takes it).
    void restoreLoadedFields(const unsigned char* snapshot, bool restoreOwners);
    template<typename T>
    HK_FORCE_INLINE void restoreMember(T& member, const unsigned char* snapshot)
    {
        const hkLong offset = reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(this);
        memcpy(static_cast<void*>(&member), snapshot + offset, sizeof(T));
    }
    // The shape, agent entries, properties and child-box cache chunks of the statistics report.
    void addWorldObjectStatistics(hkStatisticsCollector* collector);
};

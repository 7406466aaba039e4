// A world object that takes part in the broad phase without being simulated: it keeps track of what
// overlaps it. hkpAabbPhantom does so over an axis-aligned box.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dynamics/entity/hkpWorldObject.h"

class hkpCollidable;
class hkpPhantom;
class hkpPhantomListener;

// What an overlap listener sees; a listener may reject an added collidable.
struct hkpCollidableAddedEvent
{
    const hkpPhantom* m_phantom;
    const hkpCollidable* m_collidable;
    int m_collidableAccept; // 0 accept, 1 reject
};

struct hkpCollidableRemovedEvent
{
    const hkpPhantom* m_phantom;
    const hkpCollidable* m_collidable;
    hkBool m_collidableWasAdded;
};

class hkpPhantomOverlapListener
{
public:
    virtual ~hkpPhantomOverlapListener() = default;
    virtual void collidableAddedCallback(hkpCollidableAddedEvent& event) = 0;
    virtual void collidableRemovedCallback(const hkpCollidableRemovedEvent& event) = 0;
};

class hkpPhantom : public hkpWorldObject
{
public:
    enum : int
    {
        MEMORY_CLASS_PHANTOM = 49
    };

    hkpPhantom(const hkpShape* shape, int broadPhaseType) : hkpWorldObject(shape, broadPhaseType) {}
    // Tells the phantom listeners.
    ~hkpPhantom() override;

    hkMotionState* getMotionState() override { return nullptr; }
    // The world object's report, then the two listener arrays.
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    virtual void calcAabb(hkAabb& aabbOut) = 0;
    virtual void addOverlappingCollidable(hkpCollidable* collidable) = 0;
    virtual hkBool isOverlappingCollidableAdded(const hkpCollidable* collidable) = 0;
    virtual void removeOverlappingCollidable(hkpCollidable* collidable) = 0;
    // A new phantom of the same kind, not in a world; null for a kind that cannot be copied.
    virtual hkpPhantom* clone() const { return nullptr; }
    // Gives back the storage of the listener arrays that hold no entry (their flag bits kept).
    virtual void deallocateInternalArrays();

    void addPhantomOverlapListener(hkpPhantomOverlapListener* listener)
    {
        m_overlapListeners.pushBack(listener);
    }
    // Nothing happens for a listener that is not in the list.
    void removePhantomOverlapListener(hkpPhantomOverlapListener* listener);
    void addPhantomListener(hkpPhantomListener* listener) { m_phantomListeners.pushBack(listener); }
    void removePhantomListener(hkpPhantomListener* listener);

    // Moves the phantom's broad-phase entry to the box (queued while the world is locked).
    void updateBroadPhase(const hkAabb& aabb);

    // Phantom listener firing (last first, then null entries compacted away).
    void firePhantomAdded();
    void firePhantomRemoved();

    hkArray<hkpPhantomOverlapListener*> m_overlapListeners;
    hkArray<hkpPhantomListener*> m_phantomListeners;
};

class hkpAabbPhantom : public hkpPhantom
{
public:
    static void* operator new(size_t nbytes) noexcept
    {
        return allocateCounted(nbytes, MEMORY_CLASS_PHANTOM);
    }
    static void operator delete(void* p, size_t nbytes)
    {
        deallocateCounted(p, nbytes, MEMORY_CLASS_PHANTOM);
    }

    explicit hkpAabbPhantom(const hkAabb& aabb, hkUint32 collisionFilterInfo = 0);

    // Opens "AabbPhantom": the phantom's report, then the overlapping collidables.
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    void calcAabb(hkAabb& aabbOut) override { aabbOut = m_aabb; }
    void addOverlappingCollidable(hkpCollidable* collidable) override;
    hkBool isOverlappingCollidableAdded(const hkpCollidable* collidable) override;
    void removeOverlappingCollidable(hkpCollidable* collidable) override;

    void setAabb(const hkAabb& aabb);
    const hkAabb& getAabb() const { return m_aabb; }
    const hkArray<hkpCollidable*>& getOverlappingCollidables() const { return m_overlappingCollidables; }

    // Casts against the overlapping collidables only (the collector form reports every hit; the output
    // form keeps the nearest, its normal in world space). No lock is taken.
    void castRay(const struct hkpWorldRayCastInput& input, class hkpRayHitCollector& collector) const;
    void castRay(const struct hkpWorldRayCastInput& input, struct hkpWorldRayCastOutput& output) const;
    void linearCast(const hkpCollidable* collidable, const struct hkpLinearCastInput& input,
                    class hkpCdPointCollector& castCollector,
                    class hkpCdPointCollector* startCollector) const;
    // A new phantom (not in a world) with the same box, filter information, listeners and properties.
    hkpAabbPhantom* clone() const override;
    // The phantom's arrays, and the overlap array when it is empty.
    void deallocateInternalArrays() override;

    hkAabb m_aabb;
    hkArray<hkpCollidable*> m_overlappingCollidables;
};

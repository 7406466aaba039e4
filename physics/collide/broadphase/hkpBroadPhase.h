// The broad phase: one box per collidable object of the world, and the pairs of objects whose boxes start
// or stop overlapping as objects are added, moved and removed. Every operation appends to the caller's pair
// lists and never clears or caps them; a list grows as far as the pairs require.
//
// The structure is not thread-safe. A world stepped by several threads switches the lock on once
// (enableMultiThreading) and brackets every call with lock/unlock.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/thread/hkMultiThreadCheck.h"
#include "physics/collide/broadphase/hkAabbUint32.h"
#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"
#include "physics/collide/util/hkAabb.h"

class hkMutex;
class hkpCollidable;

// Receives the objects a cast reaches, in the order the cast reaches them.
class hkpBroadPhaseCastCollector
{
public:
    virtual ~hkpBroadPhaseCastCollector() = default;
    // Answers the new early-out fraction of that cast; a value not below the current one leaves it.
    virtual hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) = 0;
};

// Storage for a cast's restricted view of the broad phase: getAabbCacheSize bytes, 8-byte aligned, filled by
// calcAabbCache and read by the casts.
typedef char hkpBroadPhaseAabbCache;

class hkpBroadPhase : public hkReferencedObject
{
public:
    enum BroadPhaseType
    {
        BROAD_PHASE_3AXIS_SWEEP = 0
    };

    // Rays from one start point: ray i ends at toBase + i * toStride bytes.
    struct BroadPhaseRayInput
    {
        hkVector4 m_from;
        int m_numCasts = 1;
        const hkVector4* m_toBase = nullptr;
        int m_toStride = int(sizeof(hkVector4));
        const hkpBroadPhaseAabbCache* m_aabbCacheInfo = nullptr;
    };

    // A box of halfExtents around from, moved to to.
    struct BroadPhaseBoxCastInput
    {
        hkVector4 m_from;
        hkVector4 m_to;
        hkVector4 m_halfExtents;
        const hkpBroadPhaseAabbCache* m_aabbCacheInfo = nullptr;
    };

    hkpBroadPhase();
    ~hkpBroadPhase() override;

    virtual int getType() const = 0;

    // An add that would pass the object limit is refused: reported, the broad phase unchanged, the handle's
    // id 0 and HK_FAILURE answered.
    virtual hkResult addObject(hkpBroadPhaseHandle* object, const hkAabb& aabb,
                               hkArray<hkpBroadPhasePair>& newPairs) = 0;
    virtual hkResult addObject(hkpBroadPhaseHandle* object, const hkAabbUint32& aabb,
                               hkArray<hkpBroadPhasePair>& newPairs) = 0;
    virtual hkResult addObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects,
                                    const hkArray<hkAabb>& aabbs, hkArray<hkpBroadPhasePair>& newPairs) = 0;
    virtual void removeObject(hkpBroadPhaseHandle* object, hkArray<hkpBroadPhasePair>& removedPairs) = 0;
    virtual void removeObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects,
                                   hkArray<hkpBroadPhasePair>& removedPairs) = 0;
    // Nodes other than the sentinel: objects and markers.
    virtual int getNumObjects() const = 0;

    virtual void updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabb* aabbs, int numObjects,
                             hkArray<hkpBroadPhasePair>& newPairs,
                             hkArray<hkpBroadPhasePair>& removedPairs) = 0;
    virtual void updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabbUint32* aabbs, int numObjects,
                             hkArray<hkpBroadPhasePair>& newPairs,
                             hkArray<hkpBroadPhasePair>& removedPairs) = 0;

    virtual void sortNodesByX() = 0;
    virtual void getAllAabbs(hkArray<hkAabb>& aabbs) const = 0;
    virtual void getAabb(const hkpBroadPhaseHandle* object, hkAabb& aabb) const = 0;
    virtual void getWorldBox(hkVector4& worldMin, hkVector4& worldMax) const = 0;
    // Appends (null, handle) for every object overlapping the box.
    virtual void querySingleAabb(const hkAabb& aabb, hkArray<hkpBroadPhasePair>& pairsOut) const = 0;
    // Appends (object, other) for every object overlapping the object's box.
    virtual void reQuerySingleObject(const hkpBroadPhaseHandle* object,
                                     hkArray<hkpBroadPhasePair>& pairsOut) const = 0;
    // Moves every object by the distance (rounded to the integer grid; effectiveShiftOut says by how much)
    // without reporting pairs. clampedObjects receives every object with an endpoint at an edge of the
    // integer space afterwards (clamped there, landed there, or beyond the edge before): the caller
    // removes and adds each again with its box, after which the pairs and the order are right again.
    virtual void shiftAllObjects(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                                 hkArray<hkpBroadPhaseHandle*>& clampedObjects) = 0;
    virtual void shiftBroadPhase(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                                 hkArray<hkpBroadPhaseHandle*>& clampedObjects) = 0;
    virtual void getOffsetLowHigh32bit(hkVector4& offsetLow32Out, hkVector4& offsetHigh32Out) const = 0;
    virtual void castRay(const BroadPhaseRayInput& input, hkpBroadPhaseCastCollector* collectorBase,
                         int collectorStriding) const = 0;
    virtual int getAabbCacheSize() const = 0;
    virtual void calcAabbCache(const hkArray<hkpCollidable*>& collidables,
                               hkpBroadPhaseAabbCache* cacheOut) const = 0;
    virtual void calcAabbCache(const hkArray<hkpBroadPhaseHandle*>& objects,
                               hkpBroadPhaseAabbCache* cacheOut) const = 0;
    virtual void calcAabbCache(const hkAabb& aabb, hkpBroadPhaseAabbCache* cacheOut) const = 0;
    virtual void castAabb(const BroadPhaseBoxCastInput& input,
                          hkpBroadPhaseCastCollector& collector) const = 0;
    virtual void set32BitOffsetAndScale(const hkVector4& offsetLow, const hkVector4& offsetHigh,
                                        const hkVector4& scale) = 0;

    // Creates the lock (once) and switches the access checks on.
    void enableMultiThreading(int spinCountForCriticalSection);
    void lock();
    void unlock();
    hkMutex* getCriticalSection() const { return m_criticalSection; }

    hkMultiThreadCheck m_multiThreadCheck;

protected:
    hkMutex* m_criticalSection;
};

// Casts world rays through the broad phase and hands every collidable a ray reaches to its shape. Each
// collidable's answer (the collector's early-out fraction) shortens the rest of the ray in the broad phase.
#pragma once

#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"

class hkpCollisionFilter;

// Shared by the ray casters: the filter test and the move of a ray into a collidable's space. A null
// filter accepts every collidable.
struct hkpWorldRayCastContext
{
    void init(const hkpWorldRayCastInput* inputs, const hkpCollisionFilter* filter, int inputStride);
    // Ray castIndex; rays from a single point all start at the first input's start.
    void getRay(int castIndex, hkpWorldRayCastInput& rayOut) const;
    // The collidable the handle belongs to, or null when it has no shape or the filter refuses it; when
    // not null, m_shapeInput holds the ray in its space.
    const hkpCollidable* prepare(const hkpBroadPhaseHandle* handle, const hkpWorldRayCastInput& ray);

    const hkpWorldRayCastInput* m_input = nullptr;
    const hkpCollisionFilter* m_filter = nullptr;
    int m_inputStride = 0; // 0: one ray
    hkpShapeRayCastInput m_shapeInput;
};

// Casts a box around every end point of the rays and fills cache (getAabbCacheSize bytes) for it.
void hkpCalcRayGroupAabbCache(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs,
                              int numRays, hkpBroadPhaseAabbCache* cache);

// Every hit goes to the ray's hkpRayHitCollector (normals in world space).
class hkpWorldRayCaster : public hkpBroadPhaseCastCollector
{
public:
    void castRay(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                 const hkpCollisionFilter* filter, hkpRayHitCollector& collector);
    void castRayCached(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                       const hkpCollisionFilter* filter, const hkpBroadPhaseAabbCache* aabbCache,
                       hkpRayHitCollector& collector);
    // Ray i reports to the collector collectorStride * i bytes after collectors.
    void castRayGroup(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs, int numRays,
                      const hkpCollisionFilter* filter, hkpRayHitCollector* collectors, int collectorStride);
    // All rays start at inputs[0].m_from; ray i ends at inputs[i].m_to.
    void castRaysFromSinglePoint(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs,
                                 int numRays, const hkpCollisionFilter* filter,
                                 const hkpBroadPhaseAabbCache* aabbCache, hkpRayHitCollector* collectors,
                                 int collectorStride);

    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override;

private:
    void castOne(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                 const hkpCollisionFilter* filter, const hkpBroadPhaseAabbCache* aabbCache,
                 hkpRayHitCollector& collector);

    hkpWorldRayCastContext m_context;
    hkpRayHitCollector* m_firstCollector = nullptr;
    int m_collectorStride = 0;
};

// The closest hit of each ray in one output record.
class hkpSimpleWorldRayCaster : public hkpBroadPhaseCastCollector
{
public:
    void castRay(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                 const hkpCollisionFilter* filter, hkpWorldRayCastOutput& output);
    void castRayCached(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                       const hkpCollisionFilter* filter, const hkpBroadPhaseAabbCache* aabbCache,
                       hkpWorldRayCastOutput& output);
    void castRayGroup(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs, int numRays,
                      const hkpCollisionFilter* filter, hkpWorldRayCastOutput* outputs, int outputStride);
    void castRaysFromSinglePoint(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs,
                                 int numRays, const hkpCollisionFilter* filter,
                                 const hkpBroadPhaseAabbCache* aabbCache, hkpWorldRayCastOutput* outputs,
                                 int outputStride);

    hkReal addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex) override;

private:
    void castOne(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                 const hkpCollisionFilter* filter, const hkpBroadPhaseAabbCache* aabbCache,
                 hkpWorldRayCastOutput& output);

    hkpWorldRayCastContext m_context;
    hkpWorldRayCastOutput* m_output = nullptr;
    int m_outputStride = 0;
};

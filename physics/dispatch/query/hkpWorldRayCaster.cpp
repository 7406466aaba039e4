/*
 * Casts world-space rays through the broad phase in two forms, one feeding hit collectors and one
 * filling a closest-hit record per ray. A cast first stores its inputs, filter, result pointer and
 * byte strides in the caster, then passes the caster to hkpBroadPhase::castRay as the callback.
 * For a collidable in the ray's way addBroadPhaseHandle picks the ray by cast index, filters the
 * collidable, moves the ray into its space and queries its shape. The fraction it returns limits
 * the rest of that ray. Because this state lives in the caster during a cast, one caster object
 * can serve one cast at a time.
 */
#include "physics/dispatch/query/hkpWorldRayCaster.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/shape/hkpShape.h"

void hkpWorldRayCastContext::init(const hkpWorldRayCastInput* inputs, const hkpCollisionFilter* filter,
                                  int inputStride)
{
    m_input = inputs;
    m_filter = filter;
    m_inputStride = inputStride;
}

// Steps through the inputs in bytes, so a stride of 0 yields the single input whatever the index.
void hkpWorldRayCastContext::getRay(int castIndex, hkpWorldRayCastInput& rayOut) const
{
    rayOut = *reinterpret_cast<const hkpWorldRayCastInput*>(reinterpret_cast<const char*>(m_input) +
                                                            hkLong(m_inputStride) * castIndex);
    // The broad phase walks such a group from the first input's start, so the shape has to be
    // tested with that same start even if input castIndex holds another one.
    rayOut.m_from = m_input->m_from;
}

// Runs the filter on the world-space ray first, so a refused collidable costs no transform.
// m_shapeInput is overwritten for each accepted collidable and describes the last one only.
const hkpCollidable* hkpWorldRayCastContext::prepare(const hkpBroadPhaseHandle* handle,
                                                     const hkpWorldRayCastInput& input)
{
    // Both casts are unchecked: the handles of this broad phase must be typed ones whose owner is
    // a hkpCollidable.
    const auto* typed = static_cast<const hkpTypedBroadPhaseHandle*>(handle);
    const auto* collidable = static_cast<const hkpCollidable*>(typed->getOwner());
    if (!collidable->getShape()) return nullptr;
    if (m_filter &&
        !static_cast<const hkpRayCollidableFilter*>(m_filter)->isCollisionEnabled(input, *collidable))
        return nullptr;

    // Inverse rigid transform, R^-1 * (p - t). For an unrotated body at (10,0,0) a ray from
    // (8,0,0) to (14,0,0) becomes (-2,0,0) to (4,0,0). Lengths keep their ratio, so a hit fraction
    // found in local space holds for the world ray too.
    const hkTransform& t = collidable->getTransform();
    hkVector4 d;
    d.setSub4(input.m_from, t.getTranslation());
    m_shapeInput.m_from.setRotatedInverseDir(t.getRotation(), d);
    m_shapeInput.m_from(3) = 0.0f;
    d.setSub4(input.m_to, t.getTranslation());
    m_shapeInput.m_to.setRotatedInverseDir(t.getRotation(), d);
    m_shapeInput.m_to(3) = 0.0f;
    m_shapeInput.m_filterInfo = input.m_filterInfo;
    // Assigned in both cases because m_shapeInput is reused between collidables and casts; a
    // filter left from an earlier ray would otherwise stay in force.
    m_shapeInput.m_rayShapeCollectionFilter = (input.m_enableShapeCollectionFilter && m_filter)
                                                  ? static_cast<const hkpRayShapeCollectionFilter*>(m_filter)
                                                  : nullptr;
    return collidable;
}

// Needs at least one ray, since inputs[0] is read before the loop.
void hkpCalcRayGroupAabbCache(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs,
                              int numRays, hkpBroadPhaseAabbCache* cache)
{
    hkAabb box;
    // Growing from a real point needs no empty-box value. Rays (0,0,0)-(5,0,0) and
    // (1,2,0)-(1,-3,0) give the box (0,-3,0) to (5,2,0).
    box.m_min = inputs[0].m_from;
    box.m_max = inputs[0].m_from;
    for (int i = 0; i < numRays; ++i)
    {
        box.m_min.setMin4(box.m_min, inputs[i].m_from);
        box.m_max.setMax4(box.m_max, inputs[i].m_from);
        box.m_min.setMin4(box.m_min, inputs[i].m_to);
        box.m_max.setMax4(box.m_max, inputs[i].m_to);
    }
    broadPhase.calcAabbCache(box, cache);
}

namespace
{
// A cache for a group of rays, from the thread's stack memory.
class RayGroupCache
{
public:
    // The cache covers just the box around these rays, so it must not be used for a ray that
    // leaves it.
    RayGroupCache(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs, int numRays)
        : m_size(broadPhase.getAabbCacheSize())
    {
        m_cache = static_cast<hkpBroadPhaseAabbCache*>(
            hkThreadMemory::getInstance().allocateStack(hkThreadMemory::getStackReservation(m_size)));
        hkpCalcRayGroupAabbCache(broadPhase, inputs, numRays, m_cache);
    }
    // Stack memory goes back in reverse order of allocation, which holding the block for exactly
    // one scope ensures.
    ~RayGroupCache() { hkThreadMemory::getInstance().deallocateStack(m_cache); }
    // A copy would release the same stack block twice.
    RayGroupCache(const RayGroupCache&) = delete;
    RayGroupCache& operator=(const RayGroupCache&) = delete;

    const hkpBroadPhaseAabbCache* get() const { return m_cache; }

private:
    int m_size;
    hkpBroadPhaseAabbCache* m_cache;
};

// Brackets one caster operation in the thread's monitor stream.
struct TimerScope
{
    // The begin and end entries must pair up, so the scope object ends the timer on whichever path
    // leaves the function.
    explicit TimerScope(const char* name) { hkMonitorStream::timerBegin(name); }
    ~TimerScope() { hkMonitorStream::timerEnd("Et"); }
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;
};

// The stride is in bytes because the objects may be larger than T, as with classes derived from
// hkpRayHitCollector. With a stride of 96, index 2 lies 192 bytes after first. The stride is
// widened before the multiplication.
template<typename T>
HK_FORCE_INLINE T* atStride(T* first, int stride, int index)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(first) + hkLong(stride) * index);
}

// The request keeps a pointer to input.m_to, so input must outlive the broad-phase call. It
// describes one ray; casts from a single point then overwrite the count and the stride.
hkpBroadPhase::BroadPhaseRayInput makeRequest(const hkpWorldRayCastInput& input,
                                              const hkpBroadPhaseAabbCache* aabbCache)
{
    hkpBroadPhase::BroadPhaseRayInput request;
    request.m_from = input.m_from;
    request.m_numCasts = 1;
    request.m_toBase = &input.m_to;
    request.m_toStride = int(sizeof(hkVector4));
    request.m_aabbCacheInfo = aabbCache;
    return request;
}
} // namespace

// ---- hkpWorldRayCaster

void hkpWorldRayCaster::castOne(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                                const hkpCollisionFilter* filter, const hkpBroadPhaseAabbCache* aabbCache,
                                hkpRayHitCollector& collector)
{
    // With both strides 0 the callback resolves to this one input and this one collector.
    m_context.init(&input, filter, 0);
    m_firstCollector = &collector;
    m_collectorStride = 0;
    broadPhase.castRay(makeRequest(input, aabbCache), this, 0);
}

void hkpWorldRayCaster::castRay(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                                const hkpCollisionFilter* filter, hkpRayHitCollector& collector)
{
    TimerScope timer("TtRayCast");
    castOne(broadPhase, input, filter, nullptr, collector);
}

void hkpWorldRayCaster::castRayCached(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                                      const hkpCollisionFilter* filter,
                                      const hkpBroadPhaseAabbCache* aabbCache, hkpRayHitCollector& collector)
{
    TimerScope timer("TtRayCstCached");
    castOne(broadPhase, input, filter, aabbCache, collector);
}

void hkpWorldRayCaster::castRayGroup(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput* inputs,
                                     int numRays, const hkpCollisionFilter* filter,
                                     hkpRayHitCollector* collectors, int collectorStride)
{
    // Has to come before the cache is built, which reads the first input.
    if (numRays <= 0) return;
    TimerScope timer("TtRayCastGroup");
    // The rays share the cache but are cast one after another, each with its own start and its own
    // collector.
    RayGroupCache cache(broadPhase, inputs, numRays);
    for (int i = 0; i < numRays; ++i)
        castOne(broadPhase, inputs[i], filter, cache.get(), *atStride(collectors, collectorStride, i));
}

void hkpWorldRayCaster::castRaysFromSinglePoint(const hkpBroadPhase& broadPhase,
                                                const hkpWorldRayCastInput* inputs, int numRays,
                                                const hkpCollisionFilter* filter,
                                                const hkpBroadPhaseAabbCache* aabbCache,
                                                hkpRayHitCollector* collectors, int collectorStride)
{
    if (numRays <= 0) return;
    TimerScope timer("TtRayCastFSP");
    // A stride of one whole record lets getRay reach inputs[i] for cast index i.
    m_context.init(inputs, filter, int(sizeof(hkpWorldRayCastInput)));
    m_firstCollector = collectors;
    m_collectorStride = collectorStride;
    hkpBroadPhase::BroadPhaseRayInput request = makeRequest(inputs[0], aabbCache);
    request.m_numCasts = numRays;
    // The end points now sit inside consecutive input records, so the step is the record size
    // instead of the size of one vector.
    request.m_toStride = int(sizeof(hkpWorldRayCastInput));
    broadPhase.castRay(request, this, 0);
}

// Called back by the broad phase during castRay.
hkReal hkpWorldRayCaster::addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex)
{
    hkpRayHitCollector* collector = atStride(m_firstCollector, m_collectorStride, castIndex);
    hkpWorldRayCastInput ray;
    m_context.getRay(castIndex, ray);
    const hkpCollidable* collidable = m_context.prepare(handle, ray);
    if (collidable)
        collidable->getShape()->castRayWithCollector(m_context.m_shapeInput, *collidable, *collector);
    // Returned for a refused collidable as well: the collector is then unchanged, and the ray
    // keeps the length it had.
    return collector->m_earlyOutHitFraction;
}

// ---- hkpSimpleWorldRayCaster

void hkpSimpleWorldRayCaster::castOne(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                                      const hkpCollisionFilter* filter,
                                      const hkpBroadPhaseAabbCache* aabbCache, hkpWorldRayCastOutput& output)
{
    // The output record is not reset here or in the public casts. Its m_hitFraction is returned to
    // the broad phase as the ray's limit, so the caller resets a record before reusing it.
    m_context.init(&input, filter, 0);
    m_output = &output;
    m_outputStride = 0;
    broadPhase.castRay(makeRequest(input, aabbCache), this, 0);
}

void hkpSimpleWorldRayCaster::castRay(const hkpBroadPhase& broadPhase, const hkpWorldRayCastInput& input,
                                      const hkpCollisionFilter* filter, hkpWorldRayCastOutput& output)
{
    TimerScope timer("TtRayCastSimpl");
    castOne(broadPhase, input, filter, nullptr, output);
}

void hkpSimpleWorldRayCaster::castRayCached(const hkpBroadPhase& broadPhase,
                                            const hkpWorldRayCastInput& input,
                                            const hkpCollisionFilter* filter,
                                            const hkpBroadPhaseAabbCache* aabbCache,
                                            hkpWorldRayCastOutput& output)
{
    TimerScope timer("TtRayCstCchSim");
    castOne(broadPhase, input, filter, aabbCache, output);
}

void hkpSimpleWorldRayCaster::castRayGroup(const hkpBroadPhase& broadPhase,
                                           const hkpWorldRayCastInput* inputs, int numRays,
                                           const hkpCollisionFilter* filter, hkpWorldRayCastOutput* outputs,
                                           int outputStride)
{
    // An empty group leaves the outputs untouched.
    if (numRays <= 0) return;
    TimerScope timer("TtRayCstGrpSim");
    RayGroupCache cache(broadPhase, inputs, numRays);
    for (int i = 0; i < numRays; ++i)
        castOne(broadPhase, inputs[i], filter, cache.get(), *atStride(outputs, outputStride, i));
}

void hkpSimpleWorldRayCaster::castRaysFromSinglePoint(const hkpBroadPhase& broadPhase,
                                                      const hkpWorldRayCastInput* inputs, int numRays,
                                                      const hkpCollisionFilter* filter,
                                                      const hkpBroadPhaseAabbCache* aabbCache,
                                                      hkpWorldRayCastOutput* outputs, int outputStride)
{
    if (numRays <= 0) return;
    TimerScope timer("TtRayCstFSPSim");
    // One broad-phase call serves the whole group; the cast index selects both the end point and
    // the output record.
    m_context.init(inputs, filter, int(sizeof(hkpWorldRayCastInput)));
    m_output = outputs;
    m_outputStride = outputStride;
    hkpBroadPhase::BroadPhaseRayInput request = makeRequest(inputs[0], aabbCache);
    request.m_numCasts = numRays;
    request.m_toStride = int(sizeof(hkpWorldRayCastInput));
    broadPhase.castRay(request, this, 0);
}

hkReal hkpSimpleWorldRayCaster::addBroadPhaseHandle(const hkpBroadPhaseHandle* handle, int castIndex)
{
    hkpWorldRayCastOutput* output = atStride(m_output, m_outputStride, castIndex);
    hkpWorldRayCastInput ray;
    m_context.getRay(castIndex, ray);
    const hkpCollidable* collidable = m_context.prepare(handle, ray);
    if (collidable && collidable->getShape()->castRay(m_context.m_shapeInput, *output))
    {
        // Written only when the shape reports a hit, so the record names the collidable that
        // supplied its current fraction and normal.
        output->m_rootCollidable = collidable;
        hkVector4 n;
        // The shape answers in its own space. Turning the normal only after a new hit matters:
        // done for a miss, it would rotate the normal of an earlier hit a second time.
        n.setRotatedDir(collidable->getTransform().getRotation(), output->m_normal);
        n(3) = 0.0f;
        output->m_normal = n;
    }
    // After a hit this is the new fraction, so collidables beyond it can be skipped for this ray.
    return output->m_hitFraction;
}

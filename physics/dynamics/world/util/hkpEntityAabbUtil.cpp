/*
 * Computes integer bounding volumes for entities after a motion step: a box at the end pose, plus
 * byte-sized expansions with a shared shift that describe the sweep from the start pose. An entity
 * without child records is bounded as one shape; otherwise each child gets its own record and the
 * entity's box is the union of the children's. Both routes finish in the same conversion and
 * expansion code, which reads the motion state's swept transform, so the motion must be up to date
 * first.
 */
#include "physics/dynamics/world/util/hkpEntityAabbUtil.h"

#include "physics/base/container/hkSort.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/util/hkpSweptAabbInfo.h"
#include "physics/dynamics/entity/hkpEntity.h"

namespace
{
HK_FORCE_INLINE __m128i toIntegerSpace(const hkVector4& v, const hkVector4& offset, const hkVector4& scale)
{
    hkQuadReal x = _mm_mul_ps(_mm_add_ps(v.quad, offset.quad), scale.quad);
    // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so
    // swapping them would let NaN through.
    x = _mm_max_ps(x, _mm_setzero_ps()); // NaN becomes 0 here
    x = _mm_min_ps(x, _mm_set1_ps(hkpEntityAabbUtil::MAX_INTEGER_COORDINATE));
    // Clamping has to come first, because this conversion yields 0x80000000 for values outside the
    // signed 32-bit range.
    return _mm_cvtps_epi32(x);
}

HK_FORCE_INLINE void storeXYZ(__m128i v, hkUint32 out[3])
{
    // _mm_store_si128 requires 16-byte alignment, which the caller's three-element array does not
    // promise; the fourth lane is dropped.
    alignas(16) hkUint32 lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    out[0] = lanes[0];
    out[1] = lanes[1];
    out[2] = lanes[2];
}

// Converts both boxes and writes the static one with the expansion that reaches the swept one.
template<typename Record>
HK_FORCE_INLINE void storeBounds(const hkAabb& staticAabb, const hkAabb& sweptAabb,
                                 const hkpCollisionInput::Aabb32Info& info, Record& out)
{
    hkUint32 sweptMin[3], sweptMax[3];
    hkpEntityAabbUtil::convertAabbToUint32(staticAabb, info, out.m_min, out.m_max);
    hkpEntityAabbUtil::convertAabbToUint32(sweptAabb, info, sweptMin, sweptMax);
    // Reads back the integer box written just above, so the static conversion must come first. The
    // differences are thus taken between already rounded coordinates.
    hkpEntityAabbUtil::calcExpansion(out.m_min, out.m_max, sweptMin, sweptMax, out.m_expansionMin,
                                     out.m_expansionShift, out.m_expansionMax);
}

void calcEntityWithoutCache(const hkpShape& shape, const hkMotionState& ms, hkReal halfTolerance,
                            const hkpCollisionInput::Aabb32Info& info, hkpCollidableBoundingVolumeData& out)
{
    hkAabb aabb;
    shape.getAabb(ms.transform, halfTolerance, aabb);

    // The rotation moves no point further than the angle times the radius, nor out of the radius sphere
    // around the centre of mass.
    const hkSweptTransform& st = ms.sweptTransform;
    hkVector4 a;
    // The same margin serves every axis: an angle of 0.1 with radius 2 gives 0.2.
    a.setAll(ms.deltaAngle(3) * ms.objectRadius);
    hkVector4 r;
    r.setAll(ms.objectRadius + halfTolerance);
    hkVector4 sphereLo, sphereHi;
    sphereLo.setSub4(st.centerOfMass1, r);
    sphereHi.setAdd4(st.centerOfMass1, r);
    hkAabb swept;
    // Grows by the rotation margin, clips to the sphere, then takes the minimum with the static
    // box. That last step must stay last: it keeps the swept box from ending up smaller than the
    // static one where the sphere clip cuts inside it.
    swept.m_min.setSub4(aabb.m_min, a);
    swept.m_min.setMax4(swept.m_min, sphereLo);
    swept.m_min.setMin4(swept.m_min, aabb.m_min);
    swept.m_max.setAdd4(aabb.m_max, a);
    swept.m_max.setMin4(swept.m_max, sphereHi);
    swept.m_max.setMax4(swept.m_max, aabb.m_max);

    // The linear part: back to where the body started the step.
    hkVector4 d;
    // Points from the end position to the start. A body that moved +3 along x gives -3, which
    // lowers only the minimum; the maximum gets 0.
    d.setSub4(st.centerOfMass0, st.centerOfMass1);
    hkVector4 dLo, dHi;
    dLo.setMin4(d, hkVector4::getZero());
    dHi.setMax4(d, hkVector4::getZero());
    swept.m_min.add4(dLo);
    swept.m_max.add4(dHi);

    storeBounds(aabb, swept, info, out);
}

// Gives each record its rank by minimum x, not the index of the record at that rank. Minimum x
// values of 30, 10 and 20 yield the bytes 2, 0 and 1.
void calcChildSortIndices(hkAabbUint32* records, int n)
{
    using hkpEntityAabbUtil::KeyPair;
    if (n >= hkpEntityAabbUtil::MAX_SORTED_CHILDREN)
    {
        // Large sets are not sorted; the byte is just the low eight bits of the record's own
        // index.
        for (int i = 0; i < n; ++i) records[i].m_shapeKeyByte = hkUint8(i);
        return;
    }
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    const int nbytes = hkThreadMemory::getStackReservation(n * int(sizeof(KeyPair)));
    KeyPair* pairs = static_cast<KeyPair*>(memory.allocateStack(nbytes));
    for (int i = 0; i < n; ++i)
    {
        pairs[i].m_key = records[i].m_min[0];
        pairs[i].m_value = hkUint32(i);
    }
    hkpEntityAabbUtil::quickSortKeyPairs(pairs, 0, n - 1);
    for (int i = 0; i < n; ++i) records[pairs[i].m_value].m_shapeKeyByte = hkUint8(i);
    memory.deallocateStack(pairs);
}

// Record i belongs to the i-th key of the container's iteration, so the records depend on that
// order staying the same. Each child's sweep is bounded by the path of its box centre plus an
// allowance for the box turning about that centre.
void calcEntityWithCache(const hkpShape& shape, const hkMotionState& ms, hkReal halfTolerance,
                         const hkpCollisionInput::Aabb32Info& info, hkpCollidableBoundingVolumeData& out)
{
    const hkpShapeContainer* container = shape.getContainer();
    hkAabbUint32* records = out.m_childShapeAabbs;
    const int n = out.m_numChildShapeAabbs;
    const hkSweptTransform& st = ms.sweptTransform;

    hkpSweptAabbInfo sweep;
    setupSweptAabbInfo(ms, sweep);

    // Starting from the centre of mass gives a valid point box even when no child contributes.
    hkAabb entityStatic(st.centerOfMass1, st.centerOfMass1);
    hkAabb entitySwept = entityStatic;
    const hkReal angle = ms.deltaAngle(3);
    const hkVector4& localCenter = st.centerOfMassLocal;

    int i = 0;
    hkpShapeContainer::ShapeBuffer buffer;
    // A missing container ends the loop at once, and the i < n test keeps writes inside the record
    // array.
    for (hkpShapeKey key = container ? container->getFirstKey() : HK_INVALID_SHAPE_KEY;
         key != HK_INVALID_SHAPE_KEY && i < n; key = container->getNextKey(key), ++i)
    {
        hkAabbUint32& record = records[i];
        const hkpShape* child =
            container->childKeyQuery(key) ? container->getChildShape(key, buffer) : nullptr;
        if (!child)
        {
            // A disabled or absent child still uses up its slot, so later children keep their
            // record positions, but it adds nothing to the entity's boxes.
            record = hkAabbUint32();
            for (int k = 0; k < 3; ++k) record.m_min[k] = hkpEntityAabbUtil::EMPTY_RECORD_MIN;
            continue;
        }
        hkAabb aabb;
        child->getAabb(ms.transform, halfTolerance, aabb);
        hkVector4 half, mid;
        aabb.getHalfExtents(half);
        aabb.getCenter(mid);
        const hkReal rho = half.length3();

        // The path of the child's centre over the step: its start, its end and the intermediate samples,
        // each sample pushed out from the centre of mass by its bound factor.
        hkVector4 p, q;
        // The box centre is taken from world space at the end pose into body space, then placed in
        // the world again with the start pose.
        p.setTransformedPos(sweep.m_inverseCurrentTransform, mid);
        q.setTransformedPos(sweep.m_startTransform, p);
        hkAabb centers(mid, mid);
        centers.includePoint(q);
        hkVector4 arm;
        arm.setSub4(p, localCenter);
        for (int s = 0; s < sweep.m_numSamples; ++s)
        {
            const hkTransform& t = sweep.m_samples[s];
            hkVector4 local = localCenter;
            // The sample's fourth translation component carries the factor, not a coordinate. An
            // arm of length 2 with a factor of 1.1 is placed 2.2 from the centre of mass.
            local.addMul4(t.translation(3), arm);
            hkVector4 w;
            w.setTransformedPos(t, local);
            centers.includePoint(w);
        }

        // A turning box grows by at most angle times its half diagonal, and never reaches beyond
        // the half diagonal itself. Half extents 3, 4, 0 have rho 5: an angle of 0.1 gives 3.5,
        // 4.5, 0.5, while 0.5 gives 5.5, 6.5, 2.5, cut to 5, 5, 2.5.
        hkVector4 e;
        e.setAll(rho * angle);
        e.add4(half);
        hkVector4 rhoV;
        rhoV.setAll(rho);
        e.setMin4(e, rhoV);
        hkAabb swept;
        swept.m_min.setSub4(centers.m_min, e);
        // Ensures the swept box contains the end-pose box even after rounding in the centre and
        // extent arithmetic.
        swept.m_min.setMin4(swept.m_min, aabb.m_min);
        swept.m_max.setAdd4(centers.m_max, e);
        swept.m_max.setMax4(swept.m_max, aabb.m_max);

        storeBounds(aabb, swept, info, record);
        entityStatic.includeAabb(aabb);
        entitySwept.includeAabb(swept);
    }
    storeBounds(entityStatic, entitySwept, info, out);
    // Ranks are assigned last because they need every record's final minimum x.
    if (n > 0) calcChildSortIndices(records, n);
}
} // namespace

// The two corners use different offsets, low for the minimum and high for the maximum, so they are
// not interchangeable.
void hkpEntityAabbUtil::convertAabbToUint32(const hkAabb& aabb, const hkpCollisionInput::Aabb32Info& info,
                                            hkUint32 minOut[3], hkUint32 maxOut[3])
{
    storeXYZ(toIntegerSpace(aabb.m_min, info.m_bitOffsetLow, info.m_bitScale), minOut);
    storeXYZ(toIntegerSpace(aabb.m_max, info.m_bitOffsetHigh, info.m_bitScale), maxOut);
}

// Packs six distances into bytes under one common shift. A largest distance of 4660 becomes 291
// after a shift of 4, then 145 after one more, so it is stored as 145 with shift 5.
void hkpEntityAabbUtil::calcExpansion(const hkUint32 staticMin[3], const hkUint32 staticMax[3],
                                      const hkUint32 sweptMin[3], const hkUint32 sweptMax[3],
                                      hkUint8 expansionMinOut[3], hkUint8& shiftOut,
                                      hkUint8 expansionMaxOut[3])
{
    hkUint32 dMin[3], dMax[3];
    hkUint32 all = 0;
    for (int i = 0; i < 3; ++i)
    {
        // A swept side lying inside the static box counts as 0; the unsigned subtraction would
        // otherwise wrap to a huge distance.
        dMin[i] = staticMin[i] > sweptMin[i] ? staticMin[i] - sweptMin[i] : 0;
        dMax[i] = sweptMax[i] > staticMax[i] ? sweptMax[i] - staticMax[i] : 0;
        // The OR has the same highest set bit as the largest distance, which is enough to choose a
        // shift that fits all six.
        all |= dMin[i] | dMax[i];
    }
    int shift = 0;
    // Steps of four cannot overshoot: anything above 0x7ff is still at least 0x80 afterwards, so
    // the byte's top bit stays in use. The second loop finishes bit by bit.
    while (all > 0x7ff)
    {
        all >>= 4;
        shift += 4;
    }
    while (all > 0xff)
    {
        all >>= 1;
        shift += 1;
    }
    shiftOut = hkUint8(shift);
    for (int i = 0; i < 3; ++i)
    {
        expansionMinOut[i] = hkUint8(dMin[i] >> shift);
        expansionMaxOut[i] = hkUint8(dMax[i] >> shift);
    }
}

void hkpEntityAabbUtil::calcSweptAabbsOfEntities(const hkpCollisionInput& input, hkpEntity* const* entities,
                                                 int count)
{
    // Each entity takes half the tolerance, so two neighbouring boxes together account for the
    // whole of it.
    const hkReal halfTolerance = input.getTolerance() * 0.5f;
    for (int i = 0; i < count; ++i)
    {
        // The bounding volumes of the entities a few places ahead are fetched early.
        if (i + 4 < count) __builtin_prefetch(&entities[i + 4]->m_collidable.m_boundingVolumeData, 1);
        hkpEntity* entity = entities[i];
        const hkpShape* shape = entity->getShape();
        // An entity without a shape keeps whatever its bounding volume held before.
        if (!shape) continue;
        const hkMotionState& ms = *entity->getMotion()->getMotionState();
        hkpCollidableBoundingVolumeData& volume = entity->m_collidable.m_boundingVolumeData;
        // The record count alone selects the route, so the child records must be allocated and
        // counted before this call.
        if (volume.m_numChildShapeAabbs == 0)
            calcEntityWithoutCache(*shape, ms, halfTolerance, input.m_aabb32Info, volume);
        else
            calcEntityWithCache(*shape, ms, halfTolerance, input.m_aabb32Info, volume);
    }
}

// Both bounds are inclusive, which is why the caller passes n - 1.
void hkpEntityAabbUtil::quickSortKeyPairs(KeyPair* pairs, int lo, int hi)
{
    hkQuickSortRecursive(pairs, lo, hi, [](const KeyPair& a, const KeyPair& b) { return a.m_key < b.m_key; });
}

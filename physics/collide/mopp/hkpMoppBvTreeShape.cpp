/*
 * Answers box and ray queries on a shape collection by running its MOPP code through the virtual
 * machines. Box queries need only the code and return shape keys, while ray casts also hand the
 * machine the child and its container so that primitives can be tested. Each query passes the code
 * as a view built by getCodeInfo, whose pointers lead into the referenced code object. Bounds come
 * from the child alone, and the local copy size depends on where the child lies in memory.
 */
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"

#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/mopp/machine/hkpMoppLongRayVirtualMachine.h"
#include "physics/collide/mopp/machine/hkpMoppObbVirtualMachine.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"

// The code must not be null, and its bytes are pointed to, not copied. The reference taken here
// keeps them alive until the destructor gives it back; resizing the code's array meanwhile would
// leave m_moppData stale.
hkMoppBvTreeShapeBase::hkMoppBvTreeShapeBase(hkpShapeType type, const hkpMoppCode* code)
    : hkpBvTreeShape(type), m_code(code), m_moppData(code->m_bytes.begin()),
      m_moppDataSize(code->m_bytes.getSize()), m_codeInfoCopy(code->m_origin)
{
    const_cast<hkpMoppCode*>(m_code)->addReference();
}

hkMoppBvTreeShapeBase::~hkMoppBvTreeShapeBase()
{
    const_cast<hkpMoppCode*>(m_code)->removeReference();
}

hkpMoppCodeInfo hkMoppBvTreeShapeBase::getCodeInfo() const
{
    hkpMoppCodeInfo info;
    info.m_offset = m_codeInfoCopy;
    info.m_data = m_moppData;
    info.m_size = m_moppDataSize;
    info.m_chunkRemap = m_code->m_chunkRemap.begin();
    info.m_chunkRemapSize = m_code->m_chunkRemap.getSize() / 2;
    info.m_keyIndex = &m_code->m_keyIndex;
    return info;
}

void hkMoppBvTreeShapeBase::queryObb(const hkTransform& obbToLocal, const hkVector4& halfExtents,
                                     hkReal tolerance, hkArray<hkpShapeKey>& hits) const
{
    hkpMoppObbVirtualMachine::queryObb(getCodeInfo(), obbToLocal, halfExtents, tolerance, hits);
}

void hkMoppBvTreeShapeBase::queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const
{
    // The walker clips the box to the code's domain before converting it.
    hkpMoppObbVirtualMachine::queryAabb(getCodeInfo(), aabb.m_min, aabb.m_max, hits);
}

int hkMoppBvTreeShapeBase::queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const
{
    // A negative maxHits counts as no room. With room for 4 and 6 hits the answer is 6, so callers
    // must read no more than maxHits keys.
    hkArray<hkpShapeKey> keys(hits, maxHits > 0 ? maxHits : 0);
    queryAabb(aabb, keys);
    // Keys past the buffer moved everything to a heap block; the buffer still holds the first maxHits.
    return keys.getSize();
}

hkpMoppBvTreeShape::hkpMoppBvTreeShape(const hkpShape* collection, const hkpMoppCode* code)
    : hkMoppBvTreeShapeBase(HK_SHAPE_MOPP, code), m_child(collection)
{
}

hkpMoppBvTreeShape::~hkpMoppBvTreeShape() = default; // the child container releases the collection first

void hkpMoppBvTreeShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("MoppShape", 1, this);
    collector->addChildObject("Mesh", nullptr, m_child.getChild());
    collector->addChildObject("Mopp", nullptr, m_code);
    collector->endObject();
}

hkReal hkpMoppBvTreeShape::getMaximumProjection(const hkVector4& direction) const
{
    hkAabb box;
    getAabb(hkTransform::getIdentity(), 0.0f, box);
    hkReal r = 0.0f;
    for (int k = 0; k < 3; ++k)
    {
        const hkReal centre = 0.5f * (box.m_min(k) + box.m_max(k));
        const hkReal half = 0.5f * (box.m_max(k) - box.m_min(k));
        // Picks the box's max side for a direction component of zero or more, else its min side.
        // For a range of -1 to 3 and a component of -2 this adds (1 - 2) * -2 = 2.
        r += (centre + (direction(k) < 0.0f ? -half : half)) * direction(k);
    }
    return r;
}

void hkpMoppBvTreeShape::castRayWithCollector(const hkpShapeRayCastInput& input, const hkpCdBody& body,
                                              hkpRayHitCollector& collector) const
{
    hkMonitorStream::timerBegin("TtrcMopp");
    hkpMoppLongRayVirtualMachine::castRayWithCollector(m_child.getChild(), getContainer(), getCodeInfo(),
                                                       input, body, collector);
    hkMonitorStream::timerEnd("Et");
}

int hkpMoppBvTreeShape::getLocalCopySize()
{
    return int((sizeof(hkpMoppBvTreeShape) + 15) & ~size_t(15));
}

int hkpMoppBvTreeShape::calcSizeForLocalCopy(const void* context, int bytesLeft) const
{
    if (m_code->m_unchunked == 1) return -1;
    const int own = getLocalCopySize();
    const int room = bytesLeft - own;
    const int size = m_child.getChild()->calcSizeForLocalCopy(context, room);
    // This also catches a negative room, where the shape itself does not fit.
    if (size < 0 || size > room) return -1;
    const char* behind = reinterpret_cast<const char*>(this) + own;
    // A child directly behind this shape can go in the same block, so the sizes add up. Otherwise
    // only the shape's own size is returned and m_childSize keeps the child's, which makes this
    // const call change state. With own size 112 and a child of 200, the answers are 312 and 112.
    if (reinterpret_cast<const char*>(m_child.getChild()) != behind)
    {
        m_childSize = hkUint32(size);
        return own;
    }
    m_childSize = 0;
    return size + own;
}

void hkpMoppBvTreeShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    m_child.getChild()->getAabb(localToWorld, tolerance, out);
}

hkBool hkpMoppBvTreeShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkMonitorStream::timerBegin("TtrcMopp");
    output.changeLevel(1);
    const hkBool hit = hkpMoppLongRayVirtualMachine::castRay(m_child.getChild(), getContainer(),
                                                             getCodeInfo(), input, output);
    // The level must be restored before setKey, so that the 0 lands at this shape's level and not
    // over the primitive's key. A miss writes no key here.
    output.changeLevel(-1);
    if (hit) output.setKey(0); // the single child; the walker wrote the primitive's key one level deeper
    hkMonitorStream::timerEnd("Et");
    return hit;
}

/*
 * Sizes a wrapper and its child for a local copy, answering -1 when the child does not fit.
 */
#include "physics/collide/shape/hkpConvexTransformShapeBase.h"

int hkpConvexTransformShapeBase::calcSizeWithChild(const void* context, int bytesLeft, int ownSize) const
{
    const int room = bytesLeft - ownSize;
    const int childSize = getChildShape()->calcSizeForLocalCopy(context, room);
    if (childSize < 0 || childSize > room) return -1;
    const char* behind = reinterpret_cast<const char*>(this) + ownSize;
    if (reinterpret_cast<const char*>(getChildShape()) != behind)
    {
        // Only ownSize is returned here; the child's bytes are recorded separately.
        m_childShapeSize = hkUint32(childSize);
        return ownSize;
    }
    m_childShapeSize = 0;
    return childSize + ownSize;
}

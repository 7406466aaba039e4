/*
 * Defaults for convex shapes, with the projection built on the derived class's support query.
 */
#include "physics/collide/shape/hkpConvexShape.h"

hkReal hkpConvexShape::getMaximumProjection(const hkVector4& direction) const
{
    hkpCdVertex support;
    getSupportingVertex(direction, support);
    // dot3 skips the id in w; the radius is unscaled, which suits unit directions.
    return support.dot3(direction) + m_radius;
}

int hkpConvexShape::weldContactPoint(hkpVertexId*, hkUint8&, hkVector4&, const hkTransform*,
                                     const hkpConvexShape*, const hkTransform*, hkVector4&) const
{
    return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
}

void hkpConvexShape::getCentre(hkVector4& out) const
{
    out.setZero4();
}

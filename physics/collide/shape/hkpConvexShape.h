// A convex shape: its core geometry grown by the convex radius. Agents work on the core through support
// vertices and subtract both radii from core distances afterwards.
#pragma once

#include "physics/collide/shape/hkpCdVertex.h"
#include "physics/collide/shape/hkpSphereRepShape.h"

class hkpConvexShape : public hkpSphereRepShape
{
public:
    // Answers of weldContactPoint.
    enum WeldResult
    {
        WELD_RESULT_REJECT_CONTACT_POINT = 0,
        WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED = 1,
        WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED = 2
    };

    hkpConvexShape(hkpShapeType type, hkReal radius) : hkpSphereRepShape(type), m_radius(radius) {}

    // dot(getSupportingVertex(direction), direction) + radius.
    hkReal getMaximumProjection(const hkVector4& direction) const override;

    // One point of the core geometry.
    virtual void getFirstVertex(hkVector4& out) const = 0;
    // The core point farthest along direction, its vertex id in w.
    virtual void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const = 0;
    // The vertices of ids returned by getSupportingVertex, with the same w encoding.
    virtual void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const = 0;
    // Welds a contact on this shape (a feature of numVertices ids, the contact point and the separating
    // normal in world space, distance in w). Only triangles weld; every other shape answers
    // WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED.
    virtual int weldContactPoint(hkpVertexId* featureIds, hkUint8& numFeatureIds, hkVector4& contactPoint,
                                 const hkTransform* thisTransform, const hkpConvexShape* otherShape,
                                 const hkTransform* otherTransform, hkVector4& inOutNormal) const;
    // A central point of the core geometry; the origin unless a class says otherwise.
    virtual void getCentre(hkVector4& out) const;

    HK_FORCE_INLINE hkReal getRadius() const { return m_radius; }
    HK_FORCE_INLINE void setRadius(hkReal radius) { m_radius = radius; }

    hkReal m_radius;
};

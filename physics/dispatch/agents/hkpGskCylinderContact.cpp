#include "physics/dispatch/agents/hkpGskCylinderContact.h"

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCylinderShape.h"

namespace
{
HK_FORCE_INLINE const hkpCylinderShape* cylinderOf(const hkpCdBody& body)
{
    return body.getShape()->getType() == HK_SHAPE_CYLINDER
               ? static_cast<const hkpCylinderShape*>(body.getShape())
               : nullptr;
}

// Whether an end disc of the body's cylinder faces along the normal (world space) within about 25 degrees.
bool facesEnd(const hkpCdBody& body, const hkVector4& normal)
{
    const hkpCylinderShape* cylinder = cylinderOf(body);
    hkVector4 axis, worldAxis;
    axis.setCross(cylinder->m_perpendicular1, cylinder->m_perpendicular2);
    worldAxis.setRotatedDir(body.getTransform().getRotation(), axis);
    const hkReal n2 = normal.lengthSquared3();
    const hkReal along = worldAxis.dot3(normal);
    return along * along >= 0.81f * n2;
}

// One side of the contact: a cylinder, the other shape's convex radius, and whether the cylinder is A.
struct CylinderSide
{
    const hkpCylinderShape* m_cylinder;
    const hkTransform* m_transform;
    hkReal m_otherRadius;
    bool m_isA;

    // The normal of the contact from the other shape toward the cylinder.
    void towardsCylinder(const hkContactPoint& contact, hkVector4& out) const
    {
        out.setMul4(m_isA ? 1.0f : -1.0f, contact.getNormal());
        out.zeroW();
    }
    // The cylinder's core point of the contact (world space), and the gap between the two cores along
    // the normal.
    void corePoint(const hkContactPoint& contact, hkVector4& out, hkReal& coreGapOut) const
    {
        const hkReal radius = m_cylinder->getRadius();
        const hkReal d = contact.getDistance();
        out.setAddMul4(contact.getPosition(), contact.getNormal(), m_isA ? d + radius : -radius);
        out.zeroW();
        coreGapOut = d + radius + m_otherRadius;
    }
    // The contact of the cylinder's core point c with the other core coreGap behind it along the unit
    // normal n (from the other shape toward the cylinder).
    void write(const hkVector4& c, const hkVector4& n, hkReal coreGap, hkContactPoint& contact) const
    {
        const hkReal radius = m_cylinder->getRadius();
        hkVector4 position, normal;
        if (m_isA)
        {
            position.setAddMul4(c, n, m_otherRadius - coreGap);
            normal = n;
        }
        else
        {
            position.setAddMul4(c, n, -radius);
            normal.setNeg4(n);
        }
        position.zeroW();
        contact.set(position, normal, coreGap - radius - m_otherRadius);
    }

    // The core point moved along the rim against the normal the contact keeps.
    void roundAlongNormal(hkContactPoint& contact) const
    {
        hkVector4 n, c;
        hkReal coreGap;
        towardsCylinder(contact, n);
        corePoint(contact, c, coreGap);
        hkVector4 local, direction, localDirection, rounded;
        local.setTransformedInversePos(*m_transform, c);
        direction.setNeg4(n);
        localDirection.setRotatedInverseDir(m_transform->getRotation(), direction);
        if (!m_cylinder->roundCorePoint(local, localDirection, rounded)) return;
        hkVector4 moved, shift;
        moved.setTransformedPos(*m_transform, rounded);
        moved.zeroW();
        shift.setSub4(moved, c);
        write(moved, n, coreGap + shift.dot3(n), contact);
    }

    // Against a face: the round solid's point on the face's plane.
    void measureOnPlane(const hkVector4* face, hkContactPoint& contact) const
    {
        hkVector4 e0, e1, n;
        e0.setSub4(face[1], face[0]);
        e1.setSub4(face[2], face[0]);
        n.setCross(e0, e1);
        n.zeroW();
        const hkReal length2 = n.lengthSquared3();
        if (!(length2 > HK_REAL_EPSILON * HK_REAL_EPSILON * e0.lengthSquared3() * e1.lengthSquared3()))
        {
            roundAlongNormal(contact);
            return;
        }
        n.mul4(1.0f / hkMath::sqrt(length2));
        hkVector4 towards;
        towardsCylinder(contact, towards);
        if (n.dot3(towards) < 0.0f) n.setNeg4(n);
        hkVector4 c;
        hkReal coreGap;
        corePoint(contact, c, coreGap);
        hkVector4 local, direction, localDirection, rounded, moved, rel;
        local.setTransformedInversePos(*m_transform, c);
        direction.setNeg4(n);
        localDirection.setRotatedInverseDir(m_transform->getRotation(), direction);
        m_cylinder->roundCorePoint(local, localDirection, rounded);
        moved.setTransformedPos(*m_transform, rounded);
        moved.zeroW();
        rel.setSub4(moved, face[0]);
        write(moved, n, n.dot3(rel), contact);
    }

    // Against a vertex (count 1) or an edge (count 2): the closest points of the round solid and the
    // feature. A feature that reaches into the core keeps the contact's normal.
    void measureClosest(const hkVector4* feature, int count, hkContactPoint& contact) const
    {
        hkVector4 a, onCore, onFeature;
        a.setTransformedInversePos(*m_transform, feature[0]);
        hkReal distance;
        if (count == 1)
        {
            distance = m_cylinder->getClosestCorePoint(a, onCore);
            onFeature = a;
        }
        else
        {
            // The contact's own point on the edge breaks ties along a stretch at the least distance.
            hkVector4 c, n, o, along, rel;
            hkReal coreGap;
            corePoint(contact, c, coreGap);
            towardsCylinder(contact, n);
            o.setAddMul4(c, n, -coreGap);
            along.setSub4(feature[1], feature[0]);
            rel.setSub4(o, feature[0]);
            const hkReal length2 = along.lengthSquared3();
            const hkReal hint = length2 > 0.0f ? along.dot3(rel) / length2 : 0.0f;
            hkVector4 b;
            b.setTransformedInversePos(*m_transform, feature[1]);
            distance = m_cylinder->getClosestCorePointToSegment(a, b, hint, onCore, onFeature);
        }
        const hkReal scale =
            m_cylinder->getCylinderRadius() +
            hkMath::sqrt(m_cylinder->getVertices()[0].distanceToSquared3(m_cylinder->getVertices()[1]));
        if (!(distance > 1e-5f * scale))
        {
            roundAlongNormal(contact);
            return;
        }
        hkVector4 localNormal, n, c;
        localNormal.setSub4(onCore, onFeature);
        localNormal.zeroW();
        localNormal.mul4(1.0f / distance);
        n.setRotatedDir(m_transform->getRotation(), localNormal);
        c.setTransformedPos(*m_transform, onCore);
        c.zeroW();
        write(c, n, distance, contact);
    }
};
} // namespace

int hkpGskCylinderContact::roundDimension(const hkpCdBody& body, const hkpVertexId* ids, int numIds,
                                          const hkVector4& normal)
{
    const hkpCylinderShape* cylinder = cylinderOf(body);
    if (!cylinder || numIds < 2) return numIds;
    bool oneEnd = true;
    for (int i = 1; i < numIds; ++i) oneEnd = oneEnd && ((ids[i] ^ ids[0]) & hkpCylinderShape::ID_END_A) == 0;
    if (oneEnd && facesEnd(body, normal)) return numIds; // a face of the flat end, or an edge of it
    if (numIds == 3) return oneEnd ? 3 : 2;
    return oneEnd ? 1 : 2;
}

void hkpGskCylinderContact::measure(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkVector4* featureA,
                                    int dimA, const hkVector4* featureB, int dimB, bool alongNormal,
                                    hkContactPoint& contact)
{
    const hkpCylinderShape* cylinderA = cylinderOf(bodyA);
    const hkpCylinderShape* cylinderB = cylinderOf(bodyB);
    const hkReal radiusA = static_cast<const hkpConvexShape*>(bodyA.getShape())->getRadius();
    const hkReal radiusB = static_cast<const hkpConvexShape*>(bodyB.getShape())->getRadius();
    const CylinderSide sideA = {cylinderA, &bodyA.getTransform(), radiusB, true};
    const CylinderSide sideB = {cylinderB, &bodyB.getTransform(), radiusA, false};
    if (alongNormal || (cylinderA && cylinderB))
    {
        if (cylinderA) sideA.roundAlongNormal(contact);
        if (cylinderB) sideB.roundAlongNormal(contact);
        return;
    }
    if (!cylinderA && !cylinderB) return;
    const CylinderSide& side = cylinderA ? sideA : sideB;
    const hkVector4* other = cylinderA ? featureB : featureA;
    const int dimOther = cylinderA ? dimB : dimA;
    if (dimOther == 3)
        side.measureOnPlane(other, contact);
    else if (dimOther == 1 || dimOther == 2)
        side.measureClosest(other, dimOther, contact);
    else
        side.roundAlongNormal(contact);
}

// Contacts of a cylinder measured on its round solid. The cylinder's support vertices tessellate each end's
// rim into a polygon inscribed in it (hkpCylinderShape), and the cached closest-point query and the manifold
// work on that polygonal solid: measured there, a cylinder lying on its side rests up to
// cylRadius (1 - cos(pi / n)) too low and rolls over the polygon's corners, losing speed at each. Every
// contact the query or the manifold makes for a cylinder is therefore measured again on the round solid,
// against the feature of the other shape it was made with.
#pragma once

#include "physics/collide/agent/hkContactPoint.h"
#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpCdVertex.h"
#include "physics/collide/shape/hkpShape.h"

namespace hkpGskCylinderContact
{
// Whether either shape of the pair is a cylinder.
HK_FORCE_INLINE bool hasCylinder(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
{
    return bodyA.getShape()->getType() == HK_SHAPE_CYLINDER ||
           bodyB.getShape()->getType() == HK_SHAPE_CYLINDER;
}
// Whether the body is a cylinder, or the capsule of a cylinder's side standing in for it (a child of the
// cylinder's body; hkpCylinderAgent3).
HK_FORCE_INLINE bool isCylinderOrSide(const hkpCdBody& body)
{
    const int type = body.getShape()->getType();
    if (type == HK_SHAPE_CYLINDER) return true;
    return type == HK_SHAPE_CAPSULE && body.getParent() &&
           body.getParent()->getShape()->getType() == HK_SHAPE_CYLINDER;
}

// The number of vertex ids (one more than the dimension, as GSK caches count them) of the round solid's
// feature that a feature of the body's shape stands for, against a contact of the given world normal. An
// end disc facing the normal (within about 25 degrees) is flat: its faces and edges are what they are.
// Otherwise a face across a cylinder's side stands for a line of the side (2), a face or an edge of its rim
// for a point of the rim (1), an edge across the side for a line of it (2). Other shapes' features are
// what they are.
int roundDimension(const hkpCdBody& body, const hkpVertexId* ids, int numIds, const hkVector4& normal);

// Measures the contact (position on B's surface, normal from B to A, distance) again on the round solid
// of the pair's cylinder. featureA, featureB: the world-space vertices of the features of each shape the
// contact was made with (1 a vertex, 2 an edge, 3 a face). Against another shape's face the cylinder's
// point moves to the round solid's support point on that plane, along the rim within a segment of it;
// against a vertex or an edge the closest points of the round solid and that vertex or edge give the
// contact. alongNormal: the contact's normal is to be kept (a triangle's weld turned it): the cylinder's
// point moves along the rim against it only. So it does between two cylinders, for both.
void measure(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkVector4* featureA, int dimA,
             const hkVector4* featureB, int dimB, bool alongNormal, hkContactPoint& contact);
} // namespace hkpGskCylinderContact

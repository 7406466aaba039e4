// The corners of a face-to-face contact between a box and a box or a triangle, as manifold features: a
// flat face that approaches another gets all its points at once. The GSK query finds one closest point
// per step; made alone and before the faces touch, that corner is the only one the next solve stops, and
// the body tips about it while its other corners sink in.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

struct hkpGskManifold;

namespace hkpGskFaceContact
{
enum
{
    // Four corners of A's face over B's, four of B's face under A's, eight crossings of their edges.
    MAX_CANDIDATES = 16
};

struct alignas(16) Candidate
{
    hkContactPoint m_contact; // world position on B's surface, normal from B to A, distance
    // A vertex over a face (1 + 3 ids), a face over a vertex (3 + 1), a vertex over an edge (1 + 2, 2 + 1)
    // or a vertex (1 + 1), or two crossing edges (2 + 2).
    hkpGskCache m_feature;
};

// Whether the pair's shapes have the faces this contact is made from: a box against a box or an
// unextruded triangle.
bool hasFaces(const hkpCdBody& bodyA, const hkpCdBody& bodyB);

// The corners of the contact of A's face that faces B with B's face that faces A, each closer than
// maxDistance, for the pair at its bodies' transforms: A's corners over B's face, and when B is a box its
// corners under A's face and the crossings of the two faces' edges. normal: the pair's world normal from B
// to A; both faces must stand within about 25 degrees of it. A corner inside the other face by a small
// margin is a vertex-face feature; one on an edge (or a corner) of the other face within that margin is a
// vertex-edge (vertex-vertex) feature, which the manifold's own test keeps where a vertex-face one would
// flicker. Answers the number written to out; shortestEdgeOut receives the shortest edge of the faces.
int findCandidates(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkVector4& normal,
                   hkReal maxDistance, Candidate* out, hkReal& shortestEdgeOut);
// The same with the bodies placed by the given transforms.
int findCandidates(const hkpCdBody& bodyA, const hkTransform& transformA, const hkpCdBody& bodyB,
                   const hkTransform& transformB, const hkVector4& normal, hkReal maxDistance, Candidate* out,
                   hkReal& shortestEdgeOut);
// The same measuring every corner against the other face, where findCandidates passes over, by a cheaper
// bound, the corners that lie clearly outside it: the two give the same candidates to the bit (for tests).
int findCandidatesMeasuringEveryCorner(const hkpCdBody& bodyA, const hkTransform& transformA,
                                       const hkpCdBody& bodyB, const hkTransform& transformB,
                                       const hkVector4& normal, hkReal maxDistance, Candidate* out,
                                       hkReal& shortestEdgeOut);

// A corner of a face closer than this share of the faces' shortest edge to a point of the step is that point.
constexpr hkReal SAME_CORNER_SHARE = 0.05f;

// Whether a query of the pair of a box (A) and a triangle (B) may make a point of a feature that none of the
// manifold's points stands on: a corner of A's face that faces B over the triangle, farther than
// SAME_CORNER_SHARE from every point (which the face's completion makes), or the lowest of A's corners over
// the triangle and the triangle's vertices under that face (which the query finds) when it lies lower than
// every point. points: the manifold's points as its refresh wrote them (world space). aTb: B's transform in
// A's space; normal: the pair's world normal from B to A. createDistance and create4dDistance: the distances
// below which a corner near an edge of the other shape and one inside it make their points. True where it
// cannot tell (other shapes, a triangle without area).
bool mayGainFeature(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkTransform& aTb,
                    const hkVector4& normal, hkReal createDistance, hkReal create4dDistance,
                    const hkpGskManifold& manifold, const hkpProcessCdPoint* points, int numPoints);

// Whether the pair is a cylinder against a box or an unextruded triangle, in either order.
bool hasCylinderFace(const hkpCdBody& bodyA, const hkpCdBody& bodyB);

// The points of a cylinder's contact with a box's or a triangle's face that faces it, each closer than
// maxDistance, for the pair at its bodies' transforms: the rim's support points of an end disc lying
// against the face (four, a square around it), or the support points of both ends of a side lying along the
// face, each over the face. The cylinder's features are its support vertices; the points are those of the
// round solid (hkpCylinderShape::roundCorePoint). normal: the pair's world normal from B to A; the face and
// the disc or the side must stand within about 25 degrees of it. spacingOut receives the shorter of the
// face's shortest edge and the rim's chord between neighbouring support points.
int findCylinderCandidates(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkVector4& normal,
                           hkReal maxDistance, Candidate* out, hkReal& spacingOut);

// The point through which one impulse stops two faces coming together flat (closer than maxDistance, and
// within about a degree of the first) without turning them about a corner: the foot of target (the
// moving bodies' centre of mass) on the patch of the corners that meet first, or the patch's nearest
// point to it. Against a triangle, the patch is the corners of A's face that meet its plane (its mesh
// goes on beyond it); against a box, the corners of the contact of the two faces. False when fewer than
// two corners meet.
bool calcImpactPoint(const hkpCdBody& bodyA, const hkTransform& transformA, const hkpCdBody& bodyB,
                     const hkTransform& transformB, const hkVector4& normal, hkReal maxDistance,
                     const hkVector4& target, hkVector4& pointOut);
} // namespace hkpGskFaceContact

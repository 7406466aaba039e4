#include "physics/dispatch/agents/hkpGskManifoldProcess.h"

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpGskCylinderContact.h"
#include "physics/dispatch/agents/hkpGskFaceContact.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"
#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
// How far (a share of the tolerance) a stored point may lie below the depth of overlapping cores: the
// penetration solver's answer comes within its own tolerance of the true depth.
const hkReal kPenetrationSlack = 0.01f;

const hkpConvexShape* convexOf(const hkpCdBody* body)
{
    return static_cast<const hkpConvexShape*>(body->getShape());
}

// The world axis (unit) of a capsule standing in for a cylinder's side.
void sideAxisOf(const hkpCdBody& body, hkVector4& out)
{
    const hkpCapsuleShape* capsule = static_cast<const hkpCapsuleShape*>(body.getShape());
    hkVector4 local;
    local.setSub4(capsule->getVertex(1), capsule->getVertex(0));
    local.zeroW();
    out.setRotatedDir(body.getTransform().getRotation(), local);
    out.zeroW();
    const hkReal length2 = out.lengthSquared3();
    if (length2 > 0.0f) out.mul4(1.0f / hkMath::sqrt(length2));
}

// Which shapes of the pair are capsules standing in for a cylinder's side whose cap points leave, with
// their axes. Against a welded triangle a cap point is kept: the weld turns it to the face's normal under
// the end's centre, where it stands for the rim's lowest point over the flat mesh.
void setSideCaps(const hkpGskAgentContext& c, hkpGskSideCaps& caps)
{
    caps.m_sides = (c.m_cylinderFlags >> 2) & 3;
    if (!caps.m_sides) return;
    const hkpShape* other = (caps.m_sides & 1) ? c.m_bodyB->getShape() : c.m_bodyA->getShape();
    if (other->getType() == HK_SHAPE_TRIANGLE &&
        static_cast<const hkpTriangleShape*>(other)->getWeldingType() != hkpTriangleShape::WELDING_TYPE_NONE)
    {
        caps.m_sides = 0;
        return;
    }
    if (caps.m_sides & 1) sideAxisOf(*c.m_bodyA, caps.m_axisA);
    if (caps.m_sides & 2) sideAxisOf(*c.m_bodyB, caps.m_axisB);
}

// Whether the query's point of the cache's features lies on a cap of a side's capsule.
bool queryOnSideCap(const hkpGskAgentContext& c, const hkpGskCache& cache, const hkVector4& normal)
{
    if (!(c.m_cylinderFlags & 12) || (cache.m_dimA != 1 && cache.m_dimB != 1)) return false;
    hkpGskSideCaps caps;
    setSideCaps(c, caps);
    return caps.holds(cache.m_dimA, cache.m_dimB, normal);
}

// The manifold's vertices in world space (the update works in any space; the output wants the world).
void fillUpdateInput(const hkpGskAgentContext& c, const hkpGskManifold& manifold,
                     const hkVector4& worldNormal, hkpGskManifoldUpdateInput& in)
{
    const hkpConvexShape* shapeA = convexOf(c.m_bodyA);
    const hkpConvexShape* shapeB = convexOf(c.m_bodyB);
    manifold.getVertices(shapeA, shapeB, c.m_aTb, in);
    const hkTransform& wTa = c.m_bodyA->getTransform();
    for (int i = 0; i < manifold.getNumIds(); ++i)
    {
        const hkReal w = in.m_vertices[i](3);
        hkVector4 v;
        v.setTransformedPos(wTa, in.m_vertices[i]);
        in.m_vertices[i].setXYZ_W(v, w);
    }
    in.m_normal = worldNormal;
    in.m_radiusA = shapeA->getRadius();
    in.m_radiusB = shapeB->getRadius();
    const hkReal tolerance = c.m_input->m_tolerance;
    in.m_maxDistance = tolerance;
    const hkReal keep = in.m_radiusA + tolerance + in.m_radiusB;
    in.m_vertexVertexToleranceSquared = keep * keep;
    setSideCaps(c, in.m_sideCaps);
}

// The distance below which the query's point of the cache's features is made: a vertex against a face
// or two crossing edges (four ids) before the shapes touch, other features as the quality record says. A
// cylinder's features count by the round solid they stand for (hkpGskCylinderContact).
hkReal createDistanceOf(const hkpGskAgentContext& c, const hkpGskCache& cache, const hkVector4& normal,
                        bool cylinder)
{
    const hkpProcessCollisionInput& input = *c.m_input;
    const hkpCollisionQualityInfo* q = input.m_collisionQualityInfo;
    if (!q) return input.m_tolerance;
    int dims = cache.m_dimA + cache.m_dimB;
    if (dims <= 4 && cylinder)
        dims = hkpGskCylinderContact::roundDimension(*c.m_bodyA, cache.m_vertices, cache.m_dimA, normal) +
               hkpGskCylinderContact::roundDimension(*c.m_bodyB, cache.m_vertices + cache.m_dimA,
                                                     cache.m_dimB, normal);
    if (dims == 4) return q->m_create4dDistance;
    // A cylinder rolling over a mesh meets the triangles ahead of its lowest line with its curve: a point
    // made there before the shapes touch closes its gap by the rolling itself, which the solver takes
    // for an approach along the point's (welded) normal and stops, lifting that end of the cylinder. Its
    // points on triangles (but for crossing edges) wait until the shapes touch.
    if (cylinder || c.hasCylinderOrSide())
        if (c.m_bodyA->getShape()->getType() == HK_SHAPE_TRIANGLE ||
            c.m_bodyB->getShape()->getType() == HK_SHAPE_TRIANGLE)
            return hkMath::min2(q->m_createDistance, 0.0f);
    return q->m_createDistance;
}

// The records [first, end) that the manifold's points from firstIndex on wrote, in their order, measured
// again on the pair's round cylinder.
void measureCylinderRecords(const hkpGskAgentContext& c, const hkpGskManifold& manifold,
                            const hkVector4& worldNormal, int firstIndex, hkpProcessCdPoint* first,
                            const hkpProcessCdPoint* end, bool alongNormal)
{
    if (first == end) return;
    // The update may have compacted the id table: the vertices are fetched for the table as it is now.
    hkpGskManifoldUpdateInput in;
    fillUpdateInput(c, manifold, worldNormal, in);
    const hkpGskManifold::ContactPoint* points = manifold.getContactPoints() + firstIndex;
    for (hkpProcessCdPoint* record = first; record < end; ++record, ++points)
    {
        hkVector4 feature[4];
        const int numIds = points->m_dimA + points->m_dimB;
        for (int k = 0; k < numIds; ++k) feature[k] = in.m_vertices[points->m_vertexRefs[k] >> 4];
        hkpGskCylinderContact::measure(*c.m_bodyA, *c.m_bodyB, feature, points->m_dimA,
                                       feature + points->m_dimA, points->m_dimB, alongNormal,
                                       record->m_contact);
    }
}

// The query's contact of the cache's features measured again on the pair's round cylinder.
void measureCylinderContact(const hkpGskAgentContext& c, const hkpGskCache& cache, bool alongNormal,
                            hkContactPoint& contact)
{
    hkpCdVertex vertices[4];
    const int dimA = cache.m_dimA, dimB = cache.m_dimB;
    if (dimA + dimB > 4) return;
    convexOf(c.m_bodyA)->convertVertexIdsToVertices(cache.m_vertices, dimA, vertices);
    convexOf(c.m_bodyB)->convertVertexIdsToVertices(cache.m_vertices + dimA, dimB, vertices + dimA);
    hkVector4 feature[4];
    for (int k = 0; k < dimA + dimB; ++k)
        feature[k].setTransformedPos(k < dimA ? c.m_bodyA->getTransform() : c.m_bodyB->getTransform(),
                                     vertices[k]);
    hkpGskCylinderContact::measure(*c.m_bodyA, *c.m_bodyB, feature, dimA, feature + dimA, dimB, alongNormal,
                                   contact);
}

// The other corners of a face-to-face contact, added while the manifold has room: at each turn the
// candidate farthest from every point the step wrote, so that the points spread over the face.
// A full manifold gives up a point of the step that is no corner of the face (the query's point on an
// edge or inside the face), or that holds a corner an earlier point of the step already holds, for a
// missing corner. (A corner over an edge of B's faces changes its feature: the stored point of its old
// feature is dropped and the query may find the new feature at a corner another point holds.) False when
// every point holds a corner of its own.
bool dropPointOffCorners(const hkpGskAgentContext& c, hkpGskManifold& manifold,
                         const hkpGskFaceContact::Candidate* corners, int numCorners, hkReal same,
                         hkpProcessCdPoint* firstWritten, hkpProcessCollisionOutput& output)
{
    for (hkpProcessCdPoint* p = firstWritten; p < output.m_firstFreeContactPoint; ++p)
    {
        const hkpContactPointId id = hkpContactPointId(p->m_contactPointId);
        if (id == HK_INVALID_CONTACT_POINT) continue;
        const hkVector4& position = p->m_contact.getPosition();
        bool isCorner = false;
        for (int k = 0; k < numCorners && !isCorner; ++k)
            isCorner = position.distanceToSquared3(corners[k].m_contact.getPosition()) <= same;
        bool repeated = false;
        for (const hkpProcessCdPoint* q = firstWritten; q < p && isCorner && !repeated; ++q)
            repeated = hkpContactPointId(q->m_contactPointId) != HK_INVALID_CONTACT_POINT &&
                       position.distanceToSquared3(q->m_contact.getPosition()) <= same;
        if (isCorner && !repeated) continue;
        for (int i = 0; i < manifold.m_numContactPoints; ++i)
        {
            if (manifold.getContactPoints()[i].m_id != id) continue;
            c.m_contactMgr->removeContactPoint(id, *output.m_constraintOwner);
            manifold.removePoint(i);
            *p = *(output.m_firstFreeContactPoint - 1);
            output.abortContactPoint();
            return true;
        }
    }
    return false;
}

// The pairs of continuous quality and the collisions at an impact, whose points are made before the
// shapes touch, and every pair against a mesh's triangle. (A discrete pair of two boxes takes its points
// as the shapes sink in, the deepest first, and a face gets its corners from the steps that follow; against
// a mesh each triangle would add one point a step, which for a face landing flat on several triangles leaves
// the points of the landing on one side of the face, and the bounce or the landing's push through them
// throws the body over. A box's corners over a triangle are points of the triangle alone, so the mesh gives
// each corner once.)
bool makesPointsAhead(const hkpProcessCollisionInput& input)
{
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    if (!quality || !(quality->m_createDistance > 0.0f)) return false;
    return quality->m_useContinuous ||
           (input.m_dispatcher && quality == input.m_dispatcher->getCollisionQualityInfo(
                                                 hkpCollisionDispatcher::IMPACT_QUALITY_INFO));
}

bool completesFaces(const hkpProcessCollisionInput& input, const hkpCdBody& bodyB)
{
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    if (quality && bodyB.getShape()->getType() == HK_SHAPE_TRIANGLE)
        return quality->m_create4dDistance > 0.0f;
    return makesPointsAhead(input);
}

// A triangle without welding information met at an edge or a corner by a body that lies on the
// triangle's plane, sunk in it by no more than this share of the tolerance, is met where its neighbour
// would go on in its plane.
const hkReal kFlatEdgeDepthShare = 0.1f;
// ... or over it by no more than this share (a body resting exactly on the plane meets the edge ahead
// along the floor too).
const hkReal kFlatEdgeHeightShare = 0.01f;
// The query's normal counts as along the floor when its cosine with the face normal is below this.
const hkReal kFlatEdgeCosine = 0.7f;

// Whether the query's point is an edge or a corner of a triangle without welding information, met along
// the floor by a body lying on the triangle's plane: a box sliding over a flat mesh sits a hair deep in it
// (the plain quality lets a resting body sink a few millimetres), so the edge of the triangle ahead lies
// in front of its leading face and the query's normal from that edge points back along the floor. Made a
// point, the box hit it like a wall, turned and tumbled (a mesh with welding information turns such
// normals to the face itself). Such a point is no contact: the triangles under the body hold it, and
// this triangle gives its points once the body lies over it. An edge with a real bend keeps its point: a
// body below a ridge lies deeper under the far face's plane, and a body over the plane meets the edge
// along a normal leaning up. On a yes, normalInOut is the face normal turned towards the body, its
// distance the body's height over the plane.
bool onFlatNeighbour(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpGskCache& cache,
                     hkReal tolerance, hkVector4& normalInOut)
{
    if (cache.m_dimB >= 3) return false;
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(bodyB.getShape());
    if (triangle->getWeldingType() != hkpTriangleShape::WELDING_TYPE_NONE || triangle->isExtruded())
        return false;
    hkVector4 faceLocal, face;
    triangle->calcNormal(faceLocal);
    faceLocal.zeroW();
    if (faceLocal.lengthSquared3() <= 0.0f) return false;
    faceLocal.normalize3();
    face.setRotatedDir(bodyB.getTransform().getRotation(), faceLocal);
    // The face normal turned towards the body's centre.
    hkVector4 vertex0, centre;
    vertex0.setTransformedPos(bodyB.getTransform(), triangle->getVertex(0));
    centre.setSub4(bodyA.getTransform().getTranslation(), vertex0);
    if (centre.dot3(face) < 0.0f) face.setNeg4(face);
    const hkReal cosine = hkMath::fabs(face.dot3(normalInOut));
    if (cosine >= kFlatEdgeCosine) return false;
    // The body's lowest point under the plane.
    hkVector4 down, downLocal;
    down.setNeg4(face);
    downLocal.setRotatedInverseDir(bodyA.getTransform().getRotation(), down);
    hkpCdVertex lowest;
    const hkpConvexShape* convexA = convexOf(&bodyA);
    convexA->getSupportingVertex(downLocal, lowest);
    hkVector4 lowestWs, fromPlane;
    lowestWs.setTransformedPos(bodyA.getTransform(), lowest);
    fromPlane.setSub4(lowestWs, vertex0);
    const hkReal depth = convexA->getRadius() + triangle->getRadius() - fromPlane.dot3(face);
    if (depth < -kFlatEdgeHeightShare * tolerance || depth > kFlatEdgeDepthShare * tolerance) return false;
    normalInOut = face;
    normalInOut(3) = -depth;
    return true;
}

// A welded contact acts along its turned normal from the point of A's core the query found, as the
// stored points are refreshed: left where the query met the triangle's edge, a sphere rolling over the
// edge of a flat mesh was pushed at a point ahead of its lowest one and braked by the turn of the push.
void placeAlongWeldedNormal(const hkVector4& queryNormal, hkReal radiusA, const hkVector4& welded,
                            hkVector4& position)
{
    hkVector4 onCoreA;
    onCoreA.setAddMul4(position, queryNormal, queryNormal(3) + radiusA);
    position.setAddMul4(onCoreA, welded, -(radiusA + welded(3)));
    position.zeroW();
}

// A cylinder's end or side against a box's face makes its points at any quality: a box is the whole of
// the other shape there, so no weld-conflict pass sees them. Against a triangle, as a box's face does.
bool completesCylinderFaces(const hkpGskAgentContext& c)
{
    if (!hkpGskCylinderContact::isCylinderOrSide(*c.m_bodyA) &&
        !hkpGskCylinderContact::isCylinderOrSide(*c.m_bodyB))
        return false;
    const hkpCollisionQualityInfo* quality = c.m_input->m_collisionQualityInfo;
    if (!quality || !hkpGskFaceContact::hasCylinderFace(*c.m_bodyA, *c.m_bodyB)) return false;
    const bool againstBox =
        c.m_bodyA->getShape()->getType() == HK_SHAPE_BOX || c.m_bodyB->getShape()->getType() == HK_SHAPE_BOX;
    return againstBox || makesPointsAhead(*c.m_input);
}

void completeFaceContact(const hkpGskAgentContext& c, hkpGskManifold& manifold, const hkVector4& normal,
                         hkpProcessCdPoint* firstWritten, hkpProcessCollisionOutput& output)
{
    if (c.m_noNewPoints || !output.hasRoom()) return;
    const bool boxFaces =
        completesFaces(*c.m_input, *c.m_bodyB) && hkpGskFaceContact::hasFaces(*c.m_bodyA, *c.m_bodyB);
    const bool cylinder = !boxFaces && c.hasCylinderOrSide() && completesCylinderFaces(c);
    if (!boxFaces && !cylinder) return;
    const hkpCollisionQualityInfo* quality = c.m_input->m_collisionQualityInfo;
    hkpGskFaceContact::Candidate corners[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal shortestEdge;
    const int numCorners =
        cylinder ? hkpGskFaceContact::findCylinderCandidates(
                       *c.m_bodyA, *c.m_bodyB, normal, quality->m_create4dDistance, corners, shortestEdge)
                 : hkpGskFaceContact::findCandidates(*c.m_bodyA, *c.m_bodyB, normal,
                                                     quality->m_create4dDistance, corners, shortestEdge);
    if (numCorners == 0) return;
    const hkReal same = hkpGskFaceContact::SAME_CORNER_SHARE * hkpGskFaceContact::SAME_CORNER_SHARE *
                        shortestEdge * shortestEdge;
    bool waiting[hkpGskFaceContact::MAX_CANDIDATES];
    for (int i = 0; i < numCorners; ++i) waiting[i] = true;
    while (output.hasRoom())
    {
        // The corner farthest from every point the step wrote, so that the points spread over the face.
        int best = -1;
        hkReal bestDistance = -1.0f;
        for (int i = 0; i < numCorners; ++i)
        {
            if (!waiting[i]) continue;
            hkReal nearest = HK_REAL_MAX;
            for (const hkpProcessCdPoint* p = firstWritten; p < output.m_firstFreeContactPoint; ++p)
                nearest = hkMath::min2(nearest, p->m_contact.getPosition().distanceToSquared3(
                                                    corners[i].m_contact.getPosition()));
            if (nearest > bestDistance)
            {
                bestDistance = nearest;
                best = i;
            }
        }
        if (best < 0 || !(bestDistance > same)) return;
        waiting[best] = false;
        if (manifold.m_numContactPoints >= hkpGskManifold::MAX_POINTS &&
            !dropPointOffCorners(c, manifold, corners, numCorners, same, firstWritten, output))
            return;
        hkpProcessCdPoint& next = output.getNextContactPoint();
        next.m_contact = corners[best].m_contact;
        next.m_contactPointId = HK_INVALID_CONTACT_POINT;
        const int result =
            manifold.addPoint(*c.m_bodyA, *c.m_bodyB, *c.m_input, output, corners[best].m_feature,
                              next.m_contact, firstWritten, *c.m_contactMgr, false);
        if (result != hkpGskManifold::ADD_APPENDED) return;
        next.m_contactPointId = manifold.getContactPoints()[0].m_id;
        output.advance();
    }
}
} // namespace

void hkpGskAgentContext::setCylinders()
{
    const bool sideA = m_bodyA->getShape()->getType() == HK_SHAPE_CAPSULE &&
                       hkpGskCylinderContact::isCylinderOrSide(*m_bodyA);
    const bool sideB = m_bodyB->getShape()->getType() == HK_SHAPE_CAPSULE &&
                       hkpGskCylinderContact::isCylinderOrSide(*m_bodyB);
    m_cylinderFlags = hkUint8((hkpGskCylinderContact::isCylinderOrSide(*m_bodyA) ? 1 : 0) |
                              (hkpGskCylinderContact::isCylinderOrSide(*m_bodyB) ? 2 : 0) | (sideA ? 4 : 0) |
                              (sideB ? 8 : 0));
}

void hkpGskRefreshManifold(const hkpGskAgentContext& context, hkpGskManifold& manifold,
                           const hkVector4& worldNormal, hkpProcessCollisionOutput& output)
{
    if (!manifold.m_numContactPoints) return;
    hkpGskManifoldUpdateInput in;
    fillUpdateInput(context, manifold, worldNormal, in);
    hkpProcessCdPoint* first = output.m_firstFreeContactPoint;
    manifold.updateManifold(in, 0, output, *context.m_contactMgr);
    if (context.hasCylinder())
        measureCylinderRecords(context, manifold, worldNormal, 0, first, output.m_firstFreeContactPoint,
                               false);
}

int hkpGskWeldNormal(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpGskCache& cache,
                     const hkVector4& position, hkVector4& normalInOut)
{
    return hkpGskWeldNormal(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), cache, position,
                            normalInOut);
}

int hkpGskWeldNormal(const hkpCdBody& bodyA, const hkTransform& transformA, const hkpCdBody& bodyB,
                     const hkTransform& transformB, const hkpGskCache& cache, const hkVector4& position,
                     hkVector4& normalInOut)
{
    if (bodyB.getShape()->getType() != HK_SHAPE_TRIANGLE)
        return hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
    hkpVertexId ids[4];
    hkUint8 numIds = cache.m_dimB;
    for (int i = 0; i < numIds && i < 4; ++i) ids[i] = cache.m_vertices[cache.m_dimA + i];
    hkVector4 welded = normalInOut;
    hkVector4 at = position;
    const int result = convexOf(&bodyB)->weldContactPoint(ids, numIds, at, &transformB, convexOf(&bodyA),
                                                          &transformA, welded);
    if (result == hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED) normalInOut = welded;
    return result;
}

void hkpGskManifold::processWithTim(const hkpGskAgentContext& c, hkpGskCache& cache, hkpGskManifold& manifold,
                                    hkVector4& separatingNormal, hkpProcessCollisionOutput& output)
{
    cache.m_flags = hkUint8(cache.m_flags & ~HK_GSK_CACHE_FLAG_WELDED);
    hkpGsk::GetClosestPointInput query;
    query.m_aTb = c.m_aTb;
    query.m_transformA = &c.m_bodyA->getTransform();
    query.m_shapeA = convexOf(c.m_bodyA);
    query.m_shapeB = convexOf(c.m_bodyB);
    query.m_tolerance = c.m_input->m_tolerance;
    hkVector4 normal, position;
    const int status = hkpGsk::getClosestPointsAndManifold(query, cache, normal, position);
    separatingNormal = normal;
    if (status != 0)
    {
        if (manifold.m_numContactPoints) manifold.cleanup(*c.m_contactMgr, *output.m_constraintOwner);
        return;
    }
    // A triangle welds the point's normal against its neighbours (the stored points are refreshed with
    // the welded normal too) or rejects the point: A would be pushed into the mesh, so the pair keeps no
    // point this step.
    const hkVector4 queryNormal = normal;
    const bool overTriangle = c.m_bodyB->getShape()->getType() == HK_SHAPE_TRIANGLE;
    const int weld = overTriangle ? hkpGskWeldNormal(*c.m_bodyA, *c.m_bodyB, cache, position, normal)
                                  : int(hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED);
    if (weld == hkpConvexShape::WELD_RESULT_REJECT_CONTACT_POINT)
    {
        if (manifold.m_numContactPoints) manifold.cleanup(*c.m_contactMgr, *output.m_constraintOwner);
        return;
    }
    if (weld == hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED)
    {
        cache.m_flags = hkUint8(cache.m_flags | HK_GSK_CACHE_FLAG_WELDED);
        placeAlongWeldedNormal(queryNormal, convexOf(c.m_bodyA)->getRadius(), normal, position);
    }

    // A point on a cap of a side's capsule is no contact of the cylinder: the stored points are refreshed
    // (those on a cap leave) and no point is made. (Left at the edge of a triangle a rolling cylinder had
    // left, such a point leaned the contact's normal, and the friction about that normal turned the
    // cylinder.) Nor is an edge of a triangle without welding information met along the floor by a body
    // lying on its plane (onFlatNeighbour): the stored points are refreshed along the face normal.
    const bool unwelded = weld == hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
    const bool flatEdge = overTriangle && unwelded &&
                          onFlatNeighbour(*c.m_bodyA, *c.m_bodyB, cache, c.m_input->m_tolerance, normal);
    if (flatEdge || queryOnSideCap(c, cache, normal))
    {
        if (manifold.findPoint(cache))
        {
            const hkpContactPointId id = manifold.getContactPoints()[0].m_id;
            if (id != HK_INVALID_CONTACT_POINT)
                c.m_contactMgr->removeContactPoint(id, *output.m_constraintOwner);
            manifold.removePoint(0);
        }
        hkpGskRefreshManifold(c, manifold, normal, output);
        return;
    }

    const bool found = manifold.findPoint(cache);
    hkpProcessCdPoint* firstWritten = output.m_firstFreeContactPoint;
    const bool cylinder = c.hasCylinder();
    const bool welded = weld == hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED;
    const int firstOther = found ? 1 : 0;
    if (manifold.m_numContactPoints > firstOther)
    {
        hkpGskManifoldUpdateInput in;
        fillUpdateInput(c, manifold, normal, in);
        // Overlapping cores: the query's depth bounds every contact along its normal. A welded normal is
        // not that normal, and its points are measured against the face it was turned to.
        const hkReal coreDistance = normal(3) + in.m_radiusA + in.m_radiusB;
        if (coreDistance < 0.0f && weld != hkpConvexShape::WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED)
            in.m_minDistance = normal(3) - kPenetrationSlack * c.m_input->m_tolerance;
        manifold.updateManifold(in, firstOther, output, *c.m_contactMgr);
        if (cylinder)
            measureCylinderRecords(c, manifold, normal, firstOther, firstWritten,
                                   output.m_firstFreeContactPoint, welded);
    }
    if (!output.hasRoom()) return;

    hkpProcessCdPoint& next = output.getNextContactPoint();
    next.m_contact.set(position, normal, normal(3));
    if (cylinder) measureCylinderContact(c, cache, welded, next.m_contact);
    if (found)
    {
        next.m_contactPointId = manifold.getContactPoints()[0].m_id;
        if (next.m_contactPointId != HK_INVALID_CONTACT_POINT) output.advance();
        if (!c.m_settled) completeFaceContact(c, manifold, normal, firstWritten, output);
        return;
    }
    if (c.m_noNewPoints) return;
    if (!(normal(3) < createDistanceOf(c, cache, normal, cylinder)))
    {
        // The query's point waits until the shapes sink in; a face over the triangle takes its corners.
        completeFaceContact(c, manifold, normal, firstWritten, output);
        return;
    }
    // A full manifold picks a point to drop among the four refreshed output entries and the new one.
    if (manifold.m_numContactPoints == hkpGskManifold::MAX_POINTS &&
        output.m_firstFreeContactPoint - firstWritten != hkpGskManifold::MAX_POINTS)
        return;
    // Under a weld-conflict pass the point waits in the output's buffer for the pass to decide on it.
    // A point that waits holds room in the manager until the pass settles it (a point on the triangle's
    // face, or one that replaces a point of a full manifold, is added at once).
    hkpPotentialContactBuffer* potential = c.m_header ? output.m_potentialContacts : nullptr;
    const bool allowPotential = potential && potential->hasRoom() && cache.m_dimB != 3 &&
                                manifold.m_numContactPoints < hkpGskManifold::MAX_POINTS &&
                                c.m_contactMgr->reserveContactPoints(1) == HK_SUCCESS;
    next.m_contactPointId = HK_INVALID_CONTACT_POINT;
    const int result = manifold.addPoint(*c.m_bodyA, *c.m_bodyB, *c.m_input, output, cache, next.m_contact,
                                         firstWritten, *c.m_contactMgr, allowPotential);
    bool recorded = false;
    if (result == hkpGskManifold::ADD_APPENDED)
    {
        next.m_contactPointId = manifold.getContactPoints()[0].m_id;
        output.advance();
        if (next.m_contactPointId == HK_INVALID_CONTACT_POINT)
            recorded = potential->add(&next, c.m_header, c.m_data);
    }
    else if (result == hkpGskManifold::ADD_REFUSED)
    {
        output.abortContactPoint();
        if (allowPotential) c.m_contactMgr->reserveContactPoints(-1);
        return;
    }
    if (allowPotential && !recorded) c.m_contactMgr->reserveContactPoints(-1);
    completeFaceContact(c, manifold, normal, firstWritten, output);
}

/*
 * Keeps the contact points of one shape pair, each stored as a feature (a few vertices per shape)
 * that refers into a vertex id table shared by all points. An update runs getVertices, which turns
 * the table into positions in A's space, then updateManifold, which re-evaluates the stored
 * features and drops the ones that fail. The table must not change between those two calls, since
 * references index both the ids and the positions. findPoint and addPoint bring in the feature of
 * a closest-point cache and leave it in slot 0. Edits that change the table spell the ids out with
 * decode, alter that copy and rebuild through encode.
 */
#include "physics/dispatch/kernels/hkpGskManifold.h"

#include <cstring>

#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
// Scales a squared distance, so a stored point must be about 2.5 percent farther in plain distance
// (square root of 1.05) to beat the new point.
constexpr hkReal kSecondPointShare = 1.0499999523162842f;
constexpr hkReal kDeepNeighbourFactor = 526.0f;
constexpr hkReal kDepthRatioStart = 0.030461745f;
constexpr hkReal kDepthEpsilon = 1e-9f;

// A reference holds the table index in its high four bits, so indices 0 to 15 can be expressed:
// index 5 is stored as 80 and read back as 5.
HK_FORCE_INLINE int refToIndex(hkUint8 ref)
{
    return ref >> 4;
}
HK_FORCE_INLINE hkUint8 indexToRef(int index)
{
    return hkUint8(index << 4);
}

// A point with its ids spelled out, for edits that rebuild the table.
struct DecodedPoint
{
    hkUint8 m_dimA;
    hkUint8 m_dimB;
    hkpContactPointId m_id;
    hkpVertexId m_ids[4];
};

// Holds ids by value instead of by table index, so points can be moved, dropped or replaced
// without keeping references in step. The old table, A's ids first and then B's, is kept because
// encode preserves its order.
struct Decoded
{
    int m_numPoints;
    DecodedPoint m_points[hkpGskManifold::MAX_POINTS + 1];
    int m_numOldA;
    int m_numOldB;
    hkpVertexId m_oldIds[hkpGskManifold::MAX_IDS];
};

// Copies points and table out of the manifold, which is left untouched. Entries of m_ids past a
// point's dimA + dimB stay unset, and a point with both dims 0 has none.
void decode(const hkpGskManifold& m, Decoded& d)
{
    d.m_numPoints = m.m_numContactPoints;
    d.m_numOldA = m.m_numVertexIdsA;
    d.m_numOldB = m.m_numVertexIdsB;
    const hkpVertexId* ids = m.getVertexIds();
    for (int i = 0; i < d.m_numOldA + d.m_numOldB; ++i) d.m_oldIds[i] = ids[i];
    for (int i = 0; i < d.m_numPoints; ++i)
    {
        const hkpGskManifold::ContactPoint& p = m.getContactPoints()[i];
        DecodedPoint& q = d.m_points[i];
        q.m_dimA = p.m_dimA;
        q.m_dimB = p.m_dimB;
        q.m_id = p.m_id;
        for (int k = 0; k < p.m_dimA + p.m_dimB && k < 4; ++k)
            q.m_ids[k] = ids[refToIndex(p.m_vertexRefs[k])];
    }
}

// Writes the points back with a table of the referenced ids: the old table's order first, new ids
// appended in point order. Answers false (manifold unchanged) when the ids would not fit.
bool encode(hkpGskManifold& m, const Decoded& d)
{
    // The two sides are collected apart because ids are per shape: id 7 on A and id 7 on B are
    // different vertices and need separate entries.
    hkpVertexId tableA[hkpGskManifold::MAX_IDS], tableB[hkpGskManifold::MAX_IDS];
    int nA = 0, nB = 0;
    auto referenced = [&](hkpVertexId id, bool sideA)
    {
        for (int i = 0; i < d.m_numPoints; ++i)
        {
            const DecodedPoint& p = d.m_points[i];
            // A point lists A's ids first, then B's, so B's range starts at dimA.
            const int from = sideA ? 0 : p.m_dimA;
            const int to = sideA ? p.m_dimA : p.m_dimA + p.m_dimB;
            for (int k = from; k < to; ++k)
                if (p.m_ids[k] == id) return true;
        }
        return false;
    };
    auto addUnique = [](hkpVertexId* table, int& n, hkpVertexId id)
    {
        for (int i = 0; i < n; ++i)
            if (table[i] == id) return true;
        if (n >= hkpGskManifold::MAX_IDS) return false;
        table[n++] = id;
        return true;
    };
    // Ids no longer used by a point fall out here. With A {5, 9} and B {2}, dropping the only
    // point that uses 9 leaves A {5} and B {2}, and references to 2 change from index 2 to index
    // 1.
    for (int i = 0; i < d.m_numOldA; ++i)
        if (referenced(d.m_oldIds[i], true)) addUnique(tableA, nA, d.m_oldIds[i]);
    for (int i = 0; i < d.m_numOldB; ++i)
        if (referenced(d.m_oldIds[d.m_numOldA + i], false))
            addUnique(tableB, nB, d.m_oldIds[d.m_numOldA + i]);
    for (int i = 0; i < d.m_numPoints; ++i)
    {
        const DecodedPoint& p = d.m_points[i];
        for (int k = 0; k < p.m_dimA; ++k)
            if (!addUnique(tableA, nA, p.m_ids[k])) return false;
        for (int k = p.m_dimA; k < p.m_dimA + p.m_dimB; ++k)
            if (!addUnique(tableB, nB, p.m_ids[k])) return false;
    }
    // Each side was capped alone, so the sum needs its own check. It stands before the first write
    // to the manifold, which is what keeps a refused encode free of side effects.
    if (nA + nB > hkpGskManifold::MAX_IDS || d.m_numPoints > hkpGskManifold::MAX_POINTS) return false;
    m.m_numContactPoints = hkUint8(d.m_numPoints);
    m.m_numVertexIdsA = hkUint8(nA);
    m.m_numVertexIdsB = hkUint8(nB);
    hkpVertexId* ids = m.getVertexIds();
    for (int i = 0; i < nA; ++i) ids[i] = tableA[i];
    for (int i = 0; i < nB; ++i) ids[nA + i] = tableB[i];
    for (int i = 0; i < d.m_numPoints; ++i)
    {
        const DecodedPoint& p = d.m_points[i];
        hkpGskManifold::ContactPoint& q = m.getContactPoints()[i];
        q.m_dimA = p.m_dimA;
        q.m_dimB = p.m_dimB;
        q.m_id = p.m_id;
        // Unused references become 0 rather than keeping leftovers from the point that held this
        // slot before.
        std::memset(q.m_vertexRefs, 0, sizeof(q.m_vertexRefs));
        for (int k = 0; k < p.m_dimA; ++k)
            for (int j = 0; j < nA; ++j)
                if (tableA[j] == p.m_ids[k]) q.m_vertexRefs[k] = indexToRef(j);
        // B's ids follow A's in the joint table, hence the offset nA.
        for (int k = p.m_dimA; k < p.m_dimA + p.m_dimB; ++k)
            for (int j = 0; j < nB; ++j)
                if (tableB[j] == p.m_ids[k]) q.m_vertexRefs[k] = indexToRef(nA + j);
    }
    return true;
}

// The least cosine between a stored face feature's plane normal and the pair's normal.
const hkReal kMinFaceAgreement = 0.7f;

// Evaluates a stored feature against the current vertices by its (dimA, dimB): false when it no longer
// gives a contact (zombies and other pairs never do), else the point on A's feature, the separation (A's
// point minus B's) and the normal (the triangle's for a vertex-triangle feature).
HK_FORCE_INLINE bool evaluateFeature(const hkpGskManifold::ContactPoint& point,
                                     const hkpGskManifoldUpdateInput& in, hkVector4& pointOut,
                                     hkVector4& separationOut, hkVector4& normalOut)
{
    const hkVector4* v = in.m_vertices;
    const hkUint8* refs = point.m_vertexRefs;
    normalOut = in.m_normal;
    // Packs both dims into one case value. B's dim stays below 8, so no two pairs collide: 2 on A
    // with 1 on B gives 17, 1 on A with 2 on B gives 10.
    switch (point.m_dimA * 8 + point.m_dimB)
    {
        case 1 * 8 + 1:
        {
            const hkVector4& a = v[refToIndex(refs[0])];
            const hkVector4& b = v[refToIndex(refs[1])];
            // Without this limit two vertices that slid apart sideways would still pass, as the
            // caller measures only along the normal.
            if (a.distanceToSquared3(b) > in.m_vertexVertexToleranceSquared) return false;
            pointOut = a;
            separationOut.setSub4(a, b);
            return true;
        }
        case 1 * 8 + 2:
        case 2 * 8 + 1:
        {
            const bool vertexOnA = point.m_dimA == 1;
            const hkVector4& p = v[refToIndex(refs[vertexOnA ? 0 : 2])];
            const hkVector4& e0 = v[refToIndex(refs[vertexOnA ? 1 : 0])];
            const hkVector4& e1 = v[refToIndex(refs[vertexOnA ? 2 : 1])];
            hkVector4 d, r0, r1;
            d.setSub4(e1, e0);
            r0.setSub4(p, e0);
            r1.setSub4(p, e1);
            // t0 and t1 are the projections measured from either end, and both must be
            // non-negative for p to lie beside the edge. Edge (0,0,0) to (2,0,0) with p =
            // (0.5,1,0) gives t0 = 1, t1 = 3 and dd = 4, so q lies at a quarter, (0.5,0,0).
            const hkReal t0 = d.dot3(r0), t1 = -d.dot3(r1);
            if (t0 < 0.0f || t1 < 0.0f) return false;
            const hkReal dd = d.lengthSquared3();
            hkVector4 q;
            // A zero-length edge passes the test above with t0 = t1 = 0; q is then e0 and the
            // division is avoided.
            q.setAddMul4(e0, d, dd > 0.0f ? t0 / dd : 0.0f);
            if (vertexOnA)
            {
                pointOut = p;
                separationOut.setSub4(p, q);
            }
            else
            {
                pointOut = q;
                separationOut.setSub4(q, p);
            }
            return true;
        }
        case 1 * 8 + 3:
        case 3 * 8 + 1:
        {
            const bool triangleOnB = point.m_dimB == 3;
            const hkVector4& p = v[refToIndex(refs[triangleOnB ? 0 : 3])];
            const hkVector4& t0 = v[refToIndex(refs[triangleOnB ? 1 : 0])];
            const hkVector4& t1 = v[refToIndex(refs[triangleOnB ? 2 : 1])];
            const hkVector4& t2 = v[refToIndex(refs[triangleOnB ? 3 : 2])];
            hkVector4 e[3], n;
            e[0].setSub4(t1, t0);
            e[1].setSub4(t2, t1);
            e[2].setSub4(t0, t2);
            n.setCross(e[0], e[1]);
            n.zeroW();
            // A triangle collapsed to a line or point has no normal, and normalizing it would
            // divide by zero.
            if (n.lengthSquared3() <= 0.0f) return false;
            const hkVector4* corners[3] = {&t0, &t1, &t2};
            for (int i = 0; i < 3; ++i)
            {
                hkVector4 rel, c;
                rel.setSub4(p, *corners[i]);
                c.setCross(e[i], rel);
                // The vertex must project inside the triangle: the cross product with each edge
                // has to point along n. A projection exactly on an edge gives 0 and still counts
                // as inside.
                if (c.dot3(n) < 0.0f) return false;
            }
            n.normalize3();
            // The sign depends only on the winding of the corners, so its size is what gets
            // tested; 0.7 allows a tilt of about 45.6 degrees.
            const hkReal agreement = n.dot3(in.m_normal);
            // A face standing far off the pair's normal no longer holds the contact: a mesh vertex that
            // a sliding box's leading face met while the box sat a hair deep was stored against that face,
            // and refreshed along it the floor would push back on the box like a wall.
            if (hkMath::fabs(agreement) < kMinFaceAgreement) return false;
            // The pair's normal points from B to A. Turning the face normal the same way keeps the
            // sign of the caller's distance right whatever the winding.
            if (agreement < 0.0f) n.setNeg4(n);
            normalOut = n;
            if (triangleOnB)
            {
                pointOut = p;
                // Any corner would do: the caller uses only the part of the separation along n,
                // and that is the same from every point of the triangle's plane.
                separationOut.setSub4(p, t0);
            }
            else
            {
                hkVector4 rel;
                rel.setSub4(p, t0);
                // The point must lie on A, here the triangle, so B's vertex is projected onto its
                // plane.
                pointOut.setAddMul4(p, n, -n.dot3(rel));
                separationOut.setSub4(t0, p);
            }
            return true;
        }
        case 2 * 8 + 2:
        {
            const hkVector4& a0 = v[refToIndex(refs[0])];
            const hkVector4& a1 = v[refToIndex(refs[1])];
            const hkVector4& b0 = v[refToIndex(refs[2])];
            const hkVector4& b1 = v[refToIndex(refs[3])];
            hkVector4 dA, dB;
            dA.setSub4(a1, a0);
            dB.setSub4(b1, b0);
            hkpSegmentSegmentResult r;
            // Clamp bits mean that a closest point sits at the end of an edge, where the contact
            // belongs to a vertex feature and no longer to this edge pair.
            if (hkpGsk::closestPointSegmentSegment(a0, dA, b0, dB, r) != 0) return false;
            pointOut = r.m_closestPointA;
            separationOut = r.m_closestAminusB;
            return true;
        }
        default:
            return false;
    }
}
} // namespace

// Gives the contacts back before init() forgets their ids. Points stored without a contact carry
// the invalid id and have nothing to give back.
void hkpGskManifold::cleanup(hkpContactMgr& contactMgr, hkpConstraintOwner& constraintOwner)
{
    for (int i = 0; i < m_numContactPoints; ++i)
    {
        const hkpContactPointId id = getContactPoints()[i].m_id;
        if (id != HK_INVALID_CONTACT_POINT) contactMgr.removeContactPoint(id, constraintOwner);
    }
    init();
}

// Fills the gap with the last point, so the order of points changes. The contact manager is not
// told: a contact held by the point has to be released by the caller.
void hkpGskManifold::removePoint(int index)
{
    Decoded d;
    decode(*this, d);
    d.m_points[index] = d.m_points[d.m_numPoints - 1];
    --d.m_numPoints;
    encode(*this, d);
}

// A round trip without edits: encode writes only ids that some point still references, so this
// purges the rest and renumbers the references.
void hkpGskManifold::removePointData()
{
    Decoded d;
    decode(*this, d);
    encode(*this, d);
}

// On an exact match swaps the point into slot 0 and answers true. Otherwise it may turn one stored
// point into a zombie, namely one that has the same single vertex on the same side as the cache,
// because the new feature takes that vertex over.
bool hkpGskManifold::findPoint(const hkpGskCache& cache)
{
    const int numIds = cache.m_dimA + cache.m_dimB;
    const hkpVertexId* ids = getVertexIds();
    for (int i = 0; i < m_numContactPoints; ++i)
    {
        ContactPoint& p = getContactPoints()[i];
        if (p.m_dimA != cache.m_dimA || p.m_dimB != cache.m_dimB) continue;
        bool same = true;
        // Ids are compared position by position, so the match relies on both sides using the order
        // that hkpGsk::getClosestFeature writes.
        for (int k = 0; k < numIds && same; ++k)
            same = ids[refToIndex(p.m_vertexRefs[k])] == cache.m_vertices[k];
        if (!same) continue;
        if (i != 0)
        {
            const ContactPoint t = getContactPoints()[0];
            getContactPoints()[0] = p;
            getContactPoints()[i] = t;
        }
        return true;
    }
    if (cache.m_dimA == 1 || cache.m_dimB == 1)
        for (int i = 0; i < m_numContactPoints; ++i)
        {
            ContactPoint& p = getContactPoints()[i];
            // For example, a cache with vertex 7 of A against a triangle retires a stored point
            // with vertex 7 of A against an edge. At most one point is retired per call.
            const bool sharesA = cache.m_dimA == 1 && p.m_dimA == 1 &&
                                 ids[refToIndex(p.m_vertexRefs[0])] == cache.m_vertices[0];
            const bool sharesB = cache.m_dimB == 1 && p.m_dimB == 1 &&
                                 ids[refToIndex(p.m_vertexRefs[p.m_dimA])] == cache.m_vertices[cache.m_dimA];
            if (sharesA || sharesB)
            {
                // A zombie keeps its contact until the next update; its ids leave the table now.
                p.m_dimA = p.m_dimB = 0;
                // Dims of 0 make evaluateFeature fail, so an update that reaches the point
                // releases its contact. Until then it still occupies a slot.
                removePointData();
                break;
            }
        }
    return false;
}

// Chooses which of five points to give up: c[0] to c[3] are the stored ones in slot order, c[4] is
// the new one, and an answer of 4 rejects the new point. It keeps a spread-out set of four, then
// lets a clearly deeper new point in after all.
int hkpGskManifold::selectPointToDrop(const hkpProcessCdPoint* c)
{
    const hkVector4& newPos = c[4].m_contact.getPosition();
    hkReal distNew[4];
    int first = 0, nearest = 0;
    for (int i = 0; i < 4; ++i)
    {
        distNew[i] = newPos.distanceToSquared3(c[i].m_contact.getPosition());
        if (distNew[i] > distNew[first]) first = i;
        if (distNew[i] < distNew[nearest]) nearest = i;
    }
    const hkVector4& firstPos = c[first].m_contact.getPosition();
    // Second: the new point, unless a stored point lies clearly farther from the first.
    int second = 4;
    // For stored corners (0,0), (1,0), (1,1), (0,1) and a new point (0.5,0.5), first is corner 0
    // and this starts at 1.05 * 0.5 = 0.525. Corner 2 wins with 2, corners 1 and 3 complete the
    // set, and the new point is left over.
    hkReal secondDist = kSecondPointShare * distNew[first];
    for (int i = 0; i < 4; ++i)
    {
        if (i == first) continue;
        const hkReal d = firstPos.distanceToSquared3(c[i].m_contact.getPosition());
        if (d > secondDist)
        {
            secondDist = d;
            second = i;
        }
    }
    hkVector4 axis;
    axis.setSub4(c[second].m_contact.getPosition(), firstPos);
    // Third is the point that spans the largest triangle with the first two. The strict comparison
    // with 0 leaves it at -1 when no point lies off their line, which includes coinciding points.
    int third = -1;
    hkReal bestArea = 0.0f;
    for (int i = 0; i < 5; ++i)
    {
        if (i == first || i == second) continue;
        hkVector4 rel, cr;
        rel.setSub4(c[i].m_contact.getPosition(), firstPos);
        cr.setCross(rel, axis);
        const hkReal area = cr.lengthSquared3();
        if (area > bestArea)
        {
            bestArea = area;
            third = i;
        }
    }
    int dropped = -1;
    if (third < 0)
    {
        // All in a line: keep the two ends, drop the first remaining one.
        for (int i = 0; i < 5 && dropped < 0; ++i)
            if (i != first && i != second) dropped = i;
        return dropped == 4 || dropped < 0 ? 4 : dropped;
    }
    int fourth = -1;
    hkReal bestFar = -1.0f;
    const hkVector4& thirdPos = c[third].m_contact.getPosition();
    for (int i = 0; i < 5; ++i)
    {
        if (i == first || i == second || i == third) continue;
        const hkReal d = thirdPos.distanceToSquared3(c[i].m_contact.getPosition());
        if (d > bestFar)
        {
            bestFar = d;
            fourth = i;
        }
    }
    for (int i = 0; i < 5; ++i)
        if (i != first && i != second && i != third && i != fourth) dropped = i;
    if (dropped == 4)
    {
        const hkReal newDistance = c[4].m_contact.getDistance();
        // Spread alone would refuse a deep point amid four shallow ones. It gets a second chance
        // if it is deeper than its nearest neighbour and near enough for that depth: deeper by
        // 0.01, it must lie within about 0.23 (0.01 times the root of 526).
        const hkReal delta = newDistance - c[nearest].m_contact.getDistance();
        if (delta < 0.0f && distNew[nearest] < kDeepNeighbourFactor * delta * delta)
        {
            hkReal ratio = kDepthRatioStart;
            dropped = 4;
            for (int i = 0; i < 4; ++i)
            {
                const hkReal change = c[i].m_contact.getDistance() - newDistance;
                const hkReal e = change * change + kDepthEpsilon;
                // Picks the stored point with the largest squared depth change per squared
                // distance. In the square above, distNew is 0.5 and the left side 0.0152: a new
                // point deeper by 0.1 gives e = 0.01 and stays out, one deeper by 0.2 gives 0.04
                // and replaces corner 0.
                if (distNew[i] * ratio < e)
                {
                    dropped = i;
                    // The epsilon keeps the division defined when the new point coincides with a
                    // stored one.
                    ratio = e / (distNew[i] + kDepthEpsilon);
                }
            }
        }
    }
    return dropped;
}

// Stores the cache's feature as point 0. A full manifold needs all five candidates, with the first
// four in the order of the stored points, because the chosen index is applied to both arrays.
int hkpGskManifold::addPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                             const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output,
                             const hkpGskCache& cache, hkContactPoint& contactPoint,
                             hkpProcessCdPoint* candidates, hkpContactMgr& contactMgr, bool allowPotential)
{
    Decoded d;
    decode(*this, d);
    DecodedPoint added;
    added.m_dimA = cache.m_dimA;
    added.m_dimB = cache.m_dimB;
    for (int k = 0; k < 4; ++k) added.m_ids[k] = k < cache.m_dimA + cache.m_dimB ? cache.m_vertices[k] : 0;
    int result;
    if (d.m_numPoints >= MAX_POINTS)
    {
        const int k = selectPointToDrop(candidates);
        // Leaves before any change, so manifold, candidates and contact manager stay as they were.
        if (k == 4) return ADD_NOT_ADDED;
        if (d.m_points[k].m_id != HK_INVALID_CONTACT_POINT)
            contactMgr.removeContactPoint(d.m_points[k].m_id, *output.m_constraintOwner);
        // Old point 0 takes the freed slot (point 1 when slot 0 itself was freed), so slot 0 is free.
        if (k != 0) d.m_points[k] = d.m_points[0];
        const hkpContactPointId id =
            contactMgr.addContactPoint(bodyA, bodyB, input, output, &cache, contactPoint);
        if (id == HK_INVALID_CONTACT_POINT)
        {
            // The old contact is already gone, so a refusal leaves three points. Slot 0 is filled
            // from slot 3; if slot 3 was the freed one it holds old point 0, which thereby returns
            // to its place.
            d.m_points[0] = d.m_points[3];
            d.m_numPoints = 3;
            encode(*this, d);
            // Closes the gap the same way, so the first three candidates are the ones kept.
            candidates[k] = candidates[3];
            return ADD_REFUSED;
        }
        added.m_id = id;
        candidates[k].m_contact = contactPoint;
        candidates[k].m_contactPointId = id;
        // This is the slot in candidates; in the manifold itself the new point goes to slot 0.
        result = k;
    }
    else
    {
        hkpContactPointId id = HK_INVALID_CONTACT_POINT;
        // A potential point is stored with the invalid id and no contact is requested. Features
        // with a triangle on B get their contact at once even when potential points are allowed.
        if (!(allowPotential && cache.m_dimB != 3))
        {
            id = contactMgr.addContactPoint(bodyA, bodyB, input, output, &cache, contactPoint);
            if (id == HK_INVALID_CONTACT_POINT) return ADD_NOT_ADDED;
        }
        added.m_id = id;
        // Old point 0 moves to the end to free slot 0. In an empty manifold this copies the slot
        // onto itself.
        d.m_points[d.m_numPoints] = d.m_points[0];
        ++d.m_numPoints;
        result = ADD_APPENDED;
    }
    d.m_points[0] = added;
    if (!encode(*this, d))
    {
        // Cannot happen for features of at most four ids; keep the manifold consistent regardless.
        if (added.m_id != HK_INVALID_CONTACT_POINT)
            contactMgr.removeContactPoint(added.m_id, *output.m_constraintOwner);
        d.m_points[0] = d.m_points[d.m_numPoints - 1];
        --d.m_numPoints;
        encode(*this, d);
        return ADD_NOT_ADDED;
    }
    return result;
}

// Writes a contact to output for each point from firstIndex on that still holds, and removes the
// others along with their contacts. Points before firstIndex are neither tested nor written, which
// lets a caller skip a point that findPoint or addPoint just put in slot 0.
void hkpGskManifold::updateManifold(const hkpGskManifoldUpdateInput& input, int firstIndex,
                                    hkpProcessCollisionOutput& output, hkpContactMgr& contactMgr)
{
    // The ids are spelled out at the first point removed (the points are as they were until then), for
    // the table's rebuild; most updates keep every point.
    Decoded d;
    const hkReal sumRadii = input.m_radiusA + input.m_radiusB;
    ContactPoint* points = getContactPoints();
    int n = m_numContactPoints;
    bool removed = false;
    for (int i = firstIndex; i < n;)
    {
        hkVector4 p, s, normal;
        bool keep = evaluateFeature(points[i], input, p, s, normal);
        hkReal distance = 0.0f, coreDistance = 0.0f;
        if (keep)
        {
            coreDistance = normal.dot3(s);
            distance = coreDistance - sumRadii;
            // Distance is between surfaces, and the range includes the minimum but not the
            // maximum. A point is also removed when the output has no room left for it.
            keep = distance < input.m_maxDistance && distance >= input.m_minDistance && output.hasRoom() &&
                   !input.m_sideCaps.holds(points[i].m_dimA, points[i].m_dimB, normal);
        }
        if (keep)
        {
            hkpProcessCdPoint& out = output.getNextContactPoint();
            hkVector4 position;
            // Moves from A's core back along the normal to B's core and then out by B's radius,
            // onto B's surface. With both radii 0.05 and a core distance of 0.12, the surface
            // distance is 0.02 and the shift is -0.07.
            position.setAddMul4(p, normal, input.m_radiusB - coreDistance);
            position.zeroW();
            out.m_contact.set(position, normal, distance);
            out.m_contactPointId = points[i].m_id;
            output.advance();
            ++i;
            continue;
        }
        if (!removed) decode(*this, d);
        if (points[i].m_id != HK_INVALID_CONTACT_POINT)
            contactMgr.removeContactPoint(points[i].m_id, *output.m_constraintOwner);
        // Both arrays get the same move, so they stay in step. References in the live points
        // remain valid for the rest of the loop because the table is rebuilt only after it; i
        // stays put so that the moved point is tested next.
        d.m_points[i] = d.m_points[n - 1];
        points[i] = points[n - 1];
        --n;
        removed = true;
    }
    if (removed)
    {
        d.m_numPoints = n;
        encode(*this, d);
    }
}

// Fills m_vertices in table order, A's first, so that a point's reference indexes it directly.
// Call it again after any edit that rebuilds the table.
void hkpGskManifold::getVertices(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                 const hkTransform& aTb, hkpGskManifoldUpdateInput& input) const
{
    const hkpVertexId* ids = getVertexIds();
    hkpCdVertex* out = static_cast<hkpCdVertex*>(&input.m_vertices[0]);
    if (m_numVertexIdsA) shapeA->convertVertexIdsToVertices(ids, m_numVertexIdsA, out);
    if (m_numVertexIdsB)
    {
        shapeB->convertVertexIdsToVertices(ids + m_numVertexIdsA, m_numVertexIdsB, out + m_numVertexIdsA);
        // B's shape answers in its own space, while the features are measured in A's. The
        // conversion is done in place, as out and m_vertices are the same memory.
        for (int i = m_numVertexIdsA; i < getNumIds(); ++i)
            input.m_vertices[i].setTransformedPos(aTb, out[i]);
    }
}

// Out-of-line forms of the update table's evaluations, 0 when the feature gives a contact, else 1: each
// reads the point's references as its own feature's.

namespace
{
// Works on a copy with the dims overwritten, so the caller's point is unchanged and its own dims
// are ignored. The references are taken as they stand and must already be laid out for the
// requested feature.
HK_FORCE_INLINE int evaluateAs(int dimA, int dimB, const hkpGskManifold::ContactPoint& point,
                               const hkpGskManifoldUpdateInput& input, hkpGskManifold::EvaluatedPoint& out)
{
    hkpGskManifold::ContactPoint asFeature = point;
    asFeature.m_dimA = hkUint8(dimA);
    asFeature.m_dimB = hkUint8(dimB);
    return evaluateFeature(asFeature, input, out.m_point, out.m_separation, out.m_normal) ? 0 : 1;
}
} // namespace

int hkpGskManifold::evaluateVertexVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                         EvaluatedPoint& out)
{
    return evaluateAs(1, 1, point, input, out);
}

// Expects the vertex of A in reference 0 and the edge of B in references 1 and 2;
// evaluateEdgeVertex expects the edge in 0 and 1 and the vertex in 2.
int hkpGskManifold::evaluateVertexEdge(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                       EvaluatedPoint& out)
{
    return evaluateAs(1, 2, point, input, out);
}

int hkpGskManifold::evaluateEdgeVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                       EvaluatedPoint& out)
{
    return evaluateAs(2, 1, point, input, out);
}

int hkpGskManifold::evaluateVertexTriangle(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                           EvaluatedPoint& out)
{
    return evaluateAs(1, 3, point, input, out);
}

int hkpGskManifold::evaluateTriangleVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                           EvaluatedPoint& out)
{
    return evaluateAs(3, 1, point, input, out);
}

int hkpGskManifold::evaluateEdgeEdge(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                     EvaluatedPoint& out)
{
    return evaluateAs(2, 2, point, input, out);
}

// Goes by the dims stored in the point, so a zombie answers 1. The output's point and separation
// are meaningful only when the answer is 0.
int hkpGskManifold::evaluatePoint(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                  EvaluatedPoint& out)
{
    return evaluateFeature(point, input, out.m_point, out.m_separation, out.m_normal) ? 0 : 1;
}

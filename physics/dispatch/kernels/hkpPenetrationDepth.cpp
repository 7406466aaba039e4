/*
 * Measures how deeply two convex cores overlap by growing a polytope inside their difference, A
 * minus B, and finding the boundary face nearest the origin. A query completes a simplex of four
 * points, turns it into a tetrahedron, then repeatedly adds the support point along the nearest
 * face's normal until that face no longer moves. The simplex lives in the caller's arrays, which
 * seed the query and receive the final points, while the polytope lives in thread stack memory.
 * Degenerate attempts are repeated from fewer points and then with a slightly shifted transform,
 * and sampled directions answer when all of them fail. The paired query grows two polytopes
 * together to find one push that takes A out of two shapes.
 */
#include "physics/dispatch/kernels/hkpPenetrationDepth.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/shape/hkpCdVertex.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

namespace
{
// Height above a face's plane that a new vertex must exceed before the face counts as visible. The
// same margin keeps the heights of visible and hidden faces apart in Flood.
constexpr hkReal kVisibilityMargin = 1e-7f;
// Compared with a signed square, so its root counts: the origin must project more than 1e-5 beyond
// an edge before extractResult crosses it.
constexpr hkReal kWalkTolerance = 1e-10f;
// The result walk may enter a face only if its distance is at least this share of the starting
// face's: from 0.10 it accepts 0.09 but not 0.08.
constexpr hkReal kWalkDistanceShare = 0.9f;
constexpr int kMaxWalkSteps = 10;
constexpr hkReal kRetryShift = 0.0002f;
constexpr hkReal kPairedTolerance = 0.0001f;
// Below this share of a difference point's length, the origin's offset from a segment of differences is
// rounding and gives no direction.
constexpr hkReal kSegmentNormalShare = 1e-5f;

struct HalfEdge;
struct Face;

struct alignas(16) Vertex
{
    hkVector4 m_point;  // A minus B in A's space
    hkVector4 m_pointA; // A's space, w = id
    hkVector4 m_pointB; // B's space, w = id
    HalfEdge* m_link;   // horizon walk
};

// One side of a face. It runs from m_vertex to m_next's vertex, and m_twin is the same edge on the
// neighbouring face, running the other way. The horizon search and the result walk depend on that
// opposite direction.
struct HalfEdge
{
    Vertex* m_vertex; // start
    HalfEdge* m_next;
    HalfEdge* m_twin;
    Face* m_face;
};

// Marks for a single pass. Outside a pass the live faces are unclassified, and clearMarks restores
// that.
enum FaceState
{
    FACE_UNCLASSIFIED = 0,
    FACE_VISIBLE = 1,
    FACE_HIDDEN = 2,
    FACE_VISITED = 3,
    FACE_INCONSISTENT = 4
};

struct alignas(16) Face
{
    hkVector4 m_normal;
    HalfEdge m_edges[3];
    // Signed offset of the plane from the origin along the outward normal, positive when the
    // origin is on the inner side. HK_REAL_MAX marks a removed face or a slot on the free stack.
    hkReal m_distance;
    int m_state;
};

// Faces, edges and vertices point at each other inside these arrays, so a polytope must stay where
// it was built. Slots below m_numUsed have been handed out at least once, and m_free stacks those
// that can be used again.
struct alignas(16) Polytope
{
    int m_numVertices;
    int m_numFree;
    int m_numUsed;
    Vertex m_vertices[hkpPenetrationDepth::MAX_VERTICES];
    Face* m_free[hkpPenetrationDepth::MAX_FACES];
    Face m_faces[hkpPenetrationDepth::MAX_FACES];
};

// One horizon edge: the new face spans start -> end -> the new vertex and borders twin.
struct HorizonEdge
{
    Vertex* m_start;
    Vertex* m_end;
    HalfEdge* m_twin;
};

struct Solver
{
    // A copy, because the retries shift its translation while the caller's transform must stay as
    // it is.
    hkTransform m_aTb;
    hkReal m_tolerance;
    hkReal m_toleranceSquared;
    const hkpConvexShape* m_shapeA;
    const hkpConvexShape* m_shapeB;
    int m_attempt;
    // The caller's three parallel arrays: entry i of each belongs to the same support point. They
    // need room for four entries, as the simplex grows to that size.
    hkVector4* m_pointsA;
    hkVector4* m_pointsB;
    hkVector4* m_differences;
    int m_numPoints;
    Polytope* m_polytope;
    Face* m_lastFace;

    // The farthest point of A minus B along a direction is A's farthest point along it minus B's
    // farthest point along the opposite. B is asked in its own space, so the direction is rotated
    // in and the answer carried back.
    void getSupport(const hkVector4& direction, Vertex& out) const
    {
        hkpCdVertex a, b;
        m_shapeA->getSupportingVertex(direction, a);
        hkVector4 negDir, dirB;
        negDir.setNeg4(direction);
        dirB.setRotatedInverseDir(m_aTb.getRotation(), negDir);
        m_shapeB->getSupportingVertex(dirB, b);
        hkVector4 bInA;
        bInA.setTransformedPos(m_aTb, b);
        out.m_point.setSub4(a, bInA);
        // The subtraction also ran over w, where both points hold their ids, so A's id is put
        // back.
        out.m_point(3) = a(3);
        out.m_pointA = a;
        out.m_pointB = b;
        out.m_link = nullptr;
    }

    void pushPoint(const Vertex& v)
    {
        m_pointsA[m_numPoints] = v.m_pointA;
        m_pointsB[m_numPoints] = v.m_pointB;
        m_differences[m_numPoints] = v.m_point;
        ++m_numPoints;
    }

    // The direction's support both ways from point p: the one reaching farther.
    hkReal supportEither(const hkVector4& d, const hkVector4& p, Vertex& out) const
    {
        Vertex plus, minus;
        getSupport(d, plus);
        hkVector4 nd;
        nd.setNeg4(d);
        getSupport(nd, minus);
        hkVector4 dp, dm;
        dp.setSub4(plus.m_point, p);
        dm.setSub4(minus.m_point, p);
        // Both reaches are measured from p along their own side, so they compare directly. They
        // are lengths only when d is a unit vector.
        const hkReal ep = d.dot3(dp), em = -d.dot3(dm);
        out = ep >= em ? plus : minus;
        return ep >= em ? ep : em;
    }
};

// Drops the component of smallest size and swaps the other two with one sign changed, which keeps
// the result well away from zero length for a nonzero v. For (0, 1, 0) the first branch gives (0,
// 0, -1).
void calcPerpendicular(const hkVector4& v, hkVector4& out)
{
    const hkReal ax = hkMath::fabs(v(0)), ay = hkMath::fabs(v(1)), az = hkMath::fabs(v(2));
    if (ax <= ay && ax <= az)
        out.set(0.0f, v(2), -v(1));
    else if (ay <= az)
        out.set(v(2), 0.0f, -v(0));
    else
        out.set(v(1), -v(0), 0.0f);
    out.normalize3();
}

typedef hkpPenetrationDepth::Result Result;

// The shapes touch along the segment of points 0 and other, distance 0. The point on A is taken where the
// segment passes nearest the origin: the two A points may lie far apart although their differences do
// not (a sphere's centre on a capsule's axis), and any other share of them is a point off the contact.
// The normal is the perpendicular from the segment's line towards the origin's side when the origin lies
// off that line by well more than rounding, else any perpendicular.
void writeSegmentTouching(const Solver& s, int other, Result& result)
{
    const hkVector4& p0 = s.m_differences[0];
    hkVector4 d;
    d.setSub4(s.m_differences[other], p0);
    d.zeroW();
    const hkReal dd = d.lengthSquared3();
    // The share of the segment at which its line passes nearest the origin. With p0 = (-1, 0, 0)
    // and the other point at (3, 0, 0) it is 4 / 16 = 0.25, so the point on A lies a quarter of
    // the way along.
    const hkReal along = dd > 0.0f ? -p0.dot3(d) / dd : 0.0f;
    const hkReal t = hkMath::min2(hkMath::max2(along, 0.0f), 1.0f);
    hkVector4 offLine;
    // Uses the unclamped share: with the clamped one, an origin beyond an end of the segment would
    // give a direction that is not perpendicular to it.
    offLine.setAddMul4(p0, d, along);
    offLine.zeroW();
    if (dd > 0.0f &&
        offLine.lengthSquared3() > kSegmentNormalShare * kSegmentNormalShare * p0.lengthSquared3())
    {
        // Perpendicular by construction, also where rounding left a share along the segment.
        offLine.addMul4(-offLine.dot3(d) / dd, d);
        result.m_normal = offLine;
        result.m_normal.normalize3();
    }
    else
    {
        // Both points coincide, so the segment has no direction and a fixed one takes its place.
        if (dd <= 0.0f) d.set(0.0f, 1.0f, 0.0f);
        calcPerpendicular(d, result.m_normal);
    }
    result.m_pointOnA.setInterpolate4(s.m_pointsA[0], s.m_pointsA[other], t);
    result.m_pointOnA.zeroW();
    result.m_distance = 0.0f;
}

enum
{
    // Returned through the same int as the RESULT_ codes, so it must differ from each of them.
    // addVertex uses it too, to say that the polytope grew.
    SIMPLEX_READY = -1
};

// Brings the simplex to four points around the origin, or answers that the shapes touch (result written)
// or that the simplex is degenerate.
int completeSimplex(Solver& s, Result& result)
{
    // Points closer than the tolerance to an earlier one add nothing.
    int kept = 0;
    // Compacts the three arrays in place. kept never passes i, so no entry is overwritten before
    // it has been read.
    for (int i = 0; i < s.m_numPoints; ++i)
    {
        bool duplicate = false;
        for (int j = 0; j < kept; ++j)
            duplicate = duplicate ||
                        s.m_differences[i].distanceToSquared3(s.m_differences[j]) <= s.m_toleranceSquared;
        if (duplicate) continue;
        s.m_pointsA[kept] = s.m_pointsA[i];
        s.m_pointsB[kept] = s.m_pointsB[i];
        s.m_differences[kept] = s.m_differences[i];
        ++kept;
    }
    s.m_numPoints = kept;
    // A lone point at the origin gives case 1 no direction to search along, so the simplex starts
    // afresh.
    if (s.m_numPoints == 1 && s.m_differences[0].lengthSquared3() <= s.m_toleranceSquared) s.m_numPoints = 0;

    // Set once case 3 has chosen a fourth point itself. It stops a flat simplex from passing
    // between cases 3 and 4 for ever.
    bool passedThree = false;
    // Each case adds one point and goes round again, so a seed of any size from none to four
    // enters at its own stage.
    for (;;)
    {
        switch (s.m_numPoints)
        {
            case 0:
            {
                hkVector4 dir;
                // Starts from the offset between the two shapes' origins, or from a fixed axis
                // when these coincide.
                dir.setNeg4(s.m_aTb.getTranslation());
                dir.zeroW();
                if (dir.lengthSquared3() <= s.m_toleranceSquared) dir.set(0.0f, 1.0f, 0.0f);
                Vertex v;
                s.getSupport(dir, v);
                s.pushPoint(v);
                // No point of the difference reaches farther along dir than this support does,
                // which is within the tolerance, so the shapes at most touch. The distance written
                // is that small length, not a negative depth.
                if (v.m_point.lengthSquared3() <= s.m_toleranceSquared)
                {
                    dir.normalize3();
                    result.m_normal = dir;
                    result.m_normal(3) = v.m_point.length3();
                    result.m_pointOnA = v.m_pointA;
                    result.m_distance = result.m_normal(3);
                    return hkpPenetrationDepth::RESULT_POLYTOPE;
                }
                break;
            }
            case 1:
            {
                const hkVector4& p0 = s.m_differences[0];
                Vertex plus, minus;
                // Searches along p0 and against it and keeps the support farther from p0, which
                // gives the longest segment to build on.
                s.getSupport(p0, plus);
                hkVector4 np;
                np.setNeg4(p0);
                s.getSupport(np, minus);
                const bool usePlus =
                    plus.m_point.distanceToSquared3(p0) > minus.m_point.distanceToSquared3(p0);
                s.pushPoint(usePlus ? plus : minus);
                break;
            }
            case 2:
            {
                hkVector4 d;
                d.setSub4(s.m_differences[0], s.m_differences[1]);
                d.zeroW();
                if (d.lengthSquared3() > s.m_toleranceSquared)
                {
                    // u and w are two perpendiculars to the segment and to each other. Taking the
                    // one whose support reaches farther avoids a sliver triangle when the
                    // difference is thin in one of them.
                    hkVector4 u, w;
                    calcPerpendicular(d, u);
                    w.setCross(u, d);
                    w.normalize3();
                    Vertex vu, vw;
                    const hkReal eu = s.supportEither(u, s.m_differences[0], vu);
                    const hkReal ew = s.supportEither(w, s.m_differences[0], vw);
                    s.pushPoint(eu >= ew ? vu : vw);
                    break;
                }
                // The Minkowski difference is a segment here: the shapes touch along it.
                writeSegmentTouching(s, 1, result);
                return hkpPenetrationDepth::RESULT_POLYTOPE;
            }
            case 3:
            {
                passedThree = true;
                hkVector4 e0, e1, n;
                e0.setSub4(s.m_differences[0], s.m_differences[1]);
                e1.setSub4(s.m_differences[1], s.m_differences[2]);
                n.setCross(e0, e1);
                n.zeroW();
                if (n.lengthSquared3() <= 0.0f)
                {
                    // Collinear: the shapes touch along the segment of the two points farthest apart.
                    const int far = s.m_differences[0].distanceToSquared3(s.m_differences[1]) >=
                                            s.m_differences[0].distanceToSquared3(s.m_differences[2])
                                        ? 1
                                        : 2;
                    writeSegmentTouching(s, far, result);
                    return hkpPenetrationDepth::RESULT_POLYTOPE;
                }
                n.normalize3();
                Vertex v;
                const hkReal extent = s.supportEither(n, s.m_differences[0], v);
                // Even the farther side of the triangle's plane lies within the tolerance, so the
                // difference is flat and has no volume to expand. This is reported as touching,
                // with distance 0.
                if (extent < s.m_tolerance)
                {
                    hkReal w[3];
                    // Each difference came from one point of A, so the weights that give the
                    // origin's projection on the triangle also give the matching point on A.
                    hkpCollideTriangleUtil::calcBarycentricCoordinates(
                        hkVector4::getZero(), s.m_differences[0], s.m_differences[1], s.m_differences[2], w);
                    result.m_normal = n;
                    result.m_pointOnA.setMul4(w[0], s.m_pointsA[0]);
                    result.m_pointOnA.addMul4(w[1], s.m_pointsA[1]);
                    result.m_pointOnA.addMul4(w[2], s.m_pointsA[2]);
                    result.m_pointOnA.zeroW();
                    result.m_distance = 0.0f;
                    return hkpPenetrationDepth::RESULT_POLYTOPE;
                }
                s.pushPoint(v);
                break;
            }
            default:
            {
                hkVector4 e0, e1, n, h;
                e0.setSub4(s.m_differences[0], s.m_differences[1]);
                e1.setSub4(s.m_differences[1], s.m_differences[2]);
                n.setCross(e0, e1);
                h.setSub4(s.m_differences[3], s.m_differences[0]);
                // hn is the fourth point's height times the length of n, so comparing squares
                // avoids a root and a division. With |n| = 2, height 0.05 and tolerance 0.01, 0.01
                // is compared with 4 x 0.0001 = 0.0004 and the simplex is ready.
                const hkReal hn = n.dot3(h);
                if (hn * hn > n.lengthSquared3() * s.m_toleranceSquared) return SIMPLEX_READY;
                if (passedThree) return hkpPenetrationDepth::RESULT_DEGENERATE;
                // The seeded fourth point lies in the plane of the others. It is dropped once, so
                // that case 3 can look for a better one on both sides.
                s.m_numPoints = 3;
                break;
            }
        }
    }
}

// The normal follows the winding, so a face listed counterclockwise as seen from outside gets an
// outward normal. Answers false for a face without area, whose normal means nothing. Writing
// m_distance also takes a reused slot out of its removed state.
bool setFacePlane(Face& f)
{
    const hkVector4& a = f.m_edges[0].m_vertex->m_point;
    const hkVector4& b = f.m_edges[1].m_vertex->m_point;
    const hkVector4& c = f.m_edges[2].m_vertex->m_point;
    hkVector4 ab, ac, n;
    ab.setSub4(b, a);
    ac.setSub4(c, a);
    n.setCross(ab, ac);
    n.zeroW();
    const hkReal nn = n.lengthSquared3();
    n.normalize3();
    f.m_normal = n;
    f.m_distance = n.dot3(a);
    f.m_state = FACE_UNCLASSIFIED;
    return nn > 0.0f;
}

// Edge i starts at the i-th vertex given, an order that addVertex relies on when it joins new
// faces. The twins are left null for the caller to link.
void setFace(Face& f, Vertex* a, Vertex* b, Vertex* c)
{
    Vertex* v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
    {
        f.m_edges[i].m_vertex = v[i];
        f.m_edges[i].m_next = &f.m_edges[(i + 1) % 3];
        f.m_edges[i].m_twin = nullptr;
        f.m_edges[i].m_face = &f;
    }
}

// Hands out freed slots first, then untouched ones, and null when both have run out. The slot
// keeps its old contents until setFace and setFacePlane fill it.
Face* newFace(Polytope& p)
{
    if (p.m_numFree > 0) return p.m_free[--p.m_numFree];
    if (p.m_numUsed < hkpPenetrationDepth::MAX_FACES) return &p.m_faces[p.m_numUsed++];
    return nullptr;
}

// The starting tetrahedron of the four simplex points, every face turned outwards.
bool buildTetrahedron(Solver& s)
{
    Polytope& p = *s.m_polytope;
    // The memory is raw or holds an earlier attempt, so the counts are set here before any face is
    // taken.
    p.m_numVertices = 4;
    p.m_numFree = 0;
    p.m_numUsed = 0;
    for (int i = 0; i < 4; ++i)
    {
        Vertex& v = p.m_vertices[i];
        v.m_point = s.m_differences[i];
        v.m_pointA = s.m_pointsA[i];
        v.m_pointB = s.m_pointsB[i];
        v.m_link = nullptr;
    }
    Vertex* v = p.m_vertices;
    hkVector4 e1, e2, e3, n;
    e1.setSub4(v[1].m_point, v[0].m_point);
    e2.setSub4(v[2].m_point, v[0].m_point);
    e3.setSub4(v[3].m_point, v[0].m_point);
    n.setCross(e1, e2);
    Vertex* a = &v[0];
    Vertex* b = &v[1];
    Vertex* c = &v[2];
    Vertex* d = &v[3];
    // The first face must look away from the fourth point. With the points at the origin and on
    // the x, y and z axes, n is +z and e3 lies on its side, so b and c swap and the normal becomes
    // -z.
    if (n.dot3(e3) > 0.0f)
    {
        b = &v[2];
        c = &v[1];
    }
    Face* f[4];
    for (int i = 0; i < 4; ++i) f[i] = newFace(p);
    // The windings fit together: every edge shared by two faces runs in opposite directions in
    // them, which the twin search below needs.
    setFace(*f[0], a, b, c);
    setFace(*f[1], a, d, b);
    setFace(*f[2], b, d, c);
    setFace(*f[3], c, d, a);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
        {
            HalfEdge& e = f[i]->m_edges[j];
            for (int k = 0; k < 4 && !e.m_twin; ++k)
                for (int l = 0; l < 3; ++l)
                {
                    HalfEdge& o = f[k]->m_edges[l];
                    if (o.m_vertex == e.m_next->m_vertex && o.m_next->m_vertex == e.m_vertex) e.m_twin = &o;
                }
            if (!e.m_twin) return false;
        }
    bool ok = true;
    // The plane is computed before ok is looked at, so each face gets one even after an earlier
    // face failed.
    for (int i = 0; i < 4; ++i) ok = setFacePlane(*f[i]) && ok;
    return ok;
}

// Compares signed distances, so a face with the origin on its outer side comes first and the
// polytope grows towards an origin it does not yet enclose. Removed faces and free slots hold
// HK_REAL_MAX and cannot win; null means that no face is left.
Face* nearestFace(Polytope& p)
{
    Face* best = nullptr;
    hkReal bestDistance = HK_REAL_MAX;
    for (int i = 0; i < p.m_numUsed; ++i)
        if (p.m_faces[i].m_distance < bestDistance)
        {
            bestDistance = p.m_faces[i].m_distance;
            best = &p.m_faces[i];
        }
    return best;
}

// Finds the faces a new vertex can see and the boundary around them. m_lower and m_upper bound the
// gap between the heights of hidden and visible faces; if rounding closes that gap, the split
// cannot be trusted and the expansion stops.
struct Flood
{
    const hkVector4* m_point;
    hkReal m_lower;
    hkReal m_upper;
    HorizonEdge m_horizon[hkpPenetrationDepth::MAX_FACES * 3];
    int m_numHorizon;
    bool m_failed;

    void classify(Face& f)
    {
        hkVector4 rel;
        rel.setSub4(*m_point, f.m_edges[0].m_vertex->m_point);
        const hkReal h = f.m_normal.dot3(rel);
        if (h > m_lower)
        {
            f.m_state = FACE_VISIBLE;
            m_upper = hkMath::min2(m_upper, h);
        }
        else
        {
            f.m_state = FACE_HIDDEN;
            m_lower = hkMath::max2(m_lower, h + kVisibilityMargin);
        }
        // If a face seen at height 1.4e-7 has set m_upper and the next one is hidden at 5e-8,
        // m_lower rises to 1.5e-7. The two limits have crossed, so the face is marked
        // inconsistent.
        if (m_upper <= m_lower) f.m_state = FACE_INCONSISTENT;
    }

    // Visits the visible region, collecting its boundary in winding order.
    void visit(Face& f, int firstEdge)
    {
        // f must already be visible and marked removed. A recursive visit starts at the edge after
        // the one it came through, which is what puts the horizon edges in order around the hole.
        // The edge it came through is met last and leads back to a removed face.
        for (int k = 0; k < 3 && !m_failed; ++k)
        {
            HalfEdge& e = f.m_edges[(firstEdge + k) % 3];
            Face& neighbour = *e.m_twin->m_face;
            if (neighbour.m_state == FACE_UNCLASSIFIED) classify(neighbour);
            if (neighbour.m_state == FACE_INCONSISTENT)
            {
                m_failed = true;
                return;
            }
            if (neighbour.m_state == FACE_VISIBLE)
            {
                if (!isRemoved(neighbour))
                {
                    // Marked before the recursion, so that a path around a vertex cannot enter the
                    // same face twice.
                    markRemoved(neighbour);
                    const int twinIndex = int(e.m_twin - neighbour.m_edges);
                    visit(neighbour, (twinIndex + 1) % 3);
                }
            }
            else
            {
                if (m_numHorizon >= int(sizeof(m_horizon) / sizeof(m_horizon[0])))
                {
                    m_failed = true;
                    return;
                }
                // Keeps the twin on the hidden face, because that face stays and will border the
                // new one, while e's own face goes.
                m_horizon[m_numHorizon++] = {e.m_vertex, e.m_next->m_vertex, e.m_twin};
            }
        }
    }

    static bool isRemoved(const Face& f) { return f.m_distance == HK_REAL_MAX; }
    void markRemoved(Face& f) { f.m_distance = HK_REAL_MAX; }
};

void clearMarks(Polytope& p)
{
    for (int i = 0; i < p.m_numUsed; ++i) p.m_faces[i].m_state = FACE_UNCLASSIFIED;
    for (int i = 0; i < p.m_numVertices; ++i) p.m_vertices[i].m_link = nullptr;
}

// Tests the new (last) vertex against face: answers RESULT_POLYTOPE when the polytope is final,
// RESULT_LIMIT or RESULT_DEGENERATE, or SIMPLEX_READY when the polytope grew.
int addVertex(Solver& s, Face& face, Flood& flood)
{
    Polytope& p = *s.m_polytope;
    Vertex& nv = p.m_vertices[p.m_numVertices - 1];
    // Measures the gain over the face's plane from all three corners, so rounding at one of them
    // cannot pass for progress. A gain below the tolerance means the face is already on the
    // boundary, and the vertex is taken back with no face changed.
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 rel;
        rel.setSub4(nv.m_point, face.m_edges[i].m_vertex->m_point);
        if (face.m_normal.dot3(rel) < s.m_tolerance)
        {
            --p.m_numVertices;
            return hkpPenetrationDepth::RESULT_POLYTOPE;
        }
    }
    flood.m_point = &nv.m_point;
    flood.m_lower = kVisibilityMargin;
    flood.m_upper = HK_REAL_MAX;
    flood.m_numHorizon = 0;
    flood.m_failed = false;
    // visit classifies neighbours only, so the face it starts from is classified and marked here
    // first.
    flood.classify(face);
    if (face.m_state != FACE_VISIBLE) return hkpPenetrationDepth::RESULT_DEGENERATE;
    flood.markRemoved(face);
    flood.visit(face, 0);
    if (flood.m_failed) return hkpPenetrationDepth::RESULT_DEGENERATE;

    // Removed faces go to the free stack.
    int numRemoved = 0;
    // Counts only faces removed just now: slots already on the free stack also hold HK_REAL_MAX,
    // but their state is no longer visible.
    for (int i = 0; i < p.m_numUsed; ++i)
        if (p.m_faces[i].m_distance == HK_REAL_MAX && p.m_faces[i].m_state == FACE_VISIBLE) ++numRemoved;
    // Every horizon edge needs a new face. Removing two adjacent triangles leaves four edges, so
    // two more slots are needed than are given back. This is checked before any slot is freed or
    // any link changed.
    if (flood.m_numHorizon > p.m_numFree + numRemoved + (hkpPenetrationDepth::MAX_FACES - p.m_numUsed))
        return hkpPenetrationDepth::RESULT_LIMIT;
    for (int i = 0; i < p.m_numUsed; ++i)
        if (p.m_faces[i].m_distance == HK_REAL_MAX && p.m_faces[i].m_state == FACE_VISIBLE)
        {
            // Resetting the state keeps the slot from being counted and pushed a second time by a
            // later expansion.
            p.m_faces[i].m_state = FACE_UNCLASSIFIED;
            p.m_free[p.m_numFree++] = &p.m_faces[i];
        }

    // The horizon must be one closed loop.
    for (int i = 0; i < flood.m_numHorizon; ++i)
    {
        // Each new face is joined to the next one in this list, so an edge must end where its
        // successor starts, and the last must lead back to the first.
        const int next = (i + 1) % flood.m_numHorizon;
        if (flood.m_horizon[i].m_end != flood.m_horizon[next].m_start)
            return hkpPenetrationDepth::RESULT_DEGENERATE;
    }
    Face* created[hkpPenetrationDepth::MAX_FACES];
    for (int i = 0; i < flood.m_numHorizon; ++i)
    {
        Face* f = newFace(p);
        if (!f) return hkpPenetrationDepth::RESULT_LIMIT;
        const HorizonEdge& h = flood.m_horizon[i];
        setFace(*f, h.m_start, h.m_end, &nv);
        // Links both ways: the hidden face's edge still pointed at a removed face.
        f->m_edges[0].m_twin = h.m_twin;
        h.m_twin->m_twin = &f->m_edges[0];
        created[i] = f;
        if (!setFacePlane(*f)) return hkpPenetrationDepth::RESULT_DEGENERATE;
    }
    for (int i = 0; i < flood.m_numHorizon; ++i)
    {
        Face* f = created[i];
        Face* next = created[(i + 1) % flood.m_numHorizon];
        // Edge 1 runs from the horizon edge's end to the new vertex, and the next face's edge 2
        // runs back from the new vertex to that same point, so the two are twins.
        f->m_edges[1].m_twin = &next->m_edges[2];
        next->m_edges[2].m_twin = &f->m_edges[1];
    }
    // The marks hold for this vertex only; left in place, they would make the next flood skip its
    // own classification.
    clearMarks(p);
    return SIMPLEX_READY;
}

// The result from face, walking to a neighbour while the origin projects outside it.
void extractResult(Solver& s, Face* face, Result& result)
{
    Polytope& p = *s.m_polytope;
    const hkReal startDistance = face->m_distance;
    const HalfEdge* crossed = nullptr;
    // Weights of the origin's projection on the current face. A negative one means that the
    // projection falls outside the triangle, so the point on A would lie off the face.
    hkReal w[3] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f};
    clearMarks(p);
    for (int step = 0; step < kMaxWalkSteps; ++step)
    {
        for (int i = 0; i < 3; ++i) s.m_differences[i] = face->m_edges[i].m_vertex->m_point;
        hkpCollideTriangleUtil::calcBarycentricCoordinates(hkVector4::getZero(), s.m_differences[0],
                                                           s.m_differences[1], s.m_differences[2], w);
        if (w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f) break;
        face->m_state = FACE_VISITED;
        Face* next = nullptr;
        for (int i = 0; i < 3 && !next; ++i)
        {
            const HalfEdge& e = face->m_edges[i];
            // Does not step straight back over the edge just crossed.
            if (&e == crossed) continue;
            const hkVector4& a = e.m_vertex->m_point;
            const hkVector4& b = e.m_next->m_vertex->m_point;
            hkVector4 ab, out;
            ab.setSub4(b, a);
            out.setCross(ab, face->m_normal);
            // out lies in the face's plane and points away from the triangle across this edge, so
            // sd is negative when the origin projects beyond the edge, by the distance times the
            // edge's length.
            const hkReal sd = out.dot3(a);
            if (sd * hkMath::fabs(sd) < -kWalkTolerance * ab.lengthSquared3())
            {
                Face* neighbour = e.m_twin->m_face;
                // Coming back to a visited face would send the walk in a circle, so it ends on the
                // current face.
                if (neighbour->m_state == FACE_VISITED) break;
                if (startDistance <= 0.0f || neighbour->m_distance >= kWalkDistanceShare * startDistance)
                {
                    next = neighbour;
                    crossed = e.m_twin;
                }
            }
        }
        if (!next) break;
        face = next;
    }
    clearMarks(p);
    // The arrays now hold the chosen face's corners, so a caller that keeps them can pass them in
    // as a seed.
    s.m_numPoints = 3;
    result.m_pointOnA.setZero4();
    for (int i = 0; i < 3; ++i)
    {
        const Vertex& v = *face->m_edges[i].m_vertex;
        s.m_pointsA[i] = v.m_pointA;
        s.m_pointsB[i] = v.m_pointB;
        s.m_differences[i] = v.m_point;
        result.m_pointOnA.addMul4(w[i], v.m_pointA);
    }
    result.m_pointOnA.zeroW();
    // Face normals point out of A minus B, and moving A against one brings the origin outside, so
    // the reported normal is the opposite. A face at distance 0.03 gives a distance of -0.03.
    result.m_normal.setNeg4(face->m_normal);
    result.m_normal(3) = -face->m_distance;
    result.m_distance = -face->m_distance;
}

// Expands one attempt; answers a result code (the result written for every code but 3).
int expandPolytope(Solver& s, Result& result, Flood& flood)
{
    const int simplex = completeSimplex(s, result);
    if (simplex != SIMPLEX_READY) return simplex;
    if (!buildTetrahedron(s)) return hkpPenetrationDepth::RESULT_DEGENERATE;
    Polytope& p = *s.m_polytope;
    for (;;)
    {
        Face* face = nearestFace(p);
        if (!face) return hkpPenetrationDepth::RESULT_DEGENERATE;
        // With no room for another vertex, the nearest face so far is still answered, together
        // with the limit code.
        if (p.m_numVertices >= hkpPenetrationDepth::MAX_VERTICES)
        {
            extractResult(s, face, result);
            return hkpPenetrationDepth::RESULT_LIMIT;
        }
        // The support is written straight into the next free slot, and addVertex reads it as the
        // last vertex.
        s.getSupport(face->m_normal, p.m_vertices[p.m_numVertices++]);
        const int r = addVertex(s, *face, flood);
        if (r == SIMPLEX_READY) continue;
        if (r == hkpPenetrationDepth::RESULT_DEGENERATE) return r;
        if (r == hkpPenetrationDepth::RESULT_LIMIT)
        {
            clearMarks(p);
            // The failed expansion removed faces; the best remaining one still bounds the depth.
            Face* best = nearestFace(p);
            if (!best) return hkpPenetrationDepth::RESULT_DEGENERATE;
            extractResult(s, best, result);
            return r;
        }
        // The final-face answer comes before any face is marked, so face is still whole here.
        extractResult(s, face, result);
        return r;
    }
}

// Grows the polytope until the origin lies inside it by more than the tolerance, so that a push out of
// it is never zero; false when the pair only touches or the polytope cannot grow.
bool expandUntilEnclosed(Solver& s, Flood& flood)
{
    Polytope& p = *s.m_polytope;
    for (;;)
    {
        Face* face = nearestFace(p);
        if (!face) return false;
        // The tolerance is exceeded strictly, so a push out of any face has a real length.
        if (face->m_distance > s.m_tolerance) return true;
        if (p.m_numVertices >= hkpPenetrationDepth::MAX_VERTICES) return false;
        s.getSupport(face->m_normal, p.m_vertices[p.m_numVertices++]);
        // A face that cannot move counts as failure here: it is final while still within the
        // tolerance of the origin, so the pair only touches.
        if (addVertex(s, *face, flood) != SIMPLEX_READY) return false;
    }
}

// Takes a block of the thread's stack memory and gives it back at scope exit, which covers every
// early return. Blocks must go back in reverse order, so the holder belongs in a local scope.
struct StackScratch
{
    explicit StackScratch(int nbytes)
        : m_memory(hkThreadMemory::getInstance()), m_size(hkThreadMemory::getStackReservation(nbytes))
    {
        m_data = m_memory.allocateStack(m_size);
    }
    ~StackScratch() { m_memory.deallocateStack(m_data); }
    hkThreadMemory& m_memory;
    int m_size;
    void* m_data;
};

// Placed on raw memory without a constructor running: buildTetrahedron and addVertex set the
// fields they use before reading them.
struct alignas(16) Workspace
{
    Polytope m_polytope;
    Flood m_flood;
};

// Scores direction d by the overlap d . (a - b), a = A's support along -d, b = B's along d.
hkReal scoreDirection(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB, const hkTransform& aTb,
                      const hkVector4& d, hkVector4& a, hkVector4& b)
{
    hkpCdVertex va, vb;
    hkVector4 nd, dB;
    nd.setNeg4(d);
    shapeA->getSupportingVertex(nd, va);
    dB.setRotatedInverseDir(aTb.getRotation(), d);
    shapeB->getSupportingVertex(dB, vb);
    a = va;
    b.setTransformedPos(aTb, vb);
    b(3) = vb(3);
    hkVector4 diff;
    diff.setSub4(va, b);
    // For a unit d this is A's lowest extent along it minus B's highest. With 1.0 and 1.2 the
    // score is -0.2, an overlap of 0.2; a positive score is a gap. The highest score is thus the
    // least overlap.
    return d.dot3(diff);
}
} // namespace

// The same n gives the same value, so retries repeat exactly from run to run. The unsigned
// arithmetic wraps by design, the mask keeps 31 bits, and the division by 2^31 brings the value
// into 0 to 1.
hkReal hkpPenetrationDepth::pseudoRandom(int n)
{
    const hkUint32 v = (12345u - hkUint32(n) * 1043968403u) & 0x7FFFFFFFu;
    return hkReal(v) * (1.0f / 2147483648.0f);
}

void hkpPenetrationDepth::randomVector(int seed, hkVector4& out, hkReal low, hkReal high)
{
    const hkReal v = (pseudoRandom(seed) + low) * (high - low);
    out(0) = out(1) = out(2) = v;
}

// Searches directions without a polytope, so it answers for degenerate pairs as well. It tries six
// axes, then steps around the best one with ever smaller offsets. The result is the best sample
// and not an exact depth.
void hkpPenetrationDepth::fallback(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                   const hkTransform& aTb, hkVector4& pointAOut, hkVector4& pointBOut,
                                   Result& result)
{
    hkVector4 best(0.0f, 1.0f, 0.0f, 0.0f);
    hkReal bestScore = -HK_REAL_MAX;
    hkVector4 a, b;
    auto consider = [&](const hkVector4& d)
    {
        const hkReal score = scoreDirection(shapeA, shapeB, aTb, d, a, b);
        // Only a strictly better score replaces the best, so among equal directions the one tried
        // first stays.
        if (score > bestScore)
        {
            bestScore = score;
            best = d;
            pointAOut = a;
            pointBOut = b;
        }
    };
    static const hkReal kAxes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& axis : kAxes) consider(hkVector4(axis[0], axis[1], axis[2], 0.0f));
    // The offset starts near 45 degrees and shrinks by 0.495 a round: 0.99, 0.490, 0.243 and so on
    // down to 0.0018. That is ten rounds of four directions, 46 with the axes.
    for (hkReal scale = 0.99f;;)
    {
        hkVector4 p, q;
        calcPerpendicular(best, p);
        q.setCross(best, p);
        p.mul4(scale);
        q.mul4(scale);
        // consider may replace best within the round, so the centre is copied to keep all four
        // directions around the same one.
        const hkVector4 centre = best;
        for (int k = 0; k < 4; ++k)
        {
            hkVector4 d;
            const hkVector4& offset = k < 2 ? p : q;
            if (k & 1)
                d.setSub4(centre, offset);
            else
                d.setAdd4(centre, offset);
            d.zeroW();
            d.normalize3();
            consider(d);
        }
        if (!(scale * 0.5f > 0.001f)) break;
        scale = scale * 0.5f * 0.99f;
    }
    // The score is the signed distance along the direction, which points from B to A.
    result.m_normal.setXYZ_W(best, bestScore);
    result.m_pointOnA = pointAOut;
    result.m_pointOnA.zeroW();
    result.m_distance = bestScore;
}

int hkpPenetrationDepth::calcPenetrationDepth(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                              const hkTransform& aTb, hkReal tolerance, hkVector4* pointsA,
                                              hkVector4* pointsB, hkVector4* differences, int& numPoints,
                                              Result& result)
{
    hkMonitorStream::timerBegin("TtPenetration");
    // The work has several exits, so it sits in its own function and the timer is closed on each
    // of them.
    const int code = calcPenetrationDepthTimed(shapeA, shapeB, aTb, tolerance, pointsA, pointsB, differences,
                                               numPoints, result);
    hkMonitorStream::timerEnd("Et");
    return code;
}

int hkpPenetrationDepth::calcPenetrationDepthTimed(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB,
                                                   const hkTransform& aTb, hkReal tolerance,
                                                   hkVector4* pointsA, hkVector4* pointsB,
                                                   hkVector4* differences, int& numPoints, Result& result)
{
    StackScratch scratch(int(sizeof(Workspace)));
    Workspace& work = *static_cast<Workspace*>(scratch.m_data);
    Solver s;
    s.m_aTb = aTb;
    s.m_tolerance = tolerance;
    s.m_toleranceSquared = tolerance * tolerance;
    s.m_shapeA = shapeA;
    s.m_shapeB = shapeB;
    s.m_attempt = 0;
    s.m_pointsA = pointsA;
    s.m_pointsB = pointsB;
    s.m_differences = differences;
    s.m_numPoints = numPoints;
    s.m_polytope = &work.m_polytope;
    int code = RESULT_DEGENERATE;
    for (;;)
    {
        code = expandPolytope(s, result, work.m_flood);
        if (code != RESULT_DEGENERATE) break;
        ++s.m_attempt;
        if (s.m_attempt >= MAX_ATTEMPTS) break;
        if (s.m_attempt == 1)
        {
            // The second attempt keeps just the first point, in case the others made the simplex
            // flat; an empty simplex stays empty.
            s.m_numPoints = hkMath::min2(s.m_numPoints, 1);
            continue;
        }
        // The kept points were taken with the old transform and would not fit the shifted one, so
        // later attempts begin with none.
        s.m_numPoints = 0;
        const hkReal shift = (pseudoRandom(s.m_attempt) - 0.0001f) * kRetryShift;
        hkVector4 offset(shift, shift, shift, 0.0f);
        // Moves the solver's copy by less than 0.0002 on each axis, enough to break exact
        // alignments. The shifts add up over the attempts.
        s.m_aTb.getTranslation().add4(offset);
    }
    if (code == RESULT_DEGENERATE)
    {
        // Uses the caller's own transform, so the retries' shifts do not enter the sampled answer.
        fallback(shapeA, shapeB, aTb, pointsA[0], pointsB[0], result);
        // The fallback's B point is in A's space: the caller's array keeps B's own space.
        hkpCdVertex bLocal;
        hkVector4 dir;
        dir.setRotatedInverseDir(aTb.getRotation(), result.m_normal);
        shapeB->getSupportingVertex(dir, bLocal);
        pointsB[0] = bLocal;
        differences[0].setSub4(pointsA[0], pointsB[0]);
        numPoints = 1;
        return RESULT_SAMPLED;
    }
    numPoints = s.m_numPoints;
    return code;
}

int hkpPenetrationDepth::calcPenetrationDepth2(const hkTransform& transformA, const hkpConvexShape* shapeA,
                                               PairedItem* items, int numItems)
{
    // Answers 1 when no common push was found, and then no item has been written; 0 means that two
    // items received their contact points.
    if (numItems < 2) return 1;
    struct alignas(16) PairWork
    {
        Workspace m_work;
        hkVector4 m_pointsA[4];
        hkVector4 m_pointsB[4];
        hkVector4 m_differences[4];
        Solver m_solver;
        int m_item;
        bool m_finished;
    };
    StackScratch scratch(int(sizeof(PairWork)) * 2);
    PairWork* work = static_cast<PairWork*>(scratch.m_data);
    int numPolytopes = 0;
    // Takes the first two items that truly overlap A. A rejected item does not advance
    // numPolytopes, so the next one reuses its work slot.
    for (int i = 0; i < numItems && numPolytopes < 2; ++i)
    {
        PairWork& w = work[numPolytopes];
        Solver& s = w.m_solver;
        s.m_aTb = items[i].m_aTb;
        s.m_tolerance = kPairedTolerance;
        s.m_toleranceSquared = kPairedTolerance * kPairedTolerance;
        s.m_shapeA = shapeA;
        s.m_shapeB = items[i].m_shapeB;
        s.m_attempt = 0;
        s.m_pointsA = w.m_pointsA;
        s.m_pointsB = w.m_pointsB;
        s.m_differences = w.m_differences;
        s.m_numPoints = 0;
        s.m_polytope = &w.m_work.m_polytope;
        Result touching;
        if (completeSimplex(s, touching) != SIMPLEX_READY) continue;
        if (!buildTetrahedron(s)) continue;
        if (!expandUntilEnclosed(s, w.m_work.m_flood)) continue;
        w.m_item = i;
        w.m_finished = false;
        ++numPolytopes;
    }
    if (numPolytopes < 2) return 1;

    Face* bestFaces[2] = {nullptr, nullptr};
    hkVector4 push;
    push.setZero4();
    for (bool grew = true; grew;)
    {
        grew = false;
        // The shortest push satisfying one face of each polytope.
        hkReal bestLength = HK_REAL_MAX;
        Polytope& p0 = work[0].m_work.m_polytope;
        Polytope& p1 = work[1].m_work.m_polytope;
        for (int i = 0; i < p0.m_numUsed; ++i)
        {
            Face& f = p0.m_faces[i];
            // A push that clears a face is at least as long as the face's distance, so a face
            // whose squared distance already reaches the best squared length cannot improve on it.
            // The product with the absolute value keeps the sign, so a negative distance is not
            // skipped.
            if (f.m_distance == HK_REAL_MAX || f.m_distance * hkMath::fabs(f.m_distance) >= bestLength)
                continue;
            for (int j = 0; j < p1.m_numUsed; ++j)
            {
                Face& g = p1.m_faces[j];
                if (g.m_distance == HK_REAL_MAX || g.m_distance * hkMath::fabs(g.m_distance) >= bestLength)
                    continue;
                const hkReal c = f.m_normal.dot3(g.m_normal);
                // Normals more than 120 degrees apart are passed over, because the common push
                // grows long as they oppose each other. At exactly that angle, two faces at
                // distance 1 already need a push of length 2.
                if (c < -0.5f) continue;
                hkVector4 x;
                // If leaving through one face also clears the other, that face's own push is the
                // shortest. Otherwise the push ends on the line where both planes meet: for
                // perpendicular faces at 0.3 and 0.4 it is 0.3 f + 0.4 g, of length 0.5.
                if (c * f.m_distance >= g.m_distance)
                    x.setMul4(f.m_distance, f.m_normal);
                else if (c * g.m_distance >= f.m_distance)
                    x.setMul4(g.m_distance, g.m_normal);
                else
                {
                    const hkReal inv = 1.0f / hkMath::max2(1.0f - c * c, HK_REAL_EPSILON);
                    x.setMul4((f.m_distance - c * g.m_distance) * inv, f.m_normal);
                    x.addMul4((g.m_distance - c * f.m_distance) * inv, g.m_normal);
                }
                const hkReal len = x.lengthSquared3();
                if (len < bestLength)
                {
                    bestLength = len;
                    bestFaces[0] = &f;
                    bestFaces[1] = &g;
                    push = x;
                }
            }
        }
        if (!bestFaces[0]) return 1;
        // The push holds only where both faces are faces of the true differences: each polytope is
        // grown at its face of the pair until the support along that face's normal comes no farther
        // (the face then bounds the difference, and the push clears it). A support taken along the
        // push itself may stop short of the face while the difference reaches beyond it elsewhere.
        for (int k = 0; k < 2; ++k)
        {
            PairWork& w = work[k];
            Polytope& p = w.m_work.m_polytope;
            // A polytope that is full or has hit its limit keeps its present faces, while the
            // other may go on growing.
            if (w.m_finished || p.m_numVertices >= MAX_VERTICES) continue;
            Face& face = *bestFaces[k];
            w.m_solver.getSupport(face.m_normal, p.m_vertices[p.m_numVertices++]);
            const int r = addVertex(w.m_solver, face, w.m_work.m_flood);
            if (r == RESULT_DEGENERATE) return 1;
            if (r == SIMPLEX_READY) grew = true;
            if (r == RESULT_LIMIT)
            {
                clearMarks(p);
                w.m_finished = true;
            }
        }
        // Growing may have removed the chosen faces or made a nearer pair, so both are chosen
        // again from the new polytopes.
        if (grew) bestFaces[0] = bestFaces[1] = nullptr;
    }
    for (int k = 0; k < 2; ++k)
    {
        PairWork& w = work[k];
        PairedItem& item = items[w.m_item];
        Result r;
        // The push may carry a shape farther than its own face asks. With distances 0.5 and 0.1
        // and normals at cosine 0.8, the push is 0.5 along the first, which gives the second a
        // depth of 0.4.
        const hkReal faceDepth = bestFaces[k]->m_normal.dot3(push);
        extractResult(w.m_solver, bestFaces[k], r);
        hkVector4 normal, position;
        normal.setRotatedDir(transformA.getRotation(), r.m_normal);
        const hkReal radiusB = item.m_shapeB->getRadius();
        const hkReal coreDistance = -faceDepth;
        hkVector4 onA;
        onA.setTransformedPos(transformA, r.m_pointOnA);
        // Goes from A's core point to B's core point, then out by B's radius to its surface. With
        // a core distance of -0.02 and a radius of 0.05 the step is 0.07 along the normal.
        position.setAddMul4(onA, normal, radiusB - coreDistance);
        position.zeroW();
        item.m_contactPoint.set(position, normal, coreDistance - shapeA->getRadius() - radiusB);
    }
    return 0;
}

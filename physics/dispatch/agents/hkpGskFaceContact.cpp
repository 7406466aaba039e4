#include "physics/dispatch/agents/hkpGskFaceContact.h"

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpContactPatch.h"
#include "physics/dispatch/agents/hkpGskCylinderContact.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"

namespace
{
// Both faces stand within about 25 degrees of the pair's normal.
const hkReal kMinFaceCosine = 0.9f;
// A corner counts when it lies inside the other face by this share of the faces' shortest edge.
const hkReal kInsideMargin = 1e-3f;
// Corners within this share of the faces' shortest edge of the nearest corner meet it together (faces
// within about a degree of each other).
const hkReal kContactBandShare = 0.02f;

// A face of a box or a triangle in world space: its corners in order around it, with their vertex ids.
struct alignas(16) Face
{
    hkVector4 m_corners[4];
    hkVector4 m_normal; // outward, unit
    hkpVertexId m_ids[4];
    int m_count;
    hkReal m_shortestEdge;
    // The sign that makes (edge x (point - corner)) . normal positive inside.
    hkReal m_winding;
    // The length of the edge from each corner to the next (measureEdgeLengths; a triangle's face has them
    // at once), measured once for every point placed over the face.
    hkReal m_edgeLengths[4];
};

void setWinding(Face& face)
{
    hkVector4 e0, e1, c;
    e0.setSub4(face.m_corners[1], face.m_corners[0]);
    e1.setSub4(face.m_corners[2], face.m_corners[1]);
    c.setCross(e0, e1);
    face.m_winding = c.dot3(face.m_normal) >= 0.0f ? 1.0f : -1.0f;
}

// The edge lengths of a face that points are placed over; most faces found are turned too far from the
// pair's normal and are never measured.
void measureEdgeLengths(Face& face)
{
    for (int i = 0; i < face.m_count; ++i)
    {
        hkVector4 edge;
        edge.setSub4(face.m_corners[(i + 1) % face.m_count], face.m_corners[i]);
        face.m_edgeLengths[i] = edge.length3();
    }
}

// The next axis after each axis, around x, y and z.
const int kNextAxis[3] = {1, 2, 0};

// Which face of a box faces a direction: the axis of its outward normal and the sign along it.
struct BoxFacing
{
    int m_axis;
    hkReal m_sign;
};

// The normal of the box face whose outward normal is closest to dir; false when that normal's cosine to
// dir is below minCosine.
bool boxFaceNormal(const hkTransform& t, const hkVector4& dir, hkReal minCosine, Face& face,
                   BoxFacing& facing)
{
    hkVector4 local;
    local.setRotatedInverseDir(t.getRotation(), dir);
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (hkMath::fabs(local(i)) > hkMath::fabs(local(k))) k = i;
    facing.m_axis = k;
    facing.m_sign = local(k) >= 0.0f ? 1.0f : -1.0f;
    face.m_normal.setMul4(facing.m_sign, t.getRotation().getColumn(k));
    face.m_normal.zeroW();
    return face.m_normal.dot3(dir) >= minCosine;
}

// The shortest edge of the box face that boxFaceNormal found.
hkReal boxFaceShortestEdge(const hkpCdBody& body, const BoxFacing& facing)
{
    const hkVector4& h = static_cast<const hkpBoxShape*>(body.getShape())->getHalfExtents();
    const int u = kNextAxis[facing.m_axis], v = kNextAxis[u];
    return 2.0f * hkMath::min2(h(u), h(v));
}

// The corners of the box face that boxFaceNormal found, in order around it, with their vertex ids. A
// corner is the transform of (+-h) summed as the transform sums it: ((x + y) + z) + translation over the
// columns scaled by the coordinates. A column times -h is the column times h negated to the bit, and so
// is a sum of two negated terms, so the four corners share the sum and the difference of the x and y
// terms.
void boxFaceCorners(const hkpCdBody& body, const hkTransform& t, const BoxFacing& facing, Face& face)
{
    const hkpBoxShape* box = static_cast<const hkpBoxShape*>(body.getShape());
    const hkVector4& h = box->getHalfExtents();
    const hkRotation& r = t.getRotation();
    const int k = facing.m_axis, u = kNextAxis[k], v = kNextAxis[u];
    const hkQuadReal x = _mm_mul_ps(_mm_set1_ps(h(0)), r.getColumn(0).quad);
    const hkQuadReal y = _mm_mul_ps(_mm_set1_ps(h(1)), r.getColumn(1).quad);
    const hkQuadReal z = _mm_mul_ps(_mm_set1_ps(h(2)), r.getColumn(2).quad);
    const hkQuadReal sums[2] = {_mm_add_ps(x, y), _mm_sub_ps(x, y)};
    const hkQuadReal flips[2] = {_mm_setzero_ps(), _mm_set1_ps(-0.0f)};
    // Bit j: the axes along which h is positive, or negative (a corner's coordinate -h(j) or h(j) below 0
    // sets the id's bit of that axis).
    const int positive = (h(0) > 0.0f ? 1 : 0) | (h(1) > 0.0f ? 2 : 0) | (h(2) > 0.0f ? 4 : 0);
    const int negative = (h(0) < 0.0f ? 1 : 0) | (h(1) < 0.0f ? 2 : 0) | (h(2) < 0.0f ? 4 : 0);
    static const hkpVertexId kIdOfAxes[8] = {0, 8, 4, 12, 2, 10, 6, 14};
    // The axes along which each corner takes -h, in order around the face.
    static const int kMinusU[4] = {0, 1, 1, 0};
    static const int kMinusV[4] = {0, 0, 1, 1};
    const int minusK = facing.m_sign < 0.0f ? 1 << k : 0;
    for (int i = 0; i < 4; ++i)
    {
        const int minus = minusK | (kMinusU[i] << u) | (kMinusV[i] << v);
        hkQuadReal c = _mm_xor_ps(sums[(minus ^ (minus >> 1)) & 1], flips[minus & 1]);
        c = _mm_add_ps(c, _mm_xor_ps(z, flips[(minus >> 2) & 1]));
        c = _mm_add_ps(c, t.getTranslation().quad);
        face.m_corners[i].quad = hkQuad::zeroW(c);
        face.m_ids[i] = kIdOfAxes[(minus & positive) | (~minus & negative)];
    }
    face.m_count = 4;
    face.m_shortestEdge = boxFaceShortestEdge(body, facing);
    setWinding(face);
}

// The box face whose outward normal is closest to dir; false, with no corners placed, when that normal's
// cosine to dir is below minCosine.
bool boxFace(const hkpCdBody& body, const hkTransform& t, const hkVector4& dir, hkReal minCosine, Face& face)
{
    BoxFacing facing;
    if (!boxFaceNormal(t, dir, minCosine, face, facing)) return false;
    boxFaceCorners(body, t, facing, face);
    return true;
}

// The triangle seen from the side of dir, with its edge lengths measured; false for a triangle without area
// or whose normal's cosine to dir is below minCosine.
bool triangleFace(const hkpCdBody& body, const hkTransform& t, const hkVector4& dir, hkReal minCosine,
                  Face& face)
{
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(body.getShape());
    for (int i = 0; i < 3; ++i)
    {
        face.m_corners[i].setTransformedPos(t, triangle->getVertex(i));
        face.m_corners[i].zeroW();
        face.m_ids[i] = hkpVertexId(i);
    }
    hkVector4 e0, e1, e2;
    e0.setSub4(face.m_corners[1], face.m_corners[0]);
    e1.setSub4(face.m_corners[2], face.m_corners[1]);
    e2.setSub4(face.m_corners[0], face.m_corners[2]);
    face.m_normal.setCross(e0, e1);
    face.m_normal.zeroW();
    const hkReal lengthSquared = face.m_normal.lengthSquared3();
    if (!(lengthSquared > HK_REAL_EPSILON * HK_REAL_EPSILON)) return false;
    face.m_normal.mul4(1.0f / hkMath::sqrt(lengthSquared));
    const bool turned = face.m_normal.dot3(dir) < 0.0f;
    if (turned) face.m_normal.setNeg4(face.m_normal);
    if (face.m_normal.dot3(dir) < minCosine) return false;
    face.m_count = 3;
    const hkReal squares[3] = {e0.lengthSquared3(), e1.lengthSquared3(), e2.lengthSquared3()};
    face.m_shortestEdge = hkMath::sqrt(hkMath::min2(squares[0], hkMath::min2(squares[1], squares[2])));
    for (int i = 0; i < 3; ++i) face.m_edgeLengths[i] = hkMath::sqrt(squares[i]);
    // setWinding's cross product is e0 x e1, the normal before its scaling: their dot product is a sum of
    // squares, negative where the normal was turned (and far from 0: the normal is no shorter than epsilon).
    face.m_winding = turned ? -1.0f : 1.0f;
    return true;
}

// The face of a box or a triangle that faces dir within the cosine kMinFaceCosine; false for none.
bool getFace(const hkpCdBody& body, const hkTransform& t, const hkVector4& dir, Face& face)
{
    if (body.getShape()->getType() == HK_SHAPE_BOX) return boxFace(body, t, dir, kMinFaceCosine, face);
    return triangleFace(body, t, dir, kMinFaceCosine, face);
}

// Where a point in the face's plane lies against the face's edges: its smallest distance inside any edge
// (negative outside), the edge it is found at, and how many edges it is within margin of.
struct EdgeProximity
{
    hkReal m_inside;
    int m_edge;
    int m_numNear;
    int m_nearEdges[2];
};

void measureEdges(const Face& face, const hkVector4& point, hkReal margin, EdgeProximity& out)
{
    out.m_inside = HK_REAL_MAX;
    out.m_edge = -1;
    out.m_numNear = 0;
    for (int i = 0; i < face.m_count; ++i)
    {
        const hkVector4& c0 = face.m_corners[i];
        const hkVector4& c1 = face.m_corners[(i + 1) % face.m_count];
        hkVector4 edge, rel, cross;
        edge.setSub4(c1, c0);
        rel.setSub4(point, c0);
        cross.setCross(edge, rel);
        const hkReal length = face.m_edgeLengths[i];
        const hkReal inside = length > 0.0f ? face.m_winding * cross.dot3(face.m_normal) / length : 0.0f;
        if (inside < out.m_inside)
        {
            out.m_inside = inside;
            out.m_edge = i;
        }
        if (hkMath::fabs(inside) < margin && out.m_numNear < 2) out.m_nearEdges[out.m_numNear++] = i;
    }
}

// The share of the coordinates' size by which cornersNearFace widens the margin: far above what the
// roundings of its measure and of measureEdges' can differ by (tens of float epsilons of that size).
const hkReal kScreenSlack = 1e-4f;

// The distance inside edge I of the points by lanes (rx, ry, rz: their offsets from corner 0), and the
// updates of the masks cornersNearFace reads: outside the band, near the edge's line.
template<int I>
HK_FORCE_INLINE hkQuadReal insideEdge(hkQuadReal rx, hkQuadReal ry, hkQuadReal rz, hkQuadReal ix,
                                      hkQuadReal iy, hkQuadReal iz, hkQuadReal atStart, hkQuadReal band,
                                      hkQuadReal& outside, __m128i& numNear)
{
    hkQuadReal d = _mm_mul_ps(rx, hkQuad::broadcast<I>(ix));
    d = _mm_add_ps(d, _mm_mul_ps(ry, hkQuad::broadcast<I>(iy)));
    d = _mm_add_ps(d, _mm_mul_ps(rz, hkQuad::broadcast<I>(iz)));
    d = _mm_sub_ps(d, hkQuad::broadcast<I>(atStart));
    outside = _mm_or_ps(outside, _mm_cmplt_ps(d, _mm_xor_ps(band, _mm_set1_ps(-0.0f))));
    numNear = _mm_sub_epi32(numNear, _mm_castps_si128(_mm_cmplt_ps(hkQuad::abs(d), band)));
    return d;
}

// Which of four points (bit i for point i; x, y and z of the points by lanes) may lie over the face, on one
// of its edges or at one of its corners by measureEdges with margin: the others lie clearly outside an edge
// of the face and near the line of at most one edge, where no test of findCandidates takes them. The
// distance inside an edge is measured here as (point - corner) . (normal x edge) / length, for the four
// points at once; measureEdges' (edge x (point - corner)) . normal / length is the same quantity rounded
// otherwise, and the margin is widened by a slack that covers both roundings and the rounding of points
// placed otherwise than findCandidates places them (within rounding of extra, a length), so that no point
// it would take is passed over. A face with an edge of no length has every point measured. N: the face's
// number of corners.
template<int N>
int cornersNearFace(const Face& face, const hkQuadReal* lanes, hkReal margin, hkReal extra)
{
    const int all = 0xf;
    hkReal perimeter = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        if (!(face.m_edgeLengths[i] > 0.0f)) return all;
        perimeter += face.m_edgeLengths[i];
    }
    const hkVector4& origin = face.m_corners[0];
    hkVector4 originSize;
    originSize.setAbs4(origin);
    const hkReal fixedSize = originSize(0) + originSize(1) + originSize(2) + 2.0f * perimeter + extra;

    // The edges and their starts' offsets from corner 0 by lanes (lane i for edge i; a triangle's lane 3 is
    // a zero edge of length 1).
    hkQuadReal ex, ey, ez, ew, sx, sy, sz, sw;
    {
        hkVector4 edges[4], starts[4];
        for (int i = 0; i < 4; ++i)
        {
            if (i < N)
            {
                edges[i].setSub4(face.m_corners[i + 1 < N ? i + 1 : 0], face.m_corners[i]);
                starts[i].setSub4(face.m_corners[i], origin);
            }
            else
            {
                edges[i].setZero4();
                starts[i].setZero4();
            }
        }
        ex = edges[0].quad, ey = edges[1].quad, ez = edges[2].quad, ew = edges[3].quad;
        _MM_TRANSPOSE4_PS(ex, ey, ez, ew);
        sx = starts[0].quad, sy = starts[1].quad, sz = starts[2].quad, sw = starts[3].quad;
        _MM_TRANSPOSE4_PS(sx, sy, sz, sw);
    }
    // Each edge's unit normal in the face's plane, pointing inside: normal x edge, times the winding over
    // the edge's length; and the inside distance of the edge's start along it.
    const hkReal* lengths = face.m_edgeLengths;
    const hkQuadReal scale =
        _mm_div_ps(_mm_set1_ps(face.m_winding),
                   _mm_setr_ps(lengths[0], lengths[1], lengths[2], N > 3 ? lengths[3] : 1.0f));
    const hkQuadReal nx = hkQuad::broadcast<0>(face.m_normal.quad);
    const hkQuadReal ny = hkQuad::broadcast<1>(face.m_normal.quad);
    const hkQuadReal nz = hkQuad::broadcast<2>(face.m_normal.quad);
    const hkQuadReal ix = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(ny, ez), _mm_mul_ps(nz, ey)), scale);
    const hkQuadReal iy = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(nz, ex), _mm_mul_ps(nx, ez)), scale);
    const hkQuadReal iz = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(nx, ey), _mm_mul_ps(ny, ex)), scale);
    const hkQuadReal atStart =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, ix), _mm_mul_ps(sy, iy)), _mm_mul_ps(sz, iz));

    const hkQuadReal x = lanes[0], y = lanes[1], z = lanes[2];
    const hkQuadReal rx = _mm_sub_ps(x, hkQuad::broadcast<0>(origin.quad));
    const hkQuadReal ry = _mm_sub_ps(y, hkQuad::broadcast<1>(origin.quad));
    const hkQuadReal rz = _mm_sub_ps(z, hkQuad::broadcast<2>(origin.quad));
    const hkQuadReal largest = _mm_max_ps(_mm_max_ps(hkQuad::abs(x), hkQuad::abs(y)), hkQuad::abs(z));
    const hkQuadReal offset = _mm_add_ps(_mm_add_ps(hkQuad::abs(rx), hkQuad::abs(ry)), hkQuad::abs(rz));
    const hkQuadReal size = _mm_add_ps(_mm_add_ps(largest, offset), _mm_set1_ps(fixedSize));
    const hkQuadReal band = _mm_add_ps(_mm_set1_ps(margin), _mm_mul_ps(size, _mm_set1_ps(kScreenSlack)));

    hkQuadReal outside = _mm_setzero_ps();
    __m128i numNear = _mm_setzero_si128();
    hkQuadReal sum = insideEdge<0>(rx, ry, rz, ix, iy, iz, atStart, band, outside, numNear);
    sum = _mm_add_ps(sum, insideEdge<1>(rx, ry, rz, ix, iy, iz, atStart, band, outside, numNear));
    sum = _mm_add_ps(sum, insideEdge<2>(rx, ry, rz, ix, iy, iz, atStart, band, outside, numNear));
    if (N > 3) sum = _mm_add_ps(sum, insideEdge<3>(rx, ry, rz, ix, iy, iz, atStart, band, outside, numNear));
    // A distance that is not a number (or distances that sum to none) leaves its point measured.
    const hkQuadReal measurable = _mm_cmpord_ps(sum, sum);
    const hkQuadReal nearOneAtMost = _mm_castsi128_ps(_mm_cmplt_epi32(numNear, _mm_set1_epi32(2)));
    const hkQuadReal passedOver = _mm_and_ps(_mm_and_ps(outside, nearOneAtMost), measurable);
    return all & ~_mm_movemask_ps(passedOver);
}

int cornersNearFace(const Face& face, const hkQuadReal* lanes, hkReal margin, hkReal extra)
{
    return face.m_count == 3 ? cornersNearFace<3>(face, lanes, margin, extra)
                             : cornersNearFace<4>(face, lanes, margin, extra);
}

// cornersNearFace for four points as findCandidates places them.
int cornersNearFace(const Face& face, const hkVector4* points, hkReal margin)
{
    hkQuadReal lanes[4] = {points[0].quad, points[1].quad, points[2].quad, points[3].quad};
    _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
    return cornersNearFace(face, lanes, margin, 0.0f);
}

// Coordinate I of four corners centre +- alongU +- alongV, by the signs' lanes.
template<int I>
HK_FORCE_INLINE hkQuadReal cornerLane(const hkVector4& centre, const hkVector4& alongU,
                                      const hkVector4& alongV, hkQuadReal signsU, hkQuadReal signsV)
{
    return _mm_add_ps(
        _mm_add_ps(hkQuad::broadcast<I>(centre.quad), _mm_mul_ps(signsU, hkQuad::broadcast<I>(alongU.quad))),
        _mm_mul_ps(signsV, hkQuad::broadcast<I>(alongV.quad)));
}

// The corners of the box face that boxFaceNormal found by lanes (x, y and z of corners 0 to 3, in
// boxFaceCorners' order), summed otherwise than boxFaceCorners sums them: within rounding of the sum of
// the half extents (answered) of those corners.
hkReal boxFaceCornerLanes(const hkpCdBody& body, const hkTransform& t, const BoxFacing& facing,
                          hkQuadReal* lanes)
{
    const hkVector4& h = static_cast<const hkpBoxShape*>(body.getShape())->getHalfExtents();
    const hkRotation& r = t.getRotation();
    const int k = facing.m_axis, u = kNextAxis[k], v = kNextAxis[u];
    hkVector4 centre, alongU, alongV;
    centre.setAddMul4(t.getTranslation(), r.getColumn(k), facing.m_sign * h(k));
    alongU.setMul4(h(u), r.getColumn(u));
    alongV.setMul4(h(v), r.getColumn(v));
    const hkQuadReal signsU = _mm_setr_ps(1.0f, -1.0f, -1.0f, 1.0f);
    const hkQuadReal signsV = _mm_setr_ps(1.0f, 1.0f, -1.0f, -1.0f);
    lanes[0] = cornerLane<0>(centre, alongU, alongV, signsU, signsV);
    lanes[1] = cornerLane<1>(centre, alongU, alongV, signsU, signsV);
    lanes[2] = cornerLane<2>(centre, alongU, alongV, signsU, signsV);
    return hkMath::fabs(h(0)) + hkMath::fabs(h(1)) + hkMath::fabs(h(2));
}

// The foot of point on the face's plane (its offset from corner 0 in relOut) and where it lies against
// the face's edges.
void placeOverFace(const Face& face, const hkVector4& point, hkReal margin, hkVector4& relOut,
                   hkVector4& onFaceOut, EdgeProximity& where)
{
    relOut.setSub4(point, face.m_corners[0]);
    onFaceOut.setAddMul4(point, face.m_normal, -face.m_normal.dot3(relOut));
    measureEdges(face, onFaceOut, margin, where);
}

// The foot of point on the line of the face's edge.
void footOnEdge(const Face& face, int edge, const hkVector4& point, hkVector4& out)
{
    const hkVector4& start = face.m_corners[edge];
    hkVector4 along, fromStart;
    along.setSub4(face.m_corners[(edge + 1) % face.m_count], start);
    fromStart.setSub4(point, start);
    out.setAddMul4(start, along, along.dot3(fromStart) / along.lengthSquared3());
}

// One of two coplanar faces that share an edge owns a point on it: the face whose outward direction across
// the edge is first positive in x, then y, then z. A triangle mesh thus makes the point once.
bool ownsEdge(const Face& face, int edge)
{
    hkVector4 along, outward;
    along.setSub4(face.m_corners[(edge + 1) % face.m_count], face.m_corners[edge]);
    outward.setCross(along, face.m_normal);
    outward.mul4(face.m_winding);
    for (int i = 0; i < 3; ++i)
        if (hkMath::fabs(outward(i)) > 1e-6f * along.length3()) return outward(i) > 0.0f;
    return true;
}

// One of the coplanar faces around a corner owns a point on it: the face that holds the point moved a hair
// along a fixed direction of the plane, one no edge of a grid runs along. A triangle mesh thus makes the
// point once.
bool ownsCorner(const Face& face, int corner)
{
    hkVector4 along(1.0f, 0.5f, 0.25f, 0.0f);
    along.addMul4(-along.dot3(face.m_normal), face.m_normal);
    if (along.lengthSquared3() < 0.1f)
    {
        along.set(0.25f, 1.0f, 0.5f, 0.0f);
        along.addMul4(-along.dot3(face.m_normal), face.m_normal);
    }
    along.normalize3();
    hkVector4 moved;
    moved.setAddMul4(face.m_corners[corner], along, 1e-3f * face.m_shortestEdge);
    EdgeProximity where;
    measureEdges(face, moved, 0.0f, where);
    return where.m_inside > 0.0f;
}

// The ids of a triangle of the face that holds point: the face itself, or the half of a quadrangle on
// point's side of the diagonal from corner 0 to corner 2.
void triangleHolding(const Face& face, const hkVector4& point, hkpVertexId* idsOut)
{
    idsOut[0] = face.m_ids[0];
    if (face.m_count == 3)
    {
        idsOut[1] = face.m_ids[1];
        idsOut[2] = face.m_ids[2];
        return;
    }
    hkVector4 diagonal, rel, cross;
    diagonal.setSub4(face.m_corners[2], face.m_corners[0]);
    rel.setSub4(point, face.m_corners[0]);
    cross.setCross(diagonal, rel);
    const bool sideOfCorner1 = face.m_winding * cross.dot3(face.m_normal) <= 0.0f;
    idsOut[1] = sideOfCorner1 ? face.m_ids[1] : face.m_ids[2];
    idsOut[2] = sideOfCorner1 ? face.m_ids[2] : face.m_ids[3];
}

void initFeature(hkpGskCache& feature, int dimA, int dimB)
{
    feature = hkpGskCache();
    feature.m_dimA = hkUint8(dimA);
    feature.m_dimB = hkUint8(dimB);
}
} // namespace

bool hkpGskFaceContact::hasFaces(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
{
    if (bodyA.getShape()->getType() != HK_SHAPE_BOX) return false;
    const int typeB = bodyB.getShape()->getType();
    if (typeB == HK_SHAPE_BOX) return true;
    return typeB == HK_SHAPE_TRIANGLE &&
           !static_cast<const hkpTriangleShape*>(bodyB.getShape())->isExtruded();
}

int hkpGskFaceContact::findCandidates(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkVector4& normal,
                                      hkReal maxDistance, Candidate* out, hkReal& shortestEdgeOut)
{
    return findCandidates(bodyA, bodyA.getTransform(), bodyB, bodyB.getTransform(), normal, maxDistance, out,
                          shortestEdgeOut);
}

namespace
{
int findFaceCandidates(const hkpCdBody& bodyA, const hkTransform& transformA, const hkpCdBody& bodyB,
                       const hkTransform& transformB, const hkVector4& normal, hkReal maxDistance,
                       hkpGskFaceContact::Candidate* out, hkReal& shortestEdgeOut, bool screenCorners)
{
    using hkpGskFaceContact::Candidate;
    using hkpGskFaceContact::hasFaces;
    using hkpGskFaceContact::MAX_CANDIDATES;
    shortestEdgeOut = 0.0f;
    if (!hasFaces(bodyA, bodyB)) return 0;
    hkVector4 towardsB;
    towardsB.setNeg4(normal);
    towardsB.zeroW();
    // A's face is found by its normal alone first: against a face of B's turned away, A's corners are
    // never placed.
    Face faceA, faceB;
    BoxFacing facingA;
    if (!boxFaceNormal(transformA, towardsB, kMinFaceCosine, faceA, facingA) ||
        !getFace(bodyB, transformB, normal, faceB))
        return 0;
    const bool boxB = bodyB.getShape()->getType() == HK_SHAPE_BOX;
    faceA.m_shortestEdge = boxFaceShortestEdge(bodyA, facingA);
    shortestEdgeOut = hkMath::min2(faceA.m_shortestEdge, faceB.m_shortestEdge);
    const hkReal margin = kInsideMargin * shortestEdgeOut;
    // Against a triangle A's face is placed only when a corner may lie over it.
    int nearB = 0xf;
    if (screenCorners && !boxB)
    {
        hkQuadReal lanes[3];
        const hkReal extra = boxFaceCornerLanes(bodyA, transformA, facingA, lanes);
        nearB = cornersNearFace(faceB, lanes, margin, extra);
        if (!nearB) return 0;
    }
    boxFaceCorners(bodyA, transformA, facingA, faceA);
    if (boxB)
    {
        measureEdgeLengths(faceB);
        measureEdgeLengths(faceA);
        if (screenCorners) nearB = cornersNearFace(faceB, faceA.m_corners, margin);
    }

    const hkReal radiusA = static_cast<const hkpConvexShape*>(bodyA.getShape())->getRadius();
    const hkReal radiusB = static_cast<const hkpConvexShape*>(bodyB.getShape())->getRadius();
    const hkReal radii = radiusA + radiusB;
    int count = 0;

    // A feature whose point (on A) and separation (A minus B) the manifold's test measures along normal.
    auto add = [&](int dimA, int dimB, const hkpVertexId* ids, const hkVector4& onA,
                   const hkVector4& separation, const hkVector4& along)
    {
        const hkReal core = along.dot3(separation);
        const hkReal distance = core - radii;
        if (!(distance < maxDistance) || count >= MAX_CANDIDATES) return;
        Candidate& c = out[count++];
        initFeature(c.m_feature, dimA, dimB);
        for (int k = 0; k < dimA + dimB; ++k) c.m_feature.m_vertices[k] = ids[k];
        hkVector4 position;
        position.setAddMul4(onA, along, radiusB - core);
        position.zeroW();
        c.m_contact.set(position, along, distance);
    };

    // A's corners over B's face: inside it, on one of its edges, or over one of its corners.
    for (int i = 0; i < faceA.m_count; ++i)
    {
        if (!(nearB & (1 << i))) continue;
        const hkVector4& p = faceA.m_corners[i];
        hkVector4 rel, onFace;
        EdgeProximity where;
        placeOverFace(faceB, p, margin, rel, onFace, where);
        hkpVertexId ids[4] = {faceA.m_ids[i], 0, 0, 0};
        if (where.m_inside >= margin)
        {
            triangleHolding(faceB, onFace, ids + 1);
            add(1, 3, ids, p, rel, faceB.m_normal);
        }
        else if (where.m_numNear == 2)
        {
            // Over the corner the two edges share (the faces of equal boxes stacked square, a box's corner
            // over a vertex of a mesh).
            const int e0 = where.m_nearEdges[0], e1 = where.m_nearEdges[1];
            const int corner = (e0 + 1) % faceB.m_count == e1 ? e1 : e0;
            if (!boxB && !ownsCorner(faceB, corner)) continue;
            ids[1] = faceB.m_ids[corner];
            hkVector4 separation;
            separation.setSub4(p, faceB.m_corners[corner]);
            add(1, 1, ids, p, separation, normal);
        }
        else if (where.m_numNear == 1 && where.m_inside > -margin && (boxB || ownsEdge(faceB, where.m_edge)))
        {
            const int e = where.m_edge;
            ids[1] = faceB.m_ids[e];
            ids[2] = faceB.m_ids[(e + 1) % faceB.m_count];
            hkVector4 onEdge, separation;
            footOnEdge(faceB, e, p, onEdge);
            separation.setSub4(p, onEdge);
            add(1, 2, ids, p, separation, normal);
        }
    }

    // A triangle's corners and edges are shared with its neighbours in a mesh, whose own agents would make
    // the same points again: B's corners under A's face and the crossings of the faces' edges only count
    // for a box.
    if (!boxB) return count;
    const int nearA = screenCorners ? cornersNearFace(faceA, faceB.m_corners, margin) : 0xf;
    for (int i = 0; i < faceB.m_count; ++i)
    {
        if (!(nearA & (1 << i))) continue;
        const hkVector4& q = faceB.m_corners[i];
        hkVector4 rel, onFace;
        EdgeProximity where;
        placeOverFace(faceA, q, margin, rel, onFace, where);
        if (where.m_numNear == 2) continue; // a corner of A's over it was made above
        hkpVertexId ids[4];
        hkVector4 separation;
        if (where.m_inside >= margin)
        {
            triangleHolding(faceA, onFace, ids);
            ids[3] = faceB.m_ids[i];
            hkVector4 normalOfA;
            normalOfA.setNeg4(faceA.m_normal);
            normalOfA.zeroW();
            separation.setSub4(faceA.m_corners[0], q);
            add(3, 1, ids, onFace, separation, normalOfA);
        }
        else if (where.m_numNear == 1 && where.m_inside > -margin)
        {
            const int e = where.m_edge;
            ids[0] = faceA.m_ids[e];
            ids[1] = faceA.m_ids[(e + 1) % faceA.m_count];
            ids[2] = faceB.m_ids[i];
            hkVector4 onEdge;
            footOnEdge(faceA, e, q, onEdge);
            separation.setSub4(onEdge, q);
            add(2, 1, ids, onEdge, separation, normal);
        }
    }

    // Where an edge of A's face crosses an edge of B's face, seen along B's normal, away from their ends.
    for (int i = 0; i < faceA.m_count; ++i)
    {
        const hkVector4& a0 = faceA.m_corners[i];
        const hkVector4& a1 = faceA.m_corners[(i + 1) % faceA.m_count];
        hkVector4 dA;
        dA.setSub4(a1, a0);
        for (int k = 0; k < faceB.m_count; ++k)
        {
            const hkVector4& b0 = faceB.m_corners[k];
            const hkVector4& b1 = faceB.m_corners[(k + 1) % faceB.m_count];
            hkVector4 dB, w, crossAB;
            dB.setSub4(b1, b0);
            w.setSub4(b0, a0);
            crossAB.setCross(dA, dB);
            const hkReal det = crossAB.dot3(faceB.m_normal);
            if (hkMath::fabs(det) <= 1e-6f * dA.length3() * dB.length3()) continue; // parallel
            hkVector4 cw;
            cw.setCross(w, dB);
            const hkReal s = cw.dot3(faceB.m_normal) / det;
            cw.setCross(w, dA);
            const hkReal t = cw.dot3(faceB.m_normal) / det;
            const hkReal endA = margin / dA.length3(), endB = margin / dB.length3();
            if (s <= endA || s >= 1.0f - endA || t <= endB || t >= 1.0f - endB) continue;
            hkVector4 onA, onB, separation;
            onA.setAddMul4(a0, dA, s);
            onB.setAddMul4(b0, dB, t);
            separation.setSub4(onA, onB);
            const hkpVertexId ids[4] = {faceA.m_ids[i], faceA.m_ids[(i + 1) % faceA.m_count], faceB.m_ids[k],
                                        faceB.m_ids[(k + 1) % faceB.m_count]};
            add(2, 2, ids, onA, separation, normal);
        }
    }
    return count;
}
} // namespace

int hkpGskFaceContact::findCandidates(const hkpCdBody& bodyA, const hkTransform& transformA,
                                      const hkpCdBody& bodyB, const hkTransform& transformB,
                                      const hkVector4& normal, hkReal maxDistance, Candidate* out,
                                      hkReal& shortestEdgeOut)
{
    return findFaceCandidates(bodyA, transformA, bodyB, transformB, normal, maxDistance, out, shortestEdgeOut,
                              true);
}

int hkpGskFaceContact::findCandidatesMeasuringEveryCorner(const hkpCdBody& bodyA,
                                                          const hkTransform& transformA,
                                                          const hkpCdBody& bodyB,
                                                          const hkTransform& transformB,
                                                          const hkVector4& normal, hkReal maxDistance,
                                                          Candidate* out, hkReal& shortestEdgeOut)
{
    return findFaceCandidates(bodyA, transformA, bodyB, transformB, normal, maxDistance, out, shortestEdgeOut,
                              false);
}

namespace
{
// An unheld feature counts as new when it lies lower than every held one by this share of the faces'
// shortest edge: a flat face over a flat triangle finds its lowest vertex by the noise of the tilt.
const hkReal kNewFeatureSlackShare = 2e-3f;

HK_FORCE_INLINE hkQuadReal lanesOf(hkReal x, hkReal y, hkReal z, hkReal w)
{
    return _mm_setr_ps(x, y, z, w);
}

// Whether one of the points lies within sqrt(same) of the box's corner c (bit j: its coordinate j is -h(j)).
// Out of line: the screen asks it for few pairs, and its code would crowd the step's hot path.
__attribute__((noinline)) bool pointStandsForCorner(const hkTransform& transform, const hkVector4& h, int c,
                                                    const hkpProcessCdPoint* points, int numPoints,
                                                    hkReal same)
{
    const hkVector4 local((c & 1) ? -h(0) : h(0), (c & 2) ? -h(1) : h(1), (c & 4) ? -h(2) : h(2));
    hkVector4 corner;
    corner.setTransformedPos(transform, local);
    for (int i = 0; i < numPoints; ++i)
        if (points[i].m_contact.getPosition().distanceToSquared3(corner) <= same) return true;
    return false;
}
} // namespace

bool hkpGskFaceContact::mayGainFeature(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkTransform& aTb,
                                       const hkVector4& normal, hkReal createDistance,
                                       hkReal create4dDistance, const hkpGskManifold& manifold,
                                       const hkpProcessCdPoint* points, int numPoints)
{
    if (bodyB.getShape()->getType() != HK_SHAPE_TRIANGLE || !hasFaces(bodyA, bodyB)) return true;
    const hkpBoxShape* box = static_cast<const hkpBoxShape*>(bodyA.getShape());
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(bodyB.getShape());
    const hkVector4& h = box->getHalfExtents();

    // The triangle in A's space by lanes (lane i: vertex i, lane 3 vertex 0 again), its edges by lanes (lane
    // i: from vertex i to the next) and its normal.
    hkVector4 t0, t1, t2, n;
    t0.setTransformedPos(aTb, triangle->getVertex(0));
    t1.setTransformedPos(aTb, triangle->getVertex(1));
    t2.setTransformedPos(aTb, triangle->getVertex(2));
    hkQuadReal tx = t0.quad, ty = t1.quad, tz = t2.quad, tw = t0.quad;
    _MM_TRANSPOSE4_PS(tx, ty, tz, tw);
    const hkQuadReal next[3] = {hkQuad::shuffle<1, 2, 0, 3>(tx), hkQuad::shuffle<1, 2, 0, 3>(ty),
                                hkQuad::shuffle<1, 2, 0, 3>(tz)};
    const hkQuadReal ex = _mm_sub_ps(next[0], tx), ey = _mm_sub_ps(next[1], ty), ez = _mm_sub_ps(next[2], tz);
    {
        hkVector4 e0, e1;
        e0.setSub4(t1, t0);
        e1.setSub4(t2, t1);
        n.setCross(e0, e1);
    }
    const hkReal area2 = n.lengthSquared3();
    if (!(area2 > HK_REAL_EPSILON * HK_REAL_EPSILON)) return true;
    const hkQuadReal lengths2 =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez));
    const hkQuadReal lane3 = lanesOf(0.0f, 0.0f, 0.0f, 1.0f);
    // Lanes 0-2: each edge's unit normal in the plane, inwards (n x edge, n = e0 x e1, over |n| |edge|);
    // lane 3: the plane's unit normal, towards A.
    const hkQuadReal nx = hkQuad::broadcast<0>(n.quad), ny = hkQuad::broadcast<1>(n.quad),
                     nz = hkQuad::broadcast<2>(n.quad);
    hkVector4 up;
    up.setRotatedInverseDir(bodyA.getTransform().getRotation(), normal);
    const hkReal upCosine = n.dot3(up); // times |n|
    // Lanes 0-2: 1 / (|n| |edge|); lane 3: +-1 / |n|, which turns n towards A.
    const hkQuadReal scale =
        _mm_div_ps(_mm_set1_ps(upCosine < 0.0f ? -1.0f : 1.0f),
                   _mm_sqrt_ps(_mm_mul_ps(_mm_set1_ps(area2), _mm_add_ps(lengths2, lane3))));
    const hkQuadReal edgeLanes = lanesOf(1.0f, 1.0f, 1.0f, 0.0f);
    const hkQuadReal unitScale =
        _mm_add_ps(_mm_mul_ps(hkQuad::abs(scale), edgeLanes), _mm_mul_ps(scale, lane3));
    const hkQuadReal ix = _mm_mul_ps(
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(ny, ez), _mm_mul_ps(nz, ey)), _mm_mul_ps(nx, lane3)), unitScale);
    const hkQuadReal iy = _mm_mul_ps(
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(nz, ex), _mm_mul_ps(nx, ez)), _mm_mul_ps(ny, lane3)), unitScale);
    const hkQuadReal iz = _mm_mul_ps(
        _mm_add_ps(_mm_sub_ps(_mm_mul_ps(nx, ey), _mm_mul_ps(ny, ex)), _mm_mul_ps(nz, lane3)), unitScale);
    const hkReal radii = box->getRadius() + triangle->getRadius();
    // The offsets of the four planes: an edge's through its start, the triangle's lifted by the radii.
    const hkQuadReal offsets =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ix, tx), _mm_mul_ps(iy, ty)), _mm_mul_ps(iz, tz)),
                   _mm_mul_ps(_mm_set1_ps(radii), lane3));

    // A's face towards B (within kMinFaceCosine of the normal, as the face's completion takes it) and the
    // triangle facing A.
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (hkMath::fabs(up(i)) > hkMath::fabs(up(k))) k = i;
    const bool faceDown = up(k) > 0.0f; // the face on the negative side of axis k faces B
    const bool faces = hkMath::fabs(up(k)) >= kMinFaceCosine &&
                       hkMath::fabs(upCosine) >= kMinFaceCosine * hkMath::sqrt(area2);
    const int u = kNextAxis[k], v = kNextAxis[u];
    alignas(16) hkReal edgeLengths[4];
    _mm_store_ps(edgeLengths, _mm_sqrt_ps(lengths2));
    const hkReal shortest =
        hkMath::min2(2.0f * hkMath::min2(h(u), h(v)),
                     hkMath::min2(edgeLengths[0], hkMath::min2(edgeLengths[1], edgeLengths[2])));
    if (!(shortest > 0.0f)) return true;
    const hkReal margin = kInsideMargin * shortest;

    // The four planes at A's eight corners (bit j of a corner's index: its coordinate j is -h(j)): lanes 0-2
    // the distances inside the edges, lane 3 the distance over the triangle.
    alignas(16) hkReal measures[8][4];
    int bandMask = 0, insideMask = 0;
    {
        const hkQuadReal px = _mm_mul_ps(ix, _mm_set1_ps(h(0))), py = _mm_mul_ps(iy, _mm_set1_ps(h(1))),
                         pz = _mm_mul_ps(iz, _mm_set1_ps(h(2)));
        const hkQuadReal sum = _mm_add_ps(px, py), difference = _mm_sub_ps(px, py);
        const hkQuadReal zeros[2] = {_mm_sub_ps(pz, offsets),
                                     _mm_sub_ps(_mm_setzero_ps(), _mm_add_ps(pz, offsets))};
        const hkQuadReal xy[4] = {sum, _mm_sub_ps(_mm_setzero_ps(), difference), difference,
                                  _mm_sub_ps(_mm_setzero_ps(), sum)};
        const hkQuadReal band = lanesOf(-margin, -margin, -margin, -HK_REAL_MAX);
        const hkQuadReal inside = lanesOf(margin, margin, margin, -HK_REAL_MAX);
#pragma GCC unroll 1
        for (int c = 0; c < 8; ++c)
        {
            const hkQuadReal m = _mm_add_ps(xy[c & 3], zeros[c >> 2]);
            _mm_store_ps(measures[c], m);
            bandMask |= (_mm_movemask_ps(_mm_cmpge_ps(m, band)) == 0xf ? 1 : 0) << c;
            insideMask |= (_mm_movemask_ps(_mm_cmpge_ps(m, inside)) == 0xf ? 1 : 0) << c;
        }
    }

    // The single vertices the points stand on, by bits of their ids.
    unsigned heldA = 0, heldB = 0;
    {
        const hkpGskManifold::ContactPoint* points = manifold.getContactPoints();
        const hkpVertexId* ids = manifold.getVertexIds();
        for (int i = 0; i < manifold.m_numContactPoints; ++i)
        {
            const hkpGskManifold::ContactPoint& p = points[i];
            if (p.m_dimA == 1) heldA |= 1u << (ids[p.m_vertexRefs[0] >> 4] & 31);
            if (p.m_dimB == 1) heldB |= 1u << (ids[p.m_vertexRefs[p.m_dimA] >> 4] & 31);
        }
    }

    // The lowest point, the lowest unheld feature inside the other face and near one of its edges.
    hkReal held = HK_REAL_MAX, newInside = HK_REAL_MAX, newNear = HK_REAL_MAX;
    for (int i = 0; i < numPoints; ++i) held = hkMath::min2(held, points[i].m_contact.getDistance());
    const hkReal same = SAME_CORNER_SHARE * SAME_CORNER_SHARE * shortest * shortest;
    const int positive = (h(0) > 0.0f ? 1 : 0) | (h(1) > 0.0f ? 2 : 0) | (h(2) > 0.0f ? 4 : 0);
    const int negative = (h(0) < 0.0f ? 1 : 0) | (h(1) < 0.0f ? 2 : 0) | (h(2) < 0.0f ? 4 : 0);
    static const hkpVertexId kIdOfAxes[8] = {0, 8, 4, 12, 2, 10, 6, 14};
    const int faceBit = faceDown ? 1 : 0;
    for (int corners = bandMask; corners; corners &= corners - 1)
    {
        const int c = __builtin_ctz(unsigned(corners));
        const hkpVertexId id = kIdOfAxes[(c & positive) | (~c & negative)];
        if (heldA & (1u << id)) continue;
        const hkReal distance = measures[c][3];
        // A corner of the face towards B that the face's completion makes, unless a point stands for it.
        if (faces && ((c >> k) & 1) == faceBit && distance < create4dDistance &&
            !pointStandsForCorner(bodyA.getTransform(), h, c, points, numPoints, same))
            return true;
        if (insideMask & (1 << c))
            newInside = hkMath::min2(newInside, distance);
        else
            newNear = hkMath::min2(newNear, distance);
    }
    if (faces)
    {
        // The triangle's vertices under A's face, by lanes: how far outside the face along its two axes, and
        // their distance from it.
        const hkQuadReal coordinates[3] = {tx, ty, tz};
        const hkQuadReal outside = _mm_max_ps(_mm_sub_ps(hkQuad::abs(coordinates[u]), _mm_set1_ps(h(u))),
                                              _mm_sub_ps(hkQuad::abs(coordinates[v]), _mm_set1_ps(h(v))));
        const int under = _mm_movemask_ps(_mm_cmple_ps(outside, _mm_set1_ps(margin))) & 7;
        if (under)
        {
            const int strictlyUnder = _mm_movemask_ps(_mm_cmple_ps(outside, _mm_set1_ps(-margin)));
            alignas(16) hkReal distances[4];
            _mm_store_ps(distances,
                         _mm_sub_ps(_mm_mul_ps(coordinates[k], _mm_set1_ps(faceDown ? -1.0f : 1.0f)),
                                    _mm_set1_ps(h(k) + radii)));
            for (int i = 0; i < 3; ++i)
            {
                if (!(under & (1 << i)) || (heldB & (1u << i))) continue;
                if (strictlyUnder & (1 << i))
                    newInside = hkMath::min2(newInside, distances[i]);
                else
                    newNear = hkMath::min2(newNear, distances[i]);
            }
        }
    }
    const hkReal lowerThanHeld = held - kNewFeatureSlackShare * shortest;
    return (newInside < create4dDistance && newInside < lowerThanHeld) ||
           (newNear < createDistance && newNear < lowerThanHeld);
}

bool hkpGskFaceContact::calcImpactPoint(const hkpCdBody& bodyA, const hkTransform& transformA,
                                        const hkpCdBody& bodyB, const hkTransform& transformB,
                                        const hkVector4& normal, hkReal maxDistance, const hkVector4& target,
                                        hkVector4& pointOut)
{
    if (!hasFaces(bodyA, bodyB)) return false;
    hkVector4 patch[MAX_CANDIDATES];
    int n = 0;
    if (bodyB.getShape()->getType() == HK_SHAPE_TRIANGLE)
    {
        // A triangle stands for its mesh, whose neighbours continue its plane: the corners of A's face
        // that meet that plane first, whether or not they lie over this triangle.
        hkVector4 towardsB;
        towardsB.setNeg4(normal);
        towardsB.zeroW();
        Face faceA, faceB;
        if (!getFace(bodyA, transformA, towardsB, faceA) || !getFace(bodyB, transformB, normal, faceB))
            return false;
        hkReal heights[4];
        hkReal lowest = HK_REAL_MAX;
        for (int i = 0; i < faceA.m_count; ++i)
        {
            hkVector4 rel;
            rel.setSub4(faceA.m_corners[i], faceB.m_corners[0]);
            heights[i] = faceB.m_normal.dot3(rel);
            lowest = hkMath::min2(lowest, heights[i]);
        }
        const hkReal radiusB = static_cast<const hkpConvexShape*>(bodyB.getShape())->getRadius();
        const hkReal radii = static_cast<const hkpConvexShape*>(bodyA.getShape())->getRadius() + radiusB;
        if (!(lowest - radii < maxDistance)) return false;
        const hkReal band = lowest + kContactBandShare * faceA.m_shortestEdge;
        for (int i = 0; i < faceA.m_count; ++i)
        {
            if (heights[i] > band) continue;
            patch[n].setAddMul4(faceA.m_corners[i], faceB.m_normal, radiusB - heights[i]);
            patch[n].zeroW();
            ++n;
        }
    }
    else
    {
        // A box is the whole of B's surface there: the corners of the contact between the two faces.
        Candidate candidates[MAX_CANDIDATES];
        hkReal shortestEdge;
        const int count = findCandidates(bodyA, transformA, bodyB, transformB, normal, maxDistance,
                                         candidates, shortestEdge);
        hkReal nearest = HK_REAL_MAX;
        for (int i = 0; i < count; ++i)
            nearest = hkMath::min2(nearest, candidates[i].m_contact.getDistance());
        const hkReal band = nearest + kContactBandShare * shortestEdge;
        for (int i = 0; i < count; ++i)
            if (candidates[i].m_contact.getDistance() <= band)
                patch[n++] = candidates[i].m_contact.getPosition();
    }
    if (n < 2) return false;
    return hkpContactPatch::closestPointTo(patch, n, normal, target, pointOut);
}

// Cylinders

namespace
{
// Support points taken around an end disc lying against a face: a square, whose centre is the disc's, on
// a box's face; twice as many on a triangle, which takes those over it while its neighbours in the mesh
// take theirs.
const int kNumBoxRimCandidates = 4;
const int kNumTriangleRimCandidates = 8;
// A disc tilted by more than this sine towards the face has its square start at its lowest rim point;
// flatter, at its own first perpendicular, so that the points do not turn with the noise of a flat contact.
const hkReal kTiltedDiscSine = 0.05f;

bool isFlatFace(const hkpCdBody& body)
{
    const int type = body.getShape()->getType();
    return type == HK_SHAPE_BOX || (type == HK_SHAPE_TRIANGLE &&
                                    !static_cast<const hkpTriangleShape*>(body.getShape())->isExtruded());
}

} // namespace

bool hkpGskFaceContact::hasCylinderFace(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
{
    if (hkpGskCylinderContact::isCylinderOrSide(bodyA)) return isFlatFace(bodyB);
    return hkpGskCylinderContact::isCylinderOrSide(bodyB) && isFlatFace(bodyA);
}

namespace
{
// A vertex of a round shape's core (a cylinder's rim point or a capsule's end; world space) over a face,
// closer than maxDistance, as a vertex-face candidate: its id and the face's triangle holding its foot.
// radius: the round shape's convex radius around the vertex. Answers whether it was written.
bool addVertexOverFace(const Face& face, hkReal faceRadius, const hkVector4& p, hkpVertexId id, hkReal radius,
                       bool vertexOnA, hkReal maxDistance, hkReal margin, hkpGskFaceContact::Candidate& c)
{
    hkVector4 rel, onFace;
    EdgeProximity where;
    placeOverFace(face, p, margin, rel, onFace, where);
    if (where.m_inside < margin) return false;
    const hkReal gap = face.m_normal.dot3(rel);
    const hkReal distance = gap - radius - faceRadius;
    if (!(distance < maxDistance)) return false;
    hkpVertexId faceIds[3];
    triangleHolding(face, onFace, faceIds);
    hkVector4 position;
    if (vertexOnA)
    {
        initFeature(c.m_feature, 1, 3);
        c.m_feature.m_vertices[0] = id;
        for (int k = 0; k < 3; ++k) c.m_feature.m_vertices[1 + k] = faceIds[k];
        position.setAddMul4(p, face.m_normal, faceRadius - gap);
        position.zeroW();
        c.m_contact.set(position, face.m_normal, distance);
    }
    else
    {
        initFeature(c.m_feature, 3, 1);
        for (int k = 0; k < 3; ++k) c.m_feature.m_vertices[k] = faceIds[k];
        c.m_feature.m_vertices[3] = id;
        hkVector4 towardsVertex;
        towardsVertex.setNeg4(face.m_normal);
        towardsVertex.zeroW();
        position.setAddMul4(p, face.m_normal, -radius);
        position.zeroW();
        c.m_contact.set(position, towardsVertex, distance);
    }
    return true;
}
} // namespace

int hkpGskFaceContact::findCylinderCandidates(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkVector4& normal, hkReal maxDistance, Candidate* out,
                                              hkReal& spacingOut)
{
    spacingOut = 0.0f;
    if (!hasCylinderFace(bodyA, bodyB)) return 0;
    const bool cylinderIsA = hkpGskCylinderContact::isCylinderOrSide(bodyA);
    const hkpCdBody& cylinderBody = cylinderIsA ? bodyA : bodyB;
    const hkpCdBody& faceBody = cylinderIsA ? bodyB : bodyA;
    const hkTransform& t = cylinderBody.getTransform();

    // The normal from the face to the cylinder, which finds the face.
    hkVector4 up;
    up.setMul4(cylinderIsA ? 1.0f : -1.0f, normal);
    up.zeroW();
    Face face;
    if (!getFace(faceBody, faceBody.getTransform(), up, face)) return 0;
    measureEdgeLengths(face);
    // The points of the cylinder nearest the face's plane are its support points against the face's
    // normal. The pair's normal leans off it where the query met the face's edge: a cylinder rolling onto
    // a mesh's next triangle took the rim points ahead of its lowest line, over the face with a gap that
    // its rolling closed faster than the solver foresaw, and was lifted and turned at that end.
    hkVector4 down;
    down.setNeg4(face.m_normal);
    down.zeroW();
    const hkReal faceRadius = static_cast<const hkpConvexShape*>(faceBody.getShape())->getRadius();
    if (cylinderBody.getShape()->getType() == HK_SHAPE_CAPSULE)
    {
        // The capsule of a cylinder's side lying along the face: its two ends.
        const hkpCapsuleShape* capsule = static_cast<const hkpCapsuleShape*>(cylinderBody.getShape());
        hkVector4 along;
        along.setSub4(capsule->getVertex(1), capsule->getVertex(0));
        spacingOut = hkMath::min2(face.m_shortestEdge, along.length3());
        int count = 0;
        for (int end = 0; end < 2; ++end)
        {
            hkVector4 p;
            p.setTransformedPos(t, capsule->getVertex(end));
            p.zeroW();
            count += addVertexOverFace(face, faceRadius, p, hkpVertexId(16 * end), capsule->getRadius(),
                                       cylinderIsA, maxDistance, kInsideMargin * spacingOut, out[count]);
        }
        return count;
    }
    const hkpCylinderShape* cylinder = static_cast<const hkpCylinderShape*>(cylinderBody.getShape());

    hkVector4 localDown;
    localDown.setRotatedInverseDir(t.getRotation(), down);
    hkVector4 axis;
    axis.setCross(cylinder->m_perpendicular1, cylinder->m_perpendicular2);
    const hkReal alongAxis = localDown.dot3(axis);
    hkVector4 across;
    across.setAddMul4(localDown, axis, -alongAxis);
    across.zeroW();
    const hkReal acrossLength = across.length3();
    const bool endDisc = hkMath::fabs(alongAxis) >= kMinFaceCosine;
    const bool side = acrossLength >= kMinFaceCosine;
    if (!endDisc && !side) return 0;

    const int numSegments = hkpCylinderShape::getNumVirtualSideSegments();
    const hkReal rimChord =
        2.0f * cylinder->getCylinderRadius() * hkMath::sin(HK_REAL_PI / hkReal(numSegments));
    spacingOut = hkMath::min2(face.m_shortestEdge, rimChord);
    const hkReal margin = kInsideMargin * spacingOut;

    // Local support directions of the points: around the disc, or at both ends of the side.
    hkVector4 directions[kNumTriangleRimCandidates];
    int numDirections = 0;
    if (endDisc)
    {
        hkVector4 first = cylinder->m_perpendicular1, second = cylinder->m_perpendicular2;
        if (acrossLength > kTiltedDiscSine)
        {
            first.setMul4(1.0f / acrossLength, across);
            second.setCross(axis, first);
        }
        const hkReal toEnd = alongAxis > 0.0f ? 1.0f : -1.0f;
        const int numAround =
            faceBody.getShape()->getType() == HK_SHAPE_BOX ? kNumBoxRimCandidates : kNumTriangleRimCandidates;
        for (int k = 0; k < numAround; ++k)
        {
            const hkReal angle = 2.0f * HK_REAL_PI * hkReal(k) / hkReal(numAround);
            hkVector4& d = directions[numDirections++];
            d.setMul4(toEnd, axis);
            d.addMul4(hkMath::cos(angle), first);
            d.addMul4(hkMath::sin(angle), second);
        }
    }
    else
    {
        for (int end = 0; end < 2; ++end)
        {
            hkVector4& d = directions[numDirections++];
            d.setAddMul4(across, axis, end ? acrossLength : -acrossLength);
        }
    }

    int count = 0;
    for (int i = 0; i < numDirections && count < MAX_CANDIDATES; ++i)
    {
        hkpCdVertex vertex;
        cylinder->getSupportingVertex(directions[i], vertex);
        const hkpVertexId id = hkpVertexId(hkpCdVertex::getId(vertex));
        // The duplicates of a coarse tessellation name the same vertex twice.
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k)
            seen = out[k].m_feature.m_vertices[cylinderIsA ? 0 : 3] == id;
        if (seen) continue;
        hkVector4 rounded, p;
        cylinder->roundCorePoint(vertex, localDown, rounded);
        p.setTransformedPos(t, rounded);
        p.zeroW();
        count += addVertexOverFace(face, faceRadius, p, id, cylinder->getRadius(), cylinderIsA, maxDistance,
                                   margin, out[count]);
    }
    return count;
}

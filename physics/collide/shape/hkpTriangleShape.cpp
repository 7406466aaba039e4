#include "physics/collide/shape/hkpTriangleShape.h"

#include "physics/base/math/hkTransform.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpWeldingUtility.h"

namespace
{
// Vertex ids 0-2 name the vertices, 3-5 the same vertices moved by the extrusion.
const int s_vertexIndexOfId[6] = {0, 1, 2, 0, 1, 2};
const hkReal s_extrusionFactorOfId[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
constexpr int NUM_VERTEX_IDS = 6;

// Hits a little outside an edge still count, so that a ray through the shared edge of two triangles is
// never lost between them.
constexpr hkReal EDGE_TOLERANCE = -0.0001f;

HK_FORCE_INLINE void setVertexId(hkVector4& v, int id)
{
    v(3) = hkMath::realFromBits(0x3F000000u | hkUint32(id));
}
} // namespace

hkpTriangleShape::hkpTriangleShape(hkReal radius, hkUint16 weldingInfo, hkUint8 weldingType)
    : hkpConvexShape(HK_SHAPE_TRIANGLE, radius), m_weldingInfo(weldingInfo), m_weldingType(weldingType),
      m_isExtruded(0)
{
    checkSize("hkpTriangleShape", "convex radius", radius);
    m_vertices[0].setZero4();
    m_vertices[1].setZero4();
    m_vertices[2].setZero4();
    m_extrusion.setZero4();
}

hkpTriangleShape::hkpTriangleShape(const hkVector4& v0, const hkVector4& v1, const hkVector4& v2,
                                   hkReal radius)
    : hkpTriangleShape(radius)
{
    checkPoint("hkpTriangleShape", "vertex 0", v0);
    checkPoint("hkpTriangleShape", "vertex 1", v1);
    checkPoint("hkpTriangleShape", "vertex 2", v2);
    m_vertices[0] = v0;
    m_vertices[1] = v1;
    m_vertices[2] = v2;
}

void hkpTriangleShape::setExtrusion(const hkVector4& extrusion)
{
    m_extrusion = extrusion;
    m_isExtruded = extrusion.lengthSquared3() > 0.0f ? 1 : 0;
}

void hkpTriangleShape::calcNormal(hkVector4& normalOut) const
{
    hkVector4 e1, e2;
    e1.setSub4(m_vertices[1], m_vertices[0]);
    e2.setSub4(m_vertices[2], m_vertices[0]);
    normalOut.setCross(e1, e2);
    normalOut.zeroW();
    normalOut.normalize3();
}

void hkpTriangleShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("TriangleShp", 1, this);
    collector->endObject();
}

int hkpTriangleShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpTriangleShape));
}

void hkpTriangleShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 p0, p1, p2;
    p0.setTransformedPos(localToWorld, m_vertices[0]);
    p1.setTransformedPos(localToWorld, m_vertices[1]);
    p2.setTransformedPos(localToWorld, m_vertices[2]);
    hkVector4 lo, hi;
    lo.setMin4(p0, p1);
    lo.setMin4(lo, p2);
    hi.setMax4(p0, p1);
    hi.setMax4(hi, p2);
    if (m_isExtruded)
    {
        hkVector4 e, loE, hiE;
        e.setRotatedDir(localToWorld.getRotation(), m_extrusion);
        loE.setAdd4(lo, e);
        hiE.setAdd4(hi, e);
        lo.setMin4(lo, loE);
        hi.setMax4(hi, hiE);
    }
    hkVector4 grow;
    grow.setAll(m_radius + tolerance);
    out.m_min.setSub4(lo, grow);
    out.m_max.setAdd4(hi, grow);
}

hkBool hkpTriangleShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkMonitorStream::timerBegin("TtrcTriangle");
    hkVector4 e1, e2, n;
    e1.setSub4(m_vertices[1], m_vertices[0]);
    e2.setSub4(m_vertices[2], m_vertices[0]);
    n.setCross(e1, e2);
    n.zeroW();
    const hkReal planeOffset = n.dot3(m_vertices[0]);
    const hkReal a = n.dot3(input.m_from) - planeOffset;
    const hkReal b = n.dot3(input.m_to) - planeOffset;

    // Signs rather than the product a * b, which can underflow to 0 for a ray that does cross.
    const bool crosses = (a < 0.0f && b > 0.0f) || (a > 0.0f && b < 0.0f) || (a == 0.0f && b != 0.0f);
    if (!crosses)
    {
        hkMonitorStream::timerEnd("Et");
        return false;
    }
    const hkReal t = a / (a - b);
    if (!(t < output.m_hitFraction))
    {
        hkMonitorStream::timerEnd("Et");
        return false;
    }

    hkVector4 h;
    h.setInterpolate4(input.m_from, input.m_to, t);
    const hkReal epsilon = EDGE_TOLERANCE * n.lengthSquared3();
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 vi, vj, c;
        vi.setSub4(m_vertices[i], h);
        vj.setSub4(m_vertices[(i + 1) % 3], h);
        c.setCross(vi, vj);
        if (!(n.dot3(c) >= epsilon))
        {
            hkMonitorStream::timerEnd("Et");
            return false;
        }
    }

    output.m_hitFraction = t;
    if (a > 0.0f)
        output.m_normal = n;
    else
        output.m_normal.setNeg4(n);
    output.m_normal.normalize3();
    output.m_shapeKeys[output.m_shapeKeyIndex] = HK_INVALID_SHAPE_KEY;
    hkMonitorStream::timerEnd("Et");
    return true;
}

int hkpTriangleShape::getNumCollisionSpheres() const
{
    return m_isExtruded ? 6 : 3;
}

const hkVector4* hkpTriangleShape::getCollisionSpheres(hkVector4* sphereBuffer) const
{
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 p = m_vertices[i];
        p(3) = m_radius;
        sphereBuffer[i] = p;
        if (m_isExtruded)
        {
            p.add4(m_extrusion);
            p(3) = m_radius;
            sphereBuffer[i + 3] = p;
        }
    }
    return sphereBuffer;
}

void hkpTriangleShape::getFirstVertex(hkVector4& v) const
{
    v = m_vertices[0];
}

void hkpTriangleShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    const hkReal d1 = m_vertices[1].dot3(direction);
    const hkReal d2 = m_vertices[2].dot3(direction);
    int id = d2 <= d1 ? 1 : 2;
    hkReal best = d2 <= d1 ? d1 : d2;
    if (m_vertices[0].dot3(direction) > best) id = 0;
    hkVector4 p = m_vertices[id];
    if (m_extrusion.dot3(direction) > 0.0f)
    {
        p.add4(m_extrusion);
        id += 3;
    }
    setVertexId(p, id);
    out = hkpCdVertex(p);
}

void hkpTriangleShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const
{
    for (int i = 0; i < numIds; ++i)
    {
        // Ids outside the six this shape hands out name no vertex; they give vertex 0.
        const int id = ids[i] < NUM_VERTEX_IDS ? int(ids[i]) : 0;
        hkVector4 p;
        p.setAddMul4(m_vertices[s_vertexIndexOfId[id]], m_extrusion, s_extrusionFactorOfId[id]);
        setVertexId(p, id);
        out[i] = hkpCdVertex(p);
    }
}

void hkpTriangleShape::getCentre(hkVector4& centreOut) const
{
    centreOut.setAdd4(m_vertices[0], m_vertices[1]);
    centreOut.add4(m_vertices[2]);
    centreOut.mul4(0.33333334f);
}

int hkpTriangleShape::weldContactPoint(hkpVertexId* featurePoints, hkUint8& numFeaturePoints,
                                       hkVector4& contactPointWs, const hkTransform* thisObjTransform,
                                       const hkpConvexShape* collidingShape,
                                       const hkTransform* collidingTransform,
                                       hkVector4& separatingNormalInOut) const
{
    const int weldingType = m_weldingType;
    // Type 6 leaves everything alone; values above it name no mode.
    if (weldingType >= WELDING_TYPE_NONE) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;

    // A feature must name vertices of this shape: missing ids (0xFFFF) leave the contact alone.
    const int numPoints = numFeaturePoints;
    if (numPoints < 1 || numPoints > 3) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
    for (int i = 0; i < numPoints; ++i)
    {
        if (featurePoints[i] >= NUM_VERTEX_IDS) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
    }

    if (numPoints == 3)
    {
        if (featurePoints[0] + featurePoints[1] + featurePoints[2] == 3)
            return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
        // Any other face (of the extruded prism) becomes the edge of its first two distinct vertices.
        const int first = s_vertexIndexOfId[featurePoints[0]];
        int other = 1;
        while (other < 3 && s_vertexIndexOfId[featurePoints[other]] == first) ++other;
        if (other == 3) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
        featurePoints[1] = featurePoints[other];
        numFeaturePoints = 2;
    }

    hkVector4 normalLocal;
    normalLocal.setRotatedInverseDir(thisObjTransform->getRotation(), separatingNormalInOut);
    hkVector4 t;
    calcNormal(t);

    int edge;
    const int i0 = s_vertexIndexOfId[featurePoints[0]];
    if (numPoints == 1)
    {
        // A contact at a corner leans over one of the two edges that meet there: the one whose outward
        // direction its normal follows further. It is welded as a contact on that edge, so that a box
        // sliding across a flat mesh is not stopped by the corners of the triangles ahead, whose normal
        // points back along the floor (their edges are welded, their corners were not).
        const int previous = (i0 + 2) % 3;
        hkReal lean[2];
        for (int k = 0; k < 2; ++k)
        {
            const int from = k == 0 ? i0 : previous;
            hkVector4 along, outward;
            along.setSub4(m_vertices[(from + 1) % 3], m_vertices[from]);
            outward.setCross(along, t);
            outward.zeroW();
            const hkReal length = outward.length3();
            lean[k] = length > 0.0f ? normalLocal.dot3(outward) / length : -HK_REAL_MAX;
        }
        edge = lean[0] >= lean[1] ? i0 : previous;
    }
    else
    {
        const int i1 = s_vertexIndexOfId[featurePoints[1]];
        edge = (i1 == (i0 + 1) % 3) ? i0 : i1;
    }

    hkVector4 e;
    e.setSub4(m_vertices[(edge + 1) % 3], m_vertices[edge]);
    e.zeroW();
    e.normalize3();
    const hkReal c = normalLocal.dot3(t);
    const hkReal* row = hkpTriangleWelding::getSectorRow(getEdgeCode(edge));

    int k;
    if (weldingType == WELDING_TYPE_TWO_SIDED)
    {
        if (c >= row[0]) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
        if (c >= row[2])
            k = 0;
        else if (c >= row[3])
            return WELD_RESULT_REJECT_CONTACT_POINT;
        else if (c >= row[4])
            k = 4;
        else
            return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
    }
    else if (weldingType == WELDING_TYPE_ANTICLOCKWISE)
    {
        if (c >= row[0]) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
        k = 0;
    }
    else
    {
        if (c <= row[weldingType]) return WELD_RESULT_ACCEPT_CONTACT_POINT_UNMODIFIED;
        k = weldingType;
    }

    // The turned normal: cosine along the face normal, sine along the edge's outward direction.
    hkVector4 outward, turnedLocal;
    outward.setCross(e, t);
    turnedLocal.setMul4(row[k], t);
    turnedLocal.addMul4(row[k + 1], outward);
    turnedLocal.zeroW();
    turnedLocal.normalize3();
    hkVector4 turned;
    turned.setRotatedDir(thisObjTransform->getRotation(), turnedLocal);
    hkReal distance = hkMath::fabs(c) * separatingNormalInOut(3);

    if (!m_isExtruded)
    {
        // A turned normal that points from the other shape's centre through the contact would push the
        // other shape into the mesh: such a contact is dropped.
        hkVector4 centre, centreWs, toContact;
        collidingShape->getCentre(centre);
        centreWs.setTransformedPos(*collidingTransform, centre);
        toContact.setSub4(contactPointWs, centreWs);
        if (toContact.dot3(turned) > 0.0f) return WELD_RESULT_REJECT_CONTACT_POINT;
    }
    else
    {
        // The signed distance of the contact from the plane through the edge along the turned normal, with
        // the mode's side (anticlockwise +1, clockwise -1, otherwise 0); the smaller distance is kept.
        const hkReal factor = weldingType == WELDING_TYPE_ANTICLOCKWISE ? 1.0f
                              : weldingType == WELDING_TYPE_CLOCKWISE   ? -1.0f
                                                                        : 0.0f;
        hkVector4 contactLocal, fromEdge;
        contactLocal.setTransformedInversePos(*thisObjTransform, contactPointWs);
        fromEdge.setSub4(contactLocal, m_vertices[edge]);
        const hkReal recomputed = factor * turnedLocal.dot3(fromEdge);
        distance = hkMath::min2(recomputed, distance);
    }

    separatingNormalInOut = turned;
    separatingNormalInOut(3) = distance;
    return WELD_RESULT_ACCEPT_CONTACT_POINT_MODIFIED;
}

#include "physics/collide/shape/hkpCylinderShape.h"

#include <atomic>
#include <xmmintrin.h>

#include "physics/base/math/hkTransform.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpSegmentRayCast.h"

namespace
{
constexpr hkReal DEFAULT_TESSELATION_PARAMETER = 2.6874115f;
constexpr hkReal DEFAULT_TESSELATION_PARAMETER_INVERSE = 0.37210527f;
constexpr hkReal SQRT_HALF = 0.70710677f;
constexpr hkReal ZERO_DIRECTION_LENGTH_SQUARED = 1.4210855e-14f;
// The sine of the tilt (about 25 degrees) below which an end disc faces a direction.
constexpr hkReal FLAT_END_SINE = 0.43588989f;

hkUint64 packPair(hkReal parameter, hkReal inverse)
{
    return hkUint64(hkMath::realBits(parameter)) | (hkUint64(hkMath::realBits(inverse)) << 32);
}

// The parameter and its inverse travel as one word, so a reader never pairs one setting's parameter with
// another's inverse.
std::atomic<hkUint64> s_tesselation{0};
std::atomic<hkUint32> s_roundingOffsetBits{0xBF800000u}; // -1.0f: not measured yet

struct DefaultTesselation
{
    DefaultTesselation()
    {
        s_tesselation.store(packPair(DEFAULT_TESSELATION_PARAMETER, DEFAULT_TESSELATION_PARAMETER_INVERSE));
    }
} s_defaultTesselation;

HK_FORCE_INLINE void loadTesselation(hkReal& parameter, hkReal& inverse)
{
    const hkUint64 pair = s_tesselation.load(std::memory_order_relaxed);
    parameter = hkMath::realFromBits(hkUint32(pair));
    inverse = hkMath::realFromBits(hkUint32(pair >> 32));
}

// The processor's own conversion in its current rounding mode.
HK_FORCE_INLINE int roundToInt(hkReal r)
{
    return _mm_cvtss_si32(_mm_set_ss(r));
}

HK_FORCE_INLINE void setVertexId(hkVector4& v, int id)
{
    v(3) = hkMath::realFromBits(0x3F000000u | hkUint32(id));
}
} // namespace

hkpCylinderShape::hkpCylinderShape(bool initRoundingOffset)
    : hkpConvexShape(HK_SHAPE_CYLINDER, 0.05f), m_cylRadius(0.0f),
      m_cylBaseRadiusFactorForHeightField(DEFAULT_BASE_RADIUS_FACTOR)
{
    m_vertices[0].setZero4();
    m_vertices[1].setZero4();
    m_perpendicular1.set(1.0f, 0.0f, 0.0f, 0.0f);
    m_perpendicular2.set(0.0f, 0.0f, -1.0f, 0.0f);
    if (initRoundingOffset &&
        hkMath::realFromBits(s_roundingOffsetBits.load(std::memory_order_relaxed)) < 0.0f)
    {
        // The first of 0, 0.01, 0.02, ... (below 1.1) that the conversion turns into a non-zero integer.
        hkReal first = 1.0f;
        for (int i = 0; i < 110; ++i)
        {
            const hkReal value = hkReal(i) * 0.01f;
            if (roundToInt(value) != 0)
            {
                first = value;
                break;
            }
        }
        // Only the first measurement is kept; any later one gives the same value anyway.
        hkUint32 expected = 0xBF800000u;
        s_roundingOffsetBits.compare_exchange_strong(expected, hkMath::realBits(1.0f - first));
    }
}

hkpCylinderShape::hkpCylinderShape(const hkVector4& vertexA, const hkVector4& vertexB, hkReal cylinderRadius,
                                   hkReal convexRadius)
    : hkpCylinderShape(true)
{
    checkSize("hkpCylinderShape", "cylinder radius", cylinderRadius);
    checkSize("hkpCylinderShape", "convex radius", convexRadius);
    m_radius = convexRadius;
    m_cylRadius = cylinderRadius;
    setVertex(0, vertexA);
    setVertex(1, vertexB);
    presetPerpendicularVector();
}

void hkpCylinderShape::setCylinderRadius(hkReal radius)
{
    checkSize("hkpCylinderShape", "cylinder radius", radius);
    m_cylRadius = radius;
    m_vertices[0](3) = m_radius + radius;
    m_vertices[1](3) = m_radius + radius;
}

void hkpCylinderShape::setVertex(int i, const hkVector4& v)
{
    checkPoint("hkpCylinderShape", i ? "vertex B" : "vertex A", v);
    m_vertices[i] = v;
    m_vertices[i](3) = m_radius + m_cylRadius;
}

void hkpCylinderShape::presetPerpendicularVector()
{
    hkVector4 axis;
    axis.setSub4(m_vertices[1], m_vertices[0]);
    axis.zeroW();
    if (axis.lengthSquared3() <= HK_REAL_EPSILON) axis.set(0.0f, 1.0f, 0.0f, 0.0f);
    axis.normalize3();
    // Leave out the component of smallest magnitude; the other two, swapped with the second negated,
    // are perpendicular to the axis.
    int k = 0;
    for (int c = 1; c < 3; ++c)
    {
        if (hkMath::fabs(axis(c)) < hkMath::fabs(axis(k))) k = c;
    }
    const int i = k == 0 ? 1 : 0;
    const int j = k == 2 ? 1 : 2;
    m_perpendicular1.setZero4();
    m_perpendicular1(i) = axis(j);
    m_perpendicular1(j) = -axis(i);
    m_perpendicular1.normalize3();
    m_perpendicular2.setCross(axis, m_perpendicular1);
    m_perpendicular2.zeroW();
}

void hkpCylinderShape::setNumberOfVirtualSideSegments(int numSegments)
{
    // The segment number of a support id has 4 bits: 1 to 16 segments per eighth of the rim.
    const int perEighth = hkMath::clamp(numSegments / 8, 1, 16);
    const hkReal parameter = (hkReal(perEighth) - 0.1f) / 0.707f;
    s_tesselation.store(packPair(parameter, 1.0f / parameter), std::memory_order_relaxed);
}

void hkpCylinderShape::getVirtualTesselation(hkReal& parameterOut, hkReal& inverseOut)
{
    loadTesselation(parameterOut, inverseOut);
}

hkReal hkpCylinderShape::getVirtualTesselationParameter()
{
    hkReal p, inv;
    loadTesselation(p, inv);
    return p;
}

hkReal hkpCylinderShape::getVirtualTesselationParameterInverse()
{
    hkReal p, inv;
    loadTesselation(p, inv);
    return inv;
}

hkReal hkpCylinderShape::getRoundingOffset()
{
    return hkMath::realFromBits(s_roundingOffsetBits.load(std::memory_order_relaxed));
}

int hkpCylinderShape::getNumVirtualSideSegments()
{
    hkReal parameter, inverse;
    loadTesselation(parameter, inverse);
    return 8 * hkMath::clamp(int(parameter * 0.707f + 0.1f + 0.5f), 1, 16);
}

void hkpCylinderShape::calcContentStatistics(hkStatisticsCollector* collector)
{
    collector->beginObject("Cylinder", 1, this);
    collector->endObject();
}

int hkpCylinderShape::calcSizeForLocalCopy(const void*, int) const
{
    return int(sizeof(hkpCylinderShape));
}

void hkpCylinderShape::getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const
{
    hkVector4 a, b, d;
    a.setTransformedPos(localToWorld, m_vertices[0]);
    b.setTransformedPos(localToWorld, m_vertices[1]);
    d.setSub4(b, a);
    const hkReal length2 = d.lengthSquared3();
    hkVector4 grow;
    if (length2 > HK_REAL_EPSILON * HK_REAL_EPSILON)
    {
        // The disc's extent along world axis i is its radius times the sine of the angle between the
        // cylinder's axis and axis i.
        d.mul4(1.0f / hkMath::sqrt(length2));
        for (int i = 0; i < 3; ++i)
            grow(i) = m_cylRadius * hkMath::sqrt(hkMath::max2(1.0f - d(i) * d(i), 0.0f));
        grow(3) = 0.0f;
    }
    else
    {
        // No axis to speak of: the disc may face any way.
        grow.setAll(m_cylRadius);
    }
    hkVector4 extra;
    extra.setAll(m_radius + tolerance);
    grow.add4(extra);
    out.m_min.setMin4(a, b);
    out.m_min.sub4(grow);
    out.m_max.setMax4(a, b);
    out.m_max.add4(grow);
}

namespace
{
// Distance from p to the core (the flat-ended cylinder of radius c between a and a + length u) and the
// direction from the core's closest point to p (zero when p lies in the core).
HK_FORCE_INLINE hkReal distanceToCore(const hkVector4& p, const hkVector4& a, const hkVector4& u,
                                      hkReal length, hkReal c, hkVector4& directionOut)
{
    hkVector4 rel;
    rel.setSub4(p, a);
    const hkReal along = rel.dot3(u);
    hkVector4 radial;
    radial.setAddMul4(rel, u, -along);
    const hkReal radialLength = radial.length3();
    hkVector4 q;
    q.setAddMul4(a, u, hkMath::clamp(along, 0.0f, length));
    q.addMul4(radialLength > c ? c / radialLength : 1.0f, radial);
    directionOut.setSub4(p, q);
    directionOut.zeroW();
    const hkReal distance = directionOut.length3();
    if (distance > 0.0f) directionOut.mul4(1.0f / distance);
    return distance;
}
} // namespace

hkBool hkpCylinderShape::castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const
{
    hkMonitorStream::timerBegin("TtrcCylinder");
    // The solid the support, the maximum projection and the box describe: the core (discs of cylRadius at
    // both end centres and the cylinder between them) grown by the convex radius r. Its side and flat ends
    // are cast in closed form against the cylinder of radius R = cylRadius + r reaching r beyond each end
    // centre; a hit on that cylinder's rim edge is only a bound, from which the rounded rim (the points at
    // distance r from the discs' rims) is reached by Newton steps on the distance to the core: that
    // distance is convex along the ray, so the steps never pass the first point at distance r.
    const hkReal r = m_radius;
    const hkReal c = m_cylRadius;
    const hkReal R = c + r;
    hkVector4 u;
    u.setCross(m_perpendicular1, m_perpendicular2);
    u.zeroW();
    hkVector4 core0 = m_vertices[0], core1 = m_vertices[1];
    core0.zeroW();
    core1.zeroW();
    hkVector4 a, b;
    a.setAddMul4(core0, u, -r);
    b.setAddMul4(core1, u, r);
    hkVector4 from = input.m_from, to = input.m_to;
    from.zeroW();
    to.zeroW();
    hkVector4 dir, fromRel, ab;
    dir.setSub4(to, from);
    fromRel.setSub4(from, a);
    ab.setSub4(b, a);
    const hkReal length = ab.dot3(u);
    const hkReal coreLength = length - 2.0f * r;
    const hkReal fromAlong = fromRel.dot3(u);

    hkVector4 direction;
    const hkReal startDistance = distanceToCore(from, core0, u, coreLength, c, direction);
    bool hit = false;
    hkReal t = 0.0f;
    hkVector4 normal;
    normal.setZero4();
    bool onRim = false; // t bounds the rounded rim's entry from below
    hkpSegmentRayCast::Segment axis(a, b);
    // A start inside the shape (or not a number) misses.
    const bool startsOutside = startDistance >= r;
    const bool startsInOuter =
        axis.distanceSquaredToPoint(from) < R * R && fromAlong > 0.0f && fromAlong < length;
    if (startsOutside && startsInOuter)
    {
        // Inside the outer cylinder, outside the rounded one: near a rim, which is walked from here.
        onRim = true;
    }
    else if (startsOutside)
    {
        if (ab.lengthSquared3() > hkpSegmentRayCast::ZERO_AXIS_LENGTH_SQUARED &&
            hkpSegmentRayCast::segmentSegmentDistanceSquared(from, to, a, b) <= R * R)
        {
            hkReal tSide, along;
            hkVector4 entry;
            axis.enterInfiniteCylinder(from, to, R, tSide, entry, along);
            if (tSide >= 0.0f && tSide < output.m_hitFraction && along > 0.0f && along < axis.m_length)
            {
                hkVector4 onAxis;
                onAxis.setAddMul4(axis.m_start, axis.m_unitAxis, along);
                normal.setSub4(entry, onAxis);
                normal.zeroW();
                normal.normalize3();
                t = tSide;
                hit = true;
                onRim = along < r || along > axis.m_length - r;
            }
        }
        if (!hit)
        {
            // The end plane facing the ray's start.
            const hkReal dirAlong = dir.dot3(u);
            const bool atA = fromAlong <= 0.0f;
            const bool atB = fromAlong >= length;
            if ((atA && dirAlong > 0.0f) || (atB && !atA && dirAlong < 0.0f))
            {
                const hkReal planeAlong = atA ? 0.0f : length;
                const hkReal tCap = (planeAlong - fromAlong) / dirAlong;
                if (tCap >= 0.0f && tCap < output.m_hitFraction)
                {
                    hkVector4 p;
                    p.setAddMul4(from, dir, tCap);
                    const hkReal radial2 = p.distanceToSquared3(atA ? a : b);
                    if (radial2 < R * R)
                    {
                        if (atA)
                            normal.setNeg4(u);
                        else
                            normal = u;
                        normal.zeroW();
                        t = tCap;
                        hit = true;
                        onRim = radial2 > c * c;
                    }
                }
            }
        }
    }

    if (onRim)
    {
        hit = false;
        const hkReal tolerance = 1e-6f * (R + axis.m_length);
        for (int step = 0; step < MAX_RIM_STEPS && t < output.m_hitFraction; ++step)
        {
            hkVector4 p;
            p.setAddMul4(from, dir, t);
            const hkReal f = distanceToCore(p, core0, u, coreLength, c, direction) - r;
            if (f <= tolerance)
            {
                normal = direction;
                hit = true;
                break;
            }
            const hkReal slope = direction.dot3(dir);
            if (!(slope < 0.0f)) break; // moving away from the core from here on: no entry
            t -= f / slope;
        }
        hit = hit && t < output.m_hitFraction;
    }

    if (hit)
    {
        output.m_normal = normal;
        output.m_hitFraction = t;
        output.m_shapeKeys[output.m_shapeKeyIndex] = HK_INVALID_SHAPE_KEY;
    }
    hkMonitorStream::timerEnd("Et");
    return hit;
}

bool hkpCylinderShape::roundCorePoint(const hkVector4& point, const hkVector4& direction,
                                      hkVector4& pointOut) const
{
    pointOut = point;
    const hkReal c = m_cylRadius;
    if (!(c > 0.0f)) return false;
    hkVector4 u;
    u.setCross(m_perpendicular1, m_perpendicular2);
    u.zeroW();
    hkVector4 rel;
    rel.setSub4(point, m_vertices[0]);
    rel.zeroW();
    const hkReal along = rel.dot3(u);
    hkVector4 radial;
    radial.setAddMul4(rel, u, -along);
    // The support points are not evenly spaced (two per eighth of the rim at its default: 21.4 to 23.2
    // degrees apart against 22.5): a point's zone reaches a tenth beyond half a mean segment, so that the
    // support point for any direction takes the rim's support exactly.
    const hkReal halfSegment = 1.1f * HK_REAL_PI / hkReal(getNumVirtualSideSegments());
    const hkReal radialLength2 = radial.lengthSquared3();
    // Points inside the polygon's sides (by more than rounding) lie on an end disc's flat face.
    const hkReal innerRadius = c * hkMath::cos(halfSegment) * (1.0f - 1e-3f);
    if (!(radialLength2 >= innerRadius * innerRadius)) return false;
    hkVector4 across;
    across.setAddMul4(direction, u, -direction.dot3(u));
    across.zeroW();
    const hkReal acrossLength2 = across.lengthSquared3();
    // An end disc facing the direction lies flat against the other shape: its polygon's corners are
    // points of the rim, and the rim's support point is one of them to within cylRadius (1 - cos(pi / n))
    // times the sine of the disc's tilt.
    if (!(acrossLength2 > FLAT_END_SINE * FLAT_END_SINE * direction.lengthSquared3())) return false;
    radial.mul4(1.0f / hkMath::sqrt(radialLength2));
    across.mul4(1.0f / hkMath::sqrt(acrossLength2));
    hkVector4 turn;
    turn.setCross(u, radial);
    const hkReal angle = hkMath::atan2(turn.dot3(across), radial.dot3(across));
    const hkReal away = hkMath::fabs(angle);
    if (!(away < 2.0f * halfSegment)) return false;
    const hkReal shift =
        (away <= halfSegment ? away : 2.0f * halfSegment - away) * (angle < 0.0f ? -1.0f : 1.0f);
    hkVector4 onRim;
    onRim.setMul4(hkMath::cos(shift), radial);
    onRim.addMul4(hkMath::sin(shift), turn);
    pointOut.setAddMul4(m_vertices[0], u, along);
    pointOut.addMul4(c, onRim);
    pointOut(3) = point(3);
    return true;
}

hkReal hkpCylinderShape::getClosestCorePoint(const hkVector4& point, hkVector4& closestOut) const
{
    hkVector4 u, core0 = m_vertices[0], core1 = m_vertices[1];
    u.setSub4(core1, core0);
    u.zeroW();
    const hkReal length = u.length3();
    if (length > 0.0f) u.mul4(1.0f / length);
    hkVector4 p = point, direction;
    p.zeroW();
    core0.zeroW();
    const hkReal distance = distanceToCore(p, core0, u, length, m_cylRadius, direction);
    closestOut.setAddMul4(p, direction, -distance);
    return distance;
}

hkReal hkpCylinderShape::getClosestCorePointToSegment(const hkVector4& a, const hkVector4& b, hkReal hint,
                                                      hkVector4& onCoreOut, hkVector4& onSegmentOut) const
{
    hkVector4 ab;
    ab.setSub4(b, a);
    ab.zeroW();
    auto distanceAt = [&](hkReal t, hkVector4& onCore)
    {
        hkVector4 p;
        p.setAddMul4(a, ab, t);
        return getClosestCorePoint(p, onCore);
    };
    // The distance to a convex solid is convex along a line: a golden-section search finds its least
    // value, and a stretch at that value keeps the point nearest the hint.
    const hkReal golden = 0.618034f;
    hkReal lo = 0.0f, hi = 1.0f;
    hkVector4 scratch;
    hkReal x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
    hkReal f1 = distanceAt(x1, scratch), f2 = distanceAt(x2, scratch);
    for (int i = 0; i < MAX_SEGMENT_STEPS; ++i)
    {
        if (f1 <= f2)
        {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - golden * (hi - lo);
            f1 = distanceAt(x1, scratch);
        }
        else
        {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + golden * (hi - lo);
            f2 = distanceAt(x2, scratch);
        }
    }
    hkReal t = 0.5f * (lo + hi);
    hkVector4 onCore;
    hkReal best = distanceAt(t, onCore);
    const hkReal atHint = hkMath::clamp(hint, 0.0f, 1.0f);
    hkVector4 onCoreAtHint;
    const hkReal hintDistance = distanceAt(atHint, onCoreAtHint);
    const hkReal flat =
        1e-6f * (ab.length3() + m_cylRadius + hkMath::sqrt(m_vertices[0].distanceToSquared3(m_vertices[1])));
    if (hintDistance <= best + flat)
    {
        t = atHint;
        best = hintDistance;
        onCore = onCoreAtHint;
    }
    onCoreOut = onCore;
    onSegmentOut.setAddMul4(a, ab, t);
    return best;
}

int hkpCylinderShape::getNumCollisionSpheres() const
{
    return NUM_COLLISION_SPHERES;
}

const hkVector4* hkpCylinderShape::getCollisionSpheres(hkVector4* sphereBuffer) const
{
    hkVector4 ab;
    ab.setSub4(m_vertices[1], m_vertices[0]);
    hkReal ring = m_cylRadius, shift = 0.0f;
    if (ab.lengthSquared3() > 4.0f * m_cylRadius * m_cylRadius)
    {
        ring = m_cylRadius * m_cylBaseRadiusFactorForHeightField;
        shift = m_cylRadius;
    }
    hkVector4 sum, diff;
    sum.setAdd4(m_perpendicular1, m_perpendicular2);
    diff.setSub4(m_perpendicular1, m_perpendicular2);
    const hkReal diag = ring * SQRT_HALF;
    struct Offset
    {
        const hkVector4* v;
        hkReal scale;
    };
    const Offset ringOffsets[8] = {
        {&m_perpendicular1, ring},  {&sum, diag},  {&m_perpendicular2, ring},  {&diff, -diag},
        {&m_perpendicular1, -ring}, {&sum, -diag}, {&m_perpendicular2, -ring}, {&diff, diag}};
    int n = 0;
    for (int end = 0; end < 2; ++end)
    {
        for (const Offset& o : ringOffsets)
        {
            hkVector4 p;
            p.setAddMul4(m_vertices[end], *o.v, o.scale);
            p(3) = m_radius;
            sphereBuffer[n++] = p;
        }
    }
    hkVector4 axis;
    axis.setCross(m_perpendicular1, m_perpendicular2);
    hkVector4 p;
    p.setAddMul4(m_vertices[0], axis, shift);
    p(3) = m_radius + shift;
    sphereBuffer[n++] = p;
    p.setAddMul4(m_vertices[1], axis, -shift);
    p(3) = m_radius + shift;
    sphereBuffer[n++] = p;
    return sphereBuffer;
}

void hkpCylinderShape::getFirstVertex(hkVector4& v) const
{
    v = m_vertices[1];
}

void hkpCylinderShape::getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const
{
    hkReal parameter, inverse;
    loadTesselation(parameter, inverse);
    hkReal c = direction.dot3(m_perpendicular1);
    hkReal s = direction.dot3(m_perpendicular2);
    bool sinPositive;
    const hkReal len2 = c * c + s * s;
    if (len2 < ZERO_DIRECTION_LENGTH_SQUARED)
    {
        c = 1.0f;
        s = 0.0f;
        sinPositive = true;
    }
    else
    {
        const hkReal inv = 1.0f / hkMath::sqrt(len2);
        c *= inv;
        s *= inv;
        sinPositive = s > 0.0f;
    }
    const hkReal m = hkMath::min2(hkMath::fabs(c), hkMath::fabs(s));
    const int segment = hkMath::clamp(roundToInt(parameter * m - getRoundingOffset() + 0.05f), 0, 15);
    hkVector4 ab;
    ab.setSub4(m_vertices[1], m_vertices[0]);
    int id = segment;
    if (hkMath::fabs(s) <= hkMath::fabs(c)) id |= ID_SWAPPED;
    if (c >= 0.0f) id |= ID_COS_POSITIVE;
    if (sinPositive) id |= ID_SIN_POSITIVE;
    if (direction.dot3(ab) <= 0.0f) id |= ID_END_A;
    const hkpVertexId vid = hkpVertexId(id);
    convertVertexIdsToVertices(&vid, 1, &out);
}

void hkpCylinderShape::convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const
{
    hkReal parameter, inverse;
    loadTesselation(parameter, inverse);
    for (int i = 0; i < numIds; ++i)
    {
        const int id = ids[i] & 0xFF;
        // An id made under a finer tessellation than the current one still names a point on the rim.
        hkReal c = hkMath::min2((hkReal(id & 15) + 0.5f) * inverse, 1.0f);
        hkReal s = hkMath::sqrt(hkMath::max2(1.0f - c * c, 0.0f));
        if (id & ID_SWAPPED)
        {
            const hkReal tmp = c;
            c = s;
            s = tmp;
        }
        if (!(id & ID_SIN_POSITIVE)) s = -s;
        if (!(id & ID_COS_POSITIVE)) c = -c;
        hkVector4 p = m_vertices[(id & ID_END_A) ? 0 : 1];
        p.addMul4(m_cylRadius * s, m_perpendicular2);
        p.addMul4(m_cylRadius * c, m_perpendicular1);
        setVertexId(p, id);
        out[i] = hkpCdVertex(p);
    }
}

void hkpCylinderShape::getCentre(hkVector4& centreOut) const
{
    centreOut.setAdd4(m_vertices[0], m_vertices[1]);
    centreOut.mul4(0.5f);
}

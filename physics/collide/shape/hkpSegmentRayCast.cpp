/*
 * Finds the closest distances between segments and points, and where a ray enters the infinite
 * cylinder around a segment. The constructor prepares the unit axis that enterInfiniteCylinder
 * projects along. The two distance functions use the raw end points instead, so they also handle
 * segments too short to have an axis.
 */
#include "physics/collide/shape/hkpSegmentRayCast.h"

namespace hkpSegmentRayCast
{
Segment::Segment(const hkVector4& start, const hkVector4& end) : m_start(start), m_end(end)
{
    m_start.zeroW();
    m_end.zeroW();
    m_unitAxis.setSub4(m_end, m_start);
    const hkReal lengthSquared = m_unitAxis.lengthSquared3();
    // A length of 0.0003 squares to 9e-8, below the limit, so the axis becomes zero.
    if (lengthSquared > ZERO_AXIS_LENGTH_SQUARED)
    {
        m_length = m_unitAxis.normalizeWithLength3();
    }
    else
    {
        m_unitAxis.setZero4();
        m_length = 0.0f;
    }
}

hkReal Segment::distanceSquaredToPoint(const hkVector4& p) const
{
    hkVector4 d, toP;
    d.setSub4(m_end, m_start);
    toP.setSub4(p, m_start);
    toP.zeroW();
    const hkReal len2 = d.lengthSquared3();
    hkReal s = 0.0f;
    // Clamping s to 0 ... 1 measures points beyond an end from that end; a zero-length segment
    // keeps s 0, its start.
    if (len2 > 0.0f) s = hkMath::clamp(toP.dot3(d) / len2, 0.0f, 1.0f);
    toP.subMul4(s, d);
    return toP.lengthSquared3();
}

void Segment::enterInfiniteCylinder(const hkVector4& from, const hkVector4& to, hkReal r, hkReal& tOut,
                                    hkVector4& entryOut, hkReal& alongOut) const
{
    hkVector4 dir, w0, dirPerp, w0Perp;
    dir.setSub4(to, from);
    dir.zeroW();
    w0.setSub4(from, m_start);
    w0.zeroW();
    dirPerp = dir;
    dirPerp.subMul4(dir.dot3(m_unitAxis), m_unitAxis);
    w0Perp = w0;
    w0Perp.subMul4(w0.dot3(m_unitAxis), m_unitAxis);
    const hkReal perp2 = dirPerp.lengthSquared3();
    if (perp2 <= HK_REAL_EPSILON * HK_REAL_EPSILON * dir.lengthSquared3() || perp2 == 0.0f)
    {
        tOut = -1.0f;
    }
    else
    {
        // With the axis parts removed, this is a line against a circle. For r 1, a z axis through
        // the origin and a ray from x -3 to x 1, perp2 is 16, tClosest 0.75 and the root 0.25, so
        // tOut is 0.5, at x -1.
        const hkReal tClosest = -w0Perp.dot3(dirPerp) / perp2;
        hkVector4 closest = w0Perp;
        closest.addMul4(tClosest, dirPerp);
        const hkReal d2 = closest.lengthSquared3();
        // A line passing outside r gets its fraction of closest approach, because max2 holds the
        // root at 0. tOut is not limited to 0 ... 1.
        tOut = tClosest - hkMath::sqrt(hkMath::max2(r * r - d2, 0.0f) / perp2);
    }
    entryOut.setAddMul4(from, dir, tOut);
    entryOut.zeroW();
    hkVector4 rel;
    rel.setSub4(entryOut, m_start);
    alongOut = rel.dot3(m_unitAxis);
}

hkReal segmentSegmentDistanceSquared(const hkVector4& p0, const hkVector4& p1, const hkVector4& q0,
                                     const hkVector4& q1)
{
    hkVector4 d1, d2, r;
    d1.setSub4(p1, p0);
    d2.setSub4(q1, q0);
    r.setSub4(p0, q0);
    d1.zeroW();
    d2.zeroW();
    r.zeroW();
    const hkReal a = d1.lengthSquared3();
    const hkReal e = d2.lengthSquared3();
    const hkReal f = d2.dot3(r);
    hkReal s = 0.0f, t = 0.0f;
    if (a <= 0.0f && e <= 0.0f)
    {
        return r.lengthSquared3();
    }
    if (a <= 0.0f)
    {
        t = hkMath::clamp(f / e, 0.0f, 1.0f);
    }
    else
    {
        const hkReal c = d1.dot3(r);
        if (e <= 0.0f)
        {
            s = hkMath::clamp(-c / a, 0.0f, 1.0f);
        }
        else
        {
            const hkReal b = d1.dot3(d2);
            const hkReal denom = a * e - b * b;
            s = denom > PARALLEL_TOLERANCE * a * e ? hkMath::clamp((b * f - c * e) / denom, 0.0f, 1.0f)
                                                   : 0.0f;
            // t follows from s; when t leaves 0 ... 1 it is clamped and s must be solved again for
            // that end of the second segment.
            t = (b * s + f) / e;
            if (t < 0.0f)
            {
                t = 0.0f;
                s = hkMath::clamp(-c / a, 0.0f, 1.0f);
            }
            else if (t > 1.0f)
            {
                t = 1.0f;
                s = hkMath::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    hkVector4 cp, cq;
    cp.setAddMul4(p0, d1, s);
    cq.setAddMul4(q0, d2, t);
    return cp.distanceToSquared3(cq);
}
} // namespace hkpSegmentRayCast

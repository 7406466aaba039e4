/*
 * Finds the closest points between segments and turns them into contacts by treating capsules and
 * triangles as cores thickened by a radius. The segment solver returns parameters, the core
 * difference and clamp flags; the capsule routines use the flags to choose a normal and to leave
 * out end pairs that the main point already covers. The triangle routine rejects distant capsules
 * first, settles a pierced face by itself, and otherwise combines edge contacts with face
 * contacts. Slot distances carry state between these steps: a preset is the limit below which a
 * new point is accepted, so it has to be set before a manifold call.
 */
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"

#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
// Closest points of two segments are "parallel" below this share of a b + c^2.
constexpr hkReal kParallelTolerance = 9.5367431640625e-7f;
// A capsule pair closer to parallel than this gets the two end pairs too.
constexpr hkReal kManifoldParallelLimit = 0.2f;
// Squared core distance up to which a clamped edge contact takes its normal from the edge and the
// face, because the direction of so short a difference is mostly rounding error.
constexpr hkReal kMinDifferenceSquared = 1.4210855e-14f;
constexpr hkReal kEdgeParameterSlack = 0.0001f;

// A unit vector perpendicular to v from its two components other than the smallest one (0 for 0).
void calcPerpendicular(const hkVector4& v, hkVector4& out)
{
    // Dropping the smallest component keeps the two that carry most of the length, so the result
    // cannot nearly vanish for a nonzero v. For v = (1, 2, 3) it is (0, 3, -2) before scaling, and
    // the dot product is 6 - 6 = 0.
    const hkReal ax = hkMath::fabs(v(0)), ay = hkMath::fabs(v(1)), az = hkMath::fabs(v(2));
    if (ax <= ay && ax <= az)
        out.set(0.0f, v(2), -v(1));
    else if (ay <= az)
        out.set(v(2), 0.0f, -v(0));
    else
        out.set(v(1), -v(0), 0.0f);
    out.normalize3();
}

// Expects a unit normal pointing from B to A, and d as the distance between the two cores along
// it, before the radii are taken off.
void writePoint(hkContactPoint& point, const hkVector4& pointOnA, const hkVector4& normal, hkReal d,
                hkReal radiusA, hkReal radiusB)
{
    hkVector4 position;
    // B's core point lies d behind pointOnA and B's surface radiusB ahead of that. With d = 3,
    // radiusA = 1 and radiusB = 0.5 the position moves 2.5 against the normal and the stored
    // distance is 1.5.
    position.setAddMul4(pointOnA, normal, radiusB - d);
    position.zeroW();
    point.set(position, normal, d - radiusA - radiusB);
}

// The end point against the other segment, written into slot when closer than the slot's preset.
void endPointPair(const hkVector4& endOnA, const hkVector4* segmentB, bool endIsOnA,
                  const hkVector4& fallback, hkReal radiusA, hkReal radiusB, hkContactPoint& slot)
{
    const hkReal sumRadii = radiusA + radiusB;
    hkVector4 onOther;
    hkpCollideCapsuleUtil::closestPointSphereSegment(endOnA, segmentB[0], segmentB[1], onOther);
    // The normal has to run from B to A whichever shape owns the end point, so the two points are
    // put back in A, B order. When endIsOnA is false, segmentB holds the segment of A.
    hkVector4 pointA = endIsOnA ? endOnA : onOther;
    hkVector4 pointB = endIsOnA ? onOther : endOnA;
    hkVector4 diff;
    diff.setSub4(pointA, pointB);
    diff.zeroW();
    const hkReal distSq = diff.lengthSquared3();
    // The core distance at which the new contact would only equal the preset. A limit of zero or
    // less cannot be met, and squaring it would hide its sign, hence the separate test.
    const hkReal limit = slot.getDistance() + sumRadii;
    if (limit <= 0.0f || distSq >= limit * limit) return;
    hkVector4 normal = fallback;
    const hkReal d = hkMath::sqrt(distSq);
    // When the cores touch, the difference has no usable direction and the normal of the main
    // contact is kept.
    if (distSq > HK_REAL_EPSILON) normal.setMul4(1.0f / d, diff);
    normal.zeroW();
    writePoint(slot, pointA, normal, d, radiusA, radiusB);
}
} // namespace

// Minimises the distance between startA + t dirA and startB + u dirB: solves for t on the infinite
// lines, clamps it, derives u, and solves t once more if u had to be clamped. The returned flags
// name the ends the solution was held at; 0 means both points are interior.
int hkpGsk::closestPointSegmentSegment(const hkVector4& startA, const hkVector4& dirA,
                                       const hkVector4& startB, const hkVector4& dirB,
                                       hkpSegmentSegmentResult& result)
{
    const hkReal a = dirA.lengthSquared3();
    const hkReal b = dirB.lengthSquared3();
    const hkReal c = dirA.dot3(dirB);
    hkVector4 r;
    r.setSub4(startB, startA);
    const hkReal ar = dirA.dot3(r);
    const hkReal br = dirB.dot3(r);
    hkReal t, u;
    int flags = 0;
    if (a <= HK_REAL_EPSILON || b <= HK_REAL_EPSILON)
    {
        // A point against a segment or a point: no division by a vanishing length.
        t = 0.0f;
        u = 0.0f;
        // A vanishing segment counts as clamped at its start, so the flags are nonzero here and
        // callers do not build a normal from a cross product with it.
        if (a <= HK_REAL_EPSILON) flags |= CLAMP_A_START;
        if (b <= HK_REAL_EPSILON) flags |= CLAMP_B_START;
        if (b > HK_REAL_EPSILON)
        {
            u = -br / b;
            if (u >= 1.0f)
                u = 1.0f, flags |= CLAMP_B_END;
            else if (u <= 0.0f)
                u = 0.0f, flags |= CLAMP_B_START;
        }
        else if (a > HK_REAL_EPSILON)
        {
            t = ar / a;
            if (t >= 1.0f)
                t = 1.0f, flags |= CLAMP_A_END;
            else if (t <= 0.0f)
                t = 0.0f, flags |= CLAMP_A_START;
        }
    }
    else
    {
        const hkReal det = hkMath::fabs(a * b - c * c);
        const hkReal num = b * ar - br * c;
        if (det <= kParallelTolerance * (a * b + c * c))
        {
            // Parallel lines have no single best t, so the end of A is taken and the clamping of u
            // below moves it if needed. The flag stays nonzero either way, which keeps callers
            // from using the vanishing cross product.
            t = 1.0f;
            flags = CLAMP_A_END;
        }
        else if (num * det >= det * det)
        {
            // det is positive here, so the test above means num / det >= 1 without dividing.
            t = 1.0f;
            flags = CLAMP_A_END;
        }
        else if (num <= 0.0f)
        {
            t = 0.0f;
            flags = CLAMP_A_START;
        }
        else
        {
            t = num / det;
        }
        // The best u for the chosen t. For A from (0, 0, 0) along (2, 0, 0) and B from (1, 1, 0)
        // along (0, 2, 0), t is 8 / 16 = 0.5 and u is -2 / 4, which clamps to 0; t is then solved
        // again as 2 / 4 = 0.5.
        u = (t * c - br) / b;
        int clampB = 0;
        if (u >= 1.0f)
            u = 1.0f, clampB = CLAMP_B_END;
        else if (u <= 0.0f)
            u = 0.0f, clampB = CLAMP_B_START;
        if (clampB)
        {
            // Replaces the flags instead of adding to them: t is recomputed for the clamped u, so
            // an earlier clamp of t may no longer hold.
            flags = clampB;
            t = (u * c + ar) / a;
            if (t <= 0.0f)
                t = 0.0f, flags |= CLAMP_A_START;
            else if (t >= 1.0f)
                t = 1.0f, flags |= CLAMP_A_END;
        }
    }
    result.m_closestPointA.setAddMul4(startA, dirA, t);
    hkVector4 pointB;
    pointB.setAddMul4(startB, dirB, u);
    result.m_closestAminusB.setSub4(result.m_closestPointA, pointB);
    result.m_distanceSquared = result.m_closestAminusB.lengthSquared3();
    result.m_parameterA = t;
    result.m_parameterB = u;
    return flags;
}

namespace hkpCollideCapsuleUtil
{
SegmentRegion closestPointSphereSegment(const hkVector4& point, const hkVector4& start, const hkVector4& end,
                                        hkVector4& closestOut)
{
    hkVector4 d, p;
    d.setSub4(end, start);
    p.setSub4(point, start);
    const hkReal t = d.dot3(p);
    if (t <= 0.0f)
    {
        closestOut = start;
        return SEGMENT_AT_START;
    }
    // t is positive from here on, so a zero-length segment has already returned its start and the
    // division below has a positive divisor.
    const hkReal dd = d.lengthSquared3();
    if (dd <= t)
    {
        closestOut = end;
        return SEGMENT_AT_END;
    }
    closestOut.setAddMul4(start, d, t / dd);
    return SEGMENT_INTERIOR;
}

int capsuleCapsuleClosestPoint(const hkVector4* segmentA, hkReal radiusA, const hkVector4* segmentB,
                               hkReal radiusB, hkReal tolerance, hkContactPoint& pointOut)
{
    hkVector4 dA, dB;
    dA.setSub4(segmentA[1], segmentA[0]);
    dB.setSub4(segmentB[1], segmentB[0]);
    hkpSegmentSegmentResult seg;
    const int flags = hkpGsk::closestPointSegmentSegment(segmentA[0], dA, segmentB[0], dB, seg);
    const hkReal sumRadii = radiusA + radiusB;
    const hkReal limit = sumRadii + tolerance;
    // Comparing squares avoids a root for distant pairs; pointOut is left untouched when 1 is
    // returned.
    if (seg.m_distanceSquared >= limit * limit) return 1;
    hkVector4 normal;
    normal.setZero4();
    hkVector4 cross;
    cross.setCross(dA, dB);
    // With an end involved, the difference of the closest points gives the normal. With both
    // points interior the cross product of the axes is used instead, as it stays well defined
    // while the cores come close to touching.
    if (flags && seg.m_distanceSquared > 0.0f)
    {
        normal = seg.m_closestAminusB;
        normal.zeroW();
        normal.normalize3();
    }
    else if (!flags && cross.lengthSquared3() > HK_REAL_EPSILON)
    {
        normal = cross;
        normal.zeroW();
        normal.normalize3();
        // The cross product's sign depends only on the axis directions, so it is turned to point
        // from B to A.
        if (normal.dot3(seg.m_closestAminusB) < 0.0f) normal.setNeg4(normal);
    }
    else if (seg.m_distanceSquared > HK_REAL_EPSILON * HK_REAL_EPSILON)
    {
        normal = seg.m_closestAminusB;
        normal.zeroW();
        normal.normalize3();
    }
    else
    {
        // The cores meet and no direction follows from them, so one perpendicular to an axis is
        // picked, using B's axis when A has no length.
        calcPerpendicular(dA.lengthSquared3() > 0.0f ? dA : dB, normal);
    }
    writePoint(pointOut, seg.m_closestPointA, normal, hkMath::sqrt(seg.m_distanceSquared), radiusA, radiusB);
    return 0;
}

void capsuleCapsuleManifold(const hkVector4* segmentAIn, hkReal radiusA, const hkVector4* segmentB,
                            hkReal radiusB, hkContactPoint* points)
{
    hkVector4 segmentA[2] = {segmentAIn[0], segmentAIn[1]};
    hkVector4 dA, dB;
    dA.setSub4(segmentA[1], segmentA[0]);
    dB.setSub4(segmentB[1], segmentB[0]);
    // Reverses the local copy of A so that both axes run the same way. Starts then pair with
    // starts and ends with ends, which the overlap and end pair steps rely on; slots 1 and 2 thus
    // follow the direction of B.
    if (dA.dot3(dB) < 0.0f)
    {
        segmentA[0] = segmentAIn[1];
        segmentA[1] = segmentAIn[0];
        dA.setNeg4(dA);
    }
    hkpSegmentSegmentResult seg;
    int flags = hkpGsk::closestPointSegmentSegment(segmentA[0], dA, segmentB[0], dB, seg);
    const hkReal a = dA.lengthSquared3(), b = dB.lengthSquared3(), c = dA.dot3(dB);
    const bool points0 = a <= HK_REAL_EPSILON || b <= HK_REAL_EPSILON;
    if (!points0 && hkMath::fabs(a * b - c * c) <= kParallelTolerance * (a * b + c * c))
    {
        // Parallel: the main point sits in the middle of the overlap, leaving its ends to the end pairs.
        hkVector4 r0, r1;
        r0.setSub4(segmentB[0], segmentA[0]);
        r1.setSub4(segmentB[1], segmentA[0]);
        // The part of A covered by B, as parameters on A. For A from x = 0 to 10 and B from x = 4
        // to 14 this is 0.4 to 1, so the main point goes to x = 7 and the end pairs below add x =
        // 4 and x = 10.
        const hkReal lo = hkMath::max2(0.0f, dA.dot3(r0) / a), hi = hkMath::min2(1.0f, dA.dot3(r1) / a);
        if (lo <= hi)
        {
            const hkReal t = 0.5f * (lo + hi);
            seg.m_closestPointA.setAddMul4(segmentA[0], dA, t);
            hkVector4 rel, onB;
            rel.setSub4(seg.m_closestPointA, segmentB[0]);
            onB.setAddMul4(segmentB[0], dB, hkMath::min2(1.0f, hkMath::max2(0.0f, dB.dot3(rel) / b)));
            seg.m_closestAminusB.setSub4(seg.m_closestPointA, onB);
            seg.m_distanceSquared = seg.m_closestAminusB.lengthSquared3();
            // The main point no longer sits at an end, so both end pairs must run. Without an
            // overlap the flags stay as the solver set them.
            flags = 0;
        }
    }
    const hkReal sumRadii = radiusA + radiusB;
    // The floor keeps the limit positive, so that squares can be compared and the difference
    // normalised below has some length.
    const hkReal limit = hkMath::max2(HK_REAL_EPSILON, points[0].getDistance() + sumRadii);
    hkVector4 diff = seg.m_closestAminusB;
    diff.zeroW();
    const hkReal d = hkMath::sqrt(seg.m_distanceSquared);
    if (seg.m_distanceSquared >= limit * limit)
    {
        hkVector4 n = diff;
        n.normalize3();
        // Slot 0 receives only a separating direction and distance here; its position stays as it
        // was. The distance is not below the preset, so a caller comparing the two keeps its
        // earlier point.
        points[0].setSeparatingNormal(n, d - sumRadii);
        return;
    }
    hkVector4 normal;
    if (seg.m_distanceSquared < HK_REAL_EPSILON)
        calcPerpendicular(dA.lengthSquared3() > 0.0f ? dA : dB, normal);
    else
        normal.setMul4(1.0f / d, diff);
    normal.zeroW();
    writePoint(points[0], seg.m_closestPointA, normal, d, radiusA, radiusB);

    // a b - c^2 equals a b times the squared sine of the angle, so the end pairs are left out
    // above roughly 27 degrees. At 30 degrees the share is 0.25 and one contact remains; at 20
    // degrees it is about 0.12 and the end pairs follow.
    if (points0 || hkMath::fabs(a * b - c * c) > kManifoldParallelLimit * a * b) return;

    // The start pair, then the end pair: the end lying within the other segment meets that segment.
    for (int end = 0; end < 2; ++end)
    {
        const int skip = end == 0 ? (hkpGsk::CLAMP_A_START | hkpGsk::CLAMP_B_START)
                                  : (hkpGsk::CLAMP_A_END | hkpGsk::CLAMP_B_END);
        // The main point already uses one of these ends, and the pair would mostly repeat it.
        if (flags & skip) continue;
        const hkVector4& endA = segmentA[end];
        const hkVector4& endB = segmentB[end];
        hkVector4 toA;
        toA.setSub4(endA, segmentB[0]);
        const hkReal tA = b > 0.0f ? dB.dot3(toA) / b : 0.0f;
        // Picks the inner of the two ends: A's start when it lies past B's start, otherwise B's
        // start, and the reverse at the far end.
        const bool aInsideB = end == 0 ? tA >= 0.0f : tA <= 1.0f;
        if (aInsideB)
            endPointPair(endA, segmentB, true, normal, radiusA, radiusB, points[1 + end]);
        else
            endPointPair(endB, segmentA, false, normal, radiusA, radiusB, points[1 + end]);
    }
}

void capsuleTriangleManifold(const hkVector4* capsule, hkReal capsuleRadius, const hkVector4* triangle,
                             hkReal triangleRadius, const hkpCollideTriangleUtil::CapsuleTriangleCache& cache,
                             hkReal tolerance, bool fullManifold, hkContactPoint* points)
{
    // Done before any early return, so that a rejected capsule reads as having no points.
    for (int i = 0; i < 3; ++i) points[i].setDistance(HK_REAL_MAX);
    if (cache.m_values[3] <= 0.0f) return; // a degenerate triangle: its edges alone would need a normal

    hkVector4 edges[3];
    edges[0].setSub4(triangle[2], triangle[1]);
    edges[1].setSub4(triangle[0], triangle[2]);
    edges[2].setSub4(triangle[1], triangle[0]);
    const hkVector4* edgeStart[3] = {&triangle[1], &triangle[2], &triangle[0]};
    hkVector4 n;
    n.setCross(edges[0], edges[1]);
    n.mul4(cache.m_values[3]);
    n.zeroW();
    hkVector4 edgeNormal[3]; // in the plane, pointing into the triangle
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 e;
        e.setMul4(cache.m_values[i], edges[i]);
        // Crossing the normal with an edge gives the inward direction for either winding, since
        // the normal itself comes from the same vertex order.
        edgeNormal[i].setCross(n, e);
        edgeNormal[i].zeroW();
    }

    hkReal height[2], inside[2][3];
    int code[2];
    for (int k = 0; k < 2; ++k)
    {
        hkVector4 rel;
        rel.setSub4(capsule[k], triangle[0]);
        height[k] = n.dot3(rel);
        code[k] = height[k] < 0.0f ? 1 : 0;
        for (int i = 0; i < 3; ++i)
        {
            hkVector4 r;
            r.setSub4(capsule[k], *edgeStart[i]);
            inside[k][i] = edgeNormal[i].dot3(r);
            // Bits 8, 4 and 2 stand for edges 0, 1 and 2, and bit 1 for below the plane. An end
            // projecting inside all three edges gives 14 above the face and 15 below it.
            if (inside[k][i] >= 0.0f) code[k] |= 8 >> i;
        }
    }
    const hkReal sumRadii = capsuleRadius + triangleRadius;
    const hkReal reach = sumRadii + tolerance;
    // If both ends lie beyond reach outside the same edge plane, so does the whole axis, while the
    // triangle lies on the other side.
    for (int i = 0; i < 3; ++i)
        if (inside[0][i] < -reach && inside[1][i] < -reach) return;
    if ((height[0] < -reach && height[1] < -reach) || (height[0] > reach && height[1] > reach)) return;

    // Piercing: the axis crosses the plane inside the triangle. One penetrating point, the least deep
    // of the pushes out through either face or across an edge.
    if ((height[0] < 0.0f) != (height[1] < 0.0f))
    {
        // The signs differ, so the divisor is not zero. Heights 3 and -1 give 0.75, three quarters
        // of the way from end 0 to end 1.
        const hkReal f = height[0] / (height[0] - height[1]);
        hkVector4 crossing;
        crossing.setInterpolate4(capsule[0], capsule[1], f);
        bool crossingInside = true;
        for (int i = 0; i < 3; ++i)
        {
            hkVector4 r;
            r.setSub4(crossing, *edgeStart[i]);
            crossingInside = crossingInside && edgeNormal[i].dot3(r) >= 0.0f;
        }
        if (crossingInside)
        {
            hkContactPoint& slot = points[1];
            // Starts at the deepest value so that the first candidate is taken; later ones must be
            // shallower.
            slot.setDistance(-HK_REAL_MAX);
            for (int k = 0; k < 2; ++k)
            {
                // Out through the face on end k's side: the other end has to clear the plane.
                const int other = 1 - k;
                // With heights 3 and -1 and radii adding up to 0.5, leaving on end 0's side takes
                // 1.5 and leaving on end 1's side 3.5, so the first is kept.
                const hkReal depth = hkMath::fabs(height[other]) + sumRadii;
                if (-depth <= slot.getDistance()) continue;
                hkVector4 normal;
                normal.setMul4(height[k] >= 0.0f ? 1.0f : -1.0f, n);
                hkVector4 position;
                position.setAddMul4(capsule[other], n, -height[other]);
                position.addMul4(triangleRadius, normal);
                position.zeroW();
                slot.set(position, normal, -depth);
            }
            for (int i = 0; i < 3; ++i)
            {
                // Sideways across edge i: both ends have to leave its edge plane.
                const hkReal depth = hkMath::max2(inside[0][i], inside[1][i]) + sumRadii;
                // End distances of 0.2 and 0.6 from the edge plane with radii adding up to 0.1
                // give a depth of 0.7, set by the end further inside.
                if (-depth <= slot.getDistance()) continue;
                hkVector4 axis;
                axis.setSub4(capsule[1], capsule[0]);
                hkpSegmentSegmentResult seg;
                // The edge goes in as the first segment, so the closest point read below lies on
                // the triangle.
                hkpGsk::closestPointSegmentSegment(*edgeStart[i], edges[i], capsule[0], axis, seg);
                if (!(seg.m_parameterA > -kEdgeParameterSlack &&
                      seg.m_parameterA < 1.0f + kEdgeParameterSlack))
                    continue;
                hkVector4 normal;
                normal.setNeg4(edgeNormal[i]);
                hkVector4 position;
                position.setAddMul4(seg.m_closestPointA, normal, triangleRadius);
                position.zeroW();
                slot.set(position, normal, -depth);
            }
            return;
        }
    }

    if (fullManifold)
    {
        // Lets the capsule manifold accept only points nearer than tolerance. A slot that finds
        // none is left holding tolerance in this mode, not HK_REAL_MAX.
        for (int i = 0; i < 3; ++i) points[i].setDistance(tolerance);
        for (int i = 0; i < 3; ++i)
        {
            hkContactPoint edgePoints[3];
            // Each edge works on a copy holding the best distances so far, because the manifold
            // can overwrite slot 0 with a distance and no position. The comparison afterwards
            // takes over only real improvements.
            for (int j = 0; j < 3; ++j) edgePoints[j] = points[j];
            hkVector4 edgeSegment[2];
            edgeSegment[0] = *edgeStart[i];
            edgeSegment[1].setAdd4(*edgeStart[i], edges[i]);
            capsuleCapsuleManifold(capsule, capsuleRadius, edgeSegment, triangleRadius, edgePoints);
            for (int j = 0; j < 3; ++j)
                if (edgePoints[j].getDistance() < points[j].getDistance()) points[j] = edgePoints[j];
        }
    }
    else
    {
        hkVector4 axis;
        axis.setSub4(capsule[1], capsule[0]);
        for (int i = 0; i < 3; ++i)
        {
            hkpSegmentSegmentResult seg;
            const int flags =
                hkpGsk::closestPointSegmentSegment(capsule[0], axis, *edgeStart[i], edges[i], seg);
            // Tightens with each accepted edge, so slot 0 ends with the nearest one; the minimum
            // also keeps the initial HK_REAL_MAX out of the sum.
            const hkReal limit = sumRadii + hkMath::min2(points[0].getDistance(), tolerance);
            if (seg.m_distanceSquared >= limit * limit) continue;
            hkVector4 normal;
            hkVector4 diff = seg.m_closestAminusB;
            diff.zeroW();
            // Unclamped means the lines are not parallel, so the cross product has a direction.
            // The last choice lies in the triangle's plane, across the edge.
            if (!flags)
                normal.setCross(axis, edges[i]);
            else if (seg.m_distanceSquared > kMinDifferenceSquared)
                normal = diff;
            else
                normal.setCross(edges[i], n);
            normal.zeroW();
            normal.normalize3();
            // Turns the normal towards the capsule. When the cores touch and give no side, it is
            // turned out of the triangle.
            if (normal.dot3(diff) < 0.0f || (normal.dot3(diff) == 0.0f && normal.dot3(edgeNormal[i]) > 0.0f))
                normal.setNeg4(normal);
            const hkReal d = hkMath::sqrt(seg.m_distanceSquared);
            const hkReal coreDistance = normal.dot3(diff);
            if (coreDistance - sumRadii >= points[0].getDistance()) continue;
            writePoint(points[0], seg.m_closestPointA, normal, d > 0.0f ? coreDistance : 0.0f, capsuleRadius,
                       triangleRadius);
        }
    }
    // End points above the face: face points in slots 1 and 2.
    for (int k = 0; k < 2; ++k)
    {
        // Tests the three edge bits and ignores the side bit, so ends on either side of the face
        // count.
        if ((code[k] & 14) != 14) continue;
        const hkReal distance = hkMath::fabs(height[k]) - sumRadii;
        if (distance >= tolerance) continue;
        hkVector4 normal;
        normal.setMul4(height[k] >= 0.0f ? 1.0f : -1.0f, n);
        hkVector4 position;
        position.setAddMul4(capsule[k], n, -height[k]);
        position.addMul4(triangleRadius, normal);
        position.zeroW();
        // In full mode an edge contact may already hold this slot, and the nearer of the two
        // stays.
        if (distance < points[1 + k].getDistance()) points[1 + k].set(position, normal, distance);
    }
}
} // namespace hkpCollideCapsuleUtil

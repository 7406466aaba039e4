// Closed-form segment and capsule kernels: a point against a segment, capsule against capsule (one point
// or a manifold of up to three) and capsule against triangle (up to three points). Contact points are
// written as {position on the second shape's surface, normal from the second shape to the first with the
// signed distance in w}. Zero-length segments are handled as points.
#pragma once

#include "physics/collide/agent/hkContactPoint.h"
#include "physics/dispatch/kernels/hkpCollideTriangleUtil.h"

namespace hkpCollideCapsuleUtil
{
enum SegmentRegion
{
    SEGMENT_INTERIOR = 0,
    SEGMENT_AT_END = 4,
    SEGMENT_AT_START = 8
};

// The closest point of the segment [start, end] to point (all four lanes interpolated).
SegmentRegion closestPointSphereSegment(const hkVector4& point, const hkVector4& start, const hkVector4& end,
                                        hkVector4& closestOut);

// One contact between two capsules: 0 when written, 1 when farther apart than the tolerance.
int capsuleCapsuleClosestPoint(const hkVector4* segmentA, hkReal radiusA, const hkVector4* segmentB,
                               hkReal radiusB, hkReal tolerance, hkContactPoint& pointOut);

// Up to three contacts: the closest pair in slot 0 and, for nearly parallel capsules, the two end pairs
// in slots 1 and 2. A slot is written only when its new distance is below the distance preset in it.
void capsuleCapsuleManifold(const hkVector4* segmentA, hkReal radiusA, const hkVector4* segmentB,
                            hkReal radiusB, hkContactPoint* pointsInOut);

// Up to three contacts of a capsule (end points, radius) against a triangle with its own radius. Slots
// that get no point keep the distance HK_REAL_MAX; a capsule piercing the triangle writes one penetrating
// point into slot 1 only.
void capsuleTriangleManifold(const hkVector4* capsule, hkReal capsuleRadius, const hkVector4* triangle,
                             hkReal triangleRadius, const hkpCollideTriangleUtil::CapsuleTriangleCache& cache,
                             hkReal tolerance, bool fullManifold, hkContactPoint* pointsOut);
} // namespace hkpCollideCapsuleUtil

// Geometry shared by the ray casts of the segment shapes (capsule and cylinder): distances to a segment and
// the entry of a ray into the infinite cylinder around the segment's line.
#pragma once

#include "physics/base/math/hkVector4.h"

namespace hkpSegmentRayCast
{
// Below this squared length an axis has no direction.
constexpr hkReal ZERO_AXIS_LENGTH_SQUARED = 1.1920929e-7f;
// Two directions whose cross term falls below this fraction of their squared lengths count as parallel.
constexpr hkReal PARALLEL_TOLERANCE = 9.5367e-7f;

struct Segment
{
    Segment(const hkVector4& start, const hkVector4& end);

    // Squared distance from p to the closest point of the segment.
    hkReal distanceSquaredToPoint(const hkVector4& p) const;

    // The ray from -> to against the infinite cylinder of radius r around the segment's line: tOut is the
    // entry fraction (-1 when the ray runs along the axis), entryOut the point at that fraction (from - dir
    // for a ray along the axis) and alongOut its distance along the axis from the start.
    void enterInfiniteCylinder(const hkVector4& from, const hkVector4& to, hkReal r, hkReal& tOut,
                               hkVector4& entryOut, hkReal& alongOut) const;

    hkVector4 m_start;
    hkVector4 m_end;
    hkVector4 m_unitAxis; // zero for a segment of (nearly) no length
    hkReal m_length;
};

// Squared distance between the segments p0-p1 and q0-q1; parallel segments take the parameter 0 on the first.
hkReal segmentSegmentDistanceSquared(const hkVector4& p0, const hkVector4& p1, const hkVector4& q0,
                                     const hkVector4& q1);
} // namespace hkpSegmentRayCast

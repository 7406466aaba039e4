// The point of a flat contact (the points of one face meeting another) through which one impulse stops
// the whole patch: the foot of a line through the bodies' centre of mass along the normal, where it falls
// within the patch; otherwise the patch's nearest point to that foot. An impulse there turns the body no
// more than the patch makes it turn.
#pragma once

#include "physics/base/math/hkVector4.h"

namespace hkpContactPatch
{
enum
{
    // Patches of more points are taken by their first this-many points.
    MAX_POINTS = 16,
    // The same for the form that reads points spaced by a stride (a contact's points).
    MAX_STRIDED_POINTS = 256
};

// points: the patch's points (world, in or near one plane); normal: the plane's unit normal; target: the
// point whose foot is wanted. Writes the point (in the plane of the first point) and answers true; false
// for fewer than one point.
bool closestPointTo(const hkVector4* points, int numPoints, const hkVector4& normal, const hkVector4& target,
                    hkVector4& out);
// The same for points strideBytes apart (each starting with its position), up to MAX_STRIDED_POINTS.
bool closestPointTo(const hkVector4* points, int numPoints, int strideBytes, const hkVector4& normal,
                    const hkVector4& target, hkVector4& out);
// The same with the plane's frame given: u and v, unit axes perpendicular to each other and the normal.
bool closestPointTo(const hkVector4* points, int numPoints, int strideBytes, const hkVector4& normal,
                    const hkVector4& u, const hkVector4& v, const hkVector4& target, hkVector4& out);
} // namespace hkpContactPatch

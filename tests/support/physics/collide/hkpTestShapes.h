// Seeded random shapes for tests and benchmarks. Shapes come from the library's new (the calling thread
// needs a thread memory) and are released by the caller with removeReference.
#pragma once

#include <vector>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

namespace hkpTestShapes
{
hkpSphereShape* randomSphere(hkpTestRandom& random, hkReal minRadius = 0.1f, hkReal maxRadius = 2.0f);
// Half extents in [minHalf, maxHalf) per axis, convex radius in [0, maxRadius).
hkpBoxShape* randomBox(hkpTestRandom& random, hkReal minHalf = 0.1f, hkReal maxHalf = 2.0f,
                       hkReal maxRadius = 0.1f);

// A shape and where it stands.
struct PlacedShape
{
    const hkpShape* m_shape;
    hkTransform m_transform;
};
// A random box under a random rotation and a translation within [-extent, extent).
PlacedShape randomRotatedBox(hkpTestRandom& random, hkReal extent, hkReal maxRadius = 0.1f);

// numPoints points in the box [-extent, extent) (w 0).
std::vector<hkVector4> randomPointCloud(hkpTestRandom& random, int numPoints, hkReal extent);
// A convex-vertices shape of the points, without planes (for support and bounds queries).
hkpConvexVerticesShape* convexVerticesOfPoints(const std::vector<hkVector4>& points, hkReal radius = 0.0f);

// A bounded convex polytope: the six faces of a cube of half size `size` plus numExtraPlanes random planes
// at distance [0.5 size, size) from the origin; its vertices are the corners where three planes meet
// inside all others. Vertices and planes agree.
hkpConvexVerticesShape* randomPolytope(hkpTestRandom& random, int numExtraPlanes, hkReal size,
                                       hkReal radius = 0.0f);
} // namespace hkpTestShapes

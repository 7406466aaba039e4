// Closest points of convex shapes in double precision, the reference the distance kernels are judged
// against, and seeded pairs of shapes set at a chosen gap between their surfaces. A shape is seen here
// as its core (a set of points: a box's corners, a hull's points, a capsule's two ends, a sphere's
// centre) grown by its convex radius.
#pragma once

#include <cmath>
#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "tests/support/physics/collide/hkpReferenceConvex.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

// The double-precision vector of the references.
using Vec3d = hkRefVec3;

// The points transformed in double precision (the float transform's entries taken as they are).
std::vector<Vec3d> hkpTestTransformPoints(const std::vector<hkVector4>& points, const hkTransform& t);

// The closest points of the convex hulls of two point sets. The answer proves itself: m_distance is the
// distance between two points of the hulls (an upper bound) and m_lowerBound the separation of the hulls
// along the unit direction m_normal (a lower bound), so the true distance lies between the two. Hulls
// that meet answer 0 with both bounds 0.
struct hkpTestClosestPoints
{
    double m_distance = 0.0;
    double m_lowerBound = 0.0;
    Vec3d m_onA, m_onB;
    Vec3d m_normal; // from B to A
};
hkpTestClosestPoints hkpTestHullClosestPoints(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b);

// The kinds of shape a gap pair is made of.
enum hkpTestCoreKind
{
    TEST_CORE_BOX,
    TEST_CORE_TRIANGLE,
    TEST_CORE_HULL, // 4 to 32 random points
    TEST_CORE_SPHERE,
    TEST_CORE_CAPSULE,
    TEST_CORE_NUM_KINDS
};

// A random convex shape of a kind, with its core as points in its own space. Owns a reference.
struct hkpTestCoreShape
{
    hkpTestCoreShape() = default;
    hkpTestCoreShape(const hkpTestCoreShape&) = delete;
    hkpTestCoreShape& operator=(const hkpTestCoreShape&) = delete;
    hkpTestCoreShape(hkpTestCoreShape&& o) noexcept;
    hkpTestCoreShape& operator=(hkpTestCoreShape&& o) noexcept;
    ~hkpTestCoreShape();

    hkpConvexShape* m_shape = nullptr;
    std::vector<hkVector4> m_core;
    hkpTestCoreKind m_kind = TEST_CORE_BOX;
    hkReal m_radius = 0.0f;
};
// Sizes about `scale` metres; radius in [0, maxRadius) for boxes, triangles and hulls, and in
// [0.05, 0.5) x scale for spheres and capsules.
hkpTestCoreShape hkpTestRandomCoreShape(hkpTestRandom& random, hkpTestCoreKind kind, hkReal maxRadius,
                                        hkReal scale = 1.0f);

// Two shapes placed so that their surfaces lie at the gap asked for, at random rotations, with the
// reference surface distance of the placed pair (the transforms are floats, so it differs from the gap
// asked for by rounding).
struct hkpTestGapPair
{
    hkpTestCoreShape m_a, m_b;
    hkTransform m_transformA, m_transformB;
    double m_gap = 0.0;             // asked for
    double m_reference = 0.0;       // surface distance of the placed pair
    hkpTestClosestPoints m_closest; // of the cores, in world space
};
// kinds: the kinds to draw each side from; gap: the surface gap asked for (> 0); scale: the shapes' size
// and the extent of A's position.
hkpTestGapPair hkpTestMakeGapPair(hkpTestRandom& random, const std::vector<hkpTestCoreKind>& kinds,
                                  hkReal maxRadius, double gap, hkReal scale = 1.0f);

// The distance from a point to a placed shape's surface (negative inside its radius, 0 inside its core).
double hkpTestDistanceToSurface(const Vec3d& point, const hkpTestCoreShape& shape, const hkTransform& t);

// The cylinder: support vertices within the tessellation error of the true support, support ids decoded
// back to the same point, bounds against densely sampled rims (a zero-length cylinder included), ray casts
// against the rounded solid the support and the box describe, collision spheres and the shared
// tessellation values across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCylinderShape.h"

namespace
{
typedef hkpCylinderShape Cyl;

hkVector4 randomPoint(std::mt19937& rng, float range)
{
    std::uniform_real_distribution<float> d(-range, range);
    return hkVector4(d(rng), d(rng), d(rng), 0.0f);
}

TEST(CylinderSupport, WithinTheTessellationErrorAndDecodedToTheSamePoint)
{
    std::mt19937 rng(1041);
    std::uniform_real_distribution<float> radius(0.1f, 2.0f);
    // Two segments per eighth of the rim: a direction is at most a sixteenth of a turn from its segment.
    const double maxAngle = 2.0 * M_PI / 16.0;
    for (int i = 0; i < 20000; ++i)
    {
        const Cyl cyl(randomPoint(rng, 2), randomPoint(rng, 2), radius(rng), 0.05f);
        hkVector4 d = randomPoint(rng, 1);
        if (i % 50 == 0) d.setSub4(cyl.getVertices()[1], cyl.getVertices()[0]); // along the axis
        hkpCdVertex v;
        cyl.getSupportingVertex(d, v);

        // The true support of the core: the end farther along d, plus the rim point toward d.
        hkVector4 axis;
        axis.setSub4(cyl.getVertices()[1], cyl.getVertices()[0]);
        hkVector4 end = axis.dot3(d) > 0.0f ? cyl.getVertices()[1] : cyl.getVertices()[0];
        hkVector4 across;
        across.setCross(axis, d);
        across.setCross(across, axis);
        across.normalize3();
        const double rim = cyl.getCylinderRadius();
        const double trueProjection = end.dot3(d) + rim * across.dot3(d);
        const double projection = v.dot3(d);
        const double dPerp = std::fabs(across.dot3(d));
        EXPECT_LE(projection, trueProjection + 1e-4) << "i " << i;
        EXPECT_GE(projection, trueProjection - rim * dPerp * (1.0 - std::cos(maxAngle)) - 1e-4) << "i " << i;

        const int id = v.getId();
        EXPECT_LT(id & 15, 2) << "the segment number stays within the segments of an eighth";
        EXPECT_EQ(0, id & ~0xFF);
        const hkpVertexId vid = hkpVertexId(id);
        hkpCdVertex back;
        cyl.convertVertexIdsToVertices(&vid, 1, &back);
        EXPECT_EQ(0, std::memcmp(&back, &v, sizeof(v))) << "the id rebuilds the very same point, i " << i;
        // The point lies on a rim.
        hkVector4 fromEnd;
        fromEnd.setSub4(v, (id & Cyl::ID_END_A) ? cyl.getVertices()[0] : cyl.getVertices()[1]);
        EXPECT_NEAR(rim, fromEnd.length3(), 1e-4 * (1 + rim));
    }
}

TEST(CylinderBounds, BoxMatchesDenselySampledRims)
{
    std::mt19937 rng(1042);
    std::uniform_real_distribution<float> radius(0.1f, 1.5f);
    for (int i = 0; i < 200; ++i)
    {
        hkVector4 a = randomPoint(rng, 2), b = randomPoint(rng, 2);
        if (i % 10 == 0) b = a; // no length at all
        const Cyl cyl(a, b, radius(rng), 0.05f);
        hkTransform t;
        hkVector4 axis = randomPoint(rng, 1);
        axis.normalize3();
        t.set(hkQuaternion(axis, 1.3f), randomPoint(rng, 5));
        hkAabb box;
        cyl.getAabb(t, 0.01f, box);
        ASSERT_TRUE(box.m_min.isOk3() && box.m_max.isOk3()) << "i " << i;

        hkAabb sampled;
        sampled.setEmpty();
        const hkVector4& p1 = cyl.m_perpendicular1;
        const hkVector4& p2 = cyl.m_perpendicular2;
        for (int k = 0; k < 3600; ++k)
        {
            const hkReal angle = hkReal(k) * (2.0f * HK_REAL_PI / 3600.0f);
            for (int end = 0; end < 2; ++end)
            {
                hkVector4 p = cyl.getVertices()[end];
                p.addMul4(cyl.getCylinderRadius() * std::cos(angle), p1);
                p.addMul4(cyl.getCylinderRadius() * std::sin(angle), p2);
                hkVector4 w;
                w.setTransformedPos(t, p);
                sampled.includePoint(w);
            }
        }
        sampled.expandBy(0.06f);
        if (i % 10 == 0)
        {
            // A disc of no axis may face any way: the box takes the disc radius on every axis.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(box.m_max(k) - box.m_min(k), 2.0f * (cyl.getCylinderRadius() + 0.06f), 1e-4f);
            EXPECT_TRUE(box.contains(sampled));
            continue;
        }
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(sampled.m_min(k), box.m_min(k), 1e-3f) << "i " << i << " axis " << k;
            EXPECT_NEAR(sampled.m_max(k), box.m_max(k), 1e-3f) << "i " << i << " axis " << k;
            EXPECT_LE(box.m_min(k), sampled.m_min(k) + 1e-5f);
            EXPECT_GE(box.m_max(k), sampled.m_max(k) - 1e-5f);
        }
    }
}

// The cylinder's solid in double precision: the core (discs of the cylinder radius at both end centres and
// the cylinder between them) grown by the convex radius, as the support and the box describe it. A point is
// in it when its distance to the core is at most the convex radius; that distance is convex along a ray, so
// a ternary search finds its least value and a bisection before it the entry. -1 for a start inside or on
// the surface or a ray that only grazes the solid (either answer will do), -2 for a clear miss; regionOut:
// 0 side, 1 flat end, 2 rounded rim.
struct CoreDistance
{
    double a[3], u[3], length, c;
    double operator()(const double* p, double* towardPoint, int& region) const
    {
        double rel[3];
        for (int k = 0; k < 3; ++k) rel[k] = p[k] - a[k];
        const double along = rel[0] * u[0] + rel[1] * u[1] + rel[2] * u[2];
        double radial[3];
        for (int k = 0; k < 3; ++k) radial[k] = rel[k] - along * u[k];
        const double radialLength =
            std::sqrt(radial[0] * radial[0] + radial[1] * radial[1] + radial[2] * radial[2]);
        const double clampedAlong = std::min(std::max(along, 0.0), length);
        const double scale = radialLength > c ? c / radialLength : 1.0;
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
        {
            towardPoint[k] = p[k] - (a[k] + clampedAlong * u[k] + scale * radial[k]);
            d2 += towardPoint[k] * towardPoint[k];
        }
        const bool alongClamped = along <= 0 || along >= length, radialClamped = radialLength > c;
        region = !alongClamped ? 0 : (!radialClamped ? 1 : 2);
        return std::sqrt(d2);
    }
};

double referenceEntry(const Cyl& cyl, const hkVector4& fromV, const hkVector4& toV, int& regionOut,
                      double* normalOut)
{
    hkVector4 uV;
    uV.setCross(cyl.m_perpendicular1, cyl.m_perpendicular2);
    CoreDistance core;
    double b[3];
    for (int k = 0; k < 3; ++k)
    {
        core.u[k] = uV(k);
        core.a[k] = cyl.getVertices()[0](k);
        b[k] = cyl.getVertices()[1](k);
    }
    core.length =
        (b[0] - core.a[0]) * core.u[0] + (b[1] - core.a[1]) * core.u[1] + (b[2] - core.a[2]) * core.u[2];
    core.c = cyl.getCylinderRadius();
    const double r = cyl.getRadius();
    auto f = [&](double t, double* toward, int& region)
    {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = fromV(k) + t * (double(toV(k)) - fromV(k));
        return core(p, toward, region) - r;
    };
    double toward[3];
    int region;
    if (f(0, toward, region) < 1e-5) return -1;
    double lo = 0, hi = 1;
    for (int i = 0; i < 64; ++i)
    {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1, toward, region) < f(m2, toward, region))
            hi = m2;
        else
            lo = m1;
    }
    const double tMin = 0.5 * (lo + hi);
    const double fMin = f(tMin, toward, region);
    if (std::fabs(fMin) < 1e-4) return -1;
    if (fMin > 0) return -2;
    lo = 0;
    hi = tMin;
    for (int i = 0; i < 64; ++i)
    {
        const double m = 0.5 * (lo + hi);
        (f(m, toward, region) > 0 ? lo : hi) = m;
    }
    const double t = 0.5 * (lo + hi);
    f(t, toward, regionOut);
    const double len = std::sqrt(toward[0] * toward[0] + toward[1] * toward[1] + toward[2] * toward[2]);
    for (int k = 0; k < 3; ++k) normalOut[k] = toward[k] / len;
    return t;
}

TEST(CylinderRayCast, SeededRaysAgreeWithTheRoundedSolid)
{
    std::mt19937 rng(1043);
    std::uniform_real_distribution<float> radius(0.2f, 1.0f), convex(0.0f, 0.3f);
    int hits[3] = {0, 0, 0}, misses = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const Cyl cyl(randomPoint(rng, 1.5f), randomPoint(rng, 1.5f), radius(rng),
                      i % 4 ? convex(rng) : 0.05f);
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 4);
        in.m_to = randomPoint(rng, 4);
        int region = 0;
        double normal[3];
        const double t = referenceEntry(cyl, in.m_from, in.m_to, region, normal);
        if (t == -1 || t > 0.995) continue;
        hkpShapeRayCastOutput out;
        const bool hit = cyl.castRay(in, out);
        ASSERT_EQ(t >= 0, bool(hit)) << "ray " << i << " at " << t;
        if (!hit)
        {
            ++misses;
            continue;
        }
        EXPECT_NEAR(t, out.m_hitFraction, 2e-4) << "ray " << i;
        EXPECT_NEAR(1.0f, out.m_normal.length3(), 1e-5f);
        const double cosine =
            normal[0] * out.m_normal(0) + normal[1] * out.m_normal(1) + normal[2] * out.m_normal(2);
        EXPECT_NEAR(1.0, cosine, 1e-3) << "ray " << i << " region " << region;
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, out.m_shapeKeys[0]);
        ++hits[region];
    }
    EXPECT_GT(hits[0], 300) << "side";
    EXPECT_GT(hits[1], 100) << "flat ends";
    EXPECT_GT(hits[2], 50) << "rounded rims";
    EXPECT_GT(misses, 1000);
}

// Rays aimed at the centre from far away along the axis and across it enter where the support and the box
// say the shape ends: a convex radius beyond each end and beside the rim (the support's rim is tessellated,
// so across the axis it may fall short of the cast by the tessellation's error).
TEST(CylinderRayCast, EndsReachTheConvexRadiusBeyondTheEndCentres)
{
    struct Case
    {
        hkVector4 a, b;
        hkReal cylRadius, convexRadius;
    };
    const Case cases[] = {
        {hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.5f, 0.05f},
        {hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.5f, 0.3f},
        {hkVector4(0.2f, 0.1f, -0.3f), hkVector4(1.1f, 0.5f, 0.9f), 0.25f, 0.1f},
        {hkVector4(0, 0, 0), hkVector4(0, 0, 0.02f), 1.0f, 0.05f}, // a coin
    };
    for (const Case& c : cases)
    {
        const Cyl cyl(c.a, c.b, c.cylRadius, c.convexRadius);
        hkVector4 u, centre;
        u.setCross(cyl.m_perpendicular1, cyl.m_perpendicular2);
        centre.setInterpolate4(c.a, c.b, 0.5f);
        const hkVector4 directions[] = {u, hkVector4(-u(0), -u(1), -u(2), 0.0f), cyl.m_perpendicular1,
                                        cyl.m_perpendicular2};
        for (int k = 0; k < 4; ++k)
        {
            const hkVector4& d = directions[k];
            hkpShapeRayCastInput in;
            in.m_from.setAddMul4(centre, d, 10.0f);
            in.m_to = centre;
            hkpShapeRayCastOutput out;
            ASSERT_TRUE(cyl.castRay(in, out)) << k;
            hkVector4 hit;
            hit.setInterpolate4(in.m_from, in.m_to, out.m_hitFraction);
            hkVector4 offset;
            offset.setSub4(hit, centre);
            const hkReal reach = offset.dot3(d);
            const hkReal projection = cyl.getMaximumProjection(d) - centre.dot3(d);
            if (k < 2)
            {
                // Along the axis: half the length plus the convex radius, as the support says.
                hkVector4 ab;
                ab.setSub4(c.b, c.a);
                EXPECT_NEAR(0.5f * ab.length3() + c.convexRadius, reach, 1e-5f) << k;
                EXPECT_NEAR(projection, reach, 1e-5f) << k;
                EXPECT_NEAR(1.0f, out.m_normal.dot3(d), 1e-5f) << k;
            }
            else
            {
                EXPECT_NEAR(c.cylRadius + c.convexRadius, reach, 1e-5f) << k;
                EXPECT_LE(projection, reach + 1e-5f) << k;
                EXPECT_GE(projection, reach - c.cylRadius * 0.02f) << k;
            }
        }
        // The box holds every hit and an axis-aligned cylinder touches its faces.
        hkAabb box;
        cyl.getAabb(hkTransform::getIdentity(), 0.0f, box);
        box.expandBy(1e-5f);
        std::mt19937 rng(77);
        for (int i = 0; i < 2000; ++i)
        {
            hkpShapeRayCastInput in;
            in.m_from = randomPoint(rng, 4);
            in.m_to = randomPoint(rng, 4);
            hkpShapeRayCastOutput out;
            if (!cyl.castRay(in, out)) continue;
            hkVector4 hit;
            hit.setInterpolate4(in.m_from, in.m_to, out.m_hitFraction);
            hit.zeroW();
            EXPECT_TRUE(box.containsPoint(hit)) << i;
        }
    }
    const Cyl upright(hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.5f, 0.05f);
    hkpShapeRayCastInput down;
    down.m_from.set(0.0f, 3.0f, 0.0f);
    down.m_to.set(0.0f, -3.0f, 0.0f);
    hkpShapeRayCastOutput out;
    ASSERT_TRUE(upright.castRay(down, out));
    EXPECT_NEAR(1.05f, 3.0f - 6.0f * out.m_hitFraction, 1e-5f) << "the top of the shape";
}

TEST(CylinderShape, CollisionSpheresShortAndLong)
{
    for (hkReal length : {1.0f, 5.0f})
    {
        const Cyl cyl(hkVector4(0, 0, 0), hkVector4(0, 0, length), 1.0f, 0.05f);
        hkVector4 spheres[Cyl::NUM_COLLISION_SPHERES];
        ASSERT_EQ(18, cyl.getNumCollisionSpheres());
        cyl.getCollisionSpheres(spheres);
        const bool isLong = length * length > 4.0f;
        const hkReal ring = isLong ? Cyl::DEFAULT_BASE_RADIUS_FACTOR : 1.0f;
        for (int k = 0; k < 16; ++k)
        {
            hkVector4 fromEnd;
            fromEnd.setSub4(spheres[k], cyl.getVertices()[k / 8]);
            EXPECT_NEAR(ring, fromEnd.length3(), 1e-5f) << k;
            EXPECT_NEAR(0.0f, fromEnd(2), 1e-6f) << k;
            EXPECT_EQ(0.05f, spheres[k](3));
        }
        EXPECT_NEAR(isLong ? 1.0f : 0.0f, spheres[16](2), 1e-6f);
        EXPECT_NEAR(isLong ? length - 1.0f : length, spheres[17](2), 1e-6f);
        EXPECT_NEAR(isLong ? 1.05f : 0.05f, spheres[17](3), 1e-6f);
    }
}

TEST(CylinderShape, TessellationIsSharedAndReadAsOnePair)
{
    const Cyl cyl(hkVector4(0, 0, 0), hkVector4(0, 0, 1), 1.0f);
    EXPECT_NEAR(2.6874115f, Cyl::getVirtualTesselationParameter(), 1e-6f);
    EXPECT_NEAR(0.37210527f, Cyl::getVirtualTesselationParameterInverse(), 1e-7f);
    EXPECT_GE(Cyl::getRoundingOffset(), 0.0f) << "measured by the first constructor";
    EXPECT_LE(Cyl::getRoundingOffset(), 1.0f);

    Cyl::setNumberOfVirtualSideSegments(64);
    EXPECT_NEAR((8.0f - 0.1f) / 0.707f, Cyl::getVirtualTesselationParameter(), 1e-5f);
    hkpCdVertex v;
    int maxSegment = 0;
    for (int k = 0; k < 360; ++k)
    {
        const hkReal a = hkReal(k) * 0.0174533f;
        cyl.getSupportingVertex(hkVector4(std::cos(a), std::sin(a), 0.3f), v);
        maxSegment = std::max(maxSegment, v.getId() & 15);
        const hkpVertexId id = hkpVertexId(v.getId());
        hkpCdVertex back;
        cyl.convertVertexIdsToVertices(&id, 1, &back);
        EXPECT_TRUE(back.equals4(v, 0.0f));
    }
    EXPECT_EQ(7, maxSegment) << "eight segments per eighth";
    Cyl::setNumberOfVirtualSideSegments(0);
    EXPECT_NEAR(0.9f / 0.707f, Cyl::getVirtualTesselationParameter(), 1e-6f) << "at least one segment";

    // A reader on another thread never sees one setting's parameter with another's inverse, and its
    // support points stay on the rim (the thread sanitizer build also watches the shared values).
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                hkReal p, inv;
                Cyl::getVirtualTesselation(p, inv);
                if (std::fabs(p * inv - 1.0f) > 1e-5f) mismatches.fetch_add(1);
                hkpCdVertex w;
                cyl.getSupportingVertex(hkVector4(0.3f, 0.9f, 0.1f), w);
                hkVector4 onRim = w;
                onRim(2) = 0.0f;
                if (std::fabs(onRim.length3() - 1.0f) > 1e-4f) mismatches.fetch_add(1);
            }
        });
    for (int k = 0; k < 20000; ++k) Cyl::setNumberOfVirtualSideSegments(k % 2 ? 16 : 128);
    stop.store(true);
    reader.join();
    EXPECT_EQ(0, mismatches.load());
    Cyl::setNumberOfVirtualSideSegments(Cyl::DEFAULT_NUM_VIRTUAL_SIDE_SEGMENTS);
    EXPECT_NEAR(2.6874115f, Cyl::getVirtualTesselationParameter(), 1e-6f);
}

} // namespace

namespace
{
// The distance from p to the flat-ended solid cylinder of radius c from a along the unit axis u over
// length len, by search over its surface (side and both discs), in double precision: a grid, then a
// finer grid around the best cell.
double referenceCoreDistance(const double* p, const double* a, const double* u, double len, double c)
{
    // A frame across the axis.
    double e1[3] = {u[1] * 1.0 - u[2] * 0.0, u[2] * 0.0 - u[0] * 1.0, u[0] * 0.0 - u[1] * 0.0};
    if (e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2] < 1e-6)
    {
        e1[0] = 0.0;
        e1[1] = u[2];
        e1[2] = -u[1];
    }
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& x : e1) x /= n1;
    const double e2[3] = {u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2],
                          u[0] * e1[1] - u[1] * e1[0]};
    // (kind, s, t): kind 0 the side at angle s and height t; 1 and 2 the discs at angle s and radius t.
    auto distanceAt = [&](int kind, double s, double t)
    {
        const double r = kind == 0 ? c : t, h = kind == 0 ? t : (kind == 1 ? 0.0 : len);
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const double q = a[k] + u[k] * h + r * (std::cos(s) * e1[k] + std::sin(s) * e2[k]);
            d2 += (p[k] - q) * (p[k] - q);
        }
        return std::sqrt(d2);
    };
    const double range[3] = {len, c, c};
    double best = 1e30;
    for (int kind = 0; kind < 3; ++kind)
    {
        const int ns = 180, nt = 60;
        int bestI = 0, bestJ = 0;
        double kindBest = 1e30;
        for (int i = 0; i < ns; ++i)
            for (int j = 0; j <= nt; ++j)
            {
                const double d = distanceAt(kind, 2.0 * M_PI * i / ns, range[kind] * j / nt);
                if (d < kindBest) kindBest = d, bestI = i, bestJ = j;
            }
        for (int i = -40; i <= 40; ++i)
            for (int j = -40; j <= 40; ++j)
            {
                const double t = range[kind] * (bestJ + j / 40.0) / nt;
                if (t < 0.0 || t > range[kind]) continue;
                kindBest = std::min(kindBest, distanceAt(kind, 2.0 * M_PI * (bestI + i / 40.0) / ns, t));
            }
        best = std::min(best, kindBest);
    }
    return best;
}
} // namespace

// The round solid behind the tessellated support: the closest points of the flat-ended core to points
// and segments against a search over its surface, and the rounding of the polygon's rim points onto the
// rim's exact support.
TEST(CylinderRoundSolid, ClosestPointsToPointsAndSegmentsAgreeWithASearchOverTheSurface)
{
    std::mt19937 rng(1049);
    std::uniform_real_distribution<float> radius(0.1f, 1.0f);
    for (int i = 0; i < 60; ++i)
    {
        const Cyl cyl(randomPoint(rng, 1.0f), randomPoint(rng, 1.0f), radius(rng), 0.05f);
        double a[3], u[3];
        hkVector4 axis;
        axis.setSub4(cyl.getVertices()[1], cyl.getVertices()[0]);
        const double len = axis.length3();
        for (int k = 0; k < 3; ++k) a[k] = cyl.getVertices()[0](k), u[k] = axis(k) / len;
        const hkVector4 p = randomPoint(rng, 2.5f);
        hkVector4 closest;
        const double distance = cyl.getClosestCorePoint(p, closest);
        const double pd[3] = {p(0), p(1), p(2)};
        if (distance > 0.0)
        {
            EXPECT_NEAR(referenceCoreDistance(pd, a, u, len, cyl.getCylinderRadius()), distance, 1e-4) << i;
            EXPECT_NEAR(distance, double(p.distanceTo3(closest)), 1e-5) << i;
        }

        // A segment: its closest distance is the least over its points.
        const hkVector4 q = randomPoint(rng, 2.5f);
        hkVector4 onCore, onSegment;
        const double segment = cyl.getClosestCorePointToSegment(p, q, 0.5f, onCore, onSegment);
        double least = 1e30;
        for (int s = 0; s <= 2000; ++s)
        {
            hkVector4 x, c;
            x.setInterpolate4(p, q, hkReal(s) / 2000.0f);
            least = std::min(least, double(cyl.getClosestCorePoint(x, c)));
        }
        EXPECT_LE(segment, least + 1e-5) << i;
        EXPECT_GE(segment, least - 2e-3 * double(p.distanceTo3(q)) / 2000.0 - 1e-5) << i;
        EXPECT_NEAR(segment, double(onCore.distanceTo3(onSegment)), 1e-4) << i;
    }
}

TEST(CylinderRoundSolid, RimPointsNearTheSupportRoundOntoItOthersStay)
{
    const Cyl cyl(hkVector4(0.0f, 0.0f, -0.45f), hkVector4(0.0f, 0.0f, 0.45f), 0.35f, 0.05f);
    for (int i = 0; i < 64; ++i)
    {
        // A direction across the axis (tilted a little towards end A), and the rim's vertices at end A.
        const float angle = 2.0f * float(M_PI) * float(i) / 64.0f + 0.013f;
        const hkVector4 direction(std::cos(angle), std::sin(angle), -0.1f);
        hkpCdVertex support;
        cyl.getSupportingVertex(direction, support);
        hkVector4 rounded;
        ASSERT_TRUE(cyl.roundCorePoint(support, direction, rounded)) << i;
        // The exact support of end A's rim: the rim's radius towards the direction across the axis.
        EXPECT_NEAR(-0.45f, rounded(2), 1e-6f) << i;
        EXPECT_NEAR(std::cos(angle) * 0.35f, rounded(0), 1e-5f) << i;
        EXPECT_NEAR(std::sin(angle) * 0.35f, rounded(1), 1e-5f) << i;
        // The vertex opposite stays where it is, as does any vertex against a direction along the axis.
        const hkVector4 away(-direction(0), -direction(1), -0.1f);
        hkpCdVertex opposite;
        cyl.getSupportingVertex(away, opposite);
        EXPECT_FALSE(cyl.roundCorePoint(opposite, direction, rounded)) << i;
        EXPECT_FALSE(cyl.roundCorePoint(support, hkVector4(0.01f * direction(0), 0.01f * direction(1), -1.0f),
                                        rounded))
            << i;
    }
}

// The cylinder: support vertices within the tessellation error of the true support, support ids decoded
// back to the same point, bounds against densely sampled rims (a zero-length cylinder included), ray casts
// against a flat-capped reference, collision spheres and the shared tessellation values across threads.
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

// The flat-capped cylinder of radius R = disc + convex radius between the ends moved in by the convex
// radius, by slabs in double precision; -1 for a miss or a start inside. fromCap tells a cap hit.
double referenceEntry(const Cyl& cyl, const hkVector4& fromV, const hkVector4& toV, bool& fromCap)
{
    hkVector4 uV;
    uV.setCross(cyl.m_perpendicular1, cyl.m_perpendicular2);
    const double R = cyl.getCylinderRadius() + cyl.getRadius();
    double u[3], a[3], from[3], d[3];
    for (int k = 0; k < 3; ++k)
    {
        u[k] = uV(k);
        a[k] = cyl.getVertices()[0](k) + cyl.getRadius() * u[k];
        from[k] = fromV(k);
        d[k] = toV(k) - fromV(k);
    }
    double bk[3];
    for (int k = 0; k < 3; ++k) bk[k] = cyl.getVertices()[1](k) - cyl.getRadius() * u[k] - a[k];
    const double L = bk[0] * u[0] + bk[1] * u[1] + bk[2] * u[2];
    double w[3];
    for (int k = 0; k < 3; ++k) w[k] = from[k] - a[k];
    const double fa = w[0] * u[0] + w[1] * u[1] + w[2] * u[2];
    const double da = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    double wp[3], dp[3];
    for (int k = 0; k < 3; ++k)
    {
        wp[k] = w[k] - fa * u[k];
        dp[k] = d[k] - da * u[k];
    }
    const double A = dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2];
    const double B = wp[0] * dp[0] + wp[1] * dp[1] + wp[2] * dp[2];
    const double C = wp[0] * wp[0] + wp[1] * wp[1] + wp[2] * wp[2] - R * R;
    if (C < 0 && fa > 0 && fa < L) return -1; // inside
    double enter = 0, exit = 1;
    bool capEnter = false;
    if (std::fabs(da) < 1e-12)
    {
        if (fa <= 0 || fa >= L) return -1;
    }
    else
    {
        double t0 = (0 - fa) / da, t1 = (L - fa) / da;
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > enter)
        {
            enter = t0;
            capEnter = true;
        }
        exit = std::min(exit, t1);
    }
    if (A < 1e-18)
    {
        if (C >= 0) return -1;
    }
    else
    {
        const double disc = B * B - A * C;
        if (disc < 0) return -1;
        const double t0 = (-B - std::sqrt(disc)) / A, t1 = (-B + std::sqrt(disc)) / A;
        if (t0 > enter)
        {
            enter = t0;
            capEnter = false;
        }
        exit = std::min(exit, t1);
    }
    fromCap = capEnter;
    return enter <= exit ? enter : -1;
}

TEST(CylinderRayCast, SeededRaysAgreeWithFlatCappedReference)
{
    std::mt19937 rng(1043);
    std::uniform_real_distribution<float> radius(0.2f, 1.0f);
    int sideHits = 0, capHits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const Cyl cyl(randomPoint(rng, 1.5f), randomPoint(rng, 1.5f), radius(rng), 0.05f);
        hkpShapeRayCastInput in;
        in.m_from = randomPoint(rng, 4);
        in.m_to = randomPoint(rng, 4);
        bool cap = false;
        const double t = referenceEntry(cyl, in.m_from, in.m_to, cap);
        // Rays near an edge or the end of the ray go either way; perturbing the ray tells.
        bool capA = false, capB = false;
        hkpShapeRayCastInput nudged = in;
        nudged.m_to.add4(hkVector4(2e-3f, -2e-3f, 2e-3f));
        const double tA = referenceEntry(cyl, nudged.m_from, nudged.m_to, capA);
        nudged.m_to.sub4(hkVector4(4e-3f, -4e-3f, 4e-3f));
        const double tB = referenceEntry(cyl, nudged.m_from, nudged.m_to, capB);
        if ((t < 0) != (tA < 0) || (t < 0) != (tB < 0) || cap != capA || cap != capB || t > 0.995) continue;

        hkpShapeRayCastOutput out;
        const bool hit = cyl.castRay(in, out);
        ASSERT_EQ(t >= 0, bool(hit)) << "ray " << i;
        if (!hit)
        {
            ++misses;
            continue;
        }
        EXPECT_NEAR(t, out.m_hitFraction, 2e-4) << "ray " << i;
        EXPECT_NEAR(1.0f, out.m_normal.length3(), 1e-5f);
        hkVector4 u;
        u.setCross(cyl.m_perpendicular1, cyl.m_perpendicular2);
        if (cap)
        {
            ++capHits;
            EXPECT_NEAR(1.0f, hkMath::fabs(out.m_normal.dot3(u)), 1e-5f) << "a cap's normal is the axis";
        }
        else
        {
            ++sideHits;
            EXPECT_NEAR(0.0f, out.m_normal.dot3(u), 1e-4f) << "a side normal is across the axis";
        }
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, out.m_shapeKeys[0]);
    }
    EXPECT_GT(sideHits, 300);
    EXPECT_GT(capHits, 100);
    EXPECT_GT(misses, 1000);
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

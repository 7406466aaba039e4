#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/kernels/hkpPenetrationDepth.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"

namespace
{
hkpShapeRayCastInput ray(const hkVector4& from, const hkVector4& to)
{
    hkpShapeRayCastInput input;
    input.m_from = from;
    input.m_to = to;
    return input;
}
} // namespace

TEST_F(KernelTest, RayCastsAgainstASphereMatchTheAnalyticHit)
{
    hkpTestRandom random(2510);
    hkpSphereShape* sphere = new hkpSphereShape(1.0f);
    int hits = 0;
    for (int trial = 0; trial < 1000; ++trial)
    {
        const hkVector4 from = random.vector(-4, 4), to = random.vector(-4, 4);
        const Vec3d f(from), d = Vec3d(to) - Vec3d(from);
        // |f + t d| = 1.
        const double a = d.dot(d), b = 2 * f.dot(d), c = f.dot(f) - 1.0;
        const double disc = b * b - 4 * a * c;
        if (c <= 0.01) continue; // starts inside or on the surface
        const bool refHit =
            disc > 0 && (-b - std::sqrt(disc)) / (2 * a) >= 0 && (-b - std::sqrt(disc)) / (2 * a) < 1;
        const double t = refHit ? (-b - std::sqrt(disc)) / (2 * a) : 1.0;
        // Skip grazing rays, where a 0.001 surface tolerance decides.
        if (disc > 0 && disc < 0.05 * a) continue;
        hkpGsk gsk;
        hkpShapeRayCastOutput output;
        const bool hit = gsk.rayCast(sphere, ray(from, to), output);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        ASSERT_EQ(hit, refHit);
        if (!hit) continue;
        ++hits;
        // The core is a point: the cast stops within the surface tolerance of radius 1.
        const Vec3d p = f + d * output.m_hitFraction;
        EXPECT_NEAR(p.length(), 1.0, 0.0011);
        // The tolerance along the ray grows as the ray meets the surface more obliquely.
        const double cosine = std::fabs(d.dot(p)) / (std::sqrt(a) * p.length());
        EXPECT_NEAR(output.m_hitFraction, t, 0.0011 / (std::sqrt(a) * cosine) + 1e-4);
        EXPECT_NEAR(output.m_normal.length3(), 1.0f, 1e-4f);
        EXPECT_GT(Vec3d(output.m_normal).dot(p * (1.0 / p.length())), 0.999);
    }
    EXPECT_GT(hits, 100);
    sphere->removeReference();
}

TEST_F(KernelTest, RayCastsAgainstABoxMatchItsOwnCast)
{
    hkpTestRandom random(2511);
    int hits = 0;
    for (int trial = 0; trial < 1000; ++trial)
    {
        hkpBoxShape* box = new hkpBoxShape(random.vector(0.3f, 1.5f), 0.0f);
        const hkVector4 from = random.vector(-4, 4), to = random.vector(-4, 4);
        hkpShapeRayCastOutput own, ours;
        const bool ownHit = box->castRay(ray(from, to), own);
        hkpGsk gsk;
        const bool hit = gsk.rayCast(box, ray(from, to), ours);
        // A start inside the box is no hit for either.
        const hkVector4& h = box->getHalfExtents();
        const bool inside =
            std::fabs(from(0)) < h(0) && std::fabs(from(1)) < h(1) && std::fabs(from(2)) < h(2);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        if (inside)
        {
            EXPECT_FALSE(hit);
        }
        if (!inside && ownHit)
        {
            // Near edges the surface tolerance can decide; only firm hits must agree.
            if (hit)
            {
                const hkReal length = hkVector4(to).distanceTo3(from);
                EXPECT_NEAR(ours.m_hitFraction, own.m_hitFraction, 0.0011f / length + 1e-4f);
                if (Vec3d(ours.m_normal).dot(Vec3d(own.m_normal)) < 0.999)
                {
                    // Off a face normal only where the hit lies on an edge.
                    const hkReal f = ours.m_hitFraction;
                    const Vec3d p = Vec3d(from) + (Vec3d(to) - Vec3d(from)) * f;
                    int onBoundary = 0;
                    for (int i = 0; i < 3; ++i)
                        onBoundary += std::fabs(std::fabs((&p.x)[i]) - h(i)) < 0.01 ? 1 : 0;
                    EXPECT_GE(onBoundary, 2);
                }
                ++hits;
            }
        }
        if (!ownHit && !inside)
        {
            EXPECT_FALSE(hit);
        }
        box->removeReference();
    }
    EXPECT_GT(hits, 100);
}

TEST_F(KernelTest, RayCastEdgeCases)
{
    hkpSphereShape* sphere = new hkpSphereShape(1.0f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(1, 1, 1), 0.0f);
    hkpGsk gsk;
    hkpShapeRayCastOutput output;
    // Starting inside: no hit, output untouched.
    EXPECT_FALSE(gsk.rayCast(sphere, ray(hkVector4(0.2f, 0, 0), hkVector4(5, 0, 0)), output));
    EXPECT_EQ(output.m_hitFraction, 1.0f);
    // Ending before the shape, pointing away, parallel outside a box face: misses.
    EXPECT_FALSE(gsk.rayCast(sphere, ray(hkVector4(-5, 0, 0), hkVector4(-2, 0, 0)), output));
    EXPECT_FALSE(gsk.rayCast(sphere, ray(hkVector4(-5, 0, 0), hkVector4(-9, 0, 0)), output));
    EXPECT_FALSE(gsk.rayCast(box, ray(hkVector4(-5, 1.5f, 0), hkVector4(5, 1.5f, 0)), output));
    // A closer hit already in the output stays.
    output.m_hitFraction = 0.1f;
    EXPECT_FALSE(gsk.rayCast(sphere, ray(hkVector4(-5, 0, 0), hkVector4(5, 0, 0)), output));
    EXPECT_EQ(output.m_hitFraction, 0.1f);
    output.m_hitFraction = 1.0f;
    ASSERT_TRUE(gsk.rayCast(sphere, ray(hkVector4(-5, 0, 0), hkVector4(5, 0, 0)), output));
    EXPECT_NEAR(output.m_hitFraction, 0.4f, 0.001f);
    EXPECT_NEAR(output.m_normal(0), -1.0f, 1e-5f);
    // Casting a box against a box: the sum of the two.
    hkTransform place = hkTransform::getIdentity();
    hkBool hit = false;
    output.reset();
    gsk.castRayCore(hit, box, box, place, ray(hkVector4(-5, 0, 0), hkVector4(5, 0, 0)), output);
    EXPECT_TRUE(hit);
    EXPECT_NEAR(output.m_hitFraction, 0.3f, 0.001f);
    sphere->removeReference();
    box->removeReference();
}

TEST_F(KernelTest, PairedPenetrationFindsOnePushForTwoOverlaps)
{
    // A box pressed into two boxes meeting at a right angle: one push up and right resolves both.
    hkpBoxShape* a = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpBoxShape* floor = new hkpBoxShape(hkVector4(5, 0.5f, 5), 0.0f);
    hkpBoxShape* wall = new hkpBoxShape(hkVector4(0.5f, 5, 5), 0.0f);
    hkpPenetrationDepth::PairedItem items[2];
    hkTransform transformA = hkTransform::getIdentity();
    transformA.getTranslation().set(0, 0.9f, 0);
    items[0].m_aTb = hkTransform::getIdentity();
    items[0].m_aTb.getTranslation().set(0, -0.9f, 0); // floor top at y 0.5 in world: 0.1 deep
    items[0].m_shapeB = floor;
    items[0].m_key = 1;
    items[1].m_aTb = hkTransform::getIdentity();
    items[1].m_aTb.getTranslation().set(-0.8f, 0.0f, 0); // wall face at x -0.3: 0.2 deep
    items[1].m_shapeB = wall;
    items[1].m_key = 2;
    ASSERT_EQ(hkpPenetrationDepth::calcPenetrationDepth2(transformA, a, items, 2), 0);
    for (const hkpPenetrationDepth::PairedItem& item : items)
    {
        EXPECT_TRUE(item.m_contactPoint.getPosition().isOk4());
        EXPECT_NEAR(item.m_contactPoint.getNormal().length3(), 1.0f, 1e-4f);
        EXPECT_LT(item.m_contactPoint.getDistance(), 0.0f);
    }
    EXPECT_NEAR(items[0].m_contactPoint.getNormal()(1), 1.0f, 1e-3f);
    EXPECT_NEAR(items[1].m_contactPoint.getNormal()(0), 1.0f, 1e-3f);
    EXPECT_NEAR(items[0].m_contactPoint.getDistance(), -0.1f, 2e-3f);
    EXPECT_NEAR(items[1].m_contactPoint.getDistance(), -0.2f, 2e-3f);
    // One overlap alone is nothing to pair.
    items[1].m_aTb.getTranslation().set(-5.0f, 0.0f, 0);
    EXPECT_EQ(hkpPenetrationDepth::calcPenetrationDepth2(transformA, a, items, 2), 1);
    EXPECT_EQ(hkpPenetrationDepth::calcPenetrationDepth2(transformA, a, items, 1), 1);
    a->removeReference();
    floor->removeReference();
    wall->removeReference();
}

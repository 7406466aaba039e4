#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/physics/dispatch/kernels/hkpKernelTestUtil.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

namespace
{
// A shape and its core as points, for the hull reference.
struct RefShape
{
    RefShape() = default;
    RefShape(const RefShape&) = delete;
    RefShape(RefShape&& o) : m_shape(o.m_shape), m_core(std::move(o.m_core)) { o.m_shape = nullptr; }
    ~RefShape()
    {
        if (m_shape) m_shape->removeReference();
    }
    hkpConvexShape* m_shape = nullptr;
    std::vector<hkVector4> m_core;
};

std::vector<hkVector4> boxCorners(const hkpBoxShape* box)
{
    std::vector<hkVector4> out;
    const hkVector4& h = box->getHalfExtents();
    for (int i = 0; i < 8; ++i)
        out.emplace_back((i & 1) ? -h(0) : h(0), (i & 2) ? -h(1) : h(1), (i & 4) ? -h(2) : h(2), 0.0f);
    return out;
}

enum ShapeKind
{
    KIND_BOX,
    KIND_HULL16,
    KIND_TRIANGLE,
    KIND_CAPSULE,
    KIND_SPHERE,
    NUM_KINDS
};

RefShape makeShape(hkpTestRandom& random, int kind)
{
    RefShape s;
    switch (kind)
    {
        case KIND_BOX:
        {
            hkpBoxShape* box = hkpTestShapes::randomBox(random, 0.2f, 1.5f, 0.05f);
            s.m_shape = box;
            s.m_core = boxCorners(box);
            break;
        }
        case KIND_HULL16:
        {
            s.m_core = hkpTestShapes::randomPointCloud(random, 16, 1.0f);
            s.m_shape = hkpTestShapes::convexVerticesOfPoints(s.m_core, 0.02f);
            break;
        }
        case KIND_TRIANGLE:
        {
            for (int i = 0; i < 3; ++i) s.m_core.push_back(random.vector(-1.0f, 1.0f));
            s.m_shape = new hkpTriangleShape(s.m_core[0], s.m_core[1], s.m_core[2], 0.01f);
            break;
        }
        case KIND_CAPSULE:
        {
            s.m_core = {random.vector(-1.0f, 1.0f), random.vector(-1.0f, 1.0f)};
            s.m_shape = new hkpCapsuleShape(s.m_core[0], s.m_core[1], random.range(0.05f, 0.5f));
            break;
        }
        default:
        {
            hkpSphereShape* sphere = hkpTestShapes::randomSphere(random, 0.1f, 1.0f);
            s.m_shape = sphere;
            s.m_core = {hkVector4(0, 0, 0, 0)};
            break;
        }
    }
    return s;
}

hkReal boundingRadius(const RefShape& s)
{
    hkReal r = 0.0f;
    for (const hkVector4& p : s.m_core) r = hkMath::max2(r, p.length3());
    return r;
}

void initCacheFor(hkpGskCache& cache, const hkpConvexShape* a, const hkTransform& ta, const hkpConvexShape* b,
                  const hkTransform& tb)
{
    hkTransform aTb;
    aTb.setMulInverseMul(ta, tb);
    hkpGsk::initCacheFromShapes(cache, a, b, aTb);
}
} // namespace

TEST_F(KernelTest, SeparatedPairsMatchTheExactHullDistanceAndAWarmCacheAnswersAtOnce)
{
    hkpTestRandom random(2501);
    int tested = 0;
    for (int kindA = 0; kindA < NUM_KINDS; ++kindA)
        for (int kindB = 0; kindB < NUM_KINDS; ++kindB)
            for (int trial = 0; trial < 30; ++trial)
            {
                RefShape a = makeShape(random, kindA);
                RefShape b = makeShape(random, kindB);
                const hkTransform ta = randomTransform(random, 0.5f);
                // Bounding spheres apart: the pair cannot overlap.
                hkTransform tb = randomTransform(random, 0.5f);
                hkVector4 offset = random.unitVector();
                offset.mul4(boundingRadius(a) + boundingRadius(b) + random.range(0.001f, 1.0f));
                tb.getTranslation().setAdd4(ta.getTranslation(), offset);
                Vec3d onA, onB;
                const double reference = refHullDistance(transformedPoints(a.m_core, ta),
                                                         transformedPoints(b.m_core, tb), onA, onB);
                hkpGskCache cache;
                initCacheFor(cache, a.m_shape, ta, b.m_shape, tb);
                const GskAnswer first = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
                SCOPED_TRACE(testing::Message() << "kinds " << kindA << "," << kindB << " trial " << trial);
                EXPECT_NEAR(first.m_distance, reference, 1e-4 * (1.0 + reference));
                const Vec3d refNormal = (onA - onB) * (1.0 / reference);
                EXPECT_NEAR(Vec3d(first.m_normal).dot(refNormal), 1.0, 1e-4);
                EXPECT_FALSE(first.m_penetrationRan);

                const GskAnswer second = runGsk(a.m_shape, ta, b.m_shape, tb, cache);
                EXPECT_NEAR(second.m_distance, first.m_distance, 1e-5 * (1.0 + reference));
                EXPECT_NEAR(Vec3d(second.m_normal).dot(Vec3d(first.m_normal)), 1.0, 1e-5);
                EXPECT_LE(second.m_supportCalls, 2);
                ++tested;
            }
    EXPECT_GT(tested, 500);
}

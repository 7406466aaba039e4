/*
 * Checks ray casts and linear casts through a broad phase against answers found another way: a
 * loop over the bodies' own shapes, single casts, or fractions worked out by hand. A fixture
 * builds a seeded random scene over a plane field and gives the tests its broad phase and
 * collision dispatcher. Ray results come back either as one closest-hit output or through a
 * collector, whose early-out fraction also limits the rest of the cast. Linear casts take the
 * dispatcher in their collision input, so the fixture registers the agents before a test runs. A
 * body must be put in the broad phase before a cast can find it.
 */
#include "physics/collide/broadphase/hkp3AxisSweep.h"
#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/query/hkpWorldLinearCaster.h"
#include "physics/dispatch/query/hkpWorldRayCaster.h"
#include "tests/physics/collide/broadphase/hkpSweepTestWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
// Rays and bodies in these tests keep their coordinates inside this value; the farthest are ray
// ends at 49.
constexpr hkReal kHalfWorld = 50.0f;

// The closest hit and every fraction seen.
class ClosestRayCollector : public hkpRayHitCollector
{
public:
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) override
    {
        // Recorded before the comparison, so hits that do not become the closest are kept as well.
        m_fractions.push_back(output.m_hitFraction);
        // The inherited early-out fraction doubles as the best fraction so far. The comparison is
        // strict, so of two hits at the same fraction the first one reported stays.
        if (output.m_hitFraction < m_earlyOutHitFraction)
        {
            m_earlyOutHitFraction = output.m_hitFraction;
            m_hit = body.getRootCollidable();
        }
    }
    const hkpCollidable* m_hit = nullptr;
    std::vector<hkReal> m_fractions;
};

// Refuses the rays and pairs of one collidable.
class RefuseOne : public hkpNullCollisionFilter
{
public:
    // Collidables are compared by address, so the pointer must be that of the very object in the
    // scene, not of a copy.
    explicit RefuseOne(const hkpCollidable* refused) : m_refused(refused) {}
    bool isCollisionEnabled(const hkpWorldRayCastInput&, const hkpCollidable& c) const override
    {
        return &c != m_refused;
    }
    bool isCollisionEnabled(const hkpCollidable& a, const hkpCollidable& b) const override
    {
        // The refused collidable may arrive on either side of the pair, so both are tested.
        return &a != m_refused && &b != m_refused;
    }
    using hkpNullCollisionFilter::isCollisionEnabled;
    // Not owned. The overrides above hide the base overloads of the same name, and the
    // using-declaration brings the remaining ones back into view.
    const hkpCollidable* m_refused;
};

// Places x and y within half of the origin but maps z to 0..half: with half = 30, a draw of -30
// gives -15 + 15 = 0 and a draw of 30 gives 30. The scene therefore sits on the upper side of z =
// 0.
hkTransform randomPose(std::mt19937& rng, hkReal half)
{
    std::uniform_real_distribution<float> pos(-half, half), ang(-3.0f, 3.0f);
    // The small shift in z keeps three zero draws from giving a zero-length axis, which could not
    // be normalised.
    hkVector4 axis(ang(rng), ang(rng), ang(rng) + 0.01f, 0.0f);
    axis.normalize3();
    hkTransform t;
    t.set(hkQuaternion(axis, ang(rng)), hkVector4(pos(rng), pos(rng), pos(rng) * 0.5f + half * 0.5f, 0.0f));
    return t;
}

// Spheres, boxes, capsules, transform-wrapped boxes and multi-spheres above a plane field, all in a broad
// phase.
class CasterScene : public ::testing::Test
{
protected:
    CasterScene() : m_bp(hkpCreateTestSweep(kHalfWorld, 0))
    {
        m_dispatcher = hkpCreateTestDispatcher();
        hkpAgentRegistration::registerAllAgents(m_dispatcher);
        m_field.reset(new hkpTestPlaneField(40.0f));
        // The field must be added first: a later test finds it as m_bodies[0].
        addBody(m_field.get(), hkTransform::getIdentity());
        m_sphere.reset(new hkpSphereShape(0.7f));
        m_box.reset(new hkpBoxShape(hkVector4(0.5f, 1.0f, 0.8f), 0.05f));
        m_capsule.reset(new hkpCapsuleShape(hkVector4(0, -1, 0), hkVector4(0, 1, 0), 0.4f));
        hkTransform offset;
        offset.set(hkQuaternion(hkVector4(0, 1, 0), 0.5f), hkVector4(0.5f, 0, 0));
        m_wrapped.reset(new hkpTestTransformShape(m_box.get(), offset));
        const hkVector4 spheres[] = {hkVector4(0, 0, 0, 0.5f), hkVector4(1, 0, 0, 0.3f)};
        m_multi.reset(new hkpTestMultiSphereShape(spheres, 2));
        const hkpShape* shapes[] = {m_sphere.get(), m_box.get(), m_capsule.get(), m_wrapped.get(),
                                    m_multi.get()};
        std::mt19937 rng(29);
        // The fixed seed and the cycling index give 30 bodies of each of the five shapes, which
        // share the shape objects held by the fixture.
        for (int i = 0; i < 150; ++i) addBody(shapes[i % 5], randomPose(rng, 30.0f));
    }
    ~CasterScene() override
    {
        m_bp->removeReference();
        m_dispatcher->removeReference();
    }

    // Stores the body and enters its box, computed with no extra tolerance, in the broad phase.
    // The returned pointer stays valid when m_bodies grows, because growth moves the unique_ptrs
    // and not the bodies they own.
    hkpTestBody* addBody(const hkpShape* shape, const hkTransform& t)
    {
        m_bodies.emplace_back(new hkpTestBody(shape, t));
        hkpTestBody* b = m_bodies.back().get();
        hkAabb aabb;
        shape->getAabb(t, 0.0f, aabb);
        // The call has to be given somewhere to put new overlap pairs; casts do not use them, so
        // they are dropped.
        hkArray<hkpBroadPhasePair> pairs;
        m_bp->addObject(b->m_collidable.getBroadPhaseHandle(), aabb, pairs);
        return b;
    }

    // The closest hit over every body's own ray cast.
    hkReal bruteForce(const hkpWorldRayCastInput& ray, const hkpCollidable** hit) const
    {
        // One output is carried through all the bodies. This gives the closest hit only because
        // castRay is relied on to return true just for a hit nearer than the fraction already
        // stored. On a miss, hit stays null and the output's initial fraction is returned.
        hkpShapeRayCastOutput best;
        *hit = nullptr;
        for (const auto& b : m_bodies)
        {
            hkpShapeRayCastInput local;
            // Shapes are cast in their own space, so both ray ends are moved there. A rigid
            // transform keeps the fraction along the ray unchanged, which lets fractions from
            // different bodies be compared.
            local.m_from.setTransformedInversePos(b->getTransform(), ray.m_from);
            local.m_to.setTransformedInversePos(b->getTransform(), ray.m_to);
            if (b->m_collidable.getShape()->castRay(local, best)) *hit = &b->m_collidable;
        }
        return best.m_hitFraction;
    }

    // Declared first so that it is set up before the broad phase is created and torn down after
    // the other members.
    hkScopedTestMemory m_memory;
    hkpBroadPhase* m_bp;
    hkpCollisionDispatcher* m_dispatcher;
    std::unique_ptr<hkpTestPlaneField> m_field;
    std::unique_ptr<hkpSphereShape> m_sphere;
    std::unique_ptr<hkpBoxShape> m_box;
    std::unique_ptr<hkpCapsuleShape> m_capsule;
    std::unique_ptr<hkpTestTransformShape> m_wrapped;
    // Declared after m_box, as m_wrapped above it is, so the wrapper that points at the box is
    // destroyed before the box.
    std::unique_ptr<hkpTestMultiSphereShape> m_multi;
    std::vector<std::unique_ptr<hkpTestBody>> m_bodies;
};

// Starts have z in 0..45 and ends in -20..25, so about 20 in 45 rays end below z = 0 and cross the
// level of the field. The same seed repeats the same rays on a given build.
std::vector<hkpWorldRayCastInput> seededRays(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> p(-40.0f, 40.0f), h(0.0f, 45.0f);
    std::vector<hkpWorldRayCastInput> rays(static_cast<size_t>(n));
    for (auto& r : rays)
    {
        r.m_from.set(p(rng), p(rng), h(rng), 0.0f);
        r.m_to.set(p(rng), p(rng), h(rng) - 20.0f, 0.0f);
    }
    return rays;
}
} // namespace

TEST_F(CasterScene, TheClosestHitEqualsBruteForceOverEveryShape)
{
    hkpWorldRayCaster caster;
    hkpSimpleWorldRayCaster simple;
    int hits = 0;
    for (const hkpWorldRayCastInput& ray : seededRays(300, 5))
    {
        const hkpCollidable* expected;
        const hkReal fraction = bruteForce(ray, &expected);

        ClosestRayCollector collector;
        caster.castRay(*m_bp, ray, nullptr, collector);
        hkpWorldRayCastOutput output;
        simple.castRay(*m_bp, ray, nullptr, output);

        ASSERT_EQ(collector.m_hit != nullptr, expected != nullptr);
        ASSERT_EQ(output.m_rootCollidable != nullptr, expected != nullptr);
        // Both casters have already agreed that this ray misses, and fraction and normal are
        // checked only for a hit.
        if (!expected) continue;
        ++hits;
        EXPECT_NEAR(collector.m_earlyOutHitFraction, fraction, 1e-5f);
        EXPECT_NEAR(output.m_hitFraction, fraction, 1e-5f);
        // The casters are held to each other's body, while brute force is compared by fraction
        // within a tolerance.
        EXPECT_EQ(output.m_rootCollidable, collector.m_hit);
        EXPECT_NEAR(output.m_normal.length3(), 1.0f, 1e-4f);
        EXPECT_EQ(output.m_normal(3), 0.0f);
    }
    // Guards against a scene where nearly every ray misses and the checks above are hardly
    // reached.
    EXPECT_GT(hits, 100);
}

TEST_F(CasterScene, ACollectorLoweringItsEarlyOutReceivesNothingBeyondIt)
{
    // A row of spheres along x, with nothing else on the ray's line.
    hkpSphereShape ball(0.5f);
    std::vector<hkpTestBody*> row;
    for (int i = 0; i < 10; ++i)
        row.push_back(addBody(&ball,
                              [&]
                              {
                                  hkTransform t = hkTransform::getIdentity();
                                  // Centres run from x = -45 to 36 at z = 48, well above the
                                  // random bodies, whose centres stop at z = 30.
                                  t.getTranslation().set(-45.0f + 9.0f * hkReal(i), 0.0f, 48.0f, 0.0f);
                                  return t;
                              }()));

    class LowerTo04 : public hkpRayHitCollector
    {
    public:
        void addRayHit(const hkpCdBody&, const hkpShapeRayCastOutput& output) override
        {
            m_fractions.push_back(output.m_hitFraction);
            // Drops to a fixed 0.4 and not to the hit's own fraction, so further hits between the
            // first one and 0.4 may still arrive.
            m_earlyOutHitFraction = 0.4f;
        }
        std::vector<hkReal> m_fractions;
    } collector;
    hkpWorldRayCastInput ray;
    ray.m_from.set(-49.0f, 0.0f, 48.0f, 0.0f);
    ray.m_to.set(49.0f, 0.0f, 48.0f, 0.0f);
    hkpWorldRayCaster caster;
    caster.castRay(*m_bp, ray, nullptr, collector);
    ASSERT_FALSE(collector.m_fractions.empty());
    // Starts at 1 because the first hit is reported while the limit is still at its initial value
    // and may lie anywhere on the ray.
    for (size_t i = 1; i < collector.m_fractions.size(); ++i) EXPECT_LE(collector.m_fractions[i], 0.4f);
    // Spheres at 4, 13, 22 and 31 of 98 lie before 0.4 of the ray; the first hit is reported before the
    // limit drops, so at most those four are seen.
    EXPECT_LE(collector.m_fractions.size(), 4u);
}

TEST_F(CasterScene, GroupsAndRaysFromOnePointMatchSingleCasts)
{
    std::vector<hkpWorldRayCastInput> rays = seededRays(40, 11);
    // The single-point casts need one common start. The group and single casts use the same
    // altered rays so that results can be compared index by index.
    for (auto& r : rays) r.m_from = rays[0].m_from;
    hkpSimpleWorldRayCaster simple;
    std::vector<hkpWorldRayCastOutput> single(rays.size()), group(rays.size()), fromPoint(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) simple.castRay(*m_bp, rays[i], nullptr, single[i]);
    simple.castRayGroup(*m_bp, rays.data(), int(rays.size()), nullptr, group.data(),
                        int(sizeof(hkpWorldRayCastOutput)));
    simple.castRaysFromSinglePoint(*m_bp, rays.data(), int(rays.size()), nullptr, nullptr, fromPoint.data(),
                                   int(sizeof(hkpWorldRayCastOutput)));

    std::vector<ClosestRayCollector> collectors(rays.size());
    hkpWorldRayCaster caster;
    // The stride is the size of the derived collector, since the caster steps through the array in
    // bytes and the vector holds whole ClosestRayCollector objects.
    caster.castRaysFromSinglePoint(*m_bp, rays.data(), int(rays.size()), nullptr, nullptr, collectors.data(),
                                   int(sizeof(ClosestRayCollector)));
    int hits = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        hits += single[i].hasHit() ? 1 : 0;
        EXPECT_EQ(group[i].m_rootCollidable, single[i].m_rootCollidable) << i;
        // Compared exactly, without a tolerance: the batched casts must reach the same float as
        // the single cast.
        EXPECT_EQ(group[i].m_hitFraction, single[i].m_hitFraction) << i;
        EXPECT_EQ(fromPoint[i].m_rootCollidable, single[i].m_rootCollidable) << i;
        EXPECT_EQ(fromPoint[i].m_hitFraction, single[i].m_hitFraction) << i;
        EXPECT_EQ(collectors[i].m_hit, single[i].m_rootCollidable) << i;
    }
    EXPECT_GT(hits, 10);
}

TEST_F(CasterScene, AFilterRefusesCollidablesAndANullFilterAcceptsAll)
{
    hkpWorldRayCastInput ray;
    // Going straight down from 49 to -1, the ray crosses z = 0 at 49 / 50 = 0.98, so the field is
    // there to be hit even if no random body is in the way.
    ray.m_from.set(1.0f, 1.0f, 49.0f, 0.0f);
    ray.m_to.set(1.0f, 1.0f, -1.0f, 0.0f);
    hkpSimpleWorldRayCaster simple;
    hkpWorldRayCastOutput open;
    simple.castRay(*m_bp, ray, nullptr, open);
    ASSERT_TRUE(open.hasHit());
    // Built from the first result, so the second cast loses exactly its nearest body and must
    // report something farther along.
    RefuseOne filter(open.m_rootCollidable);
    hkpWorldRayCastOutput filtered;
    simple.castRay(*m_bp, ray, &filter, filtered);
    EXPECT_NE(filtered.m_rootCollidable, open.m_rootCollidable);
    EXPECT_GT(filtered.m_hitFraction, open.m_hitFraction);
}

TEST_F(CasterScene, ASpheresLinearCastAgainstTheFieldGivesTheAnalyticFraction)
{
    hkpSphereShape ball(0.5f);
    hkTransform start = hkTransform::getIdentity();
    start.getTranslation().set(-38.0f, -38.0f, 3.0f, 0.0f); // beside every random body
    hkpTestBody* mover = addBody(&ball, start);

    hkpCollisionInput input;
    input.m_dispatcher = m_dispatcher;
    hkpLinearCastInput cast;
    cast.m_to.set(-38.0f, -38.0f, -1.0f, 0.0f);
    cast.m_startPointTolerance = 0.1f;
    hkpSimpleClosestContactCollector castCollector;
    hkpAllCdPointCollector startCollector;
    hkpWorldLinearCaster caster;
    caster.linearCast(*m_bp, &mover->m_collidable, cast, nullptr, input, nullptr, nullptr, castCollector,
                      &startCollector);
    ASSERT_TRUE(castCollector.hasHit());
    // The centre travels 4 units, from z = 3 to -1, and the sphere touches z = 0 when its centre
    // is at 0.5, after 2.5 units. The collector's distance holds the cast fraction, here 0.625.
    EXPECT_NEAR(castCollector.m_hitPoint.getDistance(), 2.5f / 4.0f, 1e-6f);
    EXPECT_NEAR(castCollector.m_hitPoint.getPosition()(2), 0.0f, 1e-5f);
    // The starting gap of 2.5 is far over the tolerance of 0.1, so no start point is expected.
    EXPECT_TRUE(startCollector.m_hits.isEmpty());

    // Starting within the tolerance: the start collector hears of it; the moving body never meets itself.
    start.getTranslation()(2) = 0.55f;
    mover->setPose(start);
    // Clears the hit of the first cast. The start collector was just checked to be empty, so the
    // count below belongs to the second cast alone.
    castCollector.reset();
    caster.linearCast(*m_bp, &mover->m_collidable, cast, nullptr, input, nullptr, nullptr, castCollector,
                      &startCollector);
    ASSERT_EQ(startCollector.m_hits.getSize(), 1);
    EXPECT_NE(startCollector.m_hits[0].m_rootCollidableB, &mover->m_collidable);

    // A filter refusing the field leaves nothing to hit.
    RefuseOne filter(&m_bodies[0]->m_collidable);
    castCollector.reset();
    caster.linearCast(*m_bp, &mover->m_collidable, cast, &filter, input, nullptr, nullptr, castCollector,
                      nullptr);
    EXPECT_FALSE(castCollector.hasHit());
}

TEST_F(CasterScene, ASpheresLinearCastAgainstAStaticBoxGivesTheAnalyticFraction)
{
    hkpBoxShape block(hkVector4(0.5f, 1.0f, 0.8f), 0.05f);
    hkTransform blockPose = hkTransform::getIdentity();
    blockPose.getTranslation().set(-38.0f, 38.0f, 2.0f, 0.0f);
    addBody(&block, blockPose);
    hkpSphereShape ball(0.5f);
    hkTransform start = hkTransform::getIdentity();
    start.getTranslation().set(-38.0f, 38.0f, 6.0f, 0.0f);
    hkpTestBody* mover = addBody(&ball, start);

    hkpCollisionAgentConfig config;
    hkpCollisionInput input;
    input.m_dispatcher = m_dispatcher;
    // The cast and the final check share this config, so the allowed error follows the cast's own
    // early-out distance.
    input.m_config = &config;
    hkpLinearCastInput cast;
    // The sphere would stop with its bottom at z = 1.5, above the field, so the block is the body
    // it can meet.
    cast.m_to.set(-38.0f, 38.0f, 2.0f, 0.0f);
    hkpClosestCdPointCollector castCollector;
    hkpWorldLinearCaster caster;
    caster.linearCast(*m_bp, &mover->m_collidable, cast, nullptr, input, nullptr, nullptr, castCollector,
                      nullptr);
    ASSERT_TRUE(castCollector.hasHit());
    // The sphere touches the box's rounded top (2 + 0.8 + 0.05) with its centre 0.5 above it.
    const hkReal expected = (6.0f - (2.0f + 0.85f + 0.5f)) / 4.0f;
    // Here expected is 2.65 / 4 = 0.6625. The early-out distance is a length, so it is divided by
    // the 4 units of travel to become a fraction.
    EXPECT_NEAR(castCollector.getHitDistance(), expected, config.m_iterativeLinearCastEarlyOutDistance / 4.0f);
    EXPECT_EQ(castCollector.getHit().m_rootCollidableA, &mover->m_collidable);
}

// World queries: ray casts, closest points, penetrations and linear casts against real worlds, with
// recording agent functions standing in for the narrow phase.
#include "../island/hkpIslandTestUtil.h"

#include "physics/collide/agent/hkpCdBodyPairCollector.h"
#include "physics/collide/agent/hkpCdPointCollector.h"
#include "physics/collide/filter/hkpCollisionFilter.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/dispatch/hkpCollisionAgent.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "tests/physics/dynamics/world/hkpWorldFilterTestUtil.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Every candidate the narrow phase is asked about, as (query, candidate).
std::vector<std::pair<const hkpCdBody*, const hkpCdBody*>> g_calls;

// The three recorders write the pair to g_calls and leave the collectors untouched, so the tests
// read g_calls and not the collected points. The entries are bare addresses, good for comparison
// while the collidables live.
void recordClosest(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput&, hkpCdPointCollector&)
{
    g_calls.emplace_back(&a, &b);
}
void recordPenetrations(const hkpCdBody& a, const hkpCdBody& b, const hkpCollisionInput&,
                        hkpCdBodyPairCollector&)
{
    g_calls.emplace_back(&a, &b);
}
void recordCast(const hkpCdBody& a, const hkpCdBody& b, const hkpLinearCastCollisionInput&,
                hkpCdPointCollector&, hkpCdPointCollector*)
{
    g_calls.emplace_back(&a, &b);
}

struct NullPointCollector : hkpCdPointCollector
{
    void addCdPoint(const hkpCdPoint&) override {}
};
struct NullPairCollector : hkpCdBodyPairCollector
{
    void addCdBodyPair(const hkpCdBody&, const hkpCdBody&) override {}
};
struct Veto : hkpPhantomOverlapListener
{
    void collidableAddedCallback(hkpCollidableAddedEvent&) override {}
    void collidableRemovedCallback(const hkpCollidableRemovedEvent&) override {}
};
// Keeps each reported hit in the order of the reports, which need not be the order along the ray;
// a caller wanting the nearest has to search for the smallest fraction.
struct AllHits : hkpRayHitCollector
{
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) override
    {
        hits.emplace_back(&body, output.m_hitFraction);
    }
    std::vector<std::pair<const hkpCdBody*, hkReal>> hits;
};

class WorldQueryTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        g_calls.clear();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        hkpCollisionAgentFuncs funcs;
        funcs.m_createFunc = &hkpNullAgent::createNullAgent;
        funcs.m_getClosestPointFunc = &recordClosest;
        funcs.m_getPenetrationsFunc = &recordPenetrations;
        funcs.m_linearCastFunc = &recordCast;
        m_world->m_collisionDispatcher->registerCollisionAgent(funcs, HK_SHAPE_USER0, HK_SHAPE_USER0);
    }
    void TearDown() override
    {
        // The world goes first, while m_bodies still holds the creation reference of each body;
        // the shared box goes after the bodies that were built on it. m_realBox is null in tests
        // that never call addCastable.
        m_world->removeReference();
        for (hkpRigidBody* body : m_bodies) body->removeReference();
        if (m_realBox) m_realBox->removeReference();
        hkpIslandTest::TearDown();
    }
    hkpRigidBody* add(hkReal x, hkReal y, hkReal z, int motionType = hkpMotion::MOTION_DYNAMIC)
    {
        // The creation reference stays in m_bodies and is dropped in TearDown, so a test must not
        // release the returned body itself.
        hkpRigidBody* body = makeBodyAt(x, y, z, motionType);
        m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }
    // A body on a real box (the stand-in box answers no rays).
    hkpRigidBody* addCastable(hkReal x, hkReal y, hkReal z)
    {
        // Made on first use and shared by all castable bodies. With half extents of 0.5 and no
        // radius, a body centred at height y has its top face at exactly y + 0.5, which the
        // expected hit fractions count on.
        if (!m_realBox) m_realBox = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
        hkpRigidBodyCinfo info;
        info.m_shape = m_realBox;
        info.m_position.set(x, y, z);
        hkpRigidBody* body = new hkpRigidBody(info);
        m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }
    // Drops the query side of each pair but keeps duplicates and the order of the calls, so
    // callers sort before comparing and a candidate asked about twice still shows.
    std::vector<const hkpCdBody*> candidates() const
    {
        std::vector<const hkpCdBody*> out;
        for (const auto& call : g_calls) out.push_back(call.second);
        return out;
    }

    hkpWorld* m_world = nullptr;
    hkpBoxShape* m_realBox = nullptr;
    std::vector<hkpRigidBody*> m_bodies;
};

// The ray is 20 long, so a face at height y is hit at fraction (10 - y) / 20: a face at 3 gives
// 0.35, one at 1 gives 0.45.
hkpWorldRayCastInput downwardRay(hkReal x, hkReal z)
{
    hkpWorldRayCastInput ray;
    ray.m_from.set(x, 10, z);
    ray.m_to.set(x, -10, z);
    return ray;
}
} // namespace

TEST_F(WorldQueryTest, RayAgainstStackedBoxesHitsTheNearestInBothForms)
{
    // Three boxes of height 1 stacked from y = 0 (centres 0.5, 1.5, 2.5); added bottom, top, middle so that
    // the order of the broad phase's reports does not match the order along the ray.
    addCastable(0, 0.5f, 0);
    hkpRigidBody* top = addCastable(0, 2.5f, 0);
    addCastable(0, 1.5f, 0);

    hkpWorldRayCastOutput output;
    m_world->castRay(downwardRay(0.1f, 0.1f), output);
    ASSERT_TRUE(output.hasHit());
    EXPECT_EQ(output.m_rootCollidable, top->getCollidable());
    // The top faces lie at 3, 2 and 1, giving fractions 0.35, 0.4 and 0.45; the tolerance is far
    // smaller than the steps between them.
    EXPECT_NEAR(output.m_hitFraction, (10.0f - 3.0f) / 20.0f, 1e-4f);

    AllHits all;
    m_world->castRay(downwardRay(0.1f, 0.1f), all);
    ASSERT_EQ(all.hits.size(), 3u);
    auto nearest = all.hits.front();
    for (const auto& hit : all.hits)
        if (hit.second < nearest.second) nearest = hit;
    EXPECT_EQ(nearest.first, top->getCollidable());

    // A ray beside the stack hits nothing and leaves the output empty.
    hkpWorldRayCastOutput miss;
    m_world->castRay(downwardRay(5.0f, 5.0f), miss);
    EXPECT_FALSE(miss.hasHit());
}

TEST_F(WorldQueryTest, RayRespectsTheWorldFilter)
{
    hkpRigidBody* bottom = addCastable(0, 0.5f, 0);
    // Unfiltered, this box would win with its face at 2 (fraction 0.4). With rays against it
    // disabled, the hit must pass on to the bottom box.
    hkpRigidBody* top = addCastable(0, 1.5f, 0);
    hkpTestPairFilter* filter = new hkpTestPairFilter();
    filter->disableRay(top->getCollidable());
    m_world->setCollisionFilter(filter, false);
    // The test lets go of its reference at once; the cast below relies on the one the world holds.
    filter->removeReference();

    hkpWorldRayCastOutput output;
    m_world->castRay(downwardRay(0, 0), output);
    ASSERT_TRUE(output.hasHit());
    EXPECT_EQ(output.m_rootCollidable, bottom->getCollidable());
}

TEST_F(WorldQueryTest, ClosestPointsAndPenetrationsSkipSelfAndFilteredPairs)
{
    hkpRigidBody* a = add(0, 0, 0);
    hkpRigidBody* b = add(0.8f, 0, 0);
    hkpRigidBody* c = add(-0.8f, 0, 0);
    add(10, 0, 0); // far away: never a candidate

    hkpTestPairFilter* filter = new hkpTestPairFilter();
    // The test keeps its own reference here until the end, because the loop goes on changing pairs
    // through this pointer after the filter is installed.
    m_world->setCollisionFilter(filter, false);

    struct Case
    {
        const char* name;
        bool disableAc;
        std::vector<const hkpCdBody*> expected;
    };
    const Case cases[] = {
        {"all enabled", false, {b->getCollidable(), c->getCollidable()}},
        {"a-c disabled", true, {b->getCollidable()}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        filter->setPair(a->getCollidable(), c->getCollidable(), !test.disableAc);
        // Query 0 asks for closest points and query 1 for penetrations; both must reach the narrow
        // phase with the same candidates.
        for (int query = 0; query < 2; ++query)
        {
            g_calls.clear();
            NullPointCollector points;
            NullPairCollector pairs;
            if (query == 0)
                m_world->getClosestPoints(a->getCollidable(), *m_world->getCollisionInput(), points);
            else
                m_world->getPenetrations(a->getCollidable(), *m_world->getCollisionInput(), pairs);
            std::vector<const hkpCdBody*> got = candidates();
            // Sorting by address takes the broad phase's order out of the comparison, while an
            // extra, missing or repeated candidate still makes the vectors differ.
            std::sort(got.begin(), got.end());
            std::vector<const hkpCdBody*> expected = test.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << "query " << query;
            for (const auto& call : g_calls) EXPECT_EQ(call.first, a->getCollidable());
        }
    }
    filter->removeReference();
}

TEST_F(WorldQueryTest, TwoHundredCandidatesAreAllReported)
{
    // Fixed boxes in a 20 x 10 grid, all within reach of one large query box.
    for (int i = 0; i < 200; ++i)
        add(hkReal(i % 20) * 1.1f, hkReal(i / 20) * 1.1f, 0, hkpMotion::MOTION_FIXED);
    // The grid puts i % 20 along x and i / 20 along y, 1.1 apart: i = 45 is column 5, row 2, at
    // (5.5, 2.2).
    hkpTestBoxShape* big = new hkpTestBoxShape(hkVector4(20, 20, 2));
    hkTransform at;
    at.setIdentity();
    // The query collidable is never added to the world and is given the address of the transform,
    // so that local must live as long as the query.
    hkpCollidable query(big, &at);
    NullPointCollector points;
    m_world->getClosestPoints(&query, *m_world->getCollisionInput(), points);
    std::vector<const hkpCdBody*> got = candidates();
    std::sort(got.begin(), got.end());
    // On sorted input, unique returns the end only if no two neighbours are equal, so this proves
    // that no candidate came twice; the size check then means 200 different bodies.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got.size(), 200u);
    big->removeReference();
}

TEST_F(WorldQueryTest, LinearCastNeverReportsTheCastCollidable)
{
    hkpRigidBody* mover = add(0, 0, 0);
    hkpRigidBody* inPath = add(3, 0, 0);
    add(0, 5, 0); // off the path
    hkpLinearCastInput input;
    // The cast runs along x from 0 to 4, past the body at x = 3, while the third body sits 5 up in
    // y. One recorded call therefore rules out both that body and the mover itself.
    input.m_to.set(4, 0, 0);
    NullPointCollector cast;
    m_world->linearCast(mover->getCollidable(), input, cast);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, mover->getCollidable());
    EXPECT_EQ(g_calls[0].second, inPath->getCollidable());

    // A filter that disables the pair suppresses the cast.
    hkpTestPairFilter* filter = new hkpTestPairFilter();
    filter->setPair(mover->getCollidable(), inPath->getCollidable(), false);
    m_world->setCollisionFilter(filter, false);
    filter->removeReference();
    // The first cast's record would otherwise make the emptiness check below fail.
    g_calls.clear();
    m_world->linearCast(mover->getCollidable(), input, cast);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(WorldQueryTest, PhantomCastsSeeOnlyWhatOverlapsIt)
{
    // Two boxes on the ray's line; the phantom covers only the lower one.
    hkpRigidBody* low = addCastable(0, 0.5f, 0);
    hkpRigidBody* high = addCastable(0, 3.5f, 0);
    hkAabb box;
    box.m_min.set(-1, -0.5f, -1);
    // The phantom spans y from -0.5 to 1.5. The low box reaches from 0 to 1 and is inside; the
    // high one reaches from 3 to 4 and is not.
    box.m_max.set(1, 1.5f, 1);
    hkpAabbPhantom* phantom = new hkpAabbPhantom(box);
    m_world->addPhantom(phantom);
    ASSERT_EQ(phantom->getOverlappingCollidables().getSize(), 1);

    hkpWorldRayCastOutput output;
    phantom->castRay(downwardRay(0.1f, 0.1f), output);
    ASSERT_TRUE(output.hasHit());
    // The high box is nearer to the ray's start, with its face at 4 (fraction 0.3). A hit on the
    // low one at 0.45 shows that the cast looks at the phantom's overlaps and not at the whole
    // world.
    EXPECT_EQ(output.m_rootCollidable, low->getCollidable());
    EXPECT_NEAR(output.m_hitFraction, (10.0f - 1.0f) / 20.0f, 1e-4f);
    EXPECT_NEAR(output.m_normal(1), 1.0f, 1e-4f);
    AllHits all;
    phantom->castRay(downwardRay(0.1f, 0.1f), all);
    EXPECT_EQ(all.hits.size(), 1u);

    // A linear cast of a body inside the box: the cast body itself and the body outside are skipped; the
    // real boxes have no cast function registered against the stand-in, so only the other stand-in counts.
    hkpRigidBody* mover = add(0.5f, 0.5f, 0.5f);
    hkpRigidBody* other = add(-0.5f, 0.5f, -0.5f);
    // The low box and the two bodies just added: the phantom has to pick up bodies that enter the
    // world after it did.
    ASSERT_EQ(phantom->getOverlappingCollidables().getSize(), 3);
    hkpLinearCastInput input;
    input.m_to.set(0, 5, 0);
    NullPointCollector cast;
    g_calls.clear();
    phantom->linearCast(mover->getCollidable(), input, cast, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, mover->getCollidable());
    EXPECT_EQ(g_calls[0].second, other->getCollidable());
    EXPECT_NE(g_calls[0].second, high->getCollidable());

    Veto veto;
    phantom->addPhantomOverlapListener(&veto);
    phantom->setUserData(77);
    // The clone takes over user data, box and the listener pointer, but not the world or the
    // overlaps, which belong to a phantom that has been added.
    hkpAabbPhantom* copy = phantom->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getWorld(), nullptr);
    EXPECT_EQ(copy->getUserData(), 77u);
    EXPECT_TRUE(copy->getOverlappingCollidables().isEmpty());
    EXPECT_EQ(copy->m_overlapListeners.getSize(), 1);
    EXPECT_EQ(copy->m_overlapListeners[0], &veto);
    EXPECT_EQ(std::memcmp(&copy->getAabb(), &phantom->getAabb(), sizeof(hkAabb)), 0);
    copy->removeReference();
    // The listener is a local, so it is taken off before the original phantom is used further; the
    // clone that shared it has been released already.
    phantom->removePhantomOverlapListener(&veto);
    m_world->removePhantom(phantom);
    phantom->removeReference();
}

// The broad phase's pair lists as the world hands them to its pair listeners: the start and the end of
// each overlap reach the listener exactly once, and after every step the pairs the listener holds are
// exactly the overlapping boxes of the broad phase, however many pairs one update brings.
#include <gtest/gtest.h>

#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpBroadPhasePairDispatcher.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/collide/hkpEntityEntityBroadPhaseListener.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace
{
typedef std::pair<const void*, const void*> PairKey;

PairKey keyOf(const hkpBroadPhaseHandle* a, const hkpBroadPhaseHandle* b)
{
    return a < b ? PairKey(a, b) : PairKey(b, a);
}

// Sits in the world's entity-entity cell of the pair dispatcher, keeps the set of open overlaps and
// counts every report that breaks the once-only rule, then hands the pair on to the world's listener.
class RecordingPairListener : public hkpBroadPhaseListener
{
public:
    explicit RecordingPairListener(hkpWorld* world) : m_world(world)
    {
        const int entity = hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY;
        m_next = world->m_broadPhaseDispatcher->getListener(entity, entity);
        world->m_broadPhaseDispatcher->setListener(entity, entity, this);
    }
    ~RecordingPairListener() override
    {
        const int entity = hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY;
        m_world->m_broadPhaseDispatcher->setListener(entity, entity, m_next);
    }
    void addPairs(hkpBroadPhasePair& pair) override
    {
        ++m_added;
        if (!m_open.insert(keyOf(pair.m_a, pair.m_b)).second) ++m_addedTwice;
        m_next->addPairs(pair);
    }
    void removePairs(hkpBroadPhasePair& pair) override
    {
        ++m_removed;
        if (m_open.erase(keyOf(pair.m_a, pair.m_b)) == 0) ++m_removedUnopened;
        m_next->removePairs(pair);
    }

    hkpWorld* m_world;
    hkpBroadPhaseListener* m_next;
    std::set<PairKey> m_open;
    int m_added = 0;
    int m_removed = 0;
    int m_addedTwice = 0;
    int m_removedUnopened = 0;
};

// Every pair of the bodies whose boxes, as the broad phase stores them, overlap (the stored ends of a
// box are never equal to another box's opposite ends, so the strict test is exact).
std::set<PairKey> bruteForcePairs(const hkpWorld& world, const std::vector<hkpRigidBody*>& bodies)
{
    std::vector<hkAabb> boxes(bodies.size());
    std::vector<const hkpBroadPhaseHandle*> handles(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        handles[i] = bodies[i]->getCollidable()->getBroadPhaseHandle();
        world.m_broadPhase->getAabb(handles[i], boxes[i]);
    }
    // Sorted along x, each box is tested against the boxes that start before it ends.
    std::vector<int> order(bodies.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return boxes[a].m_min(0) < boxes[b].m_min(0); });
    std::set<PairKey> pairs;
    for (size_t i = 0; i < order.size(); ++i)
    {
        const hkAabb& a = boxes[order[i]];
        for (size_t j = i + 1; j < order.size() && boxes[order[j]].m_min(0) < a.m_max(0); ++j)
        {
            const hkAabb& b = boxes[order[j]];
            bool overlap = true;
            for (int axis = 0; axis < 3; ++axis)
                overlap = overlap && a.m_max(axis) > b.m_min(axis) && b.m_max(axis) > a.m_min(axis);
            if (overlap) pairs.insert(keyOf(handles[order[i]], handles[order[j]]));
        }
    }
    return pairs;
}

class WorldPairListTest : public ::testing::Test
{
protected:
    // Without islands every box is in the one shared island, whose boxes go to the broad phase in one
    // update per step.
    static hkpWorldCinfo weightlessCinfo()
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
        info.m_gravity.setZero4();
        info.m_wantSimulationIslands = false;
        return info;
    }
    // A keyframed unit box: it moves with its velocity and is never pushed, so the test decides where
    // every box is.
    hkpRigidBody* addMover(const hkVector4& position, const hkVector4& velocity)
    {
        hkpRigidBodyCinfo info =
            hkpTestBoxBodyInfo(m_shape, m_halfExtents, position, 1.0f, hkpMotion::MOTION_KEYFRAMED);
        hkpRigidBody* body = new hkpRigidBody(info);
        body->getMotion()->setLinearVelocity(velocity);
        m_scene.m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }
    void TearDown() override
    {
        for (hkpRigidBody* body : m_bodies)
        {
            if (body->getWorld()) m_scene.m_world->removeEntity(body);
            body->removeReference();
        }
        m_shape->removeReference();
    }

    hkScopedTestMemory m_memory;
    hkpTestBoxWorld m_scene{weightlessCinfo()};
    hkVector4 m_halfExtents{0.5f, 0.5f, 0.5f};
    hkpBoxShape* m_shape = new hkpBoxShape(m_halfExtents, 0.0f);
    std::vector<hkpRigidBody*> m_bodies;
};
} // namespace

// One box against a resting one, each way an overlap can start and end: the listener hears one start
// and one end, at the moments the stored boxes begin and stop overlapping.
TEST_F(WorldPairListTest, StartAndEndOfAnOverlapReachThePairListenerExactlyOnce)
{
    enum Way
    {
        STEPPED_THROUGH,
        PLACED_INSIDE_THEN_AWAY,
        ADDED_INSIDE_THEN_REMOVED
    };
    for (Way way : {STEPPED_THROUGH, PLACED_INSIDE_THEN_AWAY, ADDED_INSIDE_THEN_REMOVED})
    {
        SCOPED_TRACE(int(way));
        RecordingPairListener listener(m_scene.m_world);
        hkpRigidBody* resting = addMover(hkVector4(0, 0, 0), hkVector4(0, 0, 0));
        hkpRigidBody* mover = nullptr;
        auto check = [&]()
        {
            std::vector<hkpRigidBody*> inWorld;
            for (hkpRigidBody* body : {resting, mover})
                if (body && body->getWorld()) inWorld.push_back(body);
            EXPECT_EQ(listener.m_open, bruteForcePairs(*m_scene.m_world, inWorld));
        };
        switch (way)
        {
            case STEPPED_THROUGH:
                // 3 m/s for 4 s: from x = -6 through the resting box to x = +6.
                mover = addMover(hkVector4(-6, 0.3f, 0), hkVector4(3, 0, 0));
                for (int i = 0; i < 240; ++i)
                {
                    m_scene.step();
                    check();
                }
                break;
            case PLACED_INSIDE_THEN_AWAY:
                mover = addMover(hkVector4(-6, 0, 0), hkVector4(0, 0, 0));
                mover->setPosition(hkVector4(0.4f, 0, 0));
                check();
                m_scene.step(2);
                check();
                mover->setPosition(hkVector4(6, 0, 0));
                check();
                m_scene.step(2);
                break;
            case ADDED_INSIDE_THEN_REMOVED:
                mover = addMover(hkVector4(0.4f, 0, 0.2f), hkVector4(0, 0, 0));
                check();
                m_scene.step(2);
                check();
                m_scene.m_world->removeEntity(mover);
                break;
        }
        check();
        EXPECT_EQ(listener.m_added, 1);
        EXPECT_EQ(listener.m_removed, 1);
        EXPECT_EQ(listener.m_addedTwice, 0);
        EXPECT_EQ(listener.m_removedUnopened, 0);
        EXPECT_TRUE(listener.m_open.empty());
        for (hkpRigidBody* body : m_bodies)
        {
            if (body->getWorld()) m_scene.m_world->removeEntity(body);
            body->removeReference();
        }
        m_bodies.clear();
    }
}

// 5,000 boxes, each overlapping about 8 others, drift for some steps: whole batches of pairs start and end
// in one broad-phase update, far more than the configured starting room of the pair lists, and the
// listener's open pairs stay exactly the brute-force overlaps.
TEST_F(WorldPairListTest, FiveThousandDriftingBoxesLoseNoPair)
{
    const int kBoxes = 5000;
    // A box's stored bounds are about 1.2 m wide (the shape plus the world's tolerance), so boxes in a
    // cube of this side overlap about 8 others on average.
    const hkReal kSide = 18.4f;
    hkpTestRandom random(20261212);
    RecordingPairListener listener(m_scene.m_world);
    for (int i = 0; i < kBoxes; ++i)
        addMover(random.vector(-kSide / 2, kSide / 2), random.vector(-4.0f, 4.0f));

    std::set<PairKey> expected = bruteForcePairs(*m_scene.m_world, m_bodies);
    const hkReal overlapsPerBox = 2.0f * hkReal(expected.size()) / hkReal(kBoxes);
    EXPECT_GT(overlapsPerBox, 6.0f);
    EXPECT_LT(overlapsPerBox, 10.0f);
    EXPECT_EQ(listener.m_open, expected);

    int changedInOneStep = 0;
    for (int step = 0; step < 12; ++step)
    {
        const int before = listener.m_added + listener.m_removed;
        m_scene.step();
        changedInOneStep = std::max(changedInOneStep, listener.m_added + listener.m_removed - before);
        expected = bruteForcePairs(*m_scene.m_world, m_bodies);
        ASSERT_EQ(listener.m_open.size(), expected.size()) << "step " << step;
        ASSERT_TRUE(listener.m_open == expected) << "step " << step;
    }
    EXPECT_EQ(listener.m_addedTwice, 0);
    EXPECT_EQ(listener.m_removedUnopened, 0);
    // The scene is only a test of the lists if single updates overflow their starting room.
    EXPECT_GT(changedInOneStep, m_scene.m_world->m_broadPhaseUpdateSize);
}

// Fetching pairs ahead reads them only: pairs with agents and points, a pair without an agent, either
// kind of list, and an empty one leave the world to step exactly as a world that was never asked.
TEST(WorldPairPrefetch, FetchingPairsAheadChangesNothing)
{
    hkScopedTestMemory memory;
    auto build = [](hkpTestBoxWorld& scene, std::vector<hkpRigidBody*>& bodies)
    {
        scene.addGround();
        for (int i = 0; i < 6; ++i)
            bodies.push_back(scene.addBox(hkVector4(0.5f, 0.5f, 0.5f),
                                          hkVector4(0.9f * hkReal(i), 0.5f + 0.2f * hkReal(i % 2), 0.0f)));
        bodies.push_back(scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(40.0f, 0.5f, 0.0f)));
        scene.step(3);
    };
    hkpTestBoxWorld asked;
    hkpTestBoxWorld untouched;
    std::vector<hkpRigidBody*> bodies;
    std::vector<hkpRigidBody*> others;
    build(asked, bodies);
    build(untouched, others);

    std::vector<hkpBroadPhasePair> pairs;
    for (size_t i = 0; i + 1 < bodies.size(); ++i)
    {
        hkpBroadPhasePair pair;
        pair.m_a = bodies[i]->getCollidable()->getBroadPhaseHandle();
        pair.m_b = bodies[i + 1]->getCollidable()->getBroadPhaseHandle(); // the last pair has no agent
        pairs.push_back(pair);
    }
    const hkUint64 before = asked.hashState();
    for (bool lost : {true, false})
    {
        hkpEntityEntityBroadPhaseListener::prefetchPairs(pairs.data(), int(pairs.size()), lost);
        hkpEntityEntityBroadPhaseListener::prefetchPairs(pairs.data(), 0, lost);
    }
    EXPECT_EQ(asked.hashState(), before);
    asked.step(20);
    untouched.step(20);
    EXPECT_EQ(asked.hashState(), untouched.hashState());
}

// Filter updates: agents and phantom overlaps follow the filter in full-check and disable-only modes, the
// quality table removes agents, and the null filter removes none.
#include "../island/hkpIslandTestUtil.h"

#include "physics/collide/filter/hkpNullCollisionFilter.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"
#include "tests/physics/dynamics/world/hkpWorldFilterTestUtil.h"

#include <vector>

namespace
{
// Gives the same half extent on all three axes and centres the box at z = 0, the height at which
// the fixture makes its bodies, so only x and y decide what a test box covers.
hkAabb boxAt(hkReal x, hkReal y, hkReal half)
{
    hkAabb box;
    box.m_min.set(x - half, y - half, -half);
    box.m_max.set(x + half, y + half, half);
    return box;
}

// Refuses one collidable.
struct Veto : hkpPhantomOverlapListener
{
    void collidableAddedCallback(hkpCollidableAddedEvent& event) override
    {
        // Writing 1 refuses the overlap. Events for other collidables leave the field as it came,
        // so those overlaps go through.
        if (event.m_collidable == refused) event.m_collidableAccept = 1;
    }
    void collidableRemovedCallback(const hkpCollidableRemovedEvent&) override {}
    // Borrowed, and null until a test sets it.
    const hkpCollidable* refused = nullptr;
};

// Fixture with three bodies, a pair filter and one phantom. The test keeps its own reference to
// each of them beside the world's, so the pointers stay usable until TearDown.
class FilterUpdateTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        m_filter = new hkpTestPairFilter();
        // The flag false asks for no filter update; none of the test bodies is in the world yet,
        // so no pair of theirs needs checking again.
        m_world->setCollisionFilter(m_filter, false);
        // a, b, c in a row, each overlapping its neighbour; the phantom covers a and b.
        m_a = add(0, 0);
        m_b = add(0.8f, 0);
        m_c = add(1.6f, 0);
        // Spans x from 0.1 to 0.7, between the centres of a at 0 and b at 0.8 and well short of c
        // at 1.6.
        m_phantom = new hkpAabbPhantom(boxAt(0.4f, 0, 0.3f));
        m_world->addPhantom(m_phantom);
    }
    void TearDown() override
    {
        // The world goes first, while the test's references still keep the phantom, filter and
        // bodies alive for its destructor.
        m_world->removeReference();
        m_phantom->removeReference();
        m_filter->removeReference();
        for (hkpRigidBody* body : m_bodies) body->removeReference();
        hkpIslandTest::TearDown();
    }
    // The creation reference is kept in m_bodies and released by TearDown, so a test must not
    // release a body it got from here.
    hkpRigidBody* add(hkReal x, hkReal y)
    {
        hkpRigidBody* body = makeBodyAt(x, y, 0);
        m_world->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }
    bool hasAgent(hkpRigidBody* x, hkpRigidBody* y)
    {
        return hkpAgentTrack::findAgent(*x->getCollidable(), *y->getCollidable()) != nullptr;
    }
    bool overlaps(hkpRigidBody* x) { return m_phantom->isOverlappingCollidableAdded(x->getCollidable()); }

    hkpWorld* m_world = nullptr;
    hkpTestPairFilter* m_filter = nullptr;
    hkpAabbPhantom* m_phantom = nullptr;
    hkpRigidBody *m_a = nullptr, *m_b = nullptr, *m_c = nullptr;
    std::vector<hkpRigidBody*> m_bodies;
};
} // namespace

TEST_F(FilterUpdateTest, DisableOnlyRemovesAgentsButNeverCreatesThemOrTouchesPhantoms)
{
    // Starting state for the checks below: a pair that never had an agent would pass the "agent is
    // gone" checks without proving anything.
    ASSERT_TRUE(hasAgent(m_a, m_b));
    ASSERT_TRUE(hasAgent(m_b, m_c));
    ASSERT_TRUE(overlaps(m_a));

    // Entity form and world form behave alike.
    for (int form = 0; form < 2; ++form)
    {
        SCOPED_TRACE(form == 0 ? "entity" : "world");
        m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), false);
        // The phantom pair is refused as well, so that the overlap surviving below shows the mode
        // ignoring phantoms rather than the filter accepting them.
        m_filter->setPair(m_phantom->getCollidable(), m_a->getCollidable(), false);
        if (form == 0)
            m_world->updateCollisionFilterOnEntity(
                m_a, HK_UPDATE_FILTER_ON_ENTITY_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
        else
            m_world->updateCollisionFilterOnWorld(
                HK_UPDATE_FILTER_ON_WORLD_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
        EXPECT_FALSE(hasAgent(m_a, m_b));
        EXPECT_TRUE(hasAgent(m_b, m_c));
        EXPECT_TRUE(overlaps(m_a)); // phantoms are left alone
        expectConsistent(m_world);

        // Enabled again: disable-only never brings the agent back.
        m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), true);
        // Also restored before the full check, which would otherwise drop a from the phantom and
        // spoil the starting state of the second pass.
        m_filter->setPair(m_phantom->getCollidable(), m_a->getCollidable(), true);
        if (form == 0)
            m_world->updateCollisionFilterOnEntity(
                m_a, HK_UPDATE_FILTER_ON_ENTITY_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
        else
            m_world->updateCollisionFilterOnWorld(
                HK_UPDATE_FILTER_ON_WORLD_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
        EXPECT_FALSE(hasAgent(m_a, m_b));

        // A full check does.
        m_world->updateCollisionFilterOnEntity(m_a, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK, 0);
        EXPECT_TRUE(hasAgent(m_a, m_b));
        // The two agents are a-b and b-c, as at the start, so the world form begins from the same
        // state as the entity form.
        EXPECT_EQ(countAgents(m_world), 2);
    }
}

TEST_F(FilterUpdateTest, FullCheckMakesAgentsAndPhantomOverlapsFollowTheFilter)
{
    m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), false);
    m_filter->setPair(m_phantom->getCollidable(), m_a->getCollidable(), false);
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK, 0);
    EXPECT_FALSE(hasAgent(m_a, m_b));
    EXPECT_TRUE(hasAgent(m_b, m_c));
    EXPECT_FALSE(overlaps(m_a));
    EXPECT_TRUE(overlaps(m_b));
    // The entity never gets an agent for the phantom.
    EXPECT_EQ(countAgents(m_world), 1);

    m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), true);
    m_filter->setPair(m_phantom->getCollidable(), m_a->getCollidable(), true);
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK, 0);
    EXPECT_TRUE(hasAgent(m_a, m_b));
    EXPECT_TRUE(overlaps(m_a));
    EXPECT_EQ(countAgents(m_world), 2);
    // Exactly a and b: the returning overlap is entered once and b is not entered a second time.
    EXPECT_EQ(m_phantom->getOverlappingCollidables().getSize(), 2);
    expectConsistent(m_world);
}

TEST_F(FilterUpdateTest, PairWithoutQualityEntryLosesItsAgent)
{
    hkpCollisionDispatcher* dispatcher = m_world->m_collisionDispatcher;
    // One table cell serves both pairs, since the three bodies share a quality type; that is why
    // clearing it takes the count from 2 to 0.
    const int q = m_a->getCollidable()->getQualityType();
    const hkInt8 saved = dispatcher->m_collisionQualityTable[q][q];
    // The pair filter still accepts both pairs, so only the zero entry can cost them their agents.
    dispatcher->m_collisionQualityTable[q][q] = 0;
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY, 0);
    EXPECT_EQ(countAgents(m_world), 0);
    // Must be put back before the full check, which consults the table again when it creates
    // agents.
    dispatcher->m_collisionQualityTable[q][q] = saved;
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK, 0);
    EXPECT_EQ(countAgents(m_world), 2);
}

TEST_F(FilterUpdateTest, NullFilterRemovesNoneAndReplacingWithoutUpdateKeepsAgents)
{
    // A filter that disables everything, installed without an update: the agents stay.
    m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), false);
    // With a-b and b-c refused, an update here would leave no agents at all, because a and c do
    // not overlap.
    m_filter->setPair(m_b->getCollidable(), m_c->getCollidable(), false);
    m_world->setCollisionFilter(m_filter, false);
    EXPECT_EQ(countAgents(m_world), 2);

    m_world->setCollisionFilter(nullptr, true, HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK);
    // Passing null installs a null filter object, so readers of the world's filter still get a
    // valid pointer.
    ASSERT_NE(m_world->getCollisionFilter(), nullptr);
    EXPECT_EQ(m_world->getCollisionFilter()->m_type, hkUint32(hkpCollisionFilter::HK_FILTER_NULL));
    // The collision input holds its own pointer to the filter, typed as one of its base classes.
    // The cast makes the same base conversion before comparing; a stale pointer here would keep
    // the replaced filter in use.
    EXPECT_EQ(m_world->getCollisionInput()->m_filter,
              static_cast<const hkpShapeCollectionFilter*>(m_world->getCollisionFilter()));
    EXPECT_EQ(countAgents(m_world), 2);
    EXPECT_EQ(m_phantom->getOverlappingCollidables().getSize(), 2);
}

TEST_F(FilterUpdateTest, UpdatesWhileLockedRunAtUnlock)
{
    m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), false);
    m_filter->setPair(m_phantom->getCollidable(), m_b->getCollidable(), false);
    m_world->lockCriticalOperations();
    m_world->updateCollisionFilterOnEntity(m_a, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK, 0);
    m_world->updateCollisionFilterOnPhantom(m_phantom, 0);
    // Both updates are only queued so far, so the agent and the overlap outlive the filter change
    // until the unlock.
    EXPECT_TRUE(hasAgent(m_a, m_b));
    EXPECT_TRUE(overlaps(m_b));
    m_world->unlockCriticalOperations();
    EXPECT_FALSE(hasAgent(m_a, m_b));
    EXPECT_FALSE(overlaps(m_b));

    // The other direction, through the world form: creating an agent has to wait for the unlock
    // just as removing one does.
    m_filter->setPair(m_a->getCollidable(), m_b->getCollidable(), true);
    m_world->lockCriticalOperations();
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK, 0);
    EXPECT_FALSE(hasAgent(m_a, m_b));
    m_world->unlockCriticalOperations();
    EXPECT_TRUE(hasAgent(m_a, m_b));
}

TEST_F(FilterUpdateTest, VetoedCollidableStaysOutOfTheOverlapList)
{
    Veto veto;
    veto.refused = m_c->getCollidable();
    m_phantom->addPhantomOverlapListener(&veto);
    // Grow the phantom over c: the listener refuses it, and a filter update does not sneak it in.
    m_phantom->setAabb(boxAt(0.8f, 0, 1.2f));
    // The box now spans x from -0.4 to 2.0, past the centre of c at 1.6, so only the listener
    // keeps c out.
    EXPECT_FALSE(overlaps(m_c));
    m_world->updateCollisionFilterOnPhantom(m_phantom, 0);
    EXPECT_FALSE(overlaps(m_c));
    EXPECT_TRUE(overlaps(m_a));
    EXPECT_TRUE(overlaps(m_b));
    // Removing a listener that is not there does nothing.
    Veto other;
    m_phantom->removePhantomOverlapListener(&other);
    // The one entry left is veto.
    EXPECT_EQ(m_phantom->m_overlapListeners.getSize(), 1);
    // The phantom outlives this function, so the listener on the stack has to leave its list
    // first.
    m_phantom->removePhantomOverlapListener(&veto);
}

TEST_F(FilterUpdateTest, PhantomMovedWhileLockedTakesTheBoxGivenAtTheCall)
{
    hkAabb box = boxAt(2.0f, 0, 0.2f); // over c only
    m_world->lockCriticalOperations();
    m_phantom->setAabb(box);
    // Had the queued move kept a reference to the caller's box, the phantom would land at x = 100
    // and miss c in the check below.
    box = boxAt(100, 0, 0.3f); // the caller's copy changes afterwards
    EXPECT_TRUE(overlaps(m_a));
    m_world->unlockCriticalOperations();
    EXPECT_FALSE(overlaps(m_a));
    EXPECT_FALSE(overlaps(m_b));
    EXPECT_TRUE(overlaps(m_c));
}

TEST_F(FilterUpdateTest, ManyOverlapsAreAllFound)
{
    // 300 bodies under one phantom: the re-query list grows past its starting room.
    hkpAabbPhantom* big = new hkpAabbPhantom(boxAt(0, 50, 40));
    // Plain pointers for the loops; add() has already stored the references in m_bodies.
    std::vector<hkpRigidBody*> bodies;
    for (int i = 0; i < 300; ++i)
        bodies.push_back(add(hkReal(i % 20) * 2.0f - 19.0f, 30.0f + hkReal(i / 20) * 2.0f));
    m_world->addPhantom(big);
    // The grid runs over x from -19 to 19 and y from 30 to 58, inside the box's -40 to 40 and 10
    // to 90. The fixture's bodies at y = 0 lie below the box, so the count is exactly 300.
    EXPECT_EQ(big->getOverlappingCollidables().getSize(), 300);
    for (hkpRigidBody* body : bodies) m_filter->setPair(big->getCollidable(), body->getCollidable(), false);
    m_world->updateCollisionFilterOnPhantom(big, 0);
    EXPECT_EQ(big->getOverlappingCollidables().getSize(), 0);
    for (hkpRigidBody* body : bodies) m_filter->setPair(big->getCollidable(), body->getCollidable(), true);
    m_world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK, 0);
    EXPECT_EQ(big->getOverlappingCollidables().getSize(), 300);
    // This phantom is not the fixture's, so TearDown would not release it.
    m_world->removePhantom(big);
    big->removeReference();
}

// The classic tree agents (on the stand-in tree and on compiled MOPP code): children following the tree's
// hits in ascending key order, the cached box
// that spares queries, the first query of a body whose box is the zero box, the mirrored order, and the
// static closest points of a sphere against all triangles.
#include <map>
#include <set>
#include <string>

#include "hkMeshAgentTestUtil.h"
#include "physics/collide/filter/hkpConvexListFilter.h"
#include "physics/dispatch/agents/hkpBvTreeAgent.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "tests/support/physics/dispatch/hkpTestStatistics.h"

namespace
{
// Shared fixture for the tests below. Each test builds a mesh as body B, puts a convex shape in
// body A, creates one agent for the pair, then moves A and steps the agent by hand. makeMesh and
// setBodyA have to come before any agent is created or any key list is computed, because both read
// the two bodies.
struct ClassicTreeTest : MeshAgentTest
{
    ClassicTreeTest()
    {
        // The stream agent is registered after the plain tree agent, and the stream test expects
        // the dispatcher to hand it out for a convex body against a tree. Tests that need the
        // plain tree agent call its createAgent directly instead of asking the dispatcher.
        hkpPredGskfAgent::registerAgent(m_dispatcher);
        hkpBvTreeAgent::registerAgent(m_dispatcher);
        hkpBvTreeStreamAgent::registerAgent(m_dispatcher);
    }
    // Runs one step and leaves that step's result in m_output. The mirrored flag has to match the
    // body order the agent was created with, since it decides which collidable is passed first.
    void stepAgent(hkpCollisionAgent* agent, bool mirrored = false)
    {
        // Without the reset the contact points of earlier steps would still be counted, and a step
        // that found nothing could pass a check for at least one point.
        m_output.reset();
        if (mirrored)
            agent->processCollision(m_bodyB->m_collidable, m_bodyA->m_collidable, m_input, m_output);
        else
            agent->processCollision(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, m_output);
    }
    // Reference answer that tests the mesh's triangles against A's box without going through the
    // tree. The box is grown by half the tolerance, so with a tolerance of 0.1 a sphere of radius
    // 0.5 gets a box reaching 0.55 from its centre.
    std::vector<hkpShapeKey> expectedKeys(const hkpShape* shape)
    {
        hkAabb box;
        shape->getAabb(m_bodyA->getTransform(), 0.5f * m_input.m_tolerance, box);
        return hkTestBruteForceKeys(*m_mesh, box);
    }
};

// Sphere centres visited in order. At height 0.57 a sphere of radius 0.5 over triangles of radius
// 0.05 leaves a gap of 0.02, close enough for a contact. The second point is a nudge of 0.02 along
// x, the next two are real moves, the fifth lifts the sphere far off the mesh and the last brings
// it back elsewhere. Query counts further down depend on this exact order.
const float kPath[][3] = {{2.3f, 3.6f, 0.57f}, {2.32f, 3.6f, 0.57f}, {2.9f, 3.6f, 0.57f},
                          {4.5f, 4.5f, 0.57f}, {4.5f, 4.5f, 30.0f},  {1.2f, 0.4f, 0.57f}};
} // namespace

TEST_F(ClassicTreeTest, ChildArrayEqualsTheTreeHitsInKeyOrder)
{
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    for (const bool compiledMopp : {false, true})
    {
        makeMesh(8, 8, false, 1.0f, compiledMopp);
        setBodyA(sphere, hkTestTranslation(2.3f, 3.6f, 0.57f));
        // With caching on, the children may still belong to an earlier, larger box, so comparing
        // them with the keys of the present box needs a query at each step. The switch is static
        // and outlives this agent, which is why it is turned on again after the cleanup.
        hkpBvTreeAgent::setAabbCachingEnabled(false);
        hkpBvTreeAgent* agent = static_cast<hkpBvTreeAgent*>(
            hkpBvTreeAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
        for (const auto& p : kPath)
        {
            moveBodyA(hkTestTranslation(p[0], p[1], p[2]));
            stepAgent(agent);
            // The keys are copied in array order and not sorted here, so the comparison with the
            // tree's hits checks the order of the children as well as their set.
            std::vector<hkpShapeKey> keys;
            for (int i = 0; i < agent->getChildren().getSize(); ++i)
                keys.push_back(agent->getChildren()[i].m_key);
            hkAabb box;
            sphere->getAabb(m_bodyA->getTransform(), 0.5f * m_input.m_tolerance, box);
            EXPECT_EQ(treeKeys(box), keys) << p[0] << " " << p[1] << " " << p[2];
            if (!compiledMopp)
            {
                EXPECT_EQ(expectedKeys(sphere), keys) << p[0] << " " << p[1] << " " << p[2];
            }
            // The binary search relies on the children being in ascending key order; a wrongly
            // ordered array could make a present key look missing.
            for (hkpShapeKey key : expectedKeys(sphere))
                EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << p[0] << " key " << key;
            if (p[2] < 1.0f)
            {
                EXPECT_GE(m_output.getNumContactPoints(), 1);
            }
            else
            {
                // Only the point at height 30 gets here. Losing the children must also give their
                // contact points back to the manager, before any cleanup of the agent itself.
                EXPECT_EQ(0, m_mgr.getNumLive());
            }
        }
        agent->cleanup(hkpTestConstraintOwner());
        hkpBvTreeAgent::setAabbCachingEnabled(true);
        // The last path point is in contact, so points are live until the cleanup; zero afterwards
        // shows that the cleanup released them.
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
    sphere->removeReference();
}

TEST_F(ClassicTreeTest, StreamAgentQueriesOnlyWhenTheBoxLeavesTheCache)
{
    makeMesh(8, 8);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(2.3f, 3.6f, 0.57f));
    // The dispatcher picks the stream agent for a convex body against a tree; the mirrored pair too.
    for (const bool mirrored : {false, true})
    {
        hkpCollisionAgent* agent =
            mirrored ? m_dispatcher->getNewCollisionAgent(m_bodyB->m_collidable, m_bodyA->m_collidable,
                                                          m_input, &m_mgr)
                     : m_dispatcher->getNewCollisionAgent(m_bodyA->m_collidable, m_bodyB->m_collidable,
                                                          m_input, &m_mgr);
        // The cast has to succeed for the mirrored agent too, so one pointer type can read the
        // query counter in both passes.
        hkpBvTreeStreamAgent* streamAgent = dynamic_cast<hkpBvTreeStreamAgent*>(agent);
        ASSERT_NE(nullptr, streamAgent);
        // Running totals after each path point. The first step has to query, the nudge of 0.02
        // stays inside the cached box and leaves the total at 1, and each of the four later moves
        // leaves the box and adds one, ending at 5. The second pass starts again from 1 because it
        // has a new agent.
        const int expectedQueries[] = {1, 1, 2, 3, 4, 5};
        int i = 0;
        for (const auto& p : kPath)
        {
            moveBodyA(hkTestTranslation(p[0], p[1], p[2]));
            stepAgent(agent, mirrored);
            // The counter is read after the step, and creating the agent must not have queried, or
            // the first total would already be 2.
            EXPECT_EQ(expectedQueries[i], streamAgent->getNumQueries()) << i;
            // Contacts read from B to A in the caller's order.
            for (int k = 0; k < m_output.getNumContactPoints(); ++k)
                EXPECT_NEAR(mirrored ? -1.0f : 1.0f, m_output.m_contactPoints[k].m_contact.getNormal()(2),
                            0.5f);
            if (p[2] < 1.0f)
            {
                EXPECT_GE(m_output.getNumContactPoints(), 1);
            }
            ++i;
        }
        agent->cleanup(hkpTestConstraintOwner());
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
    sphere->removeReference();
}

// A radius of zero, a tolerance of zero and a position at the origin give a box whose minimum and
// maximum are both zero. An agent that took an all-zero cached box for a valid one would find this
// box inside it and skip the query, leaving the count at 0.
TEST_F(ClassicTreeTest, AZeroBoxStillQueriesOnTheFirstStep)
{
    makeMesh(4, 4);
    hkpSphereShape* point = new hkpSphereShape(0.0f);
    // Not restored afterwards, since each test gets its own fixture object and with it a new
    // m_input.
    m_input.m_tolerance = 0.0f;
    setBodyA(point, hkTestTranslation(0.0f, 0.0f, 0.0f));
    hkpBvTreeStreamAgent* agent = static_cast<hkpBvTreeStreamAgent*>(
        hkpBvTreeStreamAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
    stepAgent(agent);
    EXPECT_EQ(1, agent->getNumQueries());
    agent->cleanup(hkpTestConstraintOwner());
    point->removeReference();
}

// Works without an agent or a contact manager: the static function writes straight into a
// collector, and the result is compared by shape key with distances computed triangle by triangle.
TEST_F(ClassicTreeTest, StaticClosestPointsEqualBruteForceOverAllTriangles)
{
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    for (const bool compiledMopp : {false, true})
    {
        makeMesh(6, 6, false, 1.0f, compiledMopp);
        // The first three centres lie close to the mesh, in a cell, on a grid corner shared by
        // several triangles, and near the border. The fourth, at height 3, is 3.0 - 0.5 - 0.05 =
        // 2.45 away, so its expected list is empty and the collector must stay empty too.
        const hkVector4 centres[] = {hkVector4(2.3f, 3.6f, 0.6f), hkVector4(3.0f, 3.0f, 0.58f),
                                     hkVector4(0.1f, 5.9f, 0.55f), hkVector4(2.0f, 2.0f, 3.0f)};
        for (const hkVector4& centre : centres)
        {
            setBodyA(sphere, hkTestTranslation(centre(0), centre(1), centre(2)));
            hkpAllCdPointCollector collector;
            hkpBvTreeAgent::staticGetClosestPoints(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                                   collector);
            std::map<hkpShapeKey, float> expected;
            for (int t = 0; t < m_grid->m_numTriangles; ++t)
            {
                hkVector4 v[3];
                m_grid->getTriangle(t, v);
                hkVector4 d;
                d.setSub4(centre, closestPointOnTriangle(centre, v[0], v[1], v[2]));
                // The distance runs between surfaces: the sphere's radius of 0.5 and the
                // triangles' radius of 0.05 both come off the distance from the centre to the bare
                // triangle. Straight above a face, a centre at 0.6 gives 0.05.
                const float distance = d.length3() - 0.5f - 0.05f;
                // Strictly less: a triangle exactly at the tolerance is not expected as a hit.
                if (distance < m_input.m_tolerance) expected[m_mesh->getTriangleKey(0, t)] = distance;
            }
            ASSERT_EQ(expected.size(), size_t(collector.getNumHits()));
            for (int i = 0; i < collector.getNumHits(); ++i)
            {
                const hkpRootCdPoint& hit = collector.getHit(i);
                // This has to stop the test before the map is indexed, because operator[] would
                // insert a missing key with distance 0 and compare against that.
                ASSERT_TRUE(expected.count(hit.m_shapeKeyB));
                EXPECT_NEAR(expected[hit.m_shapeKeyB], hit.m_contact.getDistance(), 1e-4f);
            }
        }
    }
    sphere->removeReference();
}

namespace
{
// Gives the same answer for every pair and child, taken from m_enabled, so a test can switch all
// children at once between two updates. It starts disabled.
class AllOrNothingFilter : public hkpShapeCollectionFilter
{
public:
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey) const override
    {
        return m_enabled;
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey) const override
    {
        return m_enabled;
    }
    int numShapeKeyHitsLimit(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                             const hkpBvTreeShape*, hkAabb&, hkpShapeKey*, int numKeys) const override
    {
        // Returning the count unchanged keeps all the keys the tree found, so that only the
        // enabled flag decides what happens to the children.
        return numKeys;
    }
    bool m_enabled = false;
};
} // namespace

// A filtered key is not dropped from the child array: it keeps its entry and holds the shared null
// agent. The sphere stays where it is throughout, so the keys must remain the same while the
// agents behind them are exchanged.
TEST_F(ClassicTreeTest, FilteredChildrenHoldTheNullAgentUntilEnabled)
{
    makeMesh(4, 4);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(1.3f, 1.6f, 0.57f));
    AllOrNothingFilter filter;
    m_input.m_filter = &filter;
    hkpBvTreeAgent* agent = static_cast<hkpBvTreeAgent*>(
        hkpBvTreeAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
    stepAgent(agent);
    const std::vector<hkpShapeKey> expected = expectedKeys(sphere);
    // Has to be an assertion that stops the test, because the loop after the filter change indexes
    // the expected keys by child position.
    ASSERT_EQ(expected.size(), size_t(agent->getChildren().getSize()));
    for (int i = 0; i < agent->getChildren().getSize(); ++i)
        EXPECT_EQ(hkpNullAgent::getNullAgent(), agent->getChildren()[i].m_agent);
    EXPECT_EQ(0, m_output.getNumContactPoints());

    filter.m_enabled = true;
    // The filter's new answer is applied by this call, with no step in between; the loop below
    // looks at the agents before the next step runs them.
    agent->updateShapeCollectionFilter(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                       hkpTestConstraintOwner());
    for (int i = 0; i < agent->getChildren().getSize(); ++i)
    {
        EXPECT_EQ(expected[size_t(i)], agent->getChildren()[i].m_key);
        EXPECT_NE(hkpNullAgent::getNullAgent(), agent->getChildren()[i].m_agent);
    }
    stepAgent(agent);
    EXPECT_GE(m_output.getNumContactPoints(), 1);

    // Disabled again: the real agents are cleaned up and their points leave the manager.
    filter.m_enabled = false;
    agent->updateShapeCollectionFilter(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                       hkpTestConstraintOwner());
    // Checked before the cleanup, so the release of the points is credited to the filter update
    // and not to the end of the agent.
    EXPECT_EQ(0, m_mgr.getNumLive());
    agent->cleanup(hkpTestConstraintOwner());
    // The filter is a local object while m_input belongs to the fixture, so the pointer is cleared
    // before the filter goes out of scope, and after the cleanup that still receives no other
    // filter.
    m_input.m_filter = nullptr;
    sphere->removeReference();
}

TEST_F(ClassicTreeTest, AKeyThatReturnsGetsAFreshChild)
{
    makeMesh(4, 4);
    hkpSphereShape* sphere = new hkpSphereShape(0.3f);
    // Each step has to query for this test, so that lifting the sphere removes the children and
    // lowering it makes new ones.
    hkpBvTreeAgent::setAabbCachingEnabled(false);
    setBodyA(sphere, hkTestTranslation(0.7f, 0.2f, 0.37f));
    hkpBvTreeAgent* agent = static_cast<hkpBvTreeAgent*>(
        hkpBvTreeAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
    stepAgent(agent);
    // The number of point requests made so far, as opposed to the number of live points. It must
    // stand still while the sphere is away and grow when it returns, which shows that the old
    // points were not kept and reused.
    const int idsBefore = m_mgr.m_numRequests;
    ASSERT_GE(m_mgr.getNumLive(), 1);
    moveBodyA(hkTestTranslation(0.7f, 0.2f, 5.0f)); // lifted away: the children and their points go
    stepAgent(agent);
    EXPECT_EQ(0, agent->getChildren().getSize());
    EXPECT_EQ(idsBefore, m_mgr.m_numRequests);
    // A second step with an empty child array: having no children must be a state the agent can be
    // stepped in, not just one it passes through.
    stepAgent(agent);
    moveBodyA(hkTestTranslation(0.7f, 0.2f, 0.37f)); // back: new children, new points
    stepAgent(agent);
    EXPECT_GT(m_mgr.m_numRequests, idsBefore);
    EXPECT_EQ(expectedKeys(sphere).size(), size_t(agent->getChildren().getSize()));
    agent->cleanup(hkpTestConstraintOwner());
    hkpBvTreeAgent::setAabbCachingEnabled(true);
    EXPECT_EQ(0, m_mgr.getNumLive());
    sphere->removeReference();
}

namespace
{
// Returns whatever the test last stored in m_answer, which lets one filter object serve the whole
// table of cases.
class AnswerFilter : public hkpConvexListFilter
{
public:
    int getConvexListCollisionType(const hkpCdBody&, const hkpCdBody&,
                                   const hkpCollisionInput&) const override
    {
        return m_answer;
    }
    int m_answer = 0;
};
} // namespace

TEST_F(ClassicTreeTest, ConvexListAgainstATreeFollowsTheFilterAnswer)
{
    makeMesh(2, 2);
    hkpBvTreeStreamAgent::registerAgent2(m_dispatcher);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.5f, 0.5f, 3.0f)); // stands in for the convex list's body
    // Made with new and reference counted, unlike the stack filter in the test above; m_input lets
    // go of it before the reference is given back at the end.
    AnswerFilter* filter = new AnswerFilter;
    m_input.m_convexListFilter = filter;
    struct Case
    {
        int answer;
        bool withManager;
        const char* expected; // "stream", "collection", "null"
    };
    // With a manager, answers 0 and 2 lead to the stream agent, 1 to the collection agent, and
    // values outside these, such as 7 and -1, to the null agent. The last case repeats 7 without a
    // manager and expects the stream agent, so there the answer must not count.
    const Case cases[] = {{0, true, "stream"}, {2, true, "stream"}, {1, true, "collection"},
                          {7, true, "null"},   {-1, true, "null"},  {7, false, "stream"}};
    for (const Case& c : cases)
    {
        filter->m_answer = c.answer;
        // Both body orders must give the same kind of agent. The create functions are called
        // directly, so the result does not depend on which pair the dispatcher would find.
        for (const bool treeFirst : {false, true})
        {
            hkpContactMgr* mgr = c.withManager ? &m_mgr : nullptr;
            hkpCollisionAgent* agent =
                treeFirst ? hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3(
                                m_bodyB->m_collidable, m_bodyA->m_collidable, m_input, mgr)
                          : hkpBvTreeStreamAgent::createConvexListAgent(m_bodyA->m_collidable,
                                                                        m_bodyB->m_collidable, m_input, mgr);
            ASSERT_NE(nullptr, agent) << c.answer;
            const std::string expected = c.expected;
            if (expected == "null")
                EXPECT_EQ(hkpNullAgent::getNullAgent(), agent) << c.answer;
            else if (expected == "stream")
                EXPECT_NE(nullptr, dynamic_cast<hkpBvTreeStreamAgent*>(agent)) << c.answer;
            else
                EXPECT_NE(nullptr, dynamic_cast<hkpShapeCollectionAgent*>(agent)) << c.answer;
            // Also called when the null agent came back. That is one shared object, returned again
            // in later cases, so the cleanup must leave it usable.
            agent->cleanup(hkpTestConstraintOwner());
        }
    }
    m_input.m_convexListFilter = nullptr;
    filter->removeReference();
    sphere->removeReference();
}

namespace
{
// Keeps the distinct keys of the mesh side. A set is used so that a triangle reported more than
// once does not hide another one that was missed.
struct KeyCountingPairCollector : hkpCdBodyPairCollector
{
    void addCdBodyPair(const hkpCdBody&, const hkpCdBody& bodyB) override
    {
        m_keys.insert(bodyB.getShapeKey());
    }
    std::set<hkpShapeKey> m_keys;
};
} // namespace

// A box over more triangles than the thread's key buffer holds: the static queries still reach each one.
TEST_F(ClassicTreeTest, StaticQueriesKeepEveryKeyBeyondTheStackBuffer)
{
    makeMesh(50, 50, false, 0.1f);
    // Precondition of the test: with fewer triangles than the buffer's capacity the checks would
    // pass without the overflow ever being reached.
    ASSERT_GT(m_grid->m_numTriangles, int(hkpShapeKeyBuffer::STACK_CAPACITY));
    // Half extents of 2.6 around a centre at 2.5 span from -0.1 to 5.1, which covers the whole
    // grid of 50 cells of 0.1 with a margin at each side.
    hkpBoxShape* box = new hkpBoxShape(hkVector4(2.6f, 2.6f, 0.2f), 0.0f);
    setBodyA(box, hkTestTranslation(2.5f, 2.5f, 0.26f)); // 0.01 above the triangles' surface
    hkpAllCdPointCollector points;
    hkpBvTreeAgent::staticGetClosestPoints(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, points);
    std::set<hkpShapeKey> keys;
    for (int i = 0; i < points.getNumHits(); ++i) keys.insert(points.getHit(i).m_shapeKeyB);
    // The two checks together mean exactly one point for each triangle: the set shows that none is
    // missing, the total shows that none is doubled.
    EXPECT_EQ(size_t(m_grid->m_numTriangles), keys.size());
    EXPECT_EQ(m_grid->m_numTriangles, points.getNumHits());

    moveBodyA(hkTestTranslation(2.5f, 2.5f, 0.2f)); // sunk into every triangle
    KeyCountingPairCollector pairs;
    // At height 0.2 the underside of the box is at 0, which is 0.05 below the triangles' surface,
    // so each triangle counts as penetrated.
    hkpBvTreeAgent::staticGetPenetrations(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, pairs);
    EXPECT_EQ(size_t(m_grid->m_numTriangles), pairs.m_keys.size());
    box->removeReference();
}

namespace
{
// Installs a process memory that refuses every request for room, and gives the slot back at the end.
class ScopedRefusingMemory
{
public:
    // Inherits the ordinary allocation and changes only the answer to the question whether there
    // is room, so code that does not ask first can still allocate while this is installed.
    class Refusing : public hkMallocMemory
    {
    public:
        hkBool hasMemoryAvailable(int) override { return false; }
    };
    ScopedRefusingMemory() : m_previous(hkMemory::getInstancePtr())
    {
        // The extra reference keeps the previous memory alive while it is out of the slot, so that
        // the destructor can put it back. There may be no previous memory, hence the test for
        // null.
        if (m_previous) m_previous->addReference();
        m_memory = new Refusing();
        hkMemory::replaceInstance(m_memory);
        // From here the slot holds the reference, and m_memory is a plain pointer that is good to
        // read until the destructor replaces the instance.
        m_memory->removeReference();
    }
    ~ScopedRefusingMemory()
    {
        // Goes back into the slot first; only then is the reference taken in the constructor given
        // up.
        hkMemory::replaceInstance(m_previous);
        if (m_previous) m_previous->removeReference();
    }
    hkMemory* m_previous;
    hkMemory* m_memory;
};

// Lists the children's keys in array order, so comparing two results also compares their order.
std::vector<hkpShapeKey> childKeysOf(const hkpBvTreeAgent& agent)
{
    std::vector<hkpShapeKey> keys;
    for (int i = 0; i < agent.getChildren().getSize(); ++i) keys.push_back(agent.getChildren()[i].m_key);
    return keys;
}
} // namespace

// updateChildAgents: the children become the tree's keys within A's box grown by 1.5 times the tolerance,
// none of them runs; with caching on a box inside the cached one changes nothing, and refused memory leaves
// the children as they were and marks the process memory.
TEST_F(ClassicTreeTest, UpdateChildAgentsFollowsTheTreeWithoutProcessing)
{
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    for (const bool compiledMopp : {false, true})
    {
        makeMesh(8, 8, false, 1.0f, compiledMopp);
        setBodyA(sphere, hkTestTranslation(2.3f, 3.6f, 0.57f));
        for (const bool caching : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "compiled " << compiledMopp << ", caching " << caching);
            hkpBvTreeAgent::setAabbCachingEnabled(caching);
            hkpBvTreeAgent* agent = static_cast<hkpBvTreeAgent*>(
                hkpBvTreeAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
            for (const auto& p : kPath)
            {
                moveBodyA(hkTestTranslation(p[0], p[1], p[2]));
                agent->updateChildAgents(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                         hkpTestConstraintOwner());
                hkAabb box;
                // With the tolerance of 0.1 the box grows by 0.15 on each side. All boxes on the
                // path have the same size, so a moved one cannot lie inside the one before it, and
                // the equality holds with caching on as well.
                sphere->getAabb(m_bodyA->getTransform(), 1.5f * m_input.m_tolerance, box);
                EXPECT_EQ(treeKeys(box), childKeysOf(*agent)) << p[0] << " " << p[1] << " " << p[2];
                EXPECT_EQ(0, m_mgr.getNumLive()) << "nothing is processed";
            }
            if (caching)
            {
                // A smaller box inside the cached one: no query, the children of the larger box stay.
                const std::vector<hkpShapeKey> before = childKeysOf(*agent);
                // The sphere stays at (1.2, 0.4), so the new box is nested in the cached one: its
                // upper y edge drops from 0.4 + 0.5 + 0.15 = 1.05 to 0.915. On cells of side 1 it
                // no longer reaches the next row, so a new query could give fewer keys than the
                // ones kept.
                m_input.m_tolerance = 0.01f;
                agent->updateChildAgents(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                         hkpTestConstraintOwner());
                EXPECT_EQ(before, childKeysOf(*agent));
                // Put back because the refused update below and the next mesh use the same
                // m_input.
                m_input.m_tolerance = 0.1f;
            }
            // Back over the mesh with the memory refused: no child is made, the memory is marked.
            moveBodyA(hkTestTranslation(2.3f, 3.6f, 0.57f));
            // Taken after the move but before the update, so these are still the children of the
            // last path point, in another part of the mesh. The update would have to replace them,
            // which makes an unchanged list meaningful.
            const std::vector<hkpShapeKey> before = childKeysOf(*agent);
            {
                // The inner block ends the refusal before the agent is cleaned up. The state has
                // to be read inside it, while the refusing memory is still installed.
                ScopedRefusingMemory refusing;
                agent->updateChildAgents(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                         hkpTestConstraintOwner());
                EXPECT_EQ(hkUint32(hkMemory::MEMORY_STATE_OUT_OF_MEMORY), refusing.m_memory->m_memoryState);
            }
            EXPECT_EQ(before, childKeysOf(*agent));
            agent->cleanup(hkpTestConstraintOwner());
        }
        hkpBvTreeAgent::setAabbCachingEnabled(true);
    }
    sphere->removeReference();
}

// Statistics: the child array (while it owns storage) and every child agent of the classic tree agent; the
// stream agent's name around its stream's own statistics.
TEST_F(ClassicTreeTest, StatisticsNameTheChildArrayAndEveryChild)
{
    makeMesh(8, 8);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(2.3f, 3.6f, 0.57f));
    hkpBvTreeAgent* agent = static_cast<hkpBvTreeAgent*>(
        hkpBvTreeAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
    // Before the first step the child array owns no storage, so no chunk line may appear between
    // the begin and end lines.
    hkpTestStatistics fresh;
    agent->calcContentStatistics(&fresh);
    EXPECT_EQ((std::vector<std::string>{"begin BvTreeAgt", "end"}), fresh.m_lines);

    stepAgent(agent);
    const int n = agent->getChildren().getSize();
    ASSERT_GT(n, 1);
    hkpTestStatistics stats;
    agent->calcContentStatistics(&stats);
    const int entry = int(sizeof(hkpBvTreeChildEntry));
    // One begin line, one chunk line, n child lines and one end line: four children make seven
    // lines. The assertion also guards the fixed indices used below.
    ASSERT_EQ(size_t(n) + 3, stats.m_lines.size());
    EXPECT_EQ("begin BvTreeAgt", stats.m_lines[0]);
    EXPECT_EQ(agent, stats.m_objects[0]);
    // The first number is the bytes in use, the second the bytes reserved, so they differ when the
    // array's capacity is larger than its size.
    EXPECT_EQ("chunk AgentPtrs " + std::to_string(n * entry) + " " +
                  std::to_string(agent->getChildren().getCapacity() * entry),
              stats.m_lines[1]);
    for (int i = 0; i < n; ++i)
    {
        // Child lines start at index 2, after the begin and chunk lines, while the recorded child
        // pointers are in a list of their own that starts at 0.
        EXPECT_EQ("child Agent", stats.m_lines[size_t(2 + i)]);
        EXPECT_EQ(agent->getChildren()[i].m_agent, stats.m_children[size_t(i)]);
    }
    EXPECT_EQ("end", stats.m_lines.back());
    agent->cleanup(hkpTestConstraintOwner());

    hkpBvTreeStreamAgent* streamAgent = static_cast<hkpBvTreeStreamAgent*>(
        hkpBvTreeStreamAgent::createAgent(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr));
    stepAgent(streamAgent);
    hkpTestStatistics streamStats, own;
    streamAgent->calcContentStatistics(&streamStats);
    // The stream is reported a second time on its own, as the reference for the agent's inner
    // lines. getStream gives a const stream and this function takes a non-const one, hence the
    // cast.
    hkpAgent3Stream::calcContentStatistics(const_cast<hkpAgent3Stream&>(streamAgent->getStream()), m_input,
                                           &own);
    // Makes sure there is something between the first and last line, so that cutting one off at
    // each end leaves a valid range.
    ASSERT_GE(streamStats.m_lines.size(), 4u);
    EXPECT_EQ("begin BvTreeAgt3", streamStats.m_lines.front());
    EXPECT_EQ("end", streamStats.m_lines.back());
    EXPECT_EQ(own.m_lines,
              std::vector<std::string>(streamStats.m_lines.begin() + 1, streamStats.m_lines.end() - 1));
    EXPECT_EQ(1, streamStats.count("SectorPtrs"));
    EXPECT_EQ(streamAgent->getStream().m_sectors.getSize(), streamStats.count("Sector"));
    streamAgent->cleanup(hkpTestConstraintOwner());
    sphere->removeReference();
}

// The mirrored stream pairs are created through the create functions named for them: the second for a tree
// against a convex body or a multi-ray body, the third for a tree against a convex list.
TEST_F(ClassicTreeTest, MirroredStreamPairsUseTheSecondAndThirdCreateFunctions)
{
    // The fixture's constructor does not make these two registrations; the table's convex list and
    // multi-ray rows depend on them.
    hkpBvTreeStreamAgent::registerAgent2(m_dispatcher);
    hkpBvTreeStreamAgent::registerMultiRayAgent(m_dispatcher);
    const struct
    {
        int a, b;
        hkpCollisionAgentCreateFunc create;
    } cases[] = {
        {HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX, &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2},
        {HK_SHAPE_BV_TREE, HK_SHAPE_MULTI_RAY, &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2},
        {HK_SHAPE_BV_TREE, HK_SHAPE_CONVEX_LIST, &hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent3},
        {HK_SHAPE_CONVEX, HK_SHAPE_BV_TREE, &hkpBvTreeStreamAgent::createAgent},
        {HK_SHAPE_CONVEX_LIST, HK_SHAPE_BV_TREE, &hkpBvTreeStreamAgent::createConvexListAgent},
    };
    for (const auto& c : cases)
    {
        // Compares the addresses of the functions, so a registration through another create
        // function fails even if it would build the same type of agent.
        EXPECT_EQ(c.create, m_dispatcher->getCollisionAgentFuncs(c.a, c.b, true).m_createFunc)
            << c.a << "," << c.b;
        // Rows with the tree as the first shape are the mirrored ones and must be marked as
        // flipped; the rest must not.
        EXPECT_EQ(c.a == HK_SHAPE_BV_TREE ? 1 : 0,
                  m_dispatcher->getCollisionAgentFuncs(c.a, c.b, true).m_isFlipped);
    }
    // The second is the mirrored stream agent itself.
    makeMesh(4, 4);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(1.3f, 1.6f, 0.5f));
    hkpCollisionAgent* agent = hkpSymmetricAgent<hkpBvTreeStreamAgent>::createAgent2(
        m_bodyB->m_collidable, m_bodyA->m_collidable, m_input, &m_mgr);
    ASSERT_NE(nullptr, dynamic_cast<hkpSymmetricAgent<hkpBvTreeStreamAgent>*>(agent));
    // The agent was created with the mesh first, so it has to be stepped in that order too. At
    // height 0.5 the sphere reaches 0.05 into the triangles' surface, which guarantees a contact
    // whose normal can be checked.
    stepAgent(agent, true);
    EXPECT_GE(m_output.getNumContactPoints(), 1);
    for (int k = 0; k < m_output.getNumContactPoints(); ++k)
        EXPECT_LT(m_output.m_contactPoints[k].m_contact.getNormal()(2), 0.0f)
            << "from the sphere to the mesh";
    agent->cleanup(hkpTestConstraintOwner());
    sphere->removeReference();
}

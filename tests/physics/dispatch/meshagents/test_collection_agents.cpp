// The classic shape-collection and list agents: children decided at creation and changed by filter
// updates only (last entry moved into a removed one's place), exactly as many keys as the container
// reports, a filter that disables everything, contacts of a sphere on a small mesh through the mirrored
// agent, and a list of 300 children whose children from 256 on always reach the stream.
#include <set>

#include "hkMeshAgentTestUtil.h"
#include "hkTestListShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "physics/dispatch/hkpSymmetricAgent.h"
#include "tests/support/physics/dispatch/hkpTestStatistics.h"

namespace
{
// Disables the listed keys of the collection side.
class KeyFilter : public hkpShapeCollectionFilter
{
public:
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey keyB) const override
    {
        // Only the second key, the collection's child, decides; m_all overrules the set. The
        // overload below applies the same rule, so the agent gets one answer whichever of the two
        // it asks.
        return !m_all && !m_disabled.count(keyB);
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey key) const override
    {
        return !m_all && !m_disabled.count(key);
    }
    int numShapeKeyHitsLimit(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                             const hkpBvTreeShape*, hkAabb&, hkpShapeKey*, int numKeys) const override
    {
        // Returning the count unchanged keeps all hits, so this filter acts through
        // isCollisionEnabled alone.
        return numKeys;
    }
    std::set<hkpShapeKey> m_disabled;
    bool m_all = false;
};

struct CollectionAgentTest : MeshAgentTest
{
    CollectionAgentTest()
    {
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_EXTENDED_MESH, HK_SHAPE_COLLECTION);
        // The predictive GSK agent is registered for the convex child pairs, the two others for
        // the containers that hold those children.
        hkpPredGskfAgent::registerAgent(m_dispatcher);
        hkpShapeCollectionAgent::registerAgent(m_dispatcher);
        hkpListAgent::registerAgent(m_dispatcher);
    }
    // Returns the keys in the order of the agent's child array. A set would hide the order, which
    // the filter test needs to see where a removed child's place is filled.
    std::vector<hkpShapeKey> keysOf(const hkpShapeCollectionAgent& agent)
    {
        std::vector<hkpShapeKey> keys;
        for (int i = 0; i < agent.getChildren().getSize(); ++i) keys.push_back(agent.getChildren()[i].m_key);
        return keys;
    }
};
} // namespace

TEST_F(CollectionAgentTest, ChildrenFollowTheFilterAtCreationAndOnUpdates)
{
    makeMesh(2, 2); // 8 triangles
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.6f, 0.3f, 0.57f));
    KeyFilter filter;
    // The filter lives on this test's stack, so the input's pointer to it is cleared again at the
    // end.
    m_input.m_filter = &filter;
    hkpTestBody collection(m_mesh);
    std::vector<hkpShapeKey> all;
    // Records the container's own enumeration order, the reference for the order of the children
    // below.
    for (hkpShapeKey k = m_mesh->getFirstKey(); k != HK_INVALID_SHAPE_KEY; k = m_mesh->getNextKey(k))
        all.push_back(k);

    // Everything disabled: no entries, nothing reported.
    filter.m_all = true;
    // Created directly with the collection as the first body, so no mirroring is involved and the
    // calls below keep that order.
    hkpShapeCollectionAgent* agent =
        static_cast<hkpShapeCollectionAgent*>(hkpShapeCollectionAgent::createAgent(
            collection.m_collidable, m_bodyA->m_collidable, m_input, &m_mgr));
    EXPECT_EQ(0, agent->getChildren().getSize());
    m_output.reset();
    // Processing an agent without children has to work and add nothing to the output.
    agent->processCollision(collection.m_collidable, m_bodyA->m_collidable, m_input, m_output);
    EXPECT_EQ(0, m_output.getNumContactPoints());

    // Enabled later through the filter update: one child per key, in key order.
    filter.m_all = false;
    // Changing the filter does not touch the agent by itself; its children are decided again only
    // in this call.
    agent->updateShapeCollectionFilter(collection.m_collidable, m_bodyA->m_collidable, m_input,
                                       hkpTestConstraintOwner());
    EXPECT_EQ(all, keysOf(*agent));

    // Disabling the second key moves the last entry into its place.
    filter.m_disabled = {all[1]};
    agent->updateShapeCollectionFilter(collection.m_collidable, m_bodyA->m_collidable, m_input,
                                       hkpTestConstraintOwner());
    std::vector<hkpShapeKey> expected = all;
    // Mirrors the agent's removal: with keys k0 to k7, dropping k1 gives k0, k7, k2, k3, k4, k5,
    // k6. Shifting the later entries down instead would fail the comparison.
    expected[1] = all.back();
    expected.pop_back();
    EXPECT_EQ(expected, keysOf(*agent));
    agent->cleanup(hkpTestConstraintOwner());
    m_input.m_filter = nullptr;
    sphere->removeReference();
}

TEST_F(CollectionAgentTest, MirroredCollectionAgentGivesTheSphereItsContacts)
{
    makeMesh(2, 2);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.7f, 0.2f, 0.57f));
    hkpTestBody collection(m_mesh);
    // The sphere comes first here, so the dispatcher has to supply the mirrored form of the
    // collection agent.
    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(m_bodyA->m_collidable, collection.m_collidable, m_input, &m_mgr);
    m_output.reset();
    agent->processCollision(m_bodyA->m_collidable, collection.m_collidable, m_input, m_output);
    ASSERT_GE(m_output.getNumContactPoints(), 1);
    bool below = false;
    for (int i = 0; i < m_output.getNumContactPoints(); ++i)
    {
        const hkContactPoint& c = m_output.m_contactPoints[i].m_contact;
        // The sphere's lowest point is at 0.57 - 0.5 = 0.07, and the expected distance of 0.02
        // puts the surface at 0.05. One such upright contact is enough, because neighbouring
        // triangles may add points of their own.
        below = below || (c.getNormal()(2) > 0.9999f && std::fabs(c.getDistance() - 0.02f) < 1e-4f);
    }
    EXPECT_TRUE(below);
    agent->cleanup(hkpTestConstraintOwner());
    // Cleaning up the agent must also hand back the contact points its children hold.
    EXPECT_EQ(0, m_mgr.getNumLive());
    sphere->removeReference();
}

TEST_F(CollectionAgentTest, CreationTakesExactlyTheReportedNumberOfKeys)
{
    TestListShape list(10);
    // The list claims fewer children than it has: 6 of 10. Creation must trust that count and stop
    // there, not run on to the end of the keys.
    list.m_reported = 6;
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.0f, 0.0f, 0.9f));
    hkpTestBody body(&list);
    hkpShapeCollectionAgent* agent = static_cast<hkpShapeCollectionAgent*>(
        hkpShapeCollectionAgent::createAgent(body.m_collidable, m_bodyA->m_collidable, m_input, &m_mgr));
    EXPECT_EQ(6, agent->getChildren().getSize());
    agent->cleanup(hkpTestConstraintOwner());
    sphere->removeReference();
}

TEST_F(CollectionAgentTest, ListAgentHandsTheStreamEveryEnabledChild)
{
    TestListShape list(300);
    // Three of the five keys, 3, 100 and 255, fall inside the mask, which covers children 0 to
    // 255. That leaves 300 - 3 = 297 children for the stream.
    list.m_disabled = {3, 100, 255, 256, 299}; // 256 and 299 are beyond the mask: still enabled
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.0f, 0.0f, 0.9f));
    hkpTestBody body(&list);
    hkpCollisionAgent* agent =
        m_dispatcher->getNewCollisionAgent(m_bodyA->m_collidable, body.m_collidable, m_input, &m_mgr);
    // The dynamic cast proves that the dispatcher chose the list agent itself for sphere against
    // list, with no mirroring wrapper around it.
    hkpListAgent* listAgent = dynamic_cast<hkpListAgent*>(agent);
    ASSERT_NE(nullptr, listAgent);
    m_output.reset();
    agent->processCollision(m_bodyA->m_collidable, body.m_collidable, m_input, m_output);
    std::set<hkpShapeKey> keys;
    // The const is cast away for the walk only, which reads the entries and changes nothing.
    hkpAgent3Stream& s = const_cast<hkpAgent3Stream&>(listAgent->getStream());
    // Entries vary in size, so each step adds the entry's own byte count. End markers are skipped,
    // and the list's child is the B side of each entry.
    for (int i = 0; i < s.m_sectors.getSize(); ++i)
        for (hkpAgent3StreamEntry* e = s.m_sectors[i]->getBegin(); e < s.m_sectors[i]->getEnd();
             e = reinterpret_cast<hkpAgent3StreamEntry*>(reinterpret_cast<char*>(e) + e->m_entrySize))
            if (e->m_command != hkpAgent3StreamEntry::COMMAND_END) keys.insert(e->m_keyB);
    EXPECT_EQ(297u, keys.size());
    // Children beyond the mask have to be present even though 256 and 299 were listed as disabled.
    for (hkpShapeKey k = 256; k < 300; ++k) EXPECT_TRUE(keys.count(k)) << k;
    EXPECT_FALSE(keys.count(3));
    EXPECT_FALSE(keys.count(255));
    // Every sphere child touches; the output holds as many as it has room for.
    EXPECT_EQ(int(hkpProcessCollisionOutput::MAX_CONTACT_POINTS), m_output.getNumContactPoints());
    agent->cleanup(hkpTestConstraintOwner());
    EXPECT_EQ(0, m_mgr.getNumLive());
    sphere->removeReference();
}

// The list agent's two records are the ones its registration files, and its track statistics are its
// stream's: the sector pointers, every sector, and nothing else of the agent's own.
TEST_F(CollectionAgentTest, ListAgentRecordsAndTrackStatistics)
{
    hkpCollisionAgentFuncs direct, mirrored;
    hkpListAgent::fillRecord(direct);
    hkpListAgent::fillRecordSymmetric(mirrored);
    const hkpCollisionAgentFuncs& toList =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_SPHERE, HK_SHAPE_LIST, true);
    const hkpCollisionAgentFuncs& fromList =
        m_dispatcher->getCollisionAgentFuncs(HK_SHAPE_LIST, HK_SHAPE_SPHERE, true);
    // Each row sets a record filled by hand beside the one the dispatcher holds for the same order
    // of shapes: sphere then list is direct, list then sphere is mirrored.
    const hkpCollisionAgentFuncs* pairs[2][2] = {{&direct, &toList}, {&mirrored, &fromList}};
    for (auto& pair : pairs)
    {
        EXPECT_EQ(pair[0]->m_createFunc, pair[1]->m_createFunc);
        EXPECT_EQ(pair[0]->m_getPenetrationsFunc, pair[1]->m_getPenetrationsFunc);
        EXPECT_EQ(pair[0]->m_getClosestPointFunc, pair[1]->m_getClosestPointFunc);
        EXPECT_EQ(pair[0]->m_linearCastFunc, pair[1]->m_linearCastFunc);
        EXPECT_EQ(pair[0]->m_isFlipped, pair[1]->m_isFlipped);
        EXPECT_EQ(1, pair[0]->m_isPredictive);
    }
    EXPECT_EQ(0, direct.m_isFlipped);
    EXPECT_EQ(1, mirrored.m_isFlipped);
    EXPECT_EQ(&hkpListAgent::createAgent, direct.m_createFunc);
    EXPECT_EQ(&hkpSymmetricAgent<hkpListAgent>::createAgent, mirrored.m_createFunc);
    // For closest points the mirrored record uses the collection agent's function, not one of the
    // symmetric wrapper's.
    EXPECT_EQ(&hkpShapeCollectionAgent::staticGetClosestPoints, mirrored.m_getClosestPointFunc);

    TestListShape list(40);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(0.0f, 0.0f, 0.9f));
    hkpTestBody body(&list);
    hkpListAgent* agent = static_cast<hkpListAgent*>(
        hkpListAgent::createAgent(m_bodyA->m_collidable, body.m_collidable, m_input, &m_mgr));
    // The first round reads the statistics before any step and the second after one, so the report
    // has to follow the stream as it stands at that moment.
    for (int round = 0; round < 2; ++round)
    {
        hkpTestStatistics stats;
        agent->calcTrackStatistics(&stats);
        const hkpAgent3Stream& s = agent->getStream();
        EXPECT_EQ(1, stats.count("SectorPtrs")) << round;
        EXPECT_EQ(s.m_sectors.getSize(), stats.count("Sector")) << round;
        // The line gives the bytes in use and then the bytes allocated for the pointer array. With
        // 8-byte pointers, 3 sectors and a capacity of 4 it would read "chunk SectorPtrs 24 32".
        EXPECT_EQ("chunk SectorPtrs " + std::to_string(s.m_sectors.getSize() * int(sizeof(void*))) + " " +
                      std::to_string(s.m_sectors.getCapacity() * int(sizeof(void*))),
                  stats.m_lines[0]);
        // The agent must not open a block of its own in the report, since only its stream is to be
        // listed.
        EXPECT_EQ(0, int(std::count(stats.m_lines.begin(), stats.m_lines.end(), "begin hkpListAgent")));
        m_output.reset();
        agent->processCollision(m_bodyA->m_collidable, body.m_collidable, m_input, m_output);
    }
    // With a single sector the count above could not tell a report of every sector from a report
    // of the first one.
    EXPECT_GT(agent->getStream().m_sectors.getSize(), 1) << "forty children fill several sectors";
    agent->cleanup(hkpTestConstraintOwner());
    sphere->removeReference();
}

// The statistics reports of an island, of the contact managers of its pairs and of phantoms, and the
// phantoms' release of the storage of their empty arrays: a world with two touching bodies joined by a
// constraint and an action, and a phantom over them with listeners.
#include "hkpIslandTestUtil.h"

#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/physics/dispatch/hkpTestStatistics.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct QuietOverlapListener : hkpPhantomOverlapListener
{
    void collidableAddedCallback(hkpCollidableAddedEvent&) override {}
    void collidableRemovedCallback(const hkpCollidableRemovedEvent&) override {}
};

struct QuietPhantomListener : hkpPhantomListener
{
};

// The names of a report's lines in order ("begin X", "chunk X", "child X", "end"), without the sizes.
std::vector<std::string> labelsOf(const hkpTestStatistics& report)
{
    std::vector<std::string> out;
    for (const std::string& line : report.m_lines)
    {
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        out.push_back(line.substr(0, second));
    }
    return out;
}

const hkpAgentEntry* firstEntry(const hkpAgentTrack& track)
{
    return reinterpret_cast<const hkpAgentEntry*>(track.m_sectors[0]->m_data);
}

std::string chunkLine(const char* name, int used, int allocated)
{
    return std::string("chunk ") + name + " " + std::to_string(used) + " " + std::to_string(allocated);
}

class hkpStatisticsTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        // Two boxes overlapping by 0.1 m, a third far away in an island of its own.
        m_a = makeBodyAt(0.0f, 0.0f, 0.0f);
        m_b = makeBodyAt(0.0f, 0.9f, 0.0f);
        m_far = makeBodyAt(40.0f, 0.0f, 0.0f);
        for (hkpRigidBody* body : {m_a, m_b, m_far}) m_world->addEntity(body);
        m_constraint = hkpTestMakeConstraint(m_a, m_b);
        m_world->addConstraint(m_constraint);
        m_action = new hkpTestPairAction(m_a, m_b);
        m_world->addAction(m_action);
        m_phantom = new hkpAabbPhantom(hkpTestBoxAround(0.0f, 2.0f));
        m_phantom->addPhantomOverlapListener(&m_overlapListener);
        m_phantom->addPhantomListener(&m_phantomListener);
        m_world->addPhantom(m_phantom);
        m_world->stepDeltaTime(1.0f / 60.0f);
    }
    void TearDown() override
    {
        m_world->removeReference();
        hkReferencedObject* objects[] = {m_constraint, m_action, m_a, m_b, m_far, m_phantom};
        for (hkReferencedObject* object : objects) object->removeReference();
        hkpIslandTest::TearDown();
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_a = nullptr;
    hkpRigidBody* m_b = nullptr;
    hkpRigidBody* m_far = nullptr;
    hkpConstraintInstance* m_constraint = nullptr;
    hkpTestPairAction* m_action = nullptr;
    hkpAabbPhantom* m_phantom = nullptr;
    QuietOverlapListener m_overlapListener;
    QuietPhantomListener m_phantomListener;
};
} // namespace

// The island lists its entity array, each entity with a "Constraints" group (master and slave arrays, the
// instance and data of each master constraint, the runtime), its actions, then its agent track: the
// sector array and its contact managers, and a "CollAgents" group with the sectors and the agents.
TEST_F(hkpStatisticsTest, AnIslandListsItsEntitiesConstraintsActionsAndAgents)
{
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    ASSERT_EQ(island, m_b->getSimulationIsland());
    ASSERT_EQ(island->getEntityCount(), 2);
    const int numEntries = island->m_agentTrack.getNumEntries();
    ASSERT_EQ(numEntries, 1) << "the pair of touching boxes";
    hkpEntity* master = m_constraint->getInternal()->getMasterEntity();

    hkpTestStatistics report;
    island->calcContentStatistics(&report);

    std::vector<std::string> expected = {"chunk EntityPtrs"};
    std::vector<const void*> children;
    for (int e = 0; e < island->getEntityCount(); ++e)
    {
        hkpEntity* entity = island->m_entities[e];
        expected.push_back("child Entity");
        children.push_back(entity);
        expected.push_back("begin Constraints");
        if (entity == master)
        {
            expected.push_back("chunk ConMstPtr");
            expected.push_back("child ConInstance");
            expected.push_back("child ConData");
            children.push_back(m_constraint);
            children.push_back(m_constraint->getData());
        }
        else
        {
            expected.push_back("chunk ConSlvPtr");
        }
        expected.push_back("end");
    }
    expected.push_back("chunk ActionPtrs");
    expected.push_back("child Actions");
    expected.push_back("chunk Sectors");
    expected.push_back("child ContactMgr");
    expected.push_back("begin CollAgents");
    expected.push_back("chunk Sector");
    // The agent's own report lies between the sector and its contact manager.
    std::vector<std::string> labels = labelsOf(report);
    std::vector<std::string> tail(labels.end() - 2, labels.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"child ContactMgr", "end"}));
    labels.resize(expected.size());
    EXPECT_EQ(labels, expected);

    // The children are the island's own objects (the agent's own report may add children of its own
    // before its contact manager), the chunks the sizes of its arrays.
    const hkpContactMgr* manager = firstEntry(island->m_agentTrack)->m_contactMgr;
    children.push_back(m_action);
    children.push_back(manager);
    ASSERT_GT(report.m_children.size(), children.size());
    EXPECT_EQ(
        std::vector<const void*>(report.m_children.begin(), report.m_children.begin() + children.size()),
        children);
    EXPECT_EQ(report.m_children.back(), manager);
    EXPECT_EQ(report.m_lines[0], chunkLine("EntityPtrs", 2 * int(sizeof(void*)),
                                           island->m_entities.getCapacity() * int(sizeof(void*))));
    EXPECT_EQ(report.count("Sector"), 1);
    EXPECT_NE(
        std::find(report.m_lines.begin(), report.m_lines.end(),
                  chunkLine("Sector", numEntries * hkpAgentEntry::ENTRY_SIZE, hkpAgentTrack::SECTOR_SIZE)),
        report.m_lines.end());

    // An island without constraints, actions or agents still lists its entity and the empty groups.
    hkpTestStatistics lone;
    m_far->getSimulationIsland()->calcContentStatistics(&lone);
    EXPECT_EQ(labelsOf(lone), (std::vector<std::string>{"child Entity", "begin Constraints", "end",
                                                        "chunk Sectors", "begin CollAgents", "end"}));
}

// A simple constraint contact manager lists its contact atom and its id map, with their sizes: the first
// ids live inside the data and take no storage of their own; more move to storage the map owns.
TEST_F(hkpStatisticsTest, AContactManagerListsItsAtomAndItsIds)
{
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    ASSERT_EQ(island->m_agentTrack.getNumEntries(), 1);
    auto* manager =
        dynamic_cast<hkpSimpleConstraintContactMgr*>(firstEntry(island->m_agentTrack)->m_contactMgr);
    ASSERT_NE(manager, nullptr);
    hkpProcessCollisionOutput output(island);
    for (const int numPoints : {0, 3, 12})
    {
        while (manager->getNumContactPoints() < numPoints)
        {
            hkContactPoint point;
            point.set(hkVector4(0.1f * hkReal(manager->getNumContactPoints()), 0.45f, 0.0f),
                      hkVector4(0.0f, 1.0f, 0.0f), -0.01f);
            ASSERT_NE(manager->addContactPoint(*m_a->getCollidable(), *m_b->getCollidable(),
                                               *m_world->m_collisionInput, output, nullptr, point),
                      HK_INVALID_CONTACT_POINT);
        }
        const hkpSimpleContactConstraintData* data = manager->m_contactData;
        const hkpSimpleContactConstraintAtom* atom = data->getAtom();
        const int numIds = data->getNumIds();
        EXPECT_GE(numIds, numPoints);
        const int idBytes = numIds > int(sizeof(data->m_idInlineStorage)) ? data->m_idMgrA.getCapacity() : 0;
        hkpTestStatistics report;
        manager->calcContentStatistics(&report);
        EXPECT_EQ(report.m_lines, (std::vector<std::string>{chunkLine("ContactAtom", atom->m_sizeOfAllAtoms,
                                                                      atom->m_sizeOfAllAtoms),
                                                            chunkLine("ContactIds", numIds, idBytes)}))
            << numPoints << " points";
    }
}

// An AABB phantom opens "AabbPhantom": the world object's report, its two listener arrays and its
// overlapping collidables.
TEST_F(hkpStatisticsTest, APhantomListsItsListenersAndOverlaps)
{
    const int overlaps = m_phantom->getOverlappingCollidables().getSize();
    ASSERT_EQ(overlaps, 2);
    const int p = int(sizeof(void*));
    hkpTestStatistics report;
    m_phantom->calcContentStatistics(&report);
    EXPECT_EQ(report.m_lines,
              (std::vector<std::string>{"begin AabbPhantom", "child Shape", chunkLine("OvrlapLisPtr", p, p),
                                        chunkLine("PhantmLisPtr", p, p),
                                        chunkLine("OvrlpCollPtr", overlaps * p,
                                                  m_phantom->m_overlappingCollidables.getCapacity() * p),
                                        "end"}));
}

// deallocateInternalArrays gives back the storage of every empty array (listeners and overlaps), keeps the
// arrays' flag bits, and leaves arrays that hold entries as they are.
TEST_F(hkpStatisticsTest, APhantomGivesBackTheStorageOfItsEmptyArrays)
{
    m_phantom->deallocateInternalArrays();
    EXPECT_EQ(m_phantom->m_overlapListeners.getCapacity(), 1) << "holds a listener";
    EXPECT_EQ(m_phantom->m_phantomListeners.getCapacity(), 1);
    EXPECT_EQ(m_phantom->m_overlappingCollidables.getSize(), 2);

    m_world->removePhantom(m_phantom);
    ASSERT_TRUE(m_phantom->m_overlappingCollidables.isEmpty());
    m_phantom->removePhantomOverlapListener(&m_overlapListener);
    m_phantom->m_overlapListeners.setUserFlag(true);
    m_phantom->deallocateInternalArrays();
    EXPECT_EQ(m_phantom->m_overlapListeners.getCapacity(), 0);
    EXPECT_TRUE(m_phantom->m_overlapListeners.hasUserFlag());
    EXPECT_EQ(m_phantom->m_overlappingCollidables.getCapacity(), 0);
    EXPECT_EQ(m_phantom->m_phantomListeners.getCapacity(), 1) << "still holds a listener";

    hkpTestStatistics report;
    m_phantom->calcContentStatistics(&report);
    EXPECT_EQ(labelsOf(report),
              (std::vector<std::string>{"begin AabbPhantom", "child Shape", "chunk PhantmLisPtr", "end"}));

    // The phantom works on with its arrays given back: added again it finds the bodies it overlaps.
    m_phantom->addPhantomOverlapListener(&m_overlapListener);
    m_world->addPhantom(m_phantom);
    EXPECT_EQ(m_phantom->getOverlappingCollidables().getSize(), 2);
}

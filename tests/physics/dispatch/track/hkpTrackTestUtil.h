// Shared by the agent-track tests: a world in miniature (bodies, their contact managers, a dispatcher
// with the stub agent3 family registered) and the consistency check of a track's entries.
#pragma once

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

// A manager whose memory answers no once a number of questions have been asked.
class hkLimitedMemory : public hkMallocMemory
{
public:
    // The counter drops on every question, also after it has run out. With m_answersLeft at 2, the
    // first two calls compare 2 and 1 with 0 and answer true; the third compares 0 and answers
    // false, as do the ones after it.
    hkBool hasMemoryAvailable(int) override { return m_answersLeft-- > 0; }
    // The default of 2^30 answers leaves the memory practically unlimited until a test sets a
    // smaller number.
    int m_answersLeft = 1 << 30;
};

// Fixture whose members depend on their order: construction runs from top to bottom and
// destruction in reverse. A test must empty its tracks before the fixture goes, because the
// entries and the bodies' collidables point at each other.
struct TrackTest : ::testing::Test
{
    // Declared ahead of the dispatcher and the shapes so that the memory and its thread scope
    // exist before those are allocated and are torn down after them.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkpTestAgent3Log m_log;
    hkpCollisionDispatcher* m_dispatcher = hkpCreateTestDispatcher(true);
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    int m_plainType = 0; // stub agent3 for (SPHERE, SPHERE)
    int m_planeType = 0; // stub agent3 with a separating plane for (BOX, BOX)
    // Held by pointer because entries keep the addresses of the collidables inside the bodies.
    // When the vector grows only the pointers move, so references returned by addBody stay good
    // until m_bodies is cleared.
    std::vector<std::unique_ptr<hkpTestBody>> m_bodies;
    std::vector<std::unique_ptr<hkpRecordingContactMgr>> m_mgrs;
    hkpProcessCollisionInput m_input;
    hkpStepInfo m_step{0.0f, 1.0f / 60.0f};

    TrackTest()
    {
        // The stub's configuration and log are set through static calls and outlast a single test,
        // so each fixture starts from the default configuration and its own log.
        hkpTestAgent3::setConfig(hkpTestAgent3::Config());
        hkpTestAgent3::setLog(&m_log);
        hkpTestAgent3::Config plane;
        plane.m_withPlane = true;
        m_plainType = m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()),
                                                   HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
        m_planeType =
            m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_BOX, HK_SHAPE_BOX);
        m_input.m_dispatcher = m_dispatcher;
        m_input.m_tolerance = 0.1f;
        m_input.m_stepInfo = m_step;
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2); // continuous
    }
    ~TrackTest() override
    {
        // The stub must let go of m_log before that member is destroyed.
        hkpTestAgent3::setLog(nullptr);
        // The bodies go before the fixture gives up its references to the shapes they were built
        // on.
        m_bodies.clear();
        m_mgrs.clear();
        m_sphere->removeReference();
        m_box->removeReference();
        m_dispatcher->removeReference();
    }

    hkpTestBody& addBody(const hkpShape* shape, hkReal x = 0.0f)
    {
        hkTransform pose = hkTransform::getIdentity();
        pose.translation.set(x, 0.0f, 0.0f);
        m_bodies.emplace_back(new hkpTestBody(shape, pose));
        // Sweeps start at the step start.
        m_bodies.back()->m_motion.setSweepTimes(m_step.m_startTime, 0.0f);
        return *m_bodies.back();
    }
    hkpRecordingContactMgr* newMgr()
    {
        m_mgrs.emplace_back(new hkpRecordingContactMgr());
        return m_mgrs.back().get();
    }
    // The dispatcher chooses the order of the pair: when getAgentType reports flipped, b becomes
    // the entry's A and a its B, so callers must not assume that m_collidableA belongs to the
    // first argument. Every agent gets a manager of its own, which stays in m_mgrs until the
    // fixture ends.
    hkpAgentEntry* createAgent(hkpAgentTrack& track, hkpTestBody& a, hkpTestBody& b)
    {
        int type;
        bool flipped;
        hkpAgentTrack::getAgentType(a.m_collidable, b.m_collidable, m_input, type, flipped);
        hkpLinkedCollidable& ca = flipped ? b.m_collidable : a.m_collidable;
        hkpLinkedCollidable& cb = flipped ? a.m_collidable : b.m_collidable;
        return hkpAgentTrack::createAgent(track, ca, cb, type, m_input, newMgr());
    }
    void destroyTrack(hkpAgentTrack& track)
    {
        hkpAgentTrack::destroyTrack(track, *m_dispatcher, hkpTestConstraintOwner());
    }
};

// Every entry of the tracks is linked from both collidables at its own indices, every collision entry of
// the bodies points into one of the tracks, and only each track's last sector is partly filled.
inline void expectConsistent(const std::vector<hkpAgentTrack*>& tracks,
                             const std::vector<std::unique_ptr<hkpTestBody>>& bodies)
{
    std::set<const hkpAgentEntry*> entries;
    for (hkpAgentTrack* track : tracks)
    {
        // An empty track has no last sector, and its byte count then stands at the full sector
        // size instead of 0.
        if (track->m_sectors.isEmpty())
        {
            EXPECT_EQ(track->m_bytesUsedInLastSector, hkpAgentTrack::SECTOR_SIZE);
            continue;
        }
        EXPECT_GT(track->m_bytesUsedInLastSector, 0);
        EXPECT_LE(track->m_bytesUsedInLastSector, hkpAgentTrack::SECTOR_SIZE);
        EXPECT_EQ(track->m_bytesUsedInLastSector % hkpAgentEntry::ENTRY_SIZE, 0);
        for (int s = 0; s < track->m_sectors.getSize(); ++s)
            for (int offset = 0; offset < track->getSectorBytesUsed(s); offset += hkpAgentEntry::ENTRY_SIZE)
            {
                hkpAgentEntry* e = reinterpret_cast<hkpAgentEntry*>(track->m_sectors[s]->m_data + offset);
                entries.insert(e);
                // The two index checks are fatal because the lines below use these indices to read
                // the collidables' arrays. A fatal failure leaves only this helper, so a caller
                // that wants to stop has to ask HasFailure.
                ASSERT_LT(e->m_indexInA, e->m_collidableA->getCollisionEntries().getSize());
                ASSERT_LT(e->m_indexInB, e->m_collidableB->getCollisionEntries().getSize());
                EXPECT_EQ(e->m_collidableA->getCollisionEntries()[e->m_indexInA].m_agentEntry, e);
                EXPECT_EQ(e->m_collidableA->getCollisionEntries()[e->m_indexInA].m_partner, e->m_collidableB);
                EXPECT_EQ(e->m_collidableB->getCollisionEntries()[e->m_indexInB].m_agentEntry, e);
                EXPECT_EQ(e->m_collidableB->getCollisionEntries()[e->m_indexInB].m_partner, e->m_collidableA);
                EXPECT_EQ(e->m_entrySize, hkpAgentEntry::ENTRY_SIZE);
            }
    }
    // The loop above proves that each entry has its two links; this one proves the reverse, that
    // no body keeps a link to an entry that is gone. The total rules out duplicates: 3 entries
    // must give exactly 6 links, and empty tracks must give 0.
    size_t links = 0;
    for (const auto& body : bodies)
        for (const hkpLinkedCollidable::CollisionEntry& ce : body->m_collidable.getCollisionEntries())
        {
            EXPECT_TRUE(entries.count(ce.m_agentEntry));
            ++links;
        }
    EXPECT_EQ(links, 2 * entries.size());
}

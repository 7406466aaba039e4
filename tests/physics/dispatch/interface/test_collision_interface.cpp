/*
 * Checks the contact manager used by collision tests, and small data types that agents and the
 * dispatcher exchange. The fixture tests drive the manager through a sample agent or directly: a
 * request yields an id or a refusal, accepted points go to the output, and held ids must be
 * returned before the manager dies. The remaining tests need no fixture and pin down entry layout,
 * cache flipping, the copied part of the collision input and the step's inverse time.
 */
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/hkpCollisionInterface.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// An agent as the narrow phase writes one: for each point, ask the manager for an id and only then write
// an output point; on cleanup remove every id it holds.
struct SampleAgent
{
    // The ids this agent owes back to the manager; refused requests leave no entry here.
    std::vector<hkpContactPointId> m_ids;

    void process(const hkpCdBody& a, const hkpCdBody& b, const hkpProcessCollisionInput& input,
                 hkpProcessCollisionOutput& output, hkpContactMgr& mgr, int numPoints)
    {
        // Room is checked before an id is requested, so no id is ever obtained without a record to
        // put it in.
        for (int i = 0; i < numPoints && output.hasRoom(); ++i)
        {
            hkContactPoint cp;
            // The x coordinate is the index of the request, which lets a test tell which point
            // ended up in which record.
            cp.set(hkVector4(hkReal(i), 0.0f, 0.0f), hkVector4(0.0f, 1.0f, 0.0f), -0.01f);
            hkpContactPointId id = mgr.addContactPoint(a, b, input, output, nullptr, cp);
            // The output is untouched at this point, so a refusal leaves no gap: the next accepted
            // point takes the same record.
            if (id == HK_INVALID_CONTACT_POINT) continue;
            m_ids.push_back(id);
            hkpProcessCdPoint& out = output.getNextContactPoint();
            out.m_contact = cp;
            out.m_contactPointId = id;
            // The record counts only after this call, so it is filled in first.
            output.advance();
        }
    }
    void cleanup(hkpContactMgr& mgr, hkpConstraintOwner& owner)
    {
        for (hkpContactPointId id : m_ids) mgr.removeContactPoint(id, owner);
        // Forgetting the ids makes a second cleanup harmless; otherwise it would remove ids that
        // are no longer held.
        m_ids.clear();
    }
};

struct RecordingContactMgr : ::testing::Test
{
    // Declaration order matters: the thread memory refers to this allocator, and the shape and
    // bodies come after both, so they are destroyed before the memory goes.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkpSphereShape m_sphere{1.0f};
    std::unique_ptr<hkpTestBody> m_a{new hkpTestBody(&m_sphere)};
    std::unique_ptr<hkpTestBody> m_b{new hkpTestBody(&m_sphere)};
    hkpProcessCollisionInput m_input;
    // Never read by the manager; the constraint library gives the real one.
    hkpConstraintOwner& owner() { return *reinterpret_cast<hkpConstraintOwner*>(&m_ownerStorage); }
    int m_ownerStorage = 0;
};

TEST_F(RecordingContactMgr, ARefusedPointGetsNoOutputRecordAndIsNeverRemoved)
{
    hkpRecordingContactMgr mgr;
    // One entry per request, in order: only the second of the three is refused.
    mgr.setRefusalSchedule({false, true, false});
    std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(&owner()));
    m_input.m_stepInfo = hkpStepInfo(0.0f, 0.016f);

    SampleAgent agent;
    agent.process(m_a->m_collidable, m_b->m_collidable, m_input, *output, mgr, 3);
    EXPECT_EQ(mgr.m_numRequests, 3);
    EXPECT_EQ(mgr.m_numRefused, 1);
    ASSERT_EQ(output->getNumContactPoints(), 2);
    // Requests 0 and 2 get ids 0 and 1, so a refusal uses up no id. Record 1 therefore holds the
    // point with x = 2.
    EXPECT_EQ(output->getFirstContactPoint()[0].m_contactPointId, 0u);
    EXPECT_EQ(output->getFirstContactPoint()[1].m_contactPointId, 1u);
    EXPECT_EQ(output->getFirstContactPoint()[1].m_contact.getPosition()(0), 2.0f); // the third point

    mgr.processContact(m_a->m_collidable, m_b->m_collidable, m_input, *output);
    ASSERT_EQ(mgr.m_processCalls.size(), 1u);
    EXPECT_EQ(mgr.m_processCalls[0].m_points.size(), 2u);
    EXPECT_EQ(mgr.m_processCalls[0].m_collidableA, &m_a->m_collidable);

    agent.cleanup(mgr, owner());
    EXPECT_EQ(mgr.getNumLive(), 0);
    // Exactly the two granted ids come back, in the order they were added.
    EXPECT_EQ(mgr.m_removed, (std::vector<hkpContactPointId>{0, 1}));
}

TEST_F(RecordingContactMgr, IdsAreReusedLowestFirst)
{
    hkpRecordingContactMgr mgr;
    std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(&owner()));
    SampleAgent agent;
    agent.process(m_a->m_collidable, m_b->m_collidable, m_input, *output, mgr, 3);
    // This goes past the agent, whose list still names id 1. Its cleanup would remove that id as
    // if it were its own, so the test ends with releaseAll instead.
    mgr.removeContactPoint(1, owner());
    hkContactPoint cp;
    cp.set(hkVector4Zero, hkVector4(0.0f, 0.0f, 1.0f), 0.0f);
    // Ids 0 and 2 are still held, so the freed 1 is handed out again rather than a new 3.
    EXPECT_EQ(mgr.addContactPoint(m_a->m_collidable, m_b->m_collidable, m_input, *output, nullptr, cp), 1);
    mgr.releaseAll();
}

TEST_F(RecordingContactMgr, TheManagerFailsTheTestOnForeignRemovalsAndOnIdsLeftBehind)
{
    // The macro passes only if its block raises exactly one non-fatal failure containing the given
    // text. Id 7 was never handed out by this manager.
    EXPECT_NONFATAL_FAILURE(
        {
            hkpRecordingContactMgr mgr;
            mgr.removeContactPoint(7, owner());
        },
        "not held");
    // The manager lives inside the block so that its destructor, which reports the id still held,
    // runs while the macro is listening.
    EXPECT_NONFATAL_FAILURE(
        {
            hkpRecordingContactMgr mgr;
            hkpProcessCollisionInput input;
            std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(nullptr));
            hkContactPoint cp;
            cp.set(hkVector4Zero, hkVector4(0.0f, 0.0f, 1.0f), 0.0f);
            hkpSphereShape sphere(1.0f);
            hkpCdBody body(&sphere);
            mgr.addContactPoint(body, body, input, *output, nullptr, cp);
        },
        "never removed");
}

TEST_F(RecordingContactMgr, TimeOfImpactCallsAreRecordedAndTheAnswerFollowsTheSetting)
{
    hkpRecordingContactMgr mgr;
    std::unique_ptr<hkpProcessCollisionOutput> output(new hkpProcessCollisionOutput(&owner()));
    EXPECT_FALSE(output->m_toi.isValid());
    hkContactPoint cp;
    cp.set(hkVector4Zero, hkVector4(1.0f, 0.0f, 0.0f), 0.0f);
    hkpToiProperties props;
    EXPECT_EQ(
        mgr.addToi(m_a->m_collidable, m_b->m_collidable, m_input, *output, 0.5f, cp, -2.0f, nullptr, props),
        HK_SUCCESS);
    mgr.setAcceptToi(false);
    EXPECT_EQ(
        mgr.addToi(m_a->m_collidable, m_b->m_collidable, m_input, *output, 0.25f, cp, -1.0f, nullptr, props),
        HK_FAILURE);
    // Removals have a counter of their own and add nothing to the recorded calls, which stay at
    // two: the accepted one and the refused one.
    mgr.removeToi(owner(), props);
    ASSERT_EQ(mgr.m_toiCalls.size(), 2u);
    EXPECT_EQ(mgr.m_toiCalls[1].m_toi, 0.25f);
    EXPECT_EQ(mgr.m_numToiRemovals, 1);
}

TEST(hkpCollisionInterface, AgentEntriesKeepFourPerSectorAndTheirHeaderShape)
{
    EXPECT_EQ(int(hkpAgentTrack::ENTRIES_PER_SECTOR), 4);
    EXPECT_EQ(int(hkpAgentTrack::SECTOR_SIZE), 4 * int(hkpAgentEntry::ENTRY_SIZE));
    EXPECT_EQ(int(hkpAgentEntry::MAX_AGENT_DATA_SIZE), 64);
    // Plain zeroed storage lets the data offset be measured as a distance from its first byte.
    alignas(16) unsigned char storage[hkpAgentEntry::ENTRY_SIZE] = {};
    hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(storage);
    entry->m_command = hkpAgentEntry::COMMAND_AGENT3;
    EXPECT_EQ(static_cast<unsigned char*>(entry->getAgentData()) - storage, 48);
    // The command selects the header, so it must be set before the agent data is located: the
    // plane variant starts 16 bytes later, at 64 instead of 48.
    entry->m_command = hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE;
    EXPECT_EQ(static_cast<unsigned char*>(entry->getAgentData()) - storage, 64);
}

TEST(hkpCollisionInterface, AFlippedCacheSwapsItsSides)
{
    hkpGskCache cache;
    cache.m_vertices[0] = 10;
    cache.m_vertices[1] = 20;
    cache.m_vertices[2] = 30;
    // With 1 + 2 vertices in use the fourth slot is spare, and flip() must leave it as it is.
    cache.m_vertices[3] = 0xDEAD;
    cache.m_dimA = 1;
    cache.m_dimB = 2;
    cache.m_flags = 0x21;
    cache.flip();
    EXPECT_EQ(cache.m_dimA, 2);
    EXPECT_EQ(cache.m_dimB, 1);
    // A's single vertex 10 was stored before B's 20 and 30. After the flip B's pair leads, giving
    // 20, 30, 10, with the order inside each side kept.
    EXPECT_EQ(cache.m_vertices[0], 20);
    EXPECT_EQ(cache.m_vertices[1], 30);
    EXPECT_EQ(cache.m_vertices[2], 10);
    EXPECT_EQ(cache.m_vertices[3], 0xDEAD);
    // The flags hold one half-byte per side, and these trade places: 0x21 becomes 0x12.
    EXPECT_EQ(cache.m_flags, 0x12);
}

TEST(hkpCollisionInterface, CopyingTheSweptInputTakesTheHeaderAndTheBoxConversion)
{
    hkpCollisionInput source;
    source.m_tolerance = 0.25f;
    source.m_createPredictiveAgents = 1;
    // Four different values, so that a swapped or repeated component would show up.
    source.m_aabb32Info.m_bitScale.set(1.0f, 2.0f, 3.0f, 4.0f);
    source.m_aabb32Info.m_bitOffsetLow.setAll(-5.0f);
    source.m_aabb32Info.m_bitOffsetHigh.setAll(5.0f);
    source.m_collisionInputOption = 1;
    hkpLinearCastCollisionInput destination;
    copySweptAabbInput(destination, source);
    EXPECT_EQ(destination.m_tolerance, 0.25f);
    EXPECT_EQ(destination.m_createPredictiveAgents, 1u);
    EXPECT_TRUE(destination.m_aabb32Info.m_bitScale.equals4(source.m_aabb32Info.m_bitScale, 0.0f));
    EXPECT_TRUE(destination.m_aabb32Info.m_bitOffsetLow.equals4(source.m_aabb32Info.m_bitOffsetLow, 0.0f));
    EXPECT_EQ(destination.m_collisionInputOption, 0); // not part of the copied header
}

TEST(hkpCollisionInterface, StepInfoOfAnEmptyStepHasNoInverse)
{
    // A step of zero length would divide by zero; its inverse is defined as 0 instead, while a
    // step of 0.5 gives 2.
    hkpStepInfo empty(1.0f, 1.0f);
    EXPECT_EQ(empty.m_invDeltaTime, 0.0f);
    hkpStepInfo step(0.0f, 0.5f);
    EXPECT_EQ(step.m_invDeltaTime, 2.0f);
}

} // namespace

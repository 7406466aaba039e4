// The entry points of the world's collide step: process (one entry, or a sector with per-entry hand-over)
// and processWithTimeCheck.
#include "tests/physics/dispatch/track/hkpTrackTestUtil.h"

#include "physics/base/monitor/hkMonitorStream.h"

#include <map>
#include <string>

namespace
{
// Builds tracks whose test agents add contact points and report chosen impact times, runs the
// collide step over them, and checks what the output, the listener and each entry's manager
// received. An entry processed alone leaves its points with the caller, while a sector or a whole
// track hands them to the entry's own manager before the next entry runs. The agent settings are
// made in the fixture's constructor, so they hold before build creates the first agent. The counts
// in m_log add up over the calls of one test, so later expectations include earlier entries.
struct ToiRecorder : hkpAgentTrackToiListener
{
    void entryToi(hkpAgentEntry* entry, const hkpProcessCollisionOutput& output) override
    {
        // Time and point count are copied here because the output is used again for the next
        // entry; a kept reference would show the later state.
        m_events.push_back({entry, output.m_toi.m_time, output.getNumContactPoints()});
    }
    struct Event
    {
        hkpAgentEntry* entry;
        hkReal time;
        int numPoints;
    };
    std::vector<Event> m_events;
};

struct ProcessTest : TrackTest
{
    hkpAgentTrack m_track;
    std::vector<hkpAgentEntry*> m_entries;

    ProcessTest()
    {
        hkpTestAgent3::Config config;
        config.m_addPoints = true;
        config.m_reportToi = true;
        hkpTestAgent3::setConfig(config);
    }
    ~ProcessTest() override
    {
        // Destroying the entries is what gives their points back, so the live counts are read only
        // afterwards.
        destroyTrack(m_track);
        for (auto& mgr : m_mgrs) EXPECT_EQ(mgr->getNumLive(), 0);
    }
    // numPairs sphere pairs in one track; entry i reports toi[i] (HK_REAL_MAX: none).
    void build(int numPairs, const std::vector<hkReal>& tois)
    {
        for (int i = 0; i < numPairs; ++i)
        {
            hkpTestBody& a = addBody(m_sphere, hkReal(3 * i));
            hkpTestBody& b = addBody(m_sphere, hkReal(3 * i + 1));
            hkpAgentEntry* e = createAgent(m_track, a, b);
            // The impact time lives in the agent's data, which exists only once the entry is
            // created. A short list leaves the rest without impact: two pairs with {0.3f} give
            // entry 1 HK_REAL_MAX.
            hkpTestAgent3::dataOf(e->getAgentData())->m_toi = i < int(tois.size()) ? tois[i] : HK_REAL_MAX;
            m_entries.push_back(e);
        }
    }
    hkpRecordingContactMgr* mgrOf(hkpAgentEntry* e)
    {
        return static_cast<hkpRecordingContactMgr*>(e->m_contactMgr);
    }
};
} // namespace

TEST_F(ProcessTest, OneEntryLeavesItsPointsInTheOutputForTheCaller)
{
    build(2, {0.3f});
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    output.m_toi.m_time = 0.0f; // a stale value from an earlier use
    // A size of exactly one entry selects the form without hand-over, so the manager sees no call
    // and the point stays in the output.
    hkpAgentTrack::process(m_entries[1], hkpAgentEntry::ENTRY_SIZE, m_input, output);
    EXPECT_EQ(output.getNumContactPoints(), 1);
    EXPECT_EQ(output.m_toi.m_time, HK_REAL_MAX); // none found
    EXPECT_TRUE(mgrOf(m_entries[1])->m_processCalls.empty());
    output.reset();
    hkpAgentTrack::process(m_entries[0], hkpAgentEntry::ENTRY_SIZE, m_input, output);
    EXPECT_EQ(output.m_toi.m_time, 0.3f);
    EXPECT_EQ(m_log.m_numProcessed, 2);
}

TEST_F(ProcessTest, ASectorHandsEachEntrysPointsToItsOwnManagerAndReportsEachImpact)
{
    build(4, {HK_REAL_MAX, 0.7f, 0.2f, 0.5f});
    // With a single sector, m_bytesUsedInLastSector spans all four entries counted from the first
    // one.
    ASSERT_EQ(m_track.m_sectors.getSize(), 1);
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    ToiRecorder recorder;
    EXPECT_TRUE(
        hkpAgentTrack::process(m_entries[0], m_track.m_bytesUsedInLastSector, m_input, output, &recorder));
    for (hkpAgentEntry* e : m_entries)
    {
        hkpRecordingContactMgr* mgr = mgrOf(e);
        ASSERT_EQ(mgr->m_processCalls.size(), 1u);
        EXPECT_EQ(mgr->m_processCalls[0].m_collidableA, e->m_collidableA);
        // Only this pair's point: points of two pairs never share the output.
        ASSERT_EQ(mgr->m_processCalls[0].m_points.size(), 1u);
        EXPECT_EQ(mgr->m_processCalls[0].m_points[0].m_contactPointId, mgr->getLiveIds()[0]);
    }
    // Events come in track order, not in order of time: entry 0 has no impact, then follow 0.7,
    // 0.2 and 0.5.
    ASSERT_EQ(recorder.m_events.size(), 3u);
    EXPECT_EQ(recorder.m_events[0].entry, m_entries[1]);
    EXPECT_EQ(recorder.m_events[0].time, 0.7f);
    EXPECT_EQ(recorder.m_events[1].entry, m_entries[2]);
    EXPECT_EQ(recorder.m_events[2].time, 0.5f);
    // The listener runs while the entry's point is still in the output, before the hand-over
    // empties it.
    EXPECT_EQ(recorder.m_events[2].numPoints, 1);
    EXPECT_TRUE(output.isEmpty());
    // The output keeps the earliest impact of the sector: 0.2 from entry 2 survives the later 0.5
    // of entry 3.
    EXPECT_EQ(output.m_toi.m_time, 0.2f);
    EXPECT_EQ(output.m_toi.m_contactMgr, m_entries[2]->m_contactMgr);

    // Without any impact the earliest stays 3.40282e38.
    for (hkpAgentEntry* e : m_entries) hkpTestAgent3::dataOf(e->getAgentData())->m_toi = HK_REAL_MAX;
    // The output still holds 0.2 from the run above, so the call itself must reset the time. The
    // listener may be null.
    EXPECT_TRUE(
        hkpAgentTrack::process(m_entries[0], m_track.m_bytesUsedInLastSector, m_input, output, nullptr));
    EXPECT_EQ(output.m_toi.m_time, HK_REAL_MAX);
}

TEST_F(ProcessTest, TheTimeCheckRunHandsPointsOverPerEntryAndSkipsFarPlanes)
{
    build(5, {});
    // Two plane entries far apart: the plane test skips them.
    m_log.m_planeDistance = 2.0f;
    hkpTestBody& a = addBody(m_box, 20.0f);
    hkpTestBody& b = addBody(m_box, 30.0f);
    hkpAgentEntry* far = createAgent(m_track, a, b);
    hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), m_track, m_input);
    EXPECT_EQ(m_log.m_numProcessed, 5);
    EXPECT_TRUE(mgrOf(far)->m_processCalls.empty());
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(mgrOf(m_entries[i])->m_processCalls.size(), 1u);
        EXPECT_EQ(mgrOf(m_entries[i])->m_processCalls[0].m_points.size(), 1u);
    }
}

TEST_F(ProcessTest, OutOfMemoryStopsAfterHandingOverTheCurrentEntry)
{
    build(6, {});
    hkLimitedMemory* memory = new hkLimitedMemory();
    memory->m_answersLeft = 2; // yes after entries 0 and 1, no after entry 2
    hkMemory::replaceInstance(memory);
    // Gives up the creator's reference; the installed instance keeps the object alive, so it may
    // be read until it is replaced at the end.
    memory->removeReference();
    hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), m_track, m_input);
    EXPECT_EQ(m_log.m_numProcessed, 3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mgrOf(m_entries[i])->m_processCalls.size(), i < 3 ? 1u : 0u) << i;
    EXPECT_EQ(memory->m_memoryState, hkUint32(hkMemory::MEMORY_STATE_OUT_OF_MEMORY));

    // An out-of-memory state already set stops the sector form after its first entry as well.
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    EXPECT_FALSE(
        hkpAgentTrack::process(m_entries[0], 4 * hkpAgentEntry::ENTRY_SIZE, m_input, output, nullptr));
    // Three entries from the first run plus one here: the size covers four entries, but the run
    // ends after entry 0.
    EXPECT_EQ(m_log.m_numProcessed, 4);
    EXPECT_EQ(mgrOf(m_entries[0])->m_processCalls.size(), 2u);
    hkMemory::replaceInstance(nullptr);
}

TEST_F(ProcessTest, TheTimeCheckRunCountsTheSkippedEntriesInTheMonitorStream)
{
    build(2, {});
    m_log.m_planeDistance = 2.0f;
    for (int i = 0; i < 3; ++i)
        createAgent(m_track, addBody(m_box, 50.0f + 3 * i), addBody(m_box, 51.0f + 3 * i));
    hkMonitorStream::init();
    hkMonitorStream::getInstancePtr()->resize(4096);
    hkMonitorStream::setTimersEnabled(true);
    hkpAgentTrack::processWithTimeCheck(hkpTestConstraintOwner(), m_track, m_input);
    hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    int found = 0;
    // Records have a fixed size and lie back to back, so stepping by RECORD_SIZE visits each one
    // up to the write position. The skipped entries are summed in one record of value 3, not
    // written as three records.
    for (char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
    {
        const hkMonitorStream::TimerRecord* r = reinterpret_cast<const hkMonitorStream::TimerRecord*>(p);
        if (std::string(r->m_name) == "MinumTim")
        {
            ++found;
            EXPECT_EQ(r->m_value, 3u);
        }
    }
    EXPECT_EQ(found, 1);
    // Timers go off before the stream is shut down, so that nothing records into it afterwards.
    hkMonitorStream::setTimersEnabled(false);
    hkMonitorStream::quit();
}

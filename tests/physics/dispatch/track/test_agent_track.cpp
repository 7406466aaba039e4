/*
 * Exercises the agent track: how entries are stored in sectors, linked from both collidables,
 * moved, processed and counted. The tests add bodies, turn pairs of them into entries, run track
 * operations and then read the outcome from the entry's fields and from m_log, which the stub
 * agent writes. Entries take 128 bytes, four to a 512-byte sector, and a removal can put another
 * pair's entry at an address a test still holds. Tracks are destroyed while their bodies still
 * exist, since the links run both ways.
 */
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "tests/physics/dispatch/track/hkpTrackTestUtil.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#include <algorithm>
#include <map>
#include <string>

// Random walk over two tracks that share one set of bodies. After an operation the whole link
// structure is checked again, so a broken link is reported at the step that caused it and not at
// some later use.
TEST_F(TrackTest, SeededCreateDestroyCopyAndAppendKeepEveryLinkConsistent)
{
    // 14 bodies give 14 * 13 / 2 = 91 possible pairs, enough to fill many sectors while pairs
    // still repeat often.
    const int numBodies = 14;
    for (int i = 0; i < numBodies; ++i) addBody(m_sphere, hkReal(i));
    hkpAgentTrack tracks[2];
    std::vector<hkpAgentTrack*> trackList = {&tracks[0], &tracks[1]};
    // The fixed seed makes each run take the same steps, so the step number in a failure message
    // can be reproduced.
    hkpTestRandom random(26);
    for (int step = 0; step < 1500; ++step)
    {
        // The upper bound is exclusive, as the indexing of tracks below shows. Of the ten values,
        // 0 to 4 create, 5 and 6 destroy, 7 moves an entry, 8 appends the other track, and 9
        // changes nothing. Values 5 to 7 also change nothing when the chosen track is empty.
        const int op = random.rangeInt(0, 10);
        hkpAgentTrack& track = tracks[random.rangeInt(0, 2)];
        hkpAgentTrack& other = (&track == &tracks[0]) ? tracks[1] : tracks[0];
        if (op < 5)
        {
            hkpTestBody& a = *m_bodies[random.rangeInt(0, numBodies)];
            hkpTestBody& b = *m_bodies[random.rangeInt(0, numBodies)];
            // A pair may have only one entry across both tracks, otherwise findAgent could not
            // tell which one is meant. Nothing has changed at this point, so skipping the check at
            // the end of the step loses nothing.
            if (&a == &b || hkpAgentTrack::findAgent(a.m_collidable, b.m_collidable)) continue;
            hkpAgentEntry* e = createAgent(track, a, b);
            // The lookup is made with the bodies swapped, because the answer must not depend on
            // the order of the arguments.
            EXPECT_EQ(hkpAgentTrack::findAgent(b.m_collidable, a.m_collidable), e);
            EXPECT_EQ(e->m_agentType, m_plainType);
            EXPECT_EQ(e->m_command, hkpAgentEntry::COMMAND_AGENT3);
        }
        else if (op < 8 && track.getNumEntries() > 0)
        {
            const int index = random.rangeInt(0, track.getNumEntries());
            // Four entries fit a sector, so index 6 is in sector 6 / 4 = 1 at slot 6 % 4 = 2,
            // which is byte 256.
            hkpAgentEntry* e = reinterpret_cast<hkpAgentEntry*>(track.m_sectors[index / 4]->m_data +
                                                                (index % 4) * hkpAgentEntry::ENTRY_SIZE);
            // Read before the operation: afterwards the slot behind e may hold the track's former
            // last entry or be freed along with its sector.
            hkpLinkedCollidable* a = e->m_collidableA;
            hkpLinkedCollidable* b = e->m_collidableB;
            if (op == 5 || op == 6)
            {
                hkpAgentTrack::destroyAgent(track, e, *m_dispatcher, hkpTestConstraintOwner());
                EXPECT_EQ(hkpAgentTrack::findAgent(*a, *b), nullptr);
            }
            else
            {
                // Moving one entry to the other track, as an island split does.
                hkpAgentTrack::copyEntry(other, e);
                // The copy has to come first, since removal gives up the slot that e points at.
                // Removing an entry this way does not end its agent, which lives on in the copy;
                // the created and destroyed counts at the end of the test depend on that.
                hkpAgentTrack::removeEntry(track, e);
                EXPECT_EQ(hkpAgentTrack::findAgent(*a, *b), hkpAgentTrack::getLastEntry(other));
            }
        }
        else if (op == 8)
        {
            // Taken before the append, which leaves the other track empty.
            const int total = track.getNumEntries() + other.getNumEntries();
            hkpAgentTrack::appendTrack(track, other);
            EXPECT_EQ(track.getNumEntries(), total);
            EXPECT_TRUE(other.m_sectors.isEmpty());
        }
        expectConsistent(trackList, m_bodies);
        // A fatal failure inside expectConsistent returns only from that helper, so the loop has
        // to stop itself here; otherwise later steps would run on a damaged track.
        if (HasFailure()) FAIL() << "after step " << step;
    }
    EXPECT_TRUE(m_log.m_errors.empty());
    // Counted while the tracks still hold entries. The stub's live agents must match this number,
    // which shows that moves and appends neither lost an agent nor made a second one.
    const int live = tracks[0].getNumEntries() + tracks[1].getNumEntries();
    EXPECT_EQ(int(m_log.m_live.size()), live);
    destroyTrack(tracks[0]);
    destroyTrack(tracks[1]);
    expectConsistent(trackList, m_bodies);
    EXPECT_TRUE(m_log.m_live.empty());
    EXPECT_EQ(m_log.m_numDestroyed, m_log.m_numCreated);
    for (const auto& body : m_bodies) EXPECT_EQ(body->m_collidable.getCollisionEntries().getSize(), 0);
}

TEST_F(TrackTest, RemovingTheOnlyEntryFreesItsSectorAndNonLastEntriesTakeTheLastOne)
{
    hkpTestBody& a = addBody(m_sphere);
    hkpTestBody& b = addBody(m_sphere, 1.0f);
    hkpTestBody& c = addBody(m_sphere, 2.0f);
    hkpAgentTrack track;
    hkpAgentEntry* ab = createAgent(track, a, b);
    EXPECT_EQ(track.m_sectors.getSize(), 1);
    EXPECT_EQ(track.m_bytesUsedInLastSector, 128);
    hkpAgentEntry* bc = createAgent(track, b, c);
    // The serial belongs to the agent's data and travels with it, so it can identify bc after the
    // address has changed.
    const hkUint32 serialBc = hkpTestAgent3::dataOf(bc->getAgentData())->m_serial;
    // ab sits in slot 0 and bc in slot 1. Destroying ab moves the last entry into the gap, so from
    // here on the pointer ab refers to the pair (b, c).
    hkpAgentTrack::destroyAgent(track, ab, *m_dispatcher, hkpTestConstraintOwner());
    // bc moved into ab's slot and both collidables point at it.
    EXPECT_EQ(hkpAgentTrack::findAgent(b.m_collidable, c.m_collidable), ab);
    EXPECT_EQ(hkpTestAgent3::dataOf(ab->getAgentData())->m_serial, serialBc);
    // Both bodies are spheres and the pair is not flipped, so b is the A side of the moved entry.
    // Its index is read from the entry again because b's list has just lost its link to a.
    EXPECT_EQ(b.m_collidable.getCollisionEntries()[ab->m_indexInA].m_agentEntry, ab);
    EXPECT_EQ(hkpAgentTrack::findAgent(a.m_collidable, c.m_collidable), nullptr);
    // This destroys the agent of (b, c) through the reused address. It was the last entry, so the
    // sector goes as well and the byte count returns to its empty value of 512.
    hkpAgentTrack::destroyAgent(track, ab, *m_dispatcher, hkpTestConstraintOwner());
    EXPECT_TRUE(track.m_sectors.isEmpty());
    EXPECT_EQ(track.m_bytesUsedInLastSector, 512);
    EXPECT_EQ(m_log.m_numDestroyed, 2);
}

TEST_F(TrackTest, FlippedPairsAndTheBridgeFollowTheDispatcher)
{
    // A mirrored agent3: (CAPSULE-less) sphere against box registered as (BOX, SPHERE).
    const int boxSphere = m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()),
                                                       HK_SHAPE_BOX, HK_SHAPE_SPHERE);
    hkpTestBody& sphere = addBody(m_sphere);
    hkpTestBody& box = addBody(m_box, 1.0f);
    int type;
    bool flipped;
    // Only (BOX, SPHERE) has been registered. Asking with the sphere first must give the same type
    // and report the swap; asking with the box first gives that type without one.
    hkpAgentTrack::getAgentType(sphere.m_collidable, box.m_collidable, m_input, type, flipped);
    EXPECT_TRUE(flipped);
    EXPECT_EQ(type, boxSphere);
    hkpAgentTrack::getAgentType(box.m_collidable, sphere.m_collidable, m_input, type, flipped);
    EXPECT_FALSE(flipped);
    EXPECT_EQ(type, boxSphere);

    // A classic record registered flipped: the bridge asks the world to swap and reads (B, A).
    hkpCollisionAgentFuncs flippedRecord;
    flippedRecord.m_createFunc = &hkpNullAgent::createNullAgent;
    flippedRecord.m_isFlipped = 1;
    m_dispatcher->registerCollisionAgent(flippedRecord, HK_SHAPE_SPHERE, HK_SHAPE_CAPSULE);
    hkpSphereShape capsuleStandIn(0.5f);
    // The lookup goes by the shape's type, so a sphere relabelled as a capsule is enough to reach
    // the flipped record.
    capsuleStandIn.m_type = HK_SHAPE_CAPSULE;
    hkpTestBody& capsule = addBody(&capsuleStandIn, 2.0f);
    hkpAgentTrack::getAgentType(sphere.m_collidable, capsule.m_collidable, m_input, type, flipped);
    EXPECT_TRUE(flipped);
    EXPECT_EQ(type, hkpCollisionDispatcher::CLASSIC_AGENT_BRIDGE);

    // Nothing classic registered: a bridge entry holding the null agent, which processing leaves alone.
    hkpAgentTrack track;
    // Created with the capsule as A, the swapped order that getAgentType has just asked for.
    hkpAgentEntry* e =
        hkpAgentTrack::createAgent(track, capsule.m_collidable, sphere.m_collidable,
                                   hkpCollisionDispatcher::CLASSIC_AGENT_BRIDGE, m_input, newMgr());
    EXPECT_EQ(e->m_command, hkpAgentEntry::COMMAND_CLASSIC_AGENT);
    EXPECT_EQ(e->m_pointCount, hkpAgentEntry::POINT_COUNT_NOT_COUNTED);
    EXPECT_EQ(hkpClassicAgentBridge::getAgent(e->getAgentData()), hkpNullAgent::getNullAgent());
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    hkpAgentTrack::processAgent(e, m_input, output);
    EXPECT_TRUE(output.isEmpty());

    // Agent3 entry 0 writes command 0, which every operation skips.
    hkpAgentEntry* none =
        hkpAgentTrack::createAgent(track, box.m_collidable, capsule.m_collidable, 0, m_input, newMgr());
    // The calls below have no expectations of their own: getting through them, and through
    // destroyTrack, with an entry that has no agent behind it is what is tested.
    EXPECT_EQ(none->m_command, hkpAgentEntry::COMMAND_NONE);
    hkpAgentTrack::processAgent(none, m_input, output);
    hkpAgentTrack::invalidateTim(none, m_input);
    destroyTrack(track);
    EXPECT_TRUE(track.m_sectors.isEmpty());
}

TEST_F(TrackTest, CreateSelectsTheQualityRecordOfBothQualityTypes)
{
    hkpTestBody& a = addBody(m_sphere);
    hkpTestBody& b = addBody(m_sphere, 1.0f);
    a.m_collidable.setQualityType(1);
    b.m_collidable.setQualityType(5);
    hkpAgentTrack track;
    hkpAgentEntry* e = createAgent(track, a, b);
    // Neither body's own quality type is the answer: the pair (1, 5) selects record 4, and the
    // entry stores that index.
    EXPECT_EQ(e->m_qualityIndex, 4);
    EXPECT_EQ(e->m_entrySize, hkpAgentEntry::ENTRY_SIZE);
    destroyTrack(track);
}

TEST_F(TrackTest, WarpTimeKeepsThePlaneOnlyForAnExactMatchAndInvalidateForgetsIt)
{
    hkpTestBody& a = addBody(m_box);
    hkpTestBody& b = addBody(m_box, 3.0f);
    hkpAgentTrack track;
    hkpAgentEntry* e = createAgent(track, a, b);
    // Fatal because the rest of the test works on the plane fields, which matter only for an entry
    // of this kind.
    ASSERT_EQ(e->m_command, hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE);
    // A time of -1 marks a plane that has not been computed yet.
    EXPECT_EQ(e->m_tim, -1.0f);
    struct Case
    {
        hkReal tim, oldTime, newTime, expected;
    };
    // The times are compared without a margin: 0.5 against 0.50001 already drops the plane and
    // gives -1. The last case shows that -1 gets no special treatment, since an old time of -1
    // matches it and the entry takes the new time 2.
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f, 0.0f}, {0.5f, 0.50001f, 0.0f, -1.0f}, {-1.0f, -1.0f, 2.0f, 2.0f}};
    for (const Case& c : cases)
    {
        e->m_tim = c.tim;
        hkpAgentTrack::warpTime(e, c.oldTime, c.newTime, m_input);
        EXPECT_EQ(e->m_tim, c.expected);
    }
    // The agent's own warp function runs in all three cases, also in the one where the plane is
    // dropped.
    EXPECT_EQ(m_log.m_numWarpTime, 3);
    e->m_separatingPlane.set(1.0f, 0.0f, 0.0f, 2.0f);
    hkpAgentTrack::invalidateTim(e, m_input);
    EXPECT_EQ(e->m_tim, -1.0f);
    // Component 3 holds the plane's distance. It goes from 2 back to 0 together with the time, so
    // no part of the old plane can be reused.
    EXPECT_EQ(e->m_separatingPlane(3), 0.0f);
    EXPECT_EQ(m_log.m_numInvalidateTim, 1);
    hkpAgentTrack::updateFilter(e, m_input, hkpTestConstraintOwner());
    EXPECT_EQ(m_log.m_numUpdateFilter, 1);
    destroyTrack(track);
}

// The separating-plane test: the plane says 'distance' at the step start along +x; B moves by 'move' along
// x over the step. The entry is skipped exactly when distance - bound reaches the
// tolerance 0.1.
TEST_F(TrackTest, APlaneEntryIsSkippedExactlyWhenItsWorstDistanceReachesTheTolerance)
{
    struct Case
    {
        hkReal distance, move;
        bool skipped;
    };
    // The distance left at the step end is distance - move. 1.0 - 0.85 = 0.15 reaches the
    // tolerance and is skipped, while 1.0 - 0.95 = 0.05 is processed. The pair 0.1 and 0.0999 sets
    // the limit itself: exactly 0.1 still counts as far enough. A negative move widens the gap,
    // here to 1.5.
    const Case cases[] = {{1.0f, 0.0f, true},  {0.1f, 0.0f, true},   {0.0999f, 0.0f, false},
                          {1.0f, 0.85f, true}, {1.0f, 0.95f, false}, {1.0f, -0.5f, true},
                          {-0.2f, 0.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.distance << " " << c.move);
        // Gives each case counters that start at zero. The plane distance must be set after this,
        // since the assignment overwrites it too; the stub keeps writing to the same object
        // because its address does not change.
        m_log = hkpTestAgent3Log();
        m_log.m_planeDistance = c.distance;
        hkpTestBody& a = addBody(m_box);
        hkpTestBody& b = addBody(m_box, 3.0f);
        hkTransform start = hkTransform::getIdentity(), end = hkTransform::getIdentity();
        start.translation.set(3.0f, 0.0f, 0.0f);
        end.translation.set(3.0f + c.move, 0.0f, 0.0f);
        b.setSweep(start, end, m_step.m_startTime, m_step.m_deltaTime);
        hkpAgentTrack track;
        hkpAgentEntry* e = createAgent(track, a, b);
        e->m_pointCount = 1; // pretend the agent holds points: a skip must clean them up
        hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
        hkpAgentTrack::processAgent(e, m_input, output);
        EXPECT_EQ(m_log.m_numSepNormal, 1);
        // The entry's time moves to the step end whether or not the agent ran, because the plane
        // has been carried forward to that moment in both cases.
        EXPECT_EQ(e->m_tim, m_step.m_endTime);
        const hkReal expectedDistance = c.distance - c.move;
        if (c.skipped)
        {
            EXPECT_EQ(m_log.m_numProcessed, 0);
            EXPECT_EQ(m_log.m_numCleanup, 1);
            // A skipped entry keeps the reduced distance, not the one measured at the step start,
            // so the following step can go on from it.
            EXPECT_NEAR(e->m_separatingPlane(3), expectedDistance, 1e-5f);
        }
        else
        {
            EXPECT_EQ(m_log.m_numProcessed, 1);
            EXPECT_EQ(m_log.m_numCleanup, 0);
            // Fatal because the next line reads the first element.
            ASSERT_EQ(m_log.m_distancesAtStepEnd.size(), 1u);
            EXPECT_NEAR(m_log.m_distancesAtStepEnd[0], expectedDistance, 1e-5f);
        }
        // The track goes before the bodies, because destroying an entry also removes its links
        // from both collidables.
        destroyTrack(track);
        m_bodies.clear();
    }
}

TEST_F(TrackTest, TheNextStepReusesTheStoredPlaneAndASkipWithoutPointsCleansNothing)
{
    m_log.m_planeDistance = 1.0f;
    hkpTestBody& a = addBody(m_box);
    hkpTestBody& b = addBody(m_box, 3.0f);
    hkpAgentTrack track;
    hkpAgentEntry* e = createAgent(track, a, b);
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    // The first step finds no stored plane and asks the agent for one. At distance 1.0 with no
    // motion the entry is skipped, and its time becomes the end of this step.
    hkpAgentTrack::processAgent(e, m_input, output);
    hkpProcessCollisionInput next = m_input;
    // The new step starts with the very value that ended the last one. Reuse of the plane depends
    // on the two times being equal, so a start worked out separately could miss by a rounding
    // error.
    next.m_stepInfo = hkpStepInfo(m_step.m_endTime, m_step.m_endTime + m_step.m_deltaTime);
    hkpAgentTrack::processAgent(e, next, output);
    EXPECT_EQ(m_log.m_numSepNormal, 1); // tim equalled the step start
    // The agent has never run and the point count is untouched, so neither skip has any points to
    // clean up.
    EXPECT_EQ(m_log.m_numCleanup, 0);
    EXPECT_EQ(e->m_tim, next.m_stepInfo.m_endTime);
    destroyTrack(track);
}

// Without continuous processing the plane cannot be trusted: the entry runs every step with the plane's
// distance -3.40282e38 as its distance at the step end, and no plane is computed.
TEST_F(TrackTest, WithoutContinuousProcessingAPlaneEntryRunsEveryStep)
{
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(1);
    // A distance of 5 is far beyond the tolerance of 0.1, so the entry would be skipped in each
    // step if the plane were consulted.
    m_log.m_planeDistance = 5.0f;
    hkpTestBody& a = addBody(m_box);
    hkpTestBody& b = addBody(m_box, 3.0f);
    hkpAgentTrack track;
    hkpAgentEntry* e = createAgent(track, a, b);
    hkpProcessCollisionOutput output(&hkpTestConstraintOwner());
    // The steps follow one another without a gap, so a stored plane would have its best chance of
    // being reused; three runs of the agent show that none is.
    for (int step = 0; step < 3; ++step)
    {
        hkpProcessCollisionInput input = m_input;
        input.m_stepInfo = hkpStepInfo(step * m_step.m_deltaTime, (step + 1) * m_step.m_deltaTime);
        hkpAgentTrack::processAgent(e, input, output);
    }
    EXPECT_EQ(m_log.m_numProcessed, 3);
    EXPECT_EQ(m_log.m_numSepNormal, 0);
    ASSERT_EQ(m_log.m_distancesAtStepEnd.size(), 3u);
    EXPECT_EQ(m_log.m_distancesAtStepEnd[0], -HK_REAL_MAX);
    EXPECT_LT(m_log.m_distancesAtStepEnd[1], -1e38f);
    destroyTrack(track);
}

TEST_F(TrackTest, FindAgentAnswersNullForCollidablesThatShareNoEntry)
{
    hkpTestBody& a = addBody(m_sphere);
    hkpTestBody& b = addBody(m_sphere, 1.0f);
    hkpTestBody& c = addBody(m_sphere, 2.0f);
    hkpAgentTrack track;
    createAgent(track, a, b);
    createAgent(track, a, c);
    // b and c both have a link, but only to a. The search has to compare the partner and may not
    // settle for a collidable that has entries.
    EXPECT_EQ(hkpAgentTrack::findAgent(b.m_collidable, c.m_collidable), nullptr);
    EXPECT_NE(hkpAgentTrack::findAgent(c.m_collidable, a.m_collidable), nullptr);
    destroyTrack(track);
}

TEST_F(TrackTest, StatisticsReportEverySectorAndEveryEntrysManager)
{
    // Adds up what is reported under each name, so the tests can check totals without depending on
    // the order of the calls. Child objects carry no sizes and are only counted.
    struct Collector : hkStatisticsCollector
    {
        void beginObject(const char*, int, const void*) override {}
        void addChunk(const char* name, int, const void*, int used, int allocated) override
        {
            chunks[name] += 1;
            usedBytes[name] += used;
            allocatedBytes[name] += allocated;
        }
        void addChildObject(const char* name, const hkClass*, const void*) override { chunks[name] += 1; }
        void endObject() override {}
        std::map<std::string, int> chunks, usedBytes, allocatedBytes;
    };
    for (int i = 0; i < 6; ++i) addBody(m_sphere, hkReal(i));
    hkpAgentTrack track;
    // Each body is paired with its neighbour, so 6 bodies give 5 entries. Four fill the first
    // sector and the fifth takes 128 bytes of the second, hence 512 + 128 used out of 2 * 512
    // allocated.
    for (int i = 0; i < 5; ++i) createAgent(track, *m_bodies[i], *m_bodies[i + 1]);
    Collector content;
    hkpAgentTrack::calcContentStatistics(track, m_input, &content);
    EXPECT_EQ(content.chunks["Sector"], 2);
    EXPECT_EQ(content.usedBytes["Sector"], 512 + 128);
    EXPECT_EQ(content.allocatedBytes["Sector"], 1024);
    EXPECT_EQ(content.chunks["ContactMgr"], 5);
    Collector sectors;
    hkpAgentTrack::calcSectorStatistics(track, &sectors);
    EXPECT_EQ(sectors.chunks["Sectors"], 1);
    EXPECT_EQ(sectors.usedBytes["Sectors"], 2 * int(sizeof(void*))); // pointer-sized slots
    // The managers are reported by this call as well, one per entry, not just by the content
    // statistics.
    EXPECT_EQ(sectors.chunks["ContactMgr"], 5);
    destroyTrack(track);
}

// The validity walk steps through every entry by its size: it counts the entries of tracks of 0 to 9
// entries (a partly filled last sector included), and a size that is 0 or that does not end a sector's
// used bytes exactly stops the walk with -1.
TEST_F(TrackTest, TheValidityWalkCountsEntriesAndStopsOnBadSizes)
{
    for (int i = 0; i < 10; ++i) addBody(m_sphere, hkReal(i));
    hkpAgentTrack track;
    EXPECT_EQ(hkpAgentTrack::checkValidity(track), 0);
    for (int n = 1; n <= 9; ++n)
    {
        // Body 0 is the partner in every pair, so its list of links grows to 9 while the track
        // grows to three sectors holding 4, 4 and 1 entries.
        createAgent(track, *m_bodies[0], *m_bodies[size_t(n)]);
        EXPECT_EQ(hkpAgentTrack::checkValidity(track), track.getNumEntries());
        EXPECT_EQ(track.getNumEntries(), n);
    }
    // A size of 0 would keep the walk on the same entry forever. 64 and 192 are both half an entry
    // off the 128-byte grid, so the walk's next step lands in the middle of an entry.
    for (const int badSize : {0, 64, 192})
    {
        SCOPED_TRACE(badSize);
        // The first entry of the middle sector: that sector is full, so the walk must notice the
        // bad size before it reaches the partly filled last one.
        hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(track.m_sectors[1]->m_data);
        entry->m_entrySize = hkUint8(badSize);
        EXPECT_EQ(hkpAgentTrack::checkValidity(track), -1);
        // Put back before the next round so that each size is tested alone, and so that the track
        // is sound again when it is counted and destroyed below.
        entry->m_entrySize = hkUint8(hkpAgentEntry::ENTRY_SIZE);
    }
    EXPECT_EQ(hkpAgentTrack::checkValidity(track), 9);
    destroyTrack(track);
}

namespace
{
// Builds a rigid transform from a rotation by angle, in radians, about a unit axis and a position.
hkTransform pose(const hkVector4& axis, hkReal angle, const hkVector4& position)
{
    hkTransform t;
    t.set(hkQuaternion(axis, angle), position);
    return t;
}
} // namespace

// The input with both bodies moved to the step start: each body's transform is its sweep at the start
// time, aTb is taken from them, the rest comes from the given input, roots stay whole collidables (their
// collidable fields copied) and children keep their parent; the bodies given are not touched.
TEST_F(TrackTest, TheStepStartInputMovesBothBodiesToTheStart)
{
    hkpTestBody& a = addBody(m_box, 0.0f);
    hkpTestBody& b = addBody(m_box, 3.0f);
    // The step starts at 1 and not at 0, so a time left at zero would not pass for the step start
    // by chance.
    m_input.m_stepInfo = hkpStepInfo(1.0f, 1.0f + 1.0f / 60.0f);
    // Both bodies turn as well as move, about different axes: a by 0.6 about z, b from 0.2 to -0.4
    // about x. A result that took only the positions, or mixed up the two bodies, would therefore
    // differ.
    a.setSweep(pose(hkVector4(0, 0, 1, 0), 0.0f, hkVector4(-1, 0, 0, 0)),
               pose(hkVector4(0, 0, 1, 0), 0.6f, hkVector4(0, 0, 0, 0)), 1.0f, 1.0f / 60.0f);
    b.setSweep(pose(hkVector4(1, 0, 0, 0), 0.2f, hkVector4(3, 1, 0, 0)),
               pose(hkVector4(1, 0, 0, 0), -0.4f, hkVector4(3, 0, 0, 0)), 1.0f, 1.0f / 60.0f);
    // B is a child with a parent, a shape and key 7 of its own, while A is a root collidable; the
    // two kinds are rebuilt differently.
    const hkpCdBody child(&b.m_collidable, m_sphere, 7);

    hkpAgent3Input in;
    hkpRecordingContactMgr mgr;
    hkpAgent3Util::initInput(in, a.m_collidable, child, m_input, &mgr);
    in.m_motionBound.set(0.1f, 0.2f, 0.3f, 0.4f);
    // Saved before the start input is built, to show afterwards that building it left the given
    // body at its end pose.
    const hkTransform endA = a.getTransform();
    const hkpAgent3StepStartInput atStart(in);
    const hkpAgent3Input& moved = atStart.getInput();

    hkTransform startA, startB;
    // The expected poses come from the same sweep evaluation at time 1, which is why the
    // comparisons can use a tolerance of 0.
    a.m_motion.getSweptTransform().calcTransformAtTime(1.0f, startA);
    b.m_motion.getSweptTransform().calcTransformAtTime(1.0f, startB);
    EXPECT_TRUE(moved.m_bodyA->getTransform().isApproximatelyEqual(startA, 0.0f));
    EXPECT_TRUE(moved.m_bodyB->getTransform().isApproximatelyEqual(startB, 0.0f));
    // Guards the test itself: if the start and end poses were equal, the checks above would pass
    // even when nothing had been moved.
    EXPECT_FALSE(startA.isApproximatelyEqual(endA, 1e-3f)) << "the sweep moves the body";
    EXPECT_TRUE(a.getTransform().isApproximatelyEqual(endA, 0.0f)) << "the given body stays";
    hkTransform aTb;
    // The relative transform is inverse(startA) * startB and has to be worked out from the moved
    // poses; the one in the given input belongs to the end poses.
    aTb.setMulInverseMul(startA, startB);
    EXPECT_TRUE(moved.m_aTb.isApproximatelyEqual(aTb, 0.0f));
    EXPECT_TRUE(moved.m_motionBound.equals4(in.m_motionBound, 0.0f));
    EXPECT_EQ(moved.m_input, &m_input);
    EXPECT_EQ(moved.m_contactMgr, &mgr);
    EXPECT_EQ(moved.m_bodyA->getParent(), nullptr);
    a.m_collidable.m_allowedPenetrationDepth = 0.25f;
    // The collidable's fields are copied when the input is built, so a depth changed afterwards
    // needs a second input to show up. The cast below relies on the moved A being a whole
    // collidable and not just a plain body.
    const hkpAgent3StepStartInput again(in);
    EXPECT_EQ(static_cast<const hkpCollidable*>(again.getInput().m_bodyA)->m_allowedPenetrationDepth, 0.25f);
    EXPECT_EQ(moved.m_bodyB->getParent(), &b.m_collidable);
    EXPECT_EQ(moved.m_bodyB->getShapeKey(), 7u);
    EXPECT_EQ(moved.m_bodyB->getShape(), m_sphere);
}

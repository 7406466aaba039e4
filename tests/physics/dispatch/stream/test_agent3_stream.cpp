#include "tests/physics/dispatch/stream/hkpStreamTestUtil.h"
#include "tests/support/physics/collide/hkpTestRandom.h"

#include <algorithm>
#include <map>

namespace
{
struct VaryingSizes : StreamTest
{
    int m_type = 0;
    VaryingSizes()
    {
        hkpTestAgent3::Config config;
        config.m_minDataSize = int(sizeof(hkpTestAgent3::Data));
        config.m_maxDataSize = hkpAgent3::MAX_STREAM_ENTRY_SIZE - hkpAgent3StreamEntry::HEADER_SIZE;
        hkpTestAgent3::setConfig(config);
        m_type =
            m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(config), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
    }
};
} // namespace

TEST_F(VaryingSizes, SeededHitListsKeepChildrenExactlyForTheHitKeysAndTheirDataAcrossSteps)
{
    EXPECT_EQ(hkpTestAgent3::makeFuncs(hkpTestAgent3::getConfig()).getMaxStreamEntrySize(), 240);
    hkpTestRandom random(2606);
    std::map<hkpShapeKey, hkUint32> serialOfKey;
    for (int step = 0; step < 300; ++step)
    {
        // Mostly small changes, now and then a very different set.
        std::vector<hkpShapeKey> keys;
        const int density = step % 25 == 0 ? random.rangeInt(0, 100) : 40;
        for (hkpShapeKey k = 0; k < 64; ++k)
            if (random.rangeInt(0, 100) < density || (serialOfKey.count(k) && random.rangeInt(0, 100) < 85))
                keys.push_back(k);
        process(keys);

        std::map<hkpShapeKey, hkUint32> now;
        for (hkpAgent3StreamEntry* e : entries())
        {
            if (e->m_command == hkpAgent3StreamEntry::COMMAND_END) continue;
            ASSERT_EQ(e->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3);
            EXPECT_EQ(e->m_keyA, HK_INVALID_SHAPE_KEY);
            const hkpTestAgent3::Data* d = hkpTestAgent3::dataOf(e->getAgentData());
            EXPECT_EQ(d->m_keyB, e->m_keyB);
            EXPECT_EQ(e->m_entrySize, (16 + d->m_dataSize + 15) & ~15);
            EXPECT_FALSE(now.count(e->m_keyB)) << "two children for one key";
            now[e->m_keyB] = d->m_serial;
        }
        std::vector<hkpShapeKey> children;
        for (auto& kv : now) children.push_back(kv.first);
        ASSERT_EQ(children, keys) << "step " << step;
        for (auto& kv : now)
        {
            if (serialOfKey.count(kv.first))
            {
                EXPECT_EQ(serialOfKey[kv.first], kv.second) << "a kept child was recreated";
            }
        }
        serialOfKey = now;
        ASSERT_TRUE(m_log.m_errors.empty()) << m_log.m_errors[0] << " at step " << step;
        EXPECT_EQ(m_log.m_numCreated - m_log.m_numDestroyed, int(now.size()));
        EXPECT_EQ(int(m_log.m_live.size()), int(now.size()));
    }
    // Each child ran once per step it was hit.
    for (auto& kv : m_log.m_live) EXPECT_GE(kv.second.m_processCount, 1);
    std::vector<hkUint32> destroyed = m_log.m_destroyedSerials;
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_TRUE(std::adjacent_find(destroyed.begin(), destroyed.end()) == destroyed.end());
}

// A run of new children of the largest size: each sector takes two (480 of its 496 bytes), never three.
TEST_F(VaryingSizes, NewChildrenOfTheLargestSizeNeverOverflowASector)
{
    hkpTestAgent3::Config config = hkpTestAgent3::getConfig();
    config.m_minDataSize = config.m_maxDataSize;
    hkpTestAgent3::setConfig(config);
    std::vector<hkpShapeKey> keys;
    for (hkpShapeKey k = 0; k < 9; ++k) keys.push_back(k);
    process(keys);
    EXPECT_EQ(int(entries().size()), 10);
    EXPECT_EQ(m_stream.m_sectors.getSize(), 5);
    for (hkpAgent3Stream::Sector* s : m_stream.m_sectors) EXPECT_LE(s->m_bytesUsed, 496u);
    // A small new child after a large kept one.
    config.m_minDataSize = config.m_maxDataSize = 32;
    hkpTestAgent3::setConfig(config);
    keys.push_back(30);
    process(keys);
    for (hkpAgent3Stream::Sector* s : m_stream.m_sectors) EXPECT_LE(s->m_bytesUsed, 496u);
    EXPECT_EQ(int(entries().size()), 11);
}

TEST_F(VaryingSizes, AnEmptyListDestroysEveryChildWhileNoListKeepsAndRunsThem)
{
    process({1, 5, 9});
    EXPECT_EQ(m_log.m_numProcessed, 3);
    m_output.reset();
    hkpAgent3Stream::process(m_stream, m_context, nullptr, m_output);
    EXPECT_EQ(m_log.m_numProcessed, 6);
    EXPECT_EQ(int(m_log.m_live.size()), 3);
    process({});
    EXPECT_EQ(m_log.m_numDestroyed, 3);
    EXPECT_TRUE(m_log.m_live.empty());
    std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(m_stream.m_sectors.getSize(), 1);
    EXPECT_EQ(m_stream.m_sectors[0]->m_bytesUsed, 16u);
    EXPECT_EQ(hkpAgent3Stream::findEntry(m_stream, HK_INVALID_SHAPE_KEY, 1, nullptr), nullptr);
}

TEST_F(VaryingSizes, RepeatedKeysInAHitListMakeOneChild)
{
    process({2, 2, 3, 3, 3});
    EXPECT_EQ(int(entries().size()), 3);
    EXPECT_EQ(m_log.m_numCreated, 2);
}

TEST_F(VaryingSizes, FindEntryReturnsTheChildWithBothKeys)
{
    EXPECT_EQ(hkpAgent3Stream::findEntry(m_stream, HK_INVALID_SHAPE_KEY, HK_INVALID_SHAPE_KEY, nullptr),
              nullptr);
    process({4, 7});
    void* data = nullptr;
    hkpAgent3StreamEntry* e = hkpAgent3Stream::findEntry(m_stream, HK_INVALID_SHAPE_KEY, 7, &data);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(data, e->getAgentData());
    EXPECT_EQ(hkpTestAgent3::dataOf(data)->m_keyB, 7u);
    EXPECT_EQ(hkpAgent3Stream::findEntry(m_stream, 0, 7, nullptr), nullptr);
}

TEST_F(StreamTest, TheFilterLeavesAPlaceholderWhileTheKeyStaysHitAndAFilterChangeLetsItIn)
{
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()), HK_SHAPE_SPHERE,
                                 HK_SHAPE_SPHERE);
    KeyFilter filter;
    filter.m_disabled = {3};
    m_input.m_filter = &filter;
    process({1, 3, 5});
    std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]->m_command, hkpAgent3StreamEntry::COMMAND_FILLER);
    EXPECT_EQ(all[1]->m_entrySize, 16);
    EXPECT_EQ(all[1]->m_keyA, HK_INVALID_SHAPE_KEY);
    EXPECT_EQ(all[1]->m_keyB, 3u);
    EXPECT_EQ(m_log.m_numCreated, 2);
    EXPECT_EQ(filter.m_numAsked, 3);

    process({1, 3, 5});
    EXPECT_EQ(m_log.m_numCreated, 2); // the placeholder is carried, not asked again
    EXPECT_EQ(filter.m_numAsked, 3);

    // The filter now disables 5 and enables 3: 5 is destroyed, 3's placeholder dropped, 1 updated.
    filter.m_disabled = {5};
    hkpAgent3Stream::updateShapeCollectionFilter(m_stream, m_context, hkpTestConstraintOwner());
    all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->m_keyB, 1u);
    EXPECT_EQ(m_log.m_numDestroyed, 1);
    EXPECT_EQ(m_log.m_numUpdateFilter, 1);
    process({1, 3, 5});
    EXPECT_EQ(m_log.m_numCreated, 3); // 3 created now, 5 a placeholder again
    all = entries();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3);
    EXPECT_EQ(all[2]->m_command, hkpAgent3StreamEntry::COMMAND_FILLER);
}

TEST_F(StreamTest, AMirroredChildSeesTheBodiesExchanged)
{
    // Registered for (SPHERE, BOX): a box against sphere children reaches the mirrored twin.
    const int type = m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()),
                                                  HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    hkpTestAgent3::Config plane;
    plane.m_withPlane = true;
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_CAPSULE, HK_SHAPE_BOX);
    setBodyA(m_box);
    process({2});
    std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3_FLIPPED);
    EXPECT_EQ(all[0]->m_agentType, type - 1);
    ASSERT_EQ(m_log.m_live.size(), 1u);
    EXPECT_TRUE(m_log.m_live.begin()->second.m_flipped);
    EXPECT_EQ(hkpTestAgent3::dataOf(all[0]->getAgentData())->m_keyA, 2u); // the child arrives as body A

    // A mirrored family with a plane gets command 5, its plane at byte 16 and data at byte 32.
    hkpSphereShape capsule(0.3f);
    capsule.m_type = HK_SHAPE_CAPSULE;
    m_collection.m_children[6] = &capsule;
    process({2, 6});
    all = entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE_FLIPPED);
    EXPECT_EQ(static_cast<char*>(all[1]->getAgentData()) - reinterpret_cast<char*>(all[1]), 32);
    EXPECT_EQ(m_log.m_numSepNormal, 1);
    EXPECT_EQ(all[1]->m_tim, m_input.m_stepInfo.m_endTime);
}

// A mirrored child sees the pair from the child's side: the motion bound it tests its plane with is the
// parent body's motion relative to the child, the negated bound of the parent pair.
TEST_F(StreamTest, AMirroredChildTestsItsPlaneWithTheNegatedMotion)
{
    hkpTestAgent3::Config plane;
    plane.m_withPlane = true;
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_BOX, HK_SHAPE_SPHERE);
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_CAPSULE, HK_SHAPE_BOX);
    hkpSphereShape capsule(0.3f);
    capsule.m_type = HK_SHAPE_CAPSULE;
    m_collection.m_children[6] = &capsule;
    setBodyA(m_box);
    // The box moves 5 cm along +x over the step; the children stand still.
    m_parent.m_motionBound.set(-0.05f, 0.0f, 0.0f, 0.0f);
    m_log.m_planeDistance = 0.08f; // within the tolerance (0.1) of each child at the step's start
    process({2, 6});
    const std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE);
    EXPECT_EQ(all[1]->m_command, hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE_FLIPPED);
    // Both planes face +x from their pair's B: the box recedes from the sphere child's plane (13 cm at the
    // step's end: skipped) and closes on the capsule child's (3 cm: run).
    EXPECT_EQ(m_log.m_numSepNormal, 2);
    ASSERT_EQ(m_log.m_distancesAtStepEnd.size(), 1u);
    EXPECT_NEAR(m_log.m_distancesAtStepEnd[0], 0.03f, 1e-6f);
    EXPECT_EQ(hkpTestAgent3::dataOf(all[1]->getAgentData())->m_keyA, 6u);
    EXPECT_EQ(m_log.m_live[hkpTestAgent3::dataOf(all[1]->getAgentData())->m_serial].m_processCount, 1);
}

TEST_F(StreamTest, APlaneChildKeepsItsPlaneAcrossStepsAndWarpAndInvalidateReachEveryChild)
{
    hkpTestAgent3::Config plane;
    plane.m_withPlane = true;
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
    m_log.m_planeDistance = 3.0f;
    process({0, 1});
    EXPECT_EQ(m_log.m_numSepNormal, 2);
    EXPECT_EQ(m_log.m_numProcessed, 0); // far apart: skipped
    m_input.m_stepInfo = hkpStepInfo(1.0f / 60.0f, 2.0f / 60.0f);
    process({0, 1});
    EXPECT_EQ(m_log.m_numSepNormal, 2); // the planes were valid at the new step's start
    hkpAgent3Stream::warpTime(m_stream, 2.0f / 60.0f, 0.0f, m_input);
    hkpAgent3StreamEntry* e = hkpAgent3Stream::findEntry(m_stream, HK_INVALID_SHAPE_KEY, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_tim, 0.0f);
    EXPECT_EQ(m_log.m_numWarpTime, 2);
    hkpAgent3Stream::invalidateTim(m_stream, m_input);
    EXPECT_EQ(e->m_tim, -1.0f);
    EXPECT_EQ(e->getSeparatingPlane()(3), 0.0f);
    EXPECT_EQ(m_log.m_numInvalidateTim, 2);
}

// The same plane family registered for (SPHERE, BOX) and (BOX, CAPSULE): under a box parent a capsule
// child runs as it is, a sphere child runs mirrored, seeing the pair from the child's side. The family's
// plane is +x at 0.5, the parent's motion moves B by -0.4 along x relative to A, and the turn bound is 0.05:
// from the child's side B moves +0.4 relative to A, 0.45 closer along the plane, and the pair runs; as it
// is, it moves 0.35 away and is skipped (0.85 is beyond the tolerance of 0.1).
TEST_F(StreamTest, AMirroredPlaneChildMeasuresThePairsMotionFromItsOwnSide)
{
    hkpTestAgent3::Config plane;
    plane.m_withPlane = true;
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_SPHERE, HK_SHAPE_BOX);
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_BOX, HK_SHAPE_CAPSULE);
    hkpSphereShape capsule(0.3f);
    capsule.m_type = HK_SHAPE_CAPSULE;
    m_collection.m_children[1] = &capsule;
    m_log.m_planeDistance = 0.5f;
    setBodyA(m_box);
    m_parent.m_motionBound.set(-0.4f, 0.0f, 0.0f, 0.05f);
    struct Case
    {
        hkpShapeKey m_key;
        int m_command;
        bool m_runs;
        hkReal m_distanceAtStepEnd;
    };
    const Case cases[] = {{0, hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE_FLIPPED, true, 0.05f},
                          {1, hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE, false, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_key);
        m_log.m_distancesAtStepEnd.clear();
        const int processed = m_log.m_numProcessed;
        process({c.m_key});
        const std::vector<hkpAgent3StreamEntry*> all = entries();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0]->m_command, c.m_command);
        EXPECT_EQ(m_log.m_numProcessed - processed, c.m_runs ? 1 : 0);
        if (!c.m_runs) continue;
        ASSERT_EQ(m_log.m_distancesAtStepEnd.size(), 1u);
        EXPECT_NEAR(m_log.m_distancesAtStepEnd[0], c.m_distanceAtStepEnd, 1e-5f);
    }
}

TEST_F(StreamTest, ClassicChildrenRunThroughTheBridge)
{
    // Nothing registered for sphere pairs: the bridge with the null agent, a 32-byte entry.
    process({0, 1});
    std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->m_command, hkpAgent3StreamEntry::COMMAND_CLASSIC_AGENT);
    EXPECT_EQ(all[0]->m_entrySize, 32);
    EXPECT_EQ(hkpClassicAgentBridge::getAgent(all[0]->getAgentData()), hkpNullAgent::getNullAgent());
    process({1});
    EXPECT_EQ(int(entries().size()), 2);
}

TEST_F(StreamTest, AnUninitialisedStreamReadsAsEmpty)
{
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()), HK_SHAPE_SPHERE,
                                 HK_SHAPE_SPHERE);
    hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
    EXPECT_TRUE(m_stream.m_sectors.isEmpty());
    process({3});
    EXPECT_EQ(int(entries().size()), 2);
    EXPECT_EQ(m_log.m_numCreated, 1);
}

TEST_F(StreamTest, CollectionPairsAreKeyedOnBothSides)
{
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(hkpTestAgent3::Config()), HK_SHAPE_SPHERE,
                                 HK_SHAPE_SPHERE);
    TestCollection collectionA;
    collectionA.m_children = {m_sphere, m_sphere, m_sphere};
    m_context.m_containerA = &collectionA;
    std::vector<hkpShapeKeyPair> pairs = {
        {0, 5}, {1, 2}, {1, 3}, {HK_INVALID_SHAPE_KEY, HK_INVALID_SHAPE_KEY}};
    hkpAgent3Stream::processCollectionPairs(m_stream, m_context, pairs.data(), m_output);
    std::vector<hkpAgent3StreamEntry*> all = entries();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->m_keyA, 0u);
    EXPECT_EQ(all[2]->m_keyA, 1u);
    EXPECT_EQ(all[2]->m_keyB, 3u);
    EXPECT_EQ(hkpTestAgent3::dataOf(all[1]->getAgentData())->m_keyA, 1u);
    pairs = {{1, 3}, {2, 0}, {HK_INVALID_SHAPE_KEY, HK_INVALID_SHAPE_KEY}};
    hkpAgent3Stream::processCollectionPairs(m_stream, m_context, pairs.data(), m_output);
    all = entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->m_keyA, 2u);
    EXPECT_EQ(m_log.m_numDestroyed, 2);
    EXPECT_EQ(m_log.m_live.size(), 2u);
}

// Hit lists, filter changes and two families (one mirrored with a plane) mixed at random: the stream stays
// sorted with one entry per hit key, children only where the filter allows, placeholders only where not.
TEST_F(StreamTest, SeededHitListsFilterChangesAndMixedFamiliesKeepTheStreamSound)
{
    hkpTestAgent3::Config plain;
    plain.m_maxDataSize = 96;
    hkpTestAgent3::setConfig(plain);
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plain), HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
    hkpTestAgent3::Config plane = plain;
    plane.m_withPlane = true;
    m_dispatcher->registerAgent3(hkpTestAgent3::makeFuncs(plane), HK_SHAPE_CAPSULE, HK_SHAPE_SPHERE);
    hkpSphereShape capsule(0.3f);
    capsule.m_type = HK_SHAPE_CAPSULE;
    for (size_t k = 0; k < m_collection.m_children.size(); k += 3) m_collection.m_children[k] = &capsule;
    KeyFilter filter;
    m_input.m_filter = &filter;
    m_log.m_planeDistance = 0.0f; // plane children run

    hkpTestRandom random(77);
    std::vector<hkpShapeKey> keys;
    for (int step = 0; step < 400; ++step)
    {
        SCOPED_TRACE(step);
        if (step % 7 == 3)
        {
            filter.m_disabled.clear();
            for (hkpShapeKey k = 0; k < 64; ++k)
                if (random.rangeInt(0, 100) < 20) filter.m_disabled.insert(k);
            hkpAgent3Stream::updateShapeCollectionFilter(m_stream, m_context, hkpTestConstraintOwner());
            for (hkpAgent3StreamEntry* e : entries())
            {
                if (e->m_command == hkpAgent3StreamEntry::COMMAND_END) continue;
                const bool disabled = filter.m_disabled.count(e->m_keyB) != 0;
                EXPECT_EQ(e->m_command == hkpAgent3StreamEntry::COMMAND_FILLER, disabled) << e->m_keyB;
            }
        }
        else
        {
            keys.clear();
            for (hkpShapeKey k = 0; k < 64; ++k)
                if (random.rangeInt(0, 100) < 45) keys.push_back(k);
            m_input.m_stepInfo = hkpStepInfo(step / 60.0f, (step + 1) / 60.0f);
            process(keys);
            std::vector<hkpShapeKey> seen;
            for (hkpAgent3StreamEntry* e : entries())
            {
                if (e->m_command == hkpAgent3StreamEntry::COMMAND_END) continue;
                seen.push_back(e->m_keyB);
                if (e->m_command == hkpAgent3StreamEntry::COMMAND_FILLER) continue;
                const bool isCapsule = e->m_keyB % 3 == 0;
                EXPECT_EQ(e->m_command, isCapsule ? hkpAgent3StreamEntry::COMMAND_AGENT3_WITH_PLANE_FLIPPED
                                                  : hkpAgent3StreamEntry::COMMAND_AGENT3);
            }
            ASSERT_EQ(seen, keys);
        }
        int children = 0;
        for (hkpAgent3StreamEntry* e : entries()) children += e->hasAgent();
        ASSERT_EQ(int(m_log.m_live.size()), children);
        ASSERT_TRUE(m_log.m_errors.empty()) << m_log.m_errors[0];
    }
    EXPECT_GT(m_log.m_numDestroyed, 0);
    EXPECT_GT(m_log.m_numSepNormal, 0);
}

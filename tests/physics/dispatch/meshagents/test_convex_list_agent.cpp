// The classic convex-list agent on a list of two boxes with a narrow gap between them: apart, or resting on
// a face of one piece, it stays on the hull; a point on the hull's face over the gap, or a first step deep
// inside, switches to the pieces in the same call with no hull point left; the hull is tested again on the
// 27th step of stream mode; the create functions follow the convex-list filter (an undefined answer gives the
// null agent); the statics test the hull before the pieces.
#include <map>
#include <typeinfo>

#include "hkMeshAgentTestUtil.h"
#include "physics/collide/filter/hkpConvexListFilter.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/dispatch/agents/hkpConvexListAgent.h"
#include "physics/dispatch/agents/hkpShapeCollectionAgent.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "tests/support/physics/collide/hkpTestCollections.h"
#include "tests/support/physics/dispatch/hkpTestStatistics.h"

namespace
{
class AnswerFilter : public hkpConvexListFilter
{
public:
    int getConvexListCollisionType(const hkpCdBody& list, const hkpCdBody&,
                                   const hkpCollisionInput&) const override
    {
        return list.getShape() == m_secondList ? m_secondAnswer : m_answer;
    }
    int m_answer = 0;
    const hkpShape* m_secondList = nullptr;
    int m_secondAnswer = 0;
};

struct ClassicConvexListTest : MeshAgentTest
{
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpConvexTranslateShape* m_left = new hkpConvexTranslateShape(m_box, hkVector4(-0.6f, 0.0f, 0.0f));
    hkpConvexTranslateShape* m_right = new hkpConvexTranslateShape(m_box, hkVector4(0.6f, 0.0f, 0.0f));
    hkpTestConvexList m_list{{m_left, m_right}};
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);
    hkpConvexListAgent* m_agent = nullptr;

    ClassicConvexListTest()
    {
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_CONVEX_TRANSLATE, HK_SHAPE_CONVEX);
        hkpPredGskAgent3::registerAgent3(*m_dispatcher); // again, for the alternate just added
        hkpPredGskfAgent::registerAgent(m_dispatcher);
        hkpShapeCollectionAgent::registerAgent(m_dispatcher);
        hkpConvexListAgent::registerAgent(m_dispatcher);
        m_bodyB.reset(new hkpTestBody(&m_list));
    }
    ~ClassicConvexListTest() override
    {
        if (m_agent) m_agent->cleanup(hkpTestConstraintOwner());
        m_sphere->removeReference();
        m_left->removeReference();
        m_right->removeReference();
        m_box->removeReference();
    }
    void place(float x, float z)
    {
        if (!m_bodyA)
            setBodyA(m_sphere, hkTestTranslation(x, 0.0f, z));
        else
            moveBodyA(hkTestTranslation(x, 0.0f, z));
        // A body moved by hand, as a warp: the agent forgets its separating plane.
        if (m_agent) m_agent->invalidateTim(m_input);
    }
    void step()
    {
        if (!m_agent)
        {
            hkpCollisionAgent* agent = m_dispatcher->getNewCollisionAgent(
                m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, &m_mgr);
            ASSERT_EQ(typeid(*agent), typeid(hkpConvexListAgent));
            m_agent = static_cast<hkpConvexListAgent*>(agent);
        }
        m_output.reset();
        m_agent->processCollision(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, m_output);
    }
    // Every live point came with a piece's body, and the output holds exactly the live points.
    void expectOnlyPiecePoints()
    {
        for (hkpContactPointId id : m_mgr.getLiveIds())
            EXPECT_NE(HK_INVALID_SHAPE_KEY, m_mgr.m_keyB[id]) << id;
        EXPECT_EQ(m_mgr.getNumLive(), m_output.getNumContactPoints());
    }
};
} // namespace

TEST_F(ClassicConvexListTest, SeparatedOrTouchingOnePieceStaysOnTheHull)
{
    for (int i = 0; i < 40; ++i)
    {
        // Sideways onto the right piece's outer face (which is the hull's too), then resting on it.
        place(std::max(1.62f, 5.0f - 0.1f * float(i)), 0.0f);
        step();
        EXPECT_TRUE(m_agent->isHullMode()) << i;
        EXPECT_TRUE(m_agent->getStream().m_sectors.isEmpty()) << i;
    }
    EXPECT_GE(m_output.getNumContactPoints(), 1);
    expectOnlyPiecePoints();
    for (hkpContactPointId id : m_mgr.getLiveIds()) EXPECT_EQ(1u, m_mgr.m_keyB[id]);
}

TEST_F(ClassicConvexListTest, SpanningPointOrDeepPenetrationSwitchesInTheSameCall)
{
    struct Case
    {
        const char* name;
        float x, z;
    };
    const Case cases[] = {{"resting over the gap", 0.0f, 1.02f}, {"deep in the right piece", 0.6f, 0.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_bodyA.reset();
        place(c.x, c.z);
        step();
        EXPECT_FALSE(m_agent->isHullMode());
        EXPECT_GE(m_output.getNumContactPoints(), 1);
        expectOnlyPiecePoints();
        m_agent->cleanup(hkpTestConstraintOwner());
        m_agent = nullptr;
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
}

TEST_F(ClassicConvexListTest, OnlyTheFirstStepSwitchesOnDepth)
{
    // 0.15 deep in the right piece's outer face, more than twice the allowed 0.05: a first step switches,
    // a later step keeps the hull.
    place(1.45f, 0.0f);
    step();
    EXPECT_FALSE(m_agent->isHullMode());
    m_agent->cleanup(hkpTestConstraintOwner());
    m_agent = nullptr;

    place(1.62f, 0.0f);
    step();
    ASSERT_TRUE(m_agent->isHullMode());
    place(1.45f, 0.0f);
    step();
    EXPECT_TRUE(m_agent->isHullMode());
    EXPECT_GE(m_output.getNumContactPoints(), 1);
    expectOnlyPiecePoints();
}

// Continuous quality: a sphere flying into the right piece's outer face reports its time of impact with
// that piece on the hull; one flying down onto the face over the gap leaves the hull for the pieces, and no
// time of impact ever names the hull.
TEST_F(ClassicConvexListTest, FastApproachReportsTheTimeOfImpactWithAPiece)
{
    m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2);
    ASSERT_TRUE(m_input.m_collisionQualityInfo->m_useContinuous);
    const float dt = m_input.m_stepInfo.m_deltaTime;
    struct Case
    {
        const char* name;
        float start[2], end[2]; // x, z
        bool staysOnTheHull;
    };
    const Case cases[] = {{"into the outer face", {3.5f, 0.0f}, {0.9f, 0.0f}, true},
                          {"onto the gap", {0.0f, 3.5f}, {0.0f, 0.9f}, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A first step at rest far away, so that the depth rule of a first step plays no part.
        place(c.start[0], c.start[1]);
        m_input.m_stepInfo = hkpStepInfo(-dt, 0.0f);
        step();
        m_input.m_stepInfo = hkpStepInfo(0.0f, dt);
        m_mgr.m_toiKeyB.clear();
        m_bodyA->setSweep(hkTestTranslation(c.start[0], 0.0f, c.start[1]),
                          hkTestTranslation(c.end[0], 0.0f, c.end[1]), 0.0f, dt);
        step();
        EXPECT_EQ(c.staysOnTheHull, m_agent->isHullMode());
        for (hkpShapeKey key : m_mgr.m_toiKeyB) EXPECT_NE(HK_INVALID_SHAPE_KEY, key);
        if (c.staysOnTheHull)
        {
            ASSERT_EQ(1u, m_mgr.m_toiKeyB.size());
            EXPECT_EQ(1u, m_mgr.m_toiKeyB[0]);
            EXPECT_TRUE(m_output.m_toi.isValid());
        }
        m_agent->cleanup(hkpTestConstraintOwner());
        m_agent = nullptr;
        m_mgr.releaseAll();
    }
}

TEST_F(ClassicConvexListTest, HullIsTestedAgainOnTheTwentySeventhStepOfStreamMode)
{
    place(0.0f, 1.02f);
    step(); // stream step 1
    ASSERT_FALSE(m_agent->isHullMode());
    place(0.0f, 3.0f); // lifted clear of the hull: the pieces keep running until the re-test
    for (int streamStep = 2; streamStep <= hkpConvexListAgent::RETEST_PERIOD; ++streamStep)
    {
        step();
        EXPECT_EQ(streamStep == hkpConvexListAgent::RETEST_PERIOD, m_agent->isHullMode()) << streamStep;
    }
    EXPECT_EQ(0, m_mgr.getNumLive());
    EXPECT_TRUE(m_agent->getStream().m_sectors.isEmpty());
}

TEST_F(ClassicConvexListTest, CreationFollowsTheFilterAnswer)
{
    place(0.6f, 3.0f);
    hkpTestConvexList otherList{{m_left, m_right}};
    hkpTestBody listA(&otherList);
    AnswerFilter* filter = new AnswerFilter;
    m_input.m_convexListFilter = filter;
    typedef hkpSymmetricAgent<hkpConvexListAgent> MirroredList;
    typedef hkpSymmetricAgent<hkpShapeCollectionAgent> MirroredCollection;
    const hkpCdBody& sphere = m_bodyA->m_collidable;
    const hkpCdBody& list = m_bodyB->m_collidable;
    struct Case
    {
        const char* name;
        hkpCollisionAgentCreateFunc create;
        const hkpCdBody* a;
        const hkpCdBody* b;
        int answer, secondAnswer;
        bool withManager;
        const std::type_info* expected; // null: the shared null agent
    };
    const Case cases[] = {
        {"convex, list: as list", &hkpConvexListAgent::createAgent, &sphere, &list, 0, 0, true,
         &typeid(hkpConvexListAgent)},
        {"convex, list: as collection", &hkpConvexListAgent::createAgent, &sphere, &list, 1, 0, true,
         &typeid(MirroredCollection)},
        {"convex, list: as convex", &hkpConvexListAgent::createAgent, &sphere, &list, 2, 0, true,
         &typeid(hkpGskfAgent)},
        {"convex, list: undefined", &hkpConvexListAgent::createAgent, &sphere, &list, 7, 0, true, nullptr},
        {"convex, list: no manager", &hkpConvexListAgent::createAgent, &sphere, &list, 7, 0, false,
         &typeid(MirroredCollection)},
        {"list, convex: as list", &MirroredList::createAgent, &list, &sphere, 0, 0, true,
         &typeid(MirroredList)},
        {"list, convex: as collection", &MirroredList::createAgent, &list, &sphere, 1, 0, true,
         &typeid(hkpShapeCollectionAgent)},
        {"list, convex: as convex", &MirroredList::createAgent, &list, &sphere, 2, 0, true,
         &typeid(hkpGskfAgent)},
        {"list, convex: undefined", &MirroredList::createAgent, &list, &sphere, -1, 0, true, nullptr},
        {"list, convex: no manager", &MirroredList::createAgent, &list, &sphere, 0, 0, false,
         &typeid(hkpShapeCollectionAgent)},
        {"list, list: A as list", &hkpConvexListAgent::createListListAgent, &listA.m_collidable, &list, 0, 0,
         true, &typeid(MirroredList)},
        {"list, list: A as collection", &hkpConvexListAgent::createListListAgent, &listA.m_collidable, &list,
         1, 0, true, &typeid(hkpShapeCollectionAgent)},
        {"list, list: A convex, B as list", &hkpConvexListAgent::createListListAgent, &listA.m_collidable,
         &list, 2, 0, true, &typeid(hkpConvexListAgent)},
        {"list, list: A convex, B as collection", &hkpConvexListAgent::createListListAgent,
         &listA.m_collidable, &list, 2, 1, true, &typeid(MirroredCollection)},
        {"list, list: both convex", &hkpConvexListAgent::createListListAgent, &listA.m_collidable, &list, 2,
         2, true, &typeid(hkpGskfAgent)},
        {"list, list: A convex, B undefined", &hkpConvexListAgent::createListListAgent, &listA.m_collidable,
         &list, 2, 9, true, nullptr},
        {"list, list: undefined", &hkpConvexListAgent::createListListAgent, &listA.m_collidable, &list, 5, 0,
         true, nullptr},
        {"list, list: no manager", &hkpConvexListAgent::createListListAgent, &listA.m_collidable, &list, 5, 0,
         false, &typeid(hkpShapeCollectionAgent)},
    };
    for (const Case& c : cases)
    {
        filter->m_answer = c.answer;
        filter->m_secondList = &m_list;
        filter->m_secondAnswer = c.secondAnswer;
        if (c.a == &list) filter->m_secondList = nullptr; // one list only: it gets the first answer
        if (c.a == &sphere) filter->m_secondList = nullptr;
        hkpCollisionAgent* agent = c.create(*c.a, *c.b, m_input, c.withManager ? &m_mgr : nullptr);
        ASSERT_NE(nullptr, agent) << c.name;
        if (!c.expected)
            EXPECT_EQ(hkpNullAgent::getNullAgent(), agent) << c.name;
        else
            EXPECT_EQ(*c.expected, typeid(*agent)) << c.name;
        agent->cleanup(hkpTestConstraintOwner());
    }
    m_input.m_convexListFilter = nullptr;
    filter->removeReference();
}

TEST_F(ClassicConvexListTest, StaticsTestTheHullBeforeThePieces)
{
    // 0.05 above the right piece's top face.
    place(0.6f, 1.05f);
    hkpAllCdPointCollector hullOnly;
    hkpConvexListAgent::staticGetClosestPoints(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input,
                                               hullOnly);
    ASSERT_EQ(1, hullOnly.getNumHits());
    EXPECT_NEAR(0.05f, hullOnly.getHit(0).m_contact.getDistance(), 1e-4f);
    EXPECT_EQ(HK_INVALID_SHAPE_KEY, hullOnly.getHit(0).m_shapeKeyB);

    // Nearer than the threshold: the pieces answer, each with its key.
    hkpConvexListAgent::setHullDistanceThreshold(0.08f);
    hkpAllCdPointCollector pieces;
    hkpConvexListAgent::staticGetClosestPoints(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, pieces);
    hkpConvexListAgent::setHullDistanceThreshold(0.0f);
    ASSERT_EQ(1, pieces.getNumHits());
    EXPECT_EQ(1u, pieces.getHit(0).m_shapeKeyB);
    EXPECT_NEAR(0.05f, pieces.getHit(0).m_contact.getDistance(), 1e-4f);

    // Over the gap the hull is touched but no piece: no penetration; sunk into the right piece: its pair.
    hkpSphereShape* small = new hkpSphereShape(0.1f);
    hkpTestBody pebble(small, hkTestTranslation(0.0f, 0.0f, 0.58f));
    hkpFlagCdBodyPairCollector hullHit, overGap;
    hkpGskBaseAgent::staticGetPenetrations(pebble.m_collidable, m_bodyB->m_collidable, m_input, hullHit);
    EXPECT_TRUE(hullHit.hasHit());
    hkpConvexListAgent::staticGetPenetrations(pebble.m_collidable, m_bodyB->m_collidable, m_input, overGap);
    EXPECT_FALSE(overGap.hasHit());
    small->removeReference();
    place(0.6f, 0.9f);
    hkpFlagCdBodyPairCollector sunk;
    hkpConvexListAgent::staticGetPenetrations(m_bodyA->m_collidable, m_bodyB->m_collidable, m_input, sunk);
    EXPECT_TRUE(sunk.hasHit());

    // A cast down onto the right piece, and one down through the gap that misses both pieces.
    place(0.6f, 3.0f);
    hkpLinearCastCollisionInput cast;
    static_cast<hkpCollisionInput&>(cast) = m_input;
    cast.setPathAndTolerance(hkVector4(0.0f, 0.0f, -4.0f), 0.01f);
    hkpClosestCdPointCollector hit;
    hkpConvexListAgent::staticLinearCast(m_bodyA->m_collidable, m_bodyB->m_collidable, cast, hit, nullptr);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_NEAR((3.0f - 1.0f) / 4.0f, hit.getHit().m_contact.getDistance(), 2e-3f);
    EXPECT_EQ(1u, hit.getHit().m_shapeKeyB);
}

// Track statistics: nothing on the hull, the pieces' stream once they have agents of their own.
TEST_F(ClassicConvexListTest, TrackStatisticsAreThoseOfThePiecesStream)
{
    place(5.0f, 0.0f);
    step();
    ASSERT_TRUE(m_agent->isHullMode());
    hkpTestStatistics hull;
    m_agent->calcTrackStatistics(&hull);
    EXPECT_TRUE(hull.m_lines.empty());

    m_agent->cleanup(hkpTestConstraintOwner());
    m_agent = nullptr;
    m_bodyA.reset();
    place(0.0f, 1.02f); // over the gap: the pieces take over
    step();
    ASSERT_FALSE(m_agent->isHullMode());
    hkpTestStatistics pieces, own;
    m_agent->calcTrackStatistics(&pieces);
    hkpAgent3Stream::calcContentStatistics(const_cast<hkpAgent3Stream&>(m_agent->getStream()), m_input, &own);
    EXPECT_EQ(own.m_lines, pieces.m_lines);
    EXPECT_EQ(1, pieces.count("SectorPtrs"));
    EXPECT_EQ(m_agent->getStream().m_sectors.getSize(), pieces.count("Sector"));
}

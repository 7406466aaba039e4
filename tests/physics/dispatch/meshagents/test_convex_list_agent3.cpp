// The convex-list agent3 on a list of two boxes with a narrow gap between them: apart it never builds a
// stream; a point on the hull's face over the gap, or a deep penetration, switches to the pieces in the same
// call with no hull point left; in stream mode the hull is tested again on the 25th step.
#include "hkMeshAgentTestUtil.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/dispatch/agent3/hkpConvexListAgent3.h"
#include "tests/support/physics/collide/hkpTestCollections.h"

namespace
{
struct ConvexListTest : MeshAgentTest
{
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpConvexTranslateShape* m_left = new hkpConvexTranslateShape(m_box, hkVector4(-0.6f, 0.0f, 0.0f));
    hkpConvexTranslateShape* m_right = new hkpConvexTranslateShape(m_box, hkVector4(0.6f, 0.0f, 0.0f));
    hkpTestConvexList m_list{{m_left, m_right}};
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);

    ConvexListTest()
    {
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_CONVEX_TRANSLATE, HK_SHAPE_CONVEX);
        hkpPredGskAgent3::registerAgent3(*m_dispatcher); // again, for the alternate just added
        hkConvexListAgent3::registerAgent3(*m_dispatcher);
        m_bodyB.reset(new hkpTestBody(&m_list));
    }
    ~ConvexListTest() override
    {
        destroyAgent();
        m_sphere->removeReference();
        m_left->removeReference();
        m_right->removeReference();
        m_box->removeReference();
    }
    void stepList()
    {
        initParent();
        if (!m_created)
        {
            m_agentType = m_dispatcher->getAgent3Type(HK_SHAPE_SPHERE, HK_SHAPE_CONVEX_LIST, true);
            ASSERT_EQ(m_dispatcher->getAgent3Funcs(m_agentType).m_processFunc, &hkConvexListAgent3::process);
            m_dispatcher->getAgent3Funcs(m_agentType).m_createFunc(m_parent, header(), data());
            m_created = true;
        }
        m_output.reset();
        m_dispatcher->getAgent3Funcs(m_agentType)
            .m_processFunc(m_parent, header(), data(), nullptr, m_output);
    }
    // Every point the manager holds belongs to a piece body, and the output holds exactly those.
    void expectOnlyPiecePoints()
    {
        for (hkpContactPointId id : m_mgr.getLiveIds())
            EXPECT_NE(HK_INVALID_SHAPE_KEY, m_mgr.m_keyB[id]) << id;
        EXPECT_EQ(m_mgr.getNumLive(), m_output.getNumContactPoints());
    }
};
} // namespace

TEST_F(ConvexListTest, SeparatedBodiesNeverBuildAStream)
{
    setBodyA(m_sphere, hkTestTranslation(0.0f, 0.0f, 5.0f));
    for (int i = 0; i < 40; ++i)
    {
        moveBodyA(hkTestTranslation(0.05f * float(i), 0.0f, 5.0f - 0.1f * float(i)));
        stepList();
        EXPECT_TRUE(hkConvexListAgent3::isHullMode(data())) << i;
    }
}

TEST_F(ConvexListTest, SpanningPointOrDeepPenetrationSwitchesInTheSameCall)
{
    struct Case
    {
        const char* name;
        float x, z;
    };
    const Case cases[] = {{"resting over the gap", 0.0f, 1.02f}, {"deep in the right piece", 0.6f, 0.3f}};
    for (const Case& c : cases)
    {
        setBodyA(m_sphere, hkTestTranslation(c.x, 0.0f, c.z));
        stepList();
        EXPECT_FALSE(hkConvexListAgent3::isHullMode(data())) << c.name;
        EXPECT_GE(m_output.getNumContactPoints(), 1) << c.name;
        expectOnlyPiecePoints();
        destroyAgent();
        EXPECT_EQ(0, m_mgr.getNumLive());
    }
}

TEST_F(ConvexListTest, HullIsTestedAgainOnTheTwentyFifthStepOfStreamMode)
{
    setBodyA(m_sphere, hkTestTranslation(0.0f, 0.0f, 1.02f));
    stepList();
    ASSERT_FALSE(hkConvexListAgent3::isHullMode(data()));
    // Lifted clear of the hull: the pieces keep running until the countdown is spent.
    moveBodyA(hkTestTranslation(0.0f, 0.0f, 3.0f));
    for (int step = 1; step <= hkConvexListAgent3::RETEST_STEPS; ++step)
    {
        stepList();
        EXPECT_EQ(step == hkConvexListAgent3::RETEST_STEPS, hkConvexListAgent3::isHullMode(data())) << step;
    }
    EXPECT_EQ(0, m_mgr.getNumLive());
}

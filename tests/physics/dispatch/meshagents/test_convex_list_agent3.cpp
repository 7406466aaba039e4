// The convex-list agent3 on a list of two boxes with a narrow gap between them: apart it never builds a
// stream; a point on the hull's face over the gap, or a deep penetration, switches to the pieces in the same
// call with no hull point left; in stream mode the hull is tested again on the 25th step.
#include "hkMeshAgentTestUtil.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/dispatch/agent3/hkpConvexListAgent3.h"

namespace
{
// Convex pieces that also answer as one hull: vertex ids carry the piece in their high byte.
class TestConvexList : public hkpConvexShape, public hkpShapeContainer
{
public:
    explicit TestConvexList(const std::vector<hkpConvexShape*>& pieces)
        : hkpConvexShape(HK_SHAPE_CONVEX_LIST, 0.0f), m_pieces(pieces)
    {
    }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4& d) const override
    {
        hkReal m = -HK_REAL_MAX;
        for (const hkpConvexShape* p : m_pieces) m = std::max(m, float(p->getMaximumProjection(d)));
        return m;
    }
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        out.setEmpty();
        for (const hkpConvexShape* p : m_pieces)
        {
            hkAabb a;
            p->getAabb(t, tolerance, a);
            out.m_min.setMin4(out.m_min, a.m_min);
            out.m_max.setMax4(out.m_max, a.m_max);
        }
    }
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    int getNumCollisionSpheres() const override
    {
        int n = 0;
        for (const hkpConvexShape* p : m_pieces) n += p->getNumCollisionSpheres();
        return n;
    }
    const hkVector4* getCollisionSpheres(hkVector4* out) const override
    {
        int n = 0;
        for (const hkpConvexShape* p : m_pieces)
        {
            hkVector4 buffer[64];
            const hkVector4* s = p->getCollisionSpheres(buffer);
            for (int i = 0; i < p->getNumCollisionSpheres(); ++i) out[n++] = s[i];
        }
        return out;
    }
    void getFirstVertex(hkVector4& out) const override
    {
        m_pieces[0]->getFirstVertex(out);
        hkpCdVertex::setId(out, hkpCdVertex::getId(out) & 0xff);
    }
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& out) const override
    {
        hkReal best = -HK_REAL_MAX;
        for (size_t i = 0; i < m_pieces.size(); ++i)
        {
            hkpCdVertex v;
            m_pieces[i]->getSupportingVertex(direction, v);
            const hkReal d = direction.dot3(v);
            if (d <= best) continue;
            best = d;
            out = v;
            hkpCdVertex::setId(out, int(i << 8) | (hkpCdVertex::getId(v) & 0xff));
        }
    }
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds, hkpCdVertex* out) const override
    {
        for (int k = 0; k < numIds; ++k)
        {
            const hkpVertexId local = hkpVertexId(ids[k] & 0xff);
            m_pieces[size_t(ids[k] >> 8)]->convertVertexIdsToVertices(&local, 1, &out[k]);
            hkpCdVertex::setId(out[k], ids[k]);
        }
    }
    const hkpShapeContainer* getContainer() const override { return this; }
    hkpShapeKey getFirstKey() const override { return 0; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return key + 1 < m_pieces.size() ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer&) const override { return m_pieces[key]; }

    std::vector<hkpConvexShape*> m_pieces;
};

struct ConvexListTest : MeshAgentTest
{
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpConvexTranslateShape* m_left = new hkpConvexTranslateShape(m_box, hkVector4(-0.6f, 0.0f, 0.0f));
    hkpConvexTranslateShape* m_right = new hkpConvexTranslateShape(m_box, hkVector4(0.6f, 0.0f, 0.0f));
    TestConvexList m_list{{m_left, m_right}};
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
        for (const hkpRecordingContactMgr::AddedPoint& p : m_mgr.m_added)
        {
            if (!m_mgr.isLive(p.m_id)) continue;
            EXPECT_NE(HK_INVALID_SHAPE_KEY, p.m_keyB);
        }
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

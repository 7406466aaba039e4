// The convex-list helpers: points handed on with the supporting piece's body, points spanning two
// pieces refused with the flag raised, and the output backup withdrawing a pass's points and time of
// impact.
#include "hkMeshAgentTestUtil.h"
#include "physics/dispatch/agents/hkpMapPointsToSubShapeContactMgr.h"

namespace
{
// A convex list stand-in: type and container only (pieces are spheres).
class ConvexListStandIn : public hkpShape, public hkpShapeContainer
{
public:
    ConvexListStandIn() : hkpShape(HK_SHAPE_CONVEX_LIST), m_sphere(new hkpSphereShape(0.5f)) {}
    ~ConvexListStandIn() override { m_sphere->removeReference(); }
    void calcContentStatistics(hkStatisticsCollector*) override {}
    hkReal getMaximumProjection(const hkVector4&) const override { return 0.5f; }
    int calcSizeForLocalCopy(const void*, int) const override { return 0; }
    void getAabb(const hkTransform& t, hkReal tolerance, hkAabb& out) const override
    {
        m_sphere->getAabb(t, tolerance, out);
    }
    hkBool castRay(const hkpShapeRayCastInput&, hkpShapeRayCastOutput&) const override { return false; }
    const hkpShapeContainer* getContainer() const override { return this; }
    hkpShapeKey getFirstKey() const override { return 0; }
    // Keys run 0, 1, 2, 3 and then the invalid key, so the list has four pieces. The highest piece
    // named in the cases below is 3.
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return key < 3 ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    // Every key answers the same sphere, so the shape alone cannot tell which piece was chosen;
    // the test has to compare the key as well.
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return m_sphere; }
    hkpSphereShape* m_sphere;
};

// Packs the vertex ids of both bodies into one array, A's first and B's straight after; the two
// dims mark the split. For {0x0102, 0x0105} and {0} the array starts 0x0102, 0x0105, 0 with dims 2
// and 1.
hkpGskCache cacheOf(std::initializer_list<hkpVertexId> a, std::initializer_list<hkpVertexId> b)
{
    hkpGskCache cache;
    int i = 0;
    for (hkpVertexId id : a) cache.m_vertices[i++] = id;
    for (hkpVertexId id : b) cache.m_vertices[i++] = id;
    cache.m_dimA = hkUint8(a.size());
    cache.m_dimB = hkUint8(b.size());
    return cache;
}
} // namespace

TEST_F(MeshAgentTest, PointsGoOnWithTheBodyOfTheirPiece)
{
    ConvexListStandIn list;
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkpTestBody listBody(&list);
    hkpTestBody other(sphere);
    hkpMapPointsToSubShapeContactMgr wrapper(&m_mgr);
    hkContactPoint point;
    point.set(hkVector4(0.0f, 0.0f, 0.0f), hkVector4(0.0f, 0.0f, 1.0f), 0.01f);

    struct Case
    {
        hkpGskCache cache;
        bool listIsA;
        bool refused;
        // Read only for accepted points; the refused cases leave it at 0.
        hkpShapeKey pieceKey;
    };
    // The high byte of a list vertex id is the piece's key: 0x0102 and 0x0105 both lie on piece 1,
    // while 0x0102 and 0x0203 lie on pieces 1 and 2 and so span. Both outcomes are tried with the
    // list as A and as B.
    const Case cases[] = {
        {cacheOf({0x0102, 0x0105}, {0}), true, false, 1},
        {cacheOf({0}, {0x0300, 0x0301, 0x0302}), false, false, 3},
        {cacheOf({0x0102, 0x0203}, {0}), true, true, 0},
        {cacheOf({0}, {0x0000, 0x0101}), false, true, 0},
    };
    for (const Case& c : cases)
    {
        // One wrapper serves all cases, so a flag raised by a refused case must be cleared before
        // the next one expects 0.
        wrapper.m_spanningPointFound = 0;
        const int before = int(m_mgr.m_added.size());
        const hkpCdBody& a =
            c.listIsA ? static_cast<const hkpCdBody&>(listBody.m_collidable) : other.m_collidable;
        const hkpCdBody& b =
            c.listIsA ? static_cast<const hkpCdBody&>(other.m_collidable) : listBody.m_collidable;
        const hkpContactPointId id = wrapper.addContactPoint(a, b, m_input, m_output, &c.cache, point);
        if (c.refused)
        {
            EXPECT_EQ(HK_INVALID_CONTACT_POINT, id);
            EXPECT_EQ(1, wrapper.m_spanningPointFound);
            EXPECT_EQ(before, int(m_mgr.m_added.size()));
            continue;
        }
        ASSERT_NE(HK_INVALID_CONTACT_POINT, id);
        EXPECT_EQ(0, wrapper.m_spanningPointFound);
        const hkTestKeyRecordingContactMgr::BodyRecord& piece = c.listIsA ? m_mgr.m_lastA : m_mgr.m_lastB;
        EXPECT_EQ(c.pieceKey, piece.m_key);
        EXPECT_EQ(list.m_sphere, piece.m_shape);
        // The piece's body hangs under the list's collidable, so the way back to the whole body is
        // kept.
        EXPECT_EQ(&listBody.m_collidable, piece.m_parent);
        m_mgr.removeContactPoint(id, hkpTestConstraintOwner());
    }
    sphere->removeReference();
}

TEST_F(MeshAgentTest, OutputBackupWithdrawsAPassesPointsAndTimeOfImpact)
{
    m_output.reset();
    m_output.advance(); // a point of an earlier pair
    hkpOutputBackup backup;
    // The state to return to: one point and no time of impact.
    backup.save(m_output);
    m_output.advance();
    m_output.advance();
    m_output.m_toi.m_time = 0.25f;
    // Takes the count from three back to one; the time of impact set after the save is withdrawn
    // through the manager, once.
    backup.restore(m_output, m_mgr);
    EXPECT_EQ(1, m_output.getNumContactPoints());
    EXPECT_FALSE(m_output.m_toi.isValid());
    EXPECT_EQ(1, m_mgr.m_numToiRemovals);

    // Nothing to withdraw: the manager is not called.
    backup.save(m_output);
    // This pass adds a point but no time of impact: restore still drops the count from two to one,
    // and the removal counter stays at the 1 left by the first restore.
    m_output.advance();
    backup.restore(m_output, m_mgr);
    EXPECT_EQ(1, m_output.getNumContactPoints());
    EXPECT_EQ(1, m_mgr.m_numToiRemovals);
}

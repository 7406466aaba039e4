// The tree agent3 on grid meshes under the stand-in tree and under compiled MOPP code: its hit list against
// brute force (plain and swept), children following the body, contacts of a resting sphere and box, welding
// across a flat shared edge, key lists beyond the stack buffer, the query cache, and the list family's hit
// list.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "hkMeshAgentTestUtil.h"
#include "physics/base/math/hkQuaternion.h"

namespace
{
// Answers every key but counts the hook's calls.
class CountingFilter : public hkpShapeCollectionFilter
{
public:
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey) const override
    {
        return true;
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey) const override
    {
        return true;
    }
    int numShapeKeyHitsLimit(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                             const hkpBvTreeShape*, hkAabb&, hkpShapeKey*, int numKeys) const override
    {
        ++m_numCalls;
        m_lastCount = numKeys;
        return numKeys;
    }
    mutable int m_numCalls = 0;
    mutable int m_lastCount = 0;
};

std::vector<hkpShapeKey> keysOf(hkpShapeKeyBuffer& buffer, int count)
{
    std::vector<hkpShapeKey> keys(buffer.getKeys(), buffer.getKeys() + count);
    EXPECT_EQ(HK_INVALID_SHAPE_KEY, buffer.getKeys()[count]);
    return keys;
}

hkTransform randomPose(std::mt19937& random, float extent)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    hkVector4 axis(u(random), u(random), u(random) + 1.5f);
    axis.normalize3();
    hkQuaternion q(axis, 3.0f * u(random));
    hkTransform t;
    t.setRotation(q);
    t.getTranslation().set(extent * (0.5f + 0.5f * u(random)), extent * (0.5f + 0.5f * u(random)),
                           0.6f * u(random));
    return t;
}
} // namespace

// Each case runs on the stand-in box tree and on compiled MOPP code (whose answers may hold a few more
// keys than brute force, never fewer).
struct TreeAgent3Test : MeshAgentTest, ::testing::WithParamInterface<bool>
{
    void makeTreeMesh(int nx, int ny, bool welding = false, float cell = 1.0f)
    {
        makeMesh(nx, ny, welding, cell, GetParam());
    }
    // Moves body A (unturned) in 40 equal steps from one place to another, stepping the agent at each
    // place: the lowest z of the contact normals it reports, and how many points it reported.
    float slideAndLowestNormalZ(const hkVector4& from, const hkVector4& to, int& numPoints)
    {
        numPoints = 0;
        float lowestNormalZ = 1.0f;
        for (int i = 0; i <= 40; ++i)
        {
            const float f = 0.025f * float(i);
            moveBodyA(hkTestTranslation(from(0) + f * (to(0) - from(0)), from(1) + f * (to(1) - from(1)),
                                        from(2) + f * (to(2) - from(2))));
            step();
            for (int k = 0; k < m_output.getNumContactPoints(); ++k)
            {
                const hkContactPoint& c = m_output.m_contactPoints[k].m_contact;
                lowestNormalZ = std::min(lowestNormalZ, float(c.getNormal()(2)));
                ++numPoints;
            }
        }
        return lowestNormalZ;
    }

    // A box of half extent 0.3 slid from one point to another over a fresh mesh of cells x cells squares:
    // the lowest normal z of the contacts it met, and how many it met.
    float slideBoxOverMesh(int cells, bool welding, float cellSize, const hkVector4& from,
                           const hkVector4& to, int& numPoints)
    {
        makeTreeMesh(cells, cells, welding, cellSize);
        hkpBoxShape* box = new hkpBoxShape(hkVector4(0.3f, 0.3f, 0.3f), 0.0f);
        setBodyA(box, hkTestTranslation(from(0), from(1), from(2)));
        const float lowestNormalZ = slideAndLowestNormalZ(from, to, numPoints);
        destroyAgent();
        box->removeReference();
        return lowestNormalZ;
    }
};
INSTANTIATE_TEST_SUITE_P(Trees, TreeAgent3Test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return std::string(info.param ? "CompiledMopp" : "StandInTree"); });

TEST_P(TreeAgent3Test, QueryEqualsBruteForceOverlaps)
{
    makeTreeMesh(12, 12);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.7f, 0.3f, 0.4f), 0.05f);
    std::mt19937 random(77);
    for (int round = 0; round < 60; ++round)
    {
        const bool swept = round % 2 == 1;
        const hkTransform end = randomPose(random, 12.0f);
        setBodyA(box, end);
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(swept ? 2 : 1);
        ASSERT_EQ(swept ? 1u : 0u, m_input.m_collisionQualityInfo->m_useContinuous);
        if (swept)
        {
            // Moved in from a pose 0.8 units away over the step.
            hkTransform start = end;
            start.getTranslation()(0) -= 0.8f;
            start.getTranslation()(1) += 0.3f;
            m_bodyA->setSweep(start, end, 0.0f, m_input.m_stepInfo.m_deltaTime);
        }
        initParent();
        hkTransform bTa;
        bTa.setInverse(m_parent.m_aTb);
        hkpShapeKeyBuffer buffer;
        const int count = hkBvTreeAgent3::queryTree(m_bodyA->m_collidable, m_bodyB->m_collidable, tree(), bTa,
                                                    m_parent.m_motionBound, m_input, nullptr, buffer);
        ASSERT_GE(count, 0);

        // Brute force over the box at the end and (swept) at the start, with half the tolerance.
        hkAabb expectedBox;
        box->getAabb(end, 0.5f * m_input.m_tolerance, expectedBox);
        std::vector<hkpShapeKey> expected = hkTestBruteForceKeys(*m_mesh, expectedBox);
        const std::vector<hkpShapeKey> got = keysOf(buffer, count);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << round;
        const std::set<hkpShapeKey> gotSet(got.begin(), got.end());
        EXPECT_EQ(got.size(), gotSet.size()) << round;
        for (hkpShapeKey k : expected)
            EXPECT_TRUE(gotSet.count(k)) << "round " << round << " missed key " << k;
        if (swept)
        {
            hkTransform start = end;
            start.getTranslation()(0) -= 0.8f;
            start.getTranslation()(1) += 0.3f;
            hkAabb startBox;
            box->getAabb(start, 0.5f * m_input.m_tolerance, startBox);
            for (hkpShapeKey k : hkTestBruteForceKeys(*m_mesh, startBox))
                EXPECT_TRUE(gotSet.count(k)) << "round " << round << " missed swept key " << k;
        }
        else
        {
            // Exactly what the tree answers for A's box; the stand-in tree answers brute force.
            EXPECT_EQ(treeKeys(expectedBox), got) << round;
            if (!GetParam())
            {
                EXPECT_EQ(expected, got) << round;
            }
        }
    }
    box->removeReference();
}

TEST_P(TreeAgent3Test, ChildrenFollowTheTreeHitsAndLeaveWithTheBody)
{
    makeTreeMesh(8, 8);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    setBodyA(sphere, hkTestTranslation(2.3f, 3.6f, 0.57f));
    const float path[][3] = {{2.3f, 3.6f, 0.57f},
                             {2.9f, 3.6f, 0.57f},
                             {4.5f, 4.5f, 0.57f},
                             {4.5f, 4.5f, 30.0f},
                             {1.2f, 0.4f, 0.57f}};
    for (const auto& p : path)
    {
        moveBodyA(hkTestTranslation(p[0], p[1], p[2]));
        step();
        hkAabb box;
        sphere->getAabb(m_bodyA->getTransform(), 0.5f * m_input.m_tolerance, box);
        const std::vector<hkpShapeKey> children = childKeys();
        EXPECT_EQ(treeKeys(box), children) << p[0] << " " << p[1] << " " << p[2];
        for (hkpShapeKey key : hkTestBruteForceKeys(*m_mesh, box))
            EXPECT_TRUE(std::binary_search(children.begin(), children.end(), key)) << p[0] << " key " << key;
        if (p[2] > 10.0f)
        {
            // Left the mesh: children and their points gone.
            EXPECT_TRUE(children.empty());
            EXPECT_EQ(0, m_mgr.getNumLive());
        }
    }
    destroyAgent();
    EXPECT_EQ(0, m_mgr.getNumLive());
    sphere->removeReference();
}

TEST_P(TreeAgent3Test, RestingSphereAndBoxGiveTheAnalyticContacts)
{
    makeTreeMesh(6, 6);
    const float gap = 0.02f;
    const float triangleRadius = 0.05f;
    {
        // A sphere over the inside of a triangle: the analytic closest point of the centre and each
        // triangle within the tolerance (the one below at the gap, neighbours at their edges), but for the
        // neighbours' points that lie within the sphere's radius of the point below and no nearer: those
        // are the same place of the mesh as the point below, ahead of contact with normals leaning over
        // its face (a ball rolling on a mesh was braked and turned by them).
        hkpSphereShape* sphere = new hkpSphereShape(0.5f);
        const hkVector4 centre(2.3f, 3.6f, 0.5f + triangleRadius + gap);
        setBodyA(sphere, hkTestTranslation(centre(0), centre(1), centre(2)));
        for (int i = 0; i < 3; ++i) step();
        std::vector<std::pair<float, hkVector4>> expected; // distance, point on B's surface
        for (int t = 0; t < m_grid->m_numTriangles; ++t)
        {
            hkVector4 v[3];
            m_grid->getTriangle(t, v);
            const hkVector4 q = closestPointOnTriangle(centre, v[0], v[1], v[2]);
            hkVector4 d;
            d.setSub4(centre, q);
            const float length = d.length3();
            const float distance = length - 0.5f - triangleRadius;
            if (distance >= m_input.m_tolerance) continue;
            hkVector4 onSurface;
            onSurface.setAddMul4(q, d, triangleRadius / length);
            expected.push_back({distance, onSurface});
        }
        std::sort(expected.begin(), expected.end(),
                  [](const std::pair<float, hkVector4>& a, const std::pair<float, hkVector4>& b)
                  { return a.first < b.first; });
        ASSERT_FALSE(expected.empty());
        ASSERT_NEAR(expected[0].first, gap, 1e-4f);
        const hkVector4 below = expected[0].second;
        expected.erase(std::remove_if(expected.begin() + 1, expected.end(),
                                      [&](const std::pair<float, hkVector4>& e) {
                                          return e.first > gap && e.second.distanceTo3(below) <
                                                                      0.5f + 0.05f * m_input.m_tolerance;
                                      }),
                       expected.end());
        ASSERT_EQ(int(expected.size()), m_output.getNumContactPoints());
        bool foundBelow = false;
        for (int i = 0; i < m_output.getNumContactPoints(); ++i)
        {
            const hkContactPoint& c = m_output.m_contactPoints[i].m_contact;
            bool matched = false;
            for (const auto& e : expected)
                matched = matched || (std::fabs(e.first - c.getDistance()) < 1e-4f &&
                                      c.getPosition().equals3(e.second, 1e-4f));
            EXPECT_TRUE(matched) << "point " << i << " at distance " << c.getDistance();
            hkVector4 toCentre;
            toCentre.setSub4(centre, c.getPosition());
            EXPECT_NEAR(toCentre.length3(), c.getDistance() + 0.5f, 1e-4f); // normal through the centre
            foundBelow =
                foundBelow || (std::fabs(c.getDistance() - gap) < 1e-4f && c.getNormal()(2) > 0.9999f);
        }
        EXPECT_TRUE(foundBelow);
        destroyAgent();
        sphere->removeReference();
    }
    {
        // A box over several triangles: points under its bottom face at the gap with the face normal.
        hkpBoxShape* box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
        setBodyA(box, hkTestTranslation(2.35f, 3.4f, 0.5f + triangleRadius + gap));
        for (int i = 0; i < 6; ++i) step();
        int numFacePoints = 0;
        for (int i = 0; i < m_output.getNumContactPoints(); ++i)
        {
            // Triangles beside the box touch its bottom edges within the tolerance, never closer than the
            // gap.
            const hkContactPoint& c = m_output.m_contactPoints[i].m_contact;
            EXPECT_GT(c.getDistance(), gap - 1e-4f);
            if (c.getNormal()(2) < 0.9999f) continue;
            EXPECT_NEAR(gap, c.getDistance(), 1e-4f);
            EXPECT_LE(std::fabs(c.getPosition()(0) - 2.35f), 0.5f + 1e-4f);
            EXPECT_LE(std::fabs(c.getPosition()(1) - 3.4f), 0.5f + 1e-4f);
            ++numFacePoints;
        }
        EXPECT_GE(numFacePoints, 4);
        destroyAgent();
        box->removeReference();
    }
}

TEST_P(TreeAgent3Test, BoxSlidingAcrossAFlatSharedEdgeKeepsTheFaceNormal)
{
    // Two triangles of one 4 x 4 cell share the diagonal y = x; a box slightly sunk into the triangles'
    // radius slides across it, away from every other edge and vertex. The triangle it leaves or enters
    // sees an edge feature: welded, the flat edge keeps the face normal; unwelded, an edge met along the
    // floor by a body lying on the triangle's plane gives no point, so the face normal stays too (it
    // tilted the normal, and a box sliding over a mesh without welding information turned and tumbled).
    for (const bool welding : {false, true})
    {
        const float z = 0.3f + 0.05f - 0.01f;
        int numPoints = 0;
        const float lowestNormalZ =
            slideBoxOverMesh(1, welding, 4.0f, hkVector4(1.0f, 3.0f, z), hkVector4(3.0f, 1.0f, z), numPoints);
        EXPECT_GT(numPoints, 40);
        EXPECT_GT(lowestNormalZ, 0.999f) << (welding ? "welded" : "unwelded");
    }
}

TEST_P(TreeAgent3Test, BoxSlidingOverAFlatInnerVertexKeepsTheFaceNormal)
{
    // A 2 x 2 grid of 2 m cells: its middle vertex is shared by six flat triangles. A box resting on the
    // mesh (its face at the triangles' radius, or a centimetre into it) slides across the vertex; its
    // leading bottom edge meets the vertex first. The triangles ahead report the vertex with a normal
    // along the floor, pointing back at the box: welded, a vertex is turned as a contact on the edge the
    // normal leans over, here to the face normal; unwelded, such a point is no contact (a sliding box
    // stopped dead there), and what is left is the vertex's rounding met by the box's edge, leaning up by
    // 45 degrees at most.
    for (const bool welding : {false, true})
        for (const float sunk : {0.0f, 0.01f})
        {
            SCOPED_TRACE(testing::Message() << (welding ? "welded" : "unwelded") << " sunk " << sunk);
            const float z = 0.3f + 0.05f - sunk;
            int numPoints = 0;
            const float lowestNormalZ = slideBoxOverMesh(2, welding, 2.0f, hkVector4(1.0f, 2.1f, z),
                                                         hkVector4(3.0f, 2.1f, z), numPoints);
            EXPECT_GT(numPoints, 40);
            if (welding)
                EXPECT_GT(lowestNormalZ, 0.999f);
            else
                EXPECT_GT(lowestNormalZ, 0.7f);
        }
}

// Unwelded, the children's new points near the mesh's vertices and edges wait for the weld-conflict pass,
// which drops some: every point it records holds room in the pair's manager, and whatever the pass
// decides, the room comes back. (A manager left short counts its room as taken for good and refuses the
// pair's next points: a body resting there loses its contacts and falls through.)
TEST_P(TreeAgent3Test, TheWeldPassGivesBackEveryReservation)
{
    makeTreeMesh(4, 4, false, 1.0f);
    hkpSphereShape* sphere = new hkpSphereShape(0.3f);
    hkpBoxShape* box = new hkpBoxShape(hkVector4(0.3f, 0.2f, 0.25f), 0.05f);
    for (const hkpConvexShape* shape :
         {static_cast<hkpConvexShape*>(sphere), static_cast<hkpConvexShape*>(box)})
    {
        setBodyA(shape, hkTestTranslation(2.0f, 2.0f, 1.0f));
        // Around the middle vertex of the grid, from just apart to just sunk in.
        for (int i = 0; i < 64; ++i)
        {
            const float dx = 0.05f * float(i % 8) - 0.2f, dy = 0.05f * float((i / 8) % 8) - 0.2f;
            const float height = 0.31f + (i % 3 == 0 ? -0.02f : 0.01f);
            hkVector4 axis(1.0f, 0.5f, 0.0f);
            axis.normalize3();
            hkTransform pose;
            pose.set(hkQuaternion(axis, 0.1f * float(i % 5)), hkVector4(2.0f + dx, 2.0f + dy, height));
            moveBodyA(pose);
            step();
            EXPECT_EQ(m_mgr.m_reservedBalance, 0) << "step " << i;
        }
        destroyAgent();
    }
    sphere->removeReference();
    box->removeReference();
}

TEST_P(TreeAgent3Test, KeysBeyondTheStackBufferAreAllKept)
{
    makeTreeMesh(50, 50, false, 0.5f); // 5000 triangles
    hkpBoxShape* box = new hkpBoxShape(hkVector4(20.0f, 20.0f, 1.0f), 0.0f);
    setBodyA(box, hkTestTranslation(12.5f, 12.5f, 0.5f));
    CountingFilter filter;
    m_input.m_filter = &filter;
    initParent();
    hkTransform bTa;
    bTa.setInverse(m_parent.m_aTb);
    {
        hkpShapeKeyBuffer buffer;
        const int count = hkBvTreeAgent3::queryTree(m_bodyA->m_collidable, m_bodyB->m_collidable, tree(), bTa,
                                                    m_parent.m_motionBound, m_input, nullptr, buffer);
        ASSERT_EQ(5000, count);
        EXPECT_TRUE(buffer.isSpilled());
        hkAabb all;
        box->getAabb(m_bodyA->getTransform(), 1.0f, all);
        EXPECT_EQ(hkTestBruteForceKeys(*m_mesh, all), keysOf(buffer, count));
        EXPECT_EQ(1, filter.m_numCalls);
        EXPECT_EQ(5000, filter.m_lastCount);
    }
    // The agent's own step creates a child for each of them.
    step();
    EXPECT_EQ(5000u, childKeys().size());
    destroyAgent();
    m_input.m_filter = nullptr;
    box->removeReference();
}

TEST_P(TreeAgent3Test, QueryCacheStartsInvertedAndKeepsChildrenInsideIt)
{
    makeTreeMesh(6, 6);
    hkpSphereShape* point = new hkpSphereShape(0.0f);
    // A shape whose box is exactly the zero box with zero tolerance.
    m_input.m_tolerance = 0.0f;
    setBodyA(point, hkTestTranslation(0.0f, 0.0f, 0.0f));
    initParent();
    hkTransform bTa;
    bTa.setInverse(m_parent.m_aTb);
    hkBvTreeAgent3::hkpQueryCache cache;
    {
        hkpShapeKeyBuffer buffer;
        const int count = hkBvTreeAgent3::queryTree(m_bodyA->m_collidable, m_bodyB->m_collidable, tree(), bTa,
                                                    m_parent.m_motionBound, m_input, &cache, buffer);
        EXPECT_GE(count, 1); // the first query runs whatever the box
    }
    {
        hkpShapeKeyBuffer buffer;
        EXPECT_EQ(-1, hkBvTreeAgent3::queryTree(m_bodyA->m_collidable, m_bodyB->m_collidable, tree(), bTa,
                                                m_parent.m_motionBound, m_input, &cache, buffer));
    }
    m_input.m_tolerance = 0.1f;
    moveBodyA(hkTestTranslation(3.0f, 3.0f, 0.0f));
    initParent();
    bTa.setInverse(m_parent.m_aTb);
    {
        hkpShapeKeyBuffer buffer;
        EXPECT_GE(hkBvTreeAgent3::queryTree(m_bodyA->m_collidable, m_bodyB->m_collidable, tree(), bTa,
                                            m_parent.m_motionBound, m_input, &cache, buffer),
                  1);
    }
    point->removeReference();
}

namespace
{
// A list stand-in: children 0 .. n - 1, the ones listed disabled.
class TestList : public hkpShapeContainer
{
public:
    explicit TestList(int n) : m_n(n) {}
    hkpShapeKey getFirstKey() const override { return m_n ? 0 : HK_INVALID_SHAPE_KEY; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        return int(key) + 1 < m_n ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return nullptr; }
    bool childKeyQuery(hkpShapeKey key) const override { return !m_disabled.count(key); }
    int m_n;
    std::set<hkpShapeKey> m_disabled;
};
} // namespace

TEST(ListAgent3, HitListKeepsChildrenBeyondTheMask)
{
    struct Case
    {
        int n;
        std::set<hkpShapeKey> disabled;
    };
    std::set<hkpShapeKey> all;
    for (hkpShapeKey k = 0; k < 300; ++k) all.insert(k);
    const Case cases[] = {{300, {}}, {300, {0, 7, 255, 256, 299}}, {300, all}, {0, {}}};
    for (const Case& c : cases)
    {
        TestList list(c.n);
        list.m_disabled = c.disabled;
        std::vector<hkpShapeKey> keys(size_t(c.n) + 1);
        const int count = hkListAgent3::buildHitList(list, c.n, keys.data());
        std::vector<hkpShapeKey> expected;
        for (int i = 0; i < c.n; ++i)
            if (i >= 256 || !c.disabled.count(hkpShapeKey(i))) expected.push_back(hkpShapeKey(i));
        EXPECT_EQ(expected, std::vector<hkpShapeKey>(keys.begin(), keys.begin() + count));
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, keys[size_t(count)]);
    }
}

// The family's forms that do nothing answer the end of its data, where the family's own create and
// process end, and leave the entry's bytes as they were.
TEST_F(MeshAgentTest, TheSkippingFormsAnswerTheEndOfTheData)
{
    makeMesh(4, 4);
    hkpSphereShape sphere(0.4f);
    setBodyA(&sphere, hkTestTranslation(1.5f, 1.5f, 0.35f));
    initParent();
    void* const end = static_cast<char*>(data()) + hkBvTreeAgent3::DATA_SIZE;
    for (int i = 0; i < hkpAgentEntry::ENTRY_SIZE; ++i) m_entry[i] = hkUint8(0x5a ^ i);
    hkUint8 before[hkpAgentEntry::ENTRY_SIZE];
    std::memcpy(before, m_entry, sizeof(before));
    EXPECT_EQ(end, hkBvTreeAgent3::skipCreate(m_parent, header(), data()));
    EXPECT_EQ(end, hkBvTreeAgent3::skipProcess(m_parent, header(), data(), nullptr, m_output));
    EXPECT_EQ(0, std::memcmp(before, m_entry, sizeof(before)));
    EXPECT_EQ(0, m_output.getNumContactPoints());

    std::memset(m_entry, 0, sizeof(m_entry));
    EXPECT_EQ(end, hkBvTreeAgent3::create(m_parent, header(), data()));
    m_created = true;
    m_agentType =
        m_dispatcher->getAgent3Type(HK_SHAPE_SPHERE, m_bodyB->m_collidable.getShape()->getType(), true);
    EXPECT_EQ(end, hkBvTreeAgent3::process(m_parent, header(), data(), nullptr, m_output));
}

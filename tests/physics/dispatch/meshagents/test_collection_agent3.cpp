// Mesh against mesh: the child pairs of the collection-collection agent3 against brute force over all
// triangle pairs after integer conversion, meshes far apart, plain collections without a tree, and the
// choice of the enumerated side.
#include <set>

#include "physics/base/math/hkQuaternion.h"

#include "hkMeshAgentTestUtil.h"
#include "hkTestListShape.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/dispatch/agent3/hkpCollectionCollectionAgent3.h"

namespace
{
typedef std::pair<hkpShapeKey, hkpShapeKey> KeyPair;

struct Mesh
{
    Mesh(int nx, int ny)
    {
        hkTestGridMesh::Options o;
        o.nx = nx;
        o.ny = ny;
        m_grid.reset(new hkTestGridMesh(o));
        m_mesh = new hkpExtendedMeshShape(0.05f, 12);
        m_mesh->addTrianglesSubpart(m_grid->makeSubpart());
        m_tree.reset(new hkTestAabbTree(m_mesh));
    }
    ~Mesh() { m_mesh->removeReference(); }
    std::unique_ptr<hkTestGridMesh> m_grid;
    hkpExtendedMeshShape* m_mesh;
    std::unique_ptr<hkTestAabbTree> m_tree;
};

struct CollectionTest : MeshAgentTest
{
    CollectionTest()
    {
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_EXTENDED_MESH, HK_SHAPE_COLLECTION);
        hkpCollectionCollectionAgent3::registerAgent3(*m_dispatcher);
        // World coordinates [-1000, 1000] onto the integer range.
        m_input.m_aabb32Info.m_bitOffsetLow.setAll(1000.0f);
        m_input.m_aabb32Info.m_bitOffsetHigh.setAll(1000.0f);
        m_input.m_aabb32Info.m_bitScale.setAll(1.0e6f);
    }

    // Runs one step of the pair's agent3 (created on the first call).
    void stepPair(hkpTestBody& a, hkpTestBody& b)
    {
        hkpAgent3Util::initInput(m_parent, a.m_collidable, b.m_collidable, m_input, &m_mgr);
        hkpAgent3Util::calcMotionBound(a.m_collidable, b.m_collidable, m_input.m_stepInfo.m_deltaTime,
                                       m_parent.m_motionBound);
        if (!m_created)
        {
            m_agentType = m_dispatcher->getAgent3Type(a.m_collidable.getShape()->getType(),
                                                      b.m_collidable.getShape()->getType(), true);
            ASSERT_EQ(m_dispatcher->getAgent3Funcs(m_agentType).m_processFunc,
                      &hkpCollectionCollectionAgent3::process);
            m_dispatcher->getAgent3Funcs(m_agentType).m_createFunc(m_parent, header(), data());
            m_created = true;
        }
        m_output.reset();
        m_dispatcher->getAgent3Funcs(m_agentType)
            .m_processFunc(m_parent, header(), data(), nullptr, m_output);
    }

    std::set<KeyPair> childPairs()
    {
        std::set<KeyPair> pairs;
        hkpAgent3Stream& s = stream();
        for (int i = 0; i < s.m_sectors.getSize(); ++i)
        {
            hkpAgent3Stream::Sector* sector = s.m_sectors[i];
            for (hkpAgent3StreamEntry* e = sector->getBegin(); e < sector->getEnd();
                 e = reinterpret_cast<hkpAgent3StreamEntry*>(reinterpret_cast<char*>(e) + e->m_entrySize))
            {
                if (e->m_entrySize == 0) return pairs;
                if (e->m_command != hkpAgent3StreamEntry::COMMAND_END) pairs.insert({e->m_keyA, e->m_keyB});
            }
        }
        return pairs;
    }

    hkp1AxisSweep::AabbInt intBox(const hkpShapeCollection& mesh, hkpShapeKey key, const hkTransform& pose)
    {
        hkpShapeContainer::ShapeBuffer buffer;
        hkAabb aabb;
        mesh.getChildShape(key, buffer)->getAabb(pose, 0.5f * m_input.m_tolerance, aabb);
        hkp1AxisSweep::AabbInt out;
        hkpCollectionCollectionAgent3::convertAabb(m_input, aabb, key, out);
        return out;
    }

    std::set<KeyPair> bruteForcePairs(const hkpShapeCollection& meshA, const hkTransform& poseA,
                                      const hkpShapeCollection& meshB, const hkTransform& poseB)
    {
        std::set<KeyPair> pairs;
        for (hkpShapeKey a = meshA.getFirstKey(); a != HK_INVALID_SHAPE_KEY; a = meshA.getNextKey(a))
        {
            const hkp1AxisSweep::AabbInt boxA = intBox(meshA, a, poseA);
            for (hkpShapeKey b = meshB.getFirstKey(); b != HK_INVALID_SHAPE_KEY; b = meshB.getNextKey(b))
            {
                const hkp1AxisSweep::AabbInt boxB = intBox(meshB, b, poseB);
                bool overlap = true;
                for (int i = 0; i < 3; ++i)
                    overlap = overlap && boxA.m_min[i] <= boxB.m_max[i] && boxB.m_min[i] <= boxA.m_max[i];
                if (overlap) pairs.insert({a, b});
            }
        }
        return pairs;
    }
};
} // namespace

TEST_F(CollectionTest, ChildPairsEqualBruteForceOverlapsAfterIntegerConversion)
{
    Mesh ground(8, 8), plate(3, 3);
    struct Case
    {
        const char* name;
        bool plateIsTree;
        bool groundIsTree;
    };
    const Case cases[] = {{"tree against tree", true, true},
                          {"collection against tree", false, true},
                          {"tree against collection", true, false},
                          {"collection against collection", false, false}};
    for (const Case& c : cases)
    {
        hkTransform pose = hkTestTranslation(2.3f, 1.7f, 0.03f);
        pose.setRotation(hkQuaternion(hkVector4(0.0f, 0.0f, 1.0f), 0.4f));
        const hkpShape* shapeA =
            c.plateIsTree ? static_cast<const hkpShape*>(plate.m_tree.get()) : plate.m_mesh;
        const hkpShape* shapeB =
            c.groundIsTree ? static_cast<const hkpShape*>(ground.m_tree.get()) : ground.m_mesh;
        hkpTestBody a(shapeA, pose);
        hkpTestBody b(shapeB);
        stepPair(a, b);
        const std::set<KeyPair> expected =
            bruteForcePairs(*plate.m_mesh, pose, *ground.m_mesh, hkTransform::getIdentity());
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, childPairs()) << c.name;
        EXPECT_GT(m_mgr.getNumLive(), 0) << c.name; // coplanar triangles 0.03 apart touch

        // Far apart: every child goes.
        a.setPose(hkTestTranslation(2.3f, 1.7f, 40.0f));
        stepPair(a, b);
        EXPECT_TRUE(childPairs().empty()) << c.name;
        EXPECT_EQ(0, m_mgr.getNumLive()) << c.name;
        destroyAgent();
    }
}

TEST_F(CollectionTest, EnumeratedSideFollowsTreesAndObjectRadius)
{
    Mesh meshA(2, 2), meshB(2, 2);
    struct Case
    {
        bool treeA, treeB;
        float radiusA, radiusB;
        hkpCollectionCollectionAgent3::Side expected;
    };
    using S = hkpCollectionCollectionAgent3::Side;
    const Case cases[] = {
        {true, true, 1.0f, 2.0f, S::SIDE_A},  {true, true, 2.0f, 1.0f, S::SIDE_B},
        {true, true, 1.5f, 1.5f, S::SIDE_A},  {false, true, 5.0f, 1.0f, S::SIDE_A},
        {true, false, 1.0f, 5.0f, S::SIDE_B}, {false, false, 1.0f, 1.0f, S::SIDE_NONE},
    };
    for (const Case& c : cases)
    {
        hkpTestBody a(c.treeA ? static_cast<const hkpShape*>(meshA.m_tree.get()) : meshA.m_mesh);
        hkpTestBody b(c.treeB ? static_cast<const hkpShape*>(meshB.m_tree.get()) : meshB.m_mesh);
        a.m_motion.objectRadius = c.radiusA;
        b.m_motion.objectRadius = c.radiusB;
        hkpAgent3Input in;
        hkpAgent3Util::initInput(in, a.m_collidable, b.m_collidable, m_input, &m_mgr);
        EXPECT_EQ(c.expected, hkpCollectionCollectionAgent3::chooseEnumeratedSide(in))
            << c.treeA << c.treeB << " " << c.radiusA << " " << c.radiusB;
    }
}

// Two MOPP trees whose object radii point the other way: a MOPP over a list is enumerated, between two
// such the shorter list (A when equal).
TEST_F(CollectionTest, MoppOverAListIsEnumeratedBeforeTheRadiusDecides)
{
    Mesh mesh(2, 2);
    TestListShape three(3), four(4), otherFour(4), five(5);
    hkpMoppCode* code = new hkpMoppCode(); // the side choice never walks the code
    hkpMoppBvTreeShape* overThree = new hkpMoppBvTreeShape(&three, code);
    hkpMoppBvTreeShape* overFour = new hkpMoppBvTreeShape(&four, code);
    hkpMoppBvTreeShape* overOtherFour = new hkpMoppBvTreeShape(&otherFour, code);
    hkpMoppBvTreeShape* overFive = new hkpMoppBvTreeShape(&five, code);
    hkpMoppBvTreeShape* overMesh = new hkpMoppBvTreeShape(mesh.m_mesh, code);
    using S = hkpCollectionCollectionAgent3::Side;
    struct Case
    {
        const char* name;
        const hkpShape* a;
        const hkpShape* b;
        float radiusA, radiusB;
        S expected;
    };
    const Case cases[] = {
        {"shorter list on A", overThree, overFive, 2.0f, 1.0f, S::SIDE_A},
        {"shorter list on B", overFive, overThree, 1.0f, 2.0f, S::SIDE_B},
        {"equal lists", overFour, overOtherFour, 2.0f, 1.0f, S::SIDE_A},
        {"only A over a list", overFive, overMesh, 2.0f, 1.0f, S::SIDE_A},
        {"only B over a list", overMesh, overThree, 1.0f, 2.0f, S::SIDE_B},
        {"neither over a list", overMesh, mesh.m_tree.get(), 2.0f, 1.0f, S::SIDE_B},
    };
    for (const Case& c : cases)
    {
        hkpTestBody a(c.a), b(c.b);
        a.m_motion.objectRadius = c.radiusA;
        b.m_motion.objectRadius = c.radiusB;
        hkpAgent3Input in;
        hkpAgent3Util::initInput(in, a.m_collidable, b.m_collidable, m_input, &m_mgr);
        EXPECT_EQ(c.expected, hkpCollectionCollectionAgent3::chooseEnumeratedSide(in)) << c.name;
    }
    for (hkpMoppBvTreeShape* s : {overThree, overFour, overOtherFour, overFive, overMesh})
        s->removeReference();
    code->removeReference();
}

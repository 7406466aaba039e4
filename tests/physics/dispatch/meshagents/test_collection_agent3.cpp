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
// The first key belongs to a child of body A and the second to a child of body B, so (3, 5) and
// (5, 3) are different pairs. Gathering them in a std::set makes a comparison independent of the
// order in which the agent and the brute force find them.
typedef std::pair<hkpShapeKey, hkpShapeKey> KeyPair;

// One triangle grid offered as two shapes over the same children: the bare collection m_mesh and
// the tree m_tree built on it. Keys read from m_mesh can therefore be compared with those the
// agent reports for either shape.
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
    // Gives back the reference that came with new in the constructor. The members then go in
    // reverse order of declaration, the tree before the grid.
    ~Mesh() { m_mesh->removeReference(); }
    std::unique_ptr<hkTestGridMesh> m_grid;
    hkpExtendedMeshShape* m_mesh;
    std::unique_ptr<hkTestAabbTree> m_tree;
};

struct CollectionTest : MeshAgentTest
{
    CollectionTest()
    {
        // The bare mesh has a shape type of its own, so it is declared a kind of collection before
        // the agent is registered. stepPair asserts that the pair it runs really resolves to that
        // agent.
        m_dispatcher->registerAlternateShapeType(HK_SHAPE_EXTENDED_MESH, HK_SHAPE_COLLECTION);
        hkpCollectionCollectionAgent3::registerAgent3(*m_dispatcher);
        // World coordinates [-1000, 1000] onto the integer range.
        m_input.m_aabb32Info.m_bitOffsetLow.setAll(1000.0f);
        m_input.m_aabb32Info.m_bitOffsetHigh.setAll(1000.0f);
        // With the offset added first, -1000 goes to 0 and 1000 to 2000 * 1e6 = 2e9, which still
        // fits a signed 32-bit integer. One integer unit is then a millionth of a world unit.
        m_input.m_aabb32Info.m_bitScale.setAll(1.0e6f);
    }

    // Runs one step of the pair's agent3 (created on the first call).
    void stepPair(hkpTestBody& a, hkpTestBody& b)
    {
        // Rebuilt on every step, since a test may move the bodies in between and the agent has to
        // see their present poses.
        hkpAgent3Util::initInput(m_parent, a.m_collidable, b.m_collidable, m_input, &m_mgr);
        hkpAgent3Util::calcMotionBound(a.m_collidable, b.m_collidable, m_input.m_stepInfo.m_deltaTime,
                                       m_parent.m_motionBound);
        // The agent type follows from the two shape types and is looked up once per agent, so a
        // test that changes shapes has to destroy the agent before it steps the new pair.
        if (!m_created)
        {
            m_agentType = m_dispatcher->getAgent3Type(a.m_collidable.getShape()->getType(),
                                                      b.m_collidable.getShape()->getType(), true);
            // A failing ASSERT returns from this function alone: nothing is created, m_created
            // stays false and the calling test carries on.
            ASSERT_EQ(m_dispatcher->getAgent3Funcs(m_agentType).m_processFunc,
                      &hkpCollectionCollectionAgent3::process);
            m_dispatcher->getAgent3Funcs(m_agentType).m_createFunc(m_parent, header(), data());
            m_created = true;
        }
        m_output.reset();
        // No separating plane is handed in, so the process function runs directly instead of
        // through the plane test of the track.
        m_dispatcher->getAgent3Funcs(m_agentType)
            .m_processFunc(m_parent, header(), data(), nullptr, m_output);
    }

    // Reads the agent's result straight from its stream: the key pair of each child entry, sector
    // by sector. Entries differ in size, so the walk advances by the byte count each entry
    // records, not by pointer increments.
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
                // A size of zero would leave e where it is and loop for ever, so the walk stops
                // with what it has found.
                if (e->m_entrySize == 0) return pairs;
                // An end marker sits among the entries but stands for no child pair.
                if (e->m_command != hkpAgent3StreamEntry::COMMAND_END) pairs.insert({e->m_keyA, e->m_keyB});
            }
        }
        return pairs;
    }

    // Builds the box of one child through the agent's own convertAabb, so that rounding to
    // integers cannot make the expected pairs differ from the agent's.
    hkp1AxisSweep::AabbInt intBox(const hkpShapeCollection& mesh, hkpShapeKey key, const hkTransform& pose)
    {
        hkpShapeContainer::ShapeBuffer buffer;
        hkAabb aabb;
        // Each side grows by half the tolerance, so two boxes meet when their children are up to
        // one whole tolerance apart along an axis. The buffer has to outlive the call chain,
        // because the child shape may be built inside it.
        mesh.getChildShape(key, buffer)->getAabb(pose, 0.5f * m_input.m_tolerance, aabb);
        hkp1AxisSweep::AabbInt out;
        hkpCollectionCollectionAgent3::convertAabb(m_input, aabb, key, out);
        return out;
    }

    // The reference answer: tests every child of A against every child of B with no tree or
    // sorting involved, so it shares only the box conversion with the agent.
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
                // The comparisons are inclusive: boxes that share just one integer coordinate on
                // an axis count as overlapping there. A pair needs an overlap on all three axes.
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
        // Turning about z keeps the plate parallel to the ground at a height of 0.03, while the
        // 0.4 radians stop the edges of the two grids from lining up.
        pose.setRotation(hkQuaternion(hkVector4(0.0f, 0.0f, 1.0f), 0.4f));
        const hkpShape* shapeA =
            c.plateIsTree ? static_cast<const hkpShape*>(plate.m_tree.get()) : plate.m_mesh;
        const hkpShape* shapeB =
            c.groundIsTree ? static_cast<const hkpShape*>(ground.m_tree.get()) : ground.m_mesh;
        hkpTestBody a(shapeA, pose);
        hkpTestBody b(shapeB);
        stepPair(a, b);
        // The expectation is taken from the bare meshes in all four cases, as a tree may change
        // how pairs are found but not which pairs there are.
        const std::set<KeyPair> expected =
            bruteForcePairs(*plate.m_mesh, pose, *ground.m_mesh, hkTransform::getIdentity());
        // Two empty sets would compare equal, so this makes sure the comparison below has
        // something to compare.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, childPairs()) << c.name;
        EXPECT_GT(m_mgr.getNumLive(), 0) << c.name; // coplanar triangles 0.03 apart touch

        // Far apart: every child goes.
        a.setPose(hkTestTranslation(2.3f, 1.7f, 40.0f));
        // The same agent is stepped again, so this exercises the removal of existing children and
        // their contact points, not a fresh creation.
        stepPair(a, b);
        EXPECT_TRUE(childPairs().empty()) << c.name;
        EXPECT_EQ(0, m_mgr.getNumLive()) << c.name;
        destroyAgent();
    }
}

TEST_F(CollectionTest, EnumeratedSideFollowsTreesAndObjectRadius)
{
    // Both meshes have the same size, which leaves the trees and the radii as the only differences
    // between the cases.
    Mesh meshA(2, 2), meshB(2, 2);
    struct Case
    {
        bool treeA, treeB;
        float radiusA, radiusB;
        hkpCollectionCollectionAgent3::Side expected;
    };
    using S = hkpCollectionCollectionAgent3::Side;
    // With two trees the side of smaller radius is enumerated, and A on a tie. With one tree it is
    // the side without a tree, whatever the radii: A is chosen at 5 against 1. With no tree there
    // is no side to choose.
    const Case cases[] = {
        {true, true, 1.0f, 2.0f, S::SIDE_A},  {true, true, 2.0f, 1.0f, S::SIDE_B},
        {true, true, 1.5f, 1.5f, S::SIDE_A},  {false, true, 5.0f, 1.0f, S::SIDE_A},
        {true, false, 1.0f, 5.0f, S::SIDE_B}, {false, false, 1.0f, 1.0f, S::SIDE_NONE},
    };
    for (const Case& c : cases)
    {
        hkpTestBody a(c.treeA ? static_cast<const hkpShape*>(meshA.m_tree.get()) : meshA.m_mesh);
        hkpTestBody b(c.treeB ? static_cast<const hkpShape*>(meshB.m_tree.get()) : meshB.m_mesh);
        // Set before initInput, so the choice sees these radii whether the input copies the motion
        // or points to it.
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
    // The lists differ only in length, and two have four children so that a tie can be tested
    // between distinct shapes.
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
    // In the first five cases the radii alone would pick the other side: three children against
    // five gives A, although A's radius is 2 and B's is 1. In the last case neither tree lies over
    // a list, so the radii decide after all and the smaller one, B, is taken.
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
    // The trees go before this function returns, since the list shapes they were built over live
    // on its stack.
    for (hkpMoppBvTreeShape* s : {overThree, overFour, overOtherFour, overFive, overMesh})
        s->removeReference();
    code->removeReference();
}

// The hit-list conversion from a terminated key list: the boxes of exactly the listed children (in any
// order given) under the body's pose, as the integer conversion of each child's box grown by half the
// tolerance, sorted by min x and followed by the terminators; in continuous mode each box also covers the
// child at the step's start.
TEST_F(CollectionTest, TheHitListConversionOfATerminatedKeyList)
{
    Mesh plate(5, 4);
    // Normalized because the quaternion is built from an axis and an angle. The tilted axis makes
    // the children's boxes depend on the whole rotation, not just on a turn in the plane.
    hkVector4 axis(0.3f, 0.2f, 1.0f);
    axis.normalize3();
    hkTransform pose = hkTestTranslation(2.3f, -1.7f, 0.4f);
    pose.setRotation(hkQuaternion(axis, 0.7f));
    hkTransform start = hkTestTranslation(1.9f, -1.5f, 0.5f);
    start.setRotation(hkQuaternion(axis, 0.5f));
    hkpTestBody body(plate.m_mesh, pose);
    body.setSweep(start, pose, 0.0f, 1.0f / 60.0f);
    // The poses as the sweep gives them back.
    pose = body.getTransform();
    // Passing through the sweep may change the last bits of a pose. The boxes are compared as
    // exact integers, where a millionth of a unit already counts, so the expectation must start
    // from the same values as the conversion.
    body.m_motion.getSweptTransform().calcTransformAtTime(0.0f, start);

    std::vector<hkpShapeKey> keys;
    for (hkpShapeKey k = plate.m_mesh->getFirstKey(); k != HK_INVALID_SHAPE_KEY;
         k = plate.m_mesh->getNextKey(k))
        if (keys.size() % 3 != 1) keys.push_back(k);
    std::reverse(keys.begin(), keys.end());
    // The invalid key ends the list, as convertHitList is given no length. It is left out of n.
    keys.push_back(HK_INVALID_SHAPE_KEY);
    const int n = int(keys.size()) - 1;

    for (const bool continuous : {false, true})
    {
        SCOPED_TRACE(continuous ? "continuous" : "discrete");
        // Quality 2 is expected to be continuous and quality 1 discrete; the assertion below
        // checks this, so a changed quality table shows up here and not as a wrong box.
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(continuous ? 2 : 1);
        ASSERT_EQ(continuous, m_input.m_collisionQualityInfo->m_useContinuous != 0);
        // The conversion writes its terminators behind the n boxes, so the buffer needs room for
        // both.
        std::vector<hkp1AxisSweep::AabbInt> out(size_t(n + hkp1AxisSweep::NUM_TERMINATORS));
        ASSERT_EQ(n, hkpCollectionCollectionAgent3::convertHitList(body.m_collidable, *plate.m_mesh, m_input,
                                                                   keys.data(), out.data()));
        std::map<hkpShapeKey, hkp1AxisSweep::AabbInt> expected;
        for (int i = 0; i < n; ++i)
        {
            // Stored by key because the output comes back sorted by min x and no longer in the
            // order of the list.
            hkp1AxisSweep::AabbInt box = intBox(*plate.m_mesh, keys[size_t(i)], pose);
            if (continuous)
            {
                const hkp1AxisSweep::AabbInt atStart = intBox(*plate.m_mesh, keys[size_t(i)], start);
                for (int a = 0; a < 3; ++a)
                {
                    box.m_min[a] = std::min(box.m_min[a], atStart.m_min[a]);
                    box.m_max[a] = std::max(box.m_max[a], atStart.m_max[a]);
                }
            }
            expected[keys[size_t(i)]] = box;
        }
        for (int i = 0; i < n; ++i)
        {
            const hkp1AxisSweep::AabbInt& got = out[size_t(i)];
            // Looked up before operator[] is used, which would otherwise insert an empty box for
            // an unknown key.
            ASSERT_EQ(1u, expected.count(got.m_key)) << i;
            const hkp1AxisSweep::AabbInt& want = expected[got.m_key];
            for (int a = 0; a < 3; ++a)
            {
                EXPECT_EQ(got.m_min[a], want.m_min[a]) << "key " << got.m_key << " axis " << a;
                EXPECT_EQ(got.m_max[a], want.m_max[a]) << "key " << got.m_key << " axis " << a;
            }
            // Erasing each match makes a repeated key fail the count above, and leaves behind any
            // key that was not returned.
            expected.erase(got.m_key);
            if (i > 0)
            {
                EXPECT_LE(out[size_t(i - 1)].m_min[0], got.m_min[0]) << "sorted by min x";
            }
        }
        EXPECT_TRUE(expected.empty()) << "every listed child once";
        // The terminators hold the largest 32-bit value as min x, so no real box can sort behind
        // them.
        for (int i = 0; i < hkp1AxisSweep::NUM_TERMINATORS; ++i)
            EXPECT_EQ(0xffffffffu, out[size_t(n + i)].m_min[0]);
    }

    // An empty list writes the terminators alone.
    const hkpShapeKey none[] = {HK_INVALID_SHAPE_KEY};
    // Room for the terminators alone: with no keys, the first one lands at index 0.
    std::vector<hkp1AxisSweep::AabbInt> out(hkp1AxisSweep::NUM_TERMINATORS);
    EXPECT_EQ(0, hkpCollectionCollectionAgent3::convertHitList(body.m_collidable, *plate.m_mesh, m_input,
                                                               none, out.data()));
    EXPECT_EQ(0xffffffffu, out[0].m_min[0]);
}

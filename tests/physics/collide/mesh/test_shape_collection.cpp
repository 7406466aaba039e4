// The collection's whole-shape queries, walked over its keys: ray casts (closest child, key path, filter),
// ray casts with a collector, bounds and maximum projection of an empty collection.
#include <gtest/gtest.h>

#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/filter/hkpRayShapeCollectionFilter.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

namespace
{
typedef hkpExtendedMeshShape Mesh;

// Two parallel grids one above the other: a vertical ray crosses both.
class ShapeCollectionTest : public ::testing::Test
{
protected:
    // The members are built in declaration order, so m_memory comes before the grid and the mesh
    // and goes after them. options() is static because it runs while the fixture is still being
    // constructed.
    ShapeCollectionTest() : m_grid(options()), m_mesh(0.0f, 12)
    {
        m_upper = m_grid.m_vertices;
        // Vertices are four floats wide, so indices 2, 6, 10 and so on are the z values. Raising
        // them to 1 lifts the copy and leaves x and y as they were.
        for (size_t i = 2; i < m_upper.size(); i += 4) m_upper[i] = 1.0f;
        EXPECT_EQ(HK_SUCCESS, m_mesh.addTrianglesSubpart(m_grid.makeSubpart()));
        // Only the vertex base differs from the first subpart. Indices and striding are shared, so
        // a triangle number means the same x, y place in both grids.
        Mesh::TrianglesSubpart upper = m_grid.makeSubpart();
        upper.m_vertexBase = m_upper.data();
        EXPECT_EQ(HK_SUCCESS, m_mesh.addTrianglesSubpart(upper));
    }
    static hkTestGridMesh::Options options()
    {
        // Two by two cells with two triangles each give triangle numbers 0 to 7 in each subpart.
        hkTestGridMesh::Options o;
        o.nx = 2;
        o.ny = 2;
        return o;
    }
    hkScopedTestMemory m_memory;
    hkTestGridMesh m_grid;
    // Declared before m_mesh, so the buffer whose address the upper subpart carries outlives the
    // mesh.
    std::vector<float> m_upper;
    Mesh m_mesh;
};

struct RejectEverything : public hkpRayShapeCollectionFilter
{
    bool isCollisionEnabled(const hkpShapeRayCastInput&, const hkpShape&, const hkpShapeContainer&,
                            hkpShapeKey) const override
    {
        return false;
    }
};

struct RejectSubpart : public hkpRayShapeCollectionFilter
{
    explicit RejectSubpart(const Mesh& m, int s) : mesh(m), subpart(s) {}
    bool isCollisionEnabled(const hkpShapeRayCastInput&, const hkpShape& shape, const hkpShapeContainer&,
                            hkpShapeKey key) const override
    {
        // Compares addresses: the filter must be handed the collection itself as the shape, not
        // the child under test.
        EXPECT_EQ(&mesh, &shape);
        return mesh.getSubpartIndex(key) != subpart;
    }
    const Mesh& mesh;
    int subpart;
};

TEST_F(ShapeCollectionTest, RayKeepsTheClosestChildAndItsKey)
{
    hkpShapeRayCastInput input;
    input.m_from.set(0.3f, 0.6f, 5.0f);
    input.m_to.set(0.3f, 0.6f, -5.0f);
    // A nonzero starting depth stands for a collection nested in other shapes: its key must land
    // in entry 3, not in entry 0.
    for (int depth : {0, 3})
    {
        hkpShapeRayCastOutput out;
        out.m_shapeKeyIndex = depth;
        ASSERT_TRUE(m_mesh.castRay(input, out));
        // The ray runs from z = 5 to z = -5, so z = 1 is met at (5 - 1) / 10 = 0.4, and the lower
        // grid at z = 0 would give 0.5.
        EXPECT_NEAR(0.4f, out.m_hitFraction, 1e-6f) << "the upper grid at z = 1";
        EXPECT_EQ(depth, out.m_shapeKeyIndex) << "the depth comes back";
        EXPECT_EQ(1, m_mesh.getSubpartIndex(out.m_shapeKeys[depth]));
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, out.m_shapeKeys[depth + 1]) << "the leaf's entry";
        EXPECT_TRUE(out.m_normal.equals3(hkVector4(0, 0, 1), 1e-6f));
    }
    // The key is the triangle under the point: (0.3, 0.6) lies in the second triangle of cell 0.
    hkpShapeRayCastOutput out;
    ASSERT_TRUE(m_mesh.castRay(input, out));
    EXPECT_EQ(m_mesh.getTriangleKey(1, 1), out.m_shapeKeys[0]);

    RejectSubpart filter(m_mesh, 1);
    input.m_rayShapeCollectionFilter = &filter;
    // A new output, so that the 0.4 left by the earlier cast can't influence this one.
    hkpShapeRayCastOutput lower;
    ASSERT_TRUE(m_mesh.castRay(input, lower));
    EXPECT_NEAR(0.5f, lower.m_hitFraction, 1e-6f) << "the filter hides the upper grid";
    EXPECT_EQ(m_mesh.getTriangleKey(0, 1), lower.m_shapeKeys[0]);
}

TEST_F(ShapeCollectionTest, FilterThatRejectsEverythingLeavesTheOutputAlone)
{
    RejectEverything filter;
    hkpShapeRayCastInput input;
    input.m_from.set(0.3f, 0.6f, 5.0f);
    input.m_to.set(0.3f, 0.6f, -5.0f);
    input.m_rayShapeCollectionFilter = &filter;
    hkpShapeRayCastOutput out;
    out.m_shapeKeyIndex = 2;
    EXPECT_FALSE(m_mesh.castRay(input, out));
    EXPECT_EQ(2, out.m_shapeKeyIndex);
    // The test sets only the key index, so the fraction of 1 and the invalid keys are the values a
    // new output starts with.
    EXPECT_EQ(1.0f, out.m_hitFraction);
    for (hkpShapeKey k : out.m_shapeKeys) EXPECT_EQ(HK_INVALID_SHAPE_KEY, k);
}

// Stores hits in the order they arrive without choosing the closest. The four vectors run in
// parallel: index i is the same hit in each.
struct AllHits : public hkpRayHitCollector
{
    void addRayHit(const hkpCdBody& body, const hkpShapeRayCastOutput& output) override
    {
        keys.push_back(body.getShapeKey());
        parents.push_back(body.getParent());
        fractions.push_back(output.m_hitFraction);
        normals.push_back(output.m_normal);
    }
    std::vector<hkpShapeKey> keys;
    std::vector<const hkpCdBody*> parents;
    std::vector<hkReal> fractions;
    std::vector<hkVector4> normals;
};

TEST_F(ShapeCollectionTest, CollectorReceivesEveryChildHitInWorldSpace)
{
    hkTransform t;
    t.set(hkQuaternion(hkVector4(1, 0, 0), HK_REAL_HALF_PI), hkVector4(10, 0, 0));
    hkpCdBody root(&m_mesh, &t);
    hkpShapeRayCastInput input;
    // The ray is given in the mesh's own space: x = 1.3 crosses the grid although the body is
    // moved to x = 10. Only the reported normal is turned into world space.
    input.m_from.set(1.3f, 1.6f, 5.0f);
    input.m_to.set(1.3f, 1.6f, -5.0f);
    AllHits hits;
    m_mesh.castRayWithCollector(input, root, hits);
    ASSERT_EQ(2u, hits.keys.size());
    // The point is (0.3, 0.6) within cell 3, whose second triangle is 3 * 2 + 1 = 7. Hits are
    // expected in key order, so the farther one at 0.5 precedes the one at 0.4.
    EXPECT_EQ(m_mesh.getTriangleKey(0, 7), hits.keys[0]);
    EXPECT_EQ(m_mesh.getTriangleKey(1, 7), hits.keys[1]);
    EXPECT_NEAR(0.5f, hits.fractions[0], 1e-6f);
    EXPECT_NEAR(0.4f, hits.fractions[1], 1e-6f);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(&root, hits.parents[i]);
        EXPECT_TRUE(hits.normals[i].equals3(hkVector4(0, -1, 0), 1e-6f)) << "+z turned about x by a quarter";
    }
}

TEST_F(ShapeCollectionTest, EmptyCollectionHasAnInvertedBoxAndNoProjection)
{
    Mesh empty;
    hkAabb box;
    // The qualified call runs the base class's walk over the keys, bypassing any override in the
    // mesh. With no child to include, the box keeps its starting limits, min above max, despite
    // the 0.5 tolerance.
    empty.hkpShapeCollection::getAabb(hkTransform::getIdentity(), 0.5f, box);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(HK_REAL_MAX, box.m_min(i));
        EXPECT_EQ(-HK_REAL_MAX, box.m_max(i));
    }
    // The lowest value is the neutral start for a maximum, so any real child would replace it.
    EXPECT_EQ(-HK_REAL_MAX, empty.getMaximumProjection(hkVector4(0, 0, 1)));
    // The upper grid at z = 1 decides this one; along x it is the two unit cells that give 2.
    EXPECT_NEAR(1.0f, m_mesh.getMaximumProjection(hkVector4(0, 0, 1)), 1e-6f);
    EXPECT_NEAR(2.0f, m_mesh.getMaximumProjection(hkVector4(1, 0, 0)), 1e-6f);
    EXPECT_TRUE(m_mesh.isWeldingEnabled());
    // The cast brings the container pointer back to the mesh type, so the same object is compared
    // even if its container base sits at an offset.
    EXPECT_EQ(&m_mesh, static_cast<const Mesh*>(m_mesh.getContainer()));
    EXPECT_EQ(-1, m_mesh.hkpShapeCollection::calcSizeForLocalCopy(nullptr, 512));
}

} // namespace

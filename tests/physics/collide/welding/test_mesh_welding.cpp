// Welding info of whole meshes: computeWeldingInfo over grid meshes (flat, folded, with a gap, with a hole)
// against a brute-force search for shared edges, through two different trees.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/shape/hkpWeldingUtility.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestBvTrees.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

namespace
{
typedef hkpExtendedMeshShape Mesh;

// The expected info of each triangle: an edge shared exactly with another triangle gets the code of the
// fold it lies on (flat unless both its vertices lie on the fold line), an edge without one 0.
std::vector<hkUint16> bruteForceInfo(const hkTestGridMesh& grid, float foldX, int foldCode)
{
    std::vector<hkUint16> info(size_t(grid.m_numTriangles), 0);
    for (int t = 0; t < grid.m_numTriangles; ++t)
    {
        hkVector4 a[3];
        grid.getTriangle(t, a);
        for (int e = 0; e < 3; ++e)
        {
            const hkVector4& p = a[e];
            const hkVector4& q = a[(e + 1) % 3];
            for (int u = 0; u < grid.m_numTriangles; ++u)
            {
                if (u == t) continue;
                hkVector4 b[3];
                grid.getTriangle(u, b);
                int shared = 0;
                for (const hkVector4& v : b) shared += (v.equals3(p, 0.0f) || v.equals3(q, 0.0f)) ? 1 : 0;
                if (shared != 2) continue;
                const bool onFold = p(0) == foldX && q(0) == foldX && p(2) == 0.0f && q(2) == 0.0f;
                info[size_t(t)] = hkpWeldingUtility::setEdgeCode(info[size_t(t)], e, onFold ? foldCode : 15);
            }
        }
    }
    return info;
}

// A grid of 5 x 3 cells, folded, gapped or holed.
hkTestGridMesh::Options gridOf(int foldColumn, double foldAngle, int gapColumn, float gapWidth,
                               const std::vector<int>& holes)
{
    hkTestGridMesh::Options o;
    o.nx = 5;
    o.ny = 3;
    o.foldColumn = foldColumn;
    o.foldAngle = foldAngle;
    o.gapColumn = gapColumn;
    o.gapWidth = gapWidth;
    o.holes = holes;
    return o;
}

class MeshWeldingTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(MeshWeldingTest, GridsAgainstBruteForceSharedEdges)
{
    struct Case
    {
        const char* name;
        int foldColumn;
        double foldAngle;
        int foldCode;
        int gapColumn;
        float gapWidth;
        std::vector<int> holes;
    };
    const Case cases[] = {
        {"flat", -1, 0.0, 15, -1, 0.0f, {}},
        {"folded down 90 degrees (convex)", 2, M_PI / 2, 22, -1, 0.0f, {}},
        {"folded up 90 degrees (concave)", 2, -M_PI / 2, 8, -1, 0.0f, {}},
        {"folded down 30 degrees", 3, M_PI / 6, 17, -1, 0.0f, {}},
        {"a gap too narrow for the eye but not shared", -1, 0.0, 15, 1, 1e-5f, {}},
        {"a hole", -1, 0.0, 15, -1, 0.0f, {5, 6}},
    };
    for (const Case& c : cases)
    {
        hkTestGridMesh grid(gridOf(c.foldColumn, c.foldAngle, c.gapColumn, c.gapWidth, c.holes));
        Mesh mesh(0.05f, 12);
        ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
        hkTestBruteForceBvTree tree(&mesh);
        mesh.computeWeldingInfo(&tree, hkpTriangleShape::WELDING_TYPE_CLOCKWISE);

        const std::vector<hkUint16> expected = bruteForceInfo(grid, float(c.foldColumn), c.foldCode);
        ASSERT_EQ(grid.m_numTriangles, mesh.getWeldingInfo().getSize()) << c.name;
        int numFoldEdges = 0;
        for (int t = 0; t < grid.m_numTriangles; ++t)
        {
            EXPECT_EQ(expected[size_t(t)], mesh.getWeldingInfo()[t]) << c.name << ", triangle " << t;
            for (int e = 0; e < 3; ++e)
                numFoldEdges += hkpWeldingUtility::getEdgeCode(expected[size_t(t)], e) == c.foldCode;
        }
        if (c.foldColumn >= 0)
        {
            EXPECT_EQ(2 * 3, numFoldEdges) << c.name << ": both sides of three fold edges";
        }

        // The triangles the mesh builds carry their info and the welding type; the agents' own welding is
        // off.
        EXPECT_FALSE(mesh.isWeldingEnabled());
        EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_CLOCKWISE, mesh.getWeldingType());
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpTriangleShape* tri = static_cast<const hkpTriangleShape*>(mesh.getChildShape(3, buffer));
        EXPECT_EQ(expected[3], tri->getWeldingInfo());
        EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_CLOCKWISE, tri->getWeldingType());

        // Another tree over the same mesh finds the same neighbours.
        std::vector<hkUint16> first(mesh.getWeldingInfo().begin(), mesh.getWeldingInfo().end());
        hkTestAabbTree aabbTree(&mesh);
        mesh.computeWeldingInfo(&aabbTree, hkpTriangleShape::WELDING_TYPE_TWO_SIDED);
        EXPECT_EQ(first, std::vector<hkUint16>(mesh.getWeldingInfo().begin(), mesh.getWeldingInfo().end()))
            << c.name;
    }
}

TEST_F(MeshWeldingTest, SubpartsTakeTheirOffsetsAndDegenerateTrianglesGetNothing)
{
    hkTestGridMesh::Options o;
    o.nx = 2;
    o.ny = 1;
    hkTestGridMesh grid(o);
    // A second copy of the grid, lifted, with its second triangle collapsed onto an edge.
    std::vector<float> lifted = grid.m_vertices;
    for (size_t i = 2; i < lifted.size(); i += 4) lifted[i] = 3.0f;
    std::vector<hkUint32> indices = grid.m_indices32;
    indices[5] = indices[4];
    Mesh mesh(0.05f, 8);
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    Mesh::TrianglesSubpart second = grid.makeSubpart();
    second.m_vertexBase = lifted.data();
    second.m_indexBase = indices.data();
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(second));
    hkTestBruteForceBvTree tree(&mesh);
    mesh.computeWeldingInfo(&tree, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);

    EXPECT_EQ(0, mesh.getTrianglesSubpart(0).m_triangleOffset);
    EXPECT_EQ(4, mesh.getTrianglesSubpart(1).m_triangleOffset);
    ASSERT_EQ(8, mesh.getWeldingInfo().getSize());
    EXPECT_EQ(0, mesh.getWeldingInfo()[5]) << "the degenerate triangle";
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_NE(0, mesh.getWeldingInfo()[t]) << "every first-grid triangle has a neighbour";
    }
    // The lifted copy never finds neighbours in the other subpart: the same codes, except that its first
    // triangle lost the diagonal (edge 2) to the collapsed triangle.
    const hkArray<hkUint16>& info = mesh.getWeldingInfo();
    EXPECT_EQ(info[2], info[6]);
    EXPECT_EQ(info[3], info[7]);
    EXPECT_EQ(hkpWeldingUtility::setEdgeCode(info[0], 2, 0), info[4]);
    EXPECT_EQ(15, hkpWeldingUtility::getEdgeCode(info[0], 2));
    EXPECT_EQ(hkpWeldingUtility::calcWeldingInfoForTriangle(mesh.getTriangleKey(1, 1), &tree, true), 0);
}

// The codes the mesh computes and the turn the triangles make agree in sign: on both sides of a convex
// fold, a normal tilted outward beyond the neighbour's normal is turned toward the neighbour, onto the
// quantised fold angle.
TEST_F(MeshWeldingTest, TrianglesOnBothSidesOfAFoldTurnTowardTheirNeighbour)
{
    hkTestGridMesh::Options o;
    o.nx = 4;
    o.ny = 1;
    o.foldColumn = 2;
    o.foldAngle = 0.5;
    hkTestGridMesh grid(o);
    Mesh mesh(0.0f, 12);
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    hkTestBruteForceBvTree tree(&mesh);
    mesh.computeWeldingInfo(&tree, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
    const int code = hkpWeldingUtility::calcSectorCodeFromAngle(0.5f);
    const double theta = hkpTriangleWelding::getSectorBoundary(code);
    ASSERT_GT(theta, 0.0);

    int checked = 0;
    hkpShapeContainer::ShapeBuffer buffer;
    for (int t = 0; t < grid.m_numTriangles; ++t)
    {
        const hkpTriangleShape* tri =
            static_cast<const hkpTriangleShape*>(mesh.getChildShape(hkpShapeKey(t), buffer));
        for (int e = 0; e < 3; ++e)
        {
            if (tri->getEdgeCode(e) != code) continue;
            const hkVector4& p = tri->getVertex(e);
            const hkVector4& q = tri->getVertex((e + 1) % 3);
            // Outward: across the edge, in the triangle's plane, away from its third vertex.
            hkVector4 n, edge, outward, toThird;
            tri->calcNormal(n);
            edge.setSub4(q, p);
            edge.normalize3();
            outward.setCross(edge, n);
            toThird.setSub4(tri->getVertex((e + 2) % 3), p);
            ASSERT_LT(outward.dot3(toThird), 0.0f);

            // A contact beyond the fold, the other shape above the face.
            hkVector4 normal;
            normal.setMul4(hkReal(std::cos(1.2)), n);
            normal.addMul4(hkReal(std::sin(1.2)), outward);
            normal(3) = 0.1f;
            hkVector4 contact;
            contact.setInterpolate4(p, q, 0.5f);
            hkVector4 centre;
            centre.setAddMul4(contact, n, 1.0f);
            hkpCapsuleShape other(centre, centre, 0.1f);
            hkpVertexId ids[3] = {hkpVertexId(e), hkpVertexId((e + 1) % 3), 0};
            hkUint8 count = 2;
            const hkTransform& identity = hkTransform::getIdentity();
            ASSERT_EQ(1, tri->weldContactPoint(ids, count, contact, &identity, &other, &identity, normal))
                << t;
            EXPECT_NEAR(std::cos(theta), normal.dot3(n), 1e-5) << "triangle " << t;
            EXPECT_NEAR(std::sin(theta), normal.dot3(outward), 1e-5) << "triangle " << t;
            EXPECT_NEAR(0.0f, normal.dot3(edge), 1e-5f);
            ++checked;
        }
    }
    EXPECT_EQ(2, checked) << "one fold edge, seen from both sides";
}

// A subpart added after the codes were computed has none of its own: its triangles come unwelded (no code,
// no welding type) with a warning, never with codes read beyond the array, until the codes are computed
// again.
TEST_F(MeshWeldingTest, ASubpartAddedAfterTheCodesIsUnweldedUntilTheyAreComputedAgain)
{
    hkTestGridMesh::Options small;
    small.nx = 1;
    small.ny = 1;
    hkTestGridMesh first(small);
    hkTestGridMesh::Options large;
    large.nx = 10;
    large.ny = 10;
    hkTestGridMesh second(large);
    for (size_t i = 2; i < second.m_vertices.size(); i += 4) second.m_vertices[i] = 5.0f;

    Mesh mesh(0.05f, 12);
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(first.makeSubpart()));
    hkTestBruteForceBvTree tree(&mesh);
    mesh.computeWeldingInfo(&tree, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
    ASSERT_EQ(2, mesh.getWeldingInfo().getSize());
    const hkUint16 firstInfo = mesh.getWeldingInfo()[0];
    ASSERT_NE(0, firstInfo);

    hkMessageRecorder recorder;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(second.makeSubpart()));
    int warnings = 0;
    for (const auto& m : recorder.messages())
        warnings += m.type == hkMessageHook::MESSAGE_WARNING && m.id == Mesh::SUBPART_NOT_WELDED_ID;
    EXPECT_EQ(1, warnings);
    EXPECT_EQ(2, mesh.getWeldingInfo().getSize()) << "the codes are those of the first subpart";

    hkpShapeContainer::ShapeBuffer buffer;
    const hkpTriangleShape* old = static_cast<const hkpTriangleShape*>(mesh.getChildShape(0, buffer));
    EXPECT_EQ(firstInfo, old->getWeldingInfo());
    EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE, old->getWeldingType());
    for (int t = 0; t < second.m_numTriangles; ++t)
    {
        const hkpTriangleShape* tri =
            static_cast<const hkpTriangleShape*>(mesh.getChildShape(mesh.getTriangleKey(1, t), buffer));
        ASSERT_EQ(0, tri->getWeldingInfo()) << t;
        ASSERT_EQ(hkpTriangleShape::WELDING_TYPE_NONE, tri->getWeldingType()) << t;
    }

    // Computed again, every triangle of both subparts has its code.
    hkTestBruteForceBvTree again(&mesh);
    mesh.computeWeldingInfo(&again, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
    ASSERT_EQ(2 + second.m_numTriangles, mesh.getWeldingInfo().getSize());
    EXPECT_EQ(2, mesh.getTrianglesSubpart(1).m_triangleOffset);
    const hkpTriangleShape* inner =
        static_cast<const hkpTriangleShape*>(mesh.getChildShape(mesh.getTriangleKey(1, 50), buffer));
    EXPECT_EQ(mesh.getWeldingInfo()[2 + 50], inner->getWeldingInfo());
    EXPECT_NE(0, inner->getWeldingInfo());
    EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE, inner->getWeldingType());
}

} // namespace

// Welding against a caller-given neighbour list: every triangle of folded, gapped and holed grids against
// the list of all the grid's other triangles gives the info the tree's neighbour search gives; a
// neighbour that shares only a vertex changes nothing, a second neighbour across the same edge decides,
// and a degenerate triangle gets 0.
TEST_F(MeshWeldingTest, ACallerGivenNeighbourListWeldsAsTheTreeSearchDoes)
{
    struct Case
    {
        const char* name;
        int foldColumn;
        double foldAngle;
        int gapColumn;
        std::vector<int> holes;
    };
    const Case cases[] = {
        {"flat", -1, 0.0, -1, {}},
        {"folded down 60 degrees", 2, M_PI / 3, -1, {}},
        {"folded up 120 degrees", 3, -2 * M_PI / 3, -1, {}},
        {"a gap", -1, 0.0, 1, {}},
        {"holes", 1, M_PI / 4, -1, {2, 7}},
    };
    for (const Case& c : cases)
    {
        hkTestGridMesh grid(gridOf(c.foldColumn, c.foldAngle, c.gapColumn, 1.0f, c.holes));
        Mesh mesh(0.0f, 12);
        ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
        hkTestBruteForceBvTree tree(&mesh);
        for (int t = 0; t < grid.m_numTriangles; ++t)
        {
            hkVector4 triangle[3];
            grid.getTriangle(t, triangle);
            std::vector<hkVector4> others;
            for (int u = 0; u < grid.m_numTriangles; ++u)
            {
                if (u == t) continue;
                hkVector4 b[3];
                grid.getTriangle(u, b);
                others.insert(others.end(), b, b + 3);
            }
            const int numOthers = int(others.size() / 3);
            const hkUint16 fromList =
                hkpWeldingUtility::calcWeldingInfoForNeighbours(triangle, others.data(), numOthers);
            const hkUint32 key = mesh.getTriangleKey(0, t);
            EXPECT_EQ(hkpWeldingUtility::calcWeldingInfoForTriangle(key, &tree, true), fromList)
                << c.name << ", triangle " << t;
        }
    }

    // Two unit triangles sharing the edge (0,0,0)-(1,0,0); a vertex-only neighbour and a folded second
    // neighbour across the same edge.
    const hkVector4 triangle[3] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(0, 1, 0)};
    const hkVector4 flat[3] = {hkVector4(1, 0, 0), hkVector4(0, 0, 0), hkVector4(1, -1, 0)};
    const hkVector4 folded[3] = {hkVector4(1, 0, 0), hkVector4(0, 0, 0), hkVector4(0.5f, -1, -1)};
    const hkVector4 cornerOnly[3] = {hkVector4(0, 1, 0), hkVector4(-1, 2, 0), hkVector4(-1, 1, 0)};
    hkVector4 quad[4];
    int shared;
    ASSERT_EQ(4, hkpWeldingUtility::matchNeighbour(triangle, flat, 0, quad, shared));
    const int flatCode = hkpWeldingUtility::calcSectorCode(quad);
    ASSERT_EQ(4, hkpWeldingUtility::matchNeighbour(triangle, folded, 0, quad, shared));
    const int foldedCode = hkpWeldingUtility::calcSectorCode(quad);
    ASSERT_NE(flatCode, foldedCode);

    std::vector<hkVector4> list(cornerOnly, cornerOnly + 3);
    EXPECT_EQ(0, hkpWeldingUtility::calcWeldingInfoForNeighbours(triangle, list.data(), 1));
    list.insert(list.end(), flat, flat + 3);
    list.insert(list.end(), folded, folded + 3);
    EXPECT_EQ(hkpWeldingUtility::setEdgeCode(0, 0, foldedCode),
              hkpWeldingUtility::calcWeldingInfoForNeighbours(triangle, list.data(), 3))
        << "the last neighbour across an edge decides";
    EXPECT_EQ(hkpWeldingUtility::setEdgeCode(0, 0, flatCode),
              hkpWeldingUtility::calcWeldingInfoForNeighbours(triangle, list.data(), 2));
    EXPECT_EQ(hkpWeldingUtility::setEdgeCode(0, 0, flatCode),
              hkpWeldingUtility::weldEdge(0, triangle, flat, 0));
    EXPECT_EQ(hkUint16(0x1234), hkpWeldingUtility::weldEdge(0x1234, triangle, cornerOnly, 0));

    const hkVector4 collapsed[3] = {hkVector4(0, 0, 0), hkVector4(1, 0, 0), hkVector4(2, 0, 0)};
    const hkVector4 along[3] = {hkVector4(1, 0, 0), hkVector4(0, 0, 0), hkVector4(0, 1, 1)};
    EXPECT_EQ(0, hkpWeldingUtility::calcWeldingInfoForNeighbours(collapsed, along, 1));
}

// The extended mesh: its key layout, the key walk over subparts with degenerate triangles skipped, the
// triangles it builds, materials, its box, and the checks on the buffers it is given.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/collide/shape/hkpWeldingUtility.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

namespace
{
typedef hkpExtendedMeshShape Mesh;

// Takes its argument by value, so the caller's vector keeps its length. A zero vector has no
// direction and must not be passed.
hkVector4 unit(hkVector4 v)
{
    v.normalize3();
    return v;
}

// gtest builds a fresh fixture for each test, so m_memory exists before the test body starts and
// is destroyed only after the body's local meshes, records and buffers are gone.
class ExtendedMeshTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

// Follows the container's own chain from getFirstKey through getNextKey and keeps the order, so a
// test can compare the whole walk with a list at once. A container without children gives an empty
// vector. The loop ends only when the chain reaches the invalid key.
std::vector<hkpShapeKey> allKeys(const hkpShapeContainer& c)
{
    std::vector<hkpShapeKey> keys;
    for (hkpShapeKey k = c.getFirstKey(); k != HK_INVALID_SHAPE_KEY; k = c.getNextKey(k)) keys.push_back(k);
    return keys;
}

// The key must name a triangle, because the result is cast to one. The triangle may be built
// inside the caller's buffer, so the reference holds only while that buffer lives and until
// another child is fetched into it.
const hkpTriangleShape& triangleOf(const Mesh& mesh, hkpShapeKey key, hkpShapeContainer::ShapeBuffer& buffer)
{
    const hkpShape* s = mesh.getChildShape(key, buffer);
    EXPECT_EQ(HK_SHAPE_TRIANGLE, s->getType());
    return *static_cast<const hkpTriangleShape*>(s);
}

// The top bit of a key tells shapes from triangles, the rest of the given bits hold the subpart,
// and what remains holds the child. With 8 bits that is 1 + 7 + 24, so subparts run to 127 and
// children to 0xFFFFFF; with 12 bits it is 1 + 11 + 20, so they run to 2047 and 0xFFFFF.
TEST_F(ExtendedMeshTest, KeyLayoutForEightAndTwelveBits)
{
    struct Case
    {
        int bits;
        bool shapes;
        int subpart, index;
        hkpShapeKey key;
    };
    // Small values show where each field starts: subpart 2, index 5 is 0x02000005 with 8 bits and
    // 0x00200005 with 12. The largest values show that no field spills into its neighbour.
    const Case cases[] = {
        {8, false, 2, 5, (2u << 24) | 5u},
        {8, true, 1, 3, 0x80000000u | (1u << 24) | 3u},
        {8, false, 127, 0xFFFFFF, 0x7FFFFFFFu},
        {8, true, 0, 0, 0x80000000u},
        {12, false, 2, 5, (2u << 20) | 5u},
        {12, true, 1, 3, 0x80000000u | (1u << 20) | 3u},
        {12, false, 2047, 0xFFFFF, 0x7FFFFFFFu},
        {12, true, 2047, 0xFFFFF, 0xFFFFFFFFu}, // the invalid key: the last child of the last subpart
    };
    for (const Case& c : cases)
    {
        // The mesh has no subparts. Making and splitting keys depends on the bit count alone, so
        // it must work before anything is added.
        Mesh mesh(0.05f, c.bits);
        const hkpShapeKey key =
            c.shapes ? mesh.getShapeKey(c.subpart, c.index) : mesh.getTriangleKey(c.subpart, c.index);
        EXPECT_EQ(c.key, key) << c.bits << " bits, subpart " << c.subpart << " index " << c.index;
        // Both decoders must drop the shapes bit: 0x81000003 with 8 bits gives subpart 1 and child
        // 3, not subpart 129.
        EXPECT_EQ(c.subpart, mesh.getSubpartIndex(key));
        EXPECT_EQ(c.index, mesh.getChildIndex(key));
    }
}

TEST_F(ExtendedMeshTest, WalkVisitsTriangleSubpartsThenShapesSubparts)
{
    hkTestGridMesh::Options o;
    o.nx = 2;
    o.ny = 1;
    hkTestGridMesh grid(o); // 4 triangles
    o.nx = 1;
    hkTestGridMesh small(o); // 2 triangles
    hkpCapsuleShape* capsule = new hkpCapsuleShape(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.2f);
    const hkpConvexShape* children[3] = {capsule, capsule, capsule};

    // The order of the walk must not depend on the key layout, so the same subparts are added
    // under both bit counts and the expected keys are made by the mesh itself.
    for (int bits : {8, 12})
    {
        Mesh mesh(0.05f, bits);
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, mesh.getFirstKey()) << "no subparts";
        EXPECT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
        // An empty subpart is accepted and still takes an index. It becomes triangles subpart 1,
        // so the small grid after it is subpart 2, and the walk has to step over the gap.
        Mesh::TrianglesSubpart empty = small.makeSubpart();
        empty.m_numTriangleShapes = 0;
        EXPECT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(empty));
        EXPECT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(small.makeSubpart()));
        Mesh::ShapesSubpart shapes(children, 3, hkVector4(0, 0, 0));
        // Shapes subparts are numbered separately from triangles subparts. This empty one is added
        // first and takes index 0, which leaves index 1 for the three capsules.
        Mesh::ShapesSubpart noShapes(children, 0, hkVector4(0, 0, 0));
        EXPECT_EQ(HK_SUCCESS, mesh.addShapesSubpart(noShapes));
        EXPECT_EQ(HK_SUCCESS, mesh.addShapesSubpart(shapes));

        // With 8 bits the list reads 0 to 3, then 0x02000000 and 0x02000001, then 0x81000000 to
        // 0x81000002. The keys rise throughout, but they are not consecutive across subparts.
        std::vector<hkpShapeKey> expected;
        for (int i = 0; i < 4; ++i) expected.push_back(mesh.getTriangleKey(0, i));
        for (int i = 0; i < 2; ++i) expected.push_back(mesh.getTriangleKey(2, i));
        for (int i = 0; i < 3; ++i) expected.push_back(mesh.getShapeKey(1, i));
        EXPECT_EQ(expected, allKeys(mesh)) << bits << " bits";
        // 4 + 0 + 2 triangles and 0 + 3 shapes. The same capsule listed three times counts as
        // three children.
        EXPECT_EQ(9, mesh.getNumChildShapes());
        // Stepping on from the end stays at the end and does not wrap round to the first key.
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, mesh.getNextKey(HK_INVALID_SHAPE_KEY));

        hkpShapeContainer::ShapeBuffer buffer;
        EXPECT_EQ(capsule, mesh.getChildShape(mesh.getShapeKey(1, 2), buffer))
            << "an unplaced child is served as it is";
    }
    // Only shapes subparts: the walk starts at the shapes bit.
    Mesh onlyShapes;
    Mesh::ShapesSubpart shapes(children, 2, hkVector4(0, 0, 0));
    EXPECT_EQ(HK_SUCCESS, onlyShapes.addShapesSubpart(shapes));
    // With no triangles subparts the first key is child 0 of shapes subpart 0, which is the shapes
    // bit and nothing else.
    EXPECT_EQ(0x80000000u, onlyShapes.getFirstKey());
    // Gives up only the reference that came with new. The record and the mesh still in scope hold
    // their own, so the capsule lives until they are destroyed.
    capsule->removeReference();
}

// A record takes one reference for each entry in its list, repeats included, and the mesh's copy
// takes as many again. The count goes 1, then 3 with the record, 5 once it is added, 3 when the
// record ends and 1 when the mesh ends.
TEST_F(ExtendedMeshTest, ShapesSubpartsHoldTheirOwnReferences)
{
    hkpCapsuleShape* capsule = new hkpCapsuleShape(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.2f);
    const hkpConvexShape* children[2] = {capsule, capsule};
    {
        Mesh mesh;
        {
            // The inner scope makes the record end before the mesh, which shows that the mesh does
            // not lean on the references of the record it was given.
            Mesh::ShapesSubpart part(children, 2, hkVector4(0, 0, 0));
            EXPECT_EQ(3, capsule->getReferenceCount());
            EXPECT_EQ(HK_SUCCESS, mesh.addShapesSubpart(part));
            EXPECT_EQ(5, capsule->getReferenceCount());
        }
        EXPECT_EQ(3, capsule->getReferenceCount());
    }
    EXPECT_EQ(1, capsule->getReferenceCount());
    capsule->removeReference();
}

TEST_F(ExtendedMeshTest, PlacedChildrenAreServedUnderTheirPlacement)
{
    hkpCapsuleShape* capsule = new hkpCapsuleShape(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.2f);
    const hkpConvexShape* children[1] = {capsule};
    hkTransform turn;
    // A quarter turn about z, then 5 along x: the capsule's axis from (0, 0, 0) to (0, 1, 0) lands
    // on (5, 0, 0) to (4, 0, 0). With radius 0.2 its box runs from 3.8 to 5.2 in x.
    turn.set(hkQuaternion(hkVector4(0, 0, 1), HK_REAL_HALF_PI), hkVector4(5, 0, 0));
    struct Case
    {
        const char* name;
        bool transform;
        hkVector4 offset;
        int offsetSet, rotationSet;
        hkpShapeType servedType;
    };
    // The flags decide how a child is served: as it is, wrapped in a translation or wrapped in a
    // full transform. An offset of 0.0009 is dropped as no placement while 0.002 counts. A
    // transform with a turn sets both flags.
    const Case cases[] = {
        {"no placement", false, hkVector4(0, 0, 0), 0, 0, HK_SHAPE_CAPSULE},
        {"an offset within the tolerance", false, hkVector4(0.0009f, 0, -0.0009f), 0, 0, HK_SHAPE_CAPSULE},
        {"an offset", false, hkVector4(0, 0.002f, 3), 1, 0, HK_SHAPE_CONVEX_TRANSLATE},
        {"a turn", true, hkVector4(0, 0, 0), 1, 1, HK_SHAPE_CONVEX_TRANSFORM},
    };
    for (const Case& c : cases)
    {
        Mesh::ShapesSubpart part =
            c.transform ? Mesh::ShapesSubpart(children, 1, turn) : Mesh::ShapesSubpart(children, 1, c.offset);
        EXPECT_EQ(c.offsetSet, part.m_offsetSet) << c.name;
        EXPECT_EQ(c.rotationSet, part.m_rotationSet) << c.name;
        Mesh mesh;
        ASSERT_EQ(HK_SUCCESS, mesh.addShapesSubpart(part));
        // Taken after the record and the mesh have added their references, so a difference after
        // getChildShape can come only from serving the child.
        const int count = capsule->getReferenceCount();
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpShape* child = mesh.getChildShape(mesh.getShapeKey(0, 0), buffer);
        EXPECT_EQ(c.servedType, child->getType()) << c.name;
        EXPECT_EQ(count, capsule->getReferenceCount()) << c.name << ": serving a child counts nothing";

        // The served child's box is the capsule's under the placement, and the mesh box holds it.
        hkTransform placement;
        // The expected placement follows what the record keeps, not what it was given. An offset
        // within the tolerance is dropped, so the child stays at the origin; expecting it at
        // 0.0009 would miss by more than the 1e-5 allowed below.
        if (c.transform)
            placement = turn;
        else
            placement.set(hkQuaternion::getIdentity(), c.offsetSet ? c.offset : hkVector4(0, 0, 0));
        hkAabb expected, served, meshBox;
        capsule->getAabb(placement, 0.0f, expected);
        child->getAabb(hkTransform::getIdentity(), 0.0f, served);
        EXPECT_TRUE(served.m_min.equals3(expected.m_min, 1e-5f)) << c.name;
        EXPECT_TRUE(served.m_max.equals3(expected.m_max, 1e-5f)) << c.name;
        mesh.getAabb(hkTransform::getIdentity(), 0.0f, meshBox);
        EXPECT_TRUE(meshBox.m_min.equals3(expected.m_min, 1e-5f)) << c.name;
        EXPECT_TRUE(meshBox.m_max.equals3(expected.m_max, 1e-5f)) << c.name;
        // The size covers the mesh object alone, with nothing added for its subpart or the placed
        // child.
        EXPECT_EQ(int(sizeof(Mesh)), mesh.calcSizeForLocalCopy(nullptr, 4096)) << c.name;
    }
    EXPECT_EQ(1, capsule->getReferenceCount()) << "every mesh and record let go";
    capsule->removeReference();
}

// Degenerate triangles (repeated or collinear vertices) are left out of the walk wherever they stand.
TEST_F(ExtendedMeshTest, WalkSkipsDegenerateTrianglesLikeTheBruteForceTest)
{
    std::mt19937 rng(108);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    const int numVertices = 10, numTriangles = 200;
    std::vector<float> vertices;
    for (int i = 0; i < numVertices; ++i)
    {
        // Four floats a vertex, to match the stride of 16 bytes set below; the fourth is padding.
        vertices.insert(vertices.end(), {coord(rng), coord(rng), coord(rng), 0.0f});
    }
    // Vertices 8 and 9 lie on the line through 0 and 1.
    for (int k = 0; k < 3; ++k)
    {
        // Vertex 8 is v0 + 2(v1 - v0) and vertex 9 is v0 - (v1 - v0). Triangles such as 0, 1, 8
        // therefore have three different indices and still no area, which a test for repeated
        // indices alone would not find.
        vertices[8 * 4 + k] = vertices[k] + 2.0f * (vertices[4 + k] - vertices[k]);
        vertices[9 * 4 + k] = vertices[k] - 1.0f * (vertices[4 + k] - vertices[k]);
    }
    std::vector<hkUint32> indices;
    // A degenerate triangle at the very start makes getFirstKey skip as well, not only getNextKey.
    // The second triangle is collinear, so the first key must pass over at least two.
    indices.insert(indices.end(), {0, 0, 1}); // the first triangle is degenerate
    indices.insert(indices.end(), {0, 1, 8});
    for (int t = 2; t < numTriangles; ++t)
    {
        indices.insert(indices.end(), {hkUint32(pick(rng)), hkUint32(pick(rng)), hkUint32(pick(rng))});
    }
    const hkVector4 scale(2.0f, 0.5f, 1.0f, 1.0f);
    Mesh mesh(0.0f, 12);
    mesh.setScaling(scale);
    Mesh::TrianglesSubpart part;
    part.m_numTriangleShapes = numTriangles;
    part.m_vertexBase = vertices.data();
    part.m_vertexStriding = 16;
    part.m_numVertices = numVertices;
    part.m_indexBase = indices.data();
    part.m_indexStriding = 12;
    part.m_stridingType = Mesh::INDICES_INT32;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(part));

    std::vector<hkpShapeKey> expected;
    int numDegenerate = 0;
    for (int t = 0; t < numTriangles; ++t)
    {
        hkVector4 v[3];
        for (int k = 0; k < 3; ++k)
        {
            const float* p = &vertices[indices[size_t(3 * t + k)] * 4];
            // Degeneracy is judged on the scaled vertices, so the mesh's scaling is repeated here
            // before the test. An uneven scale changes edge lengths and areas, which matters near
            // the tolerance.
            v[k].set(p[0] * 2.0f, p[1] * 0.5f, p[2], 0.0f);
        }
        if (hkpWeldingUtility::isTriangleDegenerate(v[0], v[1], v[2], 1e-7f))
            ++numDegenerate;
        else
            expected.push_back(hkpShapeKey(t));
    }
    // Guards against a test that passes because nothing was skipped. Three picks out of ten repeat
    // an index with a chance of 1 - 0.9 * 0.8 = 0.28, so some 56 of 200 are expected and 5 is a
    // low floor.
    EXPECT_GT(numDegenerate, 5) << "the seed gives repeated indices";
    EXPECT_EQ(expected, allKeys(mesh));
}

TEST_F(ExtendedMeshTest, TrianglesCarryTheMeshSettingsAndAlternateWinding)
{
    hkTestGridMesh::Options o;
    o.nx = 2;
    o.ny = 1;
    o.indices16 = true;
    hkTestGridMesh grid(o);
    // Only the low bit of the flag counts. 0xFF must act like 1: triangle 2 keeps its winding
    // although 2 & 0xFF is not zero.
    for (hkUint8 flip : {hkUint8(0), hkUint8(1), hkUint8(0xFF)})
    {
        Mesh mesh(0.125f, 12);
        mesh.setScaling(hkVector4(2.0f, 3.0f, 4.0f, 1.0f));
        Mesh::TrianglesSubpart part = grid.makeSubpart();
        part.m_flipAlternateTriangles = flip;
        // The 7 in w must not reach the triangle, whose extrusion is expected with w 0. The z part
        // is expected back as -1 although the mesh scales z by 4, so an extrusion is given in
        // scaled space.
        part.m_extrusion.set(0.0f, 0.0f, -1.0f, 7.0f);
        ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(part));
        hkpShapeContainer::ShapeBuffer buffer;
        for (int t = 0; t < grid.m_numTriangles; ++t)
        {
            const hkpTriangleShape& tri = triangleOf(mesh, hkpShapeKey(t), buffer);
            hkVector4 v[3];
            grid.getTriangle(t, v);
            const bool flipped = (flip & 1) && (t & 1);
            // A flipped triangle keeps its first vertex and swaps the other two, which turns its
            // normal round. With the flag on, triangles 1 and 3 read 0, 2, 1 while 0 and 2 read 0,
            // 1, 2.
            const int order[3] = {0, flipped ? 2 : 1, flipped ? 1 : 2};
            for (int k = 0; k < 3; ++k)
            {
                hkVector4 expected = v[order[k]];
                expected.mul4(hkVector4(2.0f, 3.0f, 4.0f, 1.0f));
                EXPECT_TRUE(tri.getVertex(k).equals4(expected, 0.0f))
                    << "flip " << int(flip) << " triangle " << t;
            }
            EXPECT_EQ(0.125f, tri.getRadius());
            EXPECT_EQ(hkpTriangleShape::WELDING_TYPE_NONE, tri.getWeldingType());
            EXPECT_EQ(0, tri.getWeldingInfo());
            EXPECT_TRUE(tri.isExtruded());
            EXPECT_TRUE(tri.getExtrusion().equals4(hkVector4(0, 0, -1, 0), 0.0f));
            EXPECT_EQ(0, tri.getAllocatedSize()) << "built in the buffer, never counted";
        }
    }
}

TEST_F(ExtendedMeshTest, FilterInfoComesFromTheMaterials)
{
    hkTestGridMesh::Options o;
    o.nx = 2;
    o.ny = 1;
    hkTestGridMesh grid(o);
    // filterInfo stands first because the subpart is given only a base address and a stride, with
    // no offset to the field. The friction member makes the stride wider than the value read.
    struct Material
    {
        hkUint32 filterInfo;
        float friction;
    };
    const Material materials[3] = {{0x11, 0}, {0x22, 0}, {0x33, 0}};
    const hkUint8 index8[4] = {2, 0, 1, 2};
    // The stride steps over every second element, so the indices read are 1, 2, 0, 1. The 99s are
    // past the three materials, so reading one would be noticed.
    const hkUint16 index16[8] = {1, 99, 2, 99, 0, 99, 1, 99}; // a stride of 4 bytes

    Mesh mesh(0.05f, 8);
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart())); // no materials
    Mesh::TrianglesSubpart p8 = grid.makeSubpart();
    p8.m_materialIndexBase = index8;
    p8.m_materialIndexStriding = 1;
    p8.m_materialIndexStridingType = Mesh::MATERIAL_INDICES_INT8;
    p8.m_materialBase = materials;
    p8.m_materialStriding = sizeof(Material);
    p8.m_numMaterials = 3;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(p8));
    Mesh::TrianglesSubpart p16 = p8;
    p16.m_materialIndexBase = index16;
    p16.m_materialIndexStriding = 4;
    p16.m_materialIndexStridingType = Mesh::MATERIAL_INDICES_INT16;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(p16));

    // One row for each subpart. Without materials the filter info is 0; the 8-bit indices 2, 0, 1,
    // 2 give 0x33, 0x11, 0x22, 0x33, and the 16-bit ones 1, 2, 0, 1 give 0x22, 0x33, 0x11, 0x22.
    const hkUint32 expected[3][4] = {{0, 0, 0, 0}, {0x33, 0x11, 0x22, 0x33}, {0x22, 0x33, 0x11, 0x22}};
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(expected[s][t], mesh.getCollisionFilterInfo(mesh.getTriangleKey(s, t)))
                << s << "/" << t;

    // A material index past the materials is refused when the subpart is added.
    const hkUint8 bad[4] = {0, 1, 3, 0};
    // Three materials allow the indices 0 to 2, and triangle 2 asks for 3. The rest is copied from
    // the accepted p8, so only that index can cause the refusal.
    Mesh::TrianglesSubpart pBad = p8;
    pBad.m_materialIndexBase = bad;
    EXPECT_EQ(HK_FAILURE, mesh.addTrianglesSubpart(pBad));
    EXPECT_EQ(3, mesh.getNumTrianglesSubparts());
}

TEST_F(ExtendedMeshTest, BoxHoldsEveryScaledVertexPlusTheRadius)
{
    hkTestGridMesh::Options o;
    o.nx = 3;
    o.ny = 2;
    o.foldColumn = 1;
    o.foldAngle = 1.0;
    hkTestGridMesh grid(o);
    // The negative y factor swaps the ends of that axis: a range of 0 to 2 becomes -4 to 0.
    // Scaling the old minimum and maximum without sorting them again would turn the box inside
    // out.
    const hkVector4 scale(0.5f, -2.0f, 3.0f, 1.0f);
    const hkReal radius = 0.07f;
    Mesh mesh(radius, 12);
    mesh.setScaling(scale);
    hkAabb empty;
    mesh.getAabb(hkTransform::getIdentity(), 0.0f, empty);
    EXPECT_TRUE(empty.isEmpty()) << "an empty mesh has an inverted box";
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));

    hkAabb brute;
    brute.setEmpty();
    for (int t = 0; t < grid.m_numTriangles; ++t)
    {
        hkVector4 v[3];
        grid.getTriangle(t, v);
        for (hkVector4& p : v)
        {
            p.mul4(scale);
            brute.includePoint(p);
        }
    }
    // The radius goes on after the scaling and is not scaled itself: it adds 0.07 on each axis,
    // whatever the factor.
    brute.expandBy(radius);
    const hkReal tol = 0.01f;
    hkAabb box;
    mesh.getAabb(hkTransform::getIdentity(), tol, box);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(brute.m_min(i) - tol, box.m_min(i), 1e-5f) << i;
        EXPECT_NEAR(brute.m_max(i) + tol, box.m_max(i), 1e-5f) << i;
    }
    hkAabb exact;
    mesh.getAabb(hkTransform::getIdentity(), 0.0f, exact);
    EXPECT_TRUE(exact.contains(brute)) << "never smaller than the points, rounding included";

    // An extruded subpart's box covers the swept triangles as well.
    Mesh extruded(radius, 12);
    extruded.setScaling(scale);
    Mesh::TrianglesSubpart swept = grid.makeSubpart();
    swept.m_extrusion.set(0.0f, 0.0f, -5.0f, 0.0f);
    ASSERT_EQ(HK_SUCCESS, extruded.addTrianglesSubpart(swept));
    hkAabb sweptBox, viaTriangles;
    extruded.getAabb(hkTransform::getIdentity(), 0.0f, sweptBox);
    // The qualified name calls the base class's version in place of the mesh's override, which
    // gives a second box, made from the children, to compare with.
    extruded.hkpShapeCollection::getAabb(hkTransform::getIdentity(), 0.0f, viaTriangles);
    EXPECT_TRUE(sweptBox.contains(viaTriangles));
    // The sweep adds its full 5 below the box and is not multiplied by the z scale of 3, which
    // would make it 15.
    EXPECT_NEAR(brute.m_min(2) - 5.0f, sweptBox.m_min(2), 1e-5f);

    // Under a transform the box holds every transformed vertex (and the collection's own walk agrees).
    hkTransform t;
    // The axis is normalised first because a rotation quaternion is built from a unit axis.
    t.set(hkQuaternion(unit(hkVector4(0.3f, 0.9f, 0.1f)), 0.8f), hkVector4(5, -1, 2));
    mesh.getAabb(t, 0.0f, box);
    hkAabb viaChildren;
    mesh.hkpShapeCollection::getAabb(t, 0.0f, viaChildren);
    // Containment is asked, not equality: a box turned and boxed again can be looser than one
    // drawn round the turned triangles.
    EXPECT_TRUE(box.contains(viaChildren));
}

// A 12-byte stride: the last vertex ends where the caller's array ends, so a fourth float would be read
// past it (the sanitizer build catches such a read).
TEST_F(ExtendedMeshTest, TightlyPackedVerticesAreReadUpToTheirEnd)
{
    const int numVertices = 4;
    // The array is exactly 48 bytes long, and the last vertex fills bytes 36 to 47. Reading four
    // floats there would touch bytes 48 to 51, outside the allocation.
    std::unique_ptr<float[]> vertices(new float[3 * numVertices]{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1});
    std::unique_ptr<hkUint16[]> indices(new hkUint16[6]{0, 1, 2, 0, 2, 3});
    Mesh mesh(0.0f, 12);
    Mesh::TrianglesSubpart part;
    part.m_numTriangleShapes = 2;
    part.m_vertexBase = vertices.get();
    part.m_vertexStriding = 12;
    part.m_numVertices = numVertices;
    part.m_indexBase = indices.get();
    part.m_indexStriding = 6;
    part.m_stridingType = Mesh::INDICES_INT16;
    ASSERT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(part));
    hkpShapeContainer::ShapeBuffer buffer;
    // Key 1 is the second triangle, with indices 0, 2, 3, so its third vertex is the last one in
    // the array.
    const hkpTriangleShape& tri = triangleOf(mesh, 1, buffer);
    EXPECT_TRUE(tri.getVertex(2).equals4(hkVector4(0, 1, 1, 0), 0.0f)) << "w is 0, not the next float";
    hkAabb box;
    // The box is checked as well because it too depends on the last vertex, which the maximum of 1
    // in z comes from, along with no other vertex.
    mesh.getAabb(hkTransform::getIdentity(), 0.0f, box);
    EXPECT_NEAR(1.0f, box.m_max(2), 1e-6f);
}

TEST_F(ExtendedMeshTest, SubpartsTheKeysOrBuffersCannotServeAreRefused)
{
    hkTestGridMesh::Options o;
    o.nx = 1;
    o.ny = 1;
    hkTestGridMesh grid(o);
    struct Case
    {
        const char* name;
        int bits;
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a single field of an otherwise valid record.
        void (*spoil)(Mesh::TrianglesSubpart&);
    };
    // A vertex count of 3 leaves only the indices 0 to 2 valid. With 28 bits for the shapes bit
    // and subpart, 4 bits remain for the child, which name 16 triangles, so 17 is one too many.
    const Case cases[] = {
        {"an index past the vertices", 12, [](Mesh::TrianglesSubpart& p) { p.m_numVertices = 3; }},
        {"no index buffer", 12, [](Mesh::TrianglesSubpart& p) { p.m_indexBase = nullptr; }},
        {"no vertex buffer", 12, [](Mesh::TrianglesSubpart& p) { p.m_vertexBase = nullptr; }},
        {"a negative stride", 12, [](Mesh::TrianglesSubpart& p) { p.m_vertexStriding = -16; }},
        {"more triangles than 4 child bits name", 28,
         [](Mesh::TrianglesSubpart& p) { p.m_numTriangleShapes = 17; }},
    };
    for (const Case& c : cases)
    {
        Mesh mesh(0.05f, c.bits);
        Mesh::TrianglesSubpart part = grid.makeSubpart();
        c.spoil(part);
        EXPECT_EQ(HK_FAILURE, mesh.addTrianglesSubpart(part)) << c.name;
        // A refused subpart must leave no trace: the count, the walk and the box all stay those of
        // an empty mesh.
        EXPECT_EQ(0, mesh.getNumTrianglesSubparts()) << c.name;
        EXPECT_EQ(HK_INVALID_SHAPE_KEY, mesh.getFirstKey()) << c.name;
        hkAabb box;
        mesh.getAabb(hkTransform::getIdentity(), 0.0f, box);
        EXPECT_TRUE(box.isEmpty()) << c.name;
    }
    // With 2 bits one bit names the subpart: two subparts, and a third is refused.
    Mesh mesh(0.05f, 2);
    EXPECT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    EXPECT_EQ(HK_SUCCESS, mesh.addTrianglesSubpart(grid.makeSubpart()));
    EXPECT_EQ(HK_FAILURE, mesh.addTrianglesSubpart(grid.makeSubpart()));
    // The third, refused grid adds nothing: two grids of two triangles each remain.
    EXPECT_EQ(4, mesh.getNumChildShapes());
}

} // namespace

// The extended mesh's two other constructors, each against a mesh built the ordinary way from the same
// triangles: the storage-mesh constructor over a description that holds its own arrays, and the loading
// constructor over the bytes of a stored mesh whose arrays point into the loaded data.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "physics/base/math/hkTransform.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "tests/support/hkTestMemory.h"

namespace
{
typedef hkpExtendedMeshShape Mesh;
typedef Mesh::StorageMeshDescription Description;

// One triangles subpart of seeded random triangles over a few vertices (some of them degenerate), with
// 8-bit material indices when asked for.
struct SoupPart
{
    std::vector<float> m_vertices; // x, y, z
    std::vector<hkUint32> m_indices;
    std::vector<hkUint8> m_materialIndices;
    std::vector<hkUint32> m_materials;
    hkVector4 m_extrusion = hkVector4(0.0f, 0.0f, 0.0f, 0.0f);
    hkUint8 m_flip = 0;

    SoupPart(unsigned seed, int numTriangles, bool materials, float size)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> coord(-size, size);
        const int numVertices = numTriangles / 2 + 3;
        for (int v = 0; v < 3 * numVertices; ++v) m_vertices.push_back(coord(rng));
        std::uniform_int_distribution<int> pick(0, numVertices - 1);
        for (int i = 0; i < 3 * numTriangles; ++i) m_indices.push_back(hkUint32(pick(rng)));
        if (!materials) return;
        m_materials = {0x1100u + seed, 0x2200u + seed, 0x3300u + seed};
        for (int t = 0; t < numTriangles; ++t) m_materialIndices.push_back(hkUint8(pick(rng) % 3));
    }

    Mesh::TrianglesSubpart direct() const
    {
        Mesh::TrianglesSubpart part;
        part.m_numTriangleShapes = int(m_indices.size() / 3);
        part.m_vertexBase = m_vertices.data();
        part.m_vertexStriding = 3 * int(sizeof(float));
        part.m_numVertices = int(m_vertices.size() / 3);
        part.m_indexBase = m_indices.data();
        part.m_indexStriding = 3 * int(sizeof(hkUint32));
        part.m_stridingType = Mesh::INDICES_INT32;
        part.m_extrusion = m_extrusion;
        part.m_flipAlternateTriangles = m_flip;
        if (!m_materials.empty())
        {
            part.m_materialIndexBase = m_materialIndices.data();
            part.m_materialIndexStriding = 1;
            part.m_materialBase = m_materials.data();
            part.m_materialStriding = hkInt16(sizeof(hkUint32));
            part.m_numMaterials = hkUint16(m_materials.size());
        }
        return part;
    }

    Description::TrianglesSubpart stored() const
    {
        Description::TrianglesSubpart part;
        for (float v : m_vertices) part.m_vertices.pushBack(v);
        for (hkUint32 i : m_indices) part.m_indices.pushBack(i);
        for (hkUint8 m : m_materialIndices) part.m_materialIndices.pushBack(m);
        for (hkUint32 m : m_materials) part.m_materials.pushBack(m);
        part.m_extrusion = m_extrusion;
        part.m_flipAlternateTriangles = m_flip;
        return part;
    }
};

struct StorageCase
{
    const char* m_name;
    int m_numSubparts;
    int m_numTriangles; // per subpart
    int m_bits;
    hkReal m_radius;
    hkVector4 m_scaling;
    bool m_materials;
    hkUint8 m_flip;
    bool m_extruded;
};

void PrintTo(const StorageCase& c, std::ostream* os)
{
    *os << c.m_name;
}

std::vector<hkpShapeKey> allKeys(const hkpShapeContainer& c)
{
    std::vector<hkpShapeKey> keys;
    for (hkpShapeKey k = c.getFirstKey(); k != HK_INVALID_SHAPE_KEY; k = c.getNextKey(k)) keys.push_back(k);
    return keys;
}

bool sameBits(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// Every key, every child triangle (corners, radius, welding, extrusion), every filter info, the box and
// the ray casts of the two meshes agree to the bit; answers the number of rays that hit.
int expectSameMesh(const Mesh& expected, const Mesh& actual, unsigned seed)
{
    const std::vector<hkpShapeKey> keys = allKeys(expected);
    EXPECT_EQ(keys, allKeys(actual));
    hkpShapeContainer::ShapeBuffer a, b;
    for (hkpShapeKey key : keys)
    {
        const hkpShape* x = expected.getChildShape(key, a);
        const hkpShape* y = actual.getChildShape(key, b);
        EXPECT_EQ(expected.getCollisionFilterInfo(key), actual.getCollisionFilterInfo(key)) << key;
        EXPECT_EQ(x->getType(), y->getType()) << key;
        if (x->getType() != HK_SHAPE_TRIANGLE || y->getType() != HK_SHAPE_TRIANGLE) continue;
        const hkpTriangleShape& s = *static_cast<const hkpTriangleShape*>(x);
        const hkpTriangleShape& t = *static_cast<const hkpTriangleShape*>(y);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(sameBits(&s.getVertex(k), &t.getVertex(k), sizeof(hkVector4))) << key;
        EXPECT_EQ(s.getRadius(), t.getRadius());
        EXPECT_EQ(s.getWeldingType(), t.getWeldingType()) << key;
        EXPECT_EQ(s.getWeldingInfo(), t.getWeldingInfo()) << key;
        EXPECT_EQ(s.isExtruded(), t.isExtruded());
        EXPECT_TRUE(sameBits(&s.getExtrusion(), &t.getExtrusion(), sizeof(hkVector4)));
    }
    EXPECT_EQ(expected.isWeldingEnabled(), actual.isWeldingEnabled());
    hkAabb boxA, boxB;
    expected.getAabb(hkTransform::getIdentity(), 0.0f, boxA);
    actual.getAabb(hkTransform::getIdentity(), 0.0f, boxB);
    EXPECT_TRUE(sameBits(&boxA, &boxB, sizeof(hkAabb)));

    // Rays from a shell around the box to points inside it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int hits = 0;
    for (int r = 0; r < 200; ++r)
    {
        hkpShapeRayCastInput input;
        hkVector4 from, to;
        for (int k = 0; k < 3; ++k)
        {
            const float lo = boxA.m_min(k), hi = boxA.m_max(k), span = hi - lo + 1.0f;
            from(k) = lo - span + 3.0f * span * unit(rng);
            to(k) = lo + (hi - lo) * unit(rng);
        }
        from(3) = to(3) = 0.0f;
        input.m_from = from;
        input.m_to = to;
        hkpShapeRayCastOutput x, y;
        const bool hitX = expected.castRay(input, x);
        const bool hitY = actual.castRay(input, y);
        EXPECT_EQ(hitX, hitY) << "ray " << r;
        EXPECT_EQ(x.m_hitFraction, y.m_hitFraction) << "ray " << r;
        EXPECT_TRUE(sameBits(&x.m_normal, &y.m_normal, sizeof(hkVector4))) << "ray " << r;
        EXPECT_EQ(x.m_shapeKeys[0], y.m_shapeKeys[0]) << "ray " << r;
        hits += hitX ? 1 : 0;
    }
    return hits;
}

class StorageMeshTest : public ::testing::TestWithParam<StorageCase>
{
protected:
    hkScopedTestMemory m_memory;
};

// The storage-mesh constructor gives the mesh that adding the same triangles directly gives: keys,
// triangles, materials, box and ray hits, welded as the direct mesh after computeWeldingInfo over a MOPP
// tree of its own.
TEST_P(StorageMeshTest, HasTheTrianglesOfTheDirectMesh)
{
    const StorageCase& c = GetParam();
    std::vector<SoupPart> parts;
    for (int s = 0; s < c.m_numSubparts; ++s)
    {
        parts.emplace_back(1234u + 17u * unsigned(s), c.m_numTriangles, c.m_materials, 3.0f);
        parts.back().m_flip = c.m_flip;
        if (c.m_extruded) parts.back().m_extrusion.set(0.0f, -0.5f, 0.25f, 0.0f);
    }
    Mesh direct(c.m_radius, c.m_bits);
    direct.setScaling(c.m_scaling);
    for (const SoupPart& part : parts) ASSERT_EQ(direct.addTrianglesSubpart(part.direct()), HK_SUCCESS);

    Description description;
    description.m_scaling = c.m_scaling;
    description.m_radius = c.m_radius;
    description.m_numBitsForSubpartIndex = c.m_bits;
    for (const SoupPart& part : parts) description.m_trianglesSubparts.pushBack(part.stored());

    hkMessageRecorder messages;
    {
        Mesh stored(description);
        EXPECT_GT(expectSameMesh(direct, stored, 5u), 20);
        EXPECT_EQ(stored.getNumTrianglesSubparts(), c.m_numSubparts);
    }

    // Welded: the codes the direct mesh computed, with their type, carried by the description.
    hkpMoppCompilerSettings settings;
    settings.enableChunks = 0;
    settings.useCachedMediator = 0;
    hkpMoppCode* code = hkpMoppUtility::buildMoppCodeWithMediator(&direct, settings);
    ASSERT_NE(code, nullptr);
    hkpMoppBvTreeShape* tree = new hkpMoppBvTreeShape(&direct, code);
    direct.computeWeldingInfo(tree, hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE);
    description.m_weldingType = hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE;
    for (hkUint16 info : direct.getWeldingInfo()) description.m_weldingInfo.pushBack(info);
    {
        Mesh stored(description);
        expectSameMesh(direct, stored, 6u);
        EXPECT_FALSE(stored.isWeldingEnabled());
        // A subpart added afterwards goes unwelded in both, with the same warning.
        SoupPart extra(99u, 8, false, 1.0f);
        messages.clear();
        ASSERT_EQ(direct.addTrianglesSubpart(extra.direct()), HK_SUCCESS);
        ASSERT_EQ(stored.addTrianglesSubpart(extra.direct()), HK_SUCCESS);
        EXPECT_EQ(messages.messages().size(), 2u);
        expectSameMesh(direct, stored, 7u);
    }
    EXPECT_EQ(messages.messages().size(), 2u) << "no other message";
    tree->removeReference();
    code->removeReference();
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, StorageMeshTest,
    ::testing::Values(StorageCase{"OneSubpart", 1, 60, 12, 0.05f, hkVector4(1, 1, 1, 1), false, 0, false},
                      StorageCase{"ScaledWithMaterials", 2, 40, 12, 0.0f, hkVector4(2.0f, 0.5f, 3.0f, 1.0f),
                                  true, 0, false},
                      StorageCase{"FlippedAndExtruded", 3, 30, 8, 0.1f, hkVector4(1, 1, 1, 1), true, 1, true},
                      StorageCase{"ManySubparts", 9, 12, 5, 0.02f, hkVector4(-1.0f, 1.0f, 1.0f, 1.0f), true,
                                  0xFF, false}),
    [](const ::testing::TestParamInfo<StorageCase>& info) { return std::string(info.param.m_name); });

class ExtendedMeshConstructionTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
    hkMessageRecorder m_messages;
};

// What the mesh cannot hold is refused with a warning: a subpart whose indices overrun its vertices, a
// cut-off triangle, a material past the materials, welding codes that do not match the triangles (the mesh
// then goes unwelded), and more subparts than the key layout names.
TEST_F(ExtendedMeshConstructionTest, AStorageMeshLeavesOutWhatTheMeshCannotHold)
{
    const SoupPart good(7u, 10, true, 1.0f);
    struct Case
    {
        const char* name;
        int brokenSubpart; // -1: none
        int extraCodes;
        int bits;
        int numSubparts;
        int expectedSubparts;
        bool expectWelded;
        size_t expectedMessages;
    };
    const Case cases[] = {
        {"whole", -1, 0, 12, 3, 3, true, 0},
        {"index past the vertices", 1, 0, 12, 3, 2, false, 2},
        {"codes that do not match", -1, 1, 12, 3, 3, false, 1},
        {"more subparts than the keys name", -1, 0, 2, 3, 2, false, 2},
    };
    for (const Case& c : cases)
    {
        Description description;
        description.m_numBitsForSubpartIndex = c.bits;
        description.m_weldingType = hkpTriangleShape::WELDING_TYPE_CLOCKWISE;
        for (int s = 0; s < c.numSubparts; ++s)
        {
            description.m_trianglesSubparts.pushBack(good.stored());
            for (int t = 0; t < 10; ++t) description.m_weldingInfo.pushBack(hkUint16(t + 1));
        }
        for (int i = 0; i < c.extraCodes; ++i) description.m_weldingInfo.pushBack(0);
        if (c.brokenSubpart >= 0) description.m_trianglesSubparts[c.brokenSubpart].m_indices[4] = 1000;
        m_messages.clear();
        Mesh mesh(description);
        EXPECT_EQ(mesh.getNumTrianglesSubparts(), c.expectedSubparts) << c.name;
        EXPECT_EQ(!mesh.getWeldingInfo().isEmpty(), c.expectWelded) << c.name;
        EXPECT_EQ(m_messages.messages().size(), c.expectedMessages) << c.name;
        for (const hkMessageRecorder::Message& m : m_messages.messages())
            EXPECT_TRUE(m.id == Mesh::STORAGE_SUBPART_REFUSED_ID || m.id == Mesh::STORAGE_WELDING_REFUSED_ID)
                << c.name;
        hkpShapeContainer::ShapeBuffer buffer;
        for (hkpShapeKey key : allKeys(mesh))
        {
            const hkpTriangleShape* t = static_cast<const hkpTriangleShape*>(mesh.getChildShape(key, buffer));
            EXPECT_EQ(t->getWeldingInfo(), c.expectWelded ? hkUint16(mesh.getChildIndex(key) + 1) : 0)
                << c.name;
        }
    }
    // Cut-off triangles and missing material indices are refused too.
    for (int broken = 0; broken < 2; ++broken)
    {
        Description description;
        description.m_trianglesSubparts.pushBack(good.stored());
        Description::TrianglesSubpart& part = description.m_trianglesSubparts[0];
        if (broken == 0)
            part.m_indices.popBack();
        else
            part.m_materialIndices.popBack();
        m_messages.clear();
        Mesh mesh(description);
        EXPECT_EQ(mesh.getNumTrianglesSubparts(), 0) << broken;
        EXPECT_EQ(m_messages.messages().size(), 1u) << broken;
    }
}

// ---- The loading constructor ------------------------------------------------------------------------------

// Moves an array made over a loaded block into the array field of a loaded object, as a loader leaves it
// (pointing into the block, not owned); the temporary is left empty without destroying the elements.
template<typename T>
void layInto(hkArray<T>& field, hkArray<T>& made)
{
    std::memcpy(static_cast<void*>(&field), static_cast<const void*>(&made), sizeof(hkArray<T>));
    new (&made) hkArray<T>();
}

// A mesh of one triangles subpart and two shapes subparts (the second placed), with welding codes.
struct StoredMeshContents
{
    SoupPart m_soup = SoupPart(3u, 24, true, 2.0f);
    hkpCapsuleShape* m_capsule = new hkpCapsuleShape(hkVector4(0, 0, 0), hkVector4(0, 1, 0), 0.2f);
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);
    // Each index byte repeated: read as 16-bit indices they name material 257.
    hkUint8 m_shapeMaterials[2] = {1, 1};
    hkUint32 m_materials[2] = {0xAAu, 0xBBu};

    StoredMeshContents() { m_soup.m_flip = 1; }
    ~StoredMeshContents()
    {
        m_capsule->removeReference();
        m_sphere->removeReference();
    }

    void build(Mesh& mesh) const
    {
        const hkpConvexShape* children[2] = {m_capsule, m_sphere};
        hkTransform turn;
        turn.set(hkQuaternion(hkVector4(0, 0, 1), 0.7f), hkVector4(5, 1, 0));
        Mesh::ShapesSubpart unplaced(children, 2, hkVector4(0, 0, 0));
        Mesh::ShapesSubpart placed(children, 2, turn);
        placed.m_materialIndexBase = m_shapeMaterials;
        placed.m_materialIndexStriding = 1;
        placed.m_materialBase = m_materials;
        placed.m_materialStriding = hkInt16(sizeof(hkUint32));
        placed.m_numMaterials = 2;
        mesh.setScaling(hkVector4(1.5f, 1.0f, 0.5f, 1.0f));
        EXPECT_EQ(mesh.addTrianglesSubpart(m_soup.direct()), HK_SUCCESS);
        EXPECT_EQ(mesh.addShapesSubpart(unplaced), HK_SUCCESS);
        EXPECT_EQ(mesh.addShapesSubpart(placed), HK_SUCCESS);
        for (int t = 0; t < 24; ++t) mesh.m_weldingInfo.pushBack(hkUint16(3 * t + 1));
        mesh.m_weldingType = hkpTriangleShape::WELDING_TYPE_ANTICLOCKWISE;
        mesh.m_disableWelding = true;
    }
};

// The bytes of a stored mesh as a loader leaves them: the object's bytes in place (not counted), its subpart
// records, child lists and welding codes in loaded blocks that its arrays point into without owning them, the
// material-index striding type 0 of older data, and the placed children of the run that stored it left behind
// as pointers to nothing.
struct LoadedImage
{
    alignas(16) unsigned char m_object[sizeof(Mesh)];
    alignas(16) unsigned char m_triangleRecords[sizeof(Mesh::TrianglesSubpart)];
    alignas(16) unsigned char m_shapeRecords[2 * sizeof(Mesh::ShapesSubpart)];
    const hkpConvexShape* m_children[2][2];
    const hkpShape* m_stalePlaced[2][2];
    hkUint16 m_welding[24];

    explicit LoadedImage(const Mesh& stored)
    {
        std::memcpy(m_object, static_cast<const void*>(&stored), sizeof(Mesh));
        // The virtual-table pointers are whatever was loaded (here the stored mesh's): finishing sets them.
        Mesh* image = reinterpret_cast<Mesh*>(m_object);
        image->m_memSizeAndFlags = 0;
        image->m_referenceCount = 77;

        hkArray<Mesh::TrianglesSubpart> triangles(
            reinterpret_cast<Mesh::TrianglesSubpart*>(m_triangleRecords), 1);
        triangles.pushBackUnchecked(stored.getTrianglesSubpart(0));
        triangles[0].m_materialIndexStridingType = Mesh::MATERIAL_INDICES_INVALID;
        layInto<Mesh::TrianglesSubpart>(image->m_trianglesSubparts, triangles);

        hkArray<Mesh::ShapesSubpart> shapes(reinterpret_cast<Mesh::ShapesSubpart*>(m_shapeRecords), 2);
        for (int s = 0; s < 2; ++s)
        {
            shapes.pushBackUnchecked(stored.getShapesSubpart(s)); // holds a reference on each child
            Mesh::ShapesSubpart& record = shapes[s];
            record.m_materialIndexStridingType = Mesh::MATERIAL_INDICES_INVALID;
            hkArray<const hkpConvexShape*> childList(m_children[s], 2);
            hkArray<const hkpShape*> placedList(m_stalePlaced[s], 2);
            for (int k = 0; k < 2; ++k)
            {
                childList.pushBackUnchecked(record.m_childShapes[k]);
                m_stalePlaced[s][k] =
                    reinterpret_cast<const hkpShape*>(hkUlong(0xDEAD0000u + 16u * hkUint32(k)));
                if (record.m_rotationSet) placedList.pushBackUnchecked(m_stalePlaced[s][k]);
            }
            record.m_childShapes.clearAndDeallocate();
            layInto(record.m_childShapes, childList);
            layInto(record.m_placedChildren, placedList);
        }
        layInto(image->m_shapesSubparts, shapes);

        hkArray<hkUint16> welding(m_welding, 24);
        for (hkUint16 code : stored.getWeldingInfo()) welding.pushBackUnchecked(code);
        layInto(image->m_weldingInfo, welding);
    }

    Mesh* finish(int finishing = 1)
    {
        hkFinishLoadedObjectFlag flag;
        flag.m_finishing = finishing;
        return new (m_object) Mesh(flag);
    }
};

// Finished, a loaded mesh serves the children, materials, welding, box and ray hits of the mesh that was
// stored; its single triangles subpart sits in the embedded slot, and destroying it gives back exactly
// what it holds (the references of its records, the placed children it made again).
TEST_F(ExtendedMeshConstructionTest, ALoadedMeshFinishesIntoTheMeshThatWasStored)
{
    StoredMeshContents contents;
    Mesh direct(0.05f, 10);
    contents.build(direct);
    const int capsuleCount = contents.m_capsule->getReferenceCount();
    const int sphereCount = contents.m_sphere->getReferenceCount();
    {
        Mesh stored(0.05f, 10);
        contents.build(stored);
        LoadedImage image(stored);
        const int loadedCount = contents.m_capsule->getReferenceCount();

        Mesh* mesh = image.finish();
        EXPECT_EQ(mesh->getReferenceCount(), 1);
        EXPECT_EQ(mesh->getAllocatedSize(), 0) << "loaded: never counted";
        EXPECT_FALSE(mesh->m_trianglesSubparts.wasReallocated()) << "the single subpart is embedded";
        EXPECT_EQ(mesh->getTrianglesSubpart(0).m_materialIndexStridingType, Mesh::MATERIAL_INDICES_INT8);
        EXPECT_EQ(mesh->getShapesSubpart(1).m_materialIndexStridingType, Mesh::MATERIAL_INDICES_INT8);
        EXPECT_FALSE(mesh->m_weldingInfo.ownsStorage()) << "the codes stay in the loaded data";
        EXPECT_TRUE(m_messages.messages().empty());
        EXPECT_GT(expectSameMesh(direct, *mesh, 11u), 20);
        EXPECT_EQ(mesh->getCollisionFilterInfo(mesh->getShapeKey(1, 0)), 0xBBu);

        // The placed children were made again: the served child is a wrapper of the capsule under the turn.
        hkpShapeContainer::ShapeBuffer a, b;
        const hkpShape* served = mesh->getChildShape(mesh->getShapeKey(1, 0), a);
        ASSERT_EQ(served->getType(), HK_SHAPE_CONVEX_TRANSFORM);
        hkAabb x, y;
        served->getAabb(hkTransform::getIdentity(), 0.0f, x);
        direct.getChildShape(direct.getShapeKey(1, 0), b)->getAabb(hkTransform::getIdentity(), 0.0f, y);
        EXPECT_TRUE(sameBits(&x, &y, sizeof(hkAabb)));

        mesh->~Mesh();
        EXPECT_EQ(contents.m_capsule->getReferenceCount(), loadedCount - 2) << "the records' two references";
    }
    EXPECT_EQ(contents.m_capsule->getReferenceCount(), capsuleCount);
    EXPECT_EQ(contents.m_sphere->getReferenceCount(), sphereCount);
}

// A loaded mesh is checked as a caller's subparts are: a triangles subpart whose indices overrun its
// vertices, or a shapes subpart with a material past its materials, is kept empty with a warning, and a
// subpart whose welding codes are not all there goes unwelded. Finishing only the virtual table (flag 0)
// leaves the loaded data as it is.
TEST_F(ExtendedMeshConstructionTest, ALoadedMeshIsCheckedBeforeItIsTrusted)
{
    StoredMeshContents contents;
    for (int broken = 0; broken < 3; ++broken)
    {
        Mesh stored(0.05f, 10);
        contents.build(stored);
        LoadedImage image(stored);
        Mesh* raw = reinterpret_cast<Mesh*>(image.m_object);
        Mesh::TrianglesSubpart& triangles =
            *reinterpret_cast<Mesh::TrianglesSubpart*>(image.m_triangleRecords);
        if (broken == 0) triangles.m_numVertices = 2;
        if (broken == 1) reinterpret_cast<Mesh::ShapesSubpart*>(image.m_shapeRecords)[1].m_numMaterials = 1;
        if (broken == 2) std::memset(static_cast<void*>(&raw->m_weldingInfo), 0, sizeof(hkArray<hkUint16>));
        m_messages.clear();
        Mesh* mesh = image.finish();
        std::vector<hkpShapeKey> keys = allKeys(*mesh);
        int numTriangles = 0, numChildren = 0;
        for (hkpShapeKey key : keys) ++(key & Mesh::SHAPES_SUBPART_BIT ? numChildren : numTriangles);
        hkpShapeContainer::ShapeBuffer buffer;
        const hkpTriangleShape* first =
            static_cast<const hkpTriangleShape*>(mesh->getChildShape(mesh->getTriangleKey(0, 0), buffer));
        EXPECT_EQ(numTriangles, broken == 0 ? 0 : int(allKeys(stored).size()) - 4) << broken;
        EXPECT_EQ(numChildren, broken == 1 ? 2 : 4) << broken;
        EXPECT_EQ(m_messages.messages().size(), broken == 2 ? 0u : 1u) << broken;
        if (broken == 2)
        {
            EXPECT_EQ(first->getWeldingInfo(), 0);
        }
        for (const hkMessageRecorder::Message& m : m_messages.messages())
            EXPECT_EQ(m.id, broken == 0 ? Mesh::LOADED_TRIANGLES_REFUSED_ID : Mesh::LOADED_SHAPES_REFUSED_ID);
        mesh->~Mesh();
    }

    // Flag 0: only the virtual tables; the loaded data stays as it is.
    Mesh stored(0.05f, 10);
    contents.build(stored);
    LoadedImage image(stored);
    Mesh* vtableOnly = image.finish(0);
    EXPECT_TRUE(vtableOnly->m_trianglesSubparts.wasReallocated());
    EXPECT_EQ(vtableOnly->getTrianglesSubpart(0).m_materialIndexStridingType, Mesh::MATERIAL_INDICES_INVALID);
    EXPECT_EQ(vtableOnly->getShapesSubpart(1).m_placedChildren.getSize(), 2);
    // The records' references are released as a loader's clean-up would; the stale placed lists first.
    for (int s = 0; s < 2; ++s)
    {
        Mesh::ShapesSubpart& record = reinterpret_cast<Mesh::ShapesSubpart*>(image.m_shapeRecords)[s];
        new (&record.m_placedChildren) hkArray<const hkpShape*>();
        record.~ShapesSubpart();
    }
}

} // namespace

// Physics shapes from mesh files: boxes and spheres sized from the bounds, triangle meshes under their
// tree with welding, and the box that stands in for kinds without a shape of their own.
#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEPhysicsGlue.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpShapeRayCastInput.h"
#include "physics/collide/shape/hkpShapeRayCastOutput.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A started physics glue (the shapes live in its memory) and the log in a temporary folder.
class MeshPhysicsTest : public ::testing::Test
{
protected:
    MeshPhysicsTest() : inside(dir.Path()) {}

    void SetUp() override
    {
        NEDebugOutput::GetInstance();
        NEPhysicsGlue::Create()->Start(-9.8f);
        ClearLog();
    }
    void TearDown() override
    {
        NEPhysicsGlue::Destroy();
        NEDebugOutput::DestroyInstance();
    }

    std::vector<std::string> Log() const { return NESplitLines(dir.Read(NEDebugOutput::kFileName)); }
    void ClearLog() const { dir.Write(NEDebugOutput::kFileName, ""); }

    NETempDir dir;
    NEScopedChdir inside;
};

std::unique_ptr<NEMeshData> FileOfSize(float x, float y, float z)
{
    auto data = std::make_unique<NEMeshData>();
    data->name = "Models\\crate.mesh";
    data->version = 1;
    data->bounds.size = D3DXVECTOR3(x, y, z);
    return data;
}

// A flat grid of cells x cells2 unit quads from the corner (x 0, z 0 unless moved) at height 0 (unless
// moved), two triangles each; the list's centre is given.
void FillGrid(NEMeshBounds& list, int cells, int cells2, const D3DXVECTOR3& centre,
              const D3DXVECTOR3& corner = D3DXVECTOR3(0, 0, 0))
{
    list.centre = centre;
    for (int i = 0; i < cells; ++i)
        for (int k = 0; k < cells2; ++k)
        {
            const D3DXVECTOR3 p00 = corner + D3DXVECTOR3(float(i), 0, float(k)),
                              p10 = corner + D3DXVECTOR3(float(i + 1), 0, float(k)),
                              p01 = corner + D3DXVECTOR3(float(i), 0, float(k + 1)),
                              p11 = corner + D3DXVECTOR3(float(i + 1), 0, float(k + 1));
            NEMeshTriangle a, b;
            a.a = p00, a.b = p01, a.c = p10;
            b.a = p10, b.b = p01, b.c = p11;
            list.triangles.push_back(a);
            list.triangles.push_back(b);
        }
}

NEMeshFileObject ObjectWithGrid(int cells, int cells2, const D3DXVECTOR3& centre,
                                const D3DXVECTOR3& corner = D3DXVECTOR3(0, 0, 0))
{
    NEMeshFileObject object;
    FillGrid(object.bounds, cells, cells2, centre, corner);
    object.triangleCount = object.bounds.TriangleCount();
    return object;
}

const hkpExtendedMeshShape* MeshOf(const NEMeshData& data)
{
    const auto* tree = static_cast<const hkpMoppBvTreeShape*>(data.physicsShape);
    return static_cast<const hkpExtendedMeshShape*>(tree->getShapeCollection());
}

// A ray straight down through the engine point (x, z) of the mesh, from y = 10 to y = -10 in the file's
// space, for a body whose offset is the given centre: hit fraction and key.
bool CastDown(const NEMeshData& data, float x, float z, const D3DXVECTOR3& centre, hkpShapeRayCastOutput& out)
{
    hkpShapeRayCastInput in;
    const float px = (x - centre.x) * 0.1f, pz = (z - centre.z) * 0.1f, py = -centre.y * 0.1f;
    in.m_from.set(px, py + 1.0f, pz, 0.0f);
    in.m_to.set(px, py - 1.0f, pz, 0.0f);
    return data.physicsShape->castRay(in, out);
}

// The key of the hit triangle: the deepest key of the path.
hkpShapeKey LeafKey(const hkpShapeRayCastOutput& out)
{
    hkpShapeKey key = HK_INVALID_SHAPE_KEY;
    for (hkpShapeKey k : out.m_shapeKeys)
        if (k != HK_INVALID_SHAPE_KEY) key = k;
    return key;
}

struct SizeCase
{
    D3DXVECTOR3 size;
    float scale;
    float hx, hy, hz;
};

TEST_F(MeshPhysicsTest, BoxesAndSpheresAreSizedFromTheBoundsWithASmallestExtent)
{
    const SizeCase cases[] = {
        {D3DXVECTOR3(0, 0, 0), 1.0f, 0.1f, 0.1f, 0.1f},   {D3DXVECTOR3(0, 0, 0), 25.0f, 0.1f, 0.1f, 0.1f},
        {D3DXVECTOR3(40, 4, 2), 1.0f, 2.0f, 0.2f, 0.1f},  {D3DXVECTOR3(40, 4, 2), 0.5f, 1.0f, 0.1f, 0.1f},
        {D3DXVECTOR3(10, 30, 6), 2.0f, 1.0f, 3.0f, 0.6f},
    };
    for (const SizeCase& c : cases)
    {
        auto box = FileOfSize(c.size.x, c.size.y, c.size.z);
        ASSERT_TRUE(box->BuildPhysicsShape(NEMeshData::kPhysicsBox, c.scale));
        ASSERT_EQ(box->shapeKind, 5);
        ASSERT_EQ(box->physicsShape->getType(), HK_SHAPE_BOX);
        const hkVector4& h = static_cast<const hkpBoxShape*>(box->physicsShape)->getHalfExtents();
        EXPECT_FLOAT_EQ(h(0), c.hx) << c.size.x << " scale " << c.scale;
        EXPECT_FLOAT_EQ(h(1), c.hy) << c.size.y << " scale " << c.scale;
        EXPECT_FLOAT_EQ(h(2), c.hz) << c.size.z << " scale " << c.scale;
        EXPECT_FLOAT_EQ(static_cast<const hkpBoxShape*>(box->physicsShape)->getRadius(), 0.05f);

        auto sphere = FileOfSize(c.size.x, c.size.y, c.size.z);
        ASSERT_TRUE(sphere->BuildPhysicsShape(NEMeshData::kPhysicsSphere, c.scale));
        ASSERT_EQ(sphere->shapeKind, 2);
        ASSERT_EQ(sphere->physicsShape->getType(), HK_SHAPE_SPHERE);
        EXPECT_FLOAT_EQ(static_cast<const hkpSphereShape*>(sphere->physicsShape)->getRadius(),
                        std::max(c.hx, std::max(c.hy, c.hz)));
    }
    EXPECT_TRUE(Log().empty());
}

// A file's shape is shared by the requests of one kind and scale (a mesh's by every scale), and each
// other kind or scale gets its own.
TEST_F(MeshPhysicsTest, AShapeIsKeptPerKindAndScaleAndABadScaleGivesTheSmallestBox)
{
    auto data = FileOfSize(40, 4, 2);
    data->objects.Append(NEMeshFileObject());
    data->objects[0].bounds.triangles.push_back(NEMeshTriangle());
    data->objects[0].bounds.triangles.back().b = D3DXVECTOR3(10, 0, 0);
    data->objects[0].bounds.triangles.back().c = D3DXVECTOR3(0, 0, 10);
    struct Request
    {
        int kind;
        float scale;
        int shapeKind;
        int sameAs; // the request whose shape it shares, or -1 for a new one
    };
    const Request requests[] = {
        {NEMeshData::kPhysicsBox, 1.0f, 5, -1},      {NEMeshData::kPhysicsSphere, 3.0f, 2, -1},
        {NEMeshData::kPhysicsBox, 1.0f, 5, 0},       {NEMeshData::kPhysicsBox, 2.0f, 5, -1},
        {NEMeshData::kPhysicsSphere, 3.0f, 2, 1},    {NEMeshData::kPhysicsSphere, 1.0f, 2, -1},
        {NEMeshData::kPhysicsMesh, 1.0f, 22, -1},    {NEMeshData::kPhysicsMesh, 7.0f, 22, 6},
        {NEMeshData::kPhysicsCylinder, 1.0f, 5, -1}, {NEMeshData::kPhysicsBox, 2.0f, 5, 3},
    };
    std::vector<const hkpShape*> shapes;
    for (const Request& r : requests)
    {
        ASSERT_TRUE(data->BuildPhysicsShape(r.kind, r.scale));
        EXPECT_EQ(data->shapeKind, r.shapeKind) << shapes.size();
        if (r.sameAs >= 0)
        {
            EXPECT_EQ(data->physicsShape, shapes[size_t(r.sameAs)]) << shapes.size();
        }
        else
        {
            EXPECT_EQ(std::count(shapes.begin(), shapes.end(), data->physicsShape), 0) << shapes.size();
        }
        shapes.push_back(data->physicsShape);
    }
    EXPECT_EQ(data->physicsShapes.size(), 6u);
    const hkVector4& wide = static_cast<const hkpBoxShape*>(shapes[3])->getHalfExtents();
    EXPECT_FLOAT_EQ(wide(0), 4.0f);
    EXPECT_FLOAT_EQ(static_cast<const hkpSphereShape*>(shapes[1])->getRadius(), 6.0f);

    auto nan = FileOfSize(40, 4, 2);
    ASSERT_TRUE(nan->BuildPhysicsShape(NEMeshData::kPhysicsBox, std::nanf("")));
    const hkVector4& h = static_cast<const hkpBoxShape*>(nan->physicsShape)->getHalfExtents();
    EXPECT_EQ(h(0), 0.1f);
    EXPECT_EQ(h(1), 0.1f);
    EXPECT_EQ(h(2), 0.1f);
}

// A cylinder, or a kind the descriptions do not know, still gets a body shape: the bounds' box.
TEST_F(MeshPhysicsTest, ACylinderOrAnUnknownKindGetsTheBoxWithALogLine)
{
    for (int kind : {int(NEMeshData::kPhysicsCylinder), 0, 9, -1})
    {
        ClearLog();
        auto data = FileOfSize(40, 4, 2);
        ASSERT_TRUE(data->BuildPhysicsShape(kind, 1.0f));
        ASSERT_NE(data->physicsShape, nullptr);
        EXPECT_EQ(data->shapeKind, 5);
        EXPECT_EQ(data->physicsShape->getType(), HK_SHAPE_BOX);
        const std::string what = kind == NEMeshData::kPhysicsCylinder ? "cylinder" : std::to_string(kind);
        EXPECT_EQ(Log(),
                  std::vector<std::string>{"[WARNING] Physic shape " + what +
                                           " is not supported in file Models\\crate.mesh, using a box."});
    }
}

TEST_F(MeshPhysicsTest, AMeshShapeIsTheObjectsTrianglesUnderAnUnchunkedTreeWithWelding)
{
    auto data = FileOfSize(4, 0, 3);
    const D3DXVECTOR3 centre(2.0f, 0.0f, 1.5f);
    data->bounds.centre = centre;
    data->objects.Append(ObjectWithGrid(4, 3, centre));
    data->objects.Append(ObjectWithGrid(2, 2, centre));
    ASSERT_TRUE(data->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 7.0f)); // the scale is not used
    EXPECT_EQ(data->shapeKind, 22);
    ASSERT_EQ(data->physicsShape->getType(), HK_SHAPE_MOPP);
    const auto* tree = static_cast<const hkpMoppBvTreeShape*>(data->physicsShape);
    EXPECT_EQ(tree->getMoppCode()->m_unchunked, 1);
    const hkpExtendedMeshShape* mesh = MeshOf(*data);
    EXPECT_EQ(mesh->getNumTrianglesSubparts(), 2);
    EXPECT_FLOAT_EQ(mesh->getRadius(), 0.05f);
    EXPECT_EQ(mesh->getNumBitsForSubpartIndex(), 12);
    EXPECT_EQ(mesh->getWeldingType(), 4);
    EXPECT_EQ(mesh->getWeldingInfo().getSize(), 24 + 8);

    // (corner - the file's centre) x 0.1, four floats a corner, indices counting up.
    const NEMeshBounds& list = data->objects[0].bounds;
    ASSERT_EQ(list.physicsVertices.size(), size_t(24 * 3 * 4));
    const NEMeshTriangle& t = list.triangles[5];
    EXPECT_FLOAT_EQ(list.physicsVertices[(5 * 3 + 2) * 4 + 0], (t.c.x - centre.x) * 0.1f);
    EXPECT_FLOAT_EQ(list.physicsVertices[(5 * 3 + 2) * 4 + 2], (t.c.z - centre.z) * 0.1f);
    for (size_t k = 0; k < list.physicsIndices.size(); ++k) ASSERT_EQ(list.physicsIndices[k], k);

    hkpShapeRayCastOutput out;
    ASSERT_TRUE(CastDown(*data, 3.3f, 2.6f, centre, out));
    EXPECT_NEAR(out.m_hitFraction, 0.5f, 1e-5f);
    EXPECT_TRUE(Log().empty());
}

TEST_F(MeshPhysicsTest, Version2UsesItsPhysicsPartsOrWarnsAndUsesTheRenderTriangles)
{
    const D3DXVECTOR3 centre(0, 0, 0);
    auto without = FileOfSize(4, 0, 3);
    without->version = 2;
    without->objects.Append(ObjectWithGrid(4, 3, centre));
    ASSERT_TRUE(without->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f));
    EXPECT_EQ(Log(), std::vector<std::string>{
                         "[WARNING] No physic mesh data in file Models\\crate.mesh, using geometry data."});
    EXPECT_EQ(MeshOf(*without)->getWeldingInfo().getSize(), 24);

    ClearLog();
    auto with = FileOfSize(4, 0, 3);
    with->version = 2;
    with->objects.Append(ObjectWithGrid(4, 3, centre));
    NEMeshCollisionPart part;
    FillGrid(part.bounds, 1, 1, centre);
    with->physicsParts.Append(std::move(part));
    ASSERT_TRUE(with->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(MeshOf(*with)->getNumTrianglesSubparts(), 1);
    EXPECT_EQ(MeshOf(*with)->getWeldingInfo().getSize(), 2);
    EXPECT_TRUE(with->objects[0].bounds.physicsVertices.empty()); // the render triangles stay unused
    hkpShapeRayCastOutput out;
    EXPECT_FALSE(CastDown(*with, 3.5f, 2.5f, centre, out)); // only the part's one cell is there
}

// Every list keeps its place around the file's centre, which is the body's offset: a ray down through a
// point of the file's space hits a list's triangles at their own height there, whatever the list's own
// centre, and nothing where the file has no triangles.
TEST_F(MeshPhysicsTest, ListsAwayFromTheFilesCentreKeepTheirPlaceAroundIt)
{
    struct Probe
    {
        float x, z;
        float height; // of the triangles there; NAN for none
    };
    struct Case
    {
        const char* name;
        int version;
        bool physicsPart;
        std::vector<Probe> probes;
    };
    // Version 1 and 2: a 4 x 3 grid from (-20, 0, 0) and a 2 x 2 grid from (10, 5, 0), each list centred
    // on its own grid; the file's centre is the middle of both, (-4, 2.5, 1.5). Version 2 with a physics
    // part: the objects drawn far up (a grid at y = 105) and the part, a 2 x 2 grid from (-1, -0.5, -1),
    // collides where it lies.
    const Case cases[] = {
        {"two objects, version 1", 1, false, {{-19.5f, 0.5f, 0.0f}, {11.5f, 1.5f, 5.0f}, {0.0f, 1.0f, NAN}}},
        {"two objects, version 2", 2, false, {{-16.3f, 2.9f, 0.0f}, {10.2f, 0.2f, 5.0f}, {-4.0f, 1.5f, NAN}}},
        {"a physics part", 2, true, {{0.5f, 0.5f, -0.5f}, {-0.9f, -0.9f, -0.5f}, {3.0f, 0.0f, NAN}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto data = FileOfSize(32, 5, 3);
        data->version = c.version;
        data->bounds.centre = D3DXVECTOR3(-4.0f, 2.5f, 1.5f);
        data->objects.Append(ObjectWithGrid(4, 3, D3DXVECTOR3(-18, 0, 1.5f), D3DXVECTOR3(-20, 0, 0)));
        data->objects.Append(ObjectWithGrid(2, 2, D3DXVECTOR3(11, 5, 1), D3DXVECTOR3(10, 5, 0)));
        if (c.physicsPart)
        {
            for (NEMeshFileObject& object : data->objects)
            {
                object.bounds = NEMeshBounds();
                FillGrid(object.bounds, 2, 2, D3DXVECTOR3(1, 105, 1), D3DXVECTOR3(0, 105, 0));
            }
            data->bounds.centre = D3DXVECTOR3(1.0f, 105.0f, 1.0f);
            NEMeshCollisionPart part;
            FillGrid(part.bounds, 2, 2, D3DXVECTOR3(0, -0.5f, 0), D3DXVECTOR3(-1, -0.5f, -1));
            data->physicsParts.Append(std::move(part));
        }
        ASSERT_TRUE(data->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f));
        const D3DXVECTOR3 centre = data->bounds.centre;
        for (const Probe& p : c.probes)
        {
            // The ray runs from 10 above the file's y = 0 to 10 below it, in the body's space.
            hkpShapeRayCastOutput out;
            const bool hit = CastDown(*data, p.x, p.z, centre, out);
            EXPECT_EQ(hit, !std::isnan(p.height)) << p.x << ", " << p.z;
            if (hit && !std::isnan(p.height))
            {
                EXPECT_NEAR(10.0f - out.m_hitFraction * 20.0f, p.height, 1e-3f) << p.x << ", " << p.z;
            }
        }
    }
}

// Past 21,845 triangles 16-bit indices would wrap and name the first triangles' corners again.
TEST_F(MeshPhysicsTest, AMeshOf30000TrianglesIsHitAtItsFarTriangles)
{
    const D3DXVECTOR3 centre(75.0f, 0.0f, 50.0f);
    auto data = FileOfSize(150, 0, 100);
    data->bounds.centre = centre;
    data->objects.Append(ObjectWithGrid(150, 100, centre));
    ASSERT_EQ(data->objects[0].bounds.TriangleCount(), 30000);
    ASSERT_TRUE(data->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f));
    const hkpExtendedMeshShape* mesh = MeshOf(*data);
    for (const auto& cell : {std::pair<int, int>{149, 99}, {140, 60}, {0, 0}, {120, 10}})
    {
        hkpShapeRayCastOutput out;
        ASSERT_TRUE(CastDown(*data, cell.first + 0.75f, cell.second + 0.75f, centre, out)) << cell.first;
        EXPECT_NEAR(out.m_hitFraction, 0.5f, 1e-5f);
        // The second triangle of the cell's quad.
        EXPECT_EQ(mesh->getChildIndex(LeafKey(out)), (cell.first * 100 + cell.second) * 2 + 1) << cell.first;
    }
}

TEST_F(MeshPhysicsTest, AMeshWithoutTrianglesGetsTheBoxWithALogLine)
{
    auto data = FileOfSize(4, 2, 2);
    data->objects.Append(NEMeshFileObject());
    ASSERT_TRUE(data->BuildPhysicsShape(NEMeshData::kPhysicsMesh, 1.0f));
    EXPECT_EQ(data->shapeKind, 5);
    EXPECT_EQ(Log(), std::vector<std::string>{
                         "[WARNING] No usable physic mesh in file Models\\crate.mesh, using a box."});
}

struct BodyCase
{
    float mass;
    int motionType;
    int qualityType;
};

TEST_F(MeshPhysicsTest, TheMeshRecordGivesTheSharedShapeMassAndMotion)
{
    for (const BodyCase& c : {BodyCase{5.0f, 1, 4}, BodyCase{0.0f, 7, 1}, BodyCase{-2.0f, 7, 1}})
    {
        NEMesh mesh;
        mesh.meshData = FileOfSize(10, 10, 10).release();
        mesh.shapeType = NEMesh::kShapeSphere;
        mesh.mass = c.mass;
        hkpRigidBodyCinfo info;
        ASSERT_TRUE(mesh.BuildPhysicsShape(info));
        EXPECT_EQ(info.m_shape, mesh.meshData->physicsShape);
        EXPECT_EQ(info.m_motionType, c.motionType);
        EXPECT_EQ(info.m_qualityType, c.qualityType);
        if (c.mass > 0)
        {
            EXPECT_FLOAT_EQ(info.m_mass, c.mass);
        }
        hkpRigidBodyCinfo again;
        ASSERT_TRUE(mesh.BuildPhysicsShape(again));
        EXPECT_EQ(again.m_shape, info.m_shape);
        delete mesh.meshData;
        mesh.meshData = nullptr;
    }
    NEMesh empty;
    hkpRigidBodyCinfo info;
    EXPECT_FALSE(empty.BuildPhysicsShape(info));
    EXPECT_EQ(info.m_shape, nullptr);
}

} // namespace

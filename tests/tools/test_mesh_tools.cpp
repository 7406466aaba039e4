// The mesh tools: OBJ import (objects, materials, fans, handedness, computed normals), the writer's
// refusals, and the ne_make_mesh program writing what the library writes.
#include "tests/support/NETempDir.h"
#include "tools/NEMeshBuilder.h"
#include "tools/NEObjImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// A unit cube around the origin in two objects: "lid" (the +y face, material "top") and "box" (the
// other five faces, materials "side" and "top"), counter-clockwise seen from outside as OBJ has it.
const char kCube[] = R"(# cube
v -1 -1 -1
v  1 -1 -1
v  1  1 -1
v -1  1 -1
v -1 -1  1
v  1 -1  1
v  1  1  1
v -1  1  1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 1 0
o lid
usemtl top
f 4/1/1 8/2/1 7/3/1 3/4/1
o box
usemtl side
f 1/1 4/2 3/3 2/4
f 5/1 6/2 7/3 8/4
usemtl top
f 1/1 2/2 6/3 5/4
usemtl side
f 2/1 3/2 7/3 6/4
f 1/1 5/2 8/3 4/4
)";

// The tests use this both for signed distances along a normal and, with a vector against itself,
// for its squared length.
float Dot(const NEVec3& a, const NEVec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The mean of the corners lies in the triangle's plane, so its dot product with the plane's normal
// tells which side of the origin the normal points to.
NEVec3 Centroid(const NEMeshFileTriangle& t)
{
    return {(t.a[0] + t.b[0] + t.c[0]) / 3, (t.a[1] + t.b[1] + t.c[1]) / 3, (t.a[2] + t.b[2] + t.c[2]) / 3};
}

// Puts the four bytes together lowest first, so the offsets the tests read mean the same whatever
// the host's byte order. The bits are copied with memcpy because reading them through a cast
// pointer would break the aliasing rules. The caller must leave four bytes after the offset.
float ReadFloat(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t bits = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                    uint32_t(bytes[at + 3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ObjImport, ObjectsMaterialsAndFans)
{
    NEMeshFileDesc mesh;
    std::string error;
    NEObjOptions options;
    // The same material is used in both objects, so its depth flag can be compared with that of
    // "side", which is not listed here.
    options.noDepthMaterials = {"top"};
    ASSERT_TRUE(NEImportObj(kCube, options, &mesh, &error)) << error;
    // Materials are numbered in order of first use: the lid names "top" before the box names
    // "side". The part checks below rely on this, with 0 for top and 1 for side.
    EXPECT_EQ(mesh.materials, (std::vector<std::string>{"top", "side"}));
    ASSERT_EQ(mesh.objects.size(), 2u);
    // Six quads of two triangles each give 12.
    EXPECT_EQ(mesh.faceCount, 12u);

    const NEMeshFileObjectDesc& lid = mesh.objects[0];
    EXPECT_EQ(lid.name, "lid");
    EXPECT_EQ(lid.declaration, "default");
    // Three floats of position, three of normal and two of texture coordinates make 8 x 4 = 32
    // bytes. The offsets read below follow from this: normal at 12, texture coordinates at 24.
    EXPECT_EQ(lid.stride, 32u);
    EXPECT_EQ(lid.VertexCount(), 4u);
    ASSERT_EQ(lid.parts.size(), 1u);
    EXPECT_EQ(lid.parts[0].depthFlag, 1);
    EXPECT_EQ(lid.parts[0].indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3})) << "a quad is a fan of two";
    EXPECT_EQ(lid.parts[0].lowestVertex, 0u);
    EXPECT_EQ(lid.parts[0].vertexSpan, 4u);
    // z is negated, v flipped, the given normal kept.
    EXPECT_EQ(ReadFloat(lid.vertices, 8), 1.0f);  // vertex 4's z of -1
    EXPECT_EQ(ReadFloat(lid.vertices, 16), 1.0f); // its normal's y
    EXPECT_EQ(ReadFloat(lid.vertices, 28), 1.0f); // v of 0 flipped

    const NEMeshFileObjectDesc& box = mesh.objects[1];
    // The box goes from side to top and back to side, so a part opened at each usemtl line would
    // give three.
    ASSERT_EQ(box.parts.size(), 2u) << "faces of one material share a part";
    EXPECT_EQ(box.parts[0].material, 1u);
    // Four of the five box quads use side: 4 x 2 triangles x 3 indices = 24. The fifth quad makes
    // up the other part, and together they give the 10 triangles checked below.
    EXPECT_EQ(box.parts[0].indices.size(), 24u);
    EXPECT_EQ(box.parts[1].material, 0u);
    EXPECT_EQ(box.parts[0].depthFlag, 0);
    EXPECT_EQ(box.triangles.size(), 10u);

    // Every triangle's plane faces out of the cube and holds its corners: the ray tests hit the
    // outside of what OBJ calls the front.
    for (const auto* object : {&lid, &box})
        for (const NEMeshFileTriangle& t : object->triangles)
        {
            // The faces lie at distance 1 from the origin, so an outward unit normal gives 1 here
            // and an inward one -1. Negating z mirrors the cube, so a normal built without
            // allowing for that would show up as negative.
            EXPECT_GT(Dot(t.normal, Centroid(t)), 0.5f);
            for (const NEVec3& corner : {t.a, t.b, t.c})
                EXPECT_NEAR(Dot(t.normal, corner) + t.d, 0.0f, 1e-6f);
        }
    EXPECT_EQ(box.bounds.minX, -1.0f);
    EXPECT_EQ(box.bounds.maxZ, 1.0f);
    // The farthest corners, such as (1, 1, 1), are sqrt(1 + 1 + 1) from the centre.
    EXPECT_NEAR(box.bounds.radius, std::sqrt(3.0f), 1e-6f);
    EXPECT_EQ(mesh.bounds.minY, -1.0f);
    EXPECT_EQ(mesh.bounds.maxY, 1.0f);
}

TEST(ObjImport, NormalsAndTangentsAreComputedWhenAsked)
{
    NEMeshFileDesc mesh;
    std::string error;
    NEObjOptions options;
    // The letters set the order of the fields in a vertex: position at 0, normal at 12, texture
    // coordinates at 24, then the two tangent vectors at 32 and 44, for a stride of 56.
    options.layout = "pntgb";
    options.declaration = "tangent";
    ASSERT_TRUE(NEImportObj(kCube, options, &mesh, &error)) << error;
    // The box is used because its faces give no vn, so its normals have to be computed. The lid
    // brings its own.
    const NEMeshFileObjectDesc& box = mesh.objects[1];
    ASSERT_EQ(box.stride, 56u);
    for (uint32_t v = 0; v < box.VertexCount(); ++v)
    {
        const size_t at = v * box.stride;
        const NEVec3 position{ReadFloat(box.vertices, at), ReadFloat(box.vertices, at + 4),
                              ReadFloat(box.vertices, at + 8)};
        const NEVec3 normal{ReadFloat(box.vertices, at + 12), ReadFloat(box.vertices, at + 16),
                            ReadFloat(box.vertices, at + 20)};
        const NEVec3 tangent{ReadFloat(box.vertices, at + 32), ReadFloat(box.vertices, at + 36),
                             ReadFloat(box.vertices, at + 40)};
        EXPECT_NEAR(Dot(normal, normal), 1.0f, 1e-5f);
        EXPECT_GT(Dot(normal, position), 0.0f) << "computed normals point out of the cube";
        // A tangent must lie in the surface, at a right angle to the normal, and have unit length.
        // The tolerance leaves room for float rounding.
        EXPECT_NEAR(Dot(normal, tangent), 0.0f, 1e-5f);
        EXPECT_NEAR(Dot(tangent, tangent), 1.0f, 1e-5f);
    }
}

TEST(ObjImport, RefusalsNameTheLine)
{
    struct Case
    {
        const char* text;
        const char* layout;
        const char* error;
    };
    const Case cases[] = {
        {"v 0 0 0\nv 1 0 0\nf 1 2 3\n", "pnt", "line 3: a face corner names nothing: 3"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", "pnt", "line 3: a face needs three corners"},
        {"v 0 0\n", "pnt", "line 1: a vector needs three numbers"},
        {"v 0 0 0\n", "pnt", "line 1: no faces"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "np", "a vertex layout starts with its position, p"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "pnn",
         "a vertex layout holds each of p, n, t, g and b at most once: pnn"},
    };
    for (const Case& c : cases)
    {
        NEMeshFileDesc mesh;
        std::string error;
        NEObjOptions options;
        options.layout = c.layout;
        EXPECT_FALSE(NEImportObj(c.text, options, &mesh, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    // Negative indices count back from the last vertex.
    NEMeshFileDesc mesh;
    std::string error;
    // With three vertices read, -3, -2 and -1 stand for 1, 2 and 3. The text has no o and no
    // usemtl line, so the object and its material both get the name "default".
    ASSERT_TRUE(NEImportObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", NEObjOptions(), &mesh, &error))
        << error;
    EXPECT_EQ(mesh.objects[0].name, "default");
    EXPECT_EQ(mesh.materials, std::vector<std::string>{"default"});
}

TEST(MeshFileWriter, RefusesWhatTheVersionCannotHold)
{
    // An unchanged grid is written in both versions first, so a refusal further down can be put
    // down to the one change its case makes.
    NEMeshFileDesc mesh = NEMakeGridMesh(NEGridMeshOptions());
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(NEWriteMeshFile(mesh, 1, &bytes, &error)) << error;
    EXPECT_EQ(bytes[2], 1);
    ASSERT_TRUE(NEWriteMeshFile(mesh, 2, &bytes, &error)) << error;
    EXPECT_EQ(bytes[2], 2);

    struct Case
    {
        int version;
        void (*change)(NEMeshFileDesc&);
        const char* error;
    };
    // Each case breaks a single rule, in several of them by the least amount: 256 materials or
    // bytes where 255 fit, one vertex byte too few, one index short of a whole triangle. The
    // lambdas capture nothing, which lets them convert to the plain function pointer.
    const Case cases[] = {
        {3, [](NEMeshFileDesc&) {}, "the version must be 1 or 2"},
        {1, [](NEMeshFileDesc& m) { m.materials.resize(256, "m"); }, "version 1 holds at most 255 materials"},
        {1, [](NEMeshFileDesc& m) { m.objects[0].name = std::string(256, 'x'); },
         "version 1 strings hold at most 255 bytes: "},
        {1, [](NEMeshFileDesc& m) { m.objects[0].name = "a\nb"; }, "version 1 strings hold no line feed"},
        {1, [](NEMeshFileDesc& m) { m.dummies.resize(1); }, "version 1 holds no parts and no dummies"},
        {2, [](NEMeshFileDesc& m) { m.boundsBlockLength = 40; }, "a bounds block holds at least 56 bytes"},
        {2, [](NEMeshFileDesc& m) { m.objects[0].vertices.pop_back(); },
         "the vertex data of grid0 is not a whole number of vertices"},
        {2, [](NEMeshFileDesc& m) { m.objects[0].parts[0].indices.pop_back(); },
         "a material part of grid0 holds a partial triangle"},
    };
    for (const Case& c : cases)
    {
        // The change is made to a copy, so no case sees what an earlier one altered.
        NEMeshFileDesc changed = mesh;
        c.change(changed);
        error.clear();
        EXPECT_FALSE(NEWriteMeshFile(changed, c.version, &bytes, &error)) << c.error;
        // Just the start is compared, as a message may go on with details such as the offending
        // string.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
        // The vector still holds the version 2 file when the first case runs, so this also shows
        // that a refusal empties the output.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(MeshFileWriter, GridMeshesStayWithin16BitIndices)
{
    NEGridMeshOptions options;
    // A grid has one more vertex than cells each way: 256 x 256 = 65,536, whose highest index,
    // 65,535, is the largest a uint16_t holds.
    options.columns = options.rows = 255; // 65,536 vertices
    EXPECT_EQ(NEMakeGridMesh(options).faceCount, 2u * 255 * 255);
    // One more column gives 257 x 256 = 65,792 vertices, and the refusal comes back as a mesh
    // without objects.
    options.columns = 256;
    EXPECT_TRUE(NEMakeGridMesh(options).objects.empty());
}

// Returns the raw status of std::system, not an exit code, so callers compare it with zero and
// nothing finer. The program's output is dropped to keep the test log readable.
int RunTool(const std::string& arguments)
{
    return std::system((std::string(NE_MAKE_MESH) + " " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(MakeMeshProgram, WritesWhatTheLibraryWrites)
{
    NETempDir dir;
    dir.Write("cube.obj", kCube);
    ASSERT_EQ(
        RunTool("--version 1 --layout pn --declaration flat " + (dir / "cube.obj") + " " + (dir / "v1.mesh")),
        0);
    ASSERT_EQ(RunTool("--collision --physics --dummy door:1,2,3 --no-depth top --label cube " +
                      (dir / "cube.obj") + " " + (dir / "v2.mesh")),
              0);

    NEObjOptions options;
    options.layout = "pn";
    options.declaration = "flat";
    NEMeshFileDesc mesh;
    std::string error;
    ASSERT_TRUE(NEImportObj(kCube, options, &mesh, &error)) << error;
    // The program was run without --label, so the label it falls back on has to be set by hand
    // before the bytes can match.
    mesh.label = "ne_make_mesh";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(NEWriteMeshFile(mesh, 1, &bytes, &error));
    EXPECT_EQ(dir.Read("v1.mesh"), std::string(bytes.begin(), bytes.end()));

    // The second run gave no version, layout or declaration, so it is matched by the library's
    // default options and version 2.
    NEObjOptions defaults;
    defaults.noDepthMaterials = {"top"};
    ASSERT_TRUE(NEImportObj(kCube, defaults, &mesh, &error)) << error;
    mesh.label = "cube";
    for (uint32_t o = 0; o < mesh.objects.size(); ++o)
    {
        // Both flags take one part from each object, and the object's index goes with it.
        mesh.collisionParts.push_back(NEPartFromObject(mesh.objects[o], o));
        mesh.physicsParts.push_back(NEPartFromObject(mesh.objects[o], o));
    }
    NEMeshFileDummyDesc door;
    door.name = "door";
    // The position is taken as typed: unlike the z of an OBJ vertex, the 3 is not negated.
    door.position = {1, 2, 3};
    mesh.dummies.push_back(door);
    ASSERT_TRUE(NEWriteMeshFile(mesh, 2, &bytes, &error));
    EXPECT_EQ(dir.Read("v2.mesh"), std::string(bytes.begin(), bytes.end()));

    ASSERT_EQ(RunTool("--grid 3x2 " + (dir / "grid.mesh")), 0);
    NEGridMeshOptions grid;
    grid.columns = 3;
    grid.rows = 2;
    mesh = NEMakeGridMesh(grid);
    mesh.label = "ne_make_mesh";
    ASSERT_TRUE(NEWriteMeshFile(mesh, 2, &bytes, &error));
    EXPECT_EQ(dir.Read("grid.mesh"), std::string(bytes.begin(), bytes.end()));
}

TEST(MakeMeshProgram, RefusesBadInput)
{
    NETempDir dir;
    // The face names vertices the text never defines.
    dir.Write("bad.obj", "f 1 2 3\n");
    EXPECT_NE(RunTool((dir / "bad.obj") + " " + (dir / "out.mesh")), 0);
    EXPECT_NE(RunTool((dir / "missing.obj") + " " + (dir / "out.mesh")), 0);
    EXPECT_NE(RunTool("--version 7 --grid 2x2 " + (dir / "out.mesh")), 0);
    // 301 x 301 = 90,601 vertices are more than 16-bit indices can reach.
    EXPECT_NE(RunTool("--grid 300x300 " + (dir / "out.mesh")), 0);
    EXPECT_NE(RunTool("--frobnicate " + (dir / "out.mesh")), 0);
    // The runs share one output path, so this single look covers them together.
    EXPECT_FALSE(NEReadFile(dir / "out.mesh").size()) << "nothing is left behind";
}

} // namespace

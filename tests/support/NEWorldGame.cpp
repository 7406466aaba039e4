/*
 * Builds small meshes in memory, writes them as model files into a game folder and lets a fixture
 * query the running engine about them. Panel and Block fill corners and indices, Object turns
 * these into a mesh object, and the two NEMake functions gather objects and parts and finish the
 * mesh. NEWriteModel stores the result beside an XML description. The shared support files come
 * from SetUp, since WriteMesh adds only the model's own two files.
 */
#include "tests/support/NEWorldGame.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "engine/NEEngine.h"
#include "tools/NEMeshBuilder.h"

namespace
{

// An object of the default declaration from corners with normals and one run of triangles.
NEMeshFileObjectDesc Object(const std::string& name, const std::vector<NEMeshVertex>& vertices,
                            const NEMeshMaterialRun& run)
{
    NEVertexLayout layout;
    NEVertexLayout::Parse("pnt", &layout, nullptr);
    NEMeshFileObjectDesc object;
    object.name = name;
    object.declaration = "default";
    NEBuildObject(vertices, {run}, layout, &object, nullptr);
    return object;
}

NEMeshFileObjectDesc Panel(const std::string& name, float height, float halfSize)
{
    const float h = halfSize;
    std::vector<NEMeshVertex> vertices(4);
    vertices[0].position = {-h, height, -h};
    vertices[1].position = {h, height, -h};
    vertices[2].position = {-h, height, h};
    vertices[3].position = {h, height, h};
    for (NEMeshVertex& vertex : vertices) vertex.normal = {0.0f, 1.0f, 0.0f};
    NEMeshMaterialRun run;
    // For 0, 1, 2 the edges c - a = (0, 0, 2h) and b - a = (2h, 0, 0) give the cross product (0,
    // 4h*h, 0), which points up. Swapping two indices of a triangle would turn it over.
    run.indices = {0, 1, 2, 1, 3, 2}; // both triangles face up
    return Object(name, vertices, run);
}

NEMeshFileObjectDesc Block(const std::string& name, const NEBlock& block)
{
    std::vector<NEMeshVertex> vertices;
    NEMeshMaterialRun run;
    // Each face: four corners of its own (flat normals), two triangles turned so that the plane's
    // normal, (c - a) x (b - a), points out of the block.
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f})
        {
            // The other two axes in cyclic order: axis 1 gives u = 2 and v = 0.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // Each face adds four corners, so this runs 0, 4 ... 20 and a block ends with 24
            // vertices and 36 indices.
            const uint32_t first = static_cast<uint32_t>(vertices.size());
            for (float su : {-1.0f, 1.0f})
                for (float sv : {-1.0f, 1.0f})
                {
                    NEMeshVertex vertex;
                    vertex.position = block.centre;
                    vertex.position[axis] += side * block.halfSize[axis];
                    vertex.position[u] += su * block.halfSize[u];
                    vertex.position[v] += sv * block.halfSize[v];
                    vertex.normal[axis] = side;
                    vertices.push_back(vertex);
                }
            // Corners are numbered with sv changing fastest: 0 is (-, -), 1 is (-, +), 2 is (+,
            // -), 3 is (+, +). The two triangles share the edge from 1 to 2.
            const uint32_t quads[2][3] = {{0, 1, 2}, {1, 3, 2}};
            for (const auto& q : quads)
            {
                const NEMeshFileTriangle t =
                    NEMakeTriangle(vertices[first + q[0]].position, vertices[first + q[1]].position,
                                   vertices[first + q[2]].position);
                // In the listed order the normal points along the positive axis, so the faces of
                // side 1 keep it and those of side -1 swap their last two corners.
                const bool outward = t.normal[axis] * side > 0.0f;
                run.indices.push_back(first + q[0]);
                run.indices.push_back(first + (outward ? q[1] : q[2]));
                run.indices.push_back(first + (outward ? q[2] : q[1]));
            }
        }
    return Object(name, vertices, run);
}

} // namespace

NEMeshFileDesc NEMakeBlockMesh(const std::vector<NEBlock>& objects, const std::vector<NEBlock>& physicsParts)
{
    NEMeshFileDesc mesh;
    mesh.label = "blocks";
    mesh.materials = {"m0"};
    for (size_t i = 0; i < objects.size(); ++i)
        mesh.objects.push_back(Block("block" + std::to_string(i), objects[i]));
    // Parts are built as objects and then converted, so they get the same outward faces.
    for (size_t i = 0; i < physicsParts.size(); ++i)
        mesh.physicsParts.push_back(
            NEPartFromObject(Block("part" + std::to_string(i), physicsParts[i]), 0xFFFFFFFFu));
    // Comes last, when all objects and parts are in the mesh.
    NEFinishMesh(&mesh);
    return mesh;
}

NEMeshFileDesc NEMakePanelMesh(const NEPanelMeshOptions& options)
{
    NEMeshFileDesc mesh;
    mesh.label = "panels";
    mesh.materials = {"m0"};
    for (size_t i = 0; i < options.heights.size(); ++i)
        mesh.objects.push_back(Panel("panel" + std::to_string(i), options.heights[i], options.halfSize));
    // These go to the collision parts, whereas the block mesh fills the physics parts.
    for (size_t i = 0; i < options.partHeights.size(); ++i)
        mesh.collisionParts.push_back(NEPartFromObject(
            Panel("part" + std::to_string(i), options.partHeights[i], options.halfSize), 0xFFFFFFFFu));
    for (int i = 0; i < options.dummies; ++i)
    {
        NEMeshFileDummyDesc dummy;
        dummy.name = "dummy" + std::to_string(i);
        dummy.position = {0.0f, 2.0f + static_cast<float>(i), 0.0f};
        mesh.dummies.push_back(dummy);
    }
    NEFinishMesh(&mesh);
    return mesh;
}

void NEWriteMeshSupport(const NETempDir& folder)
{
    // NEReadFile returns an empty string for a file it cannot read, so a wrong sample folder shows
    // up as an empty declarations file.
    folder.Write("Engine/Models/VertexDeclarations.xml",
                 NEReadFile(NE_SAMPLE_DIR "/Engine/Models/VertexDeclarations.xml"));
    for (const char* effect : {"Globals", "LowEnd", "Forward/Model", "Deferred/Deferred_Geometry"})
        folder.Write(std::string("Engine/Shaders/") + effect + ".fxc", "");
}

bool NEWriteModel(const NETempDir& folder, const std::string& name, const NEMeshFileDesc& mesh,
                  const std::string& more)
{
    std::vector<uint8_t> bytes;
    std::string error;
    // The mesh is encoded before anything is written, so a failure marks the test as failed and
    // leaves neither file behind.
    if (!NEWriteMeshFile(mesh, 2, &bytes, &error))
    {
        ADD_FAILURE() << error;
        return false;
    }
    // Built from the iterator range, so zero bytes in the mesh data are kept.
    folder.Write("Models/" + name + ".mesh", std::string(bytes.begin(), bytes.end()));
    // The material name must match the "m0" that both mesh makers set. The extra text goes in
    // unescaped, so it must be well-formed XML.
    folder.Write("Models/" + name + ".xml", "<mesh><engine><model filename=\"" + name +
                                                ".mesh\"/><material name=\"m0\"><shader filename=\"Model\"/>"
                                                "</material>" +
                                                more + "</engine></mesh>");
    return true;
}

void NEWorldFixture::SetUp()
{
    NEEngineFixture::SetUp();
    NEWriteMeshSupport(folder);
    // Mesh() searches with this same prefix, backslash included, so the two must change together.
    settings.modelPath = "Models\\";
}

void NEWorldFixture::WriteMesh(const std::string& name, const NEMeshFileDesc& mesh, const std::string& more)
{
    // The result can be dropped because NEWriteModel has already recorded the failure.
    NEWriteModel(folder, name, mesh, more);
}

int NEWorldFixture::Int(const std::string& expression)
{
    const std::vector<double> values = Numbers(expression);
    // A fatal assertion cannot be used in a function that returns a value, so an empty result is
    // reported and gives -1. Fractions are cut off: 2.9 becomes 2.
    EXPECT_EQ(values.size(), 1u) << expression;
    return values.empty() ? -1 : static_cast<int>(values[0]);
}

void NEWorldFixture::ExpectNumbers(const std::string& call, const std::vector<double>& expected,
                                   double tolerance)
{
    const std::vector<double> actual = Numbers(call);
    // Stops before the loop could index past the shorter list. It leaves only this function; the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << call;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << call << " [" << i << "]";
}

NERenderManager* NEWorldFixture::RenderPath()
{
    return NEEngine::Instance()->RenderPath();
}

NEMesh* NEWorldFixture::Mesh(const std::string& name)
{
    for (NEMesh* mesh : NEMeshBank::Instance()->Meshes())
        if (mesh->name == "Models\\" + name) return mesh;
    return nullptr;
}

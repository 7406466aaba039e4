// Binary mesh files: both versions read back field for field, the buffers hold what the file held,
// the messages of each failure, and every truncation and a set of damaged files rejected cleanly.
#include "tests/assets/mesh_test_fixture.h"
#include "tools/NEMeshBuilder.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace
{

// Loads ask for this backslash spelling, while the tests write the file as "Models/grid.mesh", so
// the loader has to treat both as the same file. The messages and the mesh's name are expected to
// repeat the spelling given here.
constexpr const char* kPath = "Models\\grid.mesh";

// Gives the bytes a 16-bit index buffer should hold, low byte first on any host: index 0x0102
// becomes 02 01.
std::vector<uint8_t> LittleEndian(const std::vector<uint16_t>& indices)
{
    std::vector<uint8_t> bytes;
    for (uint16_t index : indices)
    {
        bytes.push_back(static_cast<uint8_t>(index));
        bytes.push_back(static_cast<uint8_t>(index >> 8));
    }
    return bytes;
}

void ExpectVector(const D3DXVECTOR3& got, const NEVec3& want, const char* what)
{
    // Compares exactly, without a tolerance, because the loader should copy these floats from the
    // file and not compute them.
    EXPECT_EQ(got, D3DXVECTOR3(want[0], want[1], want[2])) << what;
}

// The triangles come as a separate argument because the file's bounds record does not carry them:
// objects and parts pass their own list, and the model's bounds pass an empty one.
void ExpectBounds(const NEMeshBounds& got, const NEMeshFileBounds& want,
                  const std::vector<NEMeshFileTriangle>& triangles)
{
    EXPECT_EQ(got.minX, want.minX);
    EXPECT_EQ(got.maxX, want.maxX);
    EXPECT_EQ(got.minY, want.minY);
    EXPECT_EQ(got.maxY, want.maxY);
    EXPECT_EQ(got.minZ, want.minZ);
    EXPECT_EQ(got.maxZ, want.maxZ);
    ExpectVector(got.size, want.size, "size");
    ExpectVector(got.centre, want.centre, "centre");
    EXPECT_EQ(got.radius, want.radius);
    EXPECT_EQ(got.reserved, want.reserved);
    // This field has no counterpart in the file description, so a fresh load must leave it at
    // zero.
    EXPECT_EQ(got.lastHitDistance, 0.0f);
    // A failed ASSERT returns from this helper only, which keeps the loop from indexing past a
    // shorter loaded list. The calling test goes on with its other checks.
    ASSERT_EQ(got.triangles.size(), triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        ExpectVector(got.triangles[i].a, triangles[i].a, "a");
        ExpectVector(got.triangles[i].b, triangles[i].b, "b");
        ExpectVector(got.triangles[i].c, triangles[i].c, "c");
        ExpectVector(got.triangles[i].normal, triangles[i].normal, "normal");
        EXPECT_EQ(got.triangles[i].d, triangles[i].d);
    }
}

void ExpectParts(const NEArray<NEMeshCollisionPart>& got, const std::vector<NEMeshFilePartDesc>& want)
{
    ASSERT_EQ(got.Count(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE("part " + want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        ExpectVector(got[i].position, want[i].position, "position");
        ExpectVector(got[i].rotation, want[i].rotation, "rotation");
        // The cast keeps the bit pattern, so 0xFFFFFFFF in the file is expected as -1 in the
        // loaded part.
        EXPECT_EQ(got[i].objectIndex, static_cast<int32_t>(want[i].objectIndex));
        ExpectBounds(got[i].bounds, want[i].bounds, want[i].triangles);
    }
}

// Every field of the record against what was written, the buffers' bytes included; returns the
// byteSize the file should have given.
int64_t ExpectSameMesh(const NEMeshData& got, const NEMeshFileDesc& want, int version)
{
    EXPECT_EQ(got.version, version);
    EXPECT_EQ(got.faceCount, want.faceCount);
    EXPECT_EQ(got.refCount, 1);
    EXPECT_EQ(got.physicsShape, nullptr);
    // The model's own bounds must come back without triangles; only objects and parts have them.
    ExpectBounds(got.bounds, want.bounds, {});
    int64_t bytes = 0;
    EXPECT_EQ(got.objects.Count(), static_cast<int>(want.objects.size()));
    // ASSERT macros need a function returning void, and this one returns a count. The size
    // mismatch is therefore reported by EXPECT, and the loop stops at the shorter of the two
    // lists.
    for (size_t o = 0; o < want.objects.size() && o < size_t(got.objects.Count()); ++o)
    {
        const NEMeshFileObject& object = got.objects[static_cast<int>(o)];
        const NEMeshFileObjectDesc& desc = want.objects[o];
        SCOPED_TRACE("object " + desc.name);
        EXPECT_EQ(object.name, desc.name);
        EXPECT_EQ(object.triangleCount, static_cast<int32_t>(desc.triangles.size()));
        EXPECT_EQ(object.value, desc.value);
        EXPECT_EQ(object.stride, static_cast<int32_t>(desc.stride));
        EXPECT_EQ(object.vertexCount, static_cast<int32_t>(desc.VertexCount()));
        // Only the byte 1 sets the flag; any other value in the description must load as 0.
        EXPECT_EQ(object.flag, desc.flag == 1 ? 1 : 0);
        // A missing declaration is compared as "(none)", so it fails as a mismatch and does not
        // dereference null.
        EXPECT_EQ(object.declaration ? object.declaration->name : "(none)", desc.declaration);
        // The versions differ in what an object record holds. Version 2 has a position, a rotation
        // and a parent; version 1 has a single vector, and its objects must come out with parent
        // -1 whatever the description says.
        if (version == 2)
        {
            ExpectVector(object.position, desc.position, "position");
            ExpectVector(object.rotation, desc.rotation, "rotation");
            EXPECT_EQ(object.parent, desc.parent);
        }
        else
        {
            ExpectVector(object.vector, desc.vector, "vector");
            EXPECT_EQ(object.parent, -1);
            EXPECT_FALSE(object.HasParent());
        }
        ExpectBounds(object.bounds, desc.bounds, desc.triangles);

        // Both lists grow part by part and become the expected contents of the index buffer and
        // the depth index buffer. Their order must follow the order of the parts.
        std::vector<uint16_t> indices, depthIndices;
        EXPECT_EQ(object.parts.Count(), static_cast<int>(desc.parts.size()));
        for (size_t p = 0; p < desc.parts.size() && p < size_t(object.parts.Count()); ++p)
        {
            const NEMaterialPart& part = object.parts[static_cast<int>(p)];
            const NEMeshFileMaterialPart& partDesc = desc.parts[p];
            EXPECT_EQ(part.triangleCount, static_cast<int32_t>(partDesc.indices.size() / 3));
            EXPECT_EQ(part.lowestVertex, static_cast<int32_t>(partDesc.lowestVertex));
            EXPECT_EQ(part.vertexSpan, static_cast<int32_t>(partDesc.vertexSpan));
            // A part starts where the earlier parts' indices end, so the running length is the
            // expected value before this part is appended: after a first part of 6 indices, the
            // second starts at 6.
            EXPECT_EQ(part.firstIndex, static_cast<int32_t>(indices.size()));
            // A version 1 load must leave the flag at 0 even if the description sets it, so every
            // part of such a mesh counts for the depth pass.
            const bool depthFlag = version == 2 && partDesc.depthFlag == 1;
            EXPECT_EQ(part.depthFlag, depthFlag ? 1 : 0);
            EXPECT_EQ(part.materialName, want.materials[partDesc.material]);
            indices.insert(indices.end(), partDesc.indices.begin(), partDesc.indices.end());
            // A set flag keeps the part out of the depth pass, so only unflagged parts add to the
            // depth indices.
            if (!depthFlag)
                depthIndices.insert(depthIndices.end(), partDesc.indices.begin(), partDesc.indices.end());
        }
        // The depth vertex buffer should hold the first 12 bytes of every vertex, three floats of
        // position, packed without the rest. With a stride of 32, vertex 2 gives bytes 64 to 75 of
        // the source.
        std::vector<uint8_t> positions;
        for (size_t v = 0; v < desc.VertexCount(); ++v)
            positions.insert(positions.end(), desc.vertices.begin() + v * desc.stride,
                             desc.vertices.begin() + v * desc.stride + 12);

        EXPECT_EQ(NED3D9Test::BufferBytes(object.vertexBuffer.Get()), desc.vertices);
        // The loader must unlock each buffer after filling it; a buffer left locked could not be
        // drawn from.
        EXPECT_FALSE(NED3D9Test::BufferLocked(object.vertexBuffer.Get()));
        EXPECT_EQ(NED3D9Test::BufferBytes(object.indexBuffer.Get()), LittleEndian(indices));
        EXPECT_FALSE(NED3D9Test::BufferLocked(object.indexBuffer.Get()));
        // Version 1 makes a depth vertex buffer for every object. Version 2 makes one only when at
        // least one unflagged part has indices, so an object wholly outside the depth pass has
        // neither depth buffer.
        const bool depth = version == 1 || !depthIndices.empty();
        EXPECT_EQ(bool(object.depthVertexBuffer), depth);
        if (depth)
        {
            EXPECT_EQ(NED3D9Test::BufferBytes(object.depthVertexBuffer.Get()), positions);
        }
        // Version 1 never has a depth index buffer, even though its depth vertex buffer exists.
        EXPECT_EQ(bool(object.depthIndexBuffer), version == 2 && !depthIndices.empty());
        if (version == 2 && !depthIndices.empty())
        {
            EXPECT_EQ(NED3D9Test::BufferBytes(object.depthIndexBuffer.Get()), LittleEndian(depthIndices));
        }

        // Counts the vertex bytes, 12 bytes of position per vertex, 6 bytes per triangle (three
        // 16-bit indices) and, in version 2, 2 bytes per depth index. Four vertices of stride 32
        // with two triangles, all in the depth pass, give 128 + 48 + 12 + 12 = 200. The 12 bytes
        // per vertex are counted even when version 2 makes no depth vertex buffer, so the same
        // object fully flagged gives 188.
        bytes += int64_t(desc.vertices.size()) + 12 * int64_t(desc.VertexCount()) +
                 6 * int64_t(desc.triangles.size()) + (version == 2 ? 2 * int64_t(depthIndices.size()) : 0);
    }
    EXPECT_EQ(got.byteSize, bytes);

    // Version 1 cannot store parts or dummies, so the expected lists are empty there even if the
    // description has some.
    ExpectParts(got.collisionParts, version == 2 ? want.collisionParts : std::vector<NEMeshFilePartDesc>());
    ExpectParts(got.extraParts, version == 2 ? want.extraParts : std::vector<NEMeshFilePartDesc>());
    ExpectParts(got.physicsParts, version == 2 ? want.physicsParts : std::vector<NEMeshFilePartDesc>());
    const size_t dummies = version == 2 ? want.dummies.size() : 0;
    EXPECT_EQ(got.dummies.Count(), static_cast<int>(dummies));
    for (size_t d = 0; d < dummies && d < size_t(got.dummies.Count()); ++d)
    {
        EXPECT_EQ(got.dummies[static_cast<int>(d)].name, want.dummies[d].name);
        ExpectVector(got.dummies[static_cast<int>(d)].position, want.dummies[d].position, "dummy position");
        ExpectVector(got.dummies[static_cast<int>(d)].rotation, want.dummies[d].rotation, "dummy rotation");
        EXPECT_EQ(got.dummies[static_cast<int>(d)].value, want.dummies[d].value);
    }
    return bytes;
}

// Builds the expected log line from the loaded mesh itself, so it checks the wording and
// formatting; the numbers are checked by ExpectSameMesh. The zero times hold only while the driven
// clock stands still. The kilobytes are an integer division, so 2047 bytes print as 1.
std::string LoadedLine(int version, const NEMeshData& mesh)
{
    char line[512];
    std::snprintf(
        line, sizeof line,
        "[MeshData] Loaded [ version %i ][ %s ][ 0ms / 0.00sec ][ %ikilobytes / %ibytes ][ (%.3f , %.3f) "
        "(%.3f , %.3f) (%.3f , %.3f) ]",
        version, mesh.name.c_str(), mesh.byteSize / 1024, mesh.byteSize, mesh.bounds.minX, mesh.bounds.maxX,
        mesh.bounds.minY, mesh.bounds.maxY, mesh.bounds.minZ, mesh.bounds.maxZ);
    return line;
}

NEGridMeshOptions GridWithEverything(int columns, int rows, int objects, int dummies)
{
    NEGridMeshOptions options;
    options.columns = columns;
    options.rows = rows;
    options.objects = objects;
    options.materials = 2;
    options.collisionParts = options.extraParts = options.physicsParts = true;
    options.dummies = dummies;
    return options;
}

// Three objects of two materials, one of which stays out of the depth pass, with every kind of part
// and two dummies.
NEMeshFileDesc FullMesh()
{
    NEGridMeshOptions options = GridWithEverything(3, 2, 3, 2);
    options.noDepthMaterials = {1};
    NEMeshFileDesc mesh = NEMakeGridMesh(options);
    mesh.bounds.reserved = 0xA5A5A5A5;               // left as read
    mesh.collisionParts[0].objectIndex = 0xFFFFFFFF; // the model's own matrix
    return mesh;
}

// A small mesh for the truncation and damage runs.
NEMeshFileDesc SmallMesh()
{
    return NEMakeGridMesh(GridWithEverything(2, 1, 2, 1));
}

// What version 1 can hold of a mesh: no parts and no dummies.
NEMeshFileDesc WithoutParts(NEMeshFileDesc mesh)
{
    mesh.collisionParts.clear();
    mesh.extraParts.clear();
    mesh.physicsParts.clear();
    mesh.dummies.clear();
    return mesh;
}

class MeshDataTest : public MeshFolderTest
{
protected:
    void SetUp() override
    {
        MeshFolderTest::SetUp();
        // The clock is driven by the test and held at 0, because the log line contains the load
        // time and would otherwise differ from run to run.
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        LoadSampleDeclarations();
        // Cleared last, so that a test comparing the whole log sees only what its own load wrote.
        ClearLog();
    }
    void TearDown() override
    {
        // The real clock is given back before the base class tears down, so that the next test
        // does not inherit a stopped one.
        NEPlatformTest::DriveClock(false);
        MeshFolderTest::TearDown();
    }

    std::vector<uint8_t> Bytes(const NEMeshFileDesc& mesh, int version)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        // EXPECT and not ASSERT, since the function returns a value. If the writer refuses the
        // mesh, its error is printed and the bytes go on as they are.
        EXPECT_TRUE(NEWriteMeshFile(mesh, version, &bytes, &error)) << error;
        return bytes;
    }

    // Loads the bytes and answers the one message shown, or "" when the load succeeded without one.
    std::string LoadMessage(const std::vector<uint8_t>& bytes)
    {
        // Earlier messages are dropped first, so that the count below belongs to this load alone.
        // They are not dropped afterwards, so the message of the last load stays in the list.
        NEPlatformTest::ClearMessageBoxes();
        NEMeshData mesh;
        const bool loaded = mesh.LoadFromMemory(bytes.data(), bytes.size(), kPath, Context());
        const auto messages = Messages();
        // This is the rule all the failure tests lean on: a refused load shows exactly one
        // message, and a successful one shows none.
        EXPECT_EQ(messages.size(), loaded ? 0u : 1u);
        return messages.empty() ? std::string() : messages[0];
    }

    std::string LoadMessage(const NEMeshFileDesc& mesh, int version = 2)
    {
        return LoadMessage(Bytes(mesh, version));
    }
};

TEST_F(MeshDataTest, Version2ReadsBackEveryField)
{
    const NEMeshFileDesc want = FullMesh();
    WriteMesh("Models/grid.mesh", want, 2);
    NEMeshData mesh;
    ASSERT_TRUE(mesh.Load(kPath, Context())) << ::testing::PrintToString(Messages());
    EXPECT_EQ(mesh.name, kPath);
    EXPECT_TRUE(Messages().empty());
    ExpectSameMesh(mesh, want, 2);
    EXPECT_TRUE(mesh.objects[2].HasParent());
    EXPECT_EQ(mesh.objects[2].parent, 1);
    // The log must hold this one line and nothing else; the warning belongs to version 1 only.
    EXPECT_EQ(Log(), std::vector<std::string>{LoadedLine(2, mesh)});

    const auto creates = NED3D9Test::CallsNamed("CreateVertexBuffer");
    ASSERT_FALSE(creates.empty());
    // The numbers are positions in the Direct3D call, counted from 0: the length is 0, then come
    // the usage, the vertex format code and the pool. The format code is 0 because a vertex
    // declaration describes the layout. For an index buffer, position 2 is the index format.
    EXPECT_EQ(creates[0].Int(1), D3DUSAGE_WRITEONLY);
    EXPECT_EQ(creates[0].Int(2), 0);
    EXPECT_EQ(creates[0].Int(3), D3DPOOL_DEFAULT);
    const auto indexCreates = NED3D9Test::CallsNamed("CreateIndexBuffer");
    ASSERT_FALSE(indexCreates.empty());
    EXPECT_EQ(indexCreates[0].Int(2), D3DFMT_INDEX16);
}

TEST_F(MeshDataTest, Version1ReadsBackWithoutParts)
{
    const NEMeshFileDesc want = WithoutParts(FullMesh());
    WriteMesh("Models/grid.mesh", want, 1);
    NEMeshData mesh;
    ASSERT_TRUE(mesh.Load(kPath, Context())) << ::testing::PrintToString(Messages());
    ExpectSameMesh(mesh, want, 1);
    // The warning must come before the line that reports the load, and a version 1 file still
    // loads successfully.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "[MeshData][WARNING] Version 1 is not supported by the engine, but will render.",
                         LoadedLine(1, mesh)}));
}

TEST_F(MeshDataTest, DepthBuffersFollowTheDepthFlags)
{
    // Every part is flagged first, which leaves object 0 without depth buffers. One part of object
    // 1 is then given the value 2, which does not count as flagged, so that object alone gets
    // depth buffers, holding just that part.
    NEMeshFileDesc mesh = FullMesh();
    for (auto& object : mesh.objects)
        for (auto& part : object.parts) part.depthFlag = 1;
    // Only the byte 1 sets the flag.
    mesh.objects[1].parts[0].depthFlag = 2;
    WriteMesh("Models/grid.mesh", mesh, 2);
    NEMeshData loaded;
    ASSERT_TRUE(loaded.Load(kPath, Context()));
    ExpectSameMesh(loaded, mesh, 2);
    // Fails if either of the two buffers exists, so both must be empty.
    EXPECT_FALSE(loaded.objects[0].depthVertexBuffer || loaded.objects[0].depthIndexBuffer);
    EXPECT_EQ(loaded.objects[1].parts[0].depthFlag, 0);
    EXPECT_TRUE(loaded.objects[1].depthVertexBuffer && loaded.objects[1].depthIndexBuffer);
    // The depth passes draw what the depth index buffer holds: the unflagged part's triangles only.
    EXPECT_EQ(loaded.objects[1].depthTriangleCount, loaded.objects[1].parts[0].triangleCount);
    // Guards the check above: if the part covered the whole object, equal counts would not show
    // that flagged triangles are left out.
    EXPECT_LT(loaded.objects[1].depthTriangleCount, loaded.objects[1].triangleCount);
    EXPECT_EQ(loaded.objects[0].depthTriangleCount, 0);

    // Without flags (and in version 1, which has no depth index buffer) they draw the whole object.
    for (int version : {1, 2})
    {
        NEMeshFileDesc plain = WithoutParts(FullMesh());
        for (auto& object : plain.objects)
            for (auto& part : object.parts) part.depthFlag = 0;
        WriteMesh("Models/grid.mesh", plain, version);
        NEMeshData whole;
        ASSERT_TRUE(whole.Load(kPath, Context()));
        // With no part flagged, both versions must reach the same count by different ways: version
        // 2 from its depth indices, version 1 from the whole object.
        for (const NEMeshFileObject& object : whole.objects)
            EXPECT_EQ(object.depthTriangleCount, object.triangleCount) << version;
    }
}

// A part's span counted from its lowest vertex may run past the object's vertices (exporters write the
// vertex count as the span): such a file loads while every index names a vertex, and the span drawn is
// cut to the vertices from the lowest on.
TEST_F(MeshDataTest, ASpanPastTheVerticesIsCutToThem)
{
    struct Case
    {
        uint32_t lowest;
        uint32_t span; // 0: the vertex count
        int32_t drawn; // -1: the vertex count minus the lowest
    };
    // With V vertices, the first case writes span V from vertex 1 and must load as V - 1. The
    // second starts at 0 and keeps V, the third has 100 cut to V, and the last, 3 vertices from
    // vertex 2, already fits and stays 3.
    const Case cases[] = {{1, 0, -1}, {0, 0, -1}, {0, 100, -1}, {2, 3, 3}};
    for (const Case& c : cases)
    {
        NEMeshFileDesc mesh = SmallMesh();
        // Only the range fields are changed. The indices still name existing vertices, which is
        // the condition for such a file to load.
        NEMeshFileMaterialPart& part = mesh.objects[0].parts[1];
        const uint32_t vertices = mesh.objects[0].VertexCount();
        part.lowestVertex = c.lowest;
        part.vertexSpan = c.span ? c.span : vertices;
        WriteMesh("Models/grid.mesh", mesh, 2);
        // Messages are cleared for each case, so that a failing load prints its own message and
        // not an earlier one.
        NEPlatformTest::ClearMessageBoxes();
        NEMeshData loaded;
        ASSERT_TRUE(loaded.Load(kPath, Context())) << ::testing::PrintToString(Messages());
        EXPECT_EQ(loaded.objects[0].parts[1].lowestVertex, static_cast<int32_t>(c.lowest));
        EXPECT_EQ(loaded.objects[0].parts[1].vertexSpan,
                  c.drawn >= 0 ? c.drawn : static_cast<int32_t>(vertices - c.lowest))
            << c.lowest << " " << c.span;
    }
}

// An object without triangles whose one part is empty copies no indices anywhere; the device then has
// no index buffer of no bytes to give, which is the one error.
TEST_F(MeshDataTest, AnObjectWithoutTrianglesStopsAtItsIndexBuffer)
{
    NEMeshFileDesc mesh = SmallMesh();
    NEMeshFileObjectDesc& object = mesh.objects[0];
    object.triangles.clear();
    object.parts.resize(1);
    object.parts[0].indices.clear();
    // The part is left unflagged on purpose: it would take part in the depth pass but brings no
    // indices.
    object.parts[0].depthFlag = 0;
    // The vertex buffer is created before this point, so the error has to name the index buffer
    // and the object.
    EXPECT_EQ(LoadMessage(mesh), "Could not create indexbuffer for " + object.name);
}

TEST_F(MeshDataTest, BoundsBlocksOfEveryAcceptedLength)
{
    for (uint32_t length : {56u, 80u, 96u})
    {
        NEMeshFileDesc mesh = SmallMesh();
        mesh.boundsBlockLength = length;
        NEMeshData loaded;
        const auto bytes = Bytes(mesh, 2);
        ASSERT_TRUE(loaded.LoadFromMemory(bytes.data(), bytes.size(), kPath, Context())) << length;
        ExpectSameMesh(loaded, mesh, 2);
    }
    // 55 and 97 lie just outside the accepted 56 and 96. 0xFFFFFFFF would turn into -1 if the
    // length were handled as signed, and must be refused as well.
    for (uint32_t length : {55u, 97u, 0xFFFFFFFFu})
    {
        NEMeshFileDesc mesh = SmallMesh();
        // The file is written with a valid length, and the four bytes are then overwritten in
        // place, so the length is the only thing wrong with it.
        mesh.boundsBlockLength = 56;
        auto bytes = Bytes(mesh, 2);
        // The model's bounds length follows the label, the material names and the face count.
        size_t at = 3 + 4 + mesh.label.size() + 4 + 4;
        for (const auto& name : mesh.materials) at += 4 + name.size();
        for (int shift = 0; shift < 32; shift += 8)
            bytes[at + shift / 8] = static_cast<uint8_t>(length >> shift);
        EXPECT_EQ(LoadMessage(bytes), "Invalid bounds block length in file Models\\grid.mesh") << length;
    }
}

TEST_F(MeshDataTest, MessagesOfTheReader)
{
    const std::string path = kPath;
    // This test writes no file into the folder, so the load fails at opening. The name must be set
    // all the same.
    NEMeshData missing;
    EXPECT_FALSE(missing.Load(kPath, Context()));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Could not load file " + path});
    EXPECT_EQ(missing.name, path);

    auto bytes = Bytes(SmallMesh(), 2);
    bytes[1] = 'F';
    EXPECT_EQ(LoadMessage(bytes), "Wrong tag in file " + path);
    // One byte is too short for the tag, and this counts as a wrong tag, not as an unexpected end.
    // In the same way, a file that ends after the tag counts as a wrong version.
    EXPECT_EQ(LoadMessage(std::vector<uint8_t>{'N'}), "Wrong tag in file " + path);
    bytes = Bytes(SmallMesh(), 2);
    bytes[2] = 3;
    EXPECT_EQ(LoadMessage(bytes), "Wrong version in file " + path);
    EXPECT_EQ(LoadMessage(std::vector<uint8_t>{'N', 'E'}), "Wrong version in file " + path);

    struct Case
    {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing; a lambda that
        // captured would not convert. Each one damages a fresh SmallMesh in one respect, so that
        // only the intended check can answer.
        void (*damage)(NEMeshFileDesc&);
        std::string message;
    };
    const Case cases[] = {
        {"unknown declaration", [](NEMeshFileDesc& m) { m.objects[1].declaration = "nosuch"; },
         "Could not find vertex declaration nosuch"},
        {"stride of another declaration",
         [](NEMeshFileDesc& m)
         {
             // The vertex data is cut to four whole vertices of the new stride, so the object
             // stays consistent in itself and differs only from the size its declaration states.
             m.objects[0].stride = 16;
             m.objects[0].vertices.resize(16 * 4);
         },
         "Wrong declaration size in model compared to XML, default"},
        {"stride too small for a position",
         [](NEMeshFileDesc& m)
         {
             // The declaration added below is also 8 bytes, so the size comparison passes and the
             // load reaches the next check: a vertex must have room for the 12 bytes of position.
             m.objects[0].declaration = "uvonly";
             m.objects[0].stride = 8;
         },
         "Invalid vertex stride in file " + path},
        {"material beyond the table", [](NEMeshFileDesc& m) { m.objects[0].parts[1].material = 2; },
         "Invalid material index in file " + path},
        {"index beyond the vertices",
         [](NEMeshFileDesc& m)
         { m.objects[1].parts[0].indices[4] = static_cast<uint16_t>(m.objects[1].VertexCount()); },
         "Invalid vertex index in file " + path},
        {"parts hold more triangles than the object",
         [](NEMeshFileDesc& m)
         {
             auto& indices = m.objects[0].parts[1].indices;
             // The part gains a triangle while the object's own count stays, so the parts add up
             // to one more than the object has.
             indices.insert(indices.end(), {0, 1, 2});
         },
         "Invalid material part triangle count in file " + path},
        {"lowest vertex beyond the vertices",
         [](NEMeshFileDesc& m) { m.objects[0].parts[0].lowestVertex = 100; },
         "Invalid vertex range in file " + path},
        {"parent beyond the objects", [](NEMeshFileDesc& m) { m.objects[0].parent = 2; },
         "Invalid parent in file " + path},
        {"parent of itself", [](NEMeshFileDesc& m) { m.objects[1].parent = 1; },
         "Invalid parent in file " + path},
        {"parents in a circle",
         [](NEMeshFileDesc& m)
         {
             // The copy becomes object 2, and objects 1 and 2 name each other. Both parents are in
             // range and neither object names itself, so only following the chain shows the
             // circle.
             m.objects.push_back(m.objects[1]);
             m.objects[1].parent = 2;
             m.objects[2].parent = 1;
         },
         "Invalid parent in file " + path},
        {"collision part of no object", [](NEMeshFileDesc& m) { m.collisionParts[1].objectIndex = 2; },
         "Invalid object index in file " + path},
        {"object without vertices",
         [](NEMeshFileDesc& m)
         {
             // Triangles and parts go as well, so that no index or range check answers first and
             // the load gets as far as asking for a vertex buffer of no bytes.
             m.objects[1].vertices.clear();
             m.objects[1].triangles.clear();
             m.objects[1].parts.clear();
         },
         "Could not create vertexbuffer for grid1"},
    };
    // Has to be added before the loop, since the case that uses "uvonly" looks it up while
    // loading.
    NEVertexDeclaration* uvOnly = declarations.AddNew();
    uvOnly->name = "uvonly";
    uvOnly->vertexSize = 8;
    for (const Case& c : cases)
    {
        NEMeshFileDesc mesh = SmallMesh();
        c.damage(mesh);
        EXPECT_EQ(LoadMessage(mesh), c.message) << c.what;
    }
}

TEST_F(MeshDataTest, DeviceFailuresNameTheObject)
{
    struct Case
    {
        const char* call;
        int skip;
        int version;
        const char* message;
    };
    // The skip lets that many calls of the same name succeed before one fails. Vertex buffers are
    // created in the order grid0, its depth buffer, grid1, its depth buffer, so skipping 3 reaches
    // the depth buffer of grid1. A failed Lock must give the same message as a failed creation.
    const Case cases[] = {
        {"CreateVertexBuffer", 0, 2, "Could not create vertexbuffer for grid0"},
        {"CreateIndexBuffer", 0, 2, "Could not create indexbuffer for grid0"},
        {"CreateVertexBuffer", 1, 2, "Could not create depth vertexbuffer for grid0"},
        {"CreateIndexBuffer", 1, 2, "Could not create depth indexbuffer for grid0"},
        {"CreateVertexBuffer", 3, 1, "Could not create depth vertexbuffer for grid1"},
        {"Lock", 0, 2, "Could not create vertexbuffer for grid0"},
        {"Lock", 1, 1, "Could not create indexbuffer for grid0"},
    };
    for (const Case& c : cases)
    {
        NED3D9Test::InjectFailure(c.call, D3DERR_OUTOFVIDEOMEMORY, 1, c.skip);
        EXPECT_EQ(LoadMessage(WithoutParts(SmallMesh()), c.version), c.message) << c.call << " " << c.skip;
        // Removes a failure that the load may not have reached, so that it cannot strike in the
        // next case.
        NED3D9Test::ClearFailures();
    }
    NEMeshData noDevice;
    const auto bytes = Bytes(SmallMesh(), 2);
    EXPECT_FALSE(noDevice.LoadFromMemory(bytes.data(), bytes.size(), kPath, {nullptr, &declarations}));
    // The last case's message is still in the list, because LoadMessage clears only before a load,
    // so just the newest one is compared.
    EXPECT_EQ(Messages().back(), "Could not create vertexbuffer for grid0");
}

// Every file cut short, at every length, is refused with one message and nothing read beyond it.
TEST_F(MeshDataTest, EveryTruncationIsRejected)
{
    for (const auto& [mesh, version] :
         {std::make_pair(SmallMesh(), 2), std::make_pair(WithoutParts(SmallMesh()), 1)})
    {
        const auto whole = Bytes(mesh, version);
        // The whole file must load first; otherwise a refusal below could have a cause other than
        // the cut.
        ASSERT_EQ(LoadMessage(whole), "");
        for (size_t length = 0; length < whole.size(); ++length)
        {
            // A copy of exactly that length, so that the sanitizers see any read past it.
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
            const std::string message = LoadMessage(cut);
            // Lengths 0 and 1 cannot hold the tag, and length 2 lacks the version byte. From 3 on,
            // every cut must be reported as an unexpected end, including one that lacks just the
            // last byte.
            const std::string expected = length < 2   ? "Wrong tag in file Models\\grid.mesh"
                                         : length < 3 ? "Wrong version in file Models\\grid.mesh"
                                                      : "Unexpected end of file Models\\grid.mesh";
            // ASSERT stops at the first wrong length, so one mistake in the reader does not print
            // a failure for every later length.
            ASSERT_EQ(message, expected) << "version " << version << ", " << length << " of " << whole.size();
        }
    }
}

// Overwrites four bytes in place, low byte first: 0x10000 becomes 00 00 01 00. The caller must
// make sure that at + 4 does not pass the end.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_F(MeshDataTest, CountsLargerThanTheFileAreRejected)
{
    NEMeshFileDesc empty = WithoutParts(SmallMesh());
    // Without objects, parts or dummies, the file ends in five zero counts of 4 bytes each, which
    // is why they can be found by counting back 20 bytes from the end.
    empty.objects.clear();
    const auto bytes = Bytes(empty, 2);
    ASSERT_EQ(LoadMessage(bytes), "");
    // The label's length, the material count, then the object, collision, extra, physics and dummy
    // counts at the end.
    const size_t leading[] = {3, 3 + 4 + empty.label.size()};
    const size_t trailing[] = {bytes.size() - 20, bytes.size() - 16, bytes.size() - 12, bytes.size() - 8,
                               bytes.size() - 4};
    std::vector<std::pair<size_t, uint32_t>> damage;
    for (size_t at : leading)
        for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u}) damage.push_back({at, value});
    for (size_t at : trailing)
        for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u, 1u}) damage.push_back({at, value});
    for (const auto& [at, value] : damage)
    {
        auto damaged = bytes;
        PutU32(damaged, at, value);
        EXPECT_EQ(LoadMessage(damaged), "Unexpected end of file Models\\grid.mesh") << at << " " << value;
    }
}

// Bytes changed at random in a sound file: each load either succeeds or shows one message, and the
// sanitizers see nothing read or written out of place.
TEST_F(MeshDataTest, RandomDamageIsHandled)
{
    const auto whole = Bytes(SmallMesh(), 2);
    // The fixed seed makes a failing run repeatable with the same standard library; the
    // distributions may give other numbers with another one.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<size_t> position(0, whole.size() - 1);
    // The byte distribution uses int because the standard does not allow it for character-sized
    // types. A position can be drawn twice and a byte can be replaced by its own value, so some
    // runs change fewer bytes than drawn.
    std::uniform_int_distribution<int> byte(0, 255), changes(1, 4);
    int loaded = 0;
    for (int run = 0; run < 1500; ++run)
    {
        auto damaged = whole;
        for (int c = changes(random); c > 0; --c)
            damaged[position(random)] = static_cast<uint8_t>(byte(random));
        // LoadMessage itself checks that each run ends in either success or one message; the count
        // here only records how many loaded.
        if (LoadMessage(damaged).empty()) ++loaded;
    }
    // Makes sure the runs do not all stop at an early refusal, which would leave the later stages
    // of loading untried.
    EXPECT_GT(loaded, 0) << "changes inside vertex data and floats load";
}

} // namespace

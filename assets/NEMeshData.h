// One binary mesh file in memory: its objects with their Direct3D vertex, index and depth buffers,
// their triangle lists and material parts, and in version 2 the collision, extra and physics parts and
// the dummies. The mesh bank loads each file once per path and shares it by use count.
//
// The file is little-endian and unpadded; every field is read one by one, and every count, length,
// index and offset is checked against the bytes that are left before it is used.
#pragma once

#include "engine/NEArray.h"
#include "platform/NECom.h"
#include "platform/NED3D9.h"
#include "platform/NED3DXMath.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NEVertexDeclaration;
class hkpShape;

// One triangle of a triangle list: its corners and its plane, n . p + d = 0.
struct NEMeshTriangle
{
    static constexpr size_t kFileBytes = 52;

    D3DXVECTOR3 a;
    D3DXVECTOR3 b;
    D3DXVECTOR3 c;
    D3DXVECTOR3 normal;
    float d = 0.0f;
};

// The bounds of a model, object or part, and the triangle list that the ray tests walk. Files carry
// the first 56 bytes (version 1) or a block of 56 to 96 bytes (version 2) whose bytes past 56 are the
// run-time fields, zero in files and not read.
struct NEMeshBounds
{
    static constexpr size_t kFileBytes = 56;
    static constexpr size_t kRecordBytes = 96;
    static constexpr float kEmptyMin = 4294967296.0f;

    // Interleaved per axis.
    float minX = kEmptyMin;
    float maxX = -kEmptyMin;
    float minY = kEmptyMin;
    float maxY = -kEmptyMin;
    float minZ = kEmptyMin;
    float maxZ = -kEmptyMin;
    D3DXVECTOR3 size;
    D3DXVECTOR3 centre;
    float radius = 0.0f;
    uint32_t reserved = 0;
    // Written by the ray test.
    float lastHitDistance = 0.0f;
    D3DXVECTOR3 lastHitNormal;
    std::vector<NEMeshTriangle> triangles;
    // The list as the physics mesh sees it, made on first use and kept: four floats per corner,
    // (corner - the file's bounds centre) x 0.1, corner j of triangle i at 3i + j; and 32-bit indices
    // 0 .. 3K - 1.
    std::vector<float> physicsVertices;
    std::vector<uint32_t> physicsIndices;

    int TriangleCount() const { return static_cast<int>(triangles.size()); }
};

// A run of an object's triangles drawn with one material.
struct NEMaterialPart
{
    int32_t triangleCount = 0;
    int32_t lowestVertex = 0;
    int32_t vertexSpan = 0;
    int32_t firstIndex = 0; // of the part's first index in the object's index buffer
    uint8_t depthFlag = 0;  // the part stays out of the depth-only index buffer
    std::string materialName;
};

struct NEMeshFileObject
{
    std::string name;
    int32_t triangleCount = 0;
    uint32_t value = 0;
    int32_t stride = 0;
    D3DXVECTOR3 position; // version 2
    D3DXVECTOR3 rotation; // version 2
    D3DXVECTOR3 vector;   // version 1 carries this in their place; kept, not used
    int32_t parent = -1;  // 1 or more: the object at that position in the file's list
    uint8_t flag = 0;
    NEVertexDeclaration* declaration = nullptr; // the mesh bank's; animated meshes replace it
    NEArray<NEMaterialPart> parts{1};
    NEComPtr<IDirect3DVertexBuffer9> vertexBuffer;
    NEComPtr<IDirect3DIndexBuffer9> indexBuffer;
    NEComPtr<IDirect3DVertexBuffer9> depthVertexBuffer; // positions only
    NEComPtr<IDirect3DIndexBuffer9> depthIndexBuffer;   // the parts without the depth flag
    int32_t vertexCount = 0;
    // What the depth passes draw: the depth index buffer's triangles when it exists, else the object's.
    int32_t depthTriangleCount = 0;
    NEMeshBounds bounds; // its triangles are the object's triangle list

    bool HasParent() const { return parent >= 1; }
};

// A collision, extra or physics part: a triangle list of its own.
struct NEMeshCollisionPart
{
    std::string name;
    D3DXVECTOR3 position;
    D3DXVECTOR3 rotation;
    int32_t objectIndex = -1; // the object whose matrix the part follows; -1: the model's own
    NEMeshBounds bounds;
};

struct NEMeshDummy
{
    std::string name;
    D3DXVECTOR3 position;
    D3DXVECTOR3 rotation;
    uint32_t value = 0;
};

class NEMeshData
{
public:
    static constexpr const char* kCaption = "Mesh Loading Error";
    // Larger files are refused, which also keeps byteSize inside 32 bits.
    static constexpr size_t kMaxFileBytes = size_t(512) << 20;

    // What a load needs from its surroundings: the device that gets the buffers and the vertex
    // declarations that objects name.
    struct Context
    {
        IDirect3DDevice9* device = nullptr;
        const NEArray<NEVertexDeclaration*>* declarations = nullptr;
    };

    std::string name; // the full path it was loaded from
    int32_t version = 0;
    uint32_t faceCount = 0;
    NEArray<NEMeshFileObject> objects{1};
    NEArray<NEMeshCollisionPart> collisionParts{1};
    NEArray<NEMeshCollisionPart> extraParts{1};
    NEArray<NEMeshCollisionPart> physicsParts{1};
    NEArray<NEMeshDummy> dummies{1};
    NEMeshBounds bounds;
    int32_t refCount = 1;
    int32_t byteSize = 0; // vertex and index bytes loaded
    // The shapes the physics world builds from the file, one for each kind and scale that a mesh
    // description of the file asks for (a mesh shape for any scale), each shared by every model made
    // with that kind and scale; none until then. The record holds one reference to each, given back
    // when it is destroyed.
    struct PhysicsShape
    {
        int32_t kind = 0; // asked for: 1 box, 2 cylinder, 3 sphere, 4 mesh
        float scale = 1.0f;
        hkpShape* shape = nullptr;
        int32_t shapeKind = 0; // built: 5 box, 2 sphere, 22 mesh
    };
    std::vector<PhysicsShape> physicsShapes;
    // The shape of the last BuildPhysicsShape, and its kind; not a reference of its own.
    hkpShape* physicsShape = nullptr;
    int32_t shapeKind = 0; // 5 box, 2 sphere, 22 mesh

    // Shape kinds of BuildPhysicsShape (the mesh description's shape types).
    enum PhysicsKind
    {
        kPhysicsBox = 1,
        kPhysicsCylinder = 2,
        kPhysicsSphere = 3,
        kPhysicsMesh = 4,
    };

    NEMeshData() = default;
    ~NEMeshData();
    NEMeshData(const NEMeshData&) = delete;
    NEMeshData& operator=(const NEMeshData&) = delete;

    // Reads the file at `path` (an engine name, through the platform's paths). False after one
    // message box captioned kCaption; what was read so far stays in the record.
    bool Load(const std::string& path, const Context& context);
    // The same from bytes in memory; `path` names the file in the messages and becomes `name`.
    bool LoadFromMemory(const uint8_t* data, size_t size, const std::string& path, const Context& context);

    // The reason of the last failed mesh or mesh-file load (its message's text), kept for the bank's
    // log line; taking it leaves it empty.
    static void NoteLoadError(const std::string& reason);
    static std::string TakeLoadError();

    // Makes physicsShape (and shapeKind) the file's shape of that kind and scale, built on the first
    // request in physics units (engine units x 0.1): a box or a sphere from the bounds (half extents
    // size x 0.5 x scale x 0.1, each at least 0.1), or a triangle mesh under a bounding-volume tree
    // with welding from the physics parts (version 2) or the objects' triangles, for any scale. Any
    // other kind, and a mesh without usable triangles, gets the box with a log line: a body is never
    // left without a shape. Needs the physics memory (a started physics glue). False when no shape
    // could be made.
    bool BuildPhysicsShape(int kind, float scale);

private:
    bool Read(const uint8_t* data, size_t size, const Context& context, DWORD startTicks);
};

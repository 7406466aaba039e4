// The record of one XML mesh description, shared by every model made from it: its mesh file, the
// materials with their effect, pass, textures and shader parameters, flags of single objects, the model
// slots it belongs to, the decal size, depth sorting, the physics settings and the shadow flag. The
// mesh bank keeps it under its path and counts its users.
#pragma once

#include "engine/NEArray.h"

#include <cstdint>
#include <memory>
#include <string>

class NEMeshData;
class hkpRigidBodyCinfo;
class NEShaderEffect;
class NEShaderHandle;
class NETexture;
struct NEMaterialPart;
struct NEMeshFileObject;

// One shader parameter of a material. Each kind has its own value slot; only the slot of the
// record's kind means anything.
struct MeshMaterialRecord
{
    enum Kind
    {
        kNone = 0,
        kFloat = 1,
        kFloat2 = 2,
        kFloat3 = 3,
        kFloat4 = 4,
    };

    NEShaderHandle* handle = nullptr;
    int32_t kind = kNone;
    float value1 = 0.0f;
    float value2[2] = {};
    float value3[3] = {};
    float value4[4] = {};

    // The values of the record's kind, or null for kind 0.
    const float* Values() const;
};

// One value of a parameter pack.
struct NEMaterialParam
{
    static constexpr uint32_t kMaxBytes = 16;

    std::string name;
    uint32_t byteSize = 0; // 4, 8, 12 or 16
    uint8_t value[kMaxBytes] = {};
};

// A group of values handed to one effect parameter in one piece: the entries packed one after another,
// without gaps, in entry order.
class NEMaterialParamBlock
{
public:
    NEArray<NEMaterialParam> entries{1};
    NEShaderHandle* handle = nullptr; // the effect parameter that takes the whole pack
    uint32_t byteTotal = 0;
    std::unique_ptr<uint8_t[]> packed; // none until packed

    // Keeps the handle, sets the byte total to 0 and makes room for `count` more entries.
    void Reserve(NEShaderHandle* parameter, int count);
    // Appends an entry of `byteSize` bytes taken from `value`; sizes above 16 bytes are refused.
    bool Add(const std::string& name, uint32_t byteSize, const void* value);
    // Copies the entries' values into a new packed buffer of the byte total.
    void Pack();
    // Frees the packed buffer and the entries.
    void Free();
};

struct NEMeshTextureSlot
{
    NETexture* texture = nullptr;
    NEShaderHandle* handle = nullptr;
};

struct NEMeshMaterial
{
    std::string name;
    int32_t index = 0;                      // its position among the description's materials
    NEShaderEffect* effect = nullptr;       // none when the material has no shader
    int32_t pass = 0;                       // the deferred path's pass of the material
    NEArray<NEMeshTextureSlot> textures{1}; // after loading, slot 0 is the one bound to "texDiffuse"
    NEArray<MeshMaterialRecord> uniqueParams{1};
    NEArray<MeshMaterialRecord> sharedParams{1};
    NEArray<NEMaterialParamBlock> paramPacks{1};
    uint8_t backface = 0;
    uint8_t alpha = 0;
    uint8_t decal = 0;
};

// A material part of a mesh-file object with the material that draws it.
struct NEMeshPart
{
    NEMeshMaterial* material = nullptr;
    NEMaterialPart* part = nullptr;
};

// One object of the mesh file as this mesh uses it.
struct NEMeshObject
{
    uint8_t collision = 1;
    uint8_t billboard = 0;
    NEMeshFileObject* fileObject = nullptr;
    NEArray<NEMeshPart> parts{1}; // one per material part of the object, in the file's order
};

class NEMesh
{
public:
    enum ShapeType
    {
        kShapeBox = 1,
        kShapeCylinder = 2,
        kShapeSphere = 3,
        kShapeMesh = 4,
    };

    std::string name; // the full path of the description: the mesh bank's key
    int32_t refCount = 1;
    uint8_t preloaded = 0;   // set by a preload; the first get clears it instead of counting a user
    uint8_t preloadDone = 0; // the mesh was preloaded once
    uint8_t collisionEnabled = 1;
    float decalSize[4] = {}; // larger extent, width, height, 1.0 once set
    uint8_t depthSorting = 1;
    NEMeshData* meshData = nullptr; // holds one reference of the mesh bank's
    uint8_t animated = 0;
    NEArray<NEMeshData*> animationFrames{1}; // frame 0 is meshData
    NEArray<NEMeshMaterial> materials{1};
    NEArray<NEMeshObject> objects{1}; // one per object of meshData, in its order
    NEArray<int32_t> slots{1};
    uint8_t physicsEnabled = 1;
    uint8_t massless = 1;
    float mass = 0.0f;
    int32_t shapeType = kShapeBox;
    float physicsScale = 1.0f;
    uint8_t fixed = 0;
    uint8_t shadowEnabled = 1;

    NEMesh() = default;
    ~NEMesh() { Release(); }
    NEMesh(const NEMesh&) = delete;
    NEMesh& operator=(const NEMesh&) = delete;

    // The first material of exactly that name, or null.
    NEMeshMaterial* FindMaterial(const std::string& materialName);
    // True for -1 (any slot) and for a slot the mesh belongs to.
    bool HasSlot(int32_t slot) const;
    void SetDecalSize(float width, float height);

    // A rigid-body record for a model of this mesh: the mesh file's shared physics shape (built on
    // first use from shapeType and physicsScale), mass properties from it and the mass, and the
    // motion: dynamic with mass > 0, else fixed. False (record untouched) without a shape.
    bool BuildPhysicsShape(hkpRigidBodyCinfo& info);

    // Gives back the references the mesh holds (its mesh files and textures) and empties it.
    void Release();

    // Reads the shader parameters of the materials again from the description the mesh was loaded from,
    // for the render path of that kind (NERenderManager::PathKind).
    void ReloadMaterials(int pathKind);
    // The same for the engine's active render path.
    void ReloadMaterials();
};

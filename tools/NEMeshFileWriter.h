// Binary mesh files written from plain values, in either version of the layout the engine reads:
// little-endian, unpadded, field by field. The writer writes what it is given; it refuses only what
// the chosen version cannot hold, so tests can also write files that the reader must reject.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using NEVec3 = std::array<float, 3>;

struct NEMeshFileTriangle
{
    NEVec3 a{};
    NEVec3 b{};
    NEVec3 c{};
    NEVec3 normal{};
    float d = 0.0f;
};

// The first 56 bytes of a bounds record; version 2 pads the block with zeros to its length.
struct NEMeshFileBounds
{
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f, minZ = 0.0f, maxZ = 0.0f;
    NEVec3 size{};
    NEVec3 centre{};
    float radius = 0.0f;
    uint32_t reserved = 0;
};

struct NEMeshFileMaterialPart
{
    uint32_t material = 0;         // index into the material names
    uint8_t depthFlag = 0;         // version 2: 1 keeps the part out of the depth pass (other values do not)
    std::vector<uint16_t> indices; // three per triangle
    uint32_t vertexSpan = 0;
    uint32_t lowestVertex = 0;
};

struct NEMeshFileObjectDesc
{
    std::string name;
    uint32_t value = 0;
    NEVec3 position{};  // version 2
    NEVec3 rotation{};  // version 2
    int32_t parent = 0; // version 2; 0 or negative: none
    NEVec3 vector{};    // version 1 in place of position, rotation and parent
    uint8_t flag = 0;
    std::string declaration;
    NEMeshFileBounds bounds;
    std::vector<NEMeshFileTriangle> triangles; // their number is the object's triangle count
    uint32_t stride = 0;
    std::vector<uint8_t> vertices; // vertexCount x stride bytes
    std::vector<NEMeshFileMaterialPart> parts;

    uint32_t VertexCount() const { return stride ? static_cast<uint32_t>(vertices.size() / stride) : 0; }
};

// A collision, extra or physics part (version 2).
struct NEMeshFilePartDesc
{
    std::string name;
    NEVec3 position{};
    NEVec3 rotation{};
    uint32_t objectIndex = 0xFFFFFFFF;
    NEMeshFileBounds bounds;
    std::vector<NEMeshFileTriangle> triangles;
    std::array<std::string, 2> skipped; // extra parts only: two blocks the reader passes over
};

struct NEMeshFileDummyDesc
{
    std::string name;
    NEVec3 position{};
    NEVec3 rotation{};
    uint32_t value = 0;
};

struct NEMeshFileDesc
{
    std::string label; // version 2
    std::vector<std::string> materials;
    uint32_t faceCount = 0;
    NEMeshFileBounds bounds;
    std::vector<NEMeshFileObjectDesc> objects;
    std::vector<NEMeshFilePartDesc> collisionParts; // version 2 from here on
    std::vector<NEMeshFilePartDesc> extraParts;
    std::vector<NEMeshFilePartDesc> physicsParts;
    std::vector<NEMeshFileDummyDesc> dummies;
    uint32_t boundsBlockLength = 96; // version 2's bounds blocks, 56 to 96 in sound files
};

// The file's bytes; false, with the reason, when the description does not fit the version (1 or 2).
bool NEWriteMeshFile(const NEMeshFileDesc& mesh, int version, std::vector<uint8_t>* bytes,
                     std::string* error);
bool NESaveMeshFile(const NEMeshFileDesc& mesh, int version, const std::string& path, std::string* error);

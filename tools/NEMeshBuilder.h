// Building mesh-file objects from plain vertices and triangle lists: vertex layouts, triangle planes,
// bounds, material parts, tangents; and a sample grid mesh that tests, benchmarks and fuzz seeds share.
#pragma once

#include "tools/NEMeshFileWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct NEMeshVertex
{
    NEVec3 position{};
    NEVec3 normal{};
    float u = 0.0f;
    float v = 0.0f;
    NEVec3 tangent{};
    NEVec3 binormal{};
};

// The vertex data's layout as letters in order: p position (12 bytes, first), n normal (12),
// t texture (8), g tangent (12), b binormal (12); every value a 32-bit float.
class NEVertexLayout
{
public:
    static bool Parse(const std::string& letters, NEVertexLayout* layout, std::string* error);

    const std::string& Letters() const { return m_letters; }
    bool Has(char letter) const { return m_letters.find(letter) != std::string::npos; }
    uint32_t Stride() const;
    void Append(const NEMeshVertex& vertex, std::vector<uint8_t>* bytes) const;

private:
    std::string m_letters = "p";
};

// The record of triangle a, b, c: its plane has the normal (c - a) x (b - a), normalised, so the
// ray tests take the side the normal points to as the front.
NEMeshFileTriangle NEMakeTriangle(const NEVec3& a, const NEVec3& b, const NEVec3& c);

// Extents, size, centre and the radius around the centre; all zero for no points.
NEMeshFileBounds NEMakeBounds(const std::vector<NEVec3>& points);

// The triangles of one material, as indices into the object's vertices, three per triangle.
struct NEMeshMaterialRun
{
    uint32_t material = 0;
    bool depthFlag = false;
    std::vector<uint32_t> indices;
};

// Fills the object's vertex data and stride, its triangle list, one material part per run (in run
// order) and its bounds. False when an index names no vertex, a run holds a partial triangle, or the
// vertices are more than 16-bit indices reach.
bool NEBuildObject(const std::vector<NEMeshVertex>& vertices, const std::vector<NEMeshMaterialRun>& runs,
                   const NEVertexLayout& layout, NEMeshFileObjectDesc* object, std::string* error);

// Tangents from the texture coordinates, made perpendicular to the normals; binormal = normal x tangent.
void NEComputeTangents(const std::vector<uint32_t>& indices, std::vector<NEMeshVertex>* vertices);

// Normals of the triangles' planes averaged at each vertex.
void NEComputeNormals(const std::vector<uint32_t>& indices, std::vector<NEMeshVertex>* vertices);

// A collision or physics part holding a copy of an object's triangles and bounds.
NEMeshFilePartDesc NEPartFromObject(const NEMeshFileObjectDesc& object, uint32_t objectIndex);

// The model's bounds and face count from its objects.
void NEFinishMesh(NEMeshFileDesc* mesh);

struct NEGridMeshOptions
{
    int columns = 4; // cells; two triangles each
    int rows = 4;
    int objects = 1;
    int materials = 1;
    std::string declaration = "default";
    std::string layout = "pnt";
    bool collisionParts = false; // one per object
    bool extraParts = false;     // one per object, with two small skipped blocks
    bool physicsParts = false;   // one per object
    int dummies = 0;
    std::vector<uint32_t> noDepthMaterials; // their parts carry the depth flag
};

// A rippled grid in the x-z plane per object, objects side by side along x; cells take materials in
// turn. Deterministic for the same options; empty when a grid needs more than 65,536 vertices.
NEMeshFileDesc NEMakeGridMesh(const NEGridMeshOptions& options);

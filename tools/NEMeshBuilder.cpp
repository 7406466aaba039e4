/*
 * Turns plain vertices and index lists into the records the mesh-file writer stores, and can make
 * a whole sample mesh from options. Normals come first, because the tangent step reads them;
 * NEBuildObject then packs the vertices through a parsed NEVertexLayout and derives triangles,
 * material parts and bounds from the same positions. NEFinishMesh runs last, as it sums up the
 * objects already in the mesh. Nothing is shared between calls: results go to the caller's
 * structures.
 */
#include "tools/NEMeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr uint32_t kMaxVertices = 65536; // 16-bit indices

NEVec3 Sub(const NEVec3& a, const NEVec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
NEVec3 Add(const NEVec3& a, const NEVec3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
NEVec3 Scale(const NEVec3& a, float s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}
float Dot(const NEVec3& a, const NEVec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
NEVec3 Cross(const NEVec3& a, const NEVec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back as zero instead of being divided by its length, so degenerate triangles
// and unused vertices give a zero normal rather than NaN.
NEVec3 Normalised(const NEVec3& a)
{
    const float length = std::sqrt(Dot(a, a));
    return length > 0.0f ? Scale(a, 1.0f / length) : NEVec3{};
}

// Shifting the bit pattern out low byte first gives little-endian output on any host: 1.0f, bits
// 0x3F800000, becomes 00 00 80 3F.
void AppendFloat(float value, std::vector<uint8_t>* bytes)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<uint8_t>(bits >> shift));
}

void AppendVector(const NEVec3& v, std::vector<uint8_t>* bytes)
{
    for (float f : v) AppendFloat(f, bytes);
}

} // namespace

bool NEVertexLayout::Parse(const std::string& letters, NEVertexLayout* layout, std::string* error)
{
    if (letters.empty() || letters[0] != 'p')
    {
        if (error) *error = "a vertex layout starts with its position, p";
        return false;
    }
    // find returns a letter's first place, so a repeat shows as a mismatch: in pnp the last p sits
    // at 2 but is found at 0.
    for (size_t i = 0; i < letters.size(); ++i)
        if (std::string("pntgb").find(letters[i]) == std::string::npos || letters.find(letters[i]) != i)
        {
            if (error) *error = "a vertex layout holds each of p, n, t, g and b at most once: " + letters;
            return false;
        }
    layout->m_letters = letters;
    return true;
}

uint32_t NEVertexLayout::Stride() const
{
    uint32_t stride = 0;
    // Two floats for the texture, three for the rest: pnt gives 12 + 12 + 8 = 32. The sum must
    // match what Append writes, or the vertex data no longer divides into vertices.
    for (char letter : m_letters) stride += letter == 't' ? 8 : 12;
    return stride;
}

void NEVertexLayout::Append(const NEMeshVertex& vertex, std::vector<uint8_t>* bytes) const
{
    for (char letter : m_letters) switch (letter)
        {
            case 'p':
                AppendVector(vertex.position, bytes);
                break;
            case 'n':
                AppendVector(vertex.normal, bytes);
                break;
            case 't':
                AppendFloat(vertex.u, bytes);
                AppendFloat(vertex.v, bytes);
                break;
            case 'g':
                AppendVector(vertex.tangent, bytes);
                break;
            case 'b':
                AppendVector(vertex.binormal, bytes);
                break;
        }
}

NEMeshFileTriangle NEMakeTriangle(const NEVec3& a, const NEVec3& b, const NEVec3& c)
{
    NEMeshFileTriangle triangle;
    triangle.a = a;
    triangle.b = b;
    triangle.c = c;
    // For a = (0,2,0), b = (1,2,0), c = (0,2,1) this is (0,0,1) x (1,0,0) = (0,1,0), and d becomes
    // -2, so points p on the plane satisfy normal . p + d = 0.
    triangle.normal = Normalised(Cross(Sub(c, a), Sub(b, a)));
    triangle.d = -Dot(triangle.normal, a);
    return triangle;
}

NEMeshFileBounds NEMakeBounds(const std::vector<NEVec3>& points)
{
    NEMeshFileBounds bounds;
    if (points.empty()) return bounds;
    NEVec3 low = points[0], high = points[0];
    for (const NEVec3& p : points)
        for (int axis = 0; axis < 3; ++axis)
        {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    bounds.minX = low[0];
    bounds.maxX = high[0];
    bounds.minY = low[1];
    bounds.maxY = high[1];
    bounds.minZ = low[2];
    bounds.maxZ = high[2];
    bounds.size = Sub(high, low);
    bounds.centre = Scale(Add(low, high), 0.5f);
    // Holds a squared distance until the single root at the end. The result can be less than half
    // the box's diagonal: (2,0,0), (2,4,0), (0,2,0) and (4,2,0) give centre (2,2,0) and radius 2,
    // not 2.83.
    float radius = 0.0f;
    for (const NEVec3& p : points)
    {
        const NEVec3 d = Sub(p, bounds.centre);
        radius = std::max(radius, Dot(d, d));
    }
    bounds.radius = std::sqrt(radius);
    return bounds;
}

// Fields not filled here, such as the name used in the reasons, stay as the caller set them. A
// refusal can leave the object partly filled, so use it only when the result is true.
bool NEBuildObject(const std::vector<NEMeshVertex>& vertices, const std::vector<NEMeshMaterialRun>& runs,
                   const NEVertexLayout& layout, NEMeshFileObjectDesc* object, std::string* error)
{
    auto refuse = [&](const std::string& reason)
    {
        if (error) *error = reason;
        return false;
    };
    if (vertices.size() > kMaxVertices)
        return refuse(object->name + " has more vertices than 16-bit indices reach");
    object->stride = layout.Stride();
    object->vertices.clear();
    object->vertices.reserve(vertices.size() * object->stride);
    std::vector<NEVec3> positions;
    positions.reserve(vertices.size());
    for (const NEMeshVertex& vertex : vertices)
    {
        layout.Append(vertex, &object->vertices);
        positions.push_back(vertex.position);
    }
    object->bounds = NEMakeBounds(positions);

    object->triangles.clear();
    object->parts.clear();
    for (const NEMeshMaterialRun& run : runs)
    {
        if (run.indices.size() % 3 != 0) return refuse(object->name + " has a partial triangle");
        NEMeshFileMaterialPart part;
        part.material = run.material;
        part.depthFlag = run.depthFlag ? 1 : 0;
        // Opposite extremes, so the first index replaces both. Indices 5, 9, 7 give lowest 5 and
        // span 9 - 5 + 1 = 5. An empty run skips that step and keeps the part's zeros.
        uint32_t lowest = UINT32_MAX, highest = 0;
        for (uint32_t index : run.indices)
        {
            // Must come before the cast, which would silently wrap a large index to a small one,
            // and before positions is read with it.
            if (index >= vertices.size()) return refuse(object->name + " names a vertex it does not have");
            part.indices.push_back(static_cast<uint16_t>(index));
            lowest = std::min(lowest, index);
            highest = std::max(highest, index);
        }
        if (!run.indices.empty())
        {
            part.lowestVertex = lowest;
            part.vertexSpan = highest - lowest + 1;
        }
        for (size_t i = 0; i < run.indices.size(); i += 3)
            object->triangles.push_back(NEMakeTriangle(
                positions[run.indices[i]], positions[run.indices[i + 1]], positions[run.indices[i + 2]]));
        object->parts.push_back(std::move(part));
    }
    return true;
}

// Replaces the normals of the whole list, given ones included; a vertex in no triangle ends with
// zero. Only triangles sharing an index are smoothed together. Indices are used unchecked and must
// lie within the list.
void NEComputeNormals(const std::vector<uint32_t>& indices, std::vector<NEMeshVertex>* vertices)
{
    std::vector<NEVec3> sums(vertices->size());
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        const NEVec3& a = (*vertices)[indices[i]].position;
        const NEVec3& b = (*vertices)[indices[i + 1]].position;
        const NEVec3& c = (*vertices)[indices[i + 2]].position;
        // The unnormalised length is twice the triangle's area. The operand order is
        // NEMakeTriangle's, which keeps vertex normals on the front side.
        const NEVec3 n = Cross(Sub(c, a), Sub(b, a)); // weighted by area
        for (size_t k = 0; k < 3; ++k) sums[indices[i + k]] = Add(sums[indices[i + k]], n);
    }
    for (size_t v = 0; v < vertices->size(); ++v) (*vertices)[v].normal = Normalised(sums[v]);
}

// The normals must already be set and of unit length, since each tangent is cut down to the part
// lying across its vertex's normal.
void NEComputeTangents(const std::vector<uint32_t>& indices, std::vector<NEMeshVertex>* vertices)
{
    std::vector<NEVec3> sums(vertices->size());
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        const NEMeshVertex& a = (*vertices)[indices[i]];
        const NEMeshVertex& b = (*vertices)[indices[i + 1]];
        const NEMeshVertex& c = (*vertices)[indices[i + 2]];
        const NEVec3 e1 = Sub(b.position, a.position), e2 = Sub(c.position, a.position);
        const float du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
        const float det = du1 * dv2 - du2 * dv1;
        // det is twice the triangle's signed area in texture space. Near zero the division would
        // blow up, so such a triangle adds nothing to its corners.
        if (std::fabs(det) < 1e-12f) continue;
        // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B for T. With texture steps (1,0) and
        // (0,1), det is 1 and T is e1 itself.
        const NEVec3 t = Scale(Sub(Scale(e1, dv2), Scale(e2, dv1)), 1.0f / det);
        for (size_t k = 0; k < 3; ++k) sums[indices[i + k]] = Add(sums[indices[i + k]], t);
    }
    for (size_t v = 0; v < vertices->size(); ++v)
    {
        NEMeshVertex& vertex = (*vertices)[v];
        // Removes the share of the sum that runs along the normal. A vertex that gathered nothing
        // has zero on both sides of the test below, so it takes the fallback too.
        const NEVec3 across = Sub(sums[v], Scale(vertex.normal, Dot(vertex.normal, sums[v])));
        NEVec3 t = Normalised(across);
        // What is left across the normal may be rounding alone when the texture runs along it.
        if (Dot(across, across) <= 1e-6f * Dot(sums[v], sums[v]) || Dot(t, t) == 0.0f)
        {
            // No usable texture direction: any direction across the normal serves.
            const NEVec3 axis = std::fabs(vertex.normal[0]) < 0.9f ? NEVec3{1, 0, 0} : NEVec3{0, 1, 0};
            // An axis nearly parallel to the normal would cancel out here, hence the switch from x
            // to y. Normal (0,1,0) uses x, giving tangent (1,0,0) and binormal (0,0,-1).
            t = Normalised(Sub(axis, Scale(vertex.normal, Dot(vertex.normal, axis))));
        }
        vertex.tangent = t;
        vertex.binormal = Cross(vertex.normal, t);
    }
}

NEMeshFilePartDesc NEPartFromObject(const NEMeshFileObjectDesc& object, uint32_t objectIndex)
{
    NEMeshFilePartDesc part;
    part.name = object.name;
    part.position = object.position;
    part.rotation = object.rotation;
    part.objectIndex = objectIndex;
    part.bounds = object.bounds;
    part.triangles = object.triangles;
    return part;
}

void NEFinishMesh(NEMeshFileDesc* mesh)
{
    std::vector<NEVec3> corners;
    mesh->faceCount = 0;
    for (const NEMeshFileObjectDesc& object : mesh->objects)
    {
        mesh->faceCount += static_cast<uint32_t>(object.triangles.size());
        // An object built without geometry has an all-zero box, which would drag the model's
        // bounds to the origin.
        if (object.triangles.empty() && object.vertices.empty()) continue;
        corners.push_back({object.bounds.minX, object.bounds.minY, object.bounds.minZ});
        corners.push_back({object.bounds.maxX, object.bounds.maxY, object.bounds.maxZ});
    }
    mesh->bounds = NEMakeBounds(corners);
}

NEMeshFileDesc NEMakeGridMesh(const NEGridMeshOptions& options)
{
    NEMeshFileDesc mesh;
    NEVertexLayout layout;
    const int columns = std::max(1, options.columns), rows = std::max(1, options.rows);
    const int materials = std::max(1, options.materials);
    if (!NEVertexLayout::Parse(options.layout, &layout, nullptr) ||
        uint64_t(columns + 1) * uint64_t(rows + 1) > kMaxVertices)
        return mesh;
    mesh.label = "grid";
    for (int m = 0; m < materials; ++m) mesh.materials.push_back("material" + std::to_string(m));

    for (int o = 0; o < options.objects; ++o)
    {
        // Grids are columns wide and start columns + 2 apart: with 4 columns the first ends at x =
        // 4 and the second begins at x = 6.
        const float offset = static_cast<float>(o * (columns + 2));
        std::vector<NEMeshVertex> vertices;
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i)
            {
                NEMeshVertex vertex;
                const float height = 0.25f * std::sin(0.7f * i) * std::cos(0.5f * j);
                vertex.position = {offset + static_cast<float>(i), height, static_cast<float>(j)};
                vertex.u = static_cast<float>(i) / columns;
                vertex.v = static_cast<float>(j) / rows;
                vertices.push_back(vertex);
            }
        std::vector<NEMeshMaterialRun> runs(static_cast<size_t>(materials));
        std::vector<uint32_t> all;
        for (int m = 0; m < materials; ++m)
        {
            runs[m].material = static_cast<uint32_t>(m);
            runs[m].depthFlag = std::find(options.noDepthMaterials.begin(), options.noDepthMaterials.end(),
                                          static_cast<uint32_t>(m)) != options.noDepthMaterials.end();
        }
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i)
            {
                // Vertices lie row by row, columns + 1 to a row. With 4 columns, cell i = 2, j = 1
                // has v00 = 7, v10 = 8, v01 = 12 and v11 = 13, giving triangles 7, 8, 12 and 8,
                // 13, 12, whose fronts face up along y.
                const uint32_t v00 = j * (columns + 1) + i, v10 = v00 + 1;
                const uint32_t v01 = v00 + columns + 1, v11 = v01 + 1;
                std::vector<uint32_t>& run = runs[(i + j) % materials].indices;
                for (uint32_t index : {v00, v10, v01, v10, v11, v01})
                {
                    run.push_back(index);
                    all.push_back(index);
                }
            }
        NEComputeNormals(all, &vertices);
        NEComputeTangents(all, &vertices);

        NEMeshFileObjectDesc object;
        object.name = "grid" + std::to_string(o);
        object.value = static_cast<uint32_t>(o);
        object.position = {offset, 0.0f, 0.0f};
        object.rotation = {0.0f, 0.1f * o, 0.0f};
        // From the third object on each hangs under the one before it; the first can be nobody's parent.
        object.parent = o >= 2 ? o - 1 : 0;
        object.vector = {1.0f, 2.0f, 3.0f};
        object.flag = static_cast<uint8_t>(o % 2);
        object.declaration = options.declaration;
        // The result can be ignored: the vertex count was checked above, and the indices come from
        // the grid in threes.
        NEBuildObject(vertices, runs, layout, &object, nullptr);
        mesh.objects.push_back(std::move(object));
    }
    for (uint32_t o = 0; o < mesh.objects.size(); ++o)
    {
        if (options.collisionParts) mesh.collisionParts.push_back(NEPartFromObject(mesh.objects[o], o));
        if (options.physicsParts) mesh.physicsParts.push_back(NEPartFromObject(mesh.objects[o], o));
        if (options.extraParts)
        {
            NEMeshFilePartDesc extra = NEPartFromObject(mesh.objects[o], o);
            extra.skipped = {"skip", std::string(3, '\0')};
            mesh.extraParts.push_back(std::move(extra));
        }
    }
    for (int d = 0; d < options.dummies; ++d)
    {
        NEMeshFileDummyDesc dummy;
        dummy.name = "dummy" + std::to_string(d);
        dummy.position = {static_cast<float>(d), 1.0f, -1.0f};
        dummy.rotation = {0.0f, 0.0f, 0.5f * d};
        dummy.value = static_cast<uint32_t>(100 + d);
        mesh.dummies.push_back(std::move(dummy));
    }
    NEFinishMesh(&mesh);
    return mesh;
}

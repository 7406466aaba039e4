/*
 * Reads OBJ text in one pass and builds mesh objects from it. Positions, normals and texture
 * coordinates pile up in lists for the whole text, since face indices count across objects, while
 * faces fill a PendingObject with its own vertices and material runs. An o or g line, or the end
 * of the text, sends that pending object through Finish, which computes missing data, adds it to
 * the mesh and starts a fresh one. The first refusal stops the reading.
 */
#include "tools/NEObjImport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

namespace
{

constexpr const char* kDefaultObject = "default";
constexpr const char* kDefaultMaterial = "default";

struct Corner
{
    long position = 0; // 0-based; -1 when the face gives none
    long texture = -1;
    long normal = -1;
};

struct PendingObject
{
    std::string name = kDefaultObject;
    std::vector<NEMeshVertex> vertices;
    std::map<std::tuple<long, long, long>, uint32_t> shared; // corner -> vertex
    std::vector<NEMeshMaterialRun> runs;                     // by first use
    // One corner without a normal sets this, and Finish then recomputes the normals of the whole
    // object, given ones included.
    bool missingNormals = false;

    bool Empty() const { return runs.empty(); }
};

class ObjReader
{
public:
    ObjReader(const NEObjOptions& options, NEMeshFileDesc* mesh, std::string* error)
        : m_options(options), m_mesh(mesh), m_error(error)
    {
    }

    bool Read(const std::string& text)
    {
        if (!NEVertexLayout::Parse(m_options.layout, &m_layout, m_error)) return false;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            ++m_line;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream fields(line);
            std::string keyword;
            fields >> keyword;
            if (keyword == "v" || keyword == "vn")
            {
                NEVec3 v{};
                if (!(fields >> v[0] >> v[1] >> v[2])) return Refuse("a vector needs three numbers");
                // Corner order is left as given: mirroring z reverses the winding, and the operand
                // order (c - a) x (b - a) in NEMakeTriangle makes up for it.
                v[2] = -v[2]; // right-handed to left-handed
                if (keyword == "v")
                    m_positions.push_back(
                        {v[0] * m_options.scale, v[1] * m_options.scale, v[2] * m_options.scale});
                else
                    m_normals.push_back(v);
            }
            else if (keyword == "vt")
            {
                float u = 0.0f, v = 0.0f;
                if (!(fields >> u)) return Refuse("a texture coordinate needs a number");
                // The second number is optional; v stays 0 without it and is stored as 1. The flip
                // turns a v of 0.25 into 0.75.
                fields >> v;
                m_textures.push_back({u, 1.0f - v});
            }
            else if (keyword == "o" || keyword == "g")
            {
                std::string name;
                std::getline(fields >> std::ws, name);
                // Comes before the rename, because the faces so far belong to the old name and
                // Finish resets the pending object, name included.
                if (!Finish()) return false;
                m_object.name = name.empty() ? kDefaultObject : name;
            }
            else if (keyword == "usemtl")
            {
                std::getline(fields >> std::ws, m_material);
                if (m_material.empty()) m_material = kDefaultMaterial;
            }
            else if (keyword == "f")
            {
                if (!Face(fields)) return false;
            }
        }
        if (!Finish()) return false;
        if (m_mesh->objects.empty()) return Refuse("no faces");
        NEFinishMesh(m_mesh);
        return true;
    }

private:
    bool Refuse(const std::string& reason)
    {
        if (m_error) *m_error = "line " + std::to_string(m_line) + ": " + reason;
        return false;
    }

    // An OBJ index: 1-based, or negative counting back from the last one given.
    bool Index(const std::string& text, size_t count, long* index)
    {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0' || value == 0) return false;
        *index = value > 0 ? value - 1 : static_cast<long>(count) + value;
        // With 8 entries so far, -1 becomes 7, while -9 becomes -1 and is refused, as is 9.
        // Entries defined further down cannot be named.
        return *index >= 0 && static_cast<size_t>(*index) < count;
    }

    // Pieces may be empty except the first: 7//3 leaves texture at -1, while a third slash is
    // refused.
    bool ParseCorner(const std::string& text, Corner* corner)
    {
        std::string pieces[3];
        size_t piece = 0;
        for (char c : text)
            if (c == '/')
            {
                if (++piece > 2) return false;
            }
            else
                pieces[piece] += c;
        if (!Index(pieces[0], m_positions.size(), &corner->position)) return false;
        if (!pieces[1].empty() && !Index(pieces[1], m_textures.size(), &corner->texture)) return false;
        if (!pieces[2].empty() && !Index(pieces[2], m_normals.size(), &corner->normal)) return false;
        return true;
    }

    // Corners share a vertex only when position, texture and normal indices agree, so one position
    // with two texture coordinates becomes two vertices. The key holds resolved indices, so 8 and
    // -1 match when 8 positions are known.
    uint32_t Vertex(const Corner& corner)
    {
        const auto key = std::make_tuple(corner.position, corner.texture, corner.normal);
        auto found = m_object.shared.find(key);
        if (found != m_object.shared.end()) return found->second;
        NEMeshVertex vertex;
        vertex.position = m_positions[corner.position];
        if (corner.texture >= 0)
        {
            vertex.u = m_textures[corner.texture][0];
            vertex.v = m_textures[corner.texture][1];
        }
        if (corner.normal >= 0)
            vertex.normal = m_normals[corner.normal];
        else
            m_object.missingNormals = true;
        const auto index = static_cast<uint32_t>(m_object.vertices.size());
        m_object.vertices.push_back(vertex);
        m_object.shared.emplace(key, index);
        return index;
    }

    bool Face(std::istringstream& fields)
    {
        std::vector<uint32_t> corners;
        std::string text;
        while (fields >> text)
        {
            Corner corner;
            if (!ParseCorner(text, &corner)) return Refuse("a face corner names nothing: " + text);
            corners.push_back(Vertex(corner));
        }
        if (corners.size() < 3) return Refuse("a face needs three corners");
        const std::string material = m_material.empty() ? kDefaultMaterial : m_material;
        auto known = std::find(m_mesh->materials.begin(), m_mesh->materials.end(), material);
        // Materials are listed in order of first use by a face. insert may move the storage, so
        // known must take its result before the index is computed.
        if (known == m_mesh->materials.end()) known = m_mesh->materials.insert(known, material);
        const auto materialIndex = static_cast<uint32_t>(known - m_mesh->materials.begin());
        auto run = std::find_if(m_object.runs.begin(), m_object.runs.end(),
                                [&](const NEMeshMaterialRun& r) { return r.material == materialIndex; });
        if (run == m_object.runs.end())
        {
            NEMeshMaterialRun added;
            added.material = materialIndex;
            added.depthFlag = std::find(m_options.noDepthMaterials.begin(), m_options.noDepthMaterials.end(),
                                        material) != m_options.noDepthMaterials.end();
            run = m_object.runs.insert(m_object.runs.end(), added);
        }
        // Fans out from the first corner: 0, 1, 2, 3 gives 0, 1, 2 and 0, 2, 3, which covers a
        // convex face exactly.
        for (size_t i = 1; i + 1 < corners.size(); ++i)
            for (uint32_t index : {corners[0], corners[i], corners[i + 1]}) run->indices.push_back(index);
        return true;
    }

    // Turns the object read so far, if it has faces, into a mesh-file object.
    bool Finish()
    {
        // A g line right after an o line ends up here: the object has no faces yet, so only its
        // name is dropped.
        if (m_object.Empty())
        {
            m_object = PendingObject();
            return true;
        }
        std::vector<uint32_t> all;
        for (const NEMeshMaterialRun& run : m_object.runs)
            all.insert(all.end(), run.indices.begin(), run.indices.end());
        // Must precede the tangents, which are made perpendicular to these normals. Both steps use
        // the runs of every material together, so smoothing crosses material borders.
        if (m_object.missingNormals) NEComputeNormals(all, &m_object.vertices);
        if (m_layout.Has('g') || m_layout.Has('b')) NEComputeTangents(all, &m_object.vertices);
        NEMeshFileObjectDesc object;
        object.name = m_object.name;
        object.declaration = m_options.declaration;
        std::string reason;
        if (!NEBuildObject(m_object.vertices, m_object.runs, m_layout, &object, &reason))
            return Refuse(reason);
        m_mesh->objects.push_back(std::move(object));
        // Vertex numbering starts again from 0, so the 16-bit limit applies to one object, not to
        // the whole text.
        m_object = PendingObject();
        return true;
    }

    const NEObjOptions& m_options;
    NEMeshFileDesc* m_mesh;
    std::string* m_error;
    NEVertexLayout m_layout;
    std::vector<NEVec3> m_positions;
    std::vector<NEVec3> m_normals;
    std::vector<std::array<float, 2>> m_textures;
    std::string m_material;
    PendingObject m_object;
    int m_line = 0;
};

} // namespace

bool NEImportObj(const std::string& text, const NEObjOptions& options, NEMeshFileDesc* mesh,
                 std::string* error)
{
    *mesh = NEMeshFileDesc();
    // On a refusal the mesh may hold the objects finished before it, so use it only when the
    // result is true.
    return ObjReader(options, mesh, error).Read(text);
}

/*
 * Serialises a mesh description into little-endian bytes in memory, and can then save them to
 * disk. Write runs through the sections in file order, and the version given at construction
 * decides field widths, extra fields and whether parts and dummies may exist. Counts go out ahead
 * of their data, so nothing is patched afterwards. A refusal can come when bytes have already been
 * appended; the helpers pass false up to NEWriteMeshFile, which empties the buffer.
 */
#include "tools/NEMeshFileWriter.h"

#include <cstdio>
#include <cstring>

namespace
{

// Six extents, two vectors of three, the radius and the reserved word: 14 x 4 bytes.
constexpr size_t kFileBoundsBytes = 56;

class ByteWriter
{
public:
    explicit ByteWriter(std::vector<uint8_t>* bytes) : m_bytes(bytes) {}

    void U8(uint8_t value) { m_bytes->push_back(value); }
    void U16(uint16_t value)
    {
        U8(static_cast<uint8_t>(value));
        U8(static_cast<uint8_t>(value >> 8));
    }
    void U32(uint32_t value)
    {
        // Shifts fix the byte order whatever the host's: 0x01020304 goes out as 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(value >> shift));
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void F32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        U32(bits);
    }
    void Vector(const NEVec3& v)
    {
        for (float f : v) F32(f);
    }
    void Bytes(const void* data, size_t size)
    {
        const auto* b = static_cast<const uint8_t*>(data);
        m_bytes->insert(m_bytes->end(), b, b + size);
    }
    void Zeros(size_t count) { m_bytes->insert(m_bytes->end(), count, 0); }

private:
    std::vector<uint8_t>* m_bytes;
};

class MeshFileWriter
{
public:
    MeshFileWriter(int version, std::vector<uint8_t>* bytes, std::string* error)
        : m_version(version), m_out(bytes), m_error(error)
    {
    }

    bool Write(const NEMeshFileDesc& mesh)
    {
        if (m_version != 1 && m_version != 2) return Refuse("the version must be 1 or 2");
        // Must be set before the first Bounds call. Version 1 has a fixed block and ignores the
        // description's length.
        m_boundsLength = m_version == 1 ? kFileBoundsBytes : mesh.boundsBlockLength;
        // Below 56 the padding size in Bounds, an unsigned difference, would wrap to a huge count.
        if (m_boundsLength < kFileBoundsBytes) return Refuse("a bounds block holds at least 56 bytes");
        m_out.U8('N');
        m_out.U8('E');
        m_out.U8(static_cast<uint8_t>(m_version));
        if (m_version == 1)
        {
            if (mesh.materials.size() > 255) return Refuse("version 1 holds at most 255 materials");
            m_out.U8(static_cast<uint8_t>(mesh.materials.size()));
        }
        else
        {
            if (!String(mesh.label)) return false;
            m_out.U32(static_cast<uint32_t>(mesh.materials.size()));
        }
        for (const std::string& material : mesh.materials)
            if (!String(material)) return false;
        m_out.U32(mesh.faceCount);
        Bounds(mesh.bounds);
        m_out.U32(static_cast<uint32_t>(mesh.objects.size()));
        for (const NEMeshFileObjectDesc& object : mesh.objects)
            if (!Object(object)) return false;
        if (m_version == 1)
        {
            if (!mesh.collisionParts.empty() || !mesh.extraParts.empty() || !mesh.physicsParts.empty() ||
                !mesh.dummies.empty())
                return Refuse("version 1 holds no parts and no dummies");
            return true;
        }
        // This is the order of the sections in the file, and && stops at the first refusal. An
        // empty section still writes its zero count.
        return Parts(mesh.collisionParts, false) && Parts(mesh.extraParts, true) &&
               Parts(mesh.physicsParts, false) && Dummies(mesh.dummies);
    }

private:
    bool Refuse(const std::string& reason)
    {
        if (m_error) *m_error = reason;
        return false;
    }

    // The length takes one byte in version 1 and four in version 2, with no terminator after the
    // text; an empty string is its length alone.
    bool String(const std::string& text)
    {
        if (m_version == 1)
        {
            if (text.size() > 255) return Refuse("version 1 strings hold at most 255 bytes: " + text);
            if (text.find('\n') != std::string::npos) return Refuse("version 1 strings hold no line feed");
            m_out.U8(static_cast<uint8_t>(text.size()));
        }
        else
            m_out.U32(static_cast<uint32_t>(text.size()));
        m_out.Bytes(text.data(), text.size());
        return true;
    }

    void Bounds(const NEMeshFileBounds& b)
    {
        // With the default length of 96, version 2 writes 4 bytes of length, 56 of fields and 40
        // zeros.
        if (m_version == 2) m_out.U32(m_boundsLength);
        for (float f : {b.minX, b.maxX, b.minY, b.maxY, b.minZ, b.maxZ}) m_out.F32(f);
        m_out.Vector(b.size);
        m_out.Vector(b.centre);
        m_out.F32(b.radius);
        m_out.U32(b.reserved);
        m_out.Zeros(m_boundsLength - kFileBoundsBytes);
    }

    // Writes 13 floats, 52 bytes, per triangle and no count, which the caller has already put out:
    // just before in Parts, but near the start of the record in Object.
    void Triangles(const std::vector<NEMeshFileTriangle>& triangles)
    {
        for (const NEMeshFileTriangle& t : triangles)
        {
            m_out.Vector(t.a);
            m_out.Vector(t.b);
            m_out.Vector(t.c);
            m_out.Vector(t.normal);
            m_out.F32(t.d);
        }
    }

    bool Object(const NEMeshFileObjectDesc& object)
    {
        if (!String(object.name)) return false;
        m_out.U32(static_cast<uint32_t>(object.triangles.size()));
        m_out.U32(object.value);
        if (m_version == 1)
            m_out.Vector(object.vector);
        else
        {
            m_out.Vector(object.position);
            m_out.Vector(object.rotation);
            m_out.I32(object.parent);
        }
        m_out.U8(object.flag);
        if (!String(object.declaration)) return false;
        Bounds(object.bounds);
        Triangles(object.triangles);
        // A zero stride may only go with no data, which also keeps the remainder from dividing by
        // zero. With stride 32, 64 bytes pass as two vertices and 70 are refused.
        if (object.stride == 0 ? !object.vertices.empty() : object.vertices.size() % object.stride != 0)
            return Refuse("the vertex data of " + object.name + " is not a whole number of vertices");
        m_out.U32(object.stride);
        m_out.U32(object.VertexCount());
        m_out.Bytes(object.vertices.data(), object.vertices.size());
        m_out.U32(static_cast<uint32_t>(object.parts.size()));
        for (const NEMeshFileMaterialPart& part : object.parts)
        {
            if (part.indices.size() % 3 != 0)
                return Refuse("a material part of " + object.name + " holds a partial triangle");
            // The count is in triangles, so 6 indices are announced as 2. A remainder would put
            // out indices the count does not cover, hence the check above.
            m_out.U32(static_cast<uint32_t>(part.indices.size() / 3));
            m_out.U32(part.material);
            if (m_version == 2) m_out.U8(part.depthFlag);
            for (uint16_t index : part.indices) m_out.U16(index);
            m_out.U32(part.vertexSpan);
            m_out.U32(part.lowestVertex);
        }
        return true;
    }

    bool Parts(const std::vector<NEMeshFilePartDesc>& parts, bool extra)
    {
        m_out.U32(static_cast<uint32_t>(parts.size()));
        for (const NEMeshFilePartDesc& part : parts)
        {
            if (!String(part.name)) return false;
            m_out.Vector(part.position);
            m_out.Vector(part.rotation);
            m_out.U32(part.objectIndex);
            Bounds(part.bounds);
            m_out.U32(static_cast<uint32_t>(part.triangles.size()));
            Triangles(part.triangles);
            if (extra)
                for (const std::string& block : part.skipped)
                {
                    m_out.U32(static_cast<uint32_t>(block.size()));
                    m_out.Bytes(block.data(), block.size());
                }
        }
        return true;
    }

    bool Dummies(const std::vector<NEMeshFileDummyDesc>& dummies)
    {
        m_out.U32(static_cast<uint32_t>(dummies.size()));
        for (const NEMeshFileDummyDesc& dummy : dummies)
        {
            if (!String(dummy.name)) return false;
            m_out.Vector(dummy.position);
            m_out.Vector(dummy.rotation);
            m_out.U32(dummy.value);
        }
        return true;
    }

    int m_version;
    ByteWriter m_out;
    std::string* m_error;
    uint32_t m_boundsLength = kFileBoundsBytes;
};

} // namespace

bool NEWriteMeshFile(const NEMeshFileDesc& mesh, int version, std::vector<uint8_t>* bytes, std::string* error)
{
    // Drops what the caller's vector held, so the output starts at the file's first byte; the
    // second clear leaves no half-written file in it after a refusal.
    bytes->clear();
    if (MeshFileWriter(version, bytes, error).Write(mesh)) return true;
    bytes->clear();
    return false;
}

bool NESaveMeshFile(const NEMeshFileDesc& mesh, int version, const std::string& path, std::string* error)
{
    std::vector<uint8_t> bytes;
    // The bytes are complete before the file is opened, because wb truncates: a refused
    // description leaves an existing file untouched.
    if (!NEWriteMeshFile(mesh, version, &bytes, error)) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        if (error) *error = "cannot write " + path;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may reach the disk only at fclose, so its result counts as well. It stands
    // first in the test so the file is closed even after a short write, before the partial file is
    // removed.
    if (std::fclose(file) != 0 || !written)
    {
        std::remove(path.c_str());
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

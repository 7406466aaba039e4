/*
 * Turns a binary mesh file into an NEMeshData record with its Direct3D buffers. Load and
 * LoadFromMemory both lead to Read, which checks tag and version and lets MeshFileReader take the
 * fields. The steps share one ByteReader with its position and failure flag, so the order of the
 * reads is the file format itself. Counts are checked against the bytes left before memory is
 * reserved for them. The first fault is shown and noted by Fail and ends the load, leaving a
 * partly filled record for the caller to discard.
 */
#include "assets/NEMeshData.h"

#include "assets/NEVertexDeclaration.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEShell.h"
#include "platform/NEPath.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

constexpr uint8_t kTag[2] = {'N', 'E'};
constexpr size_t kPositionBytes = 12; // the first bytes of every vertex

// The fewest bytes each record can take, so that a count can be checked against what is left before
// anything is reserved for it.
constexpr size_t kMinObjectBytes1 = 1 + 4 + 4 + 12 + 1 + 1 + NEMeshBounds::kFileBytes + 4 + 4 + 4;
// Version 2 needs more than version 1 because its string lengths take four bytes instead of one,
// the bounds block is preceded by its own length, and each object has a second vector and a parent
// index. Both sums count the strings as empty and the vertex and part lists as bare counts.
constexpr size_t kMinObjectBytes2 =
    4 + 4 + 4 + 12 + 12 + 4 + 1 + 4 + 4 + NEMeshBounds::kFileBytes + 4 + 4 + 4;
constexpr size_t kMinMaterialPartBytes1 = 4 + 4 + 4 + 4;
// The single byte is the depth flag, which makes 17 bytes against 16 in version 1.
constexpr size_t kMinMaterialPartBytes2 = 4 + 4 + 1 + 4 + 4;
constexpr size_t kMinPartBytes = 4 + 12 + 12 + 4 + 4 + NEMeshBounds::kFileBytes + 4;
constexpr size_t kSkippedBlocksBytes = 4 + 4;
constexpr size_t kDummyBytes = 4 + 12 + 12 + 4;

uint16_t LoadU16(const uint8_t* b)
{
    // Built byte by byte, so the address need not be aligned: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
uint32_t LoadU32(const uint8_t* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
float LoadF32(const uint8_t* b)
{
    const uint32_t bits = LoadU32(b);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
D3DXVECTOR3 LoadVector(const uint8_t* b)
{
    return {LoadF32(b), LoadF32(b + 4), LoadF32(b + 8)};
}

// Little-endian fields from a block of bytes. A read past the end marks the reader failed and answers
// zero, so a record can be read whole and checked once before any of it is used. Runs of records are
// taken whole with Take and decoded with the Load functions.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Failed() const { return m_failed; }
    size_t Remaining() const { return m_size - m_position; }
    // Whether `count` records of at least `bytes` bytes each can still follow.
    bool Fits(uint64_t count, size_t bytes) const { return count <= Remaining() / bytes; }

    // Hands out a pointer into the block and moves on past the bytes. With 10 bytes left, Take(12)
    // gives null without moving, and from then on every call gives null, even for 0 bytes, so one
    // look at Failed covers a whole run of reads. The pointer is good only as long as the block
    // is.
    const uint8_t* Take(uint64_t bytes)
    {
        if (m_failed || bytes > Remaining())
        {
            m_failed = true;
            return nullptr;
        }
        const uint8_t* at = m_data + m_position;
        m_position += static_cast<size_t>(bytes);
        return at;
    }

    uint8_t U8()
    {
        const uint8_t* b = Take(1);
        return b ? b[0] : 0;
    }
    uint32_t U32()
    {
        const uint8_t* b = Take(4);
        return b ? LoadU32(b) : 0;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        const uint8_t* b = Take(4);
        return b ? LoadF32(b) : 0.0f;
    }
    D3DXVECTOR3 Vector()
    {
        const uint8_t* b = Take(12);
        return b ? LoadVector(b) : D3DXVECTOR3();
    }

    // A one-byte (version 1) or four-byte (version 2) length and that many bytes, cut at the first NUL.
    std::string String(int version)
    {
        // A length that cannot be read comes out as 0, and the failed reader then gives null for
        // the text as well. Otherwise the position moves past the full length: the five bytes a,
        // b, NUL, c, d give "ab" and all five are used up.
        const uint32_t length = version == 1 ? U8() : U32();
        const uint8_t* text = Take(length);
        if (!text) return std::string();
        const void* nul = std::memchr(text, 0, length);
        return std::string(reinterpret_cast<const char*>(text),
                           nul ? static_cast<const uint8_t*>(nul) - text : length);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    bool m_failed = false;
};

// Returns false so that a step can report and leave in one statement. The text is also kept for
// TakeLoadError, and the message box holds the load up until it is closed.
bool Fail(const std::string& text)
{
    NEMeshData::NoteLoadError(text);
    MessageBoxA(g_hWnd, text.c_str(), NEMeshData::kCaption, MB_OK);
    return false;
}

std::string g_loadError; // loads run on the main thread

// Creates a write-only default-pool buffer and copies the bytes into it; false when either fails.
bool MakeVertexBuffer(IDirect3DDevice9* device, const void* bytes, size_t length,
                      NEComPtr<IDirect3DVertexBuffer9>* buffer)
{
    // A null device counts as a failure like any other. Locking with offset and size 0 maps the
    // whole buffer, so the copy can fill it from the start.
    void* data = nullptr;
    if (!device ||
        FAILED(device->CreateVertexBuffer(static_cast<UINT>(length), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                          buffer->Out(), nullptr)) ||
        FAILED((*buffer)->Lock(0, 0, &data, 0)))
        return false;
    std::memcpy(data, bytes, length);
    (*buffer)->Unlock();
    return true;
}

bool MakeIndexBuffer(IDirect3DDevice9* device, const std::vector<uint16_t>& indices, size_t count,
                     NEComPtr<IDirect3DIndexBuffer9>* buffer)
{
    void* data = nullptr;
    // The count is passed apart from the vector because the depth list is sized for all indices of
    // an object but filled only at its front. 300 indices make 600 bytes.
    const size_t length = count * sizeof(uint16_t);
    if (!device ||
        FAILED(device->CreateIndexBuffer(static_cast<UINT>(length), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                         D3DPOOL_DEFAULT, buffer->Out(), nullptr)) ||
        FAILED((*buffer)->Lock(0, 0, &data, 0)))
        return false;
    std::memcpy(data, indices.data(), length);
    (*buffer)->Unlock();
    return true;
}

// Reads one file's contents into its record. Each step shows its own message and returns false on the
// first fault; nothing is written outside the records, whatever the bytes say.
class MeshFileReader
{
public:
    // The version is copied here, so Read has to set it on the mesh before it makes the reader.
    MeshFileReader(NEMeshData& mesh, ByteReader& in, const NEMeshData::Context& context)
        : m_mesh(mesh), m_in(in), m_context(context), m_version(mesh.version)
    {
    }

    bool ReadVersion1()
    {
        // The count is one byte, so a version 1 file names at most 255 materials.
        const uint32_t materialCount = m_in.U8();
        if (!ReadMaterialNames(materialCount)) return false;
        m_mesh.faceCount = m_in.U32();
        if (!ReadBounds(m_mesh.bounds)) return false;
        return ReadObjects(kMinObjectBytes1);
    }

    bool ReadVersion2()
    {
        m_in.String(m_version); // the label
        const uint32_t materialCount = m_in.U32();
        if (!ReadMaterialNames(materialCount)) return false;
        m_mesh.faceCount = m_in.U32();
        if (!ReadBounds(m_mesh.bounds) || !ReadObjects(kMinObjectBytes2)) return false;
        // The sections are read from left to right and the chain stops at the first failure.
        // Collision parts are checked against the object list, which therefore has to be complete
        // by now.
        return ReadParts(m_mesh.collisionParts, false, true) && ReadParts(m_mesh.extraParts, true, false) &&
               ReadParts(m_mesh.physicsParts, false, false) && ReadDummies();
    }

private:
    bool Truncated() { return Fail("Unexpected end of file " + m_mesh.name); }
    bool Invalid(const char* what)
    {
        return Fail(std::string("Invalid ") + what + " in file " + m_mesh.name);
    }

    bool ReadMaterialNames(uint32_t count)
    {
        // Even an empty name takes its length field of 1 or 4 bytes, so a count too large for the
        // bytes left is refused before Grow reserves for it.
        if (m_in.Failed() || !m_in.Fits(count, m_version == 1 ? 1 : 4)) return Truncated();
        m_materials.Grow(static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i) m_materials.Add(m_in.String(m_version));
        // Truncated shows its message and returns false, so the result is true only when every
        // name was read.
        return !m_in.Failed() || Truncated();
    }

    // The record starts empty and takes the file's block over its start.
    bool ReadBounds(NEMeshBounds& bounds)
    {
        const uint32_t length = m_version == 1 ? NEMeshBounds::kFileBytes : m_in.U32();
        if (m_in.Failed()) return Truncated();
        // A length below the stored fields would make the subtraction further down wrap round to a
        // huge skip.
        if (length < NEMeshBounds::kFileBytes || length > NEMeshBounds::kRecordBytes)
            return Invalid("bounds block length");
        // The fresh record also has an empty triangle list, so ReadTriangles must come after
        // ReadBounds; the other way round its triangles would be lost.
        bounds = NEMeshBounds();
        bounds.minX = m_in.F32();
        bounds.maxX = m_in.F32();
        bounds.minY = m_in.F32();
        bounds.maxY = m_in.F32();
        bounds.minZ = m_in.F32();
        bounds.maxZ = m_in.F32();
        bounds.size = m_in.Vector();
        bounds.centre = m_in.Vector();
        bounds.radius = m_in.F32();
        bounds.reserved = m_in.U32();
        m_in.Take(length - NEMeshBounds::kFileBytes); // run-time fields, zero in files
        return !m_in.Failed() || Truncated();
    }

    bool ReadTriangles(uint32_t count, NEMeshBounds& bounds)
    {
        // A triangle is four vectors of 12 bytes and one float at offset 48, 52 bytes in all. The
        // list is resized only once the bytes are known to be there. A count of 0 gives an empty
        // list and succeeds.
        const uint8_t* at = m_in.Fits(count, NEMeshTriangle::kFileBytes)
                                ? m_in.Take(uint64_t(count) * NEMeshTriangle::kFileBytes)
                                : nullptr;
        if (!at) return Truncated();
        bounds.triangles.resize(count);
        for (NEMeshTriangle& triangle : bounds.triangles)
        {
            triangle.a = LoadVector(at);
            triangle.b = LoadVector(at + 12);
            triangle.c = LoadVector(at + 24);
            triangle.normal = LoadVector(at + 36);
            triangle.d = LoadF32(at + 48);
            at += NEMeshTriangle::kFileBytes;
        }
        return true;
    }

    bool ReadObjects(size_t minObjectBytes)
    {
        const uint32_t count = m_in.U32();
        if (m_in.Failed() || !m_in.Fits(count, minObjectBytes)) return Truncated();
        m_mesh.objects.Grow(static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            // Appended first and filled in place, so a failure leaves the unfinished object in the
            // list.
            m_mesh.objects.Append(NEMeshFileObject());
            if (!ReadObject(m_mesh.objects[m_mesh.objects.count - 1])) return false;
        }
        // A parent can be an object that comes later in the file, so parents are checked once all
        // objects are read.
        return CheckParents();
    }

    bool ReadObject(NEMeshFileObject& object)
    {
        object.name = m_in.String(m_version);
        // Kept aside because the file stores this count well before the triangles, which follow
        // the bounds.
        const uint32_t triangles = m_in.U32();
        object.value = m_in.U32();
        if (m_version == 1)
            object.vector = m_in.Vector();
        else
        {
            object.position = m_in.Vector();
            object.rotation = m_in.Vector();
            object.parent = m_in.I32();
        }
        object.flag = m_in.U8() == 1;
        const std::string declarationName = m_in.String(m_version);
        if (m_in.Failed()) return Truncated();

        object.declaration = m_context.declarations
                                 ? NEVertexDeclaration::Find(*m_context.declarations, declarationName)
                                 : nullptr;
        if (!object.declaration) return Fail("Could not find vertex declaration " + declarationName);

        if (!ReadBounds(object.bounds) || !ReadTriangles(triangles, object.bounds)) return false;
        object.triangleCount = static_cast<int32_t>(triangles);

        const uint32_t stride = m_in.U32();
        if (m_in.Failed()) return Truncated();
        // Compared as 64-bit numbers, so a very large stride keeps its value instead of turning
        // negative.
        if (static_cast<int64_t>(stride) != object.declaration->vertexSize)
            return Fail("Wrong declaration size in model compared to XML, " + declarationName);
        // ReadGeometry divides the bytes left by the stride and copies the first 12 bytes of each
        // vertex, so a stride of 0 or one shorter than a position must not get that far.
        if (stride < kPositionBytes) return Invalid("vertex stride");
        object.stride = static_cast<int32_t>(stride);
        return ReadGeometry(object);
    }

    // Vertex data, material parts and the object's buffers.
    bool ReadGeometry(NEMeshFileObject& object)
    {
        const uint32_t vertexCount = m_in.U32();
        if (m_in.Failed() || !m_in.Fits(vertexCount, object.stride)) return Truncated();
        const size_t vertexBytes = size_t(vertexCount) * object.stride;
        // This stays a view of the file's bytes; the position list and the vertex buffer are
        // copied from it below.
        const uint8_t* vertices = m_in.Take(vertexBytes);
        object.vertexCount = static_cast<int32_t>(vertexCount);
        AddBytes(vertexBytes + size_t(vertexCount) * kPositionBytes);

        // The object's triangle count fixes the size of the index list that its parts share. Parts
        // fill it one after another, and places that no part fills stay 0.
        const size_t indexCount = size_t(object.triangleCount) * 3;
        std::vector<uint16_t> indices(indexCount), depthIndices;
        if (m_version == 2) depthIndices.resize(indexCount);
        AddBytes(indexCount * sizeof(uint16_t));

        const uint32_t partCount = m_in.U32();
        if (m_in.Failed() ||
            !m_in.Fits(partCount, m_version == 1 ? kMinMaterialPartBytes1 : kMinMaterialPartBytes2))
            return Truncated();
        object.parts.Grow(static_cast<int>(partCount));
        size_t written = 0, depthWritten = 0;
        for (uint32_t p = 0; p < partCount; ++p)
        {
            object.parts.Append(NEMaterialPart());
            NEMaterialPart& part = object.parts[object.parts.count - 1];
            const uint32_t triangles = m_in.U32();
            const uint32_t material = m_in.U32();
            part.depthFlag = m_version == 2 && m_in.U8() == 1;
            if (m_in.Failed()) return Truncated();
            if (material >= static_cast<uint32_t>(m_materials.Count())) return Invalid("material index");
            // With 10 triangles the list holds 30 indices. After a part of 8 triangles, 24 are
            // written and the next part may have at most (30 - 24) / 3 = 2. Dividing the room
            // left, instead of multiplying the count from the file, rules out an overflow.
            if (triangles > (indexCount - written) / 3) return Invalid("material part triangle count");
            const size_t count = size_t(triangles) * 3;
            const uint8_t* at = m_in.Take(count * sizeof(uint16_t));
            if (!at) return Truncated();

            part.materialName = m_materials.Get(static_cast<int>(material));
            part.triangleCount = static_cast<int32_t>(triangles);
            // Parts lie back to back in the index buffer, so each begins where the one before it
            // ended: after a part of 8 triangles the next starts at 24.
            part.firstIndex = static_cast<int32_t>(written);
            // The highest index is gathered during the copy, so one comparison afterwards covers
            // the whole part.
            uint16_t highest = 0;
            for (size_t k = 0; k < count; ++k)
            {
                const uint16_t index = LoadU16(at + 2 * k);
                highest = std::max(highest, index);
                indices[written + k] = index;
            }
            // Without indices the highest stays 0, which would reject an empty part of an object
            // that has no vertices; hence the test on the count.
            if (count > 0 && highest >= vertexCount) return Invalid("vertex index");
            const uint32_t span = m_in.U32();
            const uint32_t lowest = m_in.U32();
            if (m_in.Failed()) return Truncated();
            // Exporters may write a span that, counted from the lowest vertex, runs past the vertices;
            // the indices were checked, so the draw call's range is cut to what exists.
            if (lowest > vertexCount) return Invalid("vertex range");
            // With 100 vertices, a lowest vertex of 90 and a span of 20, the span becomes 10. The
            // check above keeps the subtraction from wrapping.
            part.vertexSpan = static_cast<int32_t>(std::min<uint32_t>(span, vertexCount - lowest));
            part.lowestVertex = static_cast<int32_t>(lowest);
            // An empty part copies nothing (its buffers may not even exist).
            if (m_version == 2 && !part.depthFlag && count > 0)
            {
                // Parts with the depth flag are left out, so the depth list closes up over them.
                // It fits its storage because depthWritten never passes written.
                std::memcpy(depthIndices.data() + depthWritten, indices.data() + written,
                            count * sizeof(uint16_t));
                depthWritten += count;
            }
            written += count;
        }

        // The depth pass gets positions alone, packed without the other vertex fields. With a
        // stride of 32, vertex 2 is read at byte 64 and stored at byte 24.
        std::vector<uint8_t> positions(size_t(vertexCount) * kPositionBytes);
        for (size_t v = 0; v < vertexCount; ++v)
            std::memcpy(&positions[v * kPositionBytes], vertices + v * object.stride, kPositionBytes);

        IDirect3DDevice9* device = m_context.device;
        // The object's buffers are made only after all its parts have passed their checks, so an
        // index out of range ends the load before it is copied into a buffer.
        if (!MakeVertexBuffer(device, vertices, vertexBytes, &object.vertexBuffer))
            return Fail("Could not create vertexbuffer for " + object.name);
        if (!MakeIndexBuffer(device, indices, indexCount, &object.indexBuffer))
            return Fail("Could not create indexbuffer for " + object.name);
        // Version 1 always has the positions for the depth pass and never a depth index buffer.
        if (m_version == 1 || depthWritten > 0)
            if (!MakeVertexBuffer(device, positions.data(), positions.size(), &object.depthVertexBuffer))
                return Fail("Could not create depth vertexbuffer for " + object.name);
        // In version 2, parts of 8 and 2 triangles with the second one flagged give 24 depth
        // indices and so 8 triangles. Version 1 counts all triangles of the object.
        object.depthTriangleCount = static_cast<int32_t>(m_version == 1 ? indexCount / 3 : depthWritten / 3);
        if (depthWritten > 0)
        {
            if (!MakeIndexBuffer(device, depthIndices, depthWritten, &object.depthIndexBuffer))
                return Fail("Could not create depth indexbuffer for " + object.name);
            AddBytes(depthWritten * sizeof(uint16_t));
        }
        return true;
    }

    // Parents name objects of this file, and following them never comes back to where it started.
    bool CheckParents()
    {
        // The range is checked first, because the walk below uses parents as indexes into the
        // state list.
        const int count = m_mesh.objects.Count();
        for (const NEMeshFileObject& object : m_mesh.objects)
            if (object.HasParent() && object.parent >= count) return Invalid("parent");
        enum : uint8_t
        {
            kUnseen,
            kOnPath,
            kDone
        };
        // Each walk follows parents and marks what it passes. Ending at an object without a parent
        // or at one already done is fine; meeting one marked on this same path means a loop. If 0
        // has parent 1 and 1 has parent 0, the walk from 0 marks both and comes back to 0. Objects
        // already done are not walked again, so long chains shared by many objects are followed
        // once.
        std::vector<uint8_t> state(static_cast<size_t>(count), kUnseen);
        std::vector<int> path;
        for (int i = 0; i < count; ++i)
        {
            path.clear();
            int j = i;
            while (j >= 0 && state[j] == kUnseen)
            {
                state[j] = kOnPath;
                path.push_back(j);
                j = m_mesh.objects[j].HasParent() ? m_mesh.objects[j].parent : -1;
            }
            if (j >= 0 && state[j] == kOnPath) return Invalid("parent");
            // Left marked as on the path, these objects would look like a loop to a later walk
            // that reaches them.
            for (int k : path) state[k] = kDone;
        }
        return true;
    }

    bool ReadParts(NEArray<NEMeshCollisionPart>& parts, bool extra, bool checkObject)
    {
        const uint32_t count = m_in.U32();
        // Parts of the extra list end in two blocks with a length each, so even with both blocks
        // empty they take 8 bytes more.
        if (m_in.Failed() || !m_in.Fits(count, kMinPartBytes + (extra ? kSkippedBlocksBytes : 0)))
            return Truncated();
        parts.Grow(static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            parts.Append(NEMeshCollisionPart());
            NEMeshCollisionPart& part = parts[parts.count - 1];
            part.name = m_in.String(m_version);
            part.position = m_in.Vector();
            part.rotation = m_in.Vector();
            part.objectIndex = m_in.I32();
            // Checked before the index is judged, since a failed read gives 0, which could pass
            // for the first object.
            if (m_in.Failed()) return Truncated();
            // Ray casts take the matrix of the object a collision part names.
            if (checkObject && part.objectIndex != -1 &&
                (part.objectIndex < 0 || part.objectIndex >= m_mesh.objects.Count()))
                return Invalid("object index");
            if (!ReadBounds(part.bounds)) return false;
            const uint32_t triangles = m_in.U32();
            if (m_in.Failed()) return Truncated();
            if (!ReadTriangles(triangles, part.bounds)) return false;
            if (extra)
                for (int block = 0; block < 2; ++block)
                {
                    // Both blocks are stepped over unread. If a length cannot be read the reader
                    // stays failed, and the check after the loop ends the load.
                    const uint32_t length = m_in.U32();
                    m_in.Take(length);
                }
            if (m_in.Failed()) return Truncated();
        }
        return true;
    }

    bool ReadDummies()
    {
        const uint32_t count = m_in.U32();
        if (m_in.Failed() || !m_in.Fits(count, kDummyBytes)) return Truncated();
        m_mesh.dummies.Grow(static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            // Filled as a local and appended once complete, so the list holds no half-read entry.
            NEMeshDummy dummy;
            dummy.name = m_in.String(m_version);
            dummy.position = m_in.Vector();
            dummy.rotation = m_in.Vector();
            dummy.value = m_in.U32();
            if (m_in.Failed()) return Truncated();
            m_mesh.dummies.Append(std::move(dummy));
        }
        return true;
    }

    // Files are at most kMaxFileBytes long, so the total stays far inside 32 bits.
    void AddBytes(size_t bytes) { m_mesh.byteSize += static_cast<int32_t>(bytes); }

    NEMeshData& m_mesh;
    ByteReader& m_in;
    const NEMeshData::Context& m_context;
    const int m_version;
    NEStringArray m_materials{1};
};

} // namespace

bool NEMeshData::Load(const std::string& path, const Context& context)
{
    // Taken before the file is opened, so that the logged time includes reading it from disk.
    const DWORD start = GetTickCount();
    name = path;
    FILE* file = NEPlatformFopen(path.c_str(), "rb");
    if (!file) return Fail("Could not load file " + path);
    bool fits = std::fseek(file, 0, SEEK_END) == 0;
    // A failed seek or tell gives -1, which the next line refuses before the length is cast to an
    // unsigned size.
    const long length = fits ? std::ftell(file) : -1;
    fits = length >= 0 && static_cast<size_t>(length) <= kMaxFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
    // Every byte is read over, so the buffer is not cleared first.
    std::unique_ptr<uint8_t[]> bytes(fits ? new uint8_t[static_cast<size_t>(length) + 1] : nullptr);
    // A refused length leaves no buffer, and testing fits first keeps fread away from it. A short
    // read is a failure too, and the file is closed in either case before the message is shown.
    fits =
        fits && std::fread(bytes.get(), 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    std::fclose(file);
    if (!fits) return Fail("Could not load file " + path);
    return Read(bytes.get(), static_cast<size_t>(length), context, start);
}

bool NEMeshData::LoadFromMemory(const uint8_t* data, size_t size, const std::string& path,
                                const Context& context)
{
    const DWORD start = GetTickCount();
    name = path;
    if (size > kMaxFileBytes) return Fail("Could not load file " + path);
    // The bytes are only borrowed: what the record keeps is copied out of them, so the caller may
    // free them after the call.
    return Read(data, size, context, start);
}

bool NEMeshData::Read(const uint8_t* data, size_t size, const Context& context, DWORD startTicks)
{
    ByteReader in(data, size);
    const uint8_t* tag = in.Take(sizeof kTag);
    // Data shorter than the tag ends here as well, an empty file included.
    if (!tag || tag[0] != kTag[0] || tag[1] != kTag[1]) return Fail("Wrong tag in file " + name);
    version = in.U8();
    MeshFileReader reader(*this, in, context);
    bool read;
    if (!in.Failed() && version == 1)
    {
        NEDebugOutput::Write(
            "[MeshData][WARNING] Version 1 is not supported by the engine, but will render.");
        read = reader.ReadVersion1();
    }
    else if (!in.Failed() && version == 2)
        read = reader.ReadVersion2();
    else
        return Fail("Wrong version in file " + name);
    // The step that failed has already shown its message, so none is added here.
    if (!read) return false;

    // The unsigned subtraction stays right even if the tick counter wraps to 0 during the load.
    const DWORD milliseconds = GetTickCount() - startTicks;
    NEDebugOutput::Write("[MeshData] Loaded [ version %i ][ %s ][ %ims / %.2fsec ][ %ikilobytes / %ibytes ][ "
                         "(%.3f , %.3f) (%.3f , %.3f) (%.3f , %.3f) ]",
                         version, name.c_str(), static_cast<int>(milliseconds), milliseconds * 0.001,
                         byteSize / 1024, byteSize, bounds.minX, bounds.maxX, bounds.minY, bounds.maxY,
                         bounds.minZ, bounds.maxZ);
    return true;
}

void NEMeshData::NoteLoadError(const std::string& reason)
{
    g_loadError = reason;
}

std::string NEMeshData::TakeLoadError()
{
    std::string reason;
    // Swapping with an empty string clears the stored reason, so it is handed out once and a
    // second call returns an empty one.
    reason.swap(g_loadError);
    return reason;
}

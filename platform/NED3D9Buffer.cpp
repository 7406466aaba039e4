// Vertex and index buffers of the headless device, which keep their bytes, and vertex declarations,
// which keep their elements after the runtime's checks.
#include "platform/NED3D9Device.h"

#include <algorithm>
#include <set>
#include <utility>

// ---- Buffers ----

NED3D9Buffer::NED3D9Buffer(NED3D9Device* device, D3DPOOL pool, DWORD usage, UINT length)
    : NED3D9Resource(device, pool), m_usage(usage), m_bytes(length, 0)
{
}

// Both buffer kinds lock through here. Locks are counted rather than exclusive, so a second lock
// before an unlock succeeds and needs its own unlock.
HRESULT NED3D9Buffer::LockRange(const void* object, UINT offset, UINT size, void** data, DWORD flags)
{
    NED3D9Call call(object, "Lock", {NED3D9Int(offset), NED3D9Int(size), NED3D9Ptr(data), NED3D9Int(flags)});
    // Cleared before the injected result is looked at, so a call that fails for whatever reason
    // leaves the caller a null pointer.
    if (data) *data = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // Offset and size 0 lock the whole buffer; size 0 alone locks from the offset to the end.
    if (!data || offset > m_bytes.size() || uint64_t(offset) + size > m_bytes.size())
        return call.Return(D3DERR_INVALIDCALL);
    // Counted only once the range has passed, so a refused lock needs no unlock. The sum in the
    // check is made in 64 bits: offset 16 with size 0xFFFFFFF8 would wrap to 8 in 32 bits and
    // pass.
    ++m_locks;
    *data = m_bytes.data() + offset;
    return call.Return(D3D_OK);
}

// Takes back one lock. An unlock without a lock outstanding is refused, which keeps the unsigned
// count from wrapping below zero.
HRESULT NED3D9Buffer::UnlockRange(const void* object)
{
    NED3D9Call call(object, "Unlock", {});
    if (call.Injected()) return call.InjectedResult();
    if (m_locks == 0) return call.Return(D3DERR_INVALIDCALL);
    --m_locks;
    return call.Return(D3D_OK);
}

// Hands out the device with a reference that the caller must release. Unlike the lock methods it
// makes no call record, so no result can be injected here.
HRESULT NED3D9Buffer::DeviceOf(IDirect3DDevice9** device) const
{
    if (!device) return D3DERR_INVALIDCALL;
    Device()->AddRef();
    *device = Device();
    return D3D_OK;
}

// The description structs differ between the two buffer kinds, so each has its own specialisation.
// For a vertex buffer m_format holds the FVF code given at creation.
template<>
HRESULT NED3D9VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, Usage(), Pool(), static_cast<UINT>(Bytes()), m_format};
    return D3D_OK;
}

// Here m_format holds the index format instead. DrawIndexedPrimitive reads the index size from
// this description.
template<>
HRESULT NED3D9IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {static_cast<D3DFORMAT>(m_format), D3DRTYPE_INDEXBUFFER, Usage(), Pool(),
             static_cast<UINT>(Bytes())};
    return D3D_OK;
}

namespace
{

// The scratch pool is refused, as are values outside the enumeration.
bool BufferPool(D3DPOOL pool)
{
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM;
}

} // namespace

// The common end of both create calls, which must have checked the arguments and nulled *buffer
// first, because running out of memory returns without touching it. The public reference added
// here is the one the caller owns.
template<typename Interface>
HRESULT NED3D9Device::NewBuffer(UINT length, DWORD usage, DWORD format, D3DPOOL pool, Interface** buffer)
{
    if (!FitsVideoMemory(pool, length)) return D3DERR_OUTOFVIDEOMEMORY;
    auto* created = new NED3D9BufferOf<Interface>(this, length, usage, format, pool);
    created->AddPublic();
    *buffer = created;
    return D3D_OK;
}

HRESULT NED3D9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateVertexBuffer",
                    {NED3D9Int(length), NED3D9Int(usage), NED3D9Int(fvf), NED3D9Int(pool),
                     NED3D9Ptr(vertexBuffer), NED3D9Ptr(sharedHandle)});
    if (vertexBuffer) *vertexBuffer = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // 0 stands for an FVF that cannot be laid out. FVF 0 itself is allowed and puts no lower limit
    // on the length except that it is not 0; any other code needs room for one vertex. Position
    // plus diffuse takes 16 bytes, so a length of 12 is refused.
    const UINT vertexBytes = NED3D9Test::FVFVertexBytes(fvf);
    if (!vertexBuffer || sharedHandle || length == 0 ||
        (fvf != 0 && (vertexBytes == 0 || length < vertexBytes)) || !BufferPool(pool))
        return call.Return(D3DERR_INVALIDCALL);
    return call.Return(NewBuffer(length, usage, fvf, pool, vertexBuffer));
}

HRESULT NED3D9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateIndexBuffer",
                    {NED3D9Int(length), NED3D9Int(usage), NED3D9Int(format), NED3D9Int(pool),
                     NED3D9Ptr(indexBuffer), NED3D9Ptr(sharedHandle)});
    if (indexBuffer) *indexBuffer = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // 0 marks a format that is no index format. The buffer must hold at least one index, but its
    // length need not be a multiple of the index size.
    const UINT indexBytes = format == D3DFMT_INDEX16 ? 2 : format == D3DFMT_INDEX32 ? 4 : 0;
    if (!indexBuffer || sharedHandle || indexBytes == 0 || length < indexBytes || !BufferPool(pool))
        return call.Return(D3DERR_INVALIDCALL);
    return call.Return(NewBuffer(length, usage, format, pool, indexBuffer));
}

// ---- Vertex formats and streams ----

HRESULT NED3D9Device::SetFVF(DWORD fvf)
{
    NED3D9Call call(this, "SetFVF", {NED3D9Int(fvf)});
    if (call.Injected()) return call.InjectedResult();
    // FVF 0 is let through although its size is also 0, since it means that no FVF is set. A
    // refused code leaves the previous one in place.
    if (fvf != 0 && NED3D9Test::FVFVertexBytes(fvf) == 0) return call.Return(D3DERR_INVALIDCALL);
    m_fvf = fvf;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData,
                                      UINT offsetInBytes, UINT stride)
{
    NED3D9Call call(
        this, "SetStreamSource",
        {NED3D9Int(streamNumber), NED3D9Ptr(streamData), NED3D9Int(offsetInBytes), NED3D9Int(stride)});
    if (call.Injected()) return call.InjectedResult();
    // A null buffer empties the stream; its offset and stride are still stored. An offset equal to
    // the buffer's size passes, one beyond it does not, and neither does a buffer of another
    // device.
    NED3D9VertexBuffer* buffer = streamData ? NED3D9VertexBuffer::From(streamData) : nullptr;
    if (streamNumber >= kStreamCount ||
        (buffer && (buffer->Device() != this || offsetInBytes > buffer->Bytes())))
        return call.Return(D3DERR_INVALIDCALL);
    BindStream(streamNumber, buffer, offsetInBytes, stride);
    return call.Return(D3D_OK);
}

// The device's reference keeps a buffer the program has released alive while it is bound.
void NED3D9Device::BindStream(UINT stream, NED3D9VertexBuffer* buffer, UINT offset, UINT stride)
{
    Stream& slot = m_streams[stream];
    // The new buffer gains its reference before the old one loses its own. When the same buffer is
    // bound again, with a new offset say, its count cannot drop to nothing in between.
    if (buffer) buffer->AddInternal();
    if (slot.buffer) slot.buffer->ReleaseInternal();
    slot = {buffer, offset, stride};
}

// Same order as in BindStream, for the same reason. A null buffer unbinds, which the destructor
// and ResetState rely on.
void NED3D9Device::BindIndices(NED3D9IndexBuffer* buffer)
{
    if (buffer) buffer->AddInternal();
    if (m_indices) m_indices->ReleaseInternal();
    m_indices = buffer;
}

HRESULT NED3D9Device::SetIndices(IDirect3DIndexBuffer9* indexData)
{
    NED3D9Call call(this, "SetIndices", {NED3D9Ptr(indexData)});
    if (call.Injected()) return call.InjectedResult();
    NED3D9IndexBuffer* buffer = indexData ? NED3D9IndexBuffer::From(indexData) : nullptr;
    if (buffer && buffer->Device() != this) return call.Return(D3DERR_INVALIDCALL);
    BindIndices(buffer);
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    NED3D9Call call(this, "SetVertexDeclaration", {NED3D9Ptr(declaration)});
    if (call.Injected()) return call.InjectedResult();
    // No AddInternal here, unlike for bound buffers. Instead the declaration's destructor calls
    // ForgetDeclaration on the device, so the device does not go on pointing at a deleted object.
    m_declaration = declaration;
    // A declaration takes the place of the FVF. Setting null leaves the FVF as it is.
    if (declaration) m_fvf = 0;
    return call.Return(D3D_OK);
}

// Draws nothing: the call is recorded and its arguments are checked against the state. Base
// vertex, lowest vertex and vertex count are only recorded.
HRESULT NED3D9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE primitiveType, INT baseVertexIndex,
                                           UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                           UINT primitiveCount)
{
    NED3D9Call call(this, "DrawIndexedPrimitive",
                    {NED3D9Int(primitiveType), NED3D9Int(baseVertexIndex), NED3D9Int(minVertexIndex),
                     NED3D9Int(numVertices), NED3D9Int(startIndex), NED3D9Int(primitiveCount)});
    if (call.Injected()) return call.InjectedResult();
    if (!m_inScene || !m_indices || primitiveCount == 0 || primitiveType < D3DPT_POINTLIST ||
        primitiveType > D3DPT_TRIANGLEFAN)
        return call.Return(D3DERR_INVALIDCALL);
    // The indices read must lie inside the bound index buffer.
    D3DINDEXBUFFER_DESC desc = {};
    // The result needs no check, because GetDesc fails only on a null pointer.
    m_indices->GetDesc(&desc);
    const uint64_t indexBytes = desc.Format == D3DFMT_INDEX32 ? 4 : 2;
    // Indices needed for the primitive count. Point lists keep one each through the default case;
    // strips and fans share vertices, so 4 triangles in a strip need 6 indices, in a list 12.
    uint64_t indices = primitiveCount;
    switch (primitiveType)
    {
        case D3DPT_LINELIST:
            indices = 2 * uint64_t(primitiveCount);
            break;
        case D3DPT_LINESTRIP:
            indices = uint64_t(primitiveCount) + 1;
            break;
        case D3DPT_TRIANGLELIST:
            indices = 3 * uint64_t(primitiveCount);
            break;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            indices = uint64_t(primitiveCount) + 2;
            break;
        default:
            break;
    }
    // Two triangles of a list from index 3 in a 16-bit buffer need (3 + 6) * 2 = 18 bytes. With
    // 64-bit operands even the largest 32-bit arguments cannot overflow.
    if ((uint64_t(startIndex) + indices) * indexBytes > m_indices->Bytes())
        return call.Return(D3DERR_INVALIDCALL);
    return call.Return(D3D_OK);
}

// ---- Vertex declarations ----

NED3D9VertexDeclaration::NED3D9VertexDeclaration(IDirect3DDevice9* device,
                                                 std::vector<D3DVERTEXELEMENT9> elements)
    : m_device(device), m_elements(std::move(elements))
{
    // The declaration holds the device for its whole life, so the destructor can still call into
    // it.
    m_device->AddRef();
}

NED3D9VertexDeclaration::~NED3D9VertexDeclaration()
{
    // Must come before the Release, which may drop the last reference and destroy the device.
    NED3D9Device::From(m_device)->ForgetDeclaration(this);
    m_device->Release();
}

HRESULT NED3D9VertexDeclaration::GetDevice(IDirect3DDevice9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

// With null elements only the count is answered, so a caller can ask for the size first. The count
// is written and never read as a capacity: the array must have room for the stored elements, end
// element included.
HRESULT NED3D9VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count)
{
    if (!count) return D3DERR_INVALIDCALL;
    if (elements) std::copy(m_elements.begin(), m_elements.end(), elements);
    *count = static_cast<UINT>(m_elements.size());
    return D3D_OK;
}

namespace
{

// The stream number that marks the end element, as in D3DDECL_END.
constexpr WORD kEndStream = 0xFF;

// The elements up to and with the end element, or false when the runtime would refuse them.
bool CheckedElements(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>* checked)
{
    // Pairs of usage and usage index seen so far. The stream is no part of the key, so the same
    // pair in two streams also counts as a duplicate.
    std::set<std::pair<BYTE, BYTE>> usages;
    // The limit does not count the end element, hence <=: it may follow a full-length declaration.
    // Reading stops at the end element, so shorter arrays are not overrun.
    for (UINT i = 0; i <= MAXD3DDECLLENGTH; ++i)
    {
        const D3DVERTEXELEMENT9& e = elements[i];
        // Stored before the checks so that the end element is kept too. After a refusal the vector
        // holds a partial list, which the caller must not use.
        checked->push_back(e);
        if (e.Stream == kEndStream) return e.Type == D3DDECLTYPE_UNUSED;
        if (e.Stream >= NED3D9Device::kStreamCount || e.Offset % 4 != 0 || e.Type >= D3DDECLTYPE_UNUSED ||
            e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || e.Usage > D3DDECLUSAGE_SAMPLE)
            return false;
        if (!usages.insert({e.Usage, e.UsageIndex}).second) return false;
    }
    return false; // no end element within the longest declaration
}

} // namespace

HRESULT NED3D9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                              IDirect3DVertexDeclaration9** declaration)
{
    NED3D9Call call(this, "CreateVertexDeclaration", {NED3D9Ptr(elements), NED3D9Ptr(declaration)});
    if (declaration) *declaration = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // Filled by CheckedElements and then moved into the declaration, which thus keeps its own copy
    // and does not depend on the caller's array.
    std::vector<D3DVERTEXELEMENT9> checked;
    if (!elements || !declaration || !CheckedElements(elements, &checked))
        return call.Return(D3DERR_INVALIDCALL);
    *declaration = new NED3D9VertexDeclaration(this, std::move(checked));
    return call.Return(D3D_OK);
}

// ---- Test controls ----

namespace NED3D9Test
{

// Returns a copy, so later writes to the buffer do not change it. Null gives an empty vector.
// These controls make no call record of their own.
std::vector<uint8_t> BufferBytes(IDirect3DVertexBuffer9* buffer)
{
    return buffer ? NED3D9VertexBuffer::From(buffer)->Contents() : std::vector<uint8_t>();
}

std::vector<uint8_t> BufferBytes(IDirect3DIndexBuffer9* buffer)
{
    return buffer ? NED3D9IndexBuffer::From(buffer)->Contents() : std::vector<uint8_t>();
}

DWORD FVF(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->FVFValue();
}

IDirect3DIndexBuffer9* Indices(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->IndicesValue();
}

IDirect3DVertexDeclaration9* VertexDeclaration(IDirect3DDevice9* device)
{
    return NED3D9Device::From(device)->DeclarationValue();
}

// Offset and stride may each be null when not wanted. Both come out as 0 when StreamAt gives
// nothing for that stream.
IDirect3DVertexBuffer9* StreamSource(IDirect3DDevice9* device, UINT stream, UINT* offset, UINT* stride)
{
    const NED3D9Device::Stream* bound = NED3D9Device::From(device)->StreamAt(stream);
    if (offset) *offset = bound ? bound->offset : 0;
    if (stride) *stride = bound ? bound->stride : 0;
    return bound ? bound->buffer : nullptr;
}

// Bytes of one vertex in an FVF layout, or 0 when the code is not valid. Position, normal, diffuse
// and one set of two floats make 12 + 12 + 4 + 8 = 36.
UINT FVFVertexBytes(DWORD fvf)
{
    // The top 16 bits are all let through, since they hold the texture coordinate sizes.
    constexpr DWORD kKnownBits = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                                 D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 |
                                 D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;
    constexpr UINT kMaxTextureSets = 8;
    constexpr UINT kFloat = 4;
    if (fvf & ~kKnownBits) return 0;
    UINT bytes = 0;
    // The blend-weight codes go up in steps of 2 from just above XYZRHW, so the distance halved is
    // the number of weights: XYZB3 gives (0xA - 0x4) / 2 = 3, thus 12 + 12 = 24 bytes. XYZW has a
    // code outside that range and is matched earlier.
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZ)
        bytes = 3 * kFloat;
    else if (position == D3DFVF_XYZRHW || position == D3DFVF_XYZW)
        bytes = 4 * kFloat;
    else if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5)
        bytes = 3 * kFloat + (position - D3DFVF_XYZRHW) / 2 * kFloat; // B1 to B5: 1 to 5 weights
    else
        return 0; // no position, or an unknown kind
    if (fvf & D3DFVF_NORMAL) bytes += 3 * kFloat;
    if (fvf & D3DFVF_PSIZE) bytes += kFloat;
    if (fvf & D3DFVF_DIFFUSE) bytes += 4;
    if (fvf & D3DFVF_SPECULAR) bytes += 4;
    // The field can hold up to 15, more than the 8 sets allowed.
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > kMaxTextureSets) return 0;
    // Per set, two bits from bit 16: 0 two floats, 1 three, 2 four, 3 one.
    static constexpr UINT kSetFloats[4] = {2, 3, 4, 1};
    // Set 1 reads bits 18 and 19; a 1 there selects three floats, 12 bytes. Size bits of sets
    // beyond the count are ignored.
    for (UINT set = 0; set < sets; ++set) bytes += kSetFloats[(fvf >> (16 + 2 * set)) & 3] * kFloat;
    return bytes;
}

// True from the first lock until as many unlocks have followed. Null counts as not locked.
bool BufferLocked(IDirect3DVertexBuffer9* buffer)
{
    return buffer && NED3D9VertexBuffer::From(buffer)->LockCount() > 0;
}

bool BufferLocked(IDirect3DIndexBuffer9* buffer)
{
    return buffer && NED3D9IndexBuffer::From(buffer)->LockCount() > 0;
}

// The cast is unchecked, so the declaration must come from this device's CreateVertexDeclaration.
std::vector<D3DVERTEXELEMENT9> DeclarationElements(IDirect3DVertexDeclaration9* declaration)
{
    return declaration ? static_cast<NED3D9VertexDeclaration*>(declaration)->Elements()
                       : std::vector<D3DVERTEXELEMENT9>();
}

} // namespace NED3D9Test

// Vertex and index buffers keep their bytes through locks; vertex declarations keep their elements
// and are refused where the runtime would refuse them.
#include "platform/NECom.h"
#include "platform/NED3D9.h"
#include "platform/NED3D9Test.h"
#include "tests/support/NETestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Gives each test a device of its own and checks that no Direct3D object is left once that device
// is gone. A test that keeps a raw reference must release it, or the count in TearDown fails.
class D3D9BufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NED3D9Test::Reset();
        // Counted before the device exists, so the device and whatever it owns must also be gone
        // for the count to match again.
        m_baseline = NED3D9Test::LiveObjects();
        m_device = std::make_unique<NETestDevice>();
        ASSERT_EQ(m_device->Result(), D3D_OK);
    }
    void TearDown() override
    {
        // The device goes first, since buffers still bound to it are let go with it; counting
        // earlier would report those as leaks.
        m_device.reset();
        EXPECT_EQ(NED3D9Test::LiveObjects(), m_baseline) << "a Direct3D object outlived its test";
        NED3D9Test::Reset();
    }
    IDirect3DDevice9* Device() const { return m_device->Device(); }

    std::unique_ptr<NETestDevice> m_device;
    int m_baseline = 0;
};

TEST_F(D3D9BufferTest, VertexBufferKeepsWhatWasWrittenThroughLocks)
{
    NEComPtr<IDirect3DVertexBuffer9> buffer;
    ASSERT_EQ(Device()->CreateVertexBuffer(16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, buffer.Out(), nullptr),
              D3D_OK);
    // A new buffer reads as sixteen zero bytes before anything is written.
    EXPECT_EQ(NED3D9Test::BufferBytes(buffer.Get()), std::vector<uint8_t>(16, 0));

    void* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer, which is why all sixteen bytes may be written
    // below.
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(i);
    EXPECT_TRUE(NED3D9Test::BufferLocked(buffer.Get()));
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_FALSE(NED3D9Test::BufferLocked(buffer.Get()));
    // Locks and unlocks must pair up; the second unlock has no lock to end and is refused.
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);

    // A range lock points into the same bytes.
    ASSERT_EQ(buffer->Lock(4, 8, &data, D3DLOCK_READONLY), D3D_OK);
    // The lock began at offset 4, and byte i was filled with the value i, so the first byte seen
    // is 4.
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], 4);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    std::vector<uint8_t> expected(16);
    for (int i = 0; i < 16; ++i) expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(NED3D9Test::BufferBytes(buffer.Get()), expected);

    // 12 + 8 = 20 runs past the 16 bytes. The pointer still held the address of the last lock, so
    // reading null afterwards proves that a refused lock clears it.
    EXPECT_EQ(buffer->Lock(12, 8, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(data, nullptr);
    // An offset past the end is refused even with size 0, which would otherwise mean the whole
    // buffer.
    EXPECT_EQ(buffer->Lock(17, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);

    D3DVERTEXBUFFER_DESC desc;
    ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 16u);
    EXPECT_EQ(desc.Type, D3DRTYPE_VERTEXBUFFER);
    EXPECT_EQ(desc.Usage, D3DUSAGE_WRITEONLY);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(buffer->GetType(), D3DRTYPE_VERTEXBUFFER);
}

TEST_F(D3D9BufferTest, IndexBufferFormatsAndLimits)
{
    NEComPtr<IDirect3DIndexBuffer9> buffer;
    ASSERT_EQ(Device()->CreateIndexBuffer(6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                          buffer.Out(), nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // Three 16-bit indices fill the six bytes exactly. They are stored low byte first, so 1
    // becomes 1, 0 and 0xFFFF becomes two bytes of 0xFF.
    const uint16_t indices[3] = {0, 1, 0xFFFF};
    std::memcpy(data, indices, sizeof indices);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(NED3D9Test::BufferBytes(buffer.Get()), (std::vector<uint8_t>{0, 0, 1, 0, 0xFF, 0xFF}));
    D3DINDEXBUFFER_DESC desc;
    ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(desc.Size, 6u);

    struct Case
    {
        UINT length;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
    };
    // Four bytes hold one 32-bit index and pass. Lengths 0 and 1 cannot hold even one 16-bit
    // index, a colour format is no index format, and the scratch pool is refused for buffers.
    const Case cases[] = {
        {4, D3DFMT_INDEX32, D3DPOOL_MANAGED, D3D_OK},
        {0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {1, D3DFMT_INDEX16, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {8, D3DFMT_INDEX16, D3DPOOL_SCRATCH, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases)
    {
        NEComPtr<IDirect3DIndexBuffer9> other;
        EXPECT_EQ(Device()->CreateIndexBuffer(c.length, 0, c.format, c.pool, other.Out(), nullptr),
                  c.expected)
            << c.length << " " << c.format;
        // A refused creation must leave the pointer null, and a successful one must set it.
        EXPECT_EQ(other.Get() != nullptr, c.expected == D3D_OK);
    }
}

TEST_F(D3D9BufferTest, CreationFailsCleanlyAndIsLogged)
{
    NEComPtr<IDirect3DVertexBuffer9> buffer;
    EXPECT_EQ(Device()->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, buffer.Out(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(Device()->CreateVertexBuffer(32, 0, 0x1, D3DPOOL_DEFAULT, buffer.Out(), nullptr),
              D3DERR_INVALIDCALL)
        << "not a vertex format";
    // A position of three floats takes 12 bytes and one texture set of two floats takes 8, so a
    // vertex is 20 bytes and does not fit in 16.
    EXPECT_EQ(
        Device()->CreateVertexBuffer(16, 0, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT, buffer.Out(), nullptr),
        D3DERR_INVALIDCALL)
        << "shorter than one vertex";

    // Without further arguments the injected failure hits one call: the next creation returns the
    // given code, and the same call after it succeeds.
    NED3D9Test::InjectFailure("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Device()->CreateVertexBuffer(32, 0, 0, D3DPOOL_DEFAULT, buffer.Out(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(buffer.Get(), nullptr);
    ASSERT_EQ(Device()->CreateVertexBuffer(32, 0, 0, D3DPOOL_DEFAULT, buffer.Out(), nullptr), D3D_OK);

    NED3D9Test::InjectFailure("Lock", D3DERR_WASSTILLDRAWING);
    void* data = nullptr;
    // An injected lock failure clears the pointer just as a real refusal does, and leaves the
    // buffer itself usable.
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(data, nullptr);

    // A failure can wait for the calls before it.
    NED3D9Test::InjectFailure("CreateIndexBuffer", E_OUTOFMEMORY, 1, 2);
    // The injection asks for one failure after two calls have passed, so the first two creations
    // work, the third fails and the fourth works again.
    for (HRESULT expected : {D3D_OK, D3D_OK, E_OUTOFMEMORY, D3D_OK})
    {
        NEComPtr<IDirect3DIndexBuffer9> indices;
        EXPECT_EQ(Device()->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, indices.Out(), nullptr),
                  expected);
    }

    const auto creates = NED3D9Test::CallsNamed("CreateVertexBuffer");
    // Refused calls are logged too: three with bad arguments, one injected failure and one
    // success, which is therefore entry 4. Arguments are counted from 0 in the order of the call,
    // so 0 is the length and 3 the pool.
    ASSERT_EQ(creates.size(), 5u);
    EXPECT_EQ(creates[4].Int(0), 32);
    EXPECT_EQ(creates[4].Int(3), D3DPOOL_DEFAULT);
    EXPECT_EQ(creates[4].result, D3D_OK);
    // The first logged lock is the one that was made to fail; its entry still names the buffer it
    // was called on.
    EXPECT_EQ(NED3D9Test::CallsNamed("Lock").at(0).object, buffer.Get());
}

TEST_F(D3D9BufferTest, DefaultPoolBuffersTakeVideoMemoryAndBlockReset)
{
    // Sixteen megabytes, set before the second device is created so that its budget starts from
    // this figure. The fixture's own device plays no part in this test.
    NED3D9Test::SetVideoMemory(16u << 20);
    NETestDevice small;
    ASSERT_EQ(small.Result(), D3D_OK);
    IDirect3DDevice9* device = small.Device();
    const UINT before = device->GetAvailableTextureMem();
    NEComPtr<IDirect3DVertexBuffer9> buffer;
    ASSERT_EQ(device->CreateVertexBuffer(8u << 20, 0, 0, D3DPOOL_DEFAULT, buffer.Out(), nullptr), D3D_OK);
    EXPECT_EQ(device->GetAvailableTextureMem(), before - (8u << 20));
    NEComPtr<IDirect3DVertexBuffer9> more;
    // With 8 MB taken, before - 8 MB is left, so asking for before - 4 MB is 4 MB too much. The
    // same size in system memory passes because it does not draw on video memory.
    EXPECT_EQ(device->CreateVertexBuffer(before - (4u << 20), 0, 0, D3DPOOL_DEFAULT, more.Out(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->CreateVertexBuffer(before - (4u << 20), 0, 0, D3DPOOL_SYSTEMMEM, more.Out(), nullptr),
              D3D_OK);

    D3DPRESENT_PARAMETERS parameters = small.Parameters();
    // The reset is refused while the program still holds its buffers, and goes through once both
    // are released.
    EXPECT_EQ(device->Reset(&parameters), D3DERR_INVALIDCALL);
    buffer.Reset();
    more.Reset();
    EXPECT_EQ(device->Reset(&parameters), D3D_OK);
}

// Needs no device or fixture, as the vertex size is worked out from the format bits alone. A size
// of 0 means that the bits do not describe a valid vertex.
TEST(D3D9VertexFormatTest, VertexSizesOfFixedFunctionFormats)
{
    // The sizes are sums of the parts. The overlay's vertex has four floats of position (16), a
    // colour (4) and two texture sets of two floats (16), 36 in all. Five blend values after a
    // position of three floats give 12 + 20 = 32, the last of them being four packed bytes.
    const struct
    {
        DWORD fvf;
        UINT bytes;
    } cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2, 36}, // the overlay's vertex
        {D3DFVF_XYZRHW | D3DFVF_TEX2, 32},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
        {D3DFVF_XYZB1, 16},
        {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, 32},
        {D3DFVF_XYZW | D3DFVF_PSIZE | D3DFVF_SPECULAR, 24},
        {D3DFVF_XYZ | D3DFVF_TEX1 | (1u << 16), 24}, // one set of three floats
        {D3DFVF_XYZ | D3DFVF_TEX2 | (3u << 18), 24}, // a set of two floats, then one of one
        {0, 0},
        {D3DFVF_DIFFUSE, 0},     // no position
        {D3DFVF_XYZ | 0x1, 0},   // a reserved bit
        {D3DFVF_XYZ | 0x900, 0}, // nine texture sets
        {0x4004, 0},             // no position kind
        {D3DFVF_XYZW | D3DFVF_XYZRHW, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(NED3D9Test::FVFVertexBytes(c.fvf), c.bytes) << std::hex << c.fvf;
}

TEST_F(D3D9BufferTest, TheFormatAndTheStreamsAreDeviceStateThatHoldsTheBoundBuffer)
{
    // This format takes 36 bytes a vertex, so the stride below is 36 and the buffer of 72 bytes
    // holds two vertices.
    constexpr DWORD kFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    // A refused format must not touch the device state, which still reads 0 afterwards.
    EXPECT_EQ(Device()->SetFVF(0x1), D3DERR_INVALIDCALL);
    EXPECT_EQ(NED3D9Test::FVF(Device()), 0u);
    ASSERT_EQ(Device()->SetFVF(kFormat), D3D_OK);
    EXPECT_EQ(NED3D9Test::FVF(Device()), kFormat);

    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(Device()->CreateVertexBuffer(72, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFormat,
                                           D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    D3DVERTEXBUFFER_DESC desc = {};
    ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.FVF, kFormat);
    // Stream numbers end at 15, so 16 is refused. In the next call the offset 73 lies past the end
    // of the 72-byte buffer.
    EXPECT_EQ(Device()->SetStreamSource(16, buffer, 0, 36), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device()->SetStreamSource(0, buffer, 73, 36), D3DERR_INVALIDCALL);
    ASSERT_EQ(Device()->SetStreamSource(0, buffer, 0, 36), D3D_OK);
    // Both start with values the device does not hold, so the checks below show that the call
    // really wrote them.
    UINT offset = 1;
    UINT stride = 0;
    EXPECT_EQ(NED3D9Test::StreamSource(Device(), 0, &offset, &stride), buffer);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(stride, 36u);
    // A stream with nothing bound and a stream number out of range both read as null.
    EXPECT_EQ(NED3D9Test::StreamSource(Device(), 1), nullptr);
    EXPECT_EQ(NED3D9Test::StreamSource(Device(), 99), nullptr);

    // Released by the program while bound, the buffer lives on until the device lets it go; a bound
    // buffer the program released does not block a reset, which unbinds it.
    const int live = NED3D9Test::LiveObjects();
    // This gives up the program's one reference. The object count stays the same because the
    // binding alone now keeps the buffer alive.
    buffer->Release();
    EXPECT_EQ(NED3D9Test::LiveObjects(), live);
    EXPECT_EQ(NED3D9Test::BufferBytes(NED3D9Test::StreamSource(Device(), 0)).size(), 72u);
    D3DPRESENT_PARAMETERS parameters = m_device->Parameters();
    // Reset clears the format and unbinds the stream, and with that the last hold on the buffer
    // goes: one object fewer than before.
    ASSERT_EQ(Device()->Reset(&parameters), D3D_OK);
    EXPECT_EQ(NED3D9Test::StreamSource(Device(), 0), nullptr);
    EXPECT_EQ(NED3D9Test::FVF(Device()), 0u);
    EXPECT_EQ(NED3D9Test::LiveObjects(), live - 1);

    const auto calls = NED3D9Test::CallsNamed("SetStreamSource");
    // Two refused calls and one good one. Argument 0 is the stream number and argument 3 the
    // stride.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].Int(0), 0);
    EXPECT_EQ(calls[2].Int(3), 36);
    EXPECT_EQ(calls[2].result, D3D_OK);
}

TEST_F(D3D9BufferTest, ABoundBufferTheProgramReleasedGoesWithTheDevice)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    // Uses the managed pool and a stream other than 0, and leaves the buffer bound at the end on
    // purpose.
    ASSERT_EQ(Device()->CreateVertexBuffer(36, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    ASSERT_EQ(Device()->SetStreamSource(3, buffer, 0, 36), D3D_OK);
    buffer->Release();
    EXPECT_NE(NED3D9Test::StreamSource(Device(), 3), nullptr); // TearDown checks that it dies with the device
}

// Builds one declaration element with the default method. The casts are needed because the
// structure stores type and usage as single bytes.
D3DVERTEXELEMENT9 Element(WORD stream, WORD offset, D3DDECLTYPE type, D3DDECLUSAGE usage, BYTE index = 0)
{
    return {stream, offset, static_cast<BYTE>(type), D3DDECLMETHOD_DEFAULT, static_cast<BYTE>(usage), index};
}

TEST_F(D3D9BufferTest, DeclarationKeepsItsElements)
{
    const D3DVERTEXELEMENT9 elements[] = {
        Element(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
        Element(0, 12, D3DDECLTYPE_FLOAT16_4, D3DDECLUSAGE_NORMAL),
        Element(1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1),
        D3DDECL_END(),
    };
    NEComPtr<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(Device()->CreateVertexDeclaration(elements, declaration.Out()), D3D_OK);

    UINT count = 0;
    // With a null array the call just reports how many elements there are. The end marker is
    // counted, so three elements give 4, the size of the array used for the second call.
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
    ASSERT_EQ(count, 4u);
    D3DVERTEXELEMENT9 back[4];
    ASSERT_EQ(declaration->GetDeclaration(back, &count), D3D_OK);
    // A byte comparison is sound here: an element is two 16-bit and four 8-bit fields, eight bytes
    // without padding.
    EXPECT_EQ(std::memcmp(back, elements, sizeof elements), 0);
    EXPECT_EQ(NED3D9Test::DeclarationElements(declaration.Get()).size(), 4u);

    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(declaration->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, Device());
    // GetDevice adds a reference for the caller. Kept, it would hold the device alive past
    // TearDown.
    owner->Release();
}

TEST_F(D3D9BufferTest, DeclarationsTheRuntimeRefuses)
{
    const D3DVERTEXELEMENT9 position = Element(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION);
    struct Case
    {
        const char* what;
        std::vector<D3DVERTEXELEMENT9> elements;
        HRESULT expected;
    };
    D3DVERTEXELEMENT9 unused = position;
    unused.Type = D3DDECLTYPE_UNUSED;
    D3DVERTEXELEMENT9 badMethod = position;
    badMethod.Method = 7;
    // The rows sit close to the rules they test: stream 15 passes and 16 does not, offset 14 is
    // not a multiple of four, and the repeated position has the same usage index 0 as the first. A
    // list with nothing but the end marker is valid.
    const Case cases[] = {
        {"only the end", {D3DDECL_END()}, D3D_OK},
        {"stream 15", {Element(15, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION), D3DDECL_END()}, D3D_OK},
        {"stream 16",
         {Element(16, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION), D3DDECL_END()},
         D3DERR_INVALIDCALL},
        {"unaligned offset",
         {position, Element(0, 14, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD), D3DDECL_END()},
         D3DERR_INVALIDCALL},
        {"usage twice",
         {position, Element(0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION), D3DDECL_END()},
         D3DERR_INVALIDCALL},
        {"unused type before the end", {position, unused, D3DDECL_END()}, D3DERR_INVALIDCALL},
        {"unknown method", {badMethod, D3DDECL_END()}, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases)
    {
        NEComPtr<IDirect3DVertexDeclaration9> declaration;
        EXPECT_EQ(Device()->CreateVertexDeclaration(c.elements.data(), declaration.Out()), c.expected)
            << c.what;
        EXPECT_EQ(declaration.Get() != nullptr, c.expected == D3D_OK) << c.what;
    }

    std::vector<D3DVERTEXELEMENT9> tooLong;
    // Running up to and including the limit makes one element too many. Offsets in steps of four
    // stay aligned and each element has its own usage index, so the length is what gets the list
    // refused.
    for (BYTE i = 0; i <= MAXD3DDECLLENGTH; ++i)
        tooLong.push_back(Element(0, static_cast<WORD>(4 * i), D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, i));
    tooLong.push_back(D3DDECL_END());
    NEComPtr<IDirect3DVertexDeclaration9> declaration;
    EXPECT_EQ(Device()->CreateVertexDeclaration(tooLong.data(), declaration.Out()), D3DERR_INVALIDCALL);
    // One element fewer and the same list passes, which shows that the end marker does not count
    // towards the limit.
    tooLong.erase(tooLong.begin());
    EXPECT_EQ(Device()->CreateVertexDeclaration(tooLong.data(), declaration.Out()), D3D_OK);
}

} // namespace

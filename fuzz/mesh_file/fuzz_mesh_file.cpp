// The binary mesh reader: any bytes give a loaded record or one refusal, never a read or write out of
// place; an accepted file's records agree with each other and with the buffers made from them.
#include "assets/NEMeshData.h"
#include "assets/NEVertexDeclaration.h"
#include "platform/NED3D9Test.h"
#include "platform/NEPlatformTest.h"

#include <cstdlib>

namespace
{

struct Setup
{
    Setup()
    {
        // One process runs many inputs, and a call log would grow with them.
        NED3D9Test::SetCallLogLimit(0);
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "fuzz_mesh_file";
        RegisterClassA(&windowClass);
        HWND window = CreateWindowExA(0, "fuzz_mesh_file", "fuzz", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                      nullptr, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.BackBufferWidth = 64;
        parameters.BackBufferHeight = 48;
        parameters.BackBufferFormat = D3DFMT_A8R8G8B8;
        parameters.BackBufferCount = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.hDeviceWindow = window;
        parameters.Windowed = TRUE;
        parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                             D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                                             &parameters, &device)))
            std::abort();
        // The sample game's layouts, and one too small to hold a position.
        const struct
        {
            // A stride of 12 is the least that CheckObject accepts, the size of three floats, so
            // "depth" just passes and an accepted object must never carry "uvonly" with its 8.
            const char* name;
            int size;
        } layouts[] = {{"default", 32}, {"tangent", 56}, {"compact", 24}, {"depth", 12}, {"uvonly", 8}};
        for (const auto& layout : layouts)
        {
            NEVertexDeclaration* declaration = declarations.AddNew();
            declaration->name = layout.name;
            declaration->vertexSize = layout.size;
        }
    }

    ~Setup() { declarations.Clear(); }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    NEPtrArray<NEVertexDeclaration> declarations{1};
};

void Check(bool holds)
{
    if (!holds) std::abort();
}

// Aborts unless an accepted object's counts, buffers and material parts fit together. The order
// matters: pointers are tested before they are followed, and the index buffer's length is settled
// before its bytes are read.
void CheckObject(const NEMeshFileObject& object, int objectCount)
{
    Check(object.declaration && object.stride == object.declaration->vertexSize && object.stride >= 12);
    Check(object.bounds.TriangleCount() == object.triangleCount);
    Check(object.parent < objectCount);
    D3DVERTEXBUFFER_DESC vertices;
    Check(object.vertexBuffer && SUCCEEDED(object.vertexBuffer->GetDesc(&vertices)));
    // Multiplied in 64 bits, so a wrapped product cannot pass for a small buffer: 134217728
    // vertices of 32 bytes would come to 0 in 32 bits.
    Check(vertices.Size == uint64_t(object.vertexCount) * object.stride);
    Check(NED3D9Test::BufferBytes(object.vertexBuffer.Get()).size() == vertices.Size);
    const auto indexBytes = NED3D9Test::BufferBytes(object.indexBuffer.Get());
    // Three 16-bit indices make 6 bytes a triangle, so 10 triangles need 60 bytes.
    Check(indexBytes.size() == size_t(object.triangleCount) * 6);
    // Parts must follow one another from index 0 without gap or overlap: after a first part of 4
    // triangles the next must start at 12. The last part may end before the object's triangles do.
    int64_t next = 0;
    for (const NEMaterialPart& part : object.parts)
    {
        Check(part.firstIndex == next && part.triangleCount >= 0);
        next += int64_t(part.triangleCount) * 3;
        Check(next <= int64_t(object.triangleCount) * 3);
        Check(int64_t(part.lowestVertex) + part.vertexSpan <= object.vertexCount);
        // Indices are stored low byte first, so the bytes 0x34 0x12 give 0x1234. The limit on next
        // above keeps these reads inside indexBytes.
        for (int64_t i = part.firstIndex; i < next; ++i)
            Check((indexBytes[i * 2] | indexBytes[i * 2 + 1] << 8) < object.vertexCount);
    }
    // The depth buffers are optional. Depth vertices take 12 bytes each whatever the object's
    // stride, so 100 vertices need 1200.
    if (object.depthIndexBuffer)
        Check(NED3D9Test::BufferBytes(object.depthVertexBuffer.Get()).size() ==
              size_t(object.vertexCount) * 12);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Static, so the window, device and layouts are made on the first input and shared by the
    // later ones.
    static Setup setup;
    NEMeshData::Context context{setup.device, &setup.declarations};
    NEMeshData mesh;
    const bool loaded = mesh.LoadFromMemory(data, size, "fuzz.mesh", context);
    // A refusal shows exactly one message box and a successful load none.
    Check(NEPlatformTest::MessageBoxes().size() == (loaded ? 0u : 1u));
    // Cleared before the early return, or a refused input's box would be counted against the next
    // input.
    NEPlatformTest::ClearMessageBoxes();
    if (!loaded) return 0;
    Check(mesh.version == 1 || mesh.version == 2);
    for (const NEMeshFileObject& object : mesh.objects) CheckObject(object, mesh.objects.Count());
    // -1 stands for no object; other negative indices fail.
    for (const NEMeshCollisionPart& part : mesh.collisionParts)
        Check(part.objectIndex == -1 || (part.objectIndex >= 0 && part.objectIndex < mesh.objects.Count()));
    Check(mesh.byteSize >= 0);
    return 0;
}

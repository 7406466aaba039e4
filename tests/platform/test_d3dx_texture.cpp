/*
 * Exercises textures on a Direct3D 9 device and the D3DX loaders that turn DDS images in memory
 * into textures. The DDS tests build a file with NEDDSWrite, load it, and read the levels back
 * through their surfaces to compare them with the bytes or colours that went in. The others call
 * the device directly and check result codes, level sizes, reference counts and the call log.
 * Textures and surfaces that a test obtains are released by hand before it ends.
 */
#include "platform/NED3D9Test.h"
#include "platform/NED3DX.h"
#include "platform/NEDDS.h"
#include "tests/support/NEDeviceTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using TextureTest = NEDeviceTest;

// Pixel bytes that differ from byte to byte, so a misplaced level or face shows.
std::vector<uint8_t> Pattern(uint64_t bytes, uint8_t seed)
{
    std::vector<uint8_t> pixels(bytes);
    // The i * 7 term repeats every 256 bytes, so i >> 8 shifts each following block by one. With
    // seed 3, byte 0 is 3 and byte 256 is 4 (3 + 1792 + 1, cut to eight bits), which keeps data
    // misplaced by exactly 256 bytes visible.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return pixels;
}

std::vector<uint8_t> MakeDDS(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube = false)
{
    // The pixel count comes from the same description that is handed to the writer, because
    // NEDDSWrite returns an empty file when the two disagree.
    return NEDDSWrite(format, width, height, levels, cube,
                      Pattern(NEDDSPixelBytes(format, width, height, levels, cube), 3));
}

// The bytes of one level, read through a lock.
std::vector<uint8_t> LockedBytes(IDirect3DSurface9* surface, size_t bytes)
{
    D3DLOCKED_RECT locked = {};
    EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Copies one unbroken run from the start of the lock and does not use the pitch, so a
    // comparison with file bytes holds only while the surface packs its rows as the file does.
    std::vector<uint8_t> copy(static_cast<uint8_t*>(locked.pBits),
                              static_cast<uint8_t*>(locked.pBits) + bytes);
    surface->UnlockRect();
    return copy;
}

// ---- Textures on the device ----

TEST_F(TextureTest, CreateTextureMakesTheLevelChainWithSurfacesThatKeepItAlive)
{
    IDirect3DTexture9* texture = nullptr;
    // A level count of 0 asks for the full chain. The longer side decides its length: 64 halves
    // six times to reach 1, giving seven levels, while the height reaches 1 at level 4 and stays
    // there.
    ASSERT_EQ(Device()->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    EXPECT_EQ(texture->GetType(), D3DRTYPE_TEXTURE);
    ASSERT_EQ(texture->GetLevelCount(), 7u); // 64x16 down to 1x1
    const UINT expected[7][2] = {{64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (UINT level = 0; level < 7; ++level)
    {
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, expected[level][0]);
        EXPECT_EQ(desc.Height, expected[level][1]);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    }
    D3DSURFACE_DESC desc;
    // Valid levels are 0 to 6, so 7 is the first one past the end.
    EXPECT_EQ(texture->GetLevelDesc(7, &desc), D3DERR_INVALIDCALL);

    // A level surface holds the whole texture.
    IDirect3DSurface9* level2 = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(2, &level2), D3D_OK);
    // One reference remains after the texture's own is dropped, the one held through level2. The
    // write and read below therefore still have live storage, and level2's release brings the
    // count to 0. Level 2 is 16x4, so pixel (3, 1) lies inside it.
    EXPECT_EQ(texture->Release(), 1u);
    NED3D9Test::WriteColor(level2, 3, 1, 0xFF102030);
    EXPECT_EQ(NED3D9Test::ReadColor(level2, 3, 1), 0xFF102030u);
    EXPECT_EQ(level2->Release(), 0u);
}

TEST_F(TextureTest, CreateTextureRefusesWhatTheRuntimeRefuses)
{
    struct Case
    {
        const char* what;
        UINT width, height, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
    };
    // Each row departs from an acceptable call in one respect, so a refusal points at a single
    // rule. A 16x16 texture has five levels (16, 8, 4, 2, 1), which makes 6 one too many.
    const Case cases[] = {
        {"zero width", 0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {"beyond the largest size", 16384, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {"more levels than the chain", 16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {"depth format", 16, 16, 1, 0, D3DFMT_D24X8, D3DPOOL_MANAGED},
        {"unknown format", 16, 16, 1, 0, static_cast<D3DFORMAT>(12345), D3DPOOL_MANAGED},
        {"managed render target", 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {"compressed render target", 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT},
        {"dynamic managed", 16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
    };
    for (const Case& c : cases)
    {
        // Starts from a non-null value so that the null check below proves the refused call
        // cleared the pointer, not that it was never touched.
        IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(Device()->CreateTexture(c.width, c.height, c.levels, c.usage, c.format, c.pool, &texture,
                                          nullptr),
                  D3DERR_INVALIDCALL)
            << c.what;
        EXPECT_EQ(texture, nullptr) << c.what;
    }
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(Device()->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3DERR_INVALIDCALL);

    // The limit is 1 MiB, while a 1024x1024 target at four bytes a pixel needs 4 MiB. The
    // arguments themselves are valid, so the refusal is about memory and carries a different code
    // from the cases above.
    NED3D9Test::SetVideoMemory(1 << 20);
    NETestDevice small;
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(small->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &texture, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
}

TEST_F(TextureTest, RenderTargetTextureLevelsAreTargetsAndBlockAReset)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(Device(), 32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                &texture),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    ASSERT_EQ(Device()->SetRenderTarget(0, surface), D3D_OK);
    // No viewport is set here; binding the target has to resize it to the target's 32 pixels. The
    // clear that follows reaches the far corner (31, 31) for the same reason.
    EXPECT_EQ(NED3D9Test::Viewport(Device()).Width, 32u);
    ASSERT_EQ(Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(NED3D9Test::ReadColor(surface, 31, 31), 0xFF00FF00u);
    // Default-pool textures cannot be locked, and a held one keeps the device from resetting.
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device()->Reset(&m_device->Parameters()), D3DERR_INVALIDCALL);
    // Both references have to go before the reset, since a level surface alone keeps its texture
    // alive. The surface is still bound as render target 0 at that point, and that binding must
    // not block the reset.
    surface->Release();
    texture->Release();
    EXPECT_EQ(Device()->Reset(&m_device->Parameters()), D3D_OK);
}

TEST_F(TextureTest, CubeTextureHasSixFacesOfLevels)
{
    IDirect3DCubeTexture9* cube = nullptr;
    // An edge of 16 gives five levels (16, 8, 4, 2, 1), so level 4 is the 1x1 end of the chain on
    // every face.
    ASSERT_EQ(Device()->CreateCubeTexture(16, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3D_OK);
    EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    for (UINT face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 4, &surface), D3D_OK);
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        EXPECT_EQ(desc.Width, 1u);
        surface->Release();
    }
    IDirect3DSurface9* surface = nullptr;
    // One past the end in each direction: faces run from 0 to 5 and levels from 0 to 4. The
    // pointer stays null through both refusals.
    EXPECT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(6), 0, &surface), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 5, &surface), D3DERR_INVALIDCALL);
    EXPECT_EQ(surface, nullptr);
    cube->Release();
}

TEST_F(TextureTest, DrawPrimitiveIsCheckedAndLoggedOnly)
{
    EXPECT_EQ(Device()->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL); // outside a scene
    ASSERT_EQ(Device()->BeginScene(), D3D_OK);
    EXPECT_EQ(Device()->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(Device()->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device()->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(9), 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(Device()->EndScene(), D3D_OK);
    const auto draws = NED3D9Test::CallsNamed("DrawPrimitive");
    // Refused calls are logged as well as the accepted one, so all four appear. Index 1 is the
    // accepted call, after the one made outside the scene, and the 5 in its line is the value of
    // D3DPT_TRIANGLESTRIP.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[1].Line(), "DrawPrimitive(5, 0, 2) = D3D_OK");
}

// ---- DDS images in memory ----

TEST_F(TextureTest, DDSImagesLoadWithTheirSizeFormatLevelsAndPixels)
{
    struct Case
    {
        D3DFORMAT format;
        UINT width, height, levels;
    };
    // The rows cover sizes where level arithmetic can slip. The 5x3 image goes 5x3, 2x1, 1x1 at
    // three bytes a pixel, and the 16x16 DXT1 chain ends in 2x2 and 1x1 levels, which still occupy
    // a whole 4x4 block.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 16, 8, 5},     {D3DFMT_X8R8G8B8, 4, 4, 1}, {D3DFMT_R8G8B8, 5, 3, 3},
        {D3DFMT_R5G6B5, 8, 8, 1},        {D3DFMT_A8, 8, 2, 2},       {D3DFMT_L8, 2, 2, 2},
        {D3DFMT_A8L8, 4, 4, 1},          {D3DFMT_DXT1, 16, 16, 5},   {D3DFMT_DXT5, 8, 4, 1},
        {D3DFMT_A16B16G16R16F, 2, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "format " << c.format);
        const std::vector<uint8_t> file = MakeDDS(c.format, c.width, c.height, c.levels);
        ASSERT_FALSE(file.empty());
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()),
                                                    &texture),
                  D3D_OK);
        ASSERT_EQ(texture->GetLevelCount(), c.levels);
        NEDDSImage image;
        // Parses the same file separately to learn where each level's bytes lie, so the loaded
        // texture is compared with the file and not with itself.
        ASSERT_TRUE(NEDDSRead(file.data(), file.size(), &image));
        for (UINT level = 0; level < c.levels; ++level)
        {
            D3DSURFACE_DESC desc;
            ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
            EXPECT_EQ(desc.Format, c.format);
            // Each side halves on its own and stops at 1. At level 4 of the 16x8 image the width
            // is 16 >> 4 = 1, while the height 8 >> 4 = 0 is raised to 1.
            EXPECT_EQ(desc.Width, std::max(1u, c.width >> level));
            EXPECT_EQ(desc.Height, std::max(1u, c.height >> level));
            EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
            IDirect3DSurface9* surface = nullptr;
            ASSERT_EQ(texture->GetSurfaceLevel(level, &surface), D3D_OK);
            const size_t bytes = image.LevelBytes(level);
            const uint8_t* expected = image.pixels + image.LevelOffset(0, level);
            EXPECT_EQ(LockedBytes(surface, bytes), std::vector<uint8_t>(expected, expected + bytes));
            surface->Release();
        }
        texture->Release();
    }
}

TEST_F(TextureTest, AnImageWithoutTheAlphaFlagReadsAsX8R8G8B8)
{
    std::vector<uint8_t> file = MakeDDS(D3DFMT_A8R8G8B8, 2, 2, 1);
    // Byte 80 is the low byte of the little-endian flags field, so clearing bit 0 there leaves the
    // other flags, the bit count and the colour masks as written.
    file[80] &= ~0x1; // the pixel format's alpha-pixels flag
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        D3DXCreateTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()), &texture),
        D3D_OK);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    texture->Release();
}

TEST_F(TextureTest, CubeImagesKeepTheirSixFaces)
{
    const UINT edge = 4;
    std::vector<uint8_t> pixels;
    // One colour per face in D3DCUBEMAP_FACES order, +X, -X, +Y, -Y, +Z, -Z, so the index doubles
    // as the face number when reading back.
    const D3DCOLOR colours[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
    // Pixels go in lowest byte first, as A8R8G8B8 lies in memory: 0xFFFF0000 becomes 00 00 FF FF,
    // that is blue, green, red, alpha. Six faces of 16 pixels make 384 bytes.
    for (D3DCOLOR colour : colours)
        for (UINT i = 0; i < edge * edge; ++i)
            for (int shift = 0; shift < 32; shift += 8)
                pixels.push_back(static_cast<uint8_t>(colour >> shift));
    const std::vector<uint8_t> file = NEDDSWrite(D3DFMT_A8R8G8B8, edge, edge, 1, true, pixels);
    ASSERT_FALSE(file.empty());

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(
        D3DXCreateCubeTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()), &cube),
        D3D_OK);
    for (UINT face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface), D3D_OK);
        // Reads the last pixel of the face, so a face that starts at the right place but is cut
        // short also shows.
        EXPECT_EQ(NED3D9Test::ReadColor(surface, 3, 3), colours[face]) << "face " << face;
        surface->Release();
    }
    cube->Release();

    // The plain loader takes the +X face of a cube image; the cube loader refuses a plain image.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        D3DXCreateTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()), &texture),
        D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    EXPECT_EQ(NED3D9Test::ReadColor(surface, 0, 0), colours[0]);
    surface->Release();
    texture->Release();
    const std::vector<uint8_t> plain = MakeDDS(D3DFMT_A8R8G8B8, 4, 4, 1);
    EXPECT_EQ(
        D3DXCreateCubeTextureFromFileInMemory(Device(), plain.data(), static_cast<UINT>(plain.size()), &cube),
        D3DXERR_INVALIDDATA);
    // The pointer still held the cube released above, so null here means the refused load cleared
    // it.
    EXPECT_EQ(cube, nullptr);
}

TEST_F(TextureTest, DamagedImagesAreRefusedWithoutReadingPastThem)
{
    // The four levels hold 64 + 16 + 4 + 1 = 85 pixels, or 340 bytes, which with the 128 bytes of
    // magic and header makes 468. The chain is complete, so a fifth level is already too many.
    const std::vector<uint8_t> good = MakeDDS(D3DFMT_A8R8G8B8, 8, 8, 4);
    // Every shorter prefix lacks pixels or header; copies of exactly that size let the sanitizer see
    // any read beyond them.
    for (size_t size = 1; size < good.size(); ++size)
    {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemory(Device(), cut.data(), static_cast<UINT>(size), &texture),
                  D3DXERR_INVALIDDATA)
            << size;
    }

    // The good image with 32-bit fields replaced: (offset, value) pairs.
    auto with = [&good](std::initializer_list<std::pair<size_t, uint32_t>> fields)
    {
        // Works on a fresh copy, so changes never add up between cases. Values are stored lowest
        // byte first: {4, 100} writes 64 00 00 00 (hex) at byte 4.
        std::vector<uint8_t> file = good;
        for (const auto& [offset, value] : fields)
            for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return file;
    };
    // Offsets count from the start of the file, magic included: height is at 12, width at 16,
    // level count at 28, pixel format flags at 80 and the cube and volume bits at 112. There 0x200
    // marks a cube and 0x400 to 0x8000 its six faces, so 0xFE00 is a complete cube and 0x200 |
    // 0x7C00 lacks the last face. The good image holds one face of 340 bytes where a full cube
    // needs 2040.
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"magic", with({{0, MAKEFOURCC('D', 'D', 'Z', ' ')}})},
        {"header size", with({{4, 100}})},
        {"pixel format size", with({{76, 0}})},
        {"zero height", with({{12, 0}})},
        {"huge width", with({{16, 0x80000000u}})},
        {"more levels than the chain", with({{28, 5}})},
        {"level count that overflows", with({{28, 0xFFFFFFFFu}})},
        {"four-character code 0", with({{80, 0x4}})},
        {"extended header", with({{80, 0x4}, {84, MAKEFOURCC('D', 'X', '1', '0')}})},
        {"bit count of no format", with({{88, 24}})},
        {"volume", with({{112, 0x200000}})},
        {"cube with five faces", with({{112, 0x200 | 0x7C00}})},
        {"cube without the pixels of six faces", with({{112, 0xFE00}})},
        {"cube of unequal sides", with({{12, 4}, {112, 0xFE00}})},
    };
    // The plain loader accepts a sound cube image, so the cube cases here must fail for their
    // damage and not for being cubes.
    for (const auto& c : cases)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemory(Device(), c.file.data(), static_cast<UINT>(c.file.size()),
                                                    &texture),
                  D3DXERR_INVALIDDATA)
            << c.what;
        EXPECT_EQ(texture, nullptr) << c.what;
    }
}

TEST_F(TextureTest, InjectedFailuresLeaveNothingBehind)
{
    const std::vector<uint8_t> file = MakeDDS(D3DFMT_DXT1, 8, 8, 1);
    // Fails the device call that the loader makes inside, whose code must come back unchanged. The
    // second injection names the loader itself.
    NED3D9Test::InjectFailure("CreateTexture", E_OUTOFMEMORY);
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(
        D3DXCreateTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()), &texture),
        E_OUTOFMEMORY);
    EXPECT_EQ(texture, nullptr);
    NED3D9Test::InjectFailure("D3DXCreateTextureFromFileInMemory", D3DERR_NOTAVAILABLE);
    EXPECT_EQ(
        D3DXCreateTextureFromFileInMemory(Device(), file.data(), static_cast<UINT>(file.size()), &texture),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(texture, nullptr);
}

// Needs no device, so it uses no fixture. A 2x2 image at four bytes a pixel takes 16 bytes: 15 is
// one short, D24S8 is refused although its count fits, and zero levels is refused too. The
// accepted file adds 128 bytes, 4 of magic and 124 of header.
TEST(DDSWriteTest, RefusesPixelsThatDoNotFitTheDescription)
{
    EXPECT_TRUE(NEDDSWrite(D3DFMT_A8R8G8B8, 2, 2, 1, false, std::vector<uint8_t>(15)).empty());
    EXPECT_TRUE(NEDDSWrite(D3DFMT_D24S8, 2, 2, 1, false, std::vector<uint8_t>(16)).empty());
    EXPECT_TRUE(NEDDSWrite(D3DFMT_A8R8G8B8, 2, 2, 0, false, {}).empty());
    EXPECT_EQ(NEDDSWrite(D3DFMT_A8R8G8B8, 2, 2, 1, false, std::vector<uint8_t>(16)).size(), 128u + 16u);
}

} // namespace

/*
 * Checks the texture bank against real container files written into the test's folder, with a
 * Direct3D test layer that records calls and counts live objects. A test writes a container,
 * requests it by its .dds name, and then compares the entry's facts, the bank's count and byte
 * total, and the captured log. The bank is a singleton shared through the fixture, so it is
 * started before each test and stopped and destroyed after it. Many checks compare the whole log,
 * so tests clear it after their preparations.
 */
#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "assets/NETextureContainer.h"
#include "tests/support/NEBankTest.h"
#include "tools/NETextureTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// A started texture bank over a game folder whose textures are in "Textures\".
class TextureBankTest : public NEBankTest
{
protected:
    // Starting the bank may write to the log; clearing it here lets a test compare Log() with
    // exactly the lines its own calls cause.
    void SetUp() override
    {
        NEBankTest::SetUp();
        m_bank = NETextureBank::GetInstance();
        m_bank->Start("Textures\\");
        ClearLog();
    }
    void TearDown() override
    {
        m_bank->Stop();
        NETextureBank::DestroyInstance();
        NEBankTest::TearDown();
    }

    // Writes a texture container below "Textures/" holding a picture of that size and format (six
    // faces for a cube).
    void WriteTexture(const std::string& file, UINT width, UINT height, D3DFORMAT format, bool cube = false,
                      D3DCOLOR colour = 0xFF336699)
    {
        // One picture for a plain texture, six equal ones for a cube; the number of faces is what
        // tells NEMakeDDS which of the two to build.
        const std::vector<NEPicture> faces(cube ? 6 : 1, NEPicture(width, height, colour));
        const std::vector<uint8_t> dds = NEMakeDDS(faces, format, false, nullptr);
        // A fatal failure here leaves only this helper, not the test that called it, so the test
        // would go on without the file.
        ASSERT_FALSE(dds.empty());
        WriteContainer(file, NETextureContainer::Pack(dds, dds.size() / 3));
    }
    void WriteContainer(const std::string& file, const std::vector<uint8_t>& bytes)
    {
        m_folder.Write("Textures/" + file, std::string(bytes.begin(), bytes.end()));
    }

    // Reads the pixel from level 0, the full-size image. GetSurfaceLevel hands out a reference of
    // its own, which must be released or the surface would keep counting as in use.
    static D3DCOLOR TopLeft(const NE2DTexture* texture)
    {
        IDirect3DSurface9* surface = nullptr;
        texture->texture->GetSurfaceLevel(0, &surface);
        const D3DCOLOR colour = NED3D9Test::ReadColor(surface, 0, 0);
        surface->Release();
        return colour;
    }

    // Counts the recorded decoding calls, which shows whether a request was answered from the list
    // or read the file again.
    size_t Decodes() const { return NED3D9Test::CallsNamed("D3DXCreateTextureFromFileInMemory").size(); }

    // Borrowed from the singleton: DestroyInstance ends its life, so it must not be used after
    // TearDown.
    NETextureBank* m_bank = nullptr;
};

// Follows one texture through three requests. The first loads it with a count of 1, and the later
// ones return the same pointer and raise the count to 2 and 3.
TEST_F(TextureBankTest, TexturesAreSharedByNameAndCounted)
{
    WriteTexture("Wall.ddc", 16, 8, D3DFMT_A8R8G8B8);
    NE2DTexture* wall = m_bank->GetTexture("Wall.dds");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->name, "Textures\\Wall.ddc");
    EXPECT_EQ(wall->width, 16u);
    EXPECT_EQ(wall->height, 8u);
    EXPECT_EQ(wall->format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(wall->refCount, 1);
    EXPECT_TRUE(wall->reloadable);
    EXPECT_EQ(wall->GetD3DTexture(), wall->texture);
    EXPECT_EQ(TopLeft(wall), 0xFF336699u);
    EXPECT_EQ(Log(), Lines{"[TextureBank] Loaded [ Textures\\Wall.ddc ][ 0ms / 0.00sec ]"});

    EXPECT_EQ(m_bank->GetTexture("Wall.dds"), wall);
    EXPECT_EQ(wall->refCount, 2);
    // Still one decode after two requests, so the second was served from the list.
    EXPECT_EQ(Decodes(), 1u);
    EXPECT_EQ(m_bank->TextureCount(), 1);
    // Any last character names the same container.
    EXPECT_EQ(m_bank->GetTexture("Wall.ddx"), wall);
    EXPECT_EQ(wall->refCount, 3);

    const auto decoded = NED3D9Test::CallsNamed("D3DXCreateTextureFromFileInMemory");
    EXPECT_EQ(decoded[0].Pointer(0), Device());
}

// Byte sizes are width x height x bytes per pixel, times six for a cube: 256 x 256 x 4 is 262144,
// and the same size as a cube gives 1572864. Compressed formats count as 0, so the total is not
// the full memory use.
TEST_F(TextureBankTest, TheTotalCountsUncompressedTopLevelsOnly)
{
    const struct
    {
        const char* file;
        UINT size;
        D3DFORMAT format;
        bool cube;
        uint32_t bytes;
    } cases[] = {
        {"Argb.ddc", 256, D3DFMT_A8R8G8B8, false, 262144},
        {"Xrgb.ddc", 8, D3DFMT_X8R8G8B8, false, 256},
        {"Rgb.ddc", 8, D3DFMT_R8G8B8, false, 192},
        {"Dxt1.ddc", 64, D3DFMT_DXT1, false, 0},
        {"Dxt5.ddc", 64, D3DFMT_DXT5, false, 0},
        {"Sky.ddc", 256, D3DFMT_X8R8G8B8, true, 1572864},
        {"RgbSky.ddc", 4, D3DFMT_R8G8B8, true, 4 * 4 * 18},
        {"DxtSky.ddc", 8, D3DFMT_DXT1, true, 0},
    };
    uint32_t total = 0;
    for (const auto& c : cases)
    {
        WriteTexture(c.file, c.size, c.size, c.format, c.cube);
        // Swaps the last character to get the name a caller would use: "Argb.ddc" is requested as
        // "Argb.dds".
        const std::string name = std::string(c.file).substr(0, std::string(c.file).size() - 1) + "s";
        // The casts to the common base are needed because the two branches return unrelated
        // pointer types.
        NETexture* texture = c.cube ? static_cast<NETexture*>(m_bank->GetCubeTexture(name))
                                    : static_cast<NETexture*>(m_bank->GetTexture(name));
        ASSERT_NE(texture, nullptr) << c.file;
        EXPECT_EQ(texture->byteSize, c.bytes) << c.file;
        total += c.bytes;
        // The total is checked after each load, so a wrong addition shows up at the file that
        // caused it: 262144 after the first, 262400 after the second.
        EXPECT_EQ(m_bank->TotalBytes(), total) << c.file;
    }
}

// The kind of texture is part of what identifies an entry, not just its file name: one file can be
// held as a cube and as a plain texture at once.
TEST_F(TextureBankTest, CubeTexturesKeepTheirFacesAndAreNotReloadable)
{
    WriteTexture("Sky.ddc", 8, 8, D3DFMT_A8R8G8B8, true, 0xFF00FF00);
    NE3DTexture* sky = m_bank->GetCubeTexture("Sky.dds");
    ASSERT_NE(sky, nullptr);
    EXPECT_FALSE(sky->reloadable);
    EXPECT_EQ(sky->texture->GetType(), D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(Log(), Lines{"[TextureBank] 3D Loaded [ Textures\\Sky.ddc ][ 0ms / 0.00sec ]"});
    EXPECT_EQ(m_bank->GetCubeTexture("Sky.dds"), sky);
    EXPECT_EQ(sky->refCount, 2);

    // The plain texture of the same file is another texture, not the cube.
    NE2DTexture* plain = m_bank->GetTexture("Sky.dds");
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(static_cast<NETexture*>(plain), static_cast<NETexture*>(sky));
    EXPECT_EQ(plain->texture->GetType(), D3DRTYPE_TEXTURE);
    EXPECT_EQ(m_bank->GetTexture("Sky.dds"), plain);

    // A plain image is no cube.
    WriteTexture("Flat.ddc", 8, 8, D3DFMT_A8R8G8B8);
    // The file exists but holds no cube, so this is a logged load error without a quit, unlike a
    // cube file that is missing.
    EXPECT_EQ(m_bank->GetCubeTexture("Flat.dds"), nullptr);
    EXPECT_EQ(LogCount("[TextureBank] Error loading [ Textures\\Flat.ddc ]"), 1);
    EXPECT_EQ(PostedQuit(), kNoQuit);
}

// A missing plain texture costs one log line and a null result. A missing cube also shows a
// message box and posts a quit. The plain message quotes the name as requested, the cube message
// the .ddc path that was looked for.
TEST_F(TextureBankTest, MissingTexturesAreLoggedOrFatalForCubes)
{
    EXPECT_EQ(m_bank->GetTexture("Nothing.dds"), nullptr);
    EXPECT_EQ(m_bank->GetTexture(""), nullptr); // no last character to replace
    EXPECT_EQ(m_bank->GetTexture("Textures"), nullptr);
    EXPECT_EQ(Log(), (Lines{"[TextureBank][ERROR] Could not find texture [Nothing.dds]",
                            "[TextureBank][ERROR] Could not find texture []",
                            "[TextureBank][ERROR] Could not find texture [Textures]"}));
    EXPECT_EQ(m_bank->TextureCount(), 0);
    EXPECT_EQ(PostedQuit(), kNoQuit);

    ClearLog();
    EXPECT_EQ(m_bank->GetCubeTexture("Sky.dds"), nullptr);
    const std::string line = "[TextureBank] Could not find texture: Textures\\Sky.ddc";
    EXPECT_EQ(Log(), Lines{line});
    const auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, line);
    EXPECT_EQ(PostedQuit(), kQuitTextureMissing);
    EXPECT_EQ(m_bank->TextureCount(), 0);
}

// Each damaged file must give null, log one error and leave neither a list entry nor a Direct3D
// object behind.
TEST_F(TextureBankTest, DamagedContainersLeaveNoEntryBehind)
{
    WriteTexture("Good.ddc", 4, 4, D3DFMT_A8R8G8B8);
    const std::string good = m_folder.Read("Textures/Good.ddc");
    std::vector<uint8_t> wrapping = {0xF8, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0};
    wrapping.resize(17, 'x');
    const struct
    {
        // The last case passes its length, 15, because its text contains zero bytes that would
        // otherwise end the string early.
        const char* file;
        std::string bytes;
    } cases[] = {
        {"Short.ddc", good.substr(0, good.size() - 1)},
        {"Tiny.ddc", "abc"},
        {"Empty.ddc", ""},
        {"Wrapping.ddc", std::string(wrapping.begin(), wrapping.end())},
        {"NotAnImage.ddc", std::string("\x04\0\0\0\x03\0\0\0tl!Head", 15)},
    };
    // Taken before the first load. Good.ddc is only written at this point, not loaded, so the
    // count and total must still be 0 after the loop.
    const int live = NED3D9Test::LiveObjects();
    for (const auto& c : cases)
    {
        m_folder.Write(std::string("Textures/") + c.file, c.bytes);
        const std::string name = std::string(c.file).substr(0, std::string(c.file).size() - 1) + "s";
        EXPECT_EQ(m_bank->GetTexture(name), nullptr) << c.file;
        EXPECT_EQ(LogCount("[TextureBank] Error loading [ Textures\\" + std::string(c.file) + " ]"), 1)
            << c.file;
    }
    EXPECT_EQ(m_bank->TextureCount(), 0);
    EXPECT_EQ(m_bank->TotalBytes(), 0u);
    EXPECT_EQ(NED3D9Test::LiveObjects(), live);
    EXPECT_NE(m_bank->GetTexture("Good.dds"), nullptr); // and the next load goes on as usual
}

// PurgeUnused deletes the first entry whose count is 0 and returns true, or returns false if there
// is none. With A in use and B and C released, it takes two calls to remove both and a third to
// report nothing left.
TEST_F(TextureBankTest, PurgeRemovesTexturesNobodyReferencesOneAtATime)
{
    for (const char* file : {"A.ddc", "B.ddc", "C.ddc"}) WriteTexture(file, 4, 4, D3DFMT_A8R8G8B8);
    NE2DTexture* a = m_bank->GetTexture("A.dds");
    NE2DTexture* b = m_bank->GetTexture("B.dds");
    NE2DTexture* c = m_bank->GetTexture("C.dds");
    ASSERT_TRUE(a && b && c);
    // Each is 4 x 4 pixels of 4 bytes, so 64 bytes.
    ASSERT_EQ(m_bank->TotalBytes(), 3u * 64u);
    b->ReleaseReference();
    c->ReleaseReference();
    c->ReleaseReference(); // never below 0
    EXPECT_EQ(c->refCount, 0);
    ClearLog();

    EXPECT_TRUE(m_bank->PurgeUnused());
    ASSERT_EQ(m_bank->TextureCount(), 2);
    // The list closes the gap and keeps its order: C moves from index 2 to 1. From here on b
    // points to a deleted texture, and after the next purge c does too.
    EXPECT_EQ(m_bank->TextureAt(0), a);
    EXPECT_EQ(m_bank->TextureAt(1), c);
    EXPECT_EQ(m_bank->TotalBytes(), 2u * 64u);
    EXPECT_TRUE(m_bank->PurgeUnused());
    EXPECT_FALSE(m_bank->PurgeUnused());
    EXPECT_EQ(Log(), (Lines{"[TextureBank] Removed unused texture [ Textures\\B.ddc ]",
                            "[TextureBank] Removed unused texture [ Textures\\C.ddc ]"}));
    EXPECT_EQ(m_bank->TotalBytes(), 64u);

    // The frame's purge removes all of them, unless purging is off.
    a->ReleaseReference();
    // A has no references now, so the switch alone is what keeps it in the list.
    m_bank->SetPurgeEnabled(false);
    m_bank->PurgeAllUnused();
    EXPECT_EQ(m_bank->TextureCount(), 1);
    m_bank->SetPurgeEnabled(true);
    m_bank->PurgeAllUnused();
    EXPECT_EQ(m_bank->TextureCount(), 0);
    EXPECT_EQ(m_bank->TotalBytes(), 0u);

    // A purged texture is loaded anew on its next request.
    NE2DTexture* again = m_bank->GetTexture("B.dds");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->refCount, 1);
}

// Reloading changes the entry in place, so code holding the NE2DTexture pointer sees the new size,
// format and image without asking the bank again.
TEST_F(TextureBankTest, ReloadReadsTheContainerAgainAndUpdatesTheFacts)
{
    WriteTexture("Wall.ddc", 8, 8, D3DFMT_A8R8G8B8, false, 0xFFFF0000);
    WriteTexture("Floor.ddc", 4, 4, D3DFMT_DXT1);
    NE2DTexture* wall = m_bank->GetTexture("Wall.dds");
    NE2DTexture* floor = m_bank->GetTexture("Floor.dds");
    // Wall gives 8 x 8 x 4 = 256; Floor is compressed and adds nothing.
    ASSERT_EQ(m_bank->TotalBytes(), 256u);
    ClearLog();

    // The file changed: another size, format and colour.
    WriteTexture("Wall.ddc", 16, 4, D3DFMT_X8R8G8B8, false, 0xFF0000FF);
    m_bank->ReloadTexture(wall);
    EXPECT_EQ(Log(), Lines{"[Texture] Reloaded texture [ Textures\\Wall.ddc ]"});
    EXPECT_EQ(wall->width, 16u);
    EXPECT_EQ(wall->height, 4u);
    EXPECT_EQ(wall->format, D3DFMT_X8R8G8B8);
    // 16 x 4 x 4 is 256 again, so this size cannot show that the total follows a reload. The next
    // one can: 2 x 2 x 3 gives 12.
    EXPECT_EQ(wall->byteSize, 256u);
    EXPECT_EQ(TopLeft(wall), 0xFF0000FFu);
    WriteTexture("Wall.ddc", 2, 2, D3DFMT_R8G8B8);
    m_bank->ReloadTexture(wall);
    EXPECT_EQ(wall->byteSize, 12u);
    // The old 256 bytes must be taken off before the 12 are added, or the total would reach 268.
    EXPECT_EQ(m_bank->TotalBytes(), 12u);

    // A damaged or vanished file keeps the old texture.
    ClearLog();
    // Kept to show that a failed reload leaves the very same Direct3D texture in place, not a
    // fresh copy.
    IDirect3DTexture9* before = floor->texture;
    m_folder.Write("Textures/Floor.ddc", "broken");
    m_bank->ReloadTexture(floor);
    std::remove((m_folder / "Textures/Wall.ddc").c_str());
    m_bank->ReloadTexture(wall);
    EXPECT_EQ(Log(), (Lines{"[Texture] Reload failed, try again.", "[Texture] Reload failed, try again."}));
    EXPECT_EQ(floor->texture, before);
    EXPECT_EQ(wall->width, 2u);
    // Null is accepted; the call only has to return.
    m_bank->ReloadTexture(nullptr);
}

// The two plain textures are reloaded without the test marking them, since loading already sets
// their reloadable flag. The cube between them has it cleared and is passed over without a log
// line.
TEST_F(TextureBankTest, ReloadMarkedSkipsCubes)
{
    WriteTexture("A.ddc", 4, 4, D3DFMT_A8R8G8B8);
    WriteTexture("Sky.ddc", 4, 4, D3DFMT_A8R8G8B8, true);
    WriteTexture("B.ddc", 4, 4, D3DFMT_A8R8G8B8);
    m_bank->GetTexture("A.dds");
    m_bank->GetCubeTexture("Sky.dds");
    m_bank->GetTexture("B.dds");
    ClearLog();
    m_bank->ReloadMarked();
    EXPECT_EQ(Log(), (Lines{"[Texture] Reloaded texture [ Textures\\A.ddc ]",
                            "[Texture] Reloaded texture [ Textures\\B.ddc ]"}));
}

// Plain and cube textures share one list, printed in load order; a cube shows the size of one
// face. With nothing loaded, the heading still appears.
TEST_F(TextureBankTest, ListingNamesEachTextureWithItsSizeAndFormat)
{
    m_bank->ListTextures();
    EXPECT_EQ(Log(), Lines{"[TextureBank] Loaded textures :"});
    WriteTexture("Wall.ddc", 16, 8, D3DFMT_A8R8G8B8);
    WriteTexture("Grass.ddc", 8, 8, D3DFMT_DXT5);
    WriteTexture("Sky.ddc", 4, 4, D3DFMT_R8G8B8, true);
    m_bank->GetTexture("Wall.dds");
    m_bank->GetTexture("Grass.dds");
    m_bank->GetCubeTexture("Sky.dds");
    ClearLog();
    m_bank->ListTextures();
    EXPECT_EQ(Log(), (Lines{"[TextureBank] Loaded textures :", "Textures\\Wall.ddc (16x8) (A8R8G8B8)",
                            "Textures\\Grass.ddc (8x8) (DXT5)", "Textures\\Sky.ddc (4x4) (R8G8B8)"}));

    const struct
    {
        D3DFORMAT format;
        const char* name;
    } names[] = {{D3DFMT_X8R8G8B8, "X8R8G8B8"}, {D3DFMT_DXT1, "DXT1"}, {D3DFMT_DXT2, "DXT2"},
                 {D3DFMT_DXT3, "DXT3"},         {D3DFMT_DXT4, "DXT4"}, {D3DFMT_L8, ""},
                 {D3DFMT_A16B16G16R16F, ""}};
    // Compares the characters, not the pointers, so the names may live anywhere in memory.
    for (const auto& entry : names) EXPECT_STREQ(NETextureBank::FormatName(entry.format), entry.name);
}

// Stop must leave the bank usable but empty: purging, listing and reloading still work and find
// nothing. TearDown calls Stop a second time, so it also has to cope with an already empty list.
TEST_F(TextureBankTest, StopDeletesEveryTextureAndEmptiesTheList)
{
    const int live = NED3D9Test::LiveObjects();
    WriteTexture("A.ddc", 4, 4, D3DFMT_A8R8G8B8);
    WriteTexture("Sky.ddc", 4, 4, D3DFMT_A8R8G8B8, true);
    m_bank->GetTexture("A.dds");
    m_bank->GetCubeTexture("Sky.dds");
    ClearLog();
    m_bank->Stop();
    // Back to the number taken before the loads, so both Direct3D textures were released and not
    // just dropped from the list.
    EXPECT_EQ(NED3D9Test::LiveObjects(), live);
    EXPECT_EQ(m_bank->TextureCount(), 0);
    EXPECT_EQ(m_bank->TotalBytes(), 0u);
    // Nothing reaches a deleted texture afterwards.
    EXPECT_FALSE(m_bank->PurgeUnused());
    m_bank->ListTextures();
    m_bank->ReloadMarked();
    EXPECT_EQ(Log(), (Lines{"NETextureBank::Stop()", "[TextureBank] Loaded textures :"}));
}

} // namespace

/*
 * Checks the making of DDS images from pictures and the program that packs them into texture
 * containers. Images are judged in two ways: by parsing their header and size, and by loading them
 * on a Direct3D device and reading pixels back. The program's tests build on the same fixture, run
 * the tool through the shell in a temporary folder, and compare the unpacked result with what the
 * library makes from the same picture. The refusal tests look for a reason or an exit status, and
 * for no output left behind.
 */
#include "assets/NETextureContainer.h"
#include "platform/NED3DX.h"
#include "platform/NEDDS.h"
#include "tests/support/NEDeviceTest.h"
#include "tests/support/NETempDir.h"
#include "tools/NETextureTools.h"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Lets a test judge an image by what D3DX loads from it, so an error in the header or in a level's
// offset shows up as a wrong colour or a failed load.
class TextureToolsTest : public NEDeviceTest
{
protected:
    // The colour of one pixel of one level of the texture a DDS image loads as.
    D3DCOLOR Loaded(const std::vector<uint8_t>& dds, UINT level, UINT x, UINT y)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(
            D3DXCreateTextureFromFileInMemory(Device(), dds.data(), static_cast<UINT>(dds.size()), &texture),
            D3D_OK);
        // EXPECT does not leave the function, so a failed load has to be stopped here before the
        // null texture is used.
        if (!texture) return 0;
        IDirect3DSurface9* surface = nullptr;
        // The surface comes with its own reference, so it is released as well as the texture.
        // Device objects left over would outlive the test's use of them.
        texture->GetSurfaceLevel(level, &surface);
        const D3DCOLOR colour = surface ? NED3D9Test::ReadColor(surface, x, y) : 0;
        if (surface) surface->Release();
        texture->Release();
        return colour;
    }
};

// The left 2 x 2 pixels differ in colour and alpha and the right half stays opaque black, so
// swapped channels, rows or columns change what the tests read. The fully transparent white pixel
// shows whether colour survives an alpha of 0.
NEPicture Checker()
{
    NEPicture picture(4, 2, 0xFF000000);
    picture.Set(0, 0, 0x80FF0000);
    picture.Set(1, 0, 0x4000FF00);
    picture.Set(0, 1, 0xC00000FF);
    picture.Set(1, 1, 0x00FFFFFF);
    return picture;
}

TEST_F(TextureToolsTest, PicturesBecomeDDSImagesWithTheirMipChain)
{
    const std::vector<uint8_t> dds = NEMakeDDS({Checker()}, D3DFMT_A8R8G8B8, true, nullptr);
    NEDDSImage image;
    ASSERT_TRUE(NEDDSRead(dds.data(), dds.size(), &image));
    EXPECT_EQ(image.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    // The levels are 4 x 2, 2 x 1 and 1 x 1, as a side that reaches 1 stays there. That makes 8 +
    // 2 + 1 pixels of 4 bytes, 44 in all.
    EXPECT_EQ(image.levels, 3u);
    EXPECT_EQ(image.pixelBytes, (8u + 2u + 1u) * 4u);

    EXPECT_EQ(Loaded(dds, 0, 0, 0), 0x80FF0000u);
    EXPECT_EQ(Loaded(dds, 0, 1, 1), 0x00FFFFFFu);
    EXPECT_EQ(Loaded(dds, 0, 3, 1), 0xFF000000u);
    // Each level averages 2 x 2 pixels of the one above, rounding to nearest.
    EXPECT_EQ(Loaded(dds, 1, 0, 0), D3DCOLOR_ARGB(0x60, 0x80, 0x80, 0x80));
    EXPECT_EQ(Loaded(dds, 1, 1, 0), 0xFF000000u);
    // The last level averages the two pixels above it: alpha (96 + 255) / 2 = 175.5 becomes 176,
    // or 0xB0, and colour 128 / 2 is 0x40.
    EXPECT_EQ(Loaded(dds, 2, 0, 0), D3DCOLOR_ARGB(0xB0, 0x40, 0x40, 0x40));
}

TEST_F(TextureToolsTest, EveryFormatItMakesLoads)
{
    const struct
    {
        D3DFORMAT format;
        // Formats without alpha read back as opaque, so the pixel's alpha of 0x80 becomes 0xFF in
        // two of the cases.
        D3DCOLOR expected; // of the checker's first pixel
    } cases[] = {{D3DFMT_A8R8G8B8, 0x80FF0000}, {D3DFMT_X8R8G8B8, 0xFFFF0000}, {D3DFMT_R8G8B8, 0xFFFF0000}};
    for (const auto& c : cases)
        EXPECT_EQ(Loaded(NEMakeDDS({Checker()}, c.format, false, nullptr), 0, 0, 0), c.expected) << c.format;

    // Block formats: a solid red picture packs to blocks whose first colour is red in 5:6:5.
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5})
    {
        const std::vector<uint8_t> dds = NEMakeDDS({NEPicture(8, 6, 0xFFFF0000)}, format, true, nullptr);
        NEDDSImage image;
        ASSERT_TRUE(NEDDSRead(dds.data(), dds.size(), &image)) << format;
        EXPECT_EQ(image.format, format);
        // 8 x 6, 4 x 3, 2 x 1 and 1 x 1.
        EXPECT_EQ(image.levels, 4u);
        const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        // Blocks cover 4 x 4 pixels and part blocks count whole, so a height of 6 takes two rows:
        // 2 x 2 blocks, 32 bytes in DXT1 and 64 in DXT5.
        EXPECT_EQ(image.LevelBytes(0), 2 * 2 * blockBytes);
        // A DXT5 block starts with 8 bytes of alpha, and its colours come after them.
        const uint8_t* colour = image.pixels + (format == D3DFMT_DXT5 ? 8 : 0);
        // The colour is stored low byte first. Full red fills the top five bits of 5:6:5, which is
        // 0xF800.
        EXPECT_EQ(colour[0] | colour[1] << 8, 0xF800) << format;
        // The colour is not compared. The call is made for the check inside it that the image
        // loads, down to its smallest level.
        Loaded(dds, 3, 0, 0);
    }
}

TEST_F(TextureToolsTest, SixSquarePicturesMakeACubeMap)
{
    // Six different colours make a swapped pair of faces visible.
    const D3DCOLOR colours[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
    std::vector<NEPicture> faces;
    for (D3DCOLOR colour : colours) faces.emplace_back(8, 8, colour);
    const std::vector<uint8_t> dds = NEMakeDDS(faces, D3DFMT_X8R8G8B8, true, nullptr);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(
        D3DXCreateCubeTextureFromFileInMemory(Device(), dds.data(), static_cast<UINT>(dds.size()), &cube),
        D3D_OK);
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    for (UINT face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        // Level 3 is the 1 x 1 end of each face's chain, and averaging a solid colour leaves it
        // unchanged. Reading there also checks that each face's levels start where the loader
        // expects them.
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 3, &surface), D3D_OK);
        EXPECT_EQ(NED3D9Test::ReadColor(surface, 0, 0), colours[face]) << face;
        surface->Release();
    }
    cube->Release();
}

TEST_F(TextureToolsTest, PicturesItCannotTakeAreRefusedWithAReason)
{
    std::vector<NEPicture> notSquare(6, NEPicture(8, 4, 0xFF000000));
    std::vector<NEPicture> mixed(6, NEPicture(8, 8, 0xFF000000));
    // The odd one out is the last face, so a check that stops early would miss it.
    mixed[5] = NEPicture(4, 4, 0xFF000000);
    const struct
    {
        const char* what;
        std::vector<NEPicture> faces;
        D3DFORMAT format;
    } cases[] = {
        {"no picture", {}, D3DFMT_A8R8G8B8},
        {"two pictures", {NEPicture(2, 2, 0), NEPicture(2, 2, 0)}, D3DFMT_A8R8G8B8},
        {"empty picture", {NEPicture()}, D3DFMT_A8R8G8B8},
        {"too large", {NEPicture(8193, 1, 0)}, D3DFMT_A8R8G8B8},
        {"format", {NEPicture(2, 2, 0)}, D3DFMT_L8},
        {"cube faces not square", notSquare, D3DFMT_A8R8G8B8},
        {"cube faces of two sizes", mixed, D3DFMT_A8R8G8B8},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_TRUE(NEMakeDDS(c.faces, c.format, false, &error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// ---- The packer program ----

class TexturePackerTest : public TextureToolsTest
{
protected:
    // Turns the wait status into the program's exit code, so tests can tell 1 from 2. A run that
    // did not exit by itself, such as one ended by a signal, gives -1, which matches no expected
    // status.
    int Run(const std::string& arguments)
    {
        const std::string command = std::string("\"") + NE_TEXPACK + "\" " + arguments + " 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The quotes keep a path with spaces together as one shell argument.
    std::string Quoted(const std::string& name) const { return "\"" + (m_folder / name) + "\""; }

    // Returns nothing because ASSERT needs a void function. The last argument is the row length in
    // bytes, at four bytes a pixel.
    void WritePng(const std::string& name, const NEPicture& picture)
    {
        ASSERT_NE(stbi_write_png((m_folder / name).c_str(), static_cast<int>(picture.width),
                                 static_cast<int>(picture.height), 4, picture.rgba.data(),
                                 static_cast<int>(picture.width * 4)),
                  0);
    }

    // Reads the container back through the engine's reader, so the tests compare the image inside
    // and not the packed bytes.
    std::vector<uint8_t> Unpacked(const std::string& name)
    {
        std::vector<uint8_t> image;
        EXPECT_EQ(NETextureContainer::Read(m_folder / name, &image), NETextureContainer::Result::kOk) << name;
        return image;
    }

    NETempDir m_folder;
};

TEST_F(TexturePackerTest, PacksPicturesAndDDSImages)
{
    WritePng("checker.png", Checker());
    ASSERT_EQ(Run("--mips " + Quoted("checker.png") + " " + Quoted("Checker.ddc")), 0);
    const std::vector<uint8_t> made = Unpacked("Checker.ddc");
    // The match covers the program's default format and the PNG's way through it: alpha and the
    // colour under transparent pixels have to arrive unchanged.
    EXPECT_EQ(made, NEMakeDDS({Checker()}, D3DFMT_A8R8G8B8, true, nullptr));
    EXPECT_EQ(Loaded(made, 1, 0, 0), D3DCOLOR_ARGB(0x60, 0x80, 0x80, 0x80));

    // A DDS image goes in unchanged, split where asked.
    const std::vector<uint8_t> dds = NEMakeDDS({NEPicture(4, 4, 0xFF123456)}, D3DFMT_DXT1, false, nullptr);
    m_folder.Write("Block.dds", std::string(dds.begin(), dds.end()));
    ASSERT_EQ(Run("--split 0 " + Quoted("Block.dds") + " " + Quoted("Block.ddc")), 0);
    EXPECT_EQ(Unpacked("Block.ddc"), dds);
    const std::string packed = NEReadFile(m_folder / "Block.ddc");
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(packed.substr(0, 4), std::string(4, '\0')); // A = 0: all of it is tail

    std::string faces;
    for (int i = 0; i < 6; ++i)
    {
        // The blue channel rises by 0x20 with each face, from 0 to 0xA0, so the six files differ.
        WritePng("face" + std::to_string(i) + ".png", NEPicture(4, 4, 0xFF000000u | (0x20u * i)));
        faces += Quoted("face" + std::to_string(i) + ".png") + " ";
    }
    ASSERT_EQ(Run("--format xrgb --cube " + faces + Quoted("Sky.ddc")), 0);
    NEDDSImage image;
    const std::vector<uint8_t> sky = Unpacked("Sky.ddc");
    ASSERT_TRUE(NEDDSRead(sky.data(), sky.size(), &image));
    EXPECT_TRUE(image.cube);
    EXPECT_EQ(image.format, D3DFMT_X8R8G8B8);
}

TEST_F(TexturePackerTest, RefusesBadArgumentsAndInputs)
{
    WritePng("small.png", NEPicture(2, 2, 0xFFFFFFFF));
    // The text starts with the "DDS " mark of a real image, so looking at the mark alone would not
    // be enough to refuse it.
    m_folder.Write("broken.dds", "DDS not really an image");
    const struct
    {
        const char* what;
        std::string arguments;
        // Status 2 is for a command line the program cannot use, 1 for a run that fails on its
        // input, its split or its output.
        int status;
    } cases[] = {
        {"no output", Quoted("small.png"), 2},
        {"unknown format", "--format png " + Quoted("small.png") + " " + Quoted("o.ddc"), 2},
        {"unknown option", "--fast " + Quoted("small.png") + " " + Quoted("o.ddc"), 2},
        {"five cube faces", "--cube " + std::string(5, 'x') + " " + Quoted("o.ddc"), 2},
        {"missing input", Quoted("none.png") + " " + Quoted("o.ddc"), 1},
        {"damaged DDS", Quoted("broken.dds") + " " + Quoted("o.ddc"), 1},
        {"split beyond the image", "--split 100000 " + Quoted("small.png") + " " + Quoted("o.ddc"), 1},
        {"unwritable output", Quoted("small.png") + " " + Quoted("no/such/folder/o.ddc"), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.arguments), c.status) << c.what;
    // The cases that name o.ddc share the file, so an empty read at the end shows that none of
    // them left data in it.
    EXPECT_EQ(NEReadFile(m_folder / "o.ddc"), "");
}

} // namespace

/*
 * Checks that D3DXSaveSurfaceToFileA writes real image files with the right size, channels, row
 * order and colours, and refuses input it cannot write. The fixture paints a small three-coloured
 * picture on the back buffer and copies it to a render target, whose alpha survives saving while
 * the back buffer's does not. Tests save one of these surfaces into a temporary folder, read the
 * bytes back, and have stb_image decode them independently of the writer. Expected pixels follow
 * from the painted layout: green in row 0, below it red for x under 4 and blue from there on.
 */
#include "platform/NED3D9Test.h"
#include "platform/NED3DX.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NETestDevice.h"

#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

// Half transparent, so that a format or surface that loses alpha can be told from one that keeps
// it.
constexpr D3DCOLOR kRed = D3DCOLOR_ARGB(0x80, 0xFF, 0, 0);
constexpr D3DCOLOR kBlue = D3DCOLOR_ARGB(0xFF, 0, 0, 0xFF);
constexpr D3DCOLOR kGreen = D3DCOLOR_ARGB(0xFF, 0, 0xFF, 0);

// A decoded picture that owns its pixels, four bytes each whatever the file stores. Null pixels
// mean decoding failed, so tests assert on them before calling At.
struct Image
{
    int width = 0;
    int height = 0;
    int channels = 0; // as stored in the file
    // stb_image allocates with malloc by default, hence std::free as the deleter.
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, std::free};

    // 0xAARRGGBB of the decoded pixel (alpha 0xFF when the file has none).
    D3DCOLOR At(int x, int y) const
    {
        // Rows follow each other without padding: in an image 8 wide, pixel (6, 4) starts at byte
        // (4 * 8 + 6) * 4 = 152. Coordinates are not checked. The bytes lie as red, green, blue,
        // alpha and are reordered for D3DCOLOR.
        const unsigned char* p = pixels.get() + (static_cast<size_t>(y) * width + x) * 4;
        return D3DCOLOR_ARGB(p[3], p[0], p[1], p[2]);
    }
};

Image Decode(const std::string& bytes)
{
    Image image;
    // The last argument asks for four channels, while image.channels still receives the number
    // found in the file. That is how tests learn whether alpha was written.
    image.pixels.reset(stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &image.width, &image.height,
                                             &image.channels, 4));
    return image;
}

// Reads an unsigned little-endian number of up to four bytes, starting with the highest byte: 08
// 00 gives 8. A read past the end throws, because at() checks the index.
uint32_t Little(const std::string& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// Compares the four channels one by one, alpha included. They are converted to int first, since an
// unsigned difference would wrap around when b is the larger.
bool ColourNear(D3DCOLOR a, D3DCOLOR b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

class D3DXImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what earlier tests recorded, so that a test can count its own save calls.
        NED3D9Test::Reset();
        NETestDevice::Options options;
        options.width = 8;
        options.height = 6;
        m_device = std::make_unique<NETestDevice>(options);
        ASSERT_EQ(m_device->Result(), D3D_OK);
        IDirect3DDevice9* d = m_device->Device();
        ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_back), D3D_OK);
        // A green top row, then the left half red (half transparent) and the right half blue.
        const D3DRECT top = {0, 0, 8, 1}, left = {0, 1, 4, 6}, right = {4, 1, 8, 6};
        // The right and bottom edges of a rectangle are exclusive: {0, 0, 8, 1} covers row 0
        // alone, and the other two meet at x = 4 without overlap.
        ASSERT_EQ(d->Clear(1, &top, D3DCLEAR_TARGET, kGreen, 1.0f, 0), D3D_OK);
        ASSERT_EQ(d->Clear(1, &left, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
        ASSERT_EQ(d->Clear(1, &right, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
        // The same picture, alpha included, on a surface that is not shown.
        ASSERT_EQ(
            d->CreateRenderTarget(8, 6, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &m_picture, nullptr),
            D3D_OK);
        ASSERT_EQ(d->StretchRect(m_back, nullptr, m_picture, nullptr, D3DTEXF_POINT), D3D_OK);
    }
    void TearDown() override
    {
        // SetUp stops at its first failed assertion and TearDown still runs, so either surface may
        // be null. Both are released before the device goes.
        if (m_picture) m_picture->Release();
        if (m_back) m_back->Release();
        m_device.reset();
    }

    NETempDir m_dir;
    std::unique_ptr<NETestDevice> m_device;
    IDirect3DSurface9* m_back = nullptr;    // A8R8G8B8
    IDirect3DSurface9* m_picture = nullptr; // A8R8G8B8
};

TEST_F(D3DXImageTest, EachFormatWritesARealFileOfTheRectangle)
{
    // The flags give the expectation: lossless demands exact colours, and alpha demands four
    // stored channels instead of three.
    struct Case
    {
        D3DXIMAGE_FILEFORMAT format;
        const char* name;
        bool lossless;
        bool alpha;
    };
    const Case cases[] = {
        {D3DXIFF_TGA, "shot.tga", true, true},
        {D3DXIFF_JPG, "shot.jpg", false, false},
        {D3DXIFF_PNG, "shot.png", true, true},
        {D3DXIFF_BMP, "shot.bmp", true, false},
    };
    const RECT whole = {0, 0, 8, 6};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / c.name;
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.format, m_picture, nullptr, &whole), D3D_OK);
        const std::string bytes = NEReadFile(path);
        // A TGA header takes 18 bytes, so the fixed offsets read from it below lie inside the
        // file.
        ASSERT_GT(bytes.size(), 18u);
        switch (c.format)
        {
            case D3DXIFF_TGA:
                EXPECT_EQ(bytes[2], 2) << "uncompressed true-colour";
                // A TGA header holds the width at byte 12 and the height at byte 14, two bytes
                // each, and the bits per pixel at 16.
                EXPECT_EQ(Little(bytes, 12, 2), 8u);
                EXPECT_EQ(Little(bytes, 14, 2), 6u);
                EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 32) << "with alpha";
                break;
            case D3DXIFF_JPG:
                // A JPEG starts with the marker FF D8 and ends with FF D9; checking both ends also
                // catches a file cut short.
                EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
                EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xD8);
                EXPECT_EQ(static_cast<uint8_t>(bytes[bytes.size() - 2]), 0xFF);
                EXPECT_EQ(static_cast<uint8_t>(bytes[bytes.size() - 1]), 0xD9);
                break;
            case D3DXIFF_PNG:
                EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
                break;
            default:
                EXPECT_EQ(bytes.substr(0, 2), "BM");
                // A BMP stores its own file size at byte 2, then the width at 18 and the height at
                // 22. A positive height means the rows run bottom up, which the decoder undoes.
                EXPECT_EQ(Little(bytes, 2, 4), bytes.size());
                EXPECT_EQ(Little(bytes, 18, 4), 8u);
                EXPECT_EQ(Little(bytes, 22, 4), 6u);
                break;
        }
        const Image image = Decode(bytes);
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(image.width, 8);
        EXPECT_EQ(image.height, 6);
        EXPECT_EQ(image.channels, c.alpha ? 4 : 3);
        // Without alpha in the file the decoder fills in 0xFF, so kRed comes back as 0xFFFF0000.
        const D3DCOLOR red = c.alpha ? kRed : (kRed | 0xFF000000);
        // JPEG changes colours slightly, so a channel may be off by up to 24 of 255.
        const int tolerance = c.lossless ? 0 : 24;
        EXPECT_TRUE(ColourNear(image.At(1, 1), red, tolerance)) << std::hex << image.At(1, 1);
        EXPECT_TRUE(ColourNear(image.At(6, 4), kBlue, tolerance)) << std::hex << image.At(6, 4);
        // Row 0 is the only green one, so a picture saved upside down would show red here.
        EXPECT_TRUE(ColourNear(image.At(3, 0), kGreen, tolerance)) << "rows keep their order";
        EXPECT_TRUE(ColourNear(image.At(0, 5), red, tolerance));
    }
    EXPECT_EQ(NED3D9Test::CallsNamed("D3DXSaveSurfaceToFileA").size(), 4u);
}

TEST_F(D3DXImageTest, ASourceRectangleCutsTheImage)
{
    // The size is 7 - 2 by 4 - 1, that is 5 x 3. Pixel (x, y) of the file is (x + 2, y + 1) of the
    // picture, so red ends after x = 1 and blue begins at x = 2.
    const RECT part = {2, 1, 7, 4};
    const std::string path = m_dir / "part.png";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, m_picture, nullptr, &part), D3D_OK);
    const Image image = Decode(NEReadFile(path));
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.At(0, 0), kRed);
    EXPECT_EQ(image.At(1, 2), kRed);
    EXPECT_EQ(image.At(2, 0), kBlue);
    EXPECT_EQ(image.At(4, 2), kBlue);

    // A surface without alpha writes none.
    IDirect3DSurface9* opaque = nullptr;
    ASSERT_EQ(m_device->Device()->CreateRenderTarget(3, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                     &opaque, nullptr),
              D3D_OK);
    // Shrinks 8 x 6 to 3 x 2 by taking the pixel under each target centre. For (2, 1) that is x =
    // 2.5 * 8 / 3 = 6.67 and y = 1.5 * 3 = 4.5, so source pixel (6, 4), which is blue.
    ASSERT_EQ(m_device->Device()->StretchRect(m_back, nullptr, opaque, nullptr, D3DTEXF_POINT), D3D_OK);
    const std::string opaquePath = m_dir / "opaque.png";
    // A null rectangle saves the whole surface.
    ASSERT_EQ(D3DXSaveSurfaceToFileA(opaquePath.c_str(), D3DXIFF_PNG, opaque, nullptr, nullptr), D3D_OK);
    const Image small = Decode(NEReadFile(opaquePath));
    ASSERT_NE(small.pixels, nullptr);
    EXPECT_EQ(small.channels, 3);
    EXPECT_EQ(small.At(0, 0), kRed | 0xFF000000); // point sampling from (1, 1)
    EXPECT_EQ(small.At(2, 1), kBlue);
    opaque->Release();
}

// The back buffer is saved as the display shows it: opaque, whatever alpha its clears wrote (a clear to
// colour 0 leaves every pixel (0, 0, 0, 0), which a picture with alpha would show as nothing).
TEST_F(D3DXImageTest, TheBackBufferIsSavedOpaque)
{
    // Both colours have an alpha other than 0xFF, so an alpha that slipped through would show up
    // in the comparison.
    for (D3DCOLOR clear : {D3DCOLOR(0), kRed})
    {
        ASSERT_EQ(m_device->Device()->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0), D3D_OK);
        for (const char* name : {"back.png", "back.tga"})
        {
            SCOPED_TRACE(name);
            const std::string path = m_dir / name;
            // Character 5 is the first letter of the extension, 'p' or 't', and selects the
            // format.
            ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), name[5] == 'p' ? D3DXIFF_PNG : D3DXIFF_TGA, m_back,
                                             nullptr, nullptr),
                      D3D_OK);
            const Image image = Decode(NEReadFile(path));
            ASSERT_NE(image.pixels, nullptr);
            EXPECT_EQ(image.channels, 3);
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    ASSERT_EQ(image.At(x, y), clear | 0xFF000000) << x << "," << y;
        }
    }
}

TEST_F(D3DXImageTest, FileNamesGoThroughThePlatformPath)
{
    std::filesystem::create_directories(m_dir / "Shots");
    // The name saved below is relative, so it resolves against the temporary folder while this
    // object lives.
    NEScopedChdir inside(m_dir.Path());
    // The backslash and the lower-case folder must be mapped to the existing Shots folder, where
    // the next line looks for the file.
    ASSERT_EQ(D3DXSaveSurfaceToFileA("shots\\Frame.bmp", D3DXIFF_BMP, m_back, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(NEReadFile(m_dir / "Shots/Frame.bmp").substr(0, 2), "BM");
}

TEST_F(D3DXImageTest, WhatCannotBeWrittenIsRefused)
{
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(m_device->Device()->GetDepthStencilSurface(&depth), D3D_OK);
    const std::string path = m_dir / "x.png";
    // The first reaches x = 9 on a surface 8 wide; the second has equal left and right edges and
    // so no width.
    const RECT outside = {4, 4, 9, 6}, empty = {2, 2, 2, 4};
    // Each row has one thing wrong and is otherwise a valid call, so a refusal can be traced to
    // that one cause.
    const struct
    {
        const char* what;
        const char* name;
        D3DXIMAGE_FILEFORMAT format;
        IDirect3DSurface9* surface;
        const RECT* rect;
    } cases[] = {
        {"a container format", path.c_str(), D3DXIFF_DDS, m_back, nullptr},
        {"a depth surface", path.c_str(), D3DXIFF_PNG, depth, nullptr},
        {"a rectangle beyond the surface", path.c_str(), D3DXIFF_PNG, m_back, &outside},
        {"an empty rectangle", path.c_str(), D3DXIFF_PNG, m_back, &empty},
        {"no name", nullptr, D3DXIFF_PNG, m_back, nullptr},
        {"no surface", path.c_str(), D3DXIFF_PNG, nullptr, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(D3DXSaveSurfaceToFileA(c.name, c.format, c.surface, nullptr, c.rect), D3DERR_INVALIDCALL)
            << c.what;
    // The rows that have a name share this path, so one check shows that no refused call left a
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string missing = m_dir / "missing/x.png";
    EXPECT_EQ(D3DXSaveSurfaceToFileA(missing.c_str(), D3DXIFF_PNG, m_back, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    depth->Release();
}

} // namespace

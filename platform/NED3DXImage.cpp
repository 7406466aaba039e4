// Saving surfaces as image files, written by the stb image writer from Debian's libstb.
#include "platform/NED3D9Device.h"
#include "platform/NED3DX.h"
#include "platform/NEPath.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

namespace
{

// Unpacks a rectangle of a surface into tightly packed 8-bit RGB or RGBA rows and passes them to
// the stb encoder for the chosen format. The encoder hands its output to WriteToFile, which
// appends it to the open file. Arguments are checked and pixels decoded before the file is opened,
// so a refused request leaves an existing file as it was.
constexpr int kJpegQuality = 95; // above 90 the writer keeps full colour resolution

// The encoder's callback has no way to report an error, so a short write shows only in the
// stream's error flag, which is tested after encoding.
void WriteToFile(void* context, void* data, int size)
{
    auto* file = static_cast<FILE*>(context);
    std::fwrite(data, 1, static_cast<size_t>(size), file);
}

} // namespace

HRESULT D3DXSaveSurfaceToFileA(LPCSTR destFile, D3DXIMAGE_FILEFORMAT destFormat,
                               IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                               const RECT* srcRect)
{
    NED3D9Call call(srcSurface, "D3DXSaveSurfaceToFileA",
                    {NED3D9Text(destFile), NED3D9Int(destFormat), NED3D9Ptr(srcSurface),
                     NED3D9Ptr(srcPalette), NED3D9Rect(srcRect)});
    if (call.Injected()) return call.InjectedResult();
    if (!destFile || !srcSurface) return call.Return(D3DERR_INVALIDCALL);
    if (destFormat != D3DXIFF_BMP && destFormat != D3DXIFF_JPG && destFormat != D3DXIFF_TGA &&
        destFormat != D3DXIFF_PNG)
        return call.Return(D3DERR_INVALIDCALL);
    const NED3D9Surface* surface = NED3D9Surface::From(srcSurface);
    if (surface->Format().kind != NED3D9FormatInfo::kColour) return call.Return(D3DERR_INVALIDCALL);
    const RECT area = srcRect ? *srcRect : surface->Bounds();
    // Right and bottom are exclusive: on a 64 by 64 surface 64 is accepted and 65 refused. Empty
    // and inverted rectangles fail too, so width and height are at least 1 below.
    if (area.left < 0 || area.top < 0 || area.left >= area.right || area.top >= area.bottom ||
        area.right > static_cast<LONG>(surface->Width()) ||
        area.bottom > static_cast<LONG>(surface->Height()))
        return call.Return(D3DERR_INVALIDCALL);

    // Alpha goes into the formats that carry it, as the surface holds it; a back buffer is saved as
    // the display shows it, opaque, whatever its clears left in its alpha.
    const bool alpha = surface->Format().HasAlpha() && !surface->Shown() &&
                       (destFormat == D3DXIFF_TGA || destFormat == D3DXIFF_PNG);
    const int channels = alpha ? 4 : 3;
    const int width = area.right - area.left, height = area.bottom - area.top;
    // The cast comes first so that the product is computed in size_t and not in int. A 4 by 2 area
    // without alpha takes 24 bytes.
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * channels);
    uint8_t* out = image.data();
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x)
        {
            float rgba[4];
            NED3D9DecodePixel(surface->Format(), surface->Pixel(static_cast<UINT>(x), static_cast<UINT>(y)),
                              rgba);
            // D3DCOLOR holds alpha, red, green and blue from the top byte down, while the writer
            // wants red first: 0x80FF4020 is stored as FF 40 20, then 80 if alpha is kept.
            const D3DCOLOR color = NED3D9FloatsToColor(rgba);
            *out++ = static_cast<uint8_t>(color >> 16);
            *out++ = static_cast<uint8_t>(color >> 8);
            *out++ = static_cast<uint8_t>(color);
            if (alpha) *out++ = static_cast<uint8_t>(color >> 24);
        }

    FILE* file = NEPlatformFopen(destFile, "wb");
    if (!file) return call.Return(D3DERR_INVALIDCALL);
    int written = 0;
    switch (destFormat)
    {
        case D3DXIFF_TGA:
            // A global of the stb library, so it stays off for later TGA writes as well.
            stbi_write_tga_with_rle = 0; // plain uncompressed pixels, readable by every viewer
            written = stbi_write_tga_to_func(WriteToFile, file, width, height, channels, image.data());
            break;
        case D3DXIFF_JPG:
            written = stbi_write_jpg_to_func(WriteToFile, file, width, height, channels, image.data(),
                                             kJpegQuality);
            break;
        case D3DXIFF_PNG:
            // PNG also takes the row stride in bytes; the rows have no padding.
            written = stbi_write_png_to_func(WriteToFile, file, width, height, channels, image.data(),
                                             width * channels);
            break;
        // Only BMP can get here, as the other formats were refused above.
        default:
            written = stbi_write_bmp_to_func(WriteToFile, file, width, height, channels, image.data());
            break;
    }
    // The error flag must be read before fclose, which ends the stream's life.
    const bool failed = std::ferror(file) != 0;
    // fclose stands first so that it runs whatever the other tests say. It also flushes buffered
    // bytes, so a full disk may show only here.
    if (std::fclose(file) != 0 || failed || !written) return call.Return(D3DERR_INVALIDCALL);
    return call.Return(D3D_OK);
}

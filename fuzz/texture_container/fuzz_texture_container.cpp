// The texture container reader and the DDS reader behind it: any bytes give a result without reading
// outside them. An accepted container's image is as long as its lengths say and begins with "DDS";
// the image then goes to both in-memory texture loaders, whose accepted textures must match the header.
#include "assets/NETextureContainer.h"
#include "platform/NED3D9Test.h"
#include "platform/NED3DX.h"
#include "platform/NEDDS.h"
#include "tests/support/NETestDevice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

IDirect3DDevice9* Device()
{
    static NETestDevice* device = []
    {
        NED3D9Test::SetCallLogLimit(0); // nothing to read back, and no memory spent on it
        return new NETestDevice();
    }();
    return device->Device();
}

void Check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    std::vector<uint8_t> image;
    if (NETextureContainer::Unpack(data, size, &image) != NETextureContainer::Result::kOk) return 0;
    const uint64_t head =
        uint64_t(data[0]) | uint64_t(data[1]) << 8 | uint64_t(data[2]) << 16 | uint64_t(data[3]) << 24;
    const uint64_t tail =
        uint64_t(data[4]) | uint64_t(data[5]) << 8 | uint64_t(data[6]) << 16 | uint64_t(data[7]) << 24;
    Check(image.size() == head + tail + 3 && std::memcmp(image.data(), "DDS", 3) == 0);

    NEDDSImage dds;
    const bool readable = NEDDSRead(image.data(), image.size(), &dds);
    IDirect3DTexture9* texture = nullptr;
    const HRESULT plain =
        D3DXCreateTextureFromFileInMemory(Device(), image.data(), static_cast<UINT>(image.size()), &texture);
    Check(SUCCEEDED(plain) == readable);
    if (texture)
    {
        D3DSURFACE_DESC desc;
        Check(texture->GetLevelCount() == dds.levels && texture->GetLevelDesc(0, &desc) == D3D_OK &&
              desc.Width == dds.width && desc.Height == dds.height && desc.Format == dds.format);
        texture->Release();
    }
    IDirect3DCubeTexture9* cube = nullptr;
    const HRESULT cubic =
        D3DXCreateCubeTextureFromFileInMemory(Device(), image.data(), static_cast<UINT>(image.size()), &cube);
    Check(SUCCEEDED(cubic) == (readable && dds.cube));
    if (cube) cube->Release();
    return 0;
}

// Textures of the utility library: DDS images read from memory into managed textures with their pixels.
#include "platform/NED3D9Device.h"
#include "platform/NED3DX.h"
#include "platform/NEDDS.h"

#include <cstring>

namespace
{

// Copies one face of the image, level by level, into the texture's surfaces of that face.
void FillFace(const NEDDSImage& image, UINT imageFace, const NED3D9TextureStorage& texture, UINT textureFace)
{
    // Both callers create the texture with image.levels levels, so each level asked for here
    // exists on both sides.
    for (UINT level = 0; level < image.levels; ++level)
    {
        std::vector<uint8_t>& bits = texture.Level(textureFace, level)->Bits();
        // The length comes from the destination surface, so image and texture must agree in
        // format, size and level count. The source offset skips the earlier faces and the larger
        // levels of this face.
        std::memcpy(bits.data(), image.pixels + image.LevelOffset(imageFace, level), bits.size());
    }
}

} // namespace

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                          IDirect3DTexture9** texture)
{
    NED3D9Call call(device, "D3DXCreateTextureFromFileInMemory",
                    {NED3D9Ptr(device), NED3D9Ptr(srcData), NED3D9Int(srcDataSize), NED3D9Ptr(texture)});
    // Cleared before the first exit, so a caller that ignores the result finds null and not a
    // stale pointer.
    if (texture) *texture = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!device || !srcData || !texture) return call.Return(D3DERR_INVALIDCALL);
    NEDDSImage image;
    // The image only points into srcData, which therefore has to stay valid until FillFace has
    // run. A cube file passes this test too, and its first face is the one copied.
    if (!NEDDSRead(srcData, srcDataSize, &image)) return call.Return(D3DXERR_INVALIDDATA);

    IDirect3DTexture9* created = nullptr;
    // The level count is at least 1 after a successful read. A 0 here would ask Direct3D for the
    // full mip chain instead of the levels in the file.
    HRESULT result = device->CreateTexture(image.width, image.height, image.levels, 0, image.format,
                                           D3DPOOL_MANAGED, &created, nullptr);
    if (FAILED(result)) return call.Return(result);
    // The pixels go in before the caller's pointer is set, so the caller receives a filled texture
    // or null.
    FillFace(image, 0, *NED3D9Texture::From(created), 0);
    *texture = created;
    return call.Return(D3D_OK);
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                              IDirect3DCubeTexture9** cubeTexture)
{
    NED3D9Call call(device, "D3DXCreateCubeTextureFromFileInMemory",
                    {NED3D9Ptr(device), NED3D9Ptr(srcData), NED3D9Int(srcDataSize), NED3D9Ptr(cubeTexture)});
    if (cubeTexture) *cubeTexture = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!device || !srcData || !cubeTexture) return call.Return(D3DERR_INVALIDCALL);
    NEDDSImage image;
    // NEDDSRead has already refused cubes with unequal sides, which is why the width alone can
    // serve as the edge length below.
    if (!NEDDSRead(srcData, srcDataSize, &image) || !image.cube) return call.Return(D3DXERR_INVALIDDATA);

    IDirect3DCubeTexture9* created = nullptr;
    HRESULT result = device->CreateCubeTexture(image.width, image.levels, 0, image.format, D3DPOOL_MANAGED,
                                               &created, nullptr);
    if (FAILED(result)) return call.Return(result);
    // The same index works on both sides because the file's face order, +X, -X, +Y, -Y, +Z, -Z, is
    // also the numbering of D3DCUBEMAP_FACES.
    for (UINT face = 0; face < NEDDSImage::kCubeFaces; ++face)
        FillFace(image, face, *NED3D9CubeTexture::From(created), face);
    *cubeTexture = created;
    return call.Return(D3D_OK);
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture)
{
    NED3D9Call call(device, "D3DXCreateTexture",
                    {NED3D9Ptr(device), NED3D9Int(width), NED3D9Int(height), NED3D9Int(mipLevels),
                     NED3D9Int(usage), NED3D9Int(format), NED3D9Int(pool), NED3D9Ptr(texture)});
    if (texture) *texture = nullptr;
    if (call.Injected()) return call.InjectedResult();
    // Only the device is tested here, because it is about to be dereferenced. The other arguments
    // go to CreateTexture unchanged, and its result is handed back.
    if (!device) return call.Return(D3DERR_INVALIDCALL);
    return call.Return(
        device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr));
}

/*
 * Allocates, binds and frees off-screen colour targets. Create empties the target, resolves
 * screen-sized requests, rounds the sizes up and then makes the texture, surface, quad and depth
 * surface in turn, with one HRESULT carrying the first failure past the remaining steps to a
 * shared clean-up. Bind and BindQuad fetch the device from the device record on each call and use
 * it unchecked, so they need a successful Create and a live record. The resources are in the
 * default pool, so they must be released before a device reset.
 */
#include "render/NERenderTarget.h"

#include "assets/NETexture.h"
#include "engine/NEDebugOutput.h"
#include "render/NERenderDevice.h"

#include <cstring>

// Doubles from 64 until the size fits: 33 gives 64, 800 gives 1024, 1024 stays 1024 and 4097 gives
// -1.
int NERenderTarget::PowerOfTwoSize(int size)
{
    for (int candidate = 2 * kMinSize; candidate <= kMaxSize; candidate *= 2)
        if (candidate >= size) return candidate;
    return -1;
}

IDirect3DDevice9* NERenderTarget::Device() const
{
    const NERenderDevice* record = NERenderDevice::Instance();
    return record ? record->device : nullptr;
}

bool NERenderTarget::Create(NERenderTarget* target, int width, int height, D3DFORMAT format, bool withQuad,
                            bool withDepth, bool noTexelOffset)
{
    target->Release();
    const NERenderDevice* record = NERenderDevice::Instance();
    IDirect3DDevice9* device = record ? record->device : nullptr;
    // Without a device record kScreenSize stays -1. TextureSize would still turn that into 32, so
    // it is the check of width and height against 1 that rejects it.
    if (width == kScreenSize && record) width = record->width;
    if (height == kScreenSize && record) height = record->height;
    const int textureWidth = TextureSize(width);
    const int textureHeight = TextureSize(height);
    // A target the device cannot hold would leave every later bind and draw on a null surface.
    if (width < 1 || height < 1 || textureWidth < 0 || textureHeight < 0)
    {
        NEDebugOutput::Write("Render target %i x %i: sizes from 1 to %i only", width, height, kMaxSize);
        return false;
    }
    if (!device)
    {
        NEDebugOutput::Write("Render target %i x %i: no device", width, height);
        return false;
    }

    target->width = width;
    target->height = height;
    target->textureWidth = textureWidth;
    target->textureHeight = textureHeight;
    target->halfTexel[0] = 0.5f / static_cast<float>(width);
    target->halfTexel[1] = 0.5f / static_cast<float>(height);
    // Covers the picture only, not the whole texture, so drawing stays out of the padding to the
    // right and below.
    target->viewport = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};

    HRESULT result =
        D3DXCreateTexture(device, static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
                          D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &target->texture);
    if (SUCCEEDED(result)) result = target->texture->GetSurfaceLevel(0, &target->surface);
    if (SUCCEEDED(result))
    {
        target->textureObject = new NE2DTexture;
        target->textureObject->name = "RENDERTEXTURE";
        target->textureObject->width = static_cast<UINT>(textureWidth);
        target->textureObject->height = static_cast<UINT>(textureHeight);
        target->textureObject->format = format;
        target->textureObject->SetTexture(target->texture);
    }
    if (SUCCEEDED(result) && withQuad && !target->FillQuad(device, noTexelOffset)) result = E_FAIL;
    // The depth surface takes the texture's size because Direct3D 9 wants it at least as large as
    // the render target it is used with.
    if (SUCCEEDED(result) && withDepth)
        result = device->CreateDepthStencilSurface(static_cast<UINT>(textureWidth),
                                                   static_cast<UINT>(textureHeight), D3DFMT_D24X8,
                                                   D3DMULTISAMPLE_NONE, 0, TRUE, &target->depth, nullptr);
    if (FAILED(result))
    {
        NEDebugOutput::Write("Render target %i x %i could not be created", width, height);
        // If the surface could not be fetched, no texture object exists yet and the texture must
        // be released by hand. Once the object exists, Release frees the texture by deleting it,
        // and a release here would be one too many.
        if (!target->textureObject && target->texture) target->texture->Release();
        target->texture = nullptr;
        target->Release();
        return false;
    }
    return true;
}

// Reads the sizes and halfTexel, so Create must set them first. A quad left by a failed lock is
// freed by Create's clean-up.
bool NERenderTarget::FillQuad(IDirect3DDevice9* device, bool noTexelOffset)
{
    if (FAILED(device->CreateVertexBuffer(kQuadVertices * kQuadStride, D3DUSAGE_WRITEONLY, kQuadFVF,
                                          D3DPOOL_DEFAULT, &quad, nullptr)))
        return false;
    void* data = nullptr;
    if (FAILED(quad->Lock(0, kQuadVertices * kQuadStride, &data, 0))) return false;
    const float fx = noTexelOffset ? 0.0f : halfTexel[0];
    const float fy = noTexelOffset ? 0.0f : halfTexel[1];
    // The share of the texture that the picture fills: 800 x 600 in a 1024 x 1024 texture gives u
    // = 0.78125 and v of about 0.586.
    const float u = static_cast<float>(width) / static_cast<float>(textureWidth);
    const float v = static_cast<float>(height) / static_cast<float>(textureHeight);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The corners run top-left, bottom-left, top-right, bottom-right, which is triangle strip
    // order, with positions in pixels.
    const NEQuadVertex corners[kQuadVertices] = {
        {0.0f, 0.0f, 0.0f, 1.0f, fx, fy, 0.0f, 0.0f},
        {0.0f, h, 0.0f, 1.0f, fx, v + fy, 0.0f, 1.0f},
        {w, 0.0f, 0.0f, 1.0f, u + fx, fy, 1.0f, 0.0f},
        {w, h, 0.0f, 1.0f, u + fx, v + fy, 1.0f, 1.0f},
    };
    static_assert(sizeof(corners) == kQuadVertices * kQuadStride, "the quad is four 32-byte vertices");
    std::memcpy(data, corners, sizeof(corners));
    return SUCCEEDED(quad->Unlock());
}

void NERenderTarget::Bind(bool withQuad, DWORD index) const
{
    IDirect3DDevice9* device = Device();
    device->SetRenderTarget(index, surface);
    // Must follow SetRenderTarget, which resets the viewport to the full surface when target 0
    // changes.
    device->SetViewport(&viewport);
    // A target without its own depth surface leaves the one already bound in place.
    if (depth) device->SetDepthStencilSurface(depth);
    if (withQuad && quad) BindQuad();
}

void NERenderTarget::BindQuad() const
{
    // Goes straight to the device, so the render manager's stream cache does not learn of it;
    // ForgetStreams makes the cache let go of its old entry.
    Device()->SetStreamSource(0, quad, 0, kQuadStride);
}

void NERenderTarget::Release()
{
    NEReleaseInterface(surface);
    NEReleaseInterface(quad);
    NEReleaseInterface(depth);
    delete textureObject; // releases the texture
    textureObject = nullptr;
    // Only cleared, because deleting the texture object has already dropped the reference.
    texture = nullptr;
}

// An off-screen colour target: a power-of-two render-target texture of which the top-left part holds
// the picture, its level-0 surface, the viewport of the picture, and optionally a depth surface of the
// texture's size and a full-screen quad whose texture coordinates address the picture's part.
#pragma once

#include "platform/NED3D9.h"

class NE2DTexture;

// One corner of the full-screen quad: pre-transformed position, the coordinates of the picture's part
// of the texture (with a half-texel shift), and a second pair running 0 to 1 over the screen.
struct NEQuadVertex
{
    float x, y, z, rhw;
    float u, v;
    float s, t;
};

struct NERenderTarget
{
    static constexpr int kMinSize = 32;
    static constexpr int kMaxSize = 4096;
    static constexpr int kQuadVertices = 4;
    static constexpr UINT kQuadStride = sizeof(NEQuadVertex);
    static constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_TEX2;
    static constexpr int kScreenSize = -1; // a width or height of the device record's back buffer

    IDirect3DTexture9* texture = nullptr; // owned by the texture object
    IDirect3DSurface9* surface = nullptr;
    IDirect3DVertexBuffer9* quad = nullptr;
    IDirect3DSurface9* depth = nullptr;
    NE2DTexture* textureObject = nullptr; // "RENDERTEXTURE", so effects take the target as a texture
    int textureWidth = 0;
    int textureHeight = 0;
    int width = 0;
    int height = 0;
    float halfTexel[2] = {0.0f, 0.0f};
    D3DVIEWPORT9 viewport = {};

    // Makes the texture, its surface and, when asked for, the quad and the depth surface. A size
    // above kMaxSize, a size below 1 or a creation the device refuses logs why and leaves the target
    // empty (nothing held): false.
    static bool Create(NERenderTarget* target, int width, int height, D3DFORMAT format, bool withQuad,
                       bool withDepth, bool noTexelOffset);
    // Render target `index`, the viewport, the depth surface when there is one, and the quad as stream
    // 0 when asked for and there is one.
    void Bind(bool withQuad, DWORD index) const;
    void BindQuad() const;
    void Release();
    bool Valid() const { return surface != nullptr; }

    static float AspectRatio(float width, float height) { return width / height; }
    // The smallest power of two from 64 to kMaxSize that holds the size; -1 above kMaxSize.
    static int PowerOfTwoSize(int size);
    // The texture size Create allocates for a requested size: kMinSize up to it, else PowerOfTwoSize.
    static int TextureSize(int size) { return size <= kMinSize ? kMinSize : PowerOfTwoSize(size); }

private:
    IDirect3DDevice9* Device() const;
    bool FillQuad(IDirect3DDevice9* device, bool noTexelOffset);
};

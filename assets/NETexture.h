// Textures shared by name through the texture bank: a plain 2D texture or a cube texture, each owning
// its Direct3D texture, with the facts of its top level, the bytes it counts in the memory report and a
// reference count that users raise and lower (the bank removes textures whose count is 0 when it
// purges).
#pragma once

#include "platform/NED3D9.h"

#include <cstdint>
#include <string>

class NETexture
{
public:
    NETexture() = default;
    virtual ~NETexture() = default;
    NETexture(const NETexture&) = delete;
    NETexture& operator=(const NETexture&) = delete;

    // The Direct3D texture, or null when there is none.
    virtual IDirect3DBaseTexture9* GetD3DTexture() const = 0;

    // Users that keep the texture add a reference; users that let go release theirs.
    void AddReference() { ++refCount; }
    void ReleaseReference()
    {
        if (refCount > 0) --refCount; // never below 0, so a purge sees it exactly once
    }

    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool reloadable = true;
    uint32_t byteSize = 0; // counted in the bank's total
    int32_t refCount = 1;
    std::string name; // the path it was loaded from: the bank's key
};

class NE2DTexture : public NETexture
{
public:
    ~NE2DTexture() override;

    IDirect3DBaseTexture9* GetD3DTexture() const override { return texture; }
    // Takes the texture (owned from now on), releasing the one held before.
    void SetTexture(IDirect3DTexture9* newTexture);

    IDirect3DTexture9* texture = nullptr;
};

class NE3DTexture : public NETexture
{
public:
    ~NE3DTexture() override;

    IDirect3DBaseTexture9* GetD3DTexture() const override { return texture; }
    void SetTexture(IDirect3DCubeTexture9* newTexture);

    IDirect3DCubeTexture9* texture = nullptr;
};

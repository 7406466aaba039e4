// Textures and cube textures of the headless device: every level of every face is a surface with real
// pixels, owned by the texture.
#include "platform/NED3D9Device.h"

#include <algorithm>

namespace
{

// Default pool textures can be locked only when dynamic; those in other pools always can. The
// answer is fixed per surface at creation and enforced by LockRect.
bool Lockable(DWORD usage, D3DPOOL pool)
{
    return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0;
}

} // namespace

// ---- Level storage ----

UINT NED3D9TextureStorage::FullChain(UINT width, UINT height)
{
    UINT levels = 1;
    // Counts halvings of the larger side down to 1. A 5 by 3 texture goes 5, 2, 1 and has 3
    // levels.
    for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
    return levels;
}

// Adds up one face's levels, so a cube texture multiplies the result by its face count.
uint64_t NED3D9TextureStorage::FaceBytes(const NED3D9FormatInfo& format, UINT width, UINT height, UINT levels)
{
    uint64_t bytes = 0;
    // The shorter side reaches 0 before the longer one and is held at 1: 8 by 2 becomes 4 by 1, 2
    // by 1 and 1 by 1.
    for (UINT level = 0; level < levels; ++level)
        bytes += NED3D9SurfaceBytes(format, std::max(1u, width >> level), std::max(1u, height >> level));
    return bytes;
}

NED3D9TextureStorage::NED3D9TextureStorage(NED3D9Device* device, const NED3D9FormatInfo& format, UINT width,
                                           UINT height, UINT levels, UINT faces, DWORD usage, D3DPOOL pool)
    : NED3D9Resource(device, pool), m_levels(levels)
{
    const bool lockable = Lockable(usage, pool);
    m_surfaces.reserve(static_cast<size_t>(faces) * levels);
    // Surfaces are stored face by face, with all levels of one face together. With 3 levels, face
    // 2 level 1 is at index 7. The range checks below depend on this layout.
    for (UINT face = 0; face < faces; ++face)
        for (UINT level = 0; level < levels; ++level)
        {
            auto* surface =
                new NED3D9Surface(device, format, std::max(1u, width >> level), std::max(1u, height >> level),
                                  usage, pool, D3DMULTISAMPLE_NONE, 0, lockable);
            // From here on the surface forwards its reference counts to the texture, so releasing
            // it never deletes it alone.
            surface->SetContainer(this);
            m_surfaces.push_back(surface);
        }
}

NED3D9TextureStorage::~NED3D9TextureStorage()
{
    // The texture owns its surfaces outright; their own counts play no part, so they are deleted
    // directly.
    for (NED3D9Surface* surface : m_surfaces) delete surface;
}

HRESULT NED3D9TextureStorage::LevelDesc(UINT level, D3DSURFACE_DESC* desc) const
{
    if (level >= m_levels) return D3DERR_INVALIDCALL;
    // Every face has the same level sizes, so face 0 answers for all of them.
    return Level(0, level)->GetDesc(desc);
}

// The reference added here lands on the texture through the surface's container, and the caller
// must release it.
HRESULT NED3D9TextureStorage::LevelSurface(UINT face, UINT level, IDirect3DSurface9** surface) const
{
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // The product is the index of the face's first surface. With 6 faces of 3 levels, face 6 gives
    // 18, which equals the size and is refused.
    if (level >= m_levels || face * m_levels >= m_surfaces.size()) return D3DERR_INVALIDCALL;
    NED3D9Surface* found = Level(face, level);
    found->AddPublic();
    *surface = found;
    return D3D_OK;
}

HRESULT NED3D9TextureStorage::LockLevel(UINT face, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                                        DWORD flags) const
{
    if (level >= m_levels || face * m_levels >= m_surfaces.size()) return D3DERR_INVALIDCALL;
    return Level(face, level)->LockRect(lockedRect, rect, flags);
}

HRESULT NED3D9TextureStorage::UnlockLevel(UINT face, UINT level) const
{
    if (level >= m_levels || face * m_levels >= m_surfaces.size()) return D3DERR_INVALIDCALL;
    return Level(face, level)->UnlockRect();
}

// ---- The two interfaces ----

HRESULT NED3D9Texture::QueryInterface(REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT NED3D9Texture::GetDevice(IDirect3DDevice9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    Device()->AddRef();
    *device = Device();
    return D3D_OK;
}

HRESULT NED3D9CubeTexture::QueryInterface(REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT NED3D9CubeTexture::GetDevice(IDirect3DDevice9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    Device()->AddRef();
    *device = Device();
    return D3D_OK;
}

HRESULT NED3D9CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    // Cleared here as well as in LevelSurface, because a bad face returns before reaching it.
    if (surface) *surface = nullptr;
    if (face >= kFaces) return D3DERR_INVALIDCALL;
    return LevelSurface(face, level, surface);
}

HRESULT NED3D9CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lockedRect,
                                    const RECT* rect, DWORD flags)
{
    if (face >= kFaces) return D3DERR_INVALIDCALL;
    return LockLevel(face, level, lockedRect, rect, flags);
}

HRESULT NED3D9CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (face >= kFaces) return D3DERR_INVALIDCALL;
    return UnlockLevel(face, level);
}

// ---- Creation on the device ----

bool NED3D9Device::FitsVideoMemory(D3DPOOL pool, uint64_t bytes) const
{
    // Only the default pool counts against video memory; a request that fills it exactly still
    // fits.
    return pool != D3DPOOL_DEFAULT || UsedVideoMemory() + bytes <= m_videoMemory;
}

// Shared by both creation calls: returns the format entry, or null when the request is invalid. It
// also replaces a level count of 0 with the full chain, which callers need for the size
// calculation.
const NED3D9FormatInfo* NED3D9Device::CheckTexture(UINT width, UINT height, UINT* levels, DWORD usage,
                                                   D3DFORMAT format, D3DPOOL pool, HANDLE* sharedHandle) const
{
    const NED3D9FormatInfo* info = NED3D9FindFormat(format);
    if (!info || sharedHandle || pool > D3DPOOL_SCRATCH) return nullptr;
    if (info->kind != NED3D9FormatInfo::kColour && info->kind != NED3D9FormatInfo::kCompressed)
        return nullptr;
    if (width == 0 || height == 0 || width > kMaxSurfaceSize || height > kMaxSurfaceSize) return nullptr;
    const UINT chain = NED3D9TextureStorage::FullChain(width, height);
    if (*levels == 0) *levels = chain;
    // A chain cannot go on past the 1 by 1 level.
    if (*levels > chain) return nullptr;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return nullptr;
    // Render targets must live in the default pool and have a format that can be drawn into.
    if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->renderTarget)) return nullptr;
    // Dynamic usage and the managed pool exclude each other.
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return nullptr;
    return info;
}

HRESULT NED3D9Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle)
{
    // The call is logged before CheckTexture resolves the level count, so the log shows the 0 the
    // caller passed.
    NED3D9Call call(this, "CreateTexture",
                    {NED3D9Int(width), NED3D9Int(height), NED3D9Int(levels), NED3D9Int(usage),
                     NED3D9Int(format), NED3D9Int(pool), NED3D9Ptr(texture), NED3D9Ptr(sharedHandle)});
    if (texture) *texture = nullptr;
    if (call.Injected()) return call.InjectedResult();
    const NED3D9FormatInfo* info =
        texture ? CheckTexture(width, height, &levels, usage, format, pool, sharedHandle) : nullptr;
    if (!info) return call.Return(D3DERR_INVALIDCALL);
    // Memory is checked before construction, so a texture that does not fit is never allocated or
    // registered.
    if (!FitsVideoMemory(pool, NED3D9TextureStorage::FaceBytes(*info, width, height, levels)))
        return call.Return(D3DERR_OUTOFVIDEOMEMORY);
    auto* created = new NED3D9Texture(this, *info, width, height, levels, usage, pool);
    // A new texture starts without public references; this gives the caller its first one and
    // takes the device reference with it.
    created->AddPublic();
    *texture = created;
    return call.Return(D3D_OK);
}

HRESULT NED3D9Device::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DCubeTexture9** cubeTexture,
                                        HANDLE* sharedHandle)
{
    NED3D9Call call(this, "CreateCubeTexture",
                    {NED3D9Int(edgeLength), NED3D9Int(levels), NED3D9Int(usage), NED3D9Int(format),
                     NED3D9Int(pool), NED3D9Ptr(cubeTexture), NED3D9Ptr(sharedHandle)});
    if (cubeTexture) *cubeTexture = nullptr;
    if (call.Injected()) return call.InjectedResult();
    const NED3D9FormatInfo* info =
        cubeTexture ? CheckTexture(edgeLength, edgeLength, &levels, usage, format, pool, sharedHandle)
                    : nullptr;
    if (!info) return call.Return(D3DERR_INVALIDCALL);
    // Cube faces are square, so the edge serves as both width and height, and every face needs its
    // own full set of levels.
    const uint64_t bytes =
        NED3D9CubeTexture::kFaces * NED3D9TextureStorage::FaceBytes(*info, edgeLength, edgeLength, levels);
    if (!FitsVideoMemory(pool, bytes)) return call.Return(D3DERR_OUTOFVIDEOMEMORY);
    auto* created = new NED3D9CubeTexture(this, *info, edgeLength, levels, usage, pool);
    created->AddPublic();
    *cubeTexture = created;
    return call.Return(D3D_OK);
}

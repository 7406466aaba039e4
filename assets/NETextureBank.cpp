#include "assets/NETextureBank.h"

#include "assets/NETexture.h"
#include "assets/NETextureContainer.h"
#include "engine/NEDebugOutput.h"
#include "platform/NED3DX.h"
#include "platform/NEPath.h"
#include "render/NERenderDevice.h"

#include <climits>
#include <vector>

namespace
{

constexpr double kSecondsPerMillisecond = 0.001;
constexpr uint32_t kCubeFaces = 6;

IDirect3DDevice9* Device()
{
    const NERenderDevice* record = NERenderDevice::Instance();
    return record ? record->device : nullptr;
}

// Bytes counted for the memory report: uncompressed 24- and 32-bit formats only, every face of a cube,
// the top level only.
uint32_t CountedBytes(D3DFORMAT format, UINT width, UINT height, uint32_t faces)
{
    uint32_t pixelBytes = 0;
    if (format == D3DFMT_R8G8B8) pixelBytes = 3;
    if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) pixelBytes = 4;
    return width * height * pixelBytes * faces;
}

// What one kind of texture needs from the utility library.
HRESULT Create(const std::vector<uint8_t>& image, NE2DTexture* texture)
{
    IDirect3DTexture9* created = nullptr;
    const HRESULT result =
        D3DXCreateTextureFromFileInMemory(Device(), image.data(), static_cast<UINT>(image.size()), &created);
    if (SUCCEEDED(result)) texture->SetTexture(created);
    return result;
}

HRESULT Create(const std::vector<uint8_t>& image, NE3DTexture* texture)
{
    IDirect3DCubeTexture9* created = nullptr;
    const HRESULT result = D3DXCreateCubeTextureFromFileInMemory(Device(), image.data(),
                                                                 static_cast<UINT>(image.size()), &created);
    if (SUCCEEDED(result)) texture->SetTexture(created);
    return result;
}

// Reads the container at path and makes the texture's Direct3D texture from it; false when the file
// is damaged or its image cannot be decoded (the texture is then unchanged).
template<typename Texture>
bool CreateFromFile(const std::string& path, Texture* texture)
{
    std::vector<uint8_t> image;
    if (NETextureContainer::Read(path, &image) != NETextureContainer::Result::kOk) return false;
    if (image.size() > UINT_MAX) return false; // the loaders take 32-bit sizes
    return SUCCEEDED(Create(image, texture));
}

// Width, height, format and counted bytes from the top level of the texture's Direct3D texture.
void DescribeTopLevel(NE2DTexture* texture)
{
    D3DSURFACE_DESC desc = {};
    texture->texture->GetLevelDesc(0, &desc);
    texture->width = desc.Width;
    texture->height = desc.Height;
    texture->format = desc.Format;
    texture->byteSize = CountedBytes(desc.Format, desc.Width, desc.Height, 1);
}

void DescribeTopLevel(NE3DTexture* texture)
{
    D3DSURFACE_DESC desc = {};
    texture->texture->GetLevelDesc(0, &desc);
    texture->width = desc.Width;
    texture->height = desc.Height;
    texture->format = desc.Format;
    texture->byteSize = CountedBytes(desc.Format, desc.Width, desc.Height, kCubeFaces);
}

} // namespace

NETextureBank::~NETextureBank()
{
    DeleteAll();
}

void NETextureBank::Start(const std::string& textureFolder)
{
    m_textureFolder = textureFolder;
    NEDebugOutput::Write("NETextureBank::Start()");
}

void NETextureBank::Stop()
{
    DeleteAll();
    NEDebugOutput::Write("NETextureBank::Stop()");
}

// The list is left empty, so nothing can reach a deleted texture after the stop.
void NETextureBank::DeleteAll()
{
    for (NETexture*& texture : m_textures)
    {
        delete texture;
        texture = nullptr;
    }
    m_textures.count = 0;
    m_totalBytes = 0;
}

template<typename Texture>
Texture* NETextureBank::Load(const std::string& name, bool cube)
{
    const DWORD started = GetTickCount();
    std::string containerName;
    const bool named = NETextureContainer::ContainerName(name, &containerName);
    const std::string path = m_textureFolder + containerName;

    // A texture of the other kind under the same path is not this one.
    if (named)
        for (NETexture* loaded : m_textures)
            if (auto* texture = dynamic_cast<Texture*>(loaded); texture && texture->name == path)
            {
                texture->AddReference();
                return texture;
            }

    // An empty name has no last character to replace: no file is named by it.
    if (!named || !NEPlatformCanOpen(path))
    {
        if (cube)
            EngineFatalError(kQuitTextureMissing, true, "[TextureBank] Could not find texture: %s",
                             path.c_str());
        else
            NEDebugOutput::Write("[TextureBank][ERROR] Could not find texture [%s]", name.c_str());
        return nullptr;
    }

    auto* texture = new Texture();
    m_textures.Append(texture);
    if (!CreateFromFile(path, texture))
    {
        NEDebugOutput::Write("[TextureBank] Error loading [ %s ]", path.c_str());
        m_textures.RemoveAt(m_textures.Count() - 1);
        delete texture;
        return nullptr;
    }
    texture->reloadable = !cube;
    texture->name = path;
    DescribeTopLevel(texture);
    m_totalBytes += texture->byteSize;

    const DWORD elapsed = GetTickCount() - started;
    NEDebugOutput::Write(cube ? "[TextureBank] 3D Loaded [ %s ][ %ims / %.2fsec ]"
                              : "[TextureBank] Loaded [ %s ][ %ims / %.2fsec ]",
                         path.c_str(), static_cast<int>(elapsed), elapsed * kSecondsPerMillisecond);
    return texture;
}

NE2DTexture* NETextureBank::GetTexture(const std::string& name)
{
    return Load<NE2DTexture>(name, false);
}

NE3DTexture* NETextureBank::GetCubeTexture(const std::string& name)
{
    return Load<NE3DTexture>(name, true);
}

void NETextureBank::ReloadTexture(NETexture* texture)
{
    if (!texture) return;
    // Through the container reader, as the first load: the file is a container, not a plain image.
    bool reloaded = false;
    const uint32_t before = texture->byteSize;
    if (auto* plain = dynamic_cast<NE2DTexture*>(texture); plain && CreateFromFile(texture->name, plain))
    {
        DescribeTopLevel(plain);
        reloaded = true;
    }
    else if (auto* cube = dynamic_cast<NE3DTexture*>(texture); cube && CreateFromFile(texture->name, cube))
    {
        DescribeTopLevel(cube);
        reloaded = true;
    }
    if (!reloaded)
    {
        NEDebugOutput::Write("[Texture] Reload failed, try again.");
        return;
    }
    // Only a texture of the bank is counted in its total.
    if (m_textures.Find(texture) >= 0) m_totalBytes = m_totalBytes - before + texture->byteSize;
    NEDebugOutput::Write("[Texture] Reloaded texture [ %s ]", texture->name.c_str());
}

void NETextureBank::ReloadMarked()
{
    for (int i = 0; i < m_textures.Count(); ++i)
        if (m_textures[i]->reloadable) ReloadTexture(m_textures[i]);
}

bool NETextureBank::PurgeUnused()
{
    for (int i = 0; i < m_textures.Count(); ++i)
    {
        NETexture* texture = m_textures[i];
        if (texture->refCount != 0) continue;
        NEDebugOutput::Write("[TextureBank] Removed unused texture [ %s ]", texture->name.c_str());
        m_totalBytes -= texture->byteSize;
        delete texture;
        m_textures.RemoveAt(i);
        return true;
    }
    return false;
}

void NETextureBank::PurgeAllUnused()
{
    while (m_purgeEnabled && PurgeUnused())
    {
    }
}

const char* NETextureBank::FormatName(uint32_t format)
{
    switch (format)
    {
        case D3DFMT_R8G8B8:
            return "R8G8B8";
        case D3DFMT_A8R8G8B8:
            return "A8R8G8B8";
        case D3DFMT_X8R8G8B8:
            return "X8R8G8B8";
        case D3DFMT_DXT1:
            return "DXT1";
        case D3DFMT_DXT2:
            return "DXT2";
        case D3DFMT_DXT3:
            return "DXT3";
        case D3DFMT_DXT4:
            return "DXT4";
        case D3DFMT_DXT5:
            return "DXT5";
        default:
            return "";
    }
}

void NETextureBank::ListTextures() const
{
    NEDebugOutput::Write("[TextureBank] Loaded textures :");
    for (const NETexture* texture : m_textures)
        NEDebugOutput::Write("%s (%ix%i) (%s)", texture->name.c_str(), static_cast<int>(texture->width),
                             static_cast<int>(texture->height), FormatName(texture->format));
}

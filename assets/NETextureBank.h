// The bank of textures: each texture file is loaded once, shared by name with a reference count,
// counted in the bank's total of texture bytes, and removed by the frame's purge once nobody
// references it any more. Texture files are texture containers (NETextureContainer.h) read under the
// requested name with its last character replaced by "c".
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <cstdint>
#include <string>

class NETexture;
class NE2DTexture;
class NE3DTexture;

class NETextureBank : public NESingleton<NETextureBank>
{
public:
    // Keeps the folder textures are read from and logs the start.
    void Start(const std::string& textureFolder);
    // Deletes every texture and logs the stop; the list is left empty.
    void Stop();

    // The texture of that name, loaded on the first request; every later request adds a reference.
    // Null, with a log line, when the file is missing or cannot be decoded.
    NE2DTexture* GetTexture(const std::string& name);
    // The same for a cube texture; a missing file is the fatal error of quit code 3.
    NE3DTexture* GetCubeTexture(const std::string& name);
    // Makes the texture again from its file. A failure keeps the old texture, with a log line.
    void ReloadTexture(NETexture* texture);
    // ReloadTexture for every texture marked reloadable, in list order.
    void ReloadMarked();

    // Removes the first texture nobody references; false when there is none.
    bool PurgeUnused();
    // While purging is on, purges until nothing is left to remove.
    void PurgeAllUnused();
    // Logs every texture with its size and format.
    void ListTextures() const;

    const std::string& TextureFolder() const { return m_textureFolder; }
    uint32_t TotalBytes() const { return m_totalBytes; }
    int TextureCount() const { return m_textures.Count(); }
    NETexture* TextureAt(int i) const { return m_textures.Valid(i) ? m_textures[i] : nullptr; }
    bool PurgeEnabled() const { return m_purgeEnabled != 0; }
    void SetPurgeEnabled(bool enabled) { m_purgeEnabled = enabled ? 1 : 0; }

    // The name ListTextures gives a format: "A8R8G8B8", "DXT1"..., or "" for the others.
    static const char* FormatName(uint32_t format);

private:
    friend class NESingleton<NETextureBank>;
    NETextureBank() = default;
    ~NETextureBank();
    NETextureBank(const NETextureBank&) = delete;
    NETextureBank& operator=(const NETextureBank&) = delete;

    template<typename Texture>
    Texture* Load(const std::string& name, bool cube);
    void DeleteAll();

    NEArray<NETexture*> m_textures{1};
    std::string m_textureFolder;
    uint32_t m_totalBytes = 0;
    uint8_t m_purgeEnabled = 1;
};

// The bank of textures: each texture file is loaded once, shared by name with a reference count,
// counted in the bank's total of texture bytes, and removed by the frame's purge once nobody
// references it any more.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"

#include <cstdint>
#include <string>

class NETexture;

class NETextureBank : public NESingleton<NETextureBank>
{
public:
    // Keeps the folder textures are read from and logs the start.
    void Start(const std::string& textureFolder);
    // Deletes every texture and logs the stop.
    void Stop();

    // Removes the first texture nobody references; false when there is none.
    bool PurgeUnused();
    // While purging is on, purges until nothing is left to remove.
    void PurgeAllUnused();

    const std::string& TextureFolder() const { return m_textureFolder; }
    uint32_t TotalBytes() const { return m_totalBytes; }
    int TextureCount() const { return m_textures.Count(); }
    bool PurgeEnabled() const { return m_purgeEnabled != 0; }
    void SetPurgeEnabled(bool enabled) { m_purgeEnabled = enabled ? 1 : 0; }

private:
    friend class NESingleton<NETextureBank>;
    NETextureBank() = default;
    ~NETextureBank() = default;
    NETextureBank(const NETextureBank&) = delete;
    NETextureBank& operator=(const NETextureBank&) = delete;

    NEArray<NETexture*> m_textures{1};
    std::string m_textureFolder;
    uint32_t m_totalBytes = 0;
    uint8_t m_purgeEnabled = 1;
};

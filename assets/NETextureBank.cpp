#include "assets/NETextureBank.h"

#include "engine/NEDebugOutput.h"

void NETextureBank::Start(const std::string& textureFolder)
{
    m_textureFolder = textureFolder;
    NEDebugOutput::Write("NETextureBank::Start()");
}

void NETextureBank::Stop()
{
    // Deleting the loaded textures comes with the textures; the list is left empty so that
    // nothing can reach a deleted texture after the stop.
    m_textures.count = 0;
    m_totalBytes = 0;
    NEDebugOutput::Write("NETextureBank::Stop()");
}

bool NETextureBank::PurgeUnused()
{
    // Nothing is loaded until the textures come; removing unreferenced ones comes with them.
    return false;
}

void NETextureBank::PurgeAllUnused()
{
    while (m_purgeEnabled && PurgeUnused())
    {
    }
}

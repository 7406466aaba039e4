/*
 * Setting and destroying a texture both go through one helper, which releases the old pointer and
 * adopts the new one without AddRef.
 */
#include "assets/NETexture.h"

namespace
{

template<typename Texture>
void Replace(Texture*& slot, Texture* texture)
{
    // Releasing first could free the very texture being stored.
    if (slot == texture) return;
    if (slot) slot->Release();
    slot = texture;
}

} // namespace

NE2DTexture::~NE2DTexture()
{
    Replace<IDirect3DTexture9>(texture, nullptr);
}

void NE2DTexture::SetTexture(IDirect3DTexture9* newTexture)
{
    Replace(texture, newTexture);
}

NE3DTexture::~NE3DTexture()
{
    Replace<IDirect3DCubeTexture9>(texture, nullptr);
}

void NE3DTexture::SetTexture(IDirect3DCubeTexture9* newTexture)
{
    Replace(texture, newTexture);
}

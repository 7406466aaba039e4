#include "engine/script/NEScriptTexture.h"

#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/script/NEScriptArgs.h"

// The texture is asked of the bank, which counts a reference, and the reference goes back at once:
// a texture nobody else uses stays as unused as it was, and the bank's purge may remove it. A name
// the bank cannot load has the size 0 x 0.
int NETextureSize(lua_State* state)
{
    NETextureBank* bank = NETextureBank::Instance();
    NETexture* texture = bank ? bank->GetTexture(NEScriptArgs(state).String(1)) : nullptr;
    if (!texture) return NEScriptPush(state, 0, 0);
    texture->ReleaseReference();
    return NEScriptPush(state, static_cast<int>(texture->width), static_cast<int>(texture->height));
}

int NETextureReloadAdd(lua_State*)
{
    if (NETextureBank* bank = NETextureBank::Instance()) bank->ReloadMarked();
    return 0;
}

int NETextureReload(lua_State* state)
{
    NETextureBank* bank = NETextureBank::Instance();
    NETexture* texture = bank ? bank->GetTexture(NEScriptArgs(state).String(1)) : nullptr;
    if (!texture) return 0;
    if (texture->reloadable) bank->ReloadTexture(texture);
    texture->ReleaseReference();
    return 0;
}

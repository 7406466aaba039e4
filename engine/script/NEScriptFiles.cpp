#include "engine/script/NEScriptFiles.h"

#include "engine/NEFileManager.h"
#include "engine/script/NEScriptArgs.h"

#include <string>
#include <vector>

// True and the line count (0 for writing), or false alone.
int NEFileManagerOpen(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFileManager* files = NEFileManager::Instance();
    if (!files || !files->Open(args.String(1), args.Bool(2))) return NEScriptPush(state, false);
    return NEScriptPush(state, true, files->LineCount());
}

int NEFileManagerClose(lua_State*)
{
    if (NEFileManager* files = NEFileManager::Instance()) files->Close();
    return 0;
}

int NEFileManagerWrite(lua_State* state)
{
    if (NEFileManager* files = NEFileManager::Instance()) files->WriteLine(NEScriptArgs(state).String(1));
    return 0;
}

int NEFileManagerRead(lua_State* state)
{
    NEFileManager* files = NEFileManager::Instance();
    return NEScriptPush(state, files ? files->ReadLine(NEScriptArgs(state).Int(1)) : std::string());
}

int NEFileManagerDuplicate(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFileManager* files = NEFileManager::Instance();
    return NEScriptPush(state, files && files->Duplicate(args.String(1), args.String(2)));
}

// The names at keys 1, 2, 3 ... in the order found; an empty table when nothing matches.
int NEFileManagerListDirectory(lua_State* state)
{
    const std::vector<std::string> names = NEFileManager::ListDirectory(NEScriptArgs(state).String(1));
    return NEScriptPushList(state, static_cast<int>(names.size()),
                            [&](int i) { NEScriptPush(state, names[static_cast<size_t>(i)]); });
}

int NEFileManagerIsFolder(lua_State* state)
{
    return NEScriptPush(state, NEFileManager::IsFolder(NEScriptArgs(state).String(1)));
}

// Hours + minutes + seconds of the modification time in UTC, a stamp to compare for change; -1 for a
// path that does not exist.
int NEFileTime(lua_State* state)
{
    return NEScriptPush(state, NEFileManager::FileTime(NEScriptArgs(state).String(1)));
}

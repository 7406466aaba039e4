#include "engine/script/NEScriptServices.h"

#include "engine/CCrc32Static.h"
#include "engine/MD5.h"
#include "engine/NELeaderboard.h"
#include "engine/NEXmlCompiler.h"
#include "engine/script/NEScriptArgs.h"

#include <string>

// Arguments: path, host, port, body. The reply, an error text, or "" when nothing came back; the
// call blocks for at most the client's time limits.
int NGLeaderboardSend(lua_State* state)
{
    const NEScriptArgs args(state);
    return NEScriptPush(state,
                        NELeaderboardSend(args.String(1), args.String(2), args.Int(3), args.String(4)));
}

// The one script function that raises a script error for a bad argument (one that is neither a
// text nor a number). Lua raises by a long jump, so nothing with a destructor may be alive at the
// check: the text stays in Lua's hands and the digest in a plain array.
int NGMD5Encrypt(lua_State* state)
{
    size_t length = 0;
    const char* text = luaL_checklstring(state, 1, &length);
    unsigned char digest[MD5::kDigestSize];
    MD5::Digest(text, length, digest);
    lua_pushlstring(state, reinterpret_cast<const char*>(digest), sizeof(digest));
    return 1;
}

// An unsigned number 0..4294967295; 0 (logged) for a file that cannot be read.
int NGCrc32(lua_State* state)
{
    return NEScriptPush(state, static_cast<double>(NEFileCrc32(NEScriptArgs(state).String(1))));
}

// Writes the compiled form next to the file; false when the source cannot be loaded (after the
// compiler's message box) or the output cannot be written.
int NGCompileXML(lua_State* state)
{
    const std::string path = NEScriptArgs(state).String(1);
    bool compiled = false;
    {
        const XmlCompiler compiler(path.c_str());
        compiled = !compiler.Failed();
    }
    return NEScriptPush(state, compiled);
}

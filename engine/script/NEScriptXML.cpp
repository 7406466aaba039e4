#include "engine/script/NEScriptXML.h"

#include "engine/NEXMLDocument.h"
#include "engine/script/NEScriptArgs.h"

#include <memory>
#include <string>

namespace
{

// Scripts run on the main thread only; opening a document replaces the one open before.
std::unique_ptr<NEXMLDocument> g_document;

// The source row or column of the element at a cursor level (TinyXML counts both from 1); 0 for a
// compiled document, which keeps no source places, and for a level outside the cursor.
template<typename Place>
int PushPlace(lua_State* state, Place place)
{
    const TiXmlElement* element = g_document ? g_document->TextElement(NEScriptArgs(state).Int(1)) : nullptr;
    return NEScriptPush(state, element ? place(*element) : 0);
}

} // namespace

void NEScriptXMLClose()
{
    g_document.reset();
}

// A failed open has logged why; a file that is there but cannot be parsed has also posted the quit.
int NEXMLOpen(lua_State* state)
{
    const std::string path = NEScriptArgs(state).String(1);
    g_document = std::make_unique<NEXMLDocument>();
    if (!g_document->Open(path.c_str())) g_document.reset();
    return NEScriptPush(state, g_document != nullptr);
}

int NEXMLClose(lua_State*)
{
    NEScriptXMLClose();
    return 0;
}

int NEXMLName(lua_State* state)
{
    return NEScriptPush(state, g_document ? g_document->GetName() : std::string());
}

int NEXMLMarker(lua_State* state)
{
    return NEScriptPush(state, g_document ? g_document->Marker() : 0);
}

int NEXMLChild(lua_State* state)
{
    const NEScriptArgs args(state);
    const std::string name = args.String(1);
    return NEScriptPush(state, g_document && g_document->NextChild(name.c_str(), args.Int(2)));
}

int NEXMLHas(lua_State* state)
{
    const std::string name = NEScriptArgs(state).String(1);
    return NEScriptPush(state, g_document && g_document->HasAttribute(name.c_str()));
}

int NEXMLAttrib(lua_State* state)
{
    const std::string name = NEScriptArgs(state).String(1);
    return NEScriptPush(state, g_document ? g_document->GetAttribute(name.c_str()) : std::string());
}

int NEXMLNumChild(lua_State* state)
{
    const NEScriptArgs args(state);
    const std::string name = args.String(1);
    return NEScriptPush(state, g_document ? g_document->CountChildren(name.c_str(), args.Int(2)) : 0);
}

int NEXMLRow(lua_State* state)
{
    return PushPlace(state, [](const TiXmlElement& element) { return element.Row(); });
}

int NEXMLColumn(lua_State* state)
{
    return PushPlace(state, [](const TiXmlElement& element) { return element.Column(); });
}

int NEXMLText(lua_State* state)
{
    return NEScriptPush(state, g_document ? g_document->GetText() : std::string());
}

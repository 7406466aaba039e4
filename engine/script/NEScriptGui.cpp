/*
 * Lets scripts create, change and delete elements of the 2D overlay by number. A script gets an id
 * from the add function and passes it as argument 1 to the others, so the values to set start at
 * argument 2. Most setters are small lambdas run by one of two helpers, which look the element up
 * afresh at each call and keep no pointer between calls. Font changes and deletion go through the
 * manager, by id.
 */
#include "engine/script/NEScriptGui.h"

#include "engine/script/NEScriptArgs.h"
#include "render/NEGuiManager.h"

#include <cstdint>

namespace
{

// The element the first argument names, or null.
NEGuiElement* ElementArgument(const NEScriptArgs& args)
{
    // A missing manager and an unknown id both give null, so callers need one test for the two
    // cases.
    NEGuiManager* gui = NEGuiManager::Instance();
    return gui ? gui->GetElement(args.Int(1)) : nullptr;
}

// Calls the setter on the element the first argument names; nothing for any other id.
template<typename Set>
int WithElement(lua_State* state, Set set)
{
    // The setter runs before this function returns, so its references to the element and the
    // arguments need only last for this call.
    const NEScriptArgs args(state);
    if (NEGuiElement* element = ElementArgument(args)) set(*element, args);
    return 0;
}

// The same for setters that hand back the text width, which is the function's one result.
template<typename Set>
int WithElementWidth(lua_State* state, Set set)
{
    const NEScriptArgs args(state);
    NEGuiElement* element = ElementArgument(args);
    // An unknown id returns no value at all, which a script can tell apart from a width of 0.
    return element ? NEScriptPush(state, set(*element, args)) : 0;
}

} // namespace

int NEGuiAdd(lua_State* state)
{
    NEGuiManager* gui = NEGuiManager::Instance();
    return gui ? NEScriptPush(state, gui->AddElement(NEScriptArgs(state).String(1))) : 0;
}

int NEGuiSetVisible(lua_State* state)
{
    return WithElement(state,
                       [](NEGuiElement& e, const NEScriptArgs& a) { e.SetVisible(a.Bool(2) ? 1 : 0); });
}

int NEGuiSetPosition(lua_State* state)
{
    return WithElement(state,
                       [](NEGuiElement& e, const NEScriptArgs& a) { e.SetPosition(a.Float(2), a.Float(3)); });
}

int NEGuiSetDepth(lua_State* state)
{
    return WithElement(state, [](NEGuiElement& e, const NEScriptArgs& a) { e.SetDepth(a.Float(2)); });
}

int NEGuiSetSize(lua_State* state)
{
    return WithElement(state,
                       [](NEGuiElement& e, const NEScriptArgs& a) { e.SetSize(a.Float(2), a.Float(3)); });
}

int NEGuiSetUV(lua_State* state)
{
    return WithElement(state, [](NEGuiElement& e, const NEScriptArgs& a)
                       { e.SetUV(a.Float(2), a.Float(3), a.Float(4), a.Float(5)); });
}

int NEGuiSetAlpha(lua_State* state)
{
    return WithElement(state, [](NEGuiElement& e, const NEScriptArgs& a)
                       { e.SetAlpha(a.Float(2), a.Float(3), a.Float(4), a.Float(5)); });
}

int NEGuiDelete(lua_State* state)
{
    if (NEGuiManager* gui = NEGuiManager::Instance()) gui->RemoveElement(NEScriptArgs(state).Int(1));
    return 0;
}

// Twelve components, red, green and blue for each corner; only their low bytes count.
int NEGuiSetColor(lua_State* state)
{
    return WithElement(state,
                       [](NEGuiElement& e, const NEScriptArgs& a)
                       {
                           // Argument 2 + i fills byte i, so arguments 2 to 13 are used. Green of
                           // the second corner is byte 4, read from argument 6. The cast wraps
                           // instead of clamping: 256 becomes 0, 300 becomes 44 and -1 becomes
                           // 255.
                           uint8_t rgb[12];
                           for (int i = 0; i < 12; ++i) rgb[i] = static_cast<uint8_t>(a.Int(2 + i));
                           e.SetColor(rgb);
                       });
}

int NEGuiSetRotation(lua_State* state)
{
    return WithElement(state, [](NEGuiElement& e, const NEScriptArgs& a) { e.SetRotation(a.Float(2)); });
}

int NEGuiSetPivot(lua_State* state)
{
    return WithElement(state,
                       [](NEGuiElement& e, const NEScriptArgs& a) { e.SetPivot(a.Float(2), a.Float(3)); });
}

// The font's size; 0 when the name is empty (the font is taken away) or names no loadable font.
int NEGuiSetFont(lua_State* state)
{
    const NEScriptArgs args(state);
    NEGuiManager* gui = NEGuiManager::Instance();
    const int id = args.Int(1);
    // Tested first so that an unknown id yields no result, while a font that fails to load still
    // yields the number 0.
    if (!gui || !gui->GetElement(id)) return 0;
    return NEScriptPush(state, gui->SetElementFont(id, args.String(2)));
}

int NEGuiSetText(lua_State* state)
{
    return WithElementWidth(state,
                            [](NEGuiElement& e, const NEScriptArgs& a) { return e.SetText(a.String(2)); });
}

int NEGuiSetTextSpacing(lua_State* state)
{
    return WithElementWidth(state, [](NEGuiElement& e, const NEScriptArgs& a)
                            { return e.SetTextSpacing(a.Float(2)); });
}

int NEGuiSetTextScale(lua_State* state)
{
    return WithElementWidth(state, [](NEGuiElement& e, const NEScriptArgs& a)
                            { return e.SetTextScale(a.Float(2)); });
}

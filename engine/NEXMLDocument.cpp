#include "engine/NEXMLDocument.h"

#include "engine/NEDebugOutput.h"
#include "engine/NETinyXml.h"
#include "platform/NEWin32.h"

#include <cstdlib>
#include <cstring>

namespace
{

// One step of an iteration over a parent's children, the same in both modes. `first` finds the
// parent element's first child of the name, `next` the child after a given one; both answer
// false when there is none.
template<typename Cursor, typename First, typename Next>
bool StepIteration(NEArray<Cursor>& stack, int parent, First first, Next next)
{
    if (!stack.Valid(parent)) return false;
    if (!stack[parent].entered)
    {
        stack.count = parent + 1; // nothing stands above an element that is not being iterated
        decltype(Cursor::element) child{};
        if (!first(stack[parent].element, &child)) return false;
        stack[parent].entered = 1;
        stack.Append(Cursor{child, 0});
        return true;
    }
    // The child visited last is the entry above the parent. Entries above that one belong to a
    // nested iteration the caller left unfinished: they are dropped so that this one goes on.
    if (stack.count < parent + 2)
    {
        stack[parent].entered = 0;
        return false;
    }
    stack.count = parent + 2;
    Cursor& child = stack[parent + 1];
    child.entered = 0;
    if (next(child.element, &child.element)) return true;
    stack.count = parent + 1;
    stack[parent].entered = 0;
    return false;
}

// atof of the text from `begin` up to `end`, a blank or the text's end, without copying it.
float PieceFloat(const char* begin, const char* end)
{
    char* stop = nullptr;
    double value = std::strtod(begin, &stop);
    // strtod skips leading white space; when it went past the blank the piece held only white
    // space, which reads as 0.
    return stop > end ? 0.0f : static_cast<float>(value);
}

const char* PieceEnd(const char* text)
{
    const char* blank = std::strchr(text, ' ');
    return blank ? blank : text + std::strlen(text);
}

} // namespace

NEXMLDocument::NEXMLDocument() = default;

NEXMLDocument::~NEXMLDocument() = default;

void NEXMLDocument::Reset()
{
    Clear();
    ClearError();
    m_textStack.Free();
    m_compiledStack.Free();
    m_compiled.Free();
    m_rootName.clear();
}

bool NEXMLDocument::Open(const char* fileName)
{
    Reset();
    const char* name = fileName ? fileName : "";

    std::string compiledName = CompiledXmlName(name);
    if (!compiledName.empty() && m_compiled.Load(compiledName.c_str()))
    {
        m_compiledStack.Append(CompiledCursor{0, 0});
        m_rootName = m_compiled.ElementName(0);
        return true;
    }

    NEXmlTextLoad load = NELoadXmlText(*this, name);
    if (load != NEXmlTextLoad::kLoaded)
    {
        NEDebugOutput::Write("[XML ERROR][%s][%i:%i] %s", name, ErrorRow(), ErrorCol(), ErrorDesc());
        // A file that is not there is the caller's to handle (an optional file, a script's probe);
        // only a file that is there and broken ends the program.
        if (load == NEXmlTextLoad::kMalformed) PostQuitMessage(kQuitXmlParse);
        return false;
    }
    TiXmlElement* root = RootElement();
    m_textStack.Append(TextCursor{root, 0});
    m_rootName = root->Value();
    return true;
}

bool NEXMLDocument::NextChild(const char* name, int parent)
{
    if (!name) return false;
    if (IsCompiled())
    {
        return StepIteration(
            m_compiledStack, parent,
            [&](int element, int* child) { return (*child = m_compiled.FirstChild(element, name)) >= 0; },
            [&](int element, int* sibling)
            { return (*sibling = m_compiled.NextSibling(element, name)) >= 0; });
    }
    return StepIteration(
        m_textStack, parent,
        [&](TiXmlElement* element, TiXmlElement** child)
        { return (*child = element->FirstChildElement(name)) != nullptr; },
        [&](TiXmlElement* element, TiXmlElement** sibling)
        { return (*sibling = element->NextSiblingElement(name)) != nullptr; });
}

int NEXMLDocument::CountChildren(const char* name, int parent) const
{
    if (!name) return 0;
    if (IsCompiled())
        return m_compiledStack.Valid(parent) ? m_compiled.CountChildren(m_compiledStack[parent].element, name)
                                             : 0;
    if (!m_textStack.Valid(parent)) return 0;
    int count = 0;
    for (const TiXmlElement* child = m_textStack[parent].element->FirstChildElement(name); child;
         child = child->NextSiblingElement(name))
        ++count;
    return count;
}

int NEXMLDocument::Marker() const
{
    return (IsCompiled() ? m_compiledStack.count : m_textStack.count) - 1;
}

const TiXmlElement* NEXMLDocument::TextElement(int position) const
{
    return !IsCompiled() && m_textStack.Valid(position) ? m_textStack[position].element : nullptr;
}

const char* NEXMLDocument::AttributeText(const char* name) const
{
    if (!name) return nullptr;
    if (IsCompiled())
    {
        const std::string* value = m_compiledStack.count > 0
                                       ? m_compiled.FindAttribute(m_compiledStack[Marker()].element, name)
                                       : nullptr;
        return value ? value->c_str() : nullptr;
    }
    const TiXmlElement* element = TextElement(Marker());
    return element ? element->Attribute(name) : nullptr;
}

bool NEXMLDocument::HasAttribute(const char* name) const
{
    return AttributeText(name) != nullptr;
}

std::string NEXMLDocument::GetAttribute(const char* name) const
{
    const char* value = AttributeText(name);
    return value ? value : std::string();
}

bool NEXMLDocument::GetAttributeBool(const char* name) const
{
    const char* value = AttributeText(name);
    return value && std::strcmp(value, "true") == 0;
}

int NEXMLDocument::GetAttributeInt(const char* name) const
{
    const char* value = AttributeText(name);
    return value ? std::atoi(value) : 0;
}

float NEXMLDocument::GetAttributeFloat(const char* name) const
{
    const char* value = AttributeText(name);
    return value ? static_cast<float>(std::atof(value)) : 0.0f;
}

template<size_t N>
std::array<float, N> NEXMLDocument::GetAttributeFloats(const char* name) const
{
    const char* text = AttributeText(name);
    if (!text) text = "";
    std::array<float, N> values{};
    values[0] = PieceFloat(text, PieceEnd(text));
    // Where a blank is missing the rest stays as it is, so later components repeat it.
    const char* blank = std::strchr(text, ' ');
    const char* rest = blank ? blank + 1 : text;
    for (size_t i = 1; i + 1 < N; ++i)
    {
        const char* end = PieceEnd(rest);
        values[i] = PieceFloat(rest, end);
        if (*end == ' ') rest = end + 1;
    }
    values[N - 1] = static_cast<float>(std::atof(rest));
    return values;
}

std::array<float, 2> NEXMLDocument::GetAttributeFloat2(const char* name) const
{
    return GetAttributeFloats<2>(name);
}
std::array<float, 3> NEXMLDocument::GetAttributeFloat3(const char* name) const
{
    return GetAttributeFloats<3>(name);
}
std::array<float, 4> NEXMLDocument::GetAttributeFloat4(const char* name) const
{
    return GetAttributeFloats<4>(name);
}

std::string NEXMLDocument::GetText() const
{
    const TiXmlElement* element = TextElement(Marker());
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : std::string();
}

std::string NEXMLDocument::GetName() const
{
    if (IsCompiled())
        return m_compiledStack.count > 0 ? m_compiled.ElementName(m_compiledStack[Marker()].element) : "";
    const TiXmlElement* element = TextElement(Marker());
    return element ? element->Value() : std::string();
}

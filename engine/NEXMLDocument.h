// The engine's one way of reading XML. A file is read in its compiled form when one exists next to
// it (see NECompiledXml.h), otherwise as text through TinyXML; both modes offer the same cursor:
// iterate over the children of a name, read the current element's attributes and text.
//
// The cursor is a stack. Its top entry is the current element. An entry whose iteration over
// children has begun is "entered", and the child being visited is the entry above it. Callers name
// the parent of an iteration by its position in the stack: 0 for the root, Marker() for the
// current element.
#pragma once

#include "engine/NEArray.h"
#include "engine/NECompiledXml.h"

#include <array>
#include <string>
#include <tinyxml.h>

class NEXMLDocument : public TiXmlDocument
{
public:
    struct TextCursor
    {
        TiXmlElement* element = nullptr;
        int entered = 0;
    };

    struct CompiledCursor
    {
        int element = 0;
        int entered = 0;
    };

    NEXMLDocument();
    ~NEXMLDocument() override;
    NEXMLDocument(const NEXMLDocument&) = delete;
    NEXMLDocument& operator=(const NEXMLDocument&) = delete;

    // Tries the compiled form first, then the text. A text that cannot be parsed logs
    // "[XML ERROR][file][row:column] description" and posts the quit with kQuitXmlParse; a file
    // that cannot be opened logs the same line and posts nothing. False in both cases.
    bool Open(const char* fileName);

    // The first call for a parent enters its first child of that name, later calls move to the next
    // child of that name. When none is left the child entry is taken off and the parent is ready for
    // a new iteration. False also for a position outside the stack.
    bool NextChild(const char* name, int parent);

    // The number of the parent's children of that name; the cursor is left as it is, so counting
    // inside an iteration does not disturb it.
    int CountChildren(const char* name, int parent) const;

    bool HasAttribute(const char* name) const;
    std::string GetAttribute(const char* name) const; // empty when absent
    bool GetAttributeBool(const char* name) const;    // exactly "true"
    int GetAttributeInt(const char* name) const;      // atoi
    float GetAttributeFloat(const char* name) const;  // atof
    // Components separated by single blanks; missing components repeat the last part given
    // ("1 2" -> 1 2 2, "5" -> 5 5 5) and an empty part reads 0 ("1  2" -> 1 0 2).
    std::array<float, 2> GetAttributeFloat2(const char* name) const;
    std::array<float, 3> GetAttributeFloat3(const char* name) const;
    std::array<float, 4> GetAttributeFloat4(const char* name) const;

    // The current element's text; the compiled form keeps no text, so always empty there.
    std::string GetText() const;
    std::string GetName() const;

    bool IsCompiled() const { return m_compiled.IsLoaded(); }
    const std::string& GetRootName() const { return m_rootName; }
    // The position of the current element in the cursor stack (its depth minus 1); -1 before Open.
    int Marker() const;
    // The text element at a stack position, for its source row and column; null in compiled mode
    // or outside the stack.
    const TiXmlElement* TextElement(int position) const;

private:
    void Reset();
    const char* AttributeText(const char* name) const; // the current element's value, or null
    template<size_t N>
    std::array<float, N> GetAttributeFloats(const char* name) const;

    NEArray<TextCursor> m_textStack;
    CompiledXml m_compiled;
    NEArray<CompiledCursor> m_compiledStack;
    std::string m_rootName;
};

// The compiled XML form: elements, their names and attributes, with every text stored once in a
// string table and referred to by 16-bit indices, so that loading needs no text scanning.
//
// Layout (little-endian, nothing between fields):
//   'N' 'E' version(1)  S(u16)  S x [length(u16) bytes]  N(u16)  root element record
//   element record: name(u16) A(u16) A x [name(u16) value(u16)] K(u16) K x element record
// Elements are stored in pre-order; numbered in that order, the root is element 0.
#pragma once

#include "engine/NEArray.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

constexpr unsigned char kCompiledXmlMagic0 = 'N';
constexpr unsigned char kCompiledXmlMagic1 = 'E';
constexpr unsigned char kCompiledXmlVersion = 1;
// Every count, index and length of the format is an unsigned 16-bit field.
constexpr int kCompiledXmlLimit = 65535;

// The compiled name of an XML file: its name without the last character, followed by 'c'
// ("Mesh.xml" -> "Mesh.xmc", "data" -> "datc"). Empty for an empty name.
std::string CompiledXmlName(const std::string& fileName);

class CompiledXml
{
public:
    struct AttributePair
    {
        int name = 0;
        int value = 0;
    };

    struct Element
    {
        int name = 0;
        NEArray<AttributePair> attributes;
        NEArray<int> children;
        int iterationPosition = 0; // position in `children` of the child found last
        int parent = 0;            // the root is its own parent
    };

    CompiledXml() = default;
    ~CompiledXml() = default;
    CompiledXml(const CompiledXml&) = delete;
    CompiledXml& operator=(const CompiledXml&) = delete;

    // Loads a compiled file. A file that is missing, does not start with 'N','E', or whose counts,
    // lengths and indices do not fit its contents (truncated or damaged) is not in the compiled
    // format: the reader stays unloaded and false is returned.
    bool Load(const char* fileName);
    bool LoadFromMemory(const unsigned char* data, size_t size);
    void Free();

    bool IsLoaded() const { return m_loaded; }

    // The first string equal to the text, or -1.
    int FindString(const char* text) const;

    // Lookups by name. An element index outside the document answers like a missing element.
    int CountChildren(int element, const char* name) const;
    int FirstChild(int element, const char* name);
    int NextSibling(int element, const char* name);
    bool HasAttribute(int element, const char* name) const { return FindAttribute(element, name) != nullptr; }
    std::string GetAttribute(int element, const char* name) const;
    // The value of the element's first attribute of that name, or null; valid while the document is.
    const std::string* FindAttribute(int element, const char* name) const;

    int ElementCount() const { return m_elements.count; }
    const Element& GetElement(int element) const { return m_elements[element]; }
    int StringCount() const { return m_strings.count; }
    const std::string& GetString(int index) const { return m_strings[index]; }
    const std::string& ElementName(int element) const { return m_strings[m_elements[element].name]; }

private:
    // The string index under which elements or attributes carry this name, or -1. Only texts used
    // as names are indexed: lookups ask for names, and a name that is no element's or attribute's
    // name can match nothing, whatever values hold the same text.
    int NameIndex(const char* name) const;
    bool Fail(); // frees what a rejected load built; false
    int FindChild(int element, int nameIndex, int from) const;

    bool m_loaded = false;
    NEStringArray m_strings;
    NEArray<Element> m_elements;
    std::unordered_map<std::string_view, int> m_names; // views into m_strings, which never grows after a load
};

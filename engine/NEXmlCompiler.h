// Writes the compiled form of an XML file next to it (see NECompiledXml.h for the layout). The
// string table holds every attribute name and value (elements in pre-order, attributes in
// document order), then every element name, each text once.
#pragma once

#include "engine/NEArray.h"

#include <string>
#include <vector>

class TiXmlElement;

class XmlCompiler
{
public:
    // Compiles at once; Failed() tells how it went. Failures show a message box and write nothing.
    explicit XmlCompiler(const char* sourceFileName);
    ~XmlCompiler();
    XmlCompiler(const XmlCompiler&) = delete;
    XmlCompiler& operator=(const XmlCompiler&) = delete;

    bool Compile(const char* sourceFileName);
    bool Failed() const { return m_failed != 0; }

private:
    struct Node
    {
        std::string name;
        int nameIndex = 0;
        NEArray<int> attributes; // indices into m_attributes
        NEArray<int> children;   // indices into m_nodes
    };

    struct Attribute
    {
        std::string name;
        int nameIndex = 0;
        std::string value;
        int valueIndex = 0;
    };

    void Free();
    int CollectNodes(const TiXmlElement* element);
    void InternStrings();
    // Whether every count and length fits its 16-bit field; a document that does not is refused
    // rather than written with cut values.
    bool FitsTheFormat() const;
    bool WriteFile(const char* sourceFileName);
    void WriteNode(int node, std::vector<unsigned char>* out) const;

    std::string m_rootName;
    NEArray<Node> m_nodes;
    NEArray<Attribute> m_attributes;
    NEStringArray m_strings;
    int m_failed = 0;
};

/*
 * Turns an XML text file into its compact binary form. The TinyXML tree is flattened into lists of
 * nodes and attributes that refer to each other by index, then every text is replaced by its
 * number in a shared string table, and finally the bytes are built in memory and written in one
 * go. The steps must run in that order, because writing uses the string numbers and takes node 0
 * as the root.
 */
#include "engine/NEXmlCompiler.h"

#include "engine/NECompiledXml.h"
#include "engine/NETinyXml.h"
#include "platform/NEPath.h"
#include "platform/NEWin32.h"

#include <cstdio>
#include <unordered_map>

namespace
{

// Low byte first: 300, which is 0x012C, is stored as 2C 01. Higher bits are dropped, so values
// must have passed FitsTheFormat.
void PutU16(std::vector<unsigned char>* out, int value)
{
    out->push_back(static_cast<unsigned char>(value & 0xFF));
    out->push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

int CountAttributes(const TiXmlElement* element)
{
    int count = 0;
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next())
        ++count;
    return count;
}

int CountChildElements(const TiXmlElement* element)
{
    int count = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        ++count;
    return count;
}

// Elements and attributes of a whole tree, so that the lists are sized once.
void CountTree(const TiXmlElement* element, int* elements, int* attributes)
{
    // Counts the element itself before its descendants, adding to the totals, so the caller starts
    // both at 0.
    ++*elements;
    *attributes += CountAttributes(element);
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        CountTree(child, elements, attributes);
}

} // namespace

XmlCompiler::XmlCompiler(const char* sourceFileName)
{
    // The flag is set only here; a later call of Compile reports through its return value alone.
    if (!Compile(sourceFileName)) m_failed = 1;
}

XmlCompiler::~XmlCompiler()
{
    Free();
}

void XmlCompiler::Free()
{
    m_rootName.clear();
    m_nodes.Free();
    m_attributes.Free();
    m_strings.Free();
}

bool XmlCompiler::Compile(const char* sourceFileName)
{
    // Empties the lists first, so that indices start at 0 again when the object compiles another
    // file.
    Free();
    const char* source = sourceFileName ? sourceFileName : "";
    TiXmlDocument document;
    if (NELoadXmlText(document, source) != NEXmlTextLoad::kLoaded)
    {
        MessageBoxA(nullptr, document.ErrorDesc(), source, MB_OK);
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    m_rootName = root->Value();

    int elements = 0, attributes = 0;
    CountTree(root, &elements, &attributes);
    m_nodes.Grow(elements);
    m_attributes.Grow(attributes);
    // An upper bound: each attribute brings a name and a value, each element a name. Two elements
    // with three attributes in total need at most 8 entries, fewer when texts repeat.
    m_strings.Grow(2 * attributes + elements);

    CollectNodes(root);
    InternStrings();
    return WriteFile(source);
}

int XmlCompiler::CollectNodes(const TiXmlElement* element)
{
    Node node;
    node.name = element->Value();
    node.attributes.Grow(CountAttributes(element));
    node.children.Grow(CountChildElements(element));
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next())
    {
        Attribute record;
        record.name = attribute->Name();
        record.value = attribute->Value();
        // The attribute moves into the common list and the node keeps only its index there.
        node.attributes.Append(m_attributes.Append(std::move(record)));
    }
    // The node is appended before its children are visited, which gives the root index 0 and
    // numbers the elements in document order.
    int index = m_nodes.Append(std::move(node));
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        int childIndex = CollectNodes(child);
        m_nodes[index].children.Append(childIndex); // looked up again: the node list may have grown
    }
    return index;
}

void XmlCompiler::InternStrings()
{
    // Every text stands in the table once, so a hash lookup finds the same index as a search.
    std::unordered_map<std::string, int> known;
    // Returns the number of a text, adding it on first sight. An element a with x="1" and y="1"
    // gives x 0, "1" 1, y 2, reuses 1 for the second value, and gives a 3.
    auto intern = [&](const std::string& text)
    {
        auto found = known.find(text);
        if (found != known.end()) return found->second;
        int index = m_strings.Add(text);
        known.emplace(text, index);
        return index;
    };
    for (Attribute& attribute : m_attributes)
    {
        attribute.nameIndex = intern(attribute.name);
        attribute.valueIndex = intern(attribute.value);
    }
    for (Node& node : m_nodes) node.nameIndex = intern(node.name);
}

bool XmlCompiler::FitsTheFormat() const
{
    // String and node counts bound the string indices as well. The total number of attributes is
    // not tested because only the count per node is written.
    if (m_strings.count > kCompiledXmlLimit || m_nodes.count > kCompiledXmlLimit) return false;
    for (const std::string& text : m_strings)
        if (text.size() > static_cast<size_t>(kCompiledXmlLimit)) return false;
    for (const Node& node : m_nodes)
        if (node.attributes.count > kCompiledXmlLimit || node.children.count > kCompiledXmlLimit)
            return false;
    return true;
}

bool XmlCompiler::WriteFile(const char* sourceFileName)
{
    std::string output = CompiledXmlName(sourceFileName);
    // Tested before the output is opened, so a refusal leaves an existing compiled file as it was.
    if (!FitsTheFormat())
    {
        MessageBoxA(nullptr, "Too large for the compiled form: a count, index or length is above 65535",
                    sourceFileName, MB_OK);
        return false;
    }

    std::vector<unsigned char> bytes = {kCompiledXmlMagic0, kCompiledXmlMagic1, kCompiledXmlVersion};
    PutU16(&bytes, m_strings.count);
    for (const std::string& text : m_strings)
    {
        // The length goes in front of the characters and no terminator is written.
        PutU16(&bytes, static_cast<int>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    PutU16(&bytes, m_nodes.count);
    // Writing the root writes the whole tree, since each node writes its children in turn.
    WriteNode(0, &bytes);

    // A source whose name already ends in 'c' would be overwritten by its own compiled form.
    FILE* file = output.empty() || output == sourceFileName ? nullptr : NEPlatformFopen(output.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (file && std::fclose(file) != 0) written = false;
    if (!written)
    {
        // A partly written file would be taken for the document at the next load.
        if (file) std::remove(NEPlatformPath(output).c_str());
        MessageBoxA(nullptr, output.c_str(), "Error writing file", MB_OK);
        return false;
    }
    return true;
}

// Children follow their parent's record directly, depth first, so no node index is stored. Each
// field takes two bytes: a node with one attribute and no children takes 10, for its name,
// attribute count, name and value pair, and child count.
void XmlCompiler::WriteNode(int node, std::vector<unsigned char>* out) const
{
    const Node& record = m_nodes[node];
    PutU16(out, record.nameIndex);
    PutU16(out, record.attributes.count);
    for (int attribute : record.attributes)
    {
        PutU16(out, m_attributes[attribute].nameIndex);
        PutU16(out, m_attributes[attribute].valueIndex);
    }
    PutU16(out, record.children.count);
    for (int child : record.children) WriteNode(child, out);
}

/*
 * Loads a compiled XML document into a string table and a flat array of elements, and answers
 * lookups by name on it. Loading checks each count and index against the data before using it, and
 * a rejected load leaves the object empty. Elements refer to each other and to their texts by
 * index. A lookup turns the name into a string index once and then compares integers. FirstChild
 * and NextSibling work as a pair through a position stored in the parent element.
 */
#include "engine/NECompiledXml.h"

#include "platform/NEPath.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace
{

// The smallest element record: name, attribute count and child count.
constexpr size_t kMinElementBytes = 6;
constexpr size_t kAttributeBytes = 4;
// An empty string still takes its two-byte length field.
constexpr size_t kMinStringBytes = 2;

// Reads little-endian fields from a byte range; every read checks that the bytes are there.
class ByteReader
{
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader.
    ByteReader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    bool Byte(int* value)
    {
        if (m_pos >= m_size) return false;
        *value = m_data[m_pos++];
        return true;
    }

    bool U16(int* value)
    {
        // m_pos never passes m_size, so the subtraction cannot wrap. A failed read leaves the
        // position where it was.
        if (m_size - m_pos < 2) return false;
        *value = m_data[m_pos] | (m_data[m_pos + 1] << 8);
        m_pos += 2;
        return true;
    }

    bool Bytes(size_t count, const unsigned char** bytes)
    {
        if (m_size - m_pos < count) return false;
        *bytes = m_data + m_pos;
        m_pos += count;
        return true;
    }

    // Whether `count` items of at least `itemBytes` each can still be in the data.
    bool Fits(size_t count, size_t itemBytes) const { return count * itemBytes <= m_size - m_pos; }
    bool AtEnd() const { return m_pos == m_size; }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool ReadWholeFile(FILE* file, std::vector<unsigned char>* bytes)
{
    struct stat info;
    // Only a regular file has a size that can be relied on here; directories and pipes are
    // refused.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    bytes->resize(static_cast<size_t>(info.st_size));
    return std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
}

} // namespace

std::string CompiledXmlName(const std::string& fileName)
{
    if (fileName.empty()) return std::string();
    return fileName.substr(0, fileName.size() - 1) + "c";
}

bool CompiledXml::Load(const char* fileName)
{
    // Done before the file is opened, so a failed load does not leave the previous document in
    // place.
    Free();
    FILE* file = NEPlatformFopen(fileName, "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes;
    bool read = ReadWholeFile(file, &bytes);
    std::fclose(file);
    return read && LoadFromMemory(bytes.data(), bytes.size());
}

// Reads strings, then elements, then builds the name index, and sets m_loaded last. Texts are
// copied, so the caller may release the data afterwards. Up to the string count nothing has been
// stored and a plain false is enough; later failures go through Fail to drop the partial document.
bool CompiledXml::LoadFromMemory(const unsigned char* data, size_t size)
{
    Free();
    if (!data) return false;
    ByteReader in(data, size);

    int magic0 = 0, magic1 = 0, version = 0;
    if (!in.Byte(&magic0) || !in.Byte(&magic1) || magic0 != kCompiledXmlMagic0 ||
        magic1 != kCompiledXmlMagic1)
        return false;
    if (!in.Byte(&version)) return false; // any version is accepted

    int stringCount = 0;
    // Checking the count against the remaining bytes before Grow keeps a short file from causing a
    // large allocation.
    if (!in.U16(&stringCount) || !in.Fits(stringCount, kMinStringBytes)) return false;
    // Sized once: the name index keeps views into these strings.
    m_strings.Grow(stringCount);
    for (int i = 0; i < stringCount; ++i)
    {
        int length = 0;
        const unsigned char* bytes = nullptr;
        if (!in.U16(&length) || !in.Bytes(length, &bytes)) return Fail();
        const char* text = reinterpret_cast<const char*>(bytes);
        m_strings.Append(std::string(text, strnlen(text, length))); // a text ends at its first zero byte
    }

    int elementCount = 0;
    // A document needs at least its root element.
    if (!in.U16(&elementCount) || elementCount == 0 || !in.Fits(elementCount, kMinElementBytes))
        return Fail();
    m_elements.Grow(elementCount);
    std::vector<char> usedAsName(stringCount, 0);

    // Reads one element's name, attributes and child count; -1 when they do not fit.
    auto readElement = [&](int parent, int* childCount) -> int
    {
        // Grow has already constructed every slot, so raising count is enough to take one. The
        // storage does not move after that, which keeps the element reference valid. This check
        // stops the count at the announced total.
        if (m_elements.count >= elementCount) return -1;
        int index = m_elements.count++;
        Element& element = m_elements[index];
        element.parent = parent;
        int attributeCount = 0;
        if (!in.U16(&element.name) || element.name >= stringCount) return -1;
        if (!in.U16(&attributeCount) || !in.Fits(attributeCount, kAttributeBytes)) return -1;
        usedAsName[element.name] = 1;
        element.attributes.Grow(attributeCount);
        for (int i = 0; i < attributeCount; ++i)
        {
            AttributePair pair;
            if (!in.U16(&pair.name) || !in.U16(&pair.value)) return -1;
            if (pair.name >= stringCount || pair.value >= stringCount) return -1;
            usedAsName[pair.name] = 1;
            element.attributes.Append(pair);
        }
        if (!in.U16(childCount)) return -1;
        // The children must fit among the elements not yet read: with 3 announced and only the
        // root read, a child count of 3 exceeds the remaining 2 and is refused.
        if (*childCount > elementCount - m_elements.count || !in.Fits(*childCount, kMinElementBytes))
            return -1;
        // Only makes room; the loop below appends each child's index once that child has been
        // read.
        element.children.Grow(*childCount);
        return index;
    };

    // Pre-order without recursion: a crafted file nests 65535 levels deep in a few hundred kilobytes.
    struct Open
    {
        int element;
        // Children still to be read; above zero for each entry left on the stack.
        int childrenLeft;
    };
    std::vector<Open> open;
    int childCount = 0;
    if (readElement(0, &childCount) < 0) return Fail();
    if (childCount > 0) open.push_back({0, childCount});
    while (!open.empty())
    {
        int parent = open.back().element;
        // The parent leaves the stack before its last child is read, so a chain of single children
        // never needs more than one entry. For a root with children X and Z, where X holds Y, the
        // numbers are X = 1, Y = 2, Z = 3, and the root's list is 1, 3.
        if (--open.back().childrenLeft == 0) open.pop_back();
        int child = readElement(parent, &childCount);
        if (child < 0) return Fail();
        m_elements[parent].children.Append(child);
        if (childCount > 0) open.push_back({child, childCount});
    }
    // Refuses announced elements that no parent claimed, and bytes left over after the root's
    // record.
    if (m_elements.count != elementCount || !in.AtEnd()) return Fail();

    for (int i = 0; i < stringCount; ++i)
        if (usedAsName[i]) m_names.emplace(m_strings[i], i); // the first of equal texts stays
    m_loaded = true;
    return true;
}

bool CompiledXml::Fail()
{
    Free();
    return false;
}

void CompiledXml::Free()
{
    m_loaded = false;
    // Cleared before the strings, because its keys are views into them.
    m_names.clear();
    m_elements.Free();
    m_strings.Free();
}

// Searches the whole table in order, attribute values included, unlike NameIndex, which knows only
// texts used as names.
int CompiledXml::FindString(const char* text) const
{
    if (!text) return -1;
    for (int i = 0; i < m_strings.count; ++i)
        if (m_strings[i] == text) return i;
    return -1;
}

int CompiledXml::NameIndex(const char* name) const
{
    // A string_view cannot be built from a null pointer, so null is answered here.
    if (!name) return -1;
    auto found = m_names.find(name);
    return found == m_names.end() ? -1 : found->second;
}

// Returns a position in the child list, not an element index; callers translate it. The element
// must be valid. A start at or past the end gives -1.
int CompiledXml::FindChild(int element, int nameIndex, int from) const
{
    const NEArray<int>& children = m_elements[element].children;
    for (int position = from; position < children.count; ++position)
        if (m_elements[children[position]].name == nameIndex) return position;
    return -1;
}

// Leaves the stored position alone, so it can be called in the middle of a FirstChild and
// NextSibling loop.
int CompiledXml::CountChildren(int element, const char* name) const
{
    int nameIndex = NameIndex(name);
    if (!m_elements.Valid(element) || nameIndex < 0) return 0;
    int count = 0;
    for (int child : m_elements[element].children)
        if (m_elements[child].name == nameIndex) ++count;
    return count;
}

int CompiledXml::FirstChild(int element, const char* name)
{
    int nameIndex = NameIndex(name);
    if (!m_elements.Valid(element) || nameIndex < 0) return -1;
    int position = FindChild(element, nameIndex, 0);
    if (position < 0) return -1;
    // Each parent holds a single position, so two loops over the same parent disturb each other,
    // while nested loops over different parents do not.
    m_elements[element].iterationPosition = position;
    return m_elements[element].children[position];
}

int CompiledXml::NextSibling(int element, const char* name)
{
    int nameIndex = NameIndex(name);
    if (!m_elements.Valid(element) || nameIndex < 0) return -1;
    Element& parent = m_elements[m_elements[element].parent];
    // The search goes on from the parent's stored position, not from the place of the element
    // passed in. With children 1, 3, 4 named a, b, a, FirstChild stores position 0 and returns 1;
    // this call then starts at position 1, finds position 2 and returns 4. When nothing is found
    // the stored position stays as it was.
    int position = FindChild(m_elements[element].parent, nameIndex, parent.iterationPosition + 1);
    if (position < 0) return -1;
    parent.iterationPosition = position;
    return parent.children[position];
}

const std::string* CompiledXml::FindAttribute(int element, const char* name) const
{
    int nameIndex = NameIndex(name);
    if (!m_elements.Valid(element) || nameIndex < 0) return nullptr;
    for (const AttributePair& pair : m_elements[element].attributes)
        if (pair.name == nameIndex) return &m_strings[pair.value];
    return nullptr;
}

std::string CompiledXml::GetAttribute(int element, const char* name) const
{
    const std::string* value = FindAttribute(element, name);
    // A missing attribute and one with an empty value look the same here; HasAttribute or
    // FindAttribute tells them apart.
    return value ? *value : std::string();
}

/*
 * Compares the compiled XML format with the text it is made from, and feeds its reader damaged
 * input. Sources are written to a temporary folder and compiled, then read back through
 * CompiledXml directly or through the NEXMLDocument cursor, and both forms are printed in the same
 * notation so that they can be compared as strings. The damage tests change bytes in memory and
 * expect a load either to fail and leave the reader empty or to give a document whose lookups can
 * all be walked. The size limits are tried from both sides, and compiler failures are read from
 * the recorded message boxes.
 */
#include "engine/NECompiledXml.h"
#include "engine/NETinyXml.h"
#include "engine/NEXMLDocument.h"
#include "tests/engine/xml_test_fixture.h"
#include "tests/support/NEXmlSamples.h"

#include <set>
#include <sstream>

namespace
{

using Bytes = std::vector<unsigned char>;

// The document whose root a has x="1" and one child b with x="2".
const Bytes kGolden = {0x4E, 0x45, 0x01, 0x05, 0x00, 0x01, 0x00, 'x',  0x01, 0x00, '1',  0x01, 0x00, '2',
                       0x01, 0x00, 'a',  0x01, 0x00, 'b',  0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

// Loads from a copy of exactly the given size, so that any read past it is caught by the sanitizer.
bool LoadExact(CompiledXml& reader, const Bytes& bytes)
{
    // The truncation test also passes an empty vector, where data() may be null and the size is 0;
    // the reader has to reject that without reading.
    Bytes copy(bytes);
    return reader.LoadFromMemory(copy.data(), copy.size());
}

// Exercises every lookup of a loaded document.
void WalkEverything(CompiledXml& reader)
{
    // Each string of the table is tried as a name on each element, so names that do not fit are
    // looked up as well. The results are not compared: the point is that no lookup leaves the
    // document's data and that each sibling chain ends.
    for (int e = 0; e < reader.ElementCount(); ++e)
    {
        for (int s = 0; s < reader.StringCount(); ++s)
        {
            const char* name = reader.GetString(s).c_str();
            reader.CountChildren(e, name);
            reader.HasAttribute(e, name);
            reader.GetAttribute(e, name);
            // The body is empty because the stepping itself is the test. NextSibling has to end
            // the chain with a negative index, or the loop would not finish.
            for (int child = reader.FirstChild(e, name); child >= 0; child = reader.NextSibling(child, name))
            {
            }
        }
    }
}

// One line per element in pre-order: depth, name and attributes in order.
void DumpText(const TiXmlElement* element, int depth, std::ostringstream* out)
{
    *out << depth << ' ' << element->Value();
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        *out << " [" << a->Name() << "=" << a->Value() << "]";
    *out << '\n';
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        DumpText(child, depth + 1, out);
}

// Must print in exactly the notation of DumpText, since the two results are compared as strings.
// Elements are indices here, and attributes are pairs of indices into the string table.
void DumpCompiled(const CompiledXml& reader, int element, int depth, std::ostringstream* out)
{
    const CompiledXml::Element& record = reader.GetElement(element);
    *out << depth << ' ' << reader.ElementName(element);
    for (const auto& pair : record.attributes)
        *out << " [" << reader.GetString(pair.name) << "=" << reader.GetString(pair.value) << "]";
    *out << '\n';
    for (int child : record.children) DumpCompiled(reader, child, depth + 1, out);
}

// Walks a document through its cursor by the given element and attribute names: for each element,
// every name's children in turn, with their counts and the attributes each carries.
void DumpCursor(NEXMLDocument& doc, const std::set<std::string>& elements,
                const std::set<std::string>& attributes, std::ostringstream* out)
{
    *out << doc.GetName();
    for (const std::string& a : attributes)
        if (doc.HasAttribute(a.c_str())) *out << " [" << a << "=" << doc.GetAttribute(a.c_str()) << "]";
    *out << " {";
    // Taken before going down. The recursive call leaves the cursor on deeper elements, and
    // NextChild with this marker brings it back to this element's level and goes on to the next
    // child.
    int marker = doc.Marker();
    // The cursor searches by name, so children come out grouped by name and not in document order.
    // Both forms are walked with the same sorted sets, which keeps their outputs comparable.
    for (const std::string& name : elements)
    {
        // A name without children prints nothing but is still searched below, so a count of 0 and
        // a failing NextChild are checked against each other.
        int count = doc.CountChildren(name.c_str(), marker);
        if (count) *out << ' ' << name << '#' << count << ':';
        while (doc.NextChild(name.c_str(), marker)) DumpCursor(doc, elements, attributes, out);
    }
    *out << "}";
}

void CollectNames(const TiXmlElement* element, std::set<std::string>* elements,
                  std::set<std::string>* attributes)
{
    // The sets drop repeated names, so each name is walked once per element however often it
    // occurs.
    elements->insert(element->Value());
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) attributes->insert(a->Name());
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        CollectNames(child, elements, attributes);
}

class CompiledXmlTest : public XmlFolderTest
{
protected:
    // A file with many kinds of records, for the damage tests.
    Bytes SampleFile()
    {
        // Bound to the order of the shared samples: position 2 has to stay the settings document.
        // The last argument asks for the compiled form beside the text.
        WriteXml("sample.xml", NEXmlSampleDocuments()[2].text, true); // the settings sample
        return ReadBytes("sample.xmc");
    }
};

TEST_F(CompiledXmlTest, TheWorkedExampleComesOutByteForByte)
{
    // The declaration, the comment and the text inside a must leave no trace in the output; only
    // elements and attributes are kept.
    WriteXml("golden.xml", "<?xml version=\"1.0\"?>\n<!-- dropped -->\n<a x=\"1\">text<b x=\"2\"/></a>",
             true);
    EXPECT_EQ(ReadBytes("golden.xmc"), kGolden);

    CompiledXml reader;
    ASSERT_TRUE(reader.Load("golden.xmc"));
    EXPECT_EQ(reader.ElementCount(), 2);
    EXPECT_EQ(reader.ElementName(0), "a");
    EXPECT_EQ(reader.GetAttribute(0, "x"), "1");
    // Elements are numbered in document order with the root as 0, so its only child is 1.
    int b = reader.FirstChild(0, "b");
    ASSERT_EQ(b, 1);
    EXPECT_EQ(reader.GetAttribute(b, "x"), "2");
    EXPECT_EQ(reader.GetElement(b).parent, 0);
    EXPECT_EQ(reader.NextSibling(b, "b"), -1);
    // The second x adds no entry to the table, so "2" follows directly after "x" and "1" and gets
    // index 2. A text that is absent gives -1.
    EXPECT_EQ(reader.FindString("2"), 2);
    EXPECT_EQ(reader.FindString("c"), -1);
}

TEST_F(CompiledXmlTest, ARootAloneAndTheNamesOfTheOutput)
{
    WriteXml("Level.xml", "<root/>", true);
    EXPECT_EQ(ReadBytes("Level.xmc"),
              (Bytes{'N', 'E', 1, 1, 0, 4, 0, 'r', 'o', 'o', 't', 1, 0, 0, 0, 0, 0, 0, 0}));
    WriteXml("data", "<root/>", true);
    // The output name is the source name with its last character replaced by c, whatever the
    // extension: Level.xml gives Level.xmc and data gives datc. The two sources are equal, so the
    // outputs must be too.
    EXPECT_EQ(dir.Read("datc"), dir.Read("Level.xmc"));
    EXPECT_EQ(CompiledXmlName("Settings\\Settings.xml"), "Settings\\Settings.xmc");
    // An empty name has no last character to replace and stays empty.
    EXPECT_EQ(CompiledXmlName(""), "");
}

TEST_F(CompiledXmlTest, EveryTextStandsInTheTableOnce)
{
    // The same letters serve as element names, attribute names and values, so one table entry has
    // to stand for all three uses. The elements are a = 0, the two b = 1 and 2, and c = 3.
    WriteXml("shared.xml", "<a a=\"b\"><b b=\"a\"/><b a=\"a\"/><c/></a>", true);
    CompiledXml reader;
    ASSERT_TRUE(reader.Load("shared.xmc"));
    std::vector<std::string> table;
    for (int i = 0; i < reader.StringCount(); ++i) table.push_back(reader.GetString(i));
    EXPECT_EQ(table, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(reader.CountChildren(0, "b"), 2);
    EXPECT_TRUE(reader.HasAttribute(1, "b"));
    // "c" is in the table, as an element name, but is no attribute of element 1; finding the
    // string must not count as finding the attribute.
    EXPECT_FALSE(reader.HasAttribute(1, "c"));
    EXPECT_EQ(reader.GetAttribute(2, "a"), "a");
}

TEST_F(CompiledXmlTest, TextAndCompiledFormsReadTheSame)
{
    for (const NEXmlSample& sample : NEXmlSampleDocuments())
    {
        SCOPED_TRACE(sample.name);
        // The two forms go into separate folders. With a compiled file beside it, the text
        // document would be opened in its compiled form, and the comparison would be of one form
        // with itself.
        WriteXml("text/" + sample.name, sample.text);
        WriteXml("compiled/" + sample.name, sample.text, true);

        TiXmlDocument source;
        ASSERT_EQ(NELoadXmlText(source, ("text/" + sample.name).c_str()), NEXmlTextLoad::kLoaded);
        CompiledXml reader;
        ASSERT_TRUE(reader.Load(CompiledXmlName("compiled/" + sample.name).c_str()));
        std::ostringstream fromText, fromCompiled;
        DumpText(source.RootElement(), 0, &fromText);
        DumpCompiled(reader, 0, 0, &fromCompiled);
        EXPECT_EQ(fromCompiled.str(), fromText.str());

        std::set<std::string> elements, attributes;
        CollectNames(source.RootElement(), &elements, &attributes);
        // A name that no element has, so both forms must also agree on a missing attribute.
        attributes.insert("not-there");
        NEXMLDocument textDoc, compiledDoc;
        ASSERT_TRUE(textDoc.Open(("text/" + sample.name).c_str()));
        ASSERT_TRUE(compiledDoc.Open(("compiled/" + sample.name).c_str()));
        // Without these two checks the comparison below could pass with both documents in the same
        // form.
        ASSERT_FALSE(textDoc.IsCompiled());
        ASSERT_TRUE(compiledDoc.IsCompiled());
        std::ostringstream cursorText, cursorCompiled;
        DumpCursor(textDoc, elements, attributes, &cursorText);
        DumpCursor(compiledDoc, elements, attributes, &cursorCompiled);
        EXPECT_EQ(cursorCompiled.str(), cursorText.str());
    }
}

TEST_F(CompiledXmlTest, EveryTruncationIsRejected)
{
    Bytes whole = SampleFile();
    CompiledXml reader;
    ASSERT_TRUE(LoadExact(reader, whole));
    // Each proper prefix has to fail, the empty one included. The first pass follows a successful
    // load with the same reader, so it also shows that a failed load drops the document held
    // before.
    for (size_t size = 0; size < whole.size(); ++size)
    {
        EXPECT_FALSE(LoadExact(reader, Bytes(whole.begin(), whole.begin() + size))) << size;
        EXPECT_FALSE(reader.IsLoaded());
        EXPECT_EQ(reader.ElementCount(), 0);
    }
    // The data must end exactly with the last record; even a single zero byte behind it makes the
    // load fail.
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(LoadExact(reader, longer)) << "bytes after the root's last record";
}

TEST_F(CompiledXmlTest, DamagedFieldsAreRejected)
{
    // Offsets in the worked example: S at 3, strings from 5, N at 20, the root's name at 22, its
    // attribute count at 24, attribute name and value at 26 and 28, child count at 30; the child's
    // name at 32, attribute count at 34, attribute value at 38, child count at 40.
    struct Case
    {
        const char* what;
        size_t offset;
        int value; // written as 16 bits, low byte first
        bool loads;
    };
    // Each row overwrites two bytes, so a one-byte field has to repeat its neighbour: the version
    // row writes 7 and then 5, the string count that stands there already. The table has five
    // strings, so index 4 is the last that loads and 5 the first that fails. A string length of 2
    // takes a byte of the next length as text and shifts all that follows.
    const Case cases[] = {
        {"magic", 0, 'X' | ('E' << 8), false},
        {"version (any is accepted)", 2, 7 | (5 << 8), true},
        {"string count too large", 3, 6, false},
        {"string count too small", 3, 4, false},
        {"string length past the end", 5, 0xFFFF, false},
        {"string length shifting the rest", 5, 2, false},
        {"element count too small", 20, 1, false},
        {"element count too large", 20, 3, false},
        {"no elements", 20, 0, false},
        {"name index past the table", 22, 5, false},
        {"attribute count past the end", 24, 0xFFFF, false},
        {"attribute name past the table", 26, 0xFFFF, false},
        {"attribute value past the table", 28, 5, false},
        {"child count too large", 30, 2, false},
        {"child count too small", 30, 0, false},
        {"child name past the table", 32, 9, false},
        {"child attribute value past the table", 38, 5, false},
        {"child with a child", 40, 1, false},
        {"last index in the table", 38, 4, true},
    };
    CompiledXml reader;
    for (const auto& c : cases)
    {
        Bytes bytes = kGolden;
        // The low byte goes first, as in the format.
        bytes[c.offset] = static_cast<unsigned char>(c.value & 0xFF);
        bytes[c.offset + 1] = static_cast<unsigned char>(c.value >> 8);
        EXPECT_EQ(LoadExact(reader, bytes), c.loads) << c.what;
        // The one reader is used for all rows, so a rejected row after an accepted one must also
        // leave it unloaded.
        EXPECT_EQ(reader.IsLoaded(), c.loads) << c.what;
    }
}

TEST_F(CompiledXmlTest, AnyChangedByteIsLoadedSafelyOrRejected)
{
    Bytes whole = SampleFile();
    CompiledXml reader;
    int rejected = 0;
    for (size_t i = 0; i < whole.size(); ++i)
    {
        // Three damages for each byte: set to zero, set to all ones, or only its top bit flipped.
        // The value 0x7F is never written; it selects the flip.
        for (unsigned char value : {0x00, 0xFF, 0x7F})
        {
            Bytes bytes = whole;
            bytes[i] = static_cast<unsigned char>(value == 0x7F ? bytes[i] ^ 0x80 : value);
            // Both outcomes are right. A changed letter or version still gives a valid document,
            // and then every lookup has to stay inside it.
            if (LoadExact(reader, bytes))
                WalkEverything(reader);
            else
                ++rejected;
        }
    }
    // Guards against a reader that accepts everything, which would pass the loop above.
    EXPECT_GT(rejected, 0);
}

TEST_F(CompiledXmlTest, TextsEndAtAZeroByteAndDeepNestingLoads)
{
    // The stored length is 5, so the reader has to step over all five bytes to find the element
    // count, although the text it hands out ends at the zero after "ab".
    Bytes zero = {'N', 'E', 1, 1, 0, 5, 0, 'a', 'b', 0, 'c', 'd', 1, 0, 0, 0, 0, 0, 0, 0};
    CompiledXml reader;
    ASSERT_TRUE(LoadExact(reader, zero));
    EXPECT_EQ(reader.ElementName(0), "ab");

    // 65535 elements, each the only child of the one before: no recursion in the reader.
    Bytes chain = {'N', 'E', 1, 1, 0, 1, 0, 'a', 0xFF, 0xFF};
    for (int i = 0; i < kCompiledXmlLimit; ++i)
    {
        // Name index 0, no attributes, and one child for each element but the last, which has none
        // and ends the chain.
        Bytes record = {0, 0, 0, 0, static_cast<unsigned char>(i + 1 < kCompiledXmlLimit), 0};
        chain.insert(chain.end(), record.begin(), record.end());
    }
    ASSERT_TRUE(LoadExact(reader, chain));
    EXPECT_EQ(reader.ElementCount(), kCompiledXmlLimit);
    // In a chain the parent of each element is the one numbered just before it.
    EXPECT_EQ(reader.GetElement(kCompiledXmlLimit - 1).parent, kCompiledXmlLimit - 2);
    EXPECT_EQ(reader.FirstChild(kCompiledXmlLimit - 2, "a"), kCompiledXmlLimit - 1);
}

TEST_F(CompiledXmlTest, ValuesAboveTheFieldsAreRefusedAndNothingIsWritten)
{
    // Makes n children and a root, n + 1 elements in all, so kCompiledXmlLimit - 1 children reach
    // the limit exactly.
    auto children = [](int n)
    {
        std::string text = "<r>";
        for (int i = 0; i < n; ++i) text += "<c/>";
        return text + "</r>";
    };
    // 32768 elements with two values each give 65536 different texts, more than the table can
    // count, while the 32769 elements alone would fit. Only the number of strings can make this
    // case fail.
    std::string uniqueValues = "<r>";
    for (int i = 0; i < 32768; ++i)
        uniqueValues += "<e a=\"" + std::to_string(i) + "\" b=\"" + std::to_string(i + 32768) + "\"/>";
    uniqueValues += "</r>";

    struct Case
    {
        const char* what;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"longest text", "<r v=\"" + std::string(kCompiledXmlLimit, 'v') + "\"/>", true},
        {"text too long", "<r v=\"" + std::string(kCompiledXmlLimit + 1, 'v') + "\"/>", false},
        {"most elements", children(kCompiledXmlLimit - 1), true},
        {"too many elements", children(kCompiledXmlLimit), false},
        {"too many strings", uniqueValues, false},
    };
    for (const auto& c : cases)
    {
        // The boxes and the output of the row before are removed, so that the checks below see
        // only what this row produced.
        NEPlatformTest::ClearMessageBoxes();
        dir.Write("big.xml", c.text);
        std::remove("big.xmc");
        EXPECT_EQ(XmlCompiler("big.xml").Failed(), !c.fits) << c.what;
        EXPECT_EQ(NEPlatformFileExists("big.xmc"), c.fits) << c.what;
        EXPECT_EQ(NEPlatformTest::MessageBoxes().size(), c.fits ? 0u : 1u) << c.what;
        if (c.fits)
        {
            // What the compiler accepts at the limit, the reader has to accept too.
            CompiledXml reader;
            EXPECT_TRUE(reader.Load("big.xmc")) << c.what;
        }
    }
}

TEST_F(CompiledXmlTest, SourceAndOutputFailuresShowTheirBoxes)
{
    dir.Write("bad.xml", "<a><b></a>");
    EXPECT_TRUE(XmlCompiler("bad.xml").Failed());
    EXPECT_TRUE(XmlCompiler("missing.xml").Failed());
    // The folder takes the output's name, so the file cannot be opened for writing.
    dir.Write("locked.xmc/inside", ""); // a folder where the output would go
    dir.Write("locked.xml", "<a/>");
    EXPECT_TRUE(XmlCompiler("locked.xml").Failed());
    // The name already ends in c, so source and output would be the same file. The compiler must
    // refuse and leave the source as it was.
    dir.Write("source.xmc", "<a/>"); // would be its own output
    EXPECT_TRUE(XmlCompiler("source.xmc").Failed());
    EXPECT_EQ(dir.Read("source.xmc"), "<a/>");

    auto boxes = NEPlatformTest::MessageBoxes();
    // One box for each failed source, in the order of the calls; the indices below depend on that
    // order.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].caption, "bad.xml");
    EXPECT_EQ(boxes[0].text, "Error reading end tag.");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[1].caption, "missing.xml");
    EXPECT_EQ(boxes[1].text, "Failed to open file");
    EXPECT_EQ(boxes[2].caption, "Error writing file");
    EXPECT_EQ(boxes[2].text, "locked.xmc");
    EXPECT_EQ(boxes[3].caption, "Error writing file");
    EXPECT_FALSE(NEPlatformFileExists("bad.xmc"));
    EXPECT_FALSE(NEPlatformFileExists("missing.xmc"));
    EXPECT_EQ(Log(), "") << "the compiler reports through boxes only";
}

} // namespace

/*
 * Pins down how an XML document is opened, walked and read, in its text form and its compiled
 * form. Walking works on a stack of elements: position 0 is the root, a successful NextChild puts
 * the found child on top, and the attribute, name and text reads answer for the top. A NextChild
 * that finds no more children returns false and leaves its parent on top again, so a loop that
 * runs to its end restores the stack. The parameterised tests demand the same answers from both
 * forms except for text, and the remaining tests cover the choice between the forms, path lookup
 * and error reports.
 */
#include "engine/NEXMLDocument.h"
#include "tests/engine/xml_test_fixture.h"

#include <array>
#include <cstdio>
#include <vector>

namespace
{

// Every case runs on the text form and on the compiled form of the same file.
class XmlModeTest : public XmlFolderTest, public ::testing::WithParamInterface<bool>
{
protected:
    bool Compiled() const { return GetParam(); }

    void Open(const std::string& text)
    {
        // The text is written in both modes; the compiled mode adds the second file beside it.
        WriteXml("doc.xml", text, Compiled());
        ASSERT_TRUE(doc.Open("doc.xml"));
        // Without this check a compiled run that fell back to the text would pass while testing
        // the wrong form.
        ASSERT_EQ(doc.IsCompiled(), Compiled());
    }

    // The "i" attributes of the children of that name under the stack position.
    std::vector<std::string> Visit(const char* name, int parent)
    {
        // Must run until NextChild returns false, because that last call is what takes the child
        // off the stack.
        std::vector<std::string> seen;
        while (doc.NextChild(name, parent)) seen.push_back(doc.GetAttribute("i"));
        return seen;
    }

    NEXMLDocument doc;
};

INSTANTIATE_TEST_SUITE_P(Modes, XmlModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compiled" : "Text"; });

TEST_P(XmlModeTest, TypedReadsOfAttributes)
{
    Open("<v f3a=\"1 2 3\" f3b=\"1 2\" f3c=\"5\" f3d=\"1  2\" f3e=\"\" f2=\"3 4\" f2b=\"7\" f4=\"1 2 3\""
         " f4b=\"1 2 3 4 5\" b1=\"true\" b2=\"True\" b3=\"TRUE\" b4=\"1\" i1=\"42abc\" i2=\" -7\" i3=\"x9\""
         " f=\"2.5x\" e=\"\" w1=\"1 &#9; 2\" w2=\"  \" w3=\"&#9;5 6\"/>");

    struct Float3Case
    {
        const char* name;
        std::array<float, 3> expected;
    };
    // A single space separates the pieces, so two in a row enclose an empty piece that reads 0: "1
    // 2" gives 1, 0, 2. When pieces run out the last one is repeated, so "1 2" gives 1, 2, 2. The
    // character &#9; is a tab, which does not separate pieces.
    const Float3Case float3[] = {
        {"f3a", {1, 2, 3}},
        {"f3b", {1, 2, 2}},
        {"f3c", {5, 5, 5}},
        {"f3d", {1, 0, 2}},
        {"f3e", {0, 0, 0}},
        {"absent", {0, 0, 0}},
        // A piece of white space alone reads 0, as atof of that piece does.
        {"w1", {1, 0, 2}},
        {"w2", {0, 0, 0}},
        {"w3", {5, 6, 6}},
    };
    for (const auto& c : float3) EXPECT_EQ(doc.GetAttributeFloat3(c.name), c.expected) << c.name;
    EXPECT_EQ(doc.GetAttributeFloat2("f2"), (std::array<float, 2>{3, 4}));
    EXPECT_EQ(doc.GetAttributeFloat2("f2b"), (std::array<float, 2>{7, 7}));
    EXPECT_EQ(doc.GetAttributeFloat4("f4"), (std::array<float, 4>{1, 2, 3, 3}));
    // Pieces beyond the fourth are dropped.
    EXPECT_EQ(doc.GetAttributeFloat4("f4b"), (std::array<float, 4>{1, 2, 3, 4}));

    struct BoolCase
    {
        const char* name;
        bool expected;
    };
    // Only the exact lower-case word "true" reads as true; "1" does not.
    const BoolCase bools[] = {{"b1", true}, {"b2", false}, {"b3", false}, {"b4", false}, {"absent", false}};
    for (const auto& c : bools) EXPECT_EQ(doc.GetAttributeBool(c.name), c.expected) << c.name;

    // Integers skip leading blanks and stop at the first character that is no digit; with no
    // digits at all the result is 0.
    EXPECT_EQ(doc.GetAttributeInt("i1"), 42);
    EXPECT_EQ(doc.GetAttributeInt("i2"), -7);
    EXPECT_EQ(doc.GetAttributeInt("i3"), 0);
    EXPECT_EQ(doc.GetAttributeInt("absent"), 0);
    EXPECT_FLOAT_EQ(doc.GetAttributeFloat("f"), 2.5f);
    EXPECT_EQ(doc.GetAttributeFloat("absent"), 0.0f);

    // An attribute with an empty value still counts as present.
    EXPECT_TRUE(doc.HasAttribute("e"));
    EXPECT_EQ(doc.GetAttribute("e"), "");
    EXPECT_FALSE(doc.HasAttribute("absent"));
    EXPECT_FALSE(doc.HasAttribute("v")) << "an element name is no attribute";
    EXPECT_EQ(doc.GetAttribute("f3a"), "1 2 3");
}

TEST_P(XmlModeTest, IterationVisitsEveryChildOfTheName)
{
    Open("<p><a i=\"0\"/><a i=\"1\"/><b i=\"2\"/><a i=\"3\"/></p>");
    EXPECT_EQ(doc.GetRootName(), "p");
    EXPECT_EQ(doc.CountChildren("a", 0), 3);
    EXPECT_EQ(doc.CountChildren("b", 0), 1);
    EXPECT_EQ(doc.CountChildren("z", 0), 0);

    EXPECT_EQ(Visit("a", 0), (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_EQ(doc.Marker(), 0) << "the loop leaves the stack as it found it";
    EXPECT_EQ(Visit("b", 0), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Visit("a", 0), (std::vector<std::string>{"0", "1", "3"})) << "a new iteration starts over";
}

TEST_P(XmlModeTest, CountingInsideAnIterationLeavesItAlone)
{
    // The first child holds an "a" of its own, which must not enter the root's count: that stays
    // 3, not 4.
    Open("<p><a i=\"0\"><a/></a><a i=\"1\"/><b i=\"2\"/><a i=\"3\"/></p>");
    std::vector<std::string> seen;
    while (doc.NextChild("a", 0))
    {
        seen.push_back(doc.GetAttribute("i"));
        EXPECT_EQ(doc.CountChildren("a", 0), 3);
        EXPECT_EQ(doc.CountChildren("b", 0), 1);
        // Marker is the position of the current child, so this counts the grandchildren: one under
        // the first "a", none under the others.
        EXPECT_EQ(doc.CountChildren("a", doc.Marker()), seen.size() == 1 ? 1 : 0);
        EXPECT_EQ(doc.Marker(), 1);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_EQ(doc.Marker(), 0);
}

TEST_P(XmlModeTest, AnIterationThatFindsNothingLeavesTheParentReady)
{
    Open("<p><a i=\"0\"/></p>");
    EXPECT_FALSE(doc.NextChild("none", 0));
    EXPECT_EQ(doc.Marker(), 0);
    // The parent is on top again, so reads answer for it after a search without a match.
    EXPECT_EQ(doc.GetName(), "p");
    EXPECT_EQ(Visit("a", 0), (std::vector<std::string>{"0"}));
}

TEST_P(XmlModeTest, NestedIterationsByMarker)
{
    Open("<mesh><material i=\"m0\"><param i=\"p0\"/><texture i=\"t0\"/><param i=\"p1\"/></material>"
         "<other/><material i=\"m1\"/><material i=\"m2\"><param i=\"p2\"/></material></mesh>");
    std::vector<std::string> seen;
    while (doc.NextChild("material", 0))
    {
        seen.push_back(doc.GetAttribute("i"));
        // Kept in a variable because the inner loops push children of their own and so change
        // Marker while they run.
        int material = doc.Marker();
        // All the params are visited before the textures, so p1 comes ahead of t0 although the
        // file has them the other way round.
        for (const std::string& p : Visit("param", material)) seen.push_back(p);
        for (const std::string& t : Visit("texture", material)) seen.push_back(t);
        EXPECT_EQ(doc.GetName(), "material");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"m0", "p0", "p1", "t0", "m1", "m2", "p2"}));
}

TEST_P(XmlModeTest, LeavingANestedIterationEarlyDoesNotStopTheOuterOne)
{
    Open("<mesh><material i=\"m0\"><param i=\"p0\"/><param i=\"p1\"/></material>"
         "<material i=\"m1\"><param i=\"p2\"/></material></mesh>");
    std::vector<std::string> seen;
    while (doc.NextChild("material", 0))
    {
        seen.push_back(doc.GetAttribute("i"));
        // The param stays on the stack when the inner search is left here. The next call for
        // position 0 must drop it and still carry on after the current material, not start again
        // at the first.
        if (doc.NextChild("param", doc.Marker())) seen.push_back(doc.GetAttribute("i")); // first only
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"m0", "p0", "m1", "p2"}));
    EXPECT_EQ(doc.Marker(), 0);
}

TEST_P(XmlModeTest, PositionsOutsideTheStackFindNothing)
{
    Open("<p><a i=\"0\"/></p>");
    // Just the root is on the stack, so 0 is the one valid position; 1 is already past the top.
    EXPECT_FALSE(doc.NextChild("a", 1));
    EXPECT_FALSE(doc.NextChild("a", -1));
    EXPECT_FALSE(doc.NextChild(nullptr, 0));
    EXPECT_EQ(doc.CountChildren("a", 5), 0);
    EXPECT_EQ(doc.CountChildren("a", -1), 0);
    EXPECT_EQ(doc.Marker(), 0);
    // The refused calls must not have disturbed the root's iteration either.
    EXPECT_EQ(Visit("a", 0), (std::vector<std::string>{"0"}));
}

TEST_P(XmlModeTest, TextSurvivesOnlyInTheTextForm)
{
    Open("<doc><title i=\"t\">Hello</title><p>one<b>two</b></p><empty/></doc>");
    ASSERT_TRUE(doc.NextChild("title", 0));
    EXPECT_EQ(doc.GetText(), Compiled() ? "" : "Hello");
    EXPECT_EQ(doc.GetAttribute("i"), "t");
    // This failing call ends the title iteration and puts the root back on top before the next
    // name is searched.
    ASSERT_FALSE(doc.NextChild("title", 0));
    ASSERT_TRUE(doc.NextChild("p", 0));
    // The text is what precedes the first child element; the "two" inside the nested element is
    // not added.
    EXPECT_EQ(doc.GetText(), Compiled() ? "" : "one");
    ASSERT_FALSE(doc.NextChild("p", 0));
    ASSERT_TRUE(doc.NextChild("empty", 0));
    EXPECT_EQ(doc.GetText(), "");
    // Position 1 is the "empty" element just found; the compiled form has no text element to hand
    // out.
    EXPECT_EQ(doc.TextElement(1) != nullptr, !Compiled());
}

TEST_F(XmlFolderTest, AnEmptyDocumentAnswersNothing)
{
    NEXMLDocument doc;
    // A marker of -1 means an empty stack, so not even position 0 exists.
    EXPECT_EQ(doc.Marker(), -1);
    EXPECT_FALSE(doc.NextChild("a", 0));
    EXPECT_EQ(doc.CountChildren("a", 0), 0);
    EXPECT_FALSE(doc.HasAttribute("a"));
    EXPECT_EQ(doc.GetAttribute("a"), "");
    EXPECT_EQ(doc.GetText(), "");
    EXPECT_EQ(doc.GetName(), "");
}

TEST_F(XmlFolderTest, TheCompiledFormIsReadEvenWhenTheTextIsNewer)
{
    WriteXml("doc.xml", "<settings><var width=\"800\"/></settings>", true);
    // The end tag is missing, so parsing this text would log an error and post a quit; the empty
    // log and the -100 below show that it was not touched.
    dir.Write("doc.xml", "<settings><var width=\"1024\"/>"); // newer and broken: never parsed
    NEXMLDocument doc;
    ASSERT_TRUE(doc.Open("doc.xml"));
    EXPECT_TRUE(doc.IsCompiled());
    ASSERT_TRUE(doc.NextChild("var", 0));
    EXPECT_EQ(doc.GetAttributeInt("width"), 800);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(PostedQuit(), -100);
}

TEST_F(XmlFolderTest, ADamagedCompiledFileIsPassedOverForTheText)
{
    WriteXml("doc.xml", "<settings><var width=\"800\"/><var height=\"600\"/></settings>", true);
    std::vector<unsigned char> bytes = ReadBytes("doc.xmc");
    // Cutting three bytes off the end leaves a compiled file that is present but incomplete.
    bytes.resize(bytes.size() - 3);
    WriteBytes("doc.xmc", bytes);

    NEXMLDocument doc;
    ASSERT_TRUE(doc.Open("doc.xml"));
    EXPECT_FALSE(doc.IsCompiled());
    EXPECT_EQ(doc.CountChildren("var", 0), 2);
    // Falling back to the text is silent: neither a log line nor a quit.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(PostedQuit(), -100);
}

TEST_F(XmlFolderTest, AMalformedFileLogsTheErrorAndQuitsWithCode2)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* line;
    };
    // The second bracket holds line and column, counted from 1: in the first case 2:6 is where the
    // wrong end tag starts, and in the last 1:10 is the repeated attribute. A document without a
    // root element reports 0:0.
    const Case cases[] = {
        {"bad.xml", "<a>\n  <b></a>", "[XML ERROR][bad.xml][2:6] Error reading end tag."},
        {"empty.xml", "", "[XML ERROR][empty.xml][0:0] Error document empty."},
        {"comment.xml", "<!-- only a comment -->", "[XML ERROR][comment.xml][0:0] Error document empty."},
        {"dup.xml", "<a x='1' x='2'/>", "[XML ERROR][dup.xml][1:10] Error parsing Element."},
    };
    for (const auto& c : cases)
    {
        dir.Write(c.name, c.text);
        NEXMLDocument doc;
        EXPECT_FALSE(doc.Open(c.name)) << c.name;
        EXPECT_EQ(doc.Marker(), -1);
        // Reading the quit code also takes the message off the queue, so the next case starts with
        // none waiting.
        EXPECT_EQ(PostedQuit(), kQuitXmlParse) << c.name;
        EXPECT_EQ(Log(), std::string(c.line) + "\n");
        // Removes the log so that the next case is compared with its own line alone.
        std::remove(NEDebugOutput::kFileName);
    }
}

TEST_F(XmlFolderTest, AMissingFileLogsTheErrorWithoutAQuit)
{
    // Writing a file inside makes "folder.xml" a directory: the name exists but cannot be opened
    // as a document.
    dir.Write("folder.xml/inside", "");
    dir.Write("folder.xmc/inside", ""); // no compiled form either
    NEXMLDocument doc;
    EXPECT_FALSE(doc.Open("missing.xml"));
    EXPECT_FALSE(doc.Open("folder.xml"));
    EXPECT_EQ(Log(), "[XML ERROR][missing.xml][0:0] Failed to open file\n"
                     "[XML ERROR][folder.xml][0:0] Failed to open file\n");
    EXPECT_EQ(PostedQuit(), -100);
}

TEST_F(XmlFolderTest, NamesGoThroughThePlatformPath)
{
    WriteXml("Settings/Settings.xml", "<settings><var caption=\"text\"/></settings>");
    WriteXml("Models/Box.xml", "<mesh><model file=\"box\"/></mesh>", true);
    NEXMLDocument doc;
    // The backslash and the different letter case must still lead to Settings/Settings.xml.
    ASSERT_TRUE(doc.Open("SETTINGS\\settings.XML"));
    EXPECT_FALSE(doc.IsCompiled());
    ASSERT_TRUE(doc.NextChild("var", 0));
    EXPECT_EQ(doc.GetAttribute("caption"), "text");

    // Reopening starts afresh, here in the compiled form found under another case.
    ASSERT_TRUE(doc.Open("models\\box.xml"));
    EXPECT_TRUE(doc.IsCompiled());
    EXPECT_EQ(doc.GetRootName(), "mesh");
    // The stack held the "var" element of the previous document; opening another leaves just the
    // new root.
    EXPECT_EQ(doc.Marker(), 0);
    ASSERT_TRUE(doc.NextChild("model", 0));
    EXPECT_EQ(doc.GetAttribute("file"), "box");
}

} // namespace

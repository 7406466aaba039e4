// The XML script functions called through Lua in a started engine: a document walked by markers in
// its text form and, after NGCompileXML, in its compiled form; the functions without a document or
// with a level outside the cursor; documents that cannot be opened.
#include "engine/NEDebugOutput.h"
#include "tests/support/NEEngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// The exit code that a malformed document posts; a file that is merely absent must not post it.
constexpr int kQuitXmlParse = 2;
// What PostedQuitCode answers when no quit is waiting. It lies far from the real exit codes, so
// "no quit" cannot be mistaken for a quit with code 0 or 2.
constexpr int kNoQuit = -1000;

constexpr const char* kLevel = "<level name=\"one\">\n"
                               "    <item kind=\"crate\" x=\"1\"/>\n"
                               "    <item kind=\"barrel\">\n"
                               "        <note>hello</note>\n"
                               "    </item>\n"
                               "    <light/>\n"
                               "    <item kind=\"key\"/>\n"
                               "</level>\n";

// Walks the open document: every item with its level, row and column, and the note inside an
// item with its text; all of it joined into one line.
constexpr const char* kWalk = R"(
function walk()
    local out = { NEXMLName(), NEXMLMarker(), NEXMLAttrib('name'), NEXMLNumChild('item', 0),
                  NEXMLRow(0), NEXMLColumn(0) }
    while NEXMLChild('item', 0) do
        local level = NEXMLMarker()
        out[#out + 1] = NEXMLAttrib('kind') .. '@' .. level .. ':' .. NEXMLRow(level) .. ':' .. NEXMLColumn(level)
        out[#out + 1] = tostring(NEXMLHas('x'))
        while NEXMLChild('note', level) do
            out[#out + 1] = NEXMLName() .. '=' .. NEXMLText() .. '@' .. NEXMLRow(NEXMLMarker()) .. ':' ..
                            NEXMLColumn(NEXMLMarker()) .. ' of ' .. NEXMLNumChild('item', 0)
        end
    end
    out[#out + 1] = NEXMLName() .. '@' .. NEXMLMarker()
    return table.concat(out, ' ')
end
)";

class ScriptXmlTest : public NEEngineFixture
{
protected:
    // The game has to be started before Do can run Lua, and walk stays defined as a Lua global for
    // the test. The closing NewLog call throws away the start-up lines, so a later NewLog returns
    // only what the test itself caused.
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        ASSERT_TRUE(StartIdleGame());
        folder.Write("Data/level.xml", kLevel);
        ASSERT_EQ(Do(kWalk), "");
        NewLog();
    }

    // The answers of every function that reads the document, in one line.
    std::string EveryRead()
    {
        // Lua evaluates the arguments from left to right, so the order matters: NEXMLChild moves
        // the cursor to the first item, and the reads after it see that item and no longer the
        // root.
        return Eval(
            "NEXMLName(), NEXMLMarker(), NEXMLChild('item', 0), NEXMLHas('name'), NEXMLAttrib('name'), "
            "NEXMLNumChild('item', 0), NEXMLRow(0), NEXMLColumn(0), NEXMLText()");
    }
};

TEST_F(ScriptXmlTest, TheTextFormIsWalkedByMarkersWithRowsColumnsAndText)
{
    // Four backslashes here are two in the Lua source and one in the path.
    EXPECT_EQ(Eval("NEXMLOpen('Data\\\\level.xml')"), "true");
    // The root has marker 0 and three items. While the cursor stands on the note,
    // NEXMLNumChild('item', 0) still counts the root's items, hence "of 3". The failed last search
    // leaves the cursor back on the root, which gives "level@0".
    EXPECT_EQ(Eval("walk()"), "level 0 one 3 1 1 "
                              "crate@1:2:5 true "
                              "barrel@1:3:5 false note=hello@4:9 of 3 "
                              "key@1:7:5 false "
                              "level@0")
        << "every item, also after the element of another name";
    EXPECT_EQ(Eval("walk()"), Eval("walk()")) << "a finished iteration starts again";
    EXPECT_EQ(NewLog(), Lines{});
}

TEST_F(ScriptXmlTest, TheCompiledFormReadsTheSameWithoutSourcePlacesOrText)
{
    // The compiled form is written beside the source as level.xmc. The later open still names
    // level.xml, yet the zero places and the missing note text show that the compiled form was
    // read.
    EXPECT_EQ(Eval("NGCompileXML('Data\\\\level.xml')"), "true");
    EXPECT_FALSE(folder.Read("Data/level.xmc").empty());
    EXPECT_EQ(Eval("NEXMLOpen('Data\\\\level.xml')"), "true");
    EXPECT_EQ(Eval("walk()"), "level 0 one 3 0 0 "
                              "crate@1:0:0 true "
                              "barrel@1:0:0 false note=@0:0 of 3 "
                              "key@1:0:0 false "
                              "level@0");
}

TEST_F(ScriptXmlTest, WithoutADocumentEveryReadIsEmpty)
{
    const std::string empty = ", 0, false, false, , 0, 0, 0, ";
    EXPECT_EQ(EveryRead(), empty) << "before any open";
    ASSERT_EQ(Eval("NEXMLOpen('Data\\\\level.xml')"), "true");
    // The name and marker are read before the step to the child. After it NEXMLHas('name') is
    // false, because only the root has that attribute, while the count, row and column ask for
    // level 0 and still describe the root.
    EXPECT_EQ(EveryRead(), "level, 0, true, false, , 3, 1, 1, ")
        << "the reads after the child see the first item";
    // select('#', ...) counts returned values, so 0 means that the function returns nothing at
    // all, not even nil.
    EXPECT_EQ(Eval("select('#', NEXMLClose())"), "0");
    EXPECT_EQ(EveryRead(), empty) << "after the close";
    ASSERT_EQ(Do("NEXMLClose()"), "") << "a second close does nothing";
    EXPECT_EQ(NewLog(), Lines{});
}

TEST_F(ScriptXmlTest, LevelsOutsideTheCursorFindNothing)
{
    ASSERT_EQ(Eval("NEXMLOpen('Data\\\\level.xml')"), "true");
    // With only the root open, 0 is the one valid level. The list tries the level just past it, a
    // negative one, a larger one, one too big for a 32-bit integer, and NaN.
    for (const char* level : {"1", "-1", "7", "1e12", "0/0"})
    {
        const std::string l = level;
        EXPECT_EQ(Eval("NEXMLChild('item', " + l + "), NEXMLNumChild('item', " + l + "), NEXMLRow(" + l +
                       "), NEXMLColumn(" + l + ")"),
                  l == "0/0" ? "true, 3, 1, 1" : "false, 0, 0, 0")
            << level << " (NaN reads as level 0)";
        // The NaN pass moves the cursor to the first item, so the document is opened afresh to
        // give each pass, and the check after the loop, a cursor on the root.
        ASSERT_EQ(Do("NEXMLClose() NEXMLOpen('Data\\\\level.xml')"), "");
    }
    EXPECT_EQ(Eval("NEXMLChild(nil, 0), NEXMLChild({}, 0), NEXMLNumChild(nil, 0)"), "false, false, 0");
}

TEST_F(ScriptXmlTest, AMissingFileIsFalseWithoutAQuitAndClosesTheOpenDocument)
{
    ASSERT_EQ(Eval("NEXMLOpen('Data\\\\level.xml')"), "true");
    // NEXMLName is evaluated after the failed open; its empty answer shows that the earlier
    // document is gone.
    EXPECT_EQ(Eval("NEXMLOpen('Data\\\\missing.xml'), NEXMLName()"), "false, ");
    EXPECT_EQ(NewLog(), Lines{"[XML ERROR][Data\\missing.xml][0:0] Failed to open file"});
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
}

TEST_F(ScriptXmlTest, AMalformedFileIsFalseAndPostsTheQuitWithCode2)
{
    folder.Write("Data/bad.xml", "<a>\n  <b></a>");
    EXPECT_EQ(Eval("NEXMLOpen('Data\\\\bad.xml'), NEXMLName()"), "false, ");
    EXPECT_EQ(NewLog(), Lines{"[XML ERROR][Data\\bad.xml][2:6] Error reading end tag."});
    EXPECT_EQ(PostedQuitCode(), kQuitXmlParse);
}

TEST_F(ScriptXmlTest, CompilingAFileThatCannotBeLoadedIsFalseAndWritesNothing)
{
    folder.Write("Data/bad.xml", "<a><b></a>");
    // The third call passes no name at all and must answer false as well, without raising a Lua
    // error.
    EXPECT_EQ(Eval("NGCompileXML('Data\\\\bad.xml'), NGCompileXML('Data\\\\missing.xml'), NGCompileXML()"),
              "false, false, false");
    EXPECT_EQ(folder.Read("Data/bad.xmc"), "");
}

} // namespace

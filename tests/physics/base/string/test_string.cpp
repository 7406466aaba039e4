/*
 * Checks the string class in two halves: the object, which keeps its text zero-terminated in an
 * array, and the static functions that work on plain zero-terminated text. Most cases sit at an
 * edge, such as null input, a string used as its own argument, a range past the end or a buffer
 * that is too small. Scoped memory comes first in each test because the strings and arrays
 * allocate from it and must be gone before it.
 */
#include "physics/base/string/hkString.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(hkString, KeepsATerminatingZeroInItsArray)
{
    hkScopedTestMemory memory;
    hkString empty;
    EXPECT_EQ(empty.getLength(), 0);
    EXPECT_STREQ(empty.cString(), "");
    // The cast picks the constructor that takes a character pointer; null gives an empty string
    // that can still be read.
    hkString fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.cString(), "");

    hkString s("abc");
    s += "de";
    // The argument's characters lie in the storage that has to grow, so they must survive a move
    // of that storage.
    s += s; // appending itself
    EXPECT_STREQ(s.cString(), "abcdeabcde");
    EXPECT_EQ(s.getLength(), 10);
    EXPECT_STREQ((hkString("x") + "y" + hkString("z")).cString(), "xyz");
    hkString joined;
    hkString::concatenate(joined, hkString("left"), "right");
    EXPECT_STREQ(joined.cString(), "leftright");
}

TEST(hkString, PrintfGrowsPast256AndEndsAtTheTextLength)
{
    hkScopedTestMemory memory;
    hkString s;
    std::string text(300, 'p');
    s.printf("%s", text.c_str());
    EXPECT_EQ(s.getLength(), 300);
    EXPECT_EQ(std::string(s.cString()), text);

    // The storage is still large from the 300 characters before; the length must follow the new
    // text, not the space held.
    s.printf("%d-%s", 12, "ab");
    EXPECT_STREQ(s.cString(), "12-ab");
    EXPECT_EQ(s.getLength(), 5);
}

// Arguments pointing into the string itself: before its storage grows, and once it is large enough to be
// formatted in place.
TEST(hkString, PrintfWithItsOwnTextAsAnArgument)
{
    hkScopedTestMemory memory;
    const std::string shortText = "abc";
    const std::string longText(300, 'q');
    for (const std::string& text : {shortText, longText})
    {
        hkString s(text.c_str());
        // For "abc" the result is "<abc|bc>": 3 + 2 characters of text and 3 of punctuation make
        // 8, which is 2 * 3 + 2. The second argument points one character in, so comparing an
        // argument with the start of the string would not be enough to detect the overlap.
        s.printf("<%s|%s>", s.cString(), s.cString() + 1);
        EXPECT_EQ(std::string(s.cString()), "<" + text + "|" + text.substr(1) + ">") << text.size();
        EXPECT_EQ(s.getLength(), int(2 * text.size() + 2));
    }
}

TEST(hkString, IndexOfAndLastIndexOfWithinRanges)
{
    hkScopedTestMemory memory;
    hkString s("a.b.c");
    struct Case
    {
        bool last;
        char c;
        int start, end, expected;
    };
    // The end is exclusive and may lie past the text, as 100 does for five characters. The dot at
    // index 1 is therefore not found in 0 to 1, and a search backwards in 0 to 3 skips the dot at
    // 3 and gives 1. Results count from the start of the string, not from the start of the range.
    const Case cases[] = {
        {false, '.', 0, 100, 1}, {false, '.', 2, 100, 3}, {false, '.', 0, 1, -1}, {false, 'x', 0, 100, -1},
        {true, '.', 0, 100, 3},  {true, 'c', 0, 100, 4},  {true, '.', 0, 3, 1},   {true, 'a', 1, 100, -1},
    };
    for (const Case& c : cases)
    {
        int got = c.last ? s.lastIndexOf(c.c, c.start, c.end) : s.indexOf(c.c, c.start, c.end);
        EXPECT_EQ(got, c.expected) << c.last << " " << c.c << " " << c.start << " " << c.end;
    }
}

TEST(hkString, CaseReplaceAndAffixes)
{
    hkScopedTestMemory memory;
    hkString s("Mixed Case 123");
    EXPECT_STREQ(s.asUpperCase().cString(), "MIXED CASE 123");
    EXPECT_STREQ(s.asLowerCase().cString(), "mixed case 123");
    EXPECT_TRUE(s.beginsWith("Mixed"));
    // The prefix is one character longer than the string, so the match has to fail at the end of
    // the text.
    EXPECT_FALSE(s.beginsWith("Mixed Case 1234"));
    EXPECT_TRUE(s.endsWith("123"));
    EXPECT_TRUE(s.endsWith(hkString("")));
    EXPECT_FALSE(s.endsWith("x123"));

    hkString path("a/b/c");
    EXPECT_STREQ(path.replace('/', '\\', hkString::REPLACE_ONE).cString(), "a\\b/c");
    EXPECT_STREQ(path.replace('/', '\\').cString(), "a\\b\\c");
    EXPECT_STREQ(hkString("aXbXc").replace(hkString("X"), hkString("--")).cString(), "a--b--c");
    EXPECT_STREQ(hkString("aXbXc").replace(hkString("X"), hkString(""), hkString::REPLACE_ONE).cString(),
                 "abXc");
    hkString unchanged("abc");
    // Failure here means that the pattern does not occur.
    EXPECT_EQ(unchanged.replaceInplace(hkString("zz"), hkString("y")), HK_FAILURE);
    // Backslashes become slashes and the "." segments vanish, at the front as well as in the
    // middle.
    EXPECT_STREQ(hkString::pathNormalize(".\\a\\.\\b/./c").cString(), "a/b/c");

    // A writable array, because the conversion works in place.
    char upper[] = "az-AZ-09-\xe4";
    hkString::strUpr(upper);
    EXPECT_STREQ(upper, "AZ-AZ-09-\xe4"); // ASCII letters only
}

TEST(hkString, ZeroTerminatedOperations)
{
    hkScopedTestMemory memory;
    // The results are exactly -1, 0 and 1, not just some value of the right sign.
    EXPECT_EQ(hkString::strCmp("a", "b"), -1);
    EXPECT_EQ(hkString::strCmp("b", "a"), 1);
    EXPECT_EQ(hkString::strCmp("a", "a"), 0);
    EXPECT_EQ(hkString::strNcmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(hkString::strCasecmp("HeLLo", "hello"), 0);
    EXPECT_EQ(hkString::strCasecmp("a", "B"), -1);
    EXPECT_EQ(hkString::strNcasecmp("ABx", "aby", 2), 0);
    // Bytes compare as unsigned: 0xff is 255 and above 0x01, while as a signed char it would be -1
    // and below.
    EXPECT_EQ(hkString::memCmp("ab\xff", "ab\x01", 3), 1);

    char buffer[6];
    memset(buffer, 'x', sizeof(buffer));
    hkString::strNcpy(buffer, "ab", 4);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0xx", 6)); // zero-filled up to n
    hkString::strNcpy(buffer, "zzz", 0);                           // nothing for 0
    EXPECT_EQ(buffer[0], 'a');

    char* copy = hkString::strDup("duplicate");
    EXPECT_STREQ(copy, "duplicate");
    char* part = hkString::strNdup("duplicate", 3);
    EXPECT_STREQ(part, "dup");
    // Both copies belong to the caller and go back through strFree, the counterpart of strDup and
    // strNdup.
    hkString::strFree(copy);
    hkString::strFree(part);

    // The prefix picks the base: 0x1f is 16 + 15, and the leading zero makes 017 octal, 8 + 7.
    // Parsing stops at the first character that is no digit.
    EXPECT_EQ(hkString::atoi("0x1f"), 31u);
    EXPECT_EQ(hkString::atoi("017"), 15u);
    EXPECT_EQ(hkString::atoi("42abc"), 42u);
    EXPECT_FLOAT_EQ(hkString::atof("2.5e1"), 25.0f);

    hkArray<int> positions;
    // "aba" fits at 0, 2 and 4. After the match at 0 the search goes on at 3, so the one at 2 is
    // passed over.
    hkString::findAllOccurrences("abababa", "aba", positions, false);
    ASSERT_EQ(positions.getSize(), 2); // non-overlapping
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[1], 4);
    positions.clear();
    // With the last argument true the search ends at the first match, although "a" occurs twice.
    hkString::findAllOccurrences("xaxa", "a", positions, true);
    ASSERT_EQ(positions.getSize(), 1);

    char small[5];
    // The result is the length the whole text needs, so a value not below the buffer size tells
    // that it was cut; the buffer holds four characters and the zero.
    EXPECT_EQ(hkString::snprintf(small, 5, "%s", "123456"), 6);
    EXPECT_STREQ(small, "1234");
}

} // namespace

// Compiled chunks rewritten between 8-byte and 4-byte size fields: real chunks survive the round
// trip byte for byte and run the same after it, and every header or body that does not fit is
// refused without reading outside the chunk.
#include "engine/script/NELuaChunk.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace
{

// The chunk this machine compiles from the source.
std::string CompileNative(const std::string& source)
{
    std::string chunk;
    std::string error;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed compile is
    // recorded here and the test goes on with whatever chunk holds.
    EXPECT_TRUE(NELuaChunk::Compile(source, "@chunk.lua", chunk, error)) << error;
    return chunk;
}

// The width is the size in bytes that the size fields get in the result; the width of the input is
// read from its own header.
std::string Convert(const std::string& chunk, size_t width)
{
    std::string out;
    std::string error;
    EXPECT_TRUE(NELuaChunk::Convert(chunk, width, out, error)) << error;
    return out;
}

// Loads a chunk and returns what the chunk returns, as one text.
std::string RunChunk(const std::string& chunk)
{
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    std::string result;
    // The call runs only if loading succeeded. Either failure leaves its message on top of the
    // stack, and the "error: " prefix lets a test tell it from a normal result.
    if (luaL_loadbuffer(state, chunk.data(), chunk.size(), "=chunk") != 0 || lua_pcall(state, 0, 1, 0) != 0)
        result = std::string("error: ") + lua_tostring(state, -1);
    else
        result = lua_tostring(state, -1) ? lua_tostring(state, -1) : "no text";
    // Closed only after the text was copied into result, because lua_tostring points into memory
    // that the state owns.
    lua_close(state);
    return result;
}

// Every constant type, nested functions with upvalues and locals, and a string longer than 255 bytes.
const std::string kSource = R"(
local long = string.rep("x", 300)
local flag, nothing, number = true, nil, 2.5
local function outer(a)
    local b = a * 2
    return function(c) return b + c + number end
end
local add = outer(3)
return table.concat({tostring(flag), tostring(nothing), tostring(add(1)), #long, "text"}, ",")
)";
// The 9.5 comes from the upvalues: outer(3) keeps b = 6, and add(1) returns 6 + 1 + 2.5.
const char* const kExpected = "true,nil,9.5,300,text";

TEST(LuaChunkTest, ANativeChunkNarrowsAndWidensBackByteForByte)
{
    const std::string native = CompileNative(kSource);
    ASSERT_EQ(native[NELuaChunk::kSizeTByte], static_cast<char>(sizeof(size_t)));
    const std::string narrow = Convert(native, 4);
    EXPECT_EQ(narrow[NELuaChunk::kSizeTByte], 4);
    // Holds only where size_t is wider than 4 bytes; each string length in the chunk then loses
    // the difference.
    EXPECT_LT(narrow.size(), native.size());
    EXPECT_EQ(Convert(narrow, sizeof(size_t)), native);
    EXPECT_EQ(Convert(native, sizeof(size_t)), native); // already this machine's width
    EXPECT_EQ(RunChunk(Convert(narrow, sizeof(size_t))), kExpected);
    EXPECT_EQ(RunChunk(native), kExpected);
}

TEST(LuaChunkTest, LuaItselfRefusesTheNarrowChunkThatTheRewriteMakesLoadable)
{
    const std::string narrow = Convert(CompileNative(kSource), 4);
    // Lua 5.1 compares the whole header with its own, so a size byte of 4 is refused on a machine
    // with 8-byte sizes before the body is read.
    EXPECT_NE(RunChunk(narrow).find("error: "), std::string::npos);
}

TEST(LuaChunkTest, TextIsNotACompiledChunk)
{
    EXPECT_TRUE(NELuaChunk::IsCompiled("\033Lua", 4));
    // All four signature bytes are needed. A shorter buffer must be refused by its length, and the
    // null one below must not be read at all.
    EXPECT_FALSE(NELuaChunk::IsCompiled("\033Lu", 3));
    EXPECT_FALSE(NELuaChunk::IsCompiled("return 1", 8));
    EXPECT_FALSE(NELuaChunk::IsCompiled(nullptr, 0));
    std::string out;
    std::string error;
    EXPECT_FALSE(NELuaChunk::Convert("return 1", 8, out, error));
    EXPECT_EQ(error, "not a compiled chunk");
}

struct HeaderCase
{
    const char* name;
    // Index into the header of the byte to overwrite; the conversion must then fail with exactly
    // the error text given.
    int byte;
    unsigned char value;
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const HeaderCase& value, std::ostream* out)
{
    *out << value.name;
}

class LuaChunkHeaderTest : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(LuaChunkHeaderTest, RefusesAHeaderThisEngineCannotLoad)
{
    // Starts from a valid narrow chunk, so the single changed byte is the only possible reason for
    // the refusal.
    std::string chunk = Convert(CompileNative("return 1"), 4);
    chunk[GetParam().byte] = static_cast<char>(GetParam().value);
    // Filled beforehand to show that a refused conversion clears the output and does not leave old
    // content that a caller might load.
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(NELuaChunk::Convert(chunk, 8, out, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_TRUE(out.empty());
}

// The version byte holds the major number in its high digit and the minor in its low one, so 0x52
// reads as 5.2. Case names double as test names, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LuaChunkHeaderTest,
    ::testing::Values(
        HeaderCase{"Lua52", NELuaChunk::kVersionByte, 0x52, "compiled for Lua 5.2, not Lua 5.1"},
        HeaderCase{"Lua50", NELuaChunk::kVersionByte, 0x50, "compiled for Lua 5.0, not Lua 5.1"},
        HeaderCase{"OtherFormat", NELuaChunk::kFormatByte, 1, "compiled in chunk format 1, not 0"},
        HeaderCase{"BigEndian", NELuaChunk::kEndiannessByte, 0, "compiled on a big-endian machine"},
        HeaderCase{"EightByteInts", NELuaChunk::kIntSizeByte, 8, "compiled with 8-byte ints, not 4"},
        HeaderCase{"TwoByteSizes", NELuaChunk::kSizeTByte, 2, "compiled with 2-byte sizes, not 4 or 8"},
        HeaderCase{"WideInstructions", NELuaChunk::kInstructionSizeByte, 8,
                   "compiled with 8-byte instructions, not 4"},
        HeaderCase{"FloatNumbers", NELuaChunk::kNumberSizeByte, 4, "compiled with 4-byte numbers, not 8"},
        HeaderCase{"IntegerNumbers", NELuaChunk::kIntegralByte, 1,
                   "compiled with integer numbers, not floating point"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LuaChunkTest, EveryTruncationIsRefused)
{
    for (size_t width : {size_t{4}, size_t{8}})
    {
        const std::string chunk = Convert(CompileNative(kSource), width);
        // Starts at the bare signature, the shortest prefix still recognised as a chunk, and stops
        // one byte short of the whole.
        for (size_t length = NELuaChunk::kSignatureLength; length < chunk.size(); ++length)
        {
            std::string out;
            std::string error;
            // 12 - width picks the other width, 8 for 4 and 4 for 8, so each cut chunk goes
            // through a real rewrite.
            EXPECT_FALSE(NELuaChunk::Convert(chunk.substr(0, length), 12 - width, out, error)) << length;
            EXPECT_TRUE(out.empty());
        }
    }
}

// Offsets into the narrow chunk of "return 1": the header, the source name (a 4-byte length and the
// 11 bytes of "@chunk.lua" with its end byte), two line numbers, four flag bytes, the code count.
constexpr size_t kNarrowSourceLength = NELuaChunk::kHeaderSize;
constexpr size_t kNarrowCodeCount = NELuaChunk::kHeaderSize + 4 + 11 + 8 + 4;

// Writes the value with its lowest byte first, as the chunk stores it: 1000, or 0x3E8, becomes E8
// 03 00 00. The four bytes from at must lie inside the chunk.
void SetInt(std::string& chunk, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) chunk[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(LuaChunkTest, CountsAndLengthsBeyondTheChunkAreRefused)
{
    const std::string narrow = Convert(CompileNative("return 1"), 4);
    // Checks the hand-counted offsets against a real chunk first; if the layout differed, the
    // damage below would hit some other field.
    ASSERT_EQ(narrow.substr(kNarrowSourceLength + 4, 10), "@chunk.lua");
    // Besides counts that are merely too large, these cover the edges of the arithmetic:
    // 0x7FFFFFFF instructions of 4 bytes overflow 32 bits when multiplied, and 0x80000000 is
    // negative when read as a signed int.
    const struct
    {
        size_t at;
        uint32_t value;
    } damages[] = {{kNarrowSourceLength, 0xFFFFFFFFu},
                   {kNarrowSourceLength, 1000},
                   {kNarrowCodeCount, 0x7FFFFFFFu},
                   {kNarrowCodeCount, 0x80000000u},
                   {kNarrowCodeCount, 1000}};
    for (const auto& damage : damages)
    {
        std::string chunk = narrow;
        SetInt(chunk, damage.at, damage.value);
        std::string out;
        std::string error;
        EXPECT_FALSE(NELuaChunk::Convert(chunk, 8, out, error)) << damage.at << " " << damage.value;
        EXPECT_EQ(error, "the compiled chunk is truncated or damaged");
    }
}

TEST(LuaChunkTest, AnUnknownConstantTypeIsRefused)
{
    std::string chunk = Convert(CompileNative("return 'a'"), 4);
    // Seven bytes: type 4 for a string, the length 2 in four bytes, then "a" and its end byte. The
    // literal is split because "\x00a" would be read as one hex escape, and the length is passed
    // because the zeros would otherwise end the string.
    const size_t constants = chunk.find(std::string("\x04\x02\x00\x00\x00"
                                                    "a\x00",
                                                    7)); // string "a"
    ASSERT_NE(constants, std::string::npos);
    // Only the type byte changes. Lua 5.1 writes constants of type 0, 1, 3 and 4, so nothing tells
    // how many bytes a type 9 would take.
    chunk[constants] = 9;
    std::string out;
    std::string error;
    EXPECT_FALSE(NELuaChunk::Convert(chunk, 8, out, error));
}

TEST(LuaChunkTest, NestingDeeperThanTheCompilerAllowsIsRefused)
{
    // A chain of functions each holding the next, written by hand: more levels than Lua compiles.
    const std::string header = CompileNative("return 1").substr(0, NELuaChunk::kHeaderSize);
    // A zero length in the native 8-byte size field, meaning no source name; the 4-byte fields
    // below do not depend on the size width.
    const std::string emptyName(8, '\0');
    const std::string noLines(8, '\0');
    const std::string flags(4, '\0');
    const std::string none(4, '\0');
    const std::string one("\x01\x00\x00\x00", 4);
    std::string chunk = header;
    const int levels = NELuaChunk::kMaxNesting + 2;
    // Opens the levels from the outside in: name, lines, flags, no code, no constants, then a
    // count of one nested function, or none for the innermost.
    for (int i = 0; i < levels; ++i)
        chunk += emptyName + noLines + flags + none + none + (i + 1 < levels ? one : none);
    // Each function ends with its three debug counts, which come after the functions nested in it,
    // so all the endings follow together at the end.
    for (int i = 0; i < levels; ++i) chunk += none + none + none;
    std::string out;
    std::string error;
    EXPECT_FALSE(NELuaChunk::Convert(chunk, 4, out, error));

    // The same chain within the limit is well formed.
    std::string shallow = header;
    // Built the same way with three levels, which shows that the refusal above comes from the
    // depth and not from a mistake in the handwritten layout.
    for (int i = 0; i < 3; ++i)
        shallow += emptyName + noLines + flags + none + none + (i + 1 < 3 ? one : none);
    for (int i = 0; i < 3; ++i) shallow += none + none + none;
    EXPECT_TRUE(NELuaChunk::Convert(shallow, 4, out, error)) << error;
}

TEST(LuaChunkTest, AStringTooLongForFourBytesCannotBeNarrowed)
{
    std::string native = CompileNative("return 1");
    // The byte changed next is in the upper half of an 8-byte length. With 4-byte sizes it would
    // belong to the name instead.
    ASSERT_EQ(sizeof(size_t), 8u);
    native[NELuaChunk::kHeaderSize + 4] = 1; // source name length 2^32 + its own 11
    std::string out;
    std::string error;
    // Dropping the upper half would leave a believable length of 11, so the rewrite has to notice
    // the loss and refuse.
    EXPECT_FALSE(NELuaChunk::Convert(native, 4, out, error));
}

TEST(LuaChunkTest, OnlyWidthsOfFourOrEightAreMade)
{
    std::string out;
    std::string error;
    // The chunk itself is valid here, so the refusal is about the requested width alone.
    EXPECT_FALSE(NELuaChunk::Convert(CompileNative("return 1"), 2, out, error));
}

} // namespace

/*
 * Rewrites compiled Lua 5.1 chunks so that their string length fields are 4 or 8 bytes wide, and
 * compiles source text into a chunk in the linked Lua's own layout. Convert checks the signature,
 * the requested width and the header in that order, copies the header with its size byte patched,
 * then lets ChunkRewriter walk the function tree once, front to back. The format holds no offsets,
 * so each field has to be parsed to find where the next one starts. A failure at any depth returns
 * false through the whole recursion, and Convert then empties the partial output.
 */
#include "engine/script/NELuaChunk.h"

#include <lua.hpp>

#include <cstdint>
#include <cstring>

namespace NELuaChunk
{

namespace
{

// Constant types of the chunk format.
enum ConstantType
{
    kNil = 0,
    kBoolean = 1,
    kNumber = 3,
    kString = 4,
};

constexpr size_t kFunctionFlagBytes = 4; // upvalue count, parameter count, vararg flag, stack size

// Walks one chunk's functions and copies them to out, each size field rewritten to the new width.
class ChunkRewriter
{
public:
    // Both strings are held by reference: they must outlive the rewriter and be distinct, since
    // out grows while chunk is being read.
    ChunkRewriter(const std::string& chunk, size_t fromWidth, size_t toWidth, std::string& out)
        : m_chunk(chunk), m_fromWidth(fromWidth), m_toWidth(toWidth), m_out(out)
    {
    }

    bool Rewrite()
    {
        // The caller has already put the header into out, so the walk starts just behind it.
        m_position = kHeaderSize;
        if (!Function(0)) return false;
        m_out.append(m_chunk, m_position, std::string::npos); // Lua reads nothing after the function
        return true;
    }

private:
    // Cannot wrap below zero, because every advance of m_position is checked against it first.
    size_t Remaining() const { return m_chunk.size() - m_position; }

    bool Copy(uint64_t bytes)
    {
        // Compared in 64 bits before the cast and without adding to m_position, so a huge damaged
        // length is refused instead of wrapping.
        if (bytes > Remaining()) return false;
        m_out.append(m_chunk, m_position, static_cast<size_t>(bytes));
        m_position += static_cast<size_t>(bytes);
        return true;
    }

    bool ReadLittleEndian(size_t width, uint64_t& value)
    {
        if (width > Remaining()) return false;
        value = 0;
        // The lowest byte comes first: 05 01 00 00 gives 0x105, or 261. The cast through unsigned
        // char keeps bytes from 0x80 up from being sign-extended.
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(m_chunk[m_position + i])) << (8 * i);
        m_position += width;
        return true;
    }

    void WriteLittleEndian(size_t width, uint64_t value)
    {
        // Going from 4 to 8 bytes adds four zero bytes; going down drops the high bytes, which
        // String has already found to be zero.
        for (size_t i = 0; i < width; ++i) m_out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }

    // A count of list entries: a non-negative int, copied as it stands.
    bool Count(uint32_t& count)
    {
        uint64_t value = 0;
        if (!ReadLittleEndian(kIntSize, value) || value > INT32_MAX) return false;
        count = static_cast<uint32_t>(value);
        WriteLittleEndian(kIntSize, value);
        return true;
    }

    // A size field followed by that many bytes; 0 stands for no string.
    bool String()
    {
        uint64_t length = 0;
        if (!ReadLittleEndian(m_fromWidth, length)) return false;
        // A length must fit the narrower field: 0x100000000 shifted right by 32 leaves 1 and is
        // refused. The width test comes first because shifting a 64-bit value by 64 is undefined.
        if (m_toWidth < sizeof(uint64_t) && length >> (8 * m_toWidth) != 0) return false;
        WriteLittleEndian(m_toWidth, length);
        return Copy(length);
    }

    bool Constants()
    {
        uint32_t count = 0;
        if (!Count(count)) return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (Remaining() == 0) return false;
            // Only a peek; the Copy below moves the type byte to out and advances.
            const auto type = static_cast<unsigned char>(m_chunk[m_position]);
            if (!Copy(1)) return false;
            bool ok = false;
            switch (type)
            {
                case kNil:
                    ok = true;
                    break;
                case kBoolean:
                    ok = Copy(1);
                    break;
                case kNumber:
                    ok = Copy(kNumberSize);
                    break;
                case kString:
                    ok = String();
                    break;
                // The size of an unknown type cannot be known, so the walk cannot go on and ok
                // stays false.
                default:
                    break;
            }
            if (!ok) return false;
        }
        return true;
    }

    // Reads the fields in the fixed order of the format. The main function has depth 0, so depth
    // 200 is still accepted and 201 refused, which bounds the recursion on damaged input.
    bool Function(int depth)
    {
        if (depth > kMaxNesting) return false;
        if (!String()) return false;                                // source name
        if (!Copy(2 * kIntSize + kFunctionFlagBytes)) return false; // first and last line, flags
        uint32_t count = 0;
        // Widened before multiplying: the largest count, 2147483647, times 4 does not fit in 32
        // bits.
        if (!Count(count) || !Copy(uint64_t{count} * kInstructionSize)) return false; // code
        if (!Constants()) return false;
        if (!Count(count)) return false; // nested functions
        for (uint32_t i = 0; i < count; ++i)
            if (!Function(depth + 1)) return false;
        // A chunk stripped of debug information has zero counts from here on, and the loops below
        // then do nothing.
        if (!Count(count) || !Copy(uint64_t{count} * kIntSize)) return false; // line numbers
        if (!Count(count)) return false;                                      // local variables
        for (uint32_t i = 0; i < count; ++i)
            if (!String() || !Copy(2 * kIntSize)) return false;
        if (!Count(count)) return false; // upvalue names
        for (uint32_t i = 0; i < count; ++i)
            if (!String()) return false;
        return true;
    }

    const std::string& m_chunk;
    size_t m_fromWidth;
    size_t m_toWidth;
    std::string& m_out;
    size_t m_position = 0;
};

// Lua hands over the dump in pieces, hence the append; a nonzero result would stop it.
int AppendToString(lua_State*, const void* data, size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
}

// The reason a header cannot be loaded here, or an empty text when it can.
std::string HeaderProblem(const std::string& chunk)
{
    // Has to come first, since the byte lookups below do not check their index.
    if (chunk.size() < kHeaderSize) return "the compiled chunk ends inside its header";
    const auto byte = [&chunk](int index)
    { return static_cast<unsigned>(static_cast<unsigned char>(chunk[index])); };
    // The version is packed as two hex digits, so 0x52 is reported as Lua 5.2.
    if (byte(kVersionByte) != kVersion)
        return "compiled for Lua " + std::to_string(byte(kVersionByte) >> 4) + "." +
               std::to_string(byte(kVersionByte) & 0xF) + ", not Lua 5.1";
    if (byte(kFormatByte) != kFormat)
        return "compiled in chunk format " + std::to_string(byte(kFormatByte)) + ", not 0";
    if (byte(kEndiannessByte) != kLittleEndian) return "compiled on a big-endian machine";
    if (byte(kIntSizeByte) != kIntSize)
        return "compiled with " + std::to_string(byte(kIntSizeByte)) + "-byte ints, not 4";
    // The one field where two values pass, because it is the one that gets rewritten.
    if (byte(kSizeTByte) != 4 && byte(kSizeTByte) != 8)
        return "compiled with " + std::to_string(byte(kSizeTByte)) + "-byte sizes, not 4 or 8";
    if (byte(kInstructionSizeByte) != kInstructionSize)
        return "compiled with " + std::to_string(byte(kInstructionSizeByte)) + "-byte instructions, not 4";
    if (byte(kNumberSizeByte) != kNumberSize)
        return "compiled with " + std::to_string(byte(kNumberSizeByte)) + "-byte numbers, not 8";
    if (byte(kIntegralByte) != kIntegralNumbers) return "compiled with integer numbers, not floating point";
    return "";
}

} // namespace

bool Compile(const std::string& source, const std::string& chunkName, std::string& chunk, std::string& error)
{
    chunk.clear();
    error.clear();
    lua_State* state = luaL_newstate();
    if (!state)
    {
        error = "not enough memory";
        return false;
    }
    const bool compiled = luaL_loadbuffer(state, source.data(), source.size(), chunkName.c_str()) == 0;
    if (compiled)
        lua_dump(state, AppendToString, &chunk);
    else
        error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "the source does not compile";
    // Closing the state frees the message and the compiled function, so both results are copied
    // out before this.
    lua_close(state);
    return compiled;
}

bool IsCompiled(const char* data, size_t size)
{
    return data && size >= kSignatureLength && std::memcmp(data, kSignature, kSignatureLength) == 0;
}

bool Convert(const std::string& chunk, size_t sizeTWidth, std::string& out, std::string& error)
{
    out.clear();
    error.clear();
    if (!IsCompiled(chunk.data(), chunk.size()))
    {
        error = "not a compiled chunk";
        return false;
    }
    if (sizeTWidth != 4 && sizeTWidth != 8)
    {
        error = "sizes can only be made 4 or 8 bytes wide";
        return false;
    }
    error = HeaderProblem(chunk);
    if (!error.empty()) return false;

    const size_t fromWidth = static_cast<unsigned char>(chunk[kSizeTByte]);
    // Only a guess at the growth from wider lengths; the string still grows past it if needed.
    out.reserve(chunk.size() + chunk.size() / 2);
    out.append(chunk, 0, kHeaderSize);
    out[kSizeTByte] = static_cast<char>(sizeTWidth);
    // Runs even when the widths are equal, so a damaged body is detected in that case too.
    if (!ChunkRewriter(chunk, fromWidth, sizeTWidth, out).Rewrite())
    {
        out.clear();
        error = "the compiled chunk is truncated or damaged";
        return false;
    }
    return true;
}

} // namespace NELuaChunk

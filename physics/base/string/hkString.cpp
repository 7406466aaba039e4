/*
 * Implements the string class on a character array, and the static helpers for zero-terminated
 * text that it is built on. Each change to the text must leave the zero as the array's last
 * element, because getLength is the array size less one. Operations whose arguments may point into
 * the string itself first build the new text in separate storage and then assign or swap it in.
 * The static helpers keep no state; strDup and strNdup allocate from the thread memory, and
 * strFree gives it back.
 */
#include "physics/base/string/hkString.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const int kPrintfStartSize = 256;

int sign(int v)
{
    // The C comparison functions promise only the sign of their result, so it is reduced to -1, 0
    // or 1 for callers that test the exact value.
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
} // namespace

hkString::hkString()
{
    m_string.pushBack(0);
}

hkString::hkString(const char* s)
{
    setText(s, s ? strLen(s) : 0);
}

hkString::hkString(const char* s, int length)
{
    // Copies length characters without looking for a zero, so s must have that many. A null s or a
    // length of 0 or less gives the empty string.
    setText(s, s && length > 0 ? length : 0);
}

hkString::hkString(const hkString& other) : m_string(other.m_string) {}

hkString& hkString::operator=(const hkString& other)
{
    if (this != &other) setText(other.cString(), other.getLength());
    return *this;
}

hkString& hkString::operator=(const char* s)
{
    // The text may be a tail of this string, as in s = s.cString() + 2. Resizing could move or
    // overwrite it while it is being copied, so it goes through a temporary.
    if (s >= m_string.begin() && s < m_string.end())
    {
        hkString copy(s);
        return *this = copy;
    }
    setText(s, s ? strLen(s) : 0);
    return *this;
}

void hkString::setText(const char* s, int length)
{
    // One element more than the text, for the zero. s must not point into m_string, which setSize
    // may reallocate.
    m_string.setSize(length + 1);
    if (length) memcpy(m_string.begin(), s, size_t(length));
    m_string[length] = 0;
}

void hkString::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void hkString::vprintf(const char* format, va_list args)
{
    // Formatted into fresh storage: an argument may point into this string's own characters.
    hkArray<char> text;
    text.reserveExactly(kPrintfStartSize);
    for (;;)
    {
        int capacity = text.getCapacity();
        // vsnprintf uses up the va_list it is given, so each attempt needs its own copy.
        va_list copy;
        va_copy(copy, args);
        int length = ::vsnprintf(text.begin(), size_t(capacity), format, copy);
        va_end(copy);
        // A formatting error leaves the string empty, not with its former text.
        if (length < 0)
        {
            setText("", 0);
            return;
        }
        // A length equal to the capacity does not fit, because the zero needs a place as well.
        if (length < capacity)
        {
            text.setSize(length + 1);
            text.optimizeCapacity();
            // The former storage moves into the local array and is freed with it, after the
            // arguments have been read.
            m_string.swap(text);
            return;
        }
        // The returned length tells what is needed: 300 characters in 256 grow to 512, 1000
        // characters grow to 1001. The next attempt then fits.
        text.reserveExactly(length + 1 > 2 * capacity ? length + 1 : 2 * capacity);
    }
}

int hkString::indexOf(char c, int start, int end) const
{
    // The range is clamped to the text, so the default end means the whole string. An empty or
    // reversed range finds nothing and gives -1.
    int length = getLength();
    if (end > length) end = length;
    if (start < 0) start = 0;
    for (int i = start; i < end; ++i)
        if (m_string[i] == c) return i;
    return -1;
}

int hkString::lastIndexOf(char c, int start, int end) const
{
    int length = getLength();
    if (end > length) end = length;
    // Clamped as in indexOf; in "a/b/c" the search for '/' starts at index 4 and answers 3.
    if (start < 0) start = 0;
    for (int i = end - 1; i >= start; --i)
        if (m_string[i] == c) return i;
    return -1;
}

hkString& hkString::operator+=(const hkString& other)
{
    hkString copy(other); // other may be this string
    int length = getLength();
    m_string.setSize(length + copy.getLength() + 1);
    // The extra byte brings the terminator along: appending "cd" to "ab" sets the size to 5 and
    // copies 3 bytes to offset 2.
    memcpy(m_string.begin() + length, copy.cString(), size_t(copy.getLength() + 1));
    return *this;
}

hkString& hkString::operator+=(const char* other)
{
    // The conversion to hkString makes a null argument append nothing, and copies the characters
    // before this string is resized.
    return *this += hkString(other);
}

hkString hkString::operator+(const hkString& other) const
{
    hkString result;
    concatenate(result, *this, other);
    return result;
}

hkString hkString::operator+(const char* other) const
{
    hkString result;
    concatenate(result, *this, other);
    return result;
}

bool hkString::operator==(const char* other) const
{
    // Null compares as the empty string.
    return strCmp(cString(), other ? other : "") == 0;
}

bool hkString::operator<(const hkString& other) const
{
    return strCmp(cString(), other.cString()) < 0;
}

void hkString::concatenate(hkString& result, const hkString& a, const char* b)
{
    // Joined in a separate string, so that result may be the same object as a or b.
    hkString joined(a);
    joined += b;
    result = joined;
}

void hkString::concatenate(hkString& result, const hkString& a, const hkString& b)
{
    hkString joined(a);
    joined += b;
    result = joined;
}

hkString hkString::asUpperCase() const
{
    hkString s(*this);
    s.makeUpperCase();
    return s;
}

hkString hkString::asLowerCase() const
{
    hkString s(*this);
    s.makeLowerCase();
    return s;
}

void hkString::makeUpperCase()
{
    strUpr(m_string.begin());
}

void hkString::makeLowerCase()
{
    strLwr(m_string.begin());
}

hkBool hkString::beginsWith(const char* prefix) const
{
    int n = strLen(prefix);
    // The length test comes first, so that memcmp stays within this string. An empty prefix
    // matches any string.
    return n <= getLength() && memcmp(cString(), prefix, size_t(n)) == 0;
}

hkBool hkString::endsWith(const hkString& suffix) const
{
    return endsWith(suffix.cString());
}

hkBool hkString::endsWith(const char* suffix) const
{
    int n = strLen(suffix);
    // For "file.txt" and ".txt" the comparison starts at 8 - 4 = 4.
    return n <= getLength() && memcmp(cString() + getLength() - n, suffix, size_t(n)) == 0;
}

hkString hkString::replace(char from, char to, ReplaceType type) const
{
    hkString s(*this);
    s.replaceInplace(from, to, type);
    return s;
}

hkString hkString::replace(const hkString& from, const hkString& to, ReplaceType type) const
{
    hkString s(*this);
    s.replaceInplace(from, to, type);
    return s;
}

hkResult hkString::replaceInplace(char from, char to, ReplaceType type)
{
    // Failure means only that the character was not found; the text is then unchanged.
    hkResult found = HK_FAILURE;
    for (int i = 0; i < getLength(); ++i)
    {
        if (m_string[i] != from) continue;
        m_string[i] = to;
        found = HK_SUCCESS;
        if (type == REPLACE_ONE) break;
    }
    return found;
}

hkResult hkString::replaceInplace(const hkString& from, const hkString& to, ReplaceType type)
{
    if (from.getLength() == 0) return HK_FAILURE;
    hkArray<int> positions;
    // All positions are taken from the old text before anything is built, so replacement text is
    // never searched again.
    findAllOccurrences(cString(), from.cString(), positions, type == REPLACE_ONE);
    if (positions.isEmpty()) return HK_FAILURE;

    hkString result;
    // Takes away the zero that the constructor put in, or the new text would start after it. The
    // last loop copies this string's own zero to the end.
    result.m_string.clear();
    int copied = 0;
    for (int position : positions)
    {
        // Replacing "." by "--" in "a.b.c" finds 1 and 3; copied moves to 2 and then 4, and the
        // result is "a--b--c".
        for (int i = copied; i < position; ++i) result.m_string.pushBack(m_string[i]);
        for (int i = 0; i < to.getLength(); ++i) result.m_string.pushBack(to[i]);
        copied = position + from.getLength();
    }
    for (int i = copied; i <= getLength(); ++i) result.m_string.pushBack(m_string[i]); // with the zero
    *this = result;
    return HK_SUCCESS;
}

hkString hkString::pathNormalize(const char* path)
{
    hkString s(path);
    s.replaceInplace('\\', '/');
    // Matches do not overlap, so one pass may leave some behind: "a/././b" becomes "a/./b" and
    // only then "a/b". Each successful pass shortens the text, so the loop ends.
    while (s.replaceInplace(hkString("/./"), hkString("/")) == HK_SUCCESS)
    {
    }
    if (s.beginsWith("./")) s = hkString(s.cString() + 2);
    return s;
}

// ---- Zero-terminated strings ----------------------------------------------------------------------------

int hkString::strLen(const char* s)
{
    return int(strlen(s));
}

int hkString::strCmp(const char* a, const char* b)
{
    return sign(strcmp(a, b));
}

int hkString::strNcmp(const char* a, const char* b, int n)
{
    return n > 0 ? sign(strncmp(a, b, size_t(n))) : 0;
}

int hkString::strCasecmp(const char* a, const char* b)
{
    // The limit is the largest int, so in practice the terminating zero ends the comparison.
    return strNcasecmp(a, b, 0x7fffffff);
}

int hkString::strNcasecmp(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // Compared as unsigned bytes, so that characters above 127 sort after ASCII whether or not
        // char is signed.
        unsigned char ca = static_cast<unsigned char>(toLower(a[i]));
        unsigned char cb = static_cast<unsigned char>(toLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

void hkString::strCpy(char* dst, const char* src)
{
    strcpy(dst, src);
}

void hkString::strNcpy(char* dst, const char* src, int n)
{
    if (n <= 0) return;
    int i = 0;
    // If src has n or more characters no zero is written: n = 4 with "abcdef" stores just "abcd".
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
}

char* hkString::strDup(const char* s)
{
    return strNdup(s, strLen(s));
}

char* hkString::strNdup(const char* s, int maxChars)
{
    // The count is tested before the character, so s needs no terminator within its first maxChars
    // characters.
    int n = 0;
    while (n < maxChars && s[n]) ++n;
    char* copy = static_cast<char*>(hkThreadMemory::getInstance().allocate(n + 1, HK_MEMORY_CLASS_STRING));
    memcpy(copy, s, size_t(n));
    copy[n] = 0;
    return copy;
}

void hkString::strFree(char* s)
{
    if (s) hkThreadMemory::getInstance().deallocate(s);
}

char* hkString::strLwr(char* s)
{
    for (char* p = s; *p; ++p) *p = toLower(*p);
    return s;
}

char* hkString::strUpr(char* s)
{
    for (char* p = s; *p; ++p) *p = toUpper(*p);
    return s;
}

void hkString::memCpy(void* dst, const void* src, int n)
{
    // A negative n would turn into a huge size_t, so counts of 0 or less do nothing here and in
    // the functions below.
    if (n > 0) memcpy(dst, src, size_t(n));
}

void hkString::memMove(void* dst, const void* src, int n)
{
    if (n > 0) memmove(dst, src, size_t(n));
}

void hkString::memSet(void* dst, int c, int n)
{
    if (n > 0) memset(dst, c, size_t(n));
}

int hkString::memCmp(const void* a, const void* b, int n)
{
    return n > 0 ? sign(memcmp(a, b, size_t(n))) : 0;
}

const char* hkString::strStr(const char* haystack, const char* needle)
{
    return strstr(haystack, needle);
}

const char* hkString::strChr(const char* s, int c)
{
    return strchr(s, c);
}

const char* hkString::strRchr(const char* s, int c)
{
    return strrchr(s, c);
}

hkUint32 hkString::atoi(const char* s, const char** end)
{
    char* stop = nullptr;
    // Base 0 lets the prefix choose: "0x1F" gives 31, "010" gives 8 and "10" gives 10. Without
    // digits the value is 0 and end is set to s.
    unsigned long value = strtoul(s, &stop, 0);
    if (end) *end = stop;
    return hkUint32(value);
}

hkReal hkString::atof(const char* s)
{
    return hkReal(strtod(s, nullptr));
}

void hkString::findAllOccurrences(const char* s, const char* what, hkArray<int>& positions, bool firstOnly)
{
    int n = strLen(what);
    // An empty pattern matches everywhere without moving p on, so the loop below would not end.
    if (n == 0) return;
    // The search goes on after the whole match, so "aa" in "aaa" is found only at 0.
    for (const char* p = strstr(s, what); p; p = strstr(p + n, what))
    {
        positions.pushBack(int(p - s));
        if (firstOnly) return;
    }
}

int hkString::snprintf(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int hkString::vsnprintf(char* buffer, int size, const char* format, va_list args)
{
    // With no room not even the zero can be written; the buffer stays untouched and the answer is
    // 0.
    if (size <= 0) return 0;
    return ::vsnprintf(buffer, size_t(size), format, args);
}

int hkString::sprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // No size is passed, so the buffer must hold the whole text and its zero.
    int n = ::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

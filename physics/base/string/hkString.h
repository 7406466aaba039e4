// The library's string: its characters in an hkArray that always keeps a terminating zero (an empty string
// has array size 1), and the library's operations on zero-terminated strings.
#pragma once

#include "physics/base/container/hkArray.h"

#include <cstdarg>
#include <cstddef>

class hkString
{
public:
    enum ReplaceType
    {
        REPLACE_ONE,
        REPLACE_ALL
    };

    hkString();
    hkString(const char* s); // NOLINT: strings convert like C strings; null gives the empty string
    hkString(const char* s, int length);
    hkString(const hkString& other);
    hkString& operator=(const hkString& other);
    hkString& operator=(const char* s);

    const char* cString() const { return m_string.begin(); }
    operator const char*() const { return cString(); }
    int getLength() const { return m_string.getSize() - 1; }
    char operator[](int i) const { return m_string[i]; }

    // Formats into the string, growing it until the text fits; the storage is then cut to the text.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char* format, va_list args);

    // Position of the character within [start, end), -1 when absent. lastIndexOf searches backwards from
    // the last character before end (an end past the string searches from its last character).
    int indexOf(char c, int start = 0, int end = 0x7fffffff) const;
    int lastIndexOf(char c, int start = 0, int end = 0x7fffffff) const;

    hkString& operator+=(const hkString& other);
    hkString& operator+=(const char* other);
    hkString operator+(const hkString& other) const;
    hkString operator+(const char* other) const;
    bool operator==(const char* other) const;
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator<(const hkString& other) const;

    hkString asUpperCase() const;
    hkString asLowerCase() const;
    void makeUpperCase();
    void makeLowerCase();

    hkBool beginsWith(const char* prefix) const;
    hkBool endsWith(const hkString& suffix) const;
    hkBool endsWith(const char* suffix) const;

    hkString replace(char from, char to, ReplaceType type = REPLACE_ALL) const;
    hkString replace(const hkString& from, const hkString& to, ReplaceType type = REPLACE_ALL) const;
    hkResult replaceInplace(char from, char to, ReplaceType type = REPLACE_ALL);
    hkResult replaceInplace(const hkString& from, const hkString& to, ReplaceType type = REPLACE_ALL);

    // A new string: this followed by the other.
    static void concatenate(hkString& result, const hkString& a, const char* b);
    static void concatenate(hkString& result, const hkString& a, const hkString& b);

    // Separators become '/', "/./" becomes "/", a leading "./" is removed.
    static hkString pathNormalize(const char* path);

    // ---- Zero-terminated strings ----
    static int strLen(const char* s);
    // -1, 0 or 1, comparing unsigned bytes.
    static int strCmp(const char* a, const char* b);
    static int strNcmp(const char* a, const char* b, int n);
    // On ASCII-lower-cased characters.
    static int strCasecmp(const char* a, const char* b);
    static int strNcasecmp(const char* a, const char* b, int n);
    static void strCpy(char* dst, const char* src);
    // Copies at most n bytes; zero-fills the rest of the n like the run-time library's bounded copy.
    static void strNcpy(char* dst, const char* src, int n);
    // Copies from the thread memory (header form, memory class 22); free with strFree.
    static char* strDup(const char* s);
    static char* strNdup(const char* s, int maxChars);
    static void strFree(char* s);
    static char* strLwr(char* s);
    static char* strUpr(char* s);
    static void memCpy(void* dst, const void* src, int n);
    static void memMove(void* dst, const void* src, int n);
    static void memSet(void* dst, int c, int n);
    // Sign of the first differing byte, 0 when equal.
    static int memCmp(const void* a, const void* b, int n);
    static const char* strStr(const char* haystack, const char* needle);
    static const char* strChr(const char* s, int c);
    static const char* strRchr(const char* s, int c);
    // Any base prefix accepted ("0x" hexadecimal, "0" octal).
    static hkUint32 atoi(const char* s, const char** end = nullptr);
    static hkReal atof(const char* s);
    // Positions of every occurrence (only the first with firstOnly), appended.
    static void findAllOccurrences(const char* s, const char* what, hkArray<int>& positions, bool firstOnly);
    // Cut to the buffer and always terminated; the length of the whole text.
    static int snprintf(char* buffer, int size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static int vsnprintf(char* buffer, int size, const char* format, va_list args);
    static int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static HK_FORCE_INLINE char toLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
    static HK_FORCE_INLINE char toUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

private:
    void setText(const char* s, int length);

    hkArray<char> m_string;
};

// Formatted text output over any stream writer. hkErrStream is the form that messages are built with: a
// text buffer on the caller's stack that is always terminated and silently cut when full.
#pragma once

#include "physics/base/io/hkBufferedStreamWriter.h"
#include "physics/base/io/hkStreamWriter.h"
#include "physics/base/string/hkString.h"

class hkOstream : public hkReferencedObject
{
public:
    enum
    {
        FORMAT_BUFFER = 10024 // printf output beyond this is cut
    };

    // Holds a reference to the writer.
    explicit hkOstream(hkStreamWriter* writer);
    // The writer of the installed file system for this path.
    explicit hkOstream(const char* filename);
    // Over the caller's memory; writes beyond it are dropped.
    hkOstream(void* buffer, int size, hkBool nulTerminate);
    // Appends to the caller's array, which keeps a terminating zero after the text.
    explicit hkOstream(hkArray<char>& buffer);
    ~hkOstream() override;

    hkBool isOk() const { return m_writer && m_writer->isOk(); }
    hkStreamWriter* getStreamWriter() const { return m_writer; }
    // A reference on the new writer first, then one off the old.
    void setStreamWriter(hkStreamWriter* writer);

    // Writes the bytes as they are.
    int write(const char* buffer, int nbytes);

    hkOstream& operator<<(const char* s); // null writes "(null)"
    hkOstream& operator<<(const void* p);
    hkOstream& operator<<(bool b);
    hkOstream& operator<<(hkBool b) { return *this << bool(b); }
    hkOstream& operator<<(char c);
    hkOstream& operator<<(short i);
    hkOstream& operator<<(unsigned short u);
    hkOstream& operator<<(int i);
    hkOstream& operator<<(unsigned int u);
    hkOstream& operator<<(long i);
    hkOstream& operator<<(unsigned long u);
    hkOstream& operator<<(long long i);
    hkOstream& operator<<(unsigned long long u);
    hkOstream& operator<<(float f);
    hkOstream& operator<<(double d);
    hkOstream& operator<<(const hkString& s);
    hkOstream& operator<<(hkOstream& (*manipulator)(hkOstream&)) { return manipulator(*this); }

    hkOstream& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    hkOstream& flush();

protected:
    // For streams that set their writer once their own members exist.
    struct NoWriter
    {
    };
    explicit hkOstream(NoWriter) : m_writer(nullptr) {}

private:
    hkOstream& writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    hkStreamWriter* m_writer;
};

// "\r\n", then a flush.
hkOstream& hkendl(hkOstream& stream);

// Text into the first size - 32 bytes of the caller's buffer, always terminated: a 512-byte buffer holds 479
// characters. The writer lives inside the stream, so nothing is allocated.
class hkErrStream : public hkOstream
{
public:
    enum
    {
        RESERVED_TAIL = 32
    };

    hkErrStream(void* buffer, int size);
    ~hkErrStream() override;

private:
    hkBufferedStreamWriter m_bufferWriter;
};

/*
 * Turns values into text and passes the bytes to a reference-counted stream writer. The insertion
 * operators format into a stack buffer or take the text as it is, then go through write, which
 * drops everything when there is no writer. The stream keeps one reference on its writer from
 * construction or setStreamWriter until it is destroyed or given another.
 */
#include "physics/base/string/hkOstream.h"

#include "physics/base/io/hkArrayStreamWriter.h"
#include "physics/base/io/hkFileSystem.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Numbers are short; only printf needs the large buffer.
const int kNumberBuffer = 64;

hkStreamWriter* openFileWriter(const char* filename)
{
    hkFileSystem* fs = hkFileSystem::getInstancePtr();
    return fs ? fs->openWriter(filename) : nullptr;
}
} // namespace

hkOstream::hkOstream(hkStreamWriter* writer) : m_writer(writer)
{
    if (m_writer) m_writer->addReference();
}

// The opened writer is stored without addReference: the reference it comes with is the one the
// destructor drops. A null result leaves a stream that ignores output.
hkOstream::hkOstream(const char* filename) : m_writer(openFileWriter(filename)) {}

hkOstream::hkOstream(void* buffer, int size, hkBool nulTerminate)
    : m_writer(new hkBufferedStreamWriter(buffer, size, nulTerminate))
{
}

hkOstream::hkOstream(hkArray<char>& buffer)
    : m_writer(new hkArrayStreamWriter(&buffer, hkArrayStreamWriter::ARRAY_BORROW))
{
}

hkOstream::~hkOstream()
{
    if (m_writer) m_writer->removeReference();
}

void hkOstream::setStreamWriter(hkStreamWriter* writer)
{
    // If the writer passed in is the one already held, releasing it first could destroy it before
    // it is stored again.
    if (writer) writer->addReference();
    if (m_writer) m_writer->removeReference();
    m_writer = writer;
}

int hkOstream::write(const char* buffer, int nbytes)
{
    return m_writer && nbytes > 0 ? m_writer->write(buffer, nbytes) : 0;
}

hkOstream& hkOstream::writeFormatted(const char* format, ...)
{
    char text[kNumberBuffer];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so a cut text must be counted as the 63
    // characters really in the buffer. A negative result passes through and is ignored by write.
    if (n > int(sizeof(text)) - 1) n = int(sizeof(text)) - 1;
    write(text, n);
    return *this;
}

hkOstream& hkOstream::operator<<(const char* s)
{
    if (!s) s = "(null)";
    write(s, int(strlen(s)));
    return *this;
}

hkOstream& hkOstream::operator<<(const void* p)
{
    return writeFormatted("%p", p);
}

hkOstream& hkOstream::operator<<(bool b)
{
    return *this << (b ? "true" : "false");
}

hkOstream& hkOstream::operator<<(char c)
{
    write(&c, 1);
    return *this;
}

hkOstream& hkOstream::operator<<(short i)
{
    return writeFormatted("%i", int(i));
}

hkOstream& hkOstream::operator<<(unsigned short u)
{
    return writeFormatted("%u", unsigned(u));
}

hkOstream& hkOstream::operator<<(int i)
{
    return writeFormatted("%i", i);
}

hkOstream& hkOstream::operator<<(unsigned int u)
{
    return writeFormatted("%u", u);
}

hkOstream& hkOstream::operator<<(long i)
{
    return writeFormatted("%li", i);
}

hkOstream& hkOstream::operator<<(unsigned long u)
{
    return writeFormatted("%lu", u);
}

hkOstream& hkOstream::operator<<(long long i)
{
    return writeFormatted("%lli", i);
}

hkOstream& hkOstream::operator<<(unsigned long long u)
{
    return writeFormatted("%llu", u);
}

hkOstream& hkOstream::operator<<(float f)
{
    return *this << double(f);
}

hkOstream& hkOstream::operator<<(double d)
{
    // "%f" of a large value needs more than the number buffer.
    char text[400];
    // The largest double prints as 309 digits, a point and six decimals, 317 characters with a
    // sign, so 400 is enough.
    int n = snprintf(text, sizeof(text), "%f", d);
    if (n > int(sizeof(text)) - 1) n = int(sizeof(text)) - 1;
    write(text, n);
    return *this;
}

hkOstream& hkOstream::operator<<(const hkString& s)
{
    // Goes by the stored length, so a zero byte inside the string is written too, unlike with a
    // plain character pointer.
    write(s.cString(), s.getLength());
    return *this;
}

hkOstream& hkOstream::printf(const char* format, ...)
{
    char text[FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n > int(sizeof(text)) - 1) n = int(sizeof(text)) - 1;
    if (n > 0) write(text, n);
    return *this;
}

hkOstream& hkOstream::flush()
{
    if (m_writer) m_writer->flush();
    return *this;
}

hkOstream& hkendl(hkOstream& stream)
{
    stream.write("\r\n", 2);
    return stream.flush();
}

// The base is constructed before m_bufferWriter exists, so it starts with no writer and gets it in
// the body. A size of 32 or less gives the writer no room at all.
hkErrStream::hkErrStream(void* buffer, int size)
    : hkOstream(NoWriter()), m_bufferWriter(buffer, size > RESERVED_TAIL ? size - RESERVED_TAIL : 0, true)
{
    setStreamWriter(&m_bufferWriter);
}

hkErrStream::~hkErrStream()
{
    // Members are destroyed before the base destructor runs, so the base must let go of
    // m_bufferWriter here or it would release a writer that no longer exists.
    setStreamWriter(nullptr);
}

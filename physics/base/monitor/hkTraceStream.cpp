/*
 * Filters, counts and formats trace lines and passes them to a reference-counted output stream. A
 * line is first checked against the filtered titles, then counted, and only then formatted if a
 * stream is set.
 */
#include "physics/base/monitor/hkTraceStream.h"

#include "physics/base/string/hkOstream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

hkTraceStream::~hkTraceStream()
{
    setOutputStream(nullptr);
}

void hkTraceStream::setOutputStream(hkOstream* stream)
{
    // Adding first keeps the stream alive when the same one is set again.
    if (stream) stream->addReference();
    if (m_stream) m_stream->removeReference();
    m_stream = stream;
}

void hkTraceStream::addFilteredTitle(const char* title)
{
    if (isTitleFiltered(title)) return;
    Title& t = m_titles.expandOne();
    strncpy(t.m_value, title, TITLE_LENGTH - 1);
    // strncpy writes no terminator when the title fills the space it is given.
    t.m_value[TITLE_LENGTH - 1] = 0;
}

void hkTraceStream::removeFilteredTitle(const char* title)
{
    for (int i = 0; i < m_titles.getSize(); ++i)
    {
        if (strcmp(m_titles[i].m_value, title) == 0)
        {
            // One removal is enough, since addFilteredTitle refuses a title already listed.
            m_titles.removeAtAndCopy(i);
            return;
        }
    }
}

bool hkTraceStream::isTitleFiltered(const char* title) const
{
    for (const Title& t : m_titles)
        if (strcmp(t.m_value, title) == 0) return true;
    return false;
}

void hkTraceStream::printf(const char* title, const char* format, ...)
{
    if (isTitleFiltered(title)) return;
    // Counted even without a stream, so line numbers do not depend on when output was attached.
    ++m_lineCounter;
    if (!m_stream) return;

    if (format[0] == '#')
    {
        char number[32];
        int n = snprintf(number, sizeof(number), "%4i\t\t", m_lineCounter);
        m_stream->write(number, n);
        ++format;
    }
    char line[LINE_BUFFER];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have: for 3000 characters only 1023 are in
    // the buffer, and writing more would read past it.
    if (n > LINE_BUFFER - 1) n = LINE_BUFFER - 1;
    m_stream->write(line, n);
}

/*
 * Wraps a C file handle opened for binary reading. Each operation checks the handle first, so a
 * reader whose open failed answers 0, -1 or failure.
 */
#include "physics/base/io/hkStdioStreamReader.h"

hkStdioStreamReader::hkStdioStreamReader(const char* path) : m_file(path ? fopen(path, "rb") : nullptr)
{
    m_isOk = m_file != nullptr;
}

hkStdioStreamReader::~hkStdioStreamReader()
{
    if (m_file) fclose(m_file);
}

int hkStdioStreamReader::read(void* buffer, int nbytes)
{
    if (!m_file || nbytes <= 0) return 0;
    int got = int(fread(buffer, 1, size_t(nbytes), m_file));
    // A short read that got at least one byte leaves the reader ok; only a read that gets nothing
    // clears the flag.
    if (got < 1) m_isOk = false;
    return got;
}

hkResult hkStdioStreamReader::setMark(int)
{
    // The limit is ignored, since a file position stays valid however much is read afterwards.
    int position = tell();
    if (position < 0) return HK_FAILURE;
    m_markPos = position;
    return HK_SUCCESS;
}

hkResult hkStdioStreamReader::rewindToMark()
{
    if (m_markPos < 0) return HK_FAILURE;
    return seek(m_markPos, STREAM_SET);
}

hkResult hkStdioStreamReader::seek(int offset, SeekWhence whence)
{
    if (!m_file) return HK_FAILURE;
    // Indexed by SeekWhence, so its order must follow the values 0, 1 and 2.
    static const int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fseek(m_file, offset, origin[whence]) != 0) return HK_FAILURE;
    // A reader that ran into the end can read again from its new position.
    m_isOk = true;
    return HK_SUCCESS;
}

int hkStdioStreamReader::tell() const
{
    if (!m_file) return -1;
    long position = ftell(m_file);
    return position < 0 || position > 0x7fffffffL ? -1 : int(position);
}

/*
 * Wraps a C file handle for writing, and uses the handle itself as the ok state: null means failed
 * or never opened, and every operation then does nothing or answers failure.
 */
#include "physics/base/io/hkStdioStreamWriter.h"

hkStdioStreamWriter::hkStdioStreamWriter(int standardHandle)
    : m_file(standardHandle == STANDARD_ERROR ? stderr : stdout), m_ownsFile(false)
{
}

hkStdioStreamWriter::hkStdioStreamWriter(const char* path)
    : m_file(path ? fopen(path, "wb") : nullptr), m_ownsFile(true)
{
}

hkStdioStreamWriter::~hkStdioStreamWriter()
{
    forgetFile();
}

void hkStdioStreamWriter::forgetFile()
{
    // Standard streams stay open for the rest of the process. Clearing the handle lets the
    // destructor run after a failed write without closing the file twice.
    if (m_file && m_ownsFile) fclose(m_file);
    m_file = nullptr;
}

int hkStdioStreamWriter::write(const void* buffer, int nbytes)
{
    if (!m_file || nbytes <= 0) return 0;
    int written = int(fwrite(buffer, 1, size_t(nbytes), m_file));
    // A partial write keeps the file; the caller sees it in the smaller count.
    if (written <= 0) forgetFile();
    return written;
}

void hkStdioStreamWriter::flush()
{
    if (m_file) fflush(m_file);
}

hkResult hkStdioStreamWriter::seek(int offset, SeekWhence whence)
{
    if (!m_file) return HK_FAILURE;
    static const int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return fseek(m_file, offset, origin[whence]) == 0 ? HK_SUCCESS : HK_FAILURE;
}

int hkStdioStreamWriter::tell() const
{
    if (!m_file) return -1;
    long position = ftell(m_file);
    return position < 0 || position > 0x7fffffffL ? -1 : int(position);
}

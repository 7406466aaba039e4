/*
 * Gathers small writes and hands them to the target when the buffer is full, flushed, sought or
 * destroyed. Buffered bytes belong at the target's current position, so tell() adds their count.
 * Without a target the buffer is the destination, and m_bufSize is both the length of the content
 * and the write position.
 */
#include "physics/base/io/hkBufferedStreamWriter.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

hkBufferedStreamWriter::hkBufferedStreamWriter(void* buffer, int bufferSize, hkBool nulTerminate)
    : m_stream(nullptr), m_buf(static_cast<char*>(buffer)), m_bufSize(0), m_bufCapacity(bufferSize),
      m_ownBuffer(false)
{
    if (m_bufCapacity < 0) m_bufCapacity = 0;
    if (nulTerminate && m_bufCapacity > 0)
    {
        memset(m_buf, 0, size_t(m_bufCapacity));
        // Hides the last byte from all later writes: a 16-byte buffer takes 15 characters.
        m_bufCapacity -= 1;
    }
}

// The capacity is at least 1, because write() needs room after a flush to get any further.
hkBufferedStreamWriter::hkBufferedStreamWriter(hkStreamWriter* target, int bufferSize)
    : m_stream(target), m_bufSize(0), m_bufCapacity(bufferSize > 0 ? bufferSize : 1), m_ownBuffer(true)
{
    m_stream->addReference();
    m_buf = static_cast<char*>(hkThreadMemory::getInstance().alignedAllocate(BUFFER_ALIGNMENT, m_bufCapacity,
                                                                             HK_MEMORY_CLASS_STREAM));
}

hkBufferedStreamWriter::~hkBufferedStreamWriter()
{
    if (m_stream)
    {
        flush();
        m_stream->removeReference();
    }
    if (m_ownBuffer) hkThreadMemory::getInstance().alignedDeallocate(m_buf);
}

bool hkBufferedStreamWriter::flushBuffer()
{
    // Memory mode has nowhere to drain to, so a full buffer answers false and ends the loop in
    // write().
    if (!m_stream) return m_bufSize == 0;
    int taken = 0;
    // The target may take only part of the bytes per call, so they are offered again until it
    // takes none.
    while (taken < m_bufSize)
    {
        int n = m_stream->write(m_buf + taken, m_bufSize - taken);
        if (n <= 0) break;
        taken += n;
    }
    // Whatever the target refused stays buffered.
    memmove(m_buf, m_buf + taken, size_t(m_bufSize - taken));
    m_bufSize -= taken;
    return m_bufSize == 0;
}

int hkBufferedStreamWriter::write(const void* buffer, int nbytes)
{
    const char* in = static_cast<const char*>(buffer);
    int accepted = 0;
    while (accepted < nbytes)
    {
        int room = m_bufCapacity - m_bufSize;
        if (room == 0)
        {
            // A partial flush is enough to go on: if the target takes 30 of 100 bytes, 30 are free
            // again. Only a buffer that is still full ends the write.
            if (!flushBuffer() && m_bufSize == m_bufCapacity) break;
            continue;
        }
        int n = nbytes - accepted < room ? nbytes - accepted : room;
        memcpy(m_buf + m_bufSize, in + accepted, size_t(n));
        m_bufSize += n;
        accepted += n;
    }
    return accepted;
}

void hkBufferedStreamWriter::flush()
{
    if (!m_stream) return;
    flushBuffer();
    m_stream->flush();
}

hkBool hkBufferedStreamWriter::isOk() const
{
    // In memory mode this turns false as soon as the buffer is exactly full, even if nothing was
    // dropped.
    return m_stream ? m_stream->isOk() : hkBool(m_bufSize < m_bufCapacity);
}

hkBool hkBufferedStreamWriter::seekTellSupported() const
{
    return m_stream ? m_stream->seekTellSupported() : hkBool(true);
}

hkResult hkBufferedStreamWriter::seek(int offset, SeekWhence whence)
{
    if (m_stream)
    {
        // The buffered bytes belong before the new position, so they go out first.
        flushBuffer();
        return m_stream->seek(offset, whence);
    }
    // Moving back also shortens the content: at size 10, an offset of 4 from the start leaves 4
    // bytes used.
    hkLong position = whence == STREAM_SET   ? hkLong(offset)
                      : whence == STREAM_CUR ? hkLong(m_bufSize) + offset
                                             : hkLong(m_bufSize) - offset;
    if (position < 0)
    {
        m_bufSize = 0;
        return HK_FAILURE;
    }
    if (position > m_bufCapacity)
    {
        m_bufSize = m_bufCapacity;
        return HK_FAILURE;
    }
    m_bufSize = int(position);
    return HK_SUCCESS;
}

int hkBufferedStreamWriter::tell() const
{
    if (!m_stream) return m_bufSize;
    int position = m_stream->tell();
    return position < 0 ? -1 : position + m_bufSize;
}

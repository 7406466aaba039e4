/*
 * Serves reads and skips from a buffer filled by refillBuffer(), with the mark kept as an index
 * into that buffer. The bytes from current to end have left the source but not reached the caller,
 * so the source runs ahead by that amount, and tell() and relative seeks correct for it. read()
 * and skip() share take(), which refills only when no unread byte is left.
 */
#include "physics/base/io/hkBufferedStreamReader.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

hkBufferedStreamReader::hkBufferedStreamReader(hkStreamReader* source, int bufferSize) : m_source(source)
{
    m_source->addReference();
    if (bufferSize < 0) bufferSize = 0;
    m_buf.data = bufferSize ? static_cast<char*>(hkThreadMemory::getInstance().alignedAllocate(
                                  BUFFER_ALIGNMENT, bufferSize, HK_MEMORY_CLASS_STREAM))
                            : nullptr;
    m_buf.current = 0;
    m_buf.end = 0;
    m_buf.capacity = bufferSize;
    m_buf.markPos = -1;
    m_buf.markLimit = -1;
}

hkBufferedStreamReader::~hkBufferedStreamReader()
{
    m_source->removeReference();
    if (m_buf.data) hkThreadMemory::getInstance().alignedDeallocate(m_buf.data);
}

hkBool hkBufferedStreamReader::isOk() const
{
    // Buffered bytes can still be read after the source has ended or failed.
    return m_buf.current < m_buf.end || m_source->isOk();
}

// Call only when the buffered bytes are used up: without a mark both indices go back to 0, and
// unread bytes would be lost.
hkResult hkBufferedStreamReader::refillBuffer()
{
    if (!m_source->isOk()) return HK_FAILURE;
    Buffer& b = m_buf;
    // The limit is tested only here, so a rewind from beyond it still works until the next refill.
    if (b.markPos >= 0 && b.current - b.markPos > b.markLimit) b.markPos = -1;
    if (b.markPos < 0)
    {
        b.current = b.end = 0;
    }
    else if (b.markPos > 0)
    {
        // Keep the marked bytes, ending on a multiple of 512 so that the source is read in whole pieces.
        int kept = b.current - b.markPos;
        // With capacity 2048, mark 100 and current 800, 700 bytes are kept and keptEnd is 1024:
        // they move to 324..1023, the mark becomes 324 and new bytes start at 1024.
        int keptEnd = (kept + COMPACT_ALIGNMENT - 1) / COMPACT_ALIGNMENT * COMPACT_ALIGNMENT;
        // If rounding up overshoots the buffer, the kept bytes are packed at its start and the
        // mark becomes 0.
        if (keptEnd > b.capacity) keptEnd = kept;
        memmove(b.data + keptEnd - kept, b.data + b.markPos, size_t(kept));
        b.markPos = keptEnd - kept;
        b.current = b.end = keptEnd;
    }
    if (b.end == b.capacity)
    {
        // The mark holds the whole buffer: it is lost, as it would be one byte later.
        if (b.markPos < 0) return HK_FAILURE;
        b.markPos = -1;
        b.current = b.end = 0;
    }
    int got = m_source->read(b.data + b.end, b.capacity - b.end);
    if (got <= 0) return HK_FAILURE;
    b.end += got;
    return HK_SUCCESS;
}

int hkBufferedStreamReader::take(void* target, int nbytes)
{
    char* out = static_cast<char*>(target);
    int done = 0;
    while (done < nbytes)
    {
        int available = m_buf.end - m_buf.current;
        if (available == 0)
        {
            if (m_buf.capacity == 0)
            {
                // No buffer: straight through to the source.
                int got = out ? m_source->read(out + done, nbytes - done) : m_source->skip(nbytes - done);
                return done + (got > 0 ? got : 0);
            }
            // End or failure of the source: the caller gets the count so far, which may be short.
            if (refillBuffer() != HK_SUCCESS) break;
            continue;
        }
        int n = nbytes - done < available ? nbytes - done : available;
        if (out) memcpy(out + done, m_buf.data + m_buf.current, size_t(n));
        m_buf.current += n;
        done += n;
    }
    return done;
}

int hkBufferedStreamReader::read(void* buffer, int nbytes)
{
    return nbytes > 0 ? take(buffer, nbytes) : 0;
}

int hkBufferedStreamReader::skip(int nbytes)
{
    return nbytes > 0 ? take(nullptr, nbytes) : 0;
}

hkResult hkBufferedStreamReader::setMark(int markLimit)
{
    if (markLimit > m_buf.capacity || markLimit < 0) return HK_FAILURE;
    m_buf.markPos = m_buf.current;
    m_buf.markLimit = markLimit;
    return HK_SUCCESS;
}

hkResult hkBufferedStreamReader::rewindToMark()
{
    if (m_buf.markPos < 0) return HK_FAILURE;
    m_buf.current = m_buf.markPos;
    return HK_SUCCESS;
}

hkResult hkBufferedStreamReader::seek(int offset, SeekWhence whence)
{
    // Taken before the indices are cleared. With the source at 4096 and 1000 bytes unread the
    // caller stands at 3096, so a relative seek of 10 becomes -990 and lands at 3106.
    int unread = m_buf.end - m_buf.current;
    m_buf.markPos = -1;
    m_buf.markLimit = -1;
    m_buf.current = m_buf.end = 0;
    // The source stands past the buffered bytes; a relative seek counts from what the caller has read.
    if (whence == STREAM_CUR) offset -= unread;
    return m_source->seek(offset, whence);
}

int hkBufferedStreamReader::tell() const
{
    int position = m_source->tell();
    if (position < 0) return -1;
    return position - (m_buf.end - m_buf.current);
}

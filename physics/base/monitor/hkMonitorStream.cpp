/*
 * Manages the life of the calling thread's record stream and of the buffer that takeRecord fills.
 * The stream and owned buffers come from the thread memory, so that must be installed before init
 * and still be there at quit.
 */
#include "physics/base/monitor/hkMonitorStream.h"

#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <new>

namespace
{
// A buffer no larger than the reserved tail holds no record.
char* capacityEndOf(char* start, int nbytes)
{
    // takeRecord checks only where a record starts, so the tail takes up one that crosses the
    // capacity end: with 1000 bytes the limit is 968, and a 16-byte record at 960 ends at 976.
    return nbytes > hkMonitorStream::RESERVED_TAIL ? start + nbytes - hkMonitorStream::RESERVED_TAIL : start;
}
} // namespace

void hkMonitorStream::init()
{
    if (s_instance) return;
    void* block =
        hkThreadMemory::getInstance().allocateChunk(sizeof(hkMonitorStream), HK_MEMORY_CLASS_MONITOR);
    s_instance = new (block) hkMonitorStream();
}

void hkMonitorStream::quit()
{
    hkMonitorStream* stream = s_instance;
    if (!stream) return;
    stream->freeOwnedBuffer();
    s_instance = nullptr;
    stream->~hkMonitorStream();
    hkThreadMemory::getInstance().deallocateChunk(stream, sizeof(hkMonitorStream), HK_MEMORY_CLASS_MONITOR);
}

void hkMonitorStream::freeOwnedBuffer()
{
    if (m_isBufferOwned && m_start) hkThreadMemory::getInstance().deallocate(m_start);
    m_start = m_current = m_end = m_capacityEnd = nullptr;
    m_isBufferOwned = false;
}

void hkMonitorStream::resize(int nbytes)
{
    // An equal size keeps the buffer with its records, even one the caller owns.
    if (nbytes == m_end - m_start) return;
    freeOwnedBuffer();
    if (nbytes <= 0)
    {
        // quit() destroys this object, so no member may be touched after it.
        if (this == s_instance) quit();
        return;
    }
    m_start = static_cast<char*>(hkThreadMemory::getInstance().allocate(nbytes, HK_MEMORY_CLASS_MONITOR));
    m_current = m_start;
    m_end = m_start + nbytes;
    m_capacityEnd = capacityEndOf(m_start, nbytes);
    m_isBufferOwned = true;
}

char* hkMonitorStream::setStaticBuffer(char* buffer, int nbytes)
{
    freeOwnedBuffer();
    m_start = m_current = buffer;
    m_end = buffer + nbytes;
    m_capacityEnd = capacityEndOf(buffer, nbytes);
    m_isBufferOwned = false;
    return m_capacityEnd;
}

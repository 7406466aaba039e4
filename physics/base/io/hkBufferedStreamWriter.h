// Collects writes in a buffer: either in front of another writer, or as the whole destination (memory
// mode, over a caller's buffer, where writes beyond the buffer are dropped).
#pragma once

#include "physics/base/io/hkStreamWriter.h"

class hkBufferedStreamWriter : public hkStreamWriter
{
public:
    enum
    {
        BUFFER_ALIGNMENT = 64
    };

    // Memory mode over the caller's buffer. With nulTerminate the buffer is zeroed and its last byte never
    // written, so that the text in it always stays terminated.
    hkBufferedStreamWriter(void* buffer, int bufferSize, hkBool nulTerminate);
    // In front of the target (referenced), with a buffer of its own.
    hkBufferedStreamWriter(hkStreamWriter* target, int bufferSize);
    ~hkBufferedStreamWriter() override;

    hkBool isOk() const override;
    int write(const void* buffer, int nbytes) override;
    void flush() override;
    hkBool seekTellSupported() const override;
    // Memory mode: the position is clamped into the buffer, and a clamped seek answers failure.
    hkResult seek(int offset, SeekWhence whence) override;
    int tell() const override;

    int getBytesUsed() const { return m_bufSize; }
    int getCapacity() const { return m_bufCapacity; }

private:
    // Hands the buffered bytes to the target; false when it did not take them all.
    bool flushBuffer();

    hkStreamWriter* m_stream; // null in memory mode
    char* m_buf;
    int m_bufSize;
    int m_bufCapacity;
    hkBool m_ownBuffer;
};

// Reads its source in large pieces. Marks are kept inside the buffer: the bytes from the mark on survive
// refills until more than the mark limit has been read past the mark.
#pragma once

#include "physics/base/io/hkStreamReader.h"

class hkBufferedStreamReader : public hkStreamReader
{
public:
    enum
    {
        BUFFER_ALIGNMENT = 64,
        COMPACT_ALIGNMENT = 512 // kept marked bytes end at a multiple of this after a refill
    };

    // Takes a reference to the source.
    hkBufferedStreamReader(hkStreamReader* source, int bufferSize);
    ~hkBufferedStreamReader() override;

    hkBool isOk() const override;
    int read(void* buffer, int nbytes) override;
    int skip(int nbytes) override;
    hkBool markSupported() const override { return m_buf.capacity != 0; }
    // Fails without setting a mark when the limit exceeds the buffer.
    hkResult setMark(int markLimit) override;
    hkResult rewindToMark() override;
    hkBool seekTellSupported() const override { return m_source->seekTellSupported(); }
    // Drops the mark and the buffered bytes, then seeks the source.
    hkResult seek(int offset, SeekWhence whence) override;
    int tell() const override;

    // Reads more from the source behind the bytes worth keeping.
    virtual hkResult refillBuffer();

    int getMarkPosition() const { return m_buf.markPos; }

private:
    struct Buffer
    {
        char* data;
        int current;
        int end; // of the valid bytes
        int capacity;
        int markPos;   // -1 without a mark
        int markLimit; // -1 without a mark
    };

    // Copies (or with a null target drops) up to nbytes, refilling as needed.
    int take(void* target, int nbytes);

    hkStreamReader* m_source;
    Buffer m_buf;
};

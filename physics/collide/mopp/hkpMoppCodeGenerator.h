// A byte buffer filled from its end towards its start, so that a tree is written children first and every
// parent knows the sizes of what follows it. Also the encodings of the instructions.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"

class hkpMoppCodeGenerator : public hkReferencedObject
{
public:
    enum : hkUint32
    {
        // Jumps from here on would need the 32-bit form, which no walker reads.
        MAX_JUMP = 0xFFFFFF,
        CODE_TOO_LARGE_ID = 0x1298FEDEu
    };

    explicit hkpMoppCodeGenerator(int bufferSize);
    ~hkpMoppCodeGenerator() override;

    hkUint32 getSize() const { return m_used; }
    void clear() { m_used = 0; }
    // The written bytes, first byte first.
    const hkUint8* getCode() const { return m_buffer + (m_capacity - m_used); }

    void pushByte(hkUint8 b)
    {
        if (m_used == m_capacity) grow();
        m_buffer[m_capacity - ++m_used] = b;
    }
    // Writes the instruction's bytes so that they read first to last in the code.
    void pushBytes(const hkUint8* bytes, int n)
    {
        for (int i = n - 1; i >= 0; --i) pushByte(bytes[i]);
    }

    // The encodings (each answers the bytes it wrote).
    int pushTerminal(hkUint32 id);
    int pushProperty(int slot, hkUint32 value);
    // False (nothing written) for a jump of MAX_JUMP or more.
    bool pushJump(hkUint32 distance);
    // Moves the primitive offset from its current value up to newOffset (add = newOffset - current).
    int pushPrimitiveOffset(hkUint32 add, hkUint32 newOffset);
    void pushRescale(int shift, const hkUint8* offsets);
    void pushChunkJump(int chunk);
    void pushChunkHeader();

    // Sizes of the encodings without writing them.
    static int terminalSize(hkUint32 id)
    {
        return id < 32 ? 1 : id < 256 ? 2 : id < 65536 ? 3 : id < (1u << 24) ? 4 : 5;
    }
    static int primitiveOffsetSize(hkUint32 add) { return add < 256 ? 2 : add < 65536 ? 3 : 5; }

    // A new code (origin zero) holding the written bytes; the buffer is emptied.
    hkpMoppCode* createCode();

private:
    void grow();

    hkUint8* m_buffer;
    hkUint32 m_capacity;
    hkUint32 m_used;
};

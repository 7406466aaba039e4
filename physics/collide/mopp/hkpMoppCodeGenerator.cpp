/*
 * Encodes instructions into a buffer that fills from its end. Operands are written before their
 * opcode, which puts the opcode at the lower address, where a walker reads it first. createCode
 * copies the finished bytes out and empties the buffer for another code.
 */
#include "physics/collide/mopp/hkpMoppCodeGenerator.h"

#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

// The floor of 16 keeps grow working: doubling a capacity of zero would gain nothing.
hkpMoppCodeGenerator::hkpMoppCodeGenerator(int bufferSize)
    : m_capacity(hkUint32(bufferSize > 16 ? bufferSize : 16)), m_used(0)
{
    m_buffer =
        static_cast<hkUint8*>(hkThreadMemory::getInstance().allocate(int(m_capacity), HK_MEMORY_CLASS_MOPP));
}

hkpMoppCodeGenerator::~hkpMoppCodeGenerator()
{
    if (m_buffer) hkThreadMemory::getInstance().deallocate(m_buffer);
}

void hkpMoppCodeGenerator::grow()
{
    const hkUint32 capacity = m_capacity * 2;
    hkUint8* buffer =
        static_cast<hkUint8*>(hkThreadMemory::getInstance().allocate(int(capacity), HK_MEMORY_CLASS_MOPP));
    memset(buffer, hkpMoppOp::FILL, capacity - m_used);
    // Written bytes stay at the end: a full buffer of 16 moves to bytes 16..31 of the new 32.
    // getCode still needs the old buffer and capacity here, so the members change only afterwards.
    memcpy(buffer + (capacity - m_used), getCode(), m_used);
    hkThreadMemory::getInstance().deallocate(m_buffer);
    m_buffer = buffer;
    m_capacity = capacity;
}

int hkpMoppCodeGenerator::pushTerminal(hkUint32 id)
{
    const hkUint8 b[5] = {hkUint8(id >> 24), hkUint8(id >> 16), hkUint8(id >> 8), hkUint8(id), 0};
    if (id < 32)
    {
        pushByte(hkUint8(hkpMoppOp::TERMINAL_5 + id));
        return 1;
    }
    // An id of 300 gives n = 2: opcode 0x51, then 01 2C, 3 bytes in all.
    const int n = id < 256 ? 1 : id < 65536 ? 2 : id < (1u << 24) ? 3 : 4;
    pushBytes(b + 4 - n, n);
    pushByte(hkUint8(hkpMoppOp::TERMINAL_8 + n - 1));
    return n + 1;
}

int hkpMoppCodeGenerator::pushProperty(int slot, hkUint32 value)
{
    const hkUint8 b[4] = {hkUint8(value >> 24), hkUint8(value >> 16), hkUint8(value >> 8), hkUint8(value)};
    // There is no 24-bit form, so 65536 already takes four bytes. The slot must be 0..3 to stay
    // within its group of opcodes.
    const int n = value < 256 ? 1 : value < 65536 ? 2 : 4;
    pushBytes(b + 4 - n, n);
    pushByte(hkUint8((n == 1   ? hkpMoppOp::PROPERTY_8
                      : n == 2 ? hkpMoppOp::PROPERTY_16
                               : hkpMoppOp::PROPERTY_32) +
                     slot));
    return n + 1;
}

bool hkpMoppCodeGenerator::pushJump(hkUint32 distance)
{
    if (distance >= MAX_JUMP) return false;
    const hkUint8 b[3] = {hkUint8(distance >> 16), hkUint8(distance >> 8), hkUint8(distance)};
    // A distance of 255 already takes the 16-bit form, and 65535 the 24-bit one.
    const int n = distance < 255 ? 1 : distance < 65535 ? 2 : 3;
    pushBytes(b + 3 - n, n);
    pushByte(hkUint8(hkpMoppOp::JUMP_8 + n - 1));
    return true;
}

int hkpMoppCodeGenerator::pushPrimitiveOffset(hkUint32 add, hkUint32 newOffset)
{
    // Steps below 65536 are stored as the difference, larger ones as the absolute offset: going
    // from 10 to 70010 writes 70010.
    const hkUint32 v = add < 65536 ? add : newOffset;
    const hkUint8 b[4] = {hkUint8(v >> 24), hkUint8(v >> 16), hkUint8(v >> 8), hkUint8(v)};
    if (add < 256)
    {
        pushByte(b[3]);
        pushByte(hkpMoppOp::ADD_OFFSET_8);
        return 2;
    }
    if (add < 65536)
    {
        pushBytes(b + 2, 2);
        pushByte(hkpMoppOp::ADD_OFFSET_16);
        return 3;
    }
    pushBytes(b, 4);
    pushByte(hkpMoppOp::SET_OFFSET_32);
    return 5;
}

void hkpMoppCodeGenerator::pushRescale(int shift, const hkUint8* offsets)
{
    pushBytes(offsets, 3);
    // The shift is itself the opcode, so it must be 1..4; 5 would read as JUMP_8.
    pushByte(hkUint8(shift));
}

void hkpMoppCodeGenerator::pushChunkJump(int chunk)
{
    const hkUint8 b[3] = {hkpMoppOp::JUMP_CHUNK, hkUint8(chunk >> 8), hkUint8(chunk)};
    pushBytes(b, 3);
}

void hkpMoppCodeGenerator::pushChunkHeader()
{
    const hkUint8 b[5] = {hkpMoppOp::CHUNK_HEADER, 0, 0, 0, 0};
    pushBytes(b, 5);
}

hkpMoppCode* hkpMoppCodeGenerator::createCode()
{
    hkpMoppCode* code = new hkpMoppCode();
    if (!code) return nullptr;
    code->m_bytes.reserveExactly(int(m_used));
    code->m_bytes.setSize(int(m_used));
    if (m_used) memcpy(code->m_bytes.begin(), getCode(), m_used);
    // Reset only after the copy, since getCode finds the first byte through m_used.
    m_used = 0;
    return code;
}

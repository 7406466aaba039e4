// Pieces shared by the three walkers: bounds-checked operand reads, the key of a terminal, the walk budget
// and the corrupt-code report. The code is untrusted: a walker reads nothing outside it, follows forward
// jumps only, executes at most one instruction per code byte in a walk (a well-formed tree never reaches a
// byte twice, so only damaged or foreign code runs out) and reports the damage once.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"

namespace hkpMoppMachineUtil
{
enum : hkUint32
{
    CORRUPT_CODE_ID = 0x1298FEDDu,
    INVALID_KEY = 0xFFFFFFFFu
};

extern const char* const CORRUPT_CODE_TEXT;

// The number of operand bytes after each opcode; -1 for an opcode outside the set.
struct OperandTable
{
    hkInt8 bytes[256];
    constexpr OperandTable() : bytes()
    {
        for (int i = 0; i < 256; ++i) bytes[i] = -1;
        bytes[0x00] = 0;
        for (int i = 0x01; i <= 0x04; ++i) bytes[i] = 3;
        bytes[0x05] = 1;
        bytes[0x06] = 2;
        bytes[0x07] = 3;
        bytes[0x09] = 1;
        bytes[0x0A] = 2;
        bytes[0x0B] = 4;
        bytes[0x0C] = 2;
        bytes[0x0D] = 4;
        for (int i = 0x10; i <= 0x1C; ++i) bytes[i] = 3;
        for (int i = 0x20; i <= 0x22; ++i) bytes[i] = 2;
        for (int i = 0x23; i <= 0x25; ++i) bytes[i] = 6;
        for (int i = 0x26; i <= 0x28; ++i) bytes[i] = 2;
        for (int i = 0x29; i <= 0x2B; ++i) bytes[i] = 6;
        for (int i = 0x30; i <= 0x4F; ++i) bytes[i] = 0;
        bytes[0x50] = 1;
        bytes[0x51] = 2;
        bytes[0x52] = 3;
        bytes[0x53] = 4;
        for (int i = 0x60; i <= 0x63; ++i) bytes[i] = 1;
        for (int i = 0x64; i <= 0x67; ++i) bytes[i] = 2;
        for (int i = 0x68; i <= 0x6B; ++i) bytes[i] = 4;
    }
};
inline constexpr OperandTable s_operands{};

// Sends the corrupt-code error for a walker (its source path and line).
void reportCorruptCode(const char* file, int line);

HK_FORCE_INLINE hkUint32 read16(const hkUint8* p)
{
    return (hkUint32(p[0]) << 8) | p[1];
}
HK_FORCE_INLINE hkUint32 read24(const hkUint8* p)
{
    return (hkUint32(p[0]) << 16) | (hkUint32(p[1]) << 8) | p[2];
}
HK_FORCE_INLINE hkUint32 read32(const hkUint8* p)
{
    return (hkUint32(p[0]) << 24) | (hkUint32(p[1]) << 16) | (hkUint32(p[2]) << 8) | p[3];
}

// The container key of a terminal: unchunked code reports primitive offset + id; chunked code reports the
// renumbered key (chunk << 8) | (offset + id) translated through the code's remap pairs (INVALID_KEY when
// the code carries no pair for it).
hkUint32 remapChunkKey(const hkpMoppCodeInfo& code, hkUint32 renumbered);

// Projection of node-space coordinates onto a diagonal split direction: the direction's signs per axis
// (+1, -1, 0), and the plane value of a split byte.
struct Diagonal
{
    hkInt8 sign[3];
    // plane value = planeMul * (byte - planeBias) - planeShift
    hkInt8 planeMul;
    hkInt16 planeBias;
    hkInt16 planeShift;
};
extern const Diagonal s_diagonals[10];

HK_FORCE_INLINE int diagonalPlane(const Diagonal& d, int byte)
{
    return d.planeMul * (byte - d.planeBias) - d.planeShift;
}

// Fixed room for pending branches; deeper trees spill to the heap (none that the compiler builds).
enum
{
    INPLACE_STACK = 96
};
} // namespace hkpMoppMachineUtil

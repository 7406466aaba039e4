// Fixed-size types and small helpers every part of the physics library uses.
#pragma once

#include <cstddef>
#include <cstdint>

typedef float hkReal;
typedef double hkDouble64;
typedef char hkChar;
typedef int8_t hkInt8;
typedef uint8_t hkUint8;
typedef int16_t hkInt16;
typedef uint16_t hkUint16;
typedef int32_t hkInt32;
typedef uint32_t hkUint32;
typedef int64_t hkInt64;
typedef uint64_t hkUint64;
typedef intptr_t hkLong;    // signed integer of pointer width
typedef uintptr_t hkUlong;  // unsigned integer of pointer width
typedef hkUint32 hkBool32;  // zero or non-zero

struct hkFinishLoadedObjectFlag;

// A one-byte boolean, as stored in records.
class hkBool
{
public:
    constexpr hkBool() : m_bool(0) {}
    constexpr hkBool(bool b) : m_bool(static_cast<char>(b)) {}
    // Inside a loaded object: the value stays as loaded.
    explicit hkBool(const hkFinishLoadedObjectFlag&) {}
    constexpr operator bool() const { return m_bool != 0; }

private:
    char m_bool;
};
static_assert(sizeof(hkBool) == 1, "hkBool is one byte");

// Operations that can fail answer 0 for success and 1 for failure.
enum hkResult
{
    HK_SUCCESS = 0,
    HK_FAILURE = 1
};

#define HK_ALIGN16(DECL) alignas(16) DECL
#define HK_FORCE_INLINE inline __attribute__((always_inline))
#define HK_NULL nullptr

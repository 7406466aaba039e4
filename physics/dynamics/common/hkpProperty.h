// A user property of a world object: a 32-bit key and a 64-bit value, 16 bytes in all.
#pragma once

#include "physics/base/hkBaseTypes.h"

struct hkpPropertyValue
{
    hkpPropertyValue() : m_data(0) {}
    explicit hkpPropertyValue(hkUint64 data) : m_data(data) {}

    HK_FORCE_INLINE hkUint32 getLow() const { return hkUint32(m_data); }
    HK_FORCE_INLINE hkUint32 getHigh() const { return hkUint32(m_data >> 32); }
    // The high word is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // set(1, 2) gives 0x0000000200000001.
    HK_FORCE_INLINE void set(hkUint32 low, hkUint32 high) { m_data = (hkUint64(high) << 32) | low; }
    HK_FORCE_INLINE hkInt32 getInt() const { return hkInt32(getLow()); }
    // Going through hkUint32 prevents sign extension: -1 is stored as 0x00000000ffffffff, so
    // getHigh gives 0 while getInt still gives -1.
    HK_FORCE_INLINE void setInt(hkInt32 i) { m_data = hkUint32(i); }
    HK_FORCE_INLINE void* getPtr() const { return reinterpret_cast<void*>(hkUlong(m_data)); }
    HK_FORCE_INLINE void setPtr(const void* p) { m_data = hkUint64(reinterpret_cast<hkUlong>(p)); }

    hkUint64 m_data;
};

struct hkpProperty
{
    hkpProperty() : m_key(0), m_alignmentPadding(0) {}
    hkpProperty(hkUint32 key, hkpPropertyValue value) : m_key(key), m_alignmentPadding(0), m_value(value) {}

    hkUint32 m_key;
    // Fills the four bytes before the 8-byte value; both constructors zero it so that no byte is
    // left indeterminate.
    hkUint32 m_alignmentPadding;
    hkpPropertyValue m_value;
};

static_assert(sizeof(hkpProperty) == 16, "a property is 16 bytes");

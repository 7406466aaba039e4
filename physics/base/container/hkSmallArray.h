// A compact growable array: a pointer, a 16-bit size and a 16-bit capacity word whose low 14 bits hold the
// capacity. Bit 0x8000 marks storage the array does not own (an empty array is {null, 0, 0x8000}); bit
// 0x4000 is a flag carried through every reallocation. Storage comes from the calling thread's memory
// (class 23). Elements are moved bitwise, as in hkArray.
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <new>
#include <type_traits>

struct hkSmallArrayUtil
{
    enum : hkUint16
    {
        CAPACITY_MASK = 0x3fff,
        LOCKED_FLAG = 0x4000,
        DONT_DEALLOCATE_FLAG = 0x8000
    };
    enum : hkUint32
    {
        CAPACITY_ERROR_ID = 0x2c66f2e1u
    };

    // New owned storage of exactly numElem elements. A capacity the 14 bits cannot hold is reported and
    // leaves the array as it was (answering failure).
    static hkResult reserveExactly(void*& data, int size, hkUint16& capacityAndFlags, int numElem,
                                   int elemSize);
    // Twice the size, 1 when empty.
    static hkResult growByDoubling(void*& data, int size, hkUint16& capacityAndFlags, int elemSize);
    static void deallocate(void* data, hkUint16 capacityAndFlags, int elemSize);
};

template<typename T>
class hkSmallArray
{
public:
    static_assert(std::is_trivially_copyable<T>::value, "small arrays hold plain records");

    hkSmallArray() = default;
    ~hkSmallArray() { hkSmallArrayUtil::deallocate(m_data, m_capacityAndFlags, int(sizeof(T))); }
    hkSmallArray(const hkSmallArray&) = delete;
    hkSmallArray& operator=(const hkSmallArray&) = delete;

    int getSize() const { return m_size; }
    int getCapacity() const { return m_capacityAndFlags & hkSmallArrayUtil::CAPACITY_MASK; }
    hkUint16 getCapacityAndFlags() const { return m_capacityAndFlags; }
    bool isEmpty() const { return m_size == 0; }
    bool ownsStorage() const { return (m_capacityAndFlags & hkSmallArrayUtil::DONT_DEALLOCATE_FLAG) == 0; }

    T& operator[](int i) { return m_data[i]; }
    const T& operator[](int i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

    // False (and nothing added) when the array cannot grow any more.
    bool pushBack(const T& value)
    {
        if (m_size == getCapacity())
        {
            T copy(value); // value may live in the storage about to move
            if (growByDoubling() != HK_SUCCESS) return false;
            m_data[m_size++] = copy;
            return true;
        }
        m_data[m_size++] = value;
        return true;
    }
    // Fills the hole with the last element (order not kept).
    void removeAt(int index)
    {
        --m_size;
        if (index != m_size) m_data[index] = m_data[m_size];
    }
    int indexOf(const T& value) const
    {
        for (int i = 0; i < m_size; ++i)
            if (m_data[i] == value) return i;
        return -1;
    }
    void clear() { m_size = 0; }

    hkResult reserveExactly(int n)
    {
        void* data = m_data;
        hkResult r = hkSmallArrayUtil::reserveExactly(data, m_size, m_capacityAndFlags, n, int(sizeof(T)));
        m_data = static_cast<T*>(data);
        return r;
    }
    hkResult growByDoubling()
    {
        void* data = m_data;
        hkResult r = hkSmallArrayUtil::growByDoubling(data, m_size, m_capacityAndFlags, int(sizeof(T)));
        m_data = static_cast<T*>(data);
        return r;
    }
    // Over a caller's buffer (not owned) until it outgrows it.
    void setBuffer(T* buffer, int capacity)
    {
        hkSmallArrayUtil::deallocate(m_data, m_capacityAndFlags, int(sizeof(T)));
        m_data = buffer;
        m_size = 0;
        m_capacityAndFlags =
            hkUint16((m_capacityAndFlags & hkSmallArrayUtil::LOCKED_FLAG) |
                     hkSmallArrayUtil::DONT_DEALLOCATE_FLAG | (capacity & hkSmallArrayUtil::CAPACITY_MASK));
    }
    void setLockedFlag(bool on)
    {
        m_capacityAndFlags = on ? hkUint16(m_capacityAndFlags | hkSmallArrayUtil::LOCKED_FLAG)
                                : hkUint16(m_capacityAndFlags & ~hkSmallArrayUtil::LOCKED_FLAG);
    }

private:
    T* m_data = nullptr;
    hkUint16 m_size = 0;
    hkUint16 m_capacityAndFlags = hkSmallArrayUtil::DONT_DEALLOCATE_FLAG;
};

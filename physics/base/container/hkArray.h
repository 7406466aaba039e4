// The library's growable array: a pointer, a signed size and a capacity word whose low 30 bits hold the
// capacity. Bit 31 marks storage the array does not own (a caller's buffer, memory inside a loaded object),
// which it never frees; bit 30 is a flag carried unchanged through every reallocation. Storage comes from
// the calling thread's memory (class 23).
//
// Elements are moved bitwise when the storage changes, so an element must not point into itself.
#pragma once

#include "physics/base/hkBaseTypes.h"

#include <new>
#include <type_traits>

struct hkFinishLoadedObjectFlag;

// The untyped core: each returns the new storage and updates the capacity word.
struct hkArrayUtil
{
    enum : hkUint32
    {
        CAPACITY_MASK = 0x3fffffffu,
        USER_FLAG = 0x40000000u,
        DONT_DEALLOCATE_FLAG = 0x80000000u
    };

    // New storage of exactly numElem elements.
    static void* reserveExactly(void* data, int size, hkUint32& capacityAndFlags, int numElem, int elemSize);
    // New capacity of twice the size, 1 when empty.
    static void* growByDoubling(void* data, int size, hkUint32& capacityAndFlags, int elemSize);
    // Into the caller's buffer when one is given and the contents are smaller than it, otherwise into new
    // owned storage of that capacity. Used to shrink arrays.
    static void* reallocateWithBuffer(void* data, int size, hkUint32& capacityAndFlags, void* buffer,
                                      int capacity, int elemSize);
    static void deallocate(void* data, hkUint32 capacityAndFlags, int elemSize);
};

template<typename T>
class hkArray
{
public:
    typedef T* iterator;
    typedef const T* const_iterator;

    constexpr hkArray() : m_data(nullptr), m_size(0), m_capacityAndFlags(0) {}
    // Finishing an array inside a loaded object: the pointer, size and capacity word stay as loaded (the
    // storage a loader made is marked as not owned).
    explicit hkArray(const hkFinishLoadedObjectFlag&) {}
    explicit hkArray(int size) : hkArray() { setSize(size); }
    hkArray(int size, const T& fill) : hkArray() { setSize(size, fill); }
    // Over a caller's buffer: empty, not owned until it outgrows the buffer.
    hkArray(T* buffer, int capacity)
        : m_data(buffer), m_size(0),
          m_capacityAndFlags(hkArrayUtil::DONT_DEALLOCATE_FLAG | hkUint32(capacity))
    {
    }
    hkArray(const hkArray& other) : hkArray() { *this = other; }
    hkArray& operator=(const hkArray& other)
    {
        if (this == &other) return *this;
        clear();
        reserve(other.m_size);
        for (int i = 0; i < other.m_size; ++i) new (m_data + i) T(other.m_data[i]);
        m_size = other.m_size;
        return *this;
    }
    ~hkArray() { clearAndDeallocate(); }

    int getSize() const { return m_size; }
    int getCapacity() const { return int(m_capacityAndFlags & hkArrayUtil::CAPACITY_MASK); }
    hkUint32 getCapacityAndFlags() const { return m_capacityAndFlags; }
    bool isEmpty() const { return m_size == 0; }
    bool ownsStorage() const { return (m_capacityAndFlags & hkArrayUtil::DONT_DEALLOCATE_FLAG) == 0; }
    bool hasUserFlag() const { return (m_capacityAndFlags & hkArrayUtil::USER_FLAG) != 0; }
    void setUserFlag(bool on)
    {
        m_capacityAndFlags = on ? (m_capacityAndFlags | hkArrayUtil::USER_FLAG)
                                : (m_capacityAndFlags & ~hkUint32(hkArrayUtil::USER_FLAG));
    }

    T& operator[](int i) { return m_data[i]; }
    const T& operator[](int i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }

    HK_FORCE_INLINE void pushBack(const T& value)
    {
        if (m_size == getCapacity())
        {
            T copy(value); // value may live in the storage about to move
            growByDoubling();
            new (m_data + m_size) T(static_cast<T&&>(copy));
        }
        else
        {
            new (m_data + m_size) T(value);
        }
        ++m_size;
    }
    HK_FORCE_INLINE void pushBackUnchecked(const T& value) { new (m_data + m_size++) T(value); }
    T& expandOne()
    {
        if (m_size == getCapacity()) growByDoubling();
        return *new (m_data + m_size++) T;
    }
    // n new default-initialised elements at the back; returns the first.
    T* expandBy(int n)
    {
        reserve(m_size + n);
        T* first = m_data + m_size;
        for (int i = 0; i < n; ++i) new (first + i) T;
        m_size += n;
        return first;
    }
    // n default-initialised elements at index, the rest moved up.
    T* expandAt(int index, int n)
    {
        reserve(m_size + n);
        moveBytes(m_data + index + n, m_data + index, m_size - index);
        for (int i = 0; i < n; ++i) new (m_data + index + i) T;
        m_size += n;
        return m_data + index;
    }
    void insertAt(int index, const T& value) { insertAt(index, &value, 1); }
    void insertAt(int index, const T* values, int n)
    {
        hkArray copy;
        if (values >= m_data && values < m_data + m_size) // the source may move
        {
            copy.reserveExactly(n);
            for (int i = 0; i < n; ++i) copy.pushBackUnchecked(values[i]);
            values = copy.m_data;
        }
        reserve(m_size + n);
        moveBytes(m_data + index + n, m_data + index, m_size - index);
        for (int i = 0; i < n; ++i) new (m_data + index + i) T(values[i]);
        m_size += n;
    }
    // Fills the hole with the last element (order not kept).
    void removeAt(int index)
    {
        m_data[index].~T();
        --m_size;
        if (index != m_size) moveBytes(m_data + index, m_data + m_size, 1);
    }
    // Keeps the order of the remaining elements.
    void removeAtAndCopy(int index, int n = 1)
    {
        for (int i = 0; i < n; ++i) m_data[index + i].~T();
        moveBytes(m_data + index, m_data + index + n, m_size - index - n);
        m_size -= n;
    }
    void popBack(int n = 1)
    {
        for (int i = 0; i < n; ++i) m_data[--m_size].~T();
    }
    int indexOf(const T& value, int start = 0) const
    {
        for (int i = start; i < m_size; ++i)
            if (m_data[i] == value) return i;
        return -1;
    }

    void clear()
    {
        if (!std::is_trivially_destructible<T>::value)
            for (int i = 0; i < m_size; ++i) m_data[i].~T();
        m_size = 0;
    }
    // Empties the array and frees owned storage; a caller's buffer is just forgotten.
    void clearAndDeallocate()
    {
        clear();
        hkArrayUtil::deallocate(m_data, m_capacityAndFlags, int(sizeof(T)));
        m_data = nullptr;
        m_capacityAndFlags &= hkArrayUtil::USER_FLAG;
    }
    void setSize(int n)
    {
        if (n > m_size)
            expandBy(n - m_size);
        else if (n < m_size)
            popBack(m_size - n);
    }
    void setSize(int n, const T& fill)
    {
        if (n < m_size)
        {
            popBack(m_size - n);
            return;
        }
        // A copy: fill may live in the storage about to move, and the loop's stores cannot change it (nor
        // the size, counted apart).
        const T copy(fill);
        if (n > getCapacity()) reserve(n);
        T* const data = m_data;
        for (int i = m_size; i < n; ++i) new (data + i) T(copy);
        m_size = n;
    }
    // Capacity becomes at least n: the larger of n and twice the old capacity.
    void reserve(int n)
    {
        int capacity = getCapacity();
        if (capacity < n) reserveExactly(n > 2 * capacity ? n : 2 * capacity);
    }
    void reserveExactly(int n)
    {
        m_data = static_cast<T*>(
            hkArrayUtil::reserveExactly(m_data, m_size, m_capacityAndFlags, n, int(sizeof(T))));
    }
    void growByDoubling()
    {
        m_data =
            static_cast<T*>(hkArrayUtil::growByDoubling(m_data, m_size, m_capacityAndFlags, int(sizeof(T))));
    }
    void reallocateWithBuffer(T* buffer, int capacity)
    {
        m_data = static_cast<T*>(hkArrayUtil::reallocateWithBuffer(m_data, m_size, m_capacityAndFlags, buffer,
                                                                   capacity, int(sizeof(T))));
    }
    // Shrinks owned storage to the size plus numFreeElemsLeft.
    void optimizeCapacity(int numFreeElemsLeft = 0)
    {
        int target = m_size + numFreeElemsLeft;
        if (ownsStorage() && target < getCapacity()) reallocateWithBuffer(nullptr, target);
    }

    void swap(hkArray& other)
    {
        T* d = m_data;
        int s = m_size;
        hkUint32 c = m_capacityAndFlags;
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacityAndFlags = other.m_capacityAndFlags;
        other.m_data = d;
        other.m_size = s;
        other.m_capacityAndFlags = c;
    }

private:
    static void moveBytes(T* to, const T* from, int n);

protected:
    T* m_data;
    int m_size;
    hkUint32 m_capacityAndFlags;
};

template<typename T>
void hkArray<T>::moveBytes(T* to, const T* from, int n)
{
    if (n > 0)
        __builtin_memmove(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * size_t(n));
}

// An array with room for N elements inside itself; it moves to thread memory when it outgrows them.
template<typename T, int N>
class hkInplaceArray : public hkArray<T>
{
public:
    hkInplaceArray() : hkArray<T>(reinterpret_cast<T*>(m_storage), N) {}
    // Finishing an array inside a loaded object: everything stays as loaded, the inline room included.
    explicit hkInplaceArray(const hkFinishLoadedObjectFlag& flag) : hkArray<T>(flag) {}
    hkInplaceArray(const hkInplaceArray& other) : hkInplaceArray() { hkArray<T>::operator=(other); }
    hkInplaceArray& operator=(const hkInplaceArray& other)
    {
        hkArray<T>::operator=(other);
        return *this;
    }
    void swap(hkArray<T>&) = delete;

    // True once the elements have moved out of the inline room.
    bool wasReallocated() const { return this->m_data != reinterpret_cast<const T*>(m_storage); }
    // Moves the elements back into the inline room when they fit there, giving back storage the array
    // owned (storage it does not own is left to its owner); the user flag is kept.
    void useInlineStorage()
    {
        if (!wasReallocated() || this->m_size > N) return;
        T* inlineData = reinterpret_cast<T*>(m_storage);
        if (this->m_size > 0)
            __builtin_memcpy(static_cast<void*>(inlineData), static_cast<const void*>(this->m_data),
                             sizeof(T) * size_t(this->m_size));
        hkArrayUtil::deallocate(this->m_data, this->m_capacityAndFlags, int(sizeof(T)));
        this->m_data = inlineData;
        this->m_capacityAndFlags = (this->m_capacityAndFlags & hkArrayUtil::USER_FLAG) |
                                   hkArrayUtil::DONT_DEALLOCATE_FLAG | hkUint32(N);
    }

private:
    alignas(T) unsigned char m_storage[N * sizeof(T)];
};

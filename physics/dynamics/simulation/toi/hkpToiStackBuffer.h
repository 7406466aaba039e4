// A typed block of the calling thread's stack area for one call, given back when it goes out of scope (so
// blocks are released in reverse order of taking). Without a thread memory it falls back to the heap.
#pragma once

#include "physics/base/memory/hkThreadMemory.h"

#include <new>

template<typename T>
class hkpToiStackBuffer
{
public:
    explicit hkpToiStackBuffer(int count)
    {
        m_threadMemory = hkThreadMemory::getInstancePtr();
        const int bytes = hkThreadMemory::getStackReservation(int(sizeof(T)) * (count > 0 ? count : 1));
        m_data =
            static_cast<T*>(m_threadMemory ? m_threadMemory->allocateStack(bytes) : ::operator new(bytes));
    }
    ~hkpToiStackBuffer()
    {
        if (m_threadMemory)
            m_threadMemory->deallocateStack(m_data);
        else
            ::operator delete(m_data);
    }
    hkpToiStackBuffer(const hkpToiStackBuffer&) = delete;
    hkpToiStackBuffer& operator=(const hkpToiStackBuffer&) = delete;

    HK_FORCE_INLINE T* get() const { return m_data; }
    HK_FORCE_INLINE T& operator[](int i) const { return m_data[i]; }

private:
    hkThreadMemory* m_threadMemory;
    T* m_data;
};

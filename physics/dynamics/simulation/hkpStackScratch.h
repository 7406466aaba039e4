// Scratch arrays of the calling thread's stack area (the heap when the thread has no memory installed),
// given back when the object goes, so that scratch taken in one scope leaves in reverse order of taking.
#pragma once

#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>
#include <new>

template<typename T>
struct hkpStackScratch
{
    explicit hkpStackScratch(int count)
    {
        m_threadMemory = hkThreadMemory::getInstancePtr();
        const int bytes = hkThreadMemory::getStackReservation(int(sizeof(T)) * (count > 0 ? count : 1));
        m_data =
            static_cast<T*>(m_threadMemory ? m_threadMemory->allocateStack(bytes) : ::operator new(bytes));
    }
    ~hkpStackScratch()
    {
        if (m_threadMemory)
            m_threadMemory->deallocateStack(m_data);
        else
            ::operator delete(m_data);
    }
    hkpStackScratch(const hkpStackScratch&) = delete;
    hkpStackScratch& operator=(const hkpStackScratch&) = delete;

    // All count elements set to zero bytes.
    void zero(int count)
    {
        if (count > 0) std::memset(static_cast<void*>(m_data), 0, sizeof(T) * size_t(count));
    }

    hkThreadMemory* m_threadMemory;
    T* m_data;
};

// A growable array that can also be laid over the caller's elements without owning them: shapes built on
// packed data keep the caller's arrays this way and never free them.
#pragma once

#include "physics/base/container/hkArray.h"

template<typename T>
class hkpUnownedArray : public hkArray<T>
{
public:
    hkpUnownedArray() = default;

    // size elements at data, which stay the caller's: the capacity word carries the not-owned flag.
    void setDataUserFree(T* data, int size)
    {
        this->clearAndDeallocate();
        this->m_data = data;
        this->m_size = size;
        this->m_capacityAndFlags = hkArrayUtil::DONT_DEALLOCATE_FLAG |
                                   (hkUint32(size) & hkArrayUtil::CAPACITY_MASK) |
                                   (this->m_capacityAndFlags & hkArrayUtil::USER_FLAG);
    }
};

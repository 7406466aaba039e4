/*
 * Looks up an enumeration's items by linear scan, translating between names and values and
 * splitting a flag value into item names.
 */
#include "physics/base/reflection/hkClassEnum.h"

#include "physics/base/string/hkString.h"

const hkVariant* hkClassEnum::getAttribute(const char* name) const
{
    return m_attributes ? m_attributes->getAttribute(name) : nullptr;
}

hkResult hkClassEnum::getValueOfName(const char* name, int* valueOut) const
{
    for (int i = 0; i < m_numItems; ++i)
    {
        if (hkString::strCasecmp(m_items[i].m_name, name) == 0)
        {
            *valueOut = m_items[i].m_value;
            return HK_SUCCESS;
        }
    }
    return HK_FAILURE;
}

// When several items share a value, the first one gives the name; without a match nameOut is left
// untouched.
hkResult hkClassEnum::getNameOfValue(int value, const char** nameOut) const
{
    for (int i = 0; i < m_numItems; ++i)
    {
        if (m_items[i].m_value == value)
        {
            *nameOut = m_items[i].m_name;
            return HK_SUCCESS;
        }
    }
    return HK_FAILURE;
}

hkResult hkClassEnum::decomposeFlags(int flagValue, hkArray<const char*>& bitsOut, int& remainderOut) const
{
    bitsOut.clear();
    // Matched bits are cleared, so later items cannot claim them again. With items 1, 2, 3 in that
    // order, value 7 takes 3 and leaves 4, which 2 and 1 do not match: remainder 4, HK_FAILURE.
    // Value 0 gives an empty list and HK_SUCCESS.
    for (int i = m_numItems - 1; i >= 0 && flagValue != 0; --i)
    {
        int bits = m_items[i].m_value;
        if ((flagValue & bits) == bits)
        {
            bitsOut.pushBack(m_items[i].m_name);
            flagValue &= ~bits;
        }
    }
    remainderOut = flagValue;
    return flagValue == 0 ? HK_SUCCESS : HK_FAILURE;
}

// The reflection record of an enumeration: named values, looked up by name and decomposed as bit flags.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/reflection/hkClassMember.h"

class hkStreamWriter;

class hkClassEnum
{
public:
    class Item
    {
    public:
        constexpr Item(int value, const char* name) : m_value(value), m_name(name) {}
        int getValue() const { return m_value; }
        const char* getName() const { return m_name; }

        int m_value;
        const char* m_name;
    };

    constexpr hkClassEnum(const char* name, const Item* items, int numItems,
                          const hkCustomAttributes* attributes = nullptr, hkUint32 flags = 0)
        : m_name(name), m_items(items), m_numItems(numItems), m_attributes(attributes), m_flags(flags)
    {
    }

    const char* getName() const { return m_name; }
    int getNumItems() const { return m_numItems; }
    const Item& getItem(int i) const { return m_items[i]; }
    const hkVariant* getAttribute(const char* name) const;

    // The first item whose name equals the name, ignoring the case of ASCII letters.
    hkResult getValueOfName(const char* name, int* valueOut) const;
    hkResult getNameOfValue(int value, const char** nameOut) const;

    // The names of the items whose bits make up the value, from the last item to the first; the bits no
    // item covers are left in the remainder. HK_SUCCESS when nothing remains.
    hkResult decomposeFlags(int flagValue, hkArray<const char*>& bitsOut, int& remainderOut) const;

    // The signature block: the name, each item's name and value, the item count.
    void writeSignature(hkStreamWriter* writer) const;
    hkUint32 getSignature() const;

    const char* m_name;
    const Item* m_items;
    int m_numItems;
    const hkCustomAttributes* m_attributes;
    hkUint32 m_flags;
};

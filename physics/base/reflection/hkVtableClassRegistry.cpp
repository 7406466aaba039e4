/*
 * Keeps the map from virtual table addresses to class records, filled singly, from parallel lists
 * or from another registry, and looks objects up by their first word.
 */
#include "physics/base/reflection/hkVtableClassRegistry.h"

#include "physics/base/system/hkLoadedTypeRecord.h"

void hkVtableClassRegistry::registerVtable(const void* vtable, const hkClass* cls)
{
    m_map.insert(vtable, cls);
}

const hkClass* hkVtableClassRegistry::getClassFromVtable(const void* object) const
{
    // Tested first because vtableOf reads through the pointer.
    if (!object) return nullptr;
    return m_map.getWithDefault(vtableOf(object), nullptr);
}

void hkVtableClassRegistry::merge(const hkVtableClassRegistry& other)
{
    for (auto it = other.m_map.getIterator(); other.m_map.isValid(it); it = other.m_map.getNext(it))
        m_map.insert(other.m_map.getKey(it), other.m_map.getValue(it));
}

void hkVtableClassRegistry::registerList(const hkLoadedTypeRecord* const* records,
                                         const hkClass* const* classes)
{
    // The shorter list ends the walk; records without a virtual table are skipped but keep their
    // position.
    for (int i = 0; records[i] && classes[i]; ++i)
        if (records[i]->m_vtable) registerVtable(records[i]->m_vtable, classes[i]);
}

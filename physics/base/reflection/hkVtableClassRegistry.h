// Maps the virtual table of polymorphic objects to their class records, so that an object's class can be
// found from the object alone.
#pragma once

#include "physics/base/container/hkPointerMap.h"
#include "physics/base/system/hkSingleton.h"

class hkClass;
struct hkLoadedTypeRecord;

class hkVtableClassRegistry : public hkReferencedObject, public hkSingleton<hkVtableClassRegistry>
{
public:
    static hkVtableClassRegistry* create() { return new hkVtableClassRegistry(); }

    // Replaces an earlier class for the same table.
    virtual void registerVtable(const void* vtable, const hkClass* cls);
    // The class of the object by its first word (its virtual table); null when never registered.
    virtual const hkClass* getClassFromVtable(const void* object) const;

    // Takes every pair of the other registry (its classes win).
    void merge(const hkVtableClassRegistry& other);
    // Two parallel lists ended by a null entry: each record with a virtual table registers it with the
    // class at the same position.
    void registerList(const hkLoadedTypeRecord* const* records, const hkClass* const* classes);

    int getNumRegistered() const { return m_map.getSize(); }

    // The virtual table of a polymorphic object.
    static const void* vtableOf(const void* object) { return *static_cast<const void* const*>(object); }

private:
    hkPointerMap<const void*, const hkClass*> m_map;
};

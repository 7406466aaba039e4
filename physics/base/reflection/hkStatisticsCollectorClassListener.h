// Gives each class a small kind number for memory statistics: registered classes their own, everything
// else by a rule over the class chain.
#pragma once

#include "physics/base/container/hkPointerMap.h"
#include "physics/base/system/hkSingleton.h"

class hkClass;

class hkStatisticsCollectorClassListener : public hkReferencedObject,
                                           public hkSingleton<hkStatisticsCollectorClassListener>
{
public:
    enum
    {
        KIND_WITH_VTABLE = 1,
        KIND_PLAIN = 2
    };

    static hkStatisticsCollectorClassListener* create() { return new hkStatisticsCollectorClassListener(); }

    // The first registered class of the chain; then the named-class table by name along the chain; then
    // 1 for classes with a virtual table, 2 for plain structures.
    virtual int getClassForType(const hkClass* cls);

    void setClassKind(const hkClass* cls, int kind);
    void removeClassKind(const hkClass* cls);
    // Only the class itself counts, not its parents.
    hkBool findClassKind(const hkClass* cls, int& kindOut) const;

private:
    hkPointerMap<const hkClass*, int> m_map;
};

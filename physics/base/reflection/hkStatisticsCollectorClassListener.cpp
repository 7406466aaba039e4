/*
 * Picks a class's kind number in three passes, from explicit registrations through a fixed name
 * table to a default by virtual table.
 */
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"

#include "physics/base/reflection/hkClass.h"

#include <cstring>

namespace
{
struct NamedKind
{
    const char* name;
    int kind;
};
const NamedKind s_namedKinds[] = {{"hkpTyremarksInfo", 2}};
} // namespace

int hkStatisticsCollectorClassListener::getClassForType(const hkClass* cls)
{
    // The whole chain is searched here first, so a registered parent wins over a name table row
    // for the class itself.
    for (const hkClass* c = cls; c; c = c->getParent())
    {
        int kind;
        if (findClassKind(c, kind)) return kind;
    }
    for (const hkClass* c = cls; c; c = c->getParent())
        for (const NamedKind& row : s_namedKinds)
            if (strcmp(c->getName(), row.name) == 0) return row.kind;
    // A null class skips both loops and gets KIND_PLAIN.
    return cls && cls->hasVtable() ? KIND_WITH_VTABLE : KIND_PLAIN;
}

void hkStatisticsCollectorClassListener::setClassKind(const hkClass* cls, int kind)
{
    m_map.insert(cls, kind);
}

void hkStatisticsCollectorClassListener::removeClassKind(const hkClass* cls)
{
    m_map.remove(cls);
}

hkBool hkStatisticsCollectorClassListener::findClassKind(const hkClass* cls, int& kindOut) const
{
    return m_map.get(cls, &kindOut) == HK_SUCCESS;
}

/*
 * Answers questions about a class record by walking m_parent up to the root, and finds members
 * inside live objects through hkClassMemberAccessor. Counts are summed over the chain; getEnum,
 * getMember and getDefault turn a chain-wide index back into a declaring class and a slot in its
 * table. Name lookups scan those indices, and the accessor builds on them to turn an object and a
 * member name into an address.
 */
#include "physics/base/reflection/hkClass.h"

#include <cstring>

int hkClass::getInheritanceDepth() const
{
    int depth = 0;
    for (const hkClass* c = this; c; c = c->m_parent) ++depth;
    return depth;
}

hkBool hkClass::isSuperClass(const hkClass& other) const
{
    for (const hkClass* c = &other; c; c = c->m_parent)
        if (c == this) return true;
    return false;
}

hkBool hkClass::hasVtable() const
{
    // Only the root's own count decides; interfaces first declared by a derived class do not
    // change the answer.
    const hkClass* root = this;
    while (root->m_parent) root = root->m_parent;
    return root->m_numImplementedInterfaces != 0;
}

int hkClass::getNumInterfaces() const
{
    int n = 0;
    for (const hkClass* c = this; c; c = c->m_parent) n += c->m_numImplementedInterfaces;
    return n;
}

int hkClass::getNumEnums() const
{
    int n = 0;
    for (const hkClass* c = this; c; c = c->m_parent) n += c->m_numDeclaredEnums;
    return n;
}

int hkClass::getNumMembers() const
{
    int n = 0;
    for (const hkClass* c = this; c; c = c->m_parent) n += c->m_numDeclaredMembers;
    return n;
}

const hkClassEnum& hkClass::getEnum(int index) const
{
    // Counting down from the total finds the declaring class: its items end where this walk starts.
    const hkClass* c = this;
    // The index must lie in 0 to getNumEnums() - 1: a negative one would walk past the root to a
    // null parent, a larger one would read beyond this class's table.
    int local = index - getNumEnums();
    while (local + c->m_numDeclaredEnums < 0)
    {
        local += c->m_numDeclaredEnums;
        c = c->m_parent;
    }
    return c->m_declaredEnums[local + c->m_numDeclaredEnums];
}

const hkClassMember& hkClass::getMember(int index) const
{
    const hkClass* c = this;
    // With 2 members in the root and 3 here, index 1 gives local -4; adding 3 leaves -1, so the
    // walk moves to the root, where -1 + 2 selects slot 1. Index 4 gives -1, and -1 + 3 selects
    // slot 2 here.
    int local = index - getNumMembers();
    while (local + c->m_numDeclaredMembers < 0)
    {
        local += c->m_numDeclaredMembers;
        c = c->m_parent;
    }
    return c->m_declaredMembers[local + c->m_numDeclaredMembers];
}

const hkClassEnum* hkClass::getEnumByName(const char* name) const
{
    for (int i = 0, n = getNumEnums(); i < n; ++i)
    {
        const hkClassEnum& e = getEnum(i);
        if (strcmp(e.getName(), name) == 0) return &e;
    }
    return nullptr;
}

const hkClassMember* hkClass::getMemberByName(const char* name) const
{
    int index = getMemberIndexByName(name);
    return index >= 0 ? &getMember(index) : nullptr;
}

// Ancestors hold the lower indices, so a name declared again in a derived class resolves to the
// ancestor's member.
int hkClass::getMemberIndexByName(const char* name) const
{
    for (int i = 0, n = getNumMembers(); i < n; ++i)
        if (strcmp(getMember(i).getName(), name) == 0) return i;
    return -1;
}

hkResult hkClass::getDefault(int memberIndex, const void** valueOut, const hkClassMember** memberOut) const
{
    if (memberIndex < 0 || memberIndex >= getNumMembers()) return HK_FAILURE;
    const hkClass* c = this;
    int local = memberIndex - getNumMembers();
    while (local + c->m_numDeclaredMembers < 0)
    {
        local += c->m_numDeclaredMembers;
        c = c->m_parent;
    }
    local += c->m_numDeclaredMembers;
    if (!c->m_defaults) return HK_FAILURE;
    // Offsets count bytes from the start of the defaults block, which itself begins with the
    // offset table.
    const hkInt32* offsets = static_cast<const hkInt32*>(c->m_defaults);
    if (offsets[local] < 0) return HK_FAILURE;
    *valueOut = static_cast<const char*>(c->m_defaults) + offsets[local];
    *memberOut = &c->m_declaredMembers[local];
    return HK_SUCCESS;
}

// Searches this class's own attributes; the parents' are not consulted.
const hkVariant* hkClass::getAttribute(const char* name) const
{
    return m_attributes ? m_attributes->getAttribute(name) : nullptr;
}

// ---- Member accessor -------------------------------------------------------------------------------------

hkClassMemberAccessor::hkClassMemberAccessor(void* object, const hkClassMember* member)
    : m_address(static_cast<char*>(object) + member->getOffset()), m_member(member)
{
}

hkClassMemberAccessor::hkClassMemberAccessor(void* object, const hkClass& cls, const char* memberName)
    : m_address(nullptr), m_member(cls.getMemberByName(memberName))
{
    // A null object leaves the address null, so isOk() is false even though the member was found.
    if (m_member && object) m_address = static_cast<char*>(object) + m_member->getOffset();
}

hkClassMemberAccessor::hkClassMemberAccessor(const hkVariant& variant, const char* memberName)
    : m_address(nullptr), m_member(nullptr)
{
    if (!variant.m_class) return;
    *this = hkClassMemberAccessor(variant.m_object, *variant.m_class, memberName);
}

// A failed accessor yields a variant with null object and class, so calls can be chained and
// isOk() tested once at the end.
hkClassMemberAccessor hkClassMemberAccessor::member(const char* name) const
{
    hkVariant inner = asVariant();
    return hkClassMemberAccessor(inner, name);
}

hkVariant hkClassMemberAccessor::asVariant() const
{
    return hkVariant{m_address, m_member ? m_member->getClass() : nullptr};
}

void* hkClassMemberAccessor::asElementOfSize(int elementSize, int index) const
{
    return static_cast<char*>(m_address) + elementSize * index;
}

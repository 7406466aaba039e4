// The reflection record of a class: name, parent, size, the enumerations and members it declares, their
// defaults and attributes. Records are constant data built before the program's main function; every
// query walks the parent chain, nothing is indexed.
#pragma once

#include "physics/base/reflection/hkClassEnum.h"
#include "physics/base/reflection/hkClassMember.h"

class hkStreamWriter;

class hkClass
{
public:
    enum SignatureFlags
    {
        SIGNATURE_LOCAL = 1 // leave the parents out
    };

    constexpr hkClass(const char* name, const hkClass* parent, int objectSize, const hkClass** /*interfaces*/,
                      int numImplementedInterfaces, const hkClassEnum* declaredEnums, int numDeclaredEnums,
                      const hkClassMember* declaredMembers, int numDeclaredMembers, const void* defaults,
                      const hkCustomAttributes* attributes, hkUint32 flags)
        : m_name(name), m_parent(parent), m_objectSize(objectSize),
          m_numImplementedInterfaces(numImplementedInterfaces), m_declaredEnums(declaredEnums),
          m_numDeclaredEnums(numDeclaredEnums), m_declaredMembers(declaredMembers),
          m_numDeclaredMembers(numDeclaredMembers), m_defaults(defaults), m_attributes(attributes),
          m_flags(flags), m_describedVersion(0)
    {
    }

    const char* getName() const { return m_name; }
    const hkClass* getParent() const { return m_parent; }
    int getObjectSize() const { return m_objectSize; }
    void setObjectSize(int size) { m_objectSize = size; }
    int getNumDeclaredEnums() const { return m_numDeclaredEnums; }
    int getNumDeclaredMembers() const { return m_numDeclaredMembers; }
    int getDescribedVersion() const { return m_describedVersion; }
    const hkUint32& getFlags() const { return m_flags; }
    hkUint32& getFlags() { return m_flags; }
    int getNumDeclaredInterfaces() const { return m_numImplementedInterfaces; }

    // Classes in the chain, this one included.
    int getInheritanceDepth() const;
    // Whether this class is in the other's chain (a class is its own superclass).
    hkBool isSuperClass(const hkClass& other) const;
    // Whether the root of the chain implements interfaces, which gives the family a virtual table.
    hkBool hasVtable() const;

    int getNumInterfaces() const;
    int getNumEnums() const;
    int getNumMembers() const;
    // Indices count across the chain from the root down: the root's items first, this class's last.
    const hkClassEnum& getEnum(int index) const;
    const hkClassMember& getMember(int index) const;
    const hkClassEnum& getDeclaredEnum(int index) const { return m_declaredEnums[index]; }
    const hkClassMember& getDeclaredMember(int index) const { return m_declaredMembers[index]; }

    // Exact names; the first in index order.
    const hkClassEnum* getEnumByName(const char* name) const;
    const hkClassMember* getMemberByName(const char* name) const;
    int getMemberIndexByName(const char* name) const;

    // The default of the member with this index across the chain: fails without one, outputs untouched.
    hkResult getDefault(int memberIndex, const void** valueOut, const hkClassMember** memberOut) const;
    const hkVariant* getAttribute(const char* name) const;

    // The signature block of this class alone.
    void writeSignature(hkStreamWriter* writer) const;
    // CRC-32 of this class's block and, without SIGNATURE_LOCAL, its parents' blocks.
    hkUint32 getSignature(int signatureFlags = 0) const;

    const char* m_name;
    const hkClass* m_parent;
    int m_objectSize;
    int m_numImplementedInterfaces;
    const hkClassEnum* m_declaredEnums;
    int m_numDeclaredEnums;
    const hkClassMember* m_declaredMembers;
    int m_numDeclaredMembers;
    const void* m_defaults; // one int32 offset per declared member, negative for none
    const hkCustomAttributes* m_attributes;
    hkUint32 m_flags;
    int m_describedVersion;
};

// A view of one member of one object.
class hkClassMemberAccessor
{
public:
    hkClassMemberAccessor(void* object, const hkClassMember* member);
    // The member looked up by name across the chain; a missing member gives an accessor that is not ok.
    hkClassMemberAccessor(void* object, const hkClass& cls, const char* memberName);
    hkClassMemberAccessor(const hkVariant& variant, const char* memberName);

    hkBool isOk() const { return m_address != nullptr; }
    void* getAddress() const { return m_address; }
    const hkClassMember& getClassMember() const { return *m_member; }

    // A member of this struct member.
    hkClassMemberAccessor member(const char* name) const;
    hkVariant asVariant() const;

    // Element index of a member seen as an array of elements of the given size.
    template<typename T>
    T& asElement(int index) const
    {
        return static_cast<T*>(m_address)[index];
    }
    void* asElementOfSize(int elementSize, int index) const;

    hkBool& asBool(int i = 0) const { return asElement<hkBool>(i); }
    hkInt8& asInt8(int i = 0) const { return asElement<hkInt8>(i); }
    hkUint8& asUint8(int i = 0) const { return asElement<hkUint8>(i); }
    hkInt16& asInt16(int i = 0) const { return asElement<hkInt16>(i); }
    hkUint16& asUint16(int i = 0) const { return asElement<hkUint16>(i); }
    hkInt32& asInt32(int i = 0) const { return asElement<hkInt32>(i); }
    hkUint32& asUint32(int i = 0) const { return asElement<hkUint32>(i); }
    hkInt64& asInt64(int i = 0) const { return asElement<hkInt64>(i); }
    hkUint64& asUint64(int i = 0) const { return asElement<hkUint64>(i); }
    hkReal& asReal(int i = 0) const { return asElement<hkReal>(i); }
    void*& asPointer(int i = 0) const { return asElement<void*>(i); }

private:
    void* m_address;
    const hkClassMember* m_member;
};

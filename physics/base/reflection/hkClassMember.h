// The reflection record of one data member: its name, type, element type, fixed-array count, flags, offset
// and, for structures, pointers and enumerations, the records they refer to.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkClass;
class hkClassEnum;
class hkCustomAttributes;
struct hkVariant;

class hkClassMember
{
public:
    // Type codes; the order is part of stored data and of class signatures.
    enum Type
    {
        TYPE_VOID = 0,
        TYPE_BOOL,
        TYPE_CHAR,
        TYPE_INT8,
        TYPE_UINT8,
        TYPE_INT16,
        TYPE_UINT16,
        TYPE_INT32,
        TYPE_UINT32,
        TYPE_INT64,
        TYPE_UINT64,
        TYPE_REAL,
        TYPE_VECTOR4,
        TYPE_QUATERNION,
        TYPE_MATRIX3,
        TYPE_ROTATION,
        TYPE_QSTRANSFORM,
        TYPE_MATRIX4,
        TYPE_TRANSFORM,
        TYPE_ZERO,
        TYPE_POINTER,
        TYPE_FUNCTIONPOINTER,
        TYPE_ARRAY,
        TYPE_INPLACEARRAY,
        TYPE_ENUM,
        TYPE_STRUCT,
        TYPE_SIMPLEARRAY,
        TYPE_HOMOGENEOUSARRAY,
        TYPE_VARIANT,
        TYPE_CSTRING,
        TYPE_ULONG,
        TYPE_FLAGS,
        TYPE_MAX
    };

    enum Flags
    {
        ALIGN_8 = 128,
        ALIGN_16 = 256,
        NOT_OWNED = 512,         // statistics pass the member by (tested by hasFlag512)
        SERIALIZE_IGNORED = 1024 // left out of stored data; written as "hkZero" in signatures
    };

    enum
    {
        SIZE_NOT_FIXED = 65535 // size and alignment of types whose size depends on the member
    };

    // One row of the type table. Pointer-holding types have this machine's pointer size.
    struct TypeProperties
    {
        hkUint32 m_type;
        const char* m_name;
        hkUint16 m_size;
        hkUint16 m_align;
    };

    constexpr hkClassMember(const char* name, const hkClass* cls, const hkClassEnum* enumClass, hkUint8 type,
                            hkUint8 subtype, hkInt16 cArraySize, hkUint16 flags, hkUint16 offset,
                            const hkCustomAttributes* attributes = nullptr)
        : m_name(name), m_class(cls), m_enum(enumClass), m_type(type), m_subtype(subtype),
          m_cArraySize(cArraySize), m_flags(flags), m_offset(offset), m_attributes(attributes)
    {
    }

    const char* getName() const { return m_name; }
    const hkClass* getClass() const { return m_class; }
    const hkClass* getStructClass() const { return m_class; }
    const hkClassEnum* getEnumClass() const { return m_enum; }
    Type getType() const { return Type(m_type); }
    Type getSubType() const { return Type(m_subtype); }
    int getCstyleArraySize() const { return m_cArraySize; }
    int getFlags() const { return m_flags; }
    int getOffset() const { return m_offset; }
    const hkVariant* getAttribute(const char* name) const;
    hkBool hasFlag512() const { return (m_flags & NOT_OWNED) != 0; }

    // Bytes of the member (times the fixed-array count); -1 where the type has no fixed size.
    int getSizeInBytes() const;
    int getAlignment() const;
    // Bytes of one element of an array or pointer member; -1 for enumerations.
    int getArrayMemberSize() const;

    // Reads or writes the member's storage as a signed 1, 2 or 4-byte integer; other sizes read 0 and write
    // nothing.
    int getEnumValue(const void* memberAddress) const;
    void setEnumValue(void* memberAddress, int value) const;

    // The member's type as text ("hkArray&lt;hkReal&gt;", "struct hkAabb[3]"), copied into the buffer like
    // a bounded string copy but always terminated; answers the full text's length.
    int getTypeName(char* buffer, int bufferSize) const;
    // The type code of a type text; 0 for a text the table does not know.
    static Type getTypeOf(const char* typeName);
    // The element type of an array text, or the count of a fixed array; 0 otherwise.
    static int getSubtypeOf(const char* typeName);

    static const TypeProperties& getClassMemberTypeProperties(int type);

    const char* m_name;
    const hkClass* m_class;
    const hkClassEnum* m_enum;
    hkUint8 m_type;
    hkUint8 m_subtype;
    hkInt16 m_cArraySize;
    hkUint16 m_flags;
    hkUint16 m_offset;
    const hkCustomAttributes* m_attributes;
};

// An object with its class.
struct hkVariant
{
    void* m_object;
    const hkClass* m_class;
};

// Named extra data of a class, member or enumeration.
class hkCustomAttributes
{
public:
    struct Attribute
    {
        const char* m_name;
        hkVariant m_value;
    };

    const hkVariant* getAttribute(const char* name) const;

    const Attribute* m_attributes;
    int m_numAttributes;
};

// A value of one simple type, up to 64 bytes.
class hkTypedValue
{
public:
    enum
    {
        MAX_VALUE_BYTES = 64
    };

    // Fails for types without a fixed size or larger than 64 bytes.
    hkResult setSimple(const void* value, hkClassMember::Type type);

    hkClassMember::Type m_type = hkClassMember::TYPE_VOID;
    alignas(16) hkUint8 m_value[MAX_VALUE_BYTES] = {};
};

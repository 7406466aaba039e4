/*
 * Describes the member types: their sizes and alignments, their printed names, and the parsing of
 * such names back to type codes. One table indexed by type code supplies the fixed facts, while
 * struct members take theirs from the class record and enums and flags from the integer type held
 * in m_subtype. Sizes that cannot be told come back as -1 throughout. The enum accessors rely on
 * the computed size to choose how many bytes to touch, and hkTypedValue uses the table to decide
 * what it can hold.
 */
#include "physics/base/reflection/hkClassMember.h"

#include "physics/base/reflection/hkClass.h"
#include "physics/base/string/hkString.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
const hkUint16 N = hkClassMember::SIZE_NOT_FIXED;
const hkUint16 P = sizeof(void*); // pointer-holding types take this machine's pointer size

// Rows are found by position, so each must stand at the index equal to its type code. The
// assertion below checks only the number of rows, not their order. N marks types whose size or
// alignment depends on more than the type code.
const hkClassMember::TypeProperties s_typeTable[] = {
    {hkClassMember::TYPE_VOID, "void", N, N},
    {hkClassMember::TYPE_BOOL, "hkBool", 1, 1},
    {hkClassMember::TYPE_CHAR, "hkChar", 1, 1},
    {hkClassMember::TYPE_INT8, "hkInt8", 1, 1},
    {hkClassMember::TYPE_UINT8, "hkUint8", 1, 1},
    {hkClassMember::TYPE_INT16, "hkInt16", 2, 2},
    {hkClassMember::TYPE_UINT16, "hkUint16", 2, 2},
    {hkClassMember::TYPE_INT32, "hkInt32", 4, 4},
    {hkClassMember::TYPE_UINT32, "hkUint32", 4, 4},
    {hkClassMember::TYPE_INT64, "hkInt64", 8, 8},
    {hkClassMember::TYPE_UINT64, "hkUint64", 8, 8},
    {hkClassMember::TYPE_REAL, "hkReal", 4, 4},
    {hkClassMember::TYPE_VECTOR4, "hkVector4", 16, 16},
    {hkClassMember::TYPE_QUATERNION, "hkQuaternion", 16, 16},
    {hkClassMember::TYPE_MATRIX3, "hkMatrix3", 48, 16},
    {hkClassMember::TYPE_ROTATION, "hkRotation", 48, 16},
    {hkClassMember::TYPE_QSTRANSFORM, "hkQsTransform", 48, 16},
    {hkClassMember::TYPE_MATRIX4, "hkMatrix4", 64, 16},
    {hkClassMember::TYPE_TRANSFORM, "hkTransform", 64, 16},
    {hkClassMember::TYPE_ZERO, "hkZero", N, N},
    {hkClassMember::TYPE_POINTER, "hkPointer", P, P},
    {hkClassMember::TYPE_FUNCTIONPOINTER, "hkFunctionPointer", P, P},
    {hkClassMember::TYPE_ARRAY, "hkArray", 2 * P, P}, // data, size, capacity
    {hkClassMember::TYPE_INPLACEARRAY, "hkInplaceArray", N, N},
    {hkClassMember::TYPE_ENUM, "hkEnum", N, N},
    {hkClassMember::TYPE_STRUCT, "hkStruct", N, N},
    {hkClassMember::TYPE_SIMPLEARRAY, "hkSimpleArray", 2 * P, P},           // data, size
    {hkClassMember::TYPE_HOMOGENEOUSARRAY, "hkHomogeneousArray", 3 * P, P}, // class, data, size
    {hkClassMember::TYPE_VARIANT, "hkVariant", 2 * P, P},                   // object, class
    {hkClassMember::TYPE_CSTRING, "char*", P, P},
    {hkClassMember::TYPE_ULONG, "hkUlong", P, P},
    {hkClassMember::TYPE_FLAGS, "hkFlags", N, N},
    {hkClassMember::TYPE_MAX, "hkTypeMax", N, N},
};
static_assert(sizeof(s_typeTable) / sizeof(s_typeTable[0]) == hkClassMember::TYPE_MAX + 1,
              "one row per type");

// Turns the unsigned N marker into -1, so callers need a single test for both unknown types and
// types without a fixed size.
int tableSize(int type)
{
    if (type < 0 || type > hkClassMember::TYPE_MAX) return -1;
    hkUint16 size = s_typeTable[type].m_size;
    return size == N ? -1 : int(size);
}

int tableAlign(int type)
{
    if (type < 0 || type > hkClassMember::TYPE_MAX) return -1;
    hkUint16 align = s_typeTable[type].m_align;
    return align == N ? -1 : int(align);
}

const char* typeName(int type)
{
    return type >= 0 && type <= hkClassMember::TYPE_MAX ? s_typeTable[type].m_name : "";
}

const char* orUnknown(const char* name)
{
    return name ? name : "unknown";
}

bool startsWith(const char* s, const char* prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// An array count of 0 means a single value, not an empty array. The unknown size -1 is passed
// through first, since multiplying it would produce other negative numbers.
int times(int size, int cArraySize)
{
    if (size < 0) return -1;
    return cArraySize ? size * cArraySize : size;
}
} // namespace

// Out-of-range codes get the TYPE_MAX row, so the returned reference is always valid.
const hkClassMember::TypeProperties& hkClassMember::getClassMemberTypeProperties(int type)
{
    return s_typeTable[type >= 0 && type <= TYPE_MAX ? type : TYPE_MAX];
}

const hkVariant* hkClassMember::getAttribute(const char* name) const
{
    return m_attributes ? m_attributes->getAttribute(name) : nullptr;
}

int hkClassMember::getSizeInBytes() const
{
    switch (m_type)
    {
        case TYPE_VOID:
        case TYPE_ZERO:
        case TYPE_INPLACEARRAY:
            return -1;
        case TYPE_ENUM:
        case TYPE_FLAGS:
            // An enum occupies the integer type in m_subtype: stored as TYPE_INT16 it takes 2
            // bytes.
            return times(tableSize(m_subtype), m_cArraySize);
        case TYPE_STRUCT:
            return m_class ? times(m_class->getObjectSize(), m_cArraySize) : -1;
        default:
            // TYPE_MAX and higher codes give -1. A TYPE_REAL member with an array count of 3 gives
            // 4 * 3 = 12.
            return m_type < TYPE_FLAGS ? times(tableSize(m_type), m_cArraySize) : -1;
    }
}

int hkClassMember::getAlignment() const
{
    int type = (m_type == TYPE_ENUM || m_type == TYPE_FLAGS) ? m_subtype : m_type;
    int alignment;
    if (type == TYPE_STRUCT)
    {
        // A struct is aligned as strictly as its most demanding member, inherited ones included,
        // and nested structs are resolved by recursion. A missing class or one without members
        // gives 1.
        alignment = 1;
        if (m_class)
        {
            for (int i = 0, n = m_class->getNumMembers(); i < n; ++i)
            {
                int a = m_class->getMember(i).getAlignment();
                if (a > alignment) alignment = a;
            }
        }
    }
    else
    {
        alignment = tableAlign(type);
    }
    // The flags can only raise the alignment, never lower it, and ALIGN_16 wins when both are set.
    if (m_flags & ALIGN_16)
        alignment = alignment < 16 ? 16 : alignment;
    else if (m_flags & ALIGN_8)
        alignment = alignment < 8 ? 8 : alignment;
    return alignment;
}

// Size of one element of an array member, whose element type is in m_subtype; the size of the
// array header itself comes from getSizeInBytes().
int hkClassMember::getArrayMemberSize() const
{
    switch (m_subtype)
    {
        case TYPE_ENUM:
        case TYPE_FLAGS:
            return -1;
        case TYPE_STRUCT:
            return m_class ? m_class->getObjectSize() : -1;
        default:
            return tableSize(m_subtype);
    }
}

// Reads through signed types, so a stored byte 0xFF comes back as -1. Any size other than 1, 2 or
// 4 reads as 0.
int hkClassMember::getEnumValue(const void* memberAddress) const
{
    switch (getSizeInBytes())
    {
        case 1:
            return *static_cast<const hkInt8*>(memberAddress);
        case 2:
        {
            hkInt16 v;
            // Copying bytes avoids any alignment demand on memberAddress.
            memcpy(&v, memberAddress, 2);
            return v;
        }
        case 4:
        {
            hkInt32 v;
            memcpy(&v, memberAddress, 4);
            return v;
        }
        default:
            return 0;
    }
}

// Narrows the value to the stored width: 255 written to one byte reads back as -1 through
// getEnumValue. With an unsupported size nothing is written.
void hkClassMember::setEnumValue(void* memberAddress, int value) const
{
    switch (getSizeInBytes())
    {
        case 1:
            *static_cast<hkInt8*>(memberAddress) = hkInt8(value);
            break;
        case 2:
        {
            hkInt16 v = hkInt16(value);
            memcpy(memberAddress, &v, 2);
            break;
        }
        case 4:
        {
            hkInt32 v = value;
            memcpy(memberAddress, &v, 4);
            break;
        }
        default:
            break;
    }
}

// Builds the whole name first and returns its full length even if the buffer cuts it, so a result
// of at least bufferSize means the text was shortened. With bufferSize 0 the buffer is not touched
// and only the length is obtained.
int hkClassMember::getTypeName(char* buffer, int bufferSize) const
{
    hkString name;
    const char* className = orUnknown(m_class ? m_class->getName() : nullptr);
    const int type = m_type;
    const int subtype = m_subtype;
    if (type < TYPE_POINTER || type == TYPE_HOMOGENEOUSARRAY || type == TYPE_CSTRING)
    {
        if (m_cArraySize)
            name.printf("%s[%i]", typeName(type), int(m_cArraySize));
        else
            name = typeName(type);
    }
    else if (type == TYPE_POINTER)
    {
        // A pointer with a class names that class; without one, a TYPE_CHAR subtype separates
        // strings from untyped pointers.
        if (m_class)
            name.printf("struct %s*", className);
        else
            name = subtype == TYPE_CHAR ? "char*" : "void*";
    }
    else if (type == TYPE_ARRAY || type == TYPE_SIMPLEARRAY)
    {
        const char* container = typeName(type);
        if (subtype < TYPE_POINTER || subtype == TYPE_CSTRING)
            name.printf("%s&lt;%s&gt;", container, typeName(subtype));
        else if (subtype == TYPE_POINTER)
        {
            if (m_class)
                name.printf("%s&lt;%s*&gt;", container, className);
            else
                name.printf("%s&lt;void*&gt;", container);
        }
        else if (subtype == TYPE_STRUCT)
            name.printf("%s&lt;struct %s&gt;", container, className);
        else if (subtype == TYPE_VARIANT)
            name.printf("%s&lt;struct hkVariant&gt;", container);
    }
    else if (type == TYPE_ENUM || type == TYPE_FLAGS)
    {
        name.printf("%s %s", type == TYPE_ENUM ? "enum" : "flags",
                    orUnknown(m_enum ? m_enum->getName() : nullptr));
    }
    else if (type == TYPE_STRUCT)
    {
        if (m_cArraySize)
            name.printf("struct %s[%i]", className, int(m_cArraySize));
        else
            name.printf("struct %s", className);
    }

    if (bufferSize > 0)
    {
        hkString::strNcpy(buffer, name.cString(), bufferSize);
        buffer[bufferSize - 1] = 0; // a cut name stays terminated
    }
    return name.getLength();
}

// Prefix tests run before the table search because the text after them varies. Text that matches
// nothing gives TYPE_VOID, the same result as "void".
hkClassMember::Type hkClassMember::getTypeOf(const char* text)
{
    if (startsWith(text, "enum ")) return TYPE_ENUM;
    if (startsWith(text, "flags ")) return TYPE_FLAGS;
    if (startsWith(text, "hkArray<")) return TYPE_ARRAY;
    if (startsWith(text, "hkSimpleArray<")) return TYPE_SIMPLEARRAY;
    // Must come before the trailing '*' test, which would otherwise report a C string as
    // TYPE_POINTER.
    if (startsWith(text, "char*")) return TYPE_CSTRING;
    size_t length = strlen(text);
    if (length && text[length - 1] == '*') return TYPE_POINTER;

    const char* bracket = strchr(text, '[');
    // An array suffix is left out of the comparison: "hkReal[4]" is matched on its first 6
    // characters and gives TYPE_REAL.
    size_t nameLength = bracket ? size_t(bracket - text) : length;
    for (int type = 0; type < TYPE_MAX; ++type)
    {
        const char* candidate = s_typeTable[type].m_name;
        // Equal lengths are required because strncmp alone would let "hkInt" match "hkInt8".
        if (strlen(candidate) == nameLength && strncmp(candidate, text, nameLength) == 0) return Type(type);
    }
    return TYPE_VOID;
}

// The meaning of the result depends on the text: for the two containers it is the element's type
// code, otherwise the count in brackets, or 0 without brackets. "hkArray<hkReal>" gives TYPE_REAL
// and "hkReal[4]" gives 4.
int hkClassMember::getSubtypeOf(const char* text)
{
    for (const char* container : {"hkArray<", "hkSimpleArray<"})
    {
        if (!startsWith(text, container)) continue;
        size_t prefix = strlen(container);
        size_t length = strlen(text);
        // Without at least one character after the prefix, the unsigned subtraction below would
        // wrap around.
        if (length <= prefix) return TYPE_VOID;
        char inner[256];
        size_t innerLength = length - prefix - 1; // without the closing character
        // One byte of the buffer is kept for the terminator, so element names of up to 255
        // characters fit.
        if (innerLength >= sizeof(inner)) return TYPE_VOID;
        memcpy(inner, text + prefix, innerLength);
        inner[innerLength] = 0;
        return getTypeOf(inner);
    }
    if (const char* bracket = strchr(text, '[')) return int(strtol(bracket + 1, nullptr, 10));
    return 0;
}

// Names must match exactly, and the first of any duplicates wins. The result points into the
// attribute table rather than to a copy.
const hkVariant* hkCustomAttributes::getAttribute(const char* name) const
{
    for (int i = 0; i < m_numAttributes; ++i)
        if (strcmp(m_attributes[i].m_name, name) == 0) return &m_attributes[i].m_value;
    return nullptr;
}

// Copies as many bytes as the table gives for the type, so value must point to at least that many.
// Types without a fixed size, or larger than MAX_VALUE_BYTES, are refused before anything changes,
// leaving the earlier type and value in place.
hkResult hkTypedValue::setSimple(const void* value, hkClassMember::Type type)
{
    int size = tableSize(type);
    if (size < 0 || size > MAX_VALUE_BYTES) return HK_FAILURE;
    m_type = type;
    memcpy(m_value, value, size_t(size));
    return HK_SUCCESS;
}

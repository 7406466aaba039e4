/*
 * Checks how a single member description answers for its size, alignment, type name and
 * enumeration value, and how type names are read back from text. Most tests run a table of cases
 * through one or two queries, so a new rule usually needs only a new row. The type decides how the
 * other fields are used: the subtype is the storage of an enumeration or the element of an array,
 * and the class gives a struct its size and name. The last test covers the small holder that
 * copies a simple value together with its type.
 */
#include "physics/base/reflection/hkClass.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
typedef hkClassMember M;

// Two 16-byte vectors fill the 32 bytes given as the size of the class below, which the struct
// rows rely on.
const hkClassMember s_aabbMembers[] = {M("min", nullptr, nullptr, M::TYPE_VECTOR4, 0, 0, 0, 0),
                                       M("max", nullptr, nullptr, M::TYPE_VECTOR4, 0, 0, 0, 16)};
const hkClass s_aabb("hkAabb", nullptr, 32, nullptr, 0, nullptr, 0, s_aabbMembers, 2, nullptr, nullptr, 0);
const hkClassEnum::Item s_items[] = {{0, "A"}, {1, "B"}};
const hkClassEnum s_enum("Letters", s_items, 2);

// Also checks that the returned length matches the text. That holds only for names shorter than
// the 128-byte buffer, as a longer one would be cut while the full length is still returned.
std::string typeNameOf(const hkClassMember& m)
{
    char buffer[128];
    int length = m.getTypeName(buffer, sizeof(buffer));
    EXPECT_EQ(length, int(strlen(buffer)));
    return buffer;
}

TEST(hkClassMember, TypeTableRows)
{
    struct Case
    {
        int type;
        const char* name;
        int size, align;
    };
    // Pointer-like and array types are expected in multiples of the pointer size, so the table
    // holds for both 32-bit and 64-bit builds.
    const int P = int(sizeof(void*));
    const Case cases[] = {{0, "void", 65535, 65535},
                          {1, "hkBool", 1, 1},
                          {5, "hkInt16", 2, 2},
                          {9, "hkInt64", 8, 8},
                          {11, "hkReal", 4, 4},
                          {12, "hkVector4", 16, 16},
                          {14, "hkMatrix3", 48, 16},
                          {17, "hkMatrix4", 64, 16},
                          {18, "hkTransform", 64, 16},
                          {19, "hkZero", 65535, 65535},
                          {20, "hkPointer", P, P},
                          {21, "hkFunctionPointer", P, P},
                          {22, "hkArray", 2 * P, P},
                          {23, "hkInplaceArray", 65535, 65535},
                          {26, "hkSimpleArray", 2 * P, P},
                          {27, "hkHomogeneousArray", 3 * P, P},
                          {28, "hkVariant", 2 * P, P},
                          {29, "char*", P, P},
                          {30, "hkUlong", P, P},
                          {31, "hkFlags", 65535, 65535},
                          {32, "hkTypeMax", 65535, 65535}};
    // The type number is used to look up the row and is then compared with the row's own m_type,
    // which catches a table that is out of order.
    for (const Case& c : cases)
    {
        const M::TypeProperties& row = M::getClassMemberTypeProperties(c.type);
        EXPECT_EQ(int(row.m_type), c.type);
        EXPECT_STREQ(row.m_name, c.name);
        EXPECT_EQ(row.m_size, c.size) << c.name;
        EXPECT_EQ(row.m_align, c.align) << c.name;
    }
    // The table's sizes are this machine's: an array is what hkArray is.
    EXPECT_EQ(M::getClassMemberTypeProperties(M::TYPE_ARRAY).m_size, sizeof(hkArray<int>));
}

TEST(hkClassMember, SizesAndAlignments)
{
    struct Case
    {
        hkClassMember member;
        int size, align;
    };
    // A C array multiplies the size but not the alignment: four reals are 16 bytes aligned to 4,
    // and three boxes are 3 * 32 = 96. Enumerations and flags take the size of their subtype, so
    // two 32-bit flags make 8. Types whose table row says 65535 answer -1 here. Alignment flags
    // raise the alignment and leave the size alone; with both set 16 wins, and ALIGN_8 does not
    // lower a matrix from 16.
    const Case cases[] = {
        {M("r", nullptr, nullptr, M::TYPE_REAL, 0, 0, 0, 0), 4, 4},
        {M("r4", nullptr, nullptr, M::TYPE_REAL, 0, 4, 0, 0), 16, 4},
        {M("e", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_UINT8, 0, 0, 0), 1, 1},
        {M("f", nullptr, &s_enum, M::TYPE_FLAGS, M::TYPE_UINT32, 2, 0, 0), 8, 4},
        {M("s", &s_aabb, nullptr, M::TYPE_STRUCT, 0, 3, 0, 0), 96, 16},
        {M("v", nullptr, nullptr, M::TYPE_VOID, 0, 0, 0, 0), -1, -1},
        {M("z", nullptr, nullptr, M::TYPE_ZERO, 0, 0, 0, 0), -1, -1},
        {M("i", nullptr, nullptr, M::TYPE_INPLACEARRAY, 0, 0, 0, 0), -1, -1},
        {M("b8", nullptr, nullptr, M::TYPE_UINT8, 0, 0, M::ALIGN_8, 0), 1, 8},
        {M("b16", nullptr, nullptr, M::TYPE_UINT8, 0, 0, M::ALIGN_8 | M::ALIGN_16, 0), 1, 16},
        {M("m16", nullptr, nullptr, M::TYPE_MATRIX3, 0, 0, M::ALIGN_8, 0), 48, 16},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.member.getSizeInBytes(), c.size) << c.member.getName();
        EXPECT_EQ(c.member.getAlignment(), c.align) << c.member.getName();
    }
    // The element size comes from the subtype, with the class supplying it for structs. An
    // enumeration as the element type has no size and answers -1.
    EXPECT_EQ(M("a", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 0, 0, 0).getArrayMemberSize(), 4);
    EXPECT_EQ(M("a", &s_aabb, nullptr, M::TYPE_ARRAY, M::TYPE_STRUCT, 0, 0, 0).getArrayMemberSize(), 32);
    EXPECT_EQ(M("a", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_ENUM, 0, 0, 0).getArrayMemberSize(), -1);
    EXPECT_TRUE(M("n", nullptr, nullptr, M::TYPE_POINTER, 0, 0, M::NOT_OWNED, 0).hasFlag512());
}

TEST(hkClassMember, EnumValuesByStorageSize)
{
    const M byte("e", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_UINT8, 0, 0, 0);
    const M word("e", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_INT16, 0, 0, 0);
    const M dword("e", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_INT32, 0, 0, 0);
    const M wide("e", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_INT64, 0, 0, 0);
    unsigned char storage[8];
    // With all bits set, a signed read of any width gives -1, while an unsigned byte would give
    // 255.
    memset(storage, 0xff, sizeof(storage));
    EXPECT_EQ(byte.getEnumValue(storage), -1); // one signed byte
    EXPECT_EQ(word.getEnumValue(storage), -1);
    EXPECT_EQ(wide.getEnumValue(storage), 0); // no 8-byte enumerations

    // Only the first byte may change; its neighbour must keep the fill value.
    byte.setEnumValue(storage, 5);
    EXPECT_EQ(storage[0], 5);
    EXPECT_EQ(storage[1], 0xff);
    // Four different bytes, so that a write or read that is too narrow would show.
    dword.setEnumValue(storage, 0x01020304);
    EXPECT_EQ(dword.getEnumValue(storage), 0x01020304);
    // The value read back afterwards is still the one from the 32-bit write, which proves that the
    // 8-byte case left the storage alone.
    wide.setEnumValue(storage, 7); // nothing written
    EXPECT_EQ(dword.getEnumValue(storage), 0x01020304);
}

TEST(hkClassMember, TypeNames)
{
    hkScopedTestMemory memory;
    struct Case
    {
        hkClassMember member;
        const char* name;
    };
    // A missing class or enumeration is written as "unknown", but a pointer element without a
    // class becomes "void*". The word "struct" is kept for a pointer member and dropped for an
    // array of pointers. Some types have no text at all and give an empty name, for which the
    // length must be 0.
    const Case cases[] = {
        {M("m", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 0, 0, 0), "hkArray&lt;hkReal&gt;"},
        {M("m", &s_aabb, nullptr, M::TYPE_STRUCT, 0, 3, 0, 0), "struct hkAabb[3]"},
        {M("m", &s_aabb, nullptr, M::TYPE_STRUCT, 0, 0, 0, 0), "struct hkAabb"},
        {M("m", nullptr, nullptr, M::TYPE_STRUCT, 0, 0, 0, 0), "struct unknown"},
        {M("m", nullptr, nullptr, M::TYPE_REAL, 0, 4, 0, 0), "hkReal[4]"},
        {M("m", nullptr, nullptr, M::TYPE_CSTRING, 0, 0, 0, 0), "char*"},
        {M("m", &s_aabb, nullptr, M::TYPE_POINTER, M::TYPE_STRUCT, 0, 0, 0), "struct hkAabb*"},
        {M("m", nullptr, nullptr, M::TYPE_POINTER, M::TYPE_CHAR, 0, 0, 0), "char*"},
        {M("m", nullptr, nullptr, M::TYPE_POINTER, M::TYPE_VOID, 0, 0, 0), "void*"},
        {M("m", &s_aabb, nullptr, M::TYPE_ARRAY, M::TYPE_POINTER, 0, 0, 0), "hkArray&lt;hkAabb*&gt;"},
        {M("m", nullptr, nullptr, M::TYPE_SIMPLEARRAY, M::TYPE_POINTER, 0, 0, 0),
         "hkSimpleArray&lt;void*&gt;"},
        {M("m", &s_aabb, nullptr, M::TYPE_ARRAY, M::TYPE_STRUCT, 0, 0, 0), "hkArray&lt;struct hkAabb&gt;"},
        {M("m", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_VARIANT, 0, 0, 0),
         "hkArray&lt;struct hkVariant&gt;"},
        {M("m", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_CSTRING, 0, 0, 0), "hkArray&lt;char*&gt;"},
        {M("m", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_ULONG, 0, 0, 0), ""},
        {M("m", nullptr, &s_enum, M::TYPE_ENUM, M::TYPE_INT8, 0, 0, 0), "enum Letters"},
        {M("m", nullptr, nullptr, M::TYPE_FLAGS, M::TYPE_INT8, 0, 0, 0), "flags unknown"},
        {M("m", nullptr, nullptr, M::TYPE_HOMOGENEOUSARRAY, 0, 0, 0, 0), "hkHomogeneousArray"},
        {M("m", nullptr, nullptr, M::TYPE_FUNCTIONPOINTER, 0, 0, 0, 0), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(typeNameOf(c.member), c.name);

    // A buffer too small keeps the text terminated and still answers the whole length.
    char small[6];
    // Six bytes hold five characters and the terminator. The return value counts the whole name,
    // as snprintf does, so a caller can tell that the text was cut.
    EXPECT_EQ(cases[0].member.getTypeName(small, sizeof(small)), int(strlen("hkArray&lt;hkReal&gt;")));
    EXPECT_STREQ(small, "hkArr");
    // With a size of 0 there is no room even for the terminator, so the buffer must not be
    // touched.
    char untouched = 'u';
    EXPECT_EQ(cases[0].member.getTypeName(&untouched, 0), int(strlen("hkArray&lt;hkReal&gt;")));
    EXPECT_EQ(untouched, 'u');
}

TEST(hkClassMember, TypesAndSubtypesFromText)
{
    struct Case
    {
        const char* text;
        int type, subtype;
    };
    // The subtype number has two meanings: the array length after a plain type, as in "hkReal[4]",
    // and the element type for a template. A trailing star makes a pointer, whatever stands before
    // it, except that "char*" is a string type. "hkTypeMax" has a row in the type table but is
    // refused as text, like an unknown name. The length is read as decimal, so "010" is 10 and not
    // the octal 8.
    const Case cases[] = {
        {"hkReal[4]", M::TYPE_REAL, 4},
        {"hkReal", M::TYPE_REAL, 0},
        {"struct hkAabb*", M::TYPE_POINTER, 0},
        {"anything*", M::TYPE_POINTER, 0},
        {"char*", M::TYPE_CSTRING, 0},
        {"enum Letters", M::TYPE_ENUM, 0},
        {"flags Bits", M::TYPE_FLAGS, 0},
        {"hkArray<hkReal>", M::TYPE_ARRAY, M::TYPE_REAL},
        {"hkArray<char*>", M::TYPE_ARRAY, M::TYPE_CSTRING},
        {"hkSimpleArray<hkVector4>", M::TYPE_SIMPLEARRAY, M::TYPE_VECTOR4},
        {"notAType", M::TYPE_VOID, 0},
        {"hkTypeMax", M::TYPE_VOID, 0},
        {"hkUint8[010]", M::TYPE_UINT8, 10},
    };
    for (const Case& c : cases)
    {
        // Both functions parse the same text independently, so each row needs the two answers to
        // agree on what the text means.
        EXPECT_EQ(M::getTypeOf(c.text), c.type) << c.text;
        EXPECT_EQ(M::getSubtypeOf(c.text), c.subtype) << c.text;
    }
}

TEST(hkTypedValue, HoldsSimpleValuesUpTo64Bytes)
{
    hkTypedValue value;
    // Sixteen 4-byte reals make the full 64 bytes; those after the third are zero.
    const hkReal matrix[16] = {1, 2, 3};
    EXPECT_EQ(value.setSimple(matrix, M::TYPE_MATRIX4), HK_SUCCESS);
    EXPECT_EQ(value.m_type, M::TYPE_MATRIX4);
    EXPECT_EQ(memcmp(value.m_value, matrix, 64), 0);
    EXPECT_EQ(value.setSimple(matrix, M::TYPE_STRUCT), HK_FAILURE);
    EXPECT_EQ(value.setSimple(matrix, M::TYPE_VOID), HK_FAILURE);
    // The two refused calls above must not have disturbed the type that was already held.
    EXPECT_EQ(value.m_type, M::TYPE_MATRIX4);
}

} // namespace

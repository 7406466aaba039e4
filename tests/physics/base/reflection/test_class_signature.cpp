/*
 * Pins down the bytes a class record contributes to its signature and the CRC-32 taken over them.
 * Expected blocks are assembled by hand from u16, u32 and plain characters, then compared with
 * what writeSignature emits through blockOf, and crcOf ties the same bytes to getSignature. Other
 * tests compare signatures in pairs of records that differ in one respect, to show what counts and
 * what is left out. A change to the layout therefore shows up as differing bytes, not just as a
 * different number.
 */
#include "physics/base/io/hkArrayStreamWriter.h"
#include "physics/base/io/hkCrc32StreamWriter.h"
#include "physics/base/reflection/hkClass.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
typedef hkClassMember M;

// Builds a record of fixed size 16 without enumerations of its own; the members array is passed as
// a bare pointer, so callers keep it in a named variable while the class is in use.
hkClass rootClass(const char* name, int interfaces, const hkClassMember* members = nullptr,
                  int numMembers = 0, const hkClass* parent = nullptr)
{
    return hkClass(name, parent, 16, nullptr, interfaces, nullptr, 0, members, numMembers, nullptr, nullptr,
                   0);
}

hkUint32 crcOf(const std::string& bytes)
{
    hkCrc32StreamWriter crc;
    crc.write(bytes.data(), int(bytes.size()));
    return crc.getCrc();
}

// The writer borrows the local array and appends to it, so the bytes are read back from the array
// and copied into the returned string. The array allocates, so a caller needs test memory in place
// first.
std::string blockOf(const hkClass& cls)
{
    hkArray<char> bytes;
    hkArrayStreamWriter writer(&bytes, hkArrayStreamWriter::ARRAY_BORROW);
    cls.writeSignature(&writer);
    return std::string(bytes.begin(), size_t(bytes.getSize()));
}

// Low byte first whatever the host's byte order: 0x0102 gives 02 01.
std::string u16(int v)
{
    return std::string{char(v & 0xff), char((v >> 8) & 0xff)};
}
// Low half first, so u32(1) gives 01 00 00 00.
std::string u32(hkUint32 v)
{
    return u16(int(v & 0xffff)) + u16(int(v >> 16));
}

TEST(hkClassSignature, TheTwoReferenceVectors)
{
    // The twelve bytes are three 32-bit counts: interfaces, enumerations and members, with nothing
    // between them when all are zero. The class name adds no bytes.
    const hkClass empty = rootClass("Empty", 0);
    EXPECT_EQ(empty.getSignature(), 0x7bd5c66fu); // CRC-32 of twelve zero bytes
    const hkClass withInterface = rootClass("WithInterface", 1);
    EXPECT_EQ(withInterface.getSignature(), 0xe0708a00u); // 01 00 00 00 then eight zero bytes
}

TEST(hkClassSignature, MemberBlocksAreLaidOutAsSpecified)
{
    hkScopedTestMemory memory;
    static const hkClassEnum::Item items[] = {{3, "C"}};
    static const hkClassEnum letters("L", items, 1);
    // The last argument is the offset. The offsets 4 and 8 given here appear nowhere in the
    // expected bytes.
    const hkClassMember members[] = {
        M("a", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0),
        M("e", nullptr, &letters, M::TYPE_ENUM, M::TYPE_INT8, 0, M::ALIGN_8, 4),
        M("z", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 2, M::SERIALIZE_IGNORED, 8)};
    const hkClass cls = rootClass("Any", 0, members, 3);
    std::string expected = u32(0) + u32(0);                                      // interfaces, enums
    expected += "a" + u16(M::TYPE_INT32) + u16(0) + u16(0) + u16(0);             // a plain member
    // Each item is written as name then value, the reverse of its initializer, and the item count
    // follows the items. Names carry no terminating zero.
    expected += "L" + std::string("C") + u32(3) + u32(1);                        // the enum block first
    expected += "e" + u16(M::TYPE_ENUM) + u16(0) + u16(0) + u16(M::ALIGN_8 ^ 8); // storage bits in the flags
    // An ignored member writes TYPE_ZERO first and then its real type, giving five 16-bit values
    // instead of four. The last one is 0 because the ignore flag itself is dropped.
    expected += "z" + u16(M::TYPE_ZERO) + u16(M::TYPE_ARRAY) + u16(M::TYPE_REAL) + u16(2) + u16(0);
    expected += u32(3);
    EXPECT_EQ(blockOf(cls), expected);
    EXPECT_EQ(cls.getSignature(), crcOf(expected));
    EXPECT_EQ(letters.getSignature(), crcOf("LC" + u32(3) + u32(1)));
}

TEST(hkClassSignature, WhatChangesASignatureAndWhatDoesNot)
{
    const hkClassMember a[] = {M("m", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0)};
    const hkClassMember moved[] = {M("m", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 12)};
    const hkClassMember renamed[] = {M("n", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0)};
    const hkClass base = rootClass("Base", 0, a, 1);
    EXPECT_EQ(base.getSignature(), rootClass("OtherName", 0, moved, 1).getSignature());
    EXPECT_NE(base.getSignature(), rootClass("Base", 0, renamed, 1).getSignature());

    // Parents count unless the local flag is given.
    const hkClass parentA = rootClass("P", 0, a, 1);
    const hkClass parentB = rootClass("P", 0, renamed, 1);
    // The children have no members, so any difference between them can come only from their
    // parents.
    const hkClass childOfA = rootClass("C", 0, nullptr, 0, &parentA);
    const hkClass childOfB = rootClass("C", 0, nullptr, 0, &parentB);
    EXPECT_NE(childOfA.getSignature(), childOfB.getSignature());
    EXPECT_EQ(childOfA.getSignature(hkClass::SIGNATURE_LOCAL),
              childOfB.getSignature(hkClass::SIGNATURE_LOCAL));

    // Enumerations stored in one byte and in four bytes differ.
    static const hkClassEnum::Item items[] = {{0, "X"}};
    static const hkClassEnum e("E", items, 1);
    // The layout test above writes 0 in the subtype place of an enumeration, so the two widths can
    // differ only through the storage bits mixed into the flags.
    const hkClassMember narrow[] = {M("k", nullptr, &e, M::TYPE_ENUM, M::TYPE_INT8, 0, 0, 0)};
    const hkClassMember wide[] = {M("k", nullptr, &e, M::TYPE_ENUM, M::TYPE_INT32, 0, 0, 0)};
    EXPECT_NE(rootClass("S", 0, narrow, 1).getSignature(), rootClass("S", 0, wide, 1).getSignature());
}

TEST(hkClassSignature, StructMembersAddTheirClassChainPointersDoNot)
{
    hkScopedTestMemory memory;
    const hkClassMember innerMembers[] = {M("i", nullptr, nullptr, M::TYPE_REAL, 0, 0, 0, 0)};
    const hkClass innerBase = rootClass("InnerBase", 1);
    const hkClass inner = rootClass("Inner", 0, innerMembers, 1, &innerBase);
    const hkClassMember byValue[] = {M("s", &inner, nullptr, M::TYPE_STRUCT, 0, 0, 0, 0)};
    const hkClassMember byPointer[] = {M("s", &inner, nullptr, M::TYPE_POINTER, M::TYPE_STRUCT, 0, 0, 0)};
    const hkClassMember arrayOfPointers[] = {
        M("s", &inner, nullptr, M::TYPE_ARRAY, M::TYPE_POINTER, 0, 0, 0)};

    std::string pointerBlock =
        u32(0) + u32(0) + "s" + u16(M::TYPE_POINTER) + u16(M::TYPE_STRUCT) + u16(0) + u16(0) + u32(1);
    EXPECT_EQ(blockOf(rootClass("H", 0, byPointer, 1)), pointerBlock);
    // "i" is the name of Inner's only member, so its absence shows that Inner's block was not
    // written.
    EXPECT_EQ(blockOf(rootClass("H", 0, arrayOfPointers, 1)).find("i"), std::string::npos);

    // The struct's own block comes first, then its base's, and both stand before the name of the
    // member that holds them. InnerBase has one interface, so its block cannot be mistaken for an
    // empty one.
    std::string valueBlock = u32(0) + u32(0) + blockOf(inner) + blockOf(innerBase) + "s" +
                             u16(M::TYPE_STRUCT) + u16(0) + u16(0) + u16(0) + u32(1);
    EXPECT_EQ(blockOf(rootClass("H", 0, byValue, 1)), valueBlock);
}

} // namespace

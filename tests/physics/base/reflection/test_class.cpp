/*
 * Exercises class descriptions on a small hand-made chain, X to Y to Z, whose counts, offsets and
 * names are chosen so that each lookup rule gives a distinct answer. Indices run from the root
 * class down, and lookups by name, defaults and enumerations all follow that order. The later
 * tests build their own data for attributes, for splitting a flag value into names, and for
 * accessors that turn an object, its class and a member name into an address. The shared
 * descriptions are constant and point at one another, so they must be defined parent first.
 */
#include "physics/base/reflection/hkClass.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace
{
// The constructor arguments run: name, class, enumeration, type, subtype, C array length, flags,
// offset.
typedef hkClassMember M;

// X <- Y <- Z with 1, 2 and 3 members; Y also declares an enumeration.
const hkClassMember s_xMembers[] = {M("x0", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0)};
// Offsets go on from the end of the parent: X ends at 4, so y0 sits at 4. The name "shared" is
// declared again in Z, on purpose, to show which one a lookup finds.
const hkClassMember s_yMembers[] = {M("y0", nullptr, nullptr, M::TYPE_REAL, 0, 0, 0, 4),
                                    M("shared", nullptr, nullptr, M::TYPE_INT8, 0, 0, 0, 8)};
const hkClassMember s_zMembers[] = {M("z0", nullptr, nullptr, M::TYPE_UINT16, 0, 0, 0, 12),
                                    M("shared", nullptr, nullptr, M::TYPE_UINT8, 0, 0, 0, 14),
                                    M("z2", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 16)};
const hkClassEnum::Item s_motionItems[] = {{1, "MOTION_DYNAMIC"}, {7, "MOTION_FIXED"}};
const hkClassEnum s_yEnums[] = {hkClassEnum("MotionType", s_motionItems, 2)};

// A defaults block starts with one offset for each declared member, counted in bytes from the
// start of the block. The values follow, and -1 marks a member without a default.
struct YDefaults
{
    hkInt32 offsets[2];
    hkReal y0;
};
// Two 4-byte offsets come first, so the entry for y0 is 8; "shared" has none.
const YDefaults s_yDefaults = {{int(offsetof(YDefaults, y0)), -1}, 2.5f};

// X declares one interface, and the count alone matters here, as the interface table is null. Y
// and Z inherit it.
const hkClass s_x("X", nullptr, 4, nullptr, 1, nullptr, 0, s_xMembers, 1, nullptr, nullptr, 0);
const hkClass s_y("Y", &s_x, 12, nullptr, 0, s_yEnums, 1, s_yMembers, 2, &s_yDefaults, nullptr, 0);
const hkClass s_z("Z", &s_y, 20, nullptr, 0, nullptr, 0, s_zMembers, 3, nullptr, nullptr, 0);
const hkClass s_plain("Plain", nullptr, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);

TEST(hkClass, MembersAndEnumsCountAcrossTheChainFromTheRootDown)
{
    // One from X, two from Y and three from Z.
    EXPECT_EQ(s_z.getNumMembers(), 6);
    EXPECT_EQ(s_z.getNumDeclaredMembers(), 3);
    EXPECT_EQ(s_z.getInheritanceDepth(), 3);
    EXPECT_EQ(s_x.getInheritanceDepth(), 1);
    const char* expected[] = {"x0", "y0", "shared", "z0", "shared", "z2"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(s_z.getMember(i).getName(), expected[i]) << i;
    EXPECT_EQ(&s_z.getMember(0), &s_xMembers[0]);
    // Index 3 passes over the one member of X and the two of Y, which leaves Z's own member 0. The
    // address shows that the declared member itself is returned, not a copy.
    EXPECT_EQ(&s_z.getMember(3), &s_zMembers[0]);
    EXPECT_EQ(s_z.getNumEnums(), 1);
    EXPECT_STREQ(s_z.getEnum(0).getName(), "MotionType");
    EXPECT_EQ(s_z.getNumInterfaces(), 1);
}

TEST(hkClass, LookupsByNameFindTheFirstInIndexOrder)
{
    EXPECT_EQ(s_z.getMemberByName("x0"), &s_xMembers[0]); // only a parent declares it
    // Y's member has index 2 and Z's has index 4, so the parent's is found and Z's can be reached
    // only by index.
    EXPECT_EQ(s_z.getMemberByName("shared"), &s_yMembers[1]);
    EXPECT_EQ(s_z.getMemberIndexByName("z2"), 5);
    EXPECT_EQ(s_z.getMemberIndexByName("Z2"), -1); // exact case
    EXPECT_EQ(s_z.getMemberByName("missing"), nullptr);
    EXPECT_EQ(s_z.getEnumByName("MotionType"), &s_yEnums[0]);
    EXPECT_EQ(s_x.getEnumByName("MotionType"), nullptr);
}

TEST(hkClass, SuperclassesAndVirtualTables)
{
    // The object of the call is the supposed ancestor and the argument the descendant. A class
    // counts as its own superclass.
    EXPECT_TRUE(s_x.isSuperClass(s_z));
    EXPECT_TRUE(s_z.isSuperClass(s_z));
    EXPECT_FALSE(s_z.isSuperClass(s_x));
    EXPECT_FALSE(s_plain.isSuperClass(s_z));
    EXPECT_TRUE(s_z.hasVtable()); // the root implements an interface
    EXPECT_FALSE(s_plain.hasVtable());
}

TEST(hkClass, DefaultsComeFromTheDeclaringClass)
{
    const void* value = nullptr;
    const hkClassMember* member = nullptr;
    // Index 1 is Y's member 0. Its entry in the offsets is 8, where 2.5 is stored.
    ASSERT_EQ(s_z.getDefault(1, &value, &member), HK_SUCCESS);
    EXPECT_EQ(member, &s_yMembers[0]);
    EXPECT_EQ(*static_cast<const hkReal*>(value), 2.5f);

    // Both outputs start with recognisable addresses, to prove that a failed call leaves them as
    // they were.
    const void* untouched = &value;
    const hkClassMember* untouchedMember = &s_zMembers[0];
    // Index 2 is Y's second member, "shared".
    EXPECT_EQ(s_z.getDefault(2, &untouched, &untouchedMember), HK_FAILURE); // entry -1
    EXPECT_EQ(untouched, &value);
    EXPECT_EQ(untouchedMember, &s_zMembers[0]);
    EXPECT_EQ(s_z.getDefault(0, &untouched, &untouchedMember), HK_FAILURE); // no defaults block
    EXPECT_EQ(s_z.getDefault(6, &untouched, &untouchedMember), HK_FAILURE); // no such member
}

TEST(hkClass, AttributesByName)
{
    static const int answer = 42;
    // The variant holds a non-const pointer, hence the cast; the value is only read through it.
    static const hkCustomAttributes::Attribute entries[] = {{"answer", {const_cast<int*>(&answer), nullptr}}};
    static const hkCustomAttributes attributes = {entries, 1};
    hkClass withAttributes("A", nullptr, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &attributes, 3);
    const hkVariant* v = withAttributes.getAttribute("answer");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*static_cast<int*>(v->m_object), 42);
    EXPECT_EQ(withAttributes.getAttribute("question"), nullptr);
    EXPECT_EQ(s_x.getAttribute("answer"), nullptr);
    EXPECT_EQ(withAttributes.getFlags(), 3u);
    EXPECT_EQ(withAttributes.getDescribedVersion(), 0);
    withAttributes.setObjectSize(64);
    EXPECT_EQ(withAttributes.getObjectSize(), 64);
}

TEST(hkClassEnum, ValuesByNameIgnoreAsciiCase)
{
    const hkClassEnum& e = s_yEnums[0];
    int value = 0;
    // Enumeration names match in any ASCII case, unlike member names, where "Z2" does not find
    // "z2".
    ASSERT_EQ(e.getValueOfName("motion_fixed", &value), HK_SUCCESS);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(e.getValueOfName("MOTION_SPHERE", &value), HK_FAILURE);
    const char* name = nullptr;
    ASSERT_EQ(e.getNameOfValue(1, &name), HK_SUCCESS);
    EXPECT_STREQ(name, "MOTION_DYNAMIC");
}

TEST(hkClassEnum, DecomposesFlagsFromTheLastItem)
{
    hkScopedTestMemory memory;
    static const hkClassEnum::Item items[] = {{1, "ONE"}, {2, "TWO"}, {4, "FOUR"}};
    const hkClassEnum flags("Bits", items, 3);
    struct Case
    {
        int value;
        std::vector<std::string> names;
        int remainder;
        hkResult result;
    };
    // Items are tried from the last to the first, and each one contained in the value is taken out
    // of it. For 9, FOUR and TWO do not fit and ONE leaves 8; a remainder other than 0 means
    // failure, though the names found are still returned.
    const Case cases[] = {{7, {"FOUR", "TWO", "ONE"}, 0, HK_SUCCESS},
                          {9, {"ONE"}, 8, HK_FAILURE},
                          {0, {}, 0, HK_SUCCESS},
                          {6, {"FOUR", "TWO"}, 0, HK_SUCCESS}};
    for (const Case& c : cases)
    {
        hkArray<const char*> names;
        names.pushBack("stale"); // cleared first
        // Starts at -1 so that a remainder of 0 must have been written by the call.
        int remainder = -1;
        EXPECT_EQ(flags.decomposeFlags(c.value, names, remainder), c.result) << c.value;
        // Copied into strings so that the comparison is by text and not by pointer.
        std::vector<std::string> got(names.begin(), names.end());
        EXPECT_EQ(got, c.names) << c.value;
        EXPECT_EQ(remainder, c.remainder) << c.value;
    }
}

TEST(hkClassMemberAccessor, AddressesMembersOfObjectsAndStructs)
{
    struct Inner
    {
        hkInt32 a;
        hkReal b;
    };
    struct Outer
    {
        hkInt32 id;
        Inner inner;
    };
    // The offsets repeat the layout of the structs above by hand, so a change to Inner or Outer
    // must be made here too.
    static const hkClassMember innerMembers[] = {M("a", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0),
                                                 M("b", nullptr, nullptr, M::TYPE_REAL, 0, 0, 0, 4)};
    static const hkClass innerClass("Inner", nullptr, 8, nullptr, 0, nullptr, 0, innerMembers, 2, nullptr,
                                    nullptr, 0);
    static const hkClassMember outerMembers[] = {
        M("id", nullptr, nullptr, M::TYPE_INT32, 0, 0, 0, 0),
        M("inner", &innerClass, nullptr, M::TYPE_STRUCT, 0, 0, 0, 4)};
    static const hkClass outerClass("Outer", nullptr, 12, nullptr, 0, nullptr, 0, outerMembers, 2, nullptr,
                                    nullptr, 0);

    Outer object = {5, {6, 1.5f}};
    hkClassMemberAccessor id(&object, outerClass, "id");
    ASSERT_TRUE(id.isOk());
    EXPECT_EQ(id.asInt32(), 5);
    // The accessor returns a reference into the object, so assigning to it changes the object
    // itself.
    id.asInt32() = 9;
    EXPECT_EQ(object.id, 9);

    // Each step adds an offset: inner is at 4 in Outer and b at 4 in Inner, so the value is read
    // at byte 8.
    hkClassMemberAccessor b = hkClassMemberAccessor(&object, outerClass, "inner").member("b");
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(b.asReal(), 1.5f);
    hkVariant v = {&object, &outerClass};
    EXPECT_EQ(hkClassMemberAccessor(v, "inner").asVariant().m_class, &innerClass);
    EXPECT_FALSE(hkClassMemberAccessor(&object, outerClass, "nothing").isOk());
    EXPECT_EQ(hkClassMemberAccessor(&object, &outerMembers[1]).getAddress(), &object.inner);
}

} // namespace

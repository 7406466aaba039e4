/*
 * Compares the built-in class descriptions with a hand-written table, with the real layouts of the
 * C++ classes behind some of them, and with placement rules worked out from parents and alignment.
 * Both lists, of classes and of loaded type records, end in a null pointer, so the tests walk them
 * until they meet it. Two measures of size are in play: the stored object size, checked against
 * the table, and the layout size, used to place members. Later tests check the links between
 * descriptions: enumerations shared across classes, defaults found through a parent, and the
 * virtual tables that turn raw storage into an object.
 */
#include "physics/base/math/hkMotionState.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/reflection/hkBaseClasses.h"
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "physics/base/thread/hkMultiThreadCheck.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// The rows are matched to the list by position, so the order of the list is checked as well as its
// content. A class added in the middle needs its row at the same place.
TEST(hkBaseClasses, TheTwentyNineRecords)
{
    // Only the two root object classes have sizes that follow the pointer width: with 8-byte
    // pointers hkBaseObject is 8 and hkReferencedObject 16.
    const int P = int(sizeof(void*));
    // A null parent marks a root class. The enums and members columns count what the class itself
    // declares, without what it inherits.
    struct Row
    {
        const char* name;
        const char* parent;
        int size, enums, members;
        hkUint32 flags;
    };
    // Sizes of classes defined in this library are the code's own; the others keep the stored sizes.
    const Row rows[] = {
        {"hkpSimulation", "hkReferencedObject", 44, 2, 9, 1},
        {"hkpWorld", "hkReferencedObject", 784, 2, 68, 1},
        {"hkpPhantom", "hkpWorldObject", 152, 0, 2, 0},
        {"hkpRigidBody", "hkpEntity", 512, 0, 0, 0},
        {"hkpWorldObject", "hkReferencedObject", 128, 1, 6, 0},
        {"hkpEntitySmallArraySerializeOverrideType", nullptr, 8, 0, 3, 0},
        {"hkpEntityCoprocessorCollisionCallback", nullptr, 8, 0, 4, 0},
        {"hkpEntityExtendedListeners", nullptr, 16, 0, 2, 0},
        {"hkpEntity", "hkpWorldObject", 512, 1, 17, 0},
        {"hkpPropertyValue", nullptr, 8, 0, 1, 0},
        {"hkpProperty", nullptr, 16, 0, 3, 0},
        {"hkpKeyframedRigidMotion", "hkpMotion", 288, 0, 0, 0},
        {"hkpMaxSizeMotion", "hkpKeyframedRigidMotion", 288, 0, 0, 0},
        {"hkpMaterial", nullptr, 12, 1, 3, 0},
        {"hkpMotion", "hkReferencedObject", 288, 1, 11, 0},
        {"hkpLinkedCollidable", "hkpCollidable", 88, 0, 1, 0},
        {"hkReferencedObject", "hkBaseObject", 2 * P, 0, 2, 0},
        {"hkMultiThreadCheck", nullptr, 8, 2, 3, 0},
        {"hkMotionState", nullptr, 176, 0, 9, 0},
        {"hkBaseObject", nullptr, P, 0, 0, 0},
        {"hkSweptTransform", nullptr, 80, 0, 5, 0},
        {"hkpCollidableBoundingVolumeData", nullptr, 40, 0, 8, 0},
        {"hkpCollidable", "hkpCdBody", 76, 1, 6, 0},
        {"hkpTypedBroadPhaseHandle", "hkpBroadPhaseHandle", 12, 0, 4, 0},
        {"hkpCdBody", nullptr, 16, 0, 4, 0},
        {"hkpShape", "hkReferencedObject", 16, 0, 2, 0},
        {"hkpBroadPhaseHandle", nullptr, 4, 0, 1, 0},
        {"hkAabb", nullptr, 32, 0, 2, 0},
        {"hkAabbUint32", nullptr, 32, 0, 6, 0},
    };
    // The index outlives the loop because its final value is the length of the list, compared with
    // HK_NUM_BASE_CLASSES at the end.
    int i = 0;
    for (; hkBaseClassList[i]; ++i)
    {
        // Stops the test before rows is read past its end, should the list grow longer than the
        // table.
        ASSERT_LT(i, int(sizeof(rows) / sizeof(rows[0])));
        const hkClass& c = *hkBaseClassList[i];
        const Row& r = rows[i];
        EXPECT_STREQ(c.getName(), r.name);
        // A missing parent is compared as the text "(none)", so it fails with a readable message
        // instead of calling getName on a null pointer.
        if (r.parent)
            EXPECT_STREQ(c.getParent() ? c.getParent()->getName() : "(none)", r.parent) << r.name;
        else
            EXPECT_EQ(c.getParent(), nullptr) << r.name;
        EXPECT_EQ(c.getObjectSize(), r.size) << r.name;
        EXPECT_EQ(c.getNumDeclaredEnums(), r.enums) << r.name;
        EXPECT_EQ(c.getNumDeclaredMembers(), r.members) << r.name;
        EXPECT_EQ(c.getFlags(), r.flags) << r.name;
        EXPECT_EQ(c.getDescribedVersion(), 0);
    }
    EXPECT_EQ(i, HK_NUM_BASE_CLASSES);

    EXPECT_EQ(hkBaseObjectClass.getNumDeclaredInterfaces(), 1);
    // hkpRigidBody declares no interface in this test; it reaches the virtual table through its
    // parents, up to hkBaseObject, which declares one. hkpCdBody is a root of its own.
    EXPECT_TRUE(hkpRigidBodyClass.hasVtable());
    EXPECT_FALSE(hkpCdBodyClass.hasVtable());
    EXPECT_NE(hkpEntityClass.m_defaults, nullptr);
    EXPECT_EQ(hkpWorldClass.m_defaults, nullptr);
}

TEST(hkBaseClasses, MembersOfOurOwnClassesSitWhereTheCodePutsThem)
{
    // The description uses its own spelling of a member's name, without the m_ prefix in the case
    // of markBitStack, so the two sides are tied together only by these lines.
    EXPECT_EQ(hkMotionStateClass.getMemberByName("sweptTransform")->getOffset(),
              int(offsetof(hkMotionState, sweptTransform)));
    EXPECT_EQ(hkMotionStateClass.getMemberByName("deactivationClass")->getOffset(),
              int(offsetof(hkMotionState, deactivationClass)));
    EXPECT_EQ(hkMultiThreadCheckClass.getMemberByName("markBitStack")->getOffset(),
              int(offsetof(hkMultiThreadCheck, m_markBitStack)));
    EXPECT_STREQ(hkMultiThreadCheckClass.getDeclaredMember(0).getName(), "threadId");
    // The class has a virtual table, and the language does not promise offsetof for such a type.
    // The offset is therefore measured as a byte distance inside a live object.
    hkReferencedObject object;
    EXPECT_EQ(hkReferencedObjectClass.getMemberByName("referenceCount")->getOffset(),
              int(reinterpret_cast<char*>(&object.m_referenceCount) - reinterpret_cast<char*>(&object)));
}

TEST(hkBaseClasses, LaterClassesArePlacedByNaturalAlignment)
{
    for (int i = 0; hkBaseClassList[i]; ++i)
    {
        const hkClass& c = *hkBaseClassList[i];
        // The first member may start where the parent's layout ends. A root with a virtual table
        // keeps 8 bytes for the table pointer, and a plain root starts at 0.
        int parentEnd = c.getParent() ? hkBaseClassLayoutSize(c.getParent()) : (c.hasVtable() ? 8 : 0);
        int previousEnd = parentEnd;
        for (int m = 0; m < c.getNumDeclaredMembers(); ++m)
        {
            const hkClassMember& member = c.getDeclaredMember(m);
            // Greater is allowed because alignment may leave a gap; smaller would mean that two
            // members overlap.
            EXPECT_GE(member.getOffset(), previousEnd) << c.getName() << "::" << member.getName();
            // A struct member is measured by the layout size of its class, times its array length.
            // A length of 0 means a single struct, not an empty one, so it counts as 1.
            int size = member.getType() == hkClassMember::TYPE_STRUCT
                           ? hkBaseClassLayoutSize(member.getClass()) *
                                 (member.getCstyleArraySize() ? member.getCstyleArraySize() : 1)
                           : member.getSizeInBytes();
            // An unsized type answers -1, which would move previousEnd backwards and let an
            // overlap in the next member pass unnoticed.
            ASSERT_GT(size, 0) << c.getName() << "::" << member.getName();
            previousEnd = member.getOffset() + size;
        }
        EXPECT_GE(hkBaseClassLayoutSize(&c), previousEnd) << c.getName();
    }
    // A few by hand: after the 16-byte referenced object, the world object's world pointer and user data.
    EXPECT_EQ(hkpWorldObjectClass.getMemberByName("world")->getOffset(), 16);
    // The world pointer takes bytes 16 to 23, so the next member lands on 24.
    EXPECT_EQ(hkpWorldObjectClass.getMemberByName("userData")->getOffset(), 24);
    // The stored size of this class is also 40, yet a member begins there. Stored sizes therefore
    // can't stand in for hkBaseClassLayoutSize when members are placed.
    EXPECT_EQ(hkpCollidableBoundingVolumeDataClass.getMemberByName("childShapeAabbs")->getOffset(), 40);
    EXPECT_EQ(hkBaseClassLayoutSize(&hkAabbUint32Class), 32);
    EXPECT_EQ(hkpMotionClass.getMemberByName("motionState")->getOffset() % 16, 0);
}

// The world's record leaves its step and solver information out, as stored data does, but keeps their room:
// the members after them sit after a 16-byte step record and a 208-byte solver record.
TEST(hkBaseClasses, TheWorldRecordLeavesTheStepAndSolverInformationOutAndKeepsTheirRoom)
{
    EXPECT_EQ(hkpWorldClass.getMemberByName("stepInfo"), nullptr);
    EXPECT_EQ(hkpWorldClass.getMemberByName("solverInfo"), nullptr);
    const int P = int(sizeof(void*));
    // Rounds up to a multiple of alignment: 20 with 16 gives 35 / 16 * 16 = 32, while 32 stays 32.
    const auto roundUp = [](int value, int alignment)
    { return (value + alignment - 1) / alignment * alignment; };
    const int border = hkpWorldClass.getMemberByName("broadPhaseBorder")->getOffset();
    // Rebuilds the offsets of the two absent records from the last member before them. If the
    // border sat at 200 with 8-byte pointers, the step record would start at 208, the solver
    // record at 224, and the extents at 432.
    const int stepInfo = roundUp(border + P, 16);
    const int solverInfo = roundUp(stepInfo + 16, 16);
    const int extents = hkpWorldClass.getMemberIndexByName("broadPhaseExtents");
    // An unknown name gives -1, which must not go on to be used as an index.
    ASSERT_GE(extents, 0);
    EXPECT_EQ(hkpWorldClass.getMember(extents - 1).getName(), std::string("broadPhaseBorder"));
    EXPECT_EQ(hkpWorldClass.getMember(extents).getOffset(), roundUp(solverInfo + 208, 16));
    const char* const last[] = {"broadPhaseExtents",   "broadPhaseNumMarkers", "sizeOfToiEventQueue",
                                "broadPhaseQuerySize", "broadPhaseUpdateSize", "contactPointGeneration"};
    // With 68 declared members these are the declared indices 62 to 67, so nothing may be appended
    // after contactPointGeneration without changing the list.
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(hkpWorldClass.getDeclaredMember(hkpWorldClass.getNumDeclaredMembers() - 6 + i).getName(),
                     last[i]);
}

TEST(hkBaseClasses, EnumerationsAreLinkedIntoTheMembersThatUseThem)
{
    hkScopedTestMemory memory;
    const hkClassMember* type = hkpTypedBroadPhaseHandleClass.getMemberByName("type");
    ASSERT_NE(type->getEnumClass(), nullptr);
    EXPECT_STREQ(type->getEnumClass()->getName(), "BroadPhaseType");
    // Compares addresses, not names: the handle class must point at the very enumeration that
    // hkpWorldObject declares, not at an equal copy.
    EXPECT_EQ(type->getEnumClass(), &hkpWorldObjectClass.getDeclaredEnum(0));
    const hkClassMember* filter = hkpEntityCoprocessorCollisionCallbackClass.getMemberByName("eventFilter");
    EXPECT_EQ(filter->getEnumClass(), &hkpEntityClass.getDeclaredEnum(0));
    int value = 0;
    ASSERT_EQ(hkpMotionClass.getDeclaredEnum(0).getValueOfName("motion_fixed", &value), HK_SUCCESS);
    EXPECT_EQ(value, 7);

    char name[64];
    hkpWorldObjectClass.getMemberByName("properties")->getTypeName(name, sizeof(name));
    EXPECT_STREQ(name, "hkArray&lt;struct hkpProperty&gt;");
    hkpMotionClass.getMemberByName("type")->getTypeName(name, sizeof(name));
    EXPECT_STREQ(name, "enum MotionType");

    const void* value16 = nullptr;
    const hkClassMember* member = nullptr;
    // hkpRigidBody declares no members, so both the index and the default value have to come from
    // a class above it.
    int index = hkpRigidBodyClass.getMemberIndexByName("processContactCallbackDelay");
    ASSERT_EQ(hkpRigidBodyClass.getDefault(index, &value16, &member), HK_SUCCESS);
    EXPECT_EQ(*static_cast<const hkUint16*>(value16), 0xffff);
}

TEST(hkLoadedTypeRecord, EightRecordsWithTheTablesOfOurClasses)
{
    int n = 0;
    while (hkBaseLoadedTypeList[n]) ++n;
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(hkBaseObjectTypeRecord.m_typeName, "hkBaseObject");
    hkBaseObject base;
    hkReferencedObject object;
    // Reads the first pointer of a live object, which is where common compilers keep the virtual
    // table pointer.
    EXPECT_EQ(hkBaseObjectTypeRecord.m_vtable, *reinterpret_cast<const void* const*>(&base));
    EXPECT_EQ(hkReferencedObjectTypeRecord.m_vtable, *reinterpret_cast<const void* const*>(&object));

    // Finishing a loaded object sets its table and count and leaves its size field as loaded.
    alignas(hkReferencedObject) unsigned char storage[sizeof(hkReferencedObject)];
    // The zero fill stands for loaded data. It makes the later checks telling: the count must
    // change from 0 to 1 while the allocated size must still read 0.
    memset(storage, 0, sizeof(storage));
    hkReferencedObject* loaded = reinterpret_cast<hkReferencedObject*>(storage);
    hkReferencedObjectTypeRecord.m_finishLoadedObjectFunction(storage, 1);
    EXPECT_EQ(*reinterpret_cast<const void* const*>(storage), hkReferencedObjectTypeRecord.m_vtable);
    EXPECT_EQ(loaded->getReferenceCount(), 1);
    EXPECT_EQ(loaded->getAllocatedSize(), 0);
    // The object lives in a stack buffer, so it is ended through the record's cleanup function and
    // not with delete.
    hkReferencedObjectTypeRecord.m_cleanupLoadedObjectFunction(storage);
    hkReferencedObjectTypeRecord.m_finishLoadedObjectFunction(nullptr, 1); // nothing
    EXPECT_EQ(hkpWorldTypeRecord.m_vtable, nullptr);                       // the world class comes later
}

} // namespace

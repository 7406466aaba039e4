/*
 * Exercises the lookup from an object's virtual table to its hkClass, and the listener that sorts
 * hkClass records into integer kinds. The registry tests need real polymorphic objects, because
 * the key is the table pointer read out of an instance, while the listener tests work on the
 * static records alone. Those records form three small parent chains, so that a kind can come from
 * the class itself or from further up. Each test sets up hkScopedTestMemory before creating a
 * registry or listener and releases what it created before that memory goes.
 */
#include "physics/base/reflection/hkClass.h"
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

namespace
{

// Shape and Sphere add no members, but each polymorphic class has a virtual table of its own, and
// that is all the registry needs to tell them apart.
struct Shape : hkReferencedObject
{
};
struct Sphere : Shape
{
};

// The fifth argument is the number of interfaces. Only this record has one, and s_child reaches it
// through s_parent.
const hkClass s_root("Root", nullptr, 8, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
const hkClass s_parent("Parent", &s_root, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
const hkClass s_child("Child", &s_parent, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
const hkClass s_plain("Plain", nullptr, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
const hkClass s_tyremarks("hkpTyremarksInfo", nullptr, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                          nullptr, 0);
const hkClass s_tyremarksChild("Sub", &s_tyremarks, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                               0);

TEST(hkVtableClassRegistry, FindsTheClassOfAnObjectByItsVirtualTable)
{
    hkScopedTestMemory memory;
    hkVtableClassRegistry* registry = hkVtableClassRegistry::create();
    Shape shape;
    Sphere sphere;
    EXPECT_EQ(registry->getClassFromVtable(&shape), nullptr); // never registered
    EXPECT_EQ(registry->getClassFromVtable(nullptr), nullptr);

    registry->registerVtable(hkVtableClassRegistry::vtableOf(&shape), &s_parent);
    EXPECT_EQ(registry->getClassFromVtable(&shape), &s_parent);
    // The lookup is by exact table: Sphere derives from Shape in C++ but does not inherit its
    // entry.
    EXPECT_EQ(registry->getClassFromVtable(&sphere), nullptr);
    registry->registerVtable(hkVtableClassRegistry::vtableOf(&shape), &s_child); // replaces
    EXPECT_EQ(registry->getClassFromVtable(&shape), &s_child);
    EXPECT_EQ(registry->getNumRegistered(), 1);

    hkVtableClassRegistry* other = hkVtableClassRegistry::create();
    other->registerVtable(hkVtableClassRegistry::vtableOf(&shape), &s_root);
    other->registerVtable(hkVtableClassRegistry::vtableOf(&sphere), &s_plain);
    registry->merge(*other);
    EXPECT_EQ(registry->getClassFromVtable(&shape), &s_root); // the other's class wins
    EXPECT_EQ(registry->getClassFromVtable(&sphere), &s_plain);
    other->removeReference();
    registry->removeReference();
}

TEST(hkVtableClassRegistry, RegistersParallelListsUntilANullEntry)
{
    hkScopedTestMemory memory;
    hkVtableClassRegistry* registry = hkVtableClassRegistry::create();
    Shape shape;
    Sphere sphere;
    hkLoadedTypeRecord withTable = {"Shape", nullptr, nullptr, hkVtableClassRegistry::vtableOf(&shape)};
    hkLoadedTypeRecord withoutTable = {"Loose", nullptr, nullptr, nullptr};
    hkLoadedTypeRecord afterEnd = {"Sphere", nullptr, nullptr, hkVtableClassRegistry::vtableOf(&sphere)};
    // The lists are paired by index. Entry 0 is registered, entry 1 has no virtual table to serve
    // as a key, and entry 2 has a table but a null class, so the count is 1 and Sphere stays
    // unknown.
    const hkLoadedTypeRecord* records[] = {&withTable, &withoutTable, &afterEnd, nullptr};
    const hkClass* classes[] = {&s_child, &s_plain, nullptr, &s_root};
    registry->registerList(records, classes);
    EXPECT_EQ(registry->getNumRegistered(), 1);
    EXPECT_EQ(registry->getClassFromVtable(&shape), &s_child);
    EXPECT_EQ(registry->getClassFromVtable(&sphere), nullptr);
    registry->removeReference();
}

TEST(hkStatisticsCollectorClassListener, KindsByRegistrationNameAndVirtualTable)
{
    hkScopedTestMemory memory;
    hkStatisticsCollectorClassListener* listener = hkStatisticsCollectorClassListener::create();
    EXPECT_EQ(listener->getClassForType(&s_child), 1); // the root implements interfaces
    EXPECT_EQ(listener->getClassForType(&s_plain), 2);
    EXPECT_EQ(listener->getClassForType(&s_tyremarksChild), 2); // by the named-class table

    // The kind set here sits one step above s_child, so it is met before the interface on s_root
    // could give 1.
    listener->setClassKind(&s_parent, 7);
    EXPECT_EQ(listener->getClassForType(&s_child), 7); // found up the chain
    int kind = 0;
    EXPECT_FALSE(listener->findClassKind(&s_child, kind)); // parents are not consulted
    EXPECT_TRUE(listener->findClassKind(&s_parent, kind));
    EXPECT_EQ(kind, 7);

    listener->setClassKind(&s_parent, 9);
    EXPECT_EQ(listener->getClassForType(&s_child), 9);
    listener->setClassKind(&s_tyremarks, 5);
    EXPECT_EQ(listener->getClassForType(&s_tyremarksChild), 5); // registered before named
    // With the entry gone, s_child falls back to its root's interface and is kind 1 again.
    listener->removeClassKind(&s_parent);
    listener->removeClassKind(&s_parent); // absent: nothing
    EXPECT_EQ(listener->getClassForType(&s_child), 1);
    listener->removeReference();
}

} // namespace

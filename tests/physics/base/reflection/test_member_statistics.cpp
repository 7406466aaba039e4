// The member walk of memory statistics: what an object with arrays, pointers, strings, variants and
// embedded structures reports through its class record.
#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/reflection/hkBaseClasses.h"
#include "physics/base/reflection/hkMemberStatistics.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"
#include "physics/base/system/hkBaseSystem.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

typedef hkClassMember M;

// No virtual table, so a Part can be described only by a record handed over with it. It has no
// destructor either: m_label is never freed, which lets the tests point it at string literals.
struct Part
{
    hkReal m_weight;
    char* m_label;
};

struct Node : hkReferencedObject
{
    Node* m_next = nullptr;
    hkArray<hkReal> m_values;
};

// One field for each way a member can hold memory, along with some that should report nothing.
// Every field needs a matching entry in Records::sampleMembers to be seen by the walk.
struct Sample : hkReferencedObject
{
    hkArray<hkReal> m_values;
    hkArray<hkReal> m_borrowed;
    hkArray<Part> m_parts;
    hkArray<Node*> m_nodes;
    hkReferencedObject* m_child = nullptr; // declared as the base, pointing at a Node
    Node* m_owner = nullptr;               // not owned: passed by
    Part m_embedded = {};
    Part m_pair[2] = {};
    char* m_name = nullptr;
    char* m_aliases[2] = {};
    // The object and its class travel together in the value, so the member's record names no
    // class. The homogeneous array below works the same way.
    hkVariant m_variant = {};
    hkSimpleArray m_simple = {};
    hkHomogeneousArray m_homogeneous = {};
    hkReal m_scale = 1;
    void* m_opaque = nullptr; // a pointer to nothing described
};

// Measures the offset by subtracting addresses in a live object, so field must lie inside object.
// This also works for Node and Sample, whose polymorphic base makes offsetof only conditionally
// supported. The result is 16 bits wide, as the member record takes it.
template<typename T, typename F>
hkUint16 offsetIn(const T& object, const F& field)
{
    return hkUint16(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&object));
}

// The records of the three classes, with the offsets this compiler gave their fields.
struct Records
{
    // These are built without members first, because the member lists need the addresses of the
    // classes, as in Node's pointer to its own class. The constructor attaches the lists
    // afterwards.
    hkClass partClass = recordOf("Part", nullptr, int(sizeof(Part)));
    hkClass nodeClass = recordOf("Node", &hkReferencedObjectClass, int(sizeof(Node)));
    hkClass sampleClass = recordOf("Sample", &hkReferencedObjectClass, int(sizeof(Sample)));
    // The classes keep bare pointers into these vectors, and the members point back at the
    // classes. A Records must therefore stay where it was built, and the vectors must not grow
    // after setMembers.
    std::vector<M> partMembers;
    std::vector<M> nodeMembers;
    std::vector<M> sampleMembers;

    Records()
    {
        // Throwaway instances that serve only to measure offsets.
        const Part part = {};
        const Node node;
        const Sample s;
        partMembers = {
            M("m_weight", nullptr, nullptr, M::TYPE_REAL, M::TYPE_VOID, 0, 0, offsetIn(part, part.m_weight)),
            M("m_label", nullptr, nullptr, M::TYPE_CSTRING, M::TYPE_VOID, 0, 0,
              offsetIn(part, part.m_label))};
        nodeMembers = {M("m_next", &nodeClass, nullptr, M::TYPE_POINTER, M::TYPE_STRUCT, 0, 0,
                         offsetIn(node, node.m_next)),
                       M("m_values", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 0, 0,
                         offsetIn(node, node.m_values))};
        // Arguments are name, class, enumeration, type, subtype, inline array size, flags and
        // offset. The size 2 on m_pair and m_aliases makes the walk visit both elements in place.
        sampleMembers = {
            M("m_values", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 0, 0, offsetIn(s, s.m_values)),
            M("m_borrowed", nullptr, nullptr, M::TYPE_ARRAY, M::TYPE_REAL, 0, 0, offsetIn(s, s.m_borrowed)),
            M("m_parts", &partClass, nullptr, M::TYPE_ARRAY, M::TYPE_STRUCT, 0, 0, offsetIn(s, s.m_parts)),
            M("m_nodes", &nodeClass, nullptr, M::TYPE_ARRAY, M::TYPE_POINTER, 0, 0, offsetIn(s, s.m_nodes)),
            M("m_child", &hkReferencedObjectClass, nullptr, M::TYPE_POINTER, M::TYPE_STRUCT, 0, 0,
              offsetIn(s, s.m_child)),
            M("m_owner", &nodeClass, nullptr, M::TYPE_POINTER, M::TYPE_STRUCT, 0, M::NOT_OWNED,
              offsetIn(s, s.m_owner)),
            M("m_embedded", &partClass, nullptr, M::TYPE_STRUCT, M::TYPE_VOID, 0, 0,
              offsetIn(s, s.m_embedded)),
            M("m_pair", &partClass, nullptr, M::TYPE_STRUCT, M::TYPE_VOID, 2, 0, offsetIn(s, s.m_pair)),
            M("m_name", nullptr, nullptr, M::TYPE_CSTRING, M::TYPE_VOID, 0, 0, offsetIn(s, s.m_name)),
            M("m_aliases", nullptr, nullptr, M::TYPE_CSTRING, M::TYPE_VOID, 2, 0, offsetIn(s, s.m_aliases)),
            M("m_variant", nullptr, nullptr, M::TYPE_VARIANT, M::TYPE_VOID, 0, 0, offsetIn(s, s.m_variant)),
            M("m_simple", &partClass, nullptr, M::TYPE_SIMPLEARRAY, M::TYPE_STRUCT, 0, 0,
              offsetIn(s, s.m_simple)),
            M("m_homogeneous", nullptr, nullptr, M::TYPE_HOMOGENEOUSARRAY, M::TYPE_VOID, 0, 0,
              offsetIn(s, s.m_homogeneous)),
            M("m_scale", nullptr, nullptr, M::TYPE_REAL, M::TYPE_VOID, 0, 0, offsetIn(s, s.m_scale)),
            M("m_opaque", nullptr, nullptr, M::TYPE_POINTER, M::TYPE_VOID, 0, 0, offsetIn(s, s.m_opaque))};
        setMembers(partClass, partMembers);
        setMembers(nodeClass, nodeMembers);
        setMembers(sampleClass, sampleMembers);
    }

    static hkClass recordOf(const char* name, const hkClass* parent, int size)
    {
        return hkClass(name, parent, size, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    }
    static void setMembers(hkClass& cls, const std::vector<M>& members)
    {
        cls.m_declaredMembers = members.data();
        cls.m_numDeclaredMembers = int(members.size());
    }
};

// Built on the first call and shared by all tests; it is returned by reference because a copy's
// classes would still point into the original.
const Records& records()
{
    static const Records r;
    return r;
}

// Drops const so that a literal fits a char* field. The characters must not be written through the
// result.
char* text(const char* s)
{
    return const_cast<char*>(s);
}

// Writes what it is told as one line per report. With descend set, it walks each child object once, as a
// collector that sums a whole tree does.
class LogCollector : public hkStatisticsCollector
{
public:
    void beginObject(const char* name, int type, const void*) override
    {
        m_log += "begin " + std::string(name ? name : "(none)") + " " + std::to_string(type) + "\n";
    }
    void addChunk(const char* name, int type, const void*, int used, int allocated) override
    {
        m_log += "chunk " + std::string(name) + " " + std::to_string(type) + " " + std::to_string(used) +
                 "/" + std::to_string(allocated) + "\n";
    }
    // The line is logged for every child, but the walk goes on only if the insert was new.
    // Inserting before descending is what ends a cycle: when first and second point at each other,
    // the second visit to either logs its line and stops.
    void addChildObject(const char* name, const hkClass* cls, const void* object) override
    {
        m_log += "child " + std::string(name) + " " + cls->getName() + "\n";
        if (m_descend && m_seen.insert(object).second) hkMemberStatistics::addObject(object, *cls, this);
    }
    void endObject() override { m_log += "end\n"; }

    std::string m_log;
    bool m_descend = false;
    std::set<const void*> m_seen;
};

// A sample with something in every member.
struct FilledSample
{
    // The sample points at these neighbours, so a FilledSample must not be copied or moved. As the
    // last member, sample is destroyed first, while the buffer it borrows still exists.
    Node first;
    Node second;
    Part simple[2] = {{1, text("s0")}, {2, nullptr}};
    Part homogeneous[1] = {{3, text("h0-label")}};
    hkReal buffer[4] = {};
    Sample sample;

    FilledSample()
    {
        Sample& s = sample;
        // Only one value is pushed, yet the report says 20 used: used bytes follow the reserved
        // capacity of 5 * 4, not the element count.
        s.m_values.reserveExactly(5); // 20 bytes in a 32-byte block
        s.m_values.pushBack(1);
        // Capacity 4 leaves room for the push, so the array stays in the caller's buffer and never
        // allocates.
        s.m_borrowed.reallocateWithBuffer(buffer, 4); // the caller's storage
        s.m_borrowed.pushBack(2);
        // Reserving exactly keeps the pushes from growing the array and changing the expected
        // figures: 3 parts of 16 bytes give 48/48.
        s.m_parts.reserveExactly(3);
        s.m_parts.pushBack(Part{1, text("ab")});
        s.m_parts.pushBack(Part{2, nullptr});
        s.m_parts.pushBack(Part{3, text("wheel")});
        s.m_nodes.reserveExactly(2);
        s.m_nodes.pushBack(&first);
        // The empty slot still counts in the 16 bytes of the array but gives no child line.
        s.m_nodes.pushBack(nullptr);
        s.m_child = &second;
        s.m_owner = &first;
        s.m_embedded = Part{4, text("embedded")};
        s.m_pair[0] = Part{5, text("left")};
        s.m_pair[1] = Part{6, text("right")};
        s.m_name = text("sample");
        s.m_aliases[0] = text("x");
        // Its label "h0-label" has 8 characters and a terminator, so it is reported as 9 bytes in
        // a 16-byte block.
        s.m_variant = hkVariant{&homogeneous[0], &records().partClass};
        s.m_simple = hkSimpleArray{simple, 2};
        s.m_homogeneous = hkHomogeneousArray{&records().partClass, homogeneous, 1};
        s.m_opaque = &first;
    }
};

TEST(hkMemberStatistics, EveryKindOfMemberReportsWhatItOwns)
{
    // Declared before filled so that it is destroyed after it, since the sample's arrays release
    // their storage in their destructors.
    hkScopedTestMemory memory;
    FilledSample filled;
    LogCollector collector;
    // The log follows the order of sampleMembers, with each array's chunk before the strings of
    // its elements. No base system runs here, so m_child is logged under its declared class
    // although it points at a Node. Nothing appears for m_borrowed, m_owner, m_scale and m_opaque,
    // nor for null labels and the null second alias.
    hkMemberStatistics::addMembers(&filled.sample, records().sampleClass, &collector);
    // Chunks: the member's type code and used/allocated bytes, the pool's block sizes allocated.
    EXPECT_EQ(collector.m_log, "chunk m_values 22 20/32\n"
                               "chunk m_parts 22 48/48\n"
                               "chunk m_label 29 3/8\n"
                               "chunk m_label 29 6/8\n"
                               "chunk m_nodes 22 16/16\n"
                               "child m_nodes Node\n"
                               "child m_child hkReferencedObject\n"
                               "chunk m_label 29 9/16\n"
                               "chunk m_label 29 5/8\n"
                               "chunk m_label 29 6/8\n"
                               "chunk m_name 29 7/8\n"
                               "chunk m_aliases 29 2/8\n"
                               "child m_variant Part\n"
                               "chunk m_simple 26 32/32\n"
                               "chunk m_label 29 3/8\n"
                               "chunk m_homogeneous 27 16/16\n"
                               "chunk m_label 29 9/16\n");
}

TEST(hkMemberStatistics, EmptyAndUnownedStorageReportsNothing)
{
    hkScopedTestMemory memory;
    Sample empty;
    hkReal buffer[8];
    // The array holds an element, but its storage belongs to the caller, so there is no chunk to
    // report.
    empty.m_values.reallocateWithBuffer(buffer, 8);
    empty.m_values.pushBack(1);
    // Each of these three has a non-null data pointer and lacks something else: the simple array
    // has size 0, while the homogeneous array and the variant have no class to describe their
    // contents.
    empty.m_simple = hkSimpleArray{buffer, 0};
    empty.m_homogeneous = hkHomogeneousArray{nullptr, buffer, 2};
    empty.m_variant = hkVariant{buffer, nullptr};
    LogCollector collector;
    hkMemberStatistics::addMembers(&empty, records().sampleClass, &collector);
    EXPECT_EQ(collector.m_log, "");
}

// With the base system up, the registry names polymorphic children by their own class, and a collector that
// walks each child once goes down the whole tree, also through objects that point at each other; plain
// structures get an entry of their own.
TEST(hkMemberStatistics, ThroughTheBaseSystemChildObjectsAreWalkedAsEntriesOfTheirOwn)
{
    // The test brings its own memory objects in place of hkScopedTestMemory, because
    // hkBaseSystem::init takes them and also sets up the registry used below.
    hkPoolMemory* pool = new hkPoolMemory();
    hkThreadMemory* threadMemory = new hkThreadMemory(pool);
    ASSERT_EQ(hkBaseSystem::init(pool, threadMemory, [](const char*, void*) {}), HK_SUCCESS);
    // The local references are given up once init has succeeded; the memory stays in use until
    // hkBaseSystem::quit.
    threadMemory->removeReference();
    pool->removeReference();
    {
        // The objects live in an inner block so that their arrays are freed before quit takes the
        // memory system down.
        Node first;
        Node second;
        Part part = {1, text("h0-label")};
        Sample sample;
        hkVtableClassRegistry& registry = hkVtableClassRegistry::getInstance();
        // Node and Sample are found through their virtual tables. Part has none and gets its class
        // from the variant instead.
        registry.registerVtable(hkVtableClassRegistry::vtableOf(&first), &records().nodeClass);
        registry.registerVtable(hkVtableClassRegistry::vtableOf(&sample), &records().sampleClass);

        // The two nodes form a cycle, which tests that the walk ends.
        first.m_next = &second;
        second.m_next = &first;
        // Three reals take 12 bytes in a 16-byte block. The chunk is logged after first has been
        // walked, because m_next comes before m_values in Node's member list.
        second.m_values.reserveExactly(3);
        sample.m_nodes.reserveExactly(1);
        sample.m_nodes.pushBack(&second);
        // first was already reached through second, so this member logs a child line without a
        // begin. The line says Node, not the declared hkReferencedObject, because the registry now
        // supplies the class.
        sample.m_child = &first;
        sample.m_variant = hkVariant{&part, &records().partClass};

        LogCollector collector;
        collector.m_descend = true;
        // No class record is passed: the object's own class is looked up from its virtual table.
        // Sample and Node, whose records descend from hkReferencedObjectClass, begin with kind 1,
        // and the plain Part with kind 2.
        sample.calcContentStatistics(&collector);
        EXPECT_EQ(collector.m_log, "begin Sample 1\n"
                                   "chunk m_nodes 22 8/8\n"
                                   "child m_nodes Node\n"
                                   "begin Node 1\n"
                                   "child m_next Node\n"
                                   "begin Node 1\n"
                                   "child m_next Node\n"
                                   "end\n"
                                   "chunk m_values 22 12/16\n"
                                   "end\n"
                                   "child m_child Node\n"
                                   "child m_variant Part\n"
                                   "begin Part 2\n"
                                   "chunk m_label 29 9/16\n"
                                   "end\n"
                                   "end\n");
    }
    hkBaseSystem::quit();
}

} // namespace

/*
 * Checks reference counting in which an object remembers the size of its own allocation. Objects
 * made with new carry a nonzero size and are destroyed at the last removeReference(); objects on
 * the stack or embedded in others carry 0, and their count stays at 1 whatever is called. The
 * tests watch this through a destruction counter outside the object, a recording allocator and
 * captured error messages. Further cases cover the limits of the count and the size field, objects
 * finished in place over loaded bytes, and statistics entries.
 */
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Counted : hkReferencedObject
{
    explicit Counted(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Counted() override
    {
        if (m_destroyed) ++*m_destroyed;
    }
    int* m_destroyed;
    char m_payload[40] = {};
};

// Holds another referenced object inside itself: that one lives in memory it does not own.
struct Holder : hkReferencedObject
{
    // Takes over the caller's reference without adding one; the destructor gives it up.
    explicit Holder(Counted* held) : m_held(held) {}
    ~Holder() override
    {
        if (m_held) m_held->removeReference();
    }
    Counted* m_held;
    Counted m_embedded;
};

// Padded to 10000 bytes in total, above the 8192 limit of the pooled rows but within the 16-bit
// size field.
struct Big : hkReferencedObject
{
    char m_payload[10000 - sizeof(hkReferencedObject)];
};

// More than 65535, the largest value a 16-bit size field can hold.
struct TooBig : hkReferencedObject
{
    char m_payload[70000];
};

TEST(hkReferencedObject, ANewObjectHasCountOneAndItsAllocationSize)
{
    hkScopedTestMemory memory;
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->m_referenceCount, 1);
    EXPECT_EQ(object->m_memSizeAndFlags, sizeof(Counted));

    const int row = hkMemoryRows::getRow(int(sizeof(Counted)));
    int cached = memory.threadMemory().getNumCachedBlocks(row);
    object->addReference();
    object->removeReference();
    EXPECT_EQ(destroyed, 0);
    object->removeReference();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(memory.threadMemory().getNumCachedBlocks(row), cached + 1); // back in this thread's row
}

TEST(hkReferencedObject, TheLastRemoveReturnsExactlyItsSizeWithClass21)
{
    hkRecordingMemory* recording = new hkRecordingMemory();
    {
        hkScopedThreadMemory thread(recording);
        Big* big = new Big();
        EXPECT_EQ(big->m_memSizeAndFlags, 10000);
        // The free must name the size that was allocated, so both logged calls show 10000. Their
        // classes are checked separately: HK_MEMORY_CLASS_BASE on the way in, 21 on the way out.
        big->removeReference();
    }
    ASSERT_EQ(recording->calls.size(), 2u);
    EXPECT_EQ(recording->calls[0].op, 'a');
    EXPECT_EQ(recording->calls[0].nbytes, 10000);
    EXPECT_EQ(recording->calls[0].memClass, HK_MEMORY_CLASS_BASE);
    EXPECT_EQ(recording->calls[1].op, 'd');
    EXPECT_EQ(recording->calls[1].nbytes, 10000);
    EXPECT_EQ(recording->calls[1].memClass, 21);
    recording->removeReference();
}

TEST(hkReferencedObject, AnUncountedObjectSurvivesAnyAddAndRemoveSequence)
{
    hkScopedTestMemory memory;
    // Declared before onStack, whose destructor still increments it at the end of the scope.
    int destroyed = 0;
    Counted onStack(&destroyed);
    Holder* holder = new Holder(nullptr);
    Counted* embedded = &holder->m_embedded;
    EXPECT_EQ(onStack.m_memSizeAndFlags, 0);
    EXPECT_EQ(embedded->m_memSizeAndFlags, 0);
    EXPECT_EQ(holder->m_memSizeAndFlags, sizeof(Holder));

    // With counting active, a single "r" would already take the count from 1 to 0; here it must
    // still read 1 afterwards.
    const char* sequences[] = {"r", "rrrr", "arar", "aaaaarrrrrrrrrr", "raaar"};
    for (const char* sequence : sequences)
    {
        for (Counted* object : {&onStack, embedded})
        {
            for (const char* c = sequence; *c; ++c)
                if (*c == 'a')
                    object->addReference();
                else
                    object->removeReference();
            EXPECT_EQ(object->m_referenceCount, 1) << sequence;
        }
    }
    EXPECT_EQ(destroyed, 0);
    holder->removeReference();
}

TEST(hkReferencedObject, ObjectsMadeInsideANewExpressionEachGetTheirOwnSize)
{
    hkScopedTestMemory memory;
    int destroyed = 0;
    // Two allocations are under way in one expression, so a single remembered size could be
    // overwritten by the second; each object must get the size of its own block. The embedded one
    // lies inside Holder's block and gets 0.
    Holder* holder = new Holder(new Counted(&destroyed));
    EXPECT_EQ(holder->m_memSizeAndFlags, sizeof(Holder));
    EXPECT_EQ(holder->m_held->m_memSizeAndFlags, sizeof(Counted));
    EXPECT_EQ(holder->m_embedded.m_memSizeAndFlags, 0);

    Counted copy(*holder->m_held); // a copy is a new, uncounted object here
    EXPECT_EQ(copy.m_memSizeAndFlags, 0);
    EXPECT_EQ(copy.m_referenceCount, 1);

    // The copy also took over the m_destroyed pointer, but it is still alive at the check below,
    // so the 1 comes from the held object, whose last reference the holder's destructor removes.
    holder->removeReference();
    EXPECT_EQ(destroyed, 1);
}

TEST(hkReferencedObject, RandomSharingDestroysExactlyAtTheLastReference)
{
    hkScopedTestMemory memory;
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round)
    {
        int destroyed = 0;
        Counted* object = new Counted(&destroyed);
        int owners = 1;
        while (owners > 0)
        {
            // The limit of 1000 keeps the walk far below 32767, where counting stops.
            if (random() % 2 && owners < 1000)
            {
                object->addReference();
                ++owners;
            }
            else
            {
                if (owners > 1)
                {
                    EXPECT_EQ(object->m_referenceCount, owners);
                }
                object->removeReference();
                --owners;
            }
            ASSERT_EQ(destroyed, owners == 0 ? 1 : 0);
        }
    }
    memory.threadMemory().releaseCachedMemory();
    EXPECT_EQ(memory.pool().getBytesInUse(), 0);
}

TEST(hkReferencedObject, TheCountStopsInsteadOfOverflowing)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    // A new object already counts 1, so 32766 calls bring it to 32767, the largest signed 16-bit
    // value.
    for (int i = 1; i < 32767; ++i) object->addReference();
    EXPECT_EQ(object->m_referenceCount, 32767);
    EXPECT_TRUE(recorder.messages().empty());

    object->addReference(); // the 32768th reference
    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 0x2c66f2d8u);
    EXPECT_EQ(object->m_referenceCount, 32767);
    EXPECT_EQ(object->m_memSizeAndFlags, 0); // no longer counted: never freed while references remain
    // These are more calls than references were taken; if they still counted, they would pass zero
    // and destroy the object.
    for (int i = 0; i < 40000; ++i) object->removeReference();
    EXPECT_EQ(destroyed, 0);
    delete object; // its owner may still destroy it explicitly
    EXPECT_EQ(destroyed, 1);
}

TEST(hkReferencedObject, RemovingFromACountOfZeroIsReportedNotFreedTwice)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    // The size field is left intact, so the object still counts as allocated and removeReference()
    // has to notice the zero itself.
    object->m_referenceCount = 0; // as a caller error would leave it
    object->removeReference();
    EXPECT_EQ(destroyed, 0);

    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    char expected[512];
    snprintf(expected, sizeof(expected),
             "Reference count error on object %p with ref count of 0 in removeReference.\n"
             " * Are you calling delete instead of removeReference?\n"
             " * Have you called removeReference too many times?\n"
             " * Is this a valid object?\n"
             " * Do you have more than 32768 references? (unlikely)\n",
             static_cast<void*>(object));
    EXPECT_EQ(messages[0].text, expected);
    EXPECT_EQ(messages[0].type, 3);
    EXPECT_EQ(messages[0].id, 0x2c66f2d8u);
    EXPECT_EQ(messages[0].file, ".\\System\\Error\\hkError.cpp");
    EXPECT_EQ(messages[0].line, 30);
    object->m_referenceCount = 1;
    object->removeReference();
    EXPECT_EQ(destroyed, 1);
}

TEST(hkReferencedObject, ObjectsTooLargeForTheSizeFieldAreRefused)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    // The new expression yields null here, and the language then skips the constructor; that
    // requires an operator new declared not to throw.
    TooBig* object = new TooBig();
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].type, hkMessageHook::MESSAGE_ERROR);
    EXPECT_EQ(memory.pool().getLargeBytes(), 0);
}

// Writes bytes over storage in a function of its own, as a loader would, so that the compiler sees a store
// it cannot drop.
__attribute__((noinline)) void loadBytes(void* storage, hkUint16 memSize, size_t objectSize)
{
    // A real object is used to measure where the size field lies, because the class has virtual
    // functions and offsetof is not guaranteed for such types.
    hkReferencedObject probe;
    size_t offset =
        size_t(reinterpret_cast<char*>(&probe.m_memSizeAndFlags) - reinterpret_cast<char*>(&probe));
    // The fill also covers the bytes of the count and the virtual table pointer, so a correct
    // count later has to come from the constructor. The size is written last or the fill would
    // overwrite it.
    memset(storage, 0x5a, objectSize);
    memcpy(static_cast<char*>(storage) + offset, &memSize, sizeof(memSize));
}

TEST(hkReferencedObject, FinishingALoadedObjectKeepsItsSizeFieldAndCountsOne)
{
    struct Loaded : hkReferencedObject
    {
        explicit Loaded(hkFinishLoadedObjectFlag flag) : hkReferencedObject(flag) {}
    };
    alignas(16) unsigned char storage[sizeof(Loaded)];
    loadBytes(storage, 48, sizeof(storage));
    Loaded* object = new (storage) Loaded(hkFinishLoadedObjectFlag());
    EXPECT_EQ(object->m_referenceCount, 1);
    EXPECT_EQ(object->m_memSizeAndFlags, 48);
    // The storage is a local array, so the destructor is called directly; removeReference() at
    // count 1 with a size of 48 would try to return the array to the thread memory.
    object->~Loaded();

    loadBytes(storage, 0, sizeof(storage));
    object = new (storage) Loaded(hkFinishLoadedObjectFlag());
    EXPECT_EQ(object->m_memSizeAndFlags, 0);
    object->removeReference(); // not counted: nothing happens
    EXPECT_EQ(object->m_referenceCount, 1);
    object->~Loaded();
}

class RecordingCollector : public hkStatisticsCollector
{
public:
    void beginObject(const char* name, int type, const void* object) override
    {
        // A missing name is logged as (none), which would show up in the comparison; addChunk()
        // below needs a non-null name.
        log += "begin " + std::string(name ? name : "(none)") + " " + std::to_string(type) + ";";
        lastObject = object;
    }
    void addChunk(const char* name, int, const void*, int used, int allocated) override
    {
        log +=
            "chunk " + std::string(name) + " " + std::to_string(used) + "/" + std::to_string(allocated) + ";";
    }
    void addChildObject(const char*, const hkClass*, const void*) override { log += "child;"; }
    void endObject() override { log += "end;"; }
    std::string log;
    const void* lastObject = nullptr;
};

TEST(hkReferencedObject, ContentStatisticsOpenAndCloseAnEntryForTheObject)
{
    hkScopedTestMemory memory;
    Counted* object = new Counted();
    RecordingCollector collector;
    object->calcContentStatistics(&collector);
    // Without a class record the entry still has a name: a collector that formats names reads it.
    EXPECT_EQ(collector.log, "begin hkReferencedObject 4;end;");
    EXPECT_EQ(collector.lastObject, object);

    // With reflection bound, the class's name and type code are reported and its members walked.
    static const hkClass* const fakeClass = reinterpret_cast<const hkClass*>(&collector);
    // The first callback supplies the class record, name and type, the second walks the members.
    // fakeClass is just a recognisable address that the callbacks compare or return; being static,
    // it can be named in lambdas that capture nothing.
    hkReferencedObject::bindStatistics(
        [](const hkReferencedObject*, const char** name, int* type)
        {
            *name = "Counted";
            *type = 7;
            return fakeClass;
        },
        [](const hkReferencedObject*, hkStatisticsCollector* c, const hkClass* cls)
        {
            if (cls == fakeClass) c->addChunk("payload", 0, nullptr, 40, 48);
        });
    collector.log.clear();
    object->calcContentStatistics(&collector);
    EXPECT_EQ(collector.log, "begin Counted 7;chunk payload 40/48;end;");

    // A record of a class without a virtual table gives no name: the entry is named all the same, and the
    // members are still walked through the record.
    hkReferencedObject::bindStatistics(
        [](const hkReferencedObject*, const char**, int*) { return fakeClass; },
        [](const hkReferencedObject*, hkStatisticsCollector* c, const hkClass* cls)
        {
            if (cls == fakeClass) c->addChunk("payload", 0, nullptr, 40, 48);
        });
    collector.log.clear();
    // The first callback leaves name and type untouched, so the entry shows the defaults,
    // hkReferencedObject and 4.
    object->calcContentStatistics(&collector);
    EXPECT_EQ(collector.log, "begin hkReferencedObject 4;chunk payload 40/48;end;");
    // The binding belongs to the class rather than to one object, so it is cleared for the tests
    // that follow.
    hkReferencedObject::bindStatistics(nullptr, nullptr);

    // A header block is one chunk from its header on.
    void* block = memory.threadMemory().allocate(100, 3);
    collector.log.clear();
    // The 100 bytes plus the 16-byte header make 116 used, and the row for that size provides a
    // block of 128.
    collector.addChunkWithHeader("buffer", 0, block);
    EXPECT_EQ(collector.log, "chunk buffer 116/128;");
    memory.threadMemory().deallocate(block);
    object->removeReference();
}

} // namespace

/*
 * Runs the base system through its life: an init that fails, one that installs the managers and
 * singletons, and the quit that takes them down again. The installed instances and the singleton
 * list are global, so a test undoes what it installed and unlinks the nodes it pushed before it
 * ends. Messages come back through a report function into a Reports object. The rest covers the
 * leak result of quit, the retry order of singletons that depend on each other, and the class
 * lookup for object statistics.
 */
#include "physics/base/io/hkFileSystem.h"
#include "physics/base/memory/hkMemoryLeakReport.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/monitor/hkTraceStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/reflection/hkBaseClasses.h"
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"
#include "physics/base/system/hkBaseSystem.h"
#include "physics/base/system/hkDummySingleton.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Collects messages for a test. The address of the object travels through init as an untyped
// pointer and returns as the second argument of collect, so the object has to stay alive as long
// as messages can arrive.
struct Reports
{
    static void collect(const char* text, void* object)
    {
        static_cast<Reports*>(object)->texts.push_back(text);
    }
    std::vector<std::string> texts;
};

// A pool and a thread memory for one init; the base system holds the only references after init.
struct Managers
{
    // The pool is declared before the thread memory because members are initialised in that order
    // and the thread memory is built on the pool.
    hkPoolMemory* pool = new hkPoolMemory();
    hkThreadMemory* thread = new hkThreadMemory(pool);
    void handOver()
    {
        // Gives up the references from new. This may only follow a successful init, which has
        // taken its own; after a failed one the caller has to release the two itself.
        thread->removeReference();
        pool->removeReference();
    }
};

// Shared by the three singletons below, which log "+" on creation and "-" on destruction. A test
// clears it before the phase it wants to look at.
std::vector<std::string> s_events;

// B needs A; A and C need nothing.
class SingletonA : public hkReferencedObject, public hkSingleton<SingletonA>
{
public:
    static SingletonA* create()
    {
        s_events.push_back("+A");
        return new SingletonA();
    }
    ~SingletonA() override { s_events.push_back("-A"); }
};
class SingletonB : public hkReferencedObject, public hkSingleton<SingletonB>
{
public:
    // Returning null means "not yet": init leaves the node for a later pass instead of giving up
    // at once.
    static SingletonB* create()
    {
        if (!SingletonA::getInstancePtr())
        {
            s_events.push_back("B waits");
            return nullptr;
        }
        s_events.push_back("+B");
        return new SingletonB();
    }
    ~SingletonB() override { s_events.push_back("-B"); }
};
class SingletonC : public hkReferencedObject, public hkSingleton<SingletonC>
{
public:
    static SingletonC* create()
    {
        s_events.push_back("+C");
        return new SingletonC();
    }
    ~SingletonC() override { s_events.push_back("-C"); }
};
// Its create() returns null on every attempt, so no later pass can help and init has to notice
// that it is making no progress.
class Never : public hkReferencedObject, public hkSingleton<Never>
{
public:
    static Never* create() { return nullptr; }
};

// Gives the names from head to tail, which is how the tests observe that init reorders the list.
std::vector<std::string> listNames()
{
    std::vector<std::string> names;
    for (hkSingletonInitNode* n = hkSingletonInitList::s_head; n; n = n->m_next) names.push_back(n->m_name);
    return names;
}

TEST(hkBaseSystem, InitFailsWithItsTextsWithoutAMemoryManagerOrThreadMemory)
{
    Reports reports;
    // Both managers are missing, yet one text arrives: the memory manager is checked first and
    // init stops there.
    EXPECT_EQ(hkBaseSystem::init(nullptr, nullptr, &Reports::collect, &reports), HK_FAILURE);
    ASSERT_EQ(reports.texts.size(), 1u);
    const std::string tabs8(8, '\t');
    EXPECT_EQ(reports.texts[0], "No memory manager system specified. " + tabs8 +
                                    " You must specify a memory manager when initializing hkBaseSystem. " +
                                    tabs8 +
                                    " Use hkPoolMemory if no memory manager is present or no custom memory " +
                                    tabs8 + " manager is available.");
    EXPECT_EQ(hkMemory::getInstancePtr(), nullptr);
    EXPECT_FALSE(hkBaseSystem::isInitialized());

    Managers m;
    reports.texts.clear();
    EXPECT_EQ(hkBaseSystem::init(m.pool, nullptr, &Reports::collect, &reports), HK_FAILURE);
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_EQ(reports.texts[0],
              "No thread memory manager specified. " + std::string(9, '\t') +
                  "  You must specify a thread memory manager when initializing hkBaseSystem.");
    EXPECT_EQ(hkMemory::getInstancePtr(), m.pool); // the manager stays installed
    EXPECT_FALSE(hkBaseSystem::isInitialized());
    EXPECT_EQ(hkError::getInstancePtr(), nullptr);

    // The failed init left the pool installed, so it is taken out by hand. The test still owns
    // both original references and releases them here instead of through handOver().
    hkMemory::replaceInstance(nullptr);
    m.thread->removeReference();
    m.pool->removeReference();
}

TEST(hkBaseSystem, InitInstallsEverythingAndQuitTakesItAllDown)
{
    Reports reports;
    Managers m;
    ASSERT_EQ(hkBaseSystem::init(m.pool, m.thread, &Reports::collect, &reports), HK_SUCCESS);
    // From here on the pointers in m are used for comparison only; the objects live until quit
    // lets go of them.
    m.handOver();
    EXPECT_TRUE(hkBaseSystem::isInitialized());
    EXPECT_EQ(hkMemory::getInstancePtr(), m.pool);
    EXPECT_EQ(hkThreadMemory::getInstancePtr(), m.thread);
    EXPECT_NE(hkMonitorStream::getInstancePtr(), nullptr);
    EXPECT_NE(hkFileSystem::getInstancePtr(), nullptr);
    EXPECT_NE(hkDummySingleton::getInstancePtr(), nullptr);
    EXPECT_NE(hkVtableClassRegistry::getInstancePtr(), nullptr);
    EXPECT_NE(hkStatisticsCollectorClassListener::getInstancePtr(), nullptr);
    EXPECT_NE(hkTraceStream::getInstancePtr(), nullptr);
    hkError* handler = hkError::getInstancePtr();
    ASSERT_NE(handler, nullptr);

    // Library messages reach the application's report function.
    hkMessageHook::send(hkMessageHook::MESSAGE_WARNING, 0xabc, "hello", "file.cpp", 12);
    ASSERT_EQ(reports.texts.size(), 1u);
    // The message carries its place, its id in hexadecimal and its severity, and ends with a line
    // break.
    EXPECT_EQ(reports.texts[0], "file.cpp(12): [0xabc] Warning : 'hello'\n");

    // A second init changes nothing.
    Reports other;
    // Null managers would fail in a fresh init. Success without a text shows that the check for an
    // existing system comes before the arguments are looked at.
    EXPECT_EQ(hkBaseSystem::init(nullptr, nullptr, &Reports::collect, &other), HK_SUCCESS);
    EXPECT_TRUE(other.texts.empty());
    EXPECT_EQ(hkError::getInstancePtr(), handler);
    EXPECT_EQ(hkMemory::getInstancePtr(), m.pool);

    // False does not mean that quitting failed: the result tells whether a memory manager reported
    // blocks still held. The checks below show that everything was taken down.
    EXPECT_FALSE(hkBaseSystem::quit()); // the pool checks no leaks
    EXPECT_FALSE(hkBaseSystem::isInitialized());
    EXPECT_EQ(hkMemory::getInstancePtr(), nullptr);
    EXPECT_EQ(hkThreadMemory::getInstancePtr(), nullptr);
    EXPECT_EQ(hkMonitorStream::getInstancePtr(), nullptr);
    EXPECT_EQ(hkFileSystem::getInstancePtr(), nullptr);
    EXPECT_EQ(hkError::getInstancePtr(), nullptr);
    EXPECT_EQ(hkMessageHook::getBound(), nullptr);
    EXPECT_EQ(hkDummySingleton::getInstancePtr(), nullptr);
    EXPECT_EQ(hkVtableClassRegistry::getInstancePtr(), nullptr);
    EXPECT_EQ(hkTraceStream::getInstancePtr(), nullptr);
    EXPECT_FALSE(hkBaseSystem::quit()); // nothing to do
}

// A manager that checks for leaks: it disables caching, so that every block the library frees reaches it,
// and reports the blocks it still holds.
class LeakCheckingMemory : public hkMallocMemory
{
public:
    // Each block is entered under its address with its size and class, so the map is at any time
    // the set of blocks not yet returned.
    void* allocateChunk(int nbytes, int memClass) override
    {
        void* p = hkMallocMemory::allocateChunk(nbytes, memClass);
        m_live[p] = hkMemoryLeakReport::Block{nbytes, memClass};
        return p;
    }
    void deallocateChunk(void* p, int nbytes, int memClass) override
    {
        if (!p) return;
        m_live.erase(p);
        hkMallocMemory::deallocateChunk(p, nbytes, memClass);
    }
    // The batch calls go through the single versions, so their blocks are entered in and removed
    // from m_live too. A batch call carries no memory class, hence the 0.
    void allocateChunkBatch(void** out, int n, int nbytes) override
    {
        for (int i = 0; i < n; ++i) out[i] = allocateChunk(nbytes, 0);
    }
    void deallocateChunkBatch(void** blocks, int n, int nbytes) override
    {
        for (int i = 0; i < n; ++i) deallocateChunk(blocks[i], nbytes, 0);
    }
    hkBool isCachingDisabled() override { return true; }
    // The report's arrays are sized first and then filled in step, so that index i names the same
    // block in both. The order is that of the map, by address.
    void getLeakReport(hkMemoryLeakReport& out) override
    {
        out.allocate(int(m_live.size()));
        int i = 0;
        for (const auto& block : m_live)
        {
            out.m_addresses[i] = block.first;
            out.m_blocks[i++] = block.second;
        }
    }

    std::map<void*, hkMemoryLeakReport::Block> m_live;
};

TEST(hkBaseSystem, QuitTellsWhetherALeakCheckingManagerStillHoldsBlocks)
{
    // The extra reference keeps the manager alive past each quit, so that its map can be inspected
    // and the object used for the second round.
    LeakCheckingMemory* memory = new LeakCheckingMemory(); // this test keeps a reference of its own
    Reports reports;
    for (bool leak : {false, true})
    {
        hkThreadMemory* thread = new hkThreadMemory(memory);
        // The thread memory has taken over the manager's wish: with no room on its free lists, a
        // freed block goes straight back to the manager and is not mistaken for a leak.
        EXPECT_EQ(thread->getMaxNumElemsOnFreeList(), 0);
        ASSERT_EQ(hkBaseSystem::init(memory, thread, &Reports::collect, &reports), HK_SUCCESS);
        thread->removeReference();
        EXPECT_FALSE(memory->m_live.empty()); // the library's own objects
        // In the second round an object is made while the manager is installed and is left alive
        // on purpose.
        hkReferencedObject* leaked = leak ? new hkReferencedObject() : nullptr;
        // The expected result is the loop variable itself: false when everything came back, true
        // when the one object is left.
        EXPECT_EQ(hkBaseSystem::quit(), leak) << leak;
        if (leak)
        {
            ASSERT_EQ(memory->m_live.size(), 1u);
            EXPECT_EQ(memory->m_live.begin()->first, leaked);
            // After quit no manager is installed for an ordinary release to go through, so the
            // block is handed back directly and no destructor runs. Its size is read from the
            // object before the call frees it.
            memory->deallocateChunk(leaked, leaked->getAllocatedSize(), 0);
        }
        EXPECT_TRUE(memory->m_live.empty());
    }
    // Back to the test's own reference, so two rounds of init and quit gave back all they took.
    EXPECT_EQ(memory->getReferenceCount(), 1);
    memory->removeReference();
}

TEST(hkBaseSystem, SingletonsThatWaitAreCreatedLaterAndDestroyedInReverse)
{
    // The nodes are locals linked into a global list, so they must be removed before this function
    // returns or the list would point into a dead stack frame.
    hkSingletonInitNode nodeA = HK_SINGLETON_NODE(SingletonA);
    hkSingletonInitNode nodeB = HK_SINGLETON_NODE(SingletonB);
    hkSingletonInitNode nodeC = HK_SINGLETON_NODE(SingletonC);
    // Each push goes to the head. B therefore comes before A, which it needs, and its first
    // attempt has to fail.
    hkSingletonInitList::push(&nodeA);
    hkSingletonInitList::push(&nodeB);
    hkSingletonInitList::push(&nodeC); // list: C, B, A, the library's own
    s_events.clear();

    Reports reports;
    Managers m;
    ASSERT_EQ(hkBaseSystem::init(m.pool, m.thread, &Reports::collect, &reports), HK_SUCCESS);
    m.handOver();
    // The first pass makes C, gets null from B, makes A and goes on through the library's own
    // nodes. B is tried again only after that and then finds A.
    EXPECT_EQ(s_events, (std::vector<std::string>{"+C", "B waits", "+A", "+B"}));
    std::vector<std::string> names = listNames();
    ASSERT_GE(names.size(), 4u);
    // A now follows C directly because B was moved behind the others. The list thus ends up in
    // order of creation, which is what quit relies on.
    EXPECT_EQ(names[0], "SingletonC");
    EXPECT_EQ(names[1], "SingletonA");
    EXPECT_EQ(names.back(), "SingletonB"); // after everything that succeeded at once
    EXPECT_EQ(names[names.size() - 2], "hkDummySingleton");

    s_events.clear();
    hkBaseSystem::quit();
    // The exact reverse of the creation order C, A, B. B goes before A, so nothing is destroyed
    // while something that needed it still exists.
    EXPECT_EQ(s_events, (std::vector<std::string>{"-B", "-A", "-C"}));
    EXPECT_EQ(SingletonA::getInstancePtr(), nullptr);
    EXPECT_EQ(SingletonB::getInstancePtr(), nullptr);
    EXPECT_EQ(SingletonC::getInstancePtr(), nullptr);

    // Unlinked only after quit, which needs the nodes to find the singletons it destroys.
    hkSingletonInitList::remove(&nodeA);
    hkSingletonInitList::remove(&nodeB);
    hkSingletonInitList::remove(&nodeC);
}

TEST(hkBaseSystem, ASingletonThatNeverComesIsReportedInsteadOfWaitedFor)
{
    hkSingletonInitNode never = HK_SINGLETON_NODE(Never);
    hkSingletonInitList::push(&never);
    Reports reports;
    Managers m;
    // A singleton that could not be made is reported as an error, but init still succeeds and the
    // others are installed.
    ASSERT_EQ(hkBaseSystem::init(m.pool, m.thread, &Reports::collect, &reports), HK_SUCCESS);
    m.handOver();
    ASSERT_FALSE(reports.texts.empty()); // the error line, then its stack trace
    EXPECT_NE(reports.texts[0].find("[0x2c66f2e0] Error : 'Singleton Never could not be created.'"),
              std::string::npos);
    EXPECT_EQ(listNames().back(), "Never"); // kept, to be tried by a later initialisation
    EXPECT_NE(hkTraceStream::getInstancePtr(), nullptr);
    hkBaseSystem::quit();
    hkSingletonInitList::remove(&never);
}

// Records what calcContentStatistics reports.
struct Collector : hkStatisticsCollector
{
    void beginObject(const char* name, int type, const void*) override
    {
        // A null name is replaced because a std::string cannot be assigned from a null pointer.
        m_name = name ? name : "(none)";
        m_type = type;
    }
    // The other callbacks stay empty: the test looks only at the name and type that open an
    // object.
    void addChunk(const char*, int, const void*, int, int) override {}
    void addChildObject(const char*, const hkClass*, const void*) override {}
    void endObject() override {}
    std::string m_name;
    // A value that remains if beginObject is never called.
    int m_type = -1;
};

TEST(hkBaseSystem, ObjectStatisticsFindTheirClassThroughTheRegistry)
{
    Reports reports;
    Managers m;
    ASSERT_EQ(hkBaseSystem::init(m.pool, m.thread, &Reports::collect, &reports), HK_SUCCESS);
    m.handOver();
    {
        // The inner block destroys the object and the collector while the base system still
        // stands; their memory must not outlive the quit below.
        hkReferencedObject object;
        Collector collector;
        object.calcContentStatistics(&collector);
        // Not registered: named as a referenced object of unknown class.
        EXPECT_EQ(collector.m_name, hkReferencedObject::UNKNOWN_CLASS_NAME);
        EXPECT_EQ(collector.m_type, hkStatisticsCollector::TYPE_UNKNOWN);

        // The class is registered for the virtual table, which the objects of one type share, not
        // for this object. The second call finds it although the object is unchanged, so the
        // lookup is made anew for each call.
        hkVtableClassRegistry::getInstance().registerVtable(hkVtableClassRegistry::vtableOf(&object),
                                                            &hkReferencedObjectClass);
        object.calcContentStatistics(&collector);
        EXPECT_EQ(collector.m_name, "hkReferencedObject");
        EXPECT_EQ(collector.m_type, 1); // a class with a virtual table
    }
    hkBaseSystem::quit();
}

} // namespace

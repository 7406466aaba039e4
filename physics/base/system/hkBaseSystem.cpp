/*
 * Brings the library's shared services up in dependency order and takes them down again. Memory
 * comes first, then the thread's resources, the file system, the error handler and the registered
 * singletons; quit starts with the singletons and removes the memory manager last. The singleton
 * list is shared state: initialisation reorders it so that each newly created singleton follows
 * those it had to wait for, and shutdown walks it backwards. A static flag makes a repeated init
 * succeed without effect and a quit without init return false.
 */
#include "physics/base/system/hkBaseSystem.h"

#include "physics/base/io/hkFileSystem.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkMemoryLeakReport.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/reflection/hkClass.h"
#include "physics/base/reflection/hkMemberStatistics.h"
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"
#include "physics/base/socket/hkSocket.h"
#include "physics/base/system/hkDummySingleton.h"

const char* const hkBaseSystem::NO_MEMORY_MANAGER_TEXT =
    "No memory manager system specified. \t\t\t\t\t\t\t\t You must specify a memory manager when "
    "initializing "
    "hkBaseSystem. \t\t\t\t\t\t\t\t Use hkPoolMemory if no memory manager is present or no custom memory "
    "\t\t\t\t\t\t\t\t manager is available.";
const char* const hkBaseSystem::NO_THREAD_MEMORY_TEXT =
    "No thread memory manager specified. \t\t\t\t\t\t\t\t\t  You must specify a thread memory manager when "
    "initializing hkBaseSystem.";

namespace
{
bool s_initialized = false;
const int kSingletonFailedLine = 140;

// The statistics of referenced objects find their class through the registry and their kind through the
// listener.
const hkClass* lookupClass(const hkReferencedObject* object, const char** nameOut, int* typeOut)
{
    hkVtableClassRegistry* registry = hkVtableClassRegistry::getInstancePtr();
    const hkClass* cls = registry ? registry->getClassFromVtable(object) : nullptr;
    // The name and type are written only for a class with a vtable; otherwise the caller's values
    // stay as they were, even when a class is returned.
    if (cls && cls->hasVtable())
    {
        hkStatisticsCollectorClassListener* listener = hkStatisticsCollectorClassListener::getInstancePtr();
        *nameOut = cls->getName();
        *typeOut = listener ? listener->getClassForType(cls) : hkStatisticsCollector::TYPE_UNKNOWN;
    }
    return cls;
}

void addMemberStatistics(const hkReferencedObject* object, hkStatisticsCollector* collector,
                         const hkClass* cls)
{
    if (cls) hkMemberStatistics::addMembers(object, *cls, collector);
}
} // namespace

hkResult hkBaseSystem::init(hkMemory* memoryManager, hkThreadMemory* threadMemory,
                            hkErrorReportFunction errorReportFunction, void* errorReportObject)
{
    // The arguments of a repeated call are ignored, so the memory managers of the first call stay
    // in use.
    if (s_initialized) return HK_SUCCESS;
    if (!memoryManager)
    {
        if (errorReportFunction) errorReportFunction(NO_MEMORY_MANAGER_TEXT, errorReportObject);
        return HK_FAILURE;
    }
    hkMemory::replaceInstance(memoryManager);
    if (!threadMemory)
    {
        if (errorReportFunction) errorReportFunction(NO_THREAD_MEMORY_TEXT, errorReportObject);
        return HK_FAILURE;
    }
    // Gives the calling thread its memory before the first objects are created with new below.
    initThread(threadMemory);

    hkFileSystem::replaceInstance(new hkNativeFileSystem());
    hkError::replaceInstance(new hkDefaultError(errorReportFunction, errorReportObject));

    // The create functions run with memory, file system and error handler already in place.
    initSingletons();
    hkReferencedObject::bindStatistics(&lookupClass, &addMemberStatistics);

    hkDummySingleton::getInstance().doNothing();
    s_initialized = true;
    return HK_SUCCESS;
}

hkBool hkBaseSystem::quit()
{
    if (!s_initialized) return false;
    // Unbound before the singletons go, because lookupClass asks two of them for an object's class
    // and type.
    hkReferencedObject::bindStatistics(nullptr, nullptr);
    quitSingletons();
    hkSocket::quitPlatformNet();
    hkError::replaceInstance(nullptr);
    hkFileSystem::replaceInstance(nullptr);
    // Comes before the leak count, so that memory cached by this thread has been given back by
    // then.
    clearThreadResources();

    bool leaks = false;
    hkMemory* memory = hkMemory::getInstancePtr();
    // Leaks are looked for only with caching disabled; otherwise the result is false whatever is
    // still allocated.
    if (memory && memory->isCachingDisabled())
    {
        hkMemoryLeakReport report;
        memory->getLeakReport(report);
        leaks = report.countLeaks() > 0;
        // The report is freed while the memory manager is still installed.
        report.free();
    }
    hkMemory::replaceInstance(nullptr);
    s_initialized = false;
    return leaks;
}

hkBool hkBaseSystem::isInitialized()
{
    return s_initialized;
}

hkResult hkBaseSystem::initThread(hkThreadMemory* threadMemory)
{
    hkThreadMemory::setInstance(threadMemory);
    hkMonitorStream::init();
    return HK_SUCCESS;
}

hkResult hkBaseSystem::clearThreadResources()
{
    // The monitor stream is shut down while the thread memory is still set, the reverse of
    // initThread.
    hkMonitorStream::quit();
    if (hkThreadMemory* threadMemory = hkThreadMemory::getInstancePtr())
    {
        threadMemory->releaseCachedMemory();
        hkThreadMemory::setInstance(nullptr);
    }
    return HK_SUCCESS;
}

void hkBaseSystem::initSingletons()
{
    hkArray<hkSingletonInitNode*> pending;

    // The last node that stayed in the list, not the last one visited, so that several nodes in a
    // row can be unlinked. With A, B and C, where B needs C, B is taken out, C is created, and B
    // is then appended: A, C, B.
    hkSingletonInitNode* previous = nullptr;
    for (hkSingletonInitNode* node = hkSingletonInitList::s_head; node;)
    {
        hkSingletonInitNode* next = node->m_next;
        // A singleton that already has an instance keeps it, and its place in the list.
        if (!node->m_getInstance())
        {
            // A null result means that it cannot be created yet, not that it has failed for good.
            if (hkReferencedObject* instance = node->m_createFunc())
            {
                node->m_setInstance(instance);
            }
            else
            {
                // Out of the list until the singletons it needs exist.
                if (previous)
                    previous->m_next = next;
                else
                    hkSingletonInitList::s_head = next;
                // The node will be appended as the new tail later; with its old link it would lead
                // back into the list and form a loop.
                node->m_next = nullptr;
                pending.pushBack(node);
                node = next;
                continue;
            }
        }
        previous = node;
        node = next;
    }

    while (!pending.isEmpty())
    {
        bool created = false;
        // Going backwards, removeAt does not disturb the entries still to be visited.
        for (int i = pending.getSize() - 1; i >= 0; --i)
        {
            hkSingletonInitNode* node = pending[i];
            hkReferencedObject* instance = node->m_createFunc();
            if (!instance) continue;
            node->m_setInstance(instance);
            // Linked at the end: after the singletons it needed.
            hkSingletonInitNode** tail = &hkSingletonInitList::s_head;
            while (*tail) tail = &(*tail)->m_next;
            *tail = node;
            pending.removeAt(i);
            created = true;
        }
        // One creation may make another possible, so rounds repeat as long as each creates
        // something. Each such round shortens pending, so this ends.
        if (created) continue;
        // Nothing more can be created: these wait for singletons that never come.
        for (hkSingletonInitNode* node : pending)
        {
            hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, SINGLETON_FAILED_ID, hkError::SOURCE_FILE,
                                 kSingletonFailedLine, "Singleton %s could not be created.",
                                 node->m_name ? node->m_name : "(unnamed)");
            hkSingletonInitNode** tail = &hkSingletonInitList::s_head;
            while (*tail) tail = &(*tail)->m_next;
            *tail = node; // kept in the list, so that a later initialisation tries again
        }
        // The array is still not empty here, so only this break leaves the outer loop.
        break;
    }
}

void hkBaseSystem::quitSingletons()
{
    // The list has only forward links, so it is copied in order to be walked from the end. The
    // nodes stay linked, and a later init can create the singletons again.
    hkInplaceArray<hkSingletonInitNode*, 128> nodes;
    for (hkSingletonInitNode* node = hkSingletonInitList::s_head; node; node = node->m_next)
        nodes.pushBack(node);
    // Dependent singletons are released before those they needed: A, C, B goes as B, C, A.
    for (int i = nodes.getSize() - 1; i >= 0; --i)
    {
        hkReferencedObject* instance = nodes[i]->m_getInstance();
        if (!instance) continue;
        // Cleared before the reference is dropped, so that code run by the destructor finds no
        // instance instead of one being destroyed.
        nodes[i]->m_setInstance(nullptr);
        instance->removeReference();
    }
}

// What runs before the program's main function, in this order: the base object's type record, the
// singleton registrations, the global lock and the type records of the reference-counted classes. The
// thread-local slots (thread memory, monitor stream, timers flag) are the thread_local variables of their
// classes and need no set-up; the class records build themselves (reflection/hkBaseClasses.cpp).
#include "physics/base/monitor/hkTraceStream.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"
#include "physics/base/system/hkDummySingleton.h"
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "physics/base/system/hkSingleton.h"
#include "physics/base/thread/hkMutex.h"

#include <new>

hkSingletonInitNode* hkSingletonInitList::s_head = nullptr;

void hkSingletonInitList::push(hkSingletonInitNode* node)
{
    node->m_next = s_head;
    s_head = node;
}

void hkSingletonInitList::remove(hkSingletonInitNode* node)
{
    for (hkSingletonInitNode** link = &s_head; *link; link = &(*link)->m_next)
    {
        if (*link == node)
        {
            *link = node->m_next;
            node->m_next = nullptr;
            return;
        }
    }
}

namespace
{
template<typename T>
const void* vtableOfThrowAway()
{
    T object; // built on the stack only to read its virtual table
    return *reinterpret_cast<const void* const*>(&object);
}

void finishBaseObject(void*, int) {}
void cleanupBaseObject(void* object)
{
    if (object) static_cast<hkBaseObject*>(object)->~hkBaseObject();
}

void finishReferencedObject(void* object, int finishing)
{
    if (object && finishing) new (object) hkReferencedObject(hkFinishLoadedObjectFlag());
}
void cleanupReferencedObject(void* object)
{
    if (object) static_cast<hkReferencedObject*>(object)->~hkReferencedObject();
}
} // namespace

hkLoadedTypeRecord hkBaseObjectTypeRecord = {"hkBaseObject", &finishBaseObject, &cleanupBaseObject, nullptr};
hkLoadedTypeRecord hkpSimulationTypeRecord = {"hkpSimulation", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkpWorldTypeRecord = {"hkpWorld", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkpRigidBodyTypeRecord = {"hkpRigidBody", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkpEntityTypeRecord = {"hkpEntity", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkpKeyframedRigidMotionTypeRecord = {"hkpKeyframedRigidMotion", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkpMaxSizeMotionTypeRecord = {"hkpMaxSizeMotion", nullptr, nullptr, nullptr};
hkLoadedTypeRecord hkReferencedObjectTypeRecord = {"hkReferencedObject", nullptr, nullptr, nullptr};

const hkLoadedTypeRecord* const hkBaseLoadedTypeList[] = {
    &hkBaseObjectTypeRecord,     &hkpSimulationTypeRecord,      &hkpWorldTypeRecord,
    &hkpRigidBodyTypeRecord,     &hkpEntityTypeRecord,          &hkpKeyframedRigidMotionTypeRecord,
    &hkpMaxSizeMotionTypeRecord, &hkReferencedObjectTypeRecord, nullptr};

namespace
{
struct PushNode
{
    explicit PushNode(hkSingletonInitNode& node) { hkSingletonInitList::push(&node); }
};

// 1. The base object's virtual table.
const bool s_baseObjectVtable = (hkBaseObjectTypeRecord.m_vtable = vtableOfThrowAway<hkBaseObject>(), true);

// 2. The dummy singleton.
hkSingletonInitNode s_dummyNode = HK_SINGLETON_NODE(hkDummySingleton);
PushNode s_pushDummy(s_dummyNode);

// 4. The global lock, head of the list of all locks.
const bool s_globalLock = (hkMutex::getGlobalLock(), true);

// 5. The class registry and the statistics class listener.
hkSingletonInitNode s_registryNode = HK_SINGLETON_NODE(hkVtableClassRegistry);
PushNode s_pushRegistry(s_registryNode);
hkSingletonInitNode s_listenerNode = HK_SINGLETON_NODE(hkStatisticsCollectorClassListener);
PushNode s_pushListener(s_listenerNode);

// 7. The trace stream.
hkSingletonInitNode s_traceNode = HK_SINGLETON_NODE(hkTraceStream);
PushNode s_pushTrace(s_traceNode);

// 8. The type records of the reference-counted classes defined so far.
const bool s_referencedObjectRecord =
    (hkReferencedObjectTypeRecord.m_finishLoadedObjectFunction = &finishReferencedObject,
     hkReferencedObjectTypeRecord.m_cleanupLoadedObjectFunction = &cleanupReferencedObject,
     hkReferencedObjectTypeRecord.m_vtable = vtableOfThrowAway<hkReferencedObject>(), true);
} // namespace

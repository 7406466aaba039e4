// Process-wide single instances. Each singleton class keeps its instance here; most are created at start-up
// through a registration node in the base system's singleton list (hkBaseSystem::initSingletons), the error
// handler and the file system are installed by hkBaseSystem::init.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

// One registration in the singleton list: how to create the instance and where it is kept.
struct hkSingletonInitNode
{
    const char* m_name;
    // The new instance, or null while a singleton it needs does not exist yet.
    hkReferencedObject* (*m_createFunc)();
    hkSingletonInitNode* m_next;
    hkReferencedObject* (*m_getInstance)();
    void (*m_setInstance)(hkReferencedObject* instance);
};

// The list of registered singletons, newest first.
struct hkSingletonInitList
{
    static hkSingletonInitNode* s_head;

    // Links the node at the head of the list.
    static void push(hkSingletonInitNode* node);
    // Unlinks the node wherever it is; nothing when it is not in the list.
    static void remove(hkSingletonInitNode* node);
};

template<typename T>
class hkSingleton
{
public:
    static T& getInstance() { return *s_instance; }
    static T* getInstancePtr() { return s_instance; }

    // Installs the new instance (or none), taking over the caller's reference to it, and removes a
    // reference from the old one.
    static void replaceInstance(T* instance)
    {
        T* old = s_instance;
        s_instance = instance;
        if (old && old != instance) old->removeReference();
    }

    // The accessors a registration node uses.
    static hkReferencedObject* getInstanceBase() { return s_instance; }
    static void setInstanceBase(hkReferencedObject* instance) { s_instance = static_cast<T*>(instance); }

protected:
    hkSingleton() = default;

    static inline T* s_instance = nullptr;
};

// A registration node for singleton class T whose create function is T::create.
#define HK_SINGLETON_NODE(T)                                                                                 \
    hkSingletonInitNode                                                                                      \
    {                                                                                                        \
#T, []() -> hkReferencedObject* { return T::create(); }, nullptr,                                    \
                                                              &hkSingleton < T> ::getInstanceBase,           \
                                                              &hkSingleton < T> ::setInstanceBase            \
    }

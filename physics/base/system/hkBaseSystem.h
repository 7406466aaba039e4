// Brings the physics library up and down: the memory manager, the calling thread's thread memory, the file
// system, the error handler and the registered singletons; and each further thread's own state.
#pragma once

#include "physics/base/error/hkError.h"

class hkMemory;
class hkThreadMemory;

class hkBaseSystem
{
public:
    // Installs everything (the base system takes its own references to the memory manager and the thread
    // memory). Succeeds at once when already initialised; fails, telling the report function why, without
    // a memory manager or thread memory.
    static hkResult init(hkMemory* memoryManager, hkThreadMemory* threadMemory,
                         hkErrorReportFunction errorReportFunction, void* errorReportObject = nullptr);
    // Tears everything down in reverse. True when a leak-checking memory manager found leaks.
    static hkBool quit();
    static hkBool isInitialized();

    // Every thread but the initialising one: before using the library, and before it ends.
    static hkResult initThread(hkThreadMemory* threadMemory);
    static hkResult clearThreadResources();

    // Creates the singletons of the list. One whose create function answers null is tried again after the
    // others, until it succeeds or a whole pass creates nothing (then it is reported and left out).
    static void initSingletons();
    // Releases the singletons from the last in the list to the first and clears their instances.
    static void quitSingletons();

    static const char* const NO_MEMORY_MANAGER_TEXT;
    static const char* const NO_THREAD_MEMORY_TEXT;
    enum : hkUint32
    {
        SINGLETON_FAILED_ID = 0x2c66f2e0u
    };
};

// A small marker embedded in shared objects that records which thread reads or writes them.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkMutex;

class hkMultiThreadCheck
{
public:
    enum State : hkUint32
    {
        CHECKS_DISABLED = 0xffffffd1u,
        UNMARKED = 0xfffffff1u,
        MARKED_RO_RECURSIVE = 0xffffffe1u, // marked for read with mode 1
        MARKED_RO = 0xffffffc1u            // marked for read with any other mode
    };

    enum ReadMode
    {
        THIS_OBJECT_ONLY = 0,
        RECURSIVE = 1
    };

    hkMultiThreadCheck() = default;

    void disableChecks()
    {
        m_threadId = CHECKS_DISABLED;
        m_markCount = 0;
    }
    // Only a disabled marker is switched on.
    void enableChecks();
    bool isCheckingEnabled() const { return m_threadId != CHECKS_DISABLED; }

    // The marking operations run under the access-check lock (created by staticInit) and do nothing on a
    // disabled marker.
    void markForRead(ReadMode mode = THIS_OBJECT_ONLY);
    void markForWrite();
    // True when checks are off or the calling thread holds the write mark.
    bool isMarkedForWrite();
    // Drops the innermost mark; a marker without marks is left as it is.
    void unmark();

    static void staticInit();
    static void staticQuit();
    static hkMutex* getLock() { return s_lock; }

    hkUint32 m_threadId = CHECKS_DISABLED; // the state word: one of the states above or the writer's id
    hkUint16 m_markCount = 0;
    hkUint16 m_markBitStack = 0; // one bit per mark, innermost lowest: 1 write, 0 read

private:
    static hkMutex* s_lock;
};

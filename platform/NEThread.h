// The Win32 thread, event, wait and critical-section calls that the engine makes, declared in our own
// words over the C++ thread library. A handle names a thread or an event; CloseHandle lets go of it.
#pragma once

#include "platform/NEWin32.h"

#include <cstdint>

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr unsigned CREATE_SUSPENDED = 0x00000004;

// A thread's entry: its argument in, its exit code out.
typedef unsigned (*NEThreadStart)(void* argument);

// A new thread running start(argument); null when none can be made. With CREATE_SUSPENDED the thread
// does not run until ResumeThread. The stack size is the system's (0 asks for the default). threadId,
// when given, receives a number no other thread of the process has.
uintptr_t _beginthreadex(void* security, unsigned stackSize, NEThreadStart start, void* argument,
                         unsigned flags, unsigned* threadId);
// Lets a suspended thread run. Returns the suspend count before the call (1 for a thread that was
// waiting to start, 0 for one already running), or (DWORD)-1 for a handle that is not a thread.
DWORD ResumeThread(HANDLE thread);

// An event: manual-reset events stay signalled until ResetEvent; auto-reset ones release one waiter
// and reset themselves. The name is not used (events are never shared between processes here).
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled: an event that is set, or a thread that has ended.
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a null handle. A thread never resumed never ends:
// an endless wait for one answers WAIT_TIMEOUT at once instead of hanging.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Lets go of the handle. A thread still running runs on to its end; one never resumed never runs.
BOOL CloseHandle(HANDLE object);

// A lock that its owner may take again; each Enter needs its Leave.
struct CRITICAL_SECTION
{
    void* lock; // the platform's recursive mutex
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// Atomic increment and decrement of a 32-bit value; each returns the new value.
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);

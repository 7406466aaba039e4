// Physics memory for tests and benchmarks: a pool with a thread memory and a stack area installed for the
// calling thread, a thread memory of its own for each worker thread, and a recorder of the messages the
// library reports.
#pragma once

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkPoolMemory.h"
#include "physics/base/memory/hkThreadMemory.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// A manager straight over malloc, without size classes or runtime blocks: the base of test managers that
// record what they are asked or keep the base class's defaults.
class hkMallocMemory : public hkMemory
{
public:
    void* allocateChunk(int nbytes, int) override { return malloc(size_t(nbytes)); }
    void deallocateChunk(void* p, int, int) override { free(p); }
    void allocateChunkBatch(void** out, int n, int nbytes) override
    {
        for (int i = 0; i < n; ++i) out[i] = malloc(size_t(nbytes));
    }
    void deallocateChunkBatch(void** blocks, int n, int) override
    {
        for (int i = 0; i < n; ++i) free(blocks[i]);
    }
    void* allocateRuntimeBlock(int, int) override { return nullptr; }
    void deallocateRuntimeBlock(void*, int, int) override {}
    void reserveRuntimeBlock(int, int) override {}
    void provideRuntimeBlock(void*, int, int) override {}
    void freeRuntimeBlocks() override {}
    void printStatistics(hkOstream&) override {}
    void calculateStatistics(hkMemoryStatistics&) override {}
};

// A manager over malloc that records what it is asked for: the exact size and memory class of every block
// that reaches it (blocks beyond the thread memory's pooled sizes, or every block when the thread memory
// caches none).
class hkRecordingMemory : public hkMallocMemory
{
public:
    struct Call
    {
        char op; // 'a' allocate, 'd' deallocate
        int nbytes;
        int memClass;
    };
    std::vector<Call> calls;

    void* allocateChunk(int nbytes, int memClass) override
    {
        calls.push_back({'a', nbytes, memClass});
        return hkMallocMemory::allocateChunk(nbytes, memClass);
    }
    void deallocateChunk(void* p, int nbytes, int memClass) override
    {
        calls.push_back({'d', nbytes, memClass});
        hkMallocMemory::deallocateChunk(p, nbytes, memClass);
    }
};

// A thread memory over the given manager, installed for the calling thread for the lifetime of the object.
class hkScopedThreadMemory
{
public:
    explicit hkScopedThreadMemory(hkMemory* memory, int maxFreeList = 16, int stackBytes = 256 * 1024)
        : m_stack(stackBytes > 0 ? static_cast<size_t>(stackBytes) : 0)
    {
        m_threadMemory = new hkThreadMemory(memory, maxFreeList);
        if (stackBytes > 0) m_threadMemory->setStackArea(m_stack.data(), stackBytes);
        hkThreadMemory::setInstance(m_threadMemory);
        m_threadMemory->removeReference(); // the slot holds it now
    }
    ~hkScopedThreadMemory() { hkThreadMemory::setInstance(nullptr); }
    hkScopedThreadMemory(const hkScopedThreadMemory&) = delete;
    hkScopedThreadMemory& operator=(const hkScopedThreadMemory&) = delete;

    hkThreadMemory& threadMemory() { return *m_threadMemory; }

private:
    std::vector<char> m_stack;
    hkThreadMemory* m_threadMemory;
};

// A fresh pool, installed as the process's manager, with the calling thread's thread memory over it.
class hkScopedTestMemory
{
public:
    explicit hkScopedTestMemory(int maxFreeList = 16, int stackBytes = 1024 * 1024)
        : m_thread(m_install.pool, maxFreeList, stackBytes)
    {
    }

    hkPoolMemory& pool() { return *m_install.pool; }
    hkThreadMemory& threadMemory() { return m_thread.threadMemory(); }

private:
    // Outlives the thread memory, which gives its cached blocks back to the pool when it goes.
    struct Install
    {
        hkPoolMemory* pool;
        Install() : pool(new hkPoolMemory())
        {
            hkMemory::replaceInstance(pool);
            pool->removeReference(); // the process slot holds it now
        }
        ~Install() { hkMemory::replaceInstance(nullptr); }
    };
    Install m_install;
    hkScopedThreadMemory m_thread;
};

// Collects what the library reports while it is alive.
class hkMessageRecorder
{
public:
    struct Message
    {
        int type;
        hkUint32 id;
        std::string text;
        std::string file;
        int line;
    };

    hkMessageRecorder()
    {
        s_active = this;
        hkMessageHook::bind(&record);
    }
    ~hkMessageRecorder()
    {
        hkMessageHook::bind(nullptr);
        s_active = nullptr;
    }
    hkMessageRecorder(const hkMessageRecorder&) = delete;
    hkMessageRecorder& operator=(const hkMessageRecorder&) = delete;

    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    static hkBool record(int type, hkUint32 id, const char* text, const char* file, int line)
    {
        hkMessageRecorder* self = s_active;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_messages.push_back(Message{type, id, text, file, line});
        return type >= hkMessageHook::MESSAGE_ASSERT;
    }

    static inline hkMessageRecorder* s_active = nullptr;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
};

#include "physics/base/object/hkReferencedObject.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"

#include <cstring>

const char* const hkReferencedObject::ERROR_SOURCE_FILE = ".\\System\\Error\\hkError.cpp";

namespace
{
const int kReferenceCountErrorLine = 30;
const int kAllocationErrorLine = 31;

hkReferencedObject::ClassLookupFunction s_classLookup = nullptr;
hkReferencedObject::MemberStatisticsFunction s_memberStatistics = nullptr;

// Blocks that operator new handed out and whose constructor has not run yet, newest last. The constructor
// finds its own block here by address; an object constructed anywhere else (embedded, static, on the stack)
// finds nothing and gets size 0. Arguments of a new-expression may themselves create objects, hence a short
// stack rather than a single entry.
struct PendingAllocations
{
    enum
    {
        CAPACITY = 8
    };
    const void* block[CAPACITY];
    hkUint16 size[CAPACITY];
    int count;

    void push(const void* p, hkUint16 nbytes)
    {
        if (count == CAPACITY)
        {
            // Deeper nesting than any real new-expression: the oldest entry loses its size and is then
            // simply never freed by counting.
            memmove(block, block + 1, sizeof(block[0]) * (CAPACITY - 1));
            memmove(size, size + 1, sizeof(size[0]) * (CAPACITY - 1));
            --count;
        }
        block[count] = p;
        size[count] = nbytes;
        ++count;
    }

    hkUint16 take(const void* p)
    {
        for (int i = count - 1; i >= 0; --i)
        {
            if (block[i] != p) continue;
            hkUint16 nbytes = size[i];
            for (int j = i + 1; j < count; ++j)
            {
                block[j - 1] = block[j];
                size[j - 1] = size[j];
            }
            --count;
            return nbytes;
        }
        return 0;
    }
};

thread_local PendingAllocations s_pending = {{}, {}, 0};
} // namespace

void* hkReferencedObject::operator new(size_t nbytes) noexcept
{
    return allocateCounted(nbytes, HK_MEMORY_CLASS_BASE);
}

void* hkReferencedObject::allocateCounted(size_t nbytes, int memoryClass) noexcept
{
    void* p = nullptr;
    if (nbytes <= MAX_MEM_SIZE) p = hkThreadMemory::getInstance().allocateChunk(int(nbytes), memoryClass);
    if (!p)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, ALLOCATION_ERROR_ID, ERROR_SOURCE_FILE,
                             kAllocationErrorLine, "Cannot create a referenced object of %zu bytes%s.",
                             nbytes,
                             nbytes > MAX_MEM_SIZE ? " (larger than its 16-bit size field holds)" : "");
        return nullptr;
    }
    s_pending.push(p, hkUint16(nbytes));
    return p;
}

void hkReferencedObject::operator delete(void* p, size_t nbytes)
{
    deallocateCounted(p, nbytes, HK_MEMORY_CLASS_BASE);
}

void hkReferencedObject::deallocateCounted(void* p, size_t nbytes, int memoryClass)
{
    s_pending.take(p); // still pending when a constructor threw
    hkThreadMemory::getInstance().deallocateChunk(p, int(nbytes), memoryClass);
}

hkUint16 hkReferencedObject::claimAllocation(const void* object)
{
    return s_pending.count ? s_pending.take(object) : 0;
}

void hkReferencedObject::onLastReference()
{
    if (m_referenceCount != 1)
    {
        // Already at 0 or below: destroying it again would free its memory twice.
        reportReferenceCountError(this, "removeReference");
        return;
    }
    m_referenceCount = 0;
    delete this;
}

void hkReferencedObject::onCountOverflow()
{
    // The 16-bit count cannot go on; the object stops being counted (it is never freed) rather than
    // wrapping to a negative count and being freed while still in use.
    reportReferenceCountError(this, "addReference");
    m_memSizeAndFlags = 0;
}

void hkReferencedObject::reportReferenceCountError(const hkReferencedObject* object, const char* operation)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, REFERENCE_COUNT_ERROR_ID, ERROR_SOURCE_FILE,
                         kReferenceCountErrorLine,
                         "Reference count error on object %p with ref count of %d in %s.\n"
                         " * Are you calling delete instead of removeReference?\n"
                         " * Have you called removeReference too many times?\n"
                         " * Is this a valid object?\n"
                         " * Do you have more than 32768 references? (unlikely)\n",
                         static_cast<const void*>(object), int(object->m_referenceCount), operation);
}

void hkReferencedObject::bindStatistics(ClassLookupFunction lookup, MemberStatisticsFunction members)
{
    s_classLookup = lookup;
    s_memberStatistics = members;
}

void hkReferencedObject::calcContentStatistics(hkStatisticsCollector* collector)
{
    const char* name = nullptr;
    int type = hkStatisticsCollector::TYPE_UNKNOWN;
    const hkClass* cls = s_classLookup ? s_classLookup(this, &name, &type) : nullptr;
    if (!cls || !name)
    {
        // Collectors format the names they are given: an object without a class record (or with one that
        // names no class with a virtual table) is entered under the class it is known to be.
        name = UNKNOWN_CLASS_NAME;
        type = hkStatisticsCollector::TYPE_UNKNOWN;
    }
    collector->beginObject(name, type, this);
    calcStatistics(collector, cls);
    collector->endObject();
}

void hkReferencedObject::calcStatistics(hkStatisticsCollector* collector, const hkClass* cls)
{
    if (cls) addMemberStatistics(collector, cls);
}

void hkReferencedObject::addMemberStatistics(hkStatisticsCollector* collector, const hkClass* cls)
{
    if (s_memberStatistics) s_memberStatistics(this, collector, cls);
}

// A shared object with an allocation size and a reference count. Created by the library's new with a count
// of 1; the last removeReference destroys it and returns its memory to the calling thread's memory.
// memSizeAndFlags 0 marks an object that lives in memory it does not own (embedded, static, on the stack or
// loaded): reference counting never touches it.
//
// Counting takes no lock: an object is shared between threads only under the locks of whatever holds it.
#pragma once

#include "physics/base/object/hkBaseObject.h"

#include <cstddef>

class hkClass;
class hkStatisticsCollector;

class hkReferencedObject : public hkBaseObject
{
public:
    enum : hkUint32
    {
        MAX_REFERENCE_COUNT = 0x7fff,
        MAX_MEM_SIZE = 0xffff,
        REFERENCE_COUNT_ERROR_ID = 0x2c66f2d8u,
        ALLOCATION_ERROR_ID = 0x2c66f2d9u
    };

    // From the calling thread's memory with class 21. Answers null (and reports) when the memory cannot be
    // had or the object is too large for its 16-bit size field; the new-expression then yields null.
    static void* operator new(size_t nbytes) noexcept;
    static void operator delete(void* p, size_t nbytes);
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}
    // What operator new and delete do, with another memory class: families of objects that account
    // their memory under a class of their own define their operators over these.
    static void* allocateCounted(size_t nbytes, int memoryClass) noexcept;
    static void deallocateCounted(void* p, size_t nbytes, int memoryClass);

    hkReferencedObject() : m_memSizeAndFlags(claimAllocation(this)), m_referenceCount(1) {}
    // A copy is a new object with counts of its own.
    hkReferencedObject(const hkReferencedObject&) : hkReferencedObject() {}
    hkReferencedObject& operator=(const hkReferencedObject&) { return *this; }
    // Finishing a loaded object: count 1, the size field as it was loaded.
    explicit hkReferencedObject(hkFinishLoadedObjectFlag) : m_referenceCount(1) {}
    ~hkReferencedObject() override = default;

    HK_FORCE_INLINE void addReference()
    {
        if (m_memSizeAndFlags == 0) return;
        if (m_referenceCount == hkInt16(MAX_REFERENCE_COUNT))
            onCountOverflow();
        else
            ++m_referenceCount;
    }
    HK_FORCE_INLINE void removeReference()
    {
        if (m_memSizeAndFlags == 0) return;
        if (m_referenceCount > 1)
            --m_referenceCount;
        else
            onLastReference();
    }

    int getReferenceCount() const { return m_referenceCount; }
    int getAllocatedSize() const { return m_memSizeAndFlags; }

    // Opens an entry for the object in the collector (named by its class record, UNKNOWN_CLASS_NAME without
    // one), has calcStatistics report the content, closes it.
    virtual void calcContentStatistics(hkStatisticsCollector* collector);
    static constexpr const char* UNKNOWN_CLASS_NAME = "hkReferencedObject";
    // Reports the members through the class record; nothing without one.
    virtual void calcStatistics(hkStatisticsCollector* collector, const hkClass* cls);
    void addMemberStatistics(hkStatisticsCollector* collector, const hkClass* cls);

    // Reflection comes later in the start-up order; it binds these so that objects can describe themselves.
    // The class lookup answers the object's class record (null when unknown) with the name and type code.
    typedef const hkClass* (*ClassLookupFunction)(const hkReferencedObject* object, const char** nameOut,
                                                  int* typeOut);
    typedef void (*MemberStatisticsFunction)(const hkReferencedObject* object,
                                             hkStatisticsCollector* collector, const hkClass* cls);
    static void bindStatistics(ClassLookupFunction lookup, MemberStatisticsFunction members);

    // The error written for a misused count (debug checks and the overflow guard).
    static void reportReferenceCountError(const hkReferencedObject* object, const char* operation);
    static const char* const ERROR_SOURCE_FILE;

    hkUint16 m_memSizeAndFlags;
    hkInt16 m_referenceCount;

private:
    // The size of this object when the library's new just allocated it, 0 otherwise.
    static hkUint16 claimAllocation(const void* object);
    void onLastReference();
    void onCountOverflow();
};

/*
 * Walks an object's memory by its class record and tells a collector what the object owns.
 * addObject opens an entry, or hands a referenced object to its own calcContentStatistics;
 * addMembers goes through the members and addMember sorts them by type. Array storage is reported
 * through addStorage, and the elements then go to addElements, which calls addMembers again for
 * embedded structures. Pointed-to objects are only announced to the collector, not entered here,
 * so cycles of pointers cannot trap the walk. The functions keep no state of their own.
 */
#include "physics/base/reflection/hkMemberStatistics.h"

#include "physics/base/container/hkArray.h"
#include "physics/base/memory/hkMemory.h"
#include "physics/base/object/hkReferencedObject.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/base/reflection/hkBaseClasses.h"
#include "physics/base/reflection/hkClass.h"
#include "physics/base/reflection/hkStatisticsCollectorClassListener.h"
#include "physics/base/reflection/hkVtableClassRegistry.h"

#include <cstring>

namespace
{
// The fields of an hkArray of any element type, copied out of the member.
struct ArrayFields
{
    void* m_data;
    int m_size;
    hkUint32 m_capacityAndFlags;
};
// Members are copied byte for byte into these structures, and the fixed-array loops step by their
// sizes, so a size that differs would read the wrong fields.
static_assert(sizeof(ArrayFields) == sizeof(hkArray<char>), "array layout");
static_assert(sizeof(hkSimpleArray) == 2 * sizeof(void*) && sizeof(hkHomogeneousArray) == 3 * sizeof(void*) &&
                  sizeof(hkVariant) == 2 * sizeof(void*),
              "the sizes of the type table");

// Copying the bytes instead of casting the address avoids any demand on alignment or on the type
// the storage was declared with.
template<typename T>
T readMember(const char* address)
{
    T value;
    memcpy(&value, address, sizeof(T));
    return value;
}

// Bytes of one element of the given type; 0 for the types whose elements own nothing.
int elementSize(int type, const hkClass* cls)
{
    switch (type)
    {
        case hkClassMember::TYPE_POINTER:
        case hkClassMember::TYPE_CSTRING:
            return int(sizeof(void*));
        case hkClassMember::TYPE_VARIANT:
            return int(sizeof(hkVariant));
        case hkClassMember::TYPE_STRUCT:
            // A structure without a class record cannot be walked, so it counts as owning nothing.
            return cls ? cls->getObjectSize() : 0;
        default:
            return 0;
    }
}

// The class to report a pointed-to object with: a polymorphic object's own, when the registry knows it.
const hkClass* classOfObject(const void* object, const hkClass* declared)
{
    // Without a virtual table the first word of the object is ordinary data, so the registry must
    // not be asked about it.
    if (!declared->hasVtable()) return declared;
    const hkVtableClassRegistry* registry = hkVtableClassRegistry::getInstancePtr();
    const hkClass* found = registry ? registry->getClassFromVtable(object) : nullptr;
    return found ? found : declared;
}
} // namespace

void hkMemberStatistics::addMembers(const void* object, const hkClass& cls, hkStatisticsCollector* collector)
{
    const char* base = static_cast<const char*>(object);
    for (int i = 0, n = cls.getNumMembers(); i < n; ++i)
    {
        const hkClassMember& member = cls.getMember(i);
        if (!member.hasFlag512()) addMember(base + member.getOffset(), member, collector);
    }
}

void hkMemberStatistics::addObject(const void* object, const hkClass& cls, hkStatisticsCollector* collector)
{
    // Referenced objects report through a virtual call, so a derived class can add what its record
    // does not describe. The cast from void requires the hkReferencedObject part to lie at the
    // start of the object.
    if (hkReferencedObjectClass.isSuperClass(cls))
    {
        const_cast<hkReferencedObject*>(static_cast<const hkReferencedObject*>(object))
            ->calcContentStatistics(collector);
        return;
    }
    hkStatisticsCollectorClassListener* listener = hkStatisticsCollectorClassListener::getInstancePtr();
    collector->beginObject(
        cls.getName(), listener ? listener->getClassForType(&cls) : int(hkStatisticsCollector::TYPE_UNKNOWN),
        object);
    addMembers(object, cls, collector);
    collector->endObject();
}

void hkMemberStatistics::addMember(const char* address, const hkClassMember& member,
                                   hkStatisticsCollector* collector)
{
    const char* name = member.getName();
    const int type = member.getType();
    const hkClass* cls = member.getClass();
    // A count of 0 marks a plain member, which is walked as one element.
    const int count = member.getCstyleArraySize() > 0 ? member.getCstyleArraySize() : 1;
    switch (type)
    {
        case hkClassMember::TYPE_POINTER:
        case hkClassMember::TYPE_STRUCT:
        case hkClassMember::TYPE_CSTRING:
        case hkClassMember::TYPE_VARIANT:
            addElements(name, address, count, type, cls, collector);
            return;
        case hkClassMember::TYPE_ARRAY:
        {
            const int elemSize = member.getArrayMemberSize();
            for (int k = 0; k < count; ++k)
            {
                ArrayFields a = readMember<ArrayFields>(address + k * int(sizeof(ArrayFields)));
                // The capacity shares its word with the flags, so it has to be masked out before
                // use.
                int capacity = int(a.m_capacityAndFlags & hkArrayUtil::CAPACITY_MASK);
                // Storage the array must not free belongs to someone else and is passed by,
                // elements included.
                if ((a.m_capacityAndFlags & hkArrayUtil::DONT_DEALLOCATE_FLAG) || !a.m_data ||
                    capacity == 0 || elemSize <= 0)
                    continue;
                // The chunk covers the capacity, but only the elements in use are walked: with
                // capacity 8, size 3 and 16-byte elements, one chunk of 128 bytes is reported and
                // then 3 elements are visited.
                addStorage(name, type, a.m_data, capacity * elemSize, collector);
                addElements(name, static_cast<const char*>(a.m_data), a.m_size, member.getSubType(), cls,
                            collector);
            }
            return;
        }
        case hkClassMember::TYPE_SIMPLEARRAY:
        {
            const int elemSize = member.getArrayMemberSize();
            for (int k = 0; k < count; ++k)
            {
                hkSimpleArray a = readMember<hkSimpleArray>(address + k * int(sizeof(hkSimpleArray)));
                if (!a.m_data || a.m_size <= 0 || elemSize <= 0) continue;
                // This array type has no capacity field, so its size alone gives the bytes.
                addStorage(name, type, a.m_data, a.m_size * elemSize, collector);
                addElements(name, static_cast<const char*>(a.m_data), a.m_size, member.getSubType(), cls,
                            collector);
            }
            return;
        }
        case hkClassMember::TYPE_HOMOGENEOUSARRAY:
        {
            for (int k = 0; k < count; ++k)
            {
                hkHomogeneousArray a =
                    readMember<hkHomogeneousArray>(address + k * int(sizeof(hkHomogeneousArray)));
                // The element class comes from the array itself, not from the member record, and
                // may differ from one object to the next.
                if (!a.m_class || !a.m_data || a.m_size <= 0 || a.m_class->getObjectSize() <= 0) continue;
                addStorage(name, type, a.m_data, a.m_size * a.m_class->getObjectSize(), collector);
                addElements(name, static_cast<const char*>(a.m_data), a.m_size, hkClassMember::TYPE_STRUCT,
                            a.m_class, collector);
            }
            return;
        }
        default:
            return; // the other types own no memory the record tells of
    }
}

void hkMemberStatistics::addElements(const char* name, const char* data, int count, int type,
                                     const hkClass* cls, hkStatisticsCollector* collector)
{
    const int size = elementSize(type, cls);
    // Arrays of numbers and other plain values end here, after their storage was reported. A
    // structure type with a null class ends here too, so the dereference of cls below relies on
    // this test.
    if (size <= 0) return;
    for (int i = 0; i < count; ++i)
    {
        // Widened before the multiplication, so that the offset is not computed in int.
        const char* element = data + hkLong(i) * size;
        switch (type)
        {
            case hkClassMember::TYPE_POINTER:
            {
                const void* object = readMember<const void*>(element);
                if (object && cls) collector->addChildObject(name, classOfObject(object, cls), object);
                break;
            }
            case hkClassMember::TYPE_STRUCT:
                // No chunk for the structure itself: its bytes already lie within the enclosing
                // object or the array's chunk.
                addMembers(element, *cls, collector);
                break;
            case hkClassMember::TYPE_CSTRING:
            {
                const char* text = readMember<const char*>(element);
                // The 1 is for the terminating zero: "abc" counts as 4 bytes.
                if (text) addStorage(name, type, text, int(strlen(text)) + 1, collector);
                break;
            }
            case hkClassMember::TYPE_VARIANT:
            {
                hkVariant v = readMember<hkVariant>(element);
                if (v.m_object && v.m_class) collector->addChildObject(name, v.m_class, v.m_object);
                break;
            }
        }
    }
}

void hkMemberStatistics::addStorage(const char* name, int type, const void* data, int nbytes,
                                    hkStatisticsCollector* collector)
{
    hkMemory* memory = hkMemory::getInstancePtr();
    // Passes both the bytes asked for and the bytes the memory manager would really use for them;
    // without a manager the two are the same.
    collector->addChunk(name, type, data, nbytes, memory ? memory->getAllocatedSize(nbytes) : nbytes);
}

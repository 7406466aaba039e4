// Reports the memory an object owns to a statistics collector by walking its class record: the storage of
// its arrays and strings as chunks, the objects it points to as child objects, and the members of its
// embedded structures as its own. The base system binds it as hkReferencedObject::addMemberStatistics.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkClass;
class hkClassMember;
class hkStatisticsCollector;

// The storage of the "hkSimpleArray" and "hkHomogeneousArray" member types, as the walk reads it.
struct hkSimpleArray
{
    void* m_data;
    int m_size;
};
struct hkHomogeneousArray
{
    const hkClass* m_class; // of the elements
    void* m_data;
    int m_size;
};

class hkMemberStatistics
{
public:
    // Every member of the class and its parents except those flagged NOT_OWNED, by type:
    // - a pointer to a described structure: the object pointed to as a child object, with the class of its
    //   virtual table when the class has one and the registry knows it, else the member's class;
    // - an array that owns its storage: one chunk of capacity x element size, then each element;
    // - a simple or homogeneous array with data and a positive size: one chunk of size x element size, then
    //   each element;
    // - a variant with both an object and a class: the object as a child object of that class;
    // - a string (each element of a fixed array of them): a chunk of its length plus 1;
    // - an embedded structure (each element of a fixed array of them): its members, as this object's.
    // Chunks carry the member's type code and the manager's allocated size; child objects are the
    // collector's to walk (objects may be shared and may point at each other).
    static void addMembers(const void* object, const hkClass& cls, hkStatisticsCollector* collector);

    // A child object walked as an entry of its own: a referenced object through its calcContentStatistics,
    // anything else between a begin and an end of its own around its members. For collectors, once per
    // child they descend into.
    static void addObject(const void* object, const hkClass& cls, hkStatisticsCollector* collector);

private:
    static void addMember(const char* address, const hkClassMember& member, hkStatisticsCollector* collector);
    // count elements of one type (a pointer, structure, string or variant; others own nothing) from data on.
    static void addElements(const char* name, const char* data, int count, int type, const hkClass* cls,
                            hkStatisticsCollector* collector);
    static void addStorage(const char* name, int type, const void* data, int nbytes,
                           hkStatisticsCollector* collector);
};

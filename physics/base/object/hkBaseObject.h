// The root of every class of the library: a virtual destructor and nothing else. Plain base objects live on
// the run-time heap; shared objects derive from hkReferencedObject instead.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkBaseObject
{
public:
    virtual ~hkBaseObject() = default;
};

// Passed to the constructors that finish an object in memory that was not obtained by construction (a
// loaded object): they set the virtual table and leave the data alone.
struct hkFinishLoadedObjectFlag
{
    int m_finishing = 1;
};

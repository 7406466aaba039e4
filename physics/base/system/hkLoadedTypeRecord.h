// What a loader of stored objects needs per class: how to finish an object in memory that was not obtained
// by construction, how to clean it up without freeing it, and the class's virtual table.
#pragma once

#include "physics/base/hkBaseTypes.h"

struct hkLoadedTypeRecord
{
    const char* m_typeName;
    // Placement-constructs the class in the memory with the finishing flag; null memory does nothing.
    void (*m_finishLoadedObjectFunction)(void* object, int finishing);
    // Runs the destructor without freeing.
    void (*m_cleanupLoadedObjectFunction)(void* object);
    const void* m_vtable;
};

// The eight records, filled before the program's main function. The simulation classes are defined by
// later parts of the library: until then their records carry the type name only.
extern hkLoadedTypeRecord hkBaseObjectTypeRecord;
extern hkLoadedTypeRecord hkpSimulationTypeRecord;
extern hkLoadedTypeRecord hkpWorldTypeRecord;
extern hkLoadedTypeRecord hkpRigidBodyTypeRecord;
extern hkLoadedTypeRecord hkpEntityTypeRecord;
extern hkLoadedTypeRecord hkpKeyframedRigidMotionTypeRecord;
extern hkLoadedTypeRecord hkpMaxSizeMotionTypeRecord;
extern hkLoadedTypeRecord hkReferencedObjectTypeRecord;

// All eight, then null.
extern const hkLoadedTypeRecord* const hkBaseLoadedTypeList[];

// How the compiler sees a container: its primitives (child shapes) with their extents along the split
// directions.
#pragma once

#include "physics/base/math/hkVector4.h"
#include "physics/base/object/hkReferencedObject.h"

// One primitive in the compiler's scratch: its key, a mediator-defined index and its extent along the
// direction last measured.
struct hkpMoppCompilerPrimitive
{
    hkUint32 m_primitiveKey;
    hkUint32 m_index;
    hkReal m_extentMin;
    hkReal m_extentMax;
};

class hkpMoppMediator : public hkReferencedObject
{
public:
    // Called once before anything is measured, with the split directions (unit vectors).
    virtual void prepare(const hkVector4* directions, int count) = 0;
    virtual int primitiveCount() = 0;
    // Writes one record per primitive in the container's key order; answers the key after the last.
    virtual hkUint32 listPrimitives(hkpMoppCompilerPrimitive* records) = 0;
    // Stores each primitive's extent along the direction into its record; outMin and outMax receive the
    // overall extent.
    virtual void measureAlong(const hkVector4& direction, int directionIndex,
                              hkpMoppCompilerPrimitive* records, int count, hkReal& outMin,
                              hkReal& outMax) = 0;
    // The overall extent without storing.
    virtual void rangeAlong(const hkVector4& direction, int directionIndex,
                            const hkpMoppCompilerPrimitive* records, int count, hkReal& outMin,
                            hkReal& outMax) = 0;
    // Primitives are never cut: the copy is the record unchanged.
    virtual void copyPrimitive(const hkpMoppCompilerPrimitive& from, hkpMoppCompilerPrimitive& to)
    {
        to = from;
    }
    // Writes the primitive's property values; answers their count.
    virtual int primitiveProperties(const hkpMoppCompilerPrimitive& record, hkUint32* out) = 0;
};

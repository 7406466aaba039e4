// What a ray cast reports. m_hitFraction is both the caller's limit and the result: a cast reports a
// hit only when it is closer than the current value and then overwrites it, so casting one output
// against several shapes keeps the closest hit. Spheres, triangles, capsules and cylinders need a
// strictly smaller fraction; boxes and convex vertices also accept an equal one.
#pragma once

#include "physics/base/math/hkVector4.h"
#include "physics/collide/shape/hkpShapeType.h"

struct hkpShapeRayCastOutput
{
    enum
    {
        MAX_HIERARCHY_DEPTH = 8
    };

    hkpShapeRayCastOutput() { reset(); }

    // A fresh ray: limit 1, no extra info, an empty key path.
    HK_FORCE_INLINE void reset()
    {
        m_normal.setZero4();
        m_hitFraction = 1.0f;
        m_extraInfo = -1;
        m_shapeKeyIndex = 0;
        for (int i = 0; i < MAX_HIERARCHY_DEPTH; ++i) m_shapeKeys[i] = HK_INVALID_SHAPE_KEY;
    }

    HK_FORCE_INLINE bool hasHit() const { return m_hitFraction < 1.0f; }

    // Containers step one level down before casting into a child and back up afterwards.
    HK_FORCE_INLINE void changeLevel(int delta) { m_shapeKeyIndex += delta; }
    HK_FORCE_INLINE void setKey(hkpShapeKey key) { m_shapeKeys[m_shapeKeyIndex] = key; }

    hkVector4 m_normal;                           // surface normal at the hit, in the shape's space
    hkReal m_hitFraction;                         // in: the limit; out: the hit
    hkInt32 m_extraInfo;                          // -1 unless a shape stores something
    hkpShapeKey m_shapeKeys[MAX_HIERARCHY_DEPTH]; // key path from the root to the hit leaf
    hkInt32 m_shapeKeyIndex;                      // the current depth
};

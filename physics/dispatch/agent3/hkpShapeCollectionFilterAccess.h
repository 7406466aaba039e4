// The child filter the streams ask: the collide library's hkpShapeCollectionFilter. Until that interface
// is part of this tree, its abstract class is declared here with the same slots, so that the streams
// and their tests build either way.
#pragma once

#if __has_include("physics/collide/filter/hkpShapeCollectionFilter.h")
#include "physics/collide/filter/hkpShapeCollectionFilter.h"
#else
#include "physics/collide/shape/hkpShapeType.h"

class hkAabb;
class hkpBvTreeShape;
class hkpCdBody;
class hkpCollisionInput;
class hkpShapeContainer;

class hkpShapeCollectionFilter
{
public:
    virtual bool isCollisionEnabled(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                    const hkpCdBody& bodyB, const hkpShapeContainer& containerA,
                                    const hkpShapeContainer& containerB, hkpShapeKey keyA,
                                    hkpShapeKey keyB) const = 0;
    virtual bool isCollisionEnabled(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                    const hkpCdBody& bodyB, const hkpShapeContainer& containerB,
                                    hkpShapeKey keyB) const = 0;
    virtual int numShapeKeyHitsLimit(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                     const hkpCdBody& bodyB, const hkpBvTreeShape* bvTreeShape, hkAabb& aabb,
                                     hkpShapeKey* keysInOut, int numKeys) const = 0;
    virtual ~hkpShapeCollectionFilter() = default;
};
#endif

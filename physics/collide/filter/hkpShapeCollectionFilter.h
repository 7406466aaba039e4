// Asked by the collection agents whether children of shape collections may collide, and how many of the
// keys a bounding-volume tree query found are kept.
#pragma once

#include "physics/collide/shape/hkpShapeType.h"

class hkAabb;
class hkpBvTreeShape;
class hkpCdBody;
class hkpCollisionInput;
class hkpShapeContainer;

class hkpShapeCollectionFilter
{
public:
    // Two collections: child keyA of containerA against child keyB of containerB.
    virtual bool isCollisionEnabled(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                    const hkpCdBody& bodyB, const hkpShapeContainer& containerA,
                                    const hkpShapeContainer& containerB, hkpShapeKey keyA,
                                    hkpShapeKey keyB) const = 0;
    // One collection: body A against child keyB of containerB.
    virtual bool isCollisionEnabled(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                    const hkpCdBody& bodyB, const hkpShapeContainer& containerB,
                                    hkpShapeKey keyB) const = 0;
    // How many of the numKeys keys in keysInOut to keep (the filter may reorder them first).
    virtual int numShapeKeyHitsLimit(const hkpCollisionInput& input, const hkpCdBody& bodyA,
                                     const hkpCdBody& bodyB, const hkpBvTreeShape* bvTreeShape, hkAabb& aabb,
                                     hkpShapeKey* keysInOut, int numKeys) const = 0;
    virtual ~hkpShapeCollectionFilter() = default;
};

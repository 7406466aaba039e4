// Asked by shape ray casts whether a ray may hit a child of a shape collection.
#pragma once

#include "physics/collide/shape/hkpShapeType.h"

class hkpShape;
class hkpShapeContainer;
struct hkpShapeRayCastInput;

class hkpRayShapeCollectionFilter
{
public:
    virtual bool isCollisionEnabled(const hkpShapeRayCastInput& input, const hkpShape& collectionShape,
                                    const hkpShapeContainer& container, hkpShapeKey key) const = 0;
    virtual ~hkpRayShapeCollectionFilter() = default;
};

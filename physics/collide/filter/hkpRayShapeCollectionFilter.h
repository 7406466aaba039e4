// Decides which children of a shape collection a ray may hit.
#pragma once

#include "physics/collide/shape/hkpShapeType.h"

struct hkpShapeRayCastInput;
class hkpShape;
class hkpShapeContainer;

class hkpRayShapeCollectionFilter
{
public:
    virtual bool isCollisionEnabled(const hkpShapeRayCastInput& input, const hkpShape& collectionShape,
                                    const hkpShapeContainer& container, hkpShapeKey key) const = 0;
    virtual ~hkpRayShapeCollectionFilter() = default;
};

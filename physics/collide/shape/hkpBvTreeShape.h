// A shape that puts a bounding-volume tree over the children of a container, so that box queries visit only
// the children near them. The tree's keys are the keys of the container that getContainer answers.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/shape/hkpShape.h"

class hkpBvTreeShape : public hkpShape
{
public:
    using hkpShape::hkpShape;

    // Appends the keys of the primitives that the tree reaches with an oriented box grown by the tolerance:
    // obbToLocal places the box's own frame (axes and centre) in the tree's space, halfExtents are its half
    // sizes along those axes.
    virtual void queryObb(const hkTransform& obbToLocal, const hkVector4& halfExtents, hkReal tolerance,
                          hkArray<hkpShapeKey>& hits) const = 0;
    // Writes at most maxHits keys into the caller's buffer and answers how many primitives the box reached
    // (which may be more than maxHits).
    virtual int queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const = 0;
    // Appends the keys of every primitive that the box reaches.
    virtual void queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const = 0;
};

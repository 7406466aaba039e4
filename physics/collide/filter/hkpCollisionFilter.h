// One object answering the four filter questions, so that each consumer holds only the interface it needs:
// collidable pairs (the world and the pair dispatcher), children of collections (the collection agents),
// and rays against collections and collidables (the ray casters). Destroying it through any of the four
// interfaces destroys the whole object once.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/collide/filter/hkpCollidableCollidableFilter.h"
#include "physics/collide/filter/hkpRayCollidableFilter.h"
#include "physics/collide/filter/hkpRayShapeCollectionFilter.h"
#include "physics/collide/filter/hkpShapeCollectionFilter.h"

class hkpCollisionFilter : public hkReferencedObject,
                           public hkpCollidableCollidableFilter,
                           public hkpShapeCollectionFilter,
                           public hkpRayShapeCollectionFilter,
                           public hkpRayCollidableFilter
{
public:
    enum hkpFilterType
    {
        HK_FILTER_UNKNOWN = 0,
        HK_FILTER_NULL = 1
    };

    hkpCollisionFilter();
    ~hkpCollisionFilter() override;

    // Keeps every key.
    int numShapeKeyHitsLimit(const hkpCollisionInput& input, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                             const hkpBvTreeShape* bvTreeShape, hkAabb& aabb, hkpShapeKey* keysInOut,
                             int numKeys) const override;

    hkUint32 m_reserved[2];
    hkUint32 m_type;
};

// Asked by the tree agents how a convex-list shape meets another shape: as its list of children or as one
// convex shape.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpCdBody;
class hkpCollisionInput;

class hkpConvexListFilter : public hkReferencedObject
{
public:
    enum ConvexListCollisionType
    {
        TREAT_CONVEX_LIST_AS_NORMAL = 0, // the agent the dispatcher registered for the pair
        TREAT_CONVEX_LIST_AS_LIST = 1,   // one child agent per element
        TREAT_CONVEX_LIST_AS_CONVEX = 2  // one convex shape
    };

    virtual int getConvexListCollisionType(const hkpCdBody& convexListBody, const hkpCdBody& otherBody,
                                           const hkpCollisionInput& input) const = 0;
};

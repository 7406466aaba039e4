// The convex-list filter the world creates when the application gives none: a convex list meets the
// bounding-volume-tree family as a list of children, everything else as the registered agent decides.
//
// The family of a shape type is the collision dispatcher's table, which lives above this library. The
// dispatch library binds a lookup (setTypeFamilyLookup) when it starts; until then no type belongs to any
// family and the answer is TREAT_CONVEX_LIST_AS_NORMAL.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/collide/filter/hkpConvexListFilter.h"

class hkpDefaultConvexListFilter : public hkpConvexListFilter
{
public:
    // The family bits of a shape type in the dispatcher of the collision input (bit HK_SHAPE_BV_TREE for the
    // tree family).
    typedef hkUint32 (*TypeFamilyLookup)(const hkpCollisionInput& input, int shapeType);

    int getConvexListCollisionType(const hkpCdBody& convexListBody, const hkpCdBody& otherBody,
                                   const hkpCollisionInput& input) const override;

    static void setTypeFamilyLookup(TypeFamilyLookup lookup);
    static TypeFamilyLookup getTypeFamilyLookup();
};

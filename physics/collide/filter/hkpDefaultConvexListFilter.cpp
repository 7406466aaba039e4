/*
 * Chooses list or normal treatment from the other body's shape type, through one process-wide
 * lookup pointer that every filter instance shares.
 */
#include "physics/collide/filter/hkpDefaultConvexListFilter.h"

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpShape.h"

#include <atomic>

namespace
{
std::atomic<hkpDefaultConvexListFilter::TypeFamilyLookup> s_lookup{nullptr};
}

void hkpDefaultConvexListFilter::setTypeFamilyLookup(TypeFamilyLookup lookup)
{
    s_lookup.store(lookup);
}

hkpDefaultConvexListFilter::TypeFamilyLookup hkpDefaultConvexListFilter::getTypeFamilyLookup()
{
    return s_lookup.load();
}

int hkpDefaultConvexListFilter::getConvexListCollisionType(const hkpCdBody&, const hkpCdBody& otherBody,
                                                           const hkpCollisionInput& input) const
{
    // Loaded once into a local, so a rebinding on another thread cannot swap the pointer between
    // the null test and the call.
    TypeFamilyLookup lookup = s_lookup.load(std::memory_order_relaxed);
    const hkpShape* other = otherBody.getShape();
    if (!lookup || !other) return TREAT_CONVEX_LIST_AS_NORMAL;
    hkUint32 families = lookup(input, other->getType());
    // Only the tree bit counts: a type in several families is still treated as a list if that bit
    // is set.
    return (families & (1u << HK_SHAPE_BV_TREE)) ? TREAT_CONVEX_LIST_AS_LIST : TREAT_CONVEX_LIST_AS_NORMAL;
}

/*
 * Supplies the base defaults: the type stays HK_FILTER_UNKNOWN unless a derived constructor
 * overwrites it, and the key limit returns numKeys without touching the keys.
 */
#include "physics/collide/filter/hkpCollisionFilter.h"

hkpCollisionFilter::hkpCollisionFilter() : m_reserved{0, 0}, m_type(HK_FILTER_UNKNOWN) {}

hkpCollisionFilter::~hkpCollisionFilter() = default;

int hkpCollisionFilter::numShapeKeyHitsLimit(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                                             const hkpBvTreeShape*, hkAabb&, hkpShapeKey*, int numKeys) const
{
    return numKeys;
}

// The filter the world installs when the application gives none: every pair, child pair and ray is enabled
// and every key of a tree query kept.
#pragma once

#include "physics/collide/filter/hkpCollisionFilter.h"

class hkpNullCollisionFilter : public hkpCollisionFilter
{
public:
    hkpNullCollisionFilter() { m_type = HK_FILTER_NULL; }
    bool isCollisionEnabled(const hkpCollidable&, const hkpCollidable&) const override { return true; }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey) const override
    {
        return true;
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey) const override
    {
        return true;
    }
    bool isCollisionEnabled(const hkpShapeRayCastInput&, const hkpShape&, const hkpShapeContainer&,
                            hkpShapeKey) const override
    {
        return true;
    }
    bool isCollisionEnabled(const hkpWorldRayCastInput&, const hkpCollidable&) const override { return true; }
};

// The world's integration steps call this hook between phases; it does nothing.
void emptyStepHook();
// A second hook of the same kind, kept for the world's other slot.
void emptyStepHook2();

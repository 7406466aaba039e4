// A collision filter for tests: every pair is enabled unless disabled by hand; rays can be refused per
// collidable.
#pragma once

#include "physics/collide/filter/hkpCollisionFilter.h"

#include <algorithm>
#include <set>
#include <utility>

// Answers collidable-pair and world-ray queries by looking addresses up in two sets, and says yes
// to the queries made below that level, on child shapes and shape ray casts. setPair and
// disableRay change the sets, so a change counts from the next query on. The sets hold bare
// addresses and own nothing.
class hkpTestPairFilter : public hkpCollisionFilter
{
public:
    // Disabling a pair twice or enabling one that was never disabled leaves the set as it was.
    void setPair(const hkpCollidable* a, const hkpCollidable* b, bool enabled)
    {
        if (enabled)
            m_disabled.erase(key(a, b));
        else
            m_disabled.insert(key(a, b));
    }
    void disableRay(const hkpCollidable* c) { m_rayDisabled.insert(c); }

    bool isCollisionEnabled(const hkpCollidable& a, const hkpCollidable& b) const override
    {
        return m_disabled.count(key(&a, &b)) == 0;
    }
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
    bool isCollisionEnabled(const hkpWorldRayCastInput&, const hkpCollidable& c) const override
    {
        return m_rayDisabled.count(&c) == 0;
    }

private:
    typedef std::pair<const hkpCollidable*, const hkpCollidable*> Key;
    // Puts the lower address first, so (a, b) and (b, a) give one key and a pair disabled in one
    // order is found in the other.
    static Key key(const hkpCollidable* a, const hkpCollidable* b) { return a < b ? Key(a, b) : Key(b, a); }
    std::set<Key> m_disabled;
    std::set<const hkpCollidable*> m_rayDisabled;
};

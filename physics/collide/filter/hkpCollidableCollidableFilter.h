// Asked by the world and the broad-phase pair dispatcher whether two collidables may collide.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpCollidable;

class hkpCollidableCollidableFilter
{
public:
    virtual ~hkpCollidableCollidableFilter() = default;
    virtual bool isCollisionEnabled(const hkpCollidable& a, const hkpCollidable& b) const = 0;
};

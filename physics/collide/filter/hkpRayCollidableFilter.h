// Asked by the world's ray casters whether a ray may hit a collidable.
#pragma once

class hkpCollidable;
struct hkpWorldRayCastInput;

class hkpRayCollidableFilter
{
public:
    virtual ~hkpRayCollidableFilter() = default;
    virtual bool isCollisionEnabled(const hkpWorldRayCastInput& input,
                                    const hkpCollidable& collidable) const = 0;
};

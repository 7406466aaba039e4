// Shapes that can stand in for themselves with a set of spheres (centre in xyz, radius in w).
#pragma once

#include "physics/collide/shape/hkpShape.h"

class hkpSphereRepShape : public hkpShape
{
public:
    using hkpShape::hkpShape;

    virtual int getNumCollisionSpheres() const = 0;
    // Writes getNumCollisionSpheres spheres into outSpheres and answers it.
    virtual const hkVector4* getCollisionSpheres(hkVector4* outSpheres) const = 0;
};

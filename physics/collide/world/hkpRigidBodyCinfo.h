// The construction record of a rigid body. The collision library writes its mass properties; the
// dynamics library adds the rest of the record here (and nowhere else).
#pragma once

#include "physics/base/math/hkMatrix3.h"

class alignas(16) hkpRigidBodyCinfo
{
public:
    hkpRigidBodyCinfo()
    {
        m_centerOfMass.setZero4();
        m_inertiaTensor.setIdentity();
    }

    hkReal m_mass = 1.0f;
    hkVector4 m_centerOfMass;  // in the body's space
    hkMatrix3 m_inertiaTensor; // in the body's space, about the centre of mass
};

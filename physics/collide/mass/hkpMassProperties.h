// The mass properties of a solid: volume, mass, centre of mass and the inertia tensor about that
// centre, and the same placed in a frame by a transform (an element of a combination).
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkTransform.h"

class alignas(16) hkpMassProperties
{
public:
    hkpMassProperties() { setZero(); }

    void setZero()
    {
        m_volume = 0.0f;
        m_mass = 0.0f;
        m_centerOfMass.setZero4();
        m_inertiaTensor.setZero();
    }

    // The tensor scaled by new mass / old mass and the mass replaced; a record without mass keeps its
    // tensor.
    void setMass(hkReal mass)
    {
        if (m_mass > 0.0f) m_inertiaTensor.mulScalar(mass / m_mass);
        m_mass = mass;
    }
    void setMassFromDensity(hkReal density) { setMass(m_volume * density); }

    hkReal m_volume;
    hkReal m_mass;
    hkVector4 m_centerOfMass;
    hkMatrix3 m_inertiaTensor; // about the centre of mass
};

class alignas(16) hkpMassElement
{
public:
    hkpMassElement() { m_transform.setIdentity(); }
    hkpMassElement(const hkpMassProperties& properties, const hkTransform& transform)
        : m_properties(properties), m_transform(transform)
    {
    }

    hkpMassProperties m_properties;
    hkTransform m_transform;
};

// The construction record of a rigid body, with the defaults of a dynamic body of mass 1. The collision
// library writes its mass properties (mass, centre of mass, inertia); the dynamics library builds the body
// from the whole record and reads a body back into one.
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkQuaternion.h"

class hkpShape;

class alignas(16) hkpRigidBodyCinfo
{
public:
    hkpRigidBodyCinfo()
    {
        m_position.setZero4();
        m_rotation.setIdentity();
        m_linearVelocity.setZero4();
        m_angularVelocity.setZero4();
        m_inertiaTensor.setIdentity();
        m_centerOfMass.setZero4();
    }

    hkUint32 m_collisionFilterInfo = 0;
    const hkpShape* m_shape = nullptr;
    hkInt8 m_responseType = 1; // hkpMaterial::RESPONSE_SIMPLE_CONTACT
    hkUint16 m_processContactCallbackDelay = 0xffff;
    hkVector4 m_position;
    hkQuaternion m_rotation;
    hkVector4 m_linearVelocity;
    hkVector4 m_angularVelocity;
    hkMatrix3 m_inertiaTensor; // in the body's space, about the centre of mass
    hkVector4 m_centerOfMass;  // in the body's space
    hkReal m_mass = 1.0f;
    hkReal m_linearDamping = 0.0f;
    hkReal m_angularDamping = 0.05f;
    hkReal m_friction = 0.5f;
    hkReal m_restitution = 0.4f;
    hkReal m_maxLinearVelocity = 200.0f;
    hkReal m_maxAngularVelocity = 200.0f;
    hkReal m_allowedPenetrationDepth = -1.0f; // 0 or less: computed from the shape
    hkUint8 m_motionType = 1;                 // hkpMotion::MOTION_DYNAMIC
    hkUint8 m_deactivationMode = 2;           // 1: never deactivates; 2: by its inactive-frame counters
    hkUint8 m_deactivationClass = 2;
    hkInt8 m_qualityType = 0; // 0: chosen from the motion type
    hkInt8 m_autoRemoveLevel = 0;
    hkUint8 m_numUserDatasInContactPointProperties = 0;
    hkBool m_forceCollideOntoMainCore = false;
};

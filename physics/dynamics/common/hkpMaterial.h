// The surface of an entity: how its contacts respond, rub and bounce.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpMaterial
{
public:
    enum ResponseType : hkInt8
    {
        RESPONSE_INVALID = 0,
        RESPONSE_SIMPLE_CONTACT = 1,
        RESPONSE_REPORTING = 2,
        RESPONSE_NONE = 3,
        RESPONSE_MAX_ID = 4
    };
    // The contact-manager factories form an 8 x 8 table indexed by the two response types.
    static constexpr int NUM_RESPONSE_TABLE_ENTRIES = 8;

    hkpMaterial() : m_responseType(RESPONSE_SIMPLE_CONTACT), m_friction(0.5f), m_restitution(0.4f) {}

    HK_FORCE_INLINE hkReal getFriction() const { return m_friction; }
    HK_FORCE_INLINE hkReal getRestitution() const { return m_restitution; }
    HK_FORCE_INLINE int getResponseType() const { return m_responseType; }
    HK_FORCE_INLINE void setFriction(hkReal f) { m_friction = f; }

    // A negative or NaN restitution is reported and becomes 0.
    void setRestitution(hkReal r);
    // A type outside the factory table (0 to 7) is reported and becomes RESPONSE_INVALID.
    void setResponseType(int type);

    static bool isValidResponseType(int type) { return type >= 0 && type < NUM_RESPONSE_TABLE_ENTRIES; }
    static bool isValidRestitution(hkReal r) { return r >= 0.0f; }

    enum : hkUint32
    {
        BAD_RESTITUTION_ID = 0x2c6a1100u,
        BAD_RESPONSE_TYPE_ID = 0x2c6a1101u
    };

    hkInt8 m_responseType;
    hkReal m_friction;
    hkReal m_restitution;
};

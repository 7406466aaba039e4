// An unsigned real in one byte: the byte indexes a table of 256 non-decreasing floats, from 0 through steps
// of 0.01 and then a geometric run of about 6.9 percent a step up to a million. Velocity limits of motions
// and the friction and impulse limits of contact points are kept in this form.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkUFloat8
{
public:
    enum
    {
        NUM_ENTRIES = 256
    };

    // The largest value the table holds; larger values encode as the last entry.
    static constexpr hkReal MAX_VALUE = 1000002.0f;

    static const hkReal s_encodingTable[NUM_ENTRIES];

    hkUFloat8() : m_value(0) {}
    // The smallest code from 1 to 255 whose entry is not below the value (so 0 and negative values give
    // 1, never 0); a value beyond the last entry, or NaN, gives 255.
    explicit hkUFloat8(hkReal value) : m_value(encode(value)) {}

    static hkUint8 encode(hkReal value);
    static HK_FORCE_INLINE hkReal decode(hkUint8 code) { return s_encodingTable[code]; }

    hkUFloat8& operator=(hkReal value)
    {
        m_value = encode(value);
        return *this;
    }
    operator hkReal() const { return s_encodingTable[m_value]; }

    hkUint8 m_value;
};

// The motion state's velocity-limit bytes take the code of the limit.
HK_FORCE_INLINE void encodeMaxVelocity(hkReal value, hkUint8& codeOut)
{
    codeOut = hkUFloat8::encode(value);
}

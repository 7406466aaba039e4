// Receives pairs of leaf bodies that penetrate. Agents stop once m_earlyOut is set.
#pragma once

#include "physics/collide/agent/hkpCdBody.h"

class hkpCdBodyPairCollector
{
public:
    hkpCdBodyPairCollector() = default;
    virtual ~hkpCdBodyPairCollector() = default;
    virtual void addCdBodyPair(const hkpCdBody& bodyA, const hkpCdBody& bodyB) = 0;

    HK_FORCE_INLINE bool getEarlyOut() const { return m_earlyOut != 0; }
    HK_FORCE_INLINE void reset() { m_earlyOut = 0; }

    hkUint8 m_earlyOut = 0;
};

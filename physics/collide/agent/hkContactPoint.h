// A contact between two bodies: a point on body B's surface and the separating normal pointing from B
// to A, with the signed distance in the normal's w (negative when penetrating; the hit fraction for
// linear-cast hits).
#pragma once

#include "physics/base/math/hkVector4.h"

class alignas(16) hkContactPoint
{
public:
    HK_FORCE_INLINE const hkVector4& getPosition() const { return m_position; }
    HK_FORCE_INLINE const hkVector4& getNormal() const { return m_separatingNormal; }
    HK_FORCE_INLINE hkReal getDistance() const { return m_separatingNormal(3); }
    HK_FORCE_INLINE void setPosition(const hkVector4& p) { m_position = p; }
    HK_FORCE_INLINE void setSeparatingNormal(const hkVector4& n) { m_separatingNormal = n; }
    HK_FORCE_INLINE void setSeparatingNormal(const hkVector4& n, hkReal distance)
    {
        m_separatingNormal.setXYZ_W(n, distance);
    }
    HK_FORCE_INLINE void setDistance(hkReal d) { m_separatingNormal(3) = d; }
    HK_FORCE_INLINE void set(const hkVector4& p, const hkVector4& n, hkReal distance)
    {
        m_position = p;
        m_separatingNormal.setXYZ_W(n, distance);
    }
    // The same contact seen from the other body: the witness point on A (position + normal * distance),
    // the normal negated, the distance kept.
    HK_FORCE_INLINE void setFlipped(const hkContactPoint& other)
    {
        hkVector4 p;
        p.setAddMul4(other.m_position, other.m_separatingNormal, other.getDistance());
        hkVector4 n;
        n.setNeg4(other.m_separatingNormal);
        m_position = p;
        m_separatingNormal.setXYZ_W(n, other.getDistance());
    }

    hkVector4 m_position;
    hkVector4 m_separatingNormal;
};

static_assert(sizeof(hkContactPoint) == 32, "position and normal");

/*
 * Tests whether a matrix is still a rotation, and rebuilds one that has drifted.
 */
#include "physics/base/math/hkRotation.h"

hkBool hkRotation::isOrthonormal(hkReal epsilon) const
{
    for (int i = 0; i < 3; ++i)
    {
        if (hkMath::fabs(cols[i].lengthSquared3() - 1.0f) > epsilon) return false;
    }
    hkVector4 c;
    // Mirrored columns pass the length test but fail here, as their cross product is -c2.
    c.setCross(cols[0], cols[1]);
    c.sub4(cols[2]);
    hkVector4 eps;
    eps.setAll(epsilon);
    return hkQuad::allSet(_mm_cmple_ps(hkQuad::abs(c.quad), eps.quad), 7);
}

void hkRotation::renormalize()
{
    hkQuaternion q;
    q.setFromRotationNormalized(*this);
    setFromQuaternion(q);
}

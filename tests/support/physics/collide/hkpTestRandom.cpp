/*
 * Steps one 64-bit xorshift state and shapes its output into vectors, directions, rotations and
 * transforms, so the order of calls decides the values.
 */
#include "tests/support/physics/collide/hkpTestRandom.h"

hkUint32 hkpTestRandom::nextUint32()
{
    // xorshift64*
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return hkUint32((m_state * 0x2545F4914F6CDD1Dull) >> 32);
}

hkVector4 hkpTestRandom::vector(hkReal lo, hkReal hi)
{
    // Drawn in separate statements because the evaluation order of constructor arguments is
    // unspecified.
    hkReal x = range(lo, hi);
    hkReal y = range(lo, hi);
    hkReal z = range(lo, hi);
    return hkVector4(x, y, z, 0.0f);
}

hkVector4 hkpTestRandom::unitVector()
{
    for (;;)
    {
        hkVector4 v = vector(-1.0f, 1.0f);
        const hkReal l2 = v.lengthSquared3();
        // Rejecting points outside the ball keeps directions uniform; the lower bound avoids
        // normalizing a near-zero vector.
        if (l2 > 0.01f && l2 <= 1.0f)
        {
            v.normalize3();
            return v;
        }
    }
}

hkQuaternion hkpTestRandom::rotation()
{
    hkVector4 axis = unitVector();
    hkReal angle = range(-3.14159265f, 3.14159265f);
    return hkQuaternion(axis, angle);
}

hkTransform hkpTestRandom::transform(hkReal extent)
{
    hkQuaternion q = rotation();
    hkVector4 t = vector(-extent, extent);
    return hkTransform(q, t);
}

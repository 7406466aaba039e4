/*
 * Rates how fast motions move and tells whether a whole list of entities is slow enough to rest,
 * where one entity over its limit settles the answer.
 */
#include "physics/dynamics/solver/hkpDeactivationTest.h"

#include "physics/dynamics/motion/hkpMotion.h"

hkReal hkpDeactivationTest::getMotionEnergy(const hkpMotion& motion, hkReal radius)
{
    return motion.getLinearVelocity().lengthSquared3() +
           radius * radius * motion.getAngularVelocity().lengthSquared3();
}

bool hkpDeactivationTest::allEntitiesBelowDeactivationThreshold(hkpEntity* const* entities, int count,
                                                                int motionOffset)
{
    for (int i = count - 1; i >= 0; --i)
    {
        const hkpMotion& motion =
            *reinterpret_cast<const hkpMotion*>(reinterpret_cast<const char*>(entities[i]) + motionOffset);
        hkReal r = motion.m_motionState.objectRadius;
        if (r > 1.0f) r = 1.0f;
        // A radius of 2 counts as 1, so |w|^2 = 0.04 and |v|^2 = 0.16 give 0.2 * 0.25 - 0.01 =
        // 0.04.
        const hkReal value = (r * r * motion.getAngularVelocity().lengthSquared3() +
                              motion.getLinearVelocity().lengthSquared3()) *
                                 0.25f -
                             0.01f;
        // Compares the low 7 bits of both counters: 5 against 3 picks class 0, a tie picks class
        // 1.
        const int busier = (motion.m_deactivationNumInactiveFrames[0] & 0x7f) >
                                   (motion.m_deactivationNumInactiveFrames[1] & 0x7f)
                               ? 0
                               : 1;
        if (value > motion.m_deactivationRefPosition[busier](3)) return false;
    }
    return true;
}

/*
 * Derives the solver parameters that depend on others: the tau and damping ratios, and the score
 * weights, blend factors and distances of the deactivation classes. The class setup reads
 * m_invNumSteps, so it has to run again after the step count changes.
 */
#include "physics/constraint/solver/hkpSolverInfo.h"

#include <cstring>

// Both arguments must be nonzero, since each also serves as a divisor.
void hkpSolverInfo::setTauAndDamping(hkReal tau, hkReal damping)
{
    m_tau = tau;
    m_halfTau = 0.5f * tau;
    m_damping = damping;
    m_dampingDivTau = damping / tau;
    m_dampingDivHalfTau = damping / m_halfTau;
    m_tauDivDamping = tau / damping;
    m_halfTauDivDamping = m_halfTau / damping;
    m_tauDivDampingVec.setAll(m_tauDivDamping);
    m_dampingDivTauVec.setAll(m_dampingDivTau);
}

namespace
{
// The upper 16 bits of a float (sign, exponent, top seven mantissa bits), and back.
hkUint16 toHalf(hkReal f)
{
    hkInt32 bits;
    memcpy(&bits, &f, 4);
    return hkUint16(bits >> 16);
}

hkReal fromHalf(hkUint16 h)
{
    hkUint32 bits = hkUint32(h) << 16;
    hkReal f;
    memcpy(&f, &bits, 4);
    return f;
}

hkUint16 squareHalf(hkUint16 h)
{
    const hkReal f = fromHalf(h);
    // The square is cut to 16 bits again, so it lies at or just below the full product.
    return toHalf(f * f);
}
} // namespace

void hkpSolverInfo::setupDeactivationClasses(hkReal gravityLength, hkReal d)
{
    static const hkReal a[NUM_DEACTIVATION_CLASSES] = {1.1920929e-07f, 1.1920929e-07f, 0.01f,
                                                       0.017f,         0.02f,          0.025f};
    static const hkReal b[NUM_DEACTIVATION_CLASSES] = {0.0f, 0.0f, 0.08f, 0.2f, 0.3f, 0.4f};
    const hkReal g = gravityLength == 0.0f ? 9.81f : gravityLength;
    const hkReal tenthG = 0.1f * g;
    for (int i = 0; i < NUM_DEACTIVATION_CLASSES; ++i)
    {
        DeactivationInfo& r = m_deactivationClasses[i];
        const hkReal aG = a[i] * g;
        const hkReal bG = b[i] * g;
        // Gravity cancels out here: class 2 gives 0.08 / 0.01 = 8, and with m_invNumSteps at 0.25
        // its blend is 1 - 0.004 * 8 = 0.968.
        const hkReal ratio = bG / aG;
        r.m_slowBlend = 1.0f - (m_invNumSteps * 0.016f) * ratio;
        r.m_velocityThresholdInv = 1.0f / aG;
        r.m_secondThresholdInv = 1.0f / (aG * tenthG);
        r.m_slowFactor = b[i] > 0.0f ? (m_invNumSteps * 0.016f) / b[i] : 2.1267625e37f;
        const hkReal d1 = d, d2 = 4.0f * d;
        r.m_distanceSq[0] = d1 * d1;
        r.m_distanceSq[1] = d2 * d2;
        r.m_halfDistanceSq[0] = squareHalf(toHalf(2.0f * d));
        r.m_halfDistanceSq[1] = squareHalf(toHalf(8.0f * d));
    }
}

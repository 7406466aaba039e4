/*
 * Picks the poses at which a rotating body is sampled over a step, using more samples as the
 * rotation angle grows. Each sample's growth factor is about 1 / cos of the largest angle it must
 * cover.
 */
#include "physics/collide/util/hkpSweptAabbInfo.h"

namespace
{
constexpr hkReal kEighthPi = 0.3926991f;  // pi/8
constexpr hkReal kQuarterPi = 0.7853982f; // pi/4
constexpr hkReal kThirdPi = 1.0471976f;   // cap of the half angle between clamped samples
constexpr hkReal kRegularSpacingFactor = 1.0824f;

void sampleAt(const hkSweptTransform& swept, hkReal t, hkReal factor, hkTransform& out)
{
    hkQuaternion q;
    swept.calcInterpolatedRotation(t, q);
    hkVector4 centre;
    swept.calcInterpolatedCenter(t, centre);
    swept.calcTransform(q, centre, out);
    out.translation(3) = factor;
}
} // namespace

void setupSweptAabbInfo(const hkMotionState& motionState, hkpSweptAabbInfo& info)
{
    const hkSweptTransform& swept = motionState.getSweptTransform();
    info.m_motionState = &motionState;
    info.m_inverseCurrentTransform.setInverse(motionState.getTransform());

    // A zero start rotation stays zero when normalised; its matrix is then the identity.
    hkQuaternion q0 = swept.rotation0;
    q0.normalize();
    swept.calcTransform(q0, swept.centerOfMass0, info.m_startTransform);
    info.m_startTransform.translation(3) = 0.0f;

    info.m_numSamples = 0;
    if (swept.getInvDeltaTime() == 0.0f) return;

    const hkReal a = motionState.deltaAngle(3);
    if (a <= kEighthPi)
    {
        info.m_samples[0] = info.m_startTransform;
        // The start pose must cover the whole angle a, and 1 - a^2/2 approximates cos(a); at pi/8
        // the factor is about 1.083.
        info.m_samples[0].translation(3) = 1.0f / (1.0f - a * a * 0.5f);
        info.m_numSamples = 1;
        return;
    }
    if (a <= kQuarterPi)
    {
        // From mid-step only a/2 lies on either side, hence a^2/8.
        sampleAt(swept, 0.5f, 1.0f / (1.0f - a * a * 0.125f), info.m_samples[0]);
        info.m_numSamples = 1;
        return;
    }

    // For a = 1.5, n is about 4.82, so k = 1 and 3 give two samples, at about 0.21 and 0.62 of the
    // step.
    const hkReal n = (a + kEighthPi) / kEighthPi;
    int count = 0;
    for (int k = 1; hkReal(k) < n; k += 2) ++count;
    if (count <= hkpSweptAabbInfo::MAX_SAMPLES)
    {
        for (int i = 0; i < count; ++i)
            sampleAt(swept, hkReal(2 * i + 1) / n, kRegularSpacingFactor, info.m_samples[i]);
        info.m_numSamples = count;
        return;
    }

    // Too fast for the record: fewer samples, each covering a wider arc.
    const int m = hkpSweptAabbInfo::MAX_SAMPLES;
    // For a = 8 the half angle is 0.5 and the factor about 1.14. The cap stops the cosine from
    // approaching 0 and limits the factor to about 2.
    hkReal halfAngle = a / hkReal(2 * m);
    if (halfAngle > kThirdPi) halfAngle = kThirdPi;
    const hkReal factor = 1.0f / hkMath::cos(halfAngle);
    for (int i = 0; i < m; ++i) sampleAt(swept, hkReal(2 * i + 1) / hkReal(2 * m), factor, info.m_samples[i]);
    info.m_numSamples = m;
}

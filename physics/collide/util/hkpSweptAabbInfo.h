// Sample transforms of a body over one step, from which the world builds the body's swept bounds and the
// predictive agents their motion bounds. Each sample carries, in the w of its translation, the factor by
// which a radius measured at the sample must grow to cover the rotation between samples.
#pragma once

#include "physics/base/math/hkMotionState.h"

struct alignas(16) hkpSweptAabbInfo
{
    enum
    {
        // Enough for a rotation of 2 pi per step at the regular spacing of pi/4 between samples.
        MAX_SAMPLES = 8
    };

    const hkMotionState* m_motionState;
    hkTransform m_startTransform;          // the body at the sweep's start time
    hkTransform m_inverseCurrentTransform; // inverse of the motion state's transform
    int m_numSamples;
    hkTransform m_samples[MAX_SAMPLES];
};

// Fills info for the motion state's sweep:
// - no sample when the sweep has no length (inverse delta time 0);
// - rotation angle a <= pi/8: one sample, the start transform, factor 1 / (1 - a^2/2);
// - pi/8 < a <= pi/4: one sample at half the step, factor 1 / (1 - a^2/8);
// - a > pi/4: n = (a + pi/8) / (pi/8) and samples at the fractions k/n of the step for odd k < n,
//   factor 1.0824 (about 1 / cos(pi/8)). When that would exceed MAX_SAMPLES, MAX_SAMPLES samples are
//   spread evenly (at the fractions (2j + 1) / (2 MAX_SAMPLES)) and the factor is 1 / cos of half the
//   angle between two samples, that half angle capped at pi/3.
void setupSweptAabbInfo(const hkMotionState& motionState, hkpSweptAabbInfo& info);

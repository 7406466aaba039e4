// The discrete step of the GSK agents: one cached closest-point query, the refresh of the stored manifold
// points and the admission of the new point, all written to the process output in world space.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"

struct alignas(16) hkpGskAgentContext
{
    const hkpCdBody* m_bodyA;
    const hkpCdBody* m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkTransform m_aTb;
};

// separatingNormal receives the query's world normal and surface distance in every case.
void hkpGskProcessWithTim(const hkpGskAgentContext& context, hkpGskCache& cache, hkpGskManifold& manifold,
                          hkVector4& separatingNormal, hkpProcessCollisionOutput& output);

// Re-evaluates the stored points without a new query (the manifold refresh of a resting pair).
void hkpGskRefreshManifold(const hkpGskAgentContext& context, hkpGskManifold& manifold,
                           const hkVector4& worldNormal, hkpProcessCollisionOutput& output);

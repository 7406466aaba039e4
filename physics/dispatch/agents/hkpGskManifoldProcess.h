// The discrete step of the GSK agents: one cached closest-point query, the refresh of the stored manifold
// points and the admission of the new point, all written to the process output in world space.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"

struct hkpAgent3Header;

enum
{
    // Set in hkpGskCache::m_flags by hkpGskManifold::processWithTim when the triangle's welding turned the
    // normal of the step's point: the stored separating normal is not the contacts' normal, so the next step
    // must not refresh the manifold from it without a query.
    HK_GSK_CACHE_FLAG_WELDED = 0x10
};

struct alignas(16) hkpGskAgentContext
{
    const hkpCdBody* m_bodyA;
    const hkpCdBody* m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkTransform m_aTb;
    // The stream entry running the step (agent3 callers): with it, a new point is recorded as potential
    // in the output's potential-contact buffer, when the output carries one, instead of being added to
    // the contact manager; the buffer's owner settles it through the entry's commitPotential or
    // removePoint. Null: points are always added at once.
    hkpAgent3Header* m_header = nullptr;
    void* m_data = nullptr;
    // The step's pose will not happen (the pair reported a time of impact before it): the stored points
    // are refreshed and the query's point is written when it is one of them, but no point is made. A
    // point made in this pose would keep its depth as the depth it may stay at; the impact's collision
    // makes the pair's points where the bodies meet.
    bool m_noNewPoints = false;
    // The pair has not moved since its last step (a body at rest on a mesh's triangle): a query that finds
    // one of the stored points leaves the face's corners as they are.
    bool m_settled = false;
    // The pair's cylinders, as the cylinder entry's flags keep them (hkpCylinderAgent3): 1 and 2 when A or
    // B is a cylinder, 4 and 8 when that cylinder stands in by its side's capsule. A cylinder's contacts
    // are measured on its round solid (hkpGskCylinderContact), and both kinds complete their face contacts
    // (hkpGskFaceContact). setCylinders reads them from the shapes.
    hkUint8 m_cylinderFlags = 0;

    HK_FORCE_INLINE bool hasCylinder() const
    {
        return ((m_cylinderFlags & 3) & ~(m_cylinderFlags >> 2)) != 0;
    }
    HK_FORCE_INLINE bool hasCylinderOrSide() const { return (m_cylinderFlags & 3) != 0; }
    void setCylinders();
};

// The answer of B's welding (hkpConvexShape::WELD_RESULT_*) for a point on the cache's feature of B at
// position (world); a modified normal and distance are written to normalInOut. Shapes other than
// triangles accept the point unmodified.
int hkpGskWeldNormal(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpGskCache& cache,
                     const hkVector4& position, hkVector4& normalInOut);
// The same with the bodies placed by the given transforms (the poses at a time of impact).
int hkpGskWeldNormal(const hkpCdBody& bodyA, const hkTransform& transformA, const hkpCdBody& bodyB,
                     const hkTransform& transformB, const hkpGskCache& cache, const hkVector4& position,
                     hkVector4& normalInOut);

// Re-evaluates the stored points without a new query (the manifold refresh of a resting pair).
void hkpGskRefreshManifold(const hkpGskAgentContext& context, hkpGskManifold& manifold,
                           const hkVector4& worldNormal, hkpProcessCollisionOutput& output);

/*
 * Collides a set of spheres with a triangle by finding, for each sphere, the closest point of the
 * triangle to its centre. MultiSphereFrame brings both shapes to world space for one query, and
 * contactOf turns one sphere into a contact. The penetration and closest-point helpers serve both
 * the member and the static queries, which differ only in where the triangle cache comes from.
 * processCollision fills one contact per sphere and leaves adding and removing points to the slot
 * helper, which works on the ids the agent keeps between steps.
 */
#include "physics/dispatch/agents/hkpMultiSphereTriangleAgent.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpSphereRepShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpCapsuleAgents.h"

namespace
{
// The spheres of A in world space (at most MAX_SPHERES) and B's world triangle.
struct MultiSphereFrame
{
    hkVector4 m_spheres[hkpMultiSphereTriangleAgent::MAX_SPHERES]; // centre, radius in w
    int m_numSpheres;
    hkVector4 m_triangle[3];
    hkReal m_triangleRadius;

    MultiSphereFrame(const hkpCdBody& bodyA, const hkpCdBody& bodyB)
    {
        const hkpSphereRepShape* shape = static_cast<const hkpSphereRepShape*>(bodyA.getShape());
        const int total = shape->getNumCollisionSpheres();
        // The shape writes out all its spheres, so the buffer is sized for the full count and the
        // cut to MAX_SPHERES comes only afterwards.
        hkInplaceArray<hkVector4, 16> all;
        all.setSize(total);
        shape->getCollisionSpheres(all.begin());
        m_numSpheres = total < hkpMultiSphereTriangleAgent::MAX_SPHERES
                           ? total
                           : int(hkpMultiSphereTriangleAgent::MAX_SPHERES);
        for (int i = 0; i < m_numSpheres; ++i)
        {
            hkVector4 centre;
            centre.setTransformedPos(bodyA.getTransform(), all[i]);
            // The radius is put back by hand, as w is not part of the transformed position.
            m_spheres[i].setXYZ_W(centre, all[i](3));
        }
        const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(bodyB.getShape());
        for (int i = 0; i < 3; ++i)
            m_triangle[i].setTransformedPos(bodyB.getTransform(), triangle->getVertex(i));
        m_triangleRadius = triangle->getRadius();
    }

    // Sphere i's contact with the triangle; answers the distance from the triangle to the centre.
    hkReal contactOf(int i, const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache,
                     hkContactPoint& out) const
    {
        hkpCollideTriangleUtil::ClosestPointTriangleResult r;
        hkpCollideTriangleUtil::closestPointTriangle(m_spheres[i], m_triangle, cache, r);
        hkVector4 position;
        // Steps from the centre back towards the triangle, stopping at the triangle's own radius.
        // With a centre 0.5 away, a triangle radius of 0.1 and a sphere radius of 0.3, the point
        // moves back 0.4 and the contact distance is 0.5 - 0.4 = 0.1.
        position.setAddMul4(m_spheres[i], r.m_hitDirection, m_triangleRadius - r.m_distance);
        // The sum above also ran over w, where the sphere keeps its radius.
        position.zeroW();
        out.set(position, r.m_hitDirection, r.m_distance - (m_spheres[i](3) + m_triangleRadius));
        // Both radii are still included in this value, so callers compare it with their sum rather
        // than with zero.
        return r.m_distance;
    }
};

void setupCache(const hkpCdBody& triangleBody, hkpCollideTriangleUtil::ClosestPointTriangleCache& cache)
{
    // Built from the vertices in the triangle's own space although the queries pass the world
    // triangle, so one cache serves every pose of the body. It has to be rebuilt if the vertices
    // themselves change.
    hkpCollideTriangleUtil::setupClosestPointTriangleCache(
        static_cast<const hkpTriangleShape*>(triangleBody.getShape())->getVertices(), cache);
}

void penetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache,
                  hkpCdBodyPairCollector& collector)
{
    const MultiSphereFrame frame(bodyA, bodyB);
    for (int i = 0; i < frame.m_numSpheres; ++i)
    {
        hkContactPoint c;
        // Strictly less, so a sphere that just touches does not count. One overlapping sphere
        // settles the pair, which is therefore reported at most once.
        if (frame.contactOf(i, cache, c) < frame.m_spheres[i](3) + frame.m_triangleRadius)
        {
            collector.addCdBodyPair(bodyA, bodyB);
            return;
        }
    }
}

void closestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                   const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache,
                   const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    const MultiSphereFrame frame(bodyA, bodyB);
    for (int i = 0; i < frame.m_numSpheres; ++i)
    {
        hkpCdPoint point(bodyA, bodyB);
        const hkReal len = frame.contactOf(i, cache, point.m_contact);
        // The tolerance widens the reach, so separated spheres are reported too, with a positive
        // distance; each sphere within reach adds its own point.
        if (len < frame.m_spheres[i](3) + frame.m_triangleRadius + input.m_tolerance)
            collector.addCdPoint(point);
    }
}
} // namespace

hkpMultiSphereTriangleAgent::hkpMultiSphereTriangleAgent(const hkpCdBody&, const hkpCdBody& bodyB,
                                                         const hkpCollisionInput&, hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    // Done once for the agent's life: later calls must pass the same triangle shape as body B.
    setupCache(bodyB, m_closestPointTriangleCache);
    // Marks each slot as empty, including those beyond the shape's sphere count, which are never
    // filled.
    for (hkpContactPointId& id : m_contactPointIds) id = HK_INVALID_CONTACT_POINT;
}

hkpCollisionAgent* hkpMultiSphereTriangleAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                            const hkpCollisionInput& input,
                                                            hkpContactMgr* mgr)
{
    return new hkpMultiSphereTriangleAgent(bodyA, bodyB, input, mgr);
}

void hkpMultiSphereTriangleAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpProcessCollisionInput& input,
                                                   hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtMultiSphereTri");
    const MultiSphereFrame frame(bodyA, bodyB);
    hkContactPoint contacts[MAX_SPHERES];
    for (int i = frame.m_numSpheres - 1; i >= 0; --i)
    {
        // Contact i belongs to sphere i whatever the loop's direction. With radii 0.3 and 0.1 and
        // a tolerance of 0.1 the reach is 0.5, so a centre 0.6 away has its distance of 0.2
        // replaced by 0.1.
        const hkReal len = frame.contactOf(i, m_closestPointTriangleCache, contacts[i]);
        // A sphere out of reach gets a distance the slot bookkeeping removes.
        if (frame.m_spheres[i](3) + frame.m_triangleRadius + input.m_tolerance <= len)
            contacts[i].setDistance(input.m_tolerance);
    }
    // Contacts and ids share the sphere's index, which is how a sphere finds its earlier contact
    // point again; reordering the contacts would hand points to the wrong spheres.
    hkpProcessPointSlots(m_contactMgr, m_contactPointIds, contacts, frame.m_numSpheres, bodyA, bodyB, input,
                         output);
}

void hkpMultiSphereTriangleAgent::cleanup(hkpConstraintOwner& owner)
{
    // Covers the whole table rather than the current sphere count, which is not stored in the
    // agent.
    hkpRemovePointSlots(m_contactMgr, m_contactPointIds, MAX_SPHERES, owner);
    removeReference();
}

void hkpMultiSphereTriangleAgent::getPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtMultiSphereTriangle");
    // Uses the agent's own cache, sparing the setup that the static version repeats on each call.
    penetrations(bodyA, bodyB, m_closestPointTriangleCache, collector);
}

void hkpMultiSphereTriangleAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput& input,
                                                   hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtMultiSphereTriangle");
    closestPoints(bodyA, bodyB, m_closestPointTriangleCache, input, collector);
}

void hkpMultiSphereTriangleAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                        const hkpCollisionInput&,
                                                        hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("TtMultiSphereTriangle");
    // No agent exists here to hold a cache, so a local one is set up from B and lives for this
    // query only.
    hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
    setupCache(bodyB, cache);
    penetrations(bodyA, bodyB, cache, collector);
}

void hkpMultiSphereTriangleAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                         const hkpCollisionInput& input,
                                                         hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("TtMultiSphereTriangle");
    hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
    setupCache(bodyB, cache);
    closestPoints(bodyA, bodyB, cache, input, collector);
}

void hkpMultiSphereTriangleAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpMultiSphereTriangleAgent>(dispatcher, HK_SHAPE_MULTI_SPHERE, HK_SHAPE_TRIANGLE,
                                                      false, false);
}

/*
 * Collides a sphere as body A with a sphere, capsule, box or triangle as body B, producing at most
 * one contact per pair. One geometry function per pairing fills a SphereContact with the contact
 * itself and the limits by which it is judged. Closest-point queries then test it against the
 * tolerance, penetration queries test it for real overlap, and processCollision passes it to
 * hkpProcessSinglePoint. What an agent carries from step to step is the id of its registered
 * contact point, plus a precomputed cache for triangles. Cleanup gives that id back to the contact
 * manager and then releases the agent, so it has to be the last call.
 */
#include "physics/dispatch/agents/hkpSphereAgents.h"

#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpAgentRegistration.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"

// Moves a single contact point through its life: added on the first kept step, reported under the
// same id while it stays kept, removed on the first step it is not. The id is the caller's stored
// state and is updated in place, so the same variable must be passed on every step.
void hkpProcessSinglePoint(hkpContactMgr* mgr, hkpContactPointId& id, bool keep,
                           const hkContactPoint& contact, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                           const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output)
{
    if (!keep)
    {
        if (id != HK_INVALID_CONTACT_POINT)
        {
            mgr->removeContactPoint(id, *output.m_constraintOwner);
            // Forgetting the id stops a later step or cleanup from removing the same point twice,
            // and makes the next kept step register a new one.
            id = HK_INVALID_CONTACT_POINT;
        }
        return;
    }
    // With a full output nothing is written and the id is left alone: a registered point stays
    // registered though unreported this step, and an unregistered one is tried again next step.
    if (!output.hasRoom()) return;
    hkpProcessCdPoint& point = output.getNextContactPoint();
    // The contact has to be in the slot before addContactPoint runs, since the manager is handed
    // the slot's own copy.
    point.m_contact = contact;
    if (id == HK_INVALID_CONTACT_POINT)
        id = mgr->addContactPoint(bodyA, bodyB, input, output, nullptr, point.m_contact);
    // The manager may refuse the point by returning the invalid id. The output is then not
    // advanced, so the filled slot does not count as a result, and the add is attempted again next
    // step.
    if (id != HK_INVALID_CONTACT_POINT)
    {
        point.m_contactPointId = id;
        output.advance();
    }
}

namespace
{
// The pair geometry of each class: the contact (position on B, normal towards A, distance in w) and the
// squared measure that decides reach and penetration.
struct SphereContact
{
    hkContactPoint m_contact;
    hkReal m_measure;    // compared against the limits below
    hkReal m_touchLimit; // penetration when m_measure < m_touchLimit
    hkReal m_keepSlack;  // kept when m_measure < m_touchLimit widened by the tolerance (see within())
    bool m_squared;      // measure and limits are squared lengths
    bool m_alwaysKept;   // a sphere centre inside a box

    // The comparison is strict, so surfaces that just touch do not penetrate: radii 1 and 2 give a
    // squared limit of 9, and a squared distance of exactly 9 returns false.
    bool penetrates() const { return m_alwaysKept || m_measure < m_touchLimit; }
    // The tolerance is a length, so it is added to the unsquared slack before squaring. With radii
    // 1 and 2 and tolerance 0.5 the reach is 3.5 and its square 12.25: a squared distance of 10 is
    // kept although it does not penetrate (10 is not below 9).
    bool within(hkReal tolerance) const
    {
        if (m_alwaysKept) return true;
        if (!m_squared) return m_measure < m_keepSlack + tolerance;
        const hkReal reach = m_keepSlack + tolerance;
        return m_measure < reach * reach;
    }
};

// The cast is unchecked: the body's shape must be a convex one, which holds for the spheres and
// boxes it is called with here.
HK_FORCE_INLINE hkReal radiusOf(const hkpCdBody& body)
{
    return static_cast<const hkpConvexShape*>(body.getShape())->getRadius();
}

// Works from the two centres alone; rotation plays no part. With unit spheres at (3,0,0) for A and
// the origin for B, the squared length is 9, the normal (1,0,0), the distance 3 - 1 - 1 = 1 and
// the position (1,0,0) on B's surface.
void sphereSphere(const hkpCdBody& bodyA, const hkpCdBody& bodyB, SphereContact& out)
{
    const hkReal rA = radiusOf(bodyA), rB = radiusOf(bodyB);
    const hkVector4& cA = bodyA.getTransform().getTranslation();
    const hkVector4& cB = bodyB.getTransform().getTranslation();
    hkVector4 v;
    v.setSub4(cA, cB);
    const hkReal len2 = v.lengthSquared3();
    hkVector4 n;
    hkReal d;
    if (len2 > 0.0f)
    {
        const hkReal len = hkMath::sqrt(len2);
        n.setMul4(1.0f / len, v);
        d = len - rA - rB;
    }
    else
    {
        // Coincident centres give no direction and would divide by zero, so a fixed x axis serves
        // as the normal, with the full sum of radii as depth.
        n.set(1.0f, 0.0f, 0.0f, 0.0f);
        d = -(rA + rB);
    }
    hkVector4 position;
    position.setAddMul4(cB, n, rB);
    out.m_contact.set(position, n, d);
    // Reach is judged on the squared length, which stays valid in the coincident case too, where
    // it is 0.
    out.m_measure = len2;
    out.m_touchLimit = (rA + rB) * (rA + rB);
    out.m_keepSlack = rA + rB;
    out.m_squared = true;
    out.m_alwaysKept = false;
}

// A unit vector perpendicular to the axis (zero for a zero axis).
void perpendicularTo(const hkVector4& a, hkVector4& n)
{
    // After the next tests i is the larger of x and y by magnitude, and j is the other one or z,
    // so the pair holds the two largest components and the smallest is dropped. For a non-zero
    // axis the result therefore cannot vanish.
    int i = 1, j = 0;
    if (hkMath::fabs(a(0)) > hkMath::fabs(a(1)))
    {
        i = 0;
        j = 1;
    }
    const hkReal m = hkMath::min2(hkMath::fabs(a(0)), hkMath::fabs(a(1)));
    if (m <= hkMath::fabs(a(2))) j = 2;
    n.setZero4();
    // Swapping two components and negating one makes the dot product a(i)*a(j) - a(j)*a(i) = 0.
    // For a = (3,0,1), i = 0 and j = 2, giving (1,0,-3) before normalising.
    n(i) = a(j);
    n(j) = -a(i);
    const hkReal len2 = n.lengthSquared3();
    if (len2 > 0.0f) n.mul4(1.0f / hkMath::sqrt(len2));
}

// Reduces the capsule to the point q of its world-space core segment nearest the sphere centre,
// then treats the pair as two spheres with radii rA and rB.
void sphereCapsule(const hkpCdBody& bodyA, const hkpCdBody& bodyB, SphereContact& out)
{
    const hkpCapsuleShape* capsule = static_cast<const hkpCapsuleShape*>(bodyB.getShape());
    const hkReal rA = radiusOf(bodyA), rB = capsule->getRadius();
    const hkVector4& cA = bodyA.getTransform().getTranslation();
    hkVector4 segment[2];
    segment[0].setTransformedPos(bodyB.getTransform(), capsule->getVertex(0));
    segment[1].setTransformedPos(bodyB.getTransform(), capsule->getVertex(1));
    hkVector4 q;
    hkpCollideCapsuleUtil::closestPointSphereSegment(cA, segment[0], segment[1], q);
    hkVector4 v;
    v.setSub4(cA, q);
    const hkReal len2 = v.lengthSquared3();
    hkVector4 n;
    hkReal len = 0.0f;
    if (len2 > 0.0f)
    {
        len = hkMath::sqrt(len2);
        n.setMul4(1.0f / len, v);
    }
    else
    {
        // The centre lies on the core segment, so there is no direction from q. Any direction
        // across the axis leads out through the side of the capsule, and len stays 0, which makes
        // the depth rA + rB.
        hkVector4 axis;
        axis.setSub4(segment[1], segment[0]);
        perpendicularTo(axis, n);
    }
    hkVector4 position;
    // Since cA = q + n * len, this equals q + n * rB, the point on the capsule's surface. With len
    // = 5 and rB = 1 it steps back 4 from the sphere centre.
    position.setAddMul4(cA, n, rB - len);
    out.m_contact.set(position, n, len - (rA + rB));
    out.m_measure = len2;
    out.m_touchLimit = (rA + rB) * (rA + rB);
    out.m_keepSlack = rA + rB;
    out.m_squared = true;
    out.m_alwaysKept = false;
}

// Finds the triangle point nearest the sphere centre and returns which kind of feature was hit,
// for callers that tell faces from edges. The cache must have been set up from this same
// triangle's vertices; the vertices themselves are moved to world space on each call.
hkpCollideTriangleUtil::ClosestPointTriangleStatus
sphereTriangle(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
               const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache, SphereContact& out)
{
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(bodyB.getShape());
    const hkReal rA = radiusOf(bodyA), rB = triangle->getRadius();
    const hkVector4& cA = bodyA.getTransform().getTranslation();
    hkVector4 world[3];
    for (int i = 0; i < 3; ++i) world[i].setTransformedPos(bodyB.getTransform(), triangle->getVertex(i));
    hkpCollideTriangleUtil::ClosestPointTriangleResult result;
    const hkpCollideTriangleUtil::ClosestPointTriangleStatus status =
        hkpCollideTriangleUtil::closestPointTriangle(cA, world, cache, result);
    const hkReal len = result.m_distance;
    hkVector4 position;
    // Stepping back len along the hit direction reaches the triangle, and rB forward again reaches
    // its rounded surface.
    position.setAddMul4(cA, result.m_hitDirection, rB - len);
    out.m_contact.set(position, result.m_hitDirection, len - (rA + rB));
    // The triangle utility supplies a plain distance, so measure and limits are lengths here and
    // m_squared is false; mixing the two forms would make both tests wrong.
    out.m_measure = len;
    out.m_touchLimit = rA + rB;
    out.m_keepSlack = rA + rB;
    out.m_squared = false;
    out.m_alwaysKept = false;
    return status;
}

// Works in the box's frame and folds the sphere centre into the positive octant, so one corner
// region stands for all eight. The clamped point k is the nearest box point there, and g = k - |c|
// is zero exactly when the centre is inside or on the box.
void sphereBox(const hkpCdBody& bodyA, const hkpCdBody& bodyB, SphereContact& out)
{
    const hkpBoxShape* box = static_cast<const hkpBoxShape*>(bodyB.getShape());
    const hkReal rA = radiusOf(bodyA), rBox = box->getRadius();
    const hkTransform& tB = bodyB.getTransform();
    const hkVector4& centreA = bodyA.getTransform().getTranslation();
    hkVector4 c;
    c.setTransformedInversePos(tB, centreA);
    hkVector4 absC;
    absC.setAbs4(c);
    hkVector4 k;
    k.setMin4(absC, box->getHalfExtents());
    hkVector4 g;
    g.setSub4(k, absC); // every component <= 0
    g.zeroW();
    const hkReal len2 = g.lengthSquared3();
    const hkReal reach = rBox + rA;
    hkVector4 n;
    hkReal d;
    if (len2 > 0.0f)
    {
        const hkReal len = hkMath::sqrt(len2);
        hkVector4 local;
        // Undoes the folding: g points from the centre to the box, so it is negated to point
        // towards A, and negated again where c was negative. For half extents 1 and c =
        // (-3,0.5,0), g is (-2,0,0), len is 2 and the local normal (-1,0,0).
        for (int i = 0; i < 3; ++i) local(i) = c(i) < 0.0f ? g(i) / len : -g(i) / len;
        local(3) = 0.0f;
        n.setRotatedDir(tB.getRotation(), local);
        d = len - reach;
        out.m_alwaysKept = false;
    }
    else
    {
        // Inside, the components of p are at most zero and the largest belongs to the nearest
        // face. With half extents (2,1,1) and c = (0.5,0,0.8), p is (-1.5,-1,-0.2), so z is chosen
        // and d = -0.2 - reach.
        hkVector4 p;
        p.setSub4(absC, box->getHalfExtents());
        int axis = 0;
        // Using >= makes ties go to the later axis, so a centre in the middle of a cube is pushed
        // out along z.
        if (p(1) >= p(axis)) axis = 1;
        if (p(2) >= p(axis)) axis = 2;
        n = tB.getRotation().getColumn(axis);
        // The folded centre lost its sign; the face on the side where the centre really lies is
        // the one to leave through.
        if (c(axis) < 0.0f) n.setNeg4(n);
        n.zeroW();
        d = p(axis) - reach;
        // The measure is 0 in this branch, and with both radii zero the strict test 0 < 0 would
        // miss an overlap that the flag still reports.
        out.m_alwaysKept = true;
    }
    hkVector4 position;
    // rA + d equals the distance to the box less its radius, so the step ends on the box's rounded
    // surface, inside as well as outside.
    position.setAddMul4(centreA, n, -(rA + d));
    out.m_contact.set(position, n, d);
    // Outside: kept while d <= tol, i.e. len <= reach + tol; penetration while len^2 < reach^2.
    out.m_measure = len2;
    out.m_touchLimit = reach * reach;
    out.m_keepSlack = reach;
    out.m_squared = true;
}

// Shared closest-point query: the geometry callable fills the contact, and a pair beyond the
// tolerance adds nothing to the collector. The contact may be separated or overlapping.
template<typename GEOMETRY>
void closestPointsOf(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpCollisionInput& input,
                     hkpCdPointCollector& collector, GEOMETRY geometry)
{
    SphereContact s;
    geometry(bodyA, bodyB, s);
    if (!s.within(input.m_tolerance)) return;
    hkpCdPoint point(bodyA, bodyB, s.m_contact);
    collector.addCdPoint(point);
}

// Shared overlap query: no tolerance is involved, and the collector receives the body pair, not
// the contact.
template<typename GEOMETRY>
void penetrationsOf(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkpCdBodyPairCollector& collector,
                    GEOMETRY geometry)
{
    SphereContact s;
    geometry(bodyA, bodyB, s);
    if (s.penetrates()) collector.addCdBodyPair(bodyA, bodyB);
}

// Shared simulation step. The geometry is computed afresh from the current transforms, so the id
// is the link between one step and the next; it is taken by reference so that adds and removals
// reach the agent's member.
template<typename GEOMETRY>
void processOf(hkpCollisionAgent& agent, hkpContactPointId& id, const hkpCdBody& bodyA,
               const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
               hkpProcessCollisionOutput& output, GEOMETRY geometry)
{
    SphereContact s;
    geometry(bodyA, bodyB, s);
    const bool keep = s.within(input.m_tolerance);
    hkpProcessSinglePoint(agent.m_contactMgr, id, keep, s.m_contact, bodyA, bodyB, input, output);
}

// Removes the registered point, if there is one, and then drops the reference. The order matters:
// releasing the reference may destroy the agent, and its contact manager is read before that.
void cleanupOf(hkpCollisionAgent* agent, hkpContactPointId id, hkpConstraintOwner& owner)
{
    if (id != HK_INVALID_CONTACT_POINT) agent->m_contactMgr->removeContactPoint(id, owner);
    agent->removeReference();
}

// The box agent keeps an outside point while d <= tolerance (inclusive), unlike the others.
void processBox(hkpCollisionAgent& agent, hkpContactPointId& id, const hkpCdBody& bodyA,
                const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                hkpProcessCollisionOutput& output)
{
    SphereContact s;
    sphereBox(bodyA, bodyB, s);
    // At exactly the tolerance this differs from within(): with reach 1, tolerance 0.5 and len
    // 1.5, d = 0.5 is kept, whereas 2.25 < 2.25 would drop it.
    const bool keep = s.m_alwaysKept || s.m_contact.getDistance() <= input.m_tolerance;
    hkpProcessSinglePoint(agent.m_contactMgr, id, keep, s.m_contact, bodyA, bodyB, input, output);
}
} // namespace

// Sphere-sphere

hkpCollisionAgent* hkpSphereSphereAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                     const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    // The new agent is handed to the caller, and the reference it starts with is the one that
    // cleanup releases.
    return new hkpSphereSphereAgent(bodyA, bodyB, input, mgr);
}
// Forwards to the static version because the sphere geometry needs nothing stored in the agent, so
// both give the same answer.
void hkpSphereSphereAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}
void hkpSphereSphereAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput& input,
                                                  hkpCdPointCollector& collector)
{
    closestPointsOf(bodyA, bodyB, input, collector, sphereSphere);
}
void hkpSphereSphereAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    penetrationsOf(bodyA, bodyB, collector, sphereSphere);
}
void hkpSphereSphereAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                            const hkpProcessCollisionInput& input,
                                            hkpProcessCollisionOutput& output)
{
    // The lambda captures by reference and passes the member id on, so contact changes made inside
    // the timed step persist in the agent.
    hkpTimedStep("TtSphereSphere",
                 [&] { processOf(*this, m_contactPointId, bodyA, bodyB, input, output, sphereSphere); });
}
void hkpSphereSphereAgent::cleanup(hkpConstraintOwner& owner)
{
    cleanupOf(this, m_contactPointId, owner);
}
// Both shape types are the same, so a single record covers the pairing and no mirrored one is
// registered.
void hkpSphereSphereAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    hkpFillAgentRecord<hkpSphereSphereAgent, hkpIterativeLinearCastAgent>(f, false);
    dispatcher->registerCollisionAgent(f, HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
}
// Builds the same record as registerAgent but enters it through the dispatcher's
// registerCollisionAgent2.
void hkpSphereSphereAgent::registerAgent2(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    hkpFillAgentRecord<hkpSphereSphereAgent, hkpIterativeLinearCastAgent>(f, false);
    dispatcher->registerCollisionAgent2(f, HK_SHAPE_SPHERE, HK_SHAPE_SPHERE);
}

// Sphere-capsule

hkpCollisionAgent* hkpSphereCapsuleAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                      const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpSphereCapsuleAgent(bodyA, bodyB, input, mgr);
}
void hkpSphereCapsuleAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}
void hkpSphereCapsuleAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput& input,
                                                   hkpCdPointCollector& collector)
{
    closestPointsOf(bodyA, bodyB, input, collector, sphereCapsule);
}
// Offers the capsule test without an agent or collector. Returns the number of contacts written, 0
// or 1; on 0 contactOut is left untouched, so callers must check the result before reading it.
int hkpSphereCapsuleAgent::getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance,
                                           hkContactPoint& contactOut)
{
    SphereContact s;
    sphereCapsule(bodyA, bodyB, s);
    if (!s.within(tolerance)) return 0;
    contactOut = s.m_contact;
    return 1;
}
void hkpSphereCapsuleAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    penetrationsOf(bodyA, bodyB, collector, sphereCapsule);
}
void hkpSphereCapsuleAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                             const hkpProcessCollisionInput& input,
                                             hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtSphereCapsule",
                 [&] { processOf(*this, m_contactPointId, bodyA, bodyB, input, output, sphereCapsule); });
}
void hkpSphereCapsuleAgent::cleanup(hkpConstraintOwner& owner)
{
    cleanupOf(this, m_contactPointId, owner);
}
void hkpSphereCapsuleAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpSphereCapsuleAgent>(dispatcher, HK_SHAPE_SPHERE, HK_SHAPE_CAPSULE, false, false);
}

// Sphere-box

hkpCollisionAgent* hkpSphereBoxAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpSphereBoxAgent(bodyA, bodyB, input, mgr);
}
void hkpSphereBoxAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    staticGetClosestPoints(bodyA, bodyB, input, collector);
}
void hkpSphereBoxAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    SphereContact s;
    sphereBox(bodyA, bodyB, s);
    // Spelled out instead of using closestPointsOf, so that the query keeps the same inclusive
    // limit as processBox and the two agree on a point exactly at the tolerance.
    if (!s.m_alwaysKept && s.m_contact.getDistance() > input.m_tolerance) return;
    hkpCdPoint point(bodyA, bodyB, s.m_contact);
    collector.addCdPoint(point);
}
void hkpSphereBoxAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput&, hkpCdBodyPairCollector& collector)
{
    // The shared test fits the box as well: outside it compares len^2 with reach^2, and a centre
    // inside counts through m_alwaysKept.
    penetrationsOf(bodyA, bodyB, collector, sphereBox);
}
void hkpSphereBoxAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpProcessCollisionInput& input,
                                         hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtSphereBox", [&] { processBox(*this, m_contactPointId, bodyA, bodyB, input, output); });
}
void hkpSphereBoxAgent::cleanup(hkpConstraintOwner& owner)
{
    cleanupOf(this, m_contactPointId, owner);
}
void hkpSphereBoxAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpSphereBoxAgent>(dispatcher, HK_SHAPE_SPHERE, HK_SHAPE_BOX, false, false);
}

// Sphere-triangle

hkpSphereTriangleAgent::hkpSphereTriangleAgent(const hkpCdBody&, const hkpCdBody& bodyB,
                                               const hkpCollisionInput&, hkpContactMgr* mgr)
    : hkpIterativeLinearCastAgent(mgr)
{
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(bodyB.getShape());
    // Done once here so that the per-step calls need not repeat it. The agent thus depends on body
    // B keeping the same triangle vertices for as long as the agent lives.
    hkpCollideTriangleUtil::setupClosestPointTriangleCache(triangle->getVertices(),
                                                           m_closestPointTriangleCache);
}
hkpCollisionAgent* hkpSphereTriangleAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                       const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    return new hkpSphereTriangleAgent(bodyA, bodyB, input, mgr);
}
void hkpSphereTriangleAgent::getClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpCollisionInput& input, hkpCdPointCollector& collector)
{
    // Uses the agent's own cache instead of forwarding to the static version, which would have to
    // build one. The lambda also drops the feature status, which the shared helper has no use for.
    closestPointsOf(bodyA, bodyB, input, collector,
                    [this](const hkpCdBody& a, const hkpCdBody& b, SphereContact& s)
                    { sphereTriangle(a, b, m_closestPointTriangleCache, s); });
}
void hkpSphereTriangleAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input,
                                                    hkpCdPointCollector& collector)
{
    // With no agent to hold a cache, one is built on the stack for this call; the lambda refers to
    // it only while closestPointsOf runs.
    hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
    hkpCollideTriangleUtil::setupClosestPointTriangleCache(
        static_cast<const hkpTriangleShape*>(bodyB.getShape())->getVertices(), cache);
    closestPointsOf(bodyA, bodyB, input, collector,
                    [&cache](const hkpCdBody& a, const hkpCdBody& b, SphereContact& s)
                    { sphereTriangle(a, b, cache, s); });
}
void hkpSphereTriangleAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                   const hkpCollisionInput&,
                                                   hkpCdBodyPairCollector& collector)
{
    hkpCollideTriangleUtil::ClosestPointTriangleCache cache;
    hkpCollideTriangleUtil::setupClosestPointTriangleCache(
        static_cast<const hkpTriangleShape*>(bodyB.getShape())->getVertices(), cache);
    penetrationsOf(bodyA, bodyB, collector,
                   [&cache](const hkpCdBody& a, const hkpCdBody& b, SphereContact& s)
                   { sphereTriangle(a, b, cache, s); });
}
void hkpSphereTriangleAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                              const hkpProcessCollisionInput& input,
                                              hkpProcessCollisionOutput& output)
{
    hkpTimedStep("TtSphereTri",
                 [&]
                 {
                     // The lambda binds the stored cache, turning the four-argument triangle
                     // geometry into the three-argument form that processOf calls.
                     processOf(*this, m_contactPointId, bodyA, bodyB, input, output,
                               [this](const hkpCdBody& a, const hkpCdBody& b, SphereContact& s)
                               { sphereTriangle(a, b, m_closestPointTriangleCache, s); });
                 });
}
void hkpSphereTriangleAgent::cleanup(hkpConstraintOwner& owner)
{
    cleanupOf(this, m_contactPointId, owner);
}
// Agentless triangle test with a cache supplied by the caller, who can reuse it over many calls
// for one triangle. When the result is CLOSEST_POINT_NONE, contactOut is not written.
hkpSphereTriangleAgent::ClosestPointResult
hkpSphereTriangleAgent::getClosestPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                        const hkpCollideTriangleUtil::ClosestPointTriangleCache& cache,
                                        hkReal tolerance, hkContactPoint& contactOut)
{
    SphereContact s;
    const hkpCollideTriangleUtil::ClosestPointTriangleStatus status = sphereTriangle(bodyA, bodyB, cache, s);
    if (!s.within(tolerance)) return CLOSEST_POINT_NONE;
    contactOut = s.m_contact;
    // Any status other than a face hit is reported as an edge, so callers cannot tell further
    // cases apart from this result.
    return status == hkpCollideTriangleUtil::HIT_TRIANGLE_FACE ? CLOSEST_POINT_FACE : CLOSEST_POINT_EDGE;
}
void hkpSphereTriangleAgent::fillRecord(hkpCollisionAgentFuncs& record)
{
    hkpFillAgentRecord<hkpSphereTriangleAgent, hkpIterativeLinearCastAgent>(record, false);
}
void hkpSphereTriangleAgent::fillRecordSymmetric(hkpCollisionAgentFuncs& record)
{
    // For the pair with the triangle first. The geometry here expects the sphere as body A, so the
    // agent is wrapped in the symmetric one.
    hkpFillAgentRecordSymmetric<hkpSymmetricAgentLinearCast<hkpSphereTriangleAgent>>(record, false);
}
void hkpSphereTriangleAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpRegisterAgentPair<hkpSphereTriangleAgent>(dispatcher, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false, true);
}
void hkpSphereTriangleAgent::registerAgent2(hkpCollisionDispatcher* dispatcher)
{
    // Differs from registerAgent only in the last argument.
    hkpRegisterAgentPair<hkpSphereTriangleAgent>(dispatcher, HK_SHAPE_SPHERE, HK_SHAPE_TRIANGLE, false,
                                                 false);
}

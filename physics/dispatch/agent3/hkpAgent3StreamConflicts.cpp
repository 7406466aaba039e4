#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/agent3/hkpConvexAgent3.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"

namespace
{
typedef hkpPotentialContactBuffer::PotentialContact PotentialContact;

// Reports of one place of the mesh may lie this share of the quality record's first distance farther
// apart than A's radius (and the extra radius).
const hkReal kSamePlaceMargin = 0.05f;

enum PointState : hkUint8
{
    KEPT = 0,
    DROPPED = 1,
    CONFLICTED = 2
};

HK_FORCE_INLINE hkpAgent3StreamEntry* streamEntryOf(const PotentialContact& pc)
{
    return reinterpret_cast<hkpAgent3StreamEntry*>(pc.m_header);
}

// The child body of a potential point (its parent's child shape for the entry's keys) in the order its
// agent reports (exchanged for flipped children).
class PointBodies
{
public:
    PointBodies(const hkpAgent3Stream::Context& context, const PotentialContact& pc)
    {
        const hkpAgent3Input& parent = *context.m_input;
        hkpAgent3StreamEntry* e = streamEntryOf(pc);
        m_child.m_shape = context.m_containerB->getChildShape(e->m_keyB, m_buffer);
        m_child.m_shapeKey = e->m_keyB;
        m_child.m_motion = parent.m_bodyB->m_motion;
        m_child.m_parent = parent.m_bodyB;
        m_flipped = e->isFlipped();
        m_bodyA = parent.m_bodyA;
    }
    PointBodies(const PointBodies&) = delete;
    PointBodies& operator=(const PointBodies&) = delete;

    const hkpCdBody& getChild() const { return m_child; }
    const hkpCdBody& first() const { return m_flipped ? m_child : *m_bodyA; }
    const hkpCdBody& second() const { return m_flipped ? *m_bodyA : m_child; }

private:
    hkpShapeContainer::ShapeBuffer m_buffer;
    hkpCdBody m_child;
    const hkpCdBody* m_bodyA;
    bool m_flipped;
};

HK_FORCE_INLINE bool isConvexType(const hkpCollisionDispatcher& dispatcher, const hkpShape* shape)
{
    return shape && dispatcher.hasAlternateType(shape->getType(), HK_SHAPE_CONVEX);
}

// The curved surface of a round body (a sphere, a capsule, a cylinder's side): its radius, 0 for other
// shapes; the points of a round body at one place of the mesh lie within it of each other. A cylinder's
// side holds for contacts whose normal stands square to its axis (within the cylinder agent's bound for
// leaving its side): its flat ends are not round.
struct RoundSurface
{
    explicit RoundSurface(const hkpCdBody& body)
    {
        const hkpShape* shape = body.getShape();
        switch (shape->getType())
        {
            case HK_SHAPE_SPHERE:
            case HK_SHAPE_CAPSULE:
                m_radius = static_cast<const hkpConvexShape*>(shape)->getRadius();
                break;
            case HK_SHAPE_CYLINDER:
            {
                const hkpCylinderShape* cylinder = static_cast<const hkpCylinderShape*>(shape);
                m_radius = cylinder->getCylinderRadius() + cylinder->getRadius();
                hkVector4 axis;
                axis.setSub4(cylinder->getVertices()[1], cylinder->getVertices()[0]);
                axis.zeroW();
                const hkReal length = axis.length3();
                if (!(length > 0.0f)) break;
                axis.mul4(1.0f / length);
                m_axis.setRotatedDir(body.getTransform().getRotation(), axis);
                m_hasAxis = true;
                break;
            }
            default:
                break;
        }
    }
    // Whether a contact of the given normal lies on the curved surface.
    bool holds(const hkVector4& normal) const
    {
        return !m_hasAxis || hkMath::fabs(m_axis.dot3(normal)) < hkpCylinderAgent3::SIDE_LEAVE_COSINE;
    }

    hkReal m_radius = 0.0f;
    hkVector4 m_axis;
    bool m_hasAxis = false;
};
} // namespace

int hkpAgent3Stream::checkConflict(const hkpProcessCdPoint& p, hkUint32 /*featureKeyP*/,
                                   const hkpProcessCdPoint& q, hkUint32 featureKeyQ, hkReal t, hkReal e,
                                   hkReal s)
{
    const hkVector4& nP = p.m_contact.getNormal();
    const hkVector4& nQ = q.m_contact.getNormal();
    const hkReal c = nQ.dot3(nP);
    hkVector4 d;
    d.setSub4(q.m_contact.getPosition(), p.m_contact.getPosition());
    const hkReal a = -d.dot3(nQ) + (c - 1.0f) * t;
    if (t + e < a) return 0;
    // Triangles that meet at an edge or a vertex report the contact there once each: those reports lie
    // within A's radius of each other. Points farther apart are contacts at two places of the mesh (the
    // corners of a box on a floor), which the pair keeps whatever their normals and depths.
    const hkReal samePlace = t + e + kSamePlaceMargin * s;
    if (d.lengthSquared3() > samePlace * samePlace) return 0;
    const bool qHasKey = featureKeyQ != hkpPotentialContactBuffer::NO_FEATURE_KEY;
    if (c > 0.9999f && !qHasKey) return 0;
    if (!qHasKey && c < 0.8f)
    {
        const hkReal b = a + (c - 1.0f) * t + d.dot3(nP);
        if (b < 0.1f && -2.0f * (t + e) > q.m_contact.getDistance() + p.m_contact.getDistance()) return 2;
    }
    const hkReal margin = qHasKey ? 0.05f * s : 0.0f;
    return q.m_contact.getDistance() - margin < p.m_contact.getDistance() ? 1 : 0;
}

void hkpAgent3Stream::resolveConflicts(const Context& context, hkpPotentialContactBuffer& buffer,
                                       hkpProcessCollisionOutput& output,
                                       const hkpProcessCdPoint* firstOfPass)
{
    hkMonitorStream::timerBegin("TtConflicts");
    const hkpAgent3Input& parent = *context.m_input;
    const hkpProcessCollisionInput& input = *parent.m_input;
    const hkpCollisionDispatcher& dispatcher = *input.m_dispatcher;
    hkpContactMgr* mgr = parent.m_contactMgr;
    PotentialContact* contacts = buffer.m_contacts;
    const int n = buffer.getNumContacts();

    const hkpShape* shapeA = parent.m_bodyA->getShape();
    const bool convexA = isConvexType(dispatcher, shapeA);
    const hkReal t = convexA ? static_cast<const hkpConvexShape*>(shapeA)->getRadius() : 0.0f;
    const hkReal e = 0.0f;
    const hkReal s =
        input.m_collisionQualityInfo ? input.m_collisionQualityInfo->m_keepDistance : input.m_tolerance;

    // A point already dropped does not drop others, so that of two equal points one survives.
    // Points not yet judged count as kept.
    hkUint8 state[hkpPotentialContactBuffer::MAX_POTENTIAL_CONTACTS];
    for (int i = 0; i < n; ++i) state[i] = KEPT;
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            if (j == i || state[j] == DROPPED) continue;
            const int r = checkConflict(*contacts[i].m_point, contacts[i].m_featureKey, *contacts[j].m_point,
                                        contacts[j].m_featureKey, t, e, s);
            if (r == 1)
            {
                state[i] = DROPPED;
                break;
            }
            if (r == 2) state[i] = CONFLICTED;
        }
    }

    // A round body resting or rolling on a triangle's face comes near the edges of the triangles around
    // it: the next triangle's query finds the edge where the body's curve comes nearest it, a point ahead
    // of contact whose normal leans back over the face. Such an edge never comes closer than the face the
    // body is on; it is the same place of the mesh as the face's point. Rolling drives the point's surface
    // toward the edge faster than its gap closes, so the point took impulses that braked, lifted and
    // turned the body. A potential point ahead of contact is dropped where a point the pass added at once
    // (on a face) lies at the same place of the curved surface and no deeper.
    const RoundSurface round(*parent.m_bodyA);
    if (convexA && firstOfPass && round.m_radius > 0.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            const hkpProcessCdPoint& p = *contacts[i].m_point;
            if (state[i] == DROPPED || !(p.m_contact.getDistance() > 0.0f)) continue;
            for (const hkpProcessCdPoint* q = firstOfPass; q < output.m_firstFreeContactPoint; ++q)
            {
                if (q->m_contactPointId == HK_INVALID_CONTACT_POINT || !round.holds(q->m_contact.getNormal()))
                    continue;
                if (checkConflict(p, contacts[i].m_featureKey, *q, hkpPotentialContactBuffer::NO_FEATURE_KEY,
                                  round.m_radius, e, s) == 1)
                {
                    state[i] = DROPPED;
                    break;
                }
            }
        }
    }

    // Every recorded point holds one reservation of the manager (see hkpPotentialContactBuffer) until it
    // is settled: a kept point gives it back to take its place, a dropped one when it is withdrawn.
    hkUint8 held[hkpPotentialContactBuffer::MAX_POTENTIAL_CONTACTS];
    for (int i = 0; i < n; ++i) held[i] = 1;
    int listed[hkpPotentialContactBuffer::MAX_POTENTIAL_CONTACTS];
    int numListed = 0;
    for (int i = 0; i < n; ++i)
    {
        if (state[i] == DROPPED) continue;
        mgr->reserveContactPoints(-1);
        held[i] = 0;
        PointBodies bodies(context, contacts[i]);
        hkpProcessCdPoint& point = *contacts[i].m_point;
        point.m_contactPointId =
            mgr->addContactPoint(bodies.first(), bodies.second(), input, output, nullptr, point.m_contact);
        if (state[i] == CONFLICTED) listed[numListed++] = i;
    }
    for (int k = 0; k < numListed; ++k)
    {
        const PotentialContact& pc = contacts[listed[k]];
        const hkpAgent3Funcs& funcs = dispatcher.getAgent3Funcs(pc.m_header->m_agentType);
        if (funcs.m_createZombieFunc)
            funcs.m_createZombieFunc(pc.m_header, pc.m_data, HK_INVALID_CONTACT_POINT);
    }

    while (numListed > 1)
    {
        hkMonitorStream::timerBegin("TtConflicts");
        int bestI = 0, bestJ = 1;
        hkReal best = 2.0f;
        for (int a = 0; a < numListed; ++a)
            for (int b = a + 1; b < numListed; ++b)
            {
                const hkReal dot = contacts[listed[a]].m_point->m_contact.getNormal().dot3(
                    contacts[listed[b]].m_point->m_contact.getNormal());
                if (dot < best)
                {
                    best = dot;
                    bestI = a;
                    bestJ = b;
                }
            }
        PointBodies bodiesI(context, contacts[listed[bestI]]);
        PointBodies bodiesJ(context, contacts[listed[bestJ]]);
        if (!convexA || !isConvexType(dispatcher, bodiesI.getChild().getShape()) ||
            !isConvexType(dispatcher, bodiesJ.getChild().getShape()))
        {
            hkMonitorStream::timerEnd("Et");
            break;
        }
        getConflictSolveFunc()(*parent.m_bodyA, bodiesI.getChild(), bodiesJ.getChild(),
                               *contacts[listed[bestI]].m_point, *contacts[listed[bestJ]].m_point);
        listed[bestJ] = listed[--numListed]; // bestJ > bestI: remove it first
        listed[bestI] = listed[--numListed];
        hkMonitorStream::timerEnd("Et");
    }
    // A conflicted point left without a partner keeps the point its child recorded: it may well be the
    // contact that holds A up, the points beside it having paired off first (their normals being the
    // most opposed).

    for (int i = n - 1; i >= 0; --i)
    {
        PotentialContact& pc = contacts[i];
        const hkpAgent3Funcs& funcs = dispatcher.getAgent3Funcs(pc.m_header->m_agentType);
        const hkpContactPointId id = hkpContactPointId(pc.m_point->m_contactPointId);
        if (id != HK_INVALID_CONTACT_POINT)
        {
            if (funcs.m_commitPotentialFunc) funcs.m_commitPotentialFunc(pc.m_header, pc.m_data, id);
        }
        else
        {
            if (held[i]) mgr->reserveContactPoints(-1);
            if (funcs.m_removePointFunc)
                funcs.m_removePointFunc(pc.m_header, pc.m_data, HK_INVALID_CONTACT_POINT);
            output.abortContactPoint();
            *pc.m_point = *output.m_firstFreeContactPoint;
        }
    }
    buffer.m_firstFree = buffer.m_contacts;
    hkMonitorStream::timerEnd("Et");
}

#include "physics/dispatch/agent3/hkpConvexAgent3.h"

#include <cstring>
#include <new>

#include "physics/collide/shape/hkpCapsuleShape.h"
#include "physics/collide/shape/hkpConvexShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpBoxBoxCollisionDetection.h"
#include "physics/dispatch/agents/hkpBoxBoxManifold.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpGskFaceContact.h"
#include "physics/dispatch/agents/hkpGskManifoldProcess.h"
#include "physics/dispatch/agents/hkpPredGsk.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"
#include "physics/dispatch/kernels/hkpCollideCapsuleUtil.h"
#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
HK_FORCE_INLINE hkpPredGskAgent3::Data& gskDataOf(void* data)
{
    return *static_cast<hkpPredGskAgent3::Data*>(data);
}

HK_FORCE_INLINE int usedManifoldBytes(const hkpGskManifold& m)
{
    return hkpGskManifold::POINT_SIZE * m.m_numContactPoints + int(sizeof(hkpVertexId)) * m.getNumIds();
}

HK_FORCE_INLINE const hkpConvexShape* convexOf(const hkpCdBody* body)
{
    return static_cast<const hkpConvexShape*>(body->getShape());
}

hkReal allowedPenetrationOf(const hkpAgent3Input& input)
{
    return hkMath::min2(input.m_bodyA->getRootCollidable()->m_allowedPenetrationDepth,
                        input.m_bodyB->getRootCollidable()->m_allowedPenetrationDepth);
}

// Under a weld-conflict pass new points wait as potential only for an entry of this family (or its
// cylinder form): a family that runs this step for its own entry (the convex list's hull) may wrap the
// contact manager to see every point as it is added, so its points are added at once.
bool waitsAsPotential(const hkpAgent3Input& input, const hkpAgent3Header* header)
{
    const hkpAgent3Funcs& funcs = input.m_input->m_dispatcher->getAgent3Funcs(header->m_agentType);
    return funcs.m_processFunc == &hkpPredGskAgent3::process ||
           funcs.m_processFunc == &hkpCylinderAgent3::process;
}
} // namespace

// Predictive GSK

void hkpPredGskAgent3::unpackManifold(const Data& data, hkpGskManifold& manifold)
{
    manifold.m_numVertexIdsA = data.m_numVertexIdsA;
    manifold.m_numVertexIdsB = data.m_numVertexIdsB;
    manifold.m_numContactPoints = data.m_numContactPoints;
    manifold.m_unused = 0;
    std::memcpy(manifold.m_data, data.m_manifold, usedManifoldBytes(manifold));
}

namespace
{
// Takes the record of a point this agent wrote in the step out of the output; the records behind it move
// up by one, and so does the potential point among them that the agent recorded last.
void withdrawRecord(hkpProcessCollisionOutput& output, hkpProcessCdPoint* firstRecord, hkpContactPointId id)
{
    hkpProcessCdPoint* end = output.m_firstFreeContactPoint;
    hkpProcessCdPoint* record = firstRecord;
    while (record < end && record->m_contactPointId != id) ++record;
    if (record == end) return;
    for (hkpProcessCdPoint* r = record; r + 1 < end; ++r) *r = r[1];
    output.abortContactPoint();
    hkpPotentialContactBuffer* potential = output.m_potentialContacts;
    if (potential && potential->getNumContacts() > 0)
    {
        hkpPotentialContactBuffer::PotentialContact& last = potential->m_firstFree[-1];
        if (last.m_point > record && last.m_point < end) --last.m_point;
    }
}
} // namespace

void hkpPredGskAgent3::packManifold(hkpGskManifold& manifold, Data& data, hkpContactMgr& mgr,
                                    hkpConstraintOwner& owner, hkpProcessCollisionOutput* output,
                                    hkpProcessCdPoint* firstRecord)
{
    while (usedManifoldBytes(manifold) > MAX_MANIFOLD_BYTES)
    {
        // More features than the entry holds: the last point goes (never the step's new point, which is
        // point 0), and with it its record of the step, so that no output point names a freed id.
        const int last = manifold.m_numContactPoints - 1;
        const hkpContactPointId id = manifold.getContactPoints()[last].m_id;
        if (id != HK_INVALID_CONTACT_POINT)
        {
            mgr.removeContactPoint(id, owner);
            if (output) withdrawRecord(*output, firstRecord, id);
        }
        manifold.removePoint(last);
        manifold.removePointData();
    }
    data.m_numVertexIdsA = manifold.m_numVertexIdsA;
    data.m_numVertexIdsB = manifold.m_numVertexIdsB;
    data.m_numContactPoints = manifold.m_numContactPoints;
    std::memcpy(data.m_manifold, manifold.m_data, usedManifoldBytes(manifold));
}

void* hkpPredGskAgent3::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    Data& d = gskDataOf(data);
    hkpGsk::initCacheFromShapes(d.m_cache, convexOf(input.m_bodyA), convexOf(input.m_bodyB), input.m_aTb);
    d.m_numVertexIdsA = d.m_numVertexIdsB = d.m_numContactPoints = 0;
    d.m_flags = 0;
    header->m_pointCount = 0;
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpPredGskAgent3::cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                               hkpConstraintOwner& constraintOwner)
{
    Data& d = gskDataOf(data);
    hkpGskManifold manifold;
    unpackManifold(d, manifold);
    manifold.cleanup(*mgr, constraintOwner);
    d.m_numVertexIdsA = d.m_numVertexIdsB = d.m_numContactPoints = 0;
    header->m_pointCount = 0;
}

void hkpPredGskAgent3::destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                               hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher*)
{
    cleanup(header, data, mgr, constraintOwner);
}

namespace
{
// A triangle pair whose bodies move against each other by no more than this share of the tolerance over
// the step (the bound of their motion) counts as at rest.
constexpr hkReal kSettledMotionShare = 1e-3f;

template<typename Edit>
void editPoints(void* data, Edit edit)
{
    hkpPredGskAgent3::Data& d = gskDataOf(data);
    hkpGskManifold manifold;
    hkpPredGskAgent3::unpackManifold(d, manifold);
    edit(manifold);
    d.m_numVertexIdsA = manifold.m_numVertexIdsA;
    d.m_numVertexIdsB = manifold.m_numVertexIdsB;
    d.m_numContactPoints = manifold.m_numContactPoints;
    std::memcpy(d.m_manifold, manifold.m_data, usedManifoldBytes(manifold));
}
} // namespace

void hkpPredGskAgent3::removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    editPoints(data,
               [&](hkpGskManifold& m)
               {
                   for (int i = 0; i < m.m_numContactPoints; ++i)
                   {
                       if (m.getContactPoints()[i].m_id != id) continue;
                       m.removePoint(i);
                       m.removePointData();
                       break;
                   }
                   header->m_pointCount = m.m_numContactPoints;
               });
}

void hkpPredGskAgent3::commitPotential(hkpAgent3Header*, void* data, hkpContactPointId newId)
{
    editPoints(data,
               [&](hkpGskManifold& m)
               {
                   for (int i = 0; i < m.m_numContactPoints; ++i)
                   {
                       if (m.getContactPoints()[i].m_id != HK_INVALID_CONTACT_POINT) continue;
                       m.getContactPoints()[i].m_id = newId;
                       break;
                   }
               });
}

void hkpPredGskAgent3::createZombie(hkpAgent3Header*, void* data, hkpContactPointId id)
{
    editPoints(data,
               [&](hkpGskManifold& m)
               {
                   for (int i = 0; i < m.m_numContactPoints; ++i)
                   {
                       hkpGskManifold::ContactPoint& p = m.getContactPoints()[i];
                       if (p.m_id != id) continue;
                       p.m_dimA = 0;
                       p.m_dimB = 0;
                       break;
                   }
               });
}

void hkpPredGskAgent3::sepNormal(const hkpAgent3Input& input, hkpAgent3Header*, void* data,
                                 hkVector4& separatingPlaneOut)
{
    hkpGskBaseAgent::getClosestPointWithTolerance(*input.m_bodyA, input.m_bodyA->getTransform(),
                                                  *input.m_bodyB, input.m_bodyB->getTransform(),
                                                  gskDataOf(data).m_cache, separatingPlaneOut);
}

void* hkpPredGskAgent3::process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                hkVector4* separatingPlane, hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtPredGskf3");
    hkpProcessCdPoint* firstRecord = output.m_firstFreeContactPoint;
    Data& d = gskDataOf(data);
    hkpGskManifold manifold;
    unpackManifold(d, manifold);

    hkpGskAgentContext context;
    context.m_bodyA = input.m_bodyA;
    context.m_bodyB = input.m_bodyB;
    context.m_input = input.m_input;
    context.m_contactMgr = input.m_contactMgr;
    context.m_aTb = input.m_aTb;
    // The cylinder entry's flags (0 in other entries): which sides are cylinders, and how they stand in.
    context.m_cylinderFlags = hkUint8(d.m_flags & hkpCylinderAgent3::CYLINDER_FLAGS);
    if (output.m_potentialContacts && waitsAsPotential(input, header))
    {
        context.m_header = header;
        context.m_data = data;
    }

    const hkpCollisionQualityInfo* quality = input.m_input->m_collisionQualityInfo;
    const hkReal distanceAtEnd = separatingPlane ? input.m_distanceAtStepEnd : -HK_REAL_MAX;
    bool fullUpdate = true;
    bool toiReported = false;

    if (quality && separatingPlane)
    {
        hkVector4& plane = *separatingPlane;
        bool predictive = false;
        if (quality->m_useContinuous)
        {
            const hkReal allowed = allowedPenetrationOf(input);
            const hkReal limit = hkMath::min2(quality->m_separationLimit * allowed,
                                              plane(3) + quality->m_extraSeparationLimit * allowed);
            if (limit > distanceAtEnd)
            {
                // By the step's end the pair would penetrate more than allowed: look for the time of impact.
                hkpPredGsk::Input cast;
                cast.m_bodyA = input.m_bodyA;
                cast.m_bodyB = input.m_bodyB;
                cast.m_input = input.m_input;
                cast.m_contactMgr = input.m_contactMgr;
                cast.m_linearDisplacement = input.m_motionBound;
                cast.m_minSeparation = limit;
                cast.m_allowedPenetrationDepth = allowed;
                cast.m_toiSeparation = hkMath::min2(quality->m_toiSeparationTarget * allowed,
                                                    plane(3) + quality->m_toiExtraSeparationTarget * allowed);
                toiReported = hkpPredGsk::processPredictive(cast, d.m_cache, plane, output);
                predictive = true;
            }
        }
        // A body with corners over a mesh's triangle runs the query whenever the pair moves and may find a
        // feature no point stands on: a triangle that only refreshed its points (the plain quality's
        // threshold lies below zero) gave a corner that came over it no point until the body had sunk a
        // centimetre there (a sliding box dipped and turned as it crossed the mesh's edges). A box's pair
        // refreshes its points first and asks its corners and the triangle's vertices against them
        // (hkpGskFaceContact::mayGainFeature): a corner that holds its point over the triangle is refreshed.
        // A pair at rest keeps its points and its face's corners. A round body (sphere, capsule, cylinder)
        // only refreshes: queried before it reached a triangle, it got a point where its rim came nearest the
        // triangle's edge ahead, a point that its rolling then drove into the mesh (a cylinder rolling over a
        // mesh was braked and turned at one end by such points).
        const bool overTriangle = input.m_bodyB->getShape()->getType() == HK_SHAPE_TRIANGLE;
        if (overTriangle)
            context.m_settled = input.m_motionBound.length3() + input.m_motionBound(3) <=
                                kSettledMotionShare * input.m_input->m_tolerance;
        const int typeA = input.m_bodyA->getShape()->getType();
        const bool round =
            typeA == HK_SHAPE_SPHERE || typeA == HK_SHAPE_CAPSULE || typeA == HK_SHAPE_CYLINDER;
        const bool searches = overTriangle && !context.m_settled && !round;
        if (!predictive && quality->m_manifoldTimThreshold < distanceAtEnd &&
            !(d.m_flags & FLAG_TOI_PENDING) && !(d.m_cache.m_flags & HK_GSK_CACHE_FLAG_WELDED))
        {
            // Apart by more than the threshold: refresh the stored points without a query (not after a
            // welded step, whose contacts do not follow the stored plane). A refresh that loses a point
            // (a corner over a feature of the other shape that moved off it by a hair) is undone for a
            // full query: points are made only by a query, and a body resting on the points left would
            // otherwise sink until the pair came closer than the threshold.
            const int numBefore = manifold.m_numContactPoints;
            plane(3) = distanceAtEnd;
            hkpGskRefreshManifold(context, manifold, plane, output);
            fullUpdate = manifold.m_numContactPoints < numBefore;
            // A moving pair whose query may find a feature no point stands on runs it.
            if (!fullUpdate && searches)
                fullUpdate = hkpGskFaceContact::mayGainFeature(
                    *input.m_bodyA, *input.m_bodyB, context.m_aTb, plane, quality->m_createDistance,
                    quality->m_create4dDistance, manifold, firstRecord,
                    int(output.m_firstFreeContactPoint - firstRecord));
            if (fullUpdate) output.m_firstFreeContactPoint = firstRecord;
        }
    }

    if (fullUpdate)
    {
        hkVector4 normal;
        context.m_noNewPoints = toiReported;
        hkpGskManifold::processWithTim(context, d.m_cache, manifold, normal, output);
        if (separatingPlane) *separatingPlane = normal;
        d.m_flags = hkUint8(toiReported ? (d.m_flags | FLAG_TOI_PENDING) : (d.m_flags & ~FLAG_TOI_PENDING));
    }
    packManifold(manifold, d, *input.m_contactMgr, *output.m_constraintOwner, &output, firstRecord);
    header->m_pointCount = d.m_numContactPoints;
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpPredGskAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_cleanupFunc = &cleanup;
    funcs.m_removePointFunc = &removePoint;
    funcs.m_commitPotentialFunc = &commitPotential;
    funcs.m_createZombieFunc = &createZombie;
    funcs.m_sepNormalFunc = &sepNormal;
    funcs.m_processFunc = &process;
    funcs.m_isPredictive = 1;
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE_WITH_PLANE + DATA_SIZE);
}

int hkpPredGskAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    return dispatcher.registerAgent3(funcs, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX);
}

// Cylinder

namespace
{
// The capsule of a cylinder's side, standing in for a cylinder collided by its side: the capsule through
// the end centres whose radius is the cylinder's outer radius, and the body carrying it.
struct SideStandIn
{
    SideStandIn(const hkpCdBody& body, bool bySide) : m_body(&body)
    {
        if (!bySide) return;
        const hkpCylinderShape* cylinder = static_cast<const hkpCylinderShape*>(body.getShape());
        m_capsule = new (m_storage) hkpCapsuleShape(cylinder->getVertices()[0], cylinder->getVertices()[1],
                                                    cylinder->getCylinderRadius() + cylinder->getRadius());
        m_child = hkpCdBody(&body, m_capsule, body.getShapeKey());
        m_body = &m_child;
    }
    ~SideStandIn()
    {
        if (m_capsule) m_capsule->~hkpCapsuleShape();
    }
    SideStandIn(const SideStandIn&) = delete;
    SideStandIn& operator=(const SideStandIn&) = delete;

    const hkpCdBody* m_body;
    hkpCapsuleShape* m_capsule = nullptr;
    hkpCdBody m_child;
    alignas(16) char m_storage[sizeof(hkpCapsuleShape)];
};

// Runs body with the input's cylinders that the flags mark as collided by their side replaced by their
// side's capsule.
template<typename Body>
auto withSides(const hkpAgent3Input& input, hkUint8 flags, Body body)
{
    SideStandIn a(*input.m_bodyA, (flags & hkpCylinderAgent3::FLAG_A_BY_SIDE) != 0);
    SideStandIn b(*input.m_bodyB, (flags & hkpCylinderAgent3::FLAG_B_BY_SIDE) != 0);
    hkpAgent3Input in = input;
    in.m_bodyA = a.m_body;
    in.m_bodyB = b.m_body;
    return body(in);
}

hkUint8 cylinderFlagsOf(const hkpAgent3Input& input)
{
    hkUint8 flags = 0;
    if (input.m_bodyA->getShape()->getType() == HK_SHAPE_CYLINDER)
        flags |= hkpCylinderAgent3::FLAG_A_IS_CYLINDER;
    if (input.m_bodyB->getShape()->getType() == HK_SHAPE_CYLINDER)
        flags |= hkpCylinderAgent3::FLAG_B_IS_CYLINDER;
    return flags;
}

// The cosine of the angle between a cylinder's axis and a world normal.
hkReal axisCosine(const hkpCdBody& body, const hkVector4& normal)
{
    const hkpCylinderShape* cylinder = static_cast<const hkpCylinderShape*>(body.getShape());
    hkVector4 axis, worldAxis;
    axis.setSub4(cylinder->getVertices()[1], cylinder->getVertices()[0]);
    axis.zeroW();
    const hkReal length2 = axis.lengthSquared3() * normal.lengthSquared3();
    if (!(length2 > 0.0f)) return 1.0f;
    worldAxis.setRotatedDir(body.getTransform().getRotation(), axis);
    return hkMath::fabs(worldAxis.dot3(normal)) / hkMath::sqrt(length2);
}

// Chooses how each cylinder of the pair meets the other shape from the pair's normal (world space); a
// change starts the pair afresh on the other stand-in. A cylinder meets the other shape with its side
// while the normal stands within SIDE_LEAVE_COSINE of square to its axis. It starts to when the normal
// comes within SIDE_ENTER_COSINE and the side's capsule, asked for its own normal, agrees: beside a
// standing cylinder's rim a triangle's edge or corner gives a normal square to the axis while the triangle
// reaches under the flat end, into the capsule's rounded end.
void chooseSides(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, const hkVector4& normal,
                 hkpProcessCollisionOutput& output)
{
    hkpPredGskAgent3::Data& d = gskDataOf(data);
    hkUint8 flags = d.m_flags;
    for (int side = 0; side < 2; ++side)
    {
        const hkUint8 isCylinder =
            side ? hkpCylinderAgent3::FLAG_B_IS_CYLINDER : hkpCylinderAgent3::FLAG_A_IS_CYLINDER;
        const hkUint8 bySide = side ? hkpCylinderAgent3::FLAG_B_BY_SIDE : hkpCylinderAgent3::FLAG_A_BY_SIDE;
        if (!(flags & isCylinder)) continue;
        const hkpCdBody& body = side ? *input.m_bodyB : *input.m_bodyA;
        const hkReal cosine = axisCosine(body, normal);
        if (flags & bySide)
        {
            if (!(cosine < hkpCylinderAgent3::SIDE_LEAVE_COSINE)) flags = hkUint8(flags & ~bySide);
            continue;
        }
        if (!(cosine < hkpCylinderAgent3::SIDE_ENTER_COSINE)) continue;
        const hkUint8 trial = hkUint8(flags | bySide);
        hkVector4 sideNormal;
        withSides(input, trial,
                  [&](const hkpAgent3Input& in)
                  {
                      hkpGskCache cache;
                      hkpGsk::initCacheFromShapes(cache, convexOf(in.m_bodyA), convexOf(in.m_bodyB),
                                                  in.m_aTb);
                      hkpGskBaseAgent::getClosestPointWithTolerance(*in.m_bodyA, in.m_bodyA->getTransform(),
                                                                    *in.m_bodyB, in.m_bodyB->getTransform(),
                                                                    cache, sideNormal);
                      return 0;
                  });
        if (axisCosine(body, sideNormal) < hkpCylinderAgent3::SIDE_LEAVE_COSINE) flags = trial;
    }
    if (flags == d.m_flags) return;
    hkpPredGskAgent3::cleanup(header, data, input.m_contactMgr, *output.m_constraintOwner);
    d.m_flags = flags;
    withSides(input, flags,
              [&](const hkpAgent3Input& in)
              {
                  hkpGsk::initCacheFromShapes(d.m_cache, convexOf(in.m_bodyA), convexOf(in.m_bodyB),
                                              in.m_aTb);
                  return 0;
              });
}
} // namespace

void* hkpCylinderAgent3::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    void* end = hkpPredGskAgent3::create(input, header, data);
    gskDataOf(data).m_flags |= cylinderFlagsOf(input);
    return end;
}

void hkpCylinderAgent3::sepNormal(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                  hkVector4& separatingPlaneOut)
{
    withSides(input, gskDataOf(data).m_flags,
              [&](const hkpAgent3Input& in)
              {
                  hkpPredGskAgent3::sepNormal(in, header, data, separatingPlaneOut);
                  return 0;
              });
}

void* hkpCylinderAgent3::process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                 hkVector4* separatingPlane, hkpProcessCollisionOutput& output)
{
    // The pair's normal chooses how each cylinder meets the other shape; a new entry's plane is still zero.
    // Run without a plane, the entry keeps its way.
    if (separatingPlane)
    {
        hkVector4 normal = *separatingPlane;
        if (!(normal.lengthSquared3() > 0.0f)) sepNormal(input, header, data, normal);
        chooseSides(input, header, data, normal, output);
    }
    return withSides(input, gskDataOf(data).m_flags,
                     [&](const hkpAgent3Input& in)
                     { return hkpPredGskAgent3::process(in, header, data, separatingPlane, output); });
}

void hkpCylinderAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    hkpPredGskAgent3::initAgentFunc(funcs);
    funcs.m_createFunc = &create;
    funcs.m_sepNormalFunc = &sepNormal;
    funcs.m_processFunc = &process;
}

int hkpCylinderAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    funcs.m_ignoreSymmetricVersion = 1;
    const int index = dispatcher.registerAgent3(funcs, HK_SHAPE_CYLINDER, HK_SHAPE_CONVEX);
    if (index < 0) return index;
    funcs.m_reusePreviousEntry = 1;
    return dispatcher.registerAgent3(funcs, HK_SHAPE_CONVEX, HK_SHAPE_CYLINDER);
}

// Capsule-triangle

namespace
{
HK_FORCE_INLINE hkpCapsuleTriangleAgent3::Data& capsuleDataOf(void* data)
{
    return *static_cast<hkpCapsuleTriangleAgent3::Data*>(data);
}
HK_AGENT3_ASSERT_DATA_FITS(hkpCapsuleTriangleAgent3::Data);

hkpCollideTriangleUtil::CapsuleTriangleCache& triangleCacheOf(hkpCapsuleTriangleAgent3::Data& d)
{
    static_assert(sizeof(hkpCollideTriangleUtil::CapsuleTriangleCache) == sizeof(d.m_triangleCache), "cache");
    return *reinterpret_cast<hkpCollideTriangleUtil::CapsuleTriangleCache*>(d.m_triangleCache);
}

int countLive(const hkpCapsuleTriangleAgent3::Data& d)
{
    int n = 0;
    for (hkpContactPointId id : d.m_ids) n += id != HK_INVALID_CONTACT_POINT ? 1 : 0;
    return n;
}
} // namespace

void* hkpCapsuleTriangleAgent3::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    Data& d = capsuleDataOf(data);
    for (hkpContactPointId& id : d.m_ids) id = HK_INVALID_CONTACT_POINT;
    d.m_reserved = 0;
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(input.m_bodyB->getShape());
    hkpCollideTriangleUtil::setupCapsuleTriangleCache(triangle->getVertices(), triangleCacheOf(d));
    header->m_pointCount = 0;
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpCapsuleTriangleAgent3::cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                                       hkpConstraintOwner& constraintOwner)
{
    Data& d = capsuleDataOf(data);
    for (hkpContactPointId& id : d.m_ids)
    {
        if (id != HK_INVALID_CONTACT_POINT) mgr->removeContactPoint(id, constraintOwner);
        id = HK_INVALID_CONTACT_POINT;
    }
    header->m_pointCount = 0;
}

void hkpCapsuleTriangleAgent3::destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                                       hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher*)
{
    cleanup(header, data, mgr, constraintOwner);
}

void hkpCapsuleTriangleAgent3::removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    Data& d = capsuleDataOf(data);
    for (hkpContactPointId& slot : d.m_ids)
        if (slot == id) slot = HK_INVALID_CONTACT_POINT;
    header->m_pointCount = hkUint8(countLive(d));
}

void* hkpCapsuleTriangleAgent3::process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                        hkVector4*, hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtCapsTri3");
    Data& d = capsuleDataOf(data);
    const hkpCapsuleShape* capsule = static_cast<const hkpCapsuleShape*>(input.m_bodyA->getShape());
    const hkpTriangleShape* triangle = static_cast<const hkpTriangleShape*>(input.m_bodyB->getShape());

    // The capsule in the triangle's space.
    hkTransform bTa;
    bTa.setInverse(input.m_aTb);
    hkVector4 ends[2];
    ends[0].setTransformedPos(bTa, capsule->getVertex(0));
    ends[1].setTransformedPos(bTa, capsule->getVertex(1));
    hkContactPoint points[MAX_POINTS];
    for (hkContactPoint& p : points) p.setDistance(HK_REAL_MAX);
    hkpCollideCapsuleUtil::capsuleTriangleManifold(ends, capsule->getRadius(), triangle->getVertices(),
                                                   triangle->getRadius(), triangleCacheOf(d), HK_REAL_MAX,
                                                   true, points);

    const hkpProcessCollisionInput& in = *input.m_input;
    const hkTransform& wTb = input.m_bodyB->getTransform();
    for (int i = 0; i < MAX_POINTS; ++i)
    {
        hkpContactPointId& id = d.m_ids[i];
        const hkReal distance = points[i].getDistance();
        if (!(distance < in.m_tolerance))
        {
            if (id != HK_INVALID_CONTACT_POINT)
            {
                input.m_contactMgr->removeContactPoint(id, *output.m_constraintOwner);
                id = HK_INVALID_CONTACT_POINT;
            }
            continue;
        }
        if (!output.hasRoom()) continue;
        hkVector4 position, normal;
        position.setTransformedPos(wTb, points[i].getPosition());
        normal.setRotatedDir(wTb.getRotation(), points[i].getNormal());
        hkContactPoint world;
        world.set(position, normal, distance);
        if (id == HK_INVALID_CONTACT_POINT)
        {
            id = input.m_contactMgr->addContactPoint(*input.m_bodyA, *input.m_bodyB, in, output, nullptr,
                                                     world);
            if (id == HK_INVALID_CONTACT_POINT) continue;
        }
        hkpProcessCdPoint& out = output.getNextContactPoint();
        out.m_contact = world;
        out.m_contactPointId = id;
        output.advance();
    }
    header->m_pointCount = hkUint8(countLive(d));
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpCapsuleTriangleAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_cleanupFunc = &cleanup;
    funcs.m_removePointFunc = &removePoint;
    funcs.m_processFunc = &process;
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE + DATA_SIZE);
}

int hkpCapsuleTriangleAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    return dispatcher.registerAgent3(funcs, HK_SHAPE_CAPSULE, HK_SHAPE_TRIANGLE);
}

int hkpPredGskAgent3::registerCylinderAgent3(hkpCollisionDispatcher* dispatcher)
{
    return hkpCylinderAgent3::registerAgent3(*dispatcher);
}

// Box-box

namespace
{
HK_FORCE_INLINE hkpBoxBoxManifold& boxDataOf(void* data)
{
    return *static_cast<hkpBoxBoxManifold*>(data);
}
static_assert(sizeof(hkpBoxBoxManifold) <= hkpBoxBoxAgent3::DATA_SIZE, "box-box manifold fits");
HK_AGENT3_ASSERT_DATA_FITS(hkpBoxBoxManifold);
} // namespace

void* hkpBoxBoxAgent3::create(const hkpAgent3Input&, hkpAgent3Header* header, void* data)
{
    new (data) hkpBoxBoxManifold();
    header->m_pointCount = 0;
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpBoxBoxAgent3::cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                              hkpConstraintOwner& constraintOwner)
{
    hkpBoxBoxManifold& manifold = boxDataOf(data);
    for (int i = 0; i < manifold.m_numPoints; ++i)
    {
        const hkpContactPointId id = manifold.m_contactPoints[i].m_contactPointId;
        if (id != HK_INVALID_CONTACT_POINT) mgr->removeContactPoint(id, constraintOwner);
    }
    manifold.m_numPoints = 0;
    manifold.m_isComplete = 0;
    header->m_pointCount = 0;
}

void hkpBoxBoxAgent3::destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                              hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher*)
{
    cleanup(header, data, mgr, constraintOwner);
}

void hkpBoxBoxAgent3::removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    hkpBoxBoxManifold& manifold = boxDataOf(data);
    for (int i = 0; i < manifold.m_numPoints; ++i)
    {
        if (manifold.m_contactPoints[i].m_contactPointId != id) continue;
        manifold.removePoint(i);
        header->m_pointCount = hkUint8(header->m_pointCount ? header->m_pointCount - 1 : 0);
        return;
    }
}

void* hkpBoxBoxAgent3::process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4*,
                               hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtBoxBox3");
    hkpBoxBoxManifold& manifold = boxDataOf(data);
    hkpBoxBoxCollisionDetection detection(*input.m_bodyA, *input.m_bodyB, input.m_input, input.m_contactMgr,
                                          &output, input.m_input->m_tolerance);
    detection.calcManifoldAndUpdate(manifold);
    header->m_pointCount = manifold.m_numPoints;
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpBoxBoxAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_cleanupFunc = &cleanup;
    funcs.m_removePointFunc = &removePoint;
    funcs.m_processFunc = &process;
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE + DATA_SIZE);
}

int hkpBoxBoxAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    return dispatcher.registerAgent3(funcs, HK_SHAPE_BOX, HK_SHAPE_BOX);
}

/*
 * Collides a shape that is described by spheres (A) with a height field (B). A's spheres are
 * carried into B's frame, the field answers each with a normal in xyz and a distance in w, and
 * answers within the tolerance become world-space contact points. Sphere, answer and stored
 * contact id share one index, and this lets a contact keep its id from step to step. The static
 * queries use the same helpers but keep no state and report to collectors. The linear cast sweeps
 * the spheres through the field instead, and a forwarding collector turns its hits back into
 * contacts.
 */
#include "physics/dispatch/agents/hkpHeightFieldAgent.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/agent/hkpCdPoint.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpSymmetricAgent.h"

namespace
{
// A block of spheres or results from the thread's stack memory, freed in reverse order of taking.
class StackBlock
{
public:
    explicit StackBlock(int numVectors)
    {
        // The extra vector keeps the request above zero for a shape without spheres.
        m_bytes = hkThreadMemory::getStackReservation(int(sizeof(hkVector4)) * (numVectors + 1));
        m_data = static_cast<hkVector4*>(hkThreadMemory::getInstance().allocateStack(m_bytes));
    }
    // Locals are destroyed in reverse order of declaration, which gives the last-in, first-out
    // order that stack memory needs.
    ~StackBlock() { hkThreadMemory::getInstance().deallocateStack(m_data); }
    // A copy would free the same block twice.
    StackBlock(const StackBlock&) = delete;
    StackBlock& operator=(const StackBlock&) = delete;
    hkVector4* get() { return m_data; }

private:
    int m_bytes;
    hkVector4* m_data;
};

// The parts of a static query that a list timer marks (null: no split).
struct SphereSplits
{
    const char* m_transform;  // A's transform in B's frame
    const char* m_getSpheres; // A's spheres
    const char* m_move;       // the spheres carried into B's frame
    const char* m_collide;    // the field's answer per sphere
};

HK_FORCE_INLINE void split(const hkpAgentTimer* timer, const char* name)
{
    // A step without a name sets no mark, so one helper can serve queries that split their time
    // differently.
    if (timer && name) timer->split(name);
}

// A's spheres moved into B's frame (radius kept).
int getSpheresInB(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkVector4* spheres,
                  const hkpAgentTimer* timer = nullptr, const SphereSplits* splits = nullptr)
{
    // The cast is unchecked and relies on registerAgent pairing the field with HK_SHAPE_SPHERE_REP
    // only.
    const auto* rep = static_cast<const hkpSphereRepShape*>(bodyA.getShape());
    if (splits) split(timer, splits->m_transform);
    hkTransform aInB;
    // inverse(B) * A, so one transform per sphere is enough below.
    aInB.setMulInverseMul(bodyB.getTransform(), bodyA.getTransform());
    if (splits) split(timer, splits->m_getSpheres);
    const int n = rep->getNumCollisionSpheres();
    // Fills the caller's buffer, which must have room for getNumCollisionSpheres() vectors.
    rep->getCollisionSpheres(spheres);
    if (splits) split(timer, splits->m_move);
    for (int i = n - 1; i >= 0; --i)
    {
        // The radius travels in w and is not part of the position, so it is saved before the
        // transform and put back after it.
        const hkReal r = spheres[i](3);
        hkVector4 c;
        c.setTransformedPos(aInB, spheres[i]);
        c(3) = r;
        spheres[i] = c;
    }
    return n;
}

// The contact of a sphere against the field, in world space: on the sphere's surface towards the field.
void makePoint(const hkpCdBody& bodyB, const hkVector4& sphere, const hkVector4& result, hkContactPoint& out)
{
    hkVector4 p;
    // Steps from the centre against the normal by the radius. With centre (0, 2, 0), radius 0.5,
    // normal (0, 1, 0) and distance 1.5, the point is (0, 1.5, 0). The sum also runs over w, where
    // radius and distance mix into a meaningless number, hence the reset.
    p.setAddMul4(sphere, result, -sphere(3));
    p(3) = 0.0f;
    hkVector4 wp;
    wp.setTransformedPos(bodyB.getTransform(), p);
    wp(3) = 0.0f;
    hkVector4 wn;
    wn.setRotatedDir(bodyB.getTransform().getRotation(), result);
    out.setPosition(wp);
    // The distance is passed on as it is, since B's transform is rigid and keeps lengths.
    out.setSeparatingNormal(wn, result(3));
}

// Fills both blocks, so that results[i] answers spheres[i], and returns the number of valid
// entries. Each block must hold at least numSpheresOf(bodyA) vectors.
int collide(const hkpCdBody& bodyA, const hkpCdBody& bodyB, hkReal tolerance, StackBlock& spheres,
            StackBlock& results, const hkpAgentTimer* timer = nullptr, const SphereSplits* splits = nullptr)
{
    const int n = getSpheresInB(bodyA, bodyB, spheres.get(), timer, splits);
    if (splits) split(timer, splits->m_collide);
    hkpHeightFieldShape::CollideSpheresInput in;
    in.m_spheres = spheres.get();
    in.m_numSpheres = n;
    in.m_tolerance = tolerance;
    static_cast<const hkpHeightFieldShape*>(bodyB.getShape())->collideSpheres(in, results.get());
    return n;
}

int numSpheresOf(const hkpCdBody& bodyA)
{
    return static_cast<const hkpSphereRepShape*>(bodyA.getShape())->getNumCollisionSpheres();
}
} // namespace

hkpHeightFieldAgent::hkpHeightFieldAgent(const hkpCdBody& bodyA, const hkpCdBody&, const hkpCollisionInput&,
                                         hkpContactMgr* mgr)
    : hkpCollisionAgent(mgr)
{
    // Without a manager the id array stays empty, and processCollision then returns at once.
    if (!mgr) return;
    const int n = numSpheresOf(bodyA);
    m_contactPointIds.setSize(n);
    for (int i = 0; i < n; ++i) m_contactPointIds[i] = HK_INVALID_CONTACT_POINT;
}

hkpCollisionAgent* hkpHeightFieldAgent::createAgent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                    const hkpCollisionInput& input, hkpContactMgr* mgr)
{
    // Allocated with new because cleanup ends the agent with delete this.
    return new hkpHeightFieldAgent(bodyA, bodyB, input, mgr);
}

void hkpHeightFieldAgent::processCollision(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpProcessCollisionInput& input,
                                           hkpProcessCollisionOutput& output)
{
    const int numSlots = m_contactPointIds.getSize();
    // Past this test m_contactMgr is not null, as slots are made only when there is a manager.
    if (numSlots == 0) return;
    hkMonitorStream::timerBegin("TtHeightField");
    const int numSpheres = numSpheresOf(bodyA);
    StackBlock spheres(numSpheres);
    StackBlock results(numSpheres);
    collide(bodyA, bodyB, input.getTolerance(), spheres, results);

    // A shape whose sphere count grew since creation keeps the slots it was created with.
    const int n = numSpheres < numSlots ? numSpheres : numSlots;
    for (int i = 0; i < n; ++i)
    {
        hkpContactPointId& id = m_contactPointIds[i];
        const hkVector4& r = results.get()[i];
        // A distance equal to the tolerance still counts as contact: with 0.1, an answer of 0.1
        // keeps its point and 0.12 drops it.
        if (r(3) > input.getTolerance())
        {
            if (id != HK_INVALID_CONTACT_POINT)
            {
                m_contactMgr->removeContactPoint(id, *output.m_constraintOwner);
                // Clearing the slot prevents a second removal and lets the sphere get a new point
                // when it comes near again.
                id = HK_INVALID_CONTACT_POINT;
            }
            continue;
        }
        // A full output skips the sphere but leaves its id alone. The loop goes on because later
        // spheres may still have points to remove.
        if (!output.hasRoom()) continue;
        hkpProcessCdPoint& point = output.getNextContactPoint();
        makePoint(bodyB, spheres.get()[i], r, point.m_contact);
        // Only a sphere without a point asks the manager for one; otherwise the id is reused and
        // just the geometry is rewritten.
        if (id == HK_INVALID_CONTACT_POINT)
            id = m_contactMgr->addContactPoint(bodyA, bodyB, input, output, nullptr, point.m_contact);
        // The manager may refuse the point. The output is then not advanced, so the entry is not
        // counted, and the sphere asks again next step.
        if (id != HK_INVALID_CONTACT_POINT)
        {
            point.m_contactPointId = id;
            output.advance();
        }
    }
    hkMonitorStream::timerEnd("Et");
}

void hkpHeightFieldAgent::cleanup(hkpConstraintOwner& constraintOwner)
{
    // The agent deletes itself at the end, so the caller must not touch it after this call.
    if (m_contactMgr)
    {
        for (hkpContactPointId id : m_contactPointIds)
            if (id != HK_INVALID_CONTACT_POINT) m_contactMgr->removeContactPoint(id, constraintOwner);
    }
    delete this;
}

void hkpHeightFieldAgent::staticGetPenetrations(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                const hkpCollisionInput& input,
                                                hkpCdBodyPairCollector& collector)
{
    hkpAgentTimer timer("LtHeightField", "lt");
    static const SphereSplits splits = {nullptr, "StGetSpheres", nullptr, "StCollide"};
    const int numSpheres = numSpheresOf(bodyA);
    StackBlock spheres(numSpheres);
    StackBlock results(numSpheres);
    const int n = collide(bodyA, bodyB, input.getTolerance(), spheres, results, &timer, &splits);
    timer.split("StExamine");
    for (int i = 0; i < n; ++i)
    {
        // Strictly negative, so a sphere that just touches at distance 0 is no penetration. One
        // overlapping sphere settles the pair, hence the early return.
        if (results.get()[i](3) < 0.0f)
        {
            collector.addCdBodyPair(bodyA, bodyB);
            return;
        }
    }
}

void hkpHeightFieldAgent::staticGetClosestPoints(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                 const hkpCollisionInput& input,
                                                 hkpCdPointCollector& collector)
{
    hkpAgentTimer timer("LtHeightField", "lt");
    static const SphereSplits splits = {"StbTA", "StgetSpheres", "Sttransform", "Stcollide"};
    const int numSpheres = numSpheresOf(bodyA);
    StackBlock spheres(numSpheres);
    StackBlock results(numSpheres);
    const int n = collide(bodyA, bodyB, input.getTolerance(), spheres, results, &timer, &splits);
    timer.split("Stexamine");
    for (int i = 0; i < n; ++i)
    {
        // The field answers for each sphere, near or far, so the distant ones are filtered here.
        if (results.get()[i](3) > input.getTolerance()) continue;
        hkpCdPoint point(bodyA, bodyB);
        makePoint(bodyB, spheres.get()[i], results.get()[i], point.m_contact);
        collector.addCdPoint(point);
    }
}

void hkpHeightFieldAgent::staticLinearCast(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                           const hkpLinearCastCollisionInput& input,
                                           hkpCdPointCollector& collector,
                                           hkpCdPointCollector* startCollector)
{
    hkpAgentTimer timer("LtHeightField", "lt");
    timer.split("StClosestPoints");
    // The start points are taken at the pose before the motion and are independent of the cast.
    if (startCollector) staticGetClosestPoints(bodyA, bodyB, input, *startCollector);

    static const SphereSplits splits = {nullptr, "StGetSpheres", nullptr, nullptr};
    const auto* field = static_cast<const hkpHeightFieldShape*>(bodyB.getShape());
    const int numSpheres = numSpheresOf(bodyA);
    StackBlock spheres(numSpheres);
    const int n = getSpheresInB(bodyA, bodyB, spheres.get(), &timer, &splits);
    timer.split("StCastSpheres");
    hkVector4 pathInB;
    // The path is a displacement, so B's rotation is undone but its translation is not. Clearing w
    // keeps it out of the end point's sum.
    pathInB.setRotatedInverseDir(bodyB.getTransform().getRotation(), input.m_path);
    pathInB(3) = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const hkVector4& s = spheres.get()[i];
        hkpHeightFieldShape::SphereCastInput cast;
        // The centre and the radius are handed over separately, so w is cleared in the start
        // point.
        cast.m_from = s;
        cast.m_from(3) = 0.0f;
        cast.m_to.setAdd4(cast.m_from, pathInB);
        cast.m_radius = s(3);
        cast.m_maxExtraPenetration = input.m_maxExtraPenetration;
        hkVector4 worldCentre;
        worldCentre.setTransformedPos(bodyB.getTransform(), cast.m_from);
        worldCentre(3) = 0.0f;
        // The cast runs in B's frame while contacts are built in world space, so the forwarder
        // gets the world centre and the unrotated path. A hit fraction means the same in both
        // frames. Start and radius differ per sphere, hence one forwarder each.
        hkHeightFieldRayForwardingCollector forward(worldCentre, input.m_path, s(3), collector, bodyA, bodyB);
        field->castSphere(cast, bodyB, forward);
    }
}

void hkHeightFieldRayForwardingCollector::addRayHit(const hkpCdBody&, const hkpShapeRayCastOutput& hit)
{
    hkVector4 centre;
    // The centre at impact. From height 5 along (0, -10, 0), a fraction of 0.3 puts it at height
    // 2; with radius 0.5 and an upward normal the contact lies at 1.5. The normal is used
    // unrotated, so it must arrive in world space.
    centre.setAddMul4(m_start, m_path, hit.m_hitFraction);
    hkVector4 p;
    p.setAddMul4(centre, hit.m_normal, -m_radius);
    p(3) = 0.0f;
    hkpCdPoint point(m_bodyA, m_bodyB);
    point.m_contact.setPosition(p);
    // For a cast, the distance slot holds the hit fraction along the path.
    point.m_contact.setSeparatingNormal(hit.m_normal, hit.m_hitFraction);
    m_castCollector.addCdPoint(point);
    const hkReal limit = m_castCollector.getEarlyOutDistance();
    // The limit is only ever lowered, so hits beyond what the outer collector still wants can be
    // dropped.
    if (limit < m_earlyOutHitFraction) m_earlyOutHitFraction = limit;
}

void hkpHeightFieldAgent::registerAgent(hkpCollisionDispatcher* dispatcher)
{
    hkpCollisionAgentFuncs f;
    // With the field as A, the symmetric wrapper stands in front, since the functions here expect
    // the spheres first.
    f.m_createFunc = &hkpSymmetricAgent<hkpHeightFieldAgent>::createAgent;
    f.m_getPenetrationsFunc = &hkpSymmetricAgent<hkpHeightFieldAgent>::staticGetPenetrations;
    f.m_getClosestPointFunc = &hkpSymmetricAgent<hkpHeightFieldAgent>::staticGetClosestPoints;
    f.m_linearCastFunc = &hkpSymmetricAgent<hkpHeightFieldAgent>::staticLinearCast;
    f.m_isFlipped = 1;
    f.m_isPredictive = 1;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_HEIGHT_FIELD, HK_SHAPE_SPHERE_REP);

    // The same struct is reused, so m_isPredictive keeps its value of 1; only the functions and
    // the flip flag change.
    f.m_createFunc = &createAgent;
    f.m_getPenetrationsFunc = &staticGetPenetrations;
    f.m_getClosestPointFunc = &staticGetClosestPoints;
    f.m_linearCastFunc = &staticLinearCast;
    f.m_isFlipped = 0;
    dispatcher->registerCollisionAgent(f, HK_SHAPE_SPHERE_REP, HK_SHAPE_HEIGHT_FIELD);
}

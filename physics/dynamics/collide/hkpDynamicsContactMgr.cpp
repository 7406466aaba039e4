/*
 * Connects the contact points found by collision detection to listeners and to the solver. One
 * manager merely reports points, while the other also stores them in a contact constraint between
 * its two entities. Manifold points enter through addContactPoint, are refreshed by processContact
 * and leave through removeContactPoint; time-of-impact points go through addToi, then confirmToi
 * or removeToi, and are not stored in the constraint. The constraint joins an island with its
 * first point and leaves with its last, and inside a narrow-phase job both changes go to the
 * thread's deferred owner. While a RecycleBin is open on the thread, managers given up can be kept
 * there and remade by the factory for another pair.
 */
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/simulation/mt/hkpDeferredConstraintOwner.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/data/hkpConstraintInfo.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Climbs from a child shape's body to the outermost one; a body without a parent is its own root.
const hkpCdBody* rootOf(const hkpCdBody* body)
{
    while (body->getParent()) body = body->getParent();
    return body;
}

// Holds only when the root body is a hkpCollidable owned by an entity, since neither cast is
// checked.
hkpEntity* entityOf(const hkpCdBody& body)
{
    return static_cast<hkpEntity*>(static_cast<const hkpCollidable*>(rootOf(&body))->getOwner());
}

// Takes the collidable itself as the root, so no parent is followed here.
hkpEntity* entityOf(const hkpCollidable& collidable)
{
    return static_cast<hkpEntity*>(collidable.getOwner());
}

// (vA(p) - vB(p)) . n, each velocity taken at the point.
hkReal projectedVelocity(const hkpEntity* a, const hkpEntity* b, const hkContactPoint& point)
{
    // Velocity of the body's material at the point: w x r + v. A spin of (0,0,2) with an arm of
    // (1,0,0) and no linear motion gives (0,2,0).
    auto velocityAt = [&](const hkpEntity* e)
    {
        const hkpMotion* motion = e->getMotion();
        hkVector4 arm;
        arm.setSub4(point.getPosition(), motion->getCenterOfMassInWorld());
        hkVector4 v;
        v.setCross(motion->getAngularVelocity(), arm);
        v.add4(motion->getLinearVelocity());
        return v;
    };
    hkVector4 relative;
    relative.setSub4(velocityAt(a), velocityAt(b));
    // Negative while A moves against the normal relative to B. The starting impulse in
    // addContactPoint relies on this sign.
    return relative.dot3(point.getNormal());
}

bool hasListeners(const hkpEntity* entity)
{
    return entity->getCollisionListeners().getSize() != 0;
}

// The entity that wants callbacks more often sets the pace; a delay of 0 on either one means no
// call is skipped.
hkUint16 smallerDelay(const hkpEntity* a, const hkpEntity* b)
{
    return std::min(a->m_processContactCallbackDelay, b->m_processContactCallbackDelay);
}
} // namespace

namespace
{
// To the world's listeners, then to each entity's.
template<typename Event>
void fireEverywhere(hkpWorld* world, void (hkpWorld::*worldFire)(Event&),
                    void (hkpEntity::*entityFire)(Event&), Event& event, hkpEntity* first, hkpEntity* second)
{
    // One event object passes through all the listeners, so what the world's listeners write, such
    // as a rejection, is seen by the entities' listeners, and they can still change it.
    event.m_callbackFiredFrom = nullptr;
    if (world) (world->*worldFire)(event);
    if (first) (first->*entityFire)(event);
    if (second) (second->*entityFire)(event);
}

// The added event of a point, accepted so far (a manifold point unless the caller says otherwise).
hkpContactPointAddedEvent makeAddedEvent(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                         const hkpProcessCollisionInput& input,
                                         hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                         const hkContactPoint& point, hkpContactMgr* mgr, hkReal velocity)
{
    // The event only points at the arguments, so it must not outlive the call that made it.
    // Properties, id and time of impact keep their defaults until the caller fills them in.
    hkpContactPointAddedEvent event;
    event.m_bodyA = &bodyA;
    event.m_bodyB = &bodyB;
    event.m_contactPoint = &point;
    event.m_gskCache = gskCache;
    event.m_projectedVelocity = velocity;
    event.m_internalContactMgr = mgr;
    event.m_collisionInput = &input;
    event.m_collisionOutput = &output;
    return event;
}
} // namespace

// The order of first and second is the order in which the entities' listeners are called.
void hkpDynamicsContactMgr::fireAdded(hkpContactPointAddedEvent& event, hkpEntity* first, hkpEntity* second)
{
    fireEverywhere(m_world, &hkpWorld::fireContactPointAdded, &hkpEntity::fireContactPointAdded, event, first,
                   second);
}

void hkpDynamicsContactMgr::fireRemoved(hkpContactPointRemovedEvent& event, hkpEntity* first,
                                        hkpEntity* second)
{
    fireEverywhere(m_world, &hkpWorld::fireContactPointRemoved, &hkpEntity::fireContactPointRemoved, event,
                   first, second);
}

void hkpDynamicsContactMgr::fireConfirmed(hkpContactPointConfirmedEvent& event, hkpEntity* first,
                                          hkpEntity* second)
{
    fireEverywhere(m_world, &hkpWorld::fireContactPointConfirmed, &hkpEntity::fireContactPointConfirmed,
                   event, first, second);
}

void hkpDynamicsContactMgr::fireProcess(hkpContactProcessEvent& event, hkpEntity* first, hkpEntity* second)
{
    fireEverywhere(m_world, &hkpWorld::fireContactProcess, &hkpEntity::fireContactProcess, event, first,
                   second);
}

// Report contact manager.

hkpReportContactMgr::hkpReportContactMgr(hkpWorld* world, hkpEntity* a, hkpEntity* b)
    : hkpDynamicsContactMgr(TYPE_REPORT_CONTACT_MGR, world), m_entityA(a), m_entityB(b),
      m_skipNextProcessCallbacks(smallerDelay(a, b))
{
}

// Stores nothing, so each accepted point gets the same id 0 and ids from this manager don't tell
// points apart.
hkpContactPointId hkpReportContactMgr::addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                       const hkpProcessCollisionInput& input,
                                                       hkpProcessCollisionOutput& output,
                                                       const hkpGskCache* gskCache,
                                                       hkContactPoint& contactPoint)
{
    hkpContactPointAddedEvent event =
        makeAddedEvent(bodyA, bodyB, input, output, gskCache, contactPoint, this,
                       projectedVelocity(m_entityA, m_entityB, contactPoint));
    event.m_type = hkpContactPointAddedEvent::TYPE_MANIFOLD;
    fireAdded(event, m_entityA, m_entityB);
    if (event.m_status == hkpContactPointAddedEvent::CONTACT_POINT_REJECT)
    {
        // Listeners have already seen the point as added, so a refusal is followed by the matching
        // removed event. This needs output.m_constraintOwner to be set.
        removeContactPoint(0, *output.m_constraintOwner);
        return HK_INVALID_CONTACT_POINT;
    }
    // The delay requested by the listeners replaces the countdown in progress. Left at 0, it makes
    // the next processContact call report.
    m_skipNextProcessCallbacks = event.m_nextProcessCallbackDelay;
    return 0;
}

// The properties in the event stay null because this manager has none to show.
void hkpReportContactMgr::removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner)
{
    hkpContactPointRemovedEvent event;
    event.m_contactPointId = id;
    event.m_entityA = m_entityA;
    event.m_entityB = m_entityB;
    event.m_internalContactMgr = this;
    event.m_constraintOwner = &constraintOwner;
    fireRemoved(event, m_entityA, m_entityB);
}

void hkpReportContactMgr::processContact(const hkpCollidable& a, const hkpCollidable& b,
                                         const hkpProcessCollisionInput&, hkpProcessCollisionOutput& output)
{
    // Counts down the skipped calls. With a delay of 2 one call reports, the next two only count,
    // and the fourth reports again.
    if (m_skipNextProcessCallbacks != 0)
    {
        --m_skipNextProcessCallbacks;
        return;
    }
    // Restarted before the listeners run, from the delays the entities hold at that moment.
    m_skipNextProcessCallbacks = smallerDelay(m_entityA, m_entityB);
    hkpContactProcessEvent event;
    event.m_bodyA = &a;
    event.m_bodyB = &b;
    event.m_collisionOutput = &output;
    // The array has no initial value, so entries past the number of output points are unset and
    // must not be read.
    for (int i = 0; i < output.getNumContactPoints(); ++i) event.m_contactPointProperties[i] = nullptr;
    fireProcess(event, m_entityA, m_entityB);
}

// The separating velocity comes from the caller instead of being worked out from the motions. The
// event carries no properties, and propertiesOut is left as it was passed in.
hkResult hkpReportContactMgr::addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                     const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output,
                                     hkReal toi, hkContactPoint& contactPoint, hkReal separatingVelocity,
                                     const hkpGskCache* gskCache, hkpToiProperties& propertiesOut)
{
    hkpContactPointAddedEvent event =
        makeAddedEvent(bodyA, bodyB, input, output, gskCache, contactPoint, this, separatingVelocity);
    event.m_type = hkpContactPointAddedEvent::TYPE_TOI;
    event.m_toi = toi;
    fireAdded(event, m_entityA, m_entityB);
    if (event.m_status == hkpContactPointAddedEvent::CONTACT_POINT_REJECT)
    {
        removeToi(*output.m_constraintOwner, propertiesOut);
        return HK_FAILURE;
    }
    return HK_SUCCESS;
}

void hkpReportContactMgr::removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties&)
{
    hkpContactPointRemovedEvent event;
    // This id is what makes the event's isToi() return true.
    event.m_contactPointId = -1;
    event.m_entityA = m_entityA;
    event.m_entityB = m_entityB;
    event.m_internalContactMgr = this;
    event.m_constraintOwner = &constraintOwner;
    fireRemoved(event, m_entityA, m_entityB);
}

// Reports the impact without any response: no body is moved and the activation list stays as it
// is.
void hkpReportContactMgr::confirmToi(hkpToiEvent& toiEvent, hkReal rotateNormal, hkArray<hkpEntity*>&)
{
    hkpContactPointConfirmedEvent event;
    event.m_collidableA = m_entityA->getCollidable();
    event.m_collidableB = m_entityB->getCollidable();
    event.m_contactPoint = &toiEvent.m_contactPoint;
    event.m_contactPointProperties = reinterpret_cast<hkpContactPointProperties*>(&toiEvent.m_properties);
    event.m_rotateNormal = rotateNormal;
    event.m_toi = toiEvent.m_time;
    fireConfirmed(event, m_entityA, m_entityB);
}

// Both collidables must be owned by entities, because the constructor reads their callback delays.
hkpContactMgr* hkpReportContactMgr::Factory::createContactMgr(const hkpCollidable& a, const hkpCollidable& b,
                                                              const hkpCollisionInput&)
{
    return new hkpReportContactMgr(m_world, entityOf(a), entityOf(b));
}

// Simple constraint contact manager.

hkUint8 hkpSimpleConstraintContactMgr::encodeRestitution(hkReal restitutionA, hkReal restitutionB)
{
    // The pair's value is the geometric mean, stored in steps of 1/128: 0.5 with 0.5 gives 64, and
    // 1 with 1 gives 128.
    const hkReal product = restitutionA * restitutionB;
    // Written as a negated comparison so that NaN ends here too; a test for product <= 0 would let
    // it through to the integer conversion.
    if (!(product > 0.0f)) return 0; // negative, zero or NaN
    const hkReal scaled = std::sqrt(product) * 128.0f + 0.5f;
    // Clamped before the conversion, as a larger value does not fit the byte: 2 with 2 gives 256.5
    // and is stored as 255.
    return scaled >= 255.0f ? hkUint8(255) : hkUint8(int(scaled));
}

hkpSimpleConstraintContactMgr::hkpSimpleConstraintContactMgr(hkpWorld* world, hkpEntity* a, hkpEntity* b,
                                                             hkUint8 priority)
    : hkpDynamicsContactMgr(TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR, world)
{
    // The constraint is made first because the data takes a pointer to it; m_data then closes the
    // circle. The manager holds a reference on both until its destructor.
    m_constraint = new hkpConstraintInstance(priority);
    m_constraint->m_entities[0] = a;
    m_constraint->m_entities[1] = b;
    m_contactData = new hkpSimpleContactConstraintData(
        m_constraint, a->m_numUserDatasInContactPointProperties, b->m_numUserDatasInContactPointProperties);
    m_constraint->m_data = m_contactData;
}

namespace
{
// Per thread, so a manager given up on one thread is not handed to a factory running on another.
thread_local hkpSimpleConstraintContactMgr::RecycleBin* t_openBin = HK_NULL;
} // namespace

// Opening an open bin changes nothing. The bin opened last on the thread is the one cleanup and
// the factory use.
void hkpSimpleConstraintContactMgr::RecycleBin::open()
{
    if (m_open) return;
    m_open = true;
    t_openBin = this;
}

void hkpSimpleConstraintContactMgr::RecycleBin::close()
{
    if (!m_open) return;
    m_open = false;
    // Taken off the thread before the managers are released, so nothing let go during the loop can
    // be pushed into the list being walked.
    if (t_openBin == this) t_openBin = HK_NULL;
    for (hkpSimpleConstraintContactMgr* mgr : m_managers) mgr->removeReference();
    m_managers.clear();
}

// True only when the manager and its constraint have a single reference each, are out of any
// island and solver runtime, and still point at each other's data. Anything held or changed from
// outside would otherwise be carried into the next pair.
bool hkpSimpleConstraintContactMgr::canBeRecycled() const
{
    const hkpConstraintInstance* c = m_constraint;
    return m_fromFactory && getReferenceCount() == 1 && getAllocatedSize() != 0 &&
           c->getReferenceCount() == 1 && c->getAllocatedSize() != 0 && !c->getOwner() && !c->getInternal() &&
           !c->m_constraintModifiers && !c->m_holdsReferences && c->m_data == m_contactData &&
           m_contactData->m_constraint == c && m_contactData->canBeReset();
}

// Gives up the caller's reference. In the bin that same reference is kept, with no change of the
// count, until the factory hands the manager out or close releases it.
void hkpSimpleConstraintContactMgr::cleanup()
{
    RecycleBin* bin = t_openBin;
    // A narrow-phase job defers the constraint's removal: the manager is let go as it always was.
    if (!bin || (m_constraint->getOwner() && hkpDeferredConstraintOwner::getThreadOwner()))
    {
        removeReference();
        return;
    }
    // What the destructor would do first, while the manager is still whole.
    if (m_constraint->getOwner()) removeConstraintFromIsland();
    // Asked after the removal from the island, since a constraint that still has an owner is
    // refused.
    if (canBeRecycled())
        bin->m_managers.pushBack(this);
    else
        removeReference();
}

// Turns a binned manager into one for a new pair. The data is reset first because that step can
// fail; the other fields are then still untouched and the factory drops the manager.
bool hkpSimpleConstraintContactMgr::remake(hkpWorld* world, hkpEntity* a, hkpEntity* b, hkUint8 priority)
{
    if (!m_contactData->reset(a->m_numUserDatasInContactPointProperties,
                              b->m_numUserDatasInContactPointProperties))
        return false;
    m_world = world;
    // Reservations, the callback countdown and the cached reach belong to the old pair and must
    // not leak into the new one.
    m_reservedContactPoints = 0;
    m_skipNextProcessCallbacks = 0;
    m_reach.m_valid = false;
    m_constraint->m_entities[0] = a;
    m_constraint->m_entities[1] = b;
    m_constraint->m_priority = priority;
    m_constraint->m_wantRuntime = 0;
    return true;
}

// The constraint leaves its island while it still has its data. The links between constraint and
// data are then cut before each reference is dropped, so if one of them is held elsewhere it does
// not point at a destroyed partner.
hkpSimpleConstraintContactMgr::~hkpSimpleConstraintContactMgr()
{
    if (m_constraint->getOwner()) removeConstraintFromIsland();
    m_constraint->m_data = nullptr;
    m_constraint->removeReference();
    m_contactData->m_constraint = nullptr;
    m_contactData->removeReference();
}

void hkpSimpleConstraintContactMgr::calcContentStatistics(hkStatisticsCollector* collector)
{
    if (const hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom())
    {
        collector->addChunk("ContactAtom", hkpSimpleContactConstraintAtom::MEMORY_CLASS, atom,
                            int(atom->m_sizeOfAllAtoms), int(atom->m_sizeOfAllAtoms));
    }
    // The first ids live in the data itself: they take no storage of their own.
    const hkArray<hkUint8>& ids = m_contactData->m_idMgrA;
    collector->addChunk("ContactIds", hkStatisticsCollector::TYPE_UNKNOWN, ids.begin(), ids.getSize(),
                        ids.ownsStorage() ? ids.getCapacity() : 0);
}

int hkpSimpleConstraintContactMgr::getNumContactPoints() const
{
    return m_contactData->getAtom()->m_numContactPoints;
}

// With a maximum of 256 a point is accepted while at most 254 are held, so 255 is the highest
// count reached.
int hkpSimpleConstraintContactMgr::getMaxContactPoints() const
{
    // A point is added while the points held and reserved do not exceed the maximum less two: the last
    // one added makes the maximum less one.
    return m_contactData->getAtom()->m_maxNumContactPoints - 1;
}

namespace
{
// A new point spans further when it lies this share of the tolerance past the held points, or is deeper
// than all of them by this share.
const hkReal kReachMargin = 0.01f;
const hkReal kDeeperMargin = 0.02f;
// From kPointsBeforeSpacing points on, a new point must reach past the held points by this share of their
// span: a walk over a mesh's triangles row after row reaches a little further at every row, and points taken
// at every row filled the room from one side of a wide body before the walk came to the other.
const hkReal kSpanShare = 0.1f;
// Normals agree this well (cosine) with the deepest point's to be weighed against the points that agree.
const hkReal kNormalAgreement = 0.95f;
} // namespace

// Summarises the held points for spansFurther: the depth of the deepest one, and how far the
// points extend in NUM_REACH directions across its normal. The new point's normal serves only when
// no point is held.
void hkpSimpleConstraintContactMgr::computeReach(const hkVector4& newNormal)
{
    hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom();
    const hkContactPoint* points = atom->getContactPoints();
    const int n = atom->m_numContactPoints;
    int deepest = -1;
    // Distances are signed, so the smallest one is the deepest.
    m_reach.m_deepest = HK_REAL_MAX;
    for (int i = 0; i < n; ++i)
    {
        if (points[i].getDistance() < m_reach.m_deepest)
        {
            m_reach.m_deepest = points[i].getDistance();
            deepest = i;
        }
    }
    const hkVector4 normal = deepest < 0 ? newNormal : points[deepest].getNormal();
    for (int c = 0; c < 3; ++c) m_reach.m_normal[c] = normal(c);
    hkVector4 u, v;
    // Two perpendicular unit vectors in the contact plane, from which the directions are built.
    u.setPerpendicular(normal);
    u.normalize3();
    v.setCross(normal, u);
    v.normalize3();
    for (int k = 0; k < NUM_REACH; ++k)
    {
        // Directions spread evenly over the full circle; eight of them would lie 45 degrees apart.
        // Direction k + NUM_REACH / 2 is the opposite of k, which the span below depends on, so
        // NUM_REACH must be even.
        const hkReal angle = hkReal(k) * (2.0f * HK_REAL_PI / hkReal(NUM_REACH));
        hkVector4 axis;
        axis.setMul4(hkMath::cos(angle), u);
        axis.addMul4(hkMath::sin(angle), v);
        for (int c = 0; c < 3; ++c) m_reach.m_axes[k][c] = axis(c);
        // With nothing held, the reach stays so low that a new point exceeds it in any direction.
        m_reach.m_max[k] = -HK_REAL_MAX;
        m_reach.m_maxAgreeing[k] = -HK_REAL_MAX;
    }
    for (int i = 0; i < n; ++i)
    {
        const hkVector4& p = points[i].getPosition();
        // Points facing nearly the same way as the deepest one are also tracked separately, so
        // that a new point of that orientation is not measured against points on differently
        // turned surfaces.
        const bool agrees = points[i].getNormal().dot3(normal) >= kNormalAgreement;
        for (int k = 0; k < NUM_REACH; ++k)
        {
            const hkReal* a = m_reach.m_axes[k];
            const hkReal along = a[0] * p(0) + a[1] * p(1) + a[2] * p(2);
            m_reach.m_max[k] = hkMath::max2(m_reach.m_max[k], along);
            if (agrees) m_reach.m_maxAgreeing[k] = hkMath::max2(m_reach.m_maxAgreeing[k], along);
        }
    }
    // The span of the held points across the normal: the widest of the opposite reaches' sums.
    m_reach.m_span = 0.0f;
    // The largest value along an axis plus the largest along its opposite is the width between
    // them. Points at 1 and 4 on an axis reach 4 one way and -1 the other, a width of 3. Unset
    // directions are left out, as their huge negative values would spoil the sum.
    m_reach.m_spanAgreeing = 0.0f;
    for (int k = 0; k < NUM_REACH / 2; ++k)
    {
        const int opposite = k + NUM_REACH / 2;
        if (n > 0) m_reach.m_span = hkMath::max2(m_reach.m_span, m_reach.m_max[k] + m_reach.m_max[opposite]);
        if (m_reach.m_maxAgreeing[k] > -HK_REAL_MAX)
            m_reach.m_spanAgreeing = hkMath::max2(m_reach.m_spanAgreeing,
                                                  m_reach.m_maxAgreeing[k] + m_reach.m_maxAgreeing[opposite]);
    }
    m_reach.m_valid = true;
}

// Decides whether a point adds enough to be worth a slot: it must be clearly deeper than the
// deepest held point or lie clearly outside the held ones in some direction.
bool hkpSimpleConstraintContactMgr::spansFurther(const hkContactPoint& point, hkReal tolerance, int held)
{
    // Computed on first need and kept over refused points, so a long run of refusals costs one
    // pass over the held points.
    if (!m_reach.m_valid) computeReach(point.getNormal());
    // With a tolerance of 0.1 and a deepest distance of -0.01 the point must lie below -0.012.
    if (point.getDistance() < m_reach.m_deepest - kDeeperMargin * tolerance) return true;
    const hkVector4& p = point.getPosition();
    const hkVector4& pn = point.getNormal();
    const hkReal* rn = m_reach.m_normal;
    // A point whose normal differs is compared with the reach of the whole set instead of the
    // agreeing part.
    const bool agrees = pn(0) * rn[0] + pn(1) * rn[1] + pn(2) * rn[2] >= kNormalAgreement;
    const hkReal* reach = agrees ? m_reach.m_maxAgreeing : m_reach.m_max;
    hkReal margin = kReachMargin * tolerance;
    // Past this count the spacing grows with the contact area: for a span of 10 and a tolerance of
    // 0.1 the margin rises from 0.001 to 1.
    if (held >= kPointsBeforeSpacing)
        margin = hkMath::max2(margin, kSpanShare * (agrees ? m_reach.m_spanAgreeing : m_reach.m_span));
    // Reaching out in one direction is enough.
    for (int k = 0; k < NUM_REACH; ++k)
    {
        const hkReal* a = m_reach.m_axes[k];
        if (a[0] * p(0) + a[1] * p(1) + a[2] * p(2) > reach[k] + margin) return true;
    }
    return false;
}

void hkpSimpleConstraintContactMgr::addConstraintToIsland()
{
    // A narrow-phase job of a multithreaded step leaves the change to its island's post-collide work.
    if (hkpDeferredConstraintOwner* deferred = hkpDeferredConstraintOwner::getThreadOwner())
    {
        deferred->addConstraint(m_constraint);
        return;
    }
    // Attached first, so listeners are told about a constraint that already has its place in the
    // island.
    hkpConstraintAttachUtil::attachConstraint(m_constraint);
    if (m_world) m_world->fireConstraintAdded(m_constraint);
}

// Mirrors addConstraintToIsland, including the choice of the deferred owner on a narrow-phase
// thread.
void hkpSimpleConstraintContactMgr::removeConstraintFromIsland()
{
    if (hkpDeferredConstraintOwner* deferred = hkpDeferredConstraintOwner::getThreadOwner())
    {
        deferred->removeConstraint(m_constraint);
        return;
    }
    // Listeners hear of it before the detach, while the constraint is still in its island.
    if (m_world && !m_world->m_constraintListeners.isEmpty()) m_world->fireConstraintRemoved(m_constraint);
    hkpConstraintAttachUtil::detachConstraint(m_constraint);
}

// Fills in the material values and shape keys shared by manifold and time-of-impact points.
// userDataCap limits the key words written for both bodies together.
void hkpSimpleConstraintContactMgr::setProperties(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  hkpContactPointProperties* properties, int userDataCap)
{
    hkpEntity* a = m_constraint->getEntityA();
    hkpEntity* b = m_constraint->getEntityB();
    // Geometric mean of the two frictions, so 0.2 with 0.8 gives 0.4. A negative product is raised
    // to 0 to keep the square root defined.
    properties->m_friction = hkUFloat8::encode(
        std::sqrt(std::max(a->getMaterial().m_friction * b->getMaterial().m_friction, 0.0f)));
    properties->m_restitution =
        encodeRestitution(a->getMaterial().m_restitution, b->getMaterial().m_restitution);
    properties->m_maxImpulse = 0;
    // The shape keys of the chain of the body of entity A, then of the other body.
    hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom();
    // The collision side may pass the bodies in the opposite order to the constraint's entities.
    // The keys are sorted by entity, so a reader finds entity A's words first either way.
    const hkpCdBody* first = entityOf(bodyA) == a ? &bodyA : &bodyB;
    const hkpCdBody* second = first == &bodyA ? &bodyB : &bodyA;
    // Entity A's keys take room first. With a cap of 7 and wishes for 5 and 4 words, A gets 5 and
    // B the remaining 2.
    const int countA = std::min(int(atom->m_numUserDatasForBodyA), userDataCap);
    const int countB = std::min(int(atom->m_numUserDatasForBodyB), userDataCap - countA);
    // The key words start 20 bytes into the record, so the fields before them must keep that size.
    hkUint32* words = reinterpret_cast<hkUint32*>(reinterpret_cast<hkUint8*>(properties) + 20);
    int w = 0;
    // Keys run from the innermost body outwards. A chain longer than its room loses its outer
    // keys, and a shorter one is padded with HK_INVALID_SHAPE_KEY so no stale word remains.
    for (const hkpCdBody* body = first; body && w < countA; body = body->getParent())
        words[w++] = body->getShapeKey();
    while (w < countA) words[w++] = HK_INVALID_SHAPE_KEY;
    int v = 0;
    for (const hkpCdBody* body = second; body && v < countB; body = body->getParent())
        words[countA + v++] = body->getShapeKey();
    while (v < countB) words[countA + v++] = HK_INVALID_SHAPE_KEY;
}

// Checks the room, weighs the point against the held ones, stores it, lets the listeners judge it
// and finally prepares its first solve. The returned id stays with the point while its index in
// the atom may shift.
hkpContactPointId hkpSimpleConstraintContactMgr::addContactPoint(
    const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
    hkpProcessCollisionOutput& output, const hkpGskCache* gskCache, hkContactPoint& contactPoint)
{
    hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom();
    const int held = m_reservedContactPoints + atom->m_numContactPoints;
    // Reserved points count as taken, so an unreserved point cannot use up their room.
    if (held > atom->m_maxNumContactPoints - 2) return HK_INVALID_CONTACT_POINT;
    // Once there is a choice, poor newcomers are refused; a held point is not thrown out for a
    // better one.
    if (held >= kPointsBeforeChoosing && !spansFurther(contactPoint, input.m_tolerance, held))
        return HK_INVALID_CONTACT_POINT;
    // The point about to be stored changes the extent of the set.
    m_reach.m_valid = false;
    // Done before the point is stored, so that the data can be given the constraint's owner. In a
    // narrow-phase job the change is only queued, which is why the owner is checked for null
    // further down.
    if (atom->m_numContactPoints == 0) addConstraintToIsland();
    hkpConstraintOwner* owner = m_constraint->getOwner();
    hkContactPoint* point = nullptr;
    hkpContactPointProperties* properties = nullptr;
    const hkUint16 id = m_contactData->addContactPoint(owner, &point, &properties);
    if (id == hkpSimpleContactConstraintData::INVALID_CONTACT_POINT_ID)
    {
        // Storing failed and no other point is held, so the attachment made above is undone.
        if (m_contactData->getAtom()->m_numContactPoints == 0) removeConstraintFromIsland();
        return HK_INVALID_CONTACT_POINT;
    }
    *point = contactPoint;
    setProperties(bodyA, bodyB, properties, 10000);

    // The bodies may arrive swapped, so the entities are matched to them. The velocity then has
    // bodyA's point of view, and bodyA's entity hears the event first.
    hkpEntity* first = entityOf(bodyA);
    hkpEntity* second =
        first == m_constraint->getEntityA() ? m_constraint->getEntityB() : m_constraint->getEntityA();
    const hkReal velocity = projectedVelocity(first, second, contactPoint);
    // Cleared before the event so that listeners don't read leftovers from an earlier use of the
    // slot.
    properties->m_impulseApplied = 0.0f;
    properties->m_userData = 0;

    hkpContactPointAddedEvent event =
        makeAddedEvent(bodyA, bodyB, input, output, gskCache, contactPoint, this, velocity);
    event.m_type = hkpContactPointAddedEvent::TYPE_MANIFOLD;
    event.m_contactPointProperties = properties;
    event.m_contactPointId = id;
    fireAdded(event, first, second);
    if (event.m_status == hkpContactPointAddedEvent::CONTACT_POINT_REJECT)
    {
        // The point is already stored, so refusing it takes the full removal, including the
        // removed event and, if it was the only point, the detaching of the constraint.
        removeContactPoint(id, owner ? *owner : *output.m_constraintOwner);
        return HK_INVALID_CONTACT_POINT;
    }
    m_skipNextProcessCallbacks = event.m_nextProcessCallbackDelay;
    // The callbacks may have moved the atom; the properties are looked up again.
    properties = getContactPointProperties(id);
    // Without restitution and without entity listeners the solver values can be set right here.
    // Otherwise a callback request is raised on the runtime or, if there is none yet, queued with
    // the thread's deferred owner.
    if (properties->m_restitution == 0 && !hasListeners(first) && !hasListeners(second))
    {
        // A point made while the bodies are still apart starts with no impulse and an allowed depth at
        // the surface: the first solve lets the bodies close the gap instead of holding them where the
        // point was found.
        const hkReal distance = contactPoint.getDistance();
        // The small term keeps the division defined when both bodies have an inverse mass of 0.
        const hkReal invMasses =
            first->getMotion()->getMassInv() + second->getMotion()->getMassInv() + 1e-10f;
        // Starts with a fifth of the impulse that would stop the approach, leaving rotation out. A
        // velocity of -3 with inverse masses 0.5 and 0.5 gives 0.6.
        properties->m_impulseApplied = distance > 0.0f ? 0.0f : -0.2f * velocity / invMasses;
        properties->m_internalSolverData = 0.0f;
        properties->m_internalDataA = distance > 0.0f ? 0.0f : distance;
    }
    else if (m_constraint->getInternal())
    {
        m_constraint->getInternal()->m_callbackRequest |= 1;
    }
    else if (hkpDeferredConstraintOwner* deferred = hkpDeferredConstraintOwner::getThreadOwner())
    {
        deferred->addCallbackRequest(m_constraint, 1);
    }
    return id;
}

// All or nothing: with a maximum of 256 and 250 points held, a request for 4 succeeds and one for
// 5 leaves the reservation unchanged.
hkResult hkpSimpleConstraintContactMgr::reserveContactPoints(int numPoints)
{
    const hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom();
    if (m_reservedContactPoints + atom->m_numContactPoints + numPoints > atom->m_maxNumContactPoints - 2)
        return HK_FAILURE;
    m_reservedContactPoints = hkUint8(m_reservedContactPoints + numPoints);
    return HK_SUCCESS;
}

// Takes the point out of the atom, closes the gap in both arrays and returns the number of points
// left. Pointers into the atom are invalid afterwards, as shrinking may replace it.
int hkpSimpleConstraintContactMgr::removePointFromData(hkpContactPointId id, hkpConstraintOwner* owner)
{
    m_reach.m_valid = false;
    hkpSimpleContactConstraintAtom* atom = m_contactData->getAtom();
    const int n = atom->m_numContactPoints;
    // Read before the id is freed, because the id table is what links the two.
    const int index = m_contactData->getAtomIndexOfId(id);
    m_contactData->freeContactPointId(id);

    hkpConstraintInfo freed;
    const int extra = n == 2 ? 1 : 0;
    // The amount released depends on the count before the removal: 3 points give 48 with 1 and 1,
    // 4 points give 64 with 1 and 1, and 2 points give 96 with 2 and 2.
    freed.add((n & 1 ? 48 : 64) + 32 * extra, 1 + extra, 1 + extra);

    hkContactPoint* points = atom->getContactPoints();
    // Points and properties are parallel arrays without gaps, so both move down by one and keep
    // their order.
    for (int i = index; i < n - 1; ++i) points[i] = points[i + 1];
    const int stride = atom->m_contactPointPropertiesStriding;
    hkUint8* base = atom->getPropertiesBase();
    // Source and target overlap, hence memmove. For the last point the size is 0.
    std::memmove(base + index * stride, base + (index + 1) * stride, size_t((n - 1 - index) * stride));
    atom->m_numContactPoints = hkUint16(n - 1);
    if (index < n - 1) atom->getProperties(index)->m_flags &= hkUint8(~2u);

    hkpSimpleContactConstraintAtom* shrunk = hkpSimpleContactConstraintAtom::shrinkAtom(atom, 0);
    for (int i = 0; i < m_contactData->getNumIds(); ++i)
    {
        hkUint8& entry = m_contactData->m_idMgrA[i];
        // Follows the shift: after index 1 is removed, an id that stood for 2 now stands for 1.
        // Free entries are left out, since lowering the marker would make it look like an index.
        if (entry != hkpSimpleContactConstraintData::FREE_ID && entry > index) --entry;
    }
    // The statistics are corrected only for a constraint that has an owner and a solver runtime.
    if (owner && m_constraint->getInternal()) owner->subtractConstraintStatistics(m_constraint, freed);
    if (shrunk != atom)
    {
        m_contactData->setAtom(shrunk);
        shrunk->m_infoFlags |= 1 | 4;
    }
    return n - 1;
}

// The listeners run first, while the point's properties still exist in the atom for them to read.
void hkpSimpleConstraintContactMgr::removeContactPoint(hkpContactPointId id,
                                                       hkpConstraintOwner& constraintOwner)
{
    hkpContactPointRemovedEvent event;
    event.m_contactPointId = id;
    event.m_contactPointProperties = getContactPointProperties(id);
    event.m_entityA = m_constraint->getEntityA();
    event.m_entityB = m_constraint->getEntityB();
    event.m_internalContactMgr = this;
    event.m_constraintOwner = &constraintOwner;
    fireRemoved(event, event.m_entityA, event.m_entityB);
    // Looked up after the callbacks, so an id that is free by now ends here instead of removing
    // another point. The event has been fired even then, with null properties if the id was
    // already free.
    if (id >= m_contactData->getNumIds() ||
        m_contactData->getAtomIndexOfId(id) == hkpSimpleContactConstraintData::FREE_ID)
        return;
    const int left = removePointFromData(id, m_constraint->getOwner());
    if (left == 0 && m_constraint->getOwner()) removeConstraintFromIsland();
}

// Reports to the listeners, unless the countdown says to skip, and copies the refreshed contacts
// into the atom on each call. The copy comes second, so changes the listeners make to the output
// reach the stored points.
void hkpSimpleConstraintContactMgr::processContact(const hkpCollidable& a, const hkpCollidable& b,
                                                   const hkpProcessCollisionInput&,
                                                   hkpProcessCollisionOutput& output)
{
    hkpEntity* entityA = m_constraint->getEntityA();
    hkpEntity* entityB = m_constraint->getEntityB();
    if (m_skipNextProcessCallbacks == 0)
    {
        m_skipNextProcessCallbacks = smallerDelay(entityA, entityB);
        hkpContactProcessEvent event;
        event.m_bodyA = &a;
        event.m_bodyB = &b;
        event.m_collisionOutput = &output;
        for (int i = 0; i < output.getNumContactPoints(); ++i)
            event.m_contactPointProperties[i] =
                getContactPointProperties(hkpContactPointId(output.m_contactPoints[i].m_contactPointId));
        fireProcess(event, entityA, entityB);
    }
    else
    {
        --m_skipNextProcessCallbacks;
    }
    // The copied positions and normals make the cached reach stale even though no point is added
    // or removed.
    m_reach.m_valid = false;
    for (int i = 0; i < output.getNumContactPoints(); ++i)
    {
        hkContactPoint* point =
            getContactPoint(hkpContactPointId(output.m_contactPoints[i].m_contactPointId));
        // An id that is no longer in use yields null and is passed over.
        if (point) *point = output.m_contactPoints[i].m_contact;
    }
}

// The point does not enter the atom. Its properties live in the caller's propertiesOut, which is
// written through a hkpContactPointProperties pointer, so both types must agree in layout.
hkResult hkpSimpleConstraintContactMgr::addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                               const hkpProcessCollisionInput& input,
                                               hkpProcessCollisionOutput& output, hkReal toi,
                                               hkContactPoint& contactPoint, hkReal separatingVelocity,
                                               const hkpGskCache* gskCache, hkpToiProperties& propertiesOut)
{
    // Clears the fields that setProperties doesn't write, so the listeners see zeros there.
    std::memset(&propertiesOut, 0, sizeof(propertiesOut));
    hkpContactPointProperties* properties = reinterpret_cast<hkpContactPointProperties*>(&propertiesOut);
    // Seven words of 4 bytes starting at byte 20 end at byte 48, whatever number of user words the
    // atom provides for.
    setProperties(bodyA, bodyB, properties, 7);
    hkpContactPointAddedEvent event =
        makeAddedEvent(bodyA, bodyB, input, output, gskCache, contactPoint, this, separatingVelocity);
    event.m_type = hkpContactPointAddedEvent::TYPE_TOI;
    event.m_contactPointProperties = properties;
    event.m_toi = toi;
    hkpEntity* first = entityOf(bodyA);
    hkpEntity* second =
        first == m_constraint->getEntityA() ? m_constraint->getEntityB() : m_constraint->getEntityA();
    fireAdded(event, first, second);
    if (event.m_status == hkpContactPointAddedEvent::CONTACT_POINT_REJECT)
    {
        removeToi(*output.m_constraintOwner, propertiesOut);
        return HK_FAILURE;
    }
    return HK_SUCCESS;
}

// Only tells the listeners; nothing was stored for the impact, so there is nothing to free.
void hkpSimpleConstraintContactMgr::removeToi(hkpConstraintOwner& constraintOwner,
                                              hkpToiProperties& properties)
{
    hkpContactPointRemovedEvent event;
    event.m_contactPointId = -1;
    event.m_contactPointProperties = reinterpret_cast<hkpContactPointProperties*>(&properties);
    event.m_entityA = m_constraint->getEntityA();
    event.m_entityB = m_constraint->getEntityB();
    event.m_internalContactMgr = this;
    event.m_constraintOwner = &constraintOwner;
    fireRemoved(event, event.m_entityA, event.m_entityB);
}

void hkpSimpleConstraintContactMgr::confirmToi(hkpToiEvent& toiEvent, hkReal rotateNormal,
                                               hkArray<hkpEntity*>& activateOut)
{
    hkpContactPointConfirmedEvent event;
    event.m_collidableA = m_constraint->getEntityA()->getCollidable();
    event.m_collidableB = m_constraint->getEntityB()->getCollidable();
    event.m_contactPoint = &toiEvent.m_contactPoint;
    event.m_contactPointProperties = reinterpret_cast<hkpContactPointProperties*>(&toiEvent.m_properties);
    event.m_rotateNormal = rotateNormal;
    event.m_toi = toiEvent.m_time;
    event.m_contactData = m_contactData;
    // The event points into toiEvent, so properties the listeners change here are in place when
    // the response below reads the same record.
    fireConfirmed(event, m_constraint->getEntityA(), m_constraint->getEntityB());
    // The impact's own response, unless neither body can be moved by it.
    if (!m_constraint->getEntityA()->isFixedOrKeyframed() ||
        !m_constraint->getEntityB()->isFixedOrKeyframed())
        hkpToiSolve::toiContactResponse(m_world, toiEvent, rotateNormal, activateOut);
}

// The pointer leads into the atom and holds only until points are added or removed, since the
// record may move or the atom be replaced.
hkpContactPointProperties* hkpSimpleConstraintContactMgr::getContactPointProperties(hkpContactPointId id)
{
    if (id >= m_contactData->getNumIds()) return nullptr;
    const int index = m_contactData->getAtomIndexOfId(id);
    if (index == hkpSimpleContactConstraintData::FREE_ID) return nullptr;
    return m_contactData->getAtom()->getProperties(index);
}

// Returns null for an id out of range or free, so callers can pass ids that have already been
// given up.
hkContactPoint* hkpSimpleConstraintContactMgr::getContactPoint(hkpContactPointId id)
{
    if (id >= m_contactData->getNumIds()) return nullptr;
    const int index = m_contactData->getAtomIndexOfId(id);
    if (index == hkpSimpleContactConstraintData::FREE_ID) return nullptr;
    return m_contactData->getAtom()->getContactPoints() + index;
}

// Appends in ascending order and doesn't clear idsOut. Freed ids leave gaps in the sequence.
void hkpSimpleConstraintContactMgr::getAllContactPointIds(hkArray<hkpContactPointId>& idsOut) const
{
    for (int i = 0; i < m_contactData->getNumIds(); ++i)
        if (m_contactData->getAtomIndexOfId(i) != hkpSimpleContactConstraintData::FREE_ID)
            idsOut.pushBack(hkpContactPointId(i));
}

hkpContactMgr* hkpSimpleConstraintContactMgr::Factory::createContactMgr(const hkpCollidable& a,
                                                                        const hkpCollidable& b,
                                                                        const hkpCollisionInput& input)
{
    // Used as it is when the input has no dispatcher; otherwise the quality types of the pair
    // select the priority.
    hkUint8 priority = 1;
    if (input.m_dispatcher)
    {
        const int index =
            input.m_dispatcher->getCollisionQualityIndex(a.getQualityType(), b.getQualityType());
        priority = hkUint8(input.m_dispatcher->getCollisionQualityInfo(index)->m_priority);
    }
    if (RecycleBin* bin = t_openBin)
    {
        // Tries the most recently binned manager first. One that cannot be remade is released and
        // the next is tried, so an unsuitable bin ends up empty and a new manager is built. A
        // remade one passes on the reference the bin held.
        while (!bin->m_managers.isEmpty())
        {
            hkpSimpleConstraintContactMgr* mgr = bin->m_managers.back();
            bin->m_managers.popBack();
            if (mgr->remake(m_world, entityOf(a), entityOf(b), priority)) return mgr;
            mgr->removeReference();
        }
    }
    hkpSimpleConstraintContactMgr* mgr =
        new hkpSimpleConstraintContactMgr(m_world, entityOf(a), entityOf(b), priority);
    // Marks the manager as one the bin may take; those constructed elsewhere are refused by
    // canBeRecycled.
    if (mgr) mgr->m_fromFactory = 1;
    return mgr;
}

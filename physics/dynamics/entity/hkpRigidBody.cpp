/*
 * Builds a simulated body from a construction record, reads such a record back, clones bodies and
 * takes changes to their pose, velocity, mass and shape. Pose, velocity and impulse calls refuse
 * values that are not finite; velocities and impulses then wait in the world's queue while it is
 * locked, or wake the body and go to its embedded motion. Pose changes go on to the broad phase.
 * The collidable points into that motion, so whatever rebuilds the motion must set the pointer
 * again. The last part registers the functions and vtables that turn loaded bytes into live
 * objects.
 */
#include "physics/dynamics/entity/hkpRigidBody.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dynamics/world/hkpEntityWorldInterface.h"

#include <cstring>
#include <type_traits>

namespace
{
// All four components count, because w is part of the rotation; a three-component test would let a
// bad w through.
bool isFinite(const hkQuaternion& q)
{
    return q.vec.isOk4();
}

// Fourth components of the translation and the columns are not tested, so a stray value there does
// not get a transform refused.
bool isFinite(const hkTransform& t)
{
    const hkRotation& r = t.getRotation();
    return t.getTranslation().isOk3() && r.cols[0].isOk3() && r.cols[1].isOk3() && r.cols[2].isOk3();
}

// A value with a NaN or infinite component would stay in the body for good (or be zeroed silently by
// the next integration): it is refused, and the body keeps its last valid state.
bool acceptFinite(const hkpRigidBody& body, bool finite, const char* call)
{
    // The caller works out the verdict and passes it in. After a false result it must return, or
    // substitute other values, before it touches the motion.
    if (finite) return true;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpRigidBody::NON_FINITE_STATE_ID, __FILE__,
                         __LINE__,
                         "%s of body %u: a value that is not finite is refused; the body keeps its state",
                         call, unsigned(body.getUid()));
    return false;
}

// Callers phrase the verdict as what must hold, for example massInv >= 0, because each comparison
// with NaN is false and NaN is then refused as well.
bool acceptInverse(const hkpRigidBody& body, bool sound, const char* what)
{
    if (sound) return true;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpRigidBody::INVALID_MASS_PROPERTY_ID, __FILE__,
                         __LINE__,
                         "body %u: an %s that is negative or not finite is refused; the body keeps its own",
                         unsigned(body.getUid()), what);
    return false;
}

// Warns only: the caller goes on to use the mass whatever is reported here.
void checkMass(const hkpRigidBody& body, hkReal mass)
{
    // The upper bound keeps an infinite mass out of this message; the test further down then lets
    // it pass in silence.
    if (mass > hkpRigidBody::LARGEST_SENSIBLE_MASS && mass <= HK_REAL_MAX)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpRigidBody::HUGE_MASS_ID, __FILE__, __LINE__,
                             "body %u has a mass of %g: resting on a fixed body it sinks into it",
                             unsigned(body.getUid()), double(mass));
        return;
    }
    // Zero, negative, NaN and infinite masses return here without a message, so the division in
    // the warning sees positive values only.
    if (!(mass > 0.0f && mass < hkpRigidBody::SMALLEST_SENSIBLE_MASS)) return;
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpRigidBody::TINY_MASS_ID, __FILE__, __LINE__,
                         "body %u has a mass of %g (an inverse mass of %g): the solver cannot work with it",
                         unsigned(body.getUid()), double(mass), double(1.0f / mass));
}
} // namespace

// The base constructor has already set up the shape and a placeholder motion. The order below
// matters: the final motion must exist before the collidable can point at it, before damping is
// set on it, and before the radius is measured from its centre of mass.
hkpRigidBody::hkpRigidBody(const hkpRigidBodyCinfo& info) : hkpEntity(info.m_shape)
{
    // A record with a non-finite pose or velocity builds the body at the origin, at rest.
    hkVector4 position = info.m_position;
    hkQuaternion rotation = info.m_rotation;
    hkVector4 linearVelocity = info.m_linearVelocity;
    hkVector4 angularVelocity = info.m_angularVelocity;
    if (!acceptFinite(*this,
                      position.isOk3() && isFinite(rotation) && linearVelocity.isOk3() &&
                          angularVelocity.isOk3(),
                      "construction info"))
    {
        position.setZero4();
        rotation = hkQuaternion::getIdentity();
        linearVelocity.setZero4();
        angularVelocity.setZero4();
    }

    m_material.setResponseType(info.m_responseType);
    m_processContactCallbackDelay = info.m_processContactCallbackDelay;
    m_collidable.setCollisionFilterInfo(info.m_collisionFilterInfo);

    // The new motion is built in the very storage the placeholder occupies, so the placeholder has
    // to be destroyed first.
    getMotion()->~hkpMotion();
    hkpMotion* motion;
    // A fixed body takes only its pose and velocity limits from the record; mass, inertia, centre
    // of mass, damping class and velocities of a moving body are not passed to it here.
    if (info.m_motionType == hkpMotion::MOTION_FIXED)
    {
        motion = new (m_motion) hkpFixedRigidMotion(position, rotation);
        motion->setMaxLinearVelocity(info.m_maxLinearVelocity);
        motion->setMaxAngularVelocity(info.m_maxAngularVelocity);
        motion->setDeactivationClass(1);
        // A depth of zero or less means that none was given. For a fixed body that becomes the
        // unlimited depth, while other bodies keep the value and have one computed from their
        // shape below.
        m_collidable.m_allowedPenetrationDepth = info.m_allowedPenetrationDepth > 0.0f
                                                     ? info.m_allowedPenetrationDepth
                                                     : UNLIMITED_PENETRATION_DEPTH;
    }
    else
    {
        motion =
            createMotion(info.m_motionType, position, rotation, info.m_mass, info.m_inertiaTensor,
                         info.m_centerOfMass, info.m_maxLinearVelocity, info.m_maxAngularVelocity, m_motion);
        // Keyframed motions never receive the record's mass (see createMotion), so there is
        // nothing to check for them.
        if (info.m_motionType != hkpMotion::MOTION_KEYFRAMED && motion->getType() != hkpMotion::MOTION_FIXED)
            checkMass(*this, info.m_mass);
        motion->setDeactivationClass(info.m_deactivationClass);
        activate(); // nothing outside a world
        motion->setLinearVelocity(linearVelocity);
        activate();
        motion->setAngularVelocity(angularVelocity);
        m_collidable.m_allowedPenetrationDepth = info.m_allowedPenetrationDepth;
    }
    m_collidable.setMotionState(motion->getMotionState());
    setDeactivationMode(info.m_deactivationMode);
    motion->setLinearDamping(info.m_linearDamping);
    motion->setAngularDamping(info.m_angularDamping);

    // Without a shape there is no box to measure: the radius and a missing penetration depth then
    // wait for setShape.
    if (const hkpShape* shape = info.m_shape)
    {
        hkVector4 extents;
        updateObjectRadius(shape, extents);
        if (m_collidable.m_allowedPenetrationDepth <= 0.0f)
            computeAllowedPenetrationDepth(extents, m_collidable);
    }

    int quality;
    // Quality 0 asks for a default by motion type: 1 for fixed, 2 for keyframed, 3 for the rest.
    // Any other value is taken as given.
    if (info.m_qualityType != 0)
        quality = info.m_qualityType;
    else if (motion->getType() == hkpMotion::MOTION_FIXED)
        quality = 1;
    else if (info.m_motionType == hkpMotion::MOTION_KEYFRAMED)
        quality = 2;
    else
        quality = 3;
    // Widening through hkInt16 keeps the sign: quality -1 is stored as 0xffff, and getCinfo turns
    // its low byte 0xff back into -1.
    m_collidable.setQualityType(hkUint16(hkInt16(quality)));

    m_numUserDatasInContactPointProperties = info.m_numUserDatasInContactPointProperties;
    m_autoRemoveLevel = info.m_autoRemoveLevel;
    // Only the lowest bit is set, leaving the other bits as they are; getCinfo reads the same bit.
    if (info.m_forceCollideOntoMainCore) m_collidable.m_forceCollideOntoMainCore |= 1;
    m_material.setFriction(info.m_friction);
    m_material.setRestitution(info.m_restitution);
}

hkpRigidBody::hkpRigidBody(hkFinishLoadedObjectFlag flag) : hkpEntity(flag)
{
    // The loaded pointer named the motion of another run.
    m_collidable.setMotionState(getMotion()->getMotionState());
}

// The motion is built in the caller's storage, which must be aligned and large enough for the
// chosen class, as m_motion is. The returned pointer refers to that storage, so it is not a
// separate allocation to free.
hkpMotion* hkpRigidBody::createMotion(int motionType, const hkVector4& position, const hkQuaternion& rotation,
                                      hkReal mass, const hkMatrix3& inertia, const hkVector4& centerOfMass,
                                      hkReal maxLinearVelocity, hkReal maxAngularVelocity, void* storage)
{
    int type = motionType;
    if (type == hkpMotion::MOTION_DYNAMIC)
    {
        // A plain dynamic type is resolved from the diagonal alone. With a diagonal of 2, 5 and 10
        // the smallest is 0.2 of the largest, so the box form is taken when BOX_INERTIA_RATIO is
        // at least 0.2, and otherwise the sphere form. An all-zero diagonal gives the box form,
        // since 0 <= 0.
        const hkReal a = inertia(0, 0), b = inertia(1, 1), c = inertia(2, 2);
        const hkReal smallest = hkMath::min2(hkMath::min2(a, b), c);
        const hkReal largest = hkMath::max2(hkMath::max2(a, b), c);
        type = smallest <= BOX_INERTIA_RATIO * largest ? hkpMotion::MOTION_BOX_INERTIA
                                                       : hkpMotion::MOTION_SPHERE_INERTIA;
    }
    // The limits passed in are overridden for a keyframed motion, so the record's own limits have
    // no effect on it.
    if (type == hkpMotion::MOTION_KEYFRAMED)
    {
        maxLinearVelocity = KEYFRAMED_MAX_VELOCITY;
        maxAngularVelocity = KEYFRAMED_MAX_VELOCITY;
    }
    hkpMotion* motion = hkpMotion::createInPlace(type, storage, position, rotation);
    // A keyframed motion keeps the mass properties that createInPlace gave it; the arguments for
    // inertia, centre of mass and mass are ignored.
    if (type != hkpMotion::MOTION_KEYFRAMED)
    {
        motion->setInertiaLocal(inertia);
        motion->setCenterOfMassLocal(centerOfMass);
        motion->setMass(mass);
    }
    motion->setMaxLinearVelocity(maxLinearVelocity);
    motion->setMaxAngularVelocity(maxAngularVelocity);
    return motion;
}

// Reports the body as it stands, not the record it was built from: a default quality or a computed
// penetration depth appears as its resolved value, and the motion type is that of the embedded
// motion.
void hkpRigidBody::getCinfo(hkpRigidBodyCinfo& info) const
{
    const hkpMotion* motion = getMotion();
    const hkMotionState& ms = *motion->getMotionState();
    info.m_forceCollideOntoMainCore = (m_collidable.m_forceCollideOntoMainCore & 1) != 0;
    info.m_autoRemoveLevel = m_autoRemoveLevel;
    info.m_numUserDatasInContactPointProperties = m_numUserDatasInContactPointProperties;
    info.m_processContactCallbackDelay = m_processContactCallbackDelay;
    info.m_deactivationMode = hkUint8(getDeactivationMode());
    info.m_friction = m_material.getFriction();
    info.m_responseType = hkInt8(m_material.getResponseType());
    info.m_restitution = m_material.getRestitution();
    info.m_linearDamping = ms.linearDamping;
    info.m_angularDamping = ms.angularDamping;
    info.m_linearVelocity = motion->getLinearVelocity();
    info.m_angularVelocity = motion->getAngularVelocity();
    info.m_mass = motion->getMass();
    motion->getInertiaLocal(info.m_inertiaTensor);
    info.m_motionType = hkUint8(motion->getType());
    info.m_deactivationClass = ms.deactivationClass;
    info.m_maxLinearVelocity = motion->getMaxLinearVelocity();
    info.m_maxAngularVelocity = motion->getMaxAngularVelocity();
    info.m_position = ms.transform.translation;
    // The record wants a quaternion, which the swept transform holds; the plain transform keeps
    // its rotation as matrix columns.
    info.m_rotation = ms.sweptTransform.rotation1;
    info.m_centerOfMass = ms.sweptTransform.centerOfMassLocal;
    info.m_shape = getShape();
    info.m_collisionFilterInfo = m_collidable.getCollisionFilterInfo();
    info.m_allowedPenetrationDepth = m_collidable.m_allowedPenetrationDepth;
    info.m_qualityType = hkInt8(m_collidable.getQualityType() & 0xff);
}

// Works in two stages: a record rebuilds the body around the same shape, then the whole motion is
// copied over the new one, since the record carries only part of the motion's state. Returns null
// when the allocation fails.
hkpRigidBody* hkpRigidBody::clone() const
{
    hkpRigidBodyCinfo info;
    getCinfo(info);
    hkpRigidBody* body = new hkpRigidBody(info);
    if (!body) return nullptr;

    hkpMotion* motion = hkpMotion::copyInPlace(body->getMotion(), *getMotion());
    // A saved motion exists while a body is keyframed or fixed. The copied motion starts out
    // pointing at the original's, and gives up its reference to that before taking a clone.
    if (const hkpMotion* saved = getMotion()->m_savedMotion)
    {
        // Its own copy, so that either body can go without taking the other's saved motion along.
        motion->m_savedMotion->removeReference();
        motion->m_savedMotion = hkpMotion::cloneMotion(*saved);
    }
    // Set after the copy, so that the collidable refers to the clone's own motion state and not to
    // the original's.
    body->m_collidable.setMotionState(motion->getMotionState());
    body->copyPropertiesFrom(this);
    body->m_name = m_name;
    body->m_userData = m_userData;
    return body;
}

// Returns 1 when the shape was changed during the call. A 0 means either refused or queued for
// later, so it does not prove that the old shape will stay. Outside a world a null shape is
// accepted and leaves the body without one.
int hkpRigidBody::setShape(const hkpShape* shape)
{
    // A body in a world needs a shape for its broad-phase entry; refused at the call, so that nothing
    // is queued that would be refused later.
    if (!shape && m_world)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, NULL_SHAPE_REFUSED_ID, __FILE__, __LINE__,
                             "setShape of body %u: a body in a world needs a shape; it keeps its own",
                             unsigned(getUid()));
        return 0;
    }
    if (queueIfLocked(hkpEntityWorldOperation::SET_WORLD_OBJECT_SHAPE, nullptr, nullptr, shape)) return 0;
    hkpEntityWorldInterface* world = m_world;
    if (world)
    {
        updateChildShapeAabbStorage(world, shape);
        // The broad-phase entry is taken out while the old shape is still set. The lock stays on
        // until the body is back in, so operations that listeners request in between are queued
        // and do not meet a half-changed body.
        world->lockCriticalOperations();
        world->removeEntityFromBroadPhase(*this);
    }

    const hkpShape* oldShape = m_collidable.getShape();
    // The new reference is taken before the old one is dropped: setting the shape the body already
    // has could otherwise free it halfway.
    if (shape) const_cast<hkpShape*>(shape)->addReference();
    m_collidable.setShape(shape, HK_INVALID_SHAPE_KEY);
    if (oldShape) const_cast<hkpShape*>(oldShape)->removeReference();

    if (shape)
    {
        hkVector4 extents;
        updateObjectRadius(shape, extents);
        // An unlimited depth is turned into -1 so that the next test computes one from the new
        // shape. A body that had no shape before keeps its unlimited depth.
        if (oldShape && m_collidable.m_allowedPenetrationDepth == UNLIMITED_PENETRATION_DEPTH)
            m_collidable.m_allowedPenetrationDepth = -1.0f;
        if (m_collidable.m_allowedPenetrationDepth <= 0.0f)
            computeAllowedPenetrationDepth(extents, m_collidable);
    }

    // Listeners run after the shape, radius and depth are all updated, the world's before the
    // entity's own.
    if (world) world->fireEntityShapeSet(*this);
    fireEntityShapeSet();
    if (world)
    {
        world->addEntityToBroadPhase(*this);
        world->unlockCriticalOperationsAndExecutePending();
    }
    return 1;
}

// Does nothing outside a world, because the world carries out the change. In a locked world the
// request is queued and the body keeps its old type until the queue runs.
void hkpRigidBody::setMotionType(int motionType, int activation, int filterUpdateMode)
{
    if (!m_world) return;
    if (m_world->getCriticalOperationsLockCount() != 0)
    {
        hkpEntityWorldOperation op;
        op.m_type = hkpEntityWorldOperation::SET_RIGID_BODY_MOTION_TYPE;
        op.m_object = this;
        // Each argument is cut to one byte in the queued operation, so values must lie within 0 to
        // 255 to arrive unchanged.
        op.m_bytes[0] = hkUint8(motionType);
        op.m_bytes[1] = hkUint8(activation);
        op.m_bytes[2] = hkUint8(filterUpdateMode);
        m_world->queueOperation(op);
        return;
    }
    m_world->changeMotionType(*this, motionType, activation, filterUpdateMode);
}

// The motion is changed at once, even in a locked world; only the broad-phase update that follows
// may be queued. Use setPositionAndRotationLockSafe where the move itself has to wait.
void hkpRigidBody::setPosition(const hkVector4& position)
{
    if (!acceptFinite(*this, position.isOk3(), "setPosition")) return;
    getMotion()->setPosition(position);
    updateBroadPhaseAfterMove();
}

void hkpRigidBody::setRotation(const hkQuaternion& rotation)
{
    if (!acceptFinite(*this, isFinite(rotation), "setRotation")) return;
    getMotion()->setRotation(rotation);
    updateBroadPhaseAfterMove();
}

void hkpRigidBody::setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation)
{
    if (!acceptFinite(*this, position.isOk3() && isFinite(rotation), "setPositionAndRotation")) return;
    getMotion()->setPositionAndRotation(position, rotation);
    updateBroadPhaseAfterMove();
}

void hkpRigidBody::setTransform(const hkTransform& transform)
{
    if (!acceptFinite(*this, isFinite(transform), "setTransform")) return;
    getMotion()->setTransform(transform);
    updateBroadPhaseAfterMove();
}

// Queues the whole move in a locked world, so the pose read back stays the old one until the queue
// runs. The value is checked before queueing, so a refusal is reported at the call that caused it.
void hkpRigidBody::setPositionAndRotationLockSafe(const hkVector4& position, const hkQuaternion& rotation)
{
    if (!acceptFinite(*this, position.isOk3() && isFinite(rotation), "setPositionAndRotationLockSafe"))
        return;
    if (queueIfLocked(hkpEntityWorldOperation::SET_POSITION_AND_ROTATION, &position, &rotation.vec)) return;
    setPositionAndRotation(position, rotation);
}

// The order is shared by the velocity and impulse calls: check, queue if locked, wake, write.
// Waking needs an unlocked world at this point, which is why the queue test comes before it.
void hkpRigidBody::setLinearVelocity(const hkVector4& velocity)
{
    if (!acceptFinite(*this, velocity.isOk3(), "setLinearVelocity")) return;
    if (queueIfLocked(hkpEntityWorldOperation::SET_LINEAR_VELOCITY, &velocity)) return;
    activate();
    getMotion()->setLinearVelocity(velocity);
}

void hkpRigidBody::setAngularVelocity(const hkVector4& velocity)
{
    if (!acceptFinite(*this, velocity.isOk3(), "setAngularVelocity")) return;
    if (queueIfLocked(hkpEntityWorldOperation::SET_ANGULAR_VELOCITY, &velocity)) return;
    activate();
    getMotion()->setAngularVelocity(velocity);
}

void hkpRigidBody::applyLinearImpulse(const hkVector4& impulse)
{
    if (!acceptFinite(*this, impulse.isOk3(), "applyLinearImpulse")) return;
    if (queueIfLocked(hkpEntityWorldOperation::APPLY_LINEAR_IMPULSE, &impulse)) return;
    activate();
    getMotion()->applyLinearImpulse(impulse);
}

void hkpRigidBody::applyPointImpulse(const hkVector4& impulse, const hkVector4& point)
{
    if (!acceptFinite(*this, impulse.isOk3() && point.isOk3(), "applyPointImpulse")) return;
    // The operation carries the point first and the impulse second, the reverse of this method's
    // parameters; whatever unpacks it must keep to that order.
    if (queueIfLocked(hkpEntityWorldOperation::APPLY_POINT_IMPULSE, &point, &impulse)) return;
    activate();
    getMotion()->applyPointImpulse(impulse, point);
}

void hkpRigidBody::applyAngularImpulse(const hkVector4& impulse)
{
    if (!acceptFinite(*this, impulse.isOk3(), "applyAngularImpulse")) return;
    if (queueIfLocked(hkpEntityWorldOperation::APPLY_ANGULAR_IMPULSE, &impulse)) return;
    activate();
    getMotion()->applyAngularImpulse(impulse);
}

void hkpRigidBody::setMass(hkReal mass)
{
    // For a fixed or keyframed body the warning is skipped, but the mass is still handed to its
    // motion.
    if (!isFixedOrKeyframed()) checkMass(*this, mass);
    getMotion()->setMass(mass);
}

void hkpRigidBody::setMassInv(hkReal massInv)
{
    // A negative inverse mass makes every contact push the body into what it touches, and an infinite one
    // (or NaN) leaves its contacts without an answer: the body fell through its floor.
    if (!acceptInverse(*this, massInv >= 0.0f && massInv < HK_REAL_MAX, "inverse mass")) return;
    // Zero is a valid inverse mass and stands for an unlimited mass; it skips the check, which
    // would divide by it. An inverse mass of 0.5 is checked as a mass of 2.
    if (!isFixedOrKeyframed() && massInv > 0.0f) checkMass(*this, 1.0f / massInv);
    getMotion()->setMassInv(massInv);
}

void hkpRigidBody::setInertiaInvLocal(const hkMatrix3& inertiaInv)
{
    // Every entry must be finite, but only the diagonal must not be negative: off-diagonal entries
    // of an inertia matrix may have either sign.
    bool sound = true;
    for (int c = 0; c < 3; ++c)
    {
        sound = sound && inertiaInv.cols[c].isOk3();
        sound = sound && inertiaInv(c, c) >= 0.0f;
    }
    if (!acceptInverse(*this, sound, "inverse inertia")) return;
    getMotion()->setInertiaInvLocal(inertiaInv);
}

void hkpRigidBody::setCenterOfMassLocal(const hkVector4& centerOfMass)
{
    if (!acceptFinite(*this, centerOfMass.isOk3(), "setCenterOfMassLocal")) return;
    getMotion()->setCenterOfMassLocal(centerOfMass);
    // The object radius is measured from the centre of mass, so it goes stale when that point
    // moves and is computed again here.
    if (const hkpShape* shape = getShape())
    {
        hkVector4 extents;
        updateObjectRadius(shape, extents);
    }
}

// Runs after the motion already has its new pose. Outside a world there is nothing to bring up to
// date.
void hkpRigidBody::updateBroadPhaseAfterMove()
{
    hkpEntityWorldInterface* world = m_world;
    if (!world) return;
    if (queueIfLocked(hkpEntityWorldOperation::UPDATE_BROAD_PHASE_AFTER_MOVE)) return;
    // Holding the lock makes operations requested by callbacks wait until the update is finished;
    // the unlock at the end then carries them out.
    world->lockCriticalOperations();
    world->recollideMovedEntity(*this);
    // Activity is tested after the recollide step, which may matter if that step wakes the body.
    // The event goes out even when the line before it has just activated the body, while a fixed
    // body is never woken.
    if (!isActive())
    {
        if (world->shouldActivateOnRigidBodyTransformChange() && !isFixed()) activate();
        world->fireInactiveEntityMoved(*this);
    }
    world->unlockCriticalOperationsAndExecutePending();
}

void hkpRigidBody::updateObjectRadius(const hkpShape* shape, hkVector4& extentsOut)
{
    hkAabb aabb;
    shape->getAabb(hkTransform::getIdentity(), 0.0f, aabb);
    extentsOut.setSub4(aabb.m_max, aabb.m_min);
    hkVector4 center;
    aabb.getCenter(center);
    hkMotionState& ms = *getMotion()->getMotionState();
    // Half the box diagonal plus the distance from box centre to centre of mass gives a sphere
    // about the centre of mass that encloses the box. Extents of 2, 4 and 4 have a diagonal of 6;
    // with the centre of mass 1 away from the box centre the radius is 3 + 1 = 4.
    ms.objectRadius = 0.5f * extentsOut.length3() + center.distanceTo3(ms.sweptTransform.centerOfMassLocal);
}

void hkpRigidBody::computeAllowedPenetrationDepth(const hkVector4& extents, hkpCollidable& collidable)
{
    hkReal smallest = hkMath::min2(hkMath::min2(extents(0), extents(1)), extents(2));
    // A flat shape would otherwise allow no penetration at all, and every approach would count as one.
    if (!(smallest >= MIN_PENETRATION_EXTENT)) smallest = MIN_PENETRATION_EXTENT;
    // A fifth of the thinnest extent, capped at 0.1: a box of 2 by 1 by 0.3 allows 0.06, one with
    // a thinnest side of 3 allows 0.1. Both branches meet at 0.5, where 0.2 * 0.5 is 0.1.
    collidable.m_allowedPenetrationDepth = smallest < 0.5f ? 0.2f * smallest : 0.1f;
}

// The mode has no field of its own: it is held in the integrate counter, where getDeactivationMode
// finds it. Other mode values change nothing.
void hkpRigidBody::setDeactivationMode(int mode)
{
    hkpMotion* motion = getMotion();
    if (mode == DEACTIVATION_NEVER)
    {
        motion->m_deactivationIntegrateCounter = hkpMotion::NEVER_DEACTIVATE;
        motion->m_deactivationNumInactiveFrames[0] = 0;
        motion->m_deactivationNumInactiveFrames[1] = 0;
    }
    else if (mode == DEACTIVATION_ENABLED)
    {
        // The low four bits of the id spread the starting counters over 0 to 15, so that bodies do
        // not all start on the same count; id 37 starts at 5. NEVER_DEACTIVATE must stay outside
        // that range.
        motion->m_deactivationIntegrateCounter = hkUint8(m_uid & 15);
        // Outside a world the markers are set from zeros.
        hkUint8 counters[3] = {0, 0, 0};
        if (m_world) m_world->getDeactivationCounters(counters);
        motion->setDeactivationMarkers(counters[0], counters[1], counters[2]);
    }
}

int hkpRigidBody::getDeactivationMode() const
{
    return getMotion()->m_deactivationIntegrateCounter == hkpMotion::NEVER_DEACTIVATE ? DEACTIVATION_NEVER
                                                                                      : DEACTIVATION_ENABLED;
}

int hkpRigidBody::getNumChildShapes() const
{
    const hkpShape* shape = getShape();
    if (!shape) return 0;
    const hkpShapeType type = shape->getType();
    const bool collection = type == HK_SHAPE_COLLECTION || type == HK_SHAPE_LIST;
    // A tree shape counts only while the body can move, so the result can change with the motion
    // type though the shape stays the same. This matches the rule by which
    // updateChildShapeAabbStorage makes its per-child records.
    const bool tree = (type == HK_SHAPE_BV_TREE || type == HK_SHAPE_MOPP) && !isFixedOrKeyframed();
    if (!collection && !tree) return 0;
    const hkpShapeContainer* container = shape->getContainer();
    return container ? container->getNumChildShapes() : 0;
}

// The loader's records of the entity, body and motion classes.
namespace
{
template<typename T>
const void* vtableOfLoaded()
{
    // A throwaway object is built only to read its vtable pointer, which is taken to be its first
    // word. Zeroed storage gives the members that the finishing constructor leaves alone a known
    // value.
    alignas(16) unsigned char storage[sizeof(T)];
    memset(storage, 0, sizeof(storage));
    T* object = new (storage) T(hkFinishLoadedObjectFlag());
    // Left undestroyed: it owns nothing, and no thread memory exists yet to give anything back to.
    return *reinterpret_cast<const void* const*>(object);
}

template<typename T>
void finishLoaded(void* object, int finishing)
{
    if (!object) return;
    hkFinishLoadedObjectFlag flag;
    flag.m_finishing = finishing;
    // Running the constructor over the loaded bytes installs this run's vtable pointer; it relies
    // on the finishing constructor leaving the loaded members untouched.
    new (object) T(flag);
}

// Entities: the members the finishing constructor builds afresh get their loaded values back.
template<typename T>
void finishLoadedEntity(void* object, int finishing)
{
    if (!object) return;
    alignas(16) unsigned char snapshot[sizeof(T)];
    // The raw bytes must be saved before the constructor runs, since it overwrites some members in
    // place. The snapshot is plain memory, not an object, so nothing in it is destroyed.
    memcpy(snapshot, object, sizeof(T));
    hkFinishLoadedObjectFlag flag;
    flag.m_finishing = finishing;
    T* entity = new (object) T(flag);
    entity->restoreLoadedFields(snapshot, finishing != 0);
}

template<typename T>
void cleanupLoaded(void* object)
{
    // Ends the object's life without freeing its memory, which stays with whoever loaded it.
    if (object) static_cast<T*>(object)->~T();
}

template<typename T>
bool fillRecord(hkLoadedTypeRecord& record)
{
    // Chosen at compile time: types derived from hkpEntity need the snapshot and restore step,
    // while motions have no restoreLoadedFields to call.
    if constexpr (std::is_base_of<hkpEntity, T>::value)
        record.m_finishLoadedObjectFunction = &finishLoadedEntity<T>;
    else
        record.m_finishLoadedObjectFunction = &finishLoaded<T>;
    record.m_cleanupLoadedObjectFunction = &cleanupLoaded<T>;
    record.m_vtable = vtableOfLoaded<T>();
    return true;
}

// These constants exist for their initialisers, which fill the records during static
// initialisation, before main runs.
const bool s_entityRecord = fillRecord<hkpEntity>(hkpEntityTypeRecord);
const bool s_rigidBodyRecord = fillRecord<hkpRigidBody>(hkpRigidBodyTypeRecord);
const bool s_keyframedMotionRecord = fillRecord<hkpKeyframedRigidMotion>(hkpKeyframedRigidMotionTypeRecord);
const bool s_maxSizeMotionRecord = fillRecord<hkpMaxSizeMotion>(hkpMaxSizeMotionTypeRecord);
} // namespace

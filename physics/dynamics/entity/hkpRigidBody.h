// The simulated body: an entity whose embedded motion is chosen from a motion type, built from a
// construction record. Setters that move the body change its motion at once and tell the world; the
// lock-safe ones queue through the world while it is locked.
#pragma once

#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "physics/dynamics/entity/hkpEntity.h"

class hkpRigidBody : public hkpEntity
{
public:
    enum hkpEntityActivation : hkUint8
    {
        HK_ENTITY_ACTIVATION_DO_NOT_ACTIVATE = 0,
        HK_ENTITY_ACTIVATION_DO_ACTIVATE = 1
    };
    enum hkpUpdateCollisionFilterOnEntityMode : hkUint8
    {
        HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK = 0,
        HK_UPDATE_FILTER_ON_ENTITY_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY = 1
    };
    enum : hkUint32
    {
        NON_FINITE_STATE_ID = 0x53C94B61,
        TINY_MASS_ID = 0x53C94B64,
        INVALID_MASS_PROPERTY_ID = 0x53C94B69, // a negative or non-finite inverse mass or inertia, refused
        HUGE_MASS_ID = 0x53C94B6A,
        NULL_SHAPE_REFUSED_ID = 0x53C94B6B // no shape for a body in a world
    };
    // Below this mass (above its inverse) a dynamic body is warned about: the solver's products of inverse
    // masses and impulses leave the float range, and its contacts answer nothing sensible.
    static constexpr hkReal SMALLEST_SENSIBLE_MASS = 1e-8f;
    // Above this mass a dynamic body is warned about too: resting on a fixed body it sinks into it (3 cm
    // for a 1 m box at 1e10, through it from 1e11 on), its inverse being too small beside the solver's
    // other terms.
    static constexpr hkReal LARGEST_SENSIBLE_MASS = 1e9f;
    enum DeactivationMode
    {
        DEACTIVATION_NEVER = 1,
        DEACTIVATION_ENABLED = 2
    };
    // The allowed penetration depth of a fixed body built without one: never limited.
    static constexpr hkReal UNLIMITED_PENETRATION_DEPTH = 3.40282e38f;
    // Keyframed bodies keep this as both velocity limits.
    static constexpr hkReal KEYFRAMED_MAX_VELOCITY = 1000000.0f;
    // A dynamic body gets box inertia when its smallest principal moment is at most this share of the
    // largest, sphere inertia otherwise.
    static constexpr hkReal BOX_INERTIA_RATIO = 0.8f;
    // The smallest extent the penetration rule uses: flat shapes are treated as this thick.
    static constexpr hkReal MIN_PENETRATION_EXTENT = 0.01f;

    // A restitution below 0 and a response type outside 0 to 7 are reported and replaced by 0. A position,
    // rotation or velocity that is not finite is reported, and the body is built at the origin, at rest.
    // A dynamic body's mass below SMALLEST_SENSIBLE_MASS is reported and kept.
    explicit hkpRigidBody(const hkpRigidBodyCinfo& info);
    explicit hkpRigidBody(hkFinishLoadedObjectFlag flag);

    // 1 when done, 0 when queued (the world is locked) or refused: a body in a world keeps its shape when
    // given none (reported, NULL_SHAPE_REFUSED_ID).
    int setShape(const hkpShape* shape) override;
    hkMotionState* getMotionState() override { return getMotion()->getMotionState(); }
    // A new body (count 1, outside any world) equal to this one, with its own copy of the saved motion.
    virtual hkpRigidBody* clone() const;

    // Builds the motion of the type in storage: box or sphere inertia for a dynamic body by the ratio of
    // its principal moments, the keyframed velocity limits for a keyframed one, a fixed motion for types
    // without a class. Mass, inertia and centre of mass are applied unless the body is keyframed.
    static hkpMotion* createMotion(int motionType, const hkVector4& position, const hkQuaternion& rotation,
                                   hkReal mass, const hkMatrix3& inertia, const hkVector4& centerOfMass,
                                   hkReal maxLinearVelocity, hkReal maxAngularVelocity, void* storage);
    void getCinfo(hkpRigidBodyCinfo& info) const;

    // The world's change of motion type (queued while the world is locked).
    void setMotionType(int motionType, int activation = HK_ENTITY_ACTIVATION_DO_ACTIVATE,
                       int filterUpdateMode = HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK);
    HK_FORCE_INLINE int getMotionType() const { return getMotion()->getType(); }

    // The motion moves at once; the world's part follows (queued while the world is locked). These and the
    // velocity and impulse setters below refuse a value with a NaN or infinite component (reported): the
    // body keeps its state.
    void setPosition(const hkVector4& position);
    void setRotation(const hkQuaternion& rotation);
    void setPositionAndRotation(const hkVector4& position, const hkQuaternion& rotation);
    void setTransform(const hkTransform& transform);
    // Queued whole while the world is locked.
    void setPositionAndRotationLockSafe(const hkVector4& position, const hkQuaternion& rotation);

    // Lock-safe: queued while the world is locked, otherwise the body wakes and its motion acts.
    void setLinearVelocity(const hkVector4& velocity);
    void setAngularVelocity(const hkVector4& velocity);
    void applyLinearImpulse(const hkVector4& impulse);
    void applyPointImpulse(const hkVector4& impulse, const hkVector4& point);
    void applyAngularImpulse(const hkVector4& impulse);

    // Straight to the motion or the material; a positive mass below SMALLEST_SENSIBLE_MASS or above
    // LARGEST_SENSIBLE_MASS is reported. An
    // inverse mass or inverse inertia that is negative or not finite, and a centre of mass that is not
    // finite, are refused (reported): the body keeps its own.
    void setMass(hkReal mass);
    void setMassInv(hkReal massInv);
    void setInertiaLocal(const hkMatrix3& inertia) { getMotion()->setInertiaLocal(inertia); }
    void setInertiaInvLocal(const hkMatrix3& inertiaInv);
    void setFriction(hkReal friction) { m_material.setFriction(friction); }
    void setRestitution(hkReal restitution) { m_material.setRestitution(restitution); }
    void setCenterOfMassLocal(const hkVector4& centerOfMass);

    HK_FORCE_INLINE hkReal getMass() const { return getMotion()->getMass(); }
    HK_FORCE_INLINE const hkVector4& getPosition() const { return getMotion()->getPosition(); }
    HK_FORCE_INLINE const hkQuaternion& getRotation() const { return getMotion()->getRotation(); }
    HK_FORCE_INLINE const hkTransform& getTransform() const { return getMotion()->getTransform(); }
    HK_FORCE_INLINE const hkVector4& getLinearVelocity() const { return getMotion()->getLinearVelocity(); }
    HK_FORCE_INLINE const hkVector4& getAngularVelocity() const { return getMotion()->getAngularVelocity(); }
    HK_FORCE_INLINE const hkVector4& getCenterOfMassInWorld() const
    {
        return getMotion()->getCenterOfMassInWorld();
    }
    HK_FORCE_INLINE hkReal getAllowedPenetrationDepth() const
    {
        return m_collidable.m_allowedPenetrationDepth;
    }
    HK_FORCE_INLINE int getQualityType() const { return m_collidable.getQualityType(); }

    // The world's part of a transform change: the body's collision information and broad-phase entry; an
    // inactive body is woken (when the world wants that) and reported as moved.
    void updateBroadPhaseAfterMove();
    // The object radius from the shape's local box and the local centre of mass; the box's extents out.
    void updateObjectRadius(const hkpShape* shape, hkVector4& extentsOut);
    // 0.2 times the smallest extent (floored at MIN_PENETRATION_EXTENT) when that extent is below 0.5,
    // otherwise 0.1.
    static void computeAllowedPenetrationDepth(const hkVector4& extents, hkpCollidable& collidable);

    // 1: the body never deactivates; 2: it deactivates by its counters, at its own offset in the frame
    // cycle. Other values change nothing.
    void setDeactivationMode(int mode);
    int getDeactivationMode() const;

    // The child count of a collection or list shape, or of a tree shape of a moving body; 0 otherwise.
    int getNumChildShapes() const;
};

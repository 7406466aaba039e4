// The records the contact managers hand to collision listeners (the world's first, then each entity's).
#pragma once

#include "physics/collide/agent/hkContactPoint.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkpCdBody;
class hkpCollidable;
class hkpConstraintOwner;
class hkpContactMgr;
class hkpEntity;
class hkpSimpleContactConstraintData;
struct hkpContactPointProperties;

struct hkpContactPointAddedEvent
{
    enum Type
    {
        TYPE_TOI = 0,
        TYPE_MANIFOLD = 1
    };
    enum Status
    {
        CONTACT_POINT_ACCEPT = 0,
        CONTACT_POINT_REJECT = 1
    };

    const hkpCdBody* m_bodyA = nullptr;
    const hkpCdBody* m_bodyB = nullptr;
    int m_type = TYPE_MANIFOLD;
    hkpEntity* m_callbackFiredFrom = nullptr; // set by the firing
    const hkContactPoint* m_contactPoint = nullptr;
    const hkpGskCache* m_gskCache = nullptr;
    hkpContactPointProperties* m_contactPointProperties = nullptr; // null from the report manager
    hkReal m_projectedVelocity = 0.0f;
    int m_status = CONTACT_POINT_ACCEPT;
    hkpContactMgr* m_internalContactMgr = nullptr;
    const hkpProcessCollisionInput* m_collisionInput = nullptr;
    hkpProcessCollisionOutput* m_collisionOutput = nullptr;
    hkpContactPointId m_contactPointId = 0;  // manifold points
    hkUint16 m_nextProcessCallbackDelay = 0; // requested by the listeners
    hkReal m_toi = 0.0f;                     // time-of-impact contacts
    bool isToi() const { return m_type == TYPE_TOI; }
};

struct hkpContactPointRemovedEvent
{
    hkInt32 m_contactPointId = 0; // -1 for a time-of-impact contact
    hkpContactPointProperties* m_contactPointProperties = nullptr;
    hkpEntity* m_entityA = nullptr;
    hkpEntity* m_entityB = nullptr;
    hkpEntity* m_callbackFiredFrom = nullptr;
    hkpContactMgr* m_internalContactMgr = nullptr;
    hkpConstraintOwner* m_constraintOwner = nullptr;
    bool isToi() const { return m_contactPointId == -1; }
};

struct hkpContactPointConfirmedEvent
{
    const hkpCollidable* m_collidableA = nullptr;
    const hkpCollidable* m_collidableB = nullptr;
    hkpEntity* m_callbackFiredFrom = nullptr;
    const hkContactPoint* m_contactPoint = nullptr;
    hkpContactPointProperties* m_contactPointProperties = nullptr;
    hkReal m_rotateNormal = 0.0f;
    hkReal m_toi = 0.0f;
    hkUint32 m_reserved = 0;
    hkpSimpleContactConstraintData* m_contactData = nullptr; // null from the report manager
};

struct hkpContactProcessEvent
{
    const hkpCdBody* m_bodyA = nullptr;
    const hkpCdBody* m_bodyB = nullptr;
    hkpEntity* m_callbackFiredFrom = nullptr;
    hkpProcessCollisionOutput* m_collisionOutput = nullptr;
    // One per output point (null where the id is free, and always from the report manager).
    hkpContactPointProperties* m_contactPointProperties[hkpProcessCollisionOutput::MAX_CONTACT_POINTS];
};

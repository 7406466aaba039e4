// A contact manager that keeps nothing: every point is refused, no time of impact is accepted. The
// factory makes one for pairs of response type "none" (3) and wherever no contact response is wanted.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

class hkpNullContactMgr : public hkpContactMgr
{
public:
    hkpContactPointId addContactPoint(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                                      hkpProcessCollisionOutput&, const hkpGskCache*,
                                      hkContactPoint&) override
    {
        return HK_INVALID_CONTACT_POINT;
    }
    hkResult reserveContactPoints(int) override { return HK_SUCCESS; }
    void removeContactPoint(hkpContactPointId, hkpConstraintOwner&) override {}
    void processContact(const hkpCollidable&, const hkpCollidable&, const hkpProcessCollisionInput&,
                        hkpProcessCollisionOutput&) override
    {
    }
    hkResult addToi(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                    hkpProcessCollisionOutput&, hkReal, hkContactPoint&, hkReal, const hkpGskCache*,
                    hkpToiProperties&) override
    {
        return HK_FAILURE;
    }
    void removeToi(hkpConstraintOwner&, hkpToiProperties&) override {}
    // The manager goes with its agent.
    void cleanup() override { removeReference(); }
};

class hkpNullContactMgrFactory : public hkpContactMgrFactory
{
public:
    hkpContactMgr* createContactMgr(const hkpCollidable&, const hkpCollidable&,
                                    const hkpCollisionInput&) override
    {
        return new hkpNullContactMgr();
    }
};

// A contact manager that keeps nothing: every point is refused, no time of impact is accepted. Its factory
// hands its one embedded manager to every pair of response type "none" (3) and wherever no contact
// response is wanted: the manager holds no state, so the pairs (on any thread) share it, and making a pair
// costs no allocation.
#pragma once

#include "physics/base/object/hkStatisticsCollector.h"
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
    // A manager of its own goes with its agent; the factory's shared one is not counted and stays.
    void cleanup() override { removeReference(); }
};

class hkpNullContactMgrFactory : public hkpContactMgrFactory
{
public:
    // The embedded manager lives in the factory's memory: reference counting never touches it.
    hkpNullContactMgrFactory() { m_nullContactMgr.m_memSizeAndFlags = 0; }

    hkpContactMgr* createContactMgr(const hkpCollidable&, const hkpCollidable&,
                                    const hkpCollisionInput&) override
    {
        return &m_nullContactMgr;
    }
    void calcContentStatistics(hkStatisticsCollector* collector) override
    {
        collector->beginObject("hkpContactMgrFactory", hkStatisticsCollector::TYPE_UNKNOWN, this);
        collector->endObject();
    }

    hkpNullContactMgr m_nullContactMgr;
};

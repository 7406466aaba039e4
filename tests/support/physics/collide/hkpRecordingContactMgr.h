// A contact manager for tests of agents: it hands out ids, refuses points on a schedule, and records every
// call. It fails the running test when a removal names an id it never gave (or one already removed) and,
// at its destruction, when ids remain that were never removed.
#pragma once

#include <vector>

#include "physics/dispatch/hkpCollisionInterface.h"

class hkpRecordingContactMgr : public hkpContactMgr
{
public:
    struct AddedPoint
    {
        hkpContactPointId m_id;
        hkContactPoint m_point;
        // The bodies passed in may live on the caller's stack: these two are valid only during the
        // call. A test that needs what they said records it in an override (see the mesh agents').
        const hkpCdBody* m_bodyA;
        const hkpCdBody* m_bodyB;
        bool m_hadGskCache;
    };
    struct ProcessCall
    {
        const hkpCollidable* m_collidableA;
        const hkpCollidable* m_collidableB;
        std::vector<hkpProcessCdPoint> m_points; // the output's points at the call
    };
    struct ToiCall
    {
        hkReal m_toi;
        hkContactPoint m_point;
        hkReal m_separatingVelocity;
    };

    hkpRecordingContactMgr() = default;
    ~hkpRecordingContactMgr() override;

    // Request k (counting from 0 over all addContactPoint calls) is refused when schedule[k % size] is
    // true; an empty schedule refuses nothing.
    void setRefusalSchedule(const std::vector<bool>& schedule) { m_refusalSchedule = schedule; }
    void setAcceptToi(bool accept) { m_acceptToi = accept; }
    // Ids still held (added and not removed), ascending.
    std::vector<hkpContactPointId> getLiveIds() const;
    bool isLive(hkpContactPointId id) const;
    int getNumLive() const { return int(getLiveIds().size()); }
    // Forgets every live id without failing the test (for tests that leave points behind on purpose).
    void releaseAll();

    hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                      hkContactPoint& contactPoint) override;
    hkResult reserveContactPoints(int numPoints) override;
    void removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner) override;
    void processContact(const hkpCollidable& collidableA, const hkpCollidable& collidableB,
                        const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override;
    hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                    hkpProcessCollisionOutput& output, hkReal toi, hkContactPoint& contactPoint,
                    hkReal separatingVelocity, const hkpGskCache* gskCache,
                    hkpToiProperties& propertiesOut) override;
    void removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties& properties) override;

    std::vector<AddedPoint> m_added; // accepted points, in order
    int m_numRequests = 0;           // addContactPoint calls, refused ones included
    int m_numRefused = 0;
    std::vector<hkpContactPointId> m_removed; // in order
    std::vector<ProcessCall> m_processCalls;
    std::vector<ToiCall> m_toiCalls;
    int m_numToiRemovals = 0;
    int m_reservedBalance = 0; // sum of reserveContactPoints arguments

private:
    std::vector<bool> m_refusalSchedule;
    std::vector<bool> m_live; // indexed by id
    bool m_acceptToi = true;
};

// The helpers of the convex-list agents, which run a convex list as one hull:
// - hkpMapPointsToSubShapeContactMgr sits between the hull's agent and the pair's contact manager and
//   hands each point on with the body of the piece that supports it (the high byte of a convex list's
//   vertex ids names the piece); a point supported by more than one piece is refused and raises a flag;
// - hkpOutputBackup saves the process output before a hull pass and restores it when the pass's result is
//   thrown away (its time of impact withdrawn through the contact manager).
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"

class hkpMapPointsToSubShapeContactMgr : public hkpContactMgr
{
public:
    explicit hkpMapPointsToSubShapeContactMgr(hkpContactMgr* wrapped) : m_contactMgr(wrapped) {}

    hkpContactPointId addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                      const hkpProcessCollisionInput& input,
                                      hkpProcessCollisionOutput& output, const hkpGskCache* gskCache,
                                      hkContactPoint& contactPoint) override;
    hkResult reserveContactPoints(int numPoints) override
    {
        return m_contactMgr->reserveContactPoints(numPoints);
    }
    void removeContactPoint(hkpContactPointId id, hkpConstraintOwner& constraintOwner) override
    {
        m_contactMgr->removeContactPoint(id, constraintOwner);
    }
    void processContact(const hkpCollidable& collidableA, const hkpCollidable& collidableB,
                        const hkpProcessCollisionInput& input, hkpProcessCollisionOutput& output) override
    {
        m_contactMgr->processContact(collidableA, collidableB, input, output);
    }
    hkResult addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                    hkpProcessCollisionOutput& output, hkReal toi, hkContactPoint& contactPoint,
                    hkReal separatingVelocity, const hkpGskCache* gskCache,
                    hkpToiProperties& propertiesOut) override;
    void removeToi(hkpConstraintOwner& constraintOwner, hkpToiProperties& properties) override
    {
        m_contactMgr->removeToi(constraintOwner, properties);
    }
    void cleanup() override { m_contactMgr->cleanup(); }

    // The piece of a convex list named by the vertex ids, or -1 when they name more than one.
    static int getPieceIndex(const hkpVertexId* ids, int numIds);

    hkpContactMgr* m_contactMgr;
    hkUint8 m_spanningPointFound = 0;
};

class hkpOutputBackup
{
public:
    void save(const hkpProcessCollisionOutput& output);
    // Withdraws a time of impact the pass reported, puts back the write position and the potential points.
    void restore(hkpProcessCollisionOutput& output, hkpContactMgr& contactMgr);

private:
    hkpProcessCdPoint* m_firstFreeContactPoint = nullptr;
    hkpProcessCollisionOutput::ToiInfo m_toi;
    bool m_hasPotentialContacts = false;
    int m_numPotentialContacts = 0;
    alignas(16) hkUint8 m_potentialContacts[sizeof(hkpPotentialContactBuffer)];
};

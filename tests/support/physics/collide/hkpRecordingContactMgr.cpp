/*
 * Stands in for a contact manager in a test and checks the ids its caller hands back. The held ids
 * are one bool per id: addContactPoint sets it, removeContactPoint clears it, and processContact
 * and the destructor read it through isLive and getLiveIds. Mismatches are reported with
 * ADD_FAILURE, which fails the test but lets it run on.
 */
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"

#include <gtest/gtest.h>

hkpRecordingContactMgr::~hkpRecordingContactMgr()
{
    const std::vector<hkpContactPointId> live = getLiveIds();
    if (!live.empty())
    {
        std::string ids;
        for (hkpContactPointId id : live) ids += " " + std::to_string(id);
        ADD_FAILURE() << "contact points never removed:" << ids;
    }
}

std::vector<hkpContactPointId> hkpRecordingContactMgr::getLiveIds() const
{
    std::vector<hkpContactPointId> ids;
    for (size_t i = 0; i < m_live.size(); ++i)
        if (m_live[i]) ids.push_back(hkpContactPointId(i));
    return ids;
}

bool hkpRecordingContactMgr::isLive(hkpContactPointId id) const
{
    return id < m_live.size() && m_live[id];
}

void hkpRecordingContactMgr::releaseAll()
{
    // Numbering starts again at 0 after this, and removing an id handed out earlier then counts as
    // removing one not held.
    m_live.clear();
}

hkpContactPointId hkpRecordingContactMgr::addContactPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                          const hkpProcessCollisionInput&,
                                                          hkpProcessCollisionOutput&,
                                                          const hkpGskCache* gskCache,
                                                          hkContactPoint& contactPoint)
{
    // Counted before the refusal test, so refused calls move the schedule on too: with {false,
    // true}, requests 0, 2 and 4 pass and 1, 3 and 5 are refused.
    const int request = m_numRequests++;
    if (!m_refusalSchedule.empty() && m_refusalSchedule[size_t(request) % m_refusalSchedule.size()])
    {
        ++m_numRefused;
        return HK_INVALID_CONTACT_POINT;
    }
    // The lowest free id.
    size_t id = 0;
    while (id < m_live.size() && m_live[id]) ++id;
    // The invalid value is the refusal answer, so it must not be handed out as an id. Running out
    // of ids counts as a refusal.
    if (id >= HK_INVALID_CONTACT_POINT)
    {
        ++m_numRefused;
        return HK_INVALID_CONTACT_POINT;
    }
    // The search stops at most one past the end, so one new slot is enough. With 0, 1 and 3 held,
    // id 2 is reused and nothing grows.
    if (id == m_live.size()) m_live.push_back(false);
    m_live[id] = true;
    m_added.push_back({hkpContactPointId(id), contactPoint, &bodyA, &bodyB, gskCache != nullptr});
    return hkpContactPointId(id);
}

hkResult hkpRecordingContactMgr::reserveContactPoints(int numPoints)
{
    m_reservedBalance += numPoints;
    return HK_SUCCESS;
}

void hkpRecordingContactMgr::removeContactPoint(hkpContactPointId id, hkpConstraintOwner&)
{
    // Recorded before the check, so m_removed also lists ids that were not held.
    m_removed.push_back(id);
    if (!isLive(id))
    {
        ADD_FAILURE() << "removal of contact point id " << id << ", which is not held";
        return;
    }
    m_live[id] = false;
}

void hkpRecordingContactMgr::processContact(const hkpCollidable& collidableA,
                                            const hkpCollidable& collidableB, const hkpProcessCollisionInput&,
                                            hkpProcessCollisionOutput& output)
{
    ProcessCall call;
    call.m_collidableA = &collidableA;
    call.m_collidableB = &collidableB;
    // Copies the half-open range of points, so the record outlives later changes to the output.
    call.m_points.assign(output.getFirstContactPoint(), output.m_firstFreeContactPoint);
    for (const hkpProcessCdPoint& p : call.m_points)
        if (!isLive(hkpContactPointId(p.m_contactPointId)))
            ADD_FAILURE() << "output point with id " << p.m_contactPointId << ", which is not held";
    m_processCalls.push_back(std::move(call));
}

hkResult hkpRecordingContactMgr::addToi(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                                        hkpProcessCollisionOutput&, hkReal toi, hkContactPoint& contactPoint,
                                        hkReal separatingVelocity, const hkpGskCache*,
                                        hkpToiProperties& propertiesOut)
{
    m_toiCalls.push_back({toi, contactPoint, separatingVelocity});
    // Cleared on refusal as well, so the caller never reads stale words.
    for (hkUint32& w : propertiesOut.m_words) w = 0;
    return m_acceptToi ? HK_SUCCESS : HK_FAILURE;
}

void hkpRecordingContactMgr::removeToi(hkpConstraintOwner&, hkpToiProperties&)
{
    ++m_numToiRemovals;
}

/*
 * Lets a convex list collide as one hull while its contacts are still filed under single pieces.
 * For each new point or time of impact, PieceBody reads the vertex ids in the GSK cache and swaps
 * the list's body for a child body of the supporting piece, before the call goes on to the wrapped
 * manager. A point spread over several pieces is refused and sets m_spanningPointFound, while
 * hkpOutputBackup can return the process output to its state before the pass.
 */
#include "physics/dispatch/agents/hkpMapPointsToSubShapeContactMgr.h"

#include <cstring>

#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"

namespace
{
// A body of the piece that supports the point when the body is a convex list; false for a point
// supported by several pieces.
class PieceBody
{
public:
    PieceBody(const hkpCdBody& body, const hkpVertexId* ids, int numIds) : m_body(&body)
    {
        const hkpShape* shape = body.getShape();
        if (shape->getType() != HK_SHAPE_CONVEX_LIST || numIds <= 0) return;
        const int piece = hkpMapPointsToSubShapeContactMgr::getPieceIndex(ids, numIds);
        if (piece < 0)
        {
            m_spanning = true;
            return;
        }
        const hkpShapeContainer* container = shape->getContainer();
        if (!container) return;
        m_child =
            hkpCdBody(&body, container->getChildShape(hkpShapeKey(piece), m_buffer), hkpShapeKey(piece));
        // m_body now points into this same object, and the child shape may live in m_buffer, so a
        // PieceBody must not be copied and must outlive the use of get().
        m_body = &m_child;
    }
    const hkpCdBody& get() const { return *m_body; }
    bool isSpanning() const { return m_spanning; }

private:
    const hkpCdBody* m_body;
    hkpCdBody m_child;
    hkpShapeContainer::ShapeBuffer m_buffer;
    bool m_spanning = false;
};
} // namespace

int hkpMapPointsToSubShapeContactMgr::getPieceIndex(const hkpVertexId* ids, int numIds)
{
    // Needs at least one id. Ids 0x0203 and 0x0207 both give piece 2; adding 0x0301 gives -1.
    const int piece = ids[0] >> 8;
    for (int i = 1; i < numIds; ++i)
        if ((ids[i] >> 8) != piece) return -1;
    return piece;
}

hkpContactPointId hkpMapPointsToSubShapeContactMgr::addContactPoint(
    const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
    hkpProcessCollisionOutput& output, const hkpGskCache* gskCache, hkContactPoint& contactPoint)
{
    // Without a cache there are no vertex ids to name a piece, so the bodies pass through
    // unchanged.
    if (!gskCache) return m_contactMgr->addContactPoint(bodyA, bodyB, input, output, gskCache, contactPoint);
    const PieceBody a(bodyA, gskCache->m_vertices, gskCache->m_dimA);
    // The cache stores A's vertices first and B's right after them, so B's ids start at m_dimA.
    const PieceBody b(bodyB, gskCache->m_vertices + gskCache->m_dimA, gskCache->m_dimB);
    if (a.isSpanning() || b.isSpanning())
    {
        // Nothing in this class clears the flag, so it covers all points since its owner last
        // reset it.
        m_spanningPointFound = 1;
        return HK_INVALID_CONTACT_POINT;
    }
    return m_contactMgr->addContactPoint(a.get(), b.get(), input, output, gskCache, contactPoint);
}

hkResult hkpMapPointsToSubShapeContactMgr::addToi(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                  const hkpProcessCollisionInput& input,
                                                  hkpProcessCollisionOutput& output, hkReal toi,
                                                  hkContactPoint& contactPoint, hkReal separatingVelocity,
                                                  const hkpGskCache* gskCache,
                                                  hkpToiProperties& propertiesOut)
{
    if (!gskCache)
        return m_contactMgr->addToi(bodyA, bodyB, input, output, toi, contactPoint, separatingVelocity,
                                    gskCache, propertiesOut);
    const PieceBody a(bodyA, gskCache->m_vertices, gskCache->m_dimA);
    const PieceBody b(bodyB, gskCache->m_vertices + gskCache->m_dimA, gskCache->m_dimB);
    if (a.isSpanning() || b.isSpanning())
    {
        m_spanningPointFound = 1;
        // The wrapped manager is not called, so there is no time of impact to remove and
        // propertiesOut stays as it was.
        return HK_FAILURE;
    }
    return m_contactMgr->addToi(a.get(), b.get(), input, output, toi, contactPoint, separatingVelocity,
                                gskCache, propertiesOut);
}

void hkpOutputBackup::save(const hkpProcessCollisionOutput& output)
{
    m_firstFreeContactPoint = output.m_firstFreeContactPoint;
    m_toi = output.m_toi;
    m_hasPotentialContacts = output.m_potentialContacts != nullptr;
    if (m_hasPotentialContacts)
    {
        m_numPotentialContacts = output.m_potentialContacts->getNumContacts();
        std::memcpy(m_potentialContacts, output.m_potentialContacts, sizeof(hkpPotentialContactBuffer));
    }
}

void hkpOutputBackup::restore(hkpProcessCollisionOutput& output, hkpContactMgr& contactMgr)
{
    // A changed time marks a time of impact set since save. It is withdrawn before the saved one
    // overwrites the properties that removeToi needs.
    if (output.m_toi.m_time != m_toi.m_time)
    {
        if (output.m_toi.isValid())
            contactMgr.removeToi(*output.m_constraintOwner, output.m_toi.m_properties);
        output.m_toi = m_toi;
    }
    output.m_firstFreeContactPoint = m_firstFreeContactPoint;
    if (m_hasPotentialContacts && output.m_potentialContacts)
    {
        std::memcpy(static_cast<void*>(output.m_potentialContacts), m_potentialContacts,
                    sizeof(hkpPotentialContactBuffer));
        // The copied bytes include the write pointer as saved; it is set again from the saved
        // count so that it points into the output's own buffer.
        output.m_potentialContacts->m_firstFree =
            &output.m_potentialContacts->m_contacts[m_numPotentialContacts];
    }
}

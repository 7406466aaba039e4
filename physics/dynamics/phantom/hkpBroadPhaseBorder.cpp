/*
 * Puts a flat box phantom on each face of the broad phase's space and acts on entities that begin
 * to overlap one. Overlaps arrive in collidableAddedCallback, which lets only entities through to
 * maxPositionExceeded, where the mode picks the response. The border holds a reference on itself
 * from construction until worldDeletedCallback, which runs when the world goes or at the end of
 * deactivate.
 */
#include "physics/dynamics/phantom/hkpBroadPhaseBorder.h"

#include "physics/collide/agent/hkpCollidable.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpWorld.h"

hkpBroadPhaseBorder::hkpBroadPhaseBorder(hkpWorld* world, int mode) : m_world(world), m_mode(mode)
{
    addReference();
    world->addWorldDeletionListener(this);
    const hkVector4 lo = world->m_broadPhaseExtents[0];
    const hkVector4 hi = world->m_broadPhaseExtents[1];
    // Faces in the order +x, -x, +y, -y, +z, -z, each spanning the whole face.
    for (int i = 0; i < NUM_PHANTOMS; ++i)
    {
        // Two faces share an axis, the even index being the upper one: i = 3 gives axis 1 and the
        // lower side, so -y.
        const int axis = i / 2;
        const bool upper = (i & 1) == 0;
        hkAabb box;
        box.m_min = lo;
        box.m_max = hi;
        const hkReal face = upper ? hi(axis) : lo(axis);
        box.m_min(axis) = face;
        box.m_max(axis) = face;
        box.m_min(3) = 0.0f;
        box.m_max(3) = 0.0f;
        hkpAabbPhantom* phantom = new hkpAabbPhantom(box, 0);
        // The phantom's constructor gave the handle the ordinary phantom type. It must be changed
        // before addPhantom, because the pair listeners recognise a border by this type.
        phantom->getCollidable()->getBroadPhaseHandle()->setType(
            hkpTypedBroadPhaseHandle::BROAD_PHASE_BORDER);
        phantom->addPhantomOverlapListener(this);
        m_phantoms[i] = phantom;
        world->addPhantom(phantom);
    }
}

hkpBroadPhaseBorder::~hkpBroadPhaseBorder()
{
    for (hkpAabbPhantom*& phantom : m_phantoms)
    {
        if (phantom) phantom->removeReference();
        phantom = nullptr;
    }
}

void hkpBroadPhaseBorder::collidableAddedCallback(hkpCollidableAddedEvent& event)
{
    const hkpCollidable* collidable = event.m_collidable;
    if (collidable->getBroadPhaseHandle()->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY) return;
    hkpEntity* entity = static_cast<hkpEntity*>(collidable->getOwner());
    if (entity) maxPositionExceeded(entity);
}

void hkpBroadPhaseBorder::maxPositionExceeded(hkpEntity* entity)
{
    if (!m_world) return;
    switch (m_mode)
    {
        case hkpWorldCinfo::BROADPHASE_BORDER_ASSERT:
        case hkpWorldCinfo::BROADPHASE_BORDER_FIX_ENTITY:
            m_world->changeMotionType(*static_cast<hkpRigidBody*>(entity), hkpMotion::MOTION_FIXED,
                                      hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE,
                                      HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK);
            break;
        case hkpWorldCinfo::BROADPHASE_BORDER_REMOVE_ENTITY:
            m_world->removeEntity(entity);
            break;
        default:
            break;
    }
}

void hkpBroadPhaseBorder::deactivate()
{
    if (!m_world) return;
    // An array of hkpAabbPhantom pointers cannot be passed as an array of hkpPhantom pointers, so
    // each one is converted into a local array.
    hkpPhantom* phantoms[NUM_PHANTOMS];
    for (int i = 0; i < NUM_PHANTOMS; ++i) phantoms[i] = m_phantoms[i];
    m_world->removePhantomBatch(phantoms, NUM_PHANTOMS);
    for (hkpAabbPhantom*& phantom : m_phantoms)
    {
        phantom->removePhantomOverlapListener(this);
        phantom->removeReference();
        // Nulling the entry keeps the destructor from releasing the phantom a second time.
        phantom = nullptr;
    }
    // This may drop the last reference and destroy the border, so it has to stay the last
    // statement.
    worldDeletedCallback(m_world);
}

void hkpBroadPhaseBorder::worldDeletedCallback(hkpWorld* world)
{
    world->removeWorldDeletionListener(this);
    // Cleared before the reference is released, since the object may be gone afterwards. A null
    // world also turns later calls of deactivate and maxPositionExceeded into no-ops.
    m_world = nullptr;
    removeReference();
}

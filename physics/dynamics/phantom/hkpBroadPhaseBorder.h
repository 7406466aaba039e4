// Six flat phantoms on the faces of the broad phase's space that catch entities leaving it: mode 0 and 1
// make such an entity fixed, mode 2 removes it from the world, any other mode does nothing.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"

class hkpEntity;
class hkpWorld;

class hkpBroadPhaseBorder : public hkReferencedObject,
                            public hkpWorldDeletionListener,
                            public hkpPhantomOverlapListener
{
public:
    enum : int
    {
        MEMORY_CLASS_BORDER = 13,
        NUM_PHANTOMS = 6
    };

    // Made by the world for modes other than 3; the border keeps a reference on itself until the world
    // goes (or it is deactivated).
    hkpBroadPhaseBorder(hkpWorld* world, int mode);
    ~hkpBroadPhaseBorder() override;

    virtual void maxPositionExceeded(hkpEntity* entity);
    // Takes the six phantoms out of the world and lets the border go.
    virtual void deactivate();

    void worldDeletedCallback(hkpWorld* world) override;
    void collidableAddedCallback(hkpCollidableAddedEvent& event) override;
    void collidableRemovedCallback(const hkpCollidableRemovedEvent&) override {}

    hkpWorld* m_world;
    hkpAabbPhantom* m_phantoms[NUM_PHANTOMS];
    hkInt32 m_mode;
};

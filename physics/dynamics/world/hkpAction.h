// Something that acts on entities every step (a spring, a motor). The world keeps it in the island of its
// entities (hkpWorld::addAction) and joins those entities' islands.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

class hkpEntity;
class hkpSimulationIsland;
class hkpWorld;

class hkpAction : public hkReferencedObject
{
public:
    // Called when one of the action's entities leaves the world; the handler removes the action.
    virtual void entityRemovedCallback(hkpEntity* entity) = 0;
    // Appends the entities the action acts on (none by default).
    virtual void getEntities(hkArray<hkpEntity*>& entitiesOut) { (void)entitiesOut; }

    hkpWorld* m_world = nullptr;
    hkpSimulationIsland* m_island = nullptr;
    hkUlong m_userData = 0;
};

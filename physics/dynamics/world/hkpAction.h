// Something that acts on entities every step (a spring, a motor). The world keeps it in the island of its
// entities (hkpWorld::addAction) and joins those entities' islands.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/object/hkReferencedObject.h"

class hkpEntity;
class hkpPhantom;
class hkpSimulationIsland;
class hkpWorld;
struct hkpStepInfo;

class hkpAction : public hkReferencedObject
{
public:
    // Called when one of the action's entities leaves the world; the handler removes the action.
    virtual void entityRemovedCallback(hkpEntity* entity) = 0;
    // Appends the entities the action acts on (none by default).
    virtual void getEntities(hkArray<hkpEntity*>& entitiesOut) { (void)entitiesOut; }
    // Appends the phantoms the action acts on (none by default).
    virtual void getPhantoms(hkArray<hkpPhantom*>& phantomsOut) { (void)phantomsOut; }
    // A copy acting on newEntities and newPhantoms in place of what getEntities and getPhantoms give, in
    // the same order; null for an action that cannot be copied.
    virtual hkpAction* clone(const hkArray<hkpEntity*>& newEntities,
                             const hkArray<hkpPhantom*>& newPhantoms) const
    {
        (void)newEntities;
        (void)newPhantoms;
        return nullptr;
    }

    hkpWorld* m_world = nullptr;
    hkpSimulationIsland* m_island = nullptr;
    hkUlong m_userData = 0;

    // Acts on the entities for the step (the step calls it for every action of every active island).
    virtual void applyAction(const hkpStepInfo& stepInfo) { (void)stepInfo; }
};

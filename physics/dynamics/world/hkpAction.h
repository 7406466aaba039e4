// Something that acts on entities every step (a spring, a motor). Only what the world's firing needs is
// here; the world's action operations come with the bodies-in-the-world work.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpEntity;
class hkpSimulationIsland;
class hkpWorld;
struct hkpStepInfo;

class hkpAction : public hkReferencedObject
{
public:
    // Called when one of the action's entities leaves the world; the handler removes the action.
    virtual void entityRemovedCallback(hkpEntity* entity) = 0;

    hkpWorld* m_world = nullptr;
    hkpSimulationIsland* m_island = nullptr;
    hkUlong m_userData = 0;

    // Acts on the entities for the step (the step calls it for every action of every active island).
    virtual void applyAction(const hkpStepInfo& stepInfo) { (void)stepInfo; }
};

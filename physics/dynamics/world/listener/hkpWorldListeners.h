// The listeners a world tells about its changes and the phases of its step. Lists hold plain pointers
// owned by the code that added them; removing a listener during a firing leaves a null entry that the
// firing compacts afterwards. Entity, activation and collision listeners are the entity's
// (physics/dynamics/entity/hkpEntityListener.h).
#pragma once

#include "physics/dynamics/entity/hkpEntityListener.h"

class hkpAction;
class hkpConstraintInstance;
class hkpPhantom;
class hkpSimulationIsland;
class hkpWorld;
struct hkpStepInfo;

class hkpActionListener
{
public:
    virtual ~hkpActionListener() = default;
    virtual void actionAddedCallback(hkpAction*) {}
    virtual void actionRemovedCallback(hkpAction*) {}
};

class hkpPhantomListener
{
public:
    virtual ~hkpPhantomListener() = default;
    virtual void phantomAddedCallback(hkpPhantom*) {}
    virtual void phantomRemovedCallback(hkpPhantom*) {}
    virtual void phantomShapeSetCallback(hkpPhantom*) {}
    // Only from the phantom's own list.
    virtual void phantomDeletedCallback(hkpPhantom*) {}
};

class hkpConstraintListener
{
public:
    virtual ~hkpConstraintListener() = default;
    virtual void constraintAddedCallback(hkpConstraintInstance*) {}
    virtual void constraintRemovedCallback(hkpConstraintInstance*) {}
};

class hkpWorldDeletionListener
{
public:
    virtual ~hkpWorldDeletionListener() = default;
    virtual void worldDeletedCallback(hkpWorld* world) = 0;
};

class hkpIslandActivationListener
{
public:
    virtual ~hkpIslandActivationListener() = default;
    virtual void islandActivatedCallback(hkpSimulationIsland*) {}
    virtual void islandDeactivatedCallback(hkpSimulationIsland*) {}
};

class hkpWorldPostSimulationListener
{
public:
    virtual ~hkpWorldPostSimulationListener() = default;
    virtual void postSimulationCallback(hkpWorld*) {}
    virtual void inactiveEntityMovedCallback(hkpEntity*) {}
};

class hkpWorldPostIntegrateListener
{
public:
    virtual ~hkpWorldPostIntegrateListener() = default;
    virtual void postIntegrateCallback(hkpWorld*, const hkpStepInfo&) {}
};

class hkpWorldPostCollideListener
{
public:
    virtual ~hkpWorldPostCollideListener() = default;
    virtual void postCollideCallback(hkpWorld*, const hkpStepInfo&) {}
};

class hkpIslandPostIntegrateListener
{
public:
    virtual ~hkpIslandPostIntegrateListener() = default;
    virtual void postIntegrateCallback(hkpSimulationIsland*, const hkpStepInfo&) {}
};

class hkpIslandPostCollideListener
{
public:
    virtual ~hkpIslandPostCollideListener() = default;
    virtual void postCollideCallback(hkpSimulationIsland*, const hkpStepInfo&) {}
};

// The two arguments come unchanged from whoever noticed the breach (the island solve, the contact
// constraints, time-of-impact handling).
class hkpContactImpulseLimitBreachedListener
{
public:
    virtual ~hkpContactImpulseLimitBreachedListener() = default;
    virtual void contactImpulseLimitBreachedCallback(const void* breachedLimits, int numBreachedLimits) = 0;
};

// Once per step, at the start of integration, the simulation hands the world to its maintenance manager.
// The default one splits the islands that asked for it and keeps the clock small: a step that would start
// at 63 seconds or later has every time in the world shifted back so that it starts at 33 seconds.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpWorld;
struct hkpStepInfo;

class hkpWorldMaintenanceMgr : public hkReferencedObject
{
public:
    virtual void init(hkpWorld* world) = 0;
    // May rewrite the step interval (the time reset).
    virtual void performMaintenance(hkpWorld* world, hkpStepInfo& stepInfo) = 0;
    virtual void performMaintenanceNoSplit(hkpWorld* world, hkpStepInfo& stepInfo) = 0;
};

class hkpDefaultWorldMaintenanceMgr : public hkpWorldMaintenanceMgr
{
public:
    void init(hkpWorld* world) override;
    void performMaintenance(hkpWorld* world, hkpStepInfo& stepInfo) override;
    void performMaintenanceNoSplit(hkpWorld* world, hkpStepInfo& stepInfo) override;

    // Shifts every time of the world so that the step starts at m_resetTimeValue.
    void resetWorldTime(hkpWorld* world, hkpStepInfo& stepInfo);

    hkReal m_resetTimeValue = 33.0f;
    hkReal m_maxTimeValue = 63.0f;
};

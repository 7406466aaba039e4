// Real worlds for tests and benchmarks: the construction record the engine uses, and a listener that
// records every world callback it hears, in order, as short text lines.
#pragma once

#include "physics/dynamics/world/hkpWorld.h"

#include <string>
#include <vector>

// Continuous simulation, preset 5, a 10000-unit cube, gravity (0, g, 0), tolerance 0.1.
hkpWorldCinfo hkpTestEngineWorldCinfo(hkReal gravityY = -9.81f);

class hkpRecordingWorldListener : public hkpActionListener,
                                  public hkpEntityListener,
                                  public hkpConstraintListener,
                                  public hkpWorldDeletionListener,
                                  public hkpIslandActivationListener,
                                  public hkpWorldPostSimulationListener,
                                  public hkpWorldPostIntegrateListener,
                                  public hkpWorldPostCollideListener
{
public:
    explicit hkpRecordingWorldListener(std::vector<std::string>* log, std::string name = "")
        : m_log(log), m_name(std::move(name))
    {
    }

    // Adds this listener to every world list it implements.
    void addTo(hkpWorld* world);

    void actionAddedCallback(hkpAction*) override { record("actionAdded"); }
    void actionRemovedCallback(hkpAction*) override { record("actionRemoved"); }
    void entityAddedCallback(hkpEntity* e) override { record("entityAdded " + std::to_string(uid(e))); }
    void entityRemovedCallback(hkpEntity* e) override { record("entityRemoved " + std::to_string(uid(e))); }
    void entityShapeSetCallback(hkpEntity*) override { record("entityShapeSet"); }
    void constraintAddedCallback(hkpConstraintInstance*) override { record("constraintAdded"); }
    void constraintRemovedCallback(hkpConstraintInstance*) override { record("constraintRemoved"); }
    void worldDeletedCallback(hkpWorld*) override { record("worldDeleted"); }
    void islandActivatedCallback(hkpSimulationIsland*) override { record("islandActivated"); }
    void islandDeactivatedCallback(hkpSimulationIsland*) override { record("islandDeactivated"); }
    void postSimulationCallback(hkpWorld*) override { record("postSimulation"); }
    void inactiveEntityMovedCallback(hkpEntity*) override { record("inactiveEntityMoved"); }
    void postIntegrateCallback(hkpWorld*, const hkpStepInfo&) override { record("postIntegrate"); }
    void postCollideCallback(hkpWorld*, const hkpStepInfo&) override { record("postCollide"); }

protected:
    // Every callback heard, as its line ("entityAdded 7").
    virtual void record(const std::string& what)
    {
        m_log->push_back(m_name.empty() ? what : m_name + " " + what);
    }

private:
    static long long uid(const hkpEntity* e);

    std::vector<std::string>* m_log;
    std::string m_name;
};

/*
 * Builds the settings for real test worlds and hooks the recording listener into them; the
 * callbacks themselves then write the log.
 */
#include "tests/support/physics/dynamics/hkpTestWorldFixture.h"

#include "physics/dynamics/entity/hkpEntity.h"

hkpWorldCinfo hkpTestEngineWorldCinfo(hkReal gravityY)
{
    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, gravityY, 0.0f, 0.0f);
    info.m_collisionTolerance = 0.1f;
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    info.setBroadPhaseWorldSize(10000.0f);
    info.setupSolverInfo(hkpWorldCinfo::SOLVER_TYPE_4ITERS_MEDIUM);
    return info;
}

void hkpRecordingWorldListener::addTo(hkpWorld* world)
{
    // The world takes each kind of listener through its own call, so a newly implemented interface
    // stays silent until it is added here too.
    world->addActionListener(this);
    world->addEntityListener(this);
    world->addConstraintListener(this);
    world->addWorldDeletionListener(this);
    world->addIslandActivationListener(this);
    world->addWorldPostSimulationListener(this);
    world->addWorldPostIntegrateListener(this);
    world->addWorldPostCollideListener(this);
}

long long hkpRecordingWorldListener::uid(const hkpEntity* e)
{
    // The wider signed type keeps -1 free to mark a null entity in the log.
    return e ? static_cast<long long>(e->getUid()) : -1;
}

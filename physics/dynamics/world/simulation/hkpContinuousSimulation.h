#pragma once

#include "physics/dynamics/world/simulation/hkpSimulation.h"

// Discrete steps plus time-of-impact handling (the time-of-impact part comes later).
class hkpContinuousSimulation : public hkpSimulation
{
public:
    explicit hkpContinuousSimulation(hkpWorld* world) : hkpSimulation(world) {}
};

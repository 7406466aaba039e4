// Scenes of the multithreaded step's tests: box worlds of the multithreaded simulation.
#pragma once

#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <memory>

namespace hkpMtTestScenes
{
const hkVector4 kUnitHalf(0.5f, 0.5f, 0.5f);

inline hkpWorldCinfo worldCinfo(int simulationType = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED)
{
    hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo();
    info.m_simulationType = hkInt8(simulationType);
    // Every body starts in an island of its own, as in the single-threaded worlds.
    info.m_minDesiredIslandSize = 0;
    return info;
}

inline hkpMultiThreadedSimulation* simulationOf(hkpTestBoxWorld& scene)
{
    return static_cast<hkpMultiThreadedSimulation*>(scene.m_world->getSimulation());
}

// columns x rows stacks of height unit boxes, 3 apart, on the ground.
inline void addStacks(hkpTestBoxWorld& scene, int columns, int rows, int height)
{
    scene.addGround();
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            for (int k = 0; k < height; ++k)
                scene.addBox(kUnitHalf, hkVector4(3.0f * hkReal(i), 0.5f + hkReal(k), 3.0f * hkReal(j)));
}

// A layer of touching unit boxes on the ground: one island once their contacts exist.
inline void addTouchingLayer(hkpTestBoxWorld& scene, int columns, int rows)
{
    scene.addGround();
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) scene.addBox(kUnitHalf, hkVector4(hkReal(i), 0.5f, hkReal(j)));
}

// count boxes dropped in layers over a 5 x 5 footprint, each layer shifted: they settle as one pile.
inline void addPile(hkpTestBoxWorld& scene, int count)
{
    scene.addGround();
    for (int n = 0; n < count; ++n)
    {
        const int layer = n / 25;
        const int i = n % 5;
        const int j = (n / 5) % 5;
        const hkReal shift = (layer & 1) ? 0.5f : 0.0f;
        scene.addBox(kUnitHalf, hkVector4(1.05f * hkReal(i) + shift, 0.55f + 1.1f * hkReal(layer),
                                          1.05f * hkReal(j) + shift));
    }
}

// layers of 6 x 6 boxes dropped 1.5 apart, each layer 0.35 aside of the one below: they fall into a heap
// whose contacts have every number of points.
inline void addHeap(hkpTestBoxWorld& scene, int layers)
{
    scene.addGround();
    hkReal offset = 0.0f;
    for (int layer = 0; layer < layers; ++layer, offset -= 0.35f)
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                scene.addBox(kUnitHalf, hkVector4(offset + 1.5f * hkReal(i), 1.0f + 1.5f * hkReal(layer),
                                                  offset + 1.5f * hkReal(j)));
}

inline const hkpSimulationIsland* largestActiveIsland(hkpTestBoxWorld& scene)
{
    const hkpSimulationIsland* best = HK_NULL;
    for (const hkpSimulationIsland* island : scene.m_world->getActiveSimulationIslands())
        if (!best || island->getEntityCount() > best->getEntityCount()) best = island;
    return best;
}
} // namespace hkpMtTestScenes

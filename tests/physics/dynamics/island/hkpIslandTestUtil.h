// Shared by the island tests: a world with boxes placed by hand, and an action joining entities.
#pragma once

#include "../world/hkpWorldTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/data/hkpConstraintInfo.h"
#include "physics/dynamics/island/hkpWorldOperationUtil.h"
#include "physics/dynamics/world/hkpAction.h"

#include <cstring>
#include <set>

// The box moves along x alone and stays centred on 0 in y and z: x = 2 and half = 0.5 span 1.5 to
// 2.5 in x and -0.5 to 0.5 in the others.
inline hkAabb hkpTestBoxAround(hkReal x, hkReal half)
{
    hkAabb box;
    box.m_min.set(x - half, -half, -half);
    box.m_max.set(x + half, half, half);
    return box;
}

// A joint-like data: one ball-socket atom.
class hkpTestBallSocketData : public hkpConstraintData
{
public:
    // All 16 bytes are cleared first, then the atom's type goes into the first two, so the fields
    // behind it read as 0.
    hkpTestBallSocketData()
    {
        std::memset(m_atoms, 0, sizeof(m_atoms));
        const hkUint16 type = TYPE_BALL_SOCKET;
        std::memcpy(m_atoms, &type, 2);
    }
    void isValid(hkBool& valid) const override { valid = true; }
    int getType() const override { return 100; }
    void getRuntimeInfo(hkBool, RuntimeInfo& info) const override
    {
        // With both sizes at 0, the constraint asks for no runtime memory and no solver results
        // through this call.
        info.m_sizeOfExternalRuntime = 0;
        info.m_numSolverResults = 0;
    }
    void getConstraintInfo(hkpConstraintInfo& info) const override
    {
        hkpConstraintInfoUtil::getConstraintInfoFromAtoms(reinterpret_cast<const hkpConstraintAtom*>(m_atoms),
                                                          2, info);
    }
    alignas(16) hkUint8 m_atoms[16];
};

// A ball-socket constraint between the two (not yet in a world); the caller owns its reference.
inline hkpConstraintInstance* hkpTestMakeConstraint(hkpEntity* a, hkpEntity* b)
{
    hkpTestBallSocketData* data = new hkpTestBallSocketData();
    hkpConstraintInstance* constraint = new hkpConstraintInstance(a, b, data, 1);
    // The constraint holds its own reference on the data, so the one from new is dropped here and
    // the data goes with the constraint.
    data->removeReference();
    return constraint;
}

// Keeps plain pointers: it takes no references on the entities and leaves the pointers set when
// one is removed, so a test must keep both alive while the action can still be asked for them.
class hkpTestPairAction : public hkpAction
{
public:
    hkpTestPairAction(hkpEntity* a, hkpEntity* b) : m_a(a), m_b(b) {}
    void entityRemovedCallback(hkpEntity*) override {}
    void getEntities(hkArray<hkpEntity*>& out) override
    {
        // The entities are added behind whatever the array already holds; it is not cleared first.
        out.pushBack(m_a);
        out.pushBack(m_b);
    }
    hkpEntity* m_a;
    hkpEntity* m_b;
};

class hkpIslandTest : public hkpWorldTest
{
protected:
    // The body is not in a world yet, and the caller owns its reference.
    hkpRigidBody* makeBodyAt(hkReal x, hkReal y, hkReal z, int motionType = hkpMotion::MOTION_DYNAMIC)
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        info.m_motionType = hkUint8(motionType);
        info.m_position.set(x, y, z);
        if (motionType == hkpMotion::MOTION_FIXED) info.m_mass = 0.0f;
        return new hkpRigidBody(info);
    }
    static int countAgents(hkpWorld* world)
    {
        int n = 0;
        for (hkpSimulationIsland* island : world->m_activeSimulationIslands)
            n += island->m_agentTrack.getNumEntries();
        for (hkpSimulationIsland* island : world->m_inactiveSimulationIslands)
            n += island->m_agentTrack.getNumEntries();
        // The fixed island is added by itself, since neither list above counts it.
        n += world->m_fixedIsland->m_agentTrack.getNumEntries();
        return n;
    }
    // Every entity of every listed island points back at its island and index.
    static void expectConsistent(hkpWorld* world)
    {
        const hkArray<hkpSimulationIsland*>* lists[2] = {&world->m_activeSimulationIslands,
                                                         &world->m_inactiveSimulationIslands};
        for (const hkArray<hkpSimulationIsland*>* list : lists)
            for (int i = 0; i < list->getSize(); ++i)
            {
                hkpSimulationIsland* island = (*list)[i];
                // The index must match the island's place in its own list, active or inactive. A
                // failed ASSERT returns from this helper alone, so the calling test goes on.
                ASSERT_EQ(island->m_storageIndex, i);
                for (int e = 0; e < island->getEntityCount(); ++e)
                {
                    ASSERT_EQ(island->m_entities[e]->getSimulationIsland(), island);
                    ASSERT_EQ(island->m_entities[e]->m_storageIndex, e);
                }
            }
    }
};

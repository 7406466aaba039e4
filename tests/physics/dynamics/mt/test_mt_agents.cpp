// The agents of the pairs a multithreaded step finds and loses: their contact managers are made again for
// new pairs without changing what the step computes or what anything holding on to one sees.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <mutex>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
// Keeps a reference on every contact constraint the world adds, as a user's bookkeeping might, and what
// the constraint was made for.
class HoldingConstraintListener : public hkpConstraintListener
{
public:
    struct Held
    {
        hkpConstraintInstance* m_constraint;
        hkpEntity* m_entityA;
        hkpEntity* m_entityB;
        hkpConstraintData* m_data;
    };

    void constraintAddedCallback(hkpConstraintInstance* constraint) override
    {
        if (!constraint->getData() ||
            constraint->getData()->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Held& held : m_held)
            if (held.m_constraint == constraint) return;
        constraint->addReference();
        m_held.push_back(
            {constraint, constraint->getEntityA(), constraint->getEntityB(), constraint->getData()});
    }
    void constraintRemovedCallback(hkpConstraintInstance*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_removed;
    }
    void release()
    {
        for (const Held& held : m_held) held.m_constraint->removeReference();
        m_held.clear();
    }

    std::mutex m_mutex;
    std::vector<Held> m_held;
    int m_removed = 0;
};

// threads 0: the single-threaded continuous world.
hkUint64 runHeap(int threads, HoldingConstraintListener* listener)
{
    hkpTestBoxWorld scene(worldCinfo(threads == 0 ? hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS
                                                  : hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED));
    addHeap(scene, 3);
    if (listener) scene.m_world->addConstraintListener(listener);
    if (threads == 0)
    {
        scene.step(150);
    }
    else
    {
        hkpTestMtStepper stepper(scene.m_world, threads);
        EXPECT_TRUE(stepper.step(150, hkpTestBoxWorld::kDeltaTime));
    }
    const hkUint64 hash = scene.hashState();
    if (listener)
    {
        // Nothing a held constraint shows was rewritten for another pair: its bodies are the ones it was
        // made for, and its data is its own (or gone with its manager).
        for (const HoldingConstraintListener::Held& held : listener->m_held)
        {
            EXPECT_EQ(held.m_constraint->getEntityA(), held.m_entityA);
            EXPECT_EQ(held.m_constraint->getEntityB(), held.m_entityB);
            hkpConstraintData* data = held.m_constraint->getData();
            EXPECT_TRUE(data == held.m_data || data == nullptr);
            if (!data) continue;
            EXPECT_EQ(static_cast<hkpSimpleContactConstraintData*>(data)->m_constraint, held.m_constraint);
        }
        scene.m_world->removeConstraintListener(listener);
    }
    return hash;
}
} // namespace

TEST(hkpMtAgentsTest, HeldContactConstraintsAreNotTakenOverAndResultsDoNotChange)
{
    hkScopedTestMemory memory;
    // Four threads reach one thread's state (the thread-count tests hold that without a listener).
    const hkUint64 one = runHeap(1, nullptr);
    for (int threads : {4, 0})
    {
        SCOPED_TRACE(threads);
        const hkUint64 without = threads == 0 ? runHeap(0, nullptr) : one;
        HoldingConstraintListener listener;
        EXPECT_EQ(runHeap(threads, &listener), without);
        // The heap's pairs came and went: constraints were added and removed many times over.
        EXPECT_GT(listener.m_held.size(), 150u);
        EXPECT_GT(listener.m_removed, 30);
        listener.release();
    }
}

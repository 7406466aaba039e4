// The first collide of the agents that a multithreaded step's finish makes for the step's new pairs: run in
// jobs by every thread of the step, with deferred owners flushed in pair order, it leaves the bits that the
// master colliding them alone leaves; worlds whose listeners hear of contact points or constraints keep it
// on the master, so that they hear of each new agent in turn.
#include <gtest/gtest.h>

#include "hkpMtTestScenes.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

using namespace hkpMtTestScenes;

namespace
{
struct NewAgentJobCount
{
    std::atomic<int> m_jobs{0};
    static void observe(void* context, const hkpDynamicsJob& job)
    {
        if (job.m_kind == hkpDynamicsJob::NEW_AGENTS)
            static_cast<NewAgentJobCount*>(context)->m_jobs.fetch_add(1, std::memory_order_relaxed);
    }
};

hkUint32 uidOf(const hkpCdBody* body)
{
    if (!body) return 0;
    const hkpCollidable* collidable = body->getRootCollidable();
    if (collidable->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY) return 0;
    return static_cast<const hkpEntity*>(hkpWorldObject::getWorldObject(collidable))->getUid();
}

// Every contact-point and constraint event, by step: (step, kind, smaller uid, larger uid).
class EventLog : public hkpCollisionListener, public hkpConstraintListener
{
public:
    typedef std::tuple<int, int, hkUint32, hkUint32> Event;
    enum Kind
    {
        POINT_ADDED,
        POINT_CONFIRMED,
        POINT_REMOVED,
        PROCESS,
        CONSTRAINT_ADDED,
        CONSTRAINT_REMOVED
    };

    void contactPointAddedCallback(hkpContactPointAddedEvent& e) override
    {
        log(POINT_ADDED, uidOf(e.m_bodyA), uidOf(e.m_bodyB));
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent& e) override
    {
        log(POINT_CONFIRMED, uidOf(e.m_collidableA), uidOf(e.m_collidableB));
    }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent& e) override
    {
        log(POINT_REMOVED, e.m_entityA ? e.m_entityA->getUid() : 0, e.m_entityB ? e.m_entityB->getUid() : 0);
    }
    void contactProcessCallback(hkpContactProcessEvent& e) override
    {
        log(PROCESS, uidOf(e.m_bodyA), uidOf(e.m_bodyB));
    }
    void constraintAddedCallback(hkpConstraintInstance* c) override
    {
        log(CONSTRAINT_ADDED, c->getEntityA()->getUid(), c->getEntityB()->getUid());
    }
    void constraintRemovedCallback(hkpConstraintInstance* c) override
    {
        log(CONSTRAINT_REMOVED, c->getEntityA()->getUid(), c->getEntityB()->getUid());
    }

    // The events of each step in one order (jobs of the narrow phase tell them from several threads).
    std::vector<Event> sorted() const
    {
        std::vector<Event> events = m_events;
        std::sort(events.begin(), events.end());
        return events;
    }

    int m_step = 0;
    std::vector<Event> m_events;

private:
    void log(int kind, hkUint32 a, hkUint32 b)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(m_step, kind, std::min(a, b), std::max(a, b));
    }
    std::mutex m_mutex;
};

enum Listening
{
    NO_LISTENER,
    WORLD_COLLISION_LISTENER,
    WORLD_CONSTRAINT_LISTENER,
    ENTITY_COLLISION_LISTENERS
};

struct SceneRun
{
    hkUint64 m_hash;
    int m_newAgentJobs;
    std::vector<EventLog::Event> m_events;
};

struct Scene
{
    const char* m_name;
    void (*m_build)(hkpTestBoxWorld&);
    // Called before each step (may be null).
    void (*m_beforeStep)(hkpTestBoxWorld&, int step);
    int m_steps;
};

SceneRun runScene(const Scene& s, int threads, int jobLimit, Listening listening)
{
    void (*build)(hkpTestBoxWorld&) = s.m_build;
    const int steps = s.m_steps;
    hkpTestBoxWorld scene(worldCinfo());
    build(scene);
    hkpMultiThreadedSimulation* simulation = simulationOf(scene);
    simulation->setNewAgentJobLimit(jobLimit);
    NewAgentJobCount count;
    simulation->setJobObserver(&NewAgentJobCount::observe, &count);
    EventLog log;
    hkpWorld* world = scene.m_world;
    if (listening == WORLD_COLLISION_LISTENER) world->addCollisionListener(&log);
    if (listening == WORLD_CONSTRAINT_LISTENER) world->addConstraintListener(&log);
    if (listening == ENTITY_COLLISION_LISTENERS)
        for (hkpRigidBody* body : scene.m_dynamic) body->addCollisionListener(&log);
    {
        hkpTestMtStepper stepper(world, threads);
        for (log.m_step = 0; log.m_step < steps; ++log.m_step)
        {
            if (s.m_beforeStep) s.m_beforeStep(scene, log.m_step);
            const std::vector<hkpStepResult>& results = stepper.step(hkpTestBoxWorld::kDeltaTime);
            for (hkpStepResult r : results) EXPECT_EQ(r, HK_STEP_RESULT_SUCCESS);
        }
    }
    if (listening == WORLD_COLLISION_LISTENER) world->removeCollisionListener(&log);
    if (listening == WORLD_CONSTRAINT_LISTENER) world->removeConstraintListener(&log);
    if (listening == ENTITY_COLLISION_LISTENERS)
        for (hkpRigidBody* body : scene.m_dynamic) body->removeCollisionListener(&log);
    simulation->setJobObserver(HK_NULL, HK_NULL);
    return {scene.hashState(), count.m_jobs.load(), log.sorted()};
}

// Boxes that start in islands of their own and fall into a heap: the steps' new pairs join bodies of
// different islands, so that the runs of new agents end at every change of island.
void heapOfIslands(hkpTestBoxWorld& scene)
{
    addHeap(scene, 2);
}
// A pile that settles into one island, with a box thrown across it that finds pairs all the way.
void pileAndThrownBox(hkpTestBoxWorld& scene)
{
    addPile(scene, 50);
    hkpRigidBody* thrown = scene.addBox(kUnitHalf, hkVector4(-6.0f, 2.0f, 2.0f));
    thrown->setLinearVelocity(hkVector4(12.0f, 1.0f, 0.0f));
}

// A layer of touching boxes on which two plates as wide as the layer are set down, the second on the first:
// each plate touches the 36 boxes under it (or the plate under it) at once, so that the first collide of its
// many new agents adds contact constraints of several runs of one island in the same step.
// The plates come first: of smaller uid, each is the master of its contacts with the layer, which so
// follow one another in its list in the order they were attached.
void layerForPlates(hkpTestBoxWorld& scene)
{
    scene.addGround();
    for (int i = 0; i < 2; ++i)
        scene.addBox(hkVector4(3.0f, 0.25f, 3.0f), hkVector4(100.0f + 10.0f * hkReal(i), 200.0f, 100.0f));
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) scene.addBox(kUnitHalf, hkVector4(hkReal(i), 0.5f, hkReal(j)));
}
void setDownPlate(hkpTestBoxWorld& scene, int step)
{
    if (step != 10 && step != 30) return;
    // Set above its place and moving down by as much in the step: its pairs are found in the step, and
    // its first collide finds it touching.
    const hkReal drop = 0.3f;
    const int plate = step == 10 ? 0 : 1;
    hkpRigidBody* body = scene.m_dynamic[size_t(plate)];
    body->setPosition(hkVector4(2.5f, 1.24f + 0.5f * hkReal(plate) + drop, 2.5f));
    body->setLinearVelocity(hkVector4(0.0f, -drop / hkpTestBoxWorld::kDeltaTime, 0.0f));
    body->setAngularVelocity(hkVector4(0.0f, 0.0f, 0.0f));
}

const Scene kHeapOfIslands = {"heap of islands", heapOfIslands, HK_NULL, 60};

// A job limit no step reaches: the master collides every new agent itself.
const int kNever = 1 << 30;

class hkpMtNewAgentsTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};
} // namespace

TEST_F(hkpMtNewAgentsTest, NewAgentsCollidedInJobsLeaveTheBitsOfTheMasterCollidingThemAlone)
{
    const Scene scenes[] = {kHeapOfIslands,
                            {"pile and thrown box", pileAndThrownBox, HK_NULL, 60},
                            {"plates set down on a layer", layerForPlates, setDownPlate, 45}};
    for (const Scene& c : scenes)
    {
        SCOPED_TRACE(c.m_name);
        // The master colliding every new agent itself.
        const SceneRun alone = runScene(c, 1, kNever, NO_LISTENER);
        EXPECT_EQ(alone.m_newAgentJobs, 0);
        // Jobs whenever a step has new agents, on any number of threads (on one, the master takes every
        // run itself); the default limit on four threads, where jobs run in the steps with many.
        for (int threads : {1, 2, 3, 4, 8})
        {
            SCOPED_TRACE(threads);
            const SceneRun everyStep = runScene(c, threads, 0, NO_LISTENER);
            EXPECT_EQ(everyStep.m_hash, alone.m_hash);
            EXPECT_GT(everyStep.m_newAgentJobs, 0);
            if (threads == 4)
            {
                const int limit = hkpMultiThreadedSimulation::DEFAULT_NEW_AGENT_JOB_LIMIT;
                EXPECT_EQ(runScene(c, threads, limit, NO_LISTENER).m_hash, alone.m_hash);
            }
        }
    }
}

TEST_F(hkpMtNewAgentsTest, ListenersOfPointsOrConstraintsKeepTheFirstCollideOnTheMasterAndHearTheSame)
{
    for (Listening listening :
         {WORLD_COLLISION_LISTENER, WORLD_CONSTRAINT_LISTENER, ENTITY_COLLISION_LISTENERS})
    {
        SCOPED_TRACE(int(listening));
        const SceneRun alone = runScene(kHeapOfIslands, 1, kNever, listening);
        EXPECT_FALSE(alone.m_events.empty());
        const SceneRun four = runScene(kHeapOfIslands, 4, 0, listening);
        EXPECT_EQ(four.m_newAgentJobs, 0);
        EXPECT_EQ(four.m_hash, alone.m_hash);
        EXPECT_TRUE(four.m_events == alone.m_events);
    }
}

namespace
{
// Memory that runs short, for the collide's checks only, once a new-agent job has begun.
class ShortInNewAgentJobsMemory : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int nbytes) override { return !(m_short.load() && nbytes == 0); }
    static void observe(void* context, const hkpDynamicsJob& job)
    {
        ShortInNewAgentJobsMemory* self = static_cast<ShortInNewAgentJobsMemory*>(context);
        if (job.m_kind == hkpDynamicsJob::NEW_AGENTS && self->m_armed.exchange(false)) self->m_short = true;
    }
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_short{false};
};

// Every contact manager of the scene's bodies that holds points has its constraint attached.
int contactsWithPointsButNoConstraint(hkpTestBoxWorld& scene)
{
    int lost = 0;
    for (hkpRigidBody* body : scene.m_dynamic)
        for (const hkpLinkedCollidable::CollisionEntry& link : body->getCollidable()->getCollisionEntries())
        {
            hkpDynamicsContactMgr* mgr = static_cast<hkpDynamicsContactMgr*>(link.m_agentEntry->m_contactMgr);
            if (!mgr || mgr->m_type != hkpDynamicsContactMgr::TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR) continue;
            hkpSimpleConstraintContactMgr* simple = static_cast<hkpSimpleConstraintContactMgr*>(mgr);
            if (simple->getNumContactPoints() > 0 && !simple->getConstraintInstance()->getOwner()) ++lost;
        }
    return lost;
}

// The plates set down on the layer, on threads, with the new agents' first collide in jobs: the step that
// sets the first plate down runs out of memory in the first new-agent job, after its first agent (which
// touches). Answers the state after the resumed step and stepsAfter more.
hkUint64 runShortInNewAgentJobs(int threads, int stepsAfter)
{
    hkMemory* previous = hkMemory::getInstancePtr();
    previous->addReference();
    ShortInNewAgentJobsMemory* memory = new ShortInNewAgentJobsMemory();
    hkMemory::replaceInstance(memory);
    hkUint64 hash = 0;
    {
        hkScopedThreadMemory threadMemory(memory);
        hkpTestBoxWorld scene(worldCinfo());
        layerForPlates(scene);
        hkpMultiThreadedSimulation* simulation = simulationOf(scene);
        simulation->setNewAgentJobLimit(0);
        simulation->setJobObserver(&ShortInNewAgentJobsMemory::observe, memory);
        hkpTestMtStepper stepper(scene.m_world, threads, 3);
        EXPECT_TRUE(stepper.step(10, hkpTestBoxWorld::kDeltaTime));
        setDownPlate(scene, 10);
        memory->m_armed = true;
        const std::vector<hkpStepResult> failed = stepper.step(hkpTestBoxWorld::kDeltaTime);
        EXPECT_TRUE(memory->m_short.load()) << "the step had no new agents";
        for (hkpStepResult r : failed) EXPECT_EQ(r, HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
        // What the jobs collided before they stopped keeps its constraints.
        EXPECT_EQ(contactsWithPointsButNoConstraint(scene), 0);
        const hkReal psi = scene.m_world->getCurrentPsiTime();
        memory->m_short = false;
        const std::vector<hkpStepResult> resumed = stepper.step(hkpTestBoxWorld::kDeltaTime);
        for (hkpStepResult r : resumed) EXPECT_EQ(r, HK_STEP_RESULT_SUCCESS);
        EXPECT_FLOAT_EQ(scene.m_world->getCurrentPsiTime(), psi + hkpTestBoxWorld::kDeltaTime);
        EXPECT_TRUE(stepper.step(stepsAfter, hkpTestBoxWorld::kDeltaTime));
        EXPECT_EQ(contactsWithPointsButNoConstraint(scene), 0);
        // The plate rests on the layer.
        EXPECT_NEAR(scene.m_dynamic[0]->getPosition()(1), 1.25f, 0.05f);
        simulation->setJobObserver(HK_NULL, HK_NULL);
        hash = scene.hashState();
    }
    hkMemory::replaceInstance(previous);
    previous->removeReference();
    memory->removeReference();
    return hash;
}
} // namespace

TEST_F(hkpMtNewAgentsTest, AMemoryShortageInTheNewAgentJobsFailsTheStepOnEveryThreadAndTheNextResumes)
{
    const hkUint64 one = runShortInNewAgentJobs(1, 20);
    for (int threads : {2, 4})
    {
        SCOPED_TRACE(threads);
        EXPECT_EQ(runShortInNewAgentJobs(threads, 20), one);
    }
}

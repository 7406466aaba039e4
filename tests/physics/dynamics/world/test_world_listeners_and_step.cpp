/*
 * Steps whole worlds and checks what happens around a step: the order of callbacks, listener lists
 * that change while they are walked, the clock's reset, the memory watchdog, the multithreaded
 * calls and the teardown. Most tests use a fixture that owns one world and advance it with
 * stepDeltaTime, while small listeners count calls or write to a log that the test reads
 * afterwards. The world only borrows those listeners, so they must live as long as it can still
 * call them. The last two tests build their own worlds, and a multithreaded step there runs as
 * begin, process, finish, with the clock moving at finish.
 */
#include "hkpWorldTestUtil.h"

#include "physics/dynamics/world/hkpWorldMemoryWatchDog.h"
#include "physics/dynamics/world/maintenance/hkpWorldMaintenanceMgr.h"
#include "physics/dynamics/world/simulation/hkpMultiThreadedSimulation.h"

namespace
{
// Changes the listener list from inside its own callback, first removing itself and then, if
// asked, adding another. Because it is gone after the first call, toAdd is added only once.
struct SelfRemovingListener : hkpWorldPostIntegrateListener
{
    void postIntegrateCallback(hkpWorld* world, const hkpStepInfo&) override
    {
        ++calls;
        world->removeWorldPostIntegrateListener(this);
        if (toAdd) world->addWorldPostIntegrateListener(toAdd);
    }
    int calls = 0;
    hkpWorldPostIntegrateListener* toAdd = nullptr;
};

struct CountingListener : hkpWorldPostIntegrateListener
{
    void postIntegrateCallback(hkpWorld*, const hkpStepInfo&) override { ++calls; }
    int calls = 0;
};

// Removes the listeners it is given by shrinking the list directly, as the post-simulation walk allows.
struct ShrinkingPostSimulationListener : hkpWorldPostSimulationListener
{
    void postSimulationCallback(hkpWorld* world) override
    {
        log->push_back(name);
        // Removing index 0 moves the remaining entries down by one, so the walk that made this
        // call finds its own position shifted.
        if (shrink) world->m_worldPostSimulationListeners.removeAtAndCopy(0);
    }
    // Has no default and must be set before the first step, since the callback writes through it
    // unconditionally.
    std::vector<std::string>* log;
    std::string name;
    bool shrink = false;
};

// Counts the requests to free memory and frees nothing, so memory stays short until the test
// changes the limit.
struct FreeingWatchDog : hkWorldMemoryWatchDog
{
    explicit FreeingWatchDog(hkInt32 minimum) : hkWorldMemoryWatchDog(minimum) {}
    void freeMemory(hkpWorld*) override { ++calls; }
    int calls = 0;
};

// A manager that says memory is short when asked for more than it has.
class LimitedMemory : public hkMallocMemory
{
public:
    // Only the answer is limited; allocation itself still goes to the base class. With 10
    // available, a request for 1000 is answered false, with 5000 it is answered true.
    hkBool hasMemoryAvailable(int nbytes) override { return nbytes <= m_available; }
    int m_available = 0;
};
} // namespace

class hkpWorldStepTest : public hkpWorldTest
{
protected:
    void SetUp() override
    {
        hkpWorldTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
    }
    void TearDown() override
    {
        // Null when a test has already released the world itself.
        if (m_world) m_world->removeReference();
        hkpWorldTest::TearDown();
    }
    hkpWorld* m_world = nullptr;
};

TEST_F(hkpWorldStepTest, AStepFiresThePhasesInOrderAndAdvancesBothClocks)
{
    std::vector<std::string> log;
    hkpRecordingWorldListener listener(&log);
    listener.addTo(m_world);
    const hkReal dt = 1.0f / 60.0f;
    EXPECT_EQ(m_world->stepDeltaTime(dt), HK_STEP_RESULT_SUCCESS);
    EXPECT_EQ(log, (std::vector<std::string>{"postIntegrate", "postCollide", "postSimulation"}));
    // The clock starts at 33, and the same float addition is repeated here, so exact comparison
    // holds.
    EXPECT_EQ(m_world->getCurrentTime(), 33.0f + dt);
    EXPECT_TRUE(m_world->isSimulationAtPsi());
    EXPECT_EQ(m_world->getStepInfo().m_startTime, 33.0f);
    // The marker is placed relative to the current time: 0 puts it at the present moment, dt one
    // step ahead.
    m_world->setFrameTimeMarker(0.0f);
    EXPECT_TRUE(m_world->isSimulationAtMarker());
    m_world->setFrameTimeMarker(dt);
    EXPECT_FALSE(m_world->isSimulationAtMarker());

    // The fixed body leaves before the world-deleted callback, which comes once.
    log.clear();
    m_world->removeReference();
    // Keeps TearDown from releasing the world a second time.
    m_world = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"entityRemoved 0", "worldDeleted"}));
}

TEST_F(hkpWorldStepTest, ListenerRemovingItselfIsCalledOnceAndOneAddedDuringFiringWaits)
{
    SelfRemovingListener removing;
    CountingListener added, other;
    removing.toAdd = &added;
    m_world->addWorldPostIntegrateListener(&other);
    m_world->addWorldPostIntegrateListener(&removing);
    m_world->stepDeltaTime(0.01f);
    EXPECT_EQ(removing.calls, 1);
    EXPECT_EQ(added.calls, 0);
    EXPECT_EQ(other.calls, 1);
    // Compacted: the removed entry is gone, the added one kept its place at the end.
    ASSERT_EQ(m_world->m_worldPostIntegrateListeners.getSize(), 2);
    EXPECT_EQ(m_world->m_worldPostIntegrateListeners[0], &other);
    EXPECT_EQ(m_world->m_worldPostIntegrateListeners[1], &added);
    m_world->stepDeltaTime(0.01f);
    EXPECT_EQ(removing.calls, 1);
    EXPECT_EQ(added.calls, 1);
}

TEST_F(hkpWorldStepTest, RemovingTwiceLeavesOneNullUntilTheNextFiring)
{
    CountingListener a, b;
    m_world->addWorldPostIntegrateListener(&a);
    m_world->addWorldPostIntegrateListener(&b);
    m_world->removeWorldPostIntegrateListener(&a);
    // The first removal has already nulled slot 0, so this one finds no entry for a and must leave
    // b alone.
    m_world->removeWorldPostIntegrateListener(&a);
    ASSERT_EQ(m_world->m_worldPostIntegrateListeners.getSize(), 2);
    EXPECT_EQ(m_world->m_worldPostIntegrateListeners[0], nullptr);
    EXPECT_EQ(m_world->m_worldPostIntegrateListeners[1], &b);
    m_world->stepDeltaTime(0.01f);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
    // The firing skipped the null, still reached b, and then compacted the list from 2 entries to
    // 1.
    ASSERT_EQ(m_world->m_worldPostIntegrateListeners.getSize(), 1);
}

TEST_F(hkpWorldStepTest, PostSimulationWalkFollowsAListThatShrinks)
{
    std::vector<std::string> log;
    ShrinkingPostSimulationListener first, second, third;
    first.log = second.log = third.log = &log;
    first.name = "first";
    second.name = "second";
    third.name = "third";
    third.shrink = true; // removes "first" from the front while the walk is at the back
    m_world->addWorldPostSimulationListener(&first);
    m_world->addWorldPostSimulationListener(&second);
    m_world->addWorldPostSimulationListener(&third);
    m_world->stepDeltaTime(0.01f);
    // The walk runs from the back. Third, at index 2, shrinks the list to second, third; simply
    // going on to index 1 would call third again, so the walk has to continue with second at index
    // 0. First is gone before its turn.
    EXPECT_EQ(log, (std::vector<std::string>{"third", "second"}));
}

TEST_F(hkpWorldStepTest, TimeIsResetWhenAStepWouldStartAt63Seconds)
{
    hkpRigidBody* body = makeBody();
    m_world->addEntity(body);
    // The fourth component of centerOfMass0 holds the body's own time, which has to move together
    // with the world's clock.
    hkSweptTransform& swept = body->getMotion()->getMotionState()->getSweptTransform();
    struct Case
    {
        hkReal start;
        hkReal dt;
        bool reset;
    };
    // The start of the step decides, not its end: 62.99 plus 1/60 passes 63 and still gives no
    // reset. The last case checks that a step of length zero resets too.
    const Case cases[] = {{63.0f, 1.0f / 60.0f, true}, {62.99f, 1.0f / 60.0f, false}, {70.0f, 0.0f, true}};
    for (const Case& c : cases)
    {
        m_world->m_simulation->m_currentTime = c.start;
        m_world->m_simulation->m_currentPsiTime = c.start;
        // The body's time is set to match the clocks, as it would be had the world really run this
        // long.
        swept.centerOfMass0(3) = c.start;
        m_world->stepDeltaTime(c.dt);
        const hkpStepInfo& info = m_world->getStepInfo();
        // The step's length as the interval holds it at the old time.
        const volatile hkReal end = c.start + c.dt;
        const hkReal dt = end - c.start;
        if (c.reset)
        {
            EXPECT_EQ(info.m_startTime, 33.0f) << c.start;
            EXPECT_EQ(info.m_endTime, 33.0f + dt) << c.start;
            EXPECT_EQ(info.m_deltaTime, dt) << c.start;
            // A zero-length step stores an inverse of 0 instead of dividing by zero.
            EXPECT_EQ(info.m_invDeltaTime, dt > 0.0f ? 1.0f / dt : 0.0f) << c.start;
            EXPECT_EQ(swept.centerOfMass0(3), 33.0f) << c.start;
            EXPECT_EQ(m_world->getCurrentTime(), 33.0f + dt) << c.start;
            // The collision input carries its own copy of the step info, which has to follow the
            // reset as well.
            EXPECT_EQ(m_world->m_collisionInput->m_stepInfo.m_startTime, 33.0f) << c.start;
        }
        else
        {
            EXPECT_EQ(info.m_startTime, c.start) << c.start;
            EXPECT_EQ(swept.centerOfMass0(3), c.start) << c.start;
        }
    }
    m_world->removeEntity(body);
    body->removeReference();
}

TEST_F(hkpWorldStepTest, WatchDogFreesMemoryOnlyAfterASuccessfulStepWhenMemoryIsShort)
{
    LimitedMemory* memory = new LimitedMemory();
    hkMemory* previous = hkMemory::getInstancePtr();
    // Holds the old manager through the swap so that it can be reinstalled at the end.
    previous->addReference();
    hkMemory::replaceInstance(memory);
    // From here the installed instance alone keeps the new manager alive, so the pointer is good
    // only until the old one is put back.
    memory->removeReference();

    FreeingWatchDog* watchDog = new FreeingWatchDog(1000);
    m_world->setMemoryWatchDog(watchDog);
    // One reference is the test's, the other the world's.
    EXPECT_EQ(watchDog->getReferenceCount(), 2);
    memory->m_available = 5000;
    m_world->stepDeltaTime(0.01f);
    EXPECT_EQ(watchDog->calls, 0);
    // Below the watchdog's minimum of 1000, so the next step asks for memory exactly once.
    memory->m_available = 10;
    m_world->stepDeltaTime(0.01f);
    EXPECT_EQ(watchDog->calls, 1);

    hkMemory::replaceInstance(previous);
    previous->removeReference();
    m_world->setMemoryWatchDog(nullptr);
    // Setting null made the world give back its reference, leaving the test's.
    EXPECT_EQ(watchDog->getReferenceCount(), 1);
    watchDog->removeReference();
}

TEST_F(hkpWorldTest, MultithreadedWorldHandsOutTokensAndStepsThroughTheMaster)
{
    hkpWorldCinfo info;
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED;
    hkpWorld* world = new hkpWorld(info);
    // Tokens in the order they are taken, whichever thread takes them.
    const hkpThreadToken tokens[] = {HK_THREAD_TOKEN_FIRST,  HK_THREAD_TOKEN_SECOND, HK_THREAD_TOKEN_THIRD,
                                     HK_THREAD_TOKEN_FOURTH, HK_THREAD_TOKEN_FIFTH,  HK_THREAD_TOKEN_SIXTH};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(int(tokens[i]), i);
        EXPECT_EQ(world->takeThreadToken(), tokens[i]);
    }
    // The count runs on past the six named tokens; it does not wrap or stop at the last name.
    EXPECT_EQ(int(world->takeThreadToken()), 6);
    world->resetThreadTokens();
    EXPECT_EQ(world->takeThreadToken(), HK_THREAD_TOKEN_FIRST);
    // The job queue is the simulation's; a world of another simulation has none.
    hkpMultiThreadedSimulation* simulation = static_cast<hkpMultiThreadedSimulation*>(world->getSimulation());
    // The cast is valid because the world was created with the multithreaded simulation type.
    EXPECT_EQ(world->getSimulationJobQueue(), &simulation->getJobQueue());
    {
        hkpWorld* continuous = new hkpWorld(hkpWorldCinfo());
        EXPECT_EQ(continuous->getSimulationJobQueue(), nullptr);
        // Tokens do not depend on the simulation type, and each world counts its own.
        EXPECT_EQ(continuous->takeThreadToken(), HK_THREAD_TOKEN_FIRST);
        continuous->removeReference();
    }
    hkInt32 setting = 0;
    world->getMultithreadedSetting(setting);
    EXPECT_EQ(setting, 70);
    world->setMultithreadedSetting(5);
    world->getMultithreadedSetting(setting);
    EXPECT_EQ(setting, 5);

    world->beginMultithreadedStep(0.25f);
    // Beginning a step leaves the clock alone; 33.25 appears only after the finish. The step of
    // 0.25 is exact in binary, so the sums compare equal.
    EXPECT_EQ(world->getCurrentTime(), 33.0f);
    // One thread holding the first token is enough to carry the whole step through.
    EXPECT_EQ(world->processMultithreadedStep(HK_THREAD_TOKEN_FIRST), HK_STEP_RESULT_SUCCESS);
    world->finishMultithreadedStep();
    EXPECT_EQ(world->getCurrentTime(), 33.25f);
    // A token of the finished step returns at once with the step's result.
    EXPECT_EQ(world->processMultithreadedStep(HK_THREAD_TOKEN_SECOND), HK_STEP_RESULT_SUCCESS);
    // Finishing again finishes nothing.
    world->finishMultithreadedStep();
    EXPECT_EQ(world->getCurrentTime(), 33.25f);
    // Neither the step nor the surplus calls after it leave the world locked.
    EXPECT_FALSE(world->areCriticalOperationsLocked());
    world->removeReference();
}

namespace
{
// An island that counts its destruction.
struct CountedIsland : hkpSimulationIsland
{
    CountedIsland(hkpWorld* world, int* destroyed) : hkpSimulationIsland(world), m_destroyed(destroyed) {}
    // Writes through a borrowed counter, so the counter must outlive the world that deletes the
    // island.
    ~CountedIsland() override { ++*m_destroyed; }
    int* m_destroyed;
};

// One object sits in two separate lists of the world and must be added to each.
struct RemovalCounter : hkpEntityListener, hkpWorldDeletionListener
{
    void entityRemovedCallback(hkpEntity*) override { ++removed; }
    void worldDeletedCallback(hkpWorld*) override { ++deleted; }
    int removed = 0;
    int deleted = 0;
};
} // namespace

// An empty island at the front of either island list is passed over, not read, and freed with the world;
// the entities of the islands behind it still leave the world, each with its callback, and give back the
// world's reference.
TEST_F(hkpWorldTest, DestructorSkipsEmptySleepingIslands)
{
    for (const bool sleeping : {true, false})
    {
        SCOPED_TRACE(sleeping ? "sleeping" : "active");
        hkpWorld* world = new hkpWorld(hkpWorldCinfo());
        RemovalCounter counter;
        world->addEntityListener(&counter);
        world->addWorldDeletionListener(&counter);
        hkpRigidBody* body = makeBody();
        world->addEntity(body, sleeping ? hkpRigidBody::HK_ENTITY_ACTIVATION_DO_NOT_ACTIVATE
                                        : hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
        hkArray<hkpSimulationIsland*>& list =
            sleeping ? world->m_inactiveSimulationIslands : world->m_activeSimulationIslands;
        // The world's fixed body has no island in this list, so the only entry is the new body's.
        ASSERT_EQ(list.getSize(), 1);
        ASSERT_EQ(list[0], body->getSimulationIsland());

        int destroyed = 0;
        // Never deleted here: once it is in the list the world owns it, and the counter shows that
        // it is destroyed exactly once.
        hkpSimulationIsland* empty = new CountedIsland(world, &destroyed);
        // Both marks have to agree with the list the island is put into.
        empty->m_isInActiveIslandsArray = sleeping ? 0 : 1;
        empty->m_activeMark = sleeping ? 0 : 1;
        // In front of the body's island.
        list.insertAt(0, &empty, 1);
        // Each island stores its own position in the list. The insertion moved the body's island
        // from 0 to 1, so the indices are written anew.
        for (int i = 0; i < list.getSize(); ++i) list[i]->m_storageIndex = hkUint16(i);

        world->removeReference();
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(counter.removed, 2); // the body and the world's fixed body
        EXPECT_EQ(counter.deleted, 1);
        // The test's reference keeps the body alive past the world, so its pointers to the world
        // and the island must have been cleared.
        EXPECT_EQ(body->getWorld(), nullptr);
        EXPECT_EQ(body->getSimulationIsland(), nullptr);
        EXPECT_EQ(body->getReferenceCount(), 1);
        body->removeReference();
    }
}

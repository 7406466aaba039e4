// The discrete step through a real world: free flight against the closed form, the resume rule after a
// memory shortage, the frame marker, and bit-identical repeated runs.
#include "tests/physics/dynamics/world/hkpWorldTestUtil.h"

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"

#include <cmath>
#include <cstring>

namespace
{
// Compares each request on its own with m_available and subtracts nothing, so 0 refuses every
// request for at least one byte and the default accepts up to 1 GiB at a time.
class LimitedMemory : public hkMallocMemory
{
public:
    hkBool hasMemoryAvailable(int nbytes) override { return nbytes <= m_available; }
    int m_available = 1 << 30;
};

// Installs a manager whose available memory the test sets, and gives it back at the end.
class ScopedLimitedMemory
{
public:
    ScopedLimitedMemory()
    {
        m_previous = hkMemory::getInstancePtr();
        // Holds the old manager while it is not installed, since replaceInstance would otherwise
        // be free to release it.
        m_previous->addReference();
        m_memory = new LimitedMemory();
        hkMemory::replaceInstance(m_memory);
        // Drops the creator's reference, which leaves the installed instance as the owner.
        // m_memory is therefore a plain pointer, valid until the destructor puts the old manager
        // back.
        m_memory->removeReference();
    }
    ~ScopedLimitedMemory()
    {
        hkMemory::replaceInstance(m_previous);
        m_previous->removeReference();
    }
    LimitedMemory* m_memory;
    hkMemory* m_previous;
};

// Marks the memory as short once, as a collide sub-phase that ran out would.
class ShortageAfterIntegrate : public hkpWorldPostIntegrateListener
{
public:
    // m_calls doubles as a count of integrations, which is how a test shows that a resumed step
    // did not integrate again. The flag clears itself, so only one step sees the shortage and the
    // next can succeed without further help.
    void postIntegrateCallback(hkpWorld*, const hkpStepInfo&) override
    {
        ++m_calls;
        if (m_failNext)
        {
            m_failNext = false;
            hkMemory::getInstance().m_memoryState = hkMemory::MEMORY_STATE_OUT_OF_MEMORY;
        }
    }
    int m_calls = 0;
    bool m_failNext = false;
};

class CountingPostSimulation : public hkpWorldPostSimulationListener
{
public:
    void postSimulationCallback(hkpWorld*) override { ++m_calls; }
    int m_calls = 0;
};

// Mixes in one byte at a time with an xor and a multiplication that wraps at 64 bits, so the order
// of the bytes matters. It takes the running hash and returns the new one, which lets calls be
// chained over several fields.
hkUint64 hashBytes(hkUint64 h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
} // namespace

class hkpStepWorldTest : public hkpWorldTest
{
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so whatever it provides is there for as
        // long as the world and the bodies are.
        hkpWorldTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        // The clock need not start at 0, so the tests compare times relative to this value.
        m_startTime = m_world->getCurrentTime();
    }
    void TearDown() override
    {
        // Gives up the creator's reference taken in addFlyingBox. Bodies still in the world are
        // let go when the world is released on the next line.
        for (hkpRigidBody* body : m_bodies) body->removeReference();
        if (m_world) m_world->removeReference();
        hkpWorldTest::TearDown();
    }

    hkpRigidBody* addFlyingBox(const hkVector4& position, const hkVector4& linear, const hkVector4& angular)
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        info.m_position = position;
        info.m_linearVelocity = linear;
        info.m_angularVelocity = angular;
        // Damping is off so that gravity alone changes the velocity, as the closed form in the
        // free fall test assumes.
        info.m_linearDamping = 0.0f;
        info.m_angularDamping = 0.0f;
        info.m_deactivationClass = 1;
        hkpRigidBody* body = new hkpRigidBody(info);
        m_world->addEntity(body);
        // Keeps the creator's reference for TearDown. A test that releases the bodies itself must
        // clear the list, or they would be released twice.
        m_bodies.push_back(body);
        return body;
    }

    // Works on raw bytes in the order the bodies were added, so it is stricter than comparing
    // floats: 0.0f and -0.0f are equal but hash differently.
    hkUint64 hashBodies() const
    {
        hkUint64 h = 1469598103934665603ull;
        for (const hkpRigidBody* body : m_bodies)
        {
            const hkpMotion* motion = body->getMotion();
            h = hashBytes(h, &motion->getTransform(), sizeof(hkTransform));
            h = hashBytes(h, &motion->m_linearVelocity, sizeof(hkVector4));
            h = hashBytes(h, &motion->m_angularVelocity, sizeof(hkVector4));
        }
        return h;
    }

    hkpWorld* m_world = nullptr;
    hkReal m_startTime = 0.0f;
    std::vector<hkpRigidBody*> m_bodies;
};

TEST_F(hkpStepWorldTest, FreeFallFollowsTheClosedFormThroughTheWorld)
{
    const hkReal dt = 1.0f / 60.0f;
    const hkReal g = -9.81f;
    hkpRigidBody* body = addFlyingBox(hkVector4(0, 100, 0), hkVector4(0, -1, 0), hkVector4(0, 0, 0));
    double expectedY = 100.0;
    double expectedV = -1.0;
    for (int k = 1; k <= 120; ++k)
    {
        ASSERT_EQ(m_world->stepDeltaTime(dt), HK_STEP_RESULT_SUCCESS);
        // Velocity first and then position with the new velocity, the order the world has to
        // follow. After 120 steps this gives y of about 78.22, while the continuous formula gives
        // 78.38. The gap of 0.16 is far above the tolerance of about 0.008, so the test tells the
        // two apart. Doubles keep the reference's own rounding out of the result.
        expectedV += double(g) * double(dt);
        expectedY += expectedV * double(dt);
    }
    EXPECT_NEAR(body->getLinearVelocity()(1), expectedV, 1e-4 * std::fabs(expectedV));
    EXPECT_NEAR(body->getPosition()(1), expectedY, 1e-4 * std::fabs(expectedY));
    EXPECT_EQ(body->getLinearVelocity()(0), 0.0f);
    EXPECT_NEAR(m_world->getCurrentTime() - m_startTime, 2.0f, 1e-3f);
    // No frame marker is set, so nothing holds the current time back from the end of the step.
    EXPECT_EQ(m_world->getCurrentTime(), m_world->getCurrentPsiTime());
}

TEST_F(hkpStepWorldTest, ZeroDeltaTimeStepsWithoutNaNAndMovesNothing)
{
    hkpRigidBody* body = addFlyingBox(hkVector4(1, 2, 3), hkVector4(0, -1, 0), hkVector4(0, 1, 0));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m_world->stepDeltaTime(0.0f), HK_STEP_RESULT_SUCCESS);
    // The inverse of a zero step is stored as 0 and not as infinity. An infinity multiplied by a
    // zero would give NaN, which the checks below would find in the body's velocity or position.
    EXPECT_EQ(m_world->getStepInfo().m_invDeltaTime, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(std::isfinite(body->getLinearVelocity()(i)));
        EXPECT_TRUE(std::isfinite(body->getPosition()(i)));
    }
    EXPECT_EQ(body->getPosition()(1), 2.0f);
    EXPECT_EQ(m_world->getCurrentTime(), m_startTime);
}

TEST_F(hkpStepWorldTest, IntegrateWithoutRoomFailsWithResultOneAndIntegratesAgainWhenMemoryReturns)
{
    ScopedLimitedMemory limited;
    hkpRigidBody* body = addFlyingBox(hkVector4(0, 10, 0), hkVector4(0, -1, 0), hkVector4(0, 0, 0));
    // A stack area too small for the island's solver buffer: integration asks the manager.
    static char tinyStack[64];
    hkThreadMemory& threadMemory = m_memory.threadMemory();
    threadMemory.setStackArea(tinyStack, sizeof(tinyStack));
    // With 64 bytes of stack area and nothing available from the manager, neither source can
    // supply the solver buffer.
    limited.m_memory->m_available = 0;
    const hkVector4 before = body->getPosition();
    EXPECT_EQ(m_world->stepDeltaTime(0.01f), HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
    // A second failure with another delta: neither call may move the body or the clock, and the
    // warning must not be repeated.
    EXPECT_EQ(m_world->stepDeltaTime(0.02f), HK_STEP_RESULT_MEMORY_FAILURE_BEFORE_INTEGRATION);
    EXPECT_EQ(body->getPosition()(1), before(1));
    EXPECT_EQ(m_world->getCurrentPsiTime(), m_startTime);
    // The first failure is reported once, as a warning.
    EXPECT_EQ(messagesWithId(hkpSimulation::MEMORY_FAILURE_WARNING_ID).size(), 1u);

    limited.m_memory->m_available = 1 << 30;
    EXPECT_EQ(m_world->stepDeltaTime(0.02f), HK_STEP_RESULT_SUCCESS);
    // Only the delta of the successful call counts. Had the failed calls left anything behind, the
    // clock would be 0.03 or 0.05 ahead and not 0.02.
    EXPECT_FLOAT_EQ(m_world->getCurrentPsiTime(), m_startTime + 0.02f);
    EXPECT_LT(body->getPosition()(1), before(1));
    EXPECT_EQ(hkMemory::getInstance().m_memoryState, hkUint32(hkMemory::MEMORY_STATE_OK));
    threadMemory.setStackArea(nullptr, 0);
}

TEST_F(hkpStepWorldTest, CollideFailureResumesInCollideOnceAndTheWorldStepsOnAfterwards)
{
    addFlyingBox(hkVector4(0, 10, 0), hkVector4(0, -1, 0), hkVector4(0, 0, 0));
    ShortageAfterIntegrate integrateListener;
    CountingPostSimulation postSimulation;
    m_world->addWorldPostIntegrateListener(&integrateListener);
    m_world->addWorldPostSimulationListener(&postSimulation);

    // Deltas such as 0.25 and 0.125 are exact in binary, which is why the times below can be
    // compared for equality.
    ASSERT_EQ(m_world->stepDeltaTime(0.25f), HK_STEP_RESULT_SUCCESS);
    integrateListener.m_failNext = true;
    EXPECT_EQ(m_world->stepDeltaTime(0.25f), HK_STEP_RESULT_MEMORY_FAILURE_DURING_COLLIDE);
    // Still the end of the first step: the interval that failed has been integrated, but the clock
    // moves only when collide completes.
    EXPECT_EQ(m_world->getCurrentPsiTime(), m_startTime + 0.25f);
    EXPECT_EQ(postSimulation.m_calls, 1);

    // The resumed step neither integrates nor advances the clock twice; the stale shortage is cleared.
    EXPECT_EQ(m_world->stepDeltaTime(0.125f), HK_STEP_RESULT_SUCCESS);
    // Two integrations for three calls, since the resumed one goes straight to collide. The clock
    // then stands at 0.5 and not at 0.375: the resumed call finishes the failed interval of 0.25,
    // and its own 0.125 is ignored.
    EXPECT_EQ(integrateListener.m_calls, 2);
    EXPECT_EQ(m_world->getCurrentPsiTime(), m_startTime + 0.5f);
    EXPECT_EQ(m_world->getCurrentTime(), m_startTime + 0.5f);
    EXPECT_EQ(postSimulation.m_calls, 2);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_world->stepDeltaTime(0.25f), HK_STEP_RESULT_SUCCESS);
    // Four ordinary steps of 0.25 on top of 0.5 show that the world no longer thinks it has
    // something to resume.
    EXPECT_EQ(m_world->getCurrentTime(), m_startTime + 1.5f);
    m_world->removeWorldPostIntegrateListener(&integrateListener);
    m_world->removeWorldPostSimulationListener(&postSimulation);
}

TEST_F(hkpStepWorldTest, FrameMarkerSnapsHoldsAndFiresPostSimulationOnlyWhenReached)
{
    struct Case
    {
        hkReal marker; // frame delta from the current time
        hkReal expectedTime;
        bool fires;
    };
    const Case cases[] = {
        {0.25f, 0.25f, true},    // exactly one step
        {0.25005f, 0.25f, true}, // within the snap tolerance: snaps to the step's end
        {0.5f, 0.25f, false},    // beyond: time holds at the step's end, no post-simulation
        {0.125f, 0.125f, true},  // before: time stops at the marker
    };
    for (const Case& c : cases)
    {
        // A new world for each case, so no marker or time is left over from the one before.
        hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
        CountingPostSimulation postSimulation;
        world->addWorldPostSimulationListener(&postSimulation);
        const hkReal start = world->getCurrentTime();
        // Set before the step and relative to the current time, so the same table works whatever
        // time the world starts at.
        world->setFrameTimeMarker(c.marker);
        world->stepDeltaTime(0.25f);
        EXPECT_FLOAT_EQ(world->getCurrentTime() - start, c.expectedTime) << c.marker;
        EXPECT_EQ(postSimulation.m_calls, c.fires ? 1 : 0) << c.marker;
        EXPECT_EQ(world->isSimulationAtMarker(), c.fires) << c.marker;
        world->removeWorldPostSimulationListener(&postSimulation);
        world->removeReference();
    }
}

namespace
{
// Eight spinning boxes in free flight for 500 steps; a change here is a change in the integration.
constexpr hkUint64 kGoldenFlightHash = 17850557671629870812ull;
} // namespace

TEST_F(hkpStepWorldTest, RepeatedRunsAreBitIdenticalAndMatchTheGoldenHash)
{
    hkUint64 hashes[2];
    for (int run = 0; run < 2; ++run)
    {
        for (int i = 0; i < 8; ++i)
        {
            const hkReal f = hkReal(i);
            // Every box gets its own position, velocity and spin. The speeds along x bring
            // neighbours closer, but over the 8.3 s their distance in x shrinks only from 3 to
            // about 2.2.
            addFlyingBox(hkVector4(3.0f * f, 50.0f + f, -f), hkVector4(0.5f - 0.1f * f, 2.0f, 0.3f * f),
                         hkVector4(0.7f * f, 1.3f - 0.2f * f, 0.4f + 0.9f * f));
        }
        for (int step = 0; step < 500; ++step) m_world->stepDeltaTime(1.0f / 60.0f);
        hashes[run] = hashBodies();
        for (hkpRigidBody* body : m_bodies)
        {
            // The bodies leave the world before the creator's reference is dropped, and the
            // cleared list keeps TearDown from releasing them again.
            m_world->removeEntity(body);
            body->removeReference();
        }
        m_bodies.clear();
        m_world->removeReference();
        // The second run has to start from the same state as the first, clock included. After the
        // last run this also leaves TearDown a world to release.
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], kGoldenFlightHash) << std::hex << hashes[0];
}

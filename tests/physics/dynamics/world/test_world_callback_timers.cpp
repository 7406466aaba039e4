// Every firing of a listener list writes its timer record around each call: a listener that hears a
// callback finds the firing's "Tt" record the last one in the calling thread's monitor stream, whether it
// listens on the world or on the entity, and whatever operation (an add, a step, a solve, a move, a
// deletion) fired it.
#include "../island/hkpIslandTestUtil.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"

#include <map>
#include <ostream>
#include <set>
#include <string>

namespace
{
// The name of the last record in the calling thread's stream ("" when there is none).
std::string lastRecord()
{
    const hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    if (!stream || stream->m_current <= stream->m_start) return "";
    const char* last = stream->m_current - hkMonitorStream::RECORD_SIZE;
    return reinterpret_cast<const hkMonitorStream::TimerRecord*>(last)->m_name;
}

// Listens on every list of a world or of an entity and notes, for each callback it hears, the last timer
// record it found written before the call. On the world's list it also caps every new contact's impulse
// above what holds a resting box and below what stops a falling one, so that the solve reports a breach.
class TimerProbe : public hkpRecordingWorldListener,
                   public hkpEntityActivationListener,
                   public hkpPhantomListener,
                   public hkpIslandPostIntegrateListener,
                   public hkpIslandPostCollideListener,
                   public hkpCollisionListener,
                   public hkpContactImpulseLimitBreachedListener
{
public:
    TimerProbe() : hkpRecordingWorldListener(&m_lines) {}

    void addToWorld(hkpWorld* world)
    {
        addTo(world);
        world->addPhantomListener(this);
        world->addIslandPostIntegrateListener(this);
        world->addIslandPostCollideListener(this);
        world->addCollisionListener(this);
        world->addContactImpulseLimitBreachedListener(this);
    }
    void addToEntity(hkpEntity* entity)
    {
        entity->addEntityListener(this);
        entity->addActivationListener(this);
        entity->addCollisionListener(this);
    }

    using hkpRecordingWorldListener::postCollideCallback;
    using hkpRecordingWorldListener::postIntegrateCallback;
    void entityDeletedCallback(hkpEntity*) override { record("entityDeleted"); }
    void entityActivatedCallback(hkpEntity*) override { record("entityActivated"); }
    void entityDeactivatedCallback(hkpEntity*) override { record("entityDeactivated"); }
    void phantomAddedCallback(hkpPhantom*) override { record("phantomAdded"); }
    void phantomRemovedCallback(hkpPhantom*) override { record("phantomRemoved"); }
    void postIntegrateCallback(hkpSimulationIsland*, const hkpStepInfo&) override
    {
        record("islandPostIntegrate");
    }
    void postCollideCallback(hkpSimulationIsland*, const hkpStepInfo&) override
    {
        record("islandPostCollide");
    }
    void contactPointAddedCallback(hkpContactPointAddedEvent& event) override
    {
        record("contactPointAdded");
        if (m_capImpulses && event.m_contactPointProperties)
            event.m_contactPointProperties->m_maxImpulse = hkUFloat8::encode(0.5f);
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override
    {
        record("contactPointConfirmed");
    }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override { record("contactPointRemoved"); }
    void contactProcessCallback(hkpContactProcessEvent&) override { record("contactProcess"); }
    void contactImpulseLimitBreachedCallback(const void*, int) override
    {
        record("contactImpulseLimitBreached");
    }

    // The records each callback found last, by callback.
    std::map<std::string, std::set<std::string>> m_seen;
    bool m_capImpulses = false;

protected:
    void record(const std::string& line) override
    {
        m_seen[line.substr(0, line.find(' '))].insert(lastRecord());
    }

private:
    std::vector<std::string> m_lines;
};

struct Expected
{
    const char* m_list; // "world" or "entity"
    const char* m_callback;
    const char* m_timer;
};

std::ostream& operator<<(std::ostream& os, const Expected& e)
{
    return os << e.m_list << " " << e.m_callback;
}

// The firing operations of the world and of an entity, each with its timer.
const Expected kFirings[] = {
    {"world", "actionAdded", "TtactAddCb"},
    {"world", "actionRemoved", "TtactRemCb"},
    {"world", "entityAdded", "TtentAddCb"},
    {"entity", "entityAdded", "TtentAddCb"},
    {"world", "entityRemoved", "TtentRemCb"},
    {"entity", "entityRemoved", "TtentRemCb"},
    {"world", "entityShapeSet", "TtsetShapeCb"},
    {"entity", "entityShapeSet", "TtsetShapeCb"},
    {"entity", "entityDeleted", "TtentDelCb"},
    {"world", "phantomAdded", "TtphntAddCb"},
    {"world", "phantomRemoved", "TtphntRemCb"},
    {"world", "constraintAdded", "TtconAddCb"},
    {"world", "constraintRemoved", "TtconRemCb"},
    {"world", "contactPointAdded", "TtcpAddCb"},
    {"world", "contactPointConfirmed", "TtcpConfCb"},
    {"world", "contactPointRemoved", "TtcpRemCb"},
    {"world", "contactProcess", "TtcpProcCb"},
    {"entity", "contactPointAdded", "TtcpAddCb"},
    {"entity", "contactPointConfirmed", "TtcpConfCb"},
    {"entity", "contactPointRemoved", "TtcpRemCb"},
    {"entity", "contactProcess", "TtcpProCb"},
    {"world", "worldDeleted", "TtworldDelCb"},
    {"world", "islandActivated", "TtislActCb"},
    {"entity", "entityActivated", "TtentActCb"},
    {"world", "islandDeactivated", "TtislDeacCb"},
    {"entity", "entityDeactivated", "TtentDeacCb"},
    {"world", "postSimulation", "TtpostSimCb"},
    {"world", "inactiveEntityMoved", "TtentMvdCb"},
    {"world", "postIntegrate", "TtpostIntCb"},
    {"world", "postCollide", "TtpostCollCb"},
    {"world", "islandPostIntegrate", "TtpostIntCb"},
    {"world", "islandPostCollide", "TtpostCollCb"},
    {"world", "contactImpulseLimitBreached", "TtimpLimitCb"},
};

// An action that leaves its entity's list quietly; its removal handler is timed as the entity's.
class QuietAction : public hkpTestPairAction
{
public:
    QuietAction(hkpEntity* a, hkpEntity* b) : hkpTestPairAction(a, b) {}
    void entityRemovedCallback(hkpEntity*) override { m_removedTimers.insert(lastRecord()); }
    std::set<std::string> m_removedTimers;
};

class CallbackTimerTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        hkMonitorStream::init();
        hkMonitorStream::getInstancePtr()->resize(4 * 1024 * 1024);
        hkMonitorStream::setTimersEnabled(true);
    }
    void TearDown() override
    {
        hkMonitorStream::setTimersEnabled(false);
        hkMonitorStream::quit();
        hkpIslandTest::TearDown();
    }
};

// One world lives through every operation that fires a list: entities, a phantom, a constraint and an
// action come and go, a capped box lands and rests, sleeps, wakes and is lifted off, a fixed floor moves,
// a body loses its last reference and the world is deleted. Every callback heard on either list found its
// own timer record last, and nothing else.
TEST_F(CallbackTimerTest, EveryFiringWritesItsTimerAroundEachCall)
{
    TimerProbe onWorld, onEntity;
    onWorld.m_capImpulses = true;
    hkpWorldCinfo info = hkpTestEngineWorldCinfo();
    info.m_wantDeactivation = true;
    info.m_wantSimulationIslands = true;
    hkpWorld* world = new hkpWorld(info);
    hkpAgentRegistration::registerAllAgents(world->m_collisionDispatcher);
    onWorld.addToWorld(world);

    hkpBoxShape* floorShape = new hkpBoxShape(hkVector4(5.0f, 0.5f, 5.0f), 0.0f);
    hkpBoxShape* boxShape = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    hkpRigidBodyCinfo floorInfo;
    floorInfo.m_shape = floorShape;
    floorInfo.m_motionType = hkpMotion::MOTION_FIXED;
    floorInfo.m_mass = 0.0f;
    floorInfo.m_position.set(0.0f, -0.5f, 0.0f);
    hkpRigidBody* floor = new hkpRigidBody(floorInfo);
    hkpRigidBody* box = new hkpRigidBody(
        hkpTestBoxBodyInfo(boxShape, hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 1.5f, 0.0f)));
    hkpRigidBody* other = new hkpRigidBody(
        hkpTestBoxBodyInfo(boxShape, hkVector4(0.5f, 0.5f, 0.5f), hkVector4(3.0f, 0.5f, 0.0f)));
    onEntity.addToEntity(box);
    world->addEntity(floor);
    world->addEntity(box);
    world->addEntity(other);

    // A phantom, a constraint and an action come and go.
    hkAabb region;
    region.m_min.set(-1.0f, -1.0f, -1.0f);
    region.m_max.set(1.0f, 1.0f, 1.0f);
    hkpAabbPhantom* phantom = new hkpAabbPhantom(region);
    world->addPhantom(phantom);
    world->removePhantom(phantom);
    phantom->removeReference();
    hkpConstraintInstance* constraint = hkpTestMakeConstraint(box, other);
    world->addConstraint(constraint);
    world->removeConstraint(constraint);
    constraint->removeReference();
    QuietAction* action = new QuietAction(box, other);
    world->addAction(action);
    world->removeAction(action);

    // The box drops onto the floor with its impulses capped, and rests: contacts are added, confirmed and
    // processed, the solve reports the breach, and each step runs its integrate, collide and simulation
    // listeners.
    for (int i = 0; i < 20; ++i) world->stepDeltaTime(1.0f / 60.0f);
    // A new shape; then the resting box falls asleep, and is woken.
    box->setShape(boxShape);
    for (int i = 0; i < 600 && box->isActive(); ++i) world->stepDeltaTime(1.0f / 60.0f);
    world->stepDeltaTime(1.0f / 60.0f);
    EXPECT_GE(world->m_inactiveSimulationIslands.indexOf(box->getSimulationIsland()), 0) << "the box sleeps";
    box->activate();
    world->stepDeltaTime(1.0f / 60.0f);
    // The fixed floor, never active, moves: the world hears of an inactive entity moved.
    floor->setPosition(hkVector4(0.0f, -0.5f, 0.001f));
    // The box is lifted off the floor: its contacts are removed.
    box->setPosition(hkVector4(0.0f, 5.0f, 0.0f));
    world->stepDeltaTime(1.0f / 60.0f);

    // An action on a removed entity hears of it as the entity's own removal.
    world->addAction(action);
    world->removeEntity(other);
    EXPECT_EQ(action->m_removedTimers, std::set<std::string>{"TtentRemCb"});
    // This action does not take itself out when its entity goes, so the test does (the world would keep
    // it past its islands).
    world->removeAction(action);
    action->removeReference();
    world->removeEntity(box);
    world->removeEntity(floor);
    floor->removeReference();
    other->removeReference();
    box->removeReference();
    world->removeReference();
    floorShape->removeReference();
    boxShape->removeReference();

    std::set<std::string> expectedWorld, expectedEntity;
    for (const Expected& e : kFirings)
    {
        SCOPED_TRACE(::testing::Message() << e);
        const bool onWorldList = std::string(e.m_list) == "world";
        const TimerProbe& probe = onWorldList ? onWorld : onEntity;
        (onWorldList ? expectedWorld : expectedEntity).insert(e.m_callback);
        const auto seen = probe.m_seen.find(e.m_callback);
        if (seen == probe.m_seen.end())
        {
            ADD_FAILURE() << "never fired";
            continue;
        }
        EXPECT_EQ(seen->second, std::set<std::string>{e.m_timer});
    }
    // Every callback the probes heard is one of the table's.
    for (const auto& [callback, timers] : onWorld.m_seen)
        EXPECT_EQ(expectedWorld.count(callback), 1u) << callback;
    for (const auto& [callback, timers] : onEntity.m_seen)
        EXPECT_EQ(expectedEntity.count(callback), 1u) << callback;
}
} // namespace

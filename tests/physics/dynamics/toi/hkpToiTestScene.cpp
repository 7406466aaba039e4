/*
 * Builds a small continuous world with a fixed floor and lets a test call the time-of-impact
 * solver directly on an event it has made up. Bodies come from the add methods, and the scene
 * keeps them and their shapes until it is destroyed. A test can then overwrite a body's motion for
 * the current step with sweepBody, describe an impact with makeEvent and pass it to solve or
 * solveWithManager. Both go through run, which prepares the solver's input and copies its result,
 * the solved entities and the per-entity states into a Solve. The step times used along the way
 * come from the simulation's current time, so they move on with each call to step.
 */
#include "tests/physics/dynamics/toi/hkpToiTestScene.h"

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/simulation/hkpContinuousSimulation.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"

#include <cstring>
#include <memory>

hkpToiTestScene::hkpToiTestScene()
{
    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, -9.81f, 0.0f, 0.0f);
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
    info.setBroadPhaseWorldSize(1000.0f);
    info.m_wantDeactivation = false;
    m_world = new hkpWorld(info);
    hkpAgentRegistration::registerAllAgents(m_world->m_collisionDispatcher);
    // The half height of 1 around y = -1 puts the floor's top face at y = 0, the level addStack
    // builds from.
    m_ground =
        addBox(hkVector4(50.0f, 1.0f, 50.0f), hkVector4(0.0f, -1.0f, 0.0f), 0, 0.0f, hkpMotion::MOTION_FIXED);
}

hkpToiTestScene::~hkpToiTestScene()
{
    // Bodies leave the world before it is released, and the shapes go last because bodies refer to
    // them. The getWorld check lets a test take a body out of the world itself beforehand.
    for (hkpRigidBody* body : m_bodies)
    {
        if (body->getWorld()) m_world->removeEntity(body);
        body->removeReference();
    }
    m_world->removeReference();
    for (hkpShape* shape : m_shapes) shape->removeReference();
}

hkpRigidBody* hkpToiTestScene::addBox(const hkVector4& halfExtents, const hkVector4& position, int quality,
                                      hkReal mass, int motionType)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    m_shapes.push_back(shape);
    // The helper is always given a positive mass, with 1 standing in for zero or less. A fixed
    // body then gets its mass set back to 0 below, while a moving box asked for with mass 0 keeps
    // 1.
    hkpRigidBodyCinfo info =
        hkpTestBoxBodyInfo(shape, halfExtents, position, mass > 0.0f ? mass : 1.0f, motionType);
    if (motionType == hkpMotion::MOTION_FIXED) info.m_mass = 0.0f;
    info.m_qualityType = hkInt8(quality);
    info.m_restitution = 0.0f;
    info.m_friction = 0.5f;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    return body;
}

hkpRigidBody* hkpToiTestScene::addSphere(hkReal radius, const hkVector4& position, int quality, hkReal mass)
{
    hkpShape* shape = new hkpSphereShape(radius);
    m_shapes.push_back(shape);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_position = position;
    info.m_mass = mass;
    info.m_motionType = hkpMotion::MOTION_SPHERE_INERTIA;
    // Solid sphere, 2/5 m r²: mass 2 and radius 0.5 give 0.2 about each axis.
    const hkReal inertia = 0.4f * mass * radius * radius;
    info.m_inertiaTensor.setDiagonal(inertia, inertia, inertia);
    info.m_qualityType = hkInt8(quality);
    info.m_restitution = 0.0f;
    info.m_friction = 0.5f;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    return body;
}

// Takes over the caller's reference to the shape, which the destructor releases. Mass and inertia
// stay at the defaults of hkpRigidBodyCinfo.
hkpRigidBody* hkpToiTestScene::addShape(hkpShape* shape, const hkVector4& position, int quality)
{
    m_shapes.push_back(shape);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_position = position;
    info.m_motionType = hkpMotion::MOTION_BOX_INERTIA;
    info.m_qualityType = hkInt8(quality);
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    return body;
}

// Unit cubes centred at y = 0.5, 1.5, 2.5 and so on, so each starts exactly touching the one below
// and the first touches the floor. The result is ordered from bottom to top.
std::vector<hkpRigidBody*> hkpToiTestScene::addStack(int count, int quality)
{
    std::vector<hkpRigidBody*> stack;
    for (int i = 0; i < count; ++i)
        stack.push_back(
            addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f + hkReal(i), 0.0f), quality));
    return stack;
}

void hkpToiTestScene::step(int count)
{
    for (int i = 0; i < count; ++i) m_world->stepDeltaTime(kDeltaTime);
}

hkReal hkpToiTestScene::getStepEnd() const
{
    return m_world->getSimulation()->m_currentPsiTime;
}

hkReal hkpToiTestScene::getStepStart() const
{
    return getStepEnd() - kDeltaTime;
}

// Makes the body travel from one point to the other in a straight line over the current step,
// without turning. The motion state and the velocity are both written so that they agree.
void hkpToiTestScene::sweepBody(hkpRigidBody* body, const hkVector4& from, const hkVector4& to)
{
    hkpMotion* motion = body->getMotion();
    hkMotionState& ms = *motion->getMotionState();
    hkSweptTransform& sweep = ms.sweptTransform;
    // The W components carry time: the start of the sweep here, and the inverse of its length in
    // centerOfMass1. Interpolating the sweep at a given time depends on both.
    sweep.centerOfMass0.setXYZ_W(from, getStepStart());
    sweep.centerOfMass1.setXYZ_W(to, 1.0f / kDeltaTime);
    sweep.rotation0 = sweep.rotation1;
    ms.deltaAngle.setZero4();
    sweep.calcTransform(sweep.rotation1, sweep.centerOfMass1, ms.transform);
    hkVector4 velocity;
    velocity.setSub4(to, from);
    // Displacement over one step becomes velocity: with a step of 1/60 s, 0.1 m would give 6 m/s.
    velocity.mul4(1.0f / kDeltaTime);
    velocity.zeroW();
    motion->setLinearVelocity(velocity);
    hkVector4 zero;
    zero.setZero4();
    motion->setAngularVelocity(zero);
}

hkpToiEvent hkpToiTestScene::makeEvent(hkpRigidBody* a, hkpRigidBody* b, hkReal time, const hkVector4& point,
                                       const hkVector4& normal, hkReal separatingVelocity) const
{
    hkpToiEvent event;
    event.m_time = time;
    event.m_separatingVelocity = separatingVelocity;
    event.m_entities[0] = a;
    event.m_entities[1] = b;
    // The manager is looked up, not created, so the pair must already have one for the event to
    // refer to it.
    event.m_contactMgr = a->findContactMgrTo(b);
    event.m_contactPoint.setPosition(point);
    event.m_contactPoint.setSeparatingNormal(normal, 0.0f);
    std::memset(&event.m_properties, 0, sizeof(event.m_properties));
    hkpContactPointProperties* properties = reinterpret_cast<hkpContactPointProperties*>(&event.m_properties);
    properties->m_friction = hkUFloat8::encode(0.5f);
    return event;
}

template<typename Call>
hkpToiTestScene::Solve hkpToiTestScene::run(hkpToiEvent& event, int scratchBytes, Call call)
{
    Solve out;
    hkpSolverInfo info;
    hkpToiSolve::initToiSolverInfo(m_world->m_dynamicsStepInfo.m_solverInfo, kDeltaTime, info);
    // The solver works on what is left of the step, from the impact to the step's end, so the step
    // factors are set from this shorter interval.
    const hkpStepInfo interval(event.m_time, getStepEnd());
    hkpJacobianBuildInput parameters;
    parameters.setStepFactors(interval, info);
    // With scratchBytes of 0 the layout is set up on a null buffer, so a test can choose how
    // little memory the solver gets.
    std::unique_ptr<hkUint8[]> scratchpad(scratchBytes > 0 ? new hkUint8[size_t(scratchBytes)] : nullptr);
    hkpToiScratch layout;
    hkpToiScratchUtil::setupScratchLayout(&interval, &info, &parameters, scratchpad.get(), scratchBytes,
                                          layout);

    hkpSimulationIsland* island = hkpToiSolve::getIslandOfEvent(event);
    // One zeroed state per entity of the event's island, sized before the call because the solver
    // writes through the raw pointer.
    out.m_states.assign(size_t(island->getEntityCount()), 0);
    m_world->m_collisionInput->m_stepInfo = interval;
    hkInplaceArray<hkpEntity*, 64> solved;
    // While the lock is held, the world queues operations such as adding or removing entities
    // instead of running them in the middle of the solve.
    m_world->lockCriticalOperations();
    out.m_result = call(layout, solved, out.m_states.data());
    m_world->unlockCriticalOperations();
    out.m_solved.assign(solved.begin(), solved.end());
    return out;
}

hkpToiTestScene::Solve hkpToiTestScene::solve(hkpToiEvent& event, int scratchBytes,
                                              const hkpToiSolveLimits& limits, hkpToiSolveArbiter* arbiter)
{
    return run(event, scratchBytes,
               [&](hkpToiScratch& layout, hkArray<hkpEntity*>& solved, hkUint8* states) {
                   return hkpToiSolve::solveToiGroup(limits, layout, event, arbiter, m_world, solved, states);
               });
}

hkpToiTestScene::Solve hkpToiTestScene::solveWithManager(hkpToiEvent& event, int scratchBytes,
                                                         const hkpToiResources& resources,
                                                         hkpToiResourceMgr* manager)
{
    hkpContinuousSimulation* simulation = dynamic_cast<hkpContinuousSimulation*>(m_world->getSimulation());
    return run(event, scratchBytes,
               [&](hkpToiScratch& layout, hkArray<hkpEntity*>& solved, hkUint8* states)
               {
                   return hkpToiSolve::solveToiGroup(resources, layout, event, manager, m_world, solved,
                                                     states, simulation);
               });
}

// States are indexed by the body's place in its island, so this is meant for bodies of the island
// that was solved. An index past the end gives -1.
int hkpToiTestScene::stateOf(const Solve& solve, const hkpEntity* body)
{
    const int index = body->m_storageIndex;
    return index < int(solve.m_states.size()) ? solve.m_states[size_t(index)] : -1;
}

/*
 * Joins bodies with constraints and steps them through the island solve without a world. Adding a
 * joint writes a solver record into the first body's constraint list; that record borrows the
 * data's atoms and the joint's runtime buffer, so the scene holds both until it is destroyed. A
 * step derives the solver settings from the current time, sums the joints' sizes afresh, solves
 * the island and only then advances the clock.
 */
#include "tests/support/physics/joint/hkpTestJointScene.h"

#include "physics/constraint/instance/hkpConstraintInternal.h"

#include <cmath>
#include <cstring>

hkpTestJointScene::hkpTestJointScene(hkReal dt, hkReal gravityY) : hkpTestContactScene(dt, gravityY) {}

hkpTestJointScene::~hkpTestJointScene()
{
    // The records point into the data and the runtimes, so they are cleared before the data is
    // released.
    for (hkpRigidBody* b : m_bodies) b->getConstraintsMaster().clear();
    for (Joint& j : m_joints) j.m_data->removeReference();
}

void hkpTestJointScene::addJoint(hkpConstraintData* data, hkpRigidBody* a, hkpRigidBody* b)
{
    data->addReference();
    hkpConstraintData::RuntimeInfo rt;
    data->getRuntimeInfo(true, rt);
    Joint joint;
    joint.m_data = data;
    joint.m_a = a;
    joint.m_b = b;
    // The trailing () zeroes the buffer; a runtime size of 0 still gets one byte.
    joint.m_runtime.reset(
        new hkUint8[size_t(rt.m_sizeOfExternalRuntime > 0 ? rt.m_sizeOfExternalRuntime : 1)]());

    hkpConstraintInfo info;
    data->getConstraintInfo(info);
    hkpConstraintInternal record;
    // Fields that are not assigned below stay zero.
    memset(static_cast<void*>(&record), 0, sizeof(record));
    record.m_entities[0] = a;
    record.m_entities[1] = b;
    record.m_atoms = info.m_atoms;
    record.m_atomsSize = hkUint16(info.m_sizeOfAllAtoms);
    record.m_priority = 1;
    record.m_sizeOfSchemas = hkUint16(info.m_sizeOfSchemas);
    record.m_numSolverResults = hkUint16(info.m_numSolverResults);
    record.m_numSolverElemTemps = hkUint16(info.m_numSolverElemTemps);
    // The record borrows the buffer. Moving the joint into m_joints, or growing that vector, moves
    // only the owning pointer and leaves this address valid.
    record.m_runtime = joint.m_runtime.get();
    record.m_runtimeSize = hkUint16(rt.m_sizeOfExternalRuntime);
    a->getConstraintsMaster().pushBack(record);
    m_joints.push_back(std::move(joint));
}

hkpLimitedHingeConstraintData* hkpTestJointScene::addHinge(hkpRigidBody* a, hkpRigidBody* b,
                                                           const hkVector4& pivot, const hkVector4& axis)
{
    hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
    hinge->placeInWorld(a->getMotion()->getTransform(), b->getMotion()->getTransform(), pivot, axis);
    addJoint(hinge, a, b);
    // The scene's own reference from addJoint remains, so the returned pointer is borrowed.
    hinge->removeReference();
    return hinge;
}

std::vector<hkpRigidBody*> hkpTestJointScene::buildHangingChain(int count, const hkVector4& top,
                                                                const hkVector4& halfExtents, hkReal mass)
{
    // The anchor is made once: a later chain hangs from the same body even when its top differs.
    if (!m_anchor)
        m_anchor = addBox(hkVector4(0.1f, 0.1f, 0.1f), hkVector4(top(0), top(1) + 0.1f, top(2)), 0.0f);
    std::vector<hkpRigidBody*> links;
    hkpRigidBody* above = m_anchor;
    const hkVector4 axis(0.0f, 0.0f, 1.0f, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        // With top y = 5 and half height 0.25, link 0 has its pivot at 5 and its centre at 4.75;
        // link 1 has its pivot at 4.5, where the two boxes meet.
        const hkReal linkTop = top(1) - 2.0f * halfExtents(1) * hkReal(i);
        hkpRigidBody* link = addBox(halfExtents, hkVector4(top(0), linkTop - halfExtents(1), top(2)), mass);
        addHinge(link, above, hkVector4(top(0), linkTop, top(2)), axis);
        links.push_back(link);
        above = link;
    }
    return links;
}

void hkpTestJointScene::stepJoints()
{
    m_stepInfo = hkpStepInfo(m_time, m_time + m_deltaTime);
    hkpSolverSetupUtil::setSolverInfoForStep(m_solverInfo, m_stepInfo, m_gravity);
    m_buildInput.setStepFactors(m_stepInfo, m_solverInfo);
    // The sums are rebuilt from zero; without the clear they would grow with each step.
    m_island.m_constraintInfo.clear();
    for (const Joint& j : m_joints)
    {
        hkpConstraintInfo info;
        j.m_data->getConstraintInfo(info);
        m_island.m_constraintInfo.add(info.m_sizeOfSchemas, info.m_numSolverResults,
                                      info.m_numSolverElemTemps);
    }
    m_lastInactiveFrames =
        hkpSolverSetupUtil::solveIsland(m_stepInfo, m_solverInfo, m_buildInput, m_island, this,
                                        m_dynamic.data(), int(m_dynamic.size()), &m_numVelocityResets);
    hkpSolverSetupUtil::advanceDeactivationCounters(m_solverInfo);
    m_time += m_deltaTime;
}

void hkpTestJointScene::stepJointsFor(hkReal seconds)
{
    // Rounding keeps a quotient just under a whole number from losing a step: 0.5 s at 1/60 gives
    // 30.
    const int steps = int(std::lround(seconds / m_deltaTime));
    for (int i = 0; i < steps; ++i) stepJoints();
}

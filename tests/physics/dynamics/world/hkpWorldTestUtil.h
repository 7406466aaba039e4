// Shared by the world tests: thread memory, a message recorder, a box shape and bodies on it.
#pragma once

#include <gtest/gtest.h>

#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"
#include "tests/support/physics/dynamics/hkpTestWorldFixture.h"

#include <string>
#include <vector>

// Gives each test its own memory, message recorder and a box shape with half extents of 0.5, from
// which makeBody builds bodies. The fixture drops its reference to the box in TearDown, before its
// members are destroyed; a body from makeBody belongs to the test that asked for it.
class hkpWorldTest : public ::testing::Test
{
protected:
    void SetUp() override { m_box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f)); }
    void TearDown() override { m_box->removeReference(); }

    hkpRigidBody* makeBody(int motionType = hkpMotion::MOTION_DYNAMIC)
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        info.m_motionType = hkUint8(motionType);
        if (motionType == hkpMotion::MOTION_FIXED) info.m_mass = 0.0f;
        return new hkpRigidBody(info);
    }

    // Returns copies in recorded order, and an empty vector if no message has this id.
    std::vector<hkMessageRecorder::Message> messagesWithId(hkUint32 id)
    {
        std::vector<hkMessageRecorder::Message> out;
        for (const hkMessageRecorder::Message& m : m_messages.messages())
            if (m.id == id) out.push_back(m);
        return out;
    }

    // Declared first, so it is set up before the recorder and torn down after it.
    hkScopedTestMemory m_memory;
    hkMessageRecorder m_messages;
    hkpTestBoxShape* m_box = nullptr;
};

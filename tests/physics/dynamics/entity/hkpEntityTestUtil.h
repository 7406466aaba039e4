// Shared by the entity tests: thread memory for the library, a box shape and a default body on it.
#pragma once

#include <gtest/gtest.h>

#include "physics/base/object/hkStatisticsCollector.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/dynamics/hkpTestWorld.h"

#include <string>
#include <vector>

class hkpEntityTest : public ::testing::Test
{
protected:
    void SetUp() override { m_box = new hkpTestBoxShape(hkVector4(0.5f, 0.5f, 0.5f)); }
    void TearDown() override { m_box->removeReference(); }

    hkpRigidBody* makeBody(const hkpRigidBodyCinfo& info) { return new hkpRigidBody(info); }
    hkpRigidBodyCinfo defaultInfo() const
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        return info;
    }

    hkScopedTestMemory m_memory;
    hkpTestBoxShape* m_box = nullptr;
};

// Records the shape of a statistics report: "+name", "chunk name used/allocated", "child name", "-".
class hkpRecordingCollector : public hkStatisticsCollector
{
public:
    void beginObject(const char* name, int, const void*) override
    {
        m_lines.push_back(std::string("+") + name);
    }
    void addChunk(const char* name, int, const void*, int used, int allocated) override
    {
        m_lines.push_back(std::string("chunk ") + name + " " + std::to_string(used) + "/" +
                          std::to_string(allocated));
    }
    void addChildObject(const char* name, const hkClass*, const void*) override
    {
        m_lines.push_back(std::string("child ") + name);
    }
    void endObject() override { m_lines.push_back("-"); }

    std::vector<std::string> m_lines;
};

// Shared by the child-stream tests: a collection of child shapes, a key filter, and a parent pair whose
// stream the tests drive.
#pragma once

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpRecordingContactMgr.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

// Children by key 0 .. n - 1.
class TestCollection : public hkpShapeContainer
{
public:
    hkpShapeKey getFirstKey() const override { return m_children.empty() ? HK_INVALID_SHAPE_KEY : 0; }
    hkpShapeKey getNextKey(hkpShapeKey key) const override
    {
        // With 64 children, key 62 leads to 63, and 63 to the invalid key that ends the walk.
        return key + 1 < m_children.size() ? key + 1 : HK_INVALID_SHAPE_KEY;
    }
    // The key is not checked, so it must be below the number of children. The buffer stays unused
    // because each child already exists as a shape.
    const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer&) const override { return m_children[key]; }
    bool isWeldingEnabled() const override { return m_welding; }

    // Plain pointers with no reference taken: a shape put here must outlive its use by the stream.
    // The index is the key, so tests swap a child by assigning to its slot.
    std::vector<const hkpShape*> m_children;
    bool m_welding = false;
};

// Disables the children whose key B is listed.
class KeyFilter : public hkpShapeCollectionFilter
{
public:
    // The form for two containers goes by key B alone and leaves m_numAsked as it is.
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, const hkpShapeContainer&, hkpShapeKey,
                            hkpShapeKey keyB) const override
    {
        return !m_disabled.count(keyB);
    }
    bool isCollisionEnabled(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                            const hkpShapeContainer&, hkpShapeKey keyB) const override
    {
        // Lets a test see that a filtered child, once it has a placeholder, is carried to the next
        // step without being asked about again.
        ++m_numAsked;
        return !m_disabled.count(keyB);
    }
    int numShapeKeyHitsLimit(const hkpCollisionInput&, const hkpCdBody&, const hkpCdBody&,
                             const hkpBvTreeShape*, hkAabb&, hkpShapeKey*, int numKeys) const override
    {
        // Returns the count unchanged, so hits are never cut off.
        return numKeys;
    }
    // May change between steps, but entries already in the stream follow only after
    // updateShapeCollectionFilter.
    std::set<hkpShapeKey> m_disabled;
    mutable int m_numAsked = 0;
};

// Member order matters: the memory comes first and so goes last, and m_sphere exists before
// m_bodyB is built from it. The context points at m_parent and m_collection, so tests can change
// these in place.
struct StreamTest : ::testing::Test
{
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    hkMessageRecorder m_messages;
    hkpTestAgent3Log m_log;
    hkpCollisionDispatcher* m_dispatcher = hkpCreateTestDispatcher(true);
    hkpSphereShape* m_sphere = new hkpSphereShape(0.5f);
    hkpBoxShape* m_box = new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    TestCollection m_collection;
    // Held by pointer so that setBodyA can replace it during a test.
    std::unique_ptr<hkpTestBody> m_bodyA;
    hkpTestBody m_bodyB{m_sphere};
    hkpRecordingContactMgr m_mgr;
    hkpProcessCollisionInput m_input;
    hkpAgent3Input m_parent;
    hkpAgent3Stream::Context m_context;
    hkpProcessCollisionOutput m_output{&hkpTestConstraintOwner()};
    hkpAgent3Stream m_stream;

    explicit StreamTest(int numChildren = 64)
    {
        hkpTestAgent3::setLog(&m_log);
        // The configuration is static and outlives a test, so it is reset here to keep one test's
        // sizes out of the next.
        hkpTestAgent3::setConfig(hkpTestAgent3::Config());
        // The children share one sphere and differ only by key, 0 to 63 by default.
        for (int i = 0; i < numChildren; ++i) m_collection.m_children.push_back(m_sphere);
        m_input.m_dispatcher = m_dispatcher;
        m_input.m_tolerance = 0.1f;
        m_input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
        m_input.m_collisionQualityInfo = m_dispatcher->getCollisionQualityInfo(2);
        // Comes after the input is filled in, as the parent pair is initialised from it.
        setBodyA(m_sphere);
        m_context.m_input = &m_parent;
        // With no container on side A, the entries carry the invalid key as key A.
        m_context.m_containerA = nullptr;
        m_context.m_containerB = &m_collection;
        hkpAgent3Stream::init(m_stream);
    }
    ~StreamTest() override
    {
        // A test may have destroyed the stream already. This must come before the error check, so
        // that errors logged while destroying count, and before the dispatcher it uses is
        // released.
        if (!m_stream.m_sectors.isEmpty())
            hkpAgent3Stream::destroy(m_stream, m_dispatcher, &m_mgr, hkpTestConstraintOwner());
        EXPECT_TRUE(m_log.m_errors.empty()) << m_log.m_errors[0];
        // The log is a member of this fixture, so the static pointer to it must not outlive it.
        hkpTestAgent3::setLog(nullptr);
        m_sphere->removeReference();
        m_box->removeReference();
        m_dispatcher->removeReference();
    }
    // Sets up the parent pair afresh for the new body and clears the motion bound, so a test that
    // needs motion must set the bound after this call.
    void setBodyA(const hkpShape* shape)
    {
        m_bodyA.reset(new hkpTestBody(shape));
        hkpAgent3Util::initInput(m_parent, m_bodyA->m_collidable, m_bodyB.m_collidable, m_input, &m_mgr);
        m_parent.m_motionBound.setZero4();
    }
    // Adds the closing invalid key to a copy of the list. An empty list therefore still reaches
    // the stream as a list and destroys the children, whereas a null pointer keeps them.
    void process(const std::vector<hkpShapeKey>& keys)
    {
        std::vector<hkpShapeKey> list = keys;
        list.push_back(HK_INVALID_SHAPE_KEY);
        m_output.reset();
        hkpAgent3Stream::process(m_stream, m_context, list.data(), m_output);
    }

    // Every entry of the stream in order, after checking the sectors' shape.
    std::vector<hkpAgent3StreamEntry*> entries()
    {
        // The closing entry is included, so three children give four entries. Fetch the list again
        // after each process call, as the tests do.
        std::vector<hkpAgent3StreamEntry*> out;
        for (int s = 0; s < m_stream.m_sectors.getSize(); ++s)
        {
            hkpAgent3Stream::Sector* sector = m_stream.m_sectors[s];
            EXPECT_LE(sector->m_bytesUsed, hkUint32(hkpAgent3Stream::SECTOR_DATA_SIZE));
            EXPECT_GT(sector->m_bytesUsed, 0u);
            for (hkpAgent3StreamEntry* e = sector->getBegin(); e < sector->getEnd();
                 e = reinterpret_cast<hkpAgent3StreamEntry*>(reinterpret_cast<char*>(e) + e->m_entrySize))
            {
                EXPECT_GE(e->m_entrySize, 16);
                EXPECT_EQ(e->m_entrySize % 16, 0);
                // The expectations above don't stop the walk, and a size of 0 would keep it on the
                // same entry for ever.
                if (e->m_entrySize < 16) return out;
                out.push_back(e);
            }
        }
        // Even a stream without children holds its closing entry.
        EXPECT_FALSE(out.empty());
        if (!out.empty())
        {
            EXPECT_EQ(out.back()->m_command, hkpAgent3StreamEntry::COMMAND_END);
            EXPECT_EQ(out.back()->m_keyB, HK_INVALID_SHAPE_KEY);
        }
        return out;
    }
};

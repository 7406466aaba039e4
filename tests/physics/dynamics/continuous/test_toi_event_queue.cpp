// The time-of-impact queue on its own: its order (time, then the uids, then arrival) against a plain
// sort, removal while it keeps that order, the time shift, and growth past its starting capacity.
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/simulation/hkpToiEventQueue.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Bodies that only carry a uid, for the queue's ordering.
class UidBodies
{
public:
    // All bodies share one shape, and no world is involved: each uid is written straight into its
    // body after construction, so a test can choose uids in any order. The shape and each body
    // start with one reference owned here, which the destructor gives back.
    explicit UidBodies(const std::vector<hkUint32>& uids) : m_shape(new hkpSphereShape(0.5f))
    {
        for (hkUint32 uid : uids)
        {
            hkpRigidBodyCinfo info;
            info.m_shape = m_shape;
            hkpRigidBody* body = new hkpRigidBody(info);
            body->m_uid = uid;
            m_bodies.push_back(body);
        }
    }
    ~UidBodies()
    {
        for (hkpRigidBody* body : m_bodies) body->removeReference();
        m_shape->removeReference();
    }
    hkpEntity* operator[](size_t i) const { return m_bodies[i]; }
    size_t size() const { return m_bodies.size(); }

private:
    hkpShape* m_shape;
    std::vector<hkpRigidBody*> m_bodies;
};

hkpToiEvent makeEvent(hkReal time, hkpEntity* a, hkpEntity* b)
{
    hkpToiEvent event;
    event.m_time = time;
    event.m_entities[0] = a;
    event.m_entities[1] = b;
    return event;
}

// What the tests compare of an event. Two events with the same time and uids give equal keys, so a
// swap between such twins does not show.
struct Key
{
    hkReal m_time;
    hkUint32 m_uidA;
    hkUint32 m_uidB;
    bool operator==(const Key& o) const
    {
        return m_time == o.m_time && m_uidA == o.m_uidA && m_uidB == o.m_uidB;
    }
};

// Reads the uids through the event's entity pointers, so the bodies must outlive the queue's
// contents.
Key keyOf(const hkpToiEvent& e)
{
    return Key{e.m_time, e.m_entities[0]->getUid(), e.m_entities[1]->getUid()};
}

std::vector<Key> drain(hkpToiEventQueue& queue)
{
    std::vector<Key> out;
    while (!queue.isEmpty())
    {
        hkpToiEventQueue::Entry entry;
        queue.pop(entry);
        out.push_back(keyOf(entry.m_event));
    }
    return out;
}
} // namespace

class hkpToiEventQueueTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
};

TEST_F(hkpToiEventQueueTest, EventsLeaveByTimeThenFirstUidThenSecondUidWhateverTheirArrival)
{
    // Equal times break on the first entity's uid, then the second's (unsigned: 0x80000000 is large).
    UidBodies bodies({7, 3, 0x80000000u, 5});
    // The uids at indices 0 to 3 are 7, 3, 0x80000000 and 5. The 0.125 event leaves first despite
    // its large uid, because time decides before uids. Of the three at 0.25, (3, 5) precedes (3,
    // 7) on the second uid, and 0x80000000 comes last; compared as signed it would be negative and
    // come first.
    const hkpToiEvent arrivals[] = {
        makeEvent(0.5f, bodies[0], bodies[1]),   makeEvent(0.25f, bodies[2], bodies[1]),
        makeEvent(0.25f, bodies[1], bodies[3]),  makeEvent(0.25f, bodies[1], bodies[0]),
        makeEvent(0.125f, bodies[2], bodies[3]),
    };
    hkpToiEventQueue queue;
    for (const hkpToiEvent& e : arrivals) queue.push(e, 0);
    const std::vector<Key> expected = {
        {0.125f, 0x80000000u, 5}, {0.25f, 3, 5}, {0.25f, 3, 7}, {0.25f, 0x80000000u, 3}, {0.5f, 7, 3}};
    EXPECT_EQ(drain(queue), expected);
}

TEST_F(hkpToiEventQueueTest, RandomPushesRemovalsAndShiftsKeepTheSortedOrder)
{
    std::vector<hkUint32> uids;
    // The product wraps at 32 bits, and the odd factor keeps the 16 uids distinct. Their order
    // differs from the index order: i = 1 gives 2654435761, i = 2 gives 1013904226.
    for (hkUint32 i = 0; i < 16; ++i) uids.push_back(i * 2654435761u);
    UidBodies bodies(uids);
    std::mt19937 random(20260);
    hkpToiEventQueue queue;
    queue.reserve(8);
    std::vector<hkpToiEvent> all;
    for (int i = 0; i < 2000; ++i)
    {
        // Few distinct times, so that the uids decide often.
        const hkpToiEvent e = makeEvent(hkReal(random() % 32) * 0.0625f, bodies[random() % bodies.size()],
                                        bodies[random() % bodies.size()]);
        queue.push(e, 0);
        all.push_back(e);
        // A push comes before each removal, so the queue is never empty here: the first removal,
        // at i = 3, picks among four events. In all 286 are removed and 1714 stay.
        if (i % 7 == 3)
        {
            // Remove one from the middle of the heap.
            const int at = int(random() % hkUint32(queue.getSize()));
            const Key gone = keyOf(queue[at]);
            queue.removeAt(at);
            // Any event with an equal key may go from the mirror list, since only keys are
            // compared at the end.
            all.erase(
                std::find_if(all.begin(), all.end(), [&](const hkpToiEvent& x) { return keyOf(x) == gone; }));
        }
    }
    EXPECT_GT(queue.getCapacity(), 8); // grew past its starting capacity, nothing lost
    // Everything naming body 5 goes, in one linear pass.
    int told = 0;
    // An event may name body 5 in both slots; it still counts once in told, just as it is one
    // element fewer in the mirror list.
    queue.removeIf([&](const hkpToiEventQueue::Entry& e)
                   { return e.m_event.m_entities[0] == bodies[5] || e.m_event.m_entities[1] == bodies[5]; },
                   [&](hkpToiEventQueue::Entry&) { ++told; });
    const size_t before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const hkpToiEvent& e)
                             { return e.m_entities[0] == bodies[5] || e.m_entities[1] == bodies[5]; }),
              all.end());
    EXPECT_EQ(size_t(told), before - all.size());
    // Times are multiples of 1/16 from 0 to 1.9375, so after the shift they run from -30 to
    // -28.0625 without rounding, and the exact comparison of keys still holds.
    queue.shiftTimes(-30.0f);
    for (hkpToiEvent& e : all) e.m_time += -30.0f;

    std::vector<Key> expected;
    for (const hkpToiEvent& e : all) expected.push_back(keyOf(e));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Key& a, const Key& b)
                     {
                         if (a.m_time != b.m_time) return a.m_time < b.m_time;
                         if (a.m_uidA != b.m_uidA) return a.m_uidA < b.m_uidA;
                         return a.m_uidB < b.m_uidB;
                     });
    ASSERT_EQ(queue.getSize(), int(expected.size()));
    EXPECT_EQ(drain(queue), expected);
}

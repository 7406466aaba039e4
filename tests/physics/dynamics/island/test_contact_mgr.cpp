#include "hkpIslandTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/collide/hkpDynamicsContactMgr.h"
#include "physics/dynamics/collide/hkpNullContactMgr.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/world/listener/hkpWorldListeners.h"
#include "tests/support/physics/dispatch/hkpTestStatistics.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

namespace
{
struct CountingListener : hkpCollisionListener, hkpConstraintListener
{
    void contactPointAddedCallback(hkpContactPointAddedEvent& event) override
    {
        ++added;
        if (reject) event.m_status = hkpContactPointAddedEvent::CONTACT_POINT_REJECT;
        event.m_nextProcessCallbackDelay = requestedDelay;
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override { ++confirmed; }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override { ++removed; }
    void contactProcessCallback(hkpContactProcessEvent&) override { ++processed; }
    void constraintAddedCallback(hkpConstraintInstance*) override { ++constraintsAdded; }
    void constraintRemovedCallback(hkpConstraintInstance*) override { ++constraintsRemoved; }
    int added = 0, confirmed = 0, removed = 0, processed = 0, constraintsAdded = 0, constraintsRemoved = 0;
    bool reject = false;
    hkUint16 requestedDelay = 0;
};

class hkpContactMgrTest : public hkpIslandTest
{
protected:
    void SetUp() override
    {
        hkpIslandTest::SetUp();
        m_world = new hkpWorld(hkpTestEngineWorldCinfo());
        m_a = makeBodyAt(0, 0, 0);
        m_b = makeBodyAt(10, 0, 0); // apart: the broad phase makes no manager of its own
        m_world->addEntity(m_a);
        m_world->addEntity(m_b);
        m_world->addCollisionListener(&m_listener);
        m_world->addConstraintListener(&m_listener);
        hkpSimpleConstraintContactMgr::Factory factory(m_world);
        m_mgr = static_cast<hkpSimpleConstraintContactMgr*>(factory.createContactMgr(
            *m_a->getCollidable(), *m_b->getCollidable(), *m_world->m_collisionInput));
        m_output.reset(new hkpProcessCollisionOutput(m_a->getSimulationIsland()));
        m_point.set(hkVector4(0.5f, 0, 0), hkVector4(-1, 0, 0), 0.01f);
    }
    void TearDown() override
    {
        m_mgr->removeReference();
        m_world->removeReference();
        m_a->removeReference();
        m_b->removeReference();
        hkpIslandTest::TearDown();
    }
    hkpContactPointId add()
    {
        return m_mgr->addContactPoint(*m_a->getCollidable(), *m_b->getCollidable(),
                                      *m_world->m_collisionInput, *m_output, nullptr, m_point);
    }

    hkpWorld* m_world = nullptr;
    hkpRigidBody* m_a = nullptr;
    hkpRigidBody* m_b = nullptr;
    hkpSimpleConstraintContactMgr* m_mgr = nullptr;
    CountingListener m_listener;
    std::unique_ptr<hkpProcessCollisionOutput> m_output;
    hkContactPoint m_point;
};
} // namespace

// The room holds exactly the maximum it reports: the atom's maximum less one (a point is added while the
// points held and reserved do not exceed the maximum less two). Each point here lies deeper than all
// before it, so that every one is taken.
TEST_F(hkpContactMgrTest, AddsUpToTheReportedMaximumThenRefusesWithoutEvents)
{
    const int limit = m_mgr->getMaxContactPoints();
    EXPECT_EQ(limit, m_mgr->m_contactData->getAtom()->m_maxNumContactPoints - 1);
    ASSERT_GT(limit, hkpSimpleConstraintContactMgr::kPointsBeforeChoosing);
    std::vector<hkpContactPointId> ids;
    for (int i = 0; i < limit; ++i)
    {
        m_point.set(hkVector4(0.5f, 0.01f * hkReal(i), 0.0f), hkVector4(-1, 0, 0), -0.01f * hkReal(i));
        const hkpContactPointId id = add();
        ASSERT_NE(id, HK_INVALID_CONTACT_POINT) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(m_mgr->getNumContactPoints(), limit);
    const int events = m_listener.added;
    m_point.set(hkVector4(0.5f, 100.0f, 0.0f), hkVector4(-1, 0, 0), -10.0f);
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_listener.added, events);
    EXPECT_EQ(m_mgr->reserveContactPoints(1), HK_FAILURE);

    // The constraint is in the island while points are held, and leaves with the last one.
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    EXPECT_EQ(m_listener.constraintsAdded, 1);
    EXPECT_EQ(island->m_numConstraints, 1);
    EXPECT_EQ(m_b->getSimulationIsland(), island);
    for (hkpContactPointId id : ids) m_mgr->removeContactPoint(id, *island);
    EXPECT_EQ(m_mgr->getNumContactPoints(), 0);
    EXPECT_EQ(m_listener.removed, int(ids.size()));
    EXPECT_EQ(m_listener.constraintsRemoved, 1);
    EXPECT_EQ(island->m_numConstraints, 0);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, 0);
    EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, 0);
}

// From kPointsBeforeChoosing points on, the manager takes a new point only when it spans the pair's
// support further than the points held: past all of them across its normal (in any direction of the plane),
// or deeper than all of them. A point within the patch the held points span, as deep as they are, is
// refused without an event. (A large body over a fine mesh is offered a point by every triangle under it,
// in the order of the mesh's tree: the first ones would fill the room from one side of the body.)
TEST_F(hkpContactMgrTest, FromManyPointsOnOnlyPointsThatSpanTheSupportFurtherAreTaken)
{
    const int many = hkpSimpleConstraintContactMgr::kPointsBeforeChoosing;
    // A patch of many points on the plane x = 0.5: an 8 x 8 grid over [0, 0.7] in y and z.
    for (int i = 0; i < many; ++i)
    {
        m_point.set(hkVector4(0.5f, 0.1f * hkReal(i % 8), 0.1f * hkReal(i / 8)), hkVector4(-1, 0, 0), 0.0f);
        ASSERT_NE(add(), HK_INVALID_CONTACT_POINT) << i;
    }
    struct Case
    {
        const char* m_name;
        hkReal m_y, m_z, m_distance;
        bool m_taken;
    };
    const Case cases[] = {
        {"InsideThePatch", 0.35f, 0.35f, 0.0f, false},
        {"OnItsEdge", 0.7f, 0.35f, 0.0f, false},
        {"AHairPastItsEdge", 0.7005f, 0.35f, 0.0f, false},
        {"PastItsEdge", 0.75f, 0.35f, 0.0f, true},
        {"PastACornerDiagonally", -0.1f, -0.1f, 0.0f, true},
        {"InsideButDeeper", 0.35f, 0.35f, -0.01f, true},
        {"InsideAndLessDeep", 0.35f, 0.35f, 0.02f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        const int held = m_mgr->getNumContactPoints();
        const int events = m_listener.added;
        m_point.set(hkVector4(0.5f, c.m_y, c.m_z), hkVector4(-1, 0, 0), c.m_distance);
        const hkpContactPointId id = add();
        EXPECT_EQ(id != HK_INVALID_CONTACT_POINT, c.m_taken);
        EXPECT_EQ(m_mgr->getNumContactPoints(), held + (c.m_taken ? 1 : 0));
        EXPECT_EQ(m_listener.added, events + (c.m_taken ? 1 : 0));
        // Each case starts from the same patch: a point taken is removed again.
        if (id != HK_INVALID_CONTACT_POINT) m_mgr->removeContactPoint(id, *m_a->getSimulationIsland());
    }
}

// A face 6 m wide over a mesh of 0.1 m cells is offered a point by every triangle under it, row after row
// in the order of the mesh's tree, in any of its orders; on a mesh that is not welded the triangles just
// beside the face come too, their points 0.06 m outside it with normals leaning 45 degrees outwards (where
// they meet the face's rounded edge). The points the room takes reach every side of the face, within a
// tenth of its span and a cell, with a quarter of the room to spare: a point reaching a little further at
// every row was taken at every row, and the room filled with the first third of the face (a crate landing
// there bounced through its edge and was thrown aside); the leaning points, further out, kept the face's
// own points on their side out.
namespace
{
struct WalkCase
{
    const char* m_name;
    bool m_columns;    // z changes fastest (y otherwise)
    bool m_reversed;   // from the far end
    bool m_edgesFirst; // the leaning points of the triangles beside the face come first
};
void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.m_name;
}
} // namespace

class hkpContactMgrWalk : public hkpContactMgrTest, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(hkpContactMgrWalk, PointsOfAWideFaceTakenRowByRowSpanIt)
{
    const WalkCase& c = GetParam();
    constexpr int kCells = 60;
    constexpr hkReal kCell = 0.1f;
    const hkReal width = kCell * hkReal(kCells - 1);
    const hkVector4 up(-1, 0, 0); // the face's normal (B's points towards A)
    auto offerEdges = [&]()
    {
        const hkReal lean = 0.70710678f;
        for (int i = 0; i < kCells; ++i)
        {
            const hkReal t = kCell * hkReal(i);
            const hkReal sides[4][4] = {{-0.06f, t, 0.0f, -1.0f},
                                        {width + 0.06f, t, 0.0f, 1.0f},
                                        {t, -0.06f, 1.0f, 0.0f},
                                        {t, width + 0.06f, -1.0f, 0.0f}};
            for (const auto& side : sides)
            {
                // Outwards, towards the face's edge: along -y on the low side, +y on the high one.
                const hkReal ny = side[3] == 0.0f ? 0.0f : -side[3] * lean;
                const hkReal nz = side[2] == 0.0f ? 0.0f : -side[2] * lean;
                m_point.set(hkVector4(0.5f, side[0], side[1]), hkVector4(-lean, ny, nz), 0.04f);
                add();
            }
        }
    };
    if (c.m_edgesFirst) offerEdges();
    for (int k = 0; k < kCells * kCells; ++k)
    {
        const int index = c.m_reversed ? kCells * kCells - 1 - k : k;
        const int fast = index % kCells, slow = index / kCells;
        const hkReal y = kCell * hkReal(c.m_columns ? slow : fast);
        const hkReal z = kCell * hkReal(c.m_columns ? fast : slow);
        m_point.set(hkVector4(0.5f, y, z), up, 0.01f);
        add();
    }
    if (!c.m_edgesFirst) offerEdges();

    hkpSimpleContactConstraintAtom* atom = m_mgr->m_contactData->getAtom();
    const int held = atom->m_numContactPoints;
    EXPECT_LT(held, m_mgr->getMaxContactPoints() * 3 / 4);
    // How far the face's own points reach along +-y and +-z.
    hkReal reach[4] = {-HK_REAL_MAX, -HK_REAL_MAX, -HK_REAL_MAX, -HK_REAL_MAX};
    for (int i = 0; i < held; ++i)
    {
        const hkContactPoint& point = atom->getContactPoints()[i];
        if (point.getNormal()(0) > -0.99f) continue;
        const hkVector4& p = point.getPosition();
        reach[0] = std::max(reach[0], p(1));
        reach[1] = std::max(reach[1], -p(1));
        reach[2] = std::max(reach[2], p(2));
        reach[3] = std::max(reach[3], -p(2));
    }
    const hkReal span = width * 1.41421356f;
    const hkReal bound = 0.1f * span + kCell;
    EXPECT_GT(reach[0], width - bound) << "+y";
    EXPECT_GT(reach[1], -bound) << "-y";
    EXPECT_GT(reach[2], width - bound) << "+z";
    EXPECT_GT(reach[3], -bound) << "-z";
}

INSTANTIATE_TEST_SUITE_P(
    Walks, hkpContactMgrWalk,
    ::testing::Values(WalkCase{"Rows", false, false, false}, WalkCase{"Columns", true, false, false},
                      WalkCase{"RowsFromTheFarEnd", false, true, false},
                      WalkCase{"RowsAfterLeaningEdges", false, false, true},
                      WalkCase{"ColumnsFromTheFarEndAfterLeaningEdges", true, true, true}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.m_name; });

TEST_F(hkpContactMgrTest, VetoRestoresTheManagerAndTheIsland)
{
    const hkpContactPointId kept = add();
    ASSERT_NE(kept, HK_INVALID_CONTACT_POINT);
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    const hkpConstraintInfo before = island->m_constraintInfo;
    m_listener.reject = true;
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_mgr->getNumContactPoints(), 1);
    EXPECT_EQ(island->m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas);
    EXPECT_EQ(island->m_constraintInfo.m_numSolverResults, before.m_numSolverResults);
    hkArray<hkpContactPointId> ids;
    m_mgr->getAllContactPointIds(ids);
    ASSERT_EQ(ids.getSize(), 1);
    EXPECT_EQ(ids[0], kept);

    // A veto of the first point leaves no constraint behind.
    m_mgr->removeContactPoint(kept, *island);
    EXPECT_EQ(add(), HK_INVALID_CONTACT_POINT);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_numConstraints, 0);
}

TEST_F(hkpContactMgrTest, ProcessCallbacksHonourTheDelay)
{
    m_a->m_processContactCallbackDelay = 3;
    m_b->m_processContactCallbackDelay = 3;
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    std::vector<int> fired;
    for (int step = 0; step < 9; ++step)
    {
        const int before = m_listener.processed;
        m_mgr->processContact(*m_a->getCollidable(), *m_b->getCollidable(), *m_world->m_collisionInput,
                              *m_output);
        if (m_listener.processed != before) fired.push_back(step);
    }
    EXPECT_EQ(fired, (std::vector<int>{0, 4, 8}));
}

TEST(hkpContactMgrRestitution, IsClampedToAByte)
{
    struct Case
    {
        hkReal a, b;
        int expected;
    } cases[] = {{0.0f, 1.0f, 0},   {1.0f, 1.0f, 128}, {0.25f, 1.0f, 64},  {1.99f, 1.99f, 255},
                 {3.0f, 3.0f, 255}, {-1.0f, 1.0f, 0},  {1e30f, 1e30f, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(hkpSimpleConstraintContactMgr::encodeRestitution(c.a, c.b), c.expected)
            << c.a << " " << c.b;
}

TEST_F(hkpIslandTest, OverlappingBodiesGetASimpleConstraintContactManager)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* a = makeBodyAt(0, 0, 0);
    hkpRigidBody* b = makeBodyAt(0.5f, 0, 0);
    world->addEntity(a);
    world->addEntity(b);
    ASSERT_EQ(a->getCollidable()->getCollisionEntries().getSize(), 1);
    hkpAgentEntry* entry = a->getCollidable()->getCollisionEntries()[0].m_agentEntry;
    ASSERT_NE(entry->m_contactMgr, nullptr);
    EXPECT_EQ(static_cast<hkpDynamicsContactMgr*>(entry->m_contactMgr)->m_type,
              hkpDynamicsContactMgr::TYPE_SIMPLE_CONSTRAINT_CONTACT_MGR);
    world->removeReference();
    a->removeReference();
    b->removeReference();
}

// Pairs of response type "none" share the one manager the world's null factory holds, which no pair's end
// frees: two touching pairs step, and go, and the manager is the factory's still.
TEST_F(hkpIslandTest, PairsWithoutAResponseShareTheNullFactorysOneManager)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    hkpRigidBody* bodies[4];
    for (int i = 0; i < 4; ++i)
    {
        hkpRigidBodyCinfo info;
        info.m_shape = m_box;
        info.m_position.set(hkReal(i / 2) * 10.0f + hkReal(i % 2) * 0.5f, 0, 0);
        info.m_responseType = 3;
        bodies[i] = new hkpRigidBody(info);
        world->addEntity(bodies[i]);
    }
    hkpContactMgr* managers[2];
    for (int p = 0; p < 2; ++p)
    {
        ASSERT_EQ(bodies[2 * p]->getCollidable()->getCollisionEntries().getSize(), 1);
        managers[p] = bodies[2 * p]->getCollidable()->getCollisionEntries()[0].m_agentEntry->m_contactMgr;
    }
    ASSERT_NE(managers[0], nullptr);
    EXPECT_EQ(managers[0], managers[1]);
    hkpNullContactMgrFactory* factory =
        static_cast<hkpNullContactMgrFactory*>(world->m_contactMgrFactories[2]);
    EXPECT_EQ(managers[0], factory->createContactMgr(*bodies[0]->getCollidable(), *bodies[1]->getCollidable(),
                                                     *world->m_collisionInput));
    for (int i = 0; i < 10; ++i) world->stepDeltaTime(1.0f / 60.0f);
    EXPECT_EQ(bodies[0]->getCollidable()->getCollisionEntries()[0].m_agentEntry->m_contactMgr, managers[0]);
    for (hkpRigidBody* body : bodies)
    {
        world->removeEntity(body);
        body->removeReference();
    }

    // What the factory reports of itself.
    hkpTestStatistics report;
    factory->calcContentStatistics(&report);
    ASSERT_FALSE(report.m_lines.empty());
    EXPECT_EQ(report.m_lines[0], "begin hkpContactMgrFactory");
    EXPECT_EQ(report.m_objects[0], factory);
    world->removeReference();
}

TEST_F(hkpContactMgrTest, RemovingABodyTakesItsContactConstraintOut)
{
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    ASSERT_NE(add(), HK_INVALID_CONTACT_POINT);
    hkpSimulationIsland* island = m_a->getSimulationIsland();
    ASSERT_EQ(island->m_numConstraints, 1);
    m_world->removeEntity(m_b);
    EXPECT_EQ(m_mgr->getConstraintInstance()->getOwner(), nullptr);
    EXPECT_EQ(island->m_numConstraints, 0);
    EXPECT_EQ(m_listener.constraintsRemoved, 1);
    EXPECT_EQ(m_b->getReferenceCount(), 1); // a contact constraint holds no references
}

// Managers let go while a recycling bin is open are made again for new pairs.
namespace
{
class hkpContactMgrRecycleTest : public hkpContactMgrTest
{
protected:
    hkpSimpleConstraintContactMgr* make(hkpRigidBody* a, hkpRigidBody* b)
    {
        return static_cast<hkpSimpleConstraintContactMgr*>(
            m_factory.createContactMgr(*a->getCollidable(), *b->getCollidable(), *m_world->m_collisionInput));
    }
    hkpContactPointId addTo(hkpSimpleConstraintContactMgr* mgr)
    {
        return mgr->addContactPoint(*m_a->getCollidable(), *m_b->getCollidable(), *m_world->m_collisionInput,
                                    *m_output, nullptr, m_point);
    }
    void removeAll(hkpSimpleConstraintContactMgr* mgr)
    {
        hkArray<hkpContactPointId> ids;
        mgr->getAllContactPointIds(ids);
        for (hkpContactPointId id : ids) mgr->removeContactPoint(id, *m_a->getSimulationIsland());
    }
    // A first contact constraint grows the island's lists and a first waiting manager the bin's list,
    // which keep their room: done before measuring.
    void warmUp(int constraints = 1)
    {
        m_bin.open();
        std::vector<hkpSimpleConstraintContactMgr*> mgrs;
        for (int i = 0; i < constraints; ++i)
        {
            mgrs.push_back(make(m_a, m_b));
            addTo(mgrs.back());
        }
        for (hkpSimpleConstraintContactMgr* mgr : mgrs) mgr->cleanup();
        m_bin.close();
    }
    hkLong bytesInUse()
    {
        m_memory.threadMemory().releaseCachedMemory();
        return m_memory.pool().getBytesInUse();
    }
    // Everything a user or the step can see of a manager, its constraint, its data and its atom.
    static void expectSameAsNew(hkpSimpleConstraintContactMgr* mgr, hkpSimpleConstraintContactMgr* fresh)
    {
        EXPECT_EQ(mgr->m_type, fresh->m_type);
        EXPECT_EQ(mgr->m_world, fresh->m_world);
        EXPECT_EQ(mgr->m_reservedContactPoints, fresh->m_reservedContactPoints);
        EXPECT_EQ(mgr->m_skipNextProcessCallbacks, fresh->m_skipNextProcessCallbacks);
        EXPECT_EQ(mgr->getReferenceCount(), fresh->getReferenceCount());
        EXPECT_EQ(mgr->getNumContactPoints(), fresh->getNumContactPoints());
        EXPECT_EQ(mgr->getMaxContactPoints(), fresh->getMaxContactPoints());
        const hkpConstraintInstance* c = mgr->m_constraint;
        const hkpConstraintInstance* f = fresh->m_constraint;
        EXPECT_EQ(c->getEntityA(), f->getEntityA());
        EXPECT_EQ(c->getEntityB(), f->getEntityB());
        EXPECT_EQ(c->getPriority(), f->getPriority());
        EXPECT_EQ(c->m_wantRuntime, f->m_wantRuntime);
        EXPECT_EQ(c->m_holdsReferences, f->m_holdsReferences);
        EXPECT_EQ(c->getOwner(), nullptr);
        EXPECT_EQ(c->getInternal(), nullptr);
        EXPECT_EQ(c->getConstraintModifiers(), nullptr);
        EXPECT_EQ(c->getReferenceCount(), f->getReferenceCount());
        EXPECT_EQ(c->getData(), mgr->m_contactData);
        const hkpSimpleContactConstraintData* d = mgr->m_contactData;
        const hkpSimpleContactConstraintData* g = fresh->m_contactData;
        EXPECT_EQ(d->m_constraint, c);
        EXPECT_EQ(d->m_userData, g->m_userData);
        EXPECT_EQ(d->getNumIds(), g->getNumIds());
        EXPECT_EQ(d->m_idMgrA.ownsStorage(), g->m_idMgrA.ownsStorage());
        EXPECT_EQ(d->getReferenceCount(), g->getReferenceCount());
        EXPECT_EQ(d->m_atomSize, g->m_atomSize);
        EXPECT_EQ(std::memcmp(d->getAtom(), g->getAtom(), hkpSimpleContactConstraintAtom::HEADER_SIZE), 0);
    }

    hkpSimpleConstraintContactMgr::Factory m_factory{nullptr};
    hkpSimpleConstraintContactMgr::RecycleBin m_bin;
};
} // namespace

TEST_F(hkpContactMgrRecycleTest, ARecycledManagerIsMadeExactlyAsANewOne)
{
    m_factory.m_world = m_world;
    struct Case
    {
        int points;     // held, then removed, before the manager is let go
        int userDatasA; // of the next pair's bodies: another count needs an atom of another size
        int userDatasB;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {6, 0, 0}, {1, 1, 2}, {0, 2, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.points << " points, user datas " << c.userDatasA << "/" << c.userDatasB);
        m_bin.open();
        hkpSimpleConstraintContactMgr* first = make(m_a, m_b);
        m_listener.requestedDelay = 5;
        for (int i = 0; i < c.points; ++i) ASSERT_NE(addTo(first), HK_INVALID_CONTACT_POINT);
        m_listener.requestedDelay = 0;
        if (c.points > 0)
        {
            EXPECT_EQ(first->reserveContactPoints(1), HK_SUCCESS);
        }
        first->m_contactData->m_userData = 77;
        removeAll(first);
        first->cleanup();
        EXPECT_EQ(m_bin.getNumWaiting(), 1);

        m_a->m_numUserDatasInContactPointProperties = hkUint8(c.userDatasA);
        m_b->m_numUserDatasInContactPointProperties = hkUint8(c.userDatasB);
        hkpSimpleConstraintContactMgr* second = make(m_b, m_a);
        EXPECT_EQ(second, first);
        EXPECT_EQ(m_bin.getNumWaiting(), 0);
        m_bin.close();
        hkpSimpleConstraintContactMgr* fresh = make(m_b, m_a);
        ASSERT_NE(fresh, second);
        expectSameAsNew(second, fresh);

        // And it works as one: its first point attaches its constraint.
        const int added = m_listener.constraintsAdded;
        ASSERT_NE(addTo(second), HK_INVALID_CONTACT_POINT);
        EXPECT_EQ(m_listener.constraintsAdded, added + 1);
        EXPECT_EQ(second->getNumContactPoints(), 1);
        removeAll(second);
        second->cleanup();
        fresh->cleanup();
        m_a->m_numUserDatasInContactPointProperties = 0;
        m_b->m_numUserDatasInContactPointProperties = 0;
    }
}

TEST_F(hkpContactMgrRecycleTest, AManagerAnythingElseHoldsIsLetGoAsBefore)
{
    m_factory.m_world = m_world;
    enum Hold
    {
        HOLD_NOTHING_BIN_CLOSED,
        HOLD_MANAGER,
        HOLD_CONSTRAINT,
        HOLD_DATA,
        IDS_OUTGREW_INLINE_STORAGE,
        NOT_FROM_THE_FACTORY
    };
    for (Hold hold : {HOLD_NOTHING_BIN_CLOSED, HOLD_MANAGER, HOLD_CONSTRAINT, HOLD_DATA,
                      IDS_OUTGREW_INLINE_STORAGE, NOT_FROM_THE_FACTORY})
    {
        SCOPED_TRACE(int(hold));
        warmUp();
        const hkLong before = bytesInUse();
        if (hold != HOLD_NOTHING_BIN_CLOSED) m_bin.open();
        hkpSimpleConstraintContactMgr* mgr = hold == NOT_FROM_THE_FACTORY
                                                 ? new hkpSimpleConstraintContactMgr(m_world, m_a, m_b, 1)
                                                 : make(m_a, m_b);
        hkReferencedObject* held = hold == HOLD_MANAGER ? static_cast<hkReferencedObject*>(mgr)
                                   : hold == HOLD_CONSTRAINT
                                       ? static_cast<hkReferencedObject*>(mgr->m_constraint)
                                   : hold == HOLD_DATA ? mgr->m_contactData
                                                       : nullptr;
        if (held) held->addReference();
        for (int i = 0; i < (hold == IDS_OUTGREW_INLINE_STORAGE ? 9 : 1); ++i)
            ASSERT_NE(addTo(mgr), HK_INVALID_CONTACT_POINT);
        hkpConstraintInstance* constraint = mgr->m_constraint;
        const int removed = m_listener.constraintsRemoved;
        mgr->cleanup(); // with its points: the constraint leaves the island first
        EXPECT_EQ(m_listener.constraintsRemoved, removed + 1);
        EXPECT_EQ(m_a->getSimulationIsland()->m_numConstraints, 0);
        EXPECT_EQ(m_bin.getNumWaiting(), 0);
        if (hold == HOLD_CONSTRAINT)
        {
            // What its holder sees is untouched by the next pair's manager.
            hkpSimpleConstraintContactMgr* next = make(m_b, m_a);
            EXPECT_NE(next->m_constraint, constraint);
            EXPECT_EQ(constraint->getEntityA(), m_a);
            EXPECT_EQ(constraint->getEntityB(), m_b);
            next->cleanup();
        }
        if (held) held->removeReference();
        m_bin.close();
        EXPECT_EQ(bytesInUse(), before);
    }
}

TEST_F(hkpContactMgrRecycleTest, ClosingTheBinFreesWhatWasNotTaken)
{
    m_factory.m_world = m_world;
    warmUp(3);
    const hkLong before = bytesInUse();
    {
        hkpSimpleConstraintContactMgr::RecycleBin bin;
        hkLong afterFirstBatch = 0;
        for (int batch = 0; batch < 2; ++batch)
        {
            SCOPED_TRACE(batch);
            bin.open();
            hkpSimpleConstraintContactMgr* mgrs[3];
            for (hkpSimpleConstraintContactMgr*& mgr : mgrs)
            {
                mgr = make(m_a, m_b);
                ASSERT_NE(addTo(mgr), HK_INVALID_CONTACT_POINT);
            }
            const int removed = m_listener.constraintsRemoved;
            for (hkpSimpleConstraintContactMgr* mgr : mgrs) mgr->cleanup(); // with their points
            EXPECT_EQ(bin.getNumWaiting(), 3);
            EXPECT_EQ(m_listener.constraintsRemoved, removed + 3);
            EXPECT_EQ(m_a->getSimulationIsland()->m_numConstraints, 0);
            const hkLong waiting = bytesInUse();
            bin.close();
            EXPECT_EQ(bin.getNumWaiting(), 0);
            // Only the bin's list keeps its room (three pointers) from one opening to the next.
            if (batch == 0) afterFirstBatch = bytesInUse();
            EXPECT_EQ(bytesInUse(), afterFirstBatch);
            EXPECT_LT(bytesInUse(), waiting);
            EXPECT_LE(afterFirstBatch, before + 32);
        }

        bin.open();
        make(m_a, m_b)->cleanup();
        EXPECT_EQ(bin.getNumWaiting(), 1);
    } // a bin going out of scope closes itself
    EXPECT_EQ(bytesInUse(), before);
    // With no bin open, cleanup frees at once.
    make(m_a, m_b)->cleanup();
    EXPECT_EQ(bytesInUse(), before);
}

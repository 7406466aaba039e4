// The timer records of a world's work, read back from the calling thread's monitor stream: a step of a
// world that holds a MOPP terrain, a mesh without a tree, lists, convex lists, a height field, a
// bounding-volume shape and a phantom, and the world's queries, batches, filter updates, phantom casts and
// callbacks. Each operation writes every label of the parts it runs, with its text exactly, and its
// records nest: every "Tt" closed by an "Et", every "Lt" by an "lt", splits ("St") only inside a list.
#include "physics/base/monitor/hkMonitorStream.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexTranslateShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpRayHitCollector.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/query/hkpWorldRayCastInput.h"
#include "physics/dynamics/entity/hkpEntityListener.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/collide/hkpTestCollections.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"
#include "tests/support/physics/harness/hkpWrapperTestShapes.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"
#include "tests/support/physics/terrain/hkpTestTerrainWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
hkQuaternion identityRotation()
{
    return hkQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

// Counts what it hears, so that the callbacks have someone to call.
class CountingCollisionListener : public hkpCollisionListener
{
public:
    void contactPointAddedCallback(hkpContactPointAddedEvent&) override { ++m_calls; }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override { ++m_calls; }
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override { ++m_calls; }
    void contactProcessCallback(hkpContactProcessEvent&) override { ++m_calls; }
    int m_calls = 0;
};

class CountingEntityListener : public hkpEntityListener
{
public:
    void entityDeletedCallback(hkpEntity*) override { ++m_deleted; }
    int m_deleted = 0;
};

class CountingRayCollector : public hkpRayHitCollector
{
public:
    void addRayHit(const hkpCdBody&, const hkpShapeRayCastOutput&) override { ++m_hits; }
    int m_hits = 0;
};

// The scene (z up): on the flat MOPP terrain (|x|, |y| <= 8) a box, a list of two boxes, and a convex
// list inside a bounding-volume shape and inside a transform shape; beyond it, on their own fixed bodies, a
// convex list starting deep in a box floor with a transformed sphere beside it, a sphere on a fixed list, a
// sphere on a mesh without a tree and a sphere on a flat height field; an AABB phantom over the terrain's
// middle.
class TimerScene
{
public:
    TimerScene() : m_terrainWorld(terrainOptions())
    {
        hkpWorld* world = m_terrainWorld.m_world;
        m_sphere = keep(new hkpSphereShape(0.4f));
        m_pieceBox = keep(new hkpBoxShape(hkVector4(0.3f, 0.3f, 0.3f), 0.0f));
        hkpConvexShape* left = keep(new hkpConvexTranslateShape(m_pieceBox, hkVector4(-0.4f, 0, 0)));
        hkpConvexShape* right = keep(new hkpConvexTranslateShape(m_pieceBox, hkVector4(0.4f, 0, 0)));
        m_convexList = std::make_unique<hkpTestConvexList>(std::vector<hkpConvexShape*>{left, right});
        m_bvConvexList = std::make_unique<hkpTestConvexList>(std::vector<hkpConvexShape*>{left, right});
        hkArray<const hkpShape*> pieces;
        pieces.pushBack(left);
        pieces.pushBack(right);
        m_list = keep(new hkpTestCollectionShape(pieces, HK_SHAPE_LIST));
        m_bounding = keep(new hkpSphereShape(1.0f));
        m_bv = std::make_unique<hkpTestBvShape>(m_bounding, m_bvConvexList.get());
        m_transformed =
            std::make_unique<hkpTestTransformShape>(m_bvConvexList.get(), hkTransform::getIdentity());
        m_transformedSphere = std::make_unique<hkpTestTransformShape>(m_sphere, hkTransform::getIdentity());
        m_field = std::make_unique<hkpTestPlaneField>(3.0f);
        hkTestGridMesh::Options gridOptions;
        gridOptions.nx = 2;
        gridOptions.ny = 2;
        gridOptions.cell = 1.0f;
        m_grid = std::make_unique<hkTestGridMesh>(gridOptions);
        hkpExtendedMeshShape* mesh = new hkpExtendedMeshShape(0.0f, 12);
        mesh->addTrianglesSubpart(m_grid->makeSubpart());
        m_mesh = keep(mesh);

        const hkVector4 half(0.7f, 0.3f, 0.3f, 0.0f);
        m_box = m_terrainWorld.addBox(hkpTestTerrainWorld::Box(), hkVector4(-5.0f, -5.0f, 0.51f, 0.0f),
                                      identityRotation());
        m_box->addCollisionListener(&m_collisionListener);
        addDynamic(m_list, half, hkVector4(-2.0f, -5.0f, 0.31f, 0.0f));
        addDynamic(m_bv.get(), hkVector4(1.0f, 1.0f, 1.0f, 0.0f), hkVector4(2.0f, -5.0f, 0.31f, 0.0f));
        addDynamic(m_transformed.get(), half, hkVector4(5.0f, -5.0f, 0.31f, 0.0f));

        // A box floor at x = 20 with the convex list a third of its height inside it.
        m_terrainWorld.addFixedBox(hkVector4(3.0f, 3.0f, 0.5f, 0.0f), hkVector4(20.0f, 0.0f, -0.5f, 0.0f));
        m_convexListBody = addDynamic(m_convexList.get(), half, hkVector4(20.0f, 0.0f, 0.2f, 0.0f));
        // A transformed sphere resting on the same floor, away from the convex list.
        addDynamic(m_transformedSphere.get(), hkVector4(0.4f, 0.4f, 0.4f, 0.0f),
                   hkVector4(22.0f, 2.0f, 0.41f, 0.0f));
        addFixed(m_list, hkVector4(20.0f, 10.0f, 0.0f, 0.0f));
        addDynamic(m_sphere, hkVector4(0.4f, 0.4f, 0.4f, 0.0f), hkVector4(20.0f, 10.0f, 0.71f, 0.0f));
        addFixed(m_mesh, hkVector4(30.0f, 0.0f, 0.0f, 0.0f));
        addDynamic(m_sphere, hkVector4(0.4f, 0.4f, 0.4f, 0.0f), hkVector4(31.0f, 1.0f, 0.41f, 0.0f));
        addFixed(m_field.get(), hkVector4(0.0f, 20.0f, 0.0f, 0.0f));
        addDynamic(m_sphere, hkVector4(0.4f, 0.4f, 0.4f, 0.0f), hkVector4(0.0f, 20.0f, 0.41f, 0.0f));

        hkAabb box;
        box.m_min.set(-8.0f, -8.0f, -1.0f, 0.0f);
        box.m_max.set(8.0f, 0.0f, 3.0f, 0.0f);
        m_phantom = new hkpAabbPhantom(box);
        world->addPhantom(m_phantom);
    }

    ~TimerScene()
    {
        hkpWorld* world = m_terrainWorld.m_world;
        world->removePhantom(m_phantom);
        m_phantom->removeReference();
        for (hkpRigidBody* body : m_bodies)
        {
            world->removeEntity(body);
            body->removeReference();
        }
        for (hkpShape* shape : m_shapes) shape->removeReference();
    }

    TimerScene(const TimerScene&) = delete;
    TimerScene& operator=(const TimerScene&) = delete;

    void step(int count) { m_terrainWorld.step(count); }
    hkpWorld* world() { return m_terrainWorld.m_world; }

    hkpTestTerrainWorld m_terrainWorld;
    hkpRigidBody* m_box = nullptr;
    hkpRigidBody* m_convexListBody = nullptr;
    hkpAabbPhantom* m_phantom = nullptr;
    hkpSphereShape* m_sphere = nullptr;
    hkpBoxShape* m_pieceBox = nullptr;
    hkpShape* m_list = nullptr;
    hkpShape* m_mesh = nullptr;
    hkpSphereShape* m_bounding = nullptr;
    std::unique_ptr<hkpTestConvexList> m_convexList;
    std::unique_ptr<hkpTestConvexList> m_bvConvexList;
    std::unique_ptr<hkpTestBvShape> m_bv;
    std::unique_ptr<hkpTestTransformShape> m_transformed;
    std::unique_ptr<hkpTestTransformShape> m_transformedSphere;
    std::unique_ptr<hkpTestPlaneField> m_field;
    std::unique_ptr<hkTestGridMesh> m_grid;
    CountingCollisionListener m_collisionListener;

private:
    static hkpTestTerrainWorld::Options terrainOptions()
    {
        hkpTestTerrainWorld::Options options;
        options.m_terrain = hkpTestMoppTerrain::gridOptions(16, 8.0f, 0.0f, 6.0f);
        return options;
    }

    template<typename T>
    T* keep(T* shape)
    {
        m_shapes.push_back(shape);
        return shape;
    }

    hkpRigidBody* addDynamic(const hkpShape* shape, const hkVector4& half, const hkVector4& position)
    {
        hkpRigidBody* body = new hkpRigidBody(hkpTestBoxBodyInfo(shape, half, position));
        world()->addEntity(body);
        m_bodies.push_back(body);
        return body;
    }

    void addFixed(const hkpShape* shape, const hkVector4& position)
    {
        hkpRigidBodyCinfo info;
        info.m_shape = shape;
        info.m_motionType = hkpMotion::MOTION_FIXED;
        info.m_mass = 0.0f;
        info.m_position = position;
        hkpRigidBody* body = new hkpRigidBody(info);
        world()->addEntity(body);
        m_bodies.push_back(body);
    }

    std::vector<hkpShape*> m_shapes;
    std::vector<hkpRigidBody*> m_bodies;
};

// Probes of the world queries: collidables outside the world at a pose.
void closestAndPenetrations(hkpWorld* world, const hkpShape* shape, const hkVector4& position)
{
    hkTransform pose;
    pose.set(identityRotation(), position);
    hkpTestBody probe(shape, pose);
    hkpAllCdPointCollector points;
    world->getClosestPoints(&probe.m_collidable, *world->getCollisionInput(), points);
    hkpFlagCdBodyPairCollector pairs;
    world->getPenetrations(&probe.m_collidable, *world->getCollisionInput(), pairs);
}

void linearCast(hkpWorld* world, const hkpShape* shape, const hkVector4& from, const hkVector4& to)
{
    hkTransform pose;
    pose.set(identityRotation(), from);
    hkpTestBody probe(shape, pose);
    hkpLinearCastInput input;
    input.m_to = to;
    input.m_startPointTolerance = 0.1f;
    hkpAllCdPointCollector cast, start;
    world->linearCast(&probe.m_collidable, input, cast, &start);
}

void runStep(TimerScene& scene)
{
    scene.step(10);
}

void runQueries(TimerScene& scene)
{
    hkpWorld* world = scene.world();
    // A sphere just above the terrain, a box inside the convex list's hull, a sphere on the height field,
    // a sphere on the mesh without a tree.
    closestAndPenetrations(world, scene.m_sphere, hkVector4(0.0f, 3.0f, 0.41f, 0.0f));
    closestAndPenetrations(world, scene.m_pieceBox, scene.m_convexListBody->getPosition());
    closestAndPenetrations(world, scene.m_sphere, hkVector4(0.5f, 20.0f, 0.39f, 0.0f));
    closestAndPenetrations(world, scene.m_sphere, hkVector4(30.5f, 0.5f, 0.39f, 0.0f));
    // Casts down onto the convex list, the height field and the terrain (the terrain's own tree as the
    // probe: a MOPP against a MOPP).
    hkVector4 above = scene.m_convexListBody->getPosition();
    above(2) += 2.0f;
    linearCast(world, scene.m_pieceBox, above, scene.m_convexListBody->getPosition());
    linearCast(world, scene.m_sphere, hkVector4(0.5f, 20.0f, 2.0f, 0.0f), hkVector4(0.5f, 20.0f, 0.0f, 0.0f));
    linearCast(world, scene.m_terrainWorld.m_terrain->getShape(), hkVector4(0.0f, 0.0f, 2.0f, 0.0f),
               hkVector4(0.0f, 0.0f, -1.0f, 0.0f));
}

void runBatches(TimerScene& scene)
{
    hkpWorld* world = scene.world();
    hkpBoxShape* shape = new hkpBoxShape(hkVector4(0.2f, 0.2f, 0.2f), 0.0f);
    hkpEntity* bodies[2];
    for (int i = 0; i < 2; ++i)
        bodies[i] =
            new hkpRigidBody(hkpTestBoxBodyInfo(shape, hkVector4(0.2f, 0.2f, 0.2f, 0.0f),
                                                hkVector4(-5.0f + 0.5f * hkReal(i), 5.0f, 0.21f, 0.0f)));
    world->addEntityBatch(bodies, 2, hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
    world->removeEntityBatch(bodies, 2);
    for (hkpEntity* body : bodies) body->removeReference();
    shape->removeReference();
}

void runFilterUpdates(TimerScene& scene)
{
    hkpWorld* world = scene.world();
    world->updateCollisionFilterOnEntity(scene.m_box, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK,
                                         HK_UPDATE_COLLECTION_FILTER_PROCESS_SHAPE_COLLECTIONS);
    world->updateCollisionFilterOnPhantom(scene.m_phantom,
                                          HK_UPDATE_COLLECTION_FILTER_PROCESS_SHAPE_COLLECTIONS);
    world->updateCollisionFilterOnWorld(HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK,
                                        HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS);
}

void runPhantomRayCasts(TimerScene& scene)
{
    hkpWorldRayCastInput ray;
    ray.m_from.set(-5.0f, -5.0f, 3.0f, 0.0f);
    ray.m_to.set(-5.0f, -5.0f, -1.0f, 0.0f);
    CountingRayCollector collector;
    scene.m_phantom->castRay(ray, collector);
    EXPECT_GT(collector.m_hits, 0);
    hkpWorldRayCastOutput output;
    scene.m_phantom->castRay(ray, output);
    EXPECT_TRUE(output.hasHit());
}

void runPhantomLinearCast(TimerScene& scene)
{
    hkTransform pose;
    pose.set(identityRotation(), hkVector4(-5.0f, -3.0f, 2.0f, 0.0f));
    hkpTestBody probe(scene.m_sphere, pose);
    hkpLinearCastInput input;
    input.m_to.set(-5.0f, -3.0f, -1.0f, 0.0f);
    hkpAllCdPointCollector cast;
    scene.m_phantom->linearCast(&probe.m_collidable, input, cast, nullptr);
    EXPECT_GT(cast.getNumHits(), 0);
}

void runEntityDeleted(TimerScene& scene)
{
    (void)scene;
    hkpBoxShape* shape = new hkpBoxShape(hkVector4(0.2f, 0.2f, 0.2f), 0.0f);
    hkpRigidBody* body = new hkpRigidBody(
        hkpTestBoxBodyInfo(shape, hkVector4(0.2f, 0.2f, 0.2f, 0.0f), hkVector4(0.0f, 0.0f, 5.0f, 0.0f)));
    CountingEntityListener listener;
    body->addEntityListener(&listener);
    body->removeReference();
    shape->removeReference();
    EXPECT_EQ(listener.m_deleted, 1);
}

struct TimerCase
{
    const char* m_name;
    void (*m_run)(TimerScene&);
    std::vector<const char*> m_labels;
};

void PrintTo(const TimerCase& c, std::ostream* os)
{
    *os << c.m_name;
}

const TimerCase kCases[] = {
    {"Step",
     &runStep,
     {// The tree agent3 of a box on the terrain.
      "LtBvTree3", "StQueryTree", "StNarrow",
      // A list on the terrain: the collection-collection agent3.
      "LtCollColl3", "StInit", "StqueryTree", "StConvertHitlist", "StSortHitList", "St1-Axis", "StSortHits",
      "MiNumHits",
      // A sphere on a fixed list; the convex list deep in its floor, in stream mode at once.
      "TtList3", "LtCvxLst", "StTim", "StStream",
      // The bounding-volume shape on the terrain: its child convex list against the tree's triangles;
      // the transformed convex list against the tree through the classic tree agent.
      "LthkpBvAgent", "StcheckBvShape", "Stchild", "StGsk", "LtBvTree", "StNarrowPhase",
      // A sphere on the mesh without a tree, a sphere on the height field, a transformed sphere on the
      // box floor.
      "TtShapeCollection", "TtHeightField", "TtTransform",
      // The box's own collision listener.
      "TtcpAddCb", "TtcpProCb"}},
    {"Queries",
     &runQueries,
     {"LthkpWorld::getClosestPoints", "LthkpWorld::getPenetrations", "Stbroadphase", "Stnarrowphase",
      // The tree's statics.
      "LtBvTree", "StQueryTree", "StNarrowPhase",
      // The convex list's statics.
      "LtCvxList", "StcheckHull", "Stchildren", "LtCvsListAgent", "Stchild",
      // The height field's statics.
      "LtHeightField", "StGetSpheres", "StCollide", "StExamine", "StbTA", "StgetSpheres", "Sttransform",
      "Stcollide", "Stexamine", "StClosestPoints", "StCastSpheres",
      // The mesh without a tree, and the terrain cast against itself.
      "TtShapeCollection", "TtMopp"}},
    {"EntityBatches",
     &runBatches,
     {"LtAddEntities", "Stinit", "StBroadphase", "StCreateAgents", "StAddedCb", "LtRemEntities",
      "StInit+CallBck", "StBroadPhase", "StDelAgents", "StRemoveCb"}},
    {"FilterUpdates",
     &runFilterUpdates,
     {"LtUpdateFilterOnEntity", "Stinit", "Stbroadphase", "Stphantom", "StcheckAgts", "StaddAgts",
      "LtUpdateFilterOnPhantom", "StUpdateOverlaps", "StcollectionFilter", "TtUpdateFilterOnWorld"}},
    {"PhantomRayCasts", &runPhantomRayCasts, {"TtrcPhantom"}},
    {"PhantomLinearCast", &runPhantomLinearCast, {"TthkpAabbPhantom::linearCast"}},
    {"EntityDeleted", &runEntityDeleted, {"TtentDelCb"}},
};

class WorldTimerTest : public ::testing::TestWithParam<TimerCase>
{
protected:
    // The names of the records the operation writes with timers on, in order.
    std::vector<std::string> record(TimerScene& scene, void (*run)(TimerScene&))
    {
        hkMonitorStream::init();
        hkMonitorStream::getInstancePtr()->resize(4 * 1024 * 1024);
        hkMonitorStream::setTimersEnabled(true);
        run(scene);
        hkMonitorStream::setTimersEnabled(false);
        std::vector<std::string> names;
        hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
        EXPECT_LT(stream->m_current, stream->m_capacityEnd) << "the stream overflowed";
        for (char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
            names.push_back(reinterpret_cast<const hkMonitorStream::TimerRecord*>(p)->m_name);
        hkMonitorStream::quit();
        return names;
    }

    hkScopedTestMemory m_memory;
};

TEST_P(WorldTimerTest, WritesEveryLabelOfItsParts)
{
    const TimerCase& c = GetParam();
    TimerScene scene;
    // Agents exist and bodies touch before the recorded operation.
    if (c.m_run != &runStep) scene.step(2);
    const std::vector<std::string> names = record(scene, c.m_run);
    const std::set<std::string> seen(names.begin(), names.end());
    for (const char* label : c.m_labels) EXPECT_EQ(seen.count(label), 1u) << label;

    // Begins and ends nest; splits and counters belong to an open timer.
    std::vector<std::string> open;
    for (const std::string& name : names)
    {
        const std::string kind = name.substr(0, 2);
        if (kind == "Tt" || kind == "Lt")
        {
            open.push_back(name);
        }
        else if (kind == "Et" || name == "lt")
        {
            ASSERT_FALSE(open.empty()) << name << " closes nothing";
            EXPECT_EQ(open.back().substr(0, 2), kind == "Et" ? "Tt" : "Lt")
                << name << " closes " << open.back();
            open.pop_back();
        }
        else
        {
            EXPECT_FALSE(open.empty()) << name << " outside every timer";
        }
    }
    EXPECT_TRUE(open.empty()) << open.size() << " timers left open, the last " << open.back();
}

INSTANTIATE_TEST_SUITE_P(Operations, WorldTimerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.m_name; });

// A phantom's ray cast is its own timer: the shapes it reaches time theirs inside it.
TEST(PhantomRayCastTimer, EnclosesTheShapesTimers)
{
    hkScopedTestMemory memory;
    TimerScene scene;
    scene.step(2);
    hkMonitorStream::init();
    hkMonitorStream::getInstancePtr()->resize(64 * 1024);
    hkMonitorStream::setTimersEnabled(true);
    hkpWorldRayCastInput ray;
    ray.m_from.set(-5.0f, -5.0f, 3.0f, 0.0f);
    ray.m_to.set(-5.0f, -5.0f, -1.0f, 0.0f);
    hkpWorldRayCastOutput output;
    scene.m_phantom->castRay(ray, output);
    hkMonitorStream::setTimersEnabled(false);
    std::vector<std::string> names;
    hkMonitorStream* stream = hkMonitorStream::getInstancePtr();
    for (char* p = stream->m_start; p < stream->m_current; p += hkMonitorStream::RECORD_SIZE)
        names.push_back(reinterpret_cast<const hkMonitorStream::TimerRecord*>(p)->m_name);
    hkMonitorStream::quit();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "TtrcPhantom");
    EXPECT_EQ(names.back(), "Et");
    // The box under the ray and the terrain's tree were both asked.
    EXPECT_NE(std::find(names.begin(), names.end(), "TtrcBox"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "TtrcMopp"), names.end());
}
} // namespace

// One pair step of a sphere and of a box on a 100k-triangle terrain through the tree agent3 (tree query,
// key sort, child stream, predictive GSK children), at rest and sliding one step's distance per
// iteration, under a flat box tree and under compiled MOPP code. With Bullet found, the same shapes on a
// bounding-volume-tree mesh over the same arrays run through its world pair test, and the ratios printed
// are times: ours over Bullet's (below 1 is faster). A second family casts a sphere down onto the same
// terrain under compiled MOPP code: the MOPP agent's sweep through the code against the tree agent's
// swept-box query, and against Bullet's convex sweep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/hkBenchRatio.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/mopp/hkpMoppShapeMediator.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpExtendedMeshShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agent3/hkpConvexAgent3.h"
#include "physics/dispatch/agents/hkpMoppAgent.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dispatch/hkpCdPointCollectors.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestBody.h"
#include "tests/support/physics/dispatch/hkpTestAgent3.h"
#include "tests/support/physics/mesh/hkTestBvTrees.h"
#include "tests/support/physics/mesh/hkTestMeshes.h"

#ifdef NE_BENCH_WITH_BULLET
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#endif

namespace
{
constexpr int kCells = 224; // 224 x 224 cells, two triangles each: 100,352 triangles
// The mesh radius, the rest height and the margin of the Bullet mesh all take this value, so both
// engines see the same surface thickness. Change it here and not in one of the benchmarks.
constexpr float kTriangleRadius = 0.05f;
constexpr float kGap = 0.01f;       // within Bullet's contact breaking threshold
constexpr float kSlideStep = 0.05f; // per iteration, about 3 m/s at 60 Hz

// Counts points without keeping them.
class CountingContactMgr : public hkpContactMgr
{
public:
    hkpContactPointId addContactPoint(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                                      hkpProcessCollisionOutput&, const hkpGskCache*,
                                      hkContactPoint&) override
    {
        // The id is the low 15 bits of the counter, so the ids run from 0 to 32767 and then start
        // again at 0. They are unique just within such a run, which will do because nothing is
        // looked up by id here.
        return hkpContactPointId(m_next++ & 0x7fff);
    }
    hkResult reserveContactPoints(int) override { return HK_SUCCESS; }
    void removeContactPoint(hkpContactPointId, hkpConstraintOwner&) override {}
    void processContact(const hkpCollidable&, const hkpCollidable&, const hkpProcessCollisionInput&,
                        hkpProcessCollisionOutput&) override
    {
    }
    hkResult addToi(const hkpCdBody&, const hkpCdBody&, const hkpProcessCollisionInput&,
                    hkpProcessCollisionOutput&, hkReal, hkContactPoint&, hkReal, const hkpGskCache*,
                    hkpToiProperties&) override
    {
        // Refuses every time-of-impact point, so none is stored and removeToi has nothing to undo.
        return HK_FAILURE;
    }
    void removeToi(hkpConstraintOwner&, hkpToiProperties&) override {}
    // Points added so far, not points alive: removals leave it alone. The points/step figure does
    // not come from here but from the process output.
    int m_next = 0;
};

// A flat, allocation-free box tree over the terrain's triangles (the compiled tree's stand-in here): nodes
// in one array, leaves of up to four keys, the query writes straight into the caller's buffer.
class BenchAabbTree : public hkTestBvTreeBase
{
public:
    // Takes each child's key and box once and builds the tree from these copies. The boxes are
    // made with the identity transform and no extra tolerance, so they are in the collection's own
    // space and queries have to come in that space too. A later change to the collection would not
    // reach the tree.
    explicit BenchAabbTree(const hkpShapeCollection* collection) : hkTestBvTreeBase(collection)
    {
        const hkpShapeContainer* container = collection->getContainer();
        std::vector<Item> items;
        // One buffer serves all keys. A child may be built inside it, so its box is taken before
        // the next child is fetched.
        hkpShapeContainer::ShapeBuffer buffer;
        for (hkpShapeKey key = container->getFirstKey(); key != HK_INVALID_SHAPE_KEY;
             key = container->getNextKey(key))
        {
            Item item;
            container->getChildShape(key, buffer)->getAabb(hkTransform::getIdentity(), 0.0f, item.m_aabb);
            item.m_key = key;
            items.push_back(item);
        }
        m_keys.reserve(items.size());
        build(items, 0, int(items.size()));
    }
    // Walks the tree depth first and returns the number of overlapping keys, which can exceed
    // maxHits; just the first maxHits are written. With six overlaps and maxHits 4, four keys are
    // stored and 6 is returned, so a caller sees the overflow by comparing the result with
    // maxHits.
    int queryAabb(const hkAabb& aabb, hkpShapeKey* hits, int maxHits) const override
    {
        int count = 0;
        // Opening an inner node pops one entry and pushes two, so the stack grows by one per
        // level. Halving 100,352 triangles down to at most four takes 15 levels, which needs 16
        // entries at the deepest point. A tree that is not split at the median could need far
        // more.
        int stack[64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0)
        {
            const Node& node = m_nodes[size_t(stack[--top])];
            if (!node.m_aabb.overlaps(aabb)) continue;
            // A nonzero key count is what marks a leaf; for an inner node m_first means a child
            // index instead of an item index.
            if (node.m_numKeys)
            {
                for (int i = 0; i < node.m_numKeys; ++i)
                {
                    const Item& item = m_keys[size_t(node.m_first + i)];
                    // The leaf's box encloses up to four triangles, so passing it does not mean
                    // that each of them overlaps.
                    if (!item.m_aabb.overlaps(aabb)) continue;
                    // Counting goes on once the buffer is full. This test also lets the counting
                    // pass hand in a null buffer with maxHits 0.
                    if (count < maxHits) hits[count] = item.m_key;
                    ++count;
                }
                continue;
            }
            // The right child is pushed first so that the left one is popped first. Hits therefore
            // come out in the order of m_keys, which is the order of the splits and not that of
            // the key values.
            stack[top++] = node.m_first + 1;
            stack[top++] = node.m_first;
        }
        return count;
    }
    void queryAabb(const hkAabb& aabb, hkArray<hkpShapeKey>& hits) const override
    {
        // Two passes: the first counts without writing, the second fills exactly that many new
        // elements. Hits already in the array stay in front. The write pointer is formed after
        // setSize, since growing the array can move its storage.
        const int n = queryAabb(aabb, nullptr, 0);
        const int base = hits.getSize();
        hits.setSize(base + n);
        queryAabb(aabb, hits.begin() + base, n);
    }

private:
    struct Item
    {
        hkAabb m_aabb;
        hkpShapeKey m_key;
    };
    struct Node
    {
        hkAabb m_aabb;
        int m_first = 0; // leaves: first item; inner nodes: index of the left child (right follows)
        int m_numKeys = 0;
    };
    // Builds the subtree for items[begin, end), reordering that range in place, and returns the
    // index of its root. The first call starts with no nodes, so the root of the whole tree is at
    // index 0, where the query begins.
    int build(std::vector<Item>& items, int begin, int end)
    {
        // Nodes are addressed by index throughout, because the emplace_back calls further down and
        // in the recursion may reallocate m_nodes and would leave a reference dangling.
        const int index = int(m_nodes.size());
        m_nodes.emplace_back();
        hkAabb box;
        // Starts from the inverted box, so the first item's bounds replace it outright in the min
        // and max below.
        box.setEmpty();
        for (int i = begin; i < end; ++i)
        {
            box.m_min.setMin4(box.m_min, items[size_t(i)].m_aabb.m_min);
            box.m_max.setMax4(box.m_max, items[size_t(i)].m_aabb.m_max);
        }
        m_nodes[size_t(index)].m_aabb = box;
        if (end - begin <= 4)
        {
            // The leaf's items are appended together, so a start and a count describe them. They
            // are copied with their boxes, and the query does not go back to the shapes.
            m_nodes[size_t(index)].m_first = int(m_keys.size());
            m_nodes[size_t(index)].m_numKeys = end - begin;
            for (int i = begin; i < end; ++i) m_keys.push_back(items[size_t(i)]);
            return index;
        }
        hkVector4 extent;
        extent.setSub4(box.m_max, box.m_min);
        // Splits along the longest side of the box; on a tie the lower axis wins.
        const int axis =
            extent(0) >= extent(1) ? (extent(0) >= extent(2) ? 0 : 2) : (extent(1) >= extent(2) ? 1 : 2);
        // Splits by number of items, not by position, so the halves differ by at most one: 7 items
        // become 3 and 4. At least five items get here, so neither half is empty, and the
        // recursion ends even if all the centres coincide.
        const int mid = (begin + end) / 2;
        std::nth_element(items.begin() + begin, items.begin() + mid, items.begin() + end,
                         [axis](const Item& a, const Item& b) {
                             // Min plus max is twice the centre, and comparing the doubled values
                             // gives the same order as comparing centres. nth_element separates
                             // the two halves without sorting either.
                             return a.m_aabb.m_min(axis) + a.m_aabb.m_max(axis) <
                                    b.m_aabb.m_min(axis) + b.m_aabb.m_max(axis);
                         });
        // Children are placed next to each other: reserve both, then fill.
        const int left = int(m_nodes.size());
        m_nodes[size_t(index)].m_first = left;
        m_nodes.emplace_back();
        m_nodes.emplace_back();
        buildInto(items, begin, mid, left);
        buildInto(items, mid, end, left + 1);
        return index;
    }
    // build() appends its root at the end of the array, whereas the parent expects its children
    // side by side, so the finished root is copied into the reserved slot. For five items the root
    // is node 0, the slots are 1 and 2, and the leaves are built at 3 and 4 and then copied into 1
    // and 2. A tree of n nodes thus takes 2n - 1 array elements.
    void buildInto(std::vector<Item>& items, int begin, int end, int slot)
    {
        const int built = build(items, begin, end);
        m_nodes[size_t(slot)] = m_nodes[size_t(built)];
        // The copied node keeps its children's indices; the original stays unused.
    }
    std::vector<Node> m_nodes;
    std::vector<Item> m_keys;
};

// The pieces are built in order of dependence: the grid holds the vertex and index arrays, the
// mesh gets its subpart from the grid, and the tree reads its boxes from the mesh. The subpart has
// to be added before the tree is made, as the tree's constructor walks the keys once.
struct Terrain
{
    Terrain()
    {
        hkTestGridMesh::Options o;
        o.nx = kCells;
        o.ny = kCells;
        m_grid.reset(new hkTestGridMesh(o));
        m_mesh = new hkpExtendedMeshShape(kTriangleRadius, 12);
        m_mesh->addTrianglesSubpart(m_grid->makeSubpart());
        m_tree.reset(new BenchAabbTree(m_mesh));
    }
    // Gives up the reference that came with new. The body of the destructor runs before the
    // members go, so the grid still exists at this point.
    ~Terrain() { m_mesh->removeReference(); }
    std::unique_ptr<hkTestGridMesh> m_grid;
    hkpExtendedMeshShape* m_mesh;
    std::unique_ptr<BenchAabbTree> m_tree;
};

// Built once: thread memory for the process, the terrain and its tree.
struct World
{
    // The member order matters: the thread memory is set up over this memory, and the terrain is
    // built after both. Destruction runs in reverse, so the terrain is gone before the memory it
    // was built with.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    Terrain m_terrain;
    static World& get()
    {
        // Constructed by the first call, with the mesh and the box tree. The benchmarks call get()
        // ahead of their timed loops, so this work is not measured, and before they create shapes,
        // so the thread memory is already in place.
        static World s_world;
        return s_world;
    }
};

// The terrain under compiled, unchunked MOPP code (as the engine builds its meshes), made on first use.
const hkpMoppBvTreeShape* moppTerrain()
{
    // A plain pointer that is never released: the shape stays until the process ends, and later
    // benchmarks reuse it without compiling again.
    static hkpMoppBvTreeShape* s_mopp = nullptr;
    if (!s_mopp)
    {
        hkpMoppCompilerSettings settings;
        settings.enableChunks = 0;
        settings.useCachedMediator = 0;
        hkpMoppCode* code =
            hkpMoppUtility::buildMoppCodeWithMediator(World::get().m_terrain.m_mesh, settings);
        s_mopp = new hkpMoppBvTreeShape(World::get().m_terrain.m_mesh, code);
        // Drops the local reference now that the shape has been given the code; from here on the
        // code's lifetime is the shape's concern.
        code->removeReference();
    }
    return s_mopp;
}

// The values go in as the benchmark argument named "box", so they also end up in the run names:
// SPHERE is box:0 and BOX is box:1. printRatios spells these names out.
enum Kind
{
    SPHERE = 0,
    BOX = 1
};

// Height of the shape's centre. Sphere radius and box half extent are both 0.5, so either kind
// gives 0.5 + 0.05 + 0.01 = 0.56. The gap is smaller than the 0.1 tolerance both engines run with,
// so near points count without the shapes touching.
float restHeight(int kind)
{
    return (kind == SPHERE ? 0.5f : 0.5f) + kTriangleRadius + kGap;
}

// Drives one agent by hand through its life: create once, process once per iteration, destroy
// after the loop. The arguments choose the shape, whether it moves, and which tree lies over the
// mesh; everything but the process step and its input is set up outside the timing.
void BM_Ours(benchmark::State& state)
{
    World& world = World::get();
    const int kind = int(state.range(0));
    const bool sliding = state.range(1) != 0;
    const bool compiledMopp = state.range(2) != 0;
    const hkpShape* terrain =
        compiledMopp ? static_cast<const hkpShape*>(moppTerrain()) : world.m_terrain.m_tree.get();

    hkpCollisionDispatcher* dispatcher = hkpCreateTestDispatcher(true);
    // Spheres, boxes and triangles are made to count as convex shapes, and MOPP shapes as
    // bounding-volume trees. That way one tree agent serves both terrains, and one convex agent
    // serves the child pairs.
    const int convexTypes[] = {HK_SHAPE_SPHERE, HK_SHAPE_BOX, HK_SHAPE_TRIANGLE};
    for (int type : convexTypes) dispatcher->registerAlternateShapeType(type, HK_SHAPE_CONVEX);
    dispatcher->registerAlternateShapeType(HK_SHAPE_MOPP, HK_SHAPE_BV_TREE);
    hkBvTreeAgent3::registerAgent3(*dispatcher);
    hkpPredGskAgent3::registerAgent3(*dispatcher);

    hkpShape* shape = kind == SPHERE ? static_cast<hkpShape*>(new hkpSphereShape(0.5f))
                                     : new hkpBoxShape(hkVector4(0.5f, 0.5f, 0.5f), 0.0f);
    const float x0 = 50.3f, y0 = 60.6f, z = restHeight(kind);
    hkTransform pose = hkTransform::getIdentity();
    pose.getTranslation().set(x0, y0, z);
    hkpTestBody bodyA(shape, pose);
    hkpTestBody bodyB(terrain);
    CountingContactMgr mgr;
    hkpProcessCollisionInput input;
    input.m_dispatcher = dispatcher;
    input.m_tolerance = 0.1f;
    input.m_stepInfo = hkpStepInfo(0.0f, 1.0f / 60.0f);
    input.m_collisionQualityInfo = dispatcher->getCollisionQualityInfo(1);
    hkpProcessCollisionOutput* output = new hkpProcessCollisionOutput(&hkpTestConstraintOwner());

    // Header and agent data share one zeroed, 16-byte aligned entry, with the data placed behind
    // the larger header form that has room for a plane. The entry has to outlive the loop, since
    // the agent keeps its state there between steps.
    alignas(16) hkUint8 entry[hkpAgentEntry::ENTRY_SIZE] = {};
    hkpAgent3Header* header = reinterpret_cast<hkpAgent3Header*>(entry);
    void* data = entry + hkpAgentEntry::HEADER_SIZE_WITH_PLANE;
    // Looked up from the types of the actual shapes, so the compiled terrain gets its agent
    // through the alias registered above.
    const int agentType = dispatcher->getAgent3Type(shape->getType(), terrain->getType(), true);
    const hkpAgent3Funcs& funcs = dispatcher->getAgent3Funcs(agentType);
    hkpAgent3Input in;
    hkpAgent3Util::initInput(in, bodyA.m_collidable, bodyB.m_collidable, input, &mgr);
    in.m_motionBound.setZero4();
    funcs.m_createFunc(in, header, data);

    int step = 0;
    long points = 0;
    for (auto _ : state)
    {
        if (sliding)
        {
            // The shape moves along x from 50.3 to 50.3 + 0.05 * 1999 = 150.25, then jumps back to
            // the start. One iteration in 2000 thus has no useful history from the step before.
            pose.getTranslation()(0) = x0 + kSlideStep * float(step % 2000);
            bodyA.setPose(pose);
            ++step;
        }
        // Refreshed each iteration because the pose may have changed. It is done at rest as well,
        // so both cases carry the same set-up cost.
        hkpAgent3Util::initInput(in, bodyA.m_collidable, bodyB.m_collidable, input, &mgr);
        // Without the reset, the points of earlier steps would be counted again below.
        output->reset();
        funcs.m_processFunc(in, header, data, nullptr, *output);
        points += output->getNumContactPoints();
    }
    state.SetItemsProcessed(state.iterations());
    // Average number of points per step. Compare it with the Bullet run's figure before trusting a
    // time ratio: a large difference means the two did different work.
    state.counters["points/step"] = double(points) / double(state.iterations());
    // The agent is destroyed while the dispatcher it is handed still has its reference; the
    // release follows below.
    funcs.m_destroyFunc(header, data, &mgr, hkpTestConstraintOwner(), dispatcher);
    delete output;
    shape->removeReference();
    dispatcher->removeReference();
}
// Eight runs, with names such as BM_Ours/box:0/sliding:1/mopp:0. printRatios puts these names
// together from text, so argument names and their order must change in both places.
BENCHMARK(BM_Ours)->ArgsProduct({{SPHERE, BOX}, {0, 1}, {0, 1}})->ArgNames({"box", "sliding", "mopp"});

// A sphere cast from above the terrain: straight down 2 m, or 20 m across while coming down.
enum CastPath
{
    CAST_DOWN = 0,
    CAST_ACROSS = 1
};
const float kCastStart[3] = {50.3f, 60.6f, 1.5f};
// Writes the displacement, not the end point. From a start height of 1.5 both paths bring the
// sphere's centre down to -0.5; the slanted one covers sqrt(14 * 14 + 14 * 14) = 19.8 m across on
// the way.
void castPath(int which, float* path)
{
    path[0] = which == CAST_ACROSS ? 14.0f : 0.0f;
    path[1] = which == CAST_ACROSS ? 14.0f : 0.0f;
    path[2] = -2.0f;
}

enum CastWay
{
    CAST_THROUGH_CODE = 0, // the MOPP agent's static cast
    CAST_SWEPT_BOX = 1     // the tree agent's static cast: one query of the swept box
};

// Times one static cast per iteration, without an agent being created. Both ways run on the same
// compiled terrain with the same input, so the difference between them is how the triangles along
// the path are found.
void BM_OursCast(benchmark::State& state)
{
    World& world = World::get();
    const hkpMoppBvTreeShape* mopp = moppTerrain();
    const int way = int(state.range(0));
    float p[3];
    castPath(int(state.range(1)), p);

    hkpCollisionDispatcher* dispatcher = new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, nullptr);
    hkpAgentRegistration::registerAllAgents(dispatcher);
    hkpSphereShape* sphere = new hkpSphereShape(0.5f);
    hkTransform pose = hkTransform::getIdentity();
    pose.getTranslation().set(kCastStart[0], kCastStart[1], kCastStart[2]);
    hkpTestBody bodyA(sphere, pose);
    hkpTestBody bodyB(mopp);
    hkpLinearCastCollisionInput input;
    input.m_dispatcher = dispatcher;
    input.setPathAndTolerance(hkVector4(p[0], p[1], p[2]), 0.01f);
    const hkpLinearCastFunc cast =
        way == CAST_THROUGH_CODE ? &hkpMoppAgent::staticLinearCast : &hkpBvTreeAgent::staticLinearCast;
    long hits = 0;
    for (auto _ : state)
    {
        // A fresh collector for each cast: it keeps the closest hit, and one left from the
        // previous cast would influence the next.
        hkpSimpleClosestContactCollector collector;
        cast(bodyA.m_collidable, bodyB.m_collidable, input, collector, nullptr);
        hits += collector.hasHit() ? 1 : 0;
        // Makes the hit count as used, so the compiler cannot drop the work behind it.
        benchmark::DoNotOptimize(collector.m_hitPoint);
    }
    state.SetItemsProcessed(state.iterations());
    // Share of casts that hit, between 0 and 1. Every iteration repeats the same cast, and the
    // ways being compared should agree on it.
    state.counters["hits/cast"] = double(hits) / double(state.iterations());
    (void)world;
    sphere->removeReference();
    dispatcher->removeReference();
}
BENCHMARK(BM_OursCast)
    ->ArgsProduct({{CAST_THROUGH_CODE, CAST_SWEPT_BOX}, {CAST_DOWN, CAST_ACROSS}})
    ->ArgNames({"way", "path"});

#ifdef NE_BENCH_WITH_BULLET
class CountingResult : public btCollisionWorld::ContactResultCallback
{
public:
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        ++m_points;
        return 0;
    }
    long m_points = 0;
};

// Bullet's side of BM_Ours: same mesh data, start pose, slide and distance threshold. The pair
// test takes the two objects directly, so moving the body needs just a new transform and no update
// of the broadphase.
void BM_Bullet(benchmark::State& state)
{
    World& world = World::get();
    const int kind = int(state.range(0));
    const bool sliding = state.range(1) != 0;
    const hkTestGridMesh& grid = *world.m_terrain.m_grid;

    // The same vertex and index arrays; the triangle radius becomes the mesh's margin.
    btTriangleIndexVertexArray arrays(
        grid.m_numTriangles, reinterpret_cast<int*>(const_cast<hkUint32*>(grid.m_indices32.data())),
        3 * int(sizeof(hkUint32)), grid.m_numVertices, const_cast<float*>(grid.m_vertices.data()),
        grid.m_vertexStrideFloats * int(sizeof(float)));
    // The constructor also builds Bullet's own tree over the triangles, here outside the timed
    // loop. The vertex and index arrays are borrowed, not copied, and stay valid because World
    // owns the grid.
    btBvhTriangleMeshShape meshShape(&arrays, true);
    meshShape.setMargin(kTriangleRadius);
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld collisionWorld(&dispatcher, &broadphase, &configuration);
    collisionWorld.getDispatchInfo().m_allowedCcdPenetration = 0.0f;
    btCollisionObject meshObject;
    meshObject.setCollisionShape(&meshShape);
    std::unique_ptr<btCollisionShape> shape;
    if (kind == SPHERE)
        shape = std::make_unique<btSphereShape>(0.5f);
    else
        shape = std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
    btCollisionObject body;
    body.setCollisionShape(shape.get());
    body.setContactProcessingThreshold(0.1f);
    meshObject.setContactProcessingThreshold(0.1f);
    const float x0 = 50.3f, y0 = 60.6f, z = restHeight(kind);
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(btVector3(x0, y0, z));
    body.setWorldTransform(pose);
    collisionWorld.addCollisionObject(&meshObject);
    collisionWorld.addCollisionObject(&body);

    int step = 0;
    // One result object for the whole run, so its count adds up over all iterations and is divided
    // by them at the end.
    CountingResult result;
    result.m_closestDistanceThreshold = 0.1f; // our tolerance
    for (auto _ : state)
    {
        if (sliding)
        {
            pose.setOrigin(btVector3(x0 + kSlideStep * float(step % 2000), y0, z));
            body.setWorldTransform(pose);
            ++step;
        }
        // Bullet makes a collision algorithm for this call and frees it afterwards, so nothing
        // carries over between iterations. The agent in BM_Ours does keep its data, which matters
        // when reading the ratio, above all at rest.
        collisionWorld.contactPairTest(&body, &meshObject, result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["points/step"] = double(result.m_points) / double(state.iterations());
    // Both objects are declared after the world and so are destroyed before it. The world's
    // destructor goes through the objects it still lists, so they have to be taken out first.
    collisionWorld.removeCollisionObject(&body);
    collisionWorld.removeCollisionObject(&meshObject);
}
BENCHMARK(BM_Bullet)->ArgsProduct({{SPHERE, BOX}, {0, 1}})->ArgNames({"box", "sliding"});

void BM_BulletCast(benchmark::State& state)
{
    World& world = World::get();
    const hkTestGridMesh& grid = *world.m_terrain.m_grid;
    float p[3];
    castPath(int(state.range(0)), p);

    btTriangleIndexVertexArray arrays(
        grid.m_numTriangles, reinterpret_cast<int*>(const_cast<hkUint32*>(grid.m_indices32.data())),
        3 * int(sizeof(hkUint32)), grid.m_numVertices, const_cast<float*>(grid.m_vertices.data()),
        grid.m_vertexStrideFloats * int(sizeof(float)));
    btBvhTriangleMeshShape meshShape(&arrays, true);
    meshShape.setMargin(kTriangleRadius);
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld collisionWorld(&dispatcher, &broadphase, &configuration);
    btCollisionObject meshObject;
    meshObject.setCollisionShape(&meshShape);
    // Unlike the pair test, the sweep finds its candidates through the world's broadphase, so the
    // mesh has to be added and its box be current.
    collisionWorld.addCollisionObject(&meshObject);
    collisionWorld.updateAabbs();
    btSphereShape sphere(0.5f);
    btTransform from, to;
    from.setIdentity();
    to.setIdentity();
    from.setOrigin(btVector3(kCastStart[0], kCastStart[1], kCastStart[2]));
    // Bullet takes two end poses instead of a displacement: the downward path ends at (50.3, 60.6,
    // -0.5), the slanted one at (64.3, 74.6, -0.5).
    to.setOrigin(btVector3(kCastStart[0] + p[0], kCastStart[1] + p[1], kCastStart[2] + p[2]));
    long hits = 0;
    for (auto _ : state)
    {
        // The callback's closest fraction starts at 1 and shrinks with each nearer hit. Reused, it
        // would make the next sweep ignore hits at the same or a greater distance.
        btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
        collisionWorld.convexSweepTest(&sphere, from, to, result);
        hits += result.hasHit() ? 1 : 0;
        benchmark::DoNotOptimize(result.m_closestHitFraction);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hits/cast"] = double(hits) / double(state.iterations());
    collisionWorld.removeCollisionObject(&meshObject);
}
BENCHMARK(BM_BulletCast)->Arg(CAST_DOWN)->Arg(CAST_ACROSS)->ArgNames({"path"});
#endif

void printRatios(const hkBenchRatioReporter& reporter)
{
    // Time ratios: Bullet's rate over ours is our time over Bullet's.
    const char* labels[] = {"sphere at rest", "sphere sliding", "box at rest", "box sliding"};
    // These must match the generated run names letter for letter, and stand in the same order as
    // the labels.
    const char* args[] = {"box:0/sliding:0", "box:0/sliding:1", "box:1/sliding:0", "box:1/sliding:1"};
    const char* trees[] = {"box-tree", "MOPP"};
    for (int tree = 0; tree < 2; ++tree)
        for (int i = 0; i < 4; ++i)
        {
            char label[128];
            std::snprintf(label, sizeof(label), "time ours/Bullet, %s on 100k-triangle %s terrain", labels[i],
                          trees[tree]);
            // Bullet's rate goes first: at 200 steps per second against our 100 the ratio is 2,
            // meaning we take twice the time. The tree index doubles as the mopp argument, and
            // both trees are held against the same Bullet run.
            reporter.printRatio(label, std::string("BM_Bullet/") + args[i],
                                std::string("BM_Ours/") + args[i] + "/mopp:" + std::to_string(tree));
        }
    const char* paths[] = {"down", "across"};
    for (int path = 0; path < 2; ++path)
    {
        char label[128];
        const std::string code = "BM_OursCast/way:0/path:" + std::to_string(path);
        const std::string box = "BM_OursCast/way:1/path:" + std::to_string(path);
        std::snprintf(label, sizeof(label), "time MOPP cast/swept-box cast, sphere %s", paths[path]);
        // The swept-box run goes first for the same reason, so a value below 1 means the walk
        // through the code, way:0, is the faster one.
        reporter.printRatio(label, box, code);
        std::snprintf(label, sizeof(label), "time MOPP cast/Bullet sweep, sphere %s", paths[path]);
        reporter.printRatio(label, "BM_BulletCast/path:" + std::to_string(path), code);
    }
}
} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)

/*
 * Tests how scene nodes are linked, updated and frozen, and how the world manager sets up its
 * tables. Bare nodes are hung under the active and frozen roots to check ownership, child order
 * and refused moves. Probe objects then record which thread updated them and how often, while a
 * driven clock decides when they fall asleep and wait in the active root's pending list to be
 * moved to the frozen root. The roots belong to ObjectUpdateList and are shared through it, so
 * each scene fixture has to create them before a test reads them. The world manager tests run
 * inside a temporary folder, because the debug log they read back is written to the working
 * directory.
 */
#include "engine/NEDebugOutput.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NELight.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NEWorldManager.h"
#include "tests/support/NESceneFixture.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{

// Copies the child pointers in list order, so comparing the result checks the order of the
// children as well as which ones are there.
std::vector<NESceneNode*> Children(const NESceneNode* node)
{
    return std::vector<NESceneNode*>(node->children.begin(), node->children.end());
}

class SceneGraphTest : public ::testing::Test
{
protected:
    void SetUp() override { ObjectUpdateList::CreateLists(); }
    void TearDown() override
    {
        nodes.clear(); // nodes go before the roots they hang under
        // Must tolerate lists that are already gone: the test that destroys the roots itself still
        // ends up here.
        ObjectUpdateList::DestroyLists();
    }

    // The fixture owns the node and the tree holds a plain pointer to it. Growing the vector moves
    // the unique_ptrs but not the nodes, so pointers returned earlier stay valid.
    NESceneNode* NewNode(NESceneNode* under)
    {
        nodes.push_back(std::make_unique<NESceneNode>());
        under->AddChild(nodes.back().get());
        return nodes.back().get();
    }

    std::vector<std::unique_ptr<NESceneNode>> nodes;
};

TEST_F(SceneGraphTest, TheActiveRootMovesItsPendingNodesToTheFrozenRoot)
{
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* frozen = ObjectUpdateList::FrozenRoot();
    ASSERT_NE(active, nullptr);
    // The link goes one way: the active root points to the frozen one, whose own link is null.
    EXPECT_EQ(active->otherRoot, frozen);
    EXPECT_EQ(frozen->otherRoot, nullptr);
    EXPECT_EQ(active->children.growthStep, NESceneNode::kRootChildrenStep);
    EXPECT_EQ(active->pending.growthStep, NESceneNode::kRootPendingStep);

    NESceneNode* a = NewNode(active);
    NESceneNode* b = NewNode(active);
    NESceneNode* c = NewNode(active);
    // Queued in the opposite order to their place among the children, so the frozen list {c, a}
    // shows that nodes move in pending order.
    active->pending.Append(c);
    active->pending.Append(a);
    ObjectUpdateList::Run(active);
    EXPECT_EQ(Children(active), std::vector<NESceneNode*>{b});
    EXPECT_EQ(Children(frozen), (std::vector<NESceneNode*>{c, a}));
    EXPECT_EQ(a->owner, frozen);
    EXPECT_EQ(active->pending.Count(), 0);

    // Nothing pending: nothing moves.
    ObjectUpdateList::Run(active);
    EXPECT_EQ(Children(active), std::vector<NESceneNode*>{b});
}

TEST_F(SceneGraphTest, UnlinkingANodeHandsItsChildrenToItsOwner)
{
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* parent = NewNode(active);
    NESceneNode* other = NewNode(active);
    NESceneNode* first = NewNode(parent);
    NESceneNode* second = NewNode(parent);
    // Queued first so that Unlink also has to drop the node from the pending list. A leftover
    // entry would let the next Run hang the unlinked node under the frozen root.
    active->pending.Append(parent);
    parent->Unlink();
    // The orphans are appended behind the existing children in their old order; they do not take
    // over their parent's place in front of other.
    EXPECT_EQ(Children(active), (std::vector<NESceneNode*>{other, first, second}));
    EXPECT_EQ(first->owner, active);
    EXPECT_EQ(parent->owner, nullptr);
    EXPECT_EQ(parent->children.Count(), 0);
    EXPECT_EQ(active->pending.Count(), 0); // nor is it moved later
}

TEST_F(SceneGraphTest, ANodeCannotBeHungUnderItselfOrItsOwnBranch)
{
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* top = NewNode(active);
    NESceneNode* middle = NewNode(top);
    NESceneNode* bottom = NewNode(middle);
    NESceneNode* other = NewNode(active);
    // Each of these moves would close a loop or leave the node without an owner. The checks after
    // them make sure a refused move changes neither owner nor child order.
    EXPECT_FALSE(top->MoveUnder(top));
    EXPECT_FALSE(top->MoveUnder(bottom));
    EXPECT_FALSE(middle->MoveUnder(bottom));
    EXPECT_FALSE(middle->MoveUnder(nullptr));
    EXPECT_EQ(top->owner, active);
    EXPECT_EQ(middle->owner, top);
    EXPECT_EQ(Children(active), (std::vector<NESceneNode*>{top, other}));

    // Across branches, and up the own branch, moves are fine.
    EXPECT_TRUE(middle->MoveUnder(other));
    EXPECT_EQ(Children(top), std::vector<NESceneNode*>{});
    EXPECT_EQ(bottom->owner, middle);
    EXPECT_TRUE(bottom->MoveUnder(active));
    // The same move was refused above. It works now because bottom has left top's branch and hangs
    // directly under the active root.
    EXPECT_TRUE(top->MoveUnder(bottom));
    EXPECT_EQ(Children(active), (std::vector<NESceneNode*>{other, bottom}));
}

TEST_F(SceneGraphTest, DestroyingANodeUnlinksItAndDestroyingTheRootsLetsGoOfTheirChildren)
{
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* kept = NewNode(active);
    NewNode(active);
    nodes.pop_back(); // its destructor unlinks it
    EXPECT_EQ(Children(active), std::vector<NESceneNode*>{kept});
    ObjectUpdateList::DestroyLists();
    EXPECT_EQ(ObjectUpdateList::ActiveRoot(), nullptr);
    // The node outlives the root, since the fixture owns it. Its owner must be cleared, or its
    // destructor would later unlink it from a root that no longer exists.
    EXPECT_EQ(kept->owner, nullptr);
    ObjectUpdateList::DestroyLists(); // a second destroy finds nothing
}

// Records how often, and on which thread, it was updated.
class ProbeObject : public NEObject
{
public:
    int GetType() const override { return kTypeDummy; }
    void Update() override
    {
        // The base update has to run, as nothing in this class puts an object to sleep and the
        // freezing test depends on that happening.
        NEObject::Update();
        ++updates;
        thread = std::this_thread::get_id();
    }

    // Written by whichever thread runs the update and read by the test without a lock, so the
    // tests rely on the worker having finished when Run returns.
    int updates = 0;
    std::thread::id thread;
};

class SceneUpdateTest : public ::testing::Test
{
protected:
    // Probes become children in the order they are added, so probes[i] is also child i until
    // something is moved.
    std::vector<ProbeObject*> AddProbes(int count)
    {
        std::vector<ProbeObject*> probes;
        for (int i = 0; i < count; ++i) probes.push_back(scene.Add<ProbeObject>());
        return probes;
    }

    NEDrivenEngineClock clock;
    NESceneGraphScope scene;
    // Members are initialised in declaration order, so both roots must stay below scene, which has
    // to set up the graph before they are read.
    NESceneNode* active = ObjectUpdateList::ActiveRoot();
    NESceneNode* frozen = ObjectUpdateList::FrozenRoot();
};

TEST_F(SceneUpdateTest, TheWorkerTakesTheFirstHalfAndTheMainThreadTheRestOnEveryFrame)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    struct Case
    {
        int objects;
        int onWorker; // children 0 .. onWorker - 1
    };
    // The worker's share is half the count, rounded down: of 5 objects it gets children 0 and 1
    // and the main thread 2 to 4, while a single object leaves it nothing.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{5, 2}, Case{9, 4}})
    {
        NESceneGraphScope frame; // fresh roots for each count
        std::vector<ProbeObject*> probes;
        for (int i = 0; i < c.objects; ++i) probes.push_back(frame.Add<ProbeObject>());
        std::thread::id worker;
        for (int f = 1; f <= 3; ++f)
        {
            // Asks for the root again, because the fixture's active was read before this round's
            // scope made fresh roots.
            ObjectUpdateList::Run(ObjectUpdateList::ActiveRoot());
            for (int i = 0; i < c.objects; ++i)
            {
                EXPECT_EQ(probes[i]->updates, f) << c.objects << " objects, child " << i;
                if (i < c.onWorker)
                {
                    EXPECT_NE(probes[i]->thread, mainThread) << c.objects << " objects, child " << i;
                    // A default-constructed id stands for no thread, so the first child seen on
                    // the worker sets the id that the later children and frames are compared with.
                    if (worker == std::thread::id()) worker = probes[i]->thread;
                    EXPECT_EQ(probes[i]->thread, worker); // one worker, the same every frame
                }
                else
                    EXPECT_EQ(probes[i]->thread, mainThread) << c.objects << " objects, child " << i;
            }
        }
    }
}

TEST_F(SceneUpdateTest, AnInactiveObjectStaysInTheListAndIsPassedOver)
{
    std::vector<ProbeObject*> probes = AddProbes(4);
    // With four children the halves are 0 to 1 and 2 to 3, so each thread meets one inactive
    // object.
    probes[1]->active = 0;
    probes[2]->active = 0;
    ObjectUpdateList::Run(active);
    ObjectUpdateList::Run(active);
    EXPECT_EQ(probes[0]->updates, 2);
    EXPECT_EQ(probes[1]->updates, 0);
    EXPECT_EQ(probes[2]->updates, 0);
    EXPECT_EQ(probes[3]->updates, 2);
    EXPECT_EQ(active->children.Count(), 4);
}

TEST_F(SceneUpdateTest, ObjectsOfBothHalvesThatFallAsleepAreAllFrozenAfterTheFrame)
{
    std::vector<ProbeObject*> probes = AddProbes(300);
    probes[7]->active = 0; // not updated, so it never asks to be frozen
    ObjectUpdateList::Run(active);
    EXPECT_EQ(frozen->children.Count(), 0);

    clock.Advance(10.5);
    probes[150]->SetPosition(D3DXVECTOR3(1, 0, 0)); // woken at 10.5: awake until 20.5
    ObjectUpdateList::Run(active);
    // Requests made by both halves are carried out within the same Run, not left for the next
    // frame.
    EXPECT_EQ(active->pending.Count(), 0);
    EXPECT_EQ((std::vector<NESceneNode*>(active->children.begin(), active->children.end())),
              (std::vector<NESceneNode*>{probes[7]->sceneNode, probes[150]->sceneNode}));
    EXPECT_EQ(frozen->children.Count(), 298);
    // Children 0 to 149 belong to the worker and 150 to 299 to the main thread. These four are the
    // outer ends of both halves and the sleepers on either side of the awake 150.
    for (int i : {0, 149, 151, 299}) EXPECT_EQ(probes[i]->sceneNode->owner, frozen) << i;

    // Frozen objects are no longer updated.
    const int before = probes[0]->updates;
    ObjectUpdateList::Run(active);
    EXPECT_EQ(probes[0]->updates, before);
    EXPECT_EQ(probes[150]->updates, before + 1);
}

TEST_F(SceneUpdateTest, TheDumpsListCamerasAndLightsByTheirIds)
{
    NESceneLog log;
    NECamera* camera = scene.Add<NECamera>();
    camera->id = 4;
    // Counted among the two active nodes but given no line of its own, being neither camera nor
    // light.
    scene.Add<ProbeObject>();
    NELight* light = scene.Add<NELight>();
    light->id = 9;
    light->sceneNode->MoveUnder(frozen);
    ObjectUpdateList::DumpActiveNodes();
    ObjectUpdateList::DumpFrozenNodes();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[SceneGraph] Active Nodes 2 :", "[x] Camera ID : 4",
                                                     "[SceneGraph] Freezed Nodes 1 :", "[x] Light ID : 9"}));
}

class WorldManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working directory changes before the debug output is created, so that
        // DebugOutput.txt ends up in the temporary folder.
        inFolder = std::make_unique<NEScopedChdir>(folder.Path());
        NEDebugOutput::GetInstance();
    }
    void TearDown() override
    {
        NEWorldManager::DestroyInstance();
        NEDebugOutput::DestroyInstance();
        inFolder.reset();
    }

    // Declared before inFolder so that it is destroyed after it, and the directory is left before
    // its folder object goes.
    NETempDir folder;
    std::unique_ptr<NEScopedChdir> inFolder;
};

TEST_F(WorldManagerTest, StartSizesTheTablesAndNotesTheDeferredRenderer)
{
    // The renderer name is compared with case: "Deferred" does not count as deferred.
    for (const char* renderer : {"low", "deferred", "Deferred"})
    {
        NEWorldManager* world = NEWorldManager::GetInstance();
        world->Start(renderer);
        EXPECT_EQ(world->Deferred(), std::string(renderer) == "deferred") << renderer;
        // Every pool: its count, capacity and growth step.
        const std::vector<std::vector<int>> sizes = {
            {world->IdTable().Count(), world->IdTable().capacity, world->IdTable().growthStep},
            {world->Models().Count(), world->Models().capacity, world->Models().growthStep},
            {world->Cameras().Count(), world->Cameras().capacity, world->Cameras().growthStep},
            {world->Lights().Count(), world->Lights().capacity, world->Lights().growthStep},
            {world->Decals().Count(), world->Decals().capacity, world->Decals().growthStep},
            {world->SubModels().Count(), world->SubModels().capacity, world->SubModels().growthStep},
            {world->ObjectTable().Count(), world->ObjectTable().capacity, world->ObjectTable().growthStep},
            {world->PointLights().Count(), world->PointLights().capacity, world->PointLights().growthStep},
            {world->SpotLights().Count(), world->SpotLights().capacity, world->SpotLights().growthStep}};
        // The first seven tables start full, with as many records as their capacity, and are
        // handed out by marking records used. The two light lists start empty with room for 10.
        const std::vector<std::vector<int>> expected = {{500, 500, 500}, {150, 150, 150}, {2, 2, 2},
                                                        {20, 20, 20},    {200, 200, 200}, {300, 300, 300},
                                                        {100, 100, 100}, {0, 10, 10},     {0, 10, 10}};
        EXPECT_EQ(sizes, expected);
        for (const NEWorldManager::IdEntry& entry : world->IdTable()) EXPECT_EQ(entry.inUse, 0);
        world->Stop();
        NEWorldManager::DestroyInstance();
    }
    // Read while the debug output is still alive, so its lines must already have reached the file.
    EXPECT_EQ(NESplitLines(folder.Read("DebugOutput.txt")),
              (std::vector<std::string>{"NEWorldManager::Start()", "NEWorldManager::Stop()",
                                        "NEWorldManager::Start()", "NEWorldManager::Stop()",
                                        "NEWorldManager::Start()", "NEWorldManager::Stop()"}));
}

} // namespace

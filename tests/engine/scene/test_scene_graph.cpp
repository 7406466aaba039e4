#include "engine/NEDebugOutput.h"
#include "engine/scene/NESceneNode.h"
#include "engine/scene/NEWorldManager.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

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
        ObjectUpdateList::DestroyLists();
    }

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
    EXPECT_EQ(active->otherRoot, frozen);
    EXPECT_EQ(frozen->otherRoot, nullptr);
    EXPECT_EQ(active->children.growthStep, NESceneNode::kRootChildrenStep);
    EXPECT_EQ(active->pending.growthStep, NESceneNode::kRootPendingStep);

    NESceneNode* a = NewNode(active);
    NESceneNode* b = NewNode(active);
    NESceneNode* c = NewNode(active);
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
    active->pending.Append(parent);
    parent->Unlink();
    EXPECT_EQ(Children(active), (std::vector<NESceneNode*>{other, first, second}));
    EXPECT_EQ(first->owner, active);
    EXPECT_EQ(parent->owner, nullptr);
    EXPECT_EQ(parent->children.Count(), 0);
    EXPECT_EQ(active->pending.Count(), 0); // nor is it moved later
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
    EXPECT_EQ(kept->owner, nullptr);
    ObjectUpdateList::DestroyLists(); // a second destroy finds nothing
}

class WorldManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inFolder = std::make_unique<NEScopedChdir>(folder.Path());
        NEDebugOutput::GetInstance();
    }
    void TearDown() override
    {
        NEWorldManager::DestroyInstance();
        NEDebugOutput::DestroyInstance();
        inFolder.reset();
    }

    NETempDir folder;
    std::unique_ptr<NEScopedChdir> inFolder;
};

TEST_F(WorldManagerTest, StartSizesTheTablesAndNotesTheDeferredRenderer)
{
    for (const char* renderer : {"low", "deferred", "Deferred"})
    {
        NEWorldManager* world = NEWorldManager::GetInstance();
        world->Start(renderer);
        EXPECT_EQ(world->Deferred(), std::string(renderer) == "deferred") << renderer;
        EXPECT_EQ(world->IdTable().Count(), NEWorldManager::kIdTableStep);
        EXPECT_EQ(world->ObjectTable().Count(), NEWorldManager::kObjectTableStep);
        for (const NEWorldManager::IdEntry& entry : world->IdTable()) EXPECT_EQ(entry.inUse, 0);
        EXPECT_EQ(world->PointLights().Count(), 0);
        EXPECT_EQ(world->PointLights().capacity, NEWorldManager::kListStep);
        world->Stop();
        NEWorldManager::DestroyInstance();
    }
    EXPECT_EQ(NESplitLines(folder.Read("DebugOutput.txt")),
              (std::vector<std::string>{"NEWorldManager::Start()", "NEWorldManager::Stop()",
                                        "NEWorldManager::Start()", "NEWorldManager::Stop()",
                                        "NEWorldManager::Start()", "NEWorldManager::Stop()"}));
}

} // namespace

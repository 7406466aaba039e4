// Random adds, removes, contacts made and broken and actions added and removed: after each maintenance the
// islands are exactly the components of a plain union-find over the same edges.
#include "hkpIslandTestUtil.h"

#include <map>
#include <random>

namespace
{
struct PlainUnionFind
{
    std::map<const void*, const void*> parent;
    const void* find(const void* x)
    {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void unite(const void* a, const void* b) { parent[find(a)] = find(b); }
};
} // namespace

TEST_F(hkpIslandTest, IslandsMatchAPlainUnionFindAfterEveryMaintenance)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    std::mt19937 random(20261212u);
    const int numSlots = 40;
    // Bodies sit far apart: the broad phase adds nothing; contacts are made directly as agents.
    std::vector<hkpRigidBody*> slots(numSlots, nullptr);
    struct Edge
    {
        int a, b;
        bool isAction;
        hkpTestPairAction* action;
    };
    std::vector<Edge> edges;
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto removeEdge = [&](size_t index)
    {
        Edge e = edges[index];
        if (e.isAction)
        {
            world->removeAction(e.action);
            e.action->removeReference();
        }
        else
        {
            hkpAgentEntry* entry =
                hkpAgentTrack::findAgent(*slots[e.a]->getCollidable(), *slots[e.b]->getCollidable());
            ASSERT_NE(entry, nullptr);
            hkpWorldOperationUtil::removeAgent(world, entry);
        }
        edges.erase(edges.begin() + long(index));
    };
    for (int step = 0; step < 600; ++step)
    {
        const int choice = pick(10);
        const int i = pick(numSlots);
        const int j = pick(numSlots);
        if (choice < 3)
        {
            if (!slots[i])
            {
                slots[i] = makeBodyAt(30.0f * (i % 8), 30.0f * (i / 8), 0);
                world->addEntity(slots[i]);
            }
        }
        else if (choice < 4)
        {
            if (slots[i])
            {
                for (size_t k = edges.size(); k-- > 0;)
                    if (edges[k].a == i || edges[k].b == i) removeEdge(k);
                world->removeEntity(slots[i]);
                slots[i]->removeReference();
                slots[i] = nullptr;
            }
        }
        else if (choice < 8)
        {
            if (slots[i] && slots[j] && i != j)
            {
                const bool isAction = choice == 7;
                bool exists = false;
                for (const Edge& e : edges)
                    if (!e.isAction && !isAction && ((e.a == i && e.b == j) || (e.a == j && e.b == i)))
                        exists = true;
                if (exists) continue;
                Edge e{i, j, isAction, nullptr};
                if (isAction)
                {
                    e.action = new hkpTestPairAction(slots[i], slots[j]);
                    world->addAction(e.action);
                }
                else
                {
                    hkpWorldOperationUtil::addAgent(world, slots[i]->getCollidable(),
                                                    slots[j]->getCollidable(), *world->m_collisionInput);
                }
                edges.push_back(e);
            }
        }
        else if (!edges.empty())
        {
            removeEdge(size_t(pick(int(edges.size()))));
        }
        if (step % 5 != 4) continue;

        world->splitRequestedIslands();
        expectConsistent(world);
        PlainUnionFind oracle;
        for (hkpRigidBody* body : slots)
            if (body) oracle.parent[body] = body;
        for (const Edge& e : edges) oracle.unite(slots[e.a], slots[e.b]);
        for (int a = 0; a < numSlots; ++a)
            for (int b = a + 1; b < numSlots; ++b)
            {
                if (!slots[a] || !slots[b]) continue;
                const bool together = oracle.find(slots[a]) == oracle.find(slots[b]);
                ASSERT_EQ(together, slots[a]->getSimulationIsland() == slots[b]->getSimulationIsland())
                    << "step " << step << " bodies " << a << " " << b;
            }
        // Every agent sits in the island of its entities.
        for (const Edge& e : edges)
        {
            if (e.isAction)
            {
                ASSERT_EQ(e.action->m_island, slots[e.a]->getSimulationIsland());
                continue;
            }
            hkpAgentEntry* entry =
                hkpAgentTrack::findAgent(*slots[e.a]->getCollidable(), *slots[e.b]->getCollidable());
            hkpSimulationIsland* island = slots[e.a]->getSimulationIsland();
            ASSERT_EQ(hkpWorldOperationUtil::findIslandOfAgent(entry, island, world->m_fixedIsland), island);
        }
    }
    while (!edges.empty()) removeEdge(edges.size() - 1);
    world->removeReference();
    for (hkpRigidBody* body : slots)
        if (body)
        {
            EXPECT_EQ(body->getReferenceCount(), 1);
            body->removeReference();
        }
}

// Random adds, removes, contacts made and broken, constraints and actions added and removed, among moving
// and fixed bodies: after each maintenance the islands are exactly the components of a plain union-find
// over the same edges, where an edge to a fixed body joins nothing.
#include "hkpIslandTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"

#include <map>
#include <random>

namespace
{
// The keys are body addresses, and a body has to be entered as its own parent before find() sees
// it. A missing key would be inserted with a null parent, so two unregistered bodies would both
// end at the null root and look joined.
struct PlainUnionFind
{
    std::map<const void*, const void*> parent;
    // Each step points x at its grandparent and moves there, which shortens the path for later
    // calls. With the chain 1, 2, 3, 4 (root), a search from 1 sets the parent of 1 to 3, goes on
    // from 3 and ends at 4.
    const void* find(const void* x)
    {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    // Only roots are linked. If both are already in one component, the root is set to itself
    // again, so repeated edges do no harm.
    void unite(const void* a, const void* b) { parent[find(a)] = find(b); }
};
} // namespace

TEST_F(hkpIslandTest, IslandsMatchAPlainUnionFindAfterEveryMaintenance)
{
    hkpWorld* world = new hkpWorld(hkpTestEngineWorldCinfo());
    // The constant seed gives the same sequence on every run, so a step number in a failure
    // message can be reproduced.
    std::mt19937 random(20261212u);
    const int numSlots = 40;
    // Every fifth slot holds a fixed body.
    auto isFixedSlot = [](int slot) { return slot % 5 == 0; };
    hkpLimitedHingeConstraintData* hinge = new hkpLimitedHingeConstraintData();
    // Bodies sit far apart: the broad phase adds nothing; contacts are made directly as agents.
    std::vector<hkpRigidBody*> slots(numSlots, nullptr);
    enum EdgeKind
    {
        CONTACT,
        ACTION,
        CONSTRAINT
    };
    // The ends are slot numbers, not pointers. Only the pointer that belongs to the kind is set; a
    // contact has neither, and its agent is looked up from the two collidables.
    struct Edge
    {
        int a, b;
        EdgeKind kind;
        hkpTestPairAction* action;
        hkpConstraintInstance* constraint;
    };
    std::vector<Edge> edges;
    // Gives 0 to n - 1. n must be above zero, which is why the edge list is tested for being empty
    // before an edge is picked.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto removeEdge = [&](size_t index)
    {
        // A copy, because the entry is erased at the end while its pointers are used before that.
        Edge e = edges[index];
        if (e.kind == ACTION)
        {
            world->removeAction(e.action);
            // The test holds its own reference from creation, so the action outlives
            // removeAction() and is released here.
            e.action->removeReference();
        }
        else if (e.kind == CONSTRAINT)
        {
            world->removeConstraint(e.constraint);
            e.constraint->removeReference();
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
        // Out of 11 values, 0 to 2 add a body, 3 removes one, 4 to 6 make a contact, 7 an action,
        // 8 a constraint, and 9 and 10 remove an edge.
        const int choice = pick(11);
        const int i = pick(numSlots);
        const int j = pick(numSlots);
        if (choice < 3)
        {
            if (!slots[i])
            {
                // Eight slots to a row, 30 units apart: slot 19 lies at x = 90, y = 60.
                slots[i] = makeBodyAt(30.0f * (i % 8), 30.0f * (i / 8), 0,
                                      isFixedSlot(i) ? hkpMotion::MOTION_FIXED : hkpMotion::MOTION_DYNAMIC);
                world->addEntity(slots[i]);
            }
        }
        else if (choice < 4)
        {
            if (slots[i])
            {
                // The edges go before their body, since finding an agent needs both bodies.
                // Walking from the back keeps k right, because an erase only shifts entries that
                // were already looked at.
                for (size_t k = edges.size(); k-- > 0;)
                    if (edges[k].a == i || edges[k].b == i) removeEdge(k);
                world->removeEntity(slots[i]);
                slots[i]->removeReference();
                slots[i] = nullptr;
            }
        }
        else if (choice < 9)
        {
            // Two fixed bodies get no agent.
            if (slots[i] && slots[j] && i != j && !(isFixedSlot(i) && isFixedSlot(j)))
            {
                const EdgeKind kind = choice == 7 ? ACTION : choice == 8 ? CONSTRAINT : CONTACT;
                // Only contacts are unique for a pair, in either order. Several actions or
                // constraints may link the same two bodies, and then the bodies stay joined until
                // the last link is gone.
                bool exists = false;
                for (const Edge& e : edges)
                    if (e.kind == CONTACT && kind == CONTACT &&
                        ((e.a == i && e.b == j) || (e.a == j && e.b == i)))
                        exists = true;
                if (exists) continue;
                Edge e{i, j, kind, nullptr, nullptr};
                if (kind == ACTION)
                {
                    e.action = new hkpTestPairAction(slots[i], slots[j]);
                    world->addAction(e.action);
                }
                else if (kind == CONSTRAINT)
                {
                    e.constraint = new hkpConstraintInstance(slots[i], slots[j], hinge, 1);
                    ASSERT_EQ(world->addConstraint(e.constraint), e.constraint);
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
        // The edits of five steps pile up before a comparison, so one maintenance may have several
        // cuts and joins to settle.
        if (step % 5 != 4) continue;

        // Cutting a link does not separate an island by itself. Without this call, bodies that are
        // no longer connected could still share one.
        world->splitRequestedIslands();
        expectConsistent(world);
        PlainUnionFind oracle;
        for (hkpRigidBody* body : slots)
            if (body) oracle.parent[body] = body;
        for (const Edge& e : edges)
            if (!isFixedSlot(e.a) && !isFixedSlot(e.b)) oracle.unite(slots[e.a], slots[e.b]);
        for (int a = 0; a < numSlots; ++a)
        {
            if (!slots[a]) continue;
            if (isFixedSlot(a))
            {
                ASSERT_EQ(slots[a]->getSimulationIsland(), world->m_fixedIsland) << "step " << step;
                continue;
            }
            for (int b = a + 1; b < numSlots; ++b)
            {
                if (!slots[b] || isFixedSlot(b)) continue;
                // Compared in both directions: linked bodies must share an island, and unlinked
                // ones must not.
                const bool together = oracle.find(slots[a]) == oracle.find(slots[b]);
                ASSERT_EQ(together, slots[a]->getSimulationIsland() == slots[b]->getSimulationIsland())
                    << "step " << step << " bodies " << a << " " << b;
            }
        }
        // Every agent, action and constraint sits in the island of its moving entities.
        for (const Edge& e : edges)
        {
            // No edge has two fixed ends, so if a is fixed then b moves. If both move, they share
            // an island and either will do.
            const int moving = isFixedSlot(e.a) ? e.b : e.a;
            hkpSimulationIsland* island = slots[moving]->getSimulationIsland();
            if (e.kind == ACTION)
            {
                ASSERT_EQ(e.action->m_island, island);
                continue;
            }
            if (e.kind == CONSTRAINT)
            {
                ASSERT_EQ(e.constraint->getOwner(), static_cast<hkpConstraintOwner*>(island));
                continue;
            }
            hkpAgentEntry* entry =
                hkpAgentTrack::findAgent(*slots[e.a]->getCollidable(), *slots[e.b]->getCollidable());
            ASSERT_EQ(hkpWorldOperationUtil::findIslandOfAgent(entry, island, world->m_fixedIsland), island);
        }
    }
    while (!edges.empty()) removeEdge(edges.size() - 1);
    world->removeReference();
    hinge->removeReference();
    for (hkpRigidBody* body : slots)
        if (body)
        {
            // The world has given up its references, so only the one held by the test is left.
            EXPECT_EQ(body->getReferenceCount(), 1);
            body->removeReference();
        }
}

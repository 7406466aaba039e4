/*
 * Drives the union-find through its parent array, which the tests read directly. While edges are
 * added, a negative entry marks a root and holds minus its node count, and any other entry is the
 * index of a parent. assignGroups then overwrites the same array with group numbers and fills
 * sizes, so the edges must all be in by then. Moving, reindexing and sorting work on those numbers
 * and on the sizes array passed along. The last test checks the numbering against a graph search
 * on random edges.
 */
#include "physics/base/unionfind/hkUnionFind.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace
{

class hkUnionFindTest : public ::testing::Test
{
protected:
    std::vector<int> entries() const { return std::vector<int>(m_parents.begin(), m_parents.end()); }
    // Declared before m_parents, so it is constructed first and destroyed only after the array.
    hkScopedTestMemory m_memory;
    hkArray<int> m_parents;
};

TEST_F(hkUnionFindTest, TheSmallerIndexBecomesTheRoot)
{
    hkUnionFind uf(m_parents, 10);
    EXPECT_EQ(entries(), std::vector<int>(10, -1));
    uf.addEdge(5, 2);
    EXPECT_EQ(m_parents[2], -2);
    EXPECT_EQ(m_parents[5], 2);

    // Roots 7 (three nodes) and 3 (one node): 3 stays root whatever the sizes.
    uf.addEdge(7, 8);
    uf.addEdge(9, 8);
    ASSERT_EQ(m_parents[7], -3);
    // The roots found are 7 and 3, and their counts add up: -3 and -1 give -4.
    uf.addEdge(9, 3);
    EXPECT_EQ(m_parents[3], -4);
    EXPECT_EQ(m_parents[7], 3);

    // Finding a root compresses the path to it (before the roots are joined).
    ASSERT_EQ(m_parents[9], 7);
    // The search from 9 walks 9, 7, 3 and leaves 9 pointing at 3. Only then does 3 go under 0, so
    // entry 9 stays 3.
    uf.addEdge(0, 9);
    EXPECT_EQ(m_parents[0], -5);
    EXPECT_EQ(m_parents[3], 0);
    EXPECT_EQ(m_parents[9], 3);
    EXPECT_EQ(m_parents[7], 3);
}

TEST_F(hkUnionFindTest, GroupsAreNumberedInTheOrderOfTheirRoots)
{
    hkUnionFind uf(m_parents, 5);
    uf.addEdge(0, 1);
    uf.addEdge(3, 4);
    hkArray<int> sizes;
    uf.assignGroups(sizes);
    EXPECT_EQ(entries(), (std::vector<int>{0, 0, 1, 2, 2}));
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.end()), (std::vector<int>{2, 1, 2}));

    hkArray<int> order;
    uf.sortNodesByGroup(sizes, order);
    EXPECT_EQ(std::vector<int>(order.begin(), order.end()), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(hkUnionFindTest, TheFirstLargestGroupMovesToNumberZero)
{
    hkUnionFind uf(m_parents, 7);
    uf.addEdge(1, 2);
    uf.addEdge(2, 3);
    uf.addEdge(4, 5);
    uf.addEdge(5, 6);
    hkArray<int> sizes;
    uf.assignGroups(sizes);
    ASSERT_EQ(std::vector<int>(sizes.begin(), sizes.end()), (std::vector<int>{1, 3, 3}));
    const char* stackBefore = m_memory.threadMemory().getStackCurrent();

    // Returns the old number of the group moved: of the two groups of three, 1 comes first. It
    // swaps numbers with group 0, and group 2 keeps its own.
    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(sizes), 1);
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.end()), (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(entries(), (std::vector<int>{1, 0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(m_memory.threadMemory().getStackCurrent(), stackBefore); // scratch released

    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(sizes), 0); // already first
    hkArray<int> single;
    single.pushBack(7);
    EXPECT_EQ(uf.moveBiggestGroupToIndexZero(single), 0);

    hkArray<int> order;
    uf.sortNodesByGroup(sizes, order);
    EXPECT_EQ(std::vector<int>(order.begin(), order.end()), (std::vector<int>{1, 2, 3, 0, 4, 5, 6}));
}

TEST_F(hkUnionFindTest, ReindexingMergesGroupsAndSumsTheirSizes)
{
    hkUnionFind uf(m_parents, 6);
    uf.addEdge(0, 1);
    uf.addEdge(2, 3);
    hkArray<int> sizes;
    uf.assignGroups(sizes); // groups 0 0 1 1 2 3, sizes 2 2 1 1
    // Old groups 0 and 2 become 1, old groups 1 and 3 become 0, so both new sizes are 2 + 1 = 3.
    const int mapping[] = {1, 0, 1, 0};
    uf.reindexGroups(mapping, 2, sizes);
    EXPECT_EQ(entries(), (std::vector<int>{1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.end()), (std::vector<int>{3, 3}));
}

TEST_F(hkUnionFindTest, RandomGraphsMatchASearchForComponents)
{
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round)
    {
        const int n = 1 + int(random() % 200);
        std::vector<std::vector<int>> adjacency(static_cast<size_t>(n));
        hkUnionFind uf(m_parents, n);
        // Between 0 and n edges; a may equal b and an edge may repeat, and neither may change a
        // size.
        for (int e = int(random() % (n + 1)); e > 0; --e)
        {
            int a = int(random() % unsigned(n));
            int b = int(random() % unsigned(n));
            adjacency[size_t(a)].push_back(b);
            adjacency[size_t(b)].push_back(a);
            uf.addEdge(a, b);
        }
        // Reference labelling: components numbered by their smallest node.
        std::vector<int> label(size_t(n), -1);
        std::vector<int> expectedSizes;
        for (int start = 0; start < n; ++start)
        {
            if (label[size_t(start)] >= 0) continue;
            int group = int(expectedSizes.size());
            expectedSizes.push_back(0);
            std::vector<int> stack{start};
            label[size_t(start)] = group;
            while (!stack.empty())
            {
                int v = stack.back();
                stack.pop_back();
                ++expectedSizes.back();
                for (int w : adjacency[size_t(v)])
                    if (label[size_t(w)] < 0)
                    {
                        label[size_t(w)] = group;
                        stack.push_back(w);
                    }
            }
        }
        hkArray<int> sizes;
        uf.assignGroups(sizes);
        // The root is the smallest node of its component, so numbering by root and numbering by
        // first unvisited node agree.
        ASSERT_EQ(entries(), label);
        ASSERT_EQ(std::vector<int>(sizes.begin(), sizes.end()), expectedSizes);

        hkArray<int> order;
        uf.sortNodesByGroup(sizes, order);
        ASSERT_EQ(order.getSize(), n);
        for (int i = 1; i < n; ++i)
        {
            int g0 = label[size_t(order[i - 1])], g1 = label[size_t(order[i])];
            ASSERT_TRUE(g0 < g1 || (g0 == g1 && order[i - 1] < order[i]));
        }
    }
}

} // namespace

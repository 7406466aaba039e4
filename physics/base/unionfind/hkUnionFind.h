// Groups the nodes 0..n-1 of a graph into connected components, in place on the caller's array: a
// non-negative entry is the node's parent, a negative one marks a root and holds minus its group's size.
// A group's root is always its smallest node. After assignGroups each entry holds its node's group number.
#pragma once

#include "physics/base/container/hkArray.h"

class hkUnionFind
{
public:
    // Makes n singleton groups (the array is sized to n).
    hkUnionFind(hkArray<int>& parents, int numNodes);
    // Goes on with the groups the array already holds (left by an earlier union-find of its nodes).
    explicit hkUnionFind(hkArray<int>& parents);

    // Joins the groups of i and j; the smaller root stays root (no union by size).
    void addEdge(int i, int j);
    // Points every node directly at its root.
    void collapseTree();
    // Numbers the groups 0, 1, ... in the order of their roots and appends each group's size.
    void assignGroups(hkArray<int>& groupSizes);
    // Swaps the first largest group with group 0; returns its former number (0 when nothing moved).
    int moveBiggestGroupToIndexZero(hkArray<int>& groupSizes);
    // Every group g becomes mapping[g]; the sizes are recomputed for numNewGroups groups.
    void reindexGroups(const int* mapping, int numNewGroups, hkArray<int>& groupSizes);
    // The node indices grouped by group number, each group's nodes in increasing order.
    void sortNodesByGroup(const hkArray<int>& groupSizes, hkArray<int>& orderOut);

    int getNumNodes() const { return m_numNodes; }

private:
    int findRootAndCompress(int node);

    hkArray<int>* m_parents;
    int m_numNodes;
};

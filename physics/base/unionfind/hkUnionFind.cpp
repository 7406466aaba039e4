/*
 * Groups nodes joined by edges in one array: a negative entry marks a root and holds minus its
 * group's size, any other entry is a parent's index. addEdge keeps the lower root, which lets
 * assignGroups replace entries by group numbers in one ascending pass. From then on the array no
 * longer describes trees, so all edges must be added before; moving, reindexing and sorting work
 * on the group numbers.
 */
#include "physics/base/unionfind/hkUnionFind.h"

#include "physics/base/memory/hkThreadMemory.h"

#include <cstring>

namespace
{
// Scratch words from the calling thread's stack area, released in reverse order of taking.
class StackWords
{
public:
    explicit StackWords(int count)
        : m_memory(hkThreadMemory::getInstance()),
          m_words(static_cast<int*>(
              m_memory.allocateStack(hkThreadMemory::getStackReservation(count * int(sizeof(int))))))
    {
    }
    ~StackWords() { m_memory.deallocateStack(m_words); }
    StackWords(const StackWords&) = delete;
    StackWords& operator=(const StackWords&) = delete;

    int& operator[](int i) { return m_words[i]; }

private:
    hkThreadMemory& m_memory;
    int* m_words;
};
} // namespace

hkUnionFind::hkUnionFind(hkArray<int>& parents, int numNodes) : m_parents(&parents), m_numNodes(numNodes)
{
    parents.setSize(numNodes);
    for (int i = 0; i < numNodes; ++i) parents[i] = -1;
}

// Keeps the array's contents, so they must already be parent entries or group numbers.
hkUnionFind::hkUnionFind(hkArray<int>& parents) : m_parents(&parents), m_numNodes(parents.getSize()) {}

int hkUnionFind::findRootAndCompress(int node)
{
    hkArray<int>& p = *m_parents;
    int root = node;
    while (p[root] >= 0) root = p[root];
    // The second pass points each node on the path straight at the root, which shortens later
    // searches.
    while (p[node] >= 0)
    {
        int next = p[node];
        p[node] = root;
        node = next;
    }
    return root;
}

void hkUnionFind::addEdge(int i, int j)
{
    int a = i < j ? i : j;
    int b = i < j ? j : i;
    int rootA = findRootAndCompress(a);
    int rootB = findRootAndCompress(b);
    if (rootA == rootB) return;
    int root = rootA < rootB ? rootA : rootB;
    int other = rootA < rootB ? rootB : rootA;
    hkArray<int>& p = *m_parents;
    // Sizes add up as negatives: joining root 1 holding -2 with root 4 holding -3 leaves -5 in
    // entry 1 and 1 in entry 4.
    p[root] += p[other];
    p[other] = root;
}

void hkUnionFind::collapseTree()
{
    hkArray<int>& p = *m_parents;
    for (int i = 0; i < m_numNodes; ++i)
        while (p[i] >= 0 && p[p[i]] >= 0) p[i] = p[p[i]];
}

void hkUnionFind::assignGroups(hkArray<int>& groupSizes)
{
    collapseTree();
    hkArray<int>& p = *m_parents;
    int group = 0;
    for (int i = 0; i < m_numNodes; ++i)
    {
        if (p[i] < 0)
        {
            // Sizes are appended, so groupSizes must arrive empty for its indexes to match the
            // group numbers. Entries -2, 0, -1 become 0, 0, 1 with sizes 2, 1.
            groupSizes.pushBack(-p[i]);
            p[i] = group++;
        }
        else
        {
            // The root has a smaller index, so its entry already holds the group number.
            p[i] = p[p[i]];
        }
    }
}

// Returns the old index of the group swapped with group 0, or 0 when nothing moved. On a tie the
// lowest index wins.
int hkUnionFind::moveBiggestGroupToIndexZero(hkArray<int>& groupSizes)
{
    const int numGroups = groupSizes.getSize();
    if (numGroups < 2) return 0;
    int biggest = 0;
    for (int g = 1; g < numGroups; ++g)
        if (groupSizes[g] > groupSizes[biggest]) biggest = g;
    if (biggest == 0) return 0;

    StackWords mapping(numGroups);
    for (int g = 0; g < numGroups; ++g) mapping[g] = g;
    mapping[0] = biggest;
    mapping[biggest] = 0;
    int size = groupSizes[0];
    groupSizes[0] = groupSizes[biggest];
    groupSizes[biggest] = size;
    hkArray<int>& p = *m_parents;
    for (int i = 0; i < m_numNodes; ++i) p[i] = mapping[p[i]];
    return biggest;
}

void hkUnionFind::reindexGroups(const int* mapping, int numNewGroups, hkArray<int>& groupSizes)
{
    hkArray<int>& p = *m_parents;
    for (int i = 0; i < m_numNodes; ++i) p[i] = mapping[p[i]];

    // Several old groups may map to one new group, so the sums are gathered apart from the sizes
    // still being read.
    StackWords sums(numNewGroups);
    for (int g = 0; g < numNewGroups; ++g) sums[g] = 0;
    for (int g = 0; g < groupSizes.getSize(); ++g) sums[mapping[g]] += groupSizes[g];
    groupSizes.setSize(numNewGroups); // grows to the larger of n and twice the capacity
    for (int g = 0; g < numNewGroups; ++g) groupSizes[g] = sums[g];
}

void hkUnionFind::sortNodesByGroup(const hkArray<int>& groupSizes, hkArray<int>& orderOut)
{
    orderOut.setSize(m_numNodes);
    const int numGroups = groupSizes.getSize();
    if (numGroups < 1) return;
    StackWords next(numGroups);
    int start = 0;
    for (int g = 0; g < numGroups; ++g)
    {
        // Each group's first slot: sizes 2, 1, 3 give 0, 2, 3.
        next[g] = start;
        start += groupSizes[g];
    }
    const hkArray<int>& p = *m_parents;
    // Nodes are visited in ascending order, so they stay ascending within each group.
    for (int i = 0; i < m_numNodes; ++i) orderOut[next[p[i]]++] = i;
}

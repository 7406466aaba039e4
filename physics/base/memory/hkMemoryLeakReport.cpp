/*
 * Addresses and block records sit in two parallel system-allocated arrays that share one index and
 * count. Both reports must be in ascending address order before removeAddressesIn, which nulls
 * matching addresses without shrinking the arrays; countLeaks then counts those left.
 */
#include "physics/base/memory/hkMemoryLeakReport.h"

#include "physics/base/container/hkSort.h"
#include "physics/base/memory/hkSystemMemory.h"

namespace
{
struct Entry
{
    void* address;
    hkMemoryLeakReport::Block block;
};
} // namespace

void hkMemoryLeakReport::allocate(int count)
{
    free();
    if (count <= 0) return;
    m_addresses = static_cast<void**>(hkSystemMalloc(sizeof(void*) * size_t(count), 16));
    m_blocks = static_cast<Block*>(hkSystemMalloc(sizeof(Block) * size_t(count), 16));
    // If either allocation fails the count is 0, so the loops touch neither array; free() still
    // releases the one obtained.
    m_count = m_addresses && m_blocks ? count : 0;
}

void hkMemoryLeakReport::sortByAddress()
{
    if (m_count < 2) return;
    // Joins each address to its record so that sorting moves them together.
    Entry* entries = static_cast<Entry*>(hkSystemMalloc(sizeof(Entry) * size_t(m_count), 16));
    if (!entries) return;
    for (int i = 0; i < m_count; ++i) entries[i] = Entry{m_addresses[i], m_blocks[i]};
    hkQuickSort(entries, m_count,
                [](const Entry& a, const Entry& b)
                { return reinterpret_cast<hkUlong>(a.address) < reinterpret_cast<hkUlong>(b.address); });
    for (int i = 0; i < m_count; ++i)
    {
        m_addresses[i] = entries[i].address;
        m_blocks[i] = entries[i].block;
    }
    hkSystemFree(entries);
}

void hkMemoryLeakReport::removeAddressesIn(const hkMemoryLeakReport& other)
{
    // j never moves back: for 10, 20, 30 against 20, 40 it waits at 20, clears the match, then
    // moves to 40 and keeps 30.
    int j = 0;
    for (int i = 0; i < m_count; ++i)
    {
        hkUlong a = reinterpret_cast<hkUlong>(m_addresses[i]);
        while (j < other.m_count && reinterpret_cast<hkUlong>(other.m_addresses[j]) < a) ++j;
        if (j < other.m_count && other.m_addresses[j] == m_addresses[i]) m_addresses[i] = nullptr;
    }
}

int hkMemoryLeakReport::countLeaks() const
{
    int n = 0;
    for (int i = 0; i < m_count; ++i)
        if (m_addresses[i]) ++n;
    return n;
}

void hkMemoryLeakReport::free()
{
    if (m_addresses) hkSystemFree(m_addresses);
    if (m_blocks) hkSystemFree(m_blocks);
    m_addresses = nullptr;
    m_blocks = nullptr;
    m_count = 0;
}

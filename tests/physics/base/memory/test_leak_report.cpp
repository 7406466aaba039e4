// The leak report of a leak-checking memory manager: block addresses with their records, sorted, compared
// against a second report and freed through the system allocation functions.
#include "physics/base/memory/hkMemoryLeakReport.h"
#include "physics/base/memory/hkSystemMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

// Counts what goes through the system allocation functions while it lives.
struct SystemCalls
{
    SystemCalls()
    {
        s_allocations = s_frees = 0;
        hkSystemMalloc = [](size_t size, int alignment)
        {
            ++s_allocations;
            return hkDefaultSystemMalloc(size, alignment);
        };
        hkSystemFree = [](void* p)
        {
            ++s_frees;
            hkDefaultSystemFree(p);
        };
    }
    ~SystemCalls()
    {
        hkSystemMalloc = &hkDefaultSystemMalloc;
        hkSystemFree = &hkDefaultSystemFree;
    }
    static inline int s_allocations = 0;
    static inline int s_frees = 0;
};

void fill(hkMemoryLeakReport& report, const std::vector<uintptr_t>& addresses)
{
    report.allocate(int(addresses.size()));
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        report.m_addresses[i] = reinterpret_cast<void*>(addresses[i]);
        report.m_blocks[i] = hkMemoryLeakReport::Block{int(addresses[i] & 0xffff), int(i)};
    }
}

std::vector<uintptr_t> addressesOf(const hkMemoryLeakReport& report)
{
    std::vector<uintptr_t> out;
    for (int i = 0; i < report.m_count; ++i)
        out.push_back(reinterpret_cast<uintptr_t>(report.m_addresses[i]));
    return out;
}

TEST(hkMemoryLeakReport, SortingByAddressKeepsEachBlockWithItsAddress)
{
    SystemCalls calls;
    const uintptr_t high = uintptr_t(1) << (sizeof(void*) * 8 - 1); // unsigned order puts it last
    hkMemoryLeakReport report;
    fill(report, {0x5000, high | 0x10, 0x1000, 0x4000, 0x2000});
    report.sortByAddress();
    EXPECT_EQ(addressesOf(report), (std::vector<uintptr_t>{0x1000, 0x2000, 0x4000, 0x5000, high | 0x10}));
    for (int i = 0; i < report.m_count; ++i)
        EXPECT_EQ(report.m_blocks[i].m_size,
                  int(reinterpret_cast<uintptr_t>(report.m_addresses[i]) & 0xffff));
    EXPECT_EQ(report.countLeaks(), 5);

    report.free();
    EXPECT_EQ(report.m_addresses, nullptr);
    EXPECT_EQ(report.m_blocks, nullptr);
    EXPECT_EQ(report.m_count, 0);
    EXPECT_EQ(calls.s_allocations, calls.s_frees); // both arrays and the sort's scratch went back
}

// What a second report also holds (a snapshot taken earlier, blocks known to live on) is not a leak.
TEST(hkMemoryLeakReport, AddressesTheOtherReportHoldsAreCleared)
{
    struct Case
    {
        std::vector<uintptr_t> report;
        std::vector<uintptr_t> other;
        std::vector<uintptr_t> left;
    };
    const Case cases[] = {
        {{0x40, 0x10, 0x30, 0x20}, {0x30, 0x10}, {0, 0x20, 0, 0x40}},
        {{0x10, 0x20}, {}, {0x10, 0x20}},
        {{0x10, 0x20}, {0x08, 0x18, 0x28}, {0x10, 0x20}},
        {{0x10, 0x20}, {0x20, 0x10}, {0, 0}},
        {{}, {0x10}, {}},
    };
    for (const Case& c : cases)
    {
        hkMemoryLeakReport report, other;
        fill(report, c.report);
        fill(other, c.other);
        report.sortByAddress();
        other.sortByAddress();
        report.removeAddressesIn(other);
        EXPECT_EQ(addressesOf(report), c.left);
        int leaks = 0;
        for (uintptr_t a : c.left) leaks += a != 0;
        EXPECT_EQ(report.countLeaks(), leaks);
        report.free();
        other.free();
    }
}

} // namespace

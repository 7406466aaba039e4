/*
 * Checks a stream of timer records written into a buffer that is either handed in or allocated by
 * the stream itself. The fixture creates the global stream without a buffer; a record is stored
 * when timers are enabled and its start lies below the capacity end, which sits 32 bytes before
 * the real end.
 */
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/monitor/hkMonitorStream.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

namespace
{

class hkMonitorStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hkMonitorStream::init();
        m_stream = hkMonitorStream::getInstancePtr();
    }
    void TearDown() override
    {
        hkMonitorStream::setTimersEnabled(false);
        hkMonitorStream::quit();
    }

    // Being a member, the memory exists before SetUp() and outlasts TearDown(), so init() and
    // quit() both run with it in place.
    hkScopedTestMemory m_memory;
    hkMonitorStream* m_stream = nullptr;
};

TEST_F(hkMonitorStreamTest, ANewStreamHoldsNoRecordUntilItHasABuffer)
{
    ASSERT_NE(m_stream, nullptr);
    EXPECT_EQ(m_stream->m_start, nullptr);
    hkMonitorStream::setTimersEnabled(true);
    hkMonitorStream::timerBegin("TtNothing"); // no room: dropped, nothing touched
    EXPECT_EQ(m_stream->m_current, nullptr);
}

TEST_F(hkMonitorStreamTest, RecordsAreWrittenWhileBelowTheCapacityEnd)
{
    alignas(16) char buffer[64];
    char* capacityEnd = m_stream->setStaticBuffer(buffer, 64);
    EXPECT_EQ(capacityEnd, buffer + 32);
    EXPECT_FALSE(m_stream->m_isBufferOwned);

    hkMonitorStream::timerBegin("TtOff"); // timers disabled: nothing written
    EXPECT_EQ(m_stream->m_current, buffer);

    hkMonitorStream::setTimersEnabled(true);
    const char* names[] = {"TtFirst", "Et", "TtThird", "Et"};
    for (const char* name : names) hkMonitorStream::timerBegin(name);
    // Records of 16 bytes here (pointer-wide names): two start below start + 32, the rest are dropped.
    ASSERT_EQ(hkMonitorStream::RECORD_SIZE, 16);
    // The third record would start at buffer + 32, which is no longer below the capacity end.
    EXPECT_EQ(m_stream->m_current, buffer + 32);
    const auto* records = reinterpret_cast<const hkMonitorStream::TimerRecord*>(buffer);
    EXPECT_STREQ(records[0].m_name, "TtFirst");
    EXPECT_STREQ(records[1].m_name, "Et");
}

TEST_F(hkMonitorStreamTest, ResizeOwnsItsBufferAndZeroFreesTheStream)
{
    m_stream->resize(4096);
    EXPECT_TRUE(m_stream->m_isBufferOwned);
    EXPECT_EQ(m_stream->m_end - m_stream->m_start, 4096);
    EXPECT_EQ(m_stream->m_end - m_stream->m_capacityEnd, 32);
    // The header before the buffer shows that resize() takes it from the thread memory's header
    // form.
    const auto* header = reinterpret_cast<const hkThreadMemory::BlockHeader*>(m_stream->m_start - 16);
    EXPECT_EQ(header->m_memClass, unsigned(HK_MEMORY_CLASS_MONITOR));

    // Switching to a static buffer frees the owned one and keeps the stream.
    char buffer[128];
    m_stream->setStaticBuffer(buffer, 128);
    EXPECT_EQ(hkMonitorStream::getInstancePtr(), m_stream);
    EXPECT_EQ(m_stream->m_start, buffer);

    // Resizing to 0 also destroys the stream, so m_stream must not be used from here on, and the
    // later quit() finds no instance.
    m_stream->resize(0);
    EXPECT_EQ(hkMonitorStream::getInstancePtr(), nullptr);
    m_memory.threadMemory().releaseCachedMemory();
    EXPECT_EQ(m_memory.pool().getBytesInUse(), 0);
}

} // namespace

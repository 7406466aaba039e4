/*
 * Follows the state of an access marker through enabling, nested read and write marks, and their
 * removal. One field, m_threadId, holds either the id of the writing thread or a special value for
 * a state without a writer; a count gives the nesting, and a stack of bits remembers which marks
 * were writes. The fixture creates the lock shared by the markers before each test and removes it
 * afterwards.
 */
#include "physics/base/thread/hkMultiThreadCheck.h"
#include "physics/base/thread/hkMutex.h"
#include "physics/base/thread/hkThread.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

class hkMultiThreadCheckTest : public ::testing::Test
{
protected:
    // The scoped memory is a member, so it exists before this runs and is destroyed only after
    // TearDown has released the lock.
    void SetUp() override { hkMultiThreadCheck::staticInit(); }
    void TearDown() override { hkMultiThreadCheck::staticQuit(); }

    hkScopedTestMemory m_memory;
};

TEST_F(hkMultiThreadCheckTest, TheAccessLockIsAGlobalListLockWithSpinCount1000)
{
    hkMutex* lock = hkMultiThreadCheck::getLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->getSpinCount(), 1000);
    // New locks are linked directly behind the global one, so the lock made in SetUp is still its
    // first neighbour.
    EXPECT_EQ(hkMutex::getGlobalLock().getNextLock(), lock);
}

TEST_F(hkMultiThreadCheckTest, WriteMarksNestAndUnmarkUnwindsThem)
{
    hkMultiThreadCheck check;
    EXPECT_FALSE(check.isCheckingEnabled());
    check.enableChecks();
    EXPECT_EQ(check.m_threadId, 0xfffffff1u);
    EXPECT_FALSE(check.isMarkedForWrite());

    check.markForWrite();
    check.markForWrite();
    EXPECT_EQ(check.m_threadId, hkThread::getMyThreadId());
    EXPECT_EQ(check.m_markCount, 2);
    // Each mark shifts the stack and adds its bit, 1 for a write: two writes give binary 11, which
    // is 3.
    EXPECT_EQ(check.m_markBitStack, 3);
    check.unmark();
    EXPECT_TRUE(check.isMarkedForWrite());
    EXPECT_EQ(check.m_markCount, 1);
    check.unmark();
    EXPECT_EQ(check.m_threadId, 0xfffffff1u);
    EXPECT_EQ(check.m_markCount, 0);

    // An unmatched unmark leaves the marker as it is instead of wrapping the count.
    check.unmark();
    EXPECT_EQ(check.m_markCount, 0);
    EXPECT_EQ(check.m_threadId, 0xfffffff1u);
}

TEST_F(hkMultiThreadCheckTest, ReadMarksFollowTheModeAndKeepAWriter)
{
    hkMultiThreadCheck check;
    check.enableChecks();
    check.markForRead(hkMultiThreadCheck::RECURSIVE);
    EXPECT_EQ(check.m_threadId, 0xffffffe1u);
    check.markForRead(hkMultiThreadCheck::THIS_OBJECT_ONLY);
    // The later read mode replaces the earlier one, while the count goes on to 2 and the read bits
    // stay 0.
    EXPECT_EQ(check.m_threadId, 0xffffffc1u);
    EXPECT_EQ(check.m_markBitStack, 0);
    EXPECT_EQ(check.m_markCount, 2);
    check.unmark();
    check.unmark();

    check.markForWrite();
    check.markForRead(hkMultiThreadCheck::RECURSIVE);
    EXPECT_EQ(check.m_threadId, hkThread::getMyThreadId());
    // Binary 10: the write bit was shifted up by the read. The thread id stays, so reading inside
    // a write does not give up the write mark.
    EXPECT_EQ(check.m_markBitStack, 2); // write bit, then a read bit
    check.unmark();
    check.unmark();
}

TEST_F(hkMultiThreadCheckTest, ADisabledMarkerIgnoresMarks)
{
    hkMultiThreadCheck check;
    check.disableChecks();
    check.markForWrite();
    check.markForRead();
    EXPECT_EQ(check.m_threadId, 0xffffffd1u);
    EXPECT_EQ(check.m_markCount, 0);
    // With checks off the marker answers yes although nothing is counted, so code that asks for
    // write access does not trip over it.
    EXPECT_TRUE(check.isMarkedForWrite());

    check.enableChecks();
    check.markForWrite();
    // Starting afresh here would lose the mark above and leave the unmark below without a partner.
    check.enableChecks(); // only a disabled marker is switched on
    EXPECT_EQ(check.m_markCount, 1);
    check.unmark();
}

TEST_F(hkMultiThreadCheckTest, AnotherThreadDoesNotHoldTheWriteMark)
{
    hkMultiThreadCheck check;
    check.enableChecks();
    check.markForWrite();
    // Starts as true, so the false expected below must have been written by the other thread; the
    // join makes it visible here.
    bool otherSees = true;
    std::thread other(
        [&]
        {
            otherSees = check.isMarkedForWrite();
            check.markForWrite(); // a foreign write mark keeps the first writer
            // Takes back only the foreign mark; the first thread's own is still there for the
            // check after the join.
            check.unmark();
        });
    other.join();
    EXPECT_FALSE(otherSees);
    EXPECT_TRUE(check.isMarkedForWrite());
    check.unmark();
}

} // namespace

#include "physics/dispatch/hkpCollisionInterface.h"

#include <gtest/gtest.h>

namespace
{

TEST(hkpCollisionInterface, AgentEntriesKeepFourPerSector)
{
    EXPECT_EQ(int(hkpAgentTrack::ENTRIES_PER_SECTOR), 4);
    EXPECT_EQ(int(hkpAgentTrack::SECTOR_SIZE), 4 * int(hkpAgentEntry::ENTRY_SIZE));
    EXPECT_GE(int(hkpAgentEntry::MAX_AGENT_DATA_SIZE), 64);
}

} // namespace

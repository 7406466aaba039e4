// Agent3: a collision agent without an object of its own. Its state lives in the bytes of an agent-track
// entry or a child-stream entry; a table of free functions works on (entry header, data). Functions that
// write state return the end of the data they used, so that streams can pack entries of different sizes.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

class hkpCollisionAgent;

// The first bytes of every agent-track and child-stream entry.
struct hkpAgent3Header
{
    hkUint8 m_command;
    hkUint8 m_agentType;  // the dispatcher's agent3 index
    hkUint8 m_pointCount; // points the agent holds; hkpAgentEntry::POINT_COUNT_NOT_COUNTED when not counted
    hkUint8 m_entrySize;  // bytes of the whole entry, header included
};

HK_FORCE_INLINE hkpAgent3Header* hkpGetAgent3Header(hkpAgentEntry* entry)
{
    return reinterpret_cast<hkpAgent3Header*>(entry);
}
static_assert(offsetof(hkpAgentEntry, m_entrySize) == offsetof(hkpAgent3Header, m_entrySize),
              "the track's entries start with the agent3 header");

namespace hkpAgent3
{
typedef void* (*CreateFunc)(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
typedef void (*DestroyFunc)(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                            hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher* dispatcher);
// Removes every contact point, keeps the agent.
typedef void (*CleanupFunc)(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                            hkpConstraintOwner& constraintOwner);
typedef void (*RemovePointFunc)(hkpAgent3Header* header, void* data, hkpContactPointId id);
typedef void (*CommitPotentialFunc)(hkpAgent3Header* header, void* data, hkpContactPointId newId);
typedef void (*CreateZombieFunc)(hkpAgent3Header* header, void* data, hkpContactPointId id);
typedef void (*UpdateFilterFunc)(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA,
                                 const hkpCdBody& bodyB, const hkpCollisionInput& input, hkpContactMgr* mgr,
                                 hkpConstraintOwner& constraintOwner);
typedef void (*CalcStatisticsFunc)(hkpAgent3Header* header, void* data, const hkpCollisionInput& input,
                                   hkStatisticsCollector* collector);
typedef void (*InvalidateTimFunc)(hkpAgent3Header* header, void* data, const hkpCollisionInput& input);
typedef void (*WarpTimeFunc)(hkpAgent3Header* header, void* data, hkReal oldTime, hkReal newTime,
                             const hkpCollisionInput& input);
// Writes a separating plane (normal, w = distance) valid at the input's bodies.
typedef void (*SepNormalFunc)(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                              hkVector4& separatingPlaneOut);
// separatingPlane is null for entries without one.
typedef void* (*ProcessFunc)(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                             hkVector4* separatingPlane, hkpProcessCollisionOutput& output);

enum
{
    // Child-stream entries keep 16-byte alignment: the largest multiple of 16 the entry-size byte can
    // describe.
    MAX_STREAM_ENTRY_SIZE = 240,
    STREAM_ENTRY_ALIGNMENT = 16
};
} // namespace hkpAgent3

// The function table of one agent3 family. Any slot but create and process may be null; callers test
// before calling.
struct hkpAgent3Funcs
{
    hkpAgent3::CreateFunc m_createFunc = nullptr;
    hkpAgent3::DestroyFunc m_destroyFunc = nullptr;
    hkpAgent3::CleanupFunc m_cleanupFunc = nullptr;
    hkpAgent3::RemovePointFunc m_removePointFunc = nullptr;
    hkpAgent3::CommitPotentialFunc m_commitPotentialFunc = nullptr;
    hkpAgent3::CreateZombieFunc m_createZombieFunc = nullptr;
    hkpAgent3::UpdateFilterFunc m_updateFilterFunc = nullptr;
    hkpAgent3::CalcStatisticsFunc m_calcStatisticsFunc = nullptr;
    hkpAgent3::InvalidateTimFunc m_invalidateTimFunc = nullptr;
    hkpAgent3::WarpTimeFunc m_warpTimeFunc = nullptr;
    hkpAgent3::SepNormalFunc m_sepNormalFunc = nullptr; // a family with one gets entries with a plane
    hkpAgent3::ProcessFunc m_processFunc = nullptr;
    hkUint8 m_isPredictive = 0;           // registered in the predictive tables too
    hkUint8 m_ignoreSymmetricVersion = 0; // no mirrored entry for (B, A)
    hkUint8 m_reusePreviousEntry = 0;     // route to the last stored entry instead of storing this one
    // The largest child-stream entry this family writes, header included (0: MAX_STREAM_ENTRY_SIZE).
    // Streams close a sector before an entry that could outgrow it.
    hkUint8 m_maxStreamEntrySize = 0;

    HK_FORCE_INLINE int getMaxStreamEntrySize() const
    {
        return m_maxStreamEntrySize ? int(m_maxStreamEntrySize) : int(hkpAgent3::MAX_STREAM_ENTRY_SIZE);
    }
};

// Agent3 entry 0: no agent and no data.
namespace hkpNullAgent3
{
void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);
void initAgentFunc(hkpAgent3Funcs& funcs);
} // namespace hkpNullAgent3

// Agent3 entry 1, registered for every pair of types: hosts the classic agent of the pair, whose pointer
// is the first word of its data.
namespace hkpClassicAgentBridge
{
enum
{
    DATA_SIZE = 16 // the agent pointer first
};
HK_FORCE_INLINE hkpCollisionAgent* getAgent(void* data)
{
    return *static_cast<hkpCollisionAgent**>(data);
}

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void calcStatistics(hkpAgent3Header* header, void* data, const hkpCollisionInput& input,
                    hkStatisticsCollector* collector);
void invalidateTim(hkpAgent3Header* header, void* data, const hkpCollisionInput& input);
void warpTime(hkpAgent3Header* header, void* data, hkReal oldTime, hkReal newTime,
              const hkpCollisionInput& input);
void removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id);
void commitPotential(hkpAgent3Header* header, void* data, hkpContactPointId newId);
void createZombie(hkpAgent3Header* header, void* data, hkpContactPointId id);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers the bridge for (all, all), predictive; the dispatcher's reset calls it.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
} // namespace hkpClassicAgentBridge

/*
 * Provides two agent3 families. The null one keeps no data, and the bridge runs a classic
 * hkpCollisionAgent inside an agent3 entry. The bridge's create stores the agent's pointer in the
 * entry data, and its other entry functions read it back through getAgent, so create has to come
 * first. initAgentFunc fills a family's function table, and registerAgent3 hands the bridge's
 * table to the dispatcher.
 */
#include "physics/dispatch/hkpAgent3.h"

#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

void* hkpNullAgent3::create(const hkpAgent3Input&, hkpAgent3Header* header, void* data)
{
    // Returning data unchanged below reports zero bytes used, so a packed stream can continue at
    // the same address.
    header->m_command = hkpAgentEntry::COMMAND_NONE;
    return data;
}

void* hkpNullAgent3::process(const hkpAgent3Input&, hkpAgent3Header*, void* data, hkVector4*,
                             hkpProcessCollisionOutput&)
{
    return data;
}

void hkpNullAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    // Clears whatever the caller's table held. Slots not set below stay null, which callers test
    // for.
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_processFunc = &process;
}

// create and process advance by all of DATA_SIZE, 16 bytes, and not by the size of a pointer, so
// the entry needs that much room.
static_assert(int(hkpClassicAgentBridge::DATA_SIZE) <= int(hkpAgentEntry::MAX_AGENT_DATA_SIZE),
              "bridge data fits an entry");

void* hkpClassicAgentBridge::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    // The dispatcher chooses the classic agent for this pair of bodies; the contact manager is
    // passed on here and not again in process.
    hkpCollisionAgent* agent = input.m_input->m_dispatcher->getNewCollisionAgent(
        *input.m_bodyA, *input.m_bodyB, *input.m_input, input.m_contactMgr);
    *static_cast<hkpCollisionAgent**>(data) = agent;
    header->m_command = hkpAgentEntry::COMMAND_CLASSIC_AGENT;
    // Nothing in the bridge updates the header's count, so the marker tells readers not to take
    // this byte as a number of points.
    header->m_pointCount = hkpAgentEntry::POINT_COUNT_NOT_COUNTED;
    return static_cast<char*>(data) + DATA_SIZE;
}

void* hkpClassicAgentBridge::process(const hkpAgent3Input& input, hkpAgent3Header*, void* data, hkVector4*,
                                     hkpProcessCollisionOutput& output)
{
    getAgent(data)->processCollision(*input.m_bodyA, *input.m_bodyB, *input.m_input, output);
    // Must match the end that create reported, or a stream walking its entries would lose its
    // place.
    return static_cast<char*>(data) + DATA_SIZE;
}

void hkpClassicAgentBridge::destroy(hkpAgent3Header*, void* data, hkpContactMgr*,
                                    hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher*)
{
    // Only the constraint owner reaches the agent; the contact manager and dispatcher arguments go
    // unused.
    getAgent(data)->cleanup(constraintOwner);
}

void hkpClassicAgentBridge::updateFilter(hkpAgent3Header*, void* data, const hkpCdBody& bodyA,
                                         const hkpCdBody& bodyB, const hkpCollisionInput& input,
                                         hkpContactMgr*, hkpConstraintOwner& constraintOwner)
{
    getAgent(data)->updateShapeCollectionFilter(bodyA, bodyB, input, constraintOwner);
}

void hkpClassicAgentBridge::calcStatistics(hkpAgent3Header*, void* data, const hkpCollisionInput&,
                                           hkStatisticsCollector* collector)
{
    collector->addChildObject("ChildAgent2", nullptr, getAgent(data));
}

void hkpClassicAgentBridge::invalidateTim(hkpAgent3Header*, void* data, const hkpCollisionInput& input)
{
    getAgent(data)->invalidateTim(input);
}

void hkpClassicAgentBridge::warpTime(hkpAgent3Header*, void* data, hkReal oldTime, hkReal newTime,
                                     const hkpCollisionInput& input)
{
    getAgent(data)->warpTime(oldTime, newTime, input);
}

void hkpClassicAgentBridge::removePoint(hkpAgent3Header*, void* data, hkpContactPointId id)
{
    getAgent(data)->removePoint(id);
}

void hkpClassicAgentBridge::commitPotential(hkpAgent3Header*, void* data, hkpContactPointId newId)
{
    getAgent(data)->commitPotential(newId);
}

void hkpClassicAgentBridge::createZombie(hkpAgent3Header*, void* data, hkpContactPointId id)
{
    getAgent(data)->createZombie(id);
}

void hkpClassicAgentBridge::initAgentFunc(hkpAgent3Funcs& funcs)
{
    // The cleanup and separating-normal slots stay null, so bridge entries carry no separating
    // plane and process ignores that argument.
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_removePointFunc = &removePoint;
    funcs.m_commitPotentialFunc = &commitPotential;
    funcs.m_createZombieFunc = &createZombie;
    funcs.m_updateFilterFunc = &updateFilter;
    funcs.m_calcStatisticsFunc = &calcStatistics;
    funcs.m_invalidateTimFunc = &invalidateTim;
    funcs.m_warpTimeFunc = &warpTime;
    funcs.m_processFunc = &process;
    funcs.m_isPredictive = 1;
    // 16 bytes ahead of the data plus 16 of data make 32, a multiple of the stream alignment. Left
    // at 0, the limit would read as 240 and streams would close sectors far too early.
    funcs.m_maxStreamEntrySize = 16 + DATA_SIZE;
}

int hkpClassicAgentBridge::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    return dispatcher.registerAgent3(funcs, HK_SHAPE_ALL, HK_SHAPE_ALL);
}

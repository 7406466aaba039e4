/*
 * Keeps collision agents as fixed-size entries packed into sectors, and creates, runs, moves and
 * destroys them. An entry is tied to its two collidables both ways: it stores its index in both
 * collision-entry lists, and the lists store its address, so code that moves an entry must refresh
 * those addresses. Sectors before the last are full, and a fill level of SECTOR_SIZE stands for
 * both a full last sector and an empty track. The caller asks getAgentType for type and order,
 * then calls createAgent; the process functions dispatch on the entry's command; destroyAgent
 * fills the hole with the last entry.
 */
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

#include <cstddef>
#include <cstring>

namespace
{
// Monitor name under which processWithTimeCheck adds the number of entries that the
// separating-plane test skipped.
const char* const kSkippedCounter = "MinumTim";

HK_FORCE_INLINE const hkpAgent3Funcs& funcsOf(const hkpCollisionInput& input, const hkpAgentEntry* entry)
{
    return input.m_dispatcher->getAgent3Funcs(entry->m_agentType);
}

// Tells whether the entry's data belong to an agent. For other commands runEntry does nothing, and
// the destroy, filter and time hooks are not called.
HK_FORCE_INLINE bool hasAgent(const hkpAgentEntry* entry)
{
    return entry->m_command == hkpAgentEntry::COMMAND_AGENT3 ||
           entry->m_command == hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE ||
           entry->m_command == hkpAgentEntry::COMMAND_CLASSIC_AGENT;
}

HK_FORCE_INLINE hkpAgentEntry* entryAt(hkpAgentTrack::Sector* sector, int byteOffset)
{
    return reinterpret_cast<hkpAgentEntry*>(sector->m_data + byteOffset);
}

// Runs one entry; answers true when the separating-plane test skipped it.
HK_FORCE_INLINE bool runEntry(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                              hkpProcessCollisionOutput& output)
{
    switch (entry->m_command)
    {
        case hkpAgentEntry::COMMAND_CLASSIC_AGENT:
            hkpClassicAgentBridge::getAgent(entry->getAgentData())
                ->processCollision(*entry->m_collidableA, *entry->m_collidableB, input, output);
            return false;
        case hkpAgentEntry::COMMAND_AGENT3:
        {
            // createAgent picks this command for families without a separating-normal function, so
            // no plane is kept between runs and null is passed in its place.
            hkpAgent3Input in;
            hkpAgent3Util::initInput(in, *entry->m_collidableA, *entry->m_collidableB, input,
                                     entry->m_contactMgr);
            // The bound depends on the step's delta time, so it is worked out again on each run;
            // createAgent sets it to zero instead.
            hkpAgent3Util::calcMotionBound(*entry->m_collidableA, *entry->m_collidableB,
                                           input.m_stepInfo.m_deltaTime, in.m_motionBound);
            funcsOf(input, entry)
                .m_processFunc(in, hkpGetAgent3Header(entry), entry->getAgentData(), nullptr, output);
            return false;
        }
        case hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE:
        {
            hkpAgent3Input in;
            hkpAgent3Util::initInputWithoutTransform(in, *entry->m_collidableA, *entry->m_collidableB, input,
                                                     entry->m_contactMgr);
            hkpAgent3Util::calcMotionBound(*entry->m_collidableA, *entry->m_collidableB,
                                           input.m_stepInfo.m_deltaTime, in.m_motionBound);
            // The entry's m_tim and plane carry over from one run to the next. They are handed
            // over here so that an earlier plane can spare the pair its full processing; true
            // means that it did.
            return hkpAgent3Util::processWithSeparatingPlane(
                funcsOf(input, entry), in, hkpGetAgent3Header(entry), entry->getAgentData(), entry->m_tim,
                entry->m_separatingPlane, output, true);
        }
        default:
            return false;
    }
}

// Once the out-of-memory state is set, the first test answers true without asking for free memory
// again, so later calls stop at once until the state is cleared elsewhere. With no memory instance
// the answer is false.
HK_FORCE_INLINE bool memoryRunsOut()
{
    hkMemory* memory = hkMemory::getInstancePtr();
    if (!memory) return false;
    if (memory->isOutOfMemoryState()) return true;
    if (hkMemory::isMemoryAvailable(0)) return false;
    memory->setOutOfMemoryState();
    return true;
}

// Takes one record out of a collidable's list and renumbers the entry whose record took its place.
// Only one index is repaired, so this counts on removeAt filling the hole with the last record
// rather than shifting the rest down.
void removeCollisionEntry(hkpLinkedCollidable* collidable, int index)
{
    hkArray<hkpLinkedCollidable::CollisionEntry>& entries = collidable->getCollisionEntries();
    entries.removeAt(index);
    // When the removed record was the last one, index now equals the size and there is nothing to
    // renumber.
    if (index < entries.getSize())
    {
        hkpAgentEntry* moved = entries[index].m_agentEntry;
        // The moved entry may hold this collidable on either side, and the index to correct is the
        // one for that side.
        if (moved->m_collidableA == collidable)
            moved->m_indexInA = hkUint16(index);
        else
            moved->m_indexInB = hkUint16(index);
    }
    // The target is the smallest power of two that leaves room for three more records. Size 5
    // gives 8 and size 6 gives 16, so an array of capacity 16 shrinks at 5 but stays at 6. Storage
    // that the array does not own is left alone.
    int target = 1;
    while (target < entries.getSize() + 3) target <<= 1;
    if (target < entries.getCapacity() && entries.ownsStorage())
        entries.reallocateWithBuffer(nullptr, target);
}
} // namespace

// Hands out the next free slot, adding a sector when the last is full. The slot's fields are not
// set here, so the caller must fill them before the track is walked. The equality test needs
// SECTOR_SIZE to be a multiple of ENTRY_SIZE.
hkpAgentEntry* hkpAgentTrack::allocateEntry(hkpAgentTrack& track)
{
    if (track.m_bytesUsedInLastSector == SECTOR_SIZE)
    {
        Sector* sector =
            static_cast<Sector*>(hkThreadMemory::getInstance().allocateChunk(SECTOR_SIZE, MEMORY_CLASS));
        track.m_sectors.pushBack(sector);
        track.m_bytesUsedInLastSector = 0;
    }
    hkpAgentEntry* entry = entryAt(track.m_sectors.back(), track.m_bytesUsedInLastSector);
    track.m_bytesUsedInLastSector += hkpAgentEntry::ENTRY_SIZE;
    return entry;
}

// The track must not be empty, since the last sector is read without a check.
hkpAgentEntry* hkpAgentTrack::getLastEntry(hkpAgentTrack& track)
{
    return entryAt(track.m_sectors.back(), track.m_bytesUsedInLastSector - hkpAgentEntry::ENTRY_SIZE);
}

// Walks the stored entry sizes and returns the number of entries, or -1 if a walk does not end
// exactly at the used bytes. With 192 bytes used, sizes 64, 64, 64 count 3, while 64, 64, 100 end
// at 228 and give -1.
int hkpAgentTrack::checkValidity(const hkpAgentTrack& track)
{
    int numEntries = 0;
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
    {
        const int used = track.getSectorBytesUsed(s);
        int offset = 0;
        while (offset < used)
        {
            // The size byte read as a byte: a bad size before it may leave the walk at any offset.
            const int sizeAt = offset + int(offsetof(hkpAgentEntry, m_entrySize));
            if (sizeAt >= used) return -1;
            const int size = track.m_sectors[s]->m_data[sizeAt];
            // A size of zero would keep the offset in place and the loop would not end.
            if (size == 0) return -1;
            offset += size;
            ++numEntries;
        }
        if (offset != used) return -1;
    }
    return numEntries;
}

// Needed after an entry's bytes are copied to a new address. The indices travel with the copy and
// stay right, but the two lists still hold the old address.
void hkpAgentTrack::updateBackPointers(hkpAgentEntry* entry)
{
    entry->m_collidableA->getCollisionEntries()[entry->m_indexInA].m_agentEntry = entry;
    entry->m_collidableB->getCollisionEntries()[entry->m_indexInB].m_agentEntry = entry;
}

// Finds the agent type and the order in which the pair must be created. When isFlippedOut is true
// the type belongs to (b, a), so the caller has to pass the collidables to createAgent exchanged.
void hkpAgentTrack::getAgentType(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b,
                                 const hkpCollisionInput& input, int& agentTypeOut, bool& isFlippedOut)
{
    const hkpCollisionDispatcher& dispatcher = *input.m_dispatcher;
    const int typeA = a.getShape()->getType();
    const int typeB = b.getShape()->getType();
    const bool predictive = input.m_createPredictiveAgents != 0;
    int type = dispatcher.getAgent3Type(typeA, typeB, predictive);
    bool flipped;
    // The bridge type stands for classic agents in general, so its own symmetry says nothing about
    // this pair; the flip is read from the classic table for the two shape types.
    if (type == hkpCollisionDispatcher::CLASSIC_AGENT_BRIDGE)
        flipped = dispatcher.getCollisionAgentFuncs(typeA, typeB, false).m_isFlipped != 0;
    else
        flipped = dispatcher.getAgent3Symmetric(type) == hkpCollisionDispatcher::IS_SYMMETRIC_AND_FLIPPED;
    if (flipped) type = dispatcher.getAgent3Type(typeB, typeA, predictive);
    agentTypeOut = type;
    isFlippedOut = flipped;
}

// Expects a and b in the order settled by getAgentType. The entry and both list records are linked
// first, then the header is filled, and the family's create function runs on it.
hkpAgentEntry* hkpAgentTrack::createAgent(hkpAgentTrack& track, hkpLinkedCollidable& a,
                                          hkpLinkedCollidable& b, int agentType,
                                          const hkpProcessCollisionInput& input, hkpContactMgr* mgr)
{
    hkpAgentEntry* entry = allocateEntry(track);
    entry->m_contactMgr = mgr;
    entry->m_collidableA = &a;
    entry->m_collidableB = &b;
    // The sizes are read before the pushBack calls, so they are the indices the new records will
    // get: with 3 records in the list, the new one is at 3. Indices are stored in 16 bits.
    entry->m_indexInA = hkUint16(a.getCollisionEntries().getSize());
    entry->m_indexInB = hkUint16(b.getCollisionEntries().getSize());
    a.getCollisionEntries().pushBack(hkpLinkedCollidable::CollisionEntry{entry, &b});
    b.getCollisionEntries().pushBack(hkpLinkedCollidable::CollisionEntry{entry, &a});

    const hkpCollisionDispatcher& dispatcher = *input.m_dispatcher;
    // A copy, because the quality info has to be that of this pair while the caller's input stays
    // unchanged.
    hkpProcessCollisionInput createInput = input;
    entry->m_qualityIndex =
        hkUint8(dispatcher.getCollisionQualityIndex(a.getQualityType(), b.getQualityType()));
    createInput.m_collisionQualityInfo = dispatcher.getCollisionQualityInfo(entry->m_qualityIndex);

    hkpAgent3Input in;
    hkpAgent3Util::initInput(in, a, b, createInput, mgr);
    in.m_motionBound.setZero4();

    entry->m_agentType = hkUint8(agentType);
    entry->m_pointCount = 0;
    const hkpAgent3Funcs& funcs = dispatcher.getAgent3Funcs(agentType);
    // A separating-normal function decides whether the family runs with a stored plane. The plane
    // starts as zero because no run has produced one yet.
    if (funcs.m_sepNormalFunc)
    {
        entry->m_command = hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE;
        entry->m_separatingPlane.setZero4();
    }
    else
    {
        entry->m_command = hkpAgentEntry::COMMAND_AGENT3;
    }
    // The value -1 marks that no plane time is stored; invalidateTim and warpTime write the same
    // mark.
    entry->m_tim = -1.0f;
    funcs.m_createFunc(in, hkpGetAgent3Header(entry), entry->getAgentData());
    entry->m_entrySize = hkpAgentEntry::ENTRY_SIZE;
    return entry;
}

// The order matters: the destroy function needs the entry's data and manager, the list removals
// need its indices, and removeEntry may overwrite the slot. Afterwards the entry pointer may refer
// to a different agent, the former last one, or to freed memory.
void hkpAgentTrack::destroyAgent(hkpAgentTrack& track, hkpAgentEntry* entry,
                                 hkpCollisionDispatcher& dispatcher, hkpConstraintOwner& constraintOwner)
{
    if (hasAgent(entry))
    {
        const hkpAgent3Funcs& funcs = dispatcher.getAgent3Funcs(entry->m_agentType);
        if (funcs.m_destroyFunc)
            funcs.m_destroyFunc(hkpGetAgent3Header(entry), entry->getAgentData(), entry->m_contactMgr,
                                constraintOwner, &dispatcher);
    }
    removeCollisionEntry(entry->m_collidableA, entry->m_indexInA);
    removeCollisionEntry(entry->m_collidableB, entry->m_indexInB);
    removeEntry(track, entry);
}

// Closes the gap by moving the last entry into it, so pointers to that last entry become stale.
// The removed entry's list records are not touched: destroyAgent has dropped them before, and
// appendTrack has pointed them at the copy.
void hkpAgentTrack::removeEntry(hkpAgentTrack& track, hkpAgentEntry* entry)
{
    hkpAgentEntry* last = getLastEntry(track);
    if (entry != last)
    {
        std::memcpy(static_cast<void*>(entry), last, hkpAgentEntry::ENTRY_SIZE);
        updateBackPointers(entry);
    }
    track.m_bytesUsedInLastSector -= hkpAgentEntry::ENTRY_SIZE;
    // The sector before the last is full, so after the empty one is freed the fill level becomes
    // SECTOR_SIZE. The same value is right when no sector remains.
    if (track.m_bytesUsedInLastSector == 0)
    {
        hkThreadMemory::getInstance().deallocateChunk(track.m_sectors.back(), SECTOR_SIZE, MEMORY_CLASS);
        track.m_sectors.popBack();
        track.m_bytesUsedInLastSector = SECTOR_SIZE;
        // Shrink when well under half used, so that a track at a sector boundary does not reallocate on
        // every add and remove.
        if (track.m_sectors.getSize() * 4 < track.m_sectors.getCapacity())
            track.m_sectors.optimizeCapacity(1);
    }
}

// The lists refer to the copy from here on, so the caller must take the source slot out with
// removeEntry and not destroyAgent, which would end the agent that the copy now holds.
void hkpAgentTrack::copyEntry(hkpAgentTrack& destination, hkpAgentEntry* entry)
{
    hkpAgentEntry* copy = allocateEntry(destination);
    std::memcpy(static_cast<void*>(copy), entry, hkpAgentEntry::ENTRY_SIZE);
    updateBackPointers(copy);
}

// Moves all entries of source to destination and leaves source empty. With 4 entries to a sector,
// a destination of 6 takes 2 from a source of 5, filling its second sector, then takes over the
// sector with the remaining 3.
void hkpAgentTrack::appendTrack(hkpAgentTrack& destination, hkpAgentTrack& source)
{
    // Only the last sector may be partly filled, so destination's is topped up before sectors are
    // added behind it. An empty destination counts as full and skips this loop.
    while (destination.m_bytesUsedInLastSector < SECTOR_SIZE && !source.m_sectors.isEmpty())
    {
        hkpAgentEntry* last = getLastEntry(source);
        copyEntry(destination, last);
        removeEntry(source, last);
    }
    if (source.m_sectors.isEmpty()) return;
    // Whole sectors change hands by pointer. Their entries keep their addresses, so no back
    // pointers need an update.
    destination.m_sectors.insertAt(destination.m_sectors.getSize(), source.m_sectors.begin(),
                                   source.m_sectors.getSize());
    destination.m_bytesUsedInLastSector = source.m_bytesUsedInLastSector;
    // Frees just the pointer array; the sectors now belong to destination.
    source.m_sectors.clearAndDeallocate();
    source.m_bytesUsedInLastSector = SECTOR_SIZE;
}

// Works from the end, so removeEntry has no entry to move into the gap.
void hkpAgentTrack::destroyTrack(hkpAgentTrack& track, hkpCollisionDispatcher& dispatcher,
                                 hkpConstraintOwner& constraintOwner)
{
    while (!track.m_sectors.isEmpty()) destroyAgent(track, getLastEntry(track), dispatcher, constraintOwner);
}

// Both lists hold a record of the pair, so scanning the shorter one is enough, and the order of a
// and b does not matter. Returns null when the two share no entry.
hkpAgentEntry* hkpAgentTrack::findAgent(const hkpLinkedCollidable& a, const hkpLinkedCollidable& b)
{
    const bool scanA = a.getCollisionEntries().getSize() <= b.getCollisionEntries().getSize();
    const hkpLinkedCollidable& scanned = scanA ? a : b;
    const hkpLinkedCollidable* partner = scanA ? &b : &a;
    for (const hkpLinkedCollidable::CollisionEntry& e : scanned.getCollisionEntries())
        if (e.m_partner == partner) return e.m_agentEntry;
    return nullptr;
}

void hkpAgentTrack::updateFilter(hkpAgentEntry* entry, const hkpCollisionInput& input,
                                 hkpConstraintOwner& constraintOwner)
{
    if (!hasAgent(entry)) return;
    const hkpAgent3Funcs& funcs = funcsOf(input, entry);
    if (funcs.m_updateFilterFunc)
        funcs.m_updateFilterFunc(hkpGetAgent3Header(entry), entry->getAgentData(), *entry->m_collidableA,
                                 *entry->m_collidableB, input, entry->m_contactMgr, constraintOwner);
}

// Drops the stored time and plane so that the next run cannot rely on them, then lets the family
// clear what it keeps in its own data.
void hkpAgentTrack::invalidateTim(hkpAgentEntry* entry, const hkpCollisionInput& input)
{
    if (!hasAgent(entry)) return;
    if (entry->m_command == hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE)
    {
        entry->m_tim = -1.0f;
        entry->m_separatingPlane.setZero4();
    }
    const hkpAgent3Funcs& funcs = funcsOf(input, entry);
    if (funcs.m_invalidateTimFunc)
        funcs.m_invalidateTimFunc(hkpGetAgent3Header(entry), entry->getAgentData(), input);
}

void hkpAgentTrack::warpTime(hkpAgentEntry* entry, hkReal oldTime, hkReal newTime,
                             const hkpCollisionInput& input)
{
    if (!hasAgent(entry)) return;
    // A time equal to oldTime is carried over and others are dropped. Warping from 2.0 to 0.0
    // turns 2.0 into 0.0 but 1.5 into -1.
    if (entry->m_command == hkpAgentEntry::COMMAND_AGENT3_WITH_PLANE)
        entry->m_tim = entry->m_tim == oldTime ? newTime : -1.0f;
    const hkpAgent3Funcs& funcs = funcsOf(input, entry);
    if (funcs.m_warpTimeFunc)
        funcs.m_warpTimeFunc(hkpGetAgent3Header(entry), entry->getAgentData(), oldTime, newTime, input);
}

// Neither resets the output nor passes points to the contact manager; both are left to the caller.
void hkpAgentTrack::processAgent(hkpAgentEntry* entry, const hkpProcessCollisionInput& input,
                                 hkpProcessCollisionOutput& output)
{
    runEntry(entry, input, output);
}

// Resets the time of impact once, not between entries, and does not call the contact managers, so
// the caller deals with whatever the whole run leaves in output.
void hkpAgentTrack::process(hkpAgentEntry* entries, int numBytes, const hkpProcessCollisionInput& input,
                            hkpProcessCollisionOutput& output)
{
    output.m_toi.reset();
    char* p = reinterpret_cast<char*>(entries);
    char* end = p + numBytes;
    while (p < end)
    {
        hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(p);
        runEntry(entry, input, output);
        p += entry->m_entrySize;
    }
}

// Delivers contacts entry by entry and leaves just the earliest time of impact in output. Returns
// false if memory ran out, in which case later entries were not run.
hkBool hkpAgentTrack::process(hkpAgentEntry* entries, int numBytes, const hkpProcessCollisionInput& input,
                              hkpProcessCollisionOutput& output, hkpAgentTrackToiListener* toiListener)
{
    hkpProcessCollisionOutput::ToiInfo earliest;
    char* p = reinterpret_cast<char*>(entries);
    char* end = p + numBytes;
    hkBool completed = true;
    while (p < end)
    {
        hkpAgentEntry* entry = reinterpret_cast<hkpAgentEntry*>(p);
        // Without this reset, the points of the entry before would go to this entry's manager.
        output.reset();
        runEntry(entry, input, output);
        if (!output.isEmpty())
            entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input, output);
        if (output.m_toi.isValid())
        {
            if (toiListener) toiListener->entryToi(entry, output);
            // The strict comparison keeps the first of several equal times.
            if (output.m_toi.m_time < earliest.m_time) earliest = output.m_toi;
        }
        if (memoryRunsOut())
        {
            completed = false;
            break;
        }
        p += entry->m_entrySize;
    }
    // Clears the last entry's points before the earliest time is put back, also after an early
    // stop.
    output.reset();
    output.m_toi = earliest;
    return completed;
}

// Runs a whole track, sector by sector, with an output of its own. Times of impact are not passed
// on here.
void hkpAgentTrack::processWithTimeCheck(hkpConstraintOwner& constraintOwner, hkpAgentTrack& track,
                                         const hkpProcessCollisionInput& input)
{
    hkpProcessCollisionOutput output(&constraintOwner);
    hkUint32 numSkipped = 0;
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
    {
        Sector* sector = track.m_sectors[s];
        const int used = track.getSectorBytesUsed(s);
        for (int offset = 0; offset < used;)
        {
            hkpAgentEntry* entry = entryAt(sector, offset);
            track.prefetchAhead(s, offset, track.m_sectors.getSize());
            output.reset();
            if (runEntry(entry, input, output)) ++numSkipped;
            // The entry's points reach its manager even when memory runs out now.
            if (!output.isEmpty())
                entry->m_contactMgr->processContact(*entry->m_collidableA, *entry->m_collidableB, input,
                                                    output);
            // Leaves the remaining entries unrun, and the skip count of this pass is not reported.
            if (memoryRunsOut()) return;
            offset += entry->m_entrySize;
        }
    }
    hkpAgent3Util::addMonitorValue(kSkippedCounter, numSkipped);
}

void hkpAgentTrack::calcContentStatistics(const hkpAgentTrack& track, const hkpCollisionInput& input,
                                          hkStatisticsCollector* collector)
{
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
    {
        Sector* sector = track.m_sectors[s];
        const int used = track.getSectorBytesUsed(s);
        collector->addChunk("Sector", hkStatisticsCollector::TYPE_UNKNOWN, sector, used, SECTOR_SIZE);
        // Steps by the fixed size, which is also what createAgent stores in m_entrySize.
        for (int offset = 0; offset < used; offset += hkpAgentEntry::ENTRY_SIZE)
        {
            hkpAgentEntry* entry = entryAt(sector, offset);
            if (hasAgent(entry))
            {
                const hkpAgent3Funcs& funcs = funcsOf(input, entry);
                if (funcs.m_calcStatisticsFunc)
                    funcs.m_calcStatisticsFunc(hkpGetAgent3Header(entry), entry->getAgentData(), input,
                                               collector);
            }
            // Outside the test above, so the manager is reported even for an entry without an
            // agent.
            collector->addChildObject("ContactMgr", nullptr, entry->m_contactMgr);
        }
    }
}

// Reports the sector pointer array and the contact managers, not the sectors' own memory. With
// 8-byte pointers, 3 sectors in an array of capacity 4 count as 24 bytes used of 32.
void hkpAgentTrack::calcSectorStatistics(const hkpAgentTrack& track, hkStatisticsCollector* collector)
{
    collector->addChunk("Sectors", hkStatisticsCollector::TYPE_UNKNOWN, track.m_sectors.begin(),
                        track.m_sectors.getSize() * int(sizeof(Sector*)),
                        track.m_sectors.getCapacity() * int(sizeof(Sector*)));
    for (int s = 0; s < track.m_sectors.getSize(); ++s)
        for (int offset = 0; offset < track.getSectorBytesUsed(s); offset += hkpAgentEntry::ENTRY_SIZE)
            collector->addChildObject("ContactMgr", nullptr,
                                      entryAt(track.m_sectors[s], offset)->m_contactMgr);
}

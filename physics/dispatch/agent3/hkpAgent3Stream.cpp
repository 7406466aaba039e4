/*
 * Maintains the child collision agents of a body pair as a stream of variable-size entries, sorted
 * by key pair and packed into fixed-size sectors. A process pass merges the sorted hit keys with
 * the old stream into fresh sectors: matched children are copied and run, new hits get an entry,
 * and children no longer hit are destroyed. A filter change goes through the same rewriter, but
 * only drops entries or updates their agents. Call init before the first pass and destroy at the
 * end. Passes move entries, so a pointer into the stream lasts only until the next pass.
 */
#include "physics/dispatch/agent3/hkpAgent3Stream.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"
#include "physics/dispatch/hkpSymmetricAgent.h"
#include "physics/dispatch/kernels/hkpPenetrationDepth.h"

#include <cstring>

namespace
{
typedef hkpAgent3StreamEntry Entry;
typedef hkpAgent3Stream::Sector Sector;

// All bits set, so it sorts behind the real key pairs. The end entry carries the same pair (both
// of its keys are invalid), which lets the merge stop when hits and old entries run out together.
const hkUint64 kEndKeyPair = ~hkUint64(0);
const char* const kSkippedCounter = "MinumTim";
const hkUint32 kEntryTooLargeId = 0x6b7f3a20u;

HK_FORCE_INLINE Sector* allocateSector()
{
    return static_cast<Sector*>(hkThreadMemory::getInstance().allocateChunk(hkpAgent3Stream::SECTOR_SIZE,
                                                                            hkpAgent3Stream::MEMORY_CLASS));
}

// Size and memory class have to match those in allocateSector, because the chunk is handed back by
// these values and not by a stored header.
HK_FORCE_INLINE void freeSector(Sector* sector)
{
    hkThreadMemory::getInstance().deallocateChunk(sector, hkpAgent3Stream::SECTOR_SIZE,
                                                  hkpAgent3Stream::MEMORY_CLASS);
}

// Entries are chained only by their own size, header included. An entry with size zero would make
// every walk over the sector stand still.
HK_FORCE_INLINE Entry* nextEntry(Entry* e)
{
    return reinterpret_cast<Entry*>(reinterpret_cast<char*>(e) + e->m_entrySize);
}

// Both keys are set invalid so that the end entry compares greater than a real entry in the merge.
// It still has a size, so that a sector walk steps past it to the sector's end.
HK_FORCE_INLINE void writeEnd(Entry* e)
{
    e->m_command = Entry::COMMAND_END;
    e->m_agentType = 0;
    e->m_pointCount = 0;
    e->m_entrySize = Entry::HEADER_SIZE;
    e->m_keyA = HK_INVALID_SHAPE_KEY;
    e->m_keyB = HK_INVALID_SHAPE_KEY;
    e->m_tim = 0.0f;
}

// Rounds up with a mask, which needs the alignment to be a power of two. With an alignment of 16,
// for example, 33 bytes become 48 and 48 stay 48.
HK_FORCE_INLINE int alignEntrySize(hkLong n)
{
    const int a = hkpAgent3::STREAM_ENTRY_ALIGNMENT;
    return int((n + a - 1) & ~hkLong(a - 1));
}

// Walks every entry of a stream in order (the end entry last).
template<typename F>
void forEachEntry(hkpAgent3Stream& stream, F f)
{
    // The next entry is found only after f returns, so f may change an entry's contents but must
    // leave its size and its sector alone.
    for (int s = 0; s < stream.m_sectors.getSize(); ++s)
    {
        Sector* sector = stream.m_sectors[s];
        for (Entry* e = sector->getBegin(); e < sector->getEnd(); e = nextEntry(e)) f(e);
    }
}

// The child bodies of one entry's keys.
class ChildBodies
{
public:
    // Without a container on side A, body A itself is used and keyA is ignored; side B must have a
    // container. Each child body points at its parent body and takes over its motion, so only
    // shape and key differ.
    ChildBodies(const hkpAgent3Stream::Context& context, hkpShapeKey keyA, hkpShapeKey keyB)
    {
        const hkpAgent3Input& parent = *context.m_input;
        if (context.m_containerA)
        {
            m_childA.m_shape = context.m_containerA->getChildShape(keyA, m_bufferA);
            m_childA.m_shapeKey = keyA;
            m_childA.m_motion = parent.m_bodyA->m_motion;
            m_childA.m_parent = parent.m_bodyA;
            m_bodyA = &m_childA;
        }
        else
        {
            m_bodyA = parent.m_bodyA;
        }
        m_childB.m_shape = context.m_containerB->getChildShape(keyB, m_bufferB);
        m_childB.m_shapeKey = keyB;
        m_childB.m_motion = parent.m_bodyB->m_motion;
        m_childB.m_parent = parent.m_bodyB;
    }
    // Not copyable, because m_bodyA may point at this object's own m_childA and a child shape may
    // live in one of its buffers. A copy would keep pointing into the original. For the same
    // reason the object has to outlive the agent call that uses its bodies.
    ChildBodies(const ChildBodies&) = delete;
    ChildBodies& operator=(const ChildBodies&) = delete;

    const hkpCdBody& getA() const { return *m_bodyA; }
    const hkpCdBody& getB() const { return m_childB; }

    // The child agent's input: the parent's with the child bodies (a child shares its parent's motion).
    void initInput(const hkpAgent3Input& parent, hkpAgent3Input& in, hkpAgent3Input& flippedIn,
                   bool flipped) const
    {
        in = parent;
        in.m_bodyA = m_bodyA;
        in.m_bodyB = &m_childB;
        // flippedIn is filled only when flipped is set, so callers choose between the two inputs
        // by the same flag.
        if (flipped) hkpAgent3Util::initFlippedInput(flippedIn, in);
    }

private:
    hkpShapeContainer::ShapeBuffer m_bufferA;
    hkpShapeContainer::ShapeBuffer m_bufferB;
    hkpCdBody m_childA;
    hkpCdBody m_childB;
    const hkpCdBody* m_bodyA;
};

// Without a filter every child is enabled. The two-container form asks about a pair of keys; with
// a container on side B only, the filter is asked about keyB alone.
bool isChildEnabled(const hkpAgent3Stream::Context& context, hkpShapeKey keyA, hkpShapeKey keyB)
{
    const hkpAgent3Input& parent = *context.m_input;
    const hkpShapeCollectionFilter* filter = parent.m_input->m_filter;
    if (!filter) return true;
    if (context.m_containerA)
        return filter->isCollisionEnabled(*parent.m_input, *parent.m_bodyA, *parent.m_bodyB,
                                          *context.m_containerA, *context.m_containerB, keyA, keyB);
    return filter->isCollisionEnabled(*parent.m_input, *parent.m_bodyA, *parent.m_bodyB,
                                      *context.m_containerB, keyB);
}

// Writes entries into fresh sectors. A closed sector takes the pointer slot of an old sector already
// taken by the reader, or is inserted ahead of the old sectors not yet read.
class StreamRewriter
{
public:
    // Takes the first old sector before anything is written, so the first sector closed can reuse
    // its pointer slot. From here until finish the sector array holds a mix of new and old
    // pointers, so each rewriter has to be brought to its finish call.
    explicit StreamRewriter(hkpAgent3Stream& stream) : m_stream(stream)
    {
        takeOldSector();
        m_current = allocateSector();
        m_cursor = m_current->m_data;
    }

    // The old entry to look at next.
    HK_FORCE_INLINE Entry* getOld() const { return m_old; }
    // Steps past the old entry; an old sector goes back to the thread as soon as its last entry is read.
    HK_FORCE_INLINE void advanceOld()
    {
        // Must not be called on the end entry, which may be m_endOnly with no sector behind it;
        // the loops stop there first. The old entry may be freed here, so whatever is needed from
        // it has to be copied out before.
        m_old = nextEntry(m_old);
        if (m_old >= m_oldSector->getEnd())
        {
            freeSector(m_oldSector);
            m_oldSector = nullptr;
            takeOldSector();
        }
    }

    // Room for an entry of up to maxBytes in the current sector.
    HK_FORCE_INLINE Entry* reserve(int maxBytes)
    {
        // maxBytes is an upper bound: the caller writes its entry and then commits the bytes
        // really used. Entries do not span sectors, so one that might not fit closes the current
        // sector and leaves its tail unused. Until commit the cursor stays put, and a second
        // reserve could hand out the same place again.
        if ((m_cursor - m_current->m_data) + maxBytes > hkpAgent3Stream::SECTOR_DATA_SIZE)
        {
            closeCurrent();
            m_current = allocateSector();
            m_cursor = m_current->m_data;
        }
        return reinterpret_cast<Entry*>(m_cursor);
    }
    HK_FORCE_INLINE void commit(int bytes) { m_cursor += bytes; }

    // Writes the end entry, closes the last sector and drops the emptied pointer slots.
    void finish()
    {
        // The end entry goes through reserve like any other, so it can land in a new sector of its
        // own when the last one is full.
        writeEnd(reserve(Entry::HEADER_SIZE));
        commit(Entry::HEADER_SIZE);
        closeCurrent();
        // The loops stop on the old end entry without stepping past it, so its sector is normally
        // still held here. Sectors behind it that were not read are freed next.
        if (m_oldSector) freeSector(m_oldSector);
        m_oldSector = nullptr;
        while (m_readSlot < m_stream.m_sectors.getSize()) freeSector(m_stream.m_sectors[m_readSlot++]);
        // Slots from m_writeSlot on hold pointers to sectors already freed. If three old sectors
        // shrink into two new ones, the array is cut to two.
        m_stream.m_sectors.setSize(m_writeSlot);
    }

private:
    void takeOldSector()
    {
        if (m_readSlot < m_stream.m_sectors.getSize())
        {
            m_oldSector = m_stream.m_sectors[m_readSlot++];
            m_old = m_oldSector->getBegin();
        }
        else
        {
            // A stream without its end entry (never initialised): read as empty.
            m_oldSector = nullptr;
            writeEnd(&m_endOnly);
            m_old = &m_endOnly;
        }
    }
    void closeCurrent()
    {
        m_current->m_bytesUsed = hkUint32(m_cursor - m_current->m_data);
        m_current->m_reserved[0] = m_current->m_reserved[1] = m_current->m_reserved[2] = 0;
        // A slot below m_readSlot belongs to an old sector whose pointer is already held in
        // m_oldSector or which has been freed, so it can be overwritten. With one old sector
        // taken, m_readSlot is 1: the first closed sector goes into slot 0 and sets m_writeSlot to
        // 1.
        if (m_writeSlot < m_readSlot)
        {
            m_stream.m_sectors[m_writeSlot] = m_current;
        }
        else
        {
            // The output has caught up with the input, as when children are added. Inserting
            // shifts the unread sectors up by one, so m_readSlot moves with them; with both slots
            // at 1, the new sector takes slot 1 and the next old one is then read from slot 2.
            m_stream.m_sectors.insertAt(m_writeSlot, m_current);
            ++m_readSlot;
        }
        ++m_writeSlot;
        m_current = nullptr;
    }

    hkpAgent3Stream& m_stream;
    Sector* m_oldSector = nullptr;
    Entry* m_old = nullptr;
    int m_readSlot = 0;
    int m_writeSlot = 0;
    Sector* m_current = nullptr;
    hkUint8* m_cursor = nullptr;
    // Read in place of a sector when there is none left, so that getOld has an entry to return and
    // the loops end on it.
    Entry m_endOnly;
};

void destroyChild(Entry* e, const hkpCollisionDispatcher* dispatcher, hkpContactMgr* mgr,
                  hkpConstraintOwner& constraintOwner)
{
    // Fillers and the end entry own no agent, so callers can pass any entry without checking its
    // command. The entry's memory is not released here; it goes with its sector.
    if (!e->hasAgent()) return;
    const hkpAgent3Funcs& funcs = dispatcher->getAgent3Funcs(e->m_agentType);
    if (funcs.m_destroyFunc)
        funcs.m_destroyFunc(e->getHeader(), e->getAgentData(), mgr, constraintOwner,
                            const_cast<hkpCollisionDispatcher*>(dispatcher));
}

// One pass of process: the hit list merged with the old stream.
class ProcessPass
{
public:
    ProcessPass(hkpAgent3Stream& stream, const hkpAgent3Stream::Context& context,
                hkpProcessCollisionOutput& output)
        : m_context(context), m_parent(*context.m_input), m_input(*m_parent.m_input),
          m_dispatcher(m_input.m_dispatcher), m_output(output), m_writer(stream)
    {
    }

    // Hits come from next(), which answers the next key pair (kEndKeyPair last); null keeps every child.
    template<typename NextHit>
    void run(NextHit next, bool haveHits)
    {
        // next is called only when there are hits, since it reads through the caller's list
        // pointer, which is null otherwise. A traced merge: with old keys 2, 5, 9 and hits 2, 7,
        // child 2 is kept, 5 destroyed, 7 created, and 9 destroyed once the hits have ended.
        hkUint64 hit = haveHits ? next() : 0;
        hkUint64 lastHit = 0;
        bool first = true;
        for (;;)
        {
            Entry* old = m_writer.getOld();
            const hkUint64 oldKey = old->getKeyPair();
            if (!haveHits)
            {
                if (old->m_command == Entry::COMMAND_END) break;
                keep(old);
                m_writer.advanceOld();
                continue;
            }
            // The flag first is needed because lastHit starts at 0 and 0 is itself a possible key
            // pair. For hits 0, 0, 5 the first 0 is taken, the second is skipped and 5 goes on.
            // Creating a child for a key already passed would break the ascending order that the
            // next merge relies on.
            if (!first && hit <= lastHit && hit != kEndKeyPair)
            {
                hit = next(); // a repeated or unsorted key: the child exists already or was passed
                continue;
            }
            // The old key is missing from the hits, since they have already moved beyond it. Once
            // the hits have ended, this branch clears all remaining old children.
            if (hit > oldKey)
            {
                destroyChild(old, m_dispatcher, m_parent.m_contactMgr, *m_output.m_constraintOwner);
                m_writer.advanceOld();
            }
            else if (hit == oldKey)
            {
                // Equal keys with an end entry mean that both lists are finished. The end entry is
                // not copied; finish writes a new one.
                if (old->m_command == Entry::COMMAND_END) break;
                keep(old);
                m_writer.advanceOld();
                lastHit = hit;
                first = false;
                hit = next();
            }
            else
            {
                // The new child is written ahead of the old entry, which stays unread for the next
                // round, so the output remains sorted. The upper half of the pair is keyA, the
                // lower half keyB.
                create(hkpShapeKey(hit >> 32), hkpShapeKey(hit));
                lastHit = hit;
                first = false;
                hit = next();
            }
        }
        m_writer.finish();
        hkpAgent3Util::addMonitorValue(kSkippedCounter, m_numSkipped);
    }

private:
    void keep(Entry* old)
    {
        // The entry is copied before its agent runs, so that the agent updates the data that stays
        // in the stream; the old sector may be freed as soon as the reader steps on. The size was
        // fixed at creation, so an agent cannot grow its data while it is processed.
        const int size = old->m_entrySize;
        Entry* e = m_writer.reserve(size);
        std::memcpy(static_cast<void*>(e), old, size_t(size));
        m_writer.commit(size);
        runChild(e);
    }

    void create(hkpShapeKey keyA, hkpShapeKey keyB)
    {
        // A disabled pair still gets an entry, a bare header without an agent. Later passes that
        // hit the pair find this filler and keep it, so the filter is not asked again each time.
        // filterPass removes it once the pair becomes enabled.
        if (!isChildEnabled(m_context, keyA, keyB))
        {
            Entry* e = m_writer.reserve(Entry::HEADER_SIZE);
            e->m_command = Entry::COMMAND_FILLER;
            e->m_agentType = 0;
            e->m_pointCount = 0;
            e->m_entrySize = Entry::HEADER_SIZE;
            e->m_keyA = keyA;
            e->m_keyB = keyB;
            e->m_tim = 0.0f;
            m_writer.commit(Entry::HEADER_SIZE);
            return;
        }
        ChildBodies bodies(m_context, keyA, keyB);
        const bool predictive = m_input.m_createPredictiveAgents != 0;
        const int agentType = m_dispatcher->getAgent3Type(bodies.getA().getShape()->getType(),
                                                          bodies.getB().getShape()->getType(), predictive);
        const hkpAgent3Funcs& funcs = m_dispatcher->getAgent3Funcs(agentType);
        // The agent type may be registered for the opposite shape order. It is then created,
        // processed and updated with the bodies exchanged, and the choice is stored in the command
        // so that later passes repeat it.
        const bool flipped =
            m_dispatcher->getAgent3Symmetric(agentType) == hkpCollisionDispatcher::IS_SYMMETRIC_AND_FLIPPED;
        const int maxSize = funcs.getMaxStreamEntrySize();

        // How much the agent will write is known only after its create function returns, so the
        // declared maximum is reserved and just the aligned real size is committed.
        Entry* e = m_writer.reserve(maxSize);
        e->m_agentType = hkUint8(agentType);
        e->m_pointCount = 0;
        e->m_entrySize = 0;
        e->m_keyA = keyA;
        e->m_keyB = keyB;
        // Starts with the same values invalidateTim sets: a time of -1 and a zero plane, so
        // nothing is carried over from whatever the sector memory held before.
        e->m_tim = -1.0f;
        if (funcs.m_sepNormalFunc)
        {
            e->m_command =
                flipped ? Entry::COMMAND_AGENT3_WITH_PLANE_FLIPPED : Entry::COMMAND_AGENT3_WITH_PLANE;
            e->getSeparatingPlane().setZero4();
        }
        else
        {
            e->m_command = flipped ? Entry::COMMAND_AGENT3_FLIPPED : Entry::COMMAND_AGENT3;
        }
        hkpAgent3Input in, flippedIn;
        bodies.initInput(m_parent, in, flippedIn, flipped);
        void* end = funcs.m_createFunc(flipped ? flippedIn : in, e->getHeader(), e->getAgentData());
        // The create function answers the end of what it wrote; measured from the entry's start,
        // this counts the header and a plane too.
        int size = alignEntrySize(static_cast<char*>(end) - reinterpret_cast<char*>(e));
        if (size > maxSize)
        {
            // The family wrote beyond what it declared; the sector kept room only for the declared size.
            hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, kEntryTooLargeId, __FILE__, __LINE__,
                                 "Agent3 type %d wrote a %d-byte child entry, more than its declared %d",
                                 agentType, size, maxSize);
            size = maxSize;
        }
        // Keeps the chain walkable: nextEntry needs each entry to cover at least its header.
        if (size < Entry::HEADER_SIZE) size = Entry::HEADER_SIZE;
        // The cast keeps eight bits, so an agent family's declared maximum has to stay at 255
        // bytes or less.
        e->m_entrySize = hkUint8(size);
        m_writer.commit(size);
        // A new child is processed in the same pass that creates it, with the child bodies already
        // built for its creation.
        runChild(e, bodies);
    }

    void runChild(Entry* e)
    {
        if (!e->hasAgent()) return;
        ChildBodies bodies(m_context, e->m_keyA, e->m_keyB);
        runChild(e, bodies);
    }

    void runChild(Entry* e, const ChildBodies& bodies)
    {
        if (!e->hasAgent()) return;
        const hkpAgent3Funcs& funcs = m_dispatcher->getAgent3Funcs(e->m_agentType);
        const bool flipped = e->isFlipped();
        hkpAgent3Input in, flippedIn;
        bodies.initInput(m_parent, in, flippedIn, flipped);
        hkpAgent3Input& used = flipped ? flippedIn : in;
        // A child that runs with the bodies exchanged reports as seen from the parent's body B; the
        // parent's contact manager reads its points as seen from B's side, the pair's own order: they are
        // turned round (a convex list on a mesh was otherwise pushed into the mesh by every point).
        hkpProcessCdPoint* firstNew = m_output.m_firstFreeContactPoint;
        // Together with firstNew this records the output's state before the child runs, so the
        // flip afterwards can be limited to what this child added.
        const hkReal oldToi = m_output.m_toi.m_time;
        switch (e->m_command)
        {
            case Entry::COMMAND_AGENT3:
            case Entry::COMMAND_AGENT3_FLIPPED:
                funcs.m_processFunc(used, e->getHeader(), e->getAgentData(), nullptr, m_output);
                break;
            case Entry::COMMAND_AGENT3_WITH_PLANE:
            case Entry::COMMAND_AGENT3_WITH_PLANE_FLIPPED:
                // A true answer means that the separating plane settled the pair and the full
                // process function was not needed; these cases are added up for the monitor value
                // that run reports.
                if (hkpAgent3Util::processWithSeparatingPlane(funcs, used, e->getHeader(), e->getAgentData(),
                                                              e->m_tim, e->getSeparatingPlane(), m_output,
                                                              false))
                    ++m_numSkipped;
                break;
            case Entry::COMMAND_CLASSIC_AGENT:
                hkpClassicAgentBridge::process(in, e->getHeader(), e->getAgentData(), nullptr, m_output);
                break;
            default:
                break;
        }
        if (flipped) hkpFlipProcessOutput(m_output, firstNew, oldToi);
    }

    const hkpAgent3Stream::Context& m_context;
    const hkpAgent3Input& m_parent;
    const hkpProcessCollisionInput& m_input;
    const hkpCollisionDispatcher* m_dispatcher;
    hkpProcessCollisionOutput& m_output;
    StreamRewriter m_writer;
    hkUint32 m_numSkipped = 0;
};

// Lends the output a potential-contact buffer for a welding collection's pass and settles it afterwards.
template<typename Pass>
void runWithWelding(const hkpAgent3Stream::Context& context, hkpProcessCollisionOutput& output, Pass pass)
{
    // If the output already has a buffer, an outer pass has lent it and will settle the contacts
    // itself, so this pass only adds to that one. Only the container of body B decides whether
    // welding applies.
    const bool lend =
        !output.m_potentialContacts && context.m_containerB && context.m_containerB->isWeldingEnabled();
    if (!lend)
    {
        pass();
        return;
    }
    hkpPotentialContactBuffer buffer;
    output.m_potentialContacts = &buffer;
    // Remembers where this pass starts writing contact points, so that the conflict step can tell
    // them from points that were in the output before.
    const hkpProcessCdPoint* firstOfPass = output.m_firstFreeContactPoint;
    pass();
    // The buffer lives on this stack frame, so the pointer is taken back before returning. It is
    // also cleared before the conflicts are resolved, which receive the buffer as an argument
    // instead.
    output.m_potentialContacts = nullptr;
    if (buffer.getNumContacts() > 0) hkpAgent3Stream::resolveConflicts(context, buffer, output, firstOfPass);
}

// One pass over the stream with the hits next() hands out (ascending key pairs, kEndKeyPair last).
template<typename NextHit>
void runProcessPass(hkpAgent3Stream& stream, const hkpAgent3Stream::Context& context,
                    hkpProcessCollisionOutput& output, bool haveHits, NextHit next)
{
    runWithWelding(context, output,
                   [&]()
                   {
                       // The pass ends inside this lambda, so the stream already has its new
                       // sectors and end entry when runWithWelding goes on to the conflicts.
                       ProcessPass pass(stream, context, output);
                       pass.run(next, haveHits);
                   });
}

// The paired penetration solver: one push of A out of both child shapes. The conflict pass calls it only
// for convex shapes.
int defaultConflictSolve(const hkpCdBody& bodyA, const hkpCdBody& childB0, const hkpCdBody& childB1,
                         hkpProcessCdPoint& point0, hkpProcessCdPoint& point1)
{
    const hkTransform& transformA = bodyA.getTransform();
    hkpPenetrationDepth::PairedItem items[2];
    const hkpCdBody* children[2] = {&childB0, &childB1};
    hkpProcessCdPoint* points[2] = {&point0, &point1};
    for (int i = 0; i < 2; ++i)
    {
        // Both children are expressed in A's space, because the solver looks for a single movement
        // of A that has to satisfy both.
        items[i].m_aTb.setMulInverseMul(transformA, children[i]->getTransform());
        items[i].m_shapeB = static_cast<const hkpConvexShape*>(children[i]->getShape());
        items[i].m_key = children[i]->getShapeKey();
        items[i].m_contactPoint = points[i]->m_contact;
    }
    const int result = hkpPenetrationDepth::calcPenetrationDepth2(
        transformA, static_cast<const hkpConvexShape*>(bodyA.getShape()), items, 2);
    // Zero means success. On any other answer both points keep the contacts they came in with,
    // since only the copies in items were changed.
    if (result != 0) return result;
    // One push out of both triangles may be longer than either's own way out (each triangle alone may
    // let A out through a side). The push turns the points' normals; how deep each point lies stays
    // within the deeper of the two recorded depths, as every other point of the pass reports its own
    // triangle's depth.
    const hkReal deepest = hkMath::min2(point0.m_contact.getDistance(), point1.m_contact.getDistance());
    for (int i = 0; i < 2; ++i)
    {
        hkContactPoint& c = items[i].m_contactPoint;
        if (c.getDistance() < deepest)
        {
            hkVector4 position;
            // Shifts the position along the normal by the amount cut from the distance, so that
            // position plus normal times distance stays the same. A solved distance of -0.08 with
            // a limit of -0.05 moves the position by -0.03 along the normal and leaves the
            // distance at -0.05. A solved distance of -0.03 is within the limit and stays as it
            // is.
            position.setAddMul4(c.getPosition(), c.getNormal(), c.getDistance() - deepest);
            c.set(position, c.getNormal(), deepest);
        }
        points[i]->m_contact = c;
    }
    return result;
}

hkpAgent3Stream::ConflictSolveFunc s_conflictSolve = &defaultConflictSolve;

void filterPass(hkpAgent3Stream& stream, const hkpAgent3Stream::Context& context,
                hkpConstraintOwner& constraintOwner)
{
    const hkpAgent3Input& parent = *context.m_input;
    const hkpCollisionDispatcher* dispatcher = parent.m_input->m_dispatcher;
    StreamRewriter writer(stream);
    // Entries are copied in their old order, so the stream stays sorted for the next merge. The
    // old pointer is fetched again each round because advanceOld may have freed the sector it
    // pointed into.
    for (Entry* old = writer.getOld(); old->m_command != Entry::COMMAND_END; old = writer.getOld())
    {
        const bool enabled = isChildEnabled(context, old->m_keyA, old->m_keyB);
        if (old->m_command == Entry::COMMAND_FILLER)
        {
            // A filler is kept only while its pair stays disabled. When the pair is enabled the
            // filler is dropped, and the next process pass that hits the pair finds no entry and
            // creates a real agent.
            if (!enabled)
            {
                Entry* e = writer.reserve(old->m_entrySize);
                std::memcpy(static_cast<void*>(e), old, old->m_entrySize);
                writer.commit(old->m_entrySize);
            }
        }
        else if (!enabled)
        {
            // The entry is not copied, so the child vanishes from the stream. If the pair is hit
            // again while disabled, create writes a filler for it.
            destroyChild(old, dispatcher, parent.m_contactMgr, constraintOwner);
        }
        else
        {
            const int size = old->m_entrySize;
            Entry* e = writer.reserve(size);
            std::memcpy(static_cast<void*>(e), old, size_t(size));
            writer.commit(size);
            const hkpAgent3Funcs& funcs = dispatcher->getAgent3Funcs(e->m_agentType);
            if (funcs.m_updateFilterFunc)
            {
                ChildBodies bodies(context, e->m_keyA, e->m_keyB);
                const bool flipped = e->isFlipped();
                // Called on the copy, as any change the agent makes has to survive the old sector.
                // An agent created with exchanged bodies gets them exchanged here too.
                funcs.m_updateFilterFunc(e->getHeader(), e->getAgentData(),
                                         flipped ? bodies.getB() : bodies.getA(),
                                         flipped ? bodies.getA() : bodies.getB(), *parent.m_input,
                                         parent.m_contactMgr, constraintOwner);
            }
        }
        writer.advanceOld();
    }
    writer.finish();
}
} // namespace

void hkpAgent3Stream::init(hkpAgent3Stream& stream)
{
    // Expects a stream without sectors, as the new one is simply appended. Only the header of the
    // sector is cleared; its data is meaningful up to m_bytesUsed, which covers just the end
    // entry.
    stream.m_sectors.reserve(MIN_SECTOR_SLOTS);
    Sector* sector = allocateSector();
    std::memset(sector, 0, SECTOR_HEADER_SIZE);
    writeEnd(sector->getBegin());
    sector->m_bytesUsed = Entry::HEADER_SIZE;
    stream.m_sectors.pushBack(sector);
}

void hkpAgent3Stream::destroy(hkpAgent3Stream& stream, hkpCollisionDispatcher* dispatcher, hkpContactMgr* mgr,
                              hkpConstraintOwner& constraintOwner)
{
    // Agents are destroyed while their sectors still exist, because their data lies inside them.
    // The stream has no sectors afterwards and needs init before it is used again.
    forEachEntry(stream, [&](Entry* e) { destroyChild(e, dispatcher, mgr, constraintOwner); });
    for (Sector* sector : stream.m_sectors) freeSector(sector);
    stream.m_sectors.clearAndDeallocate();
}

hkpAgent3StreamEntry* hkpAgent3Stream::findEntry(hkpAgent3Stream& stream, hkpShapeKey keyA, hkpShapeKey keyB,
                                                 void** dataOut)
{
    Entry* found = nullptr;
    forEachEntry(stream,
                 [&](Entry* e)
                 {
                     // The walk goes on after a match, so the test on found makes the first one
                     // win. The end entry is excluded so that a search with two invalid keys does
                     // not return it. Fillers can be found as well; callers have to check for an
                     // agent. When nothing matches, dataOut is left unwritten.
                     if (!found && e->m_command != Entry::COMMAND_END && e->m_keyA == keyA &&
                         e->m_keyB == keyB)
                         found = e;
                 });
    if (found && dataOut) *dataOut = found->getAgentData();
    return found;
}

void hkpAgent3Stream::invalidateTim(hkpAgent3Stream& stream, const hkpCollisionInput& input)
{
    forEachEntry(stream,
                 [&](Entry* e)
                 {
                     if (!e->hasAgent()) return;
                     if (e->hasPlane())
                     {
                         // Drops the cached time together with the plane it belongs to, so the
                         // next pass cannot rely on either.
                         e->m_tim = -1.0f;
                         e->getSeparatingPlane().setZero4();
                     }
                     const hkpAgent3Funcs& funcs = input.m_dispatcher->getAgent3Funcs(e->m_agentType);
                     if (funcs.m_invalidateTimFunc)
                         funcs.m_invalidateTimFunc(e->getHeader(), e->getAgentData(), input);
                 });
}

void hkpAgent3Stream::warpTime(hkpAgent3Stream& stream, hkReal oldTime, hkReal newTime,
                               const hkpCollisionInput& input)
{
    forEachEntry(stream,
                 [&](Entry* e)
                 {
                     if (!e->hasAgent()) return;
                     // A cached time is carried over only if it equals oldTime exactly; anything
                     // else is marked invalid. Warping from 0.5 to 0.25 turns an entry at 0.5 into
                     // 0.25 and one at 0.4 into -1.
                     if (e->hasPlane()) e->m_tim = e->m_tim == oldTime ? newTime : -1.0f;
                     const hkpAgent3Funcs& funcs = input.m_dispatcher->getAgent3Funcs(e->m_agentType);
                     if (funcs.m_warpTimeFunc)
                         funcs.m_warpTimeFunc(e->getHeader(), e->getAgentData(), oldTime, newTime, input);
                 });
}

void hkpAgent3Stream::process(hkpAgent3Stream& stream, const Context& context, const hkpShapeKey* hitKeys,
                              hkpProcessCollisionOutput& output)
{
    const hkpShapeKey* cursor = hitKeys;
    runProcessPass(stream, context, output, hitKeys != nullptr,
                   [&cursor]() -> hkUint64
                   {
                       // The key list has to be ascending and end with an invalid key. The cursor
                       // stays on that end key, so further calls keep answering the end pair
                       // without reading beyond the list.
                       const hkpShapeKey key = *cursor;
                       if (key == HK_INVALID_SHAPE_KEY) return kEndKeyPair;
                       ++cursor;
                       // Children of a single container have an invalid keyA, so their order is
                       // decided by keyB alone and key 7 sorts behind key 3.
                       return (hkUint64(HK_INVALID_SHAPE_KEY) << 32) | key;
                   });
}

void hkpAgent3Stream::processCollectionPairs(hkpAgent3Stream& stream, const Context& context,
                                             const hkpShapeKeyPair* hitPairs,
                                             hkpProcessCollisionOutput& output)
{
    const hkpShapeKeyPair* cursor = hitPairs;
    runProcessPass(stream, context, output, hitPairs != nullptr,
                   [&cursor]() -> hkUint64
                   {
                       // keyA takes the high half, so pairs are ordered by keyA first: (1, 9)
                       // comes before (2, 0). The list ends with a pair of two invalid keys, and
                       // the cursor does not move past it.
                       const hkUint64 pair = (hkUint64(cursor->m_keyA) << 32) | cursor->m_keyB;
                       if (pair != kEndKeyPair) ++cursor;
                       return pair;
                   });
}

void hkpAgent3Stream::updateShapeCollectionFilter(hkpAgent3Stream& stream, const hkpCdBody& bodyA,
                                                  const hkpCdBody& bodyB, const hkpCollisionInput& input,
                                                  hkpContactMgr* contactMgr,
                                                  hkpConstraintOwner& constraintOwner)
{
    Context context{nullptr, nullptr, bodyB.getShape()->getContainer()};
    // A body B without a container has no children to filter, so the stream is left as it is.
    if (!context.m_containerB) return;
    hkpProcessCollisionInput processInput;
    // Only the collision part is taken from the caller's input. The process input and parent input
    // built here are locals that serve this one filter pass, in which no child is processed.
    static_cast<hkpCollisionInput&>(processInput) = input;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, processInput, contactMgr);
    parent.m_motionBound.setZero4();
    context.m_input = &parent;
    updateShapeCollectionFilter(stream, context, constraintOwner);
}

void hkpAgent3Stream::updateShapeCollectionFilter(hkpAgent3Stream& stream, const Context& context,
                                                  hkpConstraintOwner& constraintOwner)
{
    Context single = context;
    // Forces the one-sided form even if the context names a container for side A: the filter is
    // asked about keyB only and child agents see the whole body A.
    single.m_containerA = nullptr;
    filterPass(stream, single, constraintOwner);
}

void hkpAgent3Stream::updateShapeCollectionFilter2(hkpAgent3Stream& stream, const Context& context,
                                                   hkpConstraintOwner& constraintOwner)
{
    filterPass(stream, context, constraintOwner);
}

void hkpAgent3Stream::calcContentStatistics(hkpAgent3Stream& stream, const hkpCollisionInput& input,
                                            hkStatisticsCollector* collector)
{
    collector->addChunk("SectorPtrs", hkStatisticsCollector::TYPE_UNKNOWN, stream.m_sectors.begin(),
                        stream.m_sectors.getSize() * int(sizeof(Sector*)),
                        stream.m_sectors.getCapacity() * int(sizeof(Sector*)));
    // m_bytesUsed counts the data area only, so the header is added for the used size, while the
    // allocated size is the full sector. The difference shows the unused tail.
    for (Sector* sector : stream.m_sectors)
        collector->addChunk("Sector", hkStatisticsCollector::TYPE_UNKNOWN, sector,
                            int(sector->m_bytesUsed) + SECTOR_HEADER_SIZE, SECTOR_SIZE);
    forEachEntry(stream,
                 [&](Entry* e)
                 {
                     if (!e->hasAgent()) return;
                     const hkpAgent3Funcs& funcs = input.m_dispatcher->getAgent3Funcs(e->m_agentType);
                     if (funcs.m_calcStatisticsFunc)
                         funcs.m_calcStatisticsFunc(e->getHeader(), e->getAgentData(), input, collector);
                 });
}

void hkpAgent3Stream::calcContentStatistics(hkpAgent3Stream& stream, hkpCollisionDispatcher* dispatcher,
                                            hkStatisticsCollector* collector)
{
    hkpCollisionInput input;
    input.m_dispatcher = dispatcher;
    calcContentStatistics(stream, input, collector);
}

void hkpAgent3Stream::setConflictSolveFunc(ConflictSolveFunc func)
{
    // Null brings back the built-in solver, so the pointer stays callable. The setting is shared
    // by all streams and is not stored per stream.
    s_conflictSolve = func ? func : &defaultConflictSolve;
}

hkpAgent3Stream::ConflictSolveFunc hkpAgent3Stream::getConflictSolveFunc()
{
    return s_conflictSolve;
}

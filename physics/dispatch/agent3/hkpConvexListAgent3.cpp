/*
 * Switches one agent entry between two uses of the same data bytes: a GSK manifold for the list
 * taken as a single hull, or a child stream that collides its pieces. A flag bit in a byte common
 * to both layouts tells which is live, and the callbacks test it before touching the rest. The
 * process function alone changes the mode, and may do so and finish the step in the new mode
 * within one call. Each change must release what the old layout owns before the new one is written
 * over it.
 */
#include "physics/dispatch/agent3/hkpConvexListAgent3.h"

#include <new>

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpMapPointsToSubShapeContactMgr.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/kernels/hkpGsk.h"

namespace
{
HK_FORCE_INLINE hkpPredGskAgent3::Data& hullOf(void* data)
{
    return *static_cast<hkpPredGskAgent3::Data*>(data);
}
// Apart from the flag byte, this view holds only while FLAG_HULL_MODE is clear, since the stream
// lies where the hull's packed manifold is kept.
HK_FORCE_INLINE hkConvexListAgent3::StreamModeData& streamModeOf(void* data)
{
    return *static_cast<hkConvexListAgent3::StreamModeData*>(data);
}

// The stricter of the two bodies decides: depths of 0.1 and 0.05 give 0.05. The root collidables
// are asked because the bodies here may be children of larger shapes.
hkReal allowedPenetrationOf(const hkpAgent3Input& input)
{
    return hkMath::min2(input.m_bodyA->getRootCollidable()->m_allowedPenetrationDepth,
                        input.m_bodyB->getRootCollidable()->m_allowedPenetrationDepth);
}

// The hull must have been cleaned up before this call, as the countdown and the stream overwrite
// its counts and contact ids. The other flag bits are kept.
void enterStreamMode(void* data)
{
    hkConvexListAgent3::StreamModeData& s = streamModeOf(data);
    s.m_flags = hkUint8(s.m_flags & ~hkConvexListAgent3::FLAG_HULL_MODE);
    s.m_countdown = hkConvexListAgent3::RETEST_STEPS;
    // The bytes held manifold data until now, so the stream object has to be constructed in place
    // before init may use it.
    new (&s.m_stream) hkpAgent3Stream();
    hkpAgent3Stream::init(s.m_stream);
}

// The reverse of enterStreamMode: the children release their contacts and the stream is destructed
// before the GSK entry is created on the same bytes.
void leaveStreamMode(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                     hkpProcessCollisionOutput& output)
{
    hkConvexListAgent3::StreamModeData& s = streamModeOf(data);
    hkpAgent3Stream::destroy(s.m_stream, input.m_input->m_dispatcher, input.m_contactMgr,
                             *output.m_constraintOwner);
    s.m_stream.~hkpAgent3Stream();
    // Read before create reuses the data, so that FLAG_PROCESSED_ONCE survives and the first-step
    // depth test does not run again after the return to the hull.
    const hkUint8 flags = s.m_flags;
    hkpPredGskAgent3::create(input, header, data);
    hullOf(data).m_flags = hkUint8(flags | hkConvexListAgent3::FLAG_HULL_MODE);
}

// One step of the pieces: every piece of the list through the stream.
void processStream(const hkpAgent3Input& input, void* data, hkpProcessCollisionOutput& output)
{
    const hkpShapeContainer* list = input.m_bodyB->getShape()->getContainer();
    if (!list) return;
    const int numChildren = list->getNumChildShapes();
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    // One slot more than there are children, for the end marker. The block comes from the thread's
    // stack memory, so it must be given back before this function returns.
    hkpShapeKey* keys = static_cast<hkpShapeKey*>(
        memory.allocateStack(hkThreadMemory::getStackReservation(4 * (numChildren + 1))));
    int n = 0;
    for (hkpShapeKey key = list->getFirstKey(); key != HK_INVALID_SHAPE_KEY && n < numChildren;
         key = list->getNextKey(key))
        keys[n++] = key;
    // The stream receives no count, so this key is what ends the list. The n < numChildren test
    // above keeps the slot free even if the container yields more keys than it announced.
    keys[n] = HK_INVALID_SHAPE_KEY;
    // Only body B is split into pieces; A goes in without a container, even when it is a list
    // itself.
    hkpAgent3Stream::Context context{&input, nullptr, list};
    hkpAgent3Stream::process(streamModeOf(data).m_stream, context, keys, output);
    memory.deallocateStack(keys);
}
} // namespace

bool hkConvexListAgent3::isHullMode(const void* data)
{
    // Reading through the GSK layout is valid in both modes because the header asserts that the
    // flag byte has the same offset in each.
    return (static_cast<const hkpPredGskAgent3::Data*>(data)->m_flags & FLAG_HULL_MODE) != 0;
}

void* hkConvexListAgent3::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    void* end = hkpPredGskAgent3::create(input, header, data);
    hkpPredGskAgent3::Data& d = hullOf(data);
    // Every entry starts as a hull, with the first-step depth test still to come.
    d.m_flags = hkUint8((d.m_flags | FLAG_HULL_MODE) & ~FLAG_PROCESSED_ONCE);
    return end;
}

void hkConvexListAgent3::destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                                 hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher* dispatcher)
{
    if (isHullMode(data))
    {
        hkpPredGskAgent3::destroy(header, data, mgr, constraintOwner, dispatcher);
        return;
    }
    hkpAgent3Stream& stream = streamModeOf(data).m_stream;
    hkpAgent3Stream::destroy(stream, dispatcher, mgr, constraintOwner);
    stream.~hkpAgent3Stream();
}

void hkConvexListAgent3::cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                                 hkpConstraintOwner& constraintOwner)
{
    if (isHullMode(data)) hkpPredGskAgent3::cleanup(header, data, mgr, constraintOwner);
}

// Contact ids are kept in these bytes only in hull mode. Forwarding the call in stream mode would
// make the GSK code edit the stream object as if it were a manifold.
void hkConvexListAgent3::removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    if (isHullMode(data)) hkpPredGskAgent3::removePoint(header, data, id);
}

void hkConvexListAgent3::commitPotential(hkpAgent3Header* header, void* data, hkpContactPointId newId)
{
    if (isHullMode(data)) hkpPredGskAgent3::commitPotential(header, data, newId);
}

void hkConvexListAgent3::createZombie(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    if (isHullMode(data)) hkpPredGskAgent3::createZombie(header, data, id);
}

// Only the stream holds per-child entries that a filter change can affect, so hull mode returns at
// once.
void hkConvexListAgent3::updateFilter(hkpAgent3Header*, void* data, const hkpCdBody& bodyA,
                                      const hkpCdBody& bodyB, const hkpCollisionInput& input,
                                      hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner)
{
    if (isHullMode(data)) return;
    hkpProcessCollisionInput processInput;
    // Only the base part is supplied by the caller; the step-specific members keep what their
    // constructor gave them. The motion bound is likewise zeroed, as no motion is being processed.
    static_cast<hkpCollisionInput&>(processInput) = input;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, processInput, mgr);
    parent.m_motionBound.setZero4();
    hkpAgent3Stream::Context context{&parent, nullptr, bodyB.getShape()->getContainer()};
    if (!context.m_containerB) return;
    hkpAgent3Stream::updateShapeCollectionFilter(streamModeOf(data).m_stream, context, constraintOwner);
}

void hkConvexListAgent3::invalidateTim(hkpAgent3Header*, void* data, const hkpCollisionInput& input)
{
    if (!isHullMode(data)) hkpAgent3Stream::invalidateTim(streamModeOf(data).m_stream, input);
}

void hkConvexListAgent3::warpTime(hkpAgent3Header*, void* data, hkReal oldTime, hkReal newTime,
                                  const hkpCollisionInput& input)
{
    if (!isHullMode(data)) hkpAgent3Stream::warpTime(streamModeOf(data).m_stream, oldTime, newTime, input);
}

void hkConvexListAgent3::sepNormal(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                   hkVector4& separatingPlaneOut)
{
    if (isHullMode(data))
    {
        hkpPredGskAgent3::sepNormal(input, header, data, separatingPlaneOut);
        return;
    }
    // The track never skips a list in stream mode.
    separatingPlaneOut.set(0.0f, 0.0f, 0.0f, -1.70141e38f);
}

namespace
{
void calcStatistics(hkpAgent3Header*, void* data, const hkpCollisionInput& input,
                    hkStatisticsCollector* collector)
{
    collector->beginObject("hkConvexListAgent3", hkStatisticsCollector::TYPE_UNKNOWN, data);
    if (!hkConvexListAgent3::isHullMode(data))
        hkpAgent3Stream::calcContentStatistics(streamModeOf(data).m_stream, input, collector);
    collector->endObject();
}
} // namespace

void* hkConvexListAgent3::process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                                  hkVector4* separatingPlane, hkpProcessCollisionOutput& output)
{
    void* end = static_cast<char*>(data) + DATA_SIZE;
    hkpContactMgr& mgr = *input.m_contactMgr;
    hkpAgentTimer timer("LtCvxLst", "lt");
    // Two passes are enough. A stream due for its test may become a hull in the first, and the
    // hull may fall back to a stream in the second, but that stream starts with a countdown of 25
    // and so cannot leave again.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (isHullMode(data))
        {
            timer.split("StTim");
            hkpOutputBackup backup;
            // Taken before the GSK step writes anything, so that a rejected hull result can be
            // withdrawn completely.
            backup.save(output);
            const hkpProcessCdPoint* firstWritten = output.m_firstFreeContactPoint;
            hkpMapPointsToSubShapeContactMgr wrapper(&mgr);
            hkpAgent3Input hullInput = input;
            // The wrapper goes into a copy of the input, so the stream path below still uses the
            // real contact manager.
            hullInput.m_contactMgr = &wrapper;
            hkpPredGskAgent3::process(hullInput, header, data, separatingPlane, output);

            hkpPredGskAgent3::Data& d = hullOf(data);
            bool switchToStream = wrapper.m_spanningPointFound != 0;
            if (!switchToStream && header->m_pointCount && !(d.m_flags & FLAG_PROCESSED_ONCE))
            {
                // A first step that finds the hull deeply inside: the pieces decide.
                hkReal distance = HK_REAL_MAX;
                // Looks only at the points this call has added. Without any, the distance stays at
                // HK_REAL_MAX and no switch follows.
                for (const hkpProcessCdPoint* p = firstWritten; p < output.m_firstFreeContactPoint; ++p)
                    distance = hkMath::min2(distance, p->m_contact.getDistance());
                // With an allowed depth of 0.05 the limit is -0.1: a point at -0.12 switches to
                // the pieces, one at -0.08 stays with the hull.
                switchToStream = distance < -2.0f * allowedPenetrationOf(input);
            }
            if (!switchToStream)
            {
                d.m_flags |= FLAG_PROCESSED_ONCE;
                return end;
            }
            // Withdraw what the hull pass did, then continue with the pieces in this call.
            backup.restore(output, mgr);
            // Has to come before enterStreamMode, because it finds the points to release in the
            // manifold bytes that the stream is about to replace.
            hkpPredGskAgent3::cleanup(header, data, &mgr, *output.m_constraintOwner);
            enterStreamMode(data);
        }

        timer.split("StStream");
        StreamModeData& s = streamModeOf(data);
        s.m_flags |= FLAG_PROCESSED_ONCE;
        // The call that enters stream mode already counts 25 down to 24, the 25th call reaches 0,
        // and the 26th tests the hull.
        if (s.m_countdown == 0)
        {
            // Time to test the hull again: a hull no longer penetrating takes over in this call.
            s.m_countdown = RETEST_STEPS;
            hkVector4 normal;
            hkpGskCache cache;
            // A local cache is used, so the stream stays intact if the hull turns out to be still
            // penetrating.
            hkpGsk::initCacheFromShapes(cache, static_cast<const hkpConvexShape*>(input.m_bodyA->getShape()),
                                        static_cast<const hkpConvexShape*>(input.m_bodyB->getShape()),
                                        input.m_aTb);
            hkpGskBaseAgent::getClosestPointWithTolerance(*input.m_bodyA, input.m_bodyA->getTransform(),
                                                          *input.m_bodyB, input.m_bodyB->getTransform(),
                                                          cache, normal);
            // The fourth component is the distance; exactly 0, just touching, already returns to
            // the hull.
            if (normal(3) >= 0.0f)
            {
                leaveStreamMode(input, header, data, output);
                // Replaces the POINT_COUNT_NOT_COUNTED marker left by stream mode before the new
                // hull entry is processed in the next pass.
                header->m_pointCount = 0;
                continue;
            }
        }
        else
        {
            --s.m_countdown;
        }
        processStream(input, data, output);
        // The points belong to the child entries, so this header carries a marker instead of a
        // number.
        header->m_pointCount = hkpAgentEntry::POINT_COUNT_NOT_COUNTED;
        return end;
    }
    return end;
}

void hkConvexListAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_cleanupFunc = &cleanup;
    funcs.m_removePointFunc = &removePoint;
    funcs.m_commitPotentialFunc = &commitPotential;
    funcs.m_createZombieFunc = &createZombie;
    funcs.m_updateFilterFunc = &updateFilter;
    funcs.m_calcStatisticsFunc = &calcStatistics;
    funcs.m_invalidateTimFunc = &invalidateTim;
    funcs.m_warpTimeFunc = &warpTime;
    funcs.m_sepNormalFunc = &sepNormal;
    funcs.m_processFunc = &process;
    funcs.m_isPredictive = 1;
    // The size is stored in one byte, so header and data together must not exceed 255. Both modes
    // fit in DATA_SIZE, hence one maximum serves both.
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE_WITH_PLANE + DATA_SIZE);
}

int hkConvexListAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    const int index = dispatcher.registerAgent3(funcs, HK_SHAPE_CONVEX, HK_SHAPE_CONVEX_LIST);
    // The same functions serve two lists; the index of this second registration is not returned.
    dispatcher.registerAgent3(funcs, HK_SHAPE_CONVEX_LIST, HK_SHAPE_CONVEX_LIST);
    return index;
}

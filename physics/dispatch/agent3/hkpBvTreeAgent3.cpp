/*
 * Collides a shape against a body whose shape is a bounding volume tree or a list, by turning the
 * children that may touch into an ascending, terminated key list and passing it to the child
 * stream. The tree family builds A's box in B's space, sweeps it for continuous steps and queries
 * the tree; the list family takes the enabled child indices without a box test. The only state
 * kept between steps is one hkpAgent3Stream built in place in the agent's data, so create has to
 * run before the slots that read it and destroy ends its life. The list family copies the tree
 * family's function table and replaces three slots.
 */
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"

#include <new>

#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/agents/hkSortUint32.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

namespace
{
enum
{
    KEY_ARRAY_MEMORY_CLASS = 23
};

HK_FORCE_INLINE hkpAgent3Stream& streamOf(void* data)
{
    return *static_cast<hkpAgent3Stream*>(data);
}

// The agent's data has a fixed size however many children there are, because the stream reaches
// its sectors through pointers.
HK_FORCE_INLINE void* endOfData(void* data)
{
    return static_cast<char*>(data) + hkBvTreeAgent3::DATA_SIZE;
}

// Compares x, y and z only and ignores w. Equal faces count as contained, so a box contains
// itself.
HK_FORCE_INLINE bool contains(const hkAabb& outer, const hkAabb& inner)
{
    return outer.m_min(0) <= inner.m_min(0) && outer.m_min(1) <= inner.m_min(1) &&
           outer.m_min(2) <= inner.m_min(2) && inner.m_max(0) <= outer.m_max(0) &&
           inner.m_max(1) <= outer.m_max(1) && inner.m_max(2) <= outer.m_max(2);
}
} // namespace

// Key buffer

hkpShapeKeyBuffer::hkpShapeKeyBuffer()
{
    const int bytes = hkThreadMemory::getStackReservation(STACK_CAPACITY * int(sizeof(hkpShapeKey)));
    m_stack = static_cast<hkpShapeKey*>(hkThreadMemory::getInstance().allocateStack(bytes));
    // m_stack stays separate from m_keys because reserve can point m_keys at a heap block, while
    // the destructor still has to free the stack block.
    m_keys = m_stack;
    m_capacity = STACK_CAPACITY;
}

hkpShapeKeyBuffer::~hkpShapeKeyBuffer()
{
    if (m_heap) hkThreadMemory::getInstance().deallocateChunk(m_heap, m_heapBytes, KEY_ARRAY_MEMORY_CLASS);
    hkThreadMemory::getInstance().deallocateStack(m_stack);
}

// Makes room for count keys plus the terminator: with a capacity of 8, 7 keys fit and 8 need a new
// block of 9. Growing copies nothing, so the caller must fill the result again and drop pointers
// it got earlier.
hkpShapeKey* hkpShapeKeyBuffer::reserve(int count)
{
    if (count + 1 <= m_capacity) return m_keys;
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    if (m_heap) memory.deallocateChunk(m_heap, m_heapBytes, KEY_ARRAY_MEMORY_CLASS);
    m_capacity = count + 1;
    m_heapBytes = m_capacity * int(sizeof(hkpShapeKey));
    m_heap = static_cast<hkpShapeKey*>(memory.allocateChunk(m_heapBytes, KEY_ARRAY_MEMORY_CLASS));
    m_keys = m_heap;
    return m_keys;
}

// Tree family

void hkBvTreeAgent3::calcQueryBox(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkTransform& bTa,
                                  const hkVector4& motionBound, const hkpProcessCollisionInput& input,
                                  QueryBox& out)
{
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    // Without a quality record the step counts as discrete.
    const bool continuous = quality && quality->m_useContinuous;
    const hkReal halfTolerance = 0.5f * input.m_tolerance;
    out.m_path.setZero4();
    if (!continuous)
    {
        // In the discrete case the path stays zero, so updateCache later widens this box by the
        // tolerance alone.
        bodyA.getShape()->getAabb(bTa, halfTolerance, out.m_aabb);
        out.m_extent.setSub4(out.m_aabb.m_max, out.m_aabb.m_min);
        return;
    }

    // Both rotations over the step grow the box; A's bounding sphere around its centre of mass, carried
    // by B's rotation, bounds it.
    const hkMotionState& motionA = hkpAgent3Util::getMotionState(bodyA);
    const hkMotionState& motionB = hkpAgent3Util::getMotionState(bodyB);
    const hkReal angleA = motionA.deltaAngle(3);
    const hkReal angleB = motionB.deltaAngle(3);
    const hkReal rA = motionA.objectRadius;
    const hkReal rB = motionB.objectRadius;
    // A point of A lies within A's object radius of its centre, so turning moves it by at most
    // angle times radius. With angles 0.1 for A and 0.2 for B, radii 1 and 5 and half tolerance
    // 0.05, the margin is 0.05 + 0.3 + 0.2 = 0.55.
    bodyA.getShape()->getAabb(bTa, halfTolerance + (angleA + angleB) * rA + angleB * angleB * rB, out.m_aabb);

    hkVector4 centre;
    centre.setTransformedInversePos(bodyB.getTransform(), motionA.sweptTransform.centerOfMass1);
    const hkReal clip = halfTolerance + rA + angleB * angleB * rB;
    hkVector4 radius;
    radius.setAll(clip);
    hkVector4 low, high;
    low.setSub4(centre, radius);
    high.setAdd4(centre, radius);
    // Keeps the overlap of the grown shape box and the sphere's box, so a long shape that spins
    // fast does not get a box larger than its sphere needs. With the numbers above the sphere's
    // box reaches 1.25 from the centre.
    out.m_aabb.m_min.setMax4(out.m_aabb.m_min, low);
    out.m_aabb.m_max.setMin4(out.m_aabb.m_max, high);
    // Measured before the path is added, so the 40 % limit in updateCache refers to the box's size
    // without the sweep.
    out.m_extent.setSub4(out.m_aabb.m_max, out.m_aabb.m_min);

    // The path back to the step's start, in B's space, with B's rotation carrying A's centre.
    out.m_path.setRotatedInverseDir(bodyB.getTransform().getRotation(), motionBound);
    if (angleB > 0.0f)
    {
        const hkReal fB = input.m_stepInfo.m_deltaTime * motionB.sweptTransform.centerOfMass1(3);
        hkVector4 arm, swing;
        // The arm runs from B's centre of mass to A's, both in B's space, so the same turn of B
        // gives a longer path the farther away A is.
        arm.setSub4(centre, motionB.sweptTransform.centerOfMassLocal);
        swing.setCross(arm, motionB.deltaAngle);
        out.m_path.addMul4(fB, swing);
    }
    // With w cleared, the additions below leave the w components of the box unchanged.
    out.m_path.zeroW();
    hkVector4 zero;
    zero.setZero4();
    hkVector4 negative, positive;
    // Splitting the path by sign stretches the box only on the side the path points to: a path of
    // (-0.3, 0.2, 0) lowers the minimum x by 0.3 and raises the maximum y by 0.2.
    negative.setMin4(out.m_path, zero);
    positive.setMax4(out.m_path, zero);
    out.m_aabb.m_min.add4(negative);
    out.m_aabb.m_max.add4(positive);
}

// Returns false, with cache and queryOut untouched, while the cached box still covers the new one;
// the children found for it then remain valid. Otherwise cache and queryOut both become the
// widened box, and the caller must query with exactly that box, or the cache would claim children
// that were never looked up.
bool hkBvTreeAgent3::updateCache(const QueryBox& box, hkReal tolerance, hkAabb& cache, hkAabb& queryOut)
{
    if (contains(cache, box.m_aabb)) return false;
    // Widened by half the tolerance and, toward the motion, by twice the step's path, at most 40 % of
    // the box's extent, so that the next steps can keep their children.
    const hkReal halfTolerance = 0.5f * tolerance;
    for (int i = 0; i < 3; ++i)
    {
        const hkReal p = hkMath::max2(box.m_path(i), 0.0f);
        const hkReal n = hkMath::min2(box.m_path(i), 0.0f);
        const hkReal extent = box.m_extent(i);
        // The path points back to the step's start, so a positive component widens the minimum
        // side, ahead of the motion. With an extent of 2, a path of 0.1 lowers the minimum by a
        // further 0.2, while a path of 1 is limited to 0.8 instead of 2.
        queryOut.m_min(i) = box.m_aabb.m_min(i) - halfTolerance + hkMath::max2(-2.0f * p, -0.4f * extent);
        queryOut.m_max(i) = box.m_aabb.m_max(i) + halfTolerance + hkMath::min2(-2.0f * n, 0.4f * extent);
    }
    queryOut.m_min(3) = box.m_aabb.m_min(3);
    queryOut.m_max(3) = box.m_aabb.m_max(3);
    cache = queryOut;
    return true;
}

int hkBvTreeAgent3::queryKeys(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpBvTreeShape* tree,
                              const hkAabb& aabbIn, const hkpCollisionInput& input,
                              hkpShapeKeyBuffer& keysOut)
{
    hkAabb aabb = aabbIn;
    hkpShapeKey* keys = keysOut.getKeys();
    // One slot is held back for the terminator. A count above room means that the keys did not all
    // fit, and it tells how large a block the second query needs.
    const int room = keysOut.getCapacity() - 1;
    int count = tree->queryAabb(aabb, keys, room);
    if (count > room)
    {
        // More keys than the stack buffer holds: query again into a block that takes them all.
        keys = keysOut.reserve(count);
        count = tree->queryAabb(aabb, keys, count);
        if (input.m_filter)
        {
            // The filter is asked only when the keys spilled, and it can only shorten the list: a
            // negative or larger answer is ignored. The cut comes before the sort, so the keys
            // that stay are the first ones in the order the filter leaves them.
            const int kept =
                input.m_filter->numShapeKeyHitsLimit(input, bodyA, bodyB, tree, aabb, keys, count);
            if (kept >= 0 && kept < count) count = kept;
        }
        hkpAgent3Util::addMonitorValue("MiTreeKeysSpilled", hkUint32(count));
    }
    // The stream matches these keys against its entries in one forward pass, which works only if
    // they ascend.
    if (count > 1) hkSortUint32(keys, count);
    // With no hits the list holds just this terminator, which makes the stream destroy its
    // children; a null list would keep them.
    keys[count] = HK_INVALID_SHAPE_KEY;
    return count;
}

// Returns the number of keys, or -1 when the cached box still holds; keysOut is then not filled
// and the caller has to run the children it already has. Without a cache the tree is queried on
// each call, with the box not widened.
int hkBvTreeAgent3::queryTree(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpBvTreeShape* tree,
                              const hkTransform& bTa, const hkVector4& motionBound,
                              const hkpProcessCollisionInput& input, hkpQueryCache* cache,
                              hkpShapeKeyBuffer& keysOut)
{
    QueryBox box;
    calcQueryBox(bodyA, bodyB, bTa, motionBound, input, box);
    hkAabb query = box.m_aabb;
    if (cache && !updateCache(box, input.m_tolerance, cache->m_aabb, query)) return -1;
    return queryKeys(bodyA, bodyB, tree, query, input, keysOut);
}

void* hkBvTreeAgent3::create(const hkpAgent3Input&, hkpAgent3Header*, void* data)
{
    // No child is created here; the first process call does that from the keys it finds.
    hkpAgent3Stream* stream = new (data) hkpAgent3Stream();
    hkpAgent3Stream::init(*stream);
    return endOfData(data);
}

void hkBvTreeAgent3::destroy(hkpAgent3Header*, void* data, hkpContactMgr* mgr,
                             hkpConstraintOwner& constraintOwner, hkpCollisionDispatcher* dispatcher)
{
    hkpAgent3Stream& stream = streamOf(data);
    // The children must go while the sectors that hold them still exist. The destructor is then
    // called by hand because the stream was built with placement new in memory it does not own.
    hkpAgent3Stream::destroy(stream, dispatcher, mgr, constraintOwner);
    stream.~hkpAgent3Stream();
}

void hkBvTreeAgent3::invalidateTim(hkpAgent3Header*, void* data, const hkpCollisionInput& input)
{
    hkpAgent3Stream::invalidateTim(streamOf(data), input);
}

void hkBvTreeAgent3::warpTime(hkpAgent3Header*, void* data, hkReal oldTime, hkReal newTime,
                              const hkpCollisionInput& input)
{
    hkpAgent3Stream::warpTime(streamOf(data), oldTime, newTime, input);
}

namespace
{
void updateFilterWith(void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                      const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner)
{
    // The filter pass builds child bodies from the parent pair only; a step-free input serves it.
    hkpProcessCollisionInput processInput;
    // The cast assigns only the base part, so the step fields keep what the constructor gave them.
    static_cast<hkpCollisionInput&>(processInput) = input;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, processInput, mgr);
    parent.m_motionBound.setZero4();
    hkpAgent3Stream::Context context{&parent, nullptr, bodyB.getShape()->getContainer()};
    // Without a container the keys cannot be turned into child shapes, so the entries stay as they
    // are.
    if (!context.m_containerB) return;
    hkpAgent3Stream::updateShapeCollectionFilter(streamOf(data), context, constraintOwner);
}
} // namespace

void hkBvTreeAgent3::updateFilter(hkpAgent3Header*, void* data, const hkpCdBody& bodyA,
                                  const hkpCdBody& bodyB, const hkpCollisionInput& input, hkpContactMgr* mgr,
                                  hkpConstraintOwner& constraintOwner)
{
    updateFilterWith(data, bodyA, bodyB, input, mgr, constraintOwner);
}

void hkBvTreeAgent3::calcStatistics(hkpAgent3Header*, void* data, const hkpCollisionInput& input,
                                    hkStatisticsCollector* collector)
{
    collector->beginObject("hkBvTreeAgent3", hkStatisticsCollector::TYPE_UNKNOWN, data);
    hkpAgent3Stream::calcContentStatistics(streamOf(data), input, collector);
    collector->endObject();
}

void* hkBvTreeAgent3::process(const hkpAgent3Input& input, hkpAgent3Header*, void* data, hkVector4*,
                              hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("LtBvTree3", "lt");
    timer.split("StQueryTree");
    const hkpBvTreeShape* tree = static_cast<const hkpBvTreeShape*>(input.m_bodyB->getShape());
    hkTransform bTa;
    // The query runs in B's space, where the tree's boxes lie, so A's placement relative to B is
    // needed.
    bTa.setInverse(input.m_aTb);
    // Has to outlive the stream's pass below, which reads the keys straight from this buffer.
    hkpShapeKeyBuffer keys;
    const int count = queryTree(*input.m_bodyA, *input.m_bodyB, tree, bTa, input.m_motionBound,
                                *input.m_input, nullptr, keys);
    timer.split("StNarrow");
    hkpAgent3Stream::Context context{&input, nullptr, tree->getContainer()};
    hkpAgent3Stream::process(streamOf(data), context, count < 0 ? nullptr : keys.getKeys(), output);
    return endOfData(data);
}

// Builds no stream, so the data it skips must not reach a slot that expects one.
void* hkBvTreeAgent3::skipCreate(const hkpAgent3Input&, hkpAgent3Header*, void* data)
{
    return endOfData(data);
}

// Leaves the children and their data untouched and adds no contact points.
void* hkBvTreeAgent3::skipProcess(const hkpAgent3Input&, hkpAgent3Header*, void* data, hkVector4*,
                                  hkpProcessCollisionOutput&)
{
    return endOfData(data);
}

void hkBvTreeAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    // Starts from a default table, so slots not assigned below hold no leftovers from the caller.
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_updateFilterFunc = &updateFilter;
    funcs.m_calcStatisticsFunc = &calcStatistics;
    funcs.m_invalidateTimFunc = &invalidateTim;
    funcs.m_warpTimeFunc = &warpTime;
    funcs.m_processFunc = &process;
    funcs.m_isPredictive = 1;
    // The sum is stored in one byte, so header and data together must stay at or below 255 bytes.
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE + DATA_SIZE);
}

int hkBvTreeAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    // process casts B's shape to a tree without checking its type and relies on this registration
    // for it.
    return dispatcher.registerAgent3(funcs, HK_SHAPE_ALL, HK_SHAPE_BV_TREE);
}

// List family

int hkListAgent3::buildHitList(const hkpShapeContainer& list, int numChildren, hkpShapeKey* keysOut)
{
    int count = 0;
    for (int i = 0; i < numChildren; ++i)
    {
        // Only the first 256 children can be disabled one by one; the order of the test keeps
        // larger indices away from childKeyQuery. Of 300 children with child 5 disabled, 299 keys
        // result. They ascend by construction, so no sort is needed.
        if (i >= 256 || list.childKeyQuery(hkpShapeKey(i))) keysOut[count++] = hkpShapeKey(i);
    }
    // keysOut needs room for numChildren + 1 keys, since all children may be enabled.
    keysOut[count] = HK_INVALID_SHAPE_KEY;
    return count;
}

void hkListAgent3::updateFilter(hkpAgent3Header*, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpCollisionInput& input, hkpContactMgr* mgr,
                                hkpConstraintOwner& constraintOwner)
{
    updateFilterWith(data, bodyA, bodyB, input, mgr, constraintOwner);
}

namespace
{
void listStatistics(hkpAgent3Header*, void* data, const hkpCollisionInput& input,
                    hkStatisticsCollector* collector)
{
    collector->beginObject("hkListAgent3", hkStatisticsCollector::TYPE_UNKNOWN, data);
    hkpAgent3Stream::calcContentStatistics(streamOf(data), input, collector);
    collector->endObject();
}
} // namespace

void* hkListAgent3::process(const hkpAgent3Input& input, hkpAgent3Header*, void* data, hkVector4*,
                            hkpProcessCollisionOutput& output)
{
    hkpAgentTimer timer("TtList3");
    const hkpShapeContainer* list = input.m_bodyB->getShape()->getContainer();
    // Without a container the children are neither run nor destroyed in this step.
    if (!list) return endOfData(data);
    const int numChildren = list->getNumChildShapes();
    // Four bytes per key plus the terminator, in multiples of 16: 3 children need 16 bytes and get
    // 32, and none still gets 16. Adding 20 before rounding down leaves at least 4n + 5 bytes, so
    // the terminator fits.
    const int bytes = hkThreadMemory::getStackReservation((4 * numChildren + 20) & ~15);
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    hkpShapeKey* keys = static_cast<hkpShapeKey*>(memory.allocateStack(bytes));
    buildHitList(*list, numChildren, keys);
    hkpAgent3Stream::Context context{&input, nullptr, list};
    hkpAgent3Stream::process(streamOf(data), context, keys, output);
    // Freed only after the stream's pass, which reads the keys.
    memory.deallocateStack(keys);
    return endOfData(data);
}

void hkListAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    // Must come first, because it resets the whole table. The slots kept from the tree family work
    // unchanged, since both families store the same stream in their data.
    hkBvTreeAgent3::initAgentFunc(funcs);
    funcs.m_updateFilterFunc = &updateFilter;
    funcs.m_calcStatisticsFunc = &listStatistics;
    funcs.m_processFunc = &process;
}

int hkListAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    return dispatcher.registerAgent3(funcs, HK_SHAPE_ALL, HK_SHAPE_LIST);
}

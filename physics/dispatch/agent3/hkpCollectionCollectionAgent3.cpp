/*
 * Finds the child pairs of two collections that may touch in a step and gives them to the entry's
 * child stream, sorted by key. When a body has a tree, the other body's children are all
 * enumerated and the tree is asked only for keys within that body's bounds; without a tree, both
 * sides are enumerated whole. Both lists become integer boxes ordered by min x, a one-axis sweep
 * turns them into key pairs, and the stream does the narrow phase. The stream is the state kept
 * between steps; boxes, keys and pairs live in scratch memory for one call.
 */
#include "physics/dispatch/agent3/hkpCollectionCollectionAgent3.h"

#include <algorithm>

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/base/object/hkStatisticsCollector.h"
#include "physics/collide/agent/hkpCollidable.h"
#include "physics/collide/broadphase/hkAabbUint32.h"
#include "physics/collide/mopp/hkpMoppBvTreeShape.h"
#include "physics/collide/shape/hkpBvTreeShape.h"
#include "physics/collide/shape/hkpShapeContainer.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/agent3/hkpBvTreeAgent3.h"
#include "physics/dispatch/agent3/hkpShapeCollectionFilterAccess.h"
#include "physics/dispatch/agents/hkpAgentTimer.h"
#include "physics/dispatch/hkpAgent3Util.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

namespace
{
typedef hkp1AxisSweep::AabbInt AabbInt;
typedef hkp1AxisSweep::KeyPair KeyPair;

// This is 2^31 - 131072, a multiple of 128, so a 32-bit float holds it exactly and the 0.5 added
// for rounding cannot lift it. It also stays below the 0xffffffff of the terminators.
constexpr hkReal kMaxIntegerCoordinate = 2147352576.0f;
#ifndef NDEBUG
constexpr hkUint32 kBadChildBoxSlotId = 0x6c1a44e0;
#endif

// The stream sits at the very start of the entry's data, so the pointer must be one that create
// has set up.
HK_FORCE_INLINE hkpAgent3Stream& streamOf(void* data)
{
    return *static_cast<hkpAgent3Stream*>(data);
}

// Asks the dispatcher rather than comparing types, so a shape type that has BV_TREE as an
// alternate counts too. process relies on this answer when it casts the shape to hkpBvTreeShape.
bool isTree(const hkpCollisionDispatcher& dispatcher, const hkpShape* shape)
{
    return dispatcher.hasAlternateType(shape->getType(), HK_SHAPE_BV_TREE);
}

// The root collidable of a body without a parent, when the world keeps its children's boxes.
const hkpCollidableBoundingVolumeData* cachedChildBoxes(const hkpCdBody& body, int numChildren)
{
    // This test must come first: the cast below holds only for a root body.
    if (body.getParent()) return nullptr;
    const hkpCollidableBoundingVolumeData& data =
        static_cast<const hkpCollidable&>(body).m_boundingVolumeData;
    // The counts must agree because convertWholeSide walks the container's keys and the boxes with
    // one index.
    if (!data.m_childShapeAabbs || data.m_numChildShapeAabbs != numChildren || !data.isValid())
        return nullptr;
    return &data;
}

// The box of one child under its body's world transform, grown by half the tolerance; in continuous mode
// it also covers the child at the step's start.
void childAabb(const hkpShape* child, const hkpCdBody& body, const hkpProcessCollisionInput& input,
               hkAabb& out)
{
    // Each side contributes half, so two boxes meet once the gap is within the full tolerance:
    // with 0.1, each grows by 0.05.
    const hkReal margin = 0.5f * input.m_tolerance;
    child->getAabb(body.getTransform(), margin, out);
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    if (quality && quality->m_useContinuous && body.getMotionState())
    {
        hkTransform start;
        hkpAgent3Util::getMotionState(body).sweptTransform.calcTransformAtTime(input.m_stepInfo.m_startTime,
                                                                               start);
        hkAabb atStart;
        child->getAabb(start, margin, atStart);
        // The union is taken per component: a min x of 2 at the end and 5 at the start gives 2.
        out.m_min.setMin4(out.m_min, atStart.m_min);
        out.m_max.setMax4(out.m_max, atStart.m_max);
    }
}

// The number of children of the list under a MOPP shape, or -1 when the shape is not a MOPP over a list.
int listChildrenUnderMopp(const hkpShape* shape)
{
    if (shape->getType() != HK_SHAPE_MOPP) return -1;
    // Only the MOPP shape itself names its child shape; other trees of the MOPP type have none to name.
    const hkpMoppBvTreeShape* mopp = dynamic_cast<const hkpMoppBvTreeShape*>(shape);
    const hkpShape* child = mopp ? mopp->getShapeCollection() : nullptr;
    if (!child || child->getType() != HK_SHAPE_LIST) return -1;
    const hkpShapeContainer* list = child->getContainer();
    // An empty list answers 0, which still counts as a list; callers therefore test for >= 0 and
    // not for > 0.
    return list ? list->getNumChildShapes() : -1;
}

// Only x is compared, as that is the axis of the sweep; boxes with equal min x may end up in any
// order.
HK_FORCE_INLINE bool lessByMinX(const AabbInt& a, const AabbInt& b)
{
    return a.m_min[0] < b.m_min[0];
}

// The largest possible min x keeps the list ordered, since boxes from convertAabb are clamped
// below it. The caller must leave room for NUM_TERMINATORS entries behind the last box.
HK_FORCE_INLINE void writeTerminators(AabbInt* end)
{
    for (int i = 0; i < hkp1AxisSweep::NUM_TERMINATORS; ++i)
    {
        end[i].m_min[0] = 0xffffffffu;
        end[i].m_min[1] = end[i].m_min[2] = 0;
        end[i].m_key = HK_INVALID_SHAPE_KEY;
        end[i].m_max[0] = end[i].m_max[1] = end[i].m_max[2] = 0;
        end[i].m_expansionMax = 0;
    }
}

// Scratch memory of the calling thread's stack, released in reverse order of taking.
class StackBlock
{
public:
    // Blocks must be declared in the order they are taken: C++ destroys locals in reverse, which
    // is the order the thread's stack needs. Copying is deleted because a copy would release the
    // same block twice.
    explicit StackBlock(int bytes)
    {
        m_memory = &hkThreadMemory::getInstance();
        m_block = m_memory->allocateStack(hkThreadMemory::getStackReservation(bytes));
    }
    ~StackBlock() { m_memory->deallocateStack(m_block); }
    StackBlock(const StackBlock&) = delete;
    StackBlock& operator=(const StackBlock&) = delete;
    // The memory is raw and no constructor runs, so use it for plain types whose fields are
    // written before they are read.
    template<typename T>
    T* as()
    {
        return static_cast<T*>(m_block);
    }

private:
    hkThreadMemory* m_memory;
    void* m_block;
};

// Every child of a side as integer boxes sorted by min x, followed by the terminators; answers the count.
int convertWholeSide(const hkpCdBody& body, const hkpShapeContainer& container,
                     const hkpProcessCollisionInput& input, AabbInt* out)
{
    // out needs room for this count plus the terminators; process sizes its block the same way, so
    // the key walk must not yield more keys than the container reports.
    const int numChildren = container.getNumChildShapes();
    const hkpCollidableBoundingVolumeData* cached = cachedChildBoxes(body, numChildren);
    const hkpCollisionQualityInfo* quality = input.m_collisionQualityInfo;
    const bool continuous = quality && quality->m_useContinuous;
    int n = 0;
    for (hkpShapeKey key = container.getFirstKey(); key != HK_INVALID_SHAPE_KEY;
         key = container.getNextKey(key), ++n)
    {
        if (cached)
        {
            // The world's boxes of the children, in their sorted order for the first 256.
            const hkAabbUint32& box = cached->m_childShapeAabbs[n];
            int slot = n;
            // The byte of box n is the sorted position of child n, so each box is written straight
            // to its place. With bytes 2, 0, 1 the first child goes to out[2], the second to
            // out[0] and the third to out[1]. From 256 children on, a byte cannot name every
            // position, so the slot stays n and the list is sorted below.
            if (numChildren < 256)
            {
                // The byte comes from the world's own box computation and is trusted; debug builds check it.
                slot = box.m_shapeKeyByte;
#ifndef NDEBUG
                if (slot >= numChildren)
                {
                    hkMessageHook::sendf(hkMessageHook::MESSAGE_ERROR, kBadChildBoxSlotId, __FILE__, __LINE__,
                                         "Cached child box %d names slot %d of %d", n, slot, numChildren);
                    slot = n;
                }
#endif
            }
            AabbInt& r = out[slot];
            for (int i = 0; i < 3; ++i)
            {
                r.m_min[i] = box.m_min[i];
                r.m_max[i] = box.m_max[i];
                // The expansions are small counts scaled by a shift: an expansion of 3 with a
                // shift of 4 moves the bound by 48 units. Discrete mode takes the stored box as it
                // is.
                if (continuous)
                {
                    r.m_min[i] -= hkUint32(box.m_expansionMin[i]) << box.m_expansionShift;
                    r.m_max[i] += hkUint32(box.m_expansionMax[i]) << box.m_expansionShift;
                }
            }
            r.m_key = key;
            r.m_expansionMax = 0;
            continue;
        }
        hkpShapeContainer::ShapeBuffer buffer;
        hkAabb aabb;
        childAabb(container.getChildShape(key, buffer), body, input, aabb);
        hkpCollectionCollectionAgent3::convertAabb(input, aabb, key, out[n]);
    }
    // Boxes computed here and cached ones from 256 children on stand in key order, so they still
    // need the sort.
    if (!cached || numChildren >= 256) std::sort(out, out + n, lessByMinX);
    writeTerminators(out + n);
    return n;
}

// Orders by A's key, then by B's: (2,1), (1,5), (1,3) becomes (1,3), (1,5), (2,1).
void sortPairs(KeyPair* pairs, int count)
{
    std::sort(pairs, pairs + count,
              [](const KeyPair& a, const KeyPair& b)
              { return a.m_keyA != b.m_keyA ? a.m_keyA < b.m_keyA : a.m_keyB < b.m_keyB; });
}
} // namespace

// SIDE_A means that A's children are all listed and B's tree is queried; SIDE_B is the reverse. A
// body that is no tree cannot be queried, so it is the one enumerated. Between two trees the tests
// run in order: cached child boxes, a MOPP over a list, then the object radius.
hkpCollectionCollectionAgent3::Side
hkpCollectionCollectionAgent3::chooseEnumeratedSide(const hkpAgent3Input& input)
{
    const hkpCollisionDispatcher& dispatcher = *input.m_input->m_dispatcher;
    const bool treeA = isTree(dispatcher, input.m_bodyA->getShape());
    const bool treeB = isTree(dispatcher, input.m_bodyB->getShape());
    if (!treeA && !treeB) return SIDE_NONE;
    if (!treeA) return SIDE_A;
    if (!treeB) return SIDE_B;
    const hkpShapeContainer* containerA = input.m_bodyA->getShape()->getContainer();
    const hkpShapeContainer* containerB = input.m_bodyB->getShape()->getContainer();
    const bool cachedA = containerA && cachedChildBoxes(*input.m_bodyA, containerA->getNumChildShapes());
    const bool cachedB = containerB && cachedChildBoxes(*input.m_bodyB, containerB->getNumChildShapes());
    // Cached boxes spare a getAabb call per child, so the side that has them is the cheaper one to
    // list whole.
    if (cachedA != cachedB) return cachedA ? SIDE_A : SIDE_B;
    // A MOPP over a list is cheaper to enumerate than to query: between two, the shorter list.
    const int listA = listChildrenUnderMopp(input.m_bodyA->getShape());
    const int listB = listChildrenUnderMopp(input.m_bodyB->getShape());
    if (listA >= 0 && listB >= 0) return listA <= listB ? SIDE_A : SIDE_B;
    if (listA >= 0 || listB >= 0) return listA >= 0 ? SIDE_A : SIDE_B;
    const hkReal radiusA = hkpAgent3Util::getMotionState(*input.m_bodyA).objectRadius;
    const hkReal radiusB = hkpAgent3Util::getMotionState(*input.m_bodyB).objectRadius;
    // The smaller body is enumerated, as its bounds reach fewer keys in the larger one's tree:
    // radii of 1 for A and 10 for B give SIDE_A. Equal radii also give SIDE_A.
    return radiusB >= radiusA ? SIDE_A : SIDE_B;
}

void hkpCollectionCollectionAgent3::convertAabb(const hkpCollisionInput& input, const hkAabb& aabb,
                                                hkpShapeKey key, AabbInt& out)
{
    const hkpCollisionInput::Aabb32Info& info = input.m_aabb32Info;
    for (int i = 0; i < 3; ++i)
    {
        // Low and high bounds have their own offsets, added before the scale takes them to integer
        // units.
        hkReal lo = (aabb.m_min(i) + info.m_bitOffsetLow(i)) * info.m_bitScale(i);
        hkReal hi = (aabb.m_max(i) + info.m_bitOffsetHigh(i)) * info.m_bitScale(i);
        // The clamp must precede the cast, because converting a negative or too large float to an
        // unsigned integer is undefined. Boxes outside the range collapse onto its border, which
        // can add overlaps but never remove one.
        lo = hkMath::max2(hkMath::min2(lo, kMaxIntegerCoordinate), 0.0f);
        hi = hkMath::max2(hkMath::min2(hi, kMaxIntegerCoordinate), 0.0f);
        // Adding 0.5 before truncation rounds to the nearest unit: 12.3 becomes 12 and 12.7
        // becomes 13.
        out.m_min[i] = hkUint32(lo + 0.5f);
        out.m_max[i] = hkUint32(hi + 0.5f);
    }
    out.m_key = key;
    out.m_expansionMax = 0;
}

// The count is found by reading up to HK_INVALID_SHAPE_KEY, so the keys must be terminated. out
// needs room for that count plus the terminators; an empty list writes the terminators alone and
// answers 0.
int hkpCollectionCollectionAgent3::convertHitList(const hkpCdBody& body, const hkpShapeContainer& container,
                                                  const hkpProcessCollisionInput& input,
                                                  const hkpShapeKey* keys, AabbInt* out)
{
    int n = 0;
    for (; keys[n] != HK_INVALID_SHAPE_KEY; ++n)
    {
        hkpShapeContainer::ShapeBuffer buffer;
        hkAabb aabb;
        childAabb(container.getChildShape(keys[n], buffer), body, input, aabb);
        convertAabb(input, aabb, keys[n], out[n]);
    }
    if (n > 1) std::sort(out, out + n, lessByMinX);
    writeTerminators(out + n);
    return n;
}

// The entry holds the same data as one of hkBvTreeAgent3, a child stream, so that family's
// functions can create, destroy, invalidate and warp it.
void* hkpCollectionCollectionAgent3::create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    return hkBvTreeAgent3::create(input, header, data);
}

void hkpCollectionCollectionAgent3::destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr,
                                            hkpConstraintOwner& constraintOwner,
                                            hkpCollisionDispatcher* dispatcher)
{
    hkBvTreeAgent3::destroy(header, data, mgr, constraintOwner, dispatcher);
}

void hkpCollectionCollectionAgent3::updateFilter(hkpAgent3Header*, void* data, const hkpCdBody& bodyA,
                                                 const hkpCdBody& bodyB, const hkpCollisionInput& input,
                                                 hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner)
{
    // initInput wants a process input, but a filter update has only the base part, so just that
    // part is copied in.
    hkpProcessCollisionInput processInput;
    static_cast<hkpCollisionInput&>(processInput) = input;
    hkpAgent3Input parent;
    hkpAgent3Util::initInput(parent, bodyA, bodyB, processInput, mgr);
    // No step is taken here, so there is no motion to account for.
    parent.m_motionBound.setZero4();
    hkpAgent3Stream::Context context{&parent, bodyA.getShape()->getContainer(),
                                     bodyB.getShape()->getContainer()};
    // Without both containers the child keys cannot be resolved, and the stream is left as it is.
    if (!context.m_containerA || !context.m_containerB) return;
    hkpAgent3Stream::updateShapeCollectionFilter2(streamOf(data), context, constraintOwner);
}

void hkpCollectionCollectionAgent3::calcStatistics(hkpAgent3Header*, void* data,
                                                   const hkpCollisionInput& input,
                                                   hkStatisticsCollector* collector)
{
    collector->beginObject("hkpCollectionCollectionAgent3", hkStatisticsCollector::TYPE_UNKNOWN, data);
    hkpAgent3Stream::calcContentStatistics(streamOf(data), input, collector);
    collector->endObject();
}

void* hkpCollectionCollectionAgent3::process(const hkpAgent3Input& input, hkpAgent3Header*, void* data,
                                             hkVector4*, hkpProcessCollisionOutput& output)
{
    // Every path answers this address, the end of the entry's data, including the early return
    // that leaves the children untouched.
    void* end = static_cast<char*>(data) + DATA_SIZE;
    hkpAgentTimer timer("LtCollColl3", "lt");
    timer.split("StInit");
    const hkpCdBody& bodyA = *input.m_bodyA;
    const hkpCdBody& bodyB = *input.m_bodyB;
    const hkpShapeContainer* containerA = bodyA.getShape()->getContainer();
    const hkpShapeContainer* containerB = bodyB.getShape()->getContainer();
    if (!containerA || !containerB) return end;
    const hkpProcessCollisionInput& in = *input.m_input;

    const Side enumerated = chooseEnumeratedSide(input);
    const int numA = containerA->getNumChildShapes();
    const int numB = containerB->getNumChildShapes();

    // The lists: A's first, B's second, each with its terminators.
    hkpShapeKeyBuffer hits;
    int numHits = 0;
    const hkpCdBody* treeBody = nullptr;
    if (enumerated != SIDE_NONE)
    {
        // T's tree asked with E's bounds in T's space, along the motion seen from T.
        const bool treeIsB = enumerated == SIDE_A;
        treeBody = treeIsB ? &bodyB : &bodyA;
        const hkpCdBody& enumeratedBody = treeIsB ? bodyA : bodyB;
        hkTransform eInT;
        hkVector4 motion = input.m_motionBound;
        // queryTree wants the enumerated body's transform in the tree's space. m_aTb takes B into
        // A's space, so it fits when A is the tree and must be inverted when B is.
        if (treeIsB)
        {
            eInT.setInverse(input.m_aTb);
        }
        else
        {
            eInT = input.m_aTb;
            // Seen from A, B moves the opposite way, so x, y and z change sign. setNeg4 flips all
            // four components, hence w is saved and put back.
            const hkReal w = motion(3);
            motion.setNeg4(motion);
            motion(3) = w;
        }
        timer.split("StqueryTree");
        // No cache is passed, so the tree is queried in each step and nothing has to be kept in
        // the entry.
        numHits = hkBvTreeAgent3::queryTree(enumeratedBody, *treeBody,
                                            static_cast<const hkpBvTreeShape*>(treeBody->getShape()), eInT,
                                            motion, in, nullptr, hits);
        // The block sizes and loops below need a count that is not negative.
        if (numHits < 0) numHits = 0;
    }

    timer.split("StConvertHitlist");
    // Only the queried side shrinks to its hits: with A enumerated, 12 children in A and 5 hits in
    // B give sizes 12 and 5. With SIDE_NONE both sides keep their full counts.
    const int sizeA = enumerated == SIDE_B ? numHits : numA;
    const int sizeB = enumerated == SIDE_A ? numHits : numB;
    StackBlock blockA(int(sizeof(AabbInt)) * (sizeA + hkp1AxisSweep::NUM_TERMINATORS));
    StackBlock blockB(int(sizeof(AabbInt)) * (sizeB + hkp1AxisSweep::NUM_TERMINATORS));
    AabbInt* listA = blockA.as<AabbInt>();
    AabbInt* listB = blockB.as<AabbInt>();

    // Converts the query's hits for whichever side owns the tree. hits belongs to that side alone,
    // so this must not be called for the enumerated one.
    auto convertHits = [&](const hkpCdBody& body, const hkpShapeContainer& container, AabbInt* out)
    {
        const hkpShapeKey* keys = hits.getKeys();
        for (int i = 0; i < numHits; ++i)
        {
            hkpShapeContainer::ShapeBuffer buffer;
            hkAabb aabb;
            childAabb(container.getChildShape(keys[i], buffer), body, in, aabb);
            convertAabb(in, aabb, keys[i], out[i]);
        }
        timer.split("StSortHitList");
        if (numHits > 1) std::sort(out, out + numHits, lessByMinX);
        writeTerminators(out + numHits);
        return numHits;
    };
    const int countA = enumerated == SIDE_B ? convertHits(bodyA, *containerA, listA)
                                            : convertWholeSide(bodyA, *containerA, in, listA);
    const int countB = enumerated == SIDE_A ? convertHits(bodyB, *containerB, listB)
                                            : convertWholeSide(bodyB, *containerB, in, listB);

    // The sweep, at most MAX_PAIRS pairs; what it could not keep is reported, never silently lost.
    StackBlock pairBlock(int(sizeof(KeyPair)) * (MAX_PAIRS + 1));
    KeyPair* pairs = pairBlock.as<KeyPair>();
    int missed = 0;
    timer.split("St1-Axis");
    const int numPairs = hkp1AxisSweep::collide(listA, countA, listB, countB, pairs, MAX_PAIRS, missed);
    if (missed > 0)
    {
        hkpAgent3Util::addMonitorValue("MiNumMissedPairs", hkUint32(missed));
        if (in.m_filter)
        {
            // The hit-limit hook sees B's keys of the kept pairs and the count the sweep found.
            StackBlock keyBlock(int(sizeof(hkpShapeKey)) * numPairs);
            hkpShapeKey* keysB = keyBlock.as<hkpShapeKey>();
            // The keys are copied because the pairs interleave both sides. The hook's answer is
            // not read, so the pair list stays as the sweep left it.
            for (int i = 0; i < numPairs; ++i) keysB[i] = pairs[i].m_keyB;
            // No single query box stands behind the swept pairs, so the hook gets an empty one.
            hkAabb none;
            none.setEmpty();
            in.m_filter->numShapeKeyHitsLimit(
                in, bodyA, bodyB,
                treeBody ? static_cast<const hkpBvTreeShape*>(treeBody->getShape()) : nullptr, none, keysB,
                numPairs);
        }
    }
    timer.split("StSortHits");
    // The sweep works along x, while the stream expects its pairs in key order.
    if (numPairs > 1) sortPairs(pairs, numPairs);
    hkpAgent3Util::addMonitorValue("MiNumHits", hkUint32(numPairs));
    // Written after the sort so that it stays last; the block has one entry beyond MAX_PAIRS for
    // it. With no pairs the list is the terminator alone, and the stream is still called so that
    // it learns nothing may touch now.
    pairs[numPairs].m_keyA = HK_INVALID_SHAPE_KEY;
    pairs[numPairs].m_keyB = HK_INVALID_SHAPE_KEY;

    // The cast below needs both types to have the same layout; the assert checks only the size, so
    // the order of the two keys must be kept equal by hand.
    static_assert(sizeof(KeyPair) == sizeof(hkpShapeKeyPair), "key pairs");
    timer.split("StNarrow");
    hkpAgent3Stream::Context context{&input, containerA, containerB};
    hkpAgent3Stream::processCollectionPairs(streamOf(data), context,
                                            reinterpret_cast<const hkpShapeKeyPair*>(pairs), output);
    return end;
}

void hkpCollectionCollectionAgent3::initAgentFunc(hkpAgent3Funcs& funcs)
{
    funcs = hkpAgent3Funcs();
    funcs.m_createFunc = &create;
    funcs.m_destroyFunc = &destroy;
    funcs.m_updateFilterFunc = &updateFilter;
    funcs.m_calcStatisticsFunc = &calcStatistics;
    funcs.m_invalidateTimFunc = &hkBvTreeAgent3::invalidateTim;
    funcs.m_warpTimeFunc = &hkBvTreeAgent3::warpTime;
    funcs.m_processFunc = &process;
    funcs.m_isPredictive = 1;
    // The sum must fit in 8 bits, so the entry may not grow beyond 255 bytes.
    funcs.m_maxStreamEntrySize = hkUint8(hkpAgent3StreamEntry::HEADER_SIZE + DATA_SIZE);
}

int hkpCollectionCollectionAgent3::registerAgent3(hkpCollisionDispatcher& dispatcher)
{
    hkpAgent3Funcs funcs;
    initAgentFunc(funcs);
    // One registration serves both orders, as process itself works out which side has the tree.
    funcs.m_ignoreSymmetricVersion = 1;
    const int index = dispatcher.registerAgent3(funcs, HK_SHAPE_BV_TREE, HK_SHAPE_BV_TREE);
    // Stop here on failure, since the registrations below build on this first entry.
    if (index < 0) return index;
    // Set only after the first registration, so that the other three type pairs share its entry;
    // the index answered is therefore valid for all four.
    funcs.m_reusePreviousEntry = 1;
    dispatcher.registerAgent3(funcs, HK_SHAPE_COLLECTION, HK_SHAPE_BV_TREE);
    dispatcher.registerAgent3(funcs, HK_SHAPE_BV_TREE, HK_SHAPE_COLLECTION);
    dispatcher.registerAgent3(funcs, HK_SHAPE_COLLECTION, HK_SHAPE_COLLECTION);
    return index;
}

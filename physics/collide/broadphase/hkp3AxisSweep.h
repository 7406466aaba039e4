// The three-axis sweep: each axis is one sorted array of 16-bit endpoints (even values for minima, odd for
// maxima), and each object a node holding the indices of its six endpoints. Because minima and maxima never
// share a value, comparing endpoint indices compares coordinates, so an overlap test on y and z is two
// 32-bit subtractions of packed index pairs and one mask. Markers cut the x axis into equal slices; each
// keeps the objects spanning its value so that a query walks one slice instead of the whole axis.
//
// Node layout on this 64-bit build: the node stays 16 bytes (six u16 indices and a 32-bit owner word) so
// that four nodes share a cache line in the update walks. An object's handle pointer does not fit the
// owner word; it lives in a parallel array indexed by node (m_handles) and is read only when a pair is
// reported. The owner word is 0 for objects and the sentinel, and (marker index * 16) | 1 for markers.
#pragma once

#include "physics/base/thread/hkMutex.h"
#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/broadphase/hkpSweepRayTree.h"

#include <atomic>

struct hkpSweepEndpoint
{
    hkUint16 m_value;
    hkUint16 m_nodeIndex;

    bool isMax() const { return (m_value & 1) != 0; }
};

struct hkpSweepNode
{
    enum Field
    {
        MIN_Y = 0,
        MIN_Z = 1,
        MAX_Y = 2,
        MAX_Z = 3,
        MIN_X = 4,
        MAX_X = 5
    };

    // The node field of (axis, isMax).
    static HK_FORCE_INLINE int field(int axis, int isMax)
    {
        // x: 4/5, y: 0/2, z: 1/3
        return axis == 0 ? 4 + isMax : axis - 1 + 2 * isMax;
    }

    HK_FORCE_INLINE hkUint32 minYZ() const
    {
        return hkUint32(m_index[MIN_Y]) | (hkUint32(m_index[MIN_Z]) << 16);
    }
    HK_FORCE_INLINE hkUint32 maxYZ() const
    {
        return hkUint32(m_index[MAX_Y]) | (hkUint32(m_index[MAX_Z]) << 16);
    }
    HK_FORCE_INLINE bool isMarker() const { return (m_owner & 1) != 0; }

    // y/z overlap of two nodes, read from their packed index pairs.
    static HK_FORCE_INLINE bool overlapYZ(const hkpSweepNode& a, const hkpSweepNode& b)
    {
        return (((b.maxYZ() - a.minYZ()) | (a.maxYZ() - b.minYZ())) & 0x80008000u) == 0;
    }

    hkUint16 m_index[6];
    hkUint32 m_owner;
};
static_assert(sizeof(hkpSweepNode) == 16, "four nodes per cache line");

// One object's new integer box in an update: its node, then minima and maxima on x, y and z.
struct hkpSweepMove
{
    int m_node;
    hkUint16 m_min[3];
    hkUint16 m_max[3];
};

// A pair change the batch update found, with the place the one-at-a-time walk would give it.
struct hkpSweepPairChange
{
    hkUint64 m_key;
    hkUint16 m_mover; // the pair's first node: the object whose walk made the change
    hkUint16 m_other;
};

struct hkpSweepMarker
{
    hkUint16 m_nodeIndex;
    hkUint16 m_value;
    // Nodes whose x interval contains the marker's value.
    hkArray<hkUint16> m_spanningNodes;
};

class hkp3AxisSweep : public hkpBroadPhase
{
public:
    enum : hkUint16
    {
        AXIS_END = 0xfffd,      // value of each axis's closing sentinel
        MAX_COORDINATE = 65532, // largest integer coordinate of a box (its maximum then reads 65533)
    };
    enum
    {
        // Endpoint indices must stay below 32768 for the packed test: the sentinel and every object or
        // marker node together.
        MAX_NODES = 16384,
        MAX_MARKER_BITS = 8,
        TOO_MANY_OBJECTS_ID = 0x2a3b0f01,
        BAD_HANDLE_ID = 0x2a3b0f02,    // an object the broad phase does not hold
        ADD_REFUSED_ID = 0x2a3b0f03,   // objects that cannot be added (named twice, already held, ...)
        BATCH_MISMATCH_ID = 0x2a3b0f04 // a batch whose boxes do not match its objects
    };

    hkp3AxisSweep(const hkVector4& worldMin, const hkVector4& worldMax, int numMarkers);
    ~hkp3AxisSweep() override;

    // The world's factory.
    static hkpBroadPhase* create(const hkVector4& worldMin, const hkVector4& worldMax, int numMarkers);

    void calcContentStatistics(hkStatisticsCollector* collector) override;

    int getType() const override { return BROAD_PHASE_3AXIS_SWEEP; }
    hkResult addObject(hkpBroadPhaseHandle* object, const hkAabb& aabb,
                       hkArray<hkpBroadPhasePair>& newPairs) override;
    hkResult addObject(hkpBroadPhaseHandle* object, const hkAabbUint32& aabb,
                       hkArray<hkpBroadPhasePair>& newPairs) override;
    hkResult addObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects, const hkArray<hkAabb>& aabbs,
                            hkArray<hkpBroadPhasePair>& newPairs) override;
    void removeObject(hkpBroadPhaseHandle* object, hkArray<hkpBroadPhasePair>& removedPairs) override;
    void removeObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects,
                           hkArray<hkpBroadPhasePair>& removedPairs) override;
    int getNumObjects() const override { return m_nodes.getSize() - 1; }
    void updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabb* aabbs, int numObjects,
                     hkArray<hkpBroadPhasePair>& newPairs, hkArray<hkpBroadPhasePair>& removedPairs) override;
    void updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabbUint32* aabbs, int numObjects,
                     hkArray<hkpBroadPhasePair>& newPairs, hkArray<hkpBroadPhasePair>& removedPairs) override;

    void sortNodesByX() override;
    void getAllAabbs(hkArray<hkAabb>& aabbs) const override;
    void getAabb(const hkpBroadPhaseHandle* object, hkAabb& aabb) const override;
    void getWorldBox(hkVector4& worldMin, hkVector4& worldMax) const override;
    void querySingleAabb(const hkAabb& aabb, hkArray<hkpBroadPhasePair>& pairsOut) const override;
    void reQuerySingleObject(const hkpBroadPhaseHandle* object,
                             hkArray<hkpBroadPhasePair>& pairsOut) const override;
    void shiftAllObjects(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                         hkArray<hkpBroadPhaseHandle*>& clampedObjects) override;
    void shiftBroadPhase(const hkVector4& shiftDistance, hkVector4& effectiveShiftOut,
                         hkArray<hkpBroadPhaseHandle*>& clampedObjects) override;
    void getOffsetLowHigh32bit(hkVector4& offsetLow32Out, hkVector4& offsetHigh32Out) const override;
    void castRay(const BroadPhaseRayInput& input, hkpBroadPhaseCastCollector* collectorBase,
                 int collectorStriding) const override;
    int getAabbCacheSize() const override;
    // The cache of the collidables' objects (by their broad-phase handles).
    void calcAabbCache(const hkArray<hkpCollidable*>& collidables,
                       hkpBroadPhaseAabbCache* cacheOut) const override;
    void calcAabbCache(const hkArray<hkpBroadPhaseHandle*>& objects,
                       hkpBroadPhaseAabbCache* cacheOut) const override;
    void calcAabbCache(const hkAabb& aabb, hkpBroadPhaseAabbCache* cacheOut) const override;
    void castAabb(const BroadPhaseBoxCastInput& input, hkpBroadPhaseCastCollector& collector) const override;
    void set32BitOffsetAndScale(const hkVector4& offsetLow, const hkVector4& offsetHigh,
                                const hkVector4& scale) override;
    // Reports each object overlapping the box to the collector (cast index 0).
    virtual void queryBoxWithCollector(const hkAabb& aabb, hkpBroadPhaseCastCollector& collector) const;

    void getExtents(hkVector4& worldMin, hkVector4& worldMax) const
    {
        worldMin = m_worldMin;
        worldMax = m_worldMax;
    }

    // The integer endpoints a float box gets: minima even, maxima odd, within 0 .. 65533.
    void convertAabbToInt(const hkAabb& aabb, hkUint16 minOut[3], hkUint16 maxOut[3]) const;
    static void convertAabbUint32ToInt(const hkAabbUint32& aabb, hkUint16 minOut[3], hkUint16 maxOut[3]);
    // The 32-bit integer box the world builds: (x + offset32) * scale32, clamped.
    void convertAabbToUint32(const hkAabb& aabb, hkAabbUint32& out) const;

    // Read-only views for tests and tools.
    const hkArray<hkpSweepNode>& getNodes() const { return m_nodes; }
    const hkArray<hkpSweepEndpoint>& getAxis(int axis) const { return m_axis[axis]; }
    hkpBroadPhaseHandle* getHandle(int nodeIndex) const { return m_handles[nodeIndex]; }
    int getNumMarkers() const { return m_numMarkers; }
    const hkpSweepMarker& getMarker(int i) const { return m_markers[i]; }
    hkReal getRoundingCorrection() const { return m_roundingCorrection; }
    const hkVector4& getOffsetLow() const { return m_offsetLow; }
    const hkVector4& getScale() const { return m_scale; }
    // Checks every invariant of the structure; false (and the first fault in whyOut) when one fails.
    bool isConsistent(const char** whyOut = nullptr) const;
    // Uncached rays in a sweep of at least minObjects objects gather their candidates from a tree over the
    // object boxes; smaller sweeps walk the axes. Both report the same objects in the same order. After a
    // change the rays walk until the tree's update (a refit after moves, a rebuild after additions and
    // removals) would have paid for itself, unless warmUp is false: then the first ray updates it.
    void setRayTreeMinObjects(int minObjects, bool warmUp = true)
    {
        m_rayTreeMinObjects = minObjects;
        m_rayTreeWarmUp = warmUp;
    }

    // How updateAabbs moves many boxes: endpoint by endpoint, or (when the endpoints would pass many others)
    // all at once by sorting the moved endpoints and merging them into each axis, with the pair changes
    // found by a sweep of their own. Both give the same axes, nodes and marker lists, and the same pair
    // changes once an object's pair both found and lost within the call is dropped (as the world's duplicate
    // removal does): the batch reports each change once, in the place and orientation that removal leaves.
    enum UpdateBatching
    {
        BATCH_WHEN_FASTER = 0, // by an estimate of the endpoints the moves pass
        BATCH_NEVER = 1,
        BATCH_ALWAYS = 2 // for tests: whenever the batch can (a list naming one object twice never can)
    };
    void setUpdateBatching(UpdateBatching mode) { m_updateBatching = mode; }

protected:
    int nodeOf(const hkpBroadPhaseHandle* object) const;
    bool holds(const hkpBroadPhaseHandle* object) const;
    hkResult refuseHandles(const char* why);
    hkResult addObjectInt(hkpBroadPhaseHandle* object, const hkUint16* minv, const hkUint16* maxv,
                          hkArray<hkpBroadPhasePair>& newPairs);
    hkResult refuseAdd(int numRequested, hkpBroadPhaseHandle* const* objects, int numObjects);
    template<int AXIS>
    void moveEndpoints(int nodeIndex, hkUint16 newMin, hkUint16 newMax, hkArray<hkpBroadPhasePair>& newPairs,
                       hkArray<hkpBroadPhasePair>& removedPairs);
    void updateOne(int nodeIndex, const hkUint16* minv, const hkUint16* maxv,
                   hkArray<hkpBroadPhasePair>& newPairs, hkArray<hkpBroadPhasePair>& removedPairs);
    // Lists of at least MIN_BATCH_MOVES objects may go to the batch: tryBatch takes them (and answers
    // true) when a sample of BATCH_SAMPLES or fewer says the batch pays; convert(k, minv, maxv) gives object
    // k's integer box. The walk itself stays in updateAabbs, as it was.
    enum
    {
        MIN_BATCH_MOVES = 256,
        BATCH_SAMPLES = 32
    };
    bool wantsBatch(int numObjects) const
    {
        return m_updateBatching == BATCH_ALWAYS ||
               (m_updateBatching == BATCH_WHEN_FASTER && numObjects >= MIN_BATCH_MOVES);
    }
    template<typename CONVERT>
    bool tryBatch(hkpBroadPhaseHandle* const* objects, int numObjects, CONVERT convert,
                  hkArray<hkpBroadPhasePair>& newPairs, hkArray<hkpBroadPhasePair>& removedPairs);
    // Whether walking the numMoves moves would pass enough endpoints for the batch to be cheaper, judged
    // from a sample of them.
    bool batchPays(const hkpSweepMove* sample, int numSamples, int numMoves) const;
    // The batch update; false (nothing changed) when the list names an object twice.
    bool applyMovesBatch(const hkpSweepMove* moves, int numMoves, hkArray<hkpBroadPhasePair>& newPairs,
                         hkArray<hkpBroadPhasePair>& removedPairs);
    // The bit field of nodes whose x interval overlaps [the value at index firstAfterMin - 1, maxValue):
    // nodes open at endpoint index firstAfterMin, and nodes whose minimum lies between it and maxIndexOrEnd.
    void collectXOverlaps(hkUint32* bits, int firstAfterMin, hkUint16 minValue, int maxEnd,
                          int selfNode) const;
    int getBitFieldWords() const { return (m_nodes.getSize() + 31) >> 5; }
    // Calls onObject(other) for each object and onMarker(marker) for each marker overlapping the node.
    template<typename ON_OBJECT, typename ON_MARKER>
    void forEachOverlap(int nodeIndex, ON_OBJECT onObject, ON_MARKER onMarker) const;
    void batchSweep(const hkUint32* flagged, bool add, hkArray<hkpBroadPhasePair>& pairsOut);
    // Calls onObject(node) for each object overlapping the box.
    template<typename F>
    void forEachBoxHit(const hkAabb& aabb, F onObject) const;
    // The nodes overlapping [cutLo, cutHi) on one axis (x with markers, else the cheapest): those open at
    // cutLo and those whose minimum lies before cutHi.
    void collectAxisOverlaps(hkUint32* words, const int* cutLo, const hkUint16* loValue,
                             const int* cutHi) const;
    void castRayThroughAxes(const BroadPhaseRayInput& input, hkpBroadPhaseCastCollector* collectorBase,
                            int collectorStriding) const;
    void castRayThroughTree(const BroadPhaseRayInput& input, hkpBroadPhaseCastCollector* collectorBase,
                            int collectorStriding) const;
    // Reports the objects containing every ray's start, in node order; lowers fractions[r] by the answers.
    void reportStartObjects(const BroadPhaseRayInput& input, const hkUint32* start, const int* startCut,
                            hkpBroadPhaseCastCollector* collectorBase, int collectorStriding,
                            hkReal* fractions) const;
    enum RayTreeState
    {
        RAY_TREE_FRESH = 0, // matches the boxes
        RAY_TREE_MOVED = 1, // same objects, boxes moved: a refit will do
        RAY_TREE_STALE = 2  // objects added, removed or renumbered: rebuild
    };
    void markRayTree(int state)
    {
        if (m_rayTreeState.load(std::memory_order_relaxed) < state)
            m_rayTreeState.store(state, std::memory_order_relaxed);
        m_raysSinceChange.store(0, std::memory_order_relaxed);
    }
    bool useRayTree() const;
    void updateRayTree() const;
    void fixMarkerYZ();
    // After a shift on x: the markers' endpoints back at their values and their lists made again.
    void placeMarkersAgain();
    void removeFromMarker(int markerNode, int nodeIndex);
    void replaceInMarkers(int oldIndex, int newIndex, hkUint16 minValue, hkUint16 maxValue);
    void writeEndpointIndex(int axis, int index)
    {
        const hkpSweepEndpoint& e = m_axis[axis][index];
        m_nodes[e.m_nodeIndex].m_index[hkpSweepNode::field(axis, e.m_value & 1)] = hkUint16(index);
    }
    void nodeAabb(int nodeIndex, hkAabb& out) const;
    void addPairToList(int a, int b, hkArray<hkpBroadPhasePair>& out) const
    {
        hkpBroadPhasePair& p = out.expandOne();
        p.m_a = m_handles[a];
        p.m_b = m_handles[b];
    }
    hkpSweepMarker& markerOf(const hkpSweepNode& node) const { return m_markers[node.m_owner >> 4]; }

    hkVector4 m_worldMin;
    hkVector4 m_worldMax;
    hkVector4 m_offsetLow;  // minOffset
    hkVector4 m_offsetHigh; // maxOffset
    hkVector4 m_scale;      // intScale
    hkVector4 m_offsetLow32;
    hkVector4 m_offsetHigh32;
    hkVector4 m_scale32;

    hkArray<hkpSweepNode> m_nodes;
    hkArray<hkpBroadPhaseHandle*> m_handles; // parallel to m_nodes; null for the sentinel and markers
    hkArray<hkpSweepEndpoint> m_axis[3];

    int m_numMarkers;
    int m_markerBits; // log2(numMarkers + 1)
    hkpSweepMarker* m_markers;

    hkReal m_roundingCorrection;

    // The ray tree: changed by the sweep's own updates (marking) and by the first ray after them, under
    // the lock, so that rays cast from several threads at once share one update.
    mutable hkpSweepRayTree m_rayTree;
    mutable hkMutex m_rayTreeLock;
    mutable std::atomic<int> m_rayTreeState{RAY_TREE_STALE};
    mutable std::atomic<int> m_raysSinceChange{0};
    mutable int m_rayTreeRefits = 0;
    int m_rayTreeMinObjects = 48;
    bool m_rayTreeWarmUp = true;
    UpdateBatching m_updateBatching = BATCH_WHEN_FASTER;
    // The batch update's pair changes, kept between calls so that their storage is reused.
    hkArray<hkpSweepPairChange> m_batchAdded;
    hkArray<hkpSweepPairChange> m_batchRemoved;
};

/*
 * Keeps boxes as sorted lists of 16-bit endpoints, one list per axis, and reports which pairs
 * begin or cease to overlap as boxes are added, moved and removed. An endpoint names its node and
 * a node holds the slots of its endpoints, so two nodes are compared by slot numbers and any shift
 * in a list must write the new slot back. Minima are even and maxima odd, which makes the low bit
 * of a value tell its kind. Node 0 owns the sentinels at both ends of each list. Markers are extra
 * nodes on x that list the objects spanning them, so that a search can start midway along x.
 * Adding, moving and removing each have a single and a batch route that leave the same structure.
 */
#include "physics/collide/broadphase/hkp3AxisSweep.h"

#include "physics/base/container/hkSort.h"
#include "physics/base/error/hkMessageHook.h"
#include "physics/collide/broadphase/hkp3AxisSweepUtil.h"

#include <new>

namespace
{
const char* const SOURCE_FILE = "hkp3AxisSweep.cpp";
const int MEMORY_CLASS_BROADPHASE = 33;

// Compares by value alone. Equal values are of the same kind, since minima are even and maxima
// odd, and the order among equal minima or among equal maxima changes no overlap.
struct EndpointLess
{
    bool operator()(const hkpSweepEndpoint& a, const hkpSweepEndpoint& b) const
    {
        return a.m_value < b.m_value;
    }
};

// Overlap of two nodes on the two axes other than AXIS, by endpoint indices.
template<int AXIS>
HK_FORCE_INLINE bool overlapOthers(const hkpSweepNode& a, const hkpSweepNode& b)
{
    // AXIS is a template constant, so the choice of axes costs nothing at run time. For y the
    // others are x and z, for z they are x and y.
    if (AXIS == 0) return hkpSweepNode::overlapYZ(a, b);
    const int o1 = 0; // x is always one of the others
    const int o2 = AXIS == 1 ? 2 : 1;
    // Each term is one box's maximum slot minus the other's minimum slot; a single negative term
    // sets the sign bit of the combined word. With a in slots 3 to 8 and b in 9 to 12, 8 - 9 = -1
    // makes d negative: no overlap.
    int d = (int(b.m_index[hkpSweepNode::field(o1, 1)]) - int(a.m_index[hkpSweepNode::field(o1, 0)])) |
            (int(a.m_index[hkpSweepNode::field(o1, 1)]) - int(b.m_index[hkpSweepNode::field(o1, 0)])) |
            (int(b.m_index[hkpSweepNode::field(o2, 1)]) - int(a.m_index[hkpSweepNode::field(o2, 0)])) |
            (int(a.m_index[hkpSweepNode::field(o2, 1)]) - int(b.m_index[hkpSweepNode::field(o2, 0)]));
    return d >= 0;
}
} // namespace

// Builds the three axes with their sentinels and puts the markers on x. The offsets and scales
// start as an identity mapping, so set32BitOffsetAndScale has to be called before boxes are added
// if the world is to be spread over the grid.
hkp3AxisSweep::hkp3AxisSweep(const hkVector4& worldMin, const hkVector4& worldMax, int numMarkers)
    : m_worldMin(worldMin), m_worldMax(worldMax), m_numMarkers(0), m_markerBits(0), m_markers(nullptr)
{
    // Rounds the request down to a power of two and then takes one less. A request for 8 gives 3
    // bits and 7 markers, as long as MAX_MARKER_BITS allows it; a request below 2 gives none.
    int bits = 0;
    while (bits < MAX_MARKER_BITS && (2 << bits) <= numMarkers) ++bits;
    m_markerBits = bits;
    m_numMarkers = (1 << bits) - 1;

    m_nodes.reserve(255);
    m_handles.reserve(255);

    // The rounding of the float conversion, measured: where between 10 and 11 does m + 1 round up to 12?
    {
        // Bisects for the smallest m whose m + 1 converts to 12. Converting to the nearest integer
        // puts the threshold near 10.5 and the correction near -0.5; truncation puts it near 11
        // and the correction near 0. The | 1 lets 10 and 11 both count as below.
        hkReal lower = 10.0f, upper = 11.0f;
        for (int i = 0; i < 23; ++i)
        {
            hkReal m = 0.5f * (lower + upper);
            hkReal v = m + 1.0f;
            v = v < 0.0f ? 0.0f : (v > 65532.0f ? 65532.0f : v);
            if ((hkpSweepFloatToInt(v) | 1) < 12)
                lower = m;
            else
                upper = m;
        }
        m_roundingCorrection = 0.5f * (lower + upper) - 11.0f;
    }
    m_offsetLow.setZero4();
    m_offsetHigh.setZero4();
    m_scale.setAll(1.0f);
    m_offsetLow32.setZero4();
    m_offsetHigh32.setZero4();
    m_scale32.setAll(1.0f);

    // Node 0 stands for the sentinels and has no handle. This is why id 0 can mean "not in the
    // broad phase" and why real nodes start at 1.
    hkpSweepNode sentinel = {{0, 0, 0, 0, 0, 0}, 0};
    m_nodes.pushBack(sentinel);
    m_handles.pushBack(nullptr);
    // Two slots for each marker plus the two sentinels make 2 << bits; the other 510 are the
    // endpoints of 255 objects. The y and z lists have no marker endpoints, hence 512.
    m_axis[0].reserve((2 << bits) + 510);
    m_axis[1].reserve(512);
    m_axis[2].reserve(512);
    for (int a = 0; a < 3; ++a) m_axis[a].pushBack(hkpSweepEndpoint{0, 0});

    if (m_numMarkers)
    {
        void* block = hkThreadMemory::getInstance().allocateChunk(int(sizeof(hkpSweepMarker)) * m_numMarkers,
                                                                  MEMORY_CLASS_BROADPHASE);
        m_markers = static_cast<hkpSweepMarker*>(block);
        for (int i = 0; i < m_numMarkers; ++i)
        {
            // Splits the 16-bit range evenly: with 3 bits the markers lie at 8192, 16384 and so on
            // up to 57344. They are appended in rising order, so x is sorted without a sort.
            hkUint16 value = hkUint16((i + 1) << (16 - bits));
            hkUint16 nodeIndex = hkUint16(m_nodes.getSize());
            hkpSweepMarker* marker = new (m_markers + i) hkpSweepMarker();
            marker->m_nodeIndex = nodeIndex;
            marker->m_value = value;
            hkpSweepNode node = {{0, 0, 1, 1, 0, 0}, hkUint32(i * 16) | 1};
            node.m_index[hkpSweepNode::MIN_X] = hkUint16(m_axis[0].getSize());
            m_axis[0].pushBack(hkpSweepEndpoint{value, nodeIndex});
            node.m_index[hkpSweepNode::MAX_X] = hkUint16(m_axis[0].getSize());
            // A marker is a narrow interval, for instance 8192 to 8193, with an even minimum and
            // an odd maximum like any box. The code that shifts endpoints therefore needs no
            // special case for it.
            m_axis[0].pushBack(hkpSweepEndpoint{hkUint16(value | 1), nodeIndex});
            m_nodes.pushBack(node);
            m_handles.pushBack(nullptr);
        }
    }

    for (int a = 0; a < 3; ++a)
    {
        // The end sentinel is written last, once the list length is known. AXIS_END has to be odd,
        // because shifting code picks the field to update from the low bit of the value and this
        // slot is kept in node 0's maximum field.
        m_nodes[0].m_index[hkpSweepNode::field(a, 1)] = hkUint16(m_axis[a].getSize());
        m_axis[a].pushBack(hkpSweepEndpoint{AXIS_END, 0});
    }
    fixMarkerYZ();
}

hkp3AxisSweep::~hkp3AxisSweep()
{
    if (m_markers)
    {
        // The markers were built by placement new in a raw chunk, so their destructors are run by
        // hand to release their lists. The chunk then goes back with the same size and memory
        // class it was allocated with.
        for (int i = 0; i < m_numMarkers; ++i) m_markers[i].~hkpSweepMarker();
        hkThreadMemory::getInstance().deallocateChunk(m_markers, int(sizeof(hkpSweepMarker)) * m_numMarkers,
                                                      MEMORY_CLASS_BROADPHASE);
    }
}

// The result comes from new; the caller owns it.
hkpBroadPhase* hkp3AxisSweep::create(const hkVector4& worldMin, const hkVector4& worldMax, int numMarkers)
{
    return new hkp3AxisSweep(worldMin, worldMax, numMarkers);
}

// Takes over the 32-bit mapping as given and derives the 16-bit one from it and the world box. The
// world must have a positive extent on x, y and z, since the scale divides by it.
void hkp3AxisSweep::set32BitOffsetAndScale(const hkVector4& offsetLow, const hkVector4& offsetHigh,
                                           const hkVector4& scale)
{
    m_offsetLow32 = offsetLow;
    m_offsetHigh32 = offsetHigh;
    m_scale32 = scale;
    m_offsetLow = offsetLow;
    for (int i = 0; i < 3; ++i)
    {
        hkReal extent = m_worldMax(i) - m_worldMin(i);
        m_scale(i) = 65532.0f / extent;
        // The factor is 1/65532, so the high offset is one grid step above the low one. In a world
        // 131064 units wide the scale is 0.5 and the high offset 2 units larger, which moves a
        // maximum up by 2 * 0.5 = 1 step.
        m_offsetHigh(i) = m_offsetLow(i) + extent * 1.5259720385074615e-5f;
    }
    m_offsetLow(3) = 0.0f;
    m_offsetHigh(3) = 0.0f;
    m_scale(3) = 0.0f;
}

void hkp3AxisSweep::getOffsetLowHigh32bit(hkVector4& offsetLow32Out, hkVector4& offsetHigh32Out) const
{
    offsetLow32Out = m_offsetLow32;
    offsetHigh32Out = m_offsetHigh32;
}

void hkp3AxisSweep::convertAabbToInt(const hkAabb& aabb, hkUint16 minOut[3], hkUint16 maxOut[3]) const
{
    alignas(16) hkUint32 lo[4];
    alignas(16) hkUint32 hi[4];
    hkQuadReal l = _mm_mul_ps(_mm_add_ps(aabb.m_min.quad, m_offsetLow.quad), m_scale.quad);
    hkQuadReal h = _mm_mul_ps(_mm_add_ps(aabb.m_max.quad, m_offsetHigh.quad), m_scale.quad);
    _mm_store_si128(reinterpret_cast<__m128i*>(lo), hkpSweepQuadToInt(l));
    _mm_store_si128(reinterpret_cast<__m128i*>(hi), hkpSweepQuadToInt(h));
    for (int i = 0; i < 3; ++i)
    {
        // Clearing and setting the low bit also keeps a flat box valid: if both ends convert to 6,
        // the box becomes 6 to 7, with its minimum still strictly below its maximum.
        minOut[i] = hkUint16(lo[i] & 0xfffe);
        maxOut[i] = hkUint16(hi[i] | 1);
    }
}

// Drops the low 15 bits of the 32-bit coordinates and applies the even/odd rule. A minimum of
// 100000 becomes 3 and then 2; a maximum of 200000 becomes 6 and then 7. The box is thus rounded
// outwards.
void hkp3AxisSweep::convertAabbUint32ToInt(const hkAabbUint32& aabb, hkUint16 minOut[3], hkUint16 maxOut[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // A box from outside the world's own conversion may pass the top; it is held at the world's edge.
        hkUint32 lo = aabb.m_min[i] >> 15;
        hkUint32 hi = aabb.m_max[i] >> 15;
        lo = lo > hkUint32(MAX_COORDINATE) ? hkUint32(MAX_COORDINATE) : lo;
        hi = hi > hkUint32(MAX_COORDINATE) ? hkUint32(MAX_COORDINATE) : hi;
        minOut[i] = hkUint16(lo & 0xfffe);
        // Always odd and never below the value, so it can never equal another box's minimum.
        maxOut[i] = hkUint16(hi | 1);
    }
}

void hkp3AxisSweep::convertAabbToUint32(const hkAabb& aabb, hkAabbUint32& out) const
{
    std::memset(&out, 0, sizeof(out));
    for (int i = 0; i < 3; ++i)
    {
        hkReal lo = (aabb.m_min(i) + m_offsetLow32(i)) * m_scale32(i);
        hkReal hi = (aabb.m_max(i) + m_offsetHigh32(i)) * m_scale32(i);
        // The cap is 65532 * 32768, so after the shift by 15 in convertAabbUint32ToInt the highest
        // coordinate is 65532, the same top that the 16-bit scale aims at.
        lo = lo > 0.0f ? (lo < 2147352576.0f ? lo : 2147352576.0f) : 0.0f; // NaN goes to 0
        hi = hi > 0.0f ? (hi < 2147352576.0f ? hi : 2147352576.0f) : 0.0f;
        out.m_min[i] = hkUint32(lo);
        out.m_max[i] = hkUint32(hi);
    }
}

// Gives the node index of an object, or -1 after a warning. Comparing the stored handle as well as
// the range catches an id that is out of date or belongs to another broad phase. A marker's slot
// holds a null handle and so matches no object.
int hkp3AxisSweep::nodeOf(const hkpBroadPhaseHandle* object) const
{
    hkUint32 id = object ? object->m_id : 0;
    if (id == 0 || id >= hkUint32(m_nodes.getSize()) || m_handles[int(id)] != object)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, BAD_HANDLE_ID, SOURCE_FILE, __LINE__,
                             "The broad phase does not hold this object (id %u); the call is ignored", id);
        return -1;
    }
    return int(id);
}

// Reports a full broad phase and zeroes the ids of the refused objects. The callers have already
// made sure that none of them is held here, so no id in use is lost. The message says MAX_NODES -
// 1 because node 0 is taken by the sentinels.
hkResult hkp3AxisSweep::refuseAdd(int numRequested, hkpBroadPhaseHandle* const* objects, int numObjects)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, TOO_MANY_OBJECTS_ID, SOURCE_FILE, __LINE__,
                         "The broad phase holds at most %d objects and markers; %d more refused",
                         MAX_NODES - 1, numRequested);
    for (int i = 0; i < numObjects; ++i)
        if (objects[i]) objects[i]->m_id = 0;
    return HK_FAILURE;
}

// Markers have no endpoints on y and z; their maxima there are set to the end sentinel's slot so
// that overlap tests on these axes accept any object. The slot moves whenever the lists change
// length, so this must run after each such change and before markers are tested again.
void hkp3AxisSweep::fixMarkerYZ()
{
    hkUint16 lastY = hkUint16(m_axis[1].getSize() - 1);
    hkUint16 lastZ = hkUint16(m_axis[2].getSize() - 1);
    for (int i = 0; i < m_numMarkers; ++i)
    {
        hkpSweepNode& node = m_nodes[m_markers[i].m_nodeIndex];
        node.m_index[hkpSweepNode::MAX_Y] = lastY;
        node.m_index[hkpSweepNode::MAX_Z] = lastZ;
    }
}

// Takes one entry for the node out of the marker's list and does nothing if there is none. The
// search runs from the back, where recently added entries are.
void hkp3AxisSweep::removeFromMarker(int markerNode, int nodeIndex)
{
    hkArray<hkUint16>& list = markerOf(m_nodes[markerNode]).m_spanningNodes;
    for (int i = list.getSize() - 1; i >= 0; --i)
    {
        if (list[i] == nodeIndex)
        {
            list.removeAt(i);
            return;
        }
    }
}

// Renames a node in the marker lists after it has moved to another index. The x values narrow the
// search: an object from 8000 to 9001 can be in the list of a marker at 8192 but not in that of
// one at 16384, which is skipped.
void hkp3AxisSweep::replaceInMarkers(int oldIndex, int newIndex, hkUint16 minValue, hkUint16 maxValue)
{
    // An object a shift left at an edge value has not been inserted again yet: its values no longer tell
    // which markers it spans, so every list is searched.
    const bool atEdge = minValue < 2 || maxValue > MAX_COORDINATE - 1;
    for (int m = 0; m < m_numMarkers; ++m)
    {
        hkpSweepMarker& marker = m_markers[m];
        if (!atEdge && (minValue > (marker.m_value | 1) || maxValue < marker.m_value)) continue;
        hkArray<hkUint16>& list = marker.m_spanningNodes;
        for (int i = 0; i < list.getSize(); ++i)
            if (list[i] == oldIndex) list[i] = hkUint16(newIndex);
    }
}

// Sets a bit for each node whose x interval overlaps the one given by minValue and the slots
// firstAfterMin up to but excluding maxEnd. The caller passes words cleared to zero. Markers come
// out as set bits too, and y and z are not looked at.
void hkp3AxisSweep::collectXOverlaps(hkUint32* words, int firstAfterMin, hkUint16 minValue, int maxEnd,
                                     int selfNode) const
{
    const hkpSweepEndpoint* x = m_axis[0].begin();
    const hkpSweepNode* nodes = m_nodes.begin();
    int walk = 1;

    // Start from the nearest marker at or below the minimum whose own minimum lies before the start point:
    // its list holds the nodes open there, apart from those starting at exactly its value behind it.
    if (m_numMarkers)
    {
        // Marker k lies at (k + 1) << (16 - bits), so this is its inverse. With 3 bits, a minimum
        // of 20000 gives 20000 >> 13 = 2 and k = 1, the marker at 16384. Below the first marker k
        // is -1 and the walk starts at the front of the list.
        int k = int(minValue >> (16 - m_markerBits)) - 1;
        if (k >= m_numMarkers) k = m_numMarkers - 1;
        for (; k >= 0; --k)
        {
            const hkpSweepMarker& marker = m_markers[k];
            const hkpSweepNode& mnode = nodes[marker.m_nodeIndex];
            int mMin = mnode.m_index[hkpSweepNode::MIN_X];
            if (mMin >= firstAfterMin) continue;
            // The marker's own minimum is skipped by the walk, so its bit is set here; the walk
            // clears it again on passing the marker's maximum.
            words[marker.m_nodeIndex >> 5] ^= 1u << (marker.m_nodeIndex & 31);
            const hkUint16* list = marker.m_spanningNodes.begin();
            for (int i = 0, n = marker.m_spanningNodes.getSize(); i < n; ++i)
            {
                int nodeIndex = list[i];
                if (nodeIndex != selfNode) words[nodeIndex >> 5] ^= 1u << (nodeIndex & 31);
            }
            // Nodes that start within the marker are in its list, but the walk will still meet
            // their minima. Their bits are cleared first, as the second toggle would otherwise
            // turn an open node off.
            for (int i = mMin + 1, end = mnode.m_index[hkpSweepNode::MAX_X]; i < end; ++i)
            {
                if (!x[i].isMax()) words[x[i].m_nodeIndex >> 5] &= ~(1u << (x[i].m_nodeIndex & 31));
            }
            walk = mMin + 1;
            break;
        }
    }
    // Toggling leaves a bit set where just the minimum has been passed, and clears it again once
    // the maximum has been passed too. What is still set at firstAfterMin is open there. The walk
    // starts at slot 1 or later, so the start sentinel is left out.
    for (; walk < firstAfterMin; ++walk)
    {
        int nodeIndex = x[walk].m_nodeIndex;
        words[nodeIndex >> 5] ^= 1u << (nodeIndex & 31);
    }
    // Nodes starting inside the interval.
    for (int i = firstAfterMin; i < maxEnd; ++i)
    {
        if (!x[i].isMax()) words[x[i].m_nodeIndex >> 5] |= 1u << (x[i].m_nodeIndex & 31);
    }
    if (selfNode >= 0) words[selfNode >> 5] &= ~(1u << (selfNode & 31));
}

// The float box takes the 32-bit route here, unlike in addObjectBatch and updateAabbs, which
// convert straight to 16 bits.
hkResult hkp3AxisSweep::addObject(hkpBroadPhaseHandle* object, const hkAabb& aabb,
                                  hkArray<hkpBroadPhasePair>& newPairs)
{
    hkAabbUint32 box;
    convertAabbToUint32(aabb, box);
    return addObject(object, box, newPairs);
}

hkResult hkp3AxisSweep::addObject(hkpBroadPhaseHandle* object, const hkAabbUint32& aabb,
                                  hkArray<hkpBroadPhasePair>& newPairs)
{
    hkUint16 minv[3], maxv[3];
    convertAabbUint32ToInt(aabb, minv, maxv);
    return addObjectInt(object, minv, maxv, newPairs);
}

// A silent form of the test in nodeOf, for handles that are expected not to be held. The handle
// must not be null.
bool hkp3AxisSweep::holds(const hkpBroadPhaseHandle* object) const
{
    return object->m_id > 0 && object->m_id < hkUint32(m_nodes.getSize()) &&
           m_handles[int(object->m_id)] == object;
}

// Reports the refusal but leaves the ids alone, since one of the handles may belong to an object
// that is held and clearing its id would cut it off from its node.
hkResult hkp3AxisSweep::refuseHandles(const char* why)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, ADD_REFUSED_ID, SOURCE_FILE, __LINE__,
                         "The broad phase refuses the add: %s", why);
    return HK_FAILURE;
}

// Inserts the endpoints on the three axes first and looks for overlaps afterwards, when the slots
// are final. The checks come before any change to nodes or axes, so a refused add leaves those as
// they were.
hkResult hkp3AxisSweep::addObjectInt(hkpBroadPhaseHandle* object, const hkUint16* minv, const hkUint16* maxv,
                                     hkArray<hkpBroadPhasePair>& newPairs)
{
    markRayTree(RAY_TREE_STALE);
    if (!object) return refuseHandles("no handle");
    if (holds(object)) return refuseHandles("the object is already in the broad phase");
    if (m_nodes.getSize() >= MAX_NODES) return refuseAdd(1, &object, 1);

    const int nodeIndex = m_nodes.getSize();
    hkpSweepNode fresh = {{0, 0, 0, 0, 0, 0}, 0};
    m_nodes.pushBack(fresh);
    m_handles.pushBack(object);

    for (int axis = 0; axis < 3; ++axis)
    {
        hkArray<hkpSweepEndpoint>& arr = m_axis[axis];
        int size = arr.getSize();
        arr.setSize(size + 2);
        // Pointers are taken after setSize, which may move the list.
        hkpSweepEndpoint* e = arr.begin();
        hkpSweepNode* nodes = m_nodes.begin();
        const int minField = hkpSweepNode::field(axis, 0);
        const int maxField = hkpSweepNode::field(axis, 1);
        // Works down from the end sentinel. With 0, 10, 21, END and a new box 4 to 15, END and 21
        // move up two slots, 15 is written, 10 moves up one and 4 is written: 0, 4, 10, 15, 21,
        // END. It relies on the maximum not exceeding AXIS_END, so that the end sentinel moves
        // too.
        int i = size - 1;
        while (e[i].m_value >= maxv[axis])
        {
            e[i + 2] = e[i];
            nodes[e[i].m_nodeIndex].m_index[hkpSweepNode::field(axis, e[i].m_value & 1)] = hkUint16(i + 2);
            --i;
        }
        e[i + 2] = hkpSweepEndpoint{maxv[axis], hkUint16(nodeIndex)};
        nodes[nodeIndex].m_index[maxField] = hkUint16(i + 2);
        // Entries between the new minimum and maximum make room for one endpoint instead of two.
        // The start sentinel's 0 is not above any minimum, so the loop stops there at the latest.
        while (e[i].m_value > minv[axis])
        {
            e[i + 1] = e[i];
            nodes[e[i].m_nodeIndex].m_index[hkpSweepNode::field(axis, e[i].m_value & 1)] = hkUint16(i + 1);
            --i;
        }
        e[i + 1] = hkpSweepEndpoint{minv[axis], hkUint16(nodeIndex)};
        nodes[nodeIndex].m_index[minField] = hkUint16(i + 1);
    }
    fixMarkerYZ();
    object->m_id = hkUint32(nodeIndex);

    // An overlap with an object becomes a new pair, one with a marker an entry in its list. This
    // must follow fixMarkerYZ, as the end sentinels on y and z have moved by two slots.
    forEachOverlap(
        nodeIndex, [&](int other) { addPairToList(nodeIndex, other, newPairs); },
        [&](int marker) { markerOf(m_nodes[marker]).m_spanningNodes.pushBack(hkUint16(nodeIndex)); });
    return HK_SUCCESS;
}

void hkp3AxisSweep::removeObject(hkpBroadPhaseHandle* object, hkArray<hkpBroadPhasePair>& removedPairs)
{
    markRayTree(RAY_TREE_STALE);
    const int nodeIndex = nodeOf(object);
    if (nodeIndex < 0) return;
    // The overlaps are collected while the node and its endpoints are still in place. Marker
    // entries go now, before another node can take over this index.
    forEachOverlap(
        nodeIndex, [&](int other) { addPairToList(nodeIndex, other, removedPairs); },
        [&](int marker) { removeFromMarker(marker, nodeIndex); });

    for (int axis = 0; axis < 3; ++axis)
    {
        hkArray<hkpSweepEndpoint>& arr = m_axis[axis];
        const int minIndex = m_nodes[nodeIndex].m_index[hkpSweepNode::field(axis, 0)];
        const int maxIndex = m_nodes[nodeIndex].m_index[hkpSweepNode::field(axis, 1)];
        hkpSweepEndpoint* e = arr.begin();
        int size = arr.getSize();
        // Closes both gaps in one pass: entries between the two endpoints move down one slot,
        // those behind the maximum two. The slots of the removed node were read beforehand and
        // stay unchanged, because its own endpoints are skipped.
        int j = minIndex;
        for (int i = minIndex + 1; i < size; ++i)
        {
            if (i == maxIndex) continue;
            e[j] = e[i];
            writeEndpointIndex(axis, j);
            ++j;
        }
        arr.setSize(size - 2);
    }
    fixMarkerYZ();

    const int last = m_nodes.getSize() - 1;
    // The last node fills the hole so that node indices stay dense. Its endpoints, its handle's id
    // or marker's node index, and its entries in marker lists all name the old index and have to
    // follow.
    if (nodeIndex != last)
    {
        const hkpSweepNode moved = m_nodes[last];
        m_nodes[nodeIndex] = moved;
        m_handles[nodeIndex] = m_handles[last];
        for (int axis = 0; axis < 3; ++axis)
        {
            // A marker has endpoints on x alone, so its y and z slots must not be used to rename
            // anything.
            if (moved.isMarker() && axis) break;
            m_axis[axis][moved.m_index[hkpSweepNode::field(axis, 0)]].m_nodeIndex = hkUint16(nodeIndex);
            m_axis[axis][moved.m_index[hkpSweepNode::field(axis, 1)]].m_nodeIndex = hkUint16(nodeIndex);
        }
        if (moved.isMarker())
        {
            markerOf(moved).m_nodeIndex = hkUint16(nodeIndex);
        }
        else
        {
            m_handles[nodeIndex]->m_id = hkUint32(nodeIndex);
            replaceInMarkers(last, nodeIndex, m_axis[0][moved.m_index[hkpSweepNode::MIN_X]].m_value,
                             m_axis[0][moved.m_index[hkpSweepNode::MAX_X]].m_value);
        }
    }
    m_nodes.popBack();
    m_handles.popBack();
    object->m_id = 0;
}

template<int AXIS>
HK_FORCE_INLINE void hkp3AxisSweep::moveEndpoints(int nodeIndex, hkUint16 newMin, hkUint16 newMax,
                                                  hkArray<hkpBroadPhasePair>& newPairs,
                                                  hkArray<hkpBroadPhasePair>& removedPairs)
{
    // Moves the two endpoints step by step, growing the interval before shrinking it, so that the
    // minimum never passes the node's own maximum. From 10..21 to 100..121 the maximum goes first.
    // A box at 40..51 on the way is then handed over as a new pair when its 40 is passed and as a
    // removed one when its 51 is passed.
    const int MIN_F = hkpSweepNode::field(AXIS, 0);
    const int MAX_F = hkpSweepNode::field(AXIS, 1);
    hkpSweepEndpoint* e = m_axis[AXIS].begin();
    hkpSweepNode* nodes = m_nodes.begin();
    hkpSweepNode& node = nodes[nodeIndex];
    const hkUint16 self = hkUint16(nodeIndex);

    // Moves one endpoint of the node from index i by dir while the next endpoint's value is beyond the new
    // value (strictly). Each passed endpoint gets its new index; passing one of the kind `kind` (1 maxima)
    // changes the overlap on this axis, which counts when the nodes overlap on the other two. The kind test
    // is arithmetic so that the mixed run of minima and maxima costs no mispredicted branches.
    auto move = [&](int i, int dir, hkUint16 value, int kind, bool starts) -> int
    {
        // The sentinels end the loop: 0 is not above any new value, and AXIS_END is not below one
        // as long as values stay within it.
        hkpSweepEndpoint other = e[i + dir];
        while (dir < 0 ? other.m_value > value : other.m_value < value)
        {
            hkpSweepNode& o = nodes[other.m_nodeIndex];
            const int isMax = other.m_value & 1;
            o.m_index[MIN_F + isMax * (MAX_F - MIN_F)] = hkUint16(i);
            if ((isMax == kind) & overlapOthers<AXIS>(node, o))
            {
                // Markers have endpoints on x alone, so the test is needed for AXIS 0 and compiles
                // away for the others. A marker overlap changes its list and yields no pair.
                if (AXIS == 0 && o.isMarker())
                {
                    if (starts)
                        markerOf(o).m_spanningNodes.pushBack(self);
                    else
                        removeFromMarker(other.m_nodeIndex, nodeIndex);
                }
                else
                {
                    addPairToList(nodeIndex, other.m_nodeIndex, starts ? newPairs : removedPairs);
                }
            }
            // The passed endpoint moves into the free slot. The moving one is written by the
            // caller of this lambda once its final slot is known.
            e[i] = other;
            i += dir;
            other = e[i + dir];
        }
        return i;
    };

    // The old values are read up front, since the steps below overwrite the endpoints and still
    // have to compare against where the box was.
    const int minIndex = node.m_index[MIN_F];
    const int maxIndex = node.m_index[MAX_F];
    const hkUint16 oldMin = e[minIndex].m_value;
    const hkUint16 oldMax = e[maxIndex].m_value;
    // 1. The minimum moves down: passing another's maximum starts an overlap on this axis.
    if (newMin < oldMin)
    {
        int i = move(minIndex, -1, newMin, 1, true);
        e[i] = hkpSweepEndpoint{newMin, self};
        node.m_index[MIN_F] = hkUint16(i);
    }
    // 2. The maximum moves up: passing another's minimum starts an overlap.
    if (newMax > oldMax)
    {
        int i = move(maxIndex, 1, newMax, 0, true);
        e[i] = hkpSweepEndpoint{newMax, self};
        node.m_index[MAX_F] = hkUint16(i);
    }
    // 3. The maximum moves down: passing another's minimum ends an overlap.
    else if (newMax < oldMax)
    {
        int i = move(maxIndex, -1, newMax, 0, false);
        e[i] = hkpSweepEndpoint{newMax, self};
        node.m_index[MAX_F] = hkUint16(i);
    }
    // 4. The minimum moves up: passing another's maximum ends an overlap.
    if (newMin > oldMin)
    {
        int i = move(node.m_index[MIN_F], 1, newMin, 1, false);
        e[i] = hkpSweepEndpoint{newMin, self};
        node.m_index[MIN_F] = hkUint16(i);
    }
}

HK_FORCE_INLINE void hkp3AxisSweep::updateOne(int nodeIndex, const hkUint16* minv, const hkUint16* maxv,
                                              hkArray<hkpBroadPhasePair>& newPairs,
                                              hkArray<hkpBroadPhasePair>& removedPairs)
{
    // The axes are done one after another, and an overlap change on one counts if the nodes
    // overlap on the other two as they stand at that moment. A pair may therefore start on x and
    // end on y within one update, landing in both lists.
    moveEndpoints<0>(nodeIndex, minv[0], maxv[0], newPairs, removedPairs);
    moveEndpoints<1>(nodeIndex, minv[1], maxv[1], newPairs, removedPairs);
    moveEndpoints<2>(nodeIndex, minv[2], maxv[2], newPairs, removedPairs);
}

template<typename CONVERT>
__attribute__((noinline)) bool hkp3AxisSweep::tryBatch(hkpBroadPhaseHandle* const* objects, int numObjects,
                                                       CONVERT convert, hkArray<hkpBroadPhasePair>& newPairs,
                                                       hkArray<hkpBroadPhasePair>& removedPairs)
{
    // Returns false, with nothing changed, when the sample says that walking is cheaper; the
    // caller then walks the objects itself. True means the moves have been carried out. Objects
    // the broad phase does not hold are left out.
    const int numNodes = m_nodes.getSize();
    auto nodeIndexOf = [&](const hkpBroadPhaseHandle* object)
    {
        const int nodeIndex = int(object->m_id);
        return nodeIndex <= 0 || nodeIndex >= numNodes || m_handles[nodeIndex] != object ? -1 : nodeIndex;
    };
    if (m_updateBatching != BATCH_ALWAYS)
    {
        // An evenly spaced sample of the moves tells whether the batch pays.
        hkpSweepMove sample[BATCH_SAMPLES];
        int numSamples = 0;
        // The stride is larger than numObjects / BATCH_SAMPLES, so at most BATCH_SAMPLES entries
        // are taken and the sample array cannot overflow.
        for (int k = 0, stride = numObjects / BATCH_SAMPLES + 1; k < numObjects; k += stride)
        {
            const int nodeIndex = nodeIndexOf(objects[k]);
            // Skipped without a message: the object is reported later, either by the loop below or
            // by the caller's walk.
            if (nodeIndex < 0) continue;
            sample[numSamples].m_node = nodeIndex;
            convert(k, sample[numSamples].m_min, sample[numSamples].m_max);
            ++numSamples;
        }
        if (numSamples == 0 || !batchPays(sample, numSamples, numObjects)) return false;
    }
    hkpSweepScratch movesBlock(numObjects * int(sizeof(hkpSweepMove)));
    hkpSweepMove* moves = movesBlock.as<hkpSweepMove>();
    int numMoves = 0;
    for (int k = 0; k < numObjects; ++k)
    {
        const int nodeIndex = nodeIndexOf(objects[k]);
        if (nodeIndex < 0)
        {
            nodeOf(objects[k]); // reports
            continue;
        }
        hkpSweepMove& move = moves[numMoves++];
        move.m_node = nodeIndex;
        convert(k, move.m_min, move.m_max);
    }
    if (!applyMovesBatch(moves, numMoves, newPairs, removedPairs))
    {
        // A list naming an object twice: walked.
        for (int k = 0; k < numMoves; ++k)
            updateOne(moves[k].m_node, moves[k].m_min, moves[k].m_max, newPairs, removedPairs);
    }
    return true;
}

void hkp3AxisSweep::updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabb* aabbs, int numObjects,
                                hkArray<hkpBroadPhasePair>& newPairs,
                                hkArray<hkpBroadPhasePair>& removedPairs)
{
    // Moves leave the node indices as they are, so the ray tree is marked MOVED here, where adds
    // and removals mark it STALE.
    markRayTree(RAY_TREE_MOVED);
    if (wantsBatch(numObjects) &&
        tryBatch(
            objects, numObjects,
            [&](int k, hkUint16* minv, hkUint16* maxv) { convertAabbToInt(aabbs[k], minv, maxv); }, newPairs,
            removedPairs))
        return;
    // The walk, used when tryBatch declines. Offsets and scale are loaded once, and the conversion
    // has to match convertAabbToInt so that a box gets the same grid values on both routes.
    const hkQuadReal offLow = m_offsetLow.quad, offHigh = m_offsetHigh.quad, scale = m_scale.quad;
    const __m128i even = _mm_set1_epi32(0xfffe), odd = _mm_set1_epi32(1);
    const int numNodes = m_nodes.getSize();
    for (int k = 0; k < numObjects; ++k)
    {
        const hkpBroadPhaseHandle* object = objects[k];
        // Handles must not be null here, as the id is read before nodeOf is asked. An id too large
        // for an int turns negative and is caught by the first test.
        int nodeIndex = int(object->m_id);
        if (nodeIndex <= 0 || nodeIndex >= numNodes || m_handles[nodeIndex] != object)
        {
            nodeOf(object); // reports
            continue;
        }
        __m128i lo = hkpSweepQuadToInt(_mm_mul_ps(_mm_add_ps(aabbs[k].m_min.quad, offLow), scale));
        __m128i hi = hkpSweepQuadToInt(_mm_mul_ps(_mm_add_ps(aabbs[k].m_max.quad, offHigh), scale));
        lo = _mm_and_si128(lo, even);
        hi = _mm_or_si128(hi, odd);
        alignas(16) hkUint32 l[4], h[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
        hkUint16 minv[3] = {hkUint16(l[0]), hkUint16(l[1]), hkUint16(l[2])};
        hkUint16 maxv[3] = {hkUint16(h[0]), hkUint16(h[1]), hkUint16(h[2])};
        updateOne(nodeIndex, minv, maxv, newPairs, removedPairs);
    }
}

void hkp3AxisSweep::updateAabbs(hkpBroadPhaseHandle* const* objects, const hkAabbUint32* aabbs,
                                int numObjects, hkArray<hkpBroadPhasePair>& newPairs,
                                hkArray<hkpBroadPhasePair>& removedPairs)
{
    markRayTree(RAY_TREE_MOVED);
    if (wantsBatch(numObjects) &&
        tryBatch(
            objects, numObjects,
            [&](int k, hkUint16* minv, hkUint16* maxv) { convertAabbUint32ToInt(aabbs[k], minv, maxv); },
            newPairs, removedPairs))
        return;
    const int numNodes = m_nodes.getSize();
    for (int k = 0; k < numObjects; ++k)
    {
        const hkpBroadPhaseHandle* object = objects[k];
        int nodeIndex = int(object->m_id);
        if (nodeIndex <= 0 || nodeIndex >= numNodes || m_handles[nodeIndex] != object)
        {
            nodeOf(object);
            continue;
        }
        hkUint16 minv[3], maxv[3];
        convertAabbUint32ToInt(aabbs[k], minv, maxv);
        updateOne(nodeIndex, minv, maxv, newPairs, removedPairs);
    }
}

// One sweep along x that finds the overlaps involving a flagged node, and adds or removes the
// matching pairs and marker entries. Slots and the markers' y and z maxima must be up to date, and
// for a removal the flagged nodes must still be in place.
void hkp3AxisSweep::batchSweep(const hkUint32* flagged, bool add, hkArray<hkpBroadPhasePair>& pairsOut)
{
    hkInplaceArray<hkUint16, 256> openFlagged;
    hkInplaceArray<hkUint16, 256> openOther;
    const hkpSweepEndpoint* x = m_axis[0].begin();
    const int end = m_axis[0].getSize() - 1;

    auto handlePair = [&](int n, int other, bool nFlagged)
    {
        const hkpSweepNode& a = m_nodes[n];
        const hkpSweepNode& b = m_nodes[other];
        // Both nodes are open on x when this is called, so y and z decide.
        if (!hkpSweepNode::overlapYZ(a, b)) return;
        if (a.isMarker() || b.isMarker())
        {
            // The callers flag objects, not markers, so the other node of such a pair is the
            // flagged object being added or removed.
            int marker = a.isMarker() ? n : other;
            int object = a.isMarker() ? other : n;
            if (add)
                markerOf(m_nodes[marker]).m_spanningNodes.pushBack(hkUint16(object));
            else
                removeFromMarker(marker, object);
            return;
        }
        // The flagged node is passed first, as the single add and remove do with their object.
        if (nFlagged)
            addPairToList(n, other, pairsOut);
        else
            addPairToList(other, n, pairsOut);
    };

    for (int i = 1; i < end; ++i)
    {
        const int n = x[i].m_nodeIndex;
        const bool isFlagged = (flagged[n >> 5] >> (n & 31)) & 1;
        hkArray<hkUint16>& own = isFlagged ? openFlagged : openOther;
        if (!x[i].isMax())
        {
            // A pair is met once, at the later of its two minima. A starting flagged node is
            // tested against both lists, an unflagged one against the flagged list alone, so pairs
            // of two unflagged nodes cost nothing.
            for (int j = 0; j < openFlagged.getSize(); ++j) handlePair(n, openFlagged[j], isFlagged);
            if (isFlagged)
                for (int j = 0; j < openOther.getSize(); ++j) handlePair(n, openOther[j], true);
            own.pushBack(hkUint16(n));
        }
        else
        {
            for (int j = own.getSize() - 1; j >= 0; --j)
            {
                if (own[j] == n)
                {
                    own.removeAt(j);
                    break;
                }
            }
        }
    }
}

// Adds n objects with one merge per axis and one sweep, in place of n separate insertions. The
// checks run before any node is made; past the capacity test the add goes through for the whole
// batch.
hkResult hkp3AxisSweep::addObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects,
                                       const hkArray<hkAabb>& aabbs, hkArray<hkpBroadPhasePair>& newPairs)
{
    markRayTree(RAY_TREE_STALE);
    const int n = objects.getSize();
    if (n == 0) return HK_SUCCESS;
    if (aabbs.getSize() != n)
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, BATCH_MISMATCH_ID, SOURCE_FILE, __LINE__,
                             "A batch of %d objects came with %d boxes; nothing added", n, aabbs.getSize());
        for (int i = 0; i < n; ++i)
            if (objects[i]) objects[i]->m_id = 0;
        return HK_FAILURE;
    }
    {
        // Every handle once, none already held: a second node for one handle would outlive its removal.
        hkpSweepScratch sortedBlock(n * int(sizeof(void*)));
        hkpBroadPhaseHandle** sorted = sortedBlock.as<hkpBroadPhaseHandle*>();
        for (int i = 0; i < n; ++i)
        {
            if (!objects[i]) return refuseHandles("a batch with a missing handle");
            if (holds(objects[i])) return refuseHandles("a batch with an object already in the broad phase");
            sorted[i] = objects[i];
        }
        // Sorting the pointers brings a repeated handle next to its twin, so one pass over
        // neighbours finds it.
        hkQuickSort(sorted, n);
        for (int i = 1; i < n; ++i)
            if (sorted[i] == sorted[i - 1]) return refuseHandles("a batch naming one object twice");
    }
    if (m_nodes.getSize() + n > MAX_NODES) return refuseAdd(n, objects.begin(), n);

    const int first = m_nodes.getSize();
    hkpSweepNode fresh = {{0, 0, 0, 0, 0, 0}, 0};
    // Room for the whole batch is reserved here because the loop below appends without checking
    // the capacity.
    m_nodes.reserve(first + n);
    m_handles.reserve(first + n);
    for (int i = 0; i < n; ++i)
    {
        m_nodes.pushBackUnchecked(fresh);
        m_handles.pushBackUnchecked(objects[i]);
        objects[i]->m_id = hkUint32(first + i);
    }

    {
        hkpSweepScratch boxes(n * 12);
        hkUint16* values = boxes.as<hkUint16>(); // per object: min x, y, z, max x, y, z
        for (int i = 0; i < n; ++i) convertAabbToInt(aabbs[i], values + 6 * i, values + 6 * i + 3);

        for (int axis = 0; axis < 3; ++axis)
        {
            hkArray<hkpSweepEndpoint>& arr = m_axis[axis];
            const int oldSize = arr.getSize();
            hkpSweepScratch fresh2(2 * n * 4);
            hkpSweepEndpoint* added = fresh2.as<hkpSweepEndpoint>();
            for (int i = 0; i < n; ++i)
            {
                // Both endpoints carry the index the object's node already has. Sorting by value
                // alone still leaves a minimum ahead of its own maximum, because the maximum's
                // value is larger.
                added[2 * i] = hkpSweepEndpoint{values[6 * i + axis], hkUint16(first + i)};
                added[2 * i + 1] = hkpSweepEndpoint{values[6 * i + 3 + axis], hkUint16(first + i)};
            }
            hkQuickSort(added, 2 * n, EndpointLess());

            hkpSweepScratch mergeBlock((oldSize + 2 * n) * 4);
            hkpSweepEndpoint* merged = mergeBlock.as<hkpSweepEndpoint>();
            const hkpSweepEndpoint* old = arr.begin();
            // The old sentinels are kept out of the merge and written first and last. Merging 4,
            // 15 into 0, 10, 21, END gives 0, 4, 10, 15, 21, END; on equal values the old endpoint
            // goes first.
            int i = 1, j = 0, k = 0;
            merged[k++] = old[0];
            const int oldEnd = oldSize - 1;
            while (i < oldEnd && j < 2 * n)
                merged[k++] = (added[j].m_value < old[i].m_value) ? added[j++] : old[i++];
            while (i < oldEnd) merged[k++] = old[i++];
            while (j < 2 * n) merged[k++] = added[j++];
            merged[k++] = old[oldEnd];

            // The merged list is copied back only now: until the merge is finished the old entries
            // are still being read, and setSize may move them. Old nodes get their new slots in
            // the same pass as the added ones.
            arr.setSize(k);
            hkpSweepEndpoint* e = arr.begin();
            for (int m = 0; m < k; ++m)
            {
                e[m] = merged[m];
                writeEndpointIndex(axis, m);
            }
        }
    }
    // The sweep tests markers against objects on y and z, so the markers have to reach the new end
    // sentinels first.
    fixMarkerYZ();

    hkpNodeBits flags(getBitFieldWords());
    for (int i = 0; i < n; ++i) flags.set(first + i);
    batchSweep(flags.words(), true, newPairs);
    return HK_SUCCESS;
}

// Removes the objects with one sweep and one compaction per axis. The order matters: pairs are
// reported from the intact structure, then nodes are moved, then the endpoints and marker lists
// are renamed through oldToNew.
void hkp3AxisSweep::removeObjectBatch(const hkArray<hkpBroadPhaseHandle*>& objects,
                                      hkArray<hkpBroadPhasePair>& removedPairs)
{
    markRayTree(RAY_TREE_STALE);
    const int numNodes = m_nodes.getSize();
    hkpNodeBits flags(getBitFieldWords());
    int n = 0;
    for (int i = 0; i < objects.getSize(); ++i)
    {
        int nodeIndex = nodeOf(objects[i]);
        // An unknown object has been reported by nodeOf and is left out. One named twice is
        // counted once, which keeps n equal to the number of nodes that go.
        if (nodeIndex < 0 || flags.test(nodeIndex)) continue;
        flags.set(nodeIndex);
        ++n;
    }
    if (n == 0) return;

    batchSweep(flags.words(), false, removedPairs);

    hkpSweepScratch tableBlock(numNodes * 4);
    int* oldToNew = tableBlock.as<int>();
    for (int i = 0; i < numNodes; ++i)
    {
        oldToNew[i] = flags.test(i) ? -1 : i;
        // Ids are cleared before the compaction below overwrites the slots of the removed handles.
        if (flags.test(i)) m_handles[i]->m_id = 0;
    }
    // Survivors at or above newCount fill the holes below it, and there are as many of one as of
    // the other, so source cannot run off the end. With 8 nodes and 2, 5 and 7 removed, newCount
    // is 5 and node 6 moves to 2.
    const int newCount = numNodes - n;
    int source = newCount;
    for (int hole = 0; hole < newCount; ++hole)
    {
        if (!flags.test(hole)) continue;
        while (flags.test(source)) ++source;
        m_nodes[hole] = m_nodes[source];
        m_handles[hole] = m_handles[source];
        oldToNew[source] = hole;
        if (m_nodes[hole].isMarker())
            markerOf(m_nodes[hole]).m_nodeIndex = hkUint16(hole);
        else
            m_handles[hole]->m_id = hkUint32(hole);
        ++source;
    }
    m_nodes.setSize(newCount);
    m_handles.setSize(newCount);

    for (int axis = 0; axis < 3; ++axis)
    {
        hkArray<hkpSweepEndpoint>& arr = m_axis[axis];
        hkpSweepEndpoint* e = arr.begin();
        int j = 0;
        for (int i = 0, size = arr.getSize(); i < size; ++i)
        {
            // Drops the endpoints of removed nodes and renames the rest, in place because j never
            // passes i. writeEndpointIndex stores the slot in the node's new position, so the
            // nodes must have been moved already. The sentinels stay, since node 0 maps to itself.
            int to = oldToNew[e[i].m_nodeIndex];
            if (to < 0) continue;
            e[j] = hkpSweepEndpoint{e[i].m_value, hkUint16(to)};
            writeEndpointIndex(axis, j);
            ++j;
        }
        arr.setSize(j);
    }
    for (int m = 0; m < m_numMarkers; ++m)
    {
        hkArray<hkUint16>& list = m_markers[m].m_spanningNodes;
        // The sweep has taken the removed nodes out of these lists, so no entry maps to -1.
        for (int i = 0; i < list.getSize(); ++i) list[i] = hkUint16(oldToNew[list[i]]);
    }
    fixMarkerYZ();
}

// Checks the links between axes, nodes, handles and markers without changing them, and stops at
// the first failure. whyOut may be null; it is left untouched when the result is true. The marker
// test compares every marker with every object, so the cost grows with their product and with the
// list lengths.
bool hkp3AxisSweep::isConsistent(const char** whyOut) const
{
    auto fail = [&](const char* why)
    {
        if (whyOut) *whyOut = why;
        return false;
    };
    const int numNodes = m_nodes.getSize();
    if (m_handles.getSize() != numNodes) return fail("handle array size");
    for (int axis = 0; axis < 3; ++axis)
    {
        const hkArray<hkpSweepEndpoint>& arr = m_axis[axis];
        const int size = arr.getSize();
        if (size < 2 || arr[0].m_value != 0 || arr[0].m_nodeIndex != 0) return fail("start sentinel");
        if (arr[size - 1].m_value != AXIS_END || arr[size - 1].m_nodeIndex != 0) return fail("end sentinel");
        if (size > 32768) return fail("axis too long");
        for (int i = 0; i < size; ++i)
        {
            const hkpSweepEndpoint& e = arr[i];
            if (i && e.m_value < arr[i - 1].m_value) return fail("axis not sorted");
            if (e.m_nodeIndex >= numNodes) return fail("endpoint names a missing node");
            // The two-way link: the endpoint names a node, and that node's field for this axis and
            // kind must name this slot. The end sentinel is checked in the same way through node
            // 0.
            if (m_nodes[e.m_nodeIndex].m_index[hkpSweepNode::field(axis, e.m_value & 1)] != i)
                return fail("node index does not name its endpoint");
            if (i > 0 && i < size - 1 && (e.m_value > AXIS_END || e.m_nodeIndex == 0))
                return fail("inner endpoint out of range");
        }
    }
    for (int n = 1; n < numNodes; ++n)
    {
        const hkpSweepNode& node = m_nodes[n];
        if (node.isMarker())
        {
            const hkpSweepMarker& marker = markerOf(node);
            if (marker.m_nodeIndex != n) return fail("marker node index");
            if (m_handles[n]) return fail("marker with a handle");
            continue;
        }
        if (!m_handles[n] || m_handles[n]->m_id != hkUint32(n)) return fail("handle id");
        // Slots are compared, not values. Equal slots would mean that both fields name the same
        // endpoint.
        for (int axis = 0; axis < 3; ++axis)
            if (node.m_index[hkpSweepNode::field(axis, 0)] >= node.m_index[hkpSweepNode::field(axis, 1)])
                return fail("minimum behind maximum");
    }
    for (int m = 0; m < m_numMarkers; ++m)
    {
        const hkpSweepMarker& marker = m_markers[m];
        const hkArray<hkUint16>& list = marker.m_spanningNodes;
        int expected = 0;
        for (int n = 1; n < numNodes; ++n)
        {
            const hkpSweepNode& node = m_nodes[n];
            if (node.isMarker()) continue;
            hkUint16 lo = m_axis[0][node.m_index[hkpSweepNode::MIN_X]].m_value;
            hkUint16 hi = m_axis[0][node.m_index[hkpSweepNode::MAX_X]].m_value;
            // The same closed test as in replaceInMarkers: for a marker at 8192, a box ending at
            // 8193 or starting at 8192 spans it, one starting at 8194 does not.
            bool spans = lo <= (marker.m_value | 1) && hi >= marker.m_value;
            int count = 0;
            for (int i = 0; i < list.getSize(); ++i) count += list[i] == n;
            if (count != (spans ? 1 : 0)) return fail("marker list");
            expected += spans;
        }
        // The counts above cover the live objects. Comparing totals also finds entries left over
        // for something else, such as a marker or an index no longer in use.
        if (expected != list.getSize()) return fail("marker list size");
    }
    return true;
}

#include "physics/collide/mopp/hkpMoppDefaultSplitter.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace
{
// Boxes and centres in floats, four lanes at a time: 24-bit coordinates are exact in a float, and a box grows
// by one minimum and one maximum. Lane 3 is unused by every box operation.
struct Box
{
    __m128 mn;
    __m128 mx;
    void setEmpty()
    {
        mn = _mm_set1_ps(3.0e38f);
        mx = _mm_set1_ps(-3.0e38f);
    }
    HK_FORCE_INLINE void include(__m128 a, __m128 b)
    {
        mn = _mm_min_ps(mn, a);
        mx = _mm_max_ps(mx, b);
    }
    HK_FORCE_INLINE void include(const Box& o) { include(o.mn, o.mx); }
    float lower(int k) const { return lane(mn, k); }
    float upper(int k) const { return lane(mx, k); }
    // x y + y z + z x of the box's sizes (counted in whole units, both ends included). The sizes are whole
    // numbers of at most 2^24, so every product and sum is exact in a double.
    double surface() const
    {
        const __m128 d = _mm_add_ps(_mm_sub_ps(mx, mn), _mm_set1_ps(1.0f));
        if (_mm_cvtss_f32(d) <= 0.0f) return 0.0;
        const __m128d xy = _mm_cvtps_pd(d);
        const __m128d yz = _mm_cvtps_pd(_mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 2, 1)));
        const __m128d products = _mm_mul_pd(xy, yz); // x y, y z
        const double zx = _mm_cvtsd_f64(_mm_unpackhi_pd(yz, yz)) * _mm_cvtsd_f64(xy);
        return _mm_cvtsd_f64(products) + _mm_cvtsd_f64(_mm_unpackhi_pd(products, products)) + zx;
    }
    static float lane(__m128 v, int k)
    {
        float f[4];
        _mm_storeu_ps(f, v);
        return f[k];
    }
};

typedef hkpMoppSplitPrimitive Item;

Box boxOf(const hkpMoppSplitRange& r)
{
    Box b;
    b.mn = r.m_boxMin;
    b.mx = r.m_boxMax;
    return b;
}

// Measuring a range: its box, its centres' box and its keys, one primitive at a time.
struct Measure
{
    Box box;
    Box centres;
    hkUint32 minKey;
    hkUint32 maxKey;

    Measure()
    {
        box.setEmpty();
        centres.setEmpty();
        minKey = 0xFFFFFFFFu;
        maxKey = 0;
    }
    HK_FORCE_INLINE void add(const Item& item)
    {
        const __m128 lo = item.min();
        const __m128 hi = item.max();
        box.include(lo, hi);
        const __m128 c = _mm_add_ps(lo, hi);
        centres.include(c, c);
        const hkUint32 key = item.getKey();
        minKey = key < minKey ? key : minKey;
        maxKey = key > maxKey ? key : maxKey;
    }
    void store(int first, int count, int depth, hkpMoppSplitRange& r) const
    {
        r.m_first = first;
        r.m_count = count;
        r.m_depth = depth;
        r.m_boxMin = box.mn;
        r.m_boxMax = box.mx;
        r.m_centreMin = centres.mn;
        r.m_centreMax = centres.mx;
        r.m_minKey = minKey;
        r.m_maxKey = maxKey;
    }
};

void measure(const Item* items, int first, int count, int depth, hkpMoppSplitRange& r)
{
    Measure m;
    for (int i = first; i < first + count; ++i) m.add(items[i]);
    m.store(first, count, depth, r);
}

// Moves the items whose bin (by position) is at most lastLeftBin to the front and answers how many there are;
// measures both parts. The k-th item from the front that belongs right trades places with the k-th item from
// the back that belongs left, as in a scan from both ends; the scans here collect blocks of such places
// first, so that which side an item takes never waits on a branch (on unordered meshes it is a coin toss).
// Every place is read before any trade moves an item into it, so the bins stay those of the places read.
int partitionAndMeasure(Item* items, int count, const hkUint8* bins, int lastLeftBin, Measure& left,
                        Measure& right)
{
    int numLeft = 0;
    for (int i = 0; i < count; ++i) numLeft += bins[i] <= lastLeftBin ? 1 : 0;
    enum
    {
        BLOCK = 64
    };
    int frontPlaces[BLOCK];
    int backPlaces[BLOCK];
    int front = 0;
    int back = count;
    int numFront = 0, nextFront = 0;
    int numBack = 0, nextBack = 0;
    for (;;)
    {
        if (nextFront == numFront)
        {
            numFront = nextFront = 0;
            for (; front < numLeft && numFront < BLOCK; ++front)
            {
                frontPlaces[numFront] = front;
                numFront += bins[front] <= lastLeftBin ? 0 : 1;
            }
        }
        if (nextBack == numBack)
        {
            numBack = nextBack = 0;
            while (back > numLeft && numBack < BLOCK)
            {
                --back;
                backPlaces[numBack] = back;
                numBack += bins[back] <= lastLeftBin ? 1 : 0;
            }
        }
        const int swaps = std::min(numFront - nextFront, numBack - nextBack);
        // Both scans find as many places in all: one runs out only when both do.
        if (swaps == 0) break;
        for (int i = 0; i < swaps; ++i)
            std::swap(items[frontPlaces[nextFront + i]], items[backPlaces[nextBack + i]]);
        nextFront += swaps;
        nextBack += swaps;
    }
    for (int i = 0; i < numLeft; ++i) left.add(items[i]);
    for (int i = numLeft; i < count; ++i) right.add(items[i]);
    return numLeft;
}
} // namespace

void hkpMoppDefaultSplitter::measureAll(const hkpMoppSplitPrimitive* primitives, int count,
                                        hkpMoppSplitRange& range)
{
    measure(primitives, 0, count, 0, range);
}

int hkpMoppDefaultSplitter::split(const hkpMoppCostFunction& cost, hkpMoppSplitPrimitive* primitives,
                                  const hkpMoppSplitRange& range, hkpMoppSplitRange& left,
                                  hkpMoppSplitRange& right, hkUint8* scratch)
{
    Item* idx = primitives + range.m_first;
    const int count = range.m_count;
    const Box box = boxOf(range);
    int bestAxis = -1;
    int mid = count / 2;
    float cmin[4], cwidth[4];
    _mm_storeu_ps(cmin, range.m_centreMin);
    _mm_storeu_ps(cwidth, _mm_sub_ps(range.m_centreMax, range.m_centreMin));
    Measure leftMeasure;
    Measure rightMeasure;
    // Nodes of a few primitives split at the median: the assembler picks the axis of their split
    // instruction itself, and a cost search there would cost the build more than it saves.
    if (range.m_depth < MAX_COST_DEPTH && count > MAX_MEDIAN_COUNT)
    {
        const double parentSurface = box.surface();
        // Small nodes need no more candidate planes than they have primitives.
        const int numBins = count < NUM_BINS ? count : int(NUM_BINS);
        // All three axes are binned in one pass; an axis whose centres agree is skipped.
        float toBin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 3; ++k)
            if (cwidth[k] > 0.0f) toBin[k] = float(numBins) * (1.0f - 1e-6f) / cwidth[k];
        const __m128 binOrigin = _mm_loadu_ps(cmin);
        const __m128 binScale = _mm_loadu_ps(toBin);
        Box bins[3][NUM_BINS];
        int counts[3][NUM_BINS];
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < numBins; ++b)
            {
                bins[k][b].setEmpty();
                counts[k][b] = 0;
            }
        // Each item's bin on each axis, by its place, for the partition.
        hkUint8 binsOnStack[3 * STACK_PLACES];
        hkArray<hkUint8> binsOnHeap;
        hkUint8* itemBins = binsOnStack;
        if (count > STACK_PLACES)
        {
            if (!scratch)
            {
                binsOnHeap.setSize(3 * count);
                scratch = binsOnHeap.begin();
            }
            itemBins = scratch;
        }
        const __m128i lastBin = _mm_set1_epi32(numBins - 1);
        for (int i = 0; i < count; ++i)
        {
            const __m128 lo = idx[i].min();
            const __m128 hi = idx[i].max();
            const __m128i bin =
                _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(_mm_add_ps(lo, hi), binOrigin), binScale));
            // The last bin also takes the items at the top of the range.
            const __m128i over = _mm_cmpgt_epi32(bin, lastBin);
            const __m128i clamped = _mm_or_si128(_mm_and_si128(over, lastBin), _mm_andnot_si128(over, bin));
            const int b0 = _mm_cvtsi128_si32(clamped);
            const int b1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(clamped, 0x55));
            const int b2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(clamped, 0xAA));
            bins[0][b0].include(lo, hi);
            bins[1][b1].include(lo, hi);
            bins[2][b2].include(lo, hi);
            counts[0][b0]++;
            counts[1][b1]++;
            counts[2][b2]++;
            itemBins[i] = hkUint8(b0);
            itemBins[count + i] = hkUint8(b1);
            itemBins[2 * count + i] = hkUint8(b2);
        }
        hkReal bestCost = 1e30f;
        int bestBin = 0;
        for (int k = 0; k < 3; ++k)
        {
            if (cwidth[k] <= 0.0f) continue;
            const Box* bin = bins[k];
            const int* num = counts[k];
            double rightSurface[NUM_BINS];
            int rightCount[NUM_BINS];
            Box acc;
            acc.setEmpty();
            int c = 0;
            double surface = 0.0;
            for (int b = numBins - 1; b > 0; --b)
            {
                // An empty bin leaves the box, and so its surface, as it was.
                if (num[b])
                {
                    acc.include(bin[b]);
                    c += num[b];
                    surface = acc.surface();
                }
                rightSurface[b] = surface;
                rightCount[b] = c;
            }
            acc.setEmpty();
            c = 0;
            for (int b = 0; b < numBins - 1; ++b)
            {
                // A plane behind an empty bin splits as the plane before it, whose cost was already seen
                // (a cost only replaces a strictly larger one).
                if (!num[b]) continue;
                acc.include(bin[b]);
                c += num[b];
                if (rightCount[b + 1] == 0) break; // and so for every plane after it
                hkReal cst;
                if (cost.splitCostBelow(parentSurface, acc.surface(), c, rightSurface[b + 1],
                                        rightCount[b + 1], bestCost, cst))
                {
                    bestCost = cst;
                    bestAxis = k;
                    bestBin = b;
                }
            }
        }
        if (bestAxis >= 0)
            mid = partitionAndMeasure(idx, count, itemBins + bestAxis * count, bestBin, leftMeasure,
                                      rightMeasure);
    }
    const int depth = range.m_depth + 1;
    if (bestAxis < 0 || mid == 0 || mid == count)
    {
        // Median split along the widest spread of centres (order kept when all centres agree).
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (cwidth[k] > cwidth[axis]) axis = k;
        mid = count / 2;
        if (cwidth[axis] > 0.0f)
        {
            std::nth_element(idx, idx + mid, idx + count,
                             [&](const Item& a, const Item& b)
                             {
                                 const float ca = a.centre2(axis);
                                 const float cb = b.centre2(axis);
                                 return ca < cb || (ca == cb && a.getIndex() < b.getIndex());
                             });
        }
        measure(primitives, range.m_first, mid, depth, left);
        measure(primitives, range.m_first + mid, count - mid, depth, right);
        return axis;
    }
    leftMeasure.store(range.m_first, mid, depth, left);
    rightMeasure.store(range.m_first + mid, count - mid, depth, right);
    return bestAxis;
}

void hkpMoppDefaultSplitter::buildHierarchy(const hkpMoppCostFunction& cost,
                                            const hkpMoppBuildInput::SplitParameters& /*params*/,
                                            hkArray<hkpMoppSplitPrimitive>& primitives,
                                            hkArray<hkpMoppTreeNode>& nodes)
{
    nodes.clear();
    const int n = primitives.getSize();
    if (n == 0) return;
    nodes.reserve(2 * n - 1);
    struct Task
    {
        int node;
        hkpMoppSplitRange range;
    };
    hkArray<Task> tasks;
    hkArray<hkUint8> scratch;
    if (n > STACK_PLACES) scratch.setSize(3 * n);
    nodes.expandOne();
    {
        Task& root = tasks.expandOne();
        root.node = 0;
        measureAll(primitives.begin(), n, root.range);
    }
    while (!tasks.isEmpty())
    {
        const Task task = tasks.back();
        tasks.popBack();
        const hkpMoppSplitRange& r = task.range;
        {
            hkpMoppTreeNode& node = nodes[task.node];
            for (int k = 0; k < 3; ++k)
            {
                node.m_min[k] = r.lower(k);
                node.m_max[k] = r.upper(k);
            }
            node.m_count = r.m_count;
            node.m_left = node.m_right = -1;
            node.m_axis = 0;
            node.m_minKey = r.m_minKey;
            node.m_maxKey = r.m_maxKey;
            node.m_primitive = r.m_count == 1 ? r.m_first : -1;
            if (r.m_count == 1) continue;
        }
        Task left;
        Task right;
        const int axis = split(cost, primitives.begin(), r, left.range, right.range, scratch.begin());
        const int leftNode = nodes.getSize();
        nodes.expandBy(2);
        hkpMoppTreeNode& node = nodes[task.node];
        node.m_left = leftNode;
        node.m_right = leftNode + 1;
        node.m_axis = axis;
        left.node = leftNode;
        right.node = leftNode + 1;
        tasks.pushBack(right);
        tasks.pushBack(left);
    }
}

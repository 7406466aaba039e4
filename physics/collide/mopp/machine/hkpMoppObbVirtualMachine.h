// Collects the primitives of a MOPP whose volumes may overlap a box. The box is taken into the code's
// 24-bit integer space once; the walk then compares whole numbers only.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/mopp/hkpMoppCode.h"

// How a key index is built. Every choice gives the same keys; the switches are there to compare them.
struct hkpMoppKeyIndexRules
{
    // A nested branch's item also asks of a box what all of the branch's own items ask (a box that
    // reaches none of them is turned away before the branch's tests are read); false keeps to what
    // reaching the branch's rescale asks.
    bool narrowNested = true;
    // The whole code gets a frame of its own when its top level allows (see
    // hkpMoppKeyIndex::m_rootFrame).
    bool rootFrame = true;
    // Frames of up to MAX_TESTED_KEYS keys and MAX_TESTED_ITEMS items get tests; false keeps the frames below
    // the whole code's to SMALL_FRAME_KEYS and SMALL_FRAME_ITEMS.
    bool largeFrames = true;
};

class hkpMoppObbVirtualMachine
{
public:
    // Appends to results every primitive reached by the box [aabbMin, aabbMax] (local space of the code),
    // in walk order, once per terminal reached. The box is clipped to the code's domain first; a box outside
    // it, empty or not a number reaches nothing.
    static void queryAabb(const hkpMoppCodeInfo& code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                          hkArray<hkUint32>& results);

    // The keys of queryAabb, in the same order, less those whose volumes the segment from + t * (to - from),
    // t in [0, fraction], misses: the query of a box that holds the segment, for a caster that only wants
    // what the segment may meet. Volumes are tested with the bounds the code's key index keeps per item, so
    // keys reached without the index (and whole branches the box holds) are all kept; every key whose
    // primitive the segment meets is. fraction: in [0, 1], else no key is left out.
    static void queryAabbAlongSegment(const hkpMoppCodeInfo& code, const hkVector4& aabbMin,
                                      const hkVector4& aabbMax, const hkVector4& from, const hkVector4& to,
                                      hkReal fraction, hkArray<hkUint32>& results);

    // The same with the axis-aligned box enclosing an oriented box: half size per axis = sum over the box
    // axes of |rotation entry| * halfExtent, plus tolerance; centre = the transform's translation.
    static void queryObb(const hkpMoppCodeInfo& code, const hkTransform& transform,
                         const hkVector4& halfExtents, hkReal tolerance, hkArray<hkUint32>& results);

    static void queryAabb(const hkpMoppCode* code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                          hkArray<hkUint32>& results)
    {
        queryAabb(code->getCodeInfo(), aabbMin, aabbMax, results);
    }

    using KeyIndexRules = hkpMoppKeyIndexRules;

    // Builds the key index of unchunked code (see hkpMoppKeyIndex): queries with it give the same keys in the
    // same order as without. False, with an empty index, for chunked code or code a walk cannot finish.
    // expectedKeys: about how many keys the code reaches (the builder's arrays start that large).
    static bool buildKeyIndex(const hkpMoppCodeInfo& code, hkpMoppKeyIndex& index, int expectedKeys = 0,
                              const KeyIndexRules& rules = KeyIndexRules());

    // Where the corrupt-code error says it comes from.
    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 450
    };
    // How far the segment filter widens the bounds it tests (24-bit units): a few units beyond the cell
    // rounding of a box query (a point reaches a key's bounds within 1.5 units of them), and a relative part
    // (2^-16 of the segment's coordinates) far beyond the roundings of the single-precision segment, of its
    // slab fractions and of the box query's own conversion.
    static constexpr hkReal SEGMENT_WIDEN = 16.0f;
    static constexpr hkReal SEGMENT_SLACK = 1.52587890625e-5f;
    // Direction components below this count as zero (the segment keeps its value on that axis); end points
    // beyond SEGMENT_LIMIT are not filtered.
    static constexpr hkReal FLAT_SEGMENT = 1e-30f;
    static constexpr hkReal SEGMENT_LIMIT = 1e30f;
};

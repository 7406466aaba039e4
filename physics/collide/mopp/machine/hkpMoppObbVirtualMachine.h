// Collects the primitives of a MOPP whose volumes may overlap a box. The box is taken into the code's
// 24-bit integer space once; the walk then compares whole numbers only.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/mopp/hkpMoppCode.h"

class hkpMoppObbVirtualMachine
{
public:
    // Appends to results every primitive reached by the box [aabbMin, aabbMax] (local space of the code),
    // in walk order, once per terminal reached. The box is clipped to the code's domain first; a box outside
    // it, empty or not a number reaches nothing.
    static void queryAabb(const hkpMoppCodeInfo& code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                          hkArray<hkUint32>& results);

    // The same with the axis-aligned box enclosing an oriented box: half size per axis = sum over the box
    // axes of |rotation entry| * halfExtent, plus tolerance; centre = the transform's translation.
    static void queryObb(const hkpMoppCodeInfo& code, const hkTransform& transform,
                         const hkVector4& halfExtents, hkReal tolerance, hkArray<hkUint32>& results);

    static void queryAabb(const hkpMoppCode* code, const hkVector4& aabbMin, const hkVector4& aabbMax,
                          hkArray<hkUint32>& results)
    {
        queryAabb(code->getCodeInfo(), aabbMin, aabbMax, results);
    }

    // Builds the key index of unchunked code (see hkpMoppKeyIndex): queries with it give the same keys in the
    // same order as without. False, with an empty index, for chunked code or code a walk cannot finish.
    // expectedKeys: about how many keys the code reaches (the builder's arrays start that large).
    static bool buildKeyIndex(const hkpMoppCodeInfo& code, hkpMoppKeyIndex& index, int expectedKeys = 0);

    // Where the corrupt-code error says it comes from.
    static const char* const SOURCE_FILE;
    enum
    {
        CORRUPT_CODE_LINE = 450
    };
};

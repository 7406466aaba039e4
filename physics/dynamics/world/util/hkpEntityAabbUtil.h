// The broad-phase bounds of moving entities: each entity's box at the end of the step in the broad phase's
// 32-bit integer space, and how far that box must grow to cover the whole motion of the step, stored in
// the collidable's bounding volume data; for entities with a child-box cache, one such record per child.
#pragma once

#include "physics/collide/broadphase/hkAabbUint32.h"
#include "physics/dispatch/hkpCollisionInterface.h"

class hkAabb;
class hkpEntity;

namespace hkpEntityAabbUtil
{
// The largest integer coordinate of the broad phase's space.
constexpr hkReal MAX_INTEGER_COORDINATE = 2147352576.0f;
// The minimum word of a record whose child is disabled (its maximum words are 0).
constexpr hkUint32 EMPTY_RECORD_MIN = 0x7fffffffu;
// With this many children or more, only the first this-many records get sort indices, in cache order.
constexpr int MAX_SORTED_CHILDREN = 256;

// (v + offset) * scale per lane, clamped to [0, MAX_INTEGER_COORDINATE] (NaN to 0) and rounded to the
// nearest integer: minimum corners with the low offset, maximum corners with the high one.
void convertAabbToUint32(const hkAabb& aabb, const hkpCollisionInput::Aabb32Info& info, hkUint32 minOut[3],
                         hkUint32 maxOut[3]);

// The expansion of a static box [staticMin, staticMax] to its swept box [sweptMin, sweptMax]: one shift
// for all six differences (right by 4 while their OR is above 0x7ff, then by 1 while above 0xff) and each
// difference shifted by it. A swept side inside the static box counts as 0.
void calcExpansion(const hkUint32 staticMin[3], const hkUint32 staticMax[3], const hkUint32 sweptMin[3],
                   const hkUint32 sweptMax[3], hkUint8 expansionMinOut[3], hkUint8& shiftOut,
                   hkUint8 expansionMaxOut[3]);

// Recomputes the entities' bounds (and their children's) in array order for the input's tolerance and
// integer conversion. A count of 0 or less does nothing; entities without a shape are skipped.
void calcSweptAabbsOfEntities(const hkpCollisionInput& input, hkpEntity* const* entities, int count);

struct KeyPair
{
    hkUint32 m_key;
    hkUint32 m_value;
};
// Ascending by unsigned key, pairs[lo .. hi] inclusive; the order of equal keys is not defined.
void quickSortKeyPairs(KeyPair* pairs, int lo, int hi);
} // namespace hkpEntityAabbUtil

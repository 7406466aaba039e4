// Two collections against each other (trees, shape collections, meshes): the children of one side (E,
// enumerated) are all taken, the other side's (T) tree is asked for the children near E's bounds, both
// child lists become integer boxes sorted along x, and a one-axis sweep pairs the overlapping ones. The
// sorted key pairs drive a child stream whose entries carry a key on both sides.
#pragma once

#include "physics/collide/broadphase/hkp1AxisSweep.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"

class hkAabb;
class hkpShapeContainer;

namespace hkpCollectionCollectionAgent3
{
enum
{
    DATA_SIZE = 16,
    MAX_PAIRS = hkp1AxisSweep::DEFAULT_MAX_PAIRS
};

enum Side
{
    SIDE_NONE = -1, // neither side is a tree: both are enumerated
    SIDE_A = 0,
    SIDE_B = 1
};

// The enumerated side: the only non-tree side; else the only root collidable with cached child boxes;
// else, when both are MOPP shapes over lists, the one whose list has fewer children (A when equal); else
// the only MOPP shape over a list; else A when B's object radius is not smaller than A's, else B.
Side chooseEnumeratedSide(const hkpAgent3Input& input);

// A world box in the collision input's 32-bit integer space (clamped to [0, 2147352576], rounded).
void convertAabb(const hkpCollisionInput& input, const hkAabb& aabb, hkpShapeKey key,
                 hkp1AxisSweep::AabbInt& out);

// The hit list of a tree query as the sweep reads it, from a key list ended by HK_INVALID_SHAPE_KEY:
// each child's box (under the body's world transform, grown by half the tolerance, in continuous mode
// also over the child at the step's start) in the integer space, sorted by min x, followed by the
// terminators. out has room for the keys and hkp1AxisSweep::NUM_TERMINATORS more; answers the count.
int convertHitList(const hkpCdBody& body, const hkpShapeContainer& container,
                   const hkpProcessCollisionInput& input, const hkpShapeKey* keys,
                   hkp1AxisSweep::AabbInt* out);

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void calcStatistics(hkpAgent3Header* header, void* data, const hkpCollisionInput& input,
                    hkStatisticsCollector* collector);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (BV_TREE, BV_TREE) and routes (COLLECTION, BV_TREE), (BV_TREE, COLLECTION) and
// (COLLECTION, COLLECTION) to the same entry; answers its index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkpCollectionCollectionAgent3

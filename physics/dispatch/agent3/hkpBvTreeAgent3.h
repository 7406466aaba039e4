// The collection families of the agent track: any shape against a bounding-volume tree (hkBvTreeAgent3)
// or a list (hkListAgent3). Each keeps one child agent per child of body B that may touch body A, in a
// child stream that is the whole of its data; each step it hands the stream the sorted keys that may
// touch now. Body B is always the collection; the mirrored registrations serve the other order.
#pragma once

#include "physics/collide/util/hkAabb.h"
#include "physics/dispatch/agent3/hkpAgent3Stream.h"

class hkpBvTreeShape;

// The key list of one tree query: a stack buffer of the calling thread, and a heap block only for the
// keys beyond it, so that no key is ever dropped.
class hkpShapeKeyBuffer
{
public:
    enum
    {
        // Keys of the stack buffer, the terminator included (16400 bytes).
        STACK_CAPACITY = 4100
    };

    hkpShapeKeyBuffer();
    ~hkpShapeKeyBuffer();
    hkpShapeKeyBuffer(const hkpShapeKeyBuffer&) = delete;
    hkpShapeKeyBuffer& operator=(const hkpShapeKeyBuffer&) = delete;

    // Room for count keys and the terminator; the stack buffer while it suffices.
    hkpShapeKey* reserve(int count);
    HK_FORCE_INLINE hkpShapeKey* getKeys() { return m_keys; }
    HK_FORCE_INLINE int getCapacity() const { return m_capacity; }
    HK_FORCE_INLINE bool isSpilled() const { return m_heap != nullptr; }

private:
    hkpShapeKey* m_stack;
    hkpShapeKey* m_heap = nullptr;
    hkpShapeKey* m_keys;
    int m_capacity;
    int m_heapBytes = 0;
};

namespace hkBvTreeAgent3
{
enum
{
    DATA_SIZE = 16
};

// The widened query box a caller may keep between steps: it starts inverted, so that the first query
// always runs whatever box the body has.
struct hkpQueryCache
{
    hkpQueryCache() { m_aabb.setEmpty(); }
    hkAabb m_aabb;
};

// A's bounds in B's space for one step, and what the cache widening needs.
struct alignas(16) QueryBox
{
    hkAabb m_aabb;      // grown by half the tolerance (and the rotations) and swept along m_path
    hkVector4 m_path;   // the path back to the step's start in B's space (zero in discrete mode)
    hkVector4 m_extent; // the box's size before the sweep
};

// Discrete: A's box in B's space grown by half the tolerance. Continuous: also grown by both bodies'
// rotations, clipped to A's bounding sphere around its centre of mass, then swept along the step's path
// (with the swing of A's centre by B's rotation). motionBound is the world path of hkpAgent3Util.
void calcQueryBox(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkTransform& bTa,
                  const hkVector4& motionBound, const hkpProcessCollisionInput& input, QueryBox& out);

// False (keep the children) while the box lies inside the cache. Otherwise the cache becomes the box
// widened for the steps to come, queryOut the same, and the answer is true.
bool updateCache(const QueryBox& box, hkReal tolerance, hkAabb& cache, hkAabb& queryOut);

// The tree's keys within aabb, sorted and terminated; never drops a key (see queryTree).
int queryKeys(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpBvTreeShape* tree, const hkAabb& aabb,
              const hkpCollisionInput& input, hkpShapeKeyBuffer& keysOut);

// The keys of B's tree that A's bounds reach, sorted ascending and terminated by HK_INVALID_SHAPE_KEY.
// Answers their count, or -1 when the cache still contains the box (the caller keeps every child). Keys
// beyond the stack buffer go to a heap block; the input's shape-collection filter (when set) sees them
// through its hit-limit hook and may keep fewer.
int queryTree(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpBvTreeShape* tree,
              const hkTransform& bTa, const hkVector4& motionBound, const hkpProcessCollisionInput& input,
              hkpQueryCache* cache, hkpShapeKeyBuffer& keysOut);

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void invalidateTim(hkpAgent3Header* header, void* data, const hkpCollisionInput& input);
void warpTime(hkpAgent3Header* header, void* data, hkReal oldTime, hkReal newTime,
              const hkpCollisionInput& input);
void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void calcStatistics(hkpAgent3Header* header, void* data, const hkpCollisionInput& input,
                    hkStatisticsCollector* collector);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

// The family's two forms that leave an entry as it is: a create and a process that only answer the end
// of the family's data (data + DATA_SIZE), for tables that want a slot of this family doing nothing.
void* skipCreate(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void* skipProcess(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
                  hkVector4* separatingPlane, hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (all, BV_TREE) with its mirrored twin; answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkBvTreeAgent3

namespace hkListAgent3
{
// Every child index of the list that is enabled, ascending, then HK_INVALID_SHAPE_KEY: indices below 256
// follow the container's childKeyQuery, higher ones always pass. keysOut has room for n + 1 keys.
int buildHitList(const hkpShapeContainer& list, int numChildren, hkpShapeKey* keysOut);

void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (all, LIST) with its mirrored twin; answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkListAgent3

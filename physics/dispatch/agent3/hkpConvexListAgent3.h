// A convex body against a convex list (convex pieces that also answer as one hull). While the two are
// apart or only touching, the list runs as its hull through the predictive GSK entry, its points handed
// on with the supporting piece's body; a point supported by several pieces, or a deep penetration on the
// first step, switches to a child stream of the pieces in the same call (the hull's results withdrawn).
// In stream mode the hull is tested again after RETEST_STEPS steps and, when it no longer penetrates,
// the entry returns to hull mode.
#pragma once

#include "physics/dispatch/agent3/hkpAgent3Stream.h"
#include "physics/dispatch/agent3/hkpConvexAgent3.h"

namespace hkConvexListAgent3
{
enum
{
    DATA_SIZE = hkpPredGskAgent3::DATA_SIZE,
    FLAG_HULL_MODE = 0x20,      // in the predictive GSK data's flag byte
    FLAG_PROCESSED_ONCE = 0x40, // after the first process
    RETEST_STEPS = 25,
    STREAM_OFFSET = 16
};

// Stream mode's view of the data: the countdown, the shared flag byte, the stream.
struct alignas(16) StreamModeData
{
    hkUint8 m_unused[12];
    hkUint16 m_countdown;
    hkUint8 m_reserved;
    hkUint8 m_flags; // the same byte as hkpPredGskAgent3::Data::m_flags
    hkpAgent3Stream m_stream;
};
static_assert(offsetof(StreamModeData, m_flags) == offsetof(hkpPredGskAgent3::Data, m_flags), "shared flags");
static_assert(offsetof(StreamModeData, m_stream) == STREAM_OFFSET, "stream place");
static_assert(sizeof(StreamModeData) <= DATA_SIZE, "stream mode fits");

bool isHullMode(const void* data);

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id);
void commitPotential(hkpAgent3Header* header, void* data, hkpContactPointId newId);
void createZombie(hkpAgent3Header* header, void* data, hkpContactPointId id);
void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                  const hkpCollisionInput& input, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void invalidateTim(hkpAgent3Header* header, void* data, const hkpCollisionInput& input);
void warpTime(hkpAgent3Header* header, void* data, hkReal oldTime, hkReal newTime,
              const hkpCollisionInput& input);
void sepNormal(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
               hkVector4& separatingPlaneOut);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (CONVEX, CONVEX_LIST) mirrored and (CONVEX_LIST, CONVEX_LIST); answers the first index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkConvexListAgent3

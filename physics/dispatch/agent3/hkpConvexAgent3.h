// Agent3 families of convex pairs, kept in the bytes of a track or stream entry:
// - hkpPredGskAgent3: any convex pair, with the cached closest-feature query, a persistent manifold of up
//   to four points, the manifold refresh of resting pairs (no query while the pair stays apart by more
//   than the quality record's threshold), the time-of-impact search in continuous mode, and the welding
//   of contacts on triangle edges;
// - hkpBoxBoxAgent3: two boxes with the exact box-box manifold.
#pragma once

#include "physics/dispatch/hkpAgent3.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"

namespace hkpPredGskAgent3
{
enum
{
    DATA_SIZE = 64,
    // The manifold's packed points and id table that fit the data (points 8 bytes, ids 2 bytes).
    MAX_MANIFOLD_BYTES = DATA_SIZE - 16,
    FLAG_TOI_PENDING = 0x10
};

// The cache, the manifold's counts (the unused byte holds the flags) and its packed points and ids.
struct alignas(16) Data
{
    hkpGskCache m_cache;
    hkUint8 m_numVertexIdsA;
    hkUint8 m_numVertexIdsB;
    hkUint8 m_numContactPoints;
    hkUint8 m_flags;
    hkUint8 m_manifold[MAX_MANIFOLD_BYTES];
};
static_assert(sizeof(Data) == DATA_SIZE, "packed predictive GSK data");
HK_AGENT3_ASSERT_DATA_FITS(Data);

// The manifold in working form, and back; points that do not fit the data are removed from the contact
// manager first, and (given the output and where this agent's records of the step begin) from the output.
void unpackManifold(const Data& data, hkpGskManifold& manifold);
void packManifold(hkpGskManifold& manifold, Data& data, hkpContactMgr& mgr, hkpConstraintOwner& owner,
                  hkpProcessCollisionOutput* output = nullptr, hkpProcessCdPoint* firstRecord = nullptr);

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id);
void commitPotential(hkpAgent3Header* header, void* data, hkpContactPointId newId);
void createZombie(hkpAgent3Header* header, void* data, hkpContactPointId id);
void sepNormal(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
               hkVector4& separatingPlaneOut);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (CONVEX, CONVEX), mirrored; answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
// The cylinder entry (see hkpCylinderAgent3).
int registerCylinderAgent3(hkpCollisionDispatcher* dispatcher);
} // namespace hkpPredGskAgent3

// The predictive GSK entry of a cylinder against any convex shape. A cylinder that meets the other shape
// with its side (lying on it, rolling) is collided as its side: the capsule through its end centres with
// its outer radius, which is that side exactly, so that its contacts stay on the same two features while
// it rolls. Otherwise it is collided as its own shape, whose support vertices tessellate the rims, and every
// contact is measured again on the round solid (hkpGskCylinderContact); an end disc or a side lying against
// a box's face (or a triangle's, where faces complete) gets its points at once (hkpGskFaceContact). One
// entry serves both orders: its flags tell which side is a cylinder and how each meets the other.
namespace hkpCylinderAgent3
{
enum
{
    FLAG_A_IS_CYLINDER = 0x01,
    FLAG_B_IS_CYLINDER = 0x02,
    FLAG_A_BY_SIDE = 0x04,
    FLAG_B_BY_SIDE = 0x08,
    // All four: the entry's cylinders as the GSK step reads them (hkpGskAgentContext::m_cylinderFlags).
    CYLINDER_FLAGS = 0x0F
};
// A cylinder is collided by its side once the pair's normal comes within this cosine of square to its
// axis, and until it leaves the second: there its side's capsule bulges past the flat ends towards the
// other shape by at most 0.5 % of the cylinder's radius.
constexpr hkReal SIDE_ENTER_COSINE = 0.05f;
constexpr hkReal SIDE_LEAVE_COSINE = 0.1f;

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void sepNormal(const hkpAgent3Input& input, hkpAgent3Header* header, void* data,
               hkVector4& separatingPlaneOut);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (CYLINDER, CONVEX) and reuses the entry for (CONVEX, CYLINDER); answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkpCylinderAgent3

// A capsule against a triangle with the closed-form manifold of up to three points.
namespace hkpCapsuleTriangleAgent3
{
enum
{
    DATA_SIZE = 32,
    MAX_POINTS = 3
};

struct alignas(16) Data
{
    hkpContactPointId m_ids[MAX_POINTS]; // HK_INVALID_CONTACT_POINT: none
    hkUint16 m_reserved;
    hkReal m_triangleCache[5]; // the kernel's edge data of the triangle
};
static_assert(sizeof(Data) <= DATA_SIZE, "capsule-triangle data");

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (CAPSULE, TRIANGLE), mirrored; answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkpCapsuleTriangleAgent3

namespace hkpBoxBoxAgent3
{
enum
{
    DATA_SIZE = 64
};

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data);
void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner,
             hkpCollisionDispatcher* dispatcher);
void cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& constraintOwner);
void removePoint(hkpAgent3Header* header, void* data, hkpContactPointId id);
void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4* separatingPlane,
              hkpProcessCollisionOutput& output);

void initAgentFunc(hkpAgent3Funcs& funcs);
// Registers (BOX, BOX); answers the agent3 index.
int registerAgent3(hkpCollisionDispatcher& dispatcher);
// The same for the registration code, which passes the dispatcher by pointer.
inline int registerAgent3(hkpCollisionDispatcher* dispatcher)
{
    return registerAgent3(*dispatcher);
}
} // namespace hkpBoxBoxAgent3

// The collision part of a world object: its root body, its broad-phase handle and its bounding volume.
#pragma once

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/broadphase/hkpBroadPhaseHandle.h"

struct hkAabbUint32;

// The integer box the world keeps for a collidable, with the expansion that the swept bounds added and
// the cache of its children's boxes. Constructed empty (min above max).
class hkpCollidableBoundingVolumeData
{
public:
    hkpCollidableBoundingVolumeData()
    {
        for (int i = 0; i < 3; ++i)
        {
            m_min[i] = 0;
            m_max[i] = 0;
            m_expansionMin[i] = 0;
            m_expansionMax[i] = 0;
        }
        m_min[0] = 1;
        m_max[0] = 0;
    }

    HK_FORCE_INLINE bool isValid() const { return m_min[0] <= m_max[0]; }
    HK_FORCE_INLINE void invalidate()
    {
        m_min[0] = 1;
        m_max[0] = 0;
    }

    hkUint32 m_min[3];
    hkUint8 m_expansionMin[3];
    hkUint8 m_expansionShift = 0;
    hkUint32 m_max[3];
    hkUint8 m_expansionMax[3];
    hkUint8 m_padding = 0;
    hkUint16 m_numChildShapeAabbs = 0;
    hkAabbUint32* m_childShapeAabbs = nullptr; // 32-byte integer boxes, one per child; owned by the world
};

class hkpCollidable : public hkpCdBody
{
public:
    enum ForceCollideOntoMainCoreReasons : hkUint8
    {
        FORCE_MAIN_CORE_USER_REQUEST = 1,
        FORCE_MAIN_CORE_SHAPE_REQUEST = 2,
        FORCE_MAIN_CORE_MODIFIER_REQUEST = 4
    };

    // ownerOffset: signed byte distance from this collidable to the object that embeds it.
    explicit hkpCollidable(const hkpShape* shape = nullptr, const void* motion = nullptr, int ownerOffset = 0)
        : hkpCdBody(shape, motion), m_ownerOffset(hkInt8(ownerOffset))
    {
        m_broadPhaseHandle.setOwner(this);
    }
    // The handle points back at its own collidable: a copy must not point at the original.
    hkpCollidable(const hkpCollidable& other)
        : hkpCdBody(other), m_ownerOffset(other.m_ownerOffset),
          m_forceCollideOntoMainCore(other.m_forceCollideOntoMainCore),
          m_shapeSizeOnCoprocessor(other.m_shapeSizeOnCoprocessor),
          m_broadPhaseHandle(other.m_broadPhaseHandle), m_boundingVolumeData(other.m_boundingVolumeData),
          m_allowedPenetrationDepth(other.m_allowedPenetrationDepth)
    {
        m_broadPhaseHandle.setOwner(this);
    }
    hkpCollidable& operator=(const hkpCollidable&) = delete;

    HK_FORCE_INLINE void* getOwner() const
    {
        return const_cast<char*>(reinterpret_cast<const char*>(this)) + m_ownerOffset;
    }
    HK_FORCE_INLINE void setOwner(void* owner)
    {
        m_ownerOffset = hkInt8(static_cast<char*>(owner) - reinterpret_cast<char*>(this));
    }

    HK_FORCE_INLINE const hkpTypedBroadPhaseHandle* getBroadPhaseHandle() const
    {
        return &m_broadPhaseHandle;
    }
    HK_FORCE_INLINE hkpTypedBroadPhaseHandle* getBroadPhaseHandle() { return &m_broadPhaseHandle; }
    HK_FORCE_INLINE int getType() const { return m_broadPhaseHandle.getType(); }
    HK_FORCE_INLINE hkUint32 getCollisionFilterInfo() const
    {
        return m_broadPhaseHandle.getCollisionFilterInfo();
    }
    HK_FORCE_INLINE void setCollisionFilterInfo(hkUint32 info)
    {
        m_broadPhaseHandle.setCollisionFilterInfo(info);
    }
    HK_FORCE_INLINE int getQualityType() const { return m_broadPhaseHandle.m_objectQualityType; }
    HK_FORCE_INLINE void setQualityType(int type) { m_broadPhaseHandle.m_objectQualityType = hkUint16(type); }

    hkInt8 m_ownerOffset;
    hkUint8 m_forceCollideOntoMainCore = 0; // bit set of ForceCollideOntoMainCoreReasons
    hkUint16 m_shapeSizeOnCoprocessor = 0;  // not serialised
    hkpTypedBroadPhaseHandle m_broadPhaseHandle;
    hkpCollidableBoundingVolumeData m_boundingVolumeData;
    hkReal m_allowedPenetrationDepth = -1.0f; // -1 until the world object sets it
};

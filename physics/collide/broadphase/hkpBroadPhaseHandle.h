// What the broad phase knows of an object: the handle it files the object under. The broad phase writes
// the object's node index into m_id when the object is added and whenever its node moves. The typed form
// carries the object's broad-phase type and the signed byte offset from the handle back to its owner
// (the collidable that embeds it), which the typed pair dispatcher uses to find the owner of each pair.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkpBroadPhaseHandle
{
public:
    hkpBroadPhaseHandle() : m_id(0) {}

    hkUint32 m_id;
};

class hkpTypedBroadPhaseHandle : public hkpBroadPhaseHandle
{
public:
    enum BroadPhaseType : hkInt8
    {
        BROAD_PHASE_INVALID = 0,
        BROAD_PHASE_ENTITY = 1,
        BROAD_PHASE_PHANTOM = 2,
        BROAD_PHASE_BORDER = 3,
        BROAD_PHASE_MAX_TYPES = 8 // the pair dispatcher's table has room for eight
    };

    hkpTypedBroadPhaseHandle(int type = BROAD_PHASE_INVALID)
        : m_type(hkInt8(type)), m_ownerOffset(0), m_objectQualityType(0), m_collisionFilterInfo(0)
    {
    }

    int getType() const { return m_type; }
    void setType(int type) { m_type = hkInt8(type); }

    // The owner lies m_ownerOffset bytes from this handle.
    void setOwner(void* owner)
    {
        hkLong offset = static_cast<char*>(owner) - reinterpret_cast<char*>(this);
        m_ownerOffset = hkInt8(offset);
    }
    void* getOwner() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) + m_ownerOffset; }

    hkUint32 getCollisionFilterInfo() const { return m_collisionFilterInfo; }
    void setCollisionFilterInfo(hkUint32 info) { m_collisionFilterInfo = info; }

    hkInt8 m_type;
    hkInt8 m_ownerOffset;
    hkUint16 m_objectQualityType;
    hkUint32 m_collisionFilterInfo;
};

// A pair of handles as the broad phase reports it (start or end of overlap). Pair lists are growable
// arrays of it.
struct hkpBroadPhasePair
{
    hkpBroadPhaseHandle* m_a;
    hkpBroadPhaseHandle* m_b;
};

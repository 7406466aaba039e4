// A stand-in for an entity in solver tests: a few bytes in front of an embedded motion of any class.
#pragma once

#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"

#include <cstddef>

class hkpEntity;

namespace
{
const hkQuaternion kIdentity(0.0f, 0.0f, 0.0f, 1.0f);

// Stands in for an entity: a few bytes in front of the embedded motion.
struct FakeEntity
{
    alignas(16) unsigned char head[48] = {};
    alignas(16) unsigned char motionBytes[sizeof(hkpMaxSizeMotion)];
    hkpMotion* motion = nullptr;

    explicit FakeEntity(int type, const hkQuaternion& rotation = kIdentity,
                        const hkVector4& position = hkVector4(1.0f, 2.0f, 3.0f, 0.0f))
    {
        motion = hkpMotion::createInPlace(type, motionBytes, position, rotation);
    }
    ~FakeEntity() { motion->~hkpMotion(); }
    hkpEntity* asEntity() { return reinterpret_cast<hkpEntity*>(this); }
};

constexpr int kMotionOffset = offsetof(FakeEntity, motionBytes);
} // namespace

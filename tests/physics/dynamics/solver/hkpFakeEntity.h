// A stand-in for an entity in solver tests: an entity with no shape whose embedded motion is of any class.
#pragma once

#include "physics/dynamics/entity/hkpEntity.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "physics/dynamics/motion/rigid/hkpKeyframedRigidMotion.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"

namespace
{
const hkQuaternion kIdentity(0.0f, 0.0f, 0.0f, 1.0f);

// A real entity (the solver reads entity fields such as the joint count), its motion replaced in place.
struct FakeEntity
{
    hkpEntity entity{nullptr};
    hkpMotion* motion = nullptr;

    explicit FakeEntity(int type, const hkQuaternion& rotation = kIdentity,
                        const hkVector4& position = hkVector4(1.0f, 2.0f, 3.0f, 0.0f))
    {
        entity.getMotion()->~hkpMotion();
        motion = hkpMotion::createInPlace(type, entity.getMotion(), position, rotation);
    }
    FakeEntity(const FakeEntity&) = delete;
    FakeEntity& operator=(const FakeEntity&) = delete;
    hkpEntity* asEntity() { return &entity; }
};

const int kMotionOffset = hkpMotionIntegrateUtil::getEntityMotionOffset();
} // namespace

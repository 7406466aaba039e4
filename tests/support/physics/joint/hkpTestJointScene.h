// Bodies joined by joint constraints and stepped through the island solve: every joint's atoms are built,
// solved and exported each step with a runtime of its own. Contacts are not part of these scenes.
#pragma once

#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include <memory>
#include <vector>

class hkpTestJointScene : public hkpTestContactScene
{
public:
    explicit hkpTestJointScene(hkReal dt = 1.0f / 60.0f, hkReal gravityY = -9.81f);
    ~hkpTestJointScene() override;

    // Joins a (which masters the constraint) and b with the data; the scene keeps a reference on it.
    void addJoint(hkpConstraintData* data, hkpRigidBody* a, hkpRigidBody* b);

    // A hinge between a and b about a world axis through a world pivot.
    hkpLimitedHingeConstraintData* addHinge(hkpRigidBody* a, hkpRigidBody* b, const hkVector4& pivot,
                                            const hkVector4& axis);

    // A chain of count boxes (half extents h) hanging from a fixed anchor at top, each joined to the one
    // above by a hinge about z at their shared corner point; answers the links, top first.
    std::vector<hkpRigidBody*> buildHangingChain(int count, const hkVector4& top,
                                                 const hkVector4& halfExtents, hkReal mass = 1.0f);

    void stepJoints();
    void stepJointsFor(hkReal seconds);

    // The runtime of joint i (its solver results first).
    const hkUint8* getRuntime(int i) const { return m_joints[size_t(i)].m_runtime.get(); }

    struct Joint
    {
        hkpConstraintData* m_data;
        hkpRigidBody* m_a;
        hkpRigidBody* m_b;
        std::unique_ptr<hkUint8[]> m_runtime;
    };
    std::vector<Joint> m_joints;
    hkpRigidBody* m_anchor = HK_NULL;
};

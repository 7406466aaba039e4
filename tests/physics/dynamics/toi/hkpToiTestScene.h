// A continuous world with a fixed ground for driving the time-of-impact sub-solve by hand: bodies are
// placed and stepped until their agents exist, then one of them is given a fast sweep over the last step
// and an impact event is made at a chosen time of it.
#pragma once

#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/simulation/toi/hkpToiSolve.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"

#include <vector>

class hkpToiTestScene
{
public:
    static constexpr hkReal kDeltaTime = 1.0f / 60.0f;
    // Quality types: two of these collide with priority 2; against the ground with priority 3.
    static constexpr int kQualityMoving = 6;
    // Against the ground with priority 4.
    static constexpr int kQualityCritical = 5;
    // The ground's, and any other fixed body's.
    static constexpr int kQualityFixed = 1;

    hkpToiTestScene();
    ~hkpToiTestScene();
    hkpToiTestScene(const hkpToiTestScene&) = delete;
    hkpToiTestScene& operator=(const hkpToiTestScene&) = delete;

    hkpRigidBody* addBox(const hkVector4& halfExtents, const hkVector4& position,
                         int quality = kQualityMoving, hkReal mass = 1.0f,
                         int motionType = hkpMotion::MOTION_BOX_INERTIA);
    hkpRigidBody* addSphere(hkReal radius, const hkVector4& position, int quality = kQualityMoving,
                            hkReal mass = 1.0f);
    // A dynamic body of mass 1 and unit inertia on the shape (the scene takes the shape's reference).
    hkpRigidBody* addShape(hkpShape* shape, const hkVector4& position, int quality = kQualityMoving);
    // A column of count unit boxes standing on the ground at x = 0, z = 0.
    std::vector<hkpRigidBody*> addStack(int count, int quality = kQualityMoving);

    void step(int count = 1);
    hkReal getStepStart() const;
    hkReal getStepEnd() const;

    // The body moves from one centre of mass to another over the last step (rotation kept), with the
    // matching velocity; its transform is the end of that sweep.
    void sweepBody(hkpRigidBody* body, const hkVector4& from, const hkVector4& to);

    // An impact at the time between the two bodies (in that order) at the point, the normal pointing from
    // the second to the first, with the separating velocity along it.
    hkpToiEvent makeEvent(hkpRigidBody* a, hkpRigidBody* b, hkReal time, const hkVector4& point,
                          const hkVector4& normal, hkReal separatingVelocity) const;

    struct Solve
    {
        int m_result = -1;
        std::vector<hkpEntity*> m_solved;
        std::vector<hkUint8> m_states;
    };
    // Runs the sub-solve of the event as the continuous simulation does, in a scratchpad of the given size
    // (a heap block of exactly that size, so that a sanitizer sees any overrun).
    Solve solve(hkpToiEvent& event, int scratchBytes = 131072,
                const hkpToiSolveLimits& limits = hkpToiSolveLimits(), hkpToiSolveArbiter* arbiter = HK_NULL);

    // The same through the continuous simulation's resource record and manager, colliding through the
    // world's continuous simulation.
    Solve solveWithManager(hkpToiEvent& event, int scratchBytes, const hkpToiResources& resources,
                           hkpToiResourceMgr* manager);

    // The state byte of a body after solve.
    static int stateOf(const Solve& solve, const hkpEntity* body);

    hkScopedTestMemory m_memory;
    hkpWorld* m_world;
    hkpRigidBody* m_ground;

private:
    // Runs the sub-solve in a scratchpad of the given size with the call given.
    template<typename Call>
    Solve run(hkpToiEvent& event, int scratchBytes, Call call);

    std::vector<hkpRigidBody*> m_bodies;
    std::vector<hkpShape*> m_shapes;
};

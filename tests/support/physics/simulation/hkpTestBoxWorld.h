// A real world of box bodies: every agent registered, a fixed ground box, and the benchmark scenes
// (pyramid20, grid1000, stack10, fall3000) built exactly as the scene list gives them, for the step's
// tests, the stacking benchmarks and the sample game.
#pragma once

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/world/hkpWorld.h"

#include <vector>

class hkpTestBoxWorld
{
public:
    enum Scene
    {
        SCENE_PYRAMID20,
        SCENE_GRID1000,
        SCENE_STACK10,
        SCENE_FALL3000
    };
    static constexpr hkReal kDeltaTime = 1.0f / 60.0f;
    static constexpr hkReal kInPlaceDistance = 0.25f;
    static constexpr hkReal kRestingSpeed = 0.05f;

    // The world of the scenes: gravity (0, -9.81, 0), the discrete simulation, 10 solver iterations.
    static hkpWorldCinfo sceneWorldCinfo(bool wantDeactivation = false);

    explicit hkpTestBoxWorld(const hkpWorldCinfo& info = sceneWorldCinfo());
    // Virtual: the joint world derives from it, and tests own either through a box-world pointer.
    virtual ~hkpTestBoxWorld();
    hkpTestBoxWorld(const hkpTestBoxWorld&) = delete;
    hkpTestBoxWorld& operator=(const hkpTestBoxWorld&) = delete;

    // A box body with the box's own inertia; mass 0 makes it fixed. The world keeps it.
    hkpRigidBody* addBox(const hkVector4& halfExtents, const hkVector4& position, hkReal mass = 1.0f,
                         hkReal friction = 0.6f, hkReal restitution = 0.0f,
                         const hkQuaternion& rotation = hkQuaternion::getIdentity(),
                         int motionType = hkpMotion::MOTION_DYNAMIC);
    // A keyframed box standing still at the position (a body the application moves, such as a
    // sensor or a platform on rails). The world keeps it.
    hkpRigidBody* addKeyframedBox(const hkVector4& halfExtents, const hkVector4& position);
    // Half extents (halfSize, 1, halfSize) centred at (0, -1, 0): its top is at y = 0.
    hkpRigidBody* addGround(hkReal halfSize = 100.0f);
    // The ground and the scene's boxes (sleeping is a world setting, see sceneWorldCinfo).
    void buildScene(Scene scene);

    void step(int count = 1);
    // Dynamic boxes whose centre moved less than the distance from where they were made.
    int countInPlace(hkReal distance = kInPlaceDistance) const;
    // Dynamic boxes asleep, or with linear and angular speed both below kRestingSpeed.
    int countResting() const;
    bool allAsleep() const;
    // A hash of every dynamic body's transform and velocities (their bytes).
    hkUint64 hashState() const;

    hkpWorld* m_world;
    std::vector<hkpRigidBody*> m_dynamic;
    std::vector<hkVector4> m_startPositions;
    hkpRigidBody* m_ground = nullptr;

private:
    std::vector<hkpShape*> m_shapes;
    std::vector<hkpRigidBody*> m_bodies;
};

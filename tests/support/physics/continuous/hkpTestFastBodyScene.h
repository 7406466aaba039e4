// Fast bodies in a box world of either simulation type: spheres and boxes with a chosen collision quality
// and starting velocity, a thin fixed wall, and the bullets-against-a-wall scene with its count of
// spheres that came out on the wall's far side.
#pragma once

#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

class hkpTestFastBodyScene : public hkpTestBoxWorld
{
public:
    // Collision quality types of the bodies (fixed bodies are 1; the default of a dynamic body is 3).
    static constexpr int QUALITY_MOVING = 4;
    static constexpr int QUALITY_BULLET = 6;
    // The bullets scene: spheres of this radius on a 10 x 10 grid in front of a wall this thick.
    static constexpr hkReal BULLET_RADIUS = 0.1f;
    static constexpr hkReal WALL_THICKNESS = 0.05f;
    static constexpr hkReal BULLET_START_X = -2.0f;

    // The box scenes' world with the given simulation type (hkpWorldCinfo::SIMULATION_TYPE_*).
    static hkpWorldCinfo worldCinfo(int simulationType, bool wantDeactivation = false);

    explicit hkpTestFastBodyScene(int simulationType, bool wantDeactivation = false);
    explicit hkpTestFastBodyScene(const hkpWorldCinfo& info);
    ~hkpTestFastBodyScene();

    hkpRigidBody* addSphere(hkReal radius, const hkVector4& position, const hkVector4& velocity,
                            int qualityType = QUALITY_BULLET, hkReal mass = 1.0f);
    // A box with the box's own inertia; mass 0 makes it fixed.
    hkpRigidBody* addBoxBody(const hkVector4& halfExtents, const hkVector4& position,
                             const hkVector4& velocity, int qualityType, hkReal mass = 1.0f);
    // A fixed box of WALL_THICKNESS along x, centred at x = 0, with the given half height and width.
    hkpRigidBody* addWall(hkReal halfSize, const hkVector4& center);

    // Count spheres on a square grid (0.5 m apart, the lowest row at y = 0.5) at BULLET_START_X, shot along
    // +x at speeds spread evenly from minSpeed to maxSpeed, and a wall at x = 0 a metre wider than the grid
    // on every side.
    void buildBullets(int count = 100, hkReal minSpeed = 50.0f, hkReal maxSpeed = 190.0f);
    // Spheres whose centre lies beyond the wall's middle (x > 0).
    int countTunnelled() const;
    // A hash of the transforms and velocities of every dynamic body, the box world's and this scene's.
    hkUint64 hashAll() const;

    std::vector<hkpRigidBody*> m_spheres;
    hkpRigidBody* m_wall = nullptr;

private:
    hkpRigidBody* addBody(hkpShape* shape, const hkpRigidBodyCinfo& info);

    std::vector<hkpShape*> m_ownShapes;
    std::vector<hkpRigidBody*> m_ownBodies;
};

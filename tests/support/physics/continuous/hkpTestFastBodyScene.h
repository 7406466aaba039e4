// Fast bodies in a box world of either simulation type: spheres and boxes with a chosen collision quality
// and starting velocity, a thin fixed wall, and the bullets-against-a-wall scene with its count of
// spheres that came out on the wall's far side.
#pragma once

#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include <memory>

class hkpTestMoppTerrain;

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

    // The mixed shots: as many spheres as boxes (radius or half extent 0.05 to 0.1, boxes turned at
    // random), all of them bullets with a maximum linear velocity of 400, at 50 to 300 m/s. Half of them
    // fly along +x at a fixed wall 0.05 m thick centred on x = 0 from 3 to 5 m in front of it; the others
    // fall onto a flat MOPP floor at y = 0 from 3 to 6 m above it, with up to 10 % of their speed
    // sideways. Positions, sizes and speeds come from the seed; the two groups never meet.
    struct Shot
    {
        hkpRigidBody* m_body;
        bool m_atWall; // else at the floor
        bool m_sphere;
        hkReal m_speed;
        bool m_passed;
        // A box shot at the wall: how far its deepest corner has come past the wall's far face (within
        // the wall's extent) after any step so far; 0 when never.
        double m_deepestPastWall = 0.0;
    };
    static constexpr hkReal MIXED_MAX_LINEAR_VELOCITY = 400.0f;
    static constexpr hkReal MIXED_FLOOR_HALF_SIZE = 32.0f;
    static constexpr hkReal MIXED_WALL_HEIGHT = 6.0f;
    static constexpr hkReal MIXED_WALL_HALF_WIDTH = 7.0f;
    void buildMixedShots(int count = 320, unsigned seed = 51, hkReal minSpeed = 50.0f,
                         hkReal maxSpeed = 300.0f);
    // The thin shots: the same wall, THIN_WALL_THICKNESS thick, and floor, shot at in the same way by as
    // many plates (half extents s, 4 mm, s) as rods (2.5 s, 1 cm, 1 cm), s from 0.03 to 0.15, each turned
    // at random and spinning at up to maxSpin rad/s about a random axis.
    static constexpr hkReal THIN_WALL_THICKNESS = 0.005f;
    static constexpr hkReal THIN_PLATE_THICKNESS = 0.008f;
    static constexpr hkReal THIN_ROD_THICKNESS = 0.02f;
    void buildThinShots(int count, unsigned seed, hkReal minSpeed = 150.0f, hkReal maxSpeed = 390.0f,
                        hkReal maxSpin = 40.0f);
    // Marks the shots whose centre lies beyond the wall's middle plane or below the floor, within the
    // wall's or the floor's extent, and keeps how far the boxes' corners came past the wall's far face;
    // called after every step, since a shot that passed can leave the extent afterwards.
    void markPassedShots();
    // The most any box shot at the wall has had a corner past the wall's far face so far.
    double deepestPastWall() const;
    // The shots marked so far (and now), counted apart.
    void countPassed(int& throughWall, int& throughFloor);

    std::vector<Shot> m_shots;
    hkpRigidBody* m_floor = nullptr;
    // The mesh of the mixed shots' floor (in the floor body's frame), null before buildMixedShots.
    const hkpTestMoppTerrain* getFloorTerrain() const { return m_floorTerrain.get(); }
    // Whether a position lies beyond the wall's middle plane (a wall shot) or below the floor (a floor
    // shot), within the wall's or the floor's extent.
    static bool isPastTarget(const hkVector4& position, bool atWall);

    // A box dropped onto the fixed ground (its top at y = 0), measured against the closed form of where it
    // should end: at rest on the ground below its drop point, turned as it was dropped.
    struct Drop
    {
        int m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS;
        int m_threads = 1; // stepping threads of a multithreaded world
        int m_qualityType = QUALITY_MOVING;
        hkReal m_height = 2.0f;      // of the box's lowest point above the ground
        hkReal m_tilt = 0.0f;        // radians about (0.6, 0, 0.8)
        hkReal m_restitution = 0.0f; // of the box and the ground
        hkReal m_halfSize = 0.5f;
        int m_steps = 300;
    };
    struct Landing
    {
        double m_deepest = 0.0;   // how far the box's lowest point went below the ground, 0 when never
        double m_drift = 0.0;     // horizontal distance of the centre from the drop point at the end
        double m_turned = 0.0;    // degrees between the drop's rotation and the last one
        double m_restError = 0.0; // |centre height - half size| at the end (flat drops)
        double m_speed = 0.0;     // linear speed at the end
    };
    static Landing dropBox(const Drop& drop);

    // The lowest y of a box body's corners (double precision), and the angle in degrees between two
    // rotations.
    static double lowestCorner(const hkpRigidBody* box, const hkVector4& halfExtents);
    static double angleBetween(const hkQuaternion& a, const hkQuaternion& b);
    // A hash of the transforms and velocities of every dynamic body, the box world's and this scene's.
    hkUint64 hashAll() const;

    std::vector<hkpRigidBody*> m_spheres;
    hkpRigidBody* m_wall = nullptr;

private:
    // The shots' MOPP floor and, standing on it, their wall of the given thickness.
    void buildShotTargets(hkReal wallThickness);
    hkpRigidBody* addBody(hkpShape* shape, const hkpRigidBodyCinfo& info);

    std::unique_ptr<hkpTestMoppTerrain> m_floorTerrain;
    hkReal m_wallThickness = 0.0f;

    std::vector<hkpShape*> m_ownShapes;
    std::vector<hkpRigidBody*> m_ownBodies;
};

// A single island of boxes stepped through the island solve, with the contact points between resting
// boxes placed by hand each step: for every pair (upper box on lower box) the corners of the overlap of
// the two faces, on the lower box's top face, with the gap to the upper box's bottom face as distance.
// Good for upright stacks, slides and drops; not a collision detector.
#pragma once

#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/simulation/hkpIslandSolve.h"
#include "tests/support/physics/dynamics/hkpTestShapes.h"
#include "tests/support/physics/dynamics/hkpTestWorld.h"

#include <vector>

class hkpTestContactScene : public hkpIslandSolveListener
{
public:
    explicit hkpTestContactScene(hkReal dt = 1.0f / 60.0f, hkReal gravityY = -9.81f);
    ~hkpTestContactScene() override;
    hkpTestContactScene(const hkpTestContactScene&) = delete;
    hkpTestContactScene& operator=(const hkpTestContactScene&) = delete;

    // A box body; mass 0 makes it fixed. Dynamic boxes join the island in the order they are added.
    hkpRigidBody* addBox(const hkVector4& halfExtents, const hkVector4& position, hkReal mass = 1.0f,
                         hkReal friction = 0.6f, hkReal restitution = 0.0f);
    // Contact points between the upper box's bottom face and the lower box's top face from now on. When
    // both boxes bounce (restitution above 0) the contact gets a constraint data, and a point that comes
    // within kNewPointDistance is marked new, so that the solve's pre-solve callback bounces it.
    void addContact(hkpRigidBody* upper, hkpRigidBody* lower);
    static constexpr hkReal kNewPointDistance = 0.05f;

    // A column of count unit boxes on the ground (a new one when none is given).
    void buildColumn(int count, hkReal x = 0.0f, hkReal z = 0.0f, hkpRigidBody* ground = HK_NULL);
    // A pyramid of rows unit boxes at the bottom, each row half a box in from the one below.
    void buildPyramid(int rows);
    // The fixed ground box of the benchmark scenes: half extents (halfSize, 1, halfSize), its top at y = 0.
    hkpRigidBody* addGround(hkReal halfSize = 100.0f);

    void step();
    void stepFor(hkReal seconds);

    // A hash of every dynamic body's transform and velocities (their bytes).
    hkUint64 hashState() const;

    void fireImpulseLimitsBreached(const hkpImpulseLimitBreachedElem* records, int count) override
    {
        m_numImpulseLimitRecords += count;
        for (int i = 0; i < count; ++i) m_breachedConstraints.push_back(records[i].m_constraintInstance);
    }

    struct Pair
    {
        hkpRigidBody* m_upper;
        hkpRigidBody* m_lower;
        hkVector4 m_upperHalf;
        hkVector4 m_lowerHalf;
        hkpSimpleContactConstraintAtom* m_atom;
        hkUint8 m_frictionCode;
        hkpConstraintInstance* m_instance; // bouncing contacts only
        hkpSimpleContactConstraintData* m_data;
        hkReal m_previousDistance[4];
    };

    hkpTestWorld m_world;
    hkpSolverInfo m_solverInfo;
    hkpStepInfo m_stepInfo;
    hkpJacobianBuildInput m_buildInput;
    hkpConstraintOwner m_island;
    hkVector4 m_gravity;
    hkReal m_deltaTime;
    hkReal m_time = 0.0f;
    std::vector<hkpRigidBody*> m_bodies;
    std::vector<hkVector4> m_halfExtents;
    std::vector<hkpEntity*> m_dynamic;
    std::vector<Pair> m_pairs;
    std::vector<hkpTestBoxShape*> m_shapes;
    hkUint32 m_lastInactiveFrames = 0;
    hkUint32 m_numVelocityResets = 0;
    int m_numImpulseLimitRecords = 0;
    std::vector<const hkpConstraintInstance*> m_breachedConstraints; // in the order export listed them

private:
    // Places the pair's points for the current poses; answers the number of points (0 or 4).
    int updatePair(Pair& pair);
};

// The single-contact solver: resolves one contact point by itself, exactly and at once, with restitution,
// an impulse limit and Coulomb friction, from a 3x3 mass matrix of the two bodies in the contact's frame.
// Also reads back the relative normal velocities of a contact constraint's built rows.
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkVector4.h"

class hkpVelocityAccumulator;

// A body's velocities in world space.
struct hkpSimpleContactVelocities
{
    hkVector4 m_linear;
    hkVector4 m_angular;
};

// What the solver needs of a body besides its velocities.
struct hkpSimpleContactBody
{
    hkVector4 m_offset; // the contact point minus the body's centre of mass
    hkReal m_invMass;
    hkMatrix3 m_invInertiaWorld;
};

// The contact frame (normal, tangent, binormal) and the mass terms setupMassMatrix fills.
struct hkpSimpleContactMassMatrix
{
    hkVector4 m_frame[3];
    hkReal m_invMass[2];
    hkReal m_mass[2];          // 1 / (inverse mass + FLT_EPSILON)
    hkVector4 m_rCrossC[2][3]; // r x c for each body and frame column
    hkVector4 m_invIrc[2][3];  // I^-1 (r x c): the angular velocity change per unit impulse along c
    hkReal m_k[3][3];          // velocity change per unit impulse in the frame
    hkReal m_invKnn;           // 1 / (K_nn + FLT_EPSILON)
    hkReal m_invDetTangent;    // 1 / (K_tt K_bb - K_tb K_bt + FLT_EPSILON)
    hkReal m_m[3][3];          // K^-1
};

struct hkpSimpleContactInput
{
    hkReal m_friction = 0.0f;
    hkReal m_restitution = 0.0f;
    hkReal m_maxImpulse = 3.40282e38f;
    hkReal m_approachVelocity = 0.0f;
    // The normal velocity to leave with beyond the bounce: 0, but for a time-of-impact response at a point
    // deeper than its pair allows.
    hkReal m_extraNormalVelocity = 0.0f;
    hkReal m_frictionFactor = 0.0f;      // 0 from every caller
    bool m_impulseCapped = false;        // out: the maximum impulse was reached
};

namespace hkpSimpleConstraintContactSolver
{
constexpr hkReal kEpsilon = 1.1920929e-07f;

// The frame of a contact normal: a unit perpendicular made from the normal's two larger components, and
// their cross product.
void buildContactFrame(const hkVector4& normal, hkVector4 frameOut[3]);

void setupMassMatrix(const hkpSimpleContactBody& bodyA, const hkpSimpleContactBody& bodyB,
                     const hkVector4 frame[3], hkpSimpleContactMassMatrix& out);

// For each frame column c: c . (vA - vB) + (rA x c) . wA - (rB x c) . wB.
void getRelativePointVelocity(const hkpSimpleContactMassMatrix& m, const hkpSimpleContactVelocities& a,
                              const hkpSimpleContactVelocities& b, hkReal out[3]);

void applyImpulse(const hkpSimpleContactMassMatrix& m, const hkReal impulse[3], hkpSimpleContactVelocities& a,
                  hkpSimpleContactVelocities& b);

// Answers the normal impulse; changes both bodies' velocities (nothing when the points are not closing).
hkReal solveSingleContact(const hkpSimpleContactMassMatrix& m, hkpSimpleContactInput& input,
                          hkpSimpleContactVelocities& a, hkpSimpleContactVelocities& b);

// The tangential part of a moving surface's velocity s for the normal n, with the sign the Jacobian
// builder gives it: -(s - (s . n) n), all four lanes.
void getSurfaceVelocity(const hkVector4& s, const hkVector4& n, hkVector4& out);

// The relative normal velocity of each contact row of one contact constraint, read from its schemas
// behind its header; answers how many values were written (never more than capacity).
int getContactRelativeVelocities(const void* header, const hkpVelocityAccumulator* accumulators, int capacity,
                                 hkReal* out);
} // namespace hkpSimpleConstraintContactSolver

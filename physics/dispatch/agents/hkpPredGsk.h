// The time-of-impact search of the predictive GSK agents: conservative advancement of two swept bodies
// along the closest-point normal, then a bounded root refinement, reported as one event through the
// contact manager and the process output. When rotation dominates and the advancement's steps shrink,
// a search over B's vertices against the plane supporting A (each vertex' approach bounded by its own
// rate and a quadratic in its acceleration) finds a much longer safe step.
#pragma once

#include "physics/base/math/hkMotionState.h"
#include "physics/dispatch/hkpCollisionInterface.h"

namespace hkpPredGsk
{
enum
{
    MAX_REFINE_ITERATIONS = 10,
    MAX_ADVANCE_STEPS = 64,
    // The vertex search of a rotation-dominated pair: runs per search, and time steps per run.
    MAX_VERTEX_SEARCHES = 4,
    MAX_VERTEX_STEPS = 64
};

struct alignas(16) Input
{
    const hkpCdBody* m_bodyA;
    const hkpCdBody* m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkVector4 m_linearDisplacement;   // B's displacement minus A's over the step
    hkReal m_minSeparation;           // closer than this before the step's end needs an event
    hkReal m_toiSeparation;           // the distance the event is placed at
    hkReal m_allowedPenetrationDepth; // scales the quality record's time-of-impact tolerance
};

// What one search did (for tests and statistics).
struct Statistics
{
    int m_numAdvanceSteps = 0;
    int m_numRefineSteps = 0;
    int m_numVertexSearches = 0;
    int m_numVertexSteps = 0;
};

// separatingNormal: the world normal and surface distance at the step's start. Answers whether an
// event was reported.
bool processPredictive(const Input& input, hkpGskCache& cache, const hkVector4& separatingNormal,
                       hkpProcessCollisionOutput& output, Statistics* statistics = nullptr);

// The second form: the advancement and its refinement alone, never handing over to the vertex search.
struct AdvanceOnly
{
};
bool processPredictive(const Input& input, hkpGskCache& cache, const hkVector4& separatingNormal,
                       hkpProcessCollisionOutput& output, AdvanceOnly, Statistics* statistics = nullptr);

// The distance bound at a time along normal n: every rotational term pushed 20 % towards a smaller
// distance.
hkReal conservativeDistance(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB);
// The same distance with the terms as they are: rotationalA - linearAlongNormal - rotationalB.
hkReal distanceAlongNormal(hkReal rotationalA, hkReal linearAlongNormal, hkReal rotationalB);

// One closest-point query of the pair at fraction t of the step (both swept transforms taken there):
// false when the query finds nothing; else the world normal with the surface distance in w, and the
// contact position.
bool castAtTime(const Input& input, hkpGskCache& cache, hkReal t, hkVector4& normalOut,
                hkVector4& positionOut);

// One body's motion over the step as the search reads it.
struct alignas(16) BodyMotion
{
    const hkMotionState* m_motion;
    hkVector4 m_angularBound;    // rotation over the whole step (axis times angle)
    hkVector4 m_angularVelocity; // per second
    hkVector4 m_linearVelocity;  // per second
    hkReal m_maxExtent;
};
void readMotion(const hkpCdBody& body, const hkpProcessCollisionInput& input, BodyMotion& out);

// How far a body's farthest point can move along n over the step by its rotation.
HK_FORCE_INLINE hkReal calcRotationalBound(const BodyMotion& m, const hkVector4& n)
{
    hkVector4 c;
    c.setCross(m.m_angularBound, n);
    return c.length3() * m.m_maxExtent;
}
// The rotational part of the approach bound along n: both bodies' bounds, summed.
HK_FORCE_INLINE hkReal calcRotationalApproach(const BodyMotion& a, const BodyMotion& b, const hkVector4& n)
{
    return calcRotationalBound(a, n) + calcRotationalBound(b, n);
}

// The pair at fraction t of the step: world normal with distance, and the contact position on B.
struct alignas(16) Probe
{
    hkReal m_t;
    hkVector4 m_normal;
    hkVector4 m_position;
};

// The vertex search of a rotation-dominated pair: B's collision spheres, taken from the thread's stack
// memory for one search, moved against a plane fixed in A's frame. All rates are per step fraction.
class VertexSearch
{
public:
    // The search's set-up: its state, B's spheres on the thread's stack, the spin bounds and the inverse
    // of their summed squares (guarded against 0 by HK_REAL_EPSILON). threshold: the distance a sphere
    // must keep; allowed: the band of the refinement; minStep: the smallest time step.
    VertexSearch(const Input& in, const BodyMotion& a, const BodyMotion& b, hkReal threshold, hkReal allowed,
                 hkReal minStep);
    ~VertexSearch();
    VertexSearch(const VertexSearch&) = delete;
    VertexSearch& operator=(const VertexSearch&) = delete;

    // The pose of both bodies and the plane at one fraction.
    struct alignas(16) Frame
    {
        hkVector4 m_normal; // world, from B to A
        hkReal m_offset;    // normal . x at the plane
        hkVector4 m_spinA;  // over the step
        hkVector4 m_comA;
        hkVector4 m_comB;
        hkReal m_comDistance;
        hkTransform m_wTb;
    };

    // The earliest fraction in [probe's time, 1] at which a sphere of B can come within the threshold
    // of the plane that supports A at the probe (normal from B to A, fixed in A's frame); 1 when none
    // can before the step ends. Never later than that crossing, so never later than the pair's contact.
    hkReal vertexTimeOfImpact(const Probe& probe, int& numSteps);
    // Both bodies at fraction t, and the plane nLocal . x = offsetLocal of A's frame carried with A.
    void calcTimeOfImpact(hkReal t, const hkVector4& nLocal, hkReal offsetLocal, Frame& out) const;
    // Regula falsi on one sphere between t0 (outside) and t1 (within the threshold). Answers a time
    // within a quarter of the allowed band of the threshold, or the last time known outside.
    hkReal refineTimeOfImpact(int sphere, const hkVector4& nLocal, hkReal offsetLocal, hkReal t0,
                              hkReal t1) const;
    // The sphere's distance beyond the threshold; with rate, its lower bound on the rate of change and
    // the bound on its acceleration over the remaining fraction.
    hkReal distance(const Frame& f, const hkVector4& sphere, hkReal* rate, hkReal* acceleration,
                    hkReal remaining) const;
    // The first root of d + rate s - acceleration s^2 / 2 (HK_REAL_MAX when there is none).
    static hkReal safeStep(hkReal d, hkReal rate, hkReal acceleration);

    int getNumSpheres() const { return m_num; }
    const hkVector4* getSpheres() const { return m_spheres; }
    hkReal getInvSpinSquared() const { return m_invSpinSquared; }

private:
    void transformsAt(hkReal t, hkTransform& wTa, hkTransform& wTb) const;

    const Input& m_in;
    const BodyMotion& m_a;
    const BodyMotion& m_b;
    const hkReal m_threshold;
    const hkReal m_allowed;
    const hkReal m_minStep;
    hkVector4* m_spheres;
    int m_num;
    int m_bytes;
    hkReal m_speedSq;
    hkReal m_spinA;
    hkReal m_spinB;
    hkReal m_invSpinSquared;
};
} // namespace hkpPredGsk

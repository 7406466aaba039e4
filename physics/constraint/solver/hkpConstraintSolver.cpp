#include "physics/constraint/solver/hkpConstraintSolver.h"

#include <cmath>

namespace
{
hkpConstraintSolver::ChainSolverFunc s_chainSolvers[3] = {HK_NULL, HK_NULL, HK_NULL};

// What one pass carries from schema to schema.
struct SolveState
{
    const hkpSolverInfo* m_info;
    hkpConstraintSolver::StepValues m_step;
    hkpVelocityAccumulator* m_area;
    hkpVelocityAccumulator* m_a;
    hkpVelocityAccumulator* m_b;
    hkReal m_d;   // dampingDivTauVec.x
    hkReal m_age; // the share of a pass's impulse a stabilized body's mean velocity leaves out: s / n
    // 1 where a contact row may take back impulse earlier passes gave (the island solve), 0 where each pass
    // only pushes (the time-of-impact passes, whose separation passes settle contacts by pushing alone).
    hkReal m_takeBack;
    // The normal impulse the contact rows of the current constraint hold so far in this solve (the sum of
    // their accumulated impulses), read by its friction, which follows them: for constraints solved on the
    // records themselves (the held runs keep it in a register).
    mutable hkReal m_contactImpulse;
    // The pass is the first of an island solve (step 0 of its first micro step).
    bool m_firstPass;
};

// One row's Jacobian with the w lanes cleared (they carry rhs, invEffMass and friends).
struct Row
{
    hkQuadReal m_linA;
    hkQuadReal m_linB;
    hkQuadReal m_angA;
    hkQuadReal m_angB;
};

HK_FORCE_INLINE hkQuadReal loadMasked(const void* p)
{
    return hkQuad::zeroW(_mm_load_ps(static_cast<const float*>(p)));
}

HK_FORCE_INLINE hkReal readReal(const hkUint8* s, int offset)
{
    return *reinterpret_cast<const hkReal*>(s + offset);
}

HK_FORCE_INLINE Row loadLinearRow(const hkUint8* s)
{
    Row r;
    r.m_linA = loadMasked(s);
    r.m_linB = r.m_linA;
    r.m_angA = loadMasked(s + 16);
    r.m_angB = loadMasked(s + 32);
    return r;
}

HK_FORCE_INLINE Row loadAngularRow(const hkUint8* s)
{
    Row r;
    r.m_linA = _mm_setzero_ps();
    r.m_linB = r.m_linA;
    r.m_angA = loadMasked(s);
    r.m_angB = loadMasked(s + 16);
    return r;
}

HK_FORCE_INLINE hkReal sum3(hkQuadReal p)
{
    return _mm_cvtss_f32(hkQuad::horizontalAdd3(p));
}

// linA . vA - linB . vB + angA . wA + angB . wB over x, y, z.
HK_FORCE_INLINE hkReal rowVelocity(const Row& r, hkQuadReal vA, hkQuadReal wA, hkQuadReal vB, hkQuadReal wB)
{
    hkQuadReal p = _mm_sub_ps(_mm_mul_ps(r.m_linA, vA), _mm_mul_ps(r.m_linB, vB));
    p = _mm_add_ps(p, _mm_mul_ps(r.m_angA, wA));
    p = _mm_add_ps(p, _mm_mul_ps(r.m_angB, wB));
    return sum3(p);
}

// Where the rules find the velocities of the constraint's two bodies: in the records themselves, or held in
// registers over a run of contact and friction schemas. Both give the same arithmetic in the same order.
struct RecordVelocities
{
    hkpVelocityAccumulator* m_a;
    hkpVelocityAccumulator* m_b;

    HK_FORCE_INLINE explicit RecordVelocities(const SolveState& st) : m_a(st.m_a), m_b(st.m_b) {}
    HK_FORCE_INLINE hkQuadReal& linA() { return m_a->m_linearVelocity.quad; }
    HK_FORCE_INLINE hkQuadReal& angA() { return m_a->m_angularVelocity.quad; }
    HK_FORCE_INLINE hkQuadReal& linB() { return m_b->m_linearVelocity.quad; }
    HK_FORCE_INLINE hkQuadReal& angB() { return m_b->m_angularVelocity.quad; }
    HK_FORCE_INLINE hkQuadReal invMassesA() const { return m_a->m_invMasses.quad; }
    HK_FORCE_INLINE hkQuadReal invMassesB() const { return m_b->m_invMasses.quad; }
};

// The velocities of two different records, loaded once for a run of a constraint's contact and friction
// schemas and written back at its end. Each row of a constraint starts from the velocities the row before
// it left, so the rows form one chain of dependent arithmetic; passing the velocities on in registers
// instead of through the records (a store and a load for every row) shortens that chain. The inverse
// masses are only read and stay in the records. Records named twice (a == b) stay with RecordVelocities,
// where each body reads what the other wrote.
struct HeldVelocities
{
    hkQuadReal m_linA;
    hkQuadReal m_angA;
    hkQuadReal m_linB;
    hkQuadReal m_angB;
    const hkpVelocityAccumulator* m_a;
    const hkpVelocityAccumulator* m_b;

    HK_FORCE_INLINE explicit HeldVelocities(const SolveState& st)
        : m_linA(st.m_a->m_linearVelocity.quad), m_angA(st.m_a->m_angularVelocity.quad),
          m_linB(st.m_b->m_linearVelocity.quad), m_angB(st.m_b->m_angularVelocity.quad), m_a(st.m_a),
          m_b(st.m_b)
    {
    }
    HK_FORCE_INLINE void writeBack(const SolveState& st) const
    {
        st.m_a->m_linearVelocity.quad = m_linA;
        st.m_a->m_angularVelocity.quad = m_angA;
        st.m_b->m_linearVelocity.quad = m_linB;
        st.m_b->m_angularVelocity.quad = m_angB;
    }
    HK_FORCE_INLINE hkQuadReal& linA() { return m_linA; }
    HK_FORCE_INLINE hkQuadReal& angA() { return m_angA; }
    HK_FORCE_INLINE hkQuadReal& linB() { return m_linB; }
    HK_FORCE_INLINE hkQuadReal& angB() { return m_angB; }
    HK_FORCE_INLINE hkQuadReal invMassesA() const { return m_a->m_invMasses.quad; }
    HK_FORCE_INLINE hkQuadReal invMassesB() const { return m_b->m_invMasses.quad; }
};

template<class V>
HK_FORCE_INLINE hkReal velocity(const Row& r, V& v)
{
    return rowVelocity(r, v.linA(), v.angA(), v.linB(), v.angB());
}

HK_FORCE_INLINE hkReal velocity(const Row& r, const SolveState& st)
{
    RecordVelocities v(st);
    return velocity(r, v);
}

HK_FORCE_INLINE hkReal blendedVelocity(const Row& r, const SolveState& st)
{
    return rowVelocity(r, st.m_a->getBlendedLinearVelocity().quad, st.m_a->getBlendedAngularVelocity().quad,
                       st.m_b->getBlendedLinearVelocity().quad, st.m_b->getBlendedAngularVelocity().quad);
}

HK_FORCE_INLINE hkReal unblendedVelocity(const Row& r, const SolveState& st)
{
    const hkpVelocityAccumulator& a = *st.m_a;
    const hkpVelocityAccumulator& b = *st.m_b;
    return rowVelocity(r, _mm_sub_ps(a.m_linearVelocity.quad, a.getBlendedLinearVelocity().quad),
                       _mm_sub_ps(a.m_angularVelocity.quad, a.getBlendedAngularVelocity().quad),
                       _mm_sub_ps(b.m_linearVelocity.quad, b.getBlendedLinearVelocity().quad),
                       _mm_sub_ps(b.m_angularVelocity.quad, b.getBlendedAngularVelocity().quad));
}

// Applies an impulse along a row: body A first, then body B, each read after the other was written (so a
// record named twice sees both changes).
template<class V>
HK_FORCE_INLINE void applyImpulse(const Row& r, hkReal lambda, V& v)
{
    {
        hkQuadReal m = v.invMassesA();
        hkQuadReal lm = _mm_set1_ps(lambda * _mm_cvtss_f32(hkQuad::broadcast<3>(m)));
        v.linA() = _mm_add_ps(v.linA(), _mm_mul_ps(lm, r.m_linA));
        v.angA() = _mm_add_ps(v.angA(), _mm_mul_ps(_mm_set1_ps(lambda), _mm_mul_ps(m, r.m_angA)));
    }
    {
        hkQuadReal m = v.invMassesB();
        hkQuadReal lm = _mm_set1_ps(lambda * _mm_cvtss_f32(hkQuad::broadcast<3>(m)));
        v.linB() = _mm_sub_ps(v.linB(), _mm_mul_ps(lm, r.m_linB));
        v.angB() = _mm_add_ps(v.angB(), _mm_mul_ps(_mm_set1_ps(lambda), _mm_mul_ps(m, r.m_angB)));
    }
}

HK_FORCE_INLINE void applyImpulse(const Row& r, hkReal lambda, const SolveState& st)
{
    RecordVelocities v(st);
    applyImpulse(r, lambda, v);
}

// Applies the impulses of two rows computed together (a pair or a friction block): one update per body.
template<class V>
HK_FORCE_INLINE void applyImpulses(const Row& r1, hkReal lambda1, const Row& r2, hkReal lambda2, V& v)
{
    const hkQuadReal l1 = _mm_set1_ps(lambda1);
    const hkQuadReal l2 = _mm_set1_ps(lambda2);
    {
        hkQuadReal m = v.invMassesA();
        hkQuadReal mass = hkQuad::broadcast<3>(m);
        hkQuadReal lin = _mm_add_ps(_mm_mul_ps(l1, r1.m_linA), _mm_mul_ps(l2, r2.m_linA));
        hkQuadReal ang = _mm_add_ps(_mm_mul_ps(l1, r1.m_angA), _mm_mul_ps(l2, r2.m_angA));
        v.linA() = _mm_add_ps(v.linA(), _mm_mul_ps(mass, lin));
        v.angA() = _mm_add_ps(v.angA(), _mm_mul_ps(m, ang));
    }
    {
        hkQuadReal m = v.invMassesB();
        hkQuadReal mass = hkQuad::broadcast<3>(m);
        hkQuadReal lin = _mm_add_ps(_mm_mul_ps(l1, r1.m_linB), _mm_mul_ps(l2, r2.m_linB));
        hkQuadReal ang = _mm_add_ps(_mm_mul_ps(l1, r1.m_angB), _mm_mul_ps(l2, r2.m_angB));
        v.linB() = _mm_sub_ps(v.linB(), _mm_mul_ps(mass, lin));
        v.angB() = _mm_add_ps(v.angB(), _mm_mul_ps(m, ang));
    }
}

// A stabilized body keeps the mean of its sub-step velocities, in which an impulse of sub-step s of n
// counts (n - s) / n: right for the impulses that correct positions, but a force acting over the step
// (friction, a motor) must change the body's velocity by all of its impulse, as it does on any body. The
// share the mean leaves out is noted with the body and added back at integration. A motor is such a force
// only while its force bound clips it; within its bound its row steers the body's travel over the step as
// a position row does, and keeping its impulse as well would add velocity the travel never had (a velocity
// motor driving a hinge towards 2 rad/s swung it between -26 and +44 rad/s), so a motor keeps only its
// clipped impulses.
HK_FORCE_INLINE void keepOnBody(hkpVelocityAccumulator& acc, hkQuadReal kept, hkQuadReal linear,
                                hkQuadReal angular)
{
    const hkQuadReal m = acc.m_invMasses.quad;
    hkVector4& lin = acc.getKeptForceLinearVelocity();
    hkVector4& ang = acc.getKeptForceAngularVelocity();
    lin.quad = _mm_add_ps(lin.quad, _mm_mul_ps(_mm_mul_ps(kept, hkQuad::broadcast<3>(m)), linear));
    ang.quad = _mm_add_ps(ang.quad, _mm_mul_ps(kept, _mm_mul_ps(m, angular)));
}

HK_FORCE_INLINE void keepForceImpulse(const Row& r, hkReal lambda, const SolveState& st)
{
    if (st.m_age == 0.0f) return;
    const hkQuadReal kept = _mm_set1_ps(lambda * st.m_age);
    if (st.m_a->m_stabilized) keepOnBody(*st.m_a, kept, r.m_linA, r.m_angA);
    if (st.m_b->m_stabilized) keepOnBody(*st.m_b, kept, _mm_sub_ps(_mm_setzero_ps(), r.m_linB), r.m_angB);
}

// Each rule solves one schema at s with its temps at t.
typedef void (*RuleFunc)(const SolveState& st, const hkUint8* s, hkReal* t);

HK_FORCE_INLINE void solveLinear(const SolveState& st, const hkUint8* s, hkReal* t) // 5
{
    Row r = loadLinearRow(s);
    hkReal lambda = (readReal(s, 12) - velocity(r, st)) * readReal(s, 28);
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveLinearSoft(const SolveState& st, const hkUint8* s, hkReal* t) // 6
{
    Row r = loadLinearRow(s);
    hkReal sf = readReal(s, 48);
    hkReal df = readReal(s, 52);
    hkReal lambda = readReal(s, 28) * (sf * readReal(s, 12) - sf * st.m_d * blendedVelocity(r, st) -
                                       df * unblendedVelocity(r, st));
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveLinearLimit(const SolveState& st, const hkUint8* s, hkReal* t) // 7
{
    Row r = loadLinearRow(s);
    hkReal e = readReal(s, 12) - velocity(r, st);
    hkReal invEffMass = readReal(s, 28);
    hkReal lower = e - readReal(s, 48);
    if (lower > 0.0f)
    {
        hkReal lambda = lower * invEffMass;
        applyImpulse(r, lambda, st);
        t[0] += lambda;
    }
    hkReal upper = e - readReal(s, 52);
    if (upper < 0.0f)
    {
        hkReal lambda = upper * invEffMass;
        applyImpulse(r, lambda, st);
        t[0] += lambda;
    }
}

HK_FORCE_INLINE void solveFriction(const Row& r, hkReal rhs, hkReal invEffMass, hkReal maxImpulse,
                                   const SolveState& st, hkReal* t)
{
    hkReal lambda = (rhs - velocity(r, st)) * invEffMass;
    hkReal absLambda = hkMath::fabs(lambda);
    if (absLambda > maxImpulse)
    {
        hkReal ratio = maxImpulse / absLambda;
        lambda *= ratio;
        t[1] = ratio;
    }
    else
    {
        t[1] = 1.0f;
    }
    applyImpulse(r, lambda, st);
    keepForceImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveLinearFriction(const SolveState& st, const hkUint8* s, hkReal* t) // 8
{
    solveFriction(loadLinearRow(s), readReal(s, 12), readReal(s, 28), readReal(s, 48), st, t);
}

HK_FORCE_INLINE void solveAngularFriction(const SolveState& st, const hkUint8* s, hkReal* t) // 13
{
    solveFriction(loadAngularRow(s), readReal(s, 28), readReal(s, 12), readReal(s, 32), st, t);
}

// Motor fields from fieldOffset: maxImpulse, minImpulse, stepTargetIncrement, stiffnessFactor, dampingFactor.
HK_FORCE_INLINE void solveMotor(const Row& r, hkReal rhs, hkReal invEffMass, const hkUint8* f,
                                const SolveState& st, hkReal* t)
{
    t[2] += readReal(f, 8) * st.m_step.m_firstMicroStepFactor;
    hkReal sf = readReal(f, 12);
    hkReal lambda = invEffMass * (sf * (t[2] + rhs) - sf * st.m_d * blendedVelocity(r, st) -
                                  readReal(f, 16) * unblendedVelocity(r, st));
    hkReal maxImpulse = readReal(f, 0);
    hkReal minImpulse = readReal(f, 4);
    if (lambda > maxImpulse)
    {
        t[1] = maxImpulse / lambda;
        lambda = maxImpulse;
        keepForceImpulse(r, lambda, st);
    }
    else if (lambda < minImpulse)
    {
        t[1] = minImpulse / lambda;
        lambda = minImpulse;
        keepForceImpulse(r, lambda, st);
    }
    else
    {
        t[1] = 1.0f;
    }
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveLinearMotor(const SolveState& st, const hkUint8* s, hkReal* t) // 9
{
    solveMotor(loadLinearRow(s), readReal(s, 12), readReal(s, 28), s + 48, st, t);
}

HK_FORCE_INLINE void solveAngularMotor(const SolveState& st, const hkUint8* s, hkReal* t) // 14
{
    solveMotor(loadAngularRow(s), readReal(s, 28), readReal(s, 12), s + 32, st, t);
}

HK_FORCE_INLINE void solvePulley(const SolveState& st, const hkUint8* s, hkReal* t) // 10
{
    Row r;
    r.m_linA = loadMasked(s);
    r.m_linB = loadMasked(s + 16);
    r.m_angA = loadMasked(s + 32);
    r.m_angB = loadMasked(s + 48);
    hkReal lambda = (readReal(s, 12) - velocity(r, st)) * readReal(s, 44);
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveAngular(const SolveState& st, const hkUint8* s, hkReal* t) // 11
{
    Row r = loadAngularRow(s);
    hkReal lambda = (readReal(s, 28) - velocity(r, st)) * readReal(s, 12);
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

HK_FORCE_INLINE void solveAngularLimit(const SolveState& st, const hkUint8* s, hkReal* t) // 12
{
    Row r = loadAngularRow(s);
    hkReal sf = readReal(s, 40);
    hkReal e = sf * readReal(s, 28) - sf * st.m_d * blendedVelocity(r, st) -
               st.m_info->m_damping * unblendedVelocity(r, st);
    hkReal invEffMass = readReal(s, 12);
    hkReal lower = e - readReal(s, 32);
    hkReal upper = e - readReal(s, 36);
    hkReal lambda;
    if (lower > 0.0f)
        lambda = lower * invEffMass;
    else if (upper < 0.0f)
        lambda = upper * invEffMass;
    else
        return;
    applyImpulse(r, lambda, st);
    t[0] += lambda;
}

// In the island solve a contact row only pushes over the whole solve: its accumulated impulse t0 never goes
// below 0, but a pass may take back part of what earlier passes gave. A sequential pass over several points
// of one face overshoots (the first points stop the face alone and turn the body, the last ones push the
// rest up); leaving every pass's push in place kept that overshoot for good, and a body pushed into its
// floor was thrown up and spun, the more so the more passes. A time-of-impact pass only pushes.
HK_FORCE_INLINE hkReal clampedContactImpulse(hkReal lambda, const hkReal* t, const SolveState& st)
{
    const hkReal floor = -st.m_takeBack * t[0];
    return lambda > floor ? lambda : floor;
}

// Solves one contact row alone from its error e = rhs - u, its impulse clamped. A zero impulse (a
// separating row with nothing to take back) leaves the bodies alone; answers whether it applied one.
template<class V>
HK_FORCE_INLINE bool solveContactRowError(const Row& r, hkReal e, hkReal invEffMass, const SolveState& st,
                                          V& v, hkReal* t)
{
    const hkReal lambda = clampedContactImpulse(e * invEffMass, t, st);
    if (lambda == 0.0f) return false;
    applyImpulse(r, lambda, v);
    t[0] += lambda;
    return true;
}

template<class V>
HK_FORCE_INLINE void solveContactRow(const Row& r, hkReal rhs, hkReal invEffMass, const SolveState& st, V& v,
                                     hkReal* t)
{
    solveContactRowError(r, rhs - velocity(r, v), invEffMass, st, v, t);
}

template<class V>
HK_FORCE_INLINE void solveContact(const SolveState& st, V& v, const hkUint8* s, hkReal* t) // 15, 16
{
    solveContactRow(loadLinearRow(s), readReal(s, 12), readReal(s, 28), st, v, t);
}

template<class V>
HK_FORCE_INLINE void solveContactCapped(const SolveState& st, V& v, const hkUint8* s, hkReal* t) // 17, 18
{
    Row r = loadLinearRow(s);
    hkReal lambda = clampedContactImpulse((readReal(s, 12) - velocity(r, v)) * readReal(s, 28), t, st);
    const hkReal cap = readReal(s, 44);
    if (t[0] + lambda > cap) lambda = cap - t[0];
    if (lambda != 0.0f)
    {
        applyImpulse(r, lambda, v);
        t[0] += lambda;
    }
}

// Solves the second of two rows solved one after the other, after the first: when the first applied no
// impulse the bodies are as they were when e was measured, and e is the row's error still.
template<class V>
HK_FORCE_INLINE void solveContactRowAfter(bool firstApplied, const Row& r, hkReal e, hkReal rhs,
                                          hkReal invEffMass, const SolveState& st, V& v, hkReal* t)
{
    if (firstApplied)
        solveContactRow(r, rhs, invEffMass, st, v, t);
    else
        solveContactRowError(r, e, invEffMass, st, v, t);
}

// Two points solved together. When the coupled solution would leave a point pulling, the island solve
// solves the two rows one after the other, each clamped: first the other row, then the one that would
// have pulled. A time-of-impact pass then pushes along one row only: row 2 alone, else row 1 alone.
template<class V>
HK_FORCE_INLINE void solvePairContact(const SolveState& st, V& v, const hkUint8* s, hkReal* t) // 19, 20
{
    Row r1 = loadLinearRow(s);
    Row r2 = loadLinearRow(s + 48);
    hkReal e1 = readReal(s, 12) - velocity(r1, v);
    hkReal e2 = readReal(s, 60) - velocity(r2, v);
    hkReal diag1 = readReal(s, 44);
    hkReal diag2 = readReal(s, 92);
    hkReal offDiag = readReal(s, 96);
    hkReal lambda1 = diag1 * e1 + offDiag * e2;
    hkReal lambda2 = diag2 * e2 + offDiag * e1;
    const hkReal total1 = st.m_takeBack * t[0] + lambda1;
    const hkReal total2 = st.m_takeBack * t[1] + lambda2;
    if (total1 > 0.0f && total2 > 0.0f)
    {
        applyImpulses(r1, lambda1, r2, lambda2, v);
        t[0] += lambda1;
        t[1] += lambda2;
    }
    else if (st.m_takeBack != 0.0f)
    {
        if (total1 <= 0.0f)
        {
            const bool applied = solveContactRowError(r2, e2, readReal(s, 76), st, v, t + 1);
            solveContactRowAfter(applied, r1, e1, readReal(s, 12), readReal(s, 28), st, v, t);
        }
        else
        {
            const bool applied = solveContactRowError(r1, e1, readReal(s, 28), st, v, t);
            solveContactRowAfter(applied, r2, e2, readReal(s, 60), readReal(s, 76), st, v, t + 1);
        }
    }
    else
    {
        hkReal mu2 = lambda1 <= 0.0f ? e2 * readReal(s, 76) : 0.0f;
        if (mu2 > 0.0f)
        {
            applyImpulse(r2, mu2, v);
            t[1] += mu2;
            return;
        }
        hkReal mu1 = e1 * readReal(s, 28);
        if (mu1 > 0.0f)
        {
            applyImpulse(r1, mu1, v);
            t[0] += mu1;
        }
    }
}

// The normal impulse a contact constraint's friction may lean on: what its rows hold, except in the first
// pass of a solve. There the rows of an impact leave the bodies turning about the point that took the impact
// first, a turn the later passes take back; friction acting on it would make sliding of it. Friction held
// back in the first pass is given in the later ones, whose bound is the rows' whole impulse. A stabilized
// body keeps the mean of its sub-step velocities, in which friction given in a later pass than the normal
// impulse it leans on would leave the body turning: its friction starts with the first pass.
HK_FORCE_INLINE hkReal frictionNormalImpulse(const SolveState& st, hkReal rowsImpulse)
{
    if (st.m_firstPass && !st.m_a->m_stabilized && !st.m_b->m_stabilized) return 0.0f;
    return rowsImpulse;
}

// The friction of a contact constraint: the 2-D block at the foot of the bodies' centre of mass on the
// contact's patch, with the twist about its normal in the angular form. Its accumulated impulse over the solve stays within the friction
// coefficient times the normal impulse the constraint's contact rows hold at that moment (the rows come
// first in every pass), so that no step's friction exceeds mu times that step's normal impulse, whatever
// the last step held; a pass may take back friction an earlier pass gave when the rows then held more.
// The twist counts as a force at the contact radius, and temp 2 of the angular form holds it so (the
// export turns it into the angular impulse). Temp 2 (3 with the twist) keeps the share of the
// wanted impulse the bound let through, for export: none while the rows hold nothing (the first pass, a
// contact not pressed), when the friction is skipped.
template<class V>
HK_FORCE_INLINE void solve2dFriction(const SolveState& st, V& v, const hkUint8* s, hkReal* t,
                                     hkReal rowsImpulse) // 21
{
    const hkReal bound = readReal(s, 100) * frictionNormalImpulse(st, rowsImpulse);
    if (!(bound > 0.0f) && t[0] == 0.0f && t[1] == 0.0f)
    {
        t[2] = 0.0f; // nothing to lean on, nothing to take back
        return;
    }
    Row r1 = loadLinearRow(s);
    Row r2 = loadLinearRow(s + 48);
    hkReal e1 = readReal(s, 12) - velocity(r1, v);
    hkReal e2 = readReal(s, 60) - velocity(r2, v);
    hkReal offDiag = readReal(s, 96);
    hkReal lambda1 = readReal(s, 44) * e1 + offDiag * e2;
    hkReal lambda2 = readReal(s, 92) * e2 + offDiag * e1;
    const hkReal held1 = t[0], held2 = t[1];
    const hkReal want1 = held1 + lambda1;
    const hkReal want2 = held2 + lambda2;
    const hkReal lenSq = want1 * want1 + want2 * want2;
    hkReal k = 1.0f;
    if (lenSq > bound * bound)
    {
        k = bound > 0.0f ? bound / hkMath::sqrt(lenSq) : 0.0f;
        lambda1 = want1 * k - held1;
        lambda2 = want2 * k - held2;
    }
    t[2] = k;
    applyImpulses(r1, lambda1, r2, lambda2, v);
    keepForceImpulse(r1, lambda1, st);
    keepForceImpulse(r2, lambda2, st);
    t[0] = held1 + lambda1;
    t[1] = held2 + lambda2;
}

template<class V>
HK_FORCE_INLINE void solve2dFrictionAngular(const SolveState& st, V& v, const hkUint8* s, hkReal* t,
                                            hkReal rowsImpulse) // 22
{
    const hkReal bound = readReal(s, 132) * frictionNormalImpulse(st, rowsImpulse);
    if (!(bound > 0.0f) && t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f)
    {
        t[3] = 0.0f;
        return;
    }
    Row r1 = loadLinearRow(s);
    Row r2 = loadLinearRow(s + 48);
    Row r3 = loadAngularRow(s + 96);
    hkReal e1 = readReal(s, 12) - velocity(r1, v);
    hkReal e2 = readReal(s, 60) - velocity(r2, v);
    hkReal e3 = readReal(s, 124) - velocity(r3, v);
    hkReal offDiag = readReal(s, 128);
    hkReal lambda1 = readReal(s, 44) * e1 + offDiag * e2;
    hkReal lambda2 = readReal(s, 92) * e2 + offDiag * e1;
    hkReal lambda3 = e3 * readReal(s, 108);
    const hkReal held1 = t[0], held2 = t[1], held3 = t[2];
    const hkReal want1 = held1 + lambda1;
    const hkReal want2 = held2 + lambda2;
    const hkReal want3 = held3 + lambda3;
    const hkReal lenSq = want1 * want1 + want2 * want2 + want3 * want3;
    hkReal k = 1.0f;
    if (lenSq > bound * bound)
    {
        k = bound > 0.0f ? bound / hkMath::sqrt(lenSq) : 0.0f;
        lambda1 = want1 * k - held1;
        lambda2 = want2 * k - held2;
        lambda3 = want3 * k - held3;
    }
    t[3] = k;
    const hkReal twist = lambda3 * readReal(s, 136);
    applyImpulses(r1, lambda1, r2, lambda2, v);
    applyImpulse(r3, twist, v);
    keepForceImpulse(r1, lambda1, st);
    keepForceImpulse(r2, lambda2, st);
    keepForceImpulse(r3, twist, st);
    t[0] = held1 + lambda1;
    t[1] = held2 + lambda2;
    t[2] = held3 + lambda3;
}

HK_FORCE_INLINE void solveSetMass(const SolveState& st, const hkUint8* s, hkReal*) // 23
{
    const hkpSetMassSchema& schema = *reinterpret_cast<const hkpSetMassSchema*>(s);
    st.m_a->m_invMasses = schema.m_newInvMassesA;
    st.m_b->m_invMasses = schema.m_newInvMassesB;
}

HK_FORCE_INLINE void solveAddVelocity(const SolveState& st, const hkUint8* s, hkReal*) // 24
{
    const hkpAddVelocitySchema& schema = *reinterpret_cast<const hkpAddVelocitySchema*>(s);
    hkpVelocityAccumulator& x = schema.m_bodySelector == 1 ? *st.m_b : *st.m_a;
    hkReal k = st.m_info->m_tauDivDampingVec(0) * hkReal(st.m_step.m_stepIndex);
    hkVector4 ks;
    ks.setMul4(k, schema.m_velocity);
    hkVector4 dv;
    dv.setAdd4(schema.m_velocity, ks);
    x.m_linearVelocity.add4(dv);
    x.getBlendedLinearVelocity().add4(ks);
}

// Solves the run of schemas of one type that starts at s, the rule inlined into the loop; answers the
// first schema behind the run.
typedef const hkUint8* (*RunFunc)(const SolveState& st, const hkUint8* s, hkReal*& t);

template<RuleFunc RULE>
const hkUint8* solveRun(const SolveState& st, const hkUint8* s, hkReal*& t)
{
    const hkUint8 type = s[0];
    const int size = hkpJacobianSchemaTables::s_schemaSize[type];
    const int temps = hkpJacobianSchemaTables::getNumTemps(type);
    hkReal* temp = t;
    do
    {
        RULE(st, s, temp);
        s += size;
        temp += temps;
    } while (s[0] == type);
    t = temp;
    return s;
}

// A contact's rows solved on the records themselves (a record named twice): the normal impulse they hold
// passes to the constraint's friction through the state.
template<void (*RULE)(const SolveState&, RecordVelocities&, const hkUint8*, hkReal*), int NUM_ROWS>
HK_FORCE_INLINE void rowsOnRecords(const SolveState& st, const hkUint8* s, hkReal* t)
{
    RecordVelocities v(st);
    RULE(st, v, s, t);
    st.m_contactImpulse += NUM_ROWS == 2 ? t[0] + t[1] : t[0];
}

template<void (*RULE)(const SolveState&, RecordVelocities&, const hkUint8*, hkReal*, hkReal)>
HK_FORCE_INLINE void frictionOnRecords(const SolveState& st, const hkUint8* s, hkReal* t)
{
    RecordVelocities v(st);
    RULE(st, v, s, t, st.m_contactImpulse);
}

// The run solver of each type, null where a pass has none of its own: headers, gotos, shift-results and
// the end are walked by the pass itself, chains go to the installed chain solvers, and the reserved types
// end the pass.
const RunFunc s_runs[SCHEMA_TYPE_NUM_TYPES] = {HK_NULL,
                                               HK_NULL,
                                               HK_NULL,
                                               HK_NULL,
                                               HK_NULL,
                                               solveRun<solveLinear>,
                                               solveRun<solveLinearSoft>,
                                               solveRun<solveLinearLimit>,
                                               solveRun<solveLinearFriction>,
                                               solveRun<solveLinearMotor>,
                                               solveRun<solvePulley>,
                                               solveRun<solveAngular>,
                                               solveRun<solveAngularLimit>,
                                               solveRun<solveAngularFriction>,
                                               solveRun<solveAngularMotor>,
                                               solveRun<rowsOnRecords<solveContact<RecordVelocities>, 1>>,
                                               solveRun<rowsOnRecords<solveContact<RecordVelocities>, 1>>,
                                               solveRun<rowsOnRecords<solveContactCapped<RecordVelocities>, 1>>,
                                               solveRun<rowsOnRecords<solveContactCapped<RecordVelocities>, 1>>,
                                               solveRun<rowsOnRecords<solvePairContact<RecordVelocities>, 2>>,
                                               solveRun<rowsOnRecords<solvePairContact<RecordVelocities>, 2>>,
                                               solveRun<frictionOnRecords<solve2dFriction<RecordVelocities>>>,
                                               solveRun<frictionOnRecords<solve2dFrictionAngular<RecordVelocities>>>,
                                               solveRun<solveSetMass>,
                                               solveRun<solveAddVelocity>,
                                               HK_NULL,
                                               HK_NULL,
                                               HK_NULL,
                                               HK_NULL};

// The contact rows and friction of a contact constraint, solved with held velocities.
HK_FORCE_INLINE bool isHeldKind(hkUint8 type)
{
    return hkUint8(type - SCHEMA_TYPE_SINGLE_CONTACT) <=
           SCHEMA_TYPE_2D_FRICTION_ANGULAR - SCHEMA_TYPE_SINGLE_CONTACT;
}

// Solves the contact and friction schemas behind a header of two different records with their velocities
// held (HeldVelocities); writes them back and answers the first schema of another kind.
const hkUint8* solveHeldRun(const SolveState& st, const hkUint8* s, hkReal*& t)
{
    HeldVelocities v(st);
    // The normal impulse the constraint's rows hold so far, for its friction (the run starts behind the
    // constraint's header).
    hkReal rowsImpulse = 0.0f;
    for (;;)
    {
        const hkUint8 type = s[0];
        switch (type)
        {
            case SCHEMA_TYPE_SINGLE_CONTACT:
            case SCHEMA_TYPE_SINGLE_CONTACT_ALT:
                solveContact(st, v, s, t);
                rowsImpulse += t[0];
                break;
            case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED:
            case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED_ALT:
                solveContactCapped(st, v, s, t);
                rowsImpulse += t[0];
                break;
            case SCHEMA_TYPE_PAIR_CONTACT:
            case SCHEMA_TYPE_PAIR_CONTACT_ALT:
                solvePairContact(st, v, s, t);
                rowsImpulse += t[0] + t[1];
                break;
            case SCHEMA_TYPE_2D_FRICTION:
                solve2dFriction(st, v, s, t, rowsImpulse);
                break;
            case SCHEMA_TYPE_2D_FRICTION_ANGULAR:
                solve2dFrictionAngular(st, v, s, t, rowsImpulse);
                break;
            default:
                // A constraint whose rows go on past the run (behind a goto or a shift) passes what they
                // hold on.
                st.m_contactImpulse = rowsImpulse;
                v.writeBack(st);
                return s;
        }
        s += hkpJacobianSchemaTables::s_schemaSize[type];
        t += hkpJacobianSchemaTables::getNumTemps(type);
    }
}

const hkUint8* pass(SolveState& st, const hkUint8* s, hkReal* t)
{
    for (;;)
    {
        const hkUint8 type = s[0];
        if (type >= SCHEMA_TYPE_NUM_TYPES) return s;
        if (RunFunc run = s_runs[type])
        {
            s = run(st, s, t);
            continue;
        }
        switch (type)
        {
            case SCHEMA_TYPE_END:
                return s;
            case SCHEMA_TYPE_HEADER:
            {
                const hkpJacobianHeaderSchema& h = *reinterpret_cast<const hkpJacobianHeaderSchema*>(s);
                st.m_a = st.m_area + h.m_accumulatorIndexA;
                st.m_b = st.m_area + h.m_accumulatorIndexB;
                s += sizeof(hkpJacobianHeaderSchema);
                st.m_contactImpulse = 0.0f;
                // A contact constraint between two bodies solves its rows with their velocities held.
                if (st.m_a != st.m_b && isHeldKind(s[0])) s = solveHeldRun(st, s, t);
                break;
            }
            case SCHEMA_TYPE_GOTO:
                s += reinterpret_cast<const hkpJacobianGotoSchema*>(s)->m_gotoOffset;
                break;
            case SCHEMA_TYPE_SHIFT_RESULTS:
                s += sizeof(hkpJacobianShiftResultsSchema);
                break;
            case SCHEMA_TYPE_CHAIN_1D:
            case SCHEMA_TYPE_CHAIN_3D:
            case SCHEMA_TYPE_CHAIN_6D:
            {
                hkpConstraintSolver::ChainSolverFunc solver = s_chainSolvers[type - SCHEMA_TYPE_CHAIN_1D];
                int numLinks;
                hkUint32 length;
                hkpGetChainSchemaExtent(s, numLinks, length);
                if (!solver || length < 16 || (length & 15)) return s;
                solver(*st.m_info, st.m_step, st.m_area, s, t);
                t += numLinks * hkpGetChainTempsPerLink(type);
                s += length;
                break;
            }
            default: // the reserved types: no rule
                return s;
        }
    }
}

SolveState makeState(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                     hkpVelocityAccumulator* area, hkReal takeBack = 1.0f)
{
    SolveState st;
    st.m_info = &info;
    st.m_step = step;
    st.m_area = area;
    st.m_a = area;
    st.m_b = area;
    st.m_d = info.m_dampingDivTauVec(0);
    st.m_age = info.m_numSteps > 1 ? hkReal(step.m_stepIndex) * info.m_invNumSteps : 0.0f;
    st.m_takeBack = takeBack;
    st.m_contactImpulse = 0.0f;
    st.m_firstPass = step.m_stepIndex == 0 && step.m_firstMicroStepFactor != 0.0f;
    return st;
}

HK_FORCE_INLINE bool belowEnd(const hkpVelocityAccumulator* rec, const void* end)
{
    return end == HK_NULL || static_cast<const void*>(rec) < end;
}
} // namespace

void hkpConstraintSolver::setChainSolver(int schemaType, ChainSolverFunc func)
{
    if (schemaType >= SCHEMA_TYPE_CHAIN_1D && schemaType <= SCHEMA_TYPE_CHAIN_6D)
        s_chainSolvers[schemaType - SCHEMA_TYPE_CHAIN_1D] = func;
}

const void* hkpConstraintSolver::solvePass(const hkpSolverInfo& info, const StepValues& step,
                                           const void* schemas, hkpVelocityAccumulator* accumulators,
                                           hkReal* temps)
{
    SolveState st = makeState(info, step, accumulators);
    return pass(st, static_cast<const hkUint8*>(schemas), temps);
}

hkUint32 hkpConstraintSolver::solveIslandSchemas(const hkpSolverInfo& info, const void* schemas,
                                                 hkpVelocityAccumulator* accumulators, hkReal* temps,
                                                 hkUint32* numVelocityResets, hkpSolverPassHook* hook)
{
    applyGravity(info, accumulators, HK_NULL);
    const int numSteps = info.m_numSteps;
    for (int stepIndex = 0; stepIndex < numSteps; ++stepIndex)
    {
        StepValues step = {stepIndex, 1.0f};
        SolveState st = makeState(info, step, accumulators);
        int microStep = 0;
        do
        {
            pass(st, static_cast<const hkUint8*>(schemas), temps);
            if (hook) hook->afterPass(info, st.m_step, accumulators);
            st.m_step.m_firstMicroStepFactor = 0.0f;
            st.m_firstPass = false;
        } while (++microStep < info.m_numMicroSteps);
        hkUint8 last;
        integrateVelocities(info, stepIndex, accumulators, HK_NULL, &last, numVelocityResets);
    }
    return 1;
}

hkUint32 hkpConstraintSolver::solveSchemaBatch(const hkpSolverInfo& info, hkInt32 stepIndex,
                                               hkInt32 microStepIndex, const void* schemas,
                                               hkpVelocityAccumulator* accumulators, hkReal* temps)
{
    StepValues step = {stepIndex, microStepIndex == 0 ? 1.0f : 0.0f};
    solvePass(info, step, schemas, accumulators, temps);
    return 1;
}

void hkpConstraintSolver::solveToiSchemas(const hkpSolverInfo& info, const void* schemas,
                                          hkpVelocityAccumulator* accumulators, hkReal* temps)
{
    StepValues step = {0, 0.0f};
    SolveState st = makeState(info, step, accumulators, 0.0f);
    pass(st, static_cast<const hkUint8*>(schemas), temps);
}

namespace
{
struct GravityValues
{
    hkQuadReal m_gravity;     // one sub-step's
    hkQuadReal m_stepGravity; // the whole step's, for a stabilized body
    explicit GravityValues(const hkpSolverInfo& info)
        : m_gravity(info.m_accelerationPerSubStep.quad), m_stepGravity(info.m_accelerationPerStep.quad)
    {
    }
};

HK_FORCE_INLINE void applyGravityToRecord(const GravityValues& g, hkpVelocityAccumulator* rec, hkUint8 type)
{
    // A stabilized body takes the whole step's gravity here, the others one sub-step's.
    if (type == hkpVelocityAccumulator::HK_RIGID_BODY)
        rec->m_linearVelocity.quad =
            _mm_add_ps(rec->m_linearVelocity.quad, rec->m_stabilized ? g.m_stepGravity : g.m_gravity);
    rec->getBlendedLinearVelocity().setZero4();
    rec->getBlendedAngularVelocity().setZero4();
    if (rec->m_stabilized)
    {
        rec->getKeptForceLinearVelocity().setZero4();
        rec->getKeptForceAngularVelocity().setZero4();
    }
}

struct VelocityValues
{
    bool m_last;
    hkReal m_f;
    hkQuadReal m_blend;
    hkQuadReal m_gravity;
    hkQuadReal m_unitScale;
    hkQuadReal m_limit;
    VelocityValues(const hkpSolverInfo& info, hkInt32 stepIndex)
        : m_last(stepIndex >= info.m_numSteps - 1), m_f(info.m_invNumSteps * info.m_dampingDivTauVec(0)),
          m_blend(_mm_set1_ps(info.m_tauDivDampingVec(0))), m_gravity(info.m_accelerationPerSubStep.quad),
          m_unitScale(_mm_set1_ps(info.m_unitScale)),
          m_limit(_mm_set1_ps(hkpConstraintSolver::kBlowUpVelocity))
    {
    }
};

// The velocity pass of one record; answers 1 when the record was reset for blowing up.
HK_FORCE_INLINE hkUint32 integrateRecordVelocity(const hkpSolverInfo& info, const VelocityValues& c,
                                                 hkpVelocityAccumulator* rec, hkUint8 type)
{
    hkUint32 resets = 0;
    if (type != hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY)
    {
        hkQuadReal v = rec->m_linearVelocity.quad;
        hkQuadReal w = rec->m_angularVelocity.quad;

        // A blown-up body (a NaN, or a magnitude of 1e6 or more in x, y or z) is stopped and counted.
        hkQuadReal bad = _mm_or_ps(_mm_cmpunord_ps(v, v), _mm_cmpunord_ps(w, w));
        bad = _mm_or_ps(bad, _mm_cmpge_ps(hkQuad::abs(v), c.m_limit));
        bad = _mm_or_ps(bad, _mm_cmpge_ps(hkQuad::abs(w), c.m_limit));
        const bool blownUp = (_mm_movemask_ps(bad) & 7) != 0;
        if (blownUp)
        {
            rec->m_linearVelocity.setZero4();
            rec->m_angularVelocity.setZero4();
            if (rec->m_stabilized)
            {
                rec->getKeptForceLinearVelocity().setZero4();
                rec->getKeptForceAngularVelocity().setZero4();
            }
            resets = 1;
        }

        if (rec->m_deactivationClass < hkpSolverInfo::NUM_DEACTIVATION_CLASSES)
        {
            const hkpSolverInfo::DeactivationInfo& r = info.m_deactivationClasses[rec->m_deactivationClass];
            // Scores come from the velocities before the guard: a NaN fails every comparison below.
            hkQuadReal score = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.m_velocityThresholdInv), hkQuad::abs(v)),
                                          _mm_mul_ps(_mm_set1_ps(r.m_secondThresholdInv), hkQuad::abs(w)));
            if (hkQuad::allSet(_mm_cmple_ps(score, c.m_unitScale), 7))
            {
                // A stabilized body's kept force share goes with its velocities.
                if (hkQuad::allSet(_mm_cmple_ps(score, _mm_set1_ps(r.m_slowFactor)), 7))
                {
                    rec->m_linearVelocity.setZero4();
                    rec->m_angularVelocity.setZero4();
                    if (rec->m_stabilized)
                    {
                        rec->getKeptForceLinearVelocity().setZero4();
                        rec->getKeptForceAngularVelocity().setZero4();
                    }
                }
                else
                {
                    rec->m_linearVelocity.mul4(r.m_slowBlend);
                    rec->m_angularVelocity.mul4(r.m_slowBlend);
                    if (rec->m_stabilized)
                    {
                        rec->getKeptForceLinearVelocity().mul4(r.m_slowBlend);
                        rec->getKeptForceAngularVelocity().mul4(r.m_slowBlend);
                    }
                }
            }
        }
    }

    hkVector4& bv = rec->getBlendedLinearVelocity();
    hkVector4& bw = rec->getBlendedAngularVelocity();
    hkQuadReal dv = _mm_sub_ps(rec->m_linearVelocity.quad, bv.quad);
    hkQuadReal dw = _mm_sub_ps(rec->m_angularVelocity.quad, bw.quad);
    bv.quad = _mm_add_ps(bv.quad, _mm_mul_ps(c.m_blend, dv));
    bw.quad = _mm_add_ps(bw.quad, _mm_mul_ps(c.m_blend, dw));
    if (c.m_last)
    {
        rec->m_linearVelocity.quad = dv;
        rec->m_angularVelocity.quad = dw;
        bv.mul4(c.m_f);
        bw.mul4(c.m_f);
    }
    else
    {
        hkQuadReal nv = _mm_add_ps(dv, bv.quad);
        if (type == hkpVelocityAccumulator::HK_RIGID_BODY && !rec->m_stabilized)
            nv = _mm_add_ps(nv, c.m_gravity);
        rec->m_linearVelocity.quad = nv;
        rec->m_angularVelocity.quad = _mm_add_ps(dw, bw.quad);
    }
    return resets;
}
} // namespace

void hkpConstraintSolver::applyGravity(const hkpSolverInfo& info, hkpVelocityAccumulator* first,
                                       const void* end)
{
    const GravityValues g(info);
    for (hkpVelocityAccumulator* rec = first; belowEnd(rec, end); ++rec)
    {
        const hkUint8 type = rec->m_type;
        if (type >= hkpVelocityAccumulator::HK_END) break;
        applyGravityToRecord(g, rec, type);
    }
}

void hkpConstraintSolver::applyGravity(const hkpSolverInfo& info, hkpVelocityAccumulator* accumulators,
                                       const hkUint16* records, int numRecords)
{
    const GravityValues g(info);
    for (int i = 0; i < numRecords; ++i)
    {
        hkpVelocityAccumulator* rec = accumulators + records[i];
        applyGravityToRecord(g, rec, rec->m_type);
    }
}

hkUint32 hkpConstraintSolver::integrateVelocities(const hkpSolverInfo& info, hkInt32 stepIndex,
                                                  hkpVelocityAccumulator* first, const void* end,
                                                  hkUint8* lastStepOut, hkUint32* numVelocityResets)
{
    const VelocityValues c(info, stepIndex);
    *lastStepOut = c.m_last ? 1 : 0;
    hkUint32 resets = 0;
    for (hkpVelocityAccumulator* rec = first; belowEnd(rec, end); ++rec)
    {
        const hkUint8 type = rec->m_type;
        if (type >= hkpVelocityAccumulator::HK_END) break;
        resets += integrateRecordVelocity(info, c, rec, type);
    }
    if (numVelocityResets) *numVelocityResets += resets;
    return 1;
}

void hkpConstraintSolver::integrateVelocities(const hkpSolverInfo& info, hkInt32 stepIndex,
                                              hkpVelocityAccumulator* accumulators, const hkUint16* records,
                                              int numRecords, hkUint32* numVelocityResets)
{
    const VelocityValues c(info, stepIndex);
    hkUint32 resets = 0;
    for (int i = 0; i < numRecords; ++i)
    {
        hkpVelocityAccumulator* rec = accumulators + records[i];
        resets += integrateRecordVelocity(info, c, rec, rec->m_type);
    }
    if (numVelocityResets) *numVelocityResets += resets;
}

int hkpConstraintSolver::getNumSolverResults(const void* schema)
{
    hkUint8 type = hkpGetSchemaType(schema);
    return type < SCHEMA_TYPE_NUM_TYPES ? hkpJacobianSchemaTables::s_numSolverResults[type]
                                        : hkpJacobianSchemaTables::kNoFixedValue;
}

int hkpConstraintSolver::getSchemaSize(const void* schema)
{
    hkUint8 type = hkpGetSchemaType(schema);
    return type < SCHEMA_TYPE_NUM_TYPES ? hkpJacobianSchemaTables::s_schemaSize[type]
                                        : hkpJacobianSchemaTables::kNoFixedValue;
}

hkUint8* hkpConstraintSolver::copySchemaType(hkUint8* out, const void* schema)
{
    *out = hkpGetSchemaType(schema);
    return out;
}

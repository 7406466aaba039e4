/*
 * Resolves one contact point between two bodies with a single direct impulse, and reads relative
 * velocities back from already built constraint rows. The direct path turns a normal into a frame,
 * turns frame and bodies into a mass matrix, and then solves velocities against it. That matrix
 * holds the frame, arms and inverses which the velocity and impulse steps share, so it must be set
 * up first and again whenever the normal, an offset, a mass or an inertia changes. The row reader
 * works apart from it, walking the schemas behind a header.
 */
#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"

#include "physics/constraint/solver/hkpJacobianSchema.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

#include <cstring>

namespace
{
// Far smaller than kEpsilon because a determinant multiplies three entries of K: with entries near
// 0.001 it is about 1e-9, which kEpsilon would swamp. When K is all zero the cofactors are zero
// too, so the inverse becomes zero and no impulse results.
constexpr hkReal kDetEpsilon = 1.6940659e-21f;

HK_FORCE_INLINE void mulInertia(const hkMatrix3& m, const hkVector4& v, hkVector4& out)
{
    out.setRotatedDir(m, v);
}
} // namespace

// Expects a unit normal. Dropping its smallest component leaves at least two thirds of the squared
// length, so the tangent can be normalised without dividing by a tiny number. For (0, 1, 0) the
// first branch gives the tangent (1, 0, 0), and the cross product gives (0, 0, -1).
void hkpSimpleConstraintContactSolver::buildContactFrame(const hkVector4& normal, hkVector4 frameOut[3])
{
    frameOut[0] = normal;
    frameOut[0].zeroW();
    const hkReal ax = hkMath::fabs(normal(0)), ay = hkMath::fabs(normal(1)), az = hkMath::fabs(normal(2));
    hkVector4 t;
    if (az <= ax && az <= ay)
        t.set(normal(1), -normal(0), 0.0f, 0.0f);
    else if (ay <= ax)
        t.set(normal(2), 0.0f, -normal(0), 0.0f);
    else
        t.set(0.0f, normal(2), -normal(1), 0.0f);
    t.mul4(t.lengthInverse3());
    frameOut[1] = t;
    frameOut[2].setCross(frameOut[0], t);
}

// Builds K, where entry (i, j) is the velocity change along column i for a unit impulse along
// column j. The inverse masses add only to the diagonal, since the frame columns are
// perpendicular; each body then adds (r x ci) . I^-1 (r x cj). A body with zero inverse mass and
// inertia adds nothing, so it acts as immovable.
void hkpSimpleConstraintContactSolver::setupMassMatrix(const hkpSimpleContactBody& bodyA,
                                                       const hkpSimpleContactBody& bodyB,
                                                       const hkVector4 frame[3],
                                                       hkpSimpleContactMassMatrix& out)
{
    const hkpSimpleContactBody* bodies[2] = {&bodyA, &bodyB};
    const hkReal linear = bodyA.m_invMass + bodyB.m_invMass;
    for (int i = 0; i < 3; ++i)
    {
        out.m_frame[i] = frame[i];
        for (int j = 0; j < 3; ++j) out.m_k[i][j] = (i == j) ? linear : 0.0f;
    }
    for (int body = 0; body < 2; ++body)
    {
        const hkpSimpleContactBody& b = *bodies[body];
        out.m_invMass[body] = b.m_invMass;
        out.m_mass[body] = 1.0f / (b.m_invMass + kEpsilon);
        for (int i = 0; i < 3; ++i)
        {
            // All three arms are needed before the K loop below, which pairs each arm with the
            // inertia product of every column.
            out.m_rCrossC[body][i].setCross(b.m_offset, frame[i]);
            mulInertia(b.m_invInertiaWorld, out.m_rCrossC[body][i], out.m_invIrc[body][i]);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out.m_k[i][j] += out.m_rCrossC[body][i].dot3(out.m_invIrc[body][j]);
    }
    const hkReal(&k)[3][3] = out.m_k;
    const hkReal c00 = k[1][1] * k[2][2] - k[1][2] * k[2][1];
    const hkReal c01 = k[1][2] * k[2][0] - k[1][0] * k[2][2];
    const hkReal c02 = k[1][0] * k[2][1] - k[1][1] * k[2][0];
    const hkReal det = k[0][0] * c00 + k[0][1] * c01 + k[0][2] * c02;
    const hkReal invDet = 1.0f / (det + kDetEpsilon);
    // The inverse is the transposed cofactor matrix over the determinant, so the cofactors of K's
    // first row fill the first column here.
    out.m_m[0][0] = c00 * invDet;
    out.m_m[1][0] = c01 * invDet;
    out.m_m[2][0] = c02 * invDet;
    out.m_m[0][1] = (k[0][2] * k[2][1] - k[0][1] * k[2][2]) * invDet;
    out.m_m[1][1] = (k[0][0] * k[2][2] - k[0][2] * k[2][0]) * invDet;
    out.m_m[2][1] = (k[0][1] * k[2][0] - k[0][0] * k[2][1]) * invDet;
    out.m_m[0][2] = (k[0][1] * k[1][2] - k[0][2] * k[1][1]) * invDet;
    out.m_m[1][2] = (k[0][2] * k[1][0] - k[0][0] * k[1][2]) * invDet;
    out.m_m[2][2] = (k[0][0] * k[1][1] - k[0][1] * k[1][0]) * invDet;
    out.m_invKnn = 1.0f / (k[0][0] + kEpsilon);
    out.m_invDetTangent = 1.0f / (k[1][1] * k[2][2] - k[1][2] * k[2][1] + kEpsilon);
}

// Uses c . (w x r) = (r x c) . w, so the stored arms give the angular part without forming the
// point velocities. A negative out[0] means the bodies are closing along the normal.
void hkpSimpleConstraintContactSolver::getRelativePointVelocity(const hkpSimpleContactMassMatrix& m,
                                                                const hkpSimpleContactVelocities& a,
                                                                const hkpSimpleContactVelocities& b,
                                                                hkReal out[3])
{
    hkVector4 dv;
    dv.setSub4(a.m_linear, b.m_linear);
    for (int i = 0; i < 3; ++i)
        out[i] =
            m.m_frame[i].dot3(dv) + m.m_rCrossC[0][i].dot3(a.m_angular) - m.m_rCrossC[1][i].dot3(b.m_angular);
}

// The impulse is given in frame coordinates and acts on A as it stands and on B reversed, matching
// the A minus B sign of the relative velocity. The angular changes come from the stored inertia
// products.
void hkpSimpleConstraintContactSolver::applyImpulse(const hkpSimpleContactMassMatrix& m,
                                                    const hkReal impulse[3], hkpSimpleContactVelocities& a,
                                                    hkpSimpleContactVelocities& b)
{
    hkVector4 p;
    p.setZero4();
    hkVector4 dwA, dwB;
    dwA.setZero4();
    dwB.setZero4();
    for (int i = 0; i < 3; ++i)
    {
        p.addMul4(impulse[i], m.m_frame[i]);
        dwA.addMul4(impulse[i], m.m_invIrc[0][i]);
        dwB.addMul4(impulse[i], m.m_invIrc[1][i]);
    }
    // Clearing the fourth lanes keeps the four-lane additions below from altering the w values of
    // the velocities.
    p.zeroW();
    dwA.zeroW();
    dwB.zeroW();
    a.m_linear.addMul4(m.m_invMass[0], p);
    b.m_linear.subMul4(m.m_invMass[1], p);
    a.m_angular.add4(dwA);
    b.m_angular.sub4(dwB);
}

hkReal hkpSimpleConstraintContactSolver::solveSingleContact(const hkpSimpleContactMassMatrix& m,
                                                            hkpSimpleContactInput& input,
                                                            hkpSimpleContactVelocities& a,
                                                            hkpSimpleContactVelocities& b)
{
    input.m_impulseCapped = false;
    hkReal u[3];
    getRelativePointVelocity(m, a, b, u);
    hkReal un = u[0];
    // The lower of the measured and the given normal velocity is used. With both extra and
    // approach velocity at 0, a separating pair leaves here with its velocities untouched.
    if (input.m_approachVelocity < un)
    {
        un = input.m_approachVelocity;
        if (input.m_extraNormalVelocity <= input.m_approachVelocity) return 0.0f; // not closing
    }

    // d is the wanted change in relative velocity: bounce along the normal, full stop along the
    // tangents. Closing at -2 with restitution 0.5 gives 0 + 1.5 x 2 = 3, so the pair leaves at
    // +1.
    hkReal d[3] = {input.m_extraNormalVelocity - (1.0f + input.m_restitution) * un, -u[1], -u[2]};
    hkReal p[3];
    for (int i = 0; i < 3; ++i) p[i] = m.m_m[i][0] * d[0] + m.m_m[i][1] * d[1] + m.m_m[i][2] * d[2];

    // Scaling d along with p keeps d = K p, which the sliding branch relies on because it starts
    // again from d. An impulse of 10 under a limit of 4 scales both by 0.4.
    if (input.m_maxImpulse < p[0])
    {
        input.m_impulseCapped = true;
        const hkReal s = input.m_maxImpulse / p[0];
        for (int i = 0; i < 3; ++i)
        {
            p[i] *= s;
            d[i] *= s;
        }
    }

    const hkReal mu = input.m_friction;
    // Compares squares to avoid a root. With friction 0.5, a normal impulse of 4 holds a
    // tangential one up to 2; beyond that the sticking solution is dropped and the contact is
    // solved as sliding.
    if (mu * mu * p[0] * p[0] < p[1] * p[1] + p[2] * p[2])
    {
        const hkReal(&k)[3][3] = m.m_k;
        // Sliding solves the normal alone first, then takes the velocity this impulse causes out
        // of d, so that d holds what is still to be achieved.
        hkReal pn = d[0] * m.m_invKnn;
        for (int i = 0; i < 3; ++i) d[i] -= k[i][0] * pn;
        const hkReal tangentialAtA = d[1] * d[1] + d[2] * d[2];

        // Cramer's rule on the tangent block of K gives the impulse that would stop the remaining
        // sliding. It is then shortened to friction times pn with its direction kept: a limit of 2
        // turns (3, 0) into about (2, 0).
        hkReal qt = (k[2][2] * d[1] - k[1][2] * d[2]) * m.m_invDetTangent;
        hkReal qb = (k[1][1] * d[2] - k[2][1] * d[1]) * m.m_invDetTangent;
        const hkReal limit = mu * pn;
        const hkReal qSq = qt * qt + qb * qb;
        if (limit * limit < qSq)
        {
            const hkReal s = limit * hkMath::sqrtInverse(qSq);
            qt *= s;
            qb *= s;
        }
        for (int i = 0; i < 3; ++i) d[i] -= k[i][1] * qt + k[i][2] * qb;
        // Friction can disturb the normal velocity through the off-diagonal terms of K, so the
        // normal is corrected once more. Only an increase is taken, which keeps the friction
        // impulse already chosen within its limit.
        hkReal further = d[0] * m.m_invKnn;
        if (further < 0.0f) further = 0.0f;
        pn += further;
        d[1] -= k[1][0] * further;
        d[2] -= k[2][0] * further;
        const hkReal tangentialLeft = d[1] * d[1] + d[2] * d[2];
        const hkReal smaller = tangentialLeft < tangentialAtA ? tangentialLeft : tangentialAtA;
        if (input.m_frictionFactor != 0.0f) pn += hkMath::sqrt(smaller) * m.m_invKnn * input.m_frictionFactor;
        p[0] = pn;
        p[1] = qt;
        p[2] = qb;
    }
    applyImpulse(m, p, a, b);
    return p[0];
}

// For s = (1, 2, 0) and n = (0, 1, 0) the normal part is (0, 2, 0) and the result (-1, 0, 0). The
// normal must have unit length for the projection to hold.
void hkpSimpleConstraintContactSolver::getSurfaceVelocity(const hkVector4& s, const hkVector4& n,
                                                          hkVector4& out)
{
    hkVector4 normalPart;
    normalPart.setMul4(s.dot3(n), n);
    out.setSub4(normalPart, s);
}

namespace
{
// Both angular terms are added, unlike in getRelativePointVelocity, so the row's second angular
// part has to carry B's sign itself.
HK_FORCE_INLINE hkReal rowVelocity(const hkUint8* row, const hkpVelocityAccumulator& a,
                                   const hkpVelocityAccumulator& b)
{
    const hkp1Lin2AngJacobian& j = *reinterpret_cast<const hkp1Lin2AngJacobian*>(row);
    hkVector4 dv;
    dv.setSub4(a.m_linearVelocity, b.m_linearVelocity);
    return j.m_linear0.dot3(dv) + j.m_angular[0].dot3(a.m_angularVelocity) +
           j.m_angular[1].dot3(b.m_angularVelocity);
}

// A separating contact reads as 0 and a closing one keeps its negative value; a NaN also becomes
// 0.
HK_FORCE_INLINE hkReal notAbove0(hkReal v)
{
    return v <= 0.0f ? v : 0.0f;
}
} // namespace

int hkpSimpleConstraintContactSolver::getContactRelativeVelocities(const void* header,
                                                                   const hkpVelocityAccumulator* accumulators,
                                                                   int capacity, hkReal* out)
{
    const hkpJacobianHeaderSchema& h = *static_cast<const hkpJacobianHeaderSchema*>(header);
    const hkpVelocityAccumulator& a = accumulators[h.m_accumulatorIndexA];
    const hkpVelocityAccumulator& b = accumulators[h.m_accumulatorIndexB];
    const hkUint8* s = static_cast<const hkUint8*>(header) + sizeof(hkpJacobianHeaderSchema);
    int count = 0;
    for (;;)
    {
        const hkUint8 type = s[0];
        switch (type)
        {
            case SCHEMA_TYPE_GOTO:
                // The offset counts from the start of the goto schema itself.
                s += reinterpret_cast<const hkpJacobianGotoSchema*>(s)->m_gotoOffset;
                break;
            case SCHEMA_TYPE_SHIFT_RESULTS:
            case SCHEMA_TYPE_1D_LINEAR_LIMIT:
            case SCHEMA_TYPE_1D_LINEAR_FRICTION:
            case SCHEMA_TYPE_1D_LINEAR_MOTOR:
            case SCHEMA_TYPE_1D_ANGULAR:
            case SCHEMA_TYPE_1D_ANGULAR_LIMIT:
            case SCHEMA_TYPE_1D_ANGULAR_FRICTION:
            case SCHEMA_TYPE_1D_ANGULAR_MOTOR:
            case SCHEMA_TYPE_SET_MASS:
            case SCHEMA_TYPE_ADD_VELOCITY:
            {
                const int size = hkpJacobianSchemaTables::s_schemaSize[type];
                // Rows without a contact normal velocity are stepped over, a whole run of one type
                // at a time.
                do s += size;
                while (s[0] == type);
                break;
            }
            case SCHEMA_TYPE_1D_LINEAR:
            case SCHEMA_TYPE_1D_LINEAR_SOFT:
                // These rows report their velocity unclamped, so positive values can appear in the
                // output.
                if (count + 1 > capacity) return count;
                out[count++] = rowVelocity(s, a, b);
                s += hkpJacobianSchemaTables::s_schemaSize[type];
                break;
            case SCHEMA_TYPE_SINGLE_CONTACT:
            case SCHEMA_TYPE_SINGLE_CONTACT_ALT:
            case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED:
            case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED_ALT:
                if (count + 1 > capacity) return count;
                out[count++] = notAbove0(rowVelocity(s, a, b));
                s += 48;
                break;
            case SCHEMA_TYPE_PAIR_CONTACT:
            case SCHEMA_TYPE_PAIR_CONTACT_ALT:
                // A pair is written whole or not at all: with room for 3 values, two pairs yield
                // 2. Its second row lies 48 bytes in, and the next schema 112 bytes from its
                // start.
                if (count + 2 > capacity) return count;
                out[count++] = notAbove0(rowVelocity(s, a, b));
                out[count++] = notAbove0(rowVelocity(s + 48, a, b));
                s += 112;
                break;
            default: // end, header, friction, and types contact constraints never hold
                return count;
        }
    }
}

/*
 * Solves a chain of constraints, each link joining body k to body k + 1, as one block-tridiagonal
 * system instead of row by row. The write functions expect the rows to be in the buffer already;
 * they build and factor the matrix from the accumulators' inverse masses and append the body
 * offsets. The solve functions form right-hand sides from the current velocities, eliminate
 * forward, substitute back, then add the impulses to the velocities and to the results. Type 28
 * also lets angular axes switch between free and held at a limit, and refactors from the changed
 * link on. Export later turns the same buffers into result slots.
 */
#include "physics/constraint/joint/hkpChainSolver.h"

#include "physics/constraint/solver/hkpJacobianSchema.h"

#include <cmath>
#include <cstring>

namespace
{
// Lowest value left on a pivot block's diagonal before inversion, which keeps the reciprocal of
// such an entry at or below roughly 8.4 million.
constexpr hkReal kPivotFloor = 1.1920929e-7f;
// A free axis is held only once its impulse passes a limit by about 5 %: with a limit of 10, an
// impulse of 10.3 stays free and 10.6 is held.
constexpr hkReal kHoldSlack = 1.0499999523162842f;

// The link count sits at byte 4 here but at byte 2 in the type-26/27 header, so the type must be
// known before the count is read.
struct Chain28Header
{
    hkUint8 m_type;
    hkUint8 m_unused[3];
    hkUint16 m_numLinks;
    hkUint8 m_unused2[2];
    hkUint8* m_stateArray;
    hkUint32 m_length;
    hkReal m_userValue;
    hkReal m_tau;
    hkReal m_damping;
};
// The rows of a type-28 schema start at byte 32, directly behind this header. The size works out
// only with 8-byte pointers.
static_assert(sizeof(Chain28Header) == 32, "type-28 header");

// Shared by types 26 and 27, whose rows begin at byte 16, directly behind it.
struct Chain26Header
{
    hkUint8 m_type;
    hkUint8 m_unused;
    hkUint16 m_numLinks;
    hkUint32 m_length;
    hkReal m_tau;
    hkReal m_damping;
};
static_assert(sizeof(Chain26Header) == 16, "type-26/27 header");

// The offset counts bytes from the start of the area, not accumulators.
HK_FORCE_INLINE hkpVelocityAccumulator& accAt(hkpVelocityAccumulator* area, hkUint32 offset)
{
    return *reinterpret_cast<hkpVelocityAccumulator*>(reinterpret_cast<hkUint8*>(area) + offset);
}

HK_FORCE_INLINE hkReal dot3(const hkVector4& a, const hkVector4& b)
{
    return a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
}

// Sum over xyz of w * a * b.
HK_FORCE_INLINE hkReal weighted(const hkVector4& w, const hkVector4& a, const hkVector4& b)
{
    return w(0) * a(0) * b(0) + w(1) * a(1) * b(1) + w(2) * a(2) * b(2);
}

// A row of a chain: linear part (absent for angular rows), the two bodies' angular parts, its bias.
struct ChainRow
{
    const hkVector4* m_lin; // null: angular row
    const hkVector4* m_angA;
    const hkVector4* m_angB;
    hkReal m_bias;
};

// The bias travels in the w lane of the linear vector. The returned row only points at its
// vectors, so it is valid no longer than the schema buffer, while the bias is a copy taken now.
HK_FORCE_INLINE ChainRow standardRow(const hkUint8* p)
{
    const hkp1Lin2AngJacobian& j = *reinterpret_cast<const hkp1Lin2AngJacobian*>(p);
    return ChainRow{&j.m_linear0, &j.m_angular[0], &j.m_angular[1], j.m_linear0(3)};
}

// Without a linear vector the bias sits in the w lane of the second angular one. The null m_lin
// makes the helpers below leave out the linear terms.
HK_FORCE_INLINE ChainRow angularRow(const hkUint8* p)
{
    const hkp2AngJacobian& j = *reinterpret_cast<const hkp2AngJacobian*>(p);
    return ChainRow{HK_NULL, &j.m_angular[0], &j.m_angular[1], j.m_angular[1](3)};
}

// J.u over a link's two bodies: linear part on (A - B), angular parts on each body.
HK_FORCE_INLINE hkReal rowDot(const ChainRow& r, const hkVector4& vA, const hkVector4& wA,
                              const hkVector4& vB, const hkVector4& wB)
{
    // dot3 leaves out w, so the bias stored in that lane never enters the product. Body B's linear
    // part is subtracted, but its angular part is added, since m_angB carries its own sign.
    hkReal s = dot3(*r.m_angA, wA) + dot3(*r.m_angB, wB);
    if (r.m_lin) s += dot3(*r.m_lin, vA) - dot3(*r.m_lin, vB);
    return s;
}

// r = tau bias - (tau s J.u_b + d J.(u - u_b)).
hkReal rowRhs(const ChainRow& r, hkReal tau, hkReal d, hkReal s, const hkpVelocityAccumulator& a,
              const hkpVelocityAccumulator& b)
{
    // For example, tau 0.5, d 1, s 2, bias 2, current row velocity 0.8 and blended row velocity
    // 0.5 give 1 - (0.5 + 0.3) = 0.2.
    const hkReal ju =
        rowDot(r, a.m_linearVelocity, a.m_angularVelocity, b.m_linearVelocity, b.m_angularVelocity);
    const hkReal jb = rowDot(r, a.getBlendedLinearVelocity(), a.getBlendedAngularVelocity(),
                             b.getBlendedLinearVelocity(), b.getBlendedAngularVelocity());
    return tau * r.m_bias - (tau * s * jb + d * (ju - jb));
}

// Adds impulse x along the row to both bodies, with the signs rowDot uses, so the velocity change
// matches the matrix entries built below. invMasses holds the linear inverse mass in w and the
// angular ones in xyz.
void applyRow(const ChainRow& r, hkReal x, hkpVelocityAccumulator& a, hkpVelocityAccumulator& b)
{
    if (r.m_lin)
    {
        a.m_linearVelocity.addMul4(x * a.m_invMasses(3), *r.m_lin);
        b.m_linearVelocity.subMul4(x * b.m_invMasses(3), *r.m_lin);
        // The row's w lane holds its bias, which the four-lane updates above have mixed into the
        // velocities, so it is cleared again.
        a.m_linearVelocity.zeroW();
        b.m_linearVelocity.zeroW();
    }
    hkVector4 t;
    t.setMul4(a.m_invMasses, *r.m_angA);
    t.zeroW();
    a.m_angularVelocity.addMul4(x, t);
    t.setMul4(b.m_invMasses, *r.m_angB);
    t.zeroW();
    b.m_angularVelocity.addMul4(x, t);
}

// D(i, j) between two rows of the same link.
hkReal diagEntry(const ChainRow& ri, const ChainRow& rj, const hkpVelocityAccumulator& a,
                 const hkpVelocityAccumulator& b)
{
    // This is J M^-1 J^T for the two rows. For a single linear unit row without angular parts and
    // inverse masses 0.5 and 1, it gives 1.5. Between a linear and an angular row only the angular
    // terms remain.
    hkReal v =
        weighted(a.m_invMasses, *ri.m_angA, *rj.m_angA) + weighted(b.m_invMasses, *ri.m_angB, *rj.m_angB);
    if (ri.m_lin && rj.m_lin) v += (a.m_invMasses(3) + b.m_invMasses(3)) * dot3(*ri.m_lin, *rj.m_lin);
    return v;
}

// U(r, c) between row r of a link and row c of the next link through their shared body.
hkReal couplingEntry(const ChainRow& r, const ChainRow& c, const hkpVelocityAccumulator& shared)
{
    // The shared body is B for row r and A for row c, so their linear parts have opposite signs.
    // With equal unit directions and a shared inverse mass of 0.5, the linear term is -0.5.
    hkReal v = weighted(shared.m_invMasses, *r.m_angB, *c.m_angA);
    if (r.m_lin && c.m_lin) v -= shared.m_invMasses(3) * dot3(*r.m_lin, *c.m_lin);
    return v;
}

void invert3(hkMatrix3& m)
{
    // A 3x3 inverse through the adjugate; a singular block gives zeros rather than infinities.
    const hkReal a = m(0, 0), b = m(0, 1), c = m(0, 2), d = m(1, 0), e = m(1, 1), f = m(1, 2), g = m(2, 0),
                 h = m(2, 1), i = m(2, 2);
    // These three cofactors serve twice, for the determinant's expansion along the first row and
    // as the first column of the inverse.
    const hkReal A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const hkReal det = a * A + b * B + c * C;
    const hkReal inv = (det != 0.0f && std::isfinite(det)) ? 1.0f / det : 0.0f;
    hkMatrix3 r;
    r(0, 0) = A * inv;
    r(1, 0) = B * inv;
    r(2, 0) = C * inv;
    r(0, 1) = -(b * i - c * h) * inv;
    r(1, 1) = (a * i - c * g) * inv;
    r(2, 1) = -(a * h - b * g) * inv;
    r(0, 2) = (b * f - c * e) * inv;
    r(1, 2) = -(a * f - c * d) * inv;
    r(2, 2) = (a * e - b * d) * inv;
    for (int k = 0; k < 3; ++k) r.getColumn(k)(3) = 0.0f;
    m = r;
}

// The solver interface passes schemas as const, yet the solves keep work vectors, axis states and
// targets inside them. The buffer must therefore be writable memory.
HK_FORCE_INLINE hkUint8* mut(const void* p)
{
    return const_cast<hkUint8*>(static_cast<const hkUint8*>(p));
}
} // namespace

// ------------------------------------------------------------------------------------- 6 x 6 operations

void hkpChainMatrix6::setZero()
{
    for (hkMatrix3& b : m_blocks) b.setZero();
}

// Blocks are stored row by row: 0 is linear-linear, 1 linear-angular, 2 angular-linear and 3
// angular-angular. Only 0 and 3 lie on the diagonal.
void hkpChainMatrix6::setIdentity()
{
    setZero();
    m_blocks[0].setIdentity();
    m_blocks[3].setIdentity();
}

// The off-diagonal blocks trade places as well as being transposed. Working through a temporary
// lets out be the same matrix as m.
void hkpChainMatrixOps::setTranspose(hkpChainMatrix6& out, const hkpChainMatrix6& m)
{
    hkpChainMatrix6 t;
    t.m_blocks[0].setTranspose(m.m_blocks[0]);
    t.m_blocks[1].setTranspose(m.m_blocks[2]);
    t.m_blocks[2].setTranspose(m.m_blocks[1]);
    t.m_blocks[3].setTranspose(m.m_blocks[3]);
    out = t;
}

// out may be the same matrix as a but not as b, because each block of out is overwritten before
// b's block is read.
void hkpChainMatrixOps::setAdd(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b)
{
    for (int i = 0; i < 4; ++i)
    {
        out.m_blocks[i] = a.m_blocks[i];
        out.m_blocks[i].add(b.m_blocks[i]);
    }
}

// The same aliasing rule holds as for the sum: if out were b, each block would be subtracted from
// itself.
void hkpChainMatrixOps::setSub(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b)
{
    for (int i = 0; i < 4; ++i)
    {
        out.m_blocks[i] = a.m_blocks[i];
        out.m_blocks[i].sub(b.m_blocks[i]);
    }
}

void hkpChainMatrixOps::setMul(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b)
{
    // Collecting the product here lets out be either factor.
    hkpChainMatrix6 r;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
        {
            hkMatrix3& dst = r.m_blocks[row * 2 + col];
            hkMatrix3::matrixMul(dst, a.m_blocks[row * 2], b.m_blocks[col]);
            hkMatrix3 t;
            hkMatrix3::matrixMul(t, a.m_blocks[row * 2 + 1], b.m_blocks[2 + col]);
            dst.add(t);
        }
    out = r;
}

void hkpChainMatrixOps::setMulVector(hkpChainVector6& out, const hkpChainMatrix6& m, const hkpChainVector6& v)
{
    // The result is built aside so that out may be v; both w lanes are cleared at the end.
    hkpChainVector6 r;
    hkVector4 t;
    r.m_lin.setRotatedDir(m.m_blocks[0], v.m_lin);
    t.setRotatedDir(m.m_blocks[1], v.m_ang);
    r.m_lin.add4(t);
    r.m_ang.setRotatedDir(m.m_blocks[2], v.m_lin);
    t.setRotatedDir(m.m_blocks[3], v.m_ang);
    r.m_ang.add4(t);
    r.m_lin.zeroW();
    r.m_ang.zeroW();
    out = r;
}

// Gauss-Jordan elimination on plain arrays, taking the pivots in diagonal order without swapping
// rows. A zero pivot turns into infinities, so buildLinkBlock raises the diagonal before it calls
// this.
void hkpChainMatrixOps::invertNoPivot(hkpChainMatrix6& m)
{
    hkReal a[6][6], inv[6][6];
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
        {
            a[r][c] = m(r, c);
            inv[r][c] = r == c ? 1.0f : 0.0f;
        }
    for (int p = 0; p < 6; ++p)
    {
        const hkReal f = 1.0f / a[p][p];
        for (int c = 0; c < 6; ++c)
        {
            a[p][c] *= f;
            inv[p][c] *= f;
        }
        for (int r = 0; r < 6; ++r)
        {
            if (r == p) continue;
            // Copied out first, because the loop below changes a[r][p] itself when c reaches p.
            const hkReal g = a[r][p];
            if (g == 0.0f) continue;
            for (int c = 0; c < 6; ++c)
            {
                a[r][c] -= g * a[p][c];
                inv[r][c] -= g * inv[p][c];
            }
        }
    }
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) m(r, c) = inv[r][c];
}

void hkpChainMatrixOps::setInverse(hkpChainMatrix6& out, const hkpChainMatrix6& m)
{
    out = m;
    invertNoPivot(out);
}

// --------------------------------------------------------------------------------------------- layout

hkpChain28Layout hkpChainSolver::getChain28Layout(int n)
{
    // Per link: 144 bytes of linear rows, 96 of angular rows, 960 of matrices, 32 each for work
    // and rhs, 4 for an offset and 64 for the state; work and offsets have one extra entry. For n
    // = 2 the parts start at 32, 320, 512, 2432, 2528, 2592 and 2604, the states end at 2732, and
    // the length rounds up to 2736.
    hkpChain28Layout l;
    l.m_rows = 32;
    l.m_angularRows = 32 + 144 * n;
    l.m_matrices = 32 + 240 * n;
    l.m_work = 32 + 1200 * n;
    l.m_rhs = 64 + 1232 * n;
    l.m_offsets = 64 + 1264 * n;
    l.m_states = 68 + 1268 * n;
    l.m_length = (1332 * n + 83) & ~15;
    return l;
}

int hkpChainSolver::getChain26Length(int n)
{
    // Header 16, then per link a 48-byte row and three factors, then n + 1 work values and n + 1
    // offsets. For n = 3 that is 228 bytes, rounded up to 240.
    return (20 + 64 * n + 4 * (n + 1) + 15) & ~15;
}
int hkpChainSolver::getChain27Length(int n)
{
    // Per link there are three 48-byte rows and three 48-byte factor matrices, followed by n + 1
    // work vectors and n + 1 offsets. For n = 2 that is 652 bytes, rounded up to 656.
    return (32 + 304 * n + 4 * (n + 1) + 15) & ~15;
}

// ------------------------------------------------------------------------------------------- type 26

void hkpChainSolver::writeChainSchema26(int n, hkReal tau, hkReal d, const hkUint32* offsets,
                                        const hkpVelocityAccumulator* area, hkUint8*& cursor)
{
    // The caller must already have written the n rows from byte 16 on, since the factors are
    // computed from them. The cursor moves past the whole schema only at the end.
    hkUint8* s = cursor;
    const int length = getChain26Length(n);
    Chain26Header& h = *reinterpret_cast<Chain26Header*>(s);
    h.m_type = SCHEMA_TYPE_CHAIN_1D;
    h.m_unused = 0;
    h.m_numLinks = hkUint16(n);
    h.m_length = hkUint32(length);
    h.m_tau = tau;
    h.m_damping = d;
    hkReal* factors = reinterpret_cast<hkReal*>(s + 16 + 48 * n);
    hkReal* work = reinterpret_cast<hkReal*>(s + 16 + 60 * n);
    // n links join n + 1 bodies, hence the extra offset.
    memcpy(s + 20 + 64 * n, offsets, sizeof(hkUint32) * size_t(n + 1));
    hkpVelocityAccumulator* acc = const_cast<hkpVelocityAccumulator*>(area);
    hkReal prevUpper = 0.0f, prevCoupling = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const ChainRow r = standardRow(s + 16 + 48 * k);
        const hkpVelocityAccumulator& a = accAt(acc, offsets[k]);
        const hkpVelocityAccumulator& b = accAt(acc, offsets[k + 1]);
        const hkReal lower = prevCoupling;
        // One elimination step. For two links with diagonal 2 and coupling -1, link 0 stores lower
        // 0, diag 2, upper -0.5, and link 1 stores lower -1, diag 2 - (-1)(-0.5) = 1.5, upper 0.
        // The matrix is symmetric, so the previous coupling doubles as this link's lower entry.
        const hkReal diag = diagEntry(r, r, a, b) - lower * prevUpper;
        hkReal coupling = 0.0f;
        // The last link has no successor; behind its row the factors begin, not another row.
        if (k + 1 < n) coupling = couplingEntry(r, standardRow(s + 16 + 48 * (k + 1)), b);
        const hkReal upper = diag != 0.0f ? coupling / diag : 0.0f;
        factors[3 * k] = lower;
        factors[3 * k + 1] = diag;
        factors[3 * k + 2] = upper;
        prevUpper = upper;
        prevCoupling = coupling;
    }
    for (int k = 0; k <= n; ++k) work[k] = 0.0f;
    cursor += length;
}

void hkpChainSolver::solveChainSchema26(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues&,
                                        hkpVelocityAccumulator* area, const void* schema, hkReal* results)
{
    hkUint8* s = mut(schema);
    const Chain26Header& h = *reinterpret_cast<const Chain26Header*>(s);
    const int n = h.m_numLinks;
    const hkReal* factors = reinterpret_cast<const hkReal*>(s + 16 + 48 * n);
    hkReal* work = reinterpret_cast<hkReal*>(s + 16 + 60 * n);
    const hkUint32* offsets = reinterpret_cast<const hkUint32*>(s + 20 + 64 * n);
    const hkReal sdt = info.m_dampingDivTauVec(0);
    // A zero in front of link 0 lets the first link run through the same formula as the others.
    work[0] = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const ChainRow r = standardRow(s + 16 + 48 * k);
        const hkReal rhs =
            rowRhs(r, h.m_tau, h.m_damping, sdt, accAt(area, offsets[k]), accAt(area, offsets[k + 1]));
        const hkReal diag = factors[3 * k + 1];
        // Continuing the two-link example with right-hand sides of 1: work becomes 1 / 2 = 0.5,
        // then (1 + 0.5) / 1.5 = 1. A zero pivot gives its link a work value of 0 instead of
        // dividing by it.
        work[k + 1] = diag != 0.0f ? (rhs - factors[3 * k] * work[k]) / diag : 0.0f;
    }
    hkReal next = 0.0f;
    for (int k = n - 1; k >= 0; --k)
    {
        // In the example x1 = 1 and x0 = 0.5 + 0.5 * 1 = 1, which satisfies 2 - 1 = 1 in both
        // rows.
        const hkReal x = work[k + 1] - factors[3 * k + 2] * next;
        next = x;
        // Velocities may change from here on, because the forward loop has already taken every
        // right-hand side from the unchanged ones.
        applyRow(standardRow(s + 16 + 48 * k), x, accAt(area, offsets[k]), accAt(area, offsets[k + 1]));
        results[k] += x;
    }
}

// ------------------------------------------------------------------------------------------- type 27

void hkpChainSolver::writeChainSchema27(int n, hkReal tau, hkReal d, const hkUint32* offsets,
                                        const hkpVelocityAccumulator* area, hkUint8*& cursor)
{
    // The same scheme as type 26 with 3x3 blocks in place of scalars; the three rows of each link
    // must already stand from byte 16 on, 144 bytes per link.
    hkUint8* s = cursor;
    const int length = getChain27Length(n);
    Chain26Header& h = *reinterpret_cast<Chain26Header*>(s);
    h.m_type = SCHEMA_TYPE_CHAIN_3D;
    h.m_unused = 0;
    h.m_numLinks = hkUint16(n);
    h.m_length = hkUint32(length);
    h.m_tau = tau;
    h.m_damping = d;
    hkMatrix3* factors = reinterpret_cast<hkMatrix3*>(s + 16 + 144 * n);
    hkVector4* work = reinterpret_cast<hkVector4*>(s + 16 + 288 * n);
    memcpy(s + 32 + 304 * n, offsets, sizeof(hkUint32) * size_t(n + 1));
    hkpVelocityAccumulator* acc = const_cast<hkpVelocityAccumulator*>(area);
    hkMatrix3 prevUpper, prevCoupling;
    prevUpper.setZero();
    prevCoupling.setZero();
    for (int k = 0; k < n; ++k)
    {
        const hkpVelocityAccumulator& a = accAt(acc, offsets[k]);
        const hkpVelocityAccumulator& b = accAt(acc, offsets[k + 1]);
        hkMatrix3 lower, diag, coupling;
        // The block below the diagonal is the transpose of the one above it, so the coupling
        // computed for the previous link is reused.
        lower.setTranspose(prevCoupling);
        coupling.setZero();
        for (int i = 0; i < 3; ++i)
        {
            const ChainRow ri = standardRow(s + 16 + 144 * k + 48 * i);
            for (int j = 0; j < 3; ++j)
            {
                diag(i, j) = diagEntry(ri, standardRow(s + 16 + 144 * k + 48 * j), a, b);
                if (k + 1 < n)
                    coupling(i, j) = couplingEntry(ri, standardRow(s + 16 + 144 * (k + 1) + 48 * j), b);
            }
        }
        hkMatrix3 t;
        hkMatrix3::matrixMul(t, lower, prevUpper);
        diag.sub(t);
        // The pivot is stored already inverted, whereas type 26 stores the pivot itself and
        // divides by it. The solve therefore multiplies by this factor.
        invert3(diag);
        hkMatrix3 upper;
        hkMatrix3::matrixMul(upper, diag, coupling);
        factors[3 * k] = lower;
        factors[3 * k + 1] = diag;
        factors[3 * k + 2] = upper;
        prevUpper = upper;
        prevCoupling = coupling;
    }
    for (int k = 0; k <= n; ++k) work[k].setZero4();
    cursor += length;
}

void hkpChainSolver::solveChainSchema27(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues&,
                                        hkpVelocityAccumulator* area, const void* schema, hkReal* results)
{
    hkUint8* s = mut(schema);
    const Chain26Header& h = *reinterpret_cast<const Chain26Header*>(s);
    const int n = h.m_numLinks;
    const hkMatrix3* factors = reinterpret_cast<const hkMatrix3*>(s + 16 + 144 * n);
    hkVector4* work = reinterpret_cast<hkVector4*>(s + 16 + 288 * n);
    const hkUint32* offsets = reinterpret_cast<const hkUint32*>(s + 32 + 304 * n);
    const hkReal sdt = info.m_dampingDivTauVec(0);
    work[0].setZero4();
    for (int k = 0; k < n; ++k)
    {
        const hkpVelocityAccumulator& a = accAt(area, offsets[k]);
        const hkpVelocityAccumulator& b = accAt(area, offsets[k + 1]);
        hkVector4 r;
        r.setZero4();
        // All three right-hand sides use velocities that this loop leaves alone; impulses are
        // applied only in the backward loop.
        for (int i = 0; i < 3; ++i)
            r(i) = rowRhs(standardRow(s + 16 + 144 * k + 48 * i), h.m_tau, h.m_damping, sdt, a, b);
        hkVector4 t;
        t.setRotatedDir(factors[3 * k], work[k]);
        r.sub4(t);
        r.zeroW();
        // Block form of the forward step: inverse pivot times what remains of r after the previous
        // link's share is removed. Slot k + 1 belongs to link k, because slot 0 is the zero start
        // vector.
        work[k + 1].setRotatedDir(factors[3 * k + 1], r);
        work[k + 1].zeroW();
    }
    hkVector4 next;
    next.setZero4();
    for (int k = n - 1; k >= 0; --k)
    {
        hkVector4 t;
        t.setRotatedDir(factors[3 * k + 2], next);
        hkVector4 x;
        x.setSub4(work[k + 1], t);
        x.zeroW();
        next = x;
        for (int i = 0; i < 3; ++i)
        {
            applyRow(standardRow(s + 16 + 144 * k + 48 * i), x(i), accAt(area, offsets[k]),
                     accAt(area, offsets[k + 1]));
            // Added rather than assigned, so the impulses accumulate over repeated solves of the
            // same schema.
            results[3 * k + i] += x(i);
        }
    }
}

// ------------------------------------------------------------------------------------------- type 28

namespace
{
// A view that finds the parts of a type-28 schema from its link count. It owns nothing, and its
// const accessors still return references through which the buffer is changed.
struct Chain28
{
    hkUint8* m_base;
    Chain28Header* m_header;
    int m_n;
    hkpChain28Layout m_layout;

    explicit Chain28(const void* schema)
        : m_base(mut(schema)), m_header(reinterpret_cast<Chain28Header*>(m_base)), m_n(m_header->m_numLinks),
          m_layout(hkpChainSolver::getChain28Layout(m_header->m_numLinks))
    {
    }
    // Row i (0 to 5) of link k.
    ChainRow row(int k, int i) const
    {
        if (i < 3) return standardRow(m_base + m_layout.m_rows + 144 * k + 48 * i);
        return angularRow(m_base + m_layout.m_angularRows + 96 * k + 32 * (i - 3));
    }
    hkp2AngJacobian& angular(int k, int i) const
    {
        return *reinterpret_cast<hkp2AngJacobian*>(m_base + m_layout.m_angularRows + 96 * k + 32 * i);
    }
    hkpChainLinkMatrices& matrices(int k) const
    {
        return *reinterpret_cast<hkpChainLinkMatrices*>(m_base + m_layout.m_matrices + 960 * k);
    }
    // Work vector before link 0 is index -1.
    hkpChainVector6& work(int k) const
    {
        // The shift by one makes index -1 valid, so the forward pass needs no special case for
        // link 0.
        return reinterpret_cast<hkpChainVector6*>(m_base + m_layout.m_work)[k + 1];
    }
    hkpChainVector6& rhs(int k) const
    {
        return reinterpret_cast<hkpChainVector6*>(m_base + m_layout.m_rhs)[k];
    }
    hkUint32 offset(int k) const
    {
        hkUint32 v;
        memcpy(&v, m_base + m_layout.m_offsets + 4 * k, 4);
        return v;
    }
    hkpChainLinkState& state(int k) const
    {
        return reinterpret_cast<hkpChainLinkState*>(m_base + m_layout.m_states)[k];
    }
};
static_assert(sizeof(hkpChainLinkMatrices) == 960, "link matrices");

// Rebuilds M0 to M2 from link `first` on.
void refactor(const Chain28& c, int first)
{
    // Elimination runs forward, so a link's factors depend only on itself and on links before it.
    // After a state change at `first`, the earlier factors still hold and are kept.
    hkpChainMatrix6 zero;
    zero.setZero();
    hkpChainMatrix6 x;
    const hkpChainMatrix6* p;
    if (first == 0)
    {
        x.setZero();
        p = &zero;
    }
    else
    {
        // Copied, because buildLinkBlock clears columns of x for held axes while the stored
        // coupling must stay whole for later refactoring.
        x = c.matrices(first - 1).m_upper;
        p = &c.matrices(first - 1).m_upperEl;
    }
    for (int k = first; k < c.m_n; ++k)
        hkpChainSolver::buildLinkBlock(k + 1 < c.m_n, c.matrices(k), c.state(k), x, p);
}

void forwardPass(const Chain28& c)
{
    c.work(-1).setZero();
    for (int k = 0; k < c.m_n; ++k)
    {
        const hkpChainLinkMatrices& m = c.matrices(k);
        hkpChainVector6 t;
        hkpChainMatrixOps::setMulVector(t, m.m_lower, c.work(k - 1));
        // A copy, so that the stored right-hand sides survive for the next forward pass after a
        // state change.
        hkpChainVector6 r = c.rhs(k);
        r.m_lin.sub4(t.m_lin);
        r.m_ang.sub4(t.m_ang);
        hkpChainMatrixOps::setMulVector(c.work(k), m.m_invPivot, r);
    }
}

// Turns the work vectors y into the impulses x in place (x_n = 0).
void backSubstitute(const Chain28& c, hkpChainVector6* x)
{
    hkpChainVector6 next;
    next.setZero();
    for (int k = c.m_n - 1; k >= 0; --k)
    {
        hkpChainVector6 t;
        hkpChainMatrixOps::setMulVector(t, c.matrices(k).m_upperEl, next);
        // x may be the work array itself: each entry is read here for the last time in the very
        // statement that replaces it, and the neighbour's value comes from next.
        x[k].m_lin.setSub4(c.work(k).m_lin, t.m_lin);
        x[k].m_ang.setSub4(c.work(k).m_ang, t.m_ang);
        next = x[k];
    }
}

hkReal freeAngularRhs(const Chain28& c, int k, int i, hkReal s, hkpVelocityAccumulator* area)
{
    const hkpChainLinkState::Axis& ax = c.state(k).m_axes[i];
    // Each angular axis brings its own tau and damping, unlike the linear rows, which use the
    // header's.
    return rowRhs(c.row(k, 3 + i), ax.m_tau, ax.m_damping, s, accAt(area, c.offset(k)),
                  accAt(area, c.offset(k + 1)));
}

// The impulse a non-free axis is fixed to. Its matrix row is an identity row, so this value serves
// directly as the right-hand side; a switched-off axis gets 0.
hkReal heldValue(const hkpChainLinkState& st, int i)
{
    switch (st.getAxisState(i))
    {
        case hkpChainLinkState::AXIS_AT_FIRST:
            return st.m_axes[i].m_first;
        case hkpChainLinkState::AXIS_AT_SECOND:
            return st.m_axes[i].m_second;
        default:
            return 0.0f;
    }
}

// Component 3 + i of U_{k-1}^T x_{k-1} + D_k x_k + U_k x_{k+1}.
hkReal chainRowProduct(const Chain28& c, int k, int i, const hkpChainVector6* x)
{
    // Uses the unmodified m_diag and m_upper, not the factors, because a held axis has an identity
    // row there. The result is what the row's own equation would yield for the current impulses,
    // ready to compare with its free right-hand side.
    const int row = 3 + i;
    hkReal m = 0.0f;
    const hkpChainMatrix6& d = c.matrices(k).m_diag;
    for (int j = 0; j < 6; ++j) m += d(row, j) * x[k](j);
    if (k > 0)
    {
        const hkpChainMatrix6& u = c.matrices(k - 1).m_upper;
        for (int j = 0; j < 6; ++j) m += u(j, row) * x[k - 1](j);
    }
    if (k + 1 < c.m_n)
    {
        const hkpChainMatrix6& u = c.matrices(k).m_upper;
        for (int j = 0; j < 6; ++j) m += u(row, j) * x[k + 1](j);
    }
    return m;
}
} // namespace

void hkpChainSolver::buildLinkBlock(bool hasNextLink, hkpChainLinkMatrices& link,
                                    const hkpChainLinkState& state, hkpChainMatrix6& carriedX,
                                    const hkpChainMatrix6*& carriedP)
{
    // Modified copies: the originals are needed again when an axis changes state and by
    // chainRowProduct.
    hkpChainMatrix6 dPrime = link.m_diag;
    hkpChainMatrix6 uPrime = link.m_upper;
    for (int i = 0; i < 3; ++i)
    {
        if (state.getAxisState(i) == hkpChainLinkState::AXIS_FREE) continue;
        const int r = 3 + i;
        for (int j = 0; j < 6; ++j)
        {
            // A held or switched-off axis gets the equation x = rhs, with its couplings to this
            // link and both neighbours removed from its own row. Its column stays in the other
            // rows, so they still feel the held impulse.
            dPrime(r, j) = (j == r) ? 1.0f : 0.0f;
            if (hasNextLink) uPrime(r, j) = 0.0f;
            carriedX(j, r) = 0.0f;
        }
    }
    hkpChainMatrixOps::setTranspose(link.m_lower, carriedX);
    hkpChainMatrix6 t;
    hkpChainMatrixOps::setMul(t, link.m_lower, *carriedP);
    hkpChainMatrix6 pivot;
    hkpChainMatrixOps::setSub(pivot, dPrime, t);
    // The only guard against a singular link: the inverse below tests nothing.
    for (int i = 0; i < 6; ++i)
        if (!(pivot(i, i) > kPivotFloor)) pivot(i, i) = kPivotFloor;
    hkpChainMatrixOps::setInverse(link.m_invPivot, pivot);
    hkpChainMatrixOps::setMul(link.m_upperEl, link.m_invPivot, uPrime);
    // The next link needs this link's raw coupling and the eliminated one. The second is passed as
    // a pointer, so the link's matrices must outlive the run over the chain.
    carriedX = link.m_upper;
    carriedP = &link.m_upperEl;
}

void hkpChainSolver::writeChainSchema(const hkpChainDescription& desc, hkUint8*& cursor)
{
    const int n = int(desc.m_numLinks);
    const hkpChain28Layout l = getChain28Layout(n);
    Chain28Header& h = *reinterpret_cast<Chain28Header*>(cursor);
    memset(&h, 0, sizeof(h));
    hkpSetSchemaType(cursor, SCHEMA_TYPE_CHAIN_6D);
    h.m_numLinks = hkUint16(n);
    h.m_stateArray = desc.m_stateArray;
    h.m_length = hkUint32(l.m_length);
    h.m_userValue = desc.m_userValue;
    h.m_tau = desc.m_tau;
    h.m_damping = desc.m_damping;
    memcpy(cursor + l.m_offsets, desc.m_accumulatorOffsets, sizeof(hkUint32) * size_t(n + 1));
    memcpy(cursor + l.m_states, desc.m_linkStates, sizeof(hkpChainLinkState) * size_t(n));

    // Created only after the header is filled, because the constructor derives all positions from
    // m_numLinks. The linear and angular rows must already be in the buffer at their layout
    // positions.
    const Chain28 c(cursor);
    hkpVelocityAccumulator* area = const_cast<hkpVelocityAccumulator*>(desc.m_accumulators);
    for (int k = 0; k < n; ++k)
    {
        const hkpVelocityAccumulator& a = accAt(area, c.offset(k));
        const hkpVelocityAccumulator& b = accAt(area, c.offset(k + 1));
        hkpChainLinkMatrices& m = c.matrices(k);
        m.m_upper.setZero();
        for (int i = 0; i < 6; ++i)
        {
            const ChainRow ri = c.row(k, i);
            for (int j = 0; j < 6; ++j)
            {
                m.m_diag(i, j) = diagEntry(ri, c.row(k, j), a, b);
                if (k + 1 < n) m.m_upper(i, j) = couplingEntry(ri, c.row(k + 1, j), b);
            }
        }
        for (int i = 0; i < 3; ++i)
        {
            // Scale and addend touch only the diagonal entries: a diagonal of 2 with scale 1.1 and
            // addend 0.05 becomes 2.25. A larger diagonal yields smaller impulses for the same
            // right-hand side.
            m.m_diag(i, i) = m.m_diag(i, i) * desc.m_linearDiagScale + desc.m_linearDiagAdd;
            m.m_diag(3 + i, 3 + i) = m.m_diag(3 + i, 3 + i) * desc.m_angularDiagScale + desc.m_angularDiagAdd;
        }
        for (int b4 = 0; b4 < 4; ++b4)
            for (int col = 0; col < 3; ++col)
            {
                m.m_diag.m_blocks[b4].getColumn(col)(3) = 0.0f;
                m.m_upper.m_blocks[b4].getColumn(col)(3) = 0.0f;
            }
    }
    for (int k = -1; k < n; ++k) c.work(k).setZero();
    for (int k = 0; k < n; ++k) c.rhs(k).setZero();
    // Needs the diagonal and coupling blocks as well as the copied states, since states decide
    // which rows become identity rows.
    refactor(c, 0);
    cursor += l.m_length;
}

void hkpChainSolver::solveChainSchema28(const hkpSolverInfo& info,
                                        const hkpConstraintSolver::StepValues& step,
                                        hkpVelocityAccumulator* area, const void* schema, hkReal* results)
{
    const Chain28 c(schema);
    const int n = c.m_n;
    const hkReal s = info.m_dampingDivTauVec(0);
    const Chain28Header& h = *c.m_header;

    // 1-3: targets advance once per step; right-hand sides; held and switched-off axes.
    for (int k = 0; k < n; ++k)
    {
        const hkpChainLinkState& st = c.state(k);
        const hkpVelocityAccumulator& a = accAt(area, c.offset(k));
        const hkpVelocityAccumulator& b = accAt(area, c.offset(k + 1));
        hkpChainVector6& r = c.rhs(k);
        r.setZero();
        for (int i = 0; i < 3; ++i)
        {
            // Changes the target inside the schema, so it has to precede freeAngularRhs, which
            // reads the advanced value as the row's bias.
            c.angular(k, i).rhs() += st.m_axes[i].m_increment * step.m_firstMicroStepFactor;
            r.m_lin(i) = rowRhs(c.row(k, i), h.m_tau, h.m_damping, s, a, b);
            r.m_ang(i) = st.getAxisState(i) == hkpChainLinkState::AXIS_FREE ? freeAngularRhs(c, k, i, s, area)
                                                                            : heldValue(st, i);
        }
    }

    // Back substitution turns the work vectors into the current impulses in place; every state change
    // runs the forward pass again, so nothing else needs the eliminated values.
    hkpChainVector6* x = &c.work(0);

    forwardPass(c);
    backSubstitute(c, x);

    // Release pass: free the held axis whose row is furthest on the wrong side of its free rhs.
    for (;;)
    {
        int bestK = -1, bestI = -1;
        // Below any real margin, so the first candidate is always taken. Ties keep the axis found
        // first, which is the one on the later link.
        hkReal bestMargin = -1.0f;
        for (int k = n - 1; k >= 0; --k)
            for (int i = 0; i < 3; ++i)
            {
                const int st = c.state(k).getAxisState(i);
                // Leaves out free axes and also switched-off ones, which this pass must not
                // release.
                if (st != hkpChainLinkState::AXIS_AT_FIRST && st != hkpChainLinkState::AXIS_AT_SECOND)
                    continue;
                const hkReal m = chainRowProduct(c, k, i, x);
                const hkReal r = freeAngularRhs(c, k, i, s, area);
                // At the first limit, a row product of 5 against a free right-hand side of 3 makes
                // the axis a candidate with margin 2; at the second limit the test is mirrored.
                const bool candidate = st == hkpChainLinkState::AXIS_AT_FIRST ? m > r : m < r;
                if (!candidate) continue;
                const hkReal margin = std::fabs(m - r);
                if (margin > bestMargin)
                {
                    bestMargin = margin;
                    bestK = k;
                    bestI = i;
                }
            }
        // The loop must end: each round frees one held axis and none is held again here, so there
        // are at most 3n rounds.
        if (bestK < 0) break;
        c.state(bestK).setAxisState(bestI, hkpChainLinkState::AXIS_FREE);
        refactor(c, bestK);
        // The entry still contains the limit the axis was held at, so it must be replaced by the
        // free right-hand side before the forward pass.
        c.rhs(bestK).m_ang(bestI) = freeAngularRhs(c, bestK, bestI, s, area);
        forwardPass(c);
        backSubstitute(c, x);
    }

    // Hold pass: hold the free axis furthest beyond its limits.
    for (;;)
    {
        int bestK = -1, bestI = -1;
        hkReal bestScore = 0.0f;
        for (int k = n - 1; k >= 0; --k)
            for (int i = 0; i < 3; ++i)
            {
                const hkpChainLinkState& st = c.state(k);
                if (st.getAxisState(i) != hkpChainLinkState::AXIS_FREE) continue;
                const hkReal v = x[k].m_ang(i);
                // With limits 10 and -10, an impulse of 10.6 scores 10.6 - 10.5 = 0.1, and -10.6
                // scores the same through the second term. Scores of zero or less leave the axis
                // free.
                const hkReal score = hkMath::max2(v - kHoldSlack * st.m_axes[i].m_first,
                                                  kHoldSlack * st.m_axes[i].m_second - v);
                if (score > bestScore)
                {
                    bestScore = score;
                    bestK = k;
                    bestI = i;
                }
            }
        if (bestK < 0) break;
        hkpChainLinkState& st = c.state(bestK);
        const hkReal v = x[bestK].m_ang(bestI);
        // The state is written into the schema, so the next solve starts from it, and only that
        // solve's release pass can free the axis again.
        st.setAxisState(bestI, v > st.m_axes[bestI].m_first ? hkpChainLinkState::AXIS_AT_FIRST
                                                            : hkpChainLinkState::AXIS_AT_SECOND);
        refactor(c, bestK);
        // The axis is held at the limit itself, without the slack: an impulse of 10.6 against a
        // limit of 10 comes back as 10.
        c.rhs(bestK).m_ang(bestI) = heldValue(st, bestI);
        forwardPass(c);
        backSubstitute(c, x);
    }

    // Back pass: apply the impulses.
    for (int k = 0; k < n; ++k)
    {
        hkpVelocityAccumulator& a = accAt(area, c.offset(k));
        hkpVelocityAccumulator& b = accAt(area, c.offset(k + 1));
        for (int i = 0; i < 6; ++i)
        {
            // Velocities are touched only now, because both passes above recompute free right-hand
            // sides from them. Components 0 to 2 are linear and 3 to 5 angular, matching the order
            // in results.
            const hkReal xi = x[k](i);
            applyRow(c.row(k, i), xi, a, b);
            results[6 * k + i] += xi;
        }
    }
}

// --------------------------------------------------------------------------------------------- export

namespace
{
// A row's residual: how far it is left from its target, rhs h less the distance the blended velocities
// moved it over the step.
hkReal exportResidual(const ChainRow& r, hkReal h, hkReal velocityFactor, const hkpVelocityAccumulator& a,
                      const hkpVelocityAccumulator& b)
{
    const hkReal u = rowDot(r, a.getBlendedLinearVelocity(), a.getBlendedAngularVelocity(),
                            b.getBlendedLinearVelocity(), b.getBlendedAngularVelocity());
    return r.m_bias * h - u * velocityFactor;
}

HK_FORCE_INLINE void writeResultSlot(hkUint8* slot, hkReal impulse, hkReal residual)
{
    const hkReal values[2] = {impulse, residual};
    memcpy(slot, values, sizeof(values));
}

// The residual of axis i's first (linear) or second (angular) slot of a type-28 link, bounded while the
// axis stands at the limit that slot answers for.
hkReal boundHeldAxis(const Chain28& c, int k, int i, bool secondSlot, hkReal residual, hkReal h)
{
    const hkpChainLinkState& st = c.state(k);
    const int state = st.getAxisState(i);
    const int boundingState =
        secondSlot ? hkpChainLinkState::AXIS_AT_FIRST : hkpChainLinkState::AXIS_AT_SECOND;
    if (state != boundingState) return residual;
    const hkpChainLinkState::Axis& ax = st.m_axes[i];
    const hkReal limit = state == hkpChainLinkState::AXIS_AT_FIRST ? ax.m_first : ax.m_second;
    // With limit 10, inverse effective mass 2, h 0.01 and tau 0.5, the bound is 10 / 2 * 0.01 /
    // 0.5 * 1.5 = 0.15. An angular slot's residual of 0.4 is then cut to 0.15; a second limit of
    // -10 raises a linear slot's -0.4 to -0.15.
    const hkReal bound = limit / c.angular(k, i).invEffMass() * h / ax.m_tau * 1.5f;
    // A row without mass or an axis without tau gives no bound (rather than a residual of infinity).
    if (!std::isfinite(bound)) return residual;
    return secondSlot ? hkMath::min2(residual, bound) : hkMath::max2(residual, bound);
}
} // namespace

void hkpChainSolver::exportChainSchema(const void* schema, const hkReal* temps, hkUint8* results, int stride,
                                       const hkpVelocityAccumulator* area, hkReal h, hkReal velocityFactor)
{
    hkUint8* s = mut(schema);
    hkpVelocityAccumulator* acc = const_cast<hkpVelocityAccumulator*>(area);
    if (s[0] == SCHEMA_TYPE_CHAIN_6D)
    {
        const Chain28 c(schema);
        // Done before the test of results, so states are handed back even without slots. The array
        // is optional, and needs one byte per link when present.
        if (hkUint8* states = c.m_header->m_stateArray)
            for (int k = 0; k < c.m_n; ++k) states[k] = c.state(k).m_axisStates;
        if (!results) return;
        for (int k = 0; k < c.m_n; ++k)
        {
            const hkpVelocityAccumulator& a = accAt(acc, c.offset(k));
            const hkpVelocityAccumulator& b = accAt(acc, c.offset(k + 1));
            for (int r = 0; r < 6; ++r)
            {
                const hkReal residual = exportResidual(c.row(k, r), h, velocityFactor, a, b);
                // Rows r and r + 3 belong to the same axis, so r % 3 picks the axis and r >= 3
                // tells its angular slot from its linear one.
                writeResultSlot(results, temps[6 * k + r], boundHeldAxis(c, k, r % 3, r >= 3, residual, h));
                results += stride;
            }
        }
        return;
    }
    if (!results) return;
    const Chain26Header& hd = *reinterpret_cast<const Chain26Header*>(s);
    const int n = hd.m_numLinks;
    const int rowsPerLink = s[0] == SCHEMA_TYPE_CHAIN_1D ? 1 : 3;
    // The offsets stand behind the work area, whose position differs between the two types; the
    // expressions must agree with the write functions.
    const hkUint32* offsets =
        reinterpret_cast<const hkUint32*>(s + (rowsPerLink == 1 ? 20 + 64 * n : 32 + 304 * n));
    for (int k = 0; k < n; ++k)
    {
        const hkpVelocityAccumulator& a = accAt(acc, offsets[k]);
        const hkpVelocityAccumulator& b = accAt(acc, offsets[k + 1]);
        for (int i = 0; i < rowsPerLink; ++i)
        {
            const int row = rowsPerLink * k + i;
            // Rows lie 48 bytes apart across link borders, so one running index reaches them all:
            // row 1 of link 2 in a three-row chain is row 7, at byte 352.
            const hkReal residual = exportResidual(standardRow(s + 16 + 48 * row), h, velocityFactor, a, b);
            writeResultSlot(results, temps[row], residual);
            results += stride;
        }
    }
}

void hkpChainSolver::interpolateAccumulatorPair(hkpVelocityAccumulator& acc, hkReal fraction, bool flag,
                                                hkVector4* baseLinear, hkVector4* baseAngular,
                                                const hkVector4& scale)
{
    hkVector4& bl = acc.getBlendedLinearVelocity();
    hkVector4& ba = acc.getBlendedAngularVelocity();
    hkVector4 dl, da;
    dl.setSub4(acc.m_linearVelocity, bl);
    da.setSub4(acc.m_angularVelocity, ba);
    // Moves the blended velocity the given fraction of the way to the current one: from 2 towards
    // 6 with fraction 0.25 it becomes 3.
    bl.addMul4(fraction, dl);
    ba.addMul4(fraction, da);
    if (!flag)
    {
        // Taken again after the blend, so the bases receive only the part still left: 6 - 3 = 3 in
        // the example. With flag set, the bases stay untouched and the blended velocities are
        // scaled instead.
        dl.setSub4(acc.m_linearVelocity, bl);
        da.setSub4(acc.m_angularVelocity, ba);
        if (baseLinear) baseLinear->add4(dl);
        if (baseAngular) baseAngular->add4(da);
    }
    else
    {
        bl.mul4(scale);
        ba.mul4(scale);
    }
}

// Registers each solve function under the schema type its write function stores.
void hkpChainSolver::install()
{
    hkpConstraintSolver::setChainSolver(SCHEMA_TYPE_CHAIN_1D, solveChainSchema26);
    hkpConstraintSolver::setChainSolver(SCHEMA_TYPE_CHAIN_3D, solveChainSchema27);
    hkpConstraintSolver::setChainSolver(SCHEMA_TYPE_CHAIN_6D, solveChainSchema28);
}

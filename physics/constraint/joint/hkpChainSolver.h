// Exact solvers for chains of bodies joined link by link (body k to body k + 1): the link rows form a
// block-tridiagonal system solved by one forward elimination and one back substitution. Type 26 carries
// one row per link, type 27 three, type 28 six (three linear, three angular whose axes may be free, held
// at an impulse limit or switched off).
//
// The type-28 schema keeps its own header layout: type at 0, link count (u16) at 4, the address of the
// per-link state array that export fills at 8 (pointer-wide, filling bytes 8 to 15), byte length (u32)
// at 16, a user value at 20, tau at 24 and d at 28; rows, matrices, vectors, accumulator offsets and
// link states follow at the offsets of getChain28Layout.
#pragma once

#include "physics/base/math/hkMatrix3.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"

// Two four-float vectors: linear xyz (w 0), angular xyz (w 0).
struct alignas(16) hkpChainVector6
{
    hkVector4 m_lin;
    hkVector4 m_ang;

    HK_FORCE_INLINE hkReal& operator()(int i) { return i < 3 ? m_lin(i) : m_ang(i - 3); }
    HK_FORCE_INLINE hkReal operator()(int i) const { return i < 3 ? m_lin(i) : m_ang(i - 3); }
    HK_FORCE_INLINE void setZero()
    {
        m_lin.setZero4();
        m_ang.setZero4();
    }
};

// Four 3x3 blocks: top-left, top-right, bottom-left, bottom-right, each as three columns.
struct alignas(16) hkpChainMatrix6
{
    hkMatrix3 m_blocks[4];

    HK_FORCE_INLINE hkReal& operator()(int r, int c) { return m_blocks[(r / 3) * 2 + c / 3](r % 3, c % 3); }
    HK_FORCE_INLINE hkReal operator()(int r, int c) const
    {
        return m_blocks[(r / 3) * 2 + c / 3](r % 3, c % 3);
    }
    void setZero();
    void setIdentity();
};
static_assert(sizeof(hkpChainMatrix6) == 192 && sizeof(hkpChainVector6) == 32, "chain block sizes");

namespace hkpChainMatrixOps
{
void setTranspose(hkpChainMatrix6& out, const hkpChainMatrix6& m);
void setAdd(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b);
void setSub(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b);
void setMul(hkpChainMatrix6& out, const hkpChainMatrix6& a, const hkpChainMatrix6& b);
void setMulVector(hkpChainVector6& out, const hkpChainMatrix6& m, const hkpChainVector6& v);
// Gauss-Jordan elimination on the diagonal pivots, no row exchange, no zero test: callers floor the
// diagonal first.
void invertNoPivot(hkpChainMatrix6& m);
void setInverse(hkpChainMatrix6& out, const hkpChainMatrix6& m);
} // namespace hkpChainMatrixOps

// The per-link state of a type-28 chain (64 bytes).
struct hkpChainLinkState
{
    enum AxisState
    {
        AXIS_FREE = 0,
        AXIS_AT_FIRST = 1, // held at F (the upper impulse limit)
        AXIS_OFF = 2,
        AXIS_AT_SECOND = 3 // held at S (the lower impulse limit)
    };
    struct Axis
    {
        hkReal m_first;     // F
        hkReal m_second;    // S
        hkReal m_increment; // per-step increment of the angular row's rhs
        hkReal m_tau;
        hkReal m_damping;
    };
    hkUint8 m_axisStates;
    hkUint8 m_unused[3];
    Axis m_axes[3];

    HK_FORCE_INLINE int getAxisState(int i) const { return (m_axisStates >> (2 * i)) & 3; }
    HK_FORCE_INLINE void setAxisState(int i, int s)
    {
        m_axisStates = hkUint8((m_axisStates & ~(3 << (2 * i))) | ((s & 3) << (2 * i)));
    }
};
static_assert(sizeof(hkpChainLinkState) == 64, "link state size");

// The five matrices of one type-28 link.
struct hkpChainLinkMatrices
{
    hkpChainMatrix6 m_lower;    // M0
    hkpChainMatrix6 m_invPivot; // M1
    hkpChainMatrix6 m_upperEl;  // M2
    hkpChainMatrix6 m_diag;     // M3 = D
    hkpChainMatrix6 m_upper;    // M4 = U
};

// What writeChainSchema reads.
struct hkpChainDescription
{
    hkUint32 m_numLinks;
    hkReal m_tau;
    hkReal m_damping;
    hkReal m_linearDiagAdd;
    hkReal m_linearDiagScale;
    hkReal m_angularDiagAdd;
    hkReal m_angularDiagScale;
    const hkUint32* m_accumulatorOffsets; // n + 1 byte offsets into the accumulator area
    const hkpVelocityAccumulator* m_accumulators;
    const hkpChainLinkState* m_linkStates; // n
    hkReal m_userValue;
    hkUint8* m_stateArray; // n bytes export fills with the links' axis states
};

struct hkpChain28Layout
{
    int m_rows, m_angularRows, m_matrices, m_work, m_rhs, m_offsets, m_states, m_length;
};

namespace hkpChainSolver
{
// Offsets of the parts of a type-28 schema of n links, and its byte length.
hkpChain28Layout getChain28Layout(int n);
// Type-26 and type-27 byte lengths.
int getChain26Length(int n);
int getChain27Length(int n);

void solveChainSchema26(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                        hkpVelocityAccumulator* area, const void* schema, hkReal* results);
void solveChainSchema27(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                        hkpVelocityAccumulator* area, const void* schema, hkReal* results);
void solveChainSchema28(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                        hkpVelocityAccumulator* area, const void* schema, hkReal* results);

// Writes a type-28 schema whose 6n rows already stand at the cursor's row places; advances the cursor.
void writeChainSchema(const hkpChainDescription& desc, hkUint8*& cursor);

// Type 26 and 27 writers: the n (or 3n) rows stand at their places; fills header, factors and offsets.
void writeChainSchema26(int n, hkReal tau, hkReal d, const hkUint32* offsets,
                        const hkpVelocityAccumulator* area, hkUint8*& cursor);
void writeChainSchema27(int n, hkReal tau, hkReal d, const hkUint32* offsets,
                        const hkpVelocityAccumulator* area, hkUint8*& cursor);

// Builds M0, M1, M2 of one link from the previous link's M4 (in X) and M2 (at P); leaves this link's
// M4 in X and its M2 at P.
void buildLinkBlock(bool hasNextLink, hkpChainLinkMatrices& link, const hkpChainLinkState& state,
                    hkpChainMatrix6& carriedX, const hkpChainMatrix6*& carriedP);

// Export of a chain schema (types 26 to 28) as the solver's export walk meets it: a type-28 chain copies
// each link's axis states into the state array its schema names (when it names one); with results, every
// row of the chain gets a result slot, stride bytes after the one before, holding the row's temp (its
// accumulated impulse) and its residual rhs h - (J . blended velocities) velocityFactor, the link's bodies
// taken from the chain's own accumulator offsets. A type-28 link's six slots are its three linear rows'
// then its three angular rows': the i-th linear and the i-th angular row are angular axis i's first and
// second slot, and an axis held at its limit bounds one of them by (limit / invEffMass) h / tau 1.5, the
// invEffMass of the axis's angular row and the axis's own tau: held at S (the lower limit) the first
// slot's residual is at least that, held at F the second slot's at most that.
void exportChainSchema(const void* schema, const hkReal* temps, hkUint8* results, int stride,
                       const hkpVelocityAccumulator* area, hkReal h, hkReal velocityFactor);

// Moves the blended velocities towards the velocities by fraction; then adds (velocity - blended) to
// base (flag clear) or scales the blended velocities by scale (flag set).
void interpolateAccumulatorPair(hkpVelocityAccumulator& acc, hkReal fraction, bool flag,
                                hkVector4* baseLinear, hkVector4* baseAngular, const hkVector4& scale);

// Installs the three solvers in the solve loops.
void install();
} // namespace hkpChainSolver

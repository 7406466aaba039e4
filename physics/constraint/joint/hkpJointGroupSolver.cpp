#include "physics/constraint/joint/hkpJointGroupSolver.h"

#include "physics/base/math/hkQuaternion.h"
#include "physics/base/memory/hkMemoryClasses.h"
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/constraint/joint/hkpJointAtomWriters.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <initializer_list>

namespace
{
constexpr int kRows = hkpJointGroupSolver::MAX_EQUALITY_ROWS;
// A pivot of the factorisation at or below this share of its row's own value belongs to a row the rows
// before it already determine (a joint holding a body its other joints hold already): it takes no impulse.
constexpr double kDependentRow = 1e-9;
constexpr hkReal kNoBound = 1e30f;
// A body's turn over a solver step below this angle squared (0.5 rad) is placed from the series of its
// half angle's sine and cosine.
constexpr hkReal kSmallTurnSquared = 0.25f;

// Rows of kRows doubles, each 16-byte aligned: the kernels below read and write them two at a time.
struct alignas(16) Block
{
    double m[kRows][kRows];
};

// LDL^T of the symmetric n x n block in place (its lower part is read and written); dinv gets the
// inverses of the pivots, 0 for a dependent row.
template<int N>
HK_FORCE_INLINE void factorLdl(Block& a, double* dinv)
{
    double d[kRows];
#pragma GCC unroll 6
    for (int k = 0; k < N; ++k)
    {
        const double own = a.m[k][k];
        double pivot = own;
#pragma GCC unroll 6
        for (int j = 0; j < k; ++j) pivot -= a.m[k][j] * a.m[k][j] * d[j];
        if (!(pivot > kDependentRow * std::fabs(own)) || !(pivot > 1e-300))
        {
            d[k] = 0.0;
            dinv[k] = 0.0;
#pragma GCC unroll 6
            for (int i = k + 1; i < N; ++i) a.m[i][k] = 0.0;
            continue;
        }
        d[k] = pivot;
        dinv[k] = 1.0 / pivot;
#pragma GCC unroll 6
        for (int i = k + 1; i < N; ++i)
        {
            double v = a.m[i][k];
#pragma GCC unroll 6
            for (int j = 0; j < k; ++j) v -= a.m[i][j] * a.m[k][j] * d[j];
            a.m[i][k] = v * dinv[k];
        }
    }
}

// x := A^-1 x with the factor of factorLdl (a dependent row's part of x becomes 0).
template<int N>
HK_FORCE_INLINE void solveLdl(const Block& l, const double* dinv, double* x)
{
#pragma GCC unroll 6
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 6
        for (int j = 0; j < i; ++j) x[i] -= l.m[i][j] * x[j];
#pragma GCC unroll 6
    for (int i = 0; i < N; ++i) x[i] *= dinv[i];
#pragma GCC unroll 6
    for (int i = N - 1; i >= 0; --i)
#pragma GCC unroll 6
        for (int j = i + 1; j < N; ++j) x[i] -= l.m[j][i] * x[j];
}

// The velocity a row of parts (lin, angA, angB) gives two sets of velocities (linear, angular of A and B).
HK_FORCE_INLINE hkReal rowVelocity(const hkVector4& lin, const hkVector4& angA, const hkVector4& angB,
                                   const hkVector4& linA, const hkVector4& angVelA, const hkVector4& linB,
                                   const hkVector4& angVelB)
{
    hkVector4 d;
    d.setSub4(linA, linB);
    return lin.dot3(d) + angA.dot3(angVelA) + angB.dot3(angVelB);
}

// Applies an impulse along a row to the two records with the inverse masses given (a null record is not
// moved).
HK_FORCE_INLINE void applyRow(const hkVector4& lin, const hkVector4& angA, const hkVector4& angB,
                              hkReal lambda, hkpVelocityAccumulator* a, const hkVector4& wa,
                              hkpVelocityAccumulator* b, const hkVector4& wb)
{
    if (a)
    {
        const hkVector4& m = wa;
        a->m_linearVelocity.addMul4(lambda * m(3), lin);
        hkVector4 t;
        t.setMul4(m, angA);
        a->m_angularVelocity.addMul4(lambda, t);
        a->m_linearVelocity.zeroW();
        a->m_angularVelocity.zeroW();
    }
    if (b)
    {
        const hkVector4& m = wb;
        b->m_linearVelocity.addMul4(-lambda * m(3), lin);
        hkVector4 t;
        t.setMul4(m, angB);
        b->m_angularVelocity.addMul4(lambda, t);
        b->m_linearVelocity.zeroW();
        b->m_angularVelocity.zeroW();
    }
}

// A stabilized record (a body of the stabilized motion types) keeps the mean of its sub-step velocities,
// where an impulse of sub-step s of n counts (n - s) / n; a force's impulse counts whole, and the rest is
// noted with the record, as the schema rules do.
HK_FORCE_INLINE void keepForce(const hkVector4& lin, const hkVector4& angA, const hkVector4& angB,
                               hkReal lambda, hkReal age, hkpVelocityAccumulator* a, const hkVector4& wa,
                               hkpVelocityAccumulator* b, const hkVector4& wb)
{
    if (age == 0.0f) return;
    const hkReal kept = lambda * age;
    if (a && a->m_stabilized)
    {
        const hkVector4& m = wa;
        a->getKeptForceLinearVelocity().addMul4(kept * m(3), lin);
        hkVector4 t;
        t.setMul4(m, angA);
        a->getKeptForceAngularVelocity().addMul4(kept, t);
    }
    if (b && b->m_stabilized)
    {
        const hkVector4& m = wb;
        b->getKeptForceLinearVelocity().addMul4(-kept * m(3), lin);
        hkVector4 t;
        t.setMul4(m, angB);
        b->getKeptForceAngularVelocity().addMul4(kept, t);
    }
}

HK_FORCE_INLINE bool isNodeRecord(const hkpVelocityAccumulator& acc)
{
    if (acc.m_type != hkpVelocityAccumulator::HK_RIGID_BODY &&
        acc.m_type != hkpVelocityAccumulator::HK_NO_GRAVITY_RIGID_BODY)
        return false;
    const hkVector4& m = acc.m_invMasses;
    return m(0) != 0.0f || m(1) != 0.0f || m(2) != 0.0f || m(3) != 0.0f;
}

int findRoot(int* parent, int i)
{
    while (parent[i] != i)
    {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The equality rows an atom adds (0 for any other).
int equalityRowsOf(hkUint16 type, const hkUint8* atom)
{
    switch (type)
    {
        case TYPE_BALL_SOCKET:
            return 3;
        case TYPE_STIFF_SPRING:
        case TYPE_LIN:
            return 1;
        case TYPE_2D_ANG:
            return 2;
        case TYPE_ANG:
            return atom[3];
        default:
            return 0;
    }
}

// Places count Ts at the address cursor (16-byte aligned) and moves it past them; with a cursor from 0 it
// measures a layout.
template<class T>
T* carve(hkUlong& cursor, int count)
{
    T* p = reinterpret_cast<T*>(cursor);
    cursor += hkUlong((int(sizeof(T)) * count + 15) & ~15);
    return p;
}

// The block of the a-th and b-th (a < b) of a body's count joints: the a-th joint's rows first.
HK_FORCE_INLINE int pairIndex(int first, int count, int a, int b)
{
    return first + a * count - a * (a + 1) / 2 + (b - a - 1);
}

// What a joint's linear equality rows are: none, one ball socket's rows along the world axes (a pair of
// them at a body couples only along the same axis), or any others.
enum LinearRows : hkUint8
{
    LINEAR_ROWS_NONE,
    LINEAR_ROWS_AXES,
    LINEAR_ROWS_GENERAL
};

enum FrameParts : hkUint8
{
    FRAME_ROTATION = 1,
    FRAME_PIVOT = 2
};

// A body's frame at a joint: its rotation times the local rotation, its transform of the local pivot, for
// the parts the joint's frame atoms place (as applying the atoms would).
HK_FORCE_INLINE void placeFrame(const hkTransform& body, const hkTransform& local, hkUint8 parts,
                                hkTransform& out)
{
    if (parts & FRAME_ROTATION)
    {
        hkMatrix3::matrixMul(out.rotation, body.rotation, local.rotation);
        for (int c = 0; c < 3; ++c) out.rotation.getColumn(c).zeroW();
    }
    else
    {
        out.rotation = body.rotation;
    }
    if (parts & FRAME_PIVOT)
        out.translation.setTransformedPos(body, local.translation);
    else
        out.translation = body.translation;
}

// Whether a limit, motor or friction atom builds a row (a disabled one, or one without a motor or a
// positive bound, only skips its result slots).
bool buildsOtherRow(hkUint16 type, const hkUint8* p)
{
    switch (type)
    {
        case TYPE_LIN_FRICTION:
        {
            const hkpLinFrictionAtom& a = *reinterpret_cast<const hkpLinFrictionAtom*>(p);
            return a.m_isEnabled && a.m_maxFrictionForce > 0.0f;
        }
        case TYPE_LIN_MOTOR:
        {
            const hkpLinMotorAtom& a = *reinterpret_cast<const hkpLinMotorAtom*>(p);
            return a.m_isEnabled && a.m_motor;
        }
        case TYPE_ANG_LIMIT:
        case TYPE_TWIST_LIMIT:
        case TYPE_CONE_LIMIT:
        case TYPE_RAGDOLL_MOTOR:
            return p[2] != 0; // their enabled byte
        case TYPE_ANG_FRICTION:
        {
            const hkpAngFrictionAtom& a = *reinterpret_cast<const hkpAngFrictionAtom*>(p);
            return a.m_isEnabled && a.m_maxFrictionTorque > 0.0f && a.m_numFrictionAxes != 0;
        }
        case TYPE_ANG_MOTOR:
        {
            const hkpAngMotorAtom& a = *reinterpret_cast<const hkpAngMotorAtom*>(p);
            return a.m_isEnabled && a.m_motor;
        }
        default: // a linear limit
            return true;
    }
}

// What one walk over a run of atoms tells the group.
struct AtomsDescription
{
    bool m_whole = true; // no atom the group cannot solve (soft rows, pulleys, bridges, modifiers)
    int m_equalityRows = 0;
    int m_otherSlots = 0;
    bool m_buildsOtherRows = false; // a limit, motor or friction that builds a row
    int m_slots[kRows];             // each equality row's result slot
    LinearRows m_linearRows = LINEAR_ROWS_NONE;
    hkInt8 m_axisRow[3];
    // The frame and equality atoms for building its rows without walking it: what the frame atoms place
    // in each body's frame, all of them before the equality atoms; not planned: the run must be walked.
    bool m_planned = true;
    hkUint8 m_frameParts = 0;
    int m_numEqualityAtoms = 0;
    hkUint16 m_equalityTypes[kRows];
    const hkUint8* m_equalityAtoms[kRows];
    hkTransform m_localA, m_localB;
    // Its limit, motor and friction atoms that build rows, with the first result slot of each.
    int m_numOtherAtoms = 0;
    hkUint16 m_otherTypes[hkpJointGroupSolver::MAX_OTHER_ROWS];
    int m_otherFirstSlots[hkpJointGroupSolver::MAX_OTHER_ROWS];
    const hkUint8* m_otherAtoms[hkpJointGroupSolver::MAX_OTHER_ROWS];

    bool canSolve() const
    {
        return m_whole && m_equalityRows > 0 && m_equalityRows <= kRows &&
               m_otherSlots <= hkpJointGroupSolver::MAX_OTHER_ROWS;
    }
};

void describeAtoms(const hkpConstraintAtom* atoms, int atomsSize, AtomsDescription& d)
{
    d.m_localA.setIdentity();
    d.m_localB.setIdentity();
    int slot = 0;
    const bool walked = hkpWalkFixedAtoms(
        atoms, atomsSize,
        [&](hkUint16 type, const hkUint8* p)
        {
            if (type == TYPE_LIN_SOFT || type == TYPE_PULLEY) return false;
            if (type <= TYPE_SET_LOCAL_ROTATIONS)
            {
                // Its rows are built from the frames: the frame atoms must all come before the rows.
                d.m_planned = d.m_planned && d.m_numEqualityAtoms == 0 && d.m_numOtherAtoms == 0;
                if (type == TYPE_SET_LOCAL_TRANSFORMS)
                {
                    hkpSetLocalTransformsAtom atom;
                    memcpy(static_cast<void*>(&atom), p, sizeof(atom));
                    d.m_localA = atom.m_transformA;
                    d.m_localB = atom.m_transformB;
                    d.m_frameParts = FRAME_ROTATION | FRAME_PIVOT;
                }
                else if (type == TYPE_SET_LOCAL_TRANSLATIONS)
                {
                    hkpSetLocalTranslationsAtom atom;
                    memcpy(static_cast<void*>(&atom), p, sizeof(atom));
                    d.m_localA.translation = atom.m_translationA;
                    d.m_localB.translation = atom.m_translationB;
                    d.m_frameParts |= FRAME_PIVOT;
                }
                else
                {
                    hkpSetLocalRotationsAtom atom;
                    memcpy(static_cast<void*>(&atom), p, sizeof(atom));
                    static_cast<hkMatrix3&>(d.m_localA.rotation) = atom.m_rotationA;
                    static_cast<hkMatrix3&>(d.m_localB.rotation) = atom.m_rotationB;
                    d.m_frameParts |= FRAME_ROTATION;
                }
                return true;
            }
            const int slots = hkpJacobianBuilder::getAtomSlots(type, p);
            const int rows = equalityRowsOf(type, p);
            if (rows > 0 || type == TYPE_ANG)
            {
                if (type == TYPE_BALL_SOCKET && d.m_linearRows == LINEAR_ROWS_NONE &&
                    d.m_equalityRows + 3 <= kRows)
                {
                    d.m_linearRows = LINEAR_ROWS_AXES;
                    for (int i = 0; i < 3; ++i) d.m_axisRow[i] = hkInt8(d.m_equalityRows + i);
                }
                else if (type == TYPE_BALL_SOCKET || type == TYPE_STIFF_SPRING || type == TYPE_LIN)
                {
                    d.m_linearRows = LINEAR_ROWS_GENERAL;
                }
                for (int r = 0; r < rows; ++r)
                    if (d.m_equalityRows + r < kRows) d.m_slots[d.m_equalityRows + r] = slot + r;
                d.m_equalityRows += rows;
                if (d.m_numEqualityAtoms < kRows)
                {
                    d.m_equalityTypes[d.m_numEqualityAtoms] = type;
                    d.m_equalityAtoms[d.m_numEqualityAtoms++] = p;
                }
                else
                {
                    d.m_planned = false;
                }
            }
            else
            {
                d.m_otherSlots += slots;
                if (buildsOtherRow(type, p))
                {
                    d.m_buildsOtherRows = true;
                    d.m_planned = d.m_planned && d.m_numOtherAtoms < hkpJointGroupSolver::MAX_OTHER_ROWS &&
                                  hkpJacobianBuilder::getRowAtomWriter(type);
                    if (d.m_numOtherAtoms < hkpJointGroupSolver::MAX_OTHER_ROWS)
                    {
                        d.m_otherTypes[d.m_numOtherAtoms] = type;
                        d.m_otherFirstSlots[d.m_numOtherAtoms] = slot;
                        d.m_otherAtoms[d.m_numOtherAtoms++] = p;
                    }
                }
            }
            slot += slots;
            return true;
        });
    d.m_whole = walked;
}

enum OtherKind : hkUint8
{
    KIND_LIMIT,
    KIND_FRICTION,
    KIND_MOTOR
};
} // namespace

struct hkpJointGroupSolver::Pose
{
    hkpVelocityAccumulator m_record; // what the writers read: the current centre of mass, the solve's frame
    hkTransform m_transform;         // the body's transform at the current solver step
    hkVector4 m_centerOfMass0;       // at the step's start
    hkQuaternion m_rotation0;
    hkRotation m_axes0; // the body's axes at the step's start
    hkVector4 m_centerOfMassInBody;
    hkVector4 m_invMasses0; // the body's own inverse masses
    hkInt32 m_accumulator;
    hkInt32 m_node; // the body's node, or -1 for a body the joints' impulses do not move
};

struct hkpJointGroupSolver::GroupJoint
{
    const hkpConstraintAtom* m_atoms;
    int m_atomsSize;
    hkUint8* m_results;
    hkpConstraintInstance* m_instance;
    int m_poseA, m_poseB;
    int m_nodeA, m_nodeB;
    int m_numRows;
    int m_slots[kRows];
    LinearRows m_linearRows;
    hkInt8 m_axisRow[3]; // LINEAR_ROWS_AXES: the row along each world axis
    // Its atoms as its rows are built at every solver step: what its frame atoms (all before its equality
    // atoms) place in each body's frame (FRAME_* bits: its rotation, its pivot), then its equality atoms;
    // not planned: its atoms are walked as they stand.
    bool m_planned;
    hkUint8 m_frameParts;
    int m_numEqualityAtoms;
    hkUint16 m_equalityTypes[kRows];
    const hkUint8* m_equalityAtoms[kRows];
    hkTransform m_localA, m_localB;
    hkpJointRow m_rows[kRows]; // the equality rows, zero past m_numRows
    double m_impulse[kRows];
    double m_subStepImpulse[kRows]; // since the rows were last built
    int m_firstOther, m_numOthers;
    int m_parentNode;             // the body at which it is eliminated
    int m_position;               // in the elimination order
    int m_incidentIndex;          // its place among its parent body's joints (in elimination order)
    double* m_laterPairs;         // its blocks with the later joints at its parent body, in their order
    hkVector4 m_pivotA, m_pivotB; // where its first equality atom holds the bodies, at this solver step
    bool m_pivotsPlaced;
    Block m_diag; // its rows' block, then its pivot's factor
    double m_diagInv[kRows];
    Block m_own; // its rows alone (E W E^T), factored: its other rows are made free of them
    double m_ownInv[kRows];
    alignas(16) double m_y[kRows];
    alignas(16) double m_x[kRows];
};

struct hkpJointGroupSolver::OtherRow
{
    hkVector4 m_lin, m_angA, m_angB;             // the row as built
    hkVector4 m_freeLin, m_freeAngA, m_freeAngB; // the row made free of its joint's equality rows
    hkReal m_invEffMass;                         // along the free row, with the row's factor
    hkReal m_offset;  // the row's velocity after its joint's equality rows are solved, less the free row's
    hkReal m_blended; // the row's blended velocity at this solver step
    int m_joint, m_slot;
    hkUint8 m_kind;
    hkUint8 m_schemaType;
    // Limits: the coordinate at the step's start and its bounds. Friction, motors: the schema's rhs and
    // impulse bounds per pass.
    hkReal m_value, m_lower, m_upper;
    hkReal m_stepTargetIncrement, m_stiffness, m_damping;
    hkReal m_effMassFactor;
    hkReal m_impulse[2]; // limits: pushed up, pushed down; others: [0] the sum
    hkReal m_ratio;
    hkReal m_target;
    // An angle limit's atom and the angle it measured at the step's start (no relaxation), to export the
    // angle at the step's end as the bodies' poses give it; null for the others.
    const hkpConstraintAtom* m_limitAtom;
    hkReal m_measured0;
};

namespace
{
// A motor row's fields, from its schema (the angular and the linear motor hold the same ones).
template<class SCHEMA, class ROW>
void readMotor(const SCHEMA& m, hkReal rhs, ROW& o)
{
    o.m_kind = KIND_MOTOR;
    o.m_value = rhs;
    o.m_upper = m.m_maxImpulse;
    o.m_lower = m.m_minImpulse;
    o.m_stepTargetIncrement = m.m_stepTargetIncrement;
    o.m_stiffness = m.m_stiffnessFactor;
    o.m_damping = m.m_dampingFactor;
}
} // namespace

struct hkpJointGroupSolver::Node
{
    int m_pose;
    int m_firstIncident, m_numIncident;
    int m_firstPair;
    bool m_generalLinear; // a joint of the body has linear rows other than a ball socket's world axes
};

hkpJointGroupSolver::~hkpJointGroupSolver()
{
    release();
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    memory.deallocateChunk(m_factorMemory, m_factorMemoryCapacity, HK_MEMORY_CLASS_ARRAY);
    memory.deallocateChunk(m_memory, m_memoryCapacity, HK_MEMORY_CLASS_ARRAY);
}

void hkpJointGroupSolver::release()
{
    m_numJoints = 0;
    if (m_keepMemory) return;
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    if (m_factorMemory) memory.deallocateStack(m_factorMemory);
    if (m_memory) memory.deallocateStack(m_memory);
    m_factorMemory = HK_NULL;
    m_memory = HK_NULL;
}

void hkpJointGroupSolver::keepMemory()
{
    release();
    m_keepMemory = true;
}

void* hkpJointGroupSolver::takeMemory(void*& block, int& capacity, int bytes)
{
    hkThreadMemory& memory = hkThreadMemory::getInstance();
    if (!m_keepMemory)
    {
        block = memory.allocateStack(hkThreadMemory::getStackReservation(bytes));
        return block;
    }
    if (capacity < bytes)
    {
        memory.deallocateChunk(block, capacity, HK_MEMORY_CLASS_ARRAY);
        capacity = bytes + bytes / 4;
        block = memory.allocateChunk(capacity, HK_MEMORY_CLASS_ARRAY);
    }
    return block;
}

bool hkpJointGroupSolver::canSolve(const hkpConstraintAtom* atoms, int atomsSize)
{
    AtomsDescription d;
    describeAtoms(atoms, atomsSize, d);
    return d.canSolve();
}

int hkpJointGroupSolver::build(const hkpJacobianBuildInput& stepInput, hkpVelocityAccumulator* area,
                               int numAccumulators, const Joint* joints, int numJoints, bool* joined)
{
    release();
    m_input = stepInput;
    for (int i = 0; i < numJoints; ++i) joined[i] = false;
    if (numJoints <= 0) return 0;

    // The structure's memory, by upper bounds from the joints offered.
    int scratchBytes = 2 * int(sizeof(hkpJacobianHeaderSchema)) + kRows * 48;
    for (int i = 0; i < numJoints; ++i)
        if (joints[i].m_schemaBytes + 64 > scratchBytes) scratchBytes = joints[i].m_schemaBytes + 64;
    const int maxPoses = 2 * numJoints;
    int* poseOf = HK_NULL;
    int* roots = HK_NULL;
    // The block's layout, walked once to measure it and once to place the arrays.
    auto layout = [&](hkUlong cursor)
    {
        m_poses = carve<Pose>(cursor, maxPoses);
        m_joints = carve<GroupJoint>(cursor, numJoints);
        m_others = carve<OtherRow>(cursor, numJoints * MAX_OTHER_ROWS);
        m_nodes = carve<Node>(cursor, maxPoses);
        m_stiffness = carve<hkVector4>(cursor, maxPoses);
        m_incident = carve<int>(cursor, 2 * numJoints);
        m_order = carve<int>(cursor, numJoints);
        poseOf = carve<int>(cursor, numAccumulators);
        roots = carve<int>(cursor, numAccumulators);
        m_scratch = carve<hkUint8>(cursor, scratchBytes);
        return cursor;
    };
    const int bytes = int(layout(0)) + 16;
    takeMemory(m_memory, m_memoryCapacity, bytes);
    layout((hkUlong(m_memory) + 15) & ~hkUlong(15));
    for (int i = 0; i < numAccumulators; ++i)
    {
        poseOf[i] = -1;
        roots[i] = i;
    }

    // Which joints join: a joint that would close a loop of moving bodies stays with the stream.
    m_numPoses = 0;
    m_numNodes = 0;
    m_numJoints = 0;
    m_numOthers = 0;
    auto poseFor = [&](int accumulator, const hkTransform* transform)
    {
        if (poseOf[accumulator] >= 0) return poseOf[accumulator];
        const int p = m_numPoses++;
        Pose& pose = m_poses[p];
        hkpSolverSetupUtil::copyAccumulator(pose.m_record, area[accumulator]);
        pose.m_transform = *transform;
        pose.m_centerOfMass0 = area[accumulator].m_centerOfMass;
        pose.m_centerOfMass0.zeroW();
        pose.m_rotation0.setFromRotationNormalized(transform->rotation);
        pose.m_axes0 = transform->rotation;
        hkVector4 offset;
        offset.setSub4(pose.m_centerOfMass0, transform->translation);
        pose.m_centerOfMassInBody.setRotatedInverseDir(transform->rotation, offset);
        pose.m_centerOfMassInBody.zeroW();
        pose.m_invMasses0 = area[accumulator].m_invMasses;
        pose.m_accumulator = accumulator;
        pose.m_node = -1;
        if (accumulator != 0 && isNodeRecord(area[accumulator]))
        {
            pose.m_node = m_numNodes;
            Node& node = m_nodes[m_numNodes++];
            node.m_pose = p;
            node.m_numIncident = 0;
        }
        poseOf[accumulator] = p;
        return p;
    };
    for (int i = 0; i < numJoints; ++i)
    {
        const Joint& j = joints[i];
        AtomsDescription d;
        describeAtoms(j.m_atoms, j.m_atomsSize, d);
        if (!d.canSolve() || j.m_accumulatorA >= numAccumulators || j.m_accumulatorB >= numAccumulators ||
            j.m_accumulatorA == j.m_accumulatorB)
            continue;
        const bool nodeA = j.m_accumulatorA != 0 && isNodeRecord(area[j.m_accumulatorA]);
        const bool nodeB = j.m_accumulatorB != 0 && isNodeRecord(area[j.m_accumulatorB]);
        if (!nodeA && !nodeB) continue;
        if (nodeA && nodeB)
        {
            const int ra = findRoot(roots, j.m_accumulatorA);
            const int rb = findRoot(roots, j.m_accumulatorB);
            if (ra == rb) continue;
            roots[ra] = rb;
        }
        joined[i] = true;
        GroupJoint& g = m_joints[m_numJoints++];
        g.m_atoms = j.m_atoms;
        g.m_atomsSize = j.m_atomsSize;
        g.m_results = static_cast<hkUint8*>(j.m_results);
        g.m_instance = j.m_instance;
        g.m_poseA = poseFor(j.m_accumulatorA, j.m_transformA);
        g.m_poseB = poseFor(j.m_accumulatorB, j.m_transformB);
        g.m_nodeA = m_poses[g.m_poseA].m_node;
        g.m_nodeB = m_poses[g.m_poseB].m_node;
        for (int r = 0; r < kRows; ++r)
        {
            g.m_impulse[r] = g.m_subStepImpulse[r] = 0.0;
            g.m_rows[r].m_lin.setZero4();
            g.m_rows[r].m_angA.setZero4();
            g.m_rows[r].m_angB.setZero4();
        }

        g.m_linearRows = d.m_linearRows;
        for (int k = 0; k < 3; ++k) g.m_axisRow[k] = d.m_axisRow[k];
        g.m_planned = d.m_planned;
        g.m_frameParts = d.m_frameParts;
        g.m_numEqualityAtoms = d.m_numEqualityAtoms;
        for (int e = 0; e < d.m_numEqualityAtoms; ++e)
        {
            g.m_equalityTypes[e] = d.m_equalityTypes[e];
            g.m_equalityAtoms[e] = d.m_equalityAtoms[e];
        }
        g.m_localA = d.m_localA;
        g.m_localB = d.m_localB;
        g.m_firstOther = m_numOthers;
        g.m_numOthers = 0;
        hkpJacobianBuildInput in = m_input;
        in.m_accumulatorA = area + j.m_accumulatorA;
        in.m_accumulatorB = area + j.m_accumulatorB;
        in.m_accumulatorIndexA = j.m_accumulatorA;
        in.m_accumulatorIndexB = j.m_accumulatorB;
        in.m_transformA = j.m_transformA;
        in.m_transformB = j.m_transformB;
        in.m_instance = j.m_instance;
        in.m_results = j.m_results;
        in.m_runtimeCursor = j.m_results;
        g.m_numRows = 0;
        if (d.m_planned)
        {
            // The joint's frames at the step's start; frames that are not numbers build no rows (as
            // buildAtoms leaves them out). Its equality rows' slots are the walk's, and its limits, motors
            // and friction are built one atom after another, as the stream would have them.
            hkpJacobianPivotFrames frames;
            placeFrame(*j.m_transformA, g.m_localA, g.m_frameParts, frames.m_frameA);
            placeFrame(*j.m_transformB, g.m_localB, g.m_frameParts, frames.m_frameB);
            if (!hkpJacobianBuilder::finiteFrame(frames.m_frameA) ||
                !hkpJacobianBuilder::finiteFrame(frames.m_frameB))
                continue;
            g.m_numRows = d.m_equalityRows;
            for (int r = 0; r < g.m_numRows; ++r) g.m_slots[r] = d.m_slots[r];
            for (int k = 0; k < d.m_numOtherAtoms; ++k)
            {
                const int slot = d.m_otherFirstSlots[k];
                in.m_results = in.m_runtimeCursor =
                    j.m_results ? static_cast<hkUint8*>(j.m_results) + 8 * slot : HK_NULL;
                hkUint8* write = m_scratch;
                const hkpConstraintAtom* atom = reinterpret_cast<const hkpConstraintAtom*>(d.m_otherAtoms[k]);
                const hkpJacobianBuilder::RowAtomWriter writer =
                    hkpJacobianBuilder::getRowAtomWriter(d.m_otherTypes[k]);
                // An angle limit's own writer gives the angle it measures, which its row keeps.
                hkReal angle = 0.0f;
                const bool measures = writer == &hkpJacobianBuilder::buildAngleLimitAtom ||
                                      writer == &hkpJacobianBuilder::buildTwistLimitAtom ||
                                      writer == &hkpJacobianBuilder::buildConeLimitAtom;
                if (measures)
                    hkpJacobianBuilder::buildLimitAtomMeasuring(atom, in, frames, write, angle);
                else
                    writer(atom, in, frames, write);
                readSchemas(m_scratch, write, slot, j, g, atom, &frames, measures ? &angle : HK_NULL);
            }
            continue;
        }

        // The joint built once at the step's start as the stream would have it: its other rows and their
        // bookkeeping; its equality rows show which slots they own.
        hkUint8* write = m_scratch;
        hkpJacobianBuilder::buildAtoms(j.m_atoms, j.m_atomsSize, in, write);
        readSchemas(m_scratch + sizeof(hkpJacobianHeaderSchema), write, 0, j, g, HK_NULL, HK_NULL, HK_NULL);
    }
    if (m_numJoints == 0)
    {
        release();
        return 0;
    }

    // Each body's joints, and the order in which the joints are eliminated: every joint after the joints
    // of the bodies beyond it, seen from the first body of its tree.
    int total = 0;
    for (int n = 0; n < m_numNodes; ++n) m_nodes[n].m_numIncident = 0;
    for (int j = 0; j < m_numJoints; ++j)
    {
        if (m_joints[j].m_nodeA >= 0) ++m_nodes[m_joints[j].m_nodeA].m_numIncident;
        if (m_joints[j].m_nodeB >= 0) ++m_nodes[m_joints[j].m_nodeB].m_numIncident;
    }
    m_maxIncident = 0;
    for (int n = 0; n < m_numNodes; ++n)
    {
        m_nodes[n].m_firstIncident = total;
        total += m_nodes[n].m_numIncident;
        if (m_nodes[n].m_numIncident > m_maxIncident) m_maxIncident = m_nodes[n].m_numIncident;
        m_nodes[n].m_numIncident = 0;
    }
    for (int j = 0; j < m_numJoints; ++j)
        for (int node : {m_joints[j].m_nodeA, m_joints[j].m_nodeB})
            if (node >= 0)
            {
                Node& n = m_nodes[node];
                m_incident[n.m_firstIncident + n.m_numIncident++] = j;
            }

    // A walk over each tree from its first body, keeping per body the joint it was reached by and its next
    // joint to visit (in the arrays the union-find and the poses' lookup used).
    int numOrdered = 0;
    {
        int* reachedBy = poseOf; // per node (numNodes <= numAccumulators)
        int* nextIncident = roots;
        for (int n = 0; n < m_numNodes; ++n)
        {
            reachedBy[n] = -2; // not visited
            nextIncident[n] = 0;
        }
        for (int start = 0; start < m_numNodes; ++start)
        {
            if (reachedBy[start] != -2) continue;
            reachedBy[start] = -1;
            int body = start;
            while (body >= 0)
            {
                Node& n = m_nodes[body];
                if (nextIncident[body] < n.m_numIncident)
                {
                    const int j = m_incident[n.m_firstIncident + nextIncident[body]++];
                    if (j == reachedBy[body]) continue;
                    GroupJoint& g = m_joints[j];
                    g.m_parentNode = body;
                    const int other = g.m_nodeA == body ? g.m_nodeB : g.m_nodeA;
                    if (other >= 0 && reachedBy[other] == -2)
                    {
                        reachedBy[other] = j;
                        body = other;
                    }
                    else
                    {
                        g.m_position = numOrdered;
                        m_order[numOrdered++] = j;
                    }
                    continue;
                }
                // Every joint beyond this body is eliminated: the joint it was reached by follows.
                const int parentJoint = reachedBy[body];
                if (parentJoint < 0)
                {
                    body = -1;
                    break;
                }
                GroupJoint& pj = m_joints[parentJoint];
                pj.m_position = numOrdered;
                m_order[numOrdered++] = parentJoint;
                body = pj.m_parentNode;
            }
        }
    }

    // Each body's joints in elimination order: a joint's neighbours (the joints at its parent body it
    // leaves a Schur complement to) are the ones after it there, and the block of two joints at a body is
    // kept with the earlier joint's rows first.
    int numPairs = 0;
    m_maxRows = 1;
    for (int n = 0; n < m_numNodes; ++n)
    {
        Node& node = m_nodes[n];
        int* list = m_incident + node.m_firstIncident;
        for (int i = 1; i < node.m_numIncident; ++i)
        {
            const int j = list[i];
            int k = i;
            for (; k > 0 && m_joints[list[k - 1]].m_position > m_joints[j].m_position; --k)
                list[k] = list[k - 1];
            list[k] = j;
        }
        node.m_generalLinear = false;
        for (int i = 0; i < node.m_numIncident; ++i)
        {
            if (m_joints[list[i]].m_parentNode == n) m_joints[list[i]].m_incidentIndex = i;
            if (m_joints[list[i]].m_linearRows == LINEAR_ROWS_GENERAL) node.m_generalLinear = true;
        }
        node.m_firstPair = numPairs;
        numPairs += node.m_numIncident * (node.m_numIncident - 1) / 2;
    }
    for (int j = 0; j < m_numJoints; ++j)
        if (m_joints[j].m_numRows > m_maxRows) m_maxRows = m_joints[j].m_numRows;
    const int blockDoubles = kRows * kRows;
    auto factorLayout = [&](hkUlong cursor)
    {
        m_pairs = carve<double>(cursor, numPairs * blockDoubles);
        m_work = carve<double>(cursor, 2 * (m_maxIncident + 1) * blockDoubles);
        return cursor;
    };
    const int factorBytes = int(factorLayout(0)) + 16;
    takeMemory(m_factorMemory, m_factorMemoryCapacity, factorBytes);
    factorLayout((hkUlong(m_factorMemory) + 15) & ~hkUlong(15));
    // A joint's blocks with the later joints at its parent body lie one after another.
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        const Node& node = m_nodes[g.m_parentNode];
        const int mine = g.m_incidentIndex;
        g.m_laterPairs =
            mine + 1 < node.m_numIncident
                ? m_pairs + pairIndex(node.m_firstPair, node.m_numIncident, mine, mine + 1) * blockDoubles
                : HK_NULL;
    }
    return m_numJoints;
}

void hkpJointGroupSolver::readSchemas(const hkUint8* s, const hkUint8* end, int slot, const Joint& j,
                                      GroupJoint& g, const hkpConstraintAtom* atom,
                                      const hkpJacobianPivotFrames* atomFrames, const hkReal* measuredAngle)
{
    while (s < end)
    {
        const hkUint8 type = s[0];
        if (type == SCHEMA_TYPE_SHIFT_RESULTS)
        {
            slot += reinterpret_cast<const hkpJacobianShiftResultsSchema*>(s)->m_numResultsToSkip;
            s += sizeof(hkpJacobianShiftResultsSchema);
            continue;
        }
        if (type == SCHEMA_TYPE_1D_LINEAR || type == SCHEMA_TYPE_1D_ANGULAR)
        {
            if (g.m_numRows < kRows) g.m_slots[g.m_numRows++] = slot;
        }
        else if (g.m_numOthers < MAX_OTHER_ROWS &&
                 (type == SCHEMA_TYPE_1D_LINEAR_LIMIT || type == SCHEMA_TYPE_1D_ANGULAR_LIMIT ||
                  type == SCHEMA_TYPE_1D_LINEAR_FRICTION || type == SCHEMA_TYPE_1D_ANGULAR_FRICTION ||
                  type == SCHEMA_TYPE_1D_LINEAR_MOTOR || type == SCHEMA_TYPE_1D_ANGULAR_MOTOR))
        {
            OtherRow& o = m_others[m_numOthers++];
            ++g.m_numOthers;
            memset(static_cast<void*>(&o), 0, sizeof(o));
            o.m_joint = int(&g - m_joints);
            o.m_slot = slot;
            o.m_schemaType = type;
            o.m_effMassFactor = 1.0f;
            o.m_ratio = 1.0f;
            const bool linear = type == SCHEMA_TYPE_1D_LINEAR_LIMIT ||
                                type == SCHEMA_TYPE_1D_LINEAR_FRICTION || type == SCHEMA_TYPE_1D_LINEAR_MOTOR;
            hkReal rhs;
            if (linear)
            {
                const hkp1Lin2AngJacobian& jac = *reinterpret_cast<const hkp1Lin2AngJacobian*>(s);
                o.m_lin = jac.m_linear0;
                o.m_angA = jac.m_angular[0];
                o.m_angB = jac.m_angular[1];
                rhs = jac.rhs();
            }
            else
            {
                const hkp2AngJacobian& jac = *reinterpret_cast<const hkp2AngJacobian*>(s);
                o.m_lin.setZero4();
                o.m_angA = jac.m_angular[0];
                o.m_angB = jac.m_angular[1];
                rhs = jac.rhs();
            }
            o.m_lin.zeroW();
            o.m_angA.zeroW();
            o.m_angB.zeroW();
            o.m_lower = -kNoBound;
            o.m_upper = kNoBound;
            switch (type)
            {
                case SCHEMA_TYPE_1D_ANGULAR_LIMIT:
                {
                    const hkp1dAngularLimitSchema& l = *reinterpret_cast<const hkp1dAngularLimitSchema*>(s);
                    o.m_kind = KIND_LIMIT;
                    hkpJacobianPivotFrames frames;
                    if (atom && measuredAngle)
                    {
                        // The writer measured it as it wrote the row.
                        o.m_limitAtom = atom;
                        o.m_measured0 = *measuredAngle;
                    }
                    else
                    {
                        if (atom)
                        {
                            o.m_limitAtom = atom;
                            frames = *atomFrames;
                        }
                        else
                        {
                            o.m_limitAtom = hkpJacobianBuilder::placeFrames(
                                j.m_atoms, j.m_atomsSize, slot, *j.m_transformA, *j.m_transformB, frames);
                        }
                        if (o.m_limitAtom &&
                            !hkpJacobianBuilder::measureLimitAngle(o.m_limitAtom, frames, o.m_measured0))
                            o.m_limitAtom = HK_NULL;
                    }
                    const hkReal inv = m_input.m_subStepInvDeltaTime;
                    o.m_value = inv > 0.0f ? -rhs / inv : 0.0f;
                    const hkReal t = l.m_stiffnessFactor * inv;
                    // A limit of no stiffness (a twist about an axis that has no direction) holds
                    // nothing.
                    if (t > 0.0f)
                    {
                        o.m_lower = -l.m_lowerOffset / t;
                        o.m_upper = -l.m_upperOffset / t;
                    }
                    break;
                }
                case SCHEMA_TYPE_1D_LINEAR_LIMIT:
                {
                    const hkp1dLinearLimitSchema& l = *reinterpret_cast<const hkp1dLinearLimitSchema*>(s);
                    o.m_kind = KIND_LIMIT;
                    const hkReal rf = m_input.m_rhsFactor;
                    if (rf > 0.0f)
                    {
                        o.m_value = -rhs / rf;
                        o.m_lower = -l.m_lowerOffset / rf;
                        o.m_upper = -l.m_upperOffset / rf;
                    }
                    break;
                }
                case SCHEMA_TYPE_1D_ANGULAR_FRICTION:
                    o.m_kind = KIND_FRICTION;
                    o.m_value = rhs;
                    o.m_upper = reinterpret_cast<const hkp1dAngularFrictionSchema*>(s)->m_maxImpulse;
                    break;
                case SCHEMA_TYPE_1D_LINEAR_FRICTION:
                    o.m_kind = KIND_FRICTION;
                    o.m_value = rhs;
                    o.m_upper = reinterpret_cast<const hkp1dLinearFrictionSchema*>(s)->m_maxImpulse;
                    o.m_effMassFactor = m_input.m_effMassFactor;
                    break;
                case SCHEMA_TYPE_1D_ANGULAR_MOTOR:
                    readMotor(*reinterpret_cast<const hkp1dAngularMotorSchema*>(s), rhs, o);
                    break;
                default: // SCHEMA_TYPE_1D_LINEAR_MOTOR
                    readMotor(*reinterpret_cast<const hkp1dLinearMotorSchema*>(s), rhs, o);
                    break;
            }
        }
        const int size = hkpJacobianSchemaTables::s_schemaSize[type];
        if (size == hkpJacobianSchemaTables::kNoFixedValue) break;
        s += size;
        ++slot;
    }
}

void hkpJointGroupSolver::placeBodies(const hkpVelocityAccumulator* area, hkReal travel)
{
    for (int p = 0; p < m_numPoses; ++p)
    {
        Pose& pose = m_poses[p];
        if (pose.m_accumulator == 0) continue; // the fixed record does not move
        const hkpVelocityAccumulator& acc = area[pose.m_accumulator];
        hkVector4 com;
        com.setAddMul4(pose.m_centerOfMass0, acc.getBlendedLinearVelocity(), travel);
        com.zeroW();
        hkVector4 turn;
        turn.setMul4(travel, acc.getBlendedAngularVelocity());
        turn.zeroW();
        if (!pose.m_record.m_identityFrame)
        {
            hkVector4 world;
            world.setRotatedDir(pose.m_rotation0, turn);
            turn = world;
        }
        hkQuaternion rotation = pose.m_rotation0;
        const hkReal angleSquared = turn.lengthSquared3();
        if (angleSquared > 0.0f && angleSquared < kSmallTurnSquared)
        {
            // A turn of a solver step is small: the half angle's sine over the angle and its cosine from
            // their series in the half angle squared, exact to single precision below kSmallTurnSquared.
            const hkReal x = 0.25f * angleSquared;
            const hkReal sinOverAngle =
                0.5f * (1.0f + x * (-1.0f / 6.0f + x * (1.0f / 120.0f + x * (-1.0f / 5040.0f))));
            const hkReal cosHalf =
                1.0f + x * (-0.5f + x * (1.0f / 24.0f + x * (-1.0f / 720.0f + x * (1.0f / 40320.0f))));
            hkQuaternion step;
            hkVector4 v;
            v.setMul4(sinOverAngle, turn);
            step.vec.setXYZ_W(v, cosHalf);
            rotation.setMul(step, pose.m_rotation0);
            rotation.normalize();
        }
        else if (angleSquared > 0.0f)
        {
            const hkReal angle = std::sqrt(angleSquared);
            if (std::isfinite(angle))
            {
                hkQuaternion step;
                hkVector4 axis;
                axis.setMul4(1.0f / angle, turn);
                step.setAxisAngle(axis, angle);
                rotation.setMul(step, pose.m_rotation0);
                rotation.normalize();
            }
        }
        pose.m_transform.setRotation(rotation);
        hkVector4 offset;
        offset.setRotatedDir(pose.m_transform.rotation, pose.m_centerOfMassInBody);
        pose.m_transform.translation.setSub4(com, offset);
        pose.m_transform.translation.zeroW();
        pose.m_record.m_centerOfMass = com;
        pose.m_record.m_invMasses = acc.m_invMasses;
    }
}

void hkpJointGroupSolver::buildRows(const hkpSolverInfo& info, hkpVelocityAccumulator* area, bool first)
{
    // Each body where the solve has moved it so far: the blended velocities hold the step's travel times
    // tau / damping per solver step.
    const hkReal c = info.m_tauDivDamping;
    placeBodies(area, c != 0.0f ? info.m_subStepDeltaTime / c : 0.0f);
    // The equality rows from those poses, in the solve's frames.
    hkpJacobianBuildInput in = m_input;
    in.m_results = HK_NULL;
    in.m_runtimeCursor = HK_NULL;
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        in.m_accumulatorA = &m_poses[g.m_poseA].m_record;
        in.m_accumulatorB = &m_poses[g.m_poseB].m_record;
        in.m_transformA = &m_poses[g.m_poseA].m_transform;
        in.m_transformB = &m_poses[g.m_poseB].m_transform;
        hkpJacobianPivotFrames frames;
        int built = 0;
        if (g.m_planned)
        {
            // Its frames, then its equality atoms in them; frames that are not numbers build nothing, as in
            // buildAtoms.
            placeFrame(*in.m_transformA, g.m_localA, g.m_frameParts, frames.m_frameA);
            placeFrame(*in.m_transformB, g.m_localB, g.m_frameParts, frames.m_frameB);
            if (hkpJacobianBuilder::finiteFrame(frames.m_frameA) &&
                hkpJacobianBuilder::finiteFrame(frames.m_frameB))
                for (int e = 0; e < g.m_numEqualityAtoms; ++e)
                    built += hkpJacobianBuilder::buildEqualityAtomRows(
                        g.m_equalityTypes[e], g.m_equalityAtoms[e], in, frames, g.m_rows + built);
        }
        else
        {
            frames.m_frameA.translation.setZero4();
            frames.m_frameB.translation.setZero4();
            built = hkpJacobianBuilder::buildEqualityRows(g.m_atoms, g.m_atomsSize, in, g.m_rows, g.m_numRows,
                                                          &frames);
        }
        g.m_pivotsPlaced = built > 0;
        if (g.m_pivotsPlaced)
        {
            g.m_pivotA = frames.m_frameA.translation;
            g.m_pivotB = frames.m_frameB.translation;
        }
        for (int r = built; r < g.m_numRows; ++r)
        {
            g.m_rows[r].m_lin.setZero4();
            g.m_rows[r].m_angA.setZero4();
            g.m_rows[r].m_angB.setZero4();
        }
    }
    holdFastTurns(info, area, first);
}

void hkpJointGroupSolver::holdFastTurns(const hkpSolverInfo& info, hkpVelocityAccumulator* area, bool first)
{
    // A joint's pull on a body turns the body back when it turns away from the pull: the turn's stiffness
    // about a body axis e is S = F . r - (r . e)(F . e), F the joint's force on the body at lever r. The
    // rows follow the bodies from solver step to solver step, so that stiffness acts one solver step late:
    // a turn of frequency sqrt(S / I) above 2 / h (a light link between heavy ones: a 1 kg link of a chain
    // holding a tonne, pushed, at 4 iterations) grows without bound. Where h^2 S exceeds twice the body's
    // inertia I about an axis, the part of S beyond that is taken at the solver step's end instead (the
    // implicit step of that stiffness): the body's inertia in the joints' solve becomes h^2 S / 2 and its
    // turn the part of its turn that inertia keeps. It only ever takes motion away.
    const hkReal h = info.m_subStepDeltaTime;
    const hkReal stepTime = hkReal(info.m_numSteps) * h;
    if (h <= 0.0f) return;
    // Each node's stiffness about its axes, summed over its joints.
    for (int n = 0; n < m_numNodes; ++n) m_stiffness[n].setZero4();
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        if (g.m_numRows == 0) continue;
        // The joint's force: the impulse of the last solver step over its length, or at the step's start
        // the whole last step's impulse (its results) over the step.
        auto impulseOf = [&](int r)
        {
            if (!first) return hkReal(g.m_subStepImpulse[r]) / h;
            hkReal slot[2] = {0.0f, 0.0f};
            if (g.m_results) memcpy(slot, g.m_results + 8 * g.m_slots[r], sizeof(slot));
            return std::isfinite(slot[0]) ? slot[0] / stepTime : 0.0f;
        };
        hkVector4 force;
        if (g.m_linearRows == LINEAR_ROWS_AXES)
        {
            // Only the ball socket's rows pull, each along its world axis.
            force.set(impulseOf(g.m_axisRow[0]), impulseOf(g.m_axisRow[1]), impulseOf(g.m_axisRow[2]), 0.0f);
        }
        else
        {
            force.setZero4();
            for (int r = 0; r < g.m_numRows; ++r) force.addMul4(impulseOf(r), g.m_rows[r].m_lin);
            force.zeroW();
        }
        for (int r = 0; r < g.m_numRows; ++r) g.m_subStepImpulse[r] = 0.0;
        if (!(force.lengthSquared3() > 0.0f) || !(force.lengthSquared3() < 1e30f) || !g.m_pivotsPlaced)
            continue;
        for (int side = 0; side < 2; ++side)
        {
            const int node = side == 0 ? g.m_nodeA : g.m_nodeB;
            if (node < 0) continue;
            const Pose& pose = m_poses[m_nodes[node].m_pose];
            hkVector4 lever;
            lever.setSub4(side == 0 ? g.m_pivotA : g.m_pivotB, pose.m_record.m_centerOfMass);
            lever.zeroW();
            hkVector4 f = force;
            if (side == 1) f.setNeg4(force);
            const hkQuadReal pull = _mm_set1_ps(f.dot3(lever));
            // The lever and the force along the body's axes (the world's for an identity frame).
            hkQuadReal along;
            if (pose.m_record.m_identityFrame)
            {
                along = _mm_mul_ps(lever.quad, f.quad);
            }
            else
            {
                const hkRotation& axes = pose.m_axes0;
                along = _mm_mul_ps(
                    hkQuad::dotColumns(axes.cols[0].quad, axes.cols[1].quad, axes.cols[2].quad, lever.quad),
                    hkQuad::dotColumns(axes.cols[0].quad, axes.cols[1].quad, axes.cols[2].quad, f.quad));
            }
            m_stiffness[node].quad =
                hkQuad::zeroW(_mm_add_ps(m_stiffness[node].quad, _mm_sub_ps(pull, along)));
        }
    }
    const hkReal least = 0.5f * h * h;
    const hkQuadReal leastVector = _mm_set1_ps(least);
    const hkQuadReal one = _mm_set1_ps(1.0f);
    for (int n = 0; n < m_numNodes; ++n)
    {
        Pose& pose = m_poses[m_nodes[n].m_pose];
        // Most bodies turn slowly enough: nothing to take.
        const hkQuadReal w = pose.m_invMasses0.quad;
        const hkQuadReal raise =
            _mm_and_ps(_mm_cmpgt_ps(w, _mm_setzero_ps()),
                       _mm_cmpgt_ps(_mm_mul_ps(_mm_mul_ps(leastVector, m_stiffness[n].quad), w), one));
        if ((_mm_movemask_ps(raise) & 7) == 0) continue;
        hkpVelocityAccumulator& acc = area[pose.m_accumulator];
        for (int k = 0; k < 3; ++k)
        {
            const hkReal w = pose.m_invMasses0(k);
            const hkReal inertia = least * m_stiffness[n](k);
            if (!(w > 0.0f) || !(inertia * w > 1.0f)) continue;
            const hkReal raised = 1.0f / inertia;
            pose.m_record.m_invMasses(k) = raised;
            // The turn this sub-step starts with, less the part the raised inertia does not keep.
            const hkReal blended = acc.getBlendedAngularVelocity()(k);
            acc.m_angularVelocity(k) = blended + (acc.m_angularVelocity(k) - blended) * (raised / w);
        }
    }
}

namespace
{
// The kernels work on blocks of P rows (the most equality rows of any joint of the group; a joint with
// fewer has zero rows up to P, which are dependent rows and take no impulse) and Q = 2 NP columns, the
// rows padded with zeros to pairs of doubles. Their loops run a handful of times each and are unrolled.

// A joint's rows at one of its bodies in double precision, column by column: the angular parts at this
// body, and the linear parts (negated at the joint's B) for a joint whose linear rows are not a ball
// socket's world axes; each also times the body's inverse inertia or mass, what a unit impulse along each
// row does to the body's velocities.
struct alignas(16) RowsAtBody
{
    double m_ang[3][kRows];
    double m_movedAng[3][kRows];
    double m_lin[3][kRows];
    double m_movedLin[3][kRows];
};
// The factor's work area holds a body's joints' rows, or two blocks per joint of a body.
static_assert(sizeof(RowsAtBody) <= 2 * sizeof(double) * kRows * kRows, "rows in the work area");

// The x, y and z of the first Q of rows (Q 2, 4 or 6) into three columns of doubles, negated by sign.
template<int Q>
HK_FORCE_INLINE void columnsOf(const hkVector4* rows, int stride, __m128 sign, double (*out)[kRows])
{
    const int s = stride / int(sizeof(hkVector4));
    if (Q >= 4)
    {
        __m128 r0 = _mm_xor_ps(rows[0].quad, sign), r1 = _mm_xor_ps(rows[s].quad, sign);
        __m128 r2 = _mm_xor_ps(rows[2 * s].quad, sign), r3 = _mm_xor_ps(rows[3 * s].quad, sign);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 c[3] = {r0, r1, r2};
#pragma GCC unroll 3
        for (int d = 0; d < 3; ++d)
        {
            _mm_store_pd(out[d], _mm_cvtps_pd(c[d]));
            _mm_store_pd(out[d] + 2, _mm_cvtps_pd(_mm_movehl_ps(c[d], c[d])));
        }
    }
    if (Q != 4)
    {
        const int first = Q == 2 ? 0 : 4;
        const __m128 r0 = _mm_xor_ps(rows[first * s].quad, sign);
        const __m128 r1 = _mm_xor_ps(rows[(first + 1) * s].quad, sign);
        const __m128 xy = _mm_unpacklo_ps(r0, r1); // x0 x1 y0 y1
        const __m128 zw = _mm_unpackhi_ps(r0, r1); // z0 z1 w0 w1
        _mm_store_pd(out[0] + first, _mm_cvtps_pd(xy));
        _mm_store_pd(out[1] + first, _mm_cvtps_pd(_mm_movehl_ps(xy, xy)));
        _mm_store_pd(out[2] + first, _mm_cvtps_pd(zw));
    }
}

// out = in times weights[d], column by column.
template<int NP>
HK_FORCE_INLINE void weighColumns(const double (*in)[kRows], const double* weights, double (*out)[kRows])
{
#pragma GCC unroll 3
    for (int d = 0; d < 3; ++d)
    {
        const __m128d w = _mm_set1_pd(weights[d]);
#pragma GCC unroll 3
        for (int n = 0; n < NP; ++n) _mm_store_pd(out[d] + 2 * n, _mm_mul_pd(_mm_load_pd(in[d] + 2 * n), w));
    }
}

// out (lines kRows apart) += p's columns times q's moved columns: entry (i, k) is the velocity change
// along row i of p per unit impulse along row k of q, at this body. Lower: the lower part (and the pair
// holding the diagonal) only, for a joint's own block. First: out = the products.
template<int P, int NP, bool LOWER, bool FIRST = false>
HK_FORCE_INLINE void addColumnProducts(const double (*p)[kRows], const double (*q)[kRows], double* out)
{
#pragma GCC unroll 6
    for (int i = 0; i < P; ++i)
    {
        constexpr int kMaxPairs = NP;
        const int pairs = LOWER ? i / 2 + 1 : kMaxPairs;
        __m128d acc[NP];
#pragma GCC unroll 3
        for (int n = 0; n < pairs; ++n)
            acc[n] = FIRST ? _mm_setzero_pd() : _mm_load_pd(out + i * kRows + 2 * n);
#pragma GCC unroll 3
        for (int d = 0; d < 3; ++d)
        {
            const __m128d b = _mm_set1_pd(p[d][i]);
#pragma GCC unroll 3
            for (int n = 0; n < pairs; ++n)
                acc[n] = _mm_add_pd(acc[n], _mm_mul_pd(b, _mm_load_pd(q[d] + 2 * n)));
        }
#pragma GCC unroll 3
        for (int n = 0; n < pairs; ++n) _mm_store_pd(out + i * kRows + 2 * n, acc[n]);
    }
}

template<int P, int NP>
HK_FORCE_INLINE void zeroBlock(double* out)
{
#pragma GCC unroll 6
    for (int i = 0; i < P; ++i)
#pragma GCC unroll 3
        for (int n = 0; n < NP; ++n) _mm_store_pd(out + i * kRows + 2 * n, _mm_setzero_pd());
}

// The velocities along four rows from a body pair's velocity differences (linear A less B, angular at A
// and B), each summed as (x + y) + z.
HK_FORCE_INLINE __m128 rowVelocities4(const hkpJointRow& r0, const hkpJointRow& r1, const hkpJointRow& r2,
                                      const hkpJointRow& r3, __m128 lin, __m128 angA, __m128 angB)
{
    const hkpJointRow* rows[4] = {&r0, &r1, &r2, &r3};
    __m128 p[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
        p[r] = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(rows[r]->m_lin.quad, lin), _mm_mul_ps(rows[r]->m_angA.quad, angA)),
            _mm_mul_ps(rows[r]->m_angB.quad, angB));
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    return _mm_add_ps(_mm_add_ps(p[0], p[1]), p[2]);
}

// Adds the velocity change of an impulse along a joint's rows (summed: lin the linear part, negated at the
// joint's B, ang the angular part at this body) to a body's record.
HK_FORCE_INLINE void pushBody(hkpVelocityAccumulator& acc, const hkVector4& invMasses, __m128 lin, __m128 ang)
{
    const __m128 w = invMasses.quad;
    acc.m_linearVelocity.quad =
        hkQuad::zeroW(_mm_add_ps(acc.m_linearVelocity.quad, _mm_mul_ps(hkQuad::broadcast<3>(w), lin)));
    acc.m_angularVelocity.quad = hkQuad::zeroW(_mm_add_ps(acc.m_angularVelocity.quad, _mm_mul_ps(w, ang)));
}
// out -= U_k^T V_l over a P x P block of rows kRows apart, two doubles at a time; a joint's own block
// takes only the lanes of its lower part (row r up to column r, rounded up to a pair).
template<int P, bool kLowerOnly>
HK_FORCE_INLINE void subtractBlockProduct(double* out, const double* uk, const double* vl)
{
    constexpr int NP = (P + 1) / 2;
#pragma GCC unroll 6
    for (int r = 0; r < P; ++r)
    {
        __m128d update[NP];
#pragma GCC unroll 3
        for (int n = 0; n < NP; ++n) update[n] = _mm_setzero_pd();
#pragma GCC unroll 6
        for (int i = 0; i < P; ++i)
        {
            const __m128d ur = _mm_set1_pd(uk[i * kRows + r]);
#pragma GCC unroll 3
            for (int n = 0; n < NP; ++n)
                if (!kLowerOnly || n <= r / 2)
                    update[n] = _mm_add_pd(update[n], _mm_mul_pd(ur, _mm_load_pd(vl + i * kRows + 2 * n)));
        }
#pragma GCC unroll 3
        for (int n = 0; n < NP; ++n)
            if (!kLowerOnly || n <= r / 2)
                _mm_store_pd(out + r * kRows + 2 * n,
                             _mm_sub_pd(_mm_load_pd(out + r * kRows + 2 * n), update[n]));
    }
}
} // namespace

template<int P>
void hkpJointGroupSolver::factor()
{
    constexpr int NP = (P + 1) / 2;
    constexpr int Q = 2 * NP;
    constexpr int kBlock = kRows * kRows;
    constexpr int kRowStride = int(sizeof(hkpJointRow));
    // The joints' own blocks, and the pair blocks at each body, from each body's rows of its joints.
    for (int j = 0; j < m_numJoints; ++j) zeroBlock<P, NP>(&m_joints[j].m_diag.m[0][0]);
    RowsAtBody* rows = reinterpret_cast<RowsAtBody*>(m_work);
    const __m128 negate = _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f);
    for (int n = 0; n < m_numNodes; ++n)
    {
        const Node& node = m_nodes[n];
        const hkVector4& invMasses = m_poses[node.m_pose].m_record.m_invMasses;
        const double inertia[3] = {double(invMasses(0)), double(invMasses(1)), double(invMasses(2))};
        const double mass = double(invMasses(3));
        const double masses[3] = {mass, mass, mass};
        const int* list = m_incident + node.m_firstIncident;
        for (int a = 0; a < node.m_numIncident; ++a)
        {
            GroupJoint& p = m_joints[list[a]];
            const bool atA = p.m_nodeA == n;
            RowsAtBody& ra = rows[a];
            columnsOf<Q>(atA ? &p.m_rows[0].m_angA : &p.m_rows[0].m_angB, kRowStride, _mm_setzero_ps(),
                         ra.m_ang);
            weighColumns<NP>(ra.m_ang, inertia, ra.m_movedAng);
            const bool generalLinear = node.m_generalLinear && p.m_linearRows != LINEAR_ROWS_NONE;
            if (generalLinear)
            {
                columnsOf<Q>(&p.m_rows[0].m_lin, kRowStride, atA ? _mm_setzero_ps() : negate, ra.m_lin);
                weighColumns<NP>(ra.m_lin, masses, ra.m_movedLin);
            }
            addColumnProducts<P, NP, true>(ra.m_ang, ra.m_movedAng, &p.m_diag.m[0][0]);
            if (generalLinear)
                addColumnProducts<P, NP, true>(ra.m_lin, ra.m_movedLin, &p.m_diag.m[0][0]);
            else if (p.m_linearRows == LINEAR_ROWS_AXES)
                for (int d = 0; d < 3; ++d) p.m_diag.m[p.m_axisRow[d]][p.m_axisRow[d]] += mass;
            for (int b = 0; b < a; ++b)
            {
                const GroupJoint& q = m_joints[list[b]];
                double* pair = m_pairs + pairIndex(node.m_firstPair, node.m_numIncident, b, a) * kBlock;
                addColumnProducts<P, NP, false, true>(rows[b].m_ang, ra.m_movedAng, pair);
                if (generalLinear && q.m_linearRows != LINEAR_ROWS_NONE)
                {
                    addColumnProducts<P, NP, false>(rows[b].m_lin, ra.m_movedLin, pair);
                }
                else if (!node.m_generalLinear && p.m_linearRows == LINEAR_ROWS_AXES &&
                         q.m_linearRows == LINEAR_ROWS_AXES)
                {
                    // Two ball sockets' world axes: row d of one against row d of the other.
                    const double coupling = (q.m_nodeA == n) == atA ? mass : -mass;
                    for (int d = 0; d < 3; ++d) pair[q.m_axisRow[d] * kRows + p.m_axisRow[d]] += coupling;
                }
            }
        }
    }
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        if (g.m_numOthers == 0) continue;
        g.m_own = g.m_diag;
        factorLdl<P>(g.m_own, g.m_ownInv);
    }

    // Elimination, joint after joint: each leaves the later joints at its parent body their Schur
    // complement A_kl -= A_kj A_jj^-1 A_jl = U_k^T D^-1 U_l, with U_k = L^-1 A_jk.
    for (int o = 0; o < m_numJoints; ++o)
    {
        GroupJoint& g = m_joints[m_order[o]];
        factorLdl<P>(g.m_diag, g.m_diagInv);
        const Node& node = m_nodes[g.m_parentNode];
        const int mine = g.m_incidentIndex;
        const int count = node.m_numIncident - mine - 1;
        if (count <= 0) continue;
        const int* later = m_incident + node.m_firstIncident + mine + 1;
        double* u = m_work;
        double* v = m_work + count * kBlock;
        for (int k = 0; k < count; ++k)
        {
            const double* a = g.m_laterPairs + k * kBlock;
            double* uk = u + k * kBlock;
            double* vk = v + k * kBlock;
#pragma GCC unroll 6
            for (int i = 0; i < P; ++i)
            {
                __m128d x[NP];
#pragma GCC unroll 3
                for (int n = 0; n < NP; ++n) x[n] = _mm_load_pd(a + i * kRows + 2 * n);
#pragma GCC unroll 6
                for (int t = 0; t < i; ++t)
                {
                    const __m128d lit = _mm_set1_pd(g.m_diag.m[i][t]);
#pragma GCC unroll 3
                    for (int n = 0; n < NP; ++n)
                        x[n] = _mm_sub_pd(x[n], _mm_mul_pd(lit, _mm_load_pd(uk + t * kRows + 2 * n)));
                }
                const __m128d dinv = _mm_set1_pd(g.m_diagInv[i]);
#pragma GCC unroll 3
                for (int n = 0; n < NP; ++n)
                {
                    _mm_store_pd(uk + i * kRows + 2 * n, x[n]);
                    _mm_store_pd(vk + i * kRows + 2 * n, _mm_mul_pd(x[n], dinv));
                }
            }
        }
        for (int k = 0; k < count; ++k)
        {
            const double* uk = u + k * kBlock;
            for (int l = k; l < count; ++l)
            {
                const double* vl = v + l * kBlock;
                if (l == k)
                {
                    // A joint's own block: its lower part.
                    subtractBlockProduct<P, true>(&m_joints[later[k]].m_diag.m[0][0], uk, vl);
                    continue;
                }
                double* out =
                    m_pairs +
                    pairIndex(node.m_firstPair, node.m_numIncident, mine + 1 + k, mine + 1 + l) * kBlock;
                subtractBlockProduct<P, false>(out, uk, vl);
            }
        }
    }
}

template<int P>
void hkpJointGroupSolver::prepareOtherRows(const hkpVelocityAccumulator* area)
{
    for (int r = 0; r < m_numOthers; ++r)
    {
        OtherRow& o = m_others[r];
        const GroupJoint& g = m_joints[o.m_joint];
        const Pose& pa = m_poses[g.m_poseA];
        const Pose& pb = m_poses[g.m_poseB];
        const hkVector4& wa = pa.m_record.m_invMasses;
        const hkVector4& wb = pb.m_record.m_invMasses;
        const bool moveA = g.m_nodeA >= 0;
        const bool moveB = g.m_nodeB >= 0;
        // The row's coupling with each equality row of its joint (what an impulse along the row does to
        // it: all terms of one sign per body, single precision is enough), and the mix of them it moves
        // along.
        hkVector4 movedA, movedB;
        movedA.setZero4();
        movedB.setZero4();
        if (moveA) movedA.setMul4(wa, o.m_angA);
        if (moveB) movedB.setMul4(wb, o.m_angB);
        const hkReal linWeight = (moveA ? wa(3) : 0.0f) + (moveB ? wb(3) : 0.0f);
        hkVector4 movedLin;
        movedLin.setMul4(linWeight, o.m_lin);
        alignas(16) float moved[8];
        const hkpJointRow* rows = g.m_rows;
        _mm_store_ps(moved, rowVelocities4(rows[0], rows[1], rows[2], rows[3], movedLin.quad, movedA.quad,
                                           movedB.quad));
        if (P > 4)
            _mm_store_ps(moved + 4, rowVelocities4(rows[4], rows[5], rows[5], rows[5], movedLin.quad,
                                                   movedA.quad, movedB.quad));
        double coupling[kRows];
#pragma GCC unroll 6
        for (int i = 0; i < P; ++i) coupling[i] = double(moved[i]);
        solveLdl<P>(g.m_own, g.m_ownInv, coupling);
        o.m_freeLin = o.m_lin;
        o.m_freeAngA = o.m_angA;
        o.m_freeAngB = o.m_angB;
        double equalityTargets = 0.0;
#pragma GCC unroll 6
        for (int i = 0; i < P; ++i)
        {
            const hkReal mix = hkReal(coupling[i]);
            o.m_freeLin.addMul4(-mix, g.m_rows[i].m_lin);
            o.m_freeAngA.addMul4(-mix, g.m_rows[i].m_angA);
            o.m_freeAngB.addMul4(-mix, g.m_rows[i].m_angB);
            equalityTargets += coupling[i] * g.m_rows[i].m_lin(3);
        }
        o.m_freeLin.zeroW();
        o.m_freeAngA.zeroW();
        o.m_freeAngB.zeroW();
        hkVector4 freeA, freeB;
        freeA.setZero4();
        freeB.setZero4();
        if (moveA) freeA.setMul4(wa, o.m_freeAngA);
        if (moveB) freeB.setMul4(wb, o.m_freeAngB);
        const hkReal k =
            linWeight * o.m_freeLin.dot3(o.m_freeLin) + o.m_freeAngA.dot3(freeA) + o.m_freeAngB.dot3(freeB);
        o.m_invEffMass = o.m_effMassFactor / (k + kSchemaEpsilon);
        // After the joint's equality rows are solved the row moves as its free part plus what the
        // equality rows' targets and the blended travel give its other part.
        const hkpVelocityAccumulator& a = area[pa.m_accumulator];
        const hkpVelocityAccumulator& b = area[pb.m_accumulator];
        hkVector4 dLin, dAngA, dAngB;
        dLin.setSub4(o.m_lin, o.m_freeLin);
        dAngA.setSub4(o.m_angA, o.m_freeAngA);
        dAngB.setSub4(o.m_angB, o.m_freeAngB);
        o.m_offset =
            rowVelocity(dLin, dAngA, dAngB, a.getBlendedLinearVelocity(), a.getBlendedAngularVelocity(),
                        b.getBlendedLinearVelocity(), b.getBlendedAngularVelocity()) +
            hkReal(equalityTargets);
        o.m_blended = rowVelocity(o.m_lin, o.m_angA, o.m_angB, a.getBlendedLinearVelocity(),
                                  a.getBlendedAngularVelocity(), b.getBlendedLinearVelocity(),
                                  b.getBlendedAngularVelocity());
    }
}

void hkpJointGroupSolver::solveOtherRows(const hkpSolverInfo& info,
                                         const hkpConstraintSolver::StepValues& step,
                                         hkpVelocityAccumulator* area)
{
    const hkReal age = info.m_numSteps > 1 ? hkReal(step.m_stepIndex) * info.m_invNumSteps : 0.0f;
    const hkReal rhsFactor = m_input.m_rhsFactor;
    const hkReal recovery = RECOVERY_SPEED * m_input.m_stepDeltaTime;
    const hkReal d = info.m_dampingDivTauVec(0);
    for (int r = 0; r < m_numOthers; ++r)
    {
        OtherRow& o = m_others[r];
        const GroupJoint& g = m_joints[o.m_joint];
        hkpVelocityAccumulator* a = g.m_nodeA >= 0 ? area + m_poses[g.m_poseA].m_accumulator : HK_NULL;
        hkpVelocityAccumulator* b = g.m_nodeB >= 0 ? area + m_poses[g.m_poseB].m_accumulator : HK_NULL;
        const hkVector4& wa = m_poses[g.m_poseA].m_record.m_invMasses;
        const hkVector4& wb = m_poses[g.m_poseB].m_record.m_invMasses;
        const hkpVelocityAccumulator& va = area[m_poses[g.m_poseA].m_accumulator];
        const hkpVelocityAccumulator& vb = area[m_poses[g.m_poseB].m_accumulator];
        auto velocity = [&]
        {
            return rowVelocity(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, va.m_linearVelocity,
                               va.m_angularVelocity, vb.m_linearVelocity, vb.m_angularVelocity) +
                   o.m_offset;
        };
        switch (o.m_kind)
        {
            case KIND_LIMIT:
            {
                // A one-sided row on each bound, as a contact: it lets the joint come up to the bound within
                // the step (its travel so far is in the blended part of the velocity) and no further, takes
                // back what earlier passes pushed, and brings back a joint past the bound at the recovery
                // speed at most.
                if (o.m_lower > -kNoBound)
                {
                    const hkReal gap = o.m_value - o.m_lower;
                    const hkReal target = -rhsFactor * (gap > -recovery ? gap : -recovery);
                    hkReal lambda = (target - velocity()) * o.m_invEffMass;
                    hkReal total = o.m_impulse[0] + lambda;
                    if (total < 0.0f) total = 0.0f;
                    lambda = total - o.m_impulse[0];
                    if (lambda != 0.0f)
                    {
                        applyRow(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, a, wa, b, wb);
                        o.m_impulse[0] = total;
                    }
                }
                if (o.m_upper < kNoBound)
                {
                    const hkReal gap = o.m_upper - o.m_value;
                    const hkReal target = rhsFactor * (gap > -recovery ? gap : -recovery);
                    hkReal lambda = (target - velocity()) * o.m_invEffMass;
                    hkReal total = o.m_impulse[1] + lambda;
                    if (total > 0.0f) total = 0.0f;
                    lambda = total - o.m_impulse[1];
                    if (lambda != 0.0f)
                    {
                        applyRow(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, a, wa, b, wb);
                        o.m_impulse[1] = total;
                    }
                }
                break;
            }
            case KIND_FRICTION:
            {
                hkReal lambda = (o.m_value - velocity()) * o.m_invEffMass;
                const hkReal size = std::fabs(lambda);
                if (size > o.m_upper)
                {
                    o.m_ratio = o.m_upper / size;
                    lambda *= o.m_ratio;
                }
                else
                {
                    o.m_ratio = 1.0f;
                }
                applyRow(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, a, wa, b, wb);
                keepForce(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, age, a, wa, b, wb);
                o.m_impulse[0] += lambda;
                break;
            }
            default: // KIND_MOTOR
            {
                o.m_target += o.m_stepTargetIncrement * step.m_firstMicroStepFactor;
                const hkReal u = velocity();
                const hkReal sf = o.m_stiffness;
                hkReal lambda = o.m_invEffMass * (sf * (o.m_target + o.m_value) - sf * d * o.m_blended -
                                                  o.m_damping * (u - o.m_blended));
                if (lambda > o.m_upper)
                {
                    o.m_ratio = o.m_upper / lambda;
                    lambda = o.m_upper;
                    keepForce(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, age, a, wa, b, wb);
                }
                else if (lambda < o.m_lower)
                {
                    o.m_ratio = o.m_lower / lambda;
                    lambda = o.m_lower;
                    keepForce(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, age, a, wa, b, wb);
                }
                else
                {
                    o.m_ratio = 1.0f;
                }
                applyRow(o.m_freeLin, o.m_freeAngA, o.m_freeAngB, lambda, a, wa, b, wb);
                o.m_impulse[0] += lambda;
                break;
            }
        }
    }
}

template<int P>
void hkpJointGroupSolver::solveEqualityRows(hkpVelocityAccumulator* area)
{
    constexpr int NP = (P + 1) / 2;
    constexpr int Q = 2 * NP;
    constexpr int kBlock = kRows * kRows;
    // Each row's error against its target on the bodies' velocities this sub-step (their velocity less
    // the blended part, which holds the step's travel so far: the rows were built where that travel left
    // the bodies).
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        const hkpVelocityAccumulator& a = area[m_poses[g.m_poseA].m_accumulator];
        const hkpVelocityAccumulator& b = area[m_poses[g.m_poseB].m_accumulator];
        const __m128 lin = _mm_sub_ps(_mm_sub_ps(a.m_linearVelocity.quad, a.getBlendedLinearVelocity().quad),
                                      _mm_sub_ps(b.m_linearVelocity.quad, b.getBlendedLinearVelocity().quad));
        const __m128 angA = _mm_sub_ps(a.m_angularVelocity.quad, a.getBlendedAngularVelocity().quad);
        const __m128 angB = _mm_sub_ps(b.m_angularVelocity.quad, b.getBlendedAngularVelocity().quad);
        alignas(16) float velocity[8];
        _mm_store_ps(velocity,
                     rowVelocities4(g.m_rows[0], g.m_rows[1], g.m_rows[2], g.m_rows[3], lin, angA, angB));
        if (P > 4)
            _mm_store_ps(velocity + 4,
                         rowVelocities4(g.m_rows[4], g.m_rows[5], g.m_rows[5], g.m_rows[5], lin, angA, angB));
#pragma GCC unroll 6
        for (int r = 0; r < Q; ++r)
            g.m_y[r] = r < P ? double(g.m_rows[r].m_lin(3)) - double(velocity[r]) : 0.0;
    }
    // Forward: z_j = A_jj^-1 y_j, kept in y_j; y_k -= A_kj z_j for the later joints at its parent body.
    for (int o = 0; o < m_numJoints; ++o)
    {
        GroupJoint& g = m_joints[m_order[o]];
        solveLdl<P>(g.m_diag, g.m_diagInv, g.m_y);
        const Node& node = m_nodes[g.m_parentNode];
        const int mine = g.m_incidentIndex;
        for (int k = mine + 1; k < node.m_numIncident; ++k)
        {
            GroupJoint& other = m_joints[m_incident[node.m_firstIncident + k]];
            const double* pair = g.m_laterPairs + (k - mine - 1) * kBlock;
            __m128d acc[NP];
#pragma GCC unroll 3
            for (int n = 0; n < NP; ++n) acc[n] = _mm_load_pd(other.m_y + 2 * n);
#pragma GCC unroll 6
            for (int i = 0; i < P; ++i)
            {
                const __m128d yi = _mm_set1_pd(g.m_y[i]);
#pragma GCC unroll 3
                for (int n = 0; n < NP; ++n)
                    acc[n] = _mm_sub_pd(acc[n], _mm_mul_pd(yi, _mm_load_pd(pair + i * kRows + 2 * n)));
            }
#pragma GCC unroll 3
            for (int n = 0; n < NP; ++n) _mm_store_pd(other.m_y + 2 * n, acc[n]);
        }
    }
    // Backward: x_j = z_j - A_jj^-1 sum_k A_jk x_k.
    for (int o = m_numJoints - 1; o >= 0; --o)
    {
        GroupJoint& g = m_joints[m_order[o]];
        alignas(16) double s[kRows] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        const Node& node = m_nodes[g.m_parentNode];
        const int mine = g.m_incidentIndex;
        for (int k = mine + 1; k < node.m_numIncident; ++k)
        {
            const GroupJoint& other = m_joints[m_incident[node.m_firstIncident + k]];
            const double* pair = g.m_laterPairs + (k - mine - 1) * kBlock;
#pragma GCC unroll 6
            for (int i = 0; i < P; ++i)
            {
                __m128d acc = _mm_mul_pd(_mm_load_pd(pair + i * kRows), _mm_load_pd(other.m_x));
#pragma GCC unroll 3
                for (int n = 1; n < NP; ++n)
                    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(pair + i * kRows + 2 * n),
                                                     _mm_load_pd(other.m_x + 2 * n)));
                s[i] += _mm_cvtsd_f64(acc) + _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
            }
        }
        solveLdl<P>(g.m_diag, g.m_diagInv, s);
#pragma GCC unroll 6
        for (int i = 0; i < Q; ++i) g.m_x[i] = g.m_y[i] - s[i];
    }
    // The impulses, each joint's rows summed into one change of each body's velocities.
    for (int j = 0; j < m_numJoints; ++j)
    {
        GroupJoint& g = m_joints[j];
        __m128 lin = _mm_setzero_ps();
        __m128 angA = _mm_setzero_ps();
        __m128 angB = _mm_setzero_ps();
#pragma GCC unroll 6
        for (int r = 0; r < P; ++r)
        {
            hkReal lambda = hkReal(g.m_x[r]);
            if (!std::isfinite(lambda)) lambda = 0.0f;
            if (lambda == 0.0f) continue;
            g.m_impulse[r] += g.m_x[r];
            g.m_subStepImpulse[r] += g.m_x[r];
            const __m128 l = _mm_set1_ps(lambda);
            lin = _mm_add_ps(lin, _mm_mul_ps(l, g.m_rows[r].m_lin.quad));
            angA = _mm_add_ps(angA, _mm_mul_ps(l, g.m_rows[r].m_angA.quad));
            angB = _mm_add_ps(angB, _mm_mul_ps(l, g.m_rows[r].m_angB.quad));
        }
        if (g.m_nodeA >= 0)
        {
            const Pose& pose = m_poses[g.m_poseA];
            pushBody(area[pose.m_accumulator], pose.m_record.m_invMasses, lin, angA);
        }
        if (g.m_nodeB >= 0)
        {
            const Pose& pose = m_poses[g.m_poseB];
            pushBody(area[pose.m_accumulator], pose.m_record.m_invMasses, _mm_sub_ps(_mm_setzero_ps(), lin),
                     angB);
        }
    }
}

template<int P>
void hkpJointGroupSolver::pass(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                               hkpVelocityAccumulator* area)
{
    if (step.m_firstMicroStepFactor != 0.0f)
    {
        buildRows(info, area, step.m_stepIndex == 0);
        factor<P>();
        prepareOtherRows<P>(area);
    }
    solveOtherRows(info, step, area);
    solveEqualityRows<P>(area);
}

void hkpJointGroupSolver::afterPass(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                                    hkpVelocityAccumulator* area)
{
    if (m_numJoints == 0) return;
    switch (m_maxRows)
    {
        case 1:
            pass<1>(info, step, area);
            break;
        case 2:
            pass<2>(info, step, area);
            break;
        case 3:
            pass<3>(info, step, area);
            break;
        case 4:
            pass<4>(info, step, area);
            break;
        case 5:
            pass<5>(info, step, area);
            break;
        default:
            pass<6>(info, step, area);
            break;
    }
}

void hkpJointGroupSolver::exportResults(const hkpSolverInfo& info, const hkpVelocityAccumulator* area)
{
    const hkReal h = info.m_subStepDeltaTime;
    const hkReal stepTime = hkReal(info.m_numSteps) * h;
    const hkReal rhsFactor = m_input.m_rhsFactor;
    // The bodies at the step's end: after the last solver step the blended velocities hold the mean.
    placeBodies(area, stepTime);
    auto write = [](hkUint8* results, int slot, hkReal impulse, hkReal residual)
    {
        const hkReal values[2] = {impulse, residual};
        memcpy(results + 8 * slot, values, sizeof(values));
    };
    for (int j = 0; j < m_numJoints; ++j)
    {
        const GroupJoint& g = m_joints[j];
        if (!g.m_results) continue;
        const hkpVelocityAccumulator& a = area[m_poses[g.m_poseA].m_accumulator];
        const hkpVelocityAccumulator& b = area[m_poses[g.m_poseB].m_accumulator];
        // Equality rows: the impulse of the whole solve, and the error the last solver step left.
        for (int r = 0; r < g.m_numRows; ++r)
        {
            const hkReal error = rhsFactor != 0.0f ? g.m_rows[r].m_lin(3) / rhsFactor : 0.0f;
            const hkReal moved =
                rowVelocity(g.m_rows[r].m_lin, g.m_rows[r].m_angA, g.m_rows[r].m_angB, a.m_linearVelocity,
                            a.m_angularVelocity, b.m_linearVelocity, b.m_angularVelocity) *
                h;
            write(g.m_results, g.m_slots[r], hkReal(g.m_impulse[r]), error - moved);
        }
        // The other rows as their schemas export them; the blended velocities hold the step's mean.
        hkpJacobianPivotFrames endFrames;
        if (g.m_planned && g.m_numOthers > 0)
        {
            placeFrame(m_poses[g.m_poseA].m_transform, g.m_localA, g.m_frameParts, endFrames.m_frameA);
            placeFrame(m_poses[g.m_poseB].m_transform, g.m_localB, g.m_frameParts, endFrames.m_frameB);
        }
        for (int i = 0; i < g.m_numOthers; ++i)
        {
            const OtherRow& o = m_others[g.m_firstOther + i];
            const hkReal travel = rowVelocity(o.m_lin, o.m_angA, o.m_angB, a.getBlendedLinearVelocity(),
                                              a.getBlendedAngularVelocity(), b.getBlendedLinearVelocity(),
                                              b.getBlendedAngularVelocity()) *
                                  stepTime;
            switch (o.m_kind)
            {
                case KIND_LIMIT:
                {
                    // The coordinate at the step's end, negated (an angle limit unwraps against it, a cone
                    // relaxes against it): for an angle, its change as the bodies' poses at the end give it,
                    // since an angle's rate along the step's axis is only its change to first order.
                    hkReal moved = travel;
                    hkpJacobianPivotFrames frames;
                    hkReal end;
                    if (g.m_planned) frames = endFrames;
                    if (o.m_limitAtom &&
                        (g.m_planned ||
                         hkpJacobianBuilder::placeFrames(g.m_atoms, g.m_atomsSize, o.m_slot,
                                                         m_poses[g.m_poseA].m_transform,
                                                         m_poses[g.m_poseB].m_transform, frames)) &&
                        hkpJacobianBuilder::measureLimitAngle(o.m_limitAtom, frames, end))
                    {
                        moved = end - o.m_measured0;
                        moved -= 6.2831853f * std::floor((moved + 3.14159265f) / 6.2831853f);
                    }
                    write(g.m_results, o.m_slot, o.m_impulse[0] + o.m_impulse[1], -(o.m_value + moved));
                    break;
                }
                case KIND_FRICTION:
                {
                    const hkReal f =
                        o.m_schemaType == SCHEMA_TYPE_1D_LINEAR_FRICTION ? info.m_dampingDivTau * h : h;
                    write(g.m_results, o.m_slot, o.m_impulse[0], (o.m_value * f - travel) * o.m_ratio);
                    break;
                }
                default:
                    // A motor's right-hand side is a velocity over the solver step for both kinds of motor.
                    write(g.m_results, o.m_slot, o.m_impulse[0],
                          ((o.m_value + o.m_target) * h - travel) * o.m_ratio);
                    break;
            }
        }
    }
}

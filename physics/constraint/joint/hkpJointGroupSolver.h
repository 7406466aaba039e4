// The joints of an island solved together, as one system, in every pass of the island's solve.
//
// Why. A joint's rows solved one after another (the schema stream's rules) do not solve the joint, let
// alone a chain of them: a row that stops a hinge at its limit turns the body about its own centre, where
// its inertia is small, and the ball socket solved after it turns it straight back, so the limit gave way
// by a third of a radian; a light body between heavy ones (a double pendulum with a heavy lower bob, a
// chain with a heavy end) is passed back and forth between its joints and never settles within the
// solver's few passes. What the rows leave unsolved comes back as position error, and its correction as
// motion: pendulums gained energy and came apart, more so with more passes. And the rows keep the
// directions of the step's start through all of the step's solver steps, so a joint's tension, whose
// straightening torque on a turning body appears only with the next step's directions, acted a whole step
// late: stiff systems (a light link between heavy ones at 30 Hz) ran away.
//
// The design. Before the solve the island hands its joints to this group. Joints that would close a loop
// of bodies stay with the stream; the others form a forest of bodies joined by joints. At each solver
// step (sub-step) the group builds each joint's equality rows (ball socket, hinge axis rows, prismatic
// rows, stiff springs) again from the bodies' poses at that sub-step (the step's start moved by what the
// solve has moved them so far) and factors the system of all its joints' rows exactly: a sparse LDL^T in
// the joints' space, eliminating the joints of each body's subtree before the joint that joins it to its
// parent, so that the fill stays within the joints that share a body. After every pass over the island's
// stream (contacts, and joints outside the group) the group first solves its joints' other rows
// (limits, motors, friction) one by one, each along the direction in which it moves its bodies without
// disturbing its own joint's equality rows (the row made orthogonal to them in the bodies' mass metric:
// the effective mass of a hinge limit is then the body's inertia about the pivot, not about its centre),
// and then solves all equality rows at once. A limit is a one-sided row that stops its body as a contact
// does: it lets the joint come up to the limit within the step, never past it, takes back what earlier
// passes pushed too far, and brings a joint found past its limit back at no more than a set rate.
// Bodies a joint holds are stepped like every other body: sub-step by sub-step, their velocity the last
// sub-step's, since the rows follow them. Every body that no joint holds is solved exactly as before.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"

class hkpConstraintInstance;

class hkpJointGroupSolver : public hkpSolverPassHook
{
public:
    // A joint the island offers the group: its atoms and results, its two bodies' accumulators and
    // transforms.
    struct Joint
    {
        const hkpConstraintAtom* m_atoms;
        int m_atomsSize;
        void* m_results; // the first solver-result slot (the runtime), or null
        hkpConstraintInstance* m_instance;
        hkUint16 m_accumulatorA;
        hkUint16 m_accumulatorB;
        const hkTransform* m_transformA;
        const hkTransform* m_transformB;
        int m_schemaBytes; // what the joint's schemas take in a stream (its constraint info)
    };

    // Rows of one joint the group solves together at most: a joint with more equality rows stays with
    // the stream.
    static constexpr int MAX_EQUALITY_ROWS = 6;
    static constexpr int MAX_OTHER_ROWS = 12;
    // How fast a limit brings back a joint found past it, in radians or metres a second.
    static constexpr hkReal RECOVERY_SPEED = 1.0f;

    hkpJointGroupSolver() = default;
    ~hkpJointGroupSolver() override;
    hkpJointGroupSolver(const hkpJointGroupSolver&) = delete;
    hkpJointGroupSolver& operator=(const hkpJointGroupSolver&) = delete;

    // Whether the group can solve a run of atoms: frames, equality rows (at least one, at most
    // MAX_EQUALITY_ROWS), limits, motors and friction; not soft rows, pulleys, bridges, modifiers.
    static bool canSolve(const hkpConstraintAtom* atoms, int atomsSize);

    // Sets the group up for one solve of an island whose accumulators (numAccumulators records from the
    // fixed record) are built: takes what it needs from the thread's stack area, builds each joint once
    // (its limits', motors' and friction's rows and their bookkeeping) and answers in joined[i] whether
    // joint i joined (one that closes a loop of bodies does not: the caller builds it into the stream).
    // stepInput holds the step's factors. Answers the number of joints that joined.
    int build(const hkpJacobianBuildInput& stepInput, hkpVelocityAccumulator* area, int numAccumulators,
              const Joint* joints, int numJoints, bool* joined);

    // The pass hook: on the first pass of each solver step the rows are built again and factored; every
    // pass solves the other rows, then the equality rows.
    void afterPass(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                   hkpVelocityAccumulator* area) override;

    // Writes every joined joint's solver results after the solve (before the motions are integrated).
    void exportResults(const hkpSolverInfo& info, const hkpVelocityAccumulator* area);

    // Gives the stack memory back (also done by the destructor).
    void release();

    // From now on the group takes its memory from the heap, not from the thread's stack area, and keeps it
    // from one build to the next (grown when a build needs more): for a group built on one thread and
    // solved on others, as the jobs of a multithreaded solve do.
    void keepMemory();

    int getNumJoints() const { return m_numJoints; }

private:
    struct Pose;
    struct GroupJoint;
    struct OtherRow;
    struct Node;

    // Takes a joint's rows from the schemas [s, end) the stream's builders wrote for it, the first of them
    // at result slot `slot`: equality rows give their slots, limits, motors and friction become other rows.
    // atom, when given, is the one atom they were built from, in atomFrames; measuredAngle, when given, the
    // angle its writer measured there (an angle limit's).
    void readSchemas(const hkUint8* s, const hkUint8* end, int slot, const Joint& j, GroupJoint& g,
                     const hkpConstraintAtom* atom, const hkpJacobianPivotFrames* atomFrames,
                     const hkReal* measuredAngle);
    void placeBodies(const hkpVelocityAccumulator* area, hkReal travel);
    void buildRows(const hkpSolverInfo& info, hkpVelocityAccumulator* area, bool first);
    void holdFastTurns(const hkpSolverInfo& info, hkpVelocityAccumulator* area, bool first);
    // P: the most equality rows of any of the group's joints.
    template<int P>
    void pass(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
              hkpVelocityAccumulator* area);
    template<int P>
    void factor();
    template<int P>
    void solveEqualityRows(hkpVelocityAccumulator* area);
    template<int P>
    void prepareOtherRows(const hkpVelocityAccumulator* area);
    void solveOtherRows(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                        hkpVelocityAccumulator* area);

    // The block for bytes at block: from the thread's stack area, or (kept memory) the block kept, grown
    // when it holds fewer than bytes.
    void* takeMemory(void*& block, int& capacity, int bytes);

    hkpJacobianBuildInput m_input;
    void* m_memory = HK_NULL;
    void* m_factorMemory = HK_NULL;
    bool m_keepMemory = false;
    int m_memoryCapacity = 0; // kept memory: the bytes of each block
    int m_factorMemoryCapacity = 0;
    Pose* m_poses = HK_NULL;
    int m_numPoses = 0;
    GroupJoint* m_joints = HK_NULL;
    int m_numJoints = 0;
    OtherRow* m_others = HK_NULL;
    int m_numOthers = 0;
    Node* m_nodes = HK_NULL;
    int m_numNodes = 0;
    int* m_incident = HK_NULL;
    int* m_order = HK_NULL;
    double* m_pairs = HK_NULL;
    double* m_work = HK_NULL;
    hkVector4* m_stiffness = HK_NULL; // per body node: the joints' turning stiffness about its axes
    hkUint8* m_scratch = HK_NULL;
    int m_maxIncident = 0;
    int m_maxRows = 1; // the most equality rows of any joint: the size the blocks are solved at
};

// The solver's inner iteration: passes over a Jacobian schema stream that apply impulses to velocity
// accumulators, framed by the gravity pass before the first step and the velocity pass after each step.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/constraint/solver/hkpJacobianSchema.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

class hkpSolverPassHook;

class hkpConstraintSolver
{
public:
    // The per-pass values handed to every rule: the step index and 1.0 on a step's first pass, else 0.0.
    struct StepValues
    {
        hkInt32 m_stepIndex;
        hkReal m_firstMicroStepFactor;
    };

    // A solver for the chain schemas (types 26 to 28); it reads and writes its links' accumulators itself.
    typedef void (*ChainSolverFunc)(const hkpSolverInfo& info, const StepValues& step,
                                    hkpVelocityAccumulator* accumulators, const void* schema, hkReal* temps);

    // Installs the solver of one chain type (26, 27 or 28). Until one is installed a pass that meets a
    // schema of that type ends there.
    static void setChainSolver(int schemaType, ChainSolverFunc func);

    // The whole solve of one island: gravity pass, numSteps steps of numMicroSteps passes, each step
    // closed by the velocity pass. temps must be zeroed by the caller. numVelocityResets, when given,
    // is raised by the number of records the velocity pass reset. hook, when given, works after each
    // pass over the schemas. Always answers 1.
    static hkUint32 solveIslandSchemas(const hkpSolverInfo& info, const void* schemas,
                                       hkpVelocityAccumulator* accumulators, hkReal* temps,
                                       hkUint32* numVelocityResets = HK_NULL,
                                       hkpSolverPassHook* hook = HK_NULL);

    // One pass over one batch for the given step and micro-step. Always answers 1.
    static hkUint32 solveSchemaBatch(const hkpSolverInfo& info, hkInt32 stepIndex, hkInt32 microStepIndex,
                                     const void* schemas, hkpVelocityAccumulator* accumulators,
                                     hkReal* temps);

    // One pass for a time-of-impact solve: no per-step targets, step index 0.
    static void solveToiSchemas(const hkpSolverInfo& info, const void* schemas,
                                hkpVelocityAccumulator* accumulators, hkReal* temps);

    // One pass with explicit step values; answers the address of the schema that ended it (the end
    // schema, or a schema the loops have no rule for).
    static const void* solvePass(const hkpSolverInfo& info, const StepValues& step, const void* schemas,
                                 hkpVelocityAccumulator* accumulators, hkReal* temps);

    // Gravity pass over records from first while below end (end null: up to the terminator).
    static void applyGravity(const hkpSolverInfo& info, hkpVelocityAccumulator* first, const void* end);

    // The gravity pass of the listed records (accumulator indices), in list order.
    static void applyGravity(const hkpSolverInfo& info, hkpVelocityAccumulator* accumulators,
                             const hkUint16* records, int numRecords);

    // Velocity pass closing step stepIndex; lastStepOut receives 1 on the last step. Always answers 1.
    static hkUint32 integrateVelocities(const hkpSolverInfo& info, hkInt32 stepIndex,
                                        hkpVelocityAccumulator* first, const void* end, hkUint8* lastStepOut,
                                        hkUint32* numVelocityResets = HK_NULL);

    // The velocity pass closing step stepIndex for the listed records (accumulator indices), in list
    // order; each record gets the arithmetic of the pass over a range.
    static void integrateVelocities(const hkpSolverInfo& info, hkInt32 stepIndex,
                                    hkpVelocityAccumulator* accumulators, const hkUint16* records,
                                    int numRecords, hkUint32* numVelocityResets = HK_NULL);

    // The results-table entry of the schema's type (255: none).
    static int getNumSolverResults(const void* schema);
    // The size-table entry of the schema's type (255: variable or none).
    static int getSchemaSize(const void* schema);
    static hkUint8* copySchemaType(hkUint8* out, const void* schema);

    // A velocity component at or above this magnitude (or not a number) counts as blown up.
    static constexpr hkReal kBlowUpVelocity = 1000000.0f;
};

// Work a solve does after each of its passes over the schemas, on the same accumulators: the joints an
// island solves together (hkpJointGroupSolver). One call per pass, none per schema.
class hkpSolverPassHook
{
public:
    virtual ~hkpSolverPassHook() = default;
    virtual void afterPass(const hkpSolverInfo& info, const hkpConstraintSolver::StepValues& step,
                           hkpVelocityAccumulator* accumulators) = 0;
};

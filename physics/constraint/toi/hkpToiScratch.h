// The scratch memory of one time-of-impact sub-solve: a fixed scratchpad split into velocity accumulators,
// the build data they lend out while Jacobians are built, two Jacobian schema ranges (high-priority
// constraints apart from the rest) and the solver element temps. Everything grows incrementally: the group
// of bodies and constraints grows pass by pass, and each pass solves only what was added since the last.
// Room checks come before every growth, so a full scratchpad stops the growth and never overflows.
//
// The layout of an island's solver buffer for the multithreaded integrate job lives here too.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/hkBaseTypes.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

struct hkpConstraintInternal;
struct hkpContactPointProperties;
class hkpConstraintInstance;
class hkpCollisionDispatcher;
class hkContactPoint;

// One range of Jacobian schemas: its bounds, where the next constraint is written and how far the
// solve passes have taken it. A solve pass hands each schema the next run of temps in stream order, so
// each range keeps its own part of the temps area, walked in step with its schemas.
struct hkpToiSchemaRange
{
    hkUint8* m_start;
    hkUint8* m_end;
    hkUint8* m_writeCursor;
    hkUint8* m_solvedUpTo;
    hkUint8* m_tempsStart;
    hkUint8* m_tempsEnd;
    hkUint8* m_tempsCursor;
    hkUint8* m_tempsSolvedUpTo; // the temps of the first schema behind m_solvedUpTo
    hkUint8* m_tempsZeroedUpTo;
};

struct hkpToiScratch
{
    // The split of the usable bytes S, in 64ths: accumulators 10, their saved build data 4, schemas 40
    // (0.6 normal, 0.4 high priority), the temps what is left.
    static constexpr int ACCUMULATOR_SHARE = 10;
    static constexpr int SAVED_DATA_SHARE = 4;
    static constexpr int SCHEMA_SHARE = 40;
    static constexpr hkReal NORMAL_SCHEMA_FRACTION = 0.6f;
    static constexpr hkReal HIGH_PRIORITY_SCHEMA_FRACTION = 0.4f;
    // Constraints of this priority go to the high-priority range and are checked for approaching contacts
    // after the sub-solve.
    static constexpr int HIGH_PRIORITY = 4;
    // Bytes of build data an accumulator lends to the saved area: its centre of mass and the first column
    // of its world-to-body rotation, which the solve passes use as blended velocities.
    static constexpr int SAVED_DATA_SIZE = 32;

    const hkpStepInfo* m_stepInfo;                 // {impact time, step end}
    const hkpSolverInfo* m_solverInfo;             // the sub-solve's own solver parameters
    const hkpJacobianBuildInput* m_stepParameters; // the per-step factors of the Jacobian builders
    hkUint8* m_accumulatorsStart;
    hkUint8* m_accumulatorsEnd;
    hkUint8* m_accumulatorsCursor;
    hkUint8* m_savedDataStart;
    hkUint8* m_savedDataEnd;
    hkpToiSchemaRange m_normal;
    hkpToiSchemaRange m_highPriority;
    // The whole temps area; the two ranges divide it as they divide the schemas.
    hkUint8* m_tempsStart;
    hkUint8* m_tempsEnd;

    HK_FORCE_INLINE hkpVelocityAccumulator* getAccumulators() const
    {
        return reinterpret_cast<hkpVelocityAccumulator*>(m_accumulatorsStart);
    }
    HK_FORCE_INLINE bool hasAccumulators() const { return m_accumulatorsCursor != m_accumulatorsStart; }
    HK_FORCE_INLINE hkpToiSchemaRange& getRange(int priority)
    {
        return priority == HIGH_PRIORITY ? m_highPriority : m_normal;
    }
};

// A constraint of the group: where its schemas start in its range and the smaller of its two bodies'
// allowed penetration depths (the scale of its approach threshold).
struct hkpToiConstraintRecord
{
    hkpConstraintInstance* m_constraint;
    hkUint8* m_schemas;
    hkReal m_allowedPenetrationDepth;
};

// A contact of a high-priority constraint that still approaches after the sub-solve.
struct hkpToiViolatingContact
{
    hkpConstraintInstance* m_constraint;
    hkContactPoint* m_contactPoint;
    hkpContactPointProperties* m_properties;
};

// Where the areas of an island's solver buffer lie (byte offsets from the buffer start).
struct hkpIslandBufferLayout
{
    int m_accumulatorsOffset;
    int m_schemasOffset;
    int m_tempsOffset;
    int m_totalSize;
};

namespace hkpToiScratchUtil
{
// Splits the scratchpad (any address, any size; a null or empty one gives empty areas).
void setupScratchLayout(const hkpStepInfo* stepInfo, const hkpSolverInfo* solverInfo,
                        const hkpJacobianBuildInput* stepParameters, void* scratchpad, int size,
                        hkpToiScratch& layoutOut);

// Whether count more accumulators fit (and the fixed one first, when nothing has been built yet).
bool hasRoomForAccumulators(const hkpToiScratch& layout, int count);
// Whether the schemas and temps of the constraints (their records give the sizes) fit behind what is built.
bool hasRoomForConstraints(const hkpToiScratch& layout, const hkpConstraintInternal* const* records,
                           int count);

// The solver temps a solve pass hands to the schemas in [start, end) (stopping at an end schema). A
// constraint's record may count more than its built schemas use; the passes walk what was built.
int countSolverTemps(const hkUint8* start, const hkUint8* end);
// An upper bound of the temps of a constraint: its record's count, but never below one temp per 16 schema
// bytes, which no schema exceeds.
int getTempsBound(const hkpConstraintInternal& record);

// Reserves the accumulator records of count entities at the cursor: writes the fixed record first when the
// area is empty. Answers the byte offset (from the area start) of the first new record; the caller builds
// the records there and then calls finishAccumulators. The room must have been checked.
int beginAccumulators(hkpToiScratch& layout);
// Moves the new records' borrowed build data into the saved area, advances the cursor by count records
// and writes the list end behind them.
void finishAccumulators(hkpToiScratch& layout, int count);

// Lends the saved build data back to a record while its constraints' Jacobians are built, and takes it
// again afterwards (the record's blended velocities start from zero for the solve).
void restoreBuildData(hkpToiScratch& layout, hkUint32 accumulatorOffset);
void clearBuildData(hkpToiScratch& layout, hkUint32 accumulatorOffset);

// Writes the end word at both ranges' write cursors.
void terminateSchemas(hkpToiScratch& layout);

// One solve pass over each range (normal first), from the solved-up-to cursors; with onlyNew false both
// start again at their range's start. New temps are zeroed first.
void solve(hkpToiScratch& layout, bool onlyNew);
// One more pass over the whole high-priority range.
void solveHighPriority(hkpToiScratch& layout);

// The index of the most approaching contact of a constraint's rows, or -1: a row qualifies when
// |velocity| x deltaTime exceeds the threshold so far (starting from the record's approach threshold);
// the last that qualifies wins. With gaps (one per row), a row's positive gap is taken off first: a contact
// still apart may close by its gap before it goes in.
int findMostApproachingContact(hkReal deltaTime, hkReal threshold, const hkReal* velocities, int count,
                               const hkReal* gaps = HK_NULL);
// The approach threshold of a group constraint: the penetration factor of the quality record its priority
// selects times its allowed penetration depth.
hkReal getApproachThreshold(const hkpCollisionDispatcher* dispatcher, const hkpToiConstraintRecord& record);
// The index of the most approaching row of a group constraint built in this scratchpad, or -1.
int findApproachingContactOf(const hkpToiScratch& layout, const hkpCollisionDispatcher* dispatcher,
                             const hkpToiConstraintRecord& record);
// The gap of each of a group constraint's count rows: the distance of its contact point (the contact builder
// writes one row per point, in the points' order). Rows of other constraints, or of an atom whose point count
// no longer matches, get 0.
void getRowGaps(const hkpToiConstraintRecord& record, int count, hkReal* gapsOut);
// The index of the row of a group constraint that ends the interval deepest beyond its threshold, or -1: the
// closing distance of each row less its gap (a contact still apart may close its gap; the solve lets it).
int findViolatingContactOf(const hkpToiScratch& layout, const hkpCollisionDispatcher* dispatcher,
                           const hkpToiConstraintRecord& record);

// True when no high-priority group constraint has a contact that ends the interval deeper than its threshold
// (findViolatingContactOf). Without an offender list the first find answers false; with one every find
// appends the contact and the answer is false.
bool checkContactsSeparating(const hkpToiScratch& layout, const hkpToiConstraintRecord* records, int count,
                             const hkpCollisionDispatcher* dispatcher,
                             hkArray<hkpToiViolatingContact>* offendersOut);

// The solver buffer of an island of numEntities bodies and numConstraints constraints with the given
// schema bytes and temps; with a buffer the fixed record and the list end are written into it. Answers
// the total size.
int layoutIslandBuffer(int numEntities, int numConstraints, int sizeOfSchemas, int numSolverElemTemps,
                       void* buffer, hkpIslandBufferLayout& layoutOut);
} // namespace hkpToiScratchUtil

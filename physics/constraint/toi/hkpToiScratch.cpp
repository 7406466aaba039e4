/*
 * Divides one scratchpad into accumulators, saved build data, two schema ranges (normal and high
 * priority) and their temps, and runs solves in it. Bodies are added between beginAccumulators and
 * finishAccumulators, which sets aside the vectors the solve borrows; restoreBuildData brings them
 * back for building more Jacobians. Schemas need terminateSchemas before solve, and each range's
 * marks let a later solve take just the additions. The contact checks then compare the movement
 * left at each contact with a limit. Room checks come first, because the accumulator writers don't
 * test the space.
 */
#include "physics/constraint/toi/hkpToiScratch.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/contact/hkpSimpleConstraintContactSolver.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintData.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/dispatch/hkpCollisionDispatcher.h"

#include <cstring>

namespace
{
constexpr int kEndWordSize = 4;
// The relative velocities read per constraint when looking for an approaching contact.
constexpr int kMaxContactVelocities = 256;

// Clears the low four address bits, so 0x1238 becomes 0x1230; to round up, add 15 first.
HK_FORCE_INLINE hkUint8* alignDown16(hkUint8* p)
{
    return reinterpret_cast<hkUint8*>(hkUlong(p) & ~hkUlong(15));
}

HK_FORCE_INLINE void setRange(hkpToiSchemaRange& range, hkUint8* start, hkUint8* end, hkUint8* tempsStart,
                              hkUint8* tempsEnd)
{
    range.m_start = start;
    range.m_end = end;
    range.m_writeCursor = start;
    range.m_solvedUpTo = start;
    range.m_tempsStart = tempsStart;
    range.m_tempsEnd = tempsEnd;
    range.m_tempsCursor = tempsStart;
    range.m_tempsSolvedUpTo = tempsStart;
    range.m_tempsZeroedUpTo = tempsStart;
}

// Save slots follow the record index: offset 256 is record 2 and takes the third slot.
HK_FORCE_INLINE hkUint8* savedDataOf(const hkpToiScratch& layout, hkUint32 accumulatorOffset)
{
    return layout.m_savedDataStart +
           (accumulatorOffset >> hkpVelocityAccumulator::INDEX_SHIFT) * hkpToiScratch::SAVED_DATA_SIZE;
}

// The centre of mass and the first rotation column: the vectors the solve uses as blended velocities.
HK_FORCE_INLINE hkVector4* borrowedVectorsOf(hkpVelocityAccumulator& acc, int i)
{
    return i == 0 ? &acc.m_centerOfMass : &acc.m_worldToBody.getColumn(0);
}

// The contact atom of a contact constraint; null for any other constraint.
hkpSimpleContactConstraintAtom* contactAtomOf(const hkpConstraintInstance* constraint)
{
    hkpConstraintData* data = constraint->getData();
    if (!data || data->getType() != hkpConstraintData::CONSTRAINT_TYPE_CONTACT) return HK_NULL;
    return static_cast<hkpSimpleContactConstraintData*>(data)->getAtom();
}

// Solves from m_solvedUpTo to the end word, then moves both solved marks up to the cursors, so a
// repeated call without new schemas does nothing unless the marks were moved back.
void solveRange(hkpToiScratch& layout, hkpToiSchemaRange& range)
{
    // Temps are zeroed once, when they first come into use, so solving the same schemas again
    // starts from the earlier results.
    if (range.m_tempsZeroedUpTo < range.m_tempsCursor)
    {
        memset(range.m_tempsZeroedUpTo, 0, size_t(range.m_tempsCursor - range.m_tempsZeroedUpTo));
        range.m_tempsZeroedUpTo = range.m_tempsCursor;
    }
    // The call gets no end address, so terminateSchemas must have run after the last schema was
    // written.
    if (range.m_solvedUpTo < range.m_writeCursor)
        hkpConstraintSolver::solveToiSchemas(*layout.m_solverInfo, range.m_solvedUpTo,
                                             layout.getAccumulators(),
                                             reinterpret_cast<hkReal*>(range.m_tempsSolvedUpTo));
    range.m_solvedUpTo = range.m_writeCursor;
    range.m_tempsSolvedUpTo = range.m_tempsCursor;
}
} // namespace

// Lays out, front to back, accumulators, saved data, normal schemas, high priority schemas and the
// temps of both ranges. A null scratchpad or a size of zero or less leaves every region empty, and
// the room checks then fail.
void hkpToiScratchUtil::setupScratchLayout(const hkpStepInfo* stepInfo, const hkpSolverInfo* solverInfo,
                                           const hkpJacobianBuildInput* stepParameters, void* scratchpad,
                                           int size, hkpToiScratch& out)
{
    out.m_stepInfo = stepInfo;
    out.m_solverInfo = solverInfo;
    out.m_stepParameters = stepParameters;

    hkUint8* const raw = static_cast<hkUint8*>(scratchpad);
    hkUint8* base = raw;
    int usable = 0;
    if (raw && size > 0)
    {
        // Aligning the start up must not move the end past the scratchpad.
        base = alignDown16(raw + 15);
        // A start 8 bytes past a boundary with size 100 moves up by 8, which leaves 92 and gives
        // 80 usable bytes.
        const hkLong left = hkLong(size) - hkLong(base - raw);
        usable = left > 0 ? int(left & ~hkLong(15)) : 0;
    }
    const hkLong s = usable;
    hkUint8* const accEnd = alignDown16(base + s * hkpToiScratch::ACCUMULATOR_SHARE / 64);
    hkUint8* const savedEnd =
        alignDown16(base + s * (hkpToiScratch::ACCUMULATOR_SHARE + hkpToiScratch::SAVED_DATA_SHARE) / 64);
    const hkLong normalBytes = hkLong(hkpToiScratch::NORMAL_SCHEMA_FRACTION * hkReal(s) *
                                      hkReal(hkpToiScratch::SCHEMA_SHARE) / 64.0f);
    const hkLong highBytes = hkLong(hkpToiScratch::HIGH_PRIORITY_SCHEMA_FRACTION * hkReal(s) *
                                    hkReal(hkpToiScratch::SCHEMA_SHARE) / 64.0f);
    hkUint8* const normalEnd = alignDown16(savedEnd + normalBytes);
    hkUint8* highEnd = alignDown16(normalEnd + highBytes);
    hkUint8* const end = base + s;
    // The byte counts come from float arithmetic, so the cap keeps rounding from giving the temps
    // a negative length.
    if (highEnd > end) highEnd = end;

    out.m_accumulatorsStart = base;
    out.m_accumulatorsEnd = accEnd;
    out.m_accumulatorsCursor = base;
    out.m_savedDataStart = accEnd;
    out.m_savedDataEnd = savedEnd;
    out.m_tempsStart = highEnd;
    out.m_tempsEnd = end;
    // The temps divide as the schemas do.
    const hkLong tempBytes = hkLong(end - highEnd);
    hkUint8* const tempsMiddle =
        alignDown16(highEnd + hkLong(hkpToiScratch::NORMAL_SCHEMA_FRACTION * hkReal(tempBytes)));
    setRange(out.m_normal, savedEnd, normalEnd, highEnd, tempsMiddle);
    setRange(out.m_highPriority, normalEnd, highEnd, tempsMiddle, end);
}

// The first batch also pays for the fixed record: three bodies in an empty area need 4 * 128 = 512
// bytes, plus 16 kept back for the terminator.
bool hkpToiScratchUtil::hasRoomForAccumulators(const hkpToiScratch& layout, int count)
{
    const hkLong needed = hkLong(count + (layout.hasAccumulators() ? 0 : 1)) * hkpVelocityAccumulator::SIZE;
    return needed <= hkLong(layout.m_accumulatorsEnd - layout.m_accumulatorsCursor) - 16;
}

// Sums the needs per range before comparing, so a batch fits whole or not at all. Spare room in
// one range can't help the other, and nothing is reserved.
bool hkpToiScratchUtil::hasRoomForConstraints(const hkpToiScratch& layout,
                                              const hkpConstraintInternal* const* records, int count)
{
    hkLong schemaBytes[2] = {0, 0};
    hkLong tempBytes[2] = {0, 0};
    for (int i = 0; i < count; ++i)
    {
        const int r = records[i]->m_priority == hkpToiScratch::HIGH_PRIORITY ? 1 : 0;
        schemaBytes[r] += records[i]->m_sizeOfSchemas;
        tempBytes[r] += 4 * hkLong(getTempsBound(*records[i]));
    }
    const hkpToiSchemaRange* ranges[2] = {&layout.m_normal, &layout.m_highPriority};
    for (int r = 0; r < 2; ++r)
    {
        const hkpToiSchemaRange& range = *ranges[r];
        if (schemaBytes[r] + kEndWordSize > hkLong(range.m_end - range.m_writeCursor)) return false;
        if (tempBytes[r] > hkLong(range.m_tempsEnd - range.m_tempsCursor)) return false;
    }
    return true;
}

// Walks the schemas by size and adds up their temps: a header, a pair contact and a 2-D friction
// schema give 0 + 2 + 3 = 5. Where the walk can't go on, it returns the sum so far.
int hkpToiScratchUtil::countSolverTemps(const hkUint8* s, const hkUint8* end)
{
    int temps = 0;
    while (s < end)
    {
        const hkUint8 type = s[0];
        // A goto may lead into another buffer, where end no longer bounds the walk, and types past
        // the table have no size entry.
        if (type == SCHEMA_TYPE_END || type == SCHEMA_TYPE_GOTO || type >= SCHEMA_TYPE_NUM_TYPES) break;
        if (type >= SCHEMA_TYPE_CHAIN_1D)
        {
            int numLinks;
            hkUint32 length;
            hkpGetChainSchemaExtent(s, numLinks, length);
            // Schemas start 16 bytes apart or more, and a length of zero would keep the loop from
            // moving on.
            if (length < 16) break;
            temps += numLinks * hkpGetChainTempsPerLink(type);
            s += length;
            continue;
        }
        const int size = hkpJacobianSchemaTables::s_schemaSize[type];
        if (size == hkpJacobianSchemaTables::kNoFixedValue) break;
        temps += hkpJacobianSchemaTables::getNumTemps(type);
        s += size;
    }
    return temps;
}

// Takes the larger of the stored count and one temp per 16 schema bytes: 5 temps in 256 bytes give
// 16. No fixed-size schema in the tables holds more than one temp per 16 bytes, so the size covers
// those by itself.
int hkpToiScratchUtil::getTempsBound(const hkpConstraintInternal& record)
{
    const int bySize = record.m_sizeOfSchemas / 16;
    return record.m_numSolverElemTemps > bySize ? int(record.m_numSolverElemTemps) : bySize;
}

// Returns the byte offset of the caller's next record. In a fresh area that is 128, after the
// fixed record; later it is the old terminator's place, which the new record overwrites.
int hkpToiScratchUtil::beginAccumulators(hkpToiScratch& layout)
{
    if (!layout.hasAccumulators())
    {
        hkpVelocityAccumulator& fixed = *layout.getAccumulators();
        fixed.setFixed();
        // setFixed leaves this member alone, and the scratchpad may hold anything.
        fixed.m_deactivationClass = 0;
        memset(layout.m_savedDataStart, 0, hkpToiScratch::SAVED_DATA_SIZE);
        layout.m_accumulatorsCursor += hkpVelocityAccumulator::SIZE;
    }
    return int(layout.m_accumulatorsCursor - layout.m_accumulatorsStart);
}

// Expects count records already filled in from the cursor on. Their centre of mass and first
// rotation column move to the save slots and are cleared, because the solve keeps blended
// velocities there.
void hkpToiScratchUtil::finishAccumulators(hkpToiScratch& layout, int count)
{
    hkpVelocityAccumulator* acc = reinterpret_cast<hkpVelocityAccumulator*>(layout.m_accumulatorsCursor);
    for (int i = 0; i < count; ++i, ++acc)
    {
        const hkUint32 offset = hkUint32(reinterpret_cast<hkUint8*>(acc) - layout.m_accumulatorsStart);
        hkVector4* saved = reinterpret_cast<hkVector4*>(savedDataOf(layout, offset));
        for (int v = 0; v < 2; ++v)
        {
            saved[v] = *borrowedVectorsOf(*acc, v);
            borrowedVectorsOf(*acc, v)->setZero4();
        }
    }
    layout.m_accumulatorsCursor = reinterpret_cast<hkUint8*>(acc);
    acc->m_type = hkpVelocityAccumulator::HK_END;
}

// Makes a record fit for building Jacobians again, overwriting the blended velocities a solve left
// in it. The save slot keeps its contents, so this can be repeated.
void hkpToiScratchUtil::restoreBuildData(hkpToiScratch& layout, hkUint32 accumulatorOffset)
{
    hkpVelocityAccumulator& acc =
        *reinterpret_cast<hkpVelocityAccumulator*>(layout.m_accumulatorsStart + accumulatorOffset);
    const hkVector4* saved = reinterpret_cast<const hkVector4*>(savedDataOf(layout, accumulatorOffset));
    for (int v = 0; v < 2; ++v) *borrowedVectorsOf(acc, v) = saved[v];
}

// Follows restoreBuildData before the next solve, which would otherwise read the centre of mass as
// a blended velocity.
void hkpToiScratchUtil::clearBuildData(hkpToiScratch& layout, hkUint32 accumulatorOffset)
{
    hkpVelocityAccumulator& acc =
        *reinterpret_cast<hkpVelocityAccumulator*>(layout.m_accumulatorsStart + accumulatorOffset);
    for (int v = 0; v < 2; ++v) borrowedVectorsOf(acc, v)->setZero4();
}

// The zero word goes at each write cursor without moving it, so schemas added later replace it and
// the stream runs on. Call this again after each addition.
void hkpToiScratchUtil::terminateSchemas(hkpToiScratch& layout)
{
    const hkUint32 endWord = 0;
    hkpToiSchemaRange* ranges[2] = {&layout.m_normal, &layout.m_highPriority};
    for (hkpToiSchemaRange* range : ranges)
        if (range->m_writeCursor + kEndWordSize <= range->m_end)
            memcpy(range->m_writeCursor, &endWord, sizeof(endWord));
}

// With onlyNew both ranges go on from their solved marks; otherwise they start over from the first
// schema but keep the temps' values. The high priority range comes last, so the normal rows don't
// disturb its result.
void hkpToiScratchUtil::solve(hkpToiScratch& layout, bool onlyNew)
{
    if (!onlyNew)
    {
        hkpToiSchemaRange* ranges[2] = {&layout.m_normal, &layout.m_highPriority};
        for (hkpToiSchemaRange* range : ranges)
        {
            range->m_solvedUpTo = range->m_start;
            range->m_tempsSolvedUpTo = range->m_tempsStart;
        }
    }
    solveRange(layout, layout.m_normal);
    solveRange(layout, layout.m_highPriority);
}

// Solves the whole high priority range again; normal schemas not yet solved stay pending.
void hkpToiScratchUtil::solveHighPriority(hkpToiScratch& layout)
{
    layout.m_highPriority.m_solvedUpTo = layout.m_highPriority.m_start;
    layout.m_highPriority.m_tempsSolvedUpTo = layout.m_highPriority.m_tempsStart;
    solveRange(layout, layout.m_highPriority);
}

// Returns the index of the largest depth above the threshold, or -1. With a step of 0.016 and a
// threshold of 0.01, a speed of 1 gives 0.016 and is found; a gap of 0.01 cuts that to 0.006,
// which is passed over.
int hkpToiScratchUtil::findMostApproachingContact(hkReal deltaTime, hkReal threshold,
                                                  const hkReal* velocities, int count, const hkReal* gaps)
{
    int found = -1;
    for (int i = 0; i < count; ++i)
    {
        hkReal depth = hkMath::fabs(velocities[i]) * deltaTime;
        if (gaps && gaps[i] > 0.0f) depth -= gaps[i];
        if (depth > threshold)
        {
            // The threshold becomes the running maximum, and equal depths keep the lower index.
            threshold = depth;
            found = i;
        }
    }
    return found;
}

// Without a dispatcher the threshold is 0, so any depth above zero counts. Priorities past the
// quality table use its last entry.
hkReal hkpToiScratchUtil::getApproachThreshold(const hkpCollisionDispatcher* dispatcher,
                                               const hkpToiConstraintRecord& record)
{
    int priority = record.m_constraint->getPriority();
    if (priority >= hkpCollisionDispatcher::NUM_QUALITY_INFOS)
        priority = hkpCollisionDispatcher::NUM_QUALITY_INFOS - 1;
    const hkReal factor = dispatcher ? dispatcher->getCollisionQualityInfo(priority)->m_violationLimit : 0.0f;
    return factor * record.m_allowedPenetrationDepth;
}

int hkpToiScratchUtil::findApproachingContactOf(const hkpToiScratch& layout,
                                                const hkpCollisionDispatcher* dispatcher,
                                                const hkpToiConstraintRecord& record)
{
    hkReal velocities[kMaxContactVelocities];
    const int count = hkpSimpleConstraintContactSolver::getContactRelativeVelocities(
        record.m_schemas, layout.getAccumulators(), kMaxContactVelocities, velocities);
    return findMostApproachingContact(layout.m_stepInfo->m_deltaTime,
                                      getApproachThreshold(dispatcher, record), velocities, count);
}

// Distances are used only when rows and contact points match in number. Otherwise the gaps are
// zero, and the whole travel counts as depth.
void hkpToiScratchUtil::getRowGaps(const hkpToiConstraintRecord& record, int count, hkReal* gapsOut)
{
    hkpSimpleContactConstraintAtom* atom = contactAtomOf(record.m_constraint);
    const bool matches = atom && atom->m_numContactPoints == count;
    const hkContactPoint* points = matches ? atom->getContactPoints() : HK_NULL;
    for (int i = 0; i < count; ++i) gapsOut[i] = points ? points[i].getDistance() : 0.0f;
}

// Unlike findApproachingContactOf, this takes each point's remaining gap off its travel, so a
// contact that merely closes free space isn't reported.
int hkpToiScratchUtil::findViolatingContactOf(const hkpToiScratch& layout,
                                              const hkpCollisionDispatcher* dispatcher,
                                              const hkpToiConstraintRecord& record)
{
    hkReal velocities[kMaxContactVelocities];
    hkReal gaps[kMaxContactVelocities];
    const int count = hkpSimpleConstraintContactSolver::getContactRelativeVelocities(
        record.m_schemas, layout.getAccumulators(), kMaxContactVelocities, velocities);
    getRowGaps(record, count, gaps);
    return findMostApproachingContact(layout.m_stepInfo->m_deltaTime,
                                      getApproachThreshold(dispatcher, record), velocities, count, gaps);
}

// Looks at high priority constraints only. Without offendersOut the first violation settles the
// answer; with it the walk goes on and appends one entry, the deepest contact, per violating
// constraint. The array isn't emptied first.
bool hkpToiScratchUtil::checkContactsSeparating(const hkpToiScratch& layout,
                                                const hkpToiConstraintRecord* records, int count,
                                                const hkpCollisionDispatcher* dispatcher,
                                                hkArray<hkpToiViolatingContact>* offendersOut)
{
    bool separating = true;
    for (int i = 0; i < count; ++i)
    {
        const hkpToiConstraintRecord& record = records[i];
        if (record.m_constraint->getPriority() != hkpToiScratch::HIGH_PRIORITY) continue;
        const int index = findViolatingContactOf(layout, dispatcher, record);
        if (index < 0) continue;
        separating = false;
        if (!offendersOut) return false;
        hkpToiViolatingContact& contact = offendersOut->expandOne();
        contact.m_constraint = record.m_constraint;
        contact.m_contactPoint = HK_NULL;
        contact.m_properties = HK_NULL;
        if (hkpSimpleContactConstraintAtom* atom = contactAtomOf(record.m_constraint))
        {
            // An index past the atom's points leaves both pointers null, so users of the entry
            // must allow for that.
            if (index < atom->m_numContactPoints)
            {
                contact.m_contactPoint = atom->getContactPoints() + index;
                contact.m_properties = atom->getProperties(index);
            }
        }
    }
    return separating;
}

// Places accumulators, schemas and temps end to end and returns the total size. A null buffer just
// measures; with memory of that size, the fixed record and the terminator are written too, and
// records 1 to numEntities are left to the caller. Negative counts are taken as zero.
int hkpToiScratchUtil::layoutIslandBuffer(int numEntities, int numConstraints, int sizeOfSchemas,
                                          int numSolverElemTemps, void* buffer, hkpIslandBufferLayout& out)
{
    if (numEntities < 0) numEntities = 0;
    if (numConstraints < 0) numConstraints = 0;
    if (sizeOfSchemas < 0) sizeOfSchemas = 0;
    if (numSolverElemTemps < 0) numSolverElemTemps = 0;
    // Integer division counts whole groups of 144: 300 constraints give 2 * 2 + 8 = 12.
    const int k = 2 * (numConstraints / 144) + 8;
    const int accumulators = (numEntities + 1) * hkpVelocityAccumulator::SIZE + 16;
    // Each unit of k adds 16 bytes, as much as one goto schema takes. The temps offset stays
    // 16-byte aligned only if sizeOfSchemas is a multiple of 16.
    const int schemas = sizeOfSchemas + 16 * k + 16;
    // Adding 23 before rounding down leaves at least 8 spare bytes: 10 temps with k = 8 need 4 *
    // 34 = 136 and get 144.
    const int temps = (4 * (numSolverElemTemps + 3 * k) + 23) & ~15;
    out.m_accumulatorsOffset = 0;
    out.m_schemasOffset = accumulators;
    out.m_tempsOffset = accumulators + schemas;
    out.m_totalSize = accumulators + schemas + temps;
    if (buffer)
    {
        hkpVelocityAccumulator* acc = static_cast<hkpVelocityAccumulator*>(buffer);
        acc[0].setFixed();
        acc[0].m_deactivationClass = 0;
        acc[numEntities + 1].m_type = hkpVelocityAccumulator::HK_END;
    }
    return out.m_totalSize;
}

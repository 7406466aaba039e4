// The scratchpad of a time-of-impact sub-solve: its division, the room checks that keep the group inside
// it, the accumulators' borrowed build data, the incremental solve passes, and the island buffer layout.
#include "physics/constraint/instance/hkpConstraintInternal.h"
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "physics/constraint/toi/hkpToiScratch.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
HK_FORCE_INLINE hkLong offsetOf(const hkUint8* p, const hkUint8* base)
{
    return hkLong(p - base);
}

HK_FORCE_INLINE bool aligned16(const hkUint8* p)
{
    return (hkUlong(p) & 15) == 0;
}

// A 16-byte aligned block with some bytes before the scratchpad to misalign its start.
struct Pad
{
    Pad(int size, int misalign) : m_block(new hkUint8[size_t(size + 32)]), m_size(size)
    {
        hkUint8* aligned = reinterpret_cast<hkUint8*>((hkUlong(m_block.get()) + 15) & ~hkUlong(15));
        m_start = aligned + misalign;
    }
    std::unique_ptr<hkUint8[]> m_block;
    hkUint8* m_start;
    int m_size;
};

struct LayoutFixture
{
    explicit LayoutFixture(int size, int misalign = 0) : m_pad(size, misalign)
    {
        m_step = hkpStepInfo(1.0f, 1.0f + 1.0f / 60.0f);
        m_parameters.setStepFactors(m_step, m_info);
        hkpToiScratchUtil::setupScratchLayout(&m_step, &m_info, &m_parameters,
                                              size > 0 ? m_pad.m_start : nullptr, size, m_layout);
    }
    Pad m_pad;
    hkpStepInfo m_step;
    hkpSolverInfo m_info;
    hkpJacobianBuildInput m_parameters;
    hkpToiScratch m_layout;
};

hkpConstraintInternal makeRecord(int priority, int schemaBytes, int temps)
{
    hkpConstraintInternal r;
    std::memset(&r, 0, sizeof(r));
    r.m_priority = hkUint8(priority);
    r.m_sizeOfSchemas = hkUint16(schemaBytes);
    r.m_numSolverElemTemps = hkUint16(temps);
    return r;
}

// Appends one constraint to the range by hand: a header on records (0, body) and one linear row along axis.
void addRow(hkpToiScratch& layout, hkpToiSchemaRange& range, int body, int axis)
{
    hkUint8* at = range.m_writeCursor;
    hkpJacobianHeaderSchema& header = *reinterpret_cast<hkpJacobianHeaderSchema*>(at);
    std::memset(&header, 0, sizeof(header));
    hkpSchemaStreamBuilder::setType(&header, SCHEMA_TYPE_HEADER);
    header.m_solverResultStride = 8;
    header.m_accumulatorIndexA = 0;
    header.m_accumulatorIndexB = hkUint16(body);
    at += sizeof(header);
    hkVector4 linear(0.0f, 0.0f, 0.0f, 0.0f);
    linear(axis) = 1.0f;
    hkVector4 zero;
    zero.setZero4();
    std::memset(at, 0, 48);
    hkpSchemaStreamBuilder::writeRow(at, linear, 1.0f, zero, 1.0f, zero, 0.0f);
    hkpSchemaStreamBuilder::setType(at, SCHEMA_TYPE_1D_LINEAR);
    range.m_tempsCursor += 4 * hkpConstraintSolver::getNumSolverResults(at);
    range.m_writeCursor = at + hkpConstraintSolver::getSchemaSize(at);
    hkpToiScratchUtil::terminateSchemas(layout);
}
} // namespace

TEST(ToiScratch, LayoutDividesTheScratchpadInOrder)
{
    struct Case
    {
        int m_size;
        int m_misalign;
    };
    const Case cases[] = {{0, 0}, {16, 0}, {1000, 0}, {4097, 3}, {131072, 0}, {131072, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_size * 100 + c.m_misalign);
        LayoutFixture f(c.m_size, c.m_misalign);
        const hkpToiScratch& l = f.m_layout;
        const hkUint8* bounds[] = {l.m_accumulatorsStart,      l.m_accumulatorsEnd,    l.m_savedDataEnd,
                                   l.m_normal.m_end,           l.m_highPriority.m_end, l.m_normal.m_tempsEnd,
                                   l.m_highPriority.m_tempsEnd};
        for (size_t i = 0; i + 1 < sizeof(bounds) / sizeof(bounds[0]); ++i)
            EXPECT_LE(bounds[i], bounds[i + 1]) << i;
        EXPECT_EQ(l.m_accumulatorsEnd, l.m_savedDataStart);
        EXPECT_EQ(l.m_savedDataEnd, l.m_normal.m_start);
        EXPECT_EQ(l.m_normal.m_end, l.m_highPriority.m_start);
        EXPECT_EQ(l.m_highPriority.m_end, l.m_tempsStart);
        EXPECT_EQ(l.m_normal.m_tempsStart, l.m_tempsStart);
        EXPECT_EQ(l.m_highPriority.m_tempsStart, l.m_normal.m_tempsEnd);
        EXPECT_EQ(l.m_highPriority.m_tempsEnd, l.m_tempsEnd);
        if (c.m_size > 0)
        {
            for (const hkUint8* b : bounds) EXPECT_TRUE(aligned16(b));
            // Aligning the start never carries the end past the scratchpad.
            EXPECT_LE(l.m_tempsEnd, f.m_pad.m_start + c.m_size);
            EXPECT_GE(l.m_accumulatorsStart, f.m_pad.m_start);
        }
        EXPECT_FALSE(l.hasAccumulators());
        EXPECT_EQ(l.m_accumulatorsCursor, l.m_accumulatorsStart);
    }

    // 128 KiB: accumulators 10/64, saved data 4/64, schemas 40/64 split 0.6 to 0.4, temps the rest.
    LayoutFixture f(131072);
    const hkpToiScratch& l = f.m_layout;
    const hkUint8* base = l.m_accumulatorsStart;
    EXPECT_EQ(offsetOf(l.m_accumulatorsEnd, base), 20480);
    EXPECT_EQ(offsetOf(l.m_savedDataEnd, base), 20480 + 8192);
    EXPECT_EQ(offsetOf(l.m_normal.m_end, base), 28672 + 49152);
    EXPECT_EQ(offsetOf(l.m_highPriority.m_end, base), 77824 + 32768);
    EXPECT_EQ(offsetOf(l.m_tempsEnd, base), 131072);
}

TEST(ToiScratch, RoomChecksKeepTheGroupInside)
{
    // 4096 bytes: accumulators 640, normal schemas 1536, high-priority schemas 1024, temps 640 (384 + 256).
    LayoutFixture f(4096);
    hkpToiScratch& l = f.m_layout;
    ASSERT_EQ(l.m_accumulatorsEnd - l.m_accumulatorsStart, 640);
    ASSERT_EQ(l.m_normal.m_end - l.m_normal.m_start, 1536);
    ASSERT_EQ(l.m_highPriority.m_end - l.m_highPriority.m_start, 1024);
    ASSERT_EQ(l.m_normal.m_tempsEnd - l.m_normal.m_tempsStart, 384);
    ASSERT_EQ(l.m_highPriority.m_tempsEnd - l.m_highPriority.m_tempsStart, 256);

    // The fixed record comes first, and 16 bytes stay free for the list end.
    EXPECT_TRUE(hkpToiScratchUtil::hasRoomForAccumulators(l, 3));
    EXPECT_FALSE(hkpToiScratchUtil::hasRoomForAccumulators(l, 4));
    hkpToiScratchUtil::beginAccumulators(l);
    hkpToiScratchUtil::finishAccumulators(l, 2);
    EXPECT_TRUE(hkpToiScratchUtil::hasRoomForAccumulators(l, 1));
    EXPECT_FALSE(hkpToiScratchUtil::hasRoomForAccumulators(l, 2));

    struct Case
    {
        int m_priority;
        int m_schemaBytes;
        int m_temps;
        bool m_fits;
    };
    const Case cases[] = {
        {2, 1532, 96, true}, {2, 1533, 0, false}, {2, 0, 97, false}, {1, 1532, 96, true},
        {4, 1020, 64, true}, {4, 1021, 0, false}, {4, 0, 65, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_priority * 100000 + c.m_schemaBytes * 10 + c.m_temps);
        const hkpConstraintInternal record = makeRecord(c.m_priority, c.m_schemaBytes, c.m_temps);
        const hkpConstraintInternal* records[] = {&record};
        EXPECT_EQ(hkpToiScratchUtil::hasRoomForConstraints(l, records, 1), c.m_fits);
    }
    // The sizes of several constraints add up per range.
    const hkpConstraintInternal a = makeRecord(2, 800, 10);
    const hkpConstraintInternal b = makeRecord(3, 800, 10);
    const hkpConstraintInternal h = makeRecord(4, 800, 10);
    const hkpConstraintInternal* normalPair[] = {&a, &b};
    const hkpConstraintInternal* mixed[] = {&a, &h};
    EXPECT_FALSE(hkpToiScratchUtil::hasRoomForConstraints(l, normalPair, 2));
    EXPECT_TRUE(hkpToiScratchUtil::hasRoomForConstraints(l, mixed, 2));

    // An empty scratchpad has room for nothing at all.
    LayoutFixture empty(0);
    EXPECT_FALSE(hkpToiScratchUtil::hasRoomForAccumulators(empty.m_layout, 0));
    const hkpConstraintInternal tiny = makeRecord(2, 0, 0);
    const hkpConstraintInternal* tinyList[] = {&tiny};
    EXPECT_FALSE(hkpToiScratchUtil::hasRoomForConstraints(empty.m_layout, tinyList, 1));
}

TEST(ToiScratch, AccumulatorsLendTheirBuildDataOnlyWhileJacobiansAreBuilt)
{
    LayoutFixture f(4096);
    hkpToiScratch& l = f.m_layout;
    const int offset = hkpToiScratchUtil::beginAccumulators(l);
    ASSERT_EQ(offset, hkpVelocityAccumulator::SIZE);
    const hkpVelocityAccumulator& fixed = l.getAccumulators()[0];
    EXPECT_EQ(fixed.m_type, hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY);
    EXPECT_EQ(fixed.m_identityFrame, 1);

    hkpVelocityAccumulator* acc = l.getAccumulators() + 1;
    for (int i = 0; i < 2; ++i)
    {
        acc[i].m_type = hkpVelocityAccumulator::HK_RIGID_BODY;
        acc[i].m_centerOfMass.set(1.0f + i, 2.0f, 3.0f, 4.0f);
        acc[i].m_worldToBody.setIdentity();
    }
    hkpToiScratchUtil::finishAccumulators(l, 2);
    EXPECT_EQ(l.getAccumulators()[3].m_type, hkpVelocityAccumulator::HK_END);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(acc[i].getBlendedLinearVelocity().lengthSquared4(), 0.0f);
        EXPECT_EQ(acc[i].getBlendedAngularVelocity().lengthSquared4(), 0.0f);
        EXPECT_EQ(acc[i].m_worldToBody.getColumn(1)(1), 1.0f); // only the first column is lent out
    }

    const hkUint32 second = hkUint32(offset + hkpVelocityAccumulator::SIZE);
    hkpToiScratchUtil::restoreBuildData(l, second);
    EXPECT_EQ(acc[1].m_centerOfMass(0), 2.0f);
    EXPECT_EQ(acc[1].m_worldToBody.getColumn(0)(0), 1.0f);
    EXPECT_EQ(acc[0].m_centerOfMass.lengthSquared4(), 0.0f);
    hkpToiScratchUtil::clearBuildData(l, second);
    EXPECT_EQ(acc[1].m_centerOfMass.lengthSquared4(), 0.0f);
    // The fixed record lends zeros.
    hkpToiScratchUtil::restoreBuildData(l, 0);
    EXPECT_EQ(l.getAccumulators()[0].m_centerOfMass.lengthSquared4(), 0.0f);
}

// Each pass solves only what was added since the last one, with the temps of its own range.
TEST(ToiScratch, IncrementalPassesSolveOnlyWhatIsNew)
{
    LayoutFixture f(8192);
    hkpToiScratch& l = f.m_layout;
    hkpToiScratchUtil::beginAccumulators(l);
    hkpVelocityAccumulator* acc = l.getAccumulators() + 1;
    for (int i = 0; i < 2; ++i)
    {
        acc[i].setFixed();
        acc[i].m_type = hkpVelocityAccumulator::HK_RIGID_BODY;
        acc[i].m_invMasses.set(1.0f, 1.0f, 1.0f, 1.0f);
    }
    hkpToiScratchUtil::finishAccumulators(l, 2);
    const hkReal* normalTemps = reinterpret_cast<const hkReal*>(l.m_normal.m_tempsStart);
    const hkReal* highTemps = reinterpret_cast<const hkReal*>(l.m_highPriority.m_tempsStart);

    addRow(l, l.m_normal, 1, 0);
    hkpToiScratchUtil::solve(l, true);
    const hkReal v1 = acc[0].m_linearVelocity(0);
    const hkReal t1 = normalTemps[0];
    EXPECT_NE(v1, 0.0f);
    EXPECT_NE(t1, 0.0f);

    // Nothing new: nothing solved.
    acc[0].m_linearVelocity(0) = 5.0f;
    hkpToiScratchUtil::solve(l, true);
    EXPECT_EQ(acc[0].m_linearVelocity(0), 5.0f);

    // A second constraint: only it is solved, into the next temps.
    addRow(l, l.m_normal, 2, 0);
    hkpToiScratchUtil::solve(l, true);
    EXPECT_EQ(acc[0].m_linearVelocity(0), 5.0f);
    EXPECT_EQ(acc[1].m_linearVelocity(0), v1);
    EXPECT_EQ(normalTemps[0], t1);

    // A high-priority constraint uses the high-priority temps.
    addRow(l, l.m_highPriority, 1, 1);
    hkpToiScratchUtil::solve(l, true);
    EXPECT_NE(acc[0].m_linearVelocity(1), 0.0f);
    EXPECT_NE(highTemps[0], 0.0f);
    EXPECT_EQ(acc[0].m_linearVelocity(0), 5.0f);

    // A full pass goes over everything again.
    hkpToiScratchUtil::solve(l, false);
    EXPECT_NEAR(acc[0].m_linearVelocity(0), v1, 1e-3f);
}

TEST(ToiScratch, MostApproachingContactIsTheLastLargest)
{
    struct Case
    {
        hkReal m_velocities[4];
        int m_count;
        hkReal m_threshold;
        int m_expected;
    };
    const Case cases[] = {
        {{-1.0f, -3.0f, -2.0f, 0.0f}, 4, 0.01f, 1}, // the largest approach
        {{-1.0f, -3.0f, -3.0f, 0.0f}, 4, 0.01f, 1}, // a tie keeps the first
        {{-0.3f, -0.5f, 0.0f, 0.0f}, 2, 0.01f, -1}, // all below the threshold (0.5 x 0.01 = 0.005)
        {{0.0f, 0.0f, 0.0f, 0.0f}, 4, 0.0f, -1},    // resting contacts never qualify
        {{4.0f, -2.0f, 0.0f, 0.0f}, 2, 0.01f, 0},   // the magnitude counts
        {{-5.0f, 0.0f, 0.0f, 0.0f}, 0, 0.0f, -1},   // no rows
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            hkpToiScratchUtil::findMostApproachingContact(0.01f, c.m_threshold, c.m_velocities, c.m_count),
            c.m_expected);
}

// With the rows' gaps, a row still apart may close its gap first: its depth is |velocity| x deltaTime less
// the gap when that is positive (a row already in counts its approach alone).
TEST(ToiScratch, MostApproachingContactLetsRowsCloseTheirGap)
{
    struct Case
    {
        hkReal m_velocities[3];
        hkReal m_gaps[3];
        hkReal m_threshold;
        int m_expected;
    };
    const Case cases[] = {
        {{-3.0f, -1.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, 0.001f, 1},   // 3 cm of a 5 cm gap: not in
        {{-7.0f, -1.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, 0.001f, 0},   // 2 cm in beats 1 cm in
        {{-3.0f, -3.0f, 0.0f}, {-0.02f, 0.01f, 0.0f}, 0.001f, 0}, // already in: no credit
        {{-1.0f, -1.0f, -1.0f}, {0.02f, 0.02f, 0.02f}, 0.0f, -1}, // all stop short
        {{-2.0f, -4.0f, 0.0f}, {0.0f, 0.03f, 0.0f}, 0.0f, 0},     // the faster row ends 1 cm in, the other 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            hkpToiScratchUtil::findMostApproachingContact(0.01f, c.m_threshold, c.m_velocities, 3, c.m_gaps),
            c.m_expected);
}

TEST(ToiScratch, IslandBufferLayout)
{
    struct Case
    {
        int m_entities, m_constraints, m_schemaBytes, m_temps;
        int m_schemasOffset, m_tempsOffset, m_total;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 144, 288, 400},
        {3, 200, 1000, 50, 528, 1704, 2040},
        {10, 288, 5000, 300, 1424, 6632, 7992},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_entities);
        hkpIslandBufferLayout layout;
        EXPECT_EQ(hkpToiScratchUtil::layoutIslandBuffer(c.m_entities, c.m_constraints, c.m_schemaBytes,
                                                        c.m_temps, nullptr, layout),
                  c.m_total);
        EXPECT_EQ(layout.m_accumulatorsOffset, 0);
        EXPECT_EQ(layout.m_schemasOffset, c.m_schemasOffset);
        EXPECT_EQ(layout.m_tempsOffset, c.m_tempsOffset);

        hkpSchemaStreamBuilder buffer((c.m_total + 15) & ~15);
        hkpToiScratchUtil::layoutIslandBuffer(c.m_entities, c.m_constraints, c.m_schemaBytes, c.m_temps,
                                              buffer.begin(), layout);
        const hkpVelocityAccumulator* acc = reinterpret_cast<const hkpVelocityAccumulator*>(buffer.begin());
        EXPECT_EQ(acc[0].m_type, hkpVelocityAccumulator::HK_KEYFRAMED_RIGID_BODY);
        EXPECT_EQ(acc[0].m_invMasses.lengthSquared4(), 0.0f);
        EXPECT_EQ(acc[c.m_entities + 1].m_type, hkpVelocityAccumulator::HK_END);
    }
}

// The temps a pass hands to built schemas: what the rows use, whatever the constraint's record counted.
TEST(ToiScratch, SolverTempsAreCountedFromTheBuiltSchemas)
{
    hkpSchemaStreamBuilder stream;
    hkVector4 x(1.0f, 0.0f, 0.0f, 0.0f);
    hkVector4 zero;
    zero.setZero4();
    stream.header(0, 1);
    stream.row<hkp1Lin2AngJacobian>(SCHEMA_TYPE_1D_LINEAR, x, 0.0f, zero, 1.0f, zero, 0.0f);
    stream.row<hkp1Lin2AngJacobian>(SCHEMA_TYPE_1D_LINEAR, x, 0.0f, zero, 1.0f, zero, 0.0f);
    stream.shiftResults(3);
    stream.header(0, 2);
    stream.alloc<hkpPairContactSchema>();
    hkpSchemaStreamBuilder::setType(stream.cursor() - sizeof(hkpPairContactSchema), SCHEMA_TYPE_PAIR_CONTACT);
    const hkUint8* beforeEnd = stream.cursor();
    stream.end();
    stream.header(0, 1); // behind the end: never counted

    EXPECT_EQ(hkpToiScratchUtil::countSolverTemps(stream.begin(), beforeEnd), 4);
    EXPECT_EQ(hkpToiScratchUtil::countSolverTemps(stream.begin(), stream.cursor()), 4);
    EXPECT_EQ(hkpToiScratchUtil::countSolverTemps(stream.begin(), stream.begin()), 0);

    // The room check's bound: the record's count, or one temp per 16 schema bytes when that is more.
    const hkpConstraintInternal counted = makeRecord(2, 160, 20);
    const hkpConstraintInternal undercounted = makeRecord(2, 160, 2);
    EXPECT_EQ(hkpToiScratchUtil::getTempsBound(counted), 20);
    EXPECT_EQ(hkpToiScratchUtil::getTempsBound(undercounted), 10);
}

// The schema format: tables, the type byte sharing the first float, addresses at pointer size, and the
// walk ending at reserved or unknown types.
#include "physics/constraint/solver/hkpConstraintSolver.h"
#include "tests/support/physics/constraint/hkpSchemaStreamBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The fourth component is always 0. Rows take their right-hand side and masses as separate
// arguments, so w carries nothing here.
hkVector4 v(hkReal x, hkReal y, hkReal z)
{
    return hkVector4(x, y, z, 0.0f);
}

// Copies the four bytes out with memcpy, because reading a float through an integer pointer breaks
// the aliasing rules. Tests need the raw bits since the type byte sits in the lowest bits of a
// float.
hkUint32 bitsOf(hkReal f)
{
    hkUint32 b;
    memcpy(&b, &f, 4);
    return b;
}
} // namespace

// Each type's size is in bytes, and 255 stands for no table entry. The two tables are independent:
// type 1 has a size of 32 but no result count, while type 23 has a count of 0, which is a real
// entry.
TEST(SchemaStream, TablesGiveSizesAndResultCounts)
{
    struct Case
    {
        int type, size, results;
    };
    const Case cases[] = {{0, 16, 255},   {1, 32, 255},   {2, 16, 255},   {3, 16, 255},  {4, 255, 255},
                          {5, 48, 1},     {6, 64, 1},     {7, 64, 1},     {8, 64, 2},    {9, 80, 3},
                          {10, 64, 1},    {11, 32, 1},    {12, 48, 1},    {13, 48, 2},   {14, 64, 3},
                          {15, 48, 1},    {16, 48, 1},    {17, 48, 1},    {18, 48, 1},   {19, 112, 2},
                          {20, 112, 2},   {21, 112, 3},   {22, 144, 4},   {23, 32, 0},   {24, 32, 0},
                          {25, 255, 255}, {26, 255, 255}, {27, 255, 255}, {28, 255, 255}};
    for (const Case& c : cases)
    {
        // Only the first byte is set, so the lookups must depend on nothing but the type.
        alignas(16) hkUint8 schema[16] = {};
        schema[0] = hkUint8(c.type);
        EXPECT_EQ(hkpConstraintSolver::getSchemaSize(schema), c.size) << "type " << c.type;
        EXPECT_EQ(hkpConstraintSolver::getNumSolverResults(schema), c.results) << "type " << c.type;
        // Starts at 0xff, a value no case uses as its type, so a copy that writes nothing fails
        // the comparison below.
        hkUint8 out = 0xff;
        EXPECT_EQ(hkpConstraintSolver::copySchemaType(&out, schema), &out);
        EXPECT_EQ(out, c.type);
    }
    // 200 lies past the last listed type, 28, and must still answer 255.
    alignas(16) hkUint8 unknown[16] = {200};
    EXPECT_EQ(hkpConstraintSolver::getSchemaSize(unknown), 255);
}

TEST(SchemaStream, TypeByteOverlaysTheFirstFloatPlusEpsilon)
{
    // 0.0f is the critical value: without the epsilon, a type byte of 5 would leave the bits
    // 0x00000005, a subnormal number. The FP_NORMAL check below guards against that.
    const hkReal values[] = {0.0f, 1.0f, -0.75f, 123.456f};
    for (hkReal x : values)
    {
        hkpSchemaStreamBuilder b;
        auto& row = b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, v(x, 0, 0), 0, v(0, 0, 0), 0,
                                                      v(0, 0, 0), 0);
        hkReal expected = x + kSchemaEpsilon;
        // The type replaces the lowest eight mantissa bits, so sign and exponent survive and the
        // value moves by less than 256 units in the last place.
        hkUint32 bits = (bitsOf(expected) & ~0xffu) | SCHEMA_TYPE_1D_LINEAR;
        EXPECT_EQ(bitsOf(row.m_jac.m_linear0(0)), bits) << x;
        EXPECT_EQ(hkpGetSchemaType(&row), SCHEMA_TYPE_1D_LINEAR);
        EXPECT_EQ(std::fpclassify(row.m_jac.m_linear0(0)), FP_NORMAL) << x;
    }
}

TEST(SchemaStream, HeaderAndFrictionAddressesRoundTripAboveFourGigabytes)
{
    hkpSchemaStreamBuilder b;
    // These addresses are only stored and compared, never dereferenced. Both need more than 32
    // bits, so a field that cut them short would fail the comparison.
    void* results = reinterpret_cast<void*>(hkUlong(0x00007f12345678a0ull));
    auto* instance = reinterpret_cast<hkpConstraintInstance*>(hkUlong(0x00007ffe00000010ull));
    hkpJacobianHeaderSchema& h = b.header(3, 65535, results, 28, instance);
    EXPECT_EQ(hkpGetSchemaType(&h), SCHEMA_TYPE_HEADER);
    EXPECT_EQ(h.m_solverResults, results);
    EXPECT_EQ(h.m_constraintInstance, instance);
    EXPECT_EQ(h.m_accumulatorIndexA, 3);
    EXPECT_EQ(h.m_accumulatorIndexB, 65535);
    EXPECT_EQ(h.m_solverResultStride, 28);

    // The friction results block lies in front of the first property record of the same contact atom.
    auto& f = b.alloc<hkp2dFrictionAngularSchema>();
    f.m_frictionResultsOffset = -(32 * 16 + 24);
    // The offset is signed and counts bytes, hence the cast to a byte pointer: 0x7f12345678a0 -
    // 536 gives 0x7f1234567688.
    const hkUint8* block = static_cast<const hkUint8*>(h.m_solverResults) + f.m_frictionResultsOffset;
    EXPECT_EQ(hkUlong(block), 0x00007f12345678a0ull - 536);

    // A goto across more than 4 GB of address space.
    auto& g = b.alloc<hkpJacobianGotoSchema>();
    // The low 32 bits are all zero, so an offset stored in 32 bits would read back as 0.
    g.m_gotoOffset = hkLong(0x0000000500000000ll);
    EXPECT_EQ(g.m_gotoOffset, 0x0000000500000000ll);
}

// A pass ends at a reserved type, a type above 28 and a chain type without a chain solver, and the
// schemas behind it are not solved.
TEST(SchemaStream, PassEndsAtTypesWithoutRule)
{
    const hkUint8 stoppers[] = {
        SCHEMA_TYPE_RESERVED_4, SCHEMA_TYPE_RESERVED_25, 29, 200, 255, SCHEMA_TYPE_CHAIN_1D,
        SCHEMA_TYPE_CHAIN_3D,   SCHEMA_TYPE_CHAIN_6D};
    for (hkUint8 stopper : stoppers)
    {
        hkpAccumulatorArea area(1);
        hkpSchemaStreamBuilder b;
        b.header(1, 0);
        b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, v(0, 1, 0), 1.0f, v(0, 0, 0), 1.0f,
                                          v(0, 0, 0), 1.0f);
        // Taken before the blocker is allocated, so it is the blocker's own address. The pass must
        // return the schema it stopped at, not the one behind it.
        hkUint8* stop = b.cursor();
        auto& blocker = b.alloc<hkpJacobianGotoSchema>();
        blocker.m_type = stopper;
        // The range test relies on the chain types having consecutive values. The length sits at
        // byte 16 for the 6D chain and at byte 4 for the others.
        if (stopper >= SCHEMA_TYPE_CHAIN_1D && stopper <= SCHEMA_TYPE_CHAIN_6D)
        {
            hkUint32 length = 16; // a well-formed chain extent, but no solver installed
            memcpy(reinterpret_cast<hkUint8*>(&blocker) + (stopper == SCHEMA_TYPE_CHAIN_6D ? 16 : 4), &length,
                   4);
        }
        // If the walk went on, this row would drive the velocity from 1 towards 5 and fill
        // temps[1].
        b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, v(0, 1, 0), 5.0f, v(0, 0, 0), 1.0f,
                                          v(0, 0, 0), 1.0f);
        b.end();

        hkReal temps[4] = {};
        hkpSolverInfo info;
        hkpConstraintSolver::StepValues step = {0, 1.0f};
        const void* end = hkpConstraintSolver::solvePass(info, step, b.data(), area.records(), temps);
        EXPECT_EQ(end, stop) << int(stopper);
        EXPECT_FLOAT_EQ(area[1].m_linearVelocity(1), 1.0f) << int(stopper);
        EXPECT_FLOAT_EQ(temps[0], 1.0f);
        EXPECT_EQ(temps[1], 0.0f);
    }
}

namespace
{
// The solver is installed as a plain function without a context argument, so it reports what it
// received through these variables.
int s_chainCalls;
const void* s_chainSchema;
hkReal* s_chainTemps;
void countingChainSolver(const hkpSolverInfo&, const hkpConstraintSolver::StepValues& step,
                         hkpVelocityAccumulator*, const void* schema, hkReal* temps)
{
    ++s_chainCalls;
    s_chainSchema = schema;
    s_chainTemps = temps;
    // Adding the step index plus one shows that the step values arrive: index 2 must leave 3 in
    // the first temp.
    temps[0] += hkReal(step.m_stepIndex + 1);
}
} // namespace

TEST(SchemaStream, ChainSchemasGoToTheInstalledSolverAndAdvanceByTheirOwnLength)
{
    hkpConstraintSolver::setChainSolver(SCHEMA_TYPE_CHAIN_3D, countingChainSolver);
    hkpAccumulatorArea area(1);
    hkpSchemaStreamBuilder b;
    b.header(1, 0);
    hkUint8* chain = b.cursor();
    b.alloc<hkpSetMassSchema>(); // 32 bytes standing in for a chain of two links
    b.alloc<hkpSetMassSchema>();
    chain[0] = SCHEMA_TYPE_CHAIN_3D;
    hkUint16 links = 2;
    // Must equal the two 32-byte blocks, since the walk adds it to reach the row behind the chain.
    // A smaller value would land inside the chain.
    hkUint32 length = 64;
    memcpy(chain + 2, &links, 2);
    memcpy(chain + 4, &length, 4);
    b.row<hkp1dLinearBilateralSchema>(SCHEMA_TYPE_1D_LINEAR, v(0, 1, 0), 1.0f, v(0, 0, 0), 1.0f, v(0, 0, 0),
                                      1.0f);
    b.end();

    hkReal temps[8] = {};
    s_chainCalls = 0;
    hkpSolverInfo info;
    hkpConstraintSolver::StepValues step = {2, 1.0f};
    hkpConstraintSolver::solvePass(info, step, b.data(), area.records(), temps);
    // The installed solver outlives the pass, so it is removed here. Left in place, it would keep
    // a 3D chain from ending the pass in PassEndsAtTypesWithoutRule if that test ran later.
    hkpConstraintSolver::setChainSolver(SCHEMA_TYPE_CHAIN_3D, HK_NULL);
    EXPECT_EQ(s_chainCalls, 1);
    EXPECT_EQ(s_chainSchema, chain);
    EXPECT_EQ(s_chainTemps, temps);
    EXPECT_EQ(temps[0], 3.0f);
    EXPECT_FLOAT_EQ(temps[6], 1.0f); // the row behind the chain owns the temp after 2 x 3
}

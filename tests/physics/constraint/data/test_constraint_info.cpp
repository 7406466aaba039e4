// The constraint-info walk over atom runs and the modifiers' flags and cost adjustments.
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/constraint/data/hkpConstraintInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
// A packed atom run written by hand: each atom's bytes zeroed, its type and a few fields set.
class RunBuilder
{
public:
    // The buffer is sized once and add does not resize it, so pointers handed out stay valid.
    // Aligning the start can use up 15 bytes, which leaves at least 1009 for a run.
    RunBuilder() : m_bytes(1024, 0) {}
    hkUint8* add(hkUint16 type, int size)
    {
        hkUint8* p = data() + m_size;
        // The rest of the atom is already zero from the constructor, so the type is enough here;
        // other fields are set through the returned pointer.
        memcpy(p, &type, 2);
        m_size += size;
        return p;
    }
    // Rounding the offset alone is enough because data() itself starts on a 16-byte boundary: an
    // offset of 18 becomes 32.
    void alignTo16() { m_size = (m_size + 15) & ~15; }
    hkUint8* data()
    {
        return reinterpret_cast<hkUint8*>((reinterpret_cast<hkUlong>(m_bytes.data()) + 15) & ~hkUlong(15));
    }
    const hkpConstraintAtom* atoms() { return reinterpret_cast<const hkpConstraintAtom*>(data()); }
    int size() const { return m_size; }

private:
    std::vector<hkUint8> m_bytes;
    int m_size = 0;
};

void addLimitedHinge(RunBuilder& run)
{
    run.add(TYPE_SET_LOCAL_TRANSFORMS, sizeof(hkpSetLocalTransformsAtom));
    run.add(TYPE_ANG_MOTOR, sizeof(hkpAngMotorAtom));
    // The builder leaves the axis count at zero, so it is set here for the atom to stand for one
    // friction row.
    reinterpret_cast<hkpAngFrictionAtom*>(run.add(TYPE_ANG_FRICTION, sizeof(hkpAngFrictionAtom)))
        ->m_numFrictionAxes = 1;
    run.add(TYPE_ANG_LIMIT, sizeof(hkpAngLimitAtom));
    run.add(TYPE_2D_ANG, sizeof(hkp2dAngAtom));
    run.add(TYPE_BALL_SOCKET, sizeof(hkpBallSocketAtom));
}

struct Expected
{
    int schemas, results, temps;
};

void expectInfo(const hkpConstraintInfo& info, Expected e, const char* what)
{
    EXPECT_EQ(info.m_sizeOfSchemas, e.schemas) << what;
    EXPECT_EQ(info.m_numSolverResults, e.results) << what;
    EXPECT_EQ(info.m_numSolverElemTemps, e.temps) << what;
}
} // namespace

// The header's share is 32 bytes (its two addresses are pointers); every row atom adds its table cost.
TEST(ConstraintInfo, LimitedHingeRunSumsItsAtoms)
{
    RunBuilder run;
    addLimitedHinge(run);
    hkpConstraintInfo info;
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(run.atoms(), run.size(), info);
    // The schema sizes sum to 432. The last 144, with 3 results and 3 temporaries, is the ball
    // socket, as the walk test below shows on its own.
    expectInfo(info, {32 + 64 + 48 + 48 + 96 + 144, 8, 11}, "limited hinge");
    EXPECT_EQ(info.m_maxSizeOfSchema, 0);
    EXPECT_EQ(info.m_atoms, run.atoms());
    EXPECT_EQ(info.m_sizeOfAllAtoms, hkUint32(run.size()));
}

TEST(ConstraintInfo, ContactAtomCostByPointCount)
{
    struct Case
    {
        int points, schemas, maximum, results, temps;
    };
    const Case cases[] = {{0, 144, 176, 2, 3},
                          {1, 192, 224, 3, 4},
                          {2, 288, 288, 5, 6},
                          {3, 336, 336, 6, 7},
                          {4, 400, 400, 7, 8}};
    for (const Case& c : cases)
    {
        alignas(16) hkUint8 bytes[64] = {};
        auto* atom = reinterpret_cast<hkpSimpleContactConstraintAtom*>(bytes);
        atom->m_type = TYPE_CONTACT;
        // The count is set without any points behind it, as 64 bytes cannot hold even one with its
        // properties, so the cost must come from the count alone.
        atom->m_numContactPoints = hkUint16(c.points);
        hkpConstraintInfo info;
        hkpConstraintInfoUtil::getConstraintInfoFromAtoms(atom, sizeof(bytes), info);
        expectInfo(info, {c.schemas, c.results, c.temps}, "contact");
        EXPECT_EQ(info.m_maxSizeOfSchema, c.maximum) << c.points;
        // What the builder writes at most fits: header, paired or single rows, one friction schema.
        const int pairs = c.points / 2, singles = c.points & 1;
        // Three points make one pair and one single: 32 + 112 + 48 + 144 = 336, exactly the size
        // in the table. One point gives 32 + 48 + 112 = 192, also exact, so a larger schema would
        // break the bound.
        const int written = 32 + pairs * 112 + singles * 48 + (c.points >= 2 ? 144 : 112);
        if (c.points > 0)
        {
            EXPECT_LE(written, info.m_sizeOfSchemas) << c.points;
        }
    }
}

TEST(ConstraintInfo, WalkEndsAtBridgesModifiersAndUnknownTypes)
{
    struct Case
    {
        const char* name;
        hkUint16 stopper;
    };
    // Each stopper sits between a ball socket and a stiff spring, so the walk must count the first
    // and not reach the second: 32 + 144 = 176. A contact atom is costed when it leads the run,
    // but ends the walk here.
    const Case cases[] = {{"bridge", TYPE_BRIDGE},
                          {"unassigned 21", TYPE_UNASSIGNED_21},
                          {"contact after the first", TYPE_CONTACT},
                          {"modifier", TYPE_MODIFIER_SOFT_CONTACT},
                          {"above 27", 28},
                          {"far above", 0xffff}};
    for (const Case& c : cases)
    {
        RunBuilder run;
        run.add(TYPE_BALL_SOCKET, sizeof(hkpBallSocketAtom));
        run.add(c.stopper, 32);
        run.add(TYPE_STIFF_SPRING, sizeof(hkpStiffSpringAtom));
        hkpConstraintInfo info;
        hkpConstraintInfoUtil::getConstraintInfoFromAtoms(run.atoms(), run.size(), info);
        expectInfo(info, {32 + 144, 3, 3}, c.name);
    }
    RunBuilder bridge;
    bridge.add(TYPE_BRIDGE, sizeof(hkpBridgeAtom));
    hkpConstraintInfo info;
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(bridge.atoms(), bridge.size(), info);
    expectInfo(info, {32, 0, 0}, "a bridge run has the header only");

    // An atom that would run past the given size is not read.
    RunBuilder cut;
    cut.add(TYPE_BALL_SOCKET, sizeof(hkpBallSocketAtom));
    cut.add(TYPE_SET_LOCAL_TRANSFORMS, sizeof(hkpSetLocalTransformsAtom));
    // The ball socket atom takes 2 bytes, and the remaining 100 are too few for the transforms
    // atom. info still holds the bridge result, so this also shows that the walk starts from fresh
    // totals.
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(cut.atoms(), 2 + 100, info);
    expectInfo(info, {32 + 144, 3, 3}, "cut run");
}

TEST(ConstraintInfo, AlignmentAtomSkipsToTheNextBoundary)
{
    RunBuilder plain, aligned;
    addLimitedHinge(plain);
    // The ball socket moves to the front, so the sums match the plain run only if order does not
    // matter and the gap costs nothing.
    aligned.add(TYPE_BALL_SOCKET, sizeof(hkpBallSocketAtom));
    aligned.add(TYPE_INVALID, 2);
    aligned.alignTo16();
    aligned.add(TYPE_SET_LOCAL_TRANSFORMS, sizeof(hkpSetLocalTransformsAtom));
    aligned.add(TYPE_ANG_MOTOR, sizeof(hkpAngMotorAtom));
    reinterpret_cast<hkpAngFrictionAtom*>(aligned.add(TYPE_ANG_FRICTION, sizeof(hkpAngFrictionAtom)))
        ->m_numFrictionAxes = 1;
    aligned.add(TYPE_ANG_LIMIT, sizeof(hkpAngLimitAtom));
    aligned.add(TYPE_2D_ANG, sizeof(hkp2dAngAtom));
    hkpConstraintInfo a, b;
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(plain.atoms(), plain.size(), a);
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(aligned.atoms(), aligned.size(), b);
    expectInfo(b, {a.m_sizeOfSchemas, a.m_numSolverResults, a.m_numSolverElemTemps}, "aligned");

    // A run of alignment atoms only ends.
    RunBuilder zeros;
    zeros.add(TYPE_INVALID, 64);
    // With nothing but alignment the walk must still stop at the given size and return the
    // header's 32 alone.
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(zeros.atoms(), zeros.size(), a);
    expectInfo(a, {32, 0, 0}, "alignment only");
}

TEST(ConstraintInfo, ModifierFlagsAndSignedCostAdjustments)
{
    alignas(16) hkUint8 ballSocket[16] = {};
    const hkUint16 type = TYPE_BALL_SOCKET;
    memcpy(ballSocket, &type, 2);
    alignas(16) hkUint8 contactBytes[64] = {};
    reinterpret_cast<hkpSimpleContactConstraintAtom*>(contactBytes)->m_type = TYPE_CONTACT;

    struct Case
    {
        hkUint16 modifier;
        const void* child;
        int flags, schemas, results, temps;
    };
    // Soft contact and viscous surface ask for a callback and cost nothing; mass changer and
    // moving surface add schema bytes. Ignoring a ball socket takes back its whole cost, header
    // included: -(32 + 144) = -176. Ignoring a contact atom takes back nothing.
    const Case cases[] = {
        {TYPE_MODIFIER_SOFT_CONTACT, contactBytes,
         hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK, 0, 0, 0},
        {TYPE_MODIFIER_VISCOUS_SURFACE, contactBytes,
         hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK, 0, 0, 0},
        {TYPE_MODIFIER_MASS_CHANGER, contactBytes, 0, 96, 0, 0},
        {TYPE_MODIFIER_MOVING_SURFACE, contactBytes, 0, 80, 0, 0},
        {TYPE_MODIFIER_IGNORE_CONSTRAINT, ballSocket, 0, -(32 + 144), -3, -3},
        {TYPE_MODIFIER_IGNORE_CONSTRAINT, contactBytes, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // One struct can stand for all these modifiers because the result follows m_type.
        hkpIgnoreModifierConstraintAtom modifier = {};
        modifier.m_type = c.modifier;
        modifier.m_modifierAtomSize = sizeof(modifier);
        modifier.m_child = reinterpret_cast<hkpConstraintAtom*>(const_cast<void*>(c.child));
        // 16 bytes is the whole ball socket buffer; the zero bytes after its atom add nothing to
        // the cost.
        modifier.m_childSize = 16;
        hkpConstraintInfo info;
        const int flags = hkpConstraintInfoUtil::getModifierFlags(&modifier, info);
        EXPECT_EQ(flags, c.flags) << c.modifier;
        expectInfo(info, {c.schemas, c.results, c.temps}, "modifier");
    }

    // A chain: flags OR'ed, adjustments summed, the ignore modifier's walk taken from the last child.
    hkpIgnoreModifierConstraintAtom inner = {}, outer = {};
    inner.m_type = TYPE_MODIFIER_IGNORE_CONSTRAINT;
    inner.m_child = reinterpret_cast<hkpConstraintAtom*>(ballSocket);
    inner.m_childSize = 2;
    outer.m_type = TYPE_MODIFIER_SOFT_CONTACT;
    outer.m_child = &inner;
    outer.m_childSize = sizeof(inner);
    hkpConstraintInfo info;
    // info first gets the ball socket's own cost of 176, 3 and 3. The collected adjustments of
    // -176, -3 and -3 then bring it to zero, so they must be added to what info holds, not stored
    // over it.
    hkpConstraintInfoUtil::getConstraintInfoFromAtoms(reinterpret_cast<hkpConstraintAtom*>(ballSocket), 2,
                                                      info);
    EXPECT_EQ(hkpConstraintInfoUtil::collectModifierFlags(&outer, info),
              hkpConstraintCallbackRequest::CALLBACK_REQUEST_SETUP_CALLBACK);
    expectInfo(info, {0, 0, 0}, "ignored ball socket costs nothing");
}

TEST(ConstraintInfo, AddedContactPointCosts)
{
    struct Case
    {
        int k, maximum, schemas, results;
    };
    // k is the number of points after the add, and each cost is the step between two contact
    // sizes: the fourth point costs 400 - 336 = 64.
    const Case cases[] = {
        {1, 208, 48, 1}, {2, 272, 96, 2}, {3, 320, 48, 1}, {4, 384, 64, 1}, {5, 432, 48, 1}};
    for (const Case& c : cases)
    {
        hkpConstraintInfo info;
        hkpConstraintInfoUtil::getAddedContactPointCost(c.k, info);
        EXPECT_EQ(info.m_maxSizeOfSchema, c.maximum) << c.k;
        expectInfo(info, {c.schemas, c.results, c.results}, "added point");
    }
    // The added costs sum to the contact atom's own cost.
    hkpConstraintInfo total;
    hkpConstraintInfoUtil::getContactCost(0, total);
    // Starting at 144 for no points, the first four adds give 192, 288, 336 and 400, the sizes in
    // the contact table above. Going on to 6 checks the sums beyond that table.
    for (int k = 1; k <= 6; ++k)
    {
        hkpConstraintInfo add, direct;
        hkpConstraintInfoUtil::getAddedContactPointCost(k, add);
        total.add(add.m_sizeOfSchemas, add.m_numSolverResults, add.m_numSolverElemTemps);
        hkpConstraintInfoUtil::getContactCost(k, direct);
        expectInfo(total, {direct.m_sizeOfSchemas, direct.m_numSolverResults, direct.m_numSolverElemTemps},
                   "sum");
    }
}

// Runs of random bytes (types mostly from the table) never make the walk read past the given size; the
// run lives in a heap block of exactly that size, so a sanitizer build sees any stray read.
TEST(ConstraintInfo, RandomRunsStayInsideTheirBytes)
{
    std::mt19937 rng(20261212);
    for (int round = 0; round < 20000; ++round)
    {
        // Sizes start at 1, which is shorter than the two-byte type, so the walk must check for
        // room before it reads even a type.
        const int size = 1 + int(rng() % 96);
        std::vector<hkUint8> bytes(static_cast<size_t>(size));
        for (hkUint8& b : bytes) b = hkUint8(rng() % 4 == 0 ? rng() : rng() % 30);
        const std::unique_ptr<hkUint8[]> exact(new hkUint8[size_t(size)]);
        memcpy(exact.get(), bytes.data(), size_t(size));
        hkpConstraintInfo info;
        hkpConstraintInfoUtil::getConstraintInfoFromAtoms(
            reinterpret_cast<const hkpConstraintAtom*>(exact.get()), size, info);
        // Whatever the bytes hold, the header's 32 is the least a walk returns, since the atoms it
        // counts can add to the size but not reduce it.
        EXPECT_GE(info.m_sizeOfSchemas, 32);
    }
}

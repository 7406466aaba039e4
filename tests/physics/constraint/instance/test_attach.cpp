// Attaching and detaching constraints through a small owner and entity interface of the test's own:
// record order, master choice, runtime bytes, slave lists, owner totals and modifiers.
#include "physics/base/memory/hkThreadMemory.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintData.h"
#include "physics/constraint/instance/hkpConstraintAttachUtil.h"
#include "physics/constraint/instance/hkpConstraintEntityInterface.h"
#include "physics/constraint/instance/hkpConstraintOwner.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Exercises the attach utility, the constraint instance and its modifiers without real entities or
// islands. Plain structs are cast to entity pointers, and the interface the fixture installs casts
// them back, so whatever the utility asks of or does to an entity lands in arrays and counters the
// tests can read. Each test makes bodies, attaches constraints between them, then compares the
// master's records and runtime bytes, the slave lists and the island totals with worked-out
// values. The interface must be installed before the first attach and stay installed until the
// last detach, which the fixture's constructor and destructor see to.
struct TestIsland : public hkpConstraintOwner
{
    int m_splitRequests = 0;
};

// Stands in for an entity: what the interface answers for it.
struct TestEntity
{
    // Sort key for records of equal priority. Tests may give several bodies the same uid on
    // purpose.
    hkUint32 m_uid = 0;
    bool m_fixed = false;
    // Not owned. The fixture's body() points it at the common island, and mergeIslands()
    // overwrites it.
    TestIsland* m_island = HK_NULL;
    // Starts at 1 for the test's own hold, so expectations read 1 + n. Reaching zero frees
    // nothing.
    int m_references = 1;
    int m_joints = 0;
    // Records are stored by value, so inserting or removing one can move others. Each constraint's
    // getInternal() must then point at the new place.
    hkSmallArray<hkpConstraintInternal> m_master;
    // One block shared by the records of m_master, laid out in their order. A record with no
    // runtime takes no bytes here.
    hkArray<hkUint8> m_runtime;
    hkArray<hkpConstraintInstance*> m_slaves;
    // The result is only a handle: no hkpEntity lies behind it, so it may be passed around and
    // compared but must go through of() before anything is read.
    hkpEntity* asEntity() { return reinterpret_cast<hkpEntity*>(this); }
};

// Valid only for pointers that came from asEntity().
TestEntity& of(hkpEntity* e)
{
    return *reinterpret_cast<TestEntity*>(e);
}
const TestEntity& of(const hkpEntity* e)
{
    return *reinterpret_cast<const TestEntity*>(e);
}

struct TestEntityInterface : public hkpConstraintEntityInterface
{
    // Mutable because the interface's methods are const, yet mergeIslands() has to count its
    // calls.
    mutable int m_merges = 0;
    // Null unless a test sets it; getFixedBody() then answers null as well.
    TestEntity* m_fixedBody = HK_NULL;

    hkSmallArray<hkpConstraintInternal>& getConstraintsMaster(hkpEntity* e) const override
    {
        return of(e).m_master;
    }
    hkArray<hkUint8>& getConstraintRuntime(hkpEntity* e) const override { return of(e).m_runtime; }
    hkArray<hkpConstraintInstance*>& getConstraintsSlave(hkpEntity* e) const override
    {
        return of(e).m_slaves;
    }
    bool isFixed(const hkpEntity* e) const override { return of(e).m_fixed; }
    hkUint32 getUid(const hkpEntity* e) const override { return of(e).m_uid; }
    hkpConstraintOwner* getOwner(hkpEntity* e) const override { return of(e).m_island; }
    hkpSimulationIsland* getSimulationIsland(hkpEntity* e) const override
    {
        // Relabels the TestIsland pointer. A test has to cast it back before comparing, and
        // nothing may be read through the simulation island type.
        return reinterpret_cast<hkpSimulationIsland*>(of(e).m_island);
    }
    void mergeIslands(hkpEntity* a, hkpEntity* b) const override
    {
        ++m_merges;
        // Only b changes island; other bodies that shared its old island stay where they are.
        of(b).m_island = of(a).m_island;
    }
    void requestSplitCheck(hkpConstraintOwner* owner) const override
    {
        // The downcast holds because getOwner() hands out nothing but TestIsland objects.
        static_cast<TestIsland*>(owner)->m_splitRequests++;
    }
    void changeNumJoints(hkpEntity* e, int change) const override { of(e).m_joints += change; }
    void addReference(hkpEntity* e) const override { of(e).m_references++; }
    void removeReference(hkpEntity* e) const override { of(e).m_references--; }
    // Any non-null token will do for a world, since getFixedBody() ignores its argument.
    const void* getWorld(const hkpEntity*) const override { return this; }
    hkpEntity* getFixedBody(const void*) const override
    {
        return m_fixedBody ? m_fixedBody->asEntity() : HK_NULL;
    }
    void removeConstraintLocked(hkpEntity*, hkpConstraintInstance* c) const override
    {
        // Detaches at once instead of queueing, so a test sees the result right after
        // entityRemovedCallback() returns.
        hkpConstraintAttachUtil::detachConstraint(c);
    }
};

// A joint-like data: a ball socket run and a runtime of the given size.
class TestData : public hkpConstraintData
{
public:
    // The default dataType of 100 differs from the contact type, so such a constraint counts as a
    // joint.
    explicit TestData(int runtimeSize, bool stiffSpring = false, int dataType = 100)
        : m_runtimeSize(runtimeSize), m_type(dataType)
    {
        memset(m_atoms, 0, sizeof(m_atoms));
        const hkUint16 type = stiffSpring ? TYPE_STIFF_SPRING : TYPE_BALL_SOCKET;
        // The type sits in the atom's first two bytes; the rest of the run stays zero from the
        // memset.
        memcpy(m_atoms, &type, 2);
        m_atomsSize = stiffSpring ? 8 : 2;
    }
    void isValid(hkBool& valid) const override { valid = true; }
    int getType() const override { return m_type; }
    void getRuntimeInfo(hkBool, RuntimeInfo& info) const override
    {
        // Passed on unrounded: a size of 72 is reported as 72, and the rounding to 80 shows up
        // only in the attached record.
        info.m_sizeOfExternalRuntime = m_runtimeSize;
        // One solver result per 8 bytes of runtime, so 72 bytes give 9 and 0 bytes give none.
        info.m_numSolverResults = m_runtimeSize / 8;
    }
    void getConstraintInfo(hkpConstraintInfo& info) const override
    {
        // The cost comes from the atoms and not from the runtime size. A ball socket run costs 32
        // + 144 bytes of schemas and 3 solver results, the figures the tests add up.
        hkpConstraintInfoUtil::getConstraintInfoFromAtoms(reinterpret_cast<const hkpConstraintAtom*>(m_atoms),
                                                          m_atomsSize, info);
    }

    alignas(16) hkUint8 m_atoms[16];
    int m_atomsSize;
    int m_runtimeSize;
    int m_type;
};

struct AttachFixture : public ::testing::Test
{
    // Declared before threadMemory, which takes its address, and therefore destroyed after it.
    hkMallocMemory memory;
    hkScopedThreadMemory threadMemory{&memory};
    TestEntityInterface entityInterface;
    TestIsland island, otherIsland, thirdIsland; // outlive the constraints the fixture detaches
    // Held by pointer so that a body keeps its address when the vector grows; constraints and
    // tests hold on to that address.
    std::vector<std::unique_ptr<TestEntity>> bodies;
    // Holds one reference to each instance, given up in the destructor. A test that creates an
    // instance itself must add it here.
    std::vector<hkpConstraintInstance*> instances;

    AttachFixture() { hkpConstraintEntityInterface::install(&entityInterface); }
    ~AttachFixture() override
    {
        for (hkpConstraintInstance* c : instances)
        {
            // An attachment holds its own reference, so releasing ours alone would not free an
            // attached instance. Instances that were refused or already detached have no internal
            // record and skip this.
            if (c->getInternal()) hkpConstraintAttachUtil::detachConstraint(c);
            c->removeReference();
        }
        // Comes after the loop because detaching still calls into the interface.
        hkpConstraintEntityInterface::install(HK_NULL);
    }

    TestEntity& body(hkUint32 uid, bool fixed = false)
    {
        bodies.emplace_back(new TestEntity);
        TestEntity& e = *bodies.back();
        e.m_uid = uid;
        e.m_fixed = fixed;
        // Bodies start on one common island, so a merge happens only where a test moves a body
        // elsewhere.
        e.m_island = &island;
        return e;
    }
    hkpConstraintInstance* attach(TestEntity& a, TestEntity& b, int runtimeSize, hkUint8 priority = 1,
                                  int type = 100)
    {
        TestData* data = new TestData(runtimeSize, false, type);
        auto* c = new hkpConstraintInstance(a.asEntity(), b.asEntity(), data, priority);
        data->removeReference(); // the instance holds it
        // Listed before the attach, so the destructor releases the instance whatever the attach
        // does.
        instances.push_back(c);
        hkpConstraintAttachUtil::attachConstraint(c);
        return c;
    }
};

// Collects constraint pointers and not record addresses, because records move when the array
// changes.
std::vector<hkpConstraintInstance*> masterOrder(TestEntity& e)
{
    std::vector<hkpConstraintInstance*> order;
    for (const hkpConstraintInternal& r : e.m_master) order.push_back(r.m_constraint);
    return order;
}

// Checks the two links an insert or removal can break: each constraint's pointer to its record,
// and each record's pointer into the shared runtime block.
void expectConsistent(TestEntity& master)
{
    hkUint8* cursor = master.m_runtime.begin();
    for (hkpConstraintInternal& r : master.m_master)
    {
        EXPECT_EQ(r.m_constraint->getInternal(), &r);
        // A record without runtime has a null pointer and must not advance the cursor.
        if (r.m_runtime)
        {
            EXPECT_EQ(r.m_runtime, cursor); // runtimes lie in record order, back to back
            cursor += r.m_runtimeSize;
        }
    }
    // The runtimes must also fill the block exactly, with no bytes left over from a removed
    // record.
    EXPECT_EQ(cursor, master.m_runtime.end());
}
} // namespace

TEST_F(AttachFixture, RecordsAreSortedByPriorityThenUidsAndEqualKeysKeepTheirOrder)
{
    TestEntity& m = body(1);
    TestEntity& b5 = body(5);
    TestEntity& b3 = body(3);
    hkpConstraintInstance* c1 = attach(m, b5, 0, 2);
    hkpConstraintInstance* c2 = attach(m, b3, 16, 2);
    hkpConstraintInstance* c3 = attach(m, b5, 0, 1);
    hkpConstraintInstance* c4 = attach(m, b5, 32, 2); // equal to c1's key: behind it
    hkpConstraintInstance* c5 = attach(m, b3, 0, 4);
    // As (priority, uid A, uid B) the keys are c1 (2,1,5), c2 (2,1,3), c3 (1,1,5), c4 (2,1,5) and
    // c5 (4,1,3). Priority puts c3 first and c5 last, uid 3 puts c2 before c1, and c4 ties with c1
    // and follows it.
    EXPECT_EQ(masterOrder(m), (std::vector<hkpConstraintInstance*>{c3, c2, c1, c4, c5}));
    expectConsistent(m);
    // The slaves are c1, c3 and c4; c2 and c5 go to b3.
    EXPECT_EQ(b5.m_slaves.getSize(), 3);
    EXPECT_EQ(island.m_numConstraints, 5);
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, 5 * (32 + 144));
    // Three results for each of the five ball sockets.
    EXPECT_EQ(island.m_constraintInfo.m_numSolverResults, 15);
    EXPECT_EQ(c4->getInternal()->m_sizeOfSchemas, 32 + 144);
    EXPECT_EQ(c4->getOwner(), &island);
    EXPECT_EQ(c4->getReferenceCount(), 2); // the attachment holds one
    EXPECT_EQ(m.m_references, 1 + 5);
    // The bodies are given slave first, so the search must work in either order. Both c2 and c5
    // join this pair; c2 was attached earlier and also has the earlier record.
    EXPECT_EQ(hkpConstraintAttachUtil::findConstraintBetween(b3.asEntity(), m.asEntity()), c2);
    // Both bodies are tied to m but not to each other.
    EXPECT_EQ(hkpConstraintAttachUtil::findConstraintBetween(b3.asEntity(), b5.asEntity()), HK_NULL);
}

TEST_F(AttachFixture, AFixedBodyIsNeverTheMasterAndNeverMergesIslands)
{
    TestIsland& other = otherIsland;
    TestEntity& ground = body(1, true);
    TestEntity& box = body(2);
    box.m_island = &other;
    hkpConstraintInstance* c = attach(ground, box, 0);
    // 1 names entity B as the master: entity A is the fixed ground, so the record goes to the box.
    EXPECT_EQ(c->getInternal()->m_whoIsMaster, 1);
    EXPECT_EQ(box.m_master.getSize(), 1);
    EXPECT_EQ(ground.m_slaves.getSize(), 1);
    // The ground is on island and the box on otherIsland, yet no merge is asked for because one
    // body is fixed.
    EXPECT_EQ(entityInterface.m_merges, 0);
    // The owner is the dynamic body's island, not that of the fixed entity A.
    EXPECT_EQ(c->getOwner(), &other);
    EXPECT_EQ(reinterpret_cast<TestIsland*>(c->getSimulationIsland()), &other);

    TestEntity& third = body(3);
    third.m_island = &thirdIsland;
    attach(box, third, 0);
    EXPECT_EQ(entityInterface.m_merges, 1); // two dynamic bodies of different islands
}

TEST_F(AttachFixture, RuntimeIsRoundedToSixteenAndOthersMoveAroundIt)
{
    TestEntity& m = body(1);
    TestEntity& b = body(9);
    hkpConstraintInstance* first = attach(m, b, 72, 1);
    // 72 is rounded up to the next multiple of 16, which is 80.
    EXPECT_EQ(first->getInternal()->m_runtimeSize, 80);
    // Marks the whole rounded block, so that the checks below notice if a later insert moves or
    // overwrites it wrongly.
    memset(first->getInternal()->m_runtime, 0xa1, 80);
    hkpConstraintInstance* none = attach(m, b, 0, 2);
    EXPECT_EQ(none->getInternal()->m_runtime, nullptr);
    EXPECT_EQ(none->getInternal()->m_runtimeSize, 0);
    hkpConstraintInstance* last = attach(m, b, 16, 3);
    memset(last->getInternal()->m_runtime, 0xc3, 16);
    // Its key ties with that of none, so it lands behind it and before last. Its 40 bytes become
    // 48, and last's runtime moves from offset 80 to 128.
    hkpConstraintInstance* middle = attach(m, b, 40, 2); // between: pushes the last runtime up
    EXPECT_EQ(middle->getInternal()->m_runtimeSize, 48);
    const hkUint8* mid = static_cast<const hkUint8*>(middle->getInternal()->m_runtime);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(mid[i], 0) << i; // zero-filled by the data
    // The last byte of the rounded block, directly in front of the newly inserted runtime.
    EXPECT_EQ(static_cast<hkUint8*>(first->getInternal()->m_runtime)[79], 0xa1);
    EXPECT_EQ(static_cast<hkUint8*>(last->getInternal()->m_runtime)[0], 0xc3);
    EXPECT_EQ(m.m_runtime.getSize(), 80 + 48 + 16);
    expectConsistent(m);
}

// Many attaches and detaches on one master, checked after each against a plain reference: a record goes in
// front of the first one whose key (priority, uid of entity A, uid of entity B) is greater. The partners
// include fixed bodies as entity A (the master is then entity B) and distinct bodies sharing a uid, so
// keys tie on uids of different bodies and on the same body.
TEST_F(AttachFixture, RecordOrderFollowsAPlainReferenceOverManyChanges)
{
    TestEntity& m = body(50);
    std::vector<TestEntity*> partners;
    // The repeated 7 and 90 give equal keys on different bodies, and 50 is also the master's own
    // uid. Values lie on both sides of 50, yet m is expected to hold every record.
    const hkUint32 uids[] = {3, 7, 7, 50, 90, 90, 120};
    for (hkUint32 uid : uids) partners.push_back(&body(uid));
    TestEntity& ground = body(1, true);
    TestEntity& ledge = body(70, true);

    struct Ref
    {
        hkpConstraintInstance* constraint;
        hkUint8 priority;
        hkUint32 uidA, uidB;
    };
    std::vector<Ref> reference;
    // A fixed seed gives the same sequence of steps on every run, so a failing step can be
    // repeated.
    hkUint32 seed = 12345u;
    auto next = [&seed](hkUint32 n)
    {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits, which repeat with short periods in a generator that wraps at a
        // power of two. n must not be zero.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 300; ++step)
    {
        // The empty check comes first because next(0) would divide by zero. Otherwise about one
        // step in three detaches.
        if (!reference.empty() && next(3) == 0)
        {
            const size_t at = next(hkUint32(reference.size()));
            hkpConstraintAttachUtil::detachConstraint(reference[at].constraint);
            reference.erase(reference.begin() + long(at));
        }
        else
        {
            // Only priorities 1 to 3 occur, so ties that fall through to the uids are frequent.
            const hkUint8 priority = hkUint8(1 + next(3));
            // Runs from 0 to 8: 0 to 6 choose a dynamic partner, 7 the ground and 8 the ledge.
            const hkUint32 pick = next(hkUint32(partners.size() + 2));
            TestEntity* a = &m;
            TestEntity* b = pick < partners.size() ? partners[pick] : HK_NULL;
            if (!b)
            {
                a = pick == partners.size() ? &ground : &ledge; // fixed entity A: m is the master
                b = &m;
            }
            hkpConstraintInstance* c = attach(*a, *b, int(16 * next(3)), priority);
            // The uids follow entity order, not master order. With equal priority the ground's key
            // (1, 50) therefore sorts before m's own (50, x), and the ledge's (70, 50) after them.
            const Ref added = {c, priority, a->m_uid, b->m_uid};
            // Strictly greater: an equal key answers false, so the search passes it and the new
            // entry goes in behind its equals.
            auto greater = [&added](const Ref& r)
            {
                if (r.priority != added.priority) return r.priority > added.priority;
                if (r.uidA != added.uidA) return r.uidA > added.uidA;
                return r.uidB > added.uidB;
            };
            reference.insert(std::find_if(reference.begin(), reference.end(), greater), added);
        }
        std::vector<hkpConstraintInstance*> expected;
        for (const Ref& r : reference) expected.push_back(r.constraint);
        // Stops the test at the first mismatch, since every later step builds on this state.
        ASSERT_EQ(masterOrder(m), expected) << "after step " << step;
        expectConsistent(m);
    }
}

// Detaching the middle of three leaves the others' records and runtimes valid: write and read through them.
TEST_F(AttachFixture, DetachingTheMiddleConstraintKeepsTheOthersValid)
{
    TestEntity& m = body(1);
    TestEntity& b = body(2);
    TestEntity& c = body(3);
    hkpConstraintInstance* c1 = attach(m, b, 32, 1);
    hkpConstraintInstance* c2 = attach(m, c, 48, 2);
    hkpConstraintInstance* c3 = attach(m, b, 16, 3);
    memset(c1->getInternal()->m_runtime, 0x11, 32);
    memset(c3->getInternal()->m_runtime, 0x33, 16);
    // Taken with all three attached, so that the detach can be checked as a difference.
    const int totalBefore = island.m_constraintInfo.m_sizeOfSchemas;

    hkpConstraintAttachUtil::detachConstraint(c2);
    EXPECT_EQ(c2->getInternal(), nullptr);
    EXPECT_EQ(c2->getOwner(), nullptr);
    // The attachment's reference is gone; the one left belongs to the fixture.
    EXPECT_EQ(c2->getReferenceCount(), 1);
    EXPECT_EQ(island.m_splitRequests, 1);
    EXPECT_EQ(island.m_numConstraints, 2);
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, totalBefore - (32 + 144));
    EXPECT_EQ(c.m_slaves.getSize(), 0);
    ASSERT_EQ(m.m_master.getSize(), 2);
    // The runtimes were 32 + 48 + 16 = 96 bytes. Without the middle 48, c3's moves from offset 80
    // to 32.
    EXPECT_EQ(m.m_runtime.getSize(), 48);
    expectConsistent(m);
    // Fetched again after the detach, because c3's bytes have moved and a pointer taken earlier
    // would be stale.
    auto* r1 = static_cast<hkUint8*>(c1->getInternal()->m_runtime);
    auto* r3 = static_cast<hkUint8*>(c3->getInternal()->m_runtime);
    EXPECT_EQ(r1[31], 0x11);
    EXPECT_EQ(r3[0], 0x33);
    EXPECT_EQ(r3[15], 0x33);
    memset(r3, 0x44, 16);
    // Written after r3 on purpose: r1's 32 bytes end where r3 begins, so an overlap would destroy
    // the 0x44 checked next.
    memset(r1, 0x22, 32);
    EXPECT_EQ(r3[0], 0x44);
    // A write through the constraint's own pointer has to appear in the master's array, which
    // shows that the pointer was updated when the record moved from index 2 to 1.
    c3->getInternal()->m_priority = 7;
    EXPECT_EQ(m.m_master[1].m_priority, 7);
}

TEST_F(AttachFixture, JointsAreCountedOnBothBodiesAndOnTheirOwner)
{
    // Every constraint but a contact is a joint: both its bodies count it while it is attached (their
    // island solves them with its joint group), and so does its owner (an island with joints is solved
    // in one piece).
    TestEntity& a = body(1);
    TestEntity& b = body(2);
    hkpConstraintInstance* joint = attach(a, b, 16);
    hkpConstraintInstance* contact = attach(a, b, 0, 1, hkpConstraintData::CONSTRAINT_TYPE_CONTACT);
    // Entities swapped: the joint must count on both bodies whichever of them is entity A.
    hkpConstraintInstance* second = attach(b, a, 16);
    EXPECT_EQ(a.m_joints, 2);
    EXPECT_EQ(b.m_joints, 2);
    EXPECT_EQ(island.m_numJoints, 2);
    // The owner counts the contact as a constraint, though not as a joint.
    EXPECT_EQ(island.m_numConstraints, 3);
    hkpConstraintAttachUtil::detachConstraint(contact);
    EXPECT_EQ(a.m_joints, 2);
    EXPECT_EQ(island.m_numJoints, 2);
    hkpConstraintAttachUtil::detachConstraint(joint);
    hkpConstraintAttachUtil::detachConstraint(second);
    EXPECT_EQ(a.m_joints, 0);
    EXPECT_EQ(b.m_joints, 0);
    EXPECT_EQ(island.m_numJoints, 0);
}

TEST_F(AttachFixture, SlaveListFillsTheHoleWithItsLastEntry)
{
    TestEntity& m1 = body(1);
    TestEntity& m2 = body(2);
    TestEntity& s = body(3);
    hkpConstraintInstance* a = attach(m1, s, 0);
    hkpConstraintInstance* b = attach(m2, s, 0);
    hkpConstraintInstance* c = attach(m1, s, 0);
    hkpConstraintAttachUtil::detachConstraint(c); // last: nothing moves
    ASSERT_EQ(s.m_slaves.getSize(), 2);
    EXPECT_EQ(s.m_slaves[0], a);
    EXPECT_EQ(s.m_slaves[1], b);
    // The list is {a, b}, so b moves from index 1 into the hole at 0.
    hkpConstraintAttachUtil::detachConstraint(a);
    ASSERT_EQ(s.m_slaves.getSize(), 1);
    EXPECT_EQ(s.m_slaves[0], b);
    // The stored index must move along with the entry; a stale 1 would lie past the end of the
    // one-entry list.
    EXPECT_EQ(b->getInternal()->m_slaveIndex, 0);
}

TEST_F(AttachFixture, IgnoreModifierRemovesTheRunsCostWithoutRaisingTheMaximum)
{
    TestEntity& m = body(1);
    TestEntity& b = body(2);
    hkpConstraintInstance* c = attach(m, b, 0);
    // A copy, not a reference, because addModifier() and removeModifier() change the island's
    // totals in place.
    const hkpConstraintInfo before = island.m_constraintInfo;
    auto* ignore = static_cast<hkpIgnoreModifierConstraintAtom*>(
        hkThreadMemory::getInstance().allocateChunk(sizeof(hkpIgnoreModifierConstraintAtom), 44));
    memset(static_cast<void*>(ignore), 0, sizeof(*ignore));
    ignore->m_type = TYPE_MODIFIER_IGNORE_CONSTRAINT;
    // The struct was zeroed, so its type and size have to be filled in before it is handed over.
    ignore->m_modifierAtomSize = sizeof(*ignore);
    c->addModifier(&island, ignore);
    // The record now starts at the modifier, which leads on to the data's untouched run through
    // m_child.
    EXPECT_EQ(c->getInternal()->m_atoms, ignore);
    EXPECT_EQ(ignore->m_child,
              reinterpret_cast<hkpConstraintAtom*>(static_cast<TestData*>(c->getData())->m_atoms));
    // 176 is the ball socket's whole cost, 32 + 144; its 3 solver results go as well.
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas - 176);
    EXPECT_EQ(island.m_constraintInfo.m_numSolverResults, before.m_numSolverResults - 3);
    // Unlike the sums, the maximum is expected to stay as it was when the cost is taken out.
    EXPECT_EQ(island.m_constraintInfo.m_maxSizeOfSchema, before.m_maxSizeOfSchema);
    EXPECT_EQ(c->getInternal()->m_sizeOfSchemas, 0);
    EXPECT_EQ(c->findModifier(TYPE_MODIFIER_IGNORE_CONSTRAINT), ignore);
    EXPECT_EQ(c->findInnermostModifier(), ignore);

    // A moving-surface modifier goes behind the innermost one.
    auto* surface = static_cast<hkpMovingSurfaceModifierConstraintAtom*>(
        hkThreadMemory::getInstance().allocateChunk(sizeof(hkpMovingSurfaceModifierConstraintAtom), 44));
    memset(static_cast<void*>(surface), 0, sizeof(*surface));
    surface->m_type = TYPE_MODIFIER_MOVING_SURFACE;
    surface->m_modifierAtomSize = sizeof(*surface);
    c->addModifier(&island, surface);
    // The chain is now ignore, then surface, then the data's atoms.
    EXPECT_EQ(ignore->m_child, surface);
    EXPECT_EQ(c->findInnermostModifier(), surface);
    // The surface modifier adds its own 80 bytes even while the run's 176 are still taken out.
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas - 176 + 80);

    c->removeModifier(&island, TYPE_MODIFIER_IGNORE_CONSTRAINT);
    // Removing the outer modifier makes its child the new start, and the run's 176 bytes return to
    // the total.
    EXPECT_EQ(c->getInternal()->m_atoms, surface);
    EXPECT_EQ(c->getConstraintModifiers(), surface);
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas + 80);
    c->removeModifier(&island, TYPE_MODIFIER_MASS_CHANGER); // absent: nothing happens
    EXPECT_EQ(island.m_constraintInfo.m_sizeOfSchemas, before.m_sizeOfSchemas + 80);
    // The remaining modifier is freed with the instance.
}

TEST_F(AttachFixture, ConstraintWithoutEntityAIsRefused)
{
    hkMessageRecorder recorder;
    TestEntity& b = body(2);
    TestData* data = new TestData(0);
    auto* c = new hkpConstraintInstance(HK_NULL, b.asEntity(), data, 1);
    data->removeReference();
    // The instance exists even though its construction was refused, so the fixture must still
    // release it; with no internal record it is not detached.
    instances.push_back(c);
    EXPECT_EQ(c->getEntityA(), nullptr);
    EXPECT_EQ(c->getData(), nullptr);
    hkpConstraintAttachUtil::attachConstraint(c);
    EXPECT_EQ(c->getInternal(), nullptr);
    EXPECT_EQ(island.m_numConstraints, 0);
    // Two messages in all, counted over the construction and the attach.
    EXPECT_EQ(recorder.messages().size(), 2u);
    // A refused instance leaves the valid body's reference count alone.
    EXPECT_EQ(b.m_references, 1);
}

TEST_F(AttachFixture, MissingEntityIsFilledWithTheWorldsFixedBody)
{
    TestEntity& ground = body(0, true);
    entityInterface.m_fixedBody = &ground;
    TestEntity& box = body(4);
    TestData* data = new TestData(0);
    auto* c = new hkpConstraintInstance(box.asEntity(), HK_NULL, data, 1);
    data->removeReference();
    instances.push_back(c);
    // Asks the interface for the world's fixed body and takes a reference to it. Done before the
    // attach, so the record is made with both bodies in place.
    c->fillMissingEntityWithFixedBody();
    EXPECT_EQ(c->getEntityB(), ground.asEntity());
    EXPECT_EQ(ground.m_references, 2);
    hkpConstraintAttachUtil::attachConstraint(c);
    // 0 names entity A: the box is master because the filled-in body is fixed.
    EXPECT_EQ(c->getInternal()->m_whoIsMaster, 0);
    hkpConstraintAttachUtil::detachConstraint(c);
    // Undoes the fill, dropping the reference and clearing entity B. The detach comes first, while
    // both bodies are still set.
    c->releaseFixedBodyReference(&entityInterface);
    EXPECT_EQ(c->getEntityB(), nullptr);
    EXPECT_EQ(ground.m_references, 1);
}

TEST_F(AttachFixture, EmbeddedInstanceIsNeverDeletedByReferences)
{
    hkpConstraintInstance embedded(hkUint8(2));
    // A size of 0 goes with an instance that lives inside other storage, here the stack.
    EXPECT_EQ(embedded.getAllocatedSize(), 0);
    embedded.addReference();
    embedded.removeReference();
    // One add and two removes would take an ordinary count from 1 to 0 and delete the object.
    // Reading the priority afterwards shows that it is still there.
    embedded.removeReference();
    EXPECT_EQ(embedded.getPriority(), 2);
}

namespace
{
// At namespace scope because the callbacks are plain functions that get only the instance. A test
// must reset both before using them.
int s_added, s_removed;
void countAdded(hkpConstraintInstance*)
{
    ++s_added;
}
void countRemoved(hkpConstraintInstance* c)
{
    ++s_removed;
    EXPECT_NE(c->getInternal(), nullptr); // fired before the detach
}
} // namespace

TEST_F(AttachFixture, PendingOperationsRunInOrderUntilAnUnknownKind)
{
    TestEntity& m = body(1);
    TestEntity& b = body(2);
    hkpConstraintInstance* attached = attach(m, b, 0);
    TestData* data = new TestData(0);
    auto* pending = new hkpConstraintInstance(m.asEntity(), b.asEntity(), data, 1);
    auto* never = new hkpConstraintInstance(m.asEntity(), b.asEntity(), data, 1);
    // Dropped only after both instances have been built on the same data.
    data->removeReference();
    instances.push_back(pending);
    instances.push_back(never);
    // Kind 0 attaches and kind 1 detaches. Kind 9 is unknown and ends the run, so the valid attach
    // of never behind it is not reached.
    const hkpConstraintAttachUtil::PendingOperation ops[] = {
        {0, pending, 1}, {1, attached, 0}, {9, never, 0}, {0, never, 0}};
    s_added = s_removed = 0;
    hkpConstraintAttachUtil::flushPendingConstraintOps(ops, 4, countAdded, countRemoved);
    EXPECT_EQ(s_added, 1);
    EXPECT_EQ(s_removed, 1);
    ASSERT_NE(pending->getInternal(), nullptr);
    // The operation's third value, 1 for pending, arrives in the low bit of the record's callback
    // request.
    EXPECT_EQ(pending->getInternal()->m_callbackRequest & 1, 1);
    EXPECT_EQ(attached->getInternal(), nullptr);
    EXPECT_EQ(never->getInternal(), nullptr);
}

TEST_F(AttachFixture, PriorityCloneAndEntityRemoval)
{
    TestEntity& m = body(1);
    TestEntity& b = body(2);
    hkpConstraintInstance* c = attach(m, b, 16, 1);
    c->setPriority(5);
    // Setting the priority on an attached instance must reach its record too.
    EXPECT_EQ(c->getInternal()->m_priority, 5);

    // The bodies are given in swapped order, and false asks for the data to be shared, not copied.
    hkpConstraintInstance* clone = hkpConstraintInstance::cloneInstance(c, b.asEntity(), m.asEntity(), false);
    ASSERT_NE(clone, nullptr);
    // The caller owns the clone, so it joins the list the destructor releases.
    instances.push_back(clone);
    EXPECT_EQ(clone->getData(), c->getData()); // shared
    EXPECT_EQ(clone->getPriority(), 5);
    EXPECT_EQ(clone->getEntityA(), b.asEntity());
    EXPECT_EQ(clone->getInternal(), nullptr);
    // A clone needs both bodies; with one missing the result is null.
    EXPECT_EQ(hkpConstraintInstance::cloneInstance(c, HK_NULL, m.asEntity(), false), nullptr);

    // Removing an entity has its world remove the attached constraint.
    c->entityRemovedCallback(m.asEntity());
    // The callback went through the interface's removeConstraintLocked(), which detached the
    // constraint and emptied the master's arrays.
    EXPECT_EQ(c->getInternal(), nullptr);
    EXPECT_EQ(m.m_master.getSize(), 0);
    EXPECT_EQ(m.m_runtime.getSize(), 0);
    clone->entityRemovedCallback(m.asEntity()); // not attached: nothing happens
}

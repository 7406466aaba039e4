// Physics systems cloned as a whole: the clone's constraints and actions act on the clone's own bodies and
// phantoms, and a system whose links leave it refuses to clone.
#include "hkpWorldTestUtil.h"

#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpPhysicsSystem.h"

#include <functional>
#include <vector>

namespace
{
// Acts on any entities and phantoms; copies itself onto the ones it is given.
class LinkAction : public hkpAction
{
public:
    // The lists hold plain pointers and take no references here, so whoever builds the action must
    // keep the bodies and phantoms alive while it uses them.
    LinkAction(std::vector<hkpEntity*> entities, std::vector<hkpPhantom*> phantoms, bool copyable = true)
        : m_entities(std::move(entities)), m_phantoms(std::move(phantoms)), m_copyable(copyable)
    {
    }
    // Does nothing, so an entity that is removed stays in m_entities.
    void entityRemovedCallback(hkpEntity*) override {}
    // Appends to the array in list order and does not clear it first.
    void getEntities(hkArray<hkpEntity*>& out) override
    {
        for (hkpEntity* e : m_entities) out.pushBack(e);
    }
    void getPhantoms(hkArray<hkpPhantom*>& out) override
    {
        for (hkpPhantom* p : m_phantoms) out.pushBack(p);
    }
    // The copy holds exactly the pointers it is handed, in the order given, so a test can read
    // back from it which members the system's clone passed in. Returning null stands for an action
    // type that cannot be copied.
    hkpAction* clone(const hkArray<hkpEntity*>& entities, const hkArray<hkpPhantom*>& phantoms) const override
    {
        if (!m_copyable) return nullptr;
        // The third argument keeps its default, so a copy can itself be copied.
        LinkAction* copy =
            new LinkAction({entities.begin(), entities.end()}, {phantoms.begin(), phantoms.end()});
        copy->m_userData = m_userData;
        return copy;
    }
    std::vector<hkpEntity*> m_entities;
    std::vector<hkpPhantom*> m_phantoms;
    bool m_copyable;
};

hkAabb unitBox()
{
    hkAabb box;
    box.m_min.set(-1, -1, -1);
    box.m_max.set(1, 1, 1);
    return box;
}

// Public: the failure table builds its cases through a reference to the fixture.
class PhysicsSystemTest : public hkpWorldTest
{
public:
    void SetUp() override
    {
        hkpWorldTest::SetUp();
        m_data = new hkpLimitedHingeConstraintData();
        m_system = new hkpPhysicsSystem();
        m_system->m_name = "ragdoll";
        m_system->m_userData = 77;
        m_system->m_active = false;
        for (int i = 0; i < 3; ++i)
        {
            hkpRigidBody* body = makeBody();
            // The x coordinate equals the index, so body 2 sits at x = 2 and a clone can be
            // matched to its source by position.
            body->setPosition(hkVector4(hkReal(i), 0, 0));
            m_system->addRigidBody(body);
            // Drops the creation reference; from here the system keeps the body alive, and
            // pointers from body(i) last only as long as the system holds it.
            body->removeReference();
        }
        m_phantom = new hkpAabbPhantom(unitBox());
        m_system->addPhantom(m_phantom);
        m_phantom->removeReference();
        // The outsiders are never added to the system, so the fixture keeps their creation
        // references until TearDown.
        m_outsider = makeBody();
        m_outsiderPhantom = new hkpAabbPhantom(unitBox());
    }
    void TearDown() override
    {
        // Releases whichever system is current, since a test may have replaced the one made in
        // SetUp.
        m_system->removeReference();
        m_outsider->removeReference();
        m_outsiderPhantom->removeReference();
        m_data->removeReference();
        hkpWorldTest::TearDown();
    }
    // Looks the body up in the current m_system on each call, so it follows a replaced system. The
    // index is not checked here: SetUp makes three bodies, but the failure cases only two.
    hkpRigidBody* body(int i) const { return m_system->getRigidBodies()[i]; }
    // Every constraint made here shares m_data, which lets the tests count constraints through its
    // reference count. Either entity may be null.
    void addConstraint(hkpEntity* a, hkpEntity* b)
    {
        hkpConstraintInstance* constraint = new hkpConstraintInstance(a, b, m_data, 1);
        m_system->addConstraint(constraint);
        constraint->removeReference();
    }
    // Takes over the caller's creation reference, so a fresh action can be passed straight from
    // new. It must not be null.
    void addAction(hkpAction* action)
    {
        m_system->addAction(action);
        action->removeReference();
    }
    // Reference counts of every source member and of the shared data.
    std::vector<int> counts() const
    {
        std::vector<int> out;
        for (hkpRigidBody* b : m_system->getRigidBodies()) out.push_back(b->getReferenceCount());
        for (hkpPhantom* p : m_system->getPhantoms()) out.push_back(p->getReferenceCount());
        for (hkpConstraintInstance* c : m_system->getConstraints()) out.push_back(c->getReferenceCount());
        // An empty slot is recorded as -1, so it keeps its place in the list.
        for (hkpAction* a : m_system->getActions()) out.push_back(a ? a->getReferenceCount() : -1);
        // Goes in last, so that back() on the result gives the count of the shared data.
        out.push_back(m_data->getReferenceCount());
        return out;
    }

    hkpLimitedHingeConstraintData* m_data = nullptr;
    hkpPhysicsSystem* m_system = nullptr;
    // Kept alive by the system made in SetUp; not to be used once a test has replaced that system.
    hkpAabbPhantom* m_phantom = nullptr;
    hkpRigidBody* m_outsider = nullptr;
    hkpAabbPhantom* m_outsiderPhantom = nullptr;
};
} // namespace

TEST_F(PhysicsSystemTest, EmptySystemClonesToAnEmptySystemWithTheSameHeader)
{
    // Lives on the stack and is not released by hand, unlike its clone, which comes with a
    // reference to drop.
    hkpPhysicsSystem empty;
    empty.m_name = "nothing";
    empty.m_userData = 5;
    empty.m_active = false;
    hkpPhysicsSystem* copy = empty.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->m_name, "nothing");
    EXPECT_EQ(copy->m_userData, 5u);
    EXPECT_FALSE(copy->m_active);
    EXPECT_TRUE(copy->getRigidBodies().isEmpty() && copy->getConstraints().isEmpty() &&
                copy->getActions().isEmpty() && copy->getPhantoms().isEmpty());
    copy->removeReference();
}

TEST_F(PhysicsSystemTest, CloneRetargetsConstraintsAndActionsToTheClonedMembers)
{
    addConstraint(body(0), body(1));
    addConstraint(body(2), nullptr); // to the world's fixed body, filled in by a world
    // The entities are listed as 2, 0 rather than in system order, so copying the first two bodies
    // would not pass for a correct mapping.
    addAction(new LinkAction({body(2), body(0)}, {m_phantom}));
    // Pushed directly because addAction would call removeReference on the null pointer.
    m_system->m_actions.pushBack(nullptr); // a slot emptied by its owner
    const std::vector<int> before = counts();

    hkpPhysicsSystem* copy = m_system->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->m_name, "ragdoll");
    EXPECT_EQ(copy->m_userData, 77u);
    EXPECT_FALSE(copy->m_active);
    ASSERT_EQ(copy->getRigidBodies().getSize(), 3);
    for (int i = 0; i < 3; ++i)
    {
        hkpRigidBody* cloned = copy->getRigidBodies()[i];
        EXPECT_NE(cloned, body(i));
        EXPECT_EQ(cloned->getPosition()(0), hkReal(i));
    }
    ASSERT_EQ(copy->getPhantoms().getSize(), 1);
    hkpPhantom* clonedPhantom = copy->getPhantoms()[0];
    EXPECT_NE(clonedPhantom, m_phantom);

    ASSERT_EQ(copy->getConstraints().getSize(), 2);
    const hkpConstraintInstance* joint = copy->getConstraints()[0];
    EXPECT_EQ(joint->getEntityA(), copy->getRigidBodies()[0]);
    EXPECT_EQ(joint->getEntityB(), copy->getRigidBodies()[1]);
    // The constraint data is shared with the source, not copied.
    EXPECT_EQ(joint->getData(), m_data);
    EXPECT_EQ(copy->getConstraints()[1]->getEntityA(), copy->getRigidBodies()[2]);
    // A missing entity B stays null in the clone, whereas a missing entity A makes cloning fail.
    EXPECT_EQ(copy->getConstraints()[1]->getEntityB(), nullptr);

    ASSERT_EQ(copy->getActions().getSize(), 2);
    // The cast holds because LinkAction::clone creates a LinkAction.
    const LinkAction* action = static_cast<const LinkAction*>(copy->getActions()[0]);
    ASSERT_NE(action, m_system->getActions()[0]);
    EXPECT_EQ(action->m_entities,
              (std::vector<hkpEntity*>{copy->getRigidBodies()[2], copy->getRigidBodies()[0]}));
    EXPECT_EQ(action->m_phantoms, std::vector<hkpPhantom*>{clonedPhantom});
    EXPECT_EQ(copy->getActions()[1], nullptr);

    // The source keeps its members; releasing the clone gives back only what the clone took.
    EXPECT_EQ(m_data->getReferenceCount(), before.back() + 2);
    copy->removeReference();
    EXPECT_EQ(counts(), before);
}

TEST_F(PhysicsSystemTest, LinksOutsideTheSystemMakeTheCloneFail)
{
    struct Case
    {
        const char* name;
        std::function<void(PhysicsSystemTest&)> build;
    };
    const Case cases[] = {
        {"constraint entity A outside",
         [](PhysicsSystemTest& t) { t.addConstraint(t.m_outsider, t.body(0)); }},
        {"constraint entity B outside",
         [](PhysicsSystemTest& t) { t.addConstraint(t.body(0), t.m_outsider); }},
        {"constraint without entity A", [](PhysicsSystemTest& t) { t.addConstraint(nullptr, t.body(0)); }},
        {"action entity outside",
         [](PhysicsSystemTest& t) {
             // The member comes first and the outsider second, so checking only the first entity
             // would miss the bad link.
             t.addAction(new LinkAction({t.body(0), t.m_outsider}, {}));
         }},
        {"action phantom outside",
         [](PhysicsSystemTest& t) { t.addAction(new LinkAction({t.body(0)}, {t.m_outsiderPhantom})); }},
        {"action that cannot be copied",
         [](PhysicsSystemTest& t) { t.addAction(new LinkAction({t.body(0)}, {}, false)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh system each time, with a good constraint and action in front of the bad link.
        m_system->removeReference();
        m_system = new hkpPhysicsSystem();
        for (int i = 0; i < 2; ++i)
        {
            hkpRigidBody* b = makeBody();
            m_system->addRigidBody(b);
            b->removeReference();
        }
        // With valid links ahead of the bad one, a clone may already have copied something when it
        // fails; the count checks below then show that nothing stays referenced.
        addConstraint(body(0), body(1));
        addAction(new LinkAction({body(1)}, {}));
        // Runs after the system is replaced, so t.body(0) inside the case is a body of the fresh
        // system.
        c.build(*this);
        const std::vector<int> before = counts();
        // Read separately because counts() covers only the system's members and the shared data.
        const int outsiderCount = m_outsider->getReferenceCount();
        // Drops earlier messages, so the single failure message expected below comes from this
        // clone call.
        m_messages.clear();

        EXPECT_EQ(m_system->clone(), nullptr);
        EXPECT_EQ(messagesWithId(hkpPhysicsSystem::CLONE_FAILED_ID).size(), 1u);
        EXPECT_EQ(counts(), before);
        EXPECT_EQ(m_outsider->getReferenceCount(), outsiderCount);
    }
}

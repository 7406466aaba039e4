// Random sequences of world operations, made directly, while the world is locked and from the callbacks
// of a step, checked after each against a model of what is in the world and against the world's own
// bookkeeping: islands and their lists, broad-phase entries, agents against the broad phase's overlaps,
// constraint and action links, phantom overlaps and references.
#include <gtest/gtest.h>

#include "../island/hkpIslandTestUtil.h"
#include "hkpWorldFilterTestUtil.h"

#include "physics/collide/broadphase/hkpBroadPhase.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/util/hkAabb.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/joint/hkpJointConstraintData.h"
#include "physics/dynamics/collide/hkpCollisionEvents.h"
#include "physics/dynamics/phantom/hkpPhantom.h"
#include "physics/dynamics/world/hkpAction.h"
#include "physics/dynamics/world/hkpWorldFilterModes.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"
#include "tests/support/physics/simulation/hkpTestMtStepper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// An action joining two bodies that leaves the world with either of them, as a game's actions do.
class LeavingPairAction : public hkpAction
{
public:
    // Both ends are plain pointers and no reference is taken on them here, so the bodies must
    // outlive the action. RandomOperationsScene keeps its bodies until its actions are released.
    LeavingPairAction(hkpEntity* a, hkpEntity* b) : m_a(a), m_b(b) {}
    // Removes the action through the world while one of its bodies is leaving. The test on m_world
    // keeps it from asking again once it is out, for instance when the other body leaves later.
    void entityRemovedCallback(hkpEntity*) override
    {
        if (m_world) m_world->removeAction(this);
    }
    void getEntities(hkArray<hkpEntity*>& out) override
    {
        out.pushBack(m_a);
        out.pushBack(m_b);
    }
    hkpEntity* m_a;
    hkpEntity* m_b;
};

hkpWorld* worldOf(const hkpWorldObject* o)
{
    return static_cast<hkpWorld*>(o->getWorld());
}

// Goes from the handle to its collidable and from there to the entity. The type is tested first
// because a phantom's handle leads to a collidable whose owner is no entity; callers must expect
// null for those.
hkpEntity* entityOfHandle(const hkpBroadPhaseHandle* h)
{
    const hkpTypedBroadPhaseHandle* typed = static_cast<const hkpTypedBroadPhaseHandle*>(h);
    if (typed->getType() != hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY) return nullptr;
    return static_cast<hkpEntity*>(static_cast<hkpCollidable*>(typed->getOwner())->getOwner());
}

// Several of the broad phase's integer units (a 200 m world over 16 bits).
const hkReal kBroadPhaseSlack = 0.012f;

// Whether two of the broad phase's boxes overlap by more than a few of its units on every axis.
bool surelyOverlap(const hkAabb& a, const hkAabb& b)
{
    // One unit is 200 / 65536, about 0.003, so the slack is nearly four units. Boxes that overlap
    // by 0.01 on one axis are not counted, while an overlap of 0.02 on all three axes is.
    for (int k = 0; k < 3; ++k)
        if (a.m_min(k) >= b.m_max(k) - kBroadPhaseSlack || b.m_min(k) >= a.m_max(k) - kBroadPhaseSlack)
            return false;
    return true;
}

bool isDynamic(const hkpEntity* e)
{
    // Tests for the two types that do not move by simulation, so whatever other motion type a body
    // reports counts as moving. The cast requires each entity passed in to be a rigid body.
    const int type = static_cast<const hkpRigidBody*>(e)->getMotionType();
    return type != hkpMotion::MOTION_KEYFRAMED && type != hkpMotion::MOTION_FIXED;
}

// What each operation, made on its own, leaves in the world.
struct Model
{
    // Holds bodies, constraints, actions and phantoms together by address. Bodies go in as
    // hkpRigidBody pointers and are looked up as hkpEntity pointers, so both must convert to the
    // same address.
    std::set<const void*> in;
};

// Owns a world, a fixed pool of objects and the model. randomOperation changes the world and logs
// membership changes, applyToModel replays that log, and check compares the two. The log must be
// replayed completely and in order before check, or a correct world is reported as faulty.
class RandomOperationsScene
{
public:
    enum
    {
        // The counts depend on each other. Constraint c uses bodies 2c and 2c + 1, and action a
        // uses bodies a + 1 and 13 - a, so adding constraints or actions without more bodies can
        // index past the end or give an action the same body twice.
        NUM_BODIES = 14,
        NUM_CONSTRAINTS = 6,
        NUM_ACTIONS = 4,
        NUM_PHANTOMS = 3
    };

    RandomOperationsScene(unsigned seed, int simulationType) : m_random(seed)
    {
        hkpWorldCinfo info = hkpTestBoxWorld::sceneWorldCinfo(true);
        info.m_simulationType = simulationType;
        info.setBroadPhaseWorldSize(200.0f);
        // Made before the world because the construction info carries it. The creation reference
        // is kept until the end of the destructor, since randomOperation and check go on using the
        // filter directly.
        m_filter = new hkpTestPairFilter();
        info.m_collisionFilter = m_filter;
        m_scene.reset(new hkpTestBoxWorld(info));
        m_world = m_scene->m_world;
        m_ground = m_scene->addGround(40.0f);
        for (int i = 0; i < NUM_BODIES; ++i)
        {
            // Rows of five, 1.1 apart in x and 1 in y, with half widths cycling from 0.3 to 0.6.
            // Body 7 has half width 0.6 and stands at x = 0.2, y = 1.6. The rows are as far apart
            // as the boxes are high, so contacts arise early.
            const hkVector4 half(0.3f + 0.1f * hkReal(i % 4), 0.5f, 0.4f);
            hkpRigidBody* body =
                m_scene->addBox(half, hkVector4(hkReal(i % 5) * 1.1f - 2.0f, 0.6f + hkReal(i / 5), 0.0f));
            m_bodies.push_back(body);
            m_model.in.insert(body);
        }
        m_model.in.insert(m_ground);
        // Everything check has to account for as an entity: the bodies and the ground. The ground
        // is in the world from the start and no random operation picks it, as those draw from
        // m_bodies.
        m_entities.assign(m_bodies.begin(), m_bodies.end());
        m_entities.push_back(m_ground);
        m_data = new hkpLimitedHingeConstraintData();
        for (int c = 0; c < NUM_CONSTRAINTS; ++c)
        {
            // The last joins a body to the ground.
            hkpEntity* a = m_bodies[size_t(2 * c)];
            // Constraint 0 joins bodies 0 and 1, constraint 4 bodies 8 and 9, and constraint 5
            // body 10 and the ground. All share one data object. They start outside the world, as
            // do the actions and phantoms, so the model does not list them yet.
            hkpEntity* b = c == NUM_CONSTRAINTS - 1 ? m_ground : m_bodies[size_t(2 * c + 1)];
            m_constraints.push_back(new hkpConstraintInstance(a, b, m_data, 1));
        }
        for (int a = 0; a < NUM_ACTIONS; ++a)
            m_actions.push_back(
                new LeavingPairAction(m_bodies[size_t(a + 1)], m_bodies[size_t(NUM_BODIES - 1 - a)]));
        for (int p = 0; p < NUM_PHANTOMS; ++p)
        {
            hkAabb box;
            // The three boxes lie side by side in x, from -3 to -1, -1 to 1 and 1 to 3, and
            // together cover most of the stack of bodies.
            box.m_min.set(-3.0f + 2.0f * hkReal(p), 0.0f, -1.0f);
            box.m_max.set(-1.0f + 2.0f * hkReal(p), 2.0f, 1.0f);
            m_phantoms.push_back(new hkpAabbPhantom(box));
        }
        m_otherShape = new hkpBoxShape(hkVector4(0.7f, 0.25f, 0.7f), 0.0f);
        // The border's phantoms.
        m_otherBroadPhaseObjects = m_world->getBroadPhase()->getNumObjects() - int(m_entities.size());
    }

    // Whatever is still in the world is taken out before its creation reference is dropped, and
    // all of that before m_scene.reset() ends the world that m_world points to. The shared data,
    // the other shape and the filter go last because constraints, bodies and world may use them
    // until then. The bodies are left to the scene.
    ~RandomOperationsScene()
    {
        for (hkpConstraintInstance* c : m_constraints)
        {
            if (c->getOwner()) m_world->removeConstraint(c);
            c->removeReference();
        }
        for (LeavingPairAction* a : m_actions)
        {
            if (a->m_world) m_world->removeAction(a);
            a->removeReference();
        }
        for (hkpAabbPhantom* p : m_phantoms)
        {
            if (p->getWorld()) m_world->removePhantom(p);
            p->removeReference();
        }
        m_scene.reset();
        m_data->removeReference();
        m_otherShape->removeReference();
        m_filter->removeReference();
    }

    // One operation, applied to the model as the call made alone would apply it.
    void applyToModel(const std::string& what, const void* object)
    {
        if (what == "addEntity")
        {
            m_model.in.insert(object);
        }
        else if (what == "removeEntity")
        {
            // Removing a body that is already out changes nothing. Its constraints and actions
            // left with it earlier and cannot have come back without it.
            if (!m_model.in.count(object)) return;
            m_model.in.erase(object);
            // A leaving body takes its constraints along, whichever end it is. Removing it and
            // adding it again therefore leaves the body in and the constraints out.
            for (hkpConstraintInstance* c : m_constraints)
                if (c->getEntityA() == object || c->getEntityB() == object) m_model.in.erase(c);
            // Mirrors LeavingPairAction::entityRemovedCallback; an action type that stays behind
            // would need a different rule here.
            for (LeavingPairAction* a : m_actions)
                if (a->m_a == object || a->m_b == object) m_model.in.erase(a);
        }
        else if (what == "addConstraint")
        {
            const hkpConstraintInstance* c = static_cast<const hkpConstraintInstance*>(object);
            // An add with either end out of the world is refused, so the model ignores it and does
            // not remember it for when the body returns.
            if (m_model.in.count(c->getEntityA()) && m_model.in.count(c->getEntityB())) m_model.in.insert(c);
        }
        else if (what == "addAction")
        {
            const LeavingPairAction* a = static_cast<const LeavingPairAction*>(object);
            if (m_model.in.count(a->m_a) && m_model.in.count(a->m_b)) m_model.in.insert(a);
        }
        else if (what == "addPhantom")
        {
            m_model.in.insert(object);
        }
        else
        {
            // Erasing something absent does nothing, which matches a removal of an object that is
            // not in the world.
            m_model.in.erase(object); // the removals of constraints, actions and phantoms
        }
    }

    // A random world operation; membership changes are logged for the model.
    // From the callbacks of a multithreaded step only operations whose outcome does not depend on the
    // order in which the threads' calls reach the queue: a respawn (out and back in), a move, a push.
    void randomOperation(std::vector<std::pair<std::string, const void*>>& log, bool fromCallback,
                         bool orderFree = false)
    {
        // These are case labels of the switch below: respawn, move and impulse. Renumbering the
        // cases without changing this table would let order-dependent operations into
        // multithreaded callbacks.
        static const int kOrderFree[] = {3, 11, 12};
        // Both bounds are included, so 15 can be drawn; it has no case of its own and lands in the
        // default branch, which resizes a phantom.
        std::uniform_int_distribution<int> pick(0, 15);
        const int op = orderFree ? kOrderFree[m_random() % 3] : pick(m_random);
        // A body, constraint, action and phantom are drawn whatever the operation needs.
        hkpRigidBody* body = m_bodies[size_t(m_random() % m_bodies.size())];
        hkpConstraintInstance* constraint = m_constraints[size_t(m_random() % m_constraints.size())];
        LeavingPairAction* action = m_actions[size_t(m_random() % m_actions.size())];
        hkpAabbPhantom* phantom = m_phantoms[size_t(m_random() % m_phantoms.size())];
        switch (op)
        {
            // No case asks first whether the object is already in or out, so redundant adds and
            // removals are part of the sequence. The model's set takes them without effect, and
            // the world has to do the same.
            case 0:
                m_world->addEntity(body);
                log.emplace_back("addEntity", body);
                break;
            case 1:
                m_world->removeEntity(body);
                log.emplace_back("removeEntity", body);
                break;
            case 2:
            {
                // A batch with a repeat and a null.
                hkpEntity* batch[4] = {body, m_bodies[size_t(m_random() % m_bodies.size())], body, nullptr};
                const bool add = m_random() % 2 == 0;
                if (add)
                    m_world->addEntityBatch(batch, 4, hkpRigidBody::HK_ENTITY_ACTIVATION_DO_ACTIVATE);
                else
                    m_world->removeEntityBatch(batch, 4);
                // Logs the first three slots and leaves out the null. The repeated body is logged
                // twice, which the model absorbs; the second slot may happen to be the same body
                // as well.
                for (int i = 0; i < 3; ++i) log.emplace_back(add ? "addEntity" : "removeEntity", batch[i]);
                break;
            }
            case 3:
            {
                // Out and back in, as a respawn.
                m_world->removeEntity(body);
                // Both halves are logged, in this order, because the pair is not neutral: the
                // model loses the body's constraints and actions at the removal and gets only the
                // body back. A body that was out before ends up in the world.
                log.emplace_back("removeEntity", body);
                m_world->addEntity(body);
                log.emplace_back("addEntity", body);
                break;
            }
            case 4:
                m_world->addConstraint(constraint);
                log.emplace_back("addConstraint", constraint);
                break;
            case 5:
                m_world->removeConstraint(constraint);
                log.emplace_back("removeConstraint", constraint);
                break;
            case 6:
                m_world->addAction(action);
                log.emplace_back("addAction", action);
                break;
            case 7:
                m_world->removeAction(action);
                log.emplace_back("removeAction", action);
                break;
            case 8:
                m_world->addPhantom(phantom);
                log.emplace_back("addPhantom", phantom);
                break;
            case 9:
                m_world->removePhantom(phantom);
                log.emplace_back("removePhantom", phantom);
                break;
            case 10:
            {
                // Dynamic is listed twice, so half of the draws pick it and the scene does not
                // freeze as bodies turn fixed or keyframed. Nothing is logged, as a change of
                // motion type leaves membership as it was, though check expects the body to change
                // islands.
                static const int types[] = {hkpMotion::MOTION_DYNAMIC, hkpMotion::MOTION_KEYFRAMED,
                                            hkpMotion::MOTION_FIXED, hkpMotion::MOTION_DYNAMIC};
                body->setMotionType(types[m_random() % 4]);
                break;
            }
            case 11:
            {
                std::uniform_real_distribution<float> x(-4.0f, 4.0f), y(0.3f, 5.0f);
                hkVector4 p(x(m_random), y(m_random), x(m_random) * 0.3f);
                // A contact callback runs while the world is locked, so there the move goes
                // through the lock-safe call; elsewhere the position is set directly, including
                // inside the locked blocks of runSequence. A move is not a membership change and
                // is not logged.
                if (fromCallback)
                    body->setPositionAndRotationLockSafe(p, body->getRotation());
                else
                    body->setPosition(p);
                break;
            }
            case 12:
                body->applyLinearImpulse(hkVector4(0.0f, 2.0f, 0.5f));
                break;
            case 13:
                if (!fromCallback)
                {
                    // Shapes are set between steps only.
                    body->setShape(m_random() % 2 ? m_otherShape
                                                  : m_scene->m_dynamic[0]->getCollidable()->getShape());
                }
                break;
            case 14:
                if (!fromCallback)
                {
                    hkpRigidBody* other = m_bodies[size_t(m_random() % m_bodies.size())];
                    // The filter's answer changes at once, but existing agents do not follow until
                    // the entity is updated. check compares agents with the filter, so each of the
                    // two bodies that is in the world gets a full update; one that is out needs
                    // none. The draws may pick the same body twice.
                    m_filter->setPair(body->getCollidable(), other->getCollidable(), m_random() % 2 == 0);
                    if (body->getWorld())
                        m_world->updateCollisionFilterOnEntity(
                            body, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK,
                            HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS);
                    if (other->getWorld())
                        m_world->updateCollisionFilterOnEntity(
                            other, HK_UPDATE_FILTER_ON_ENTITY_FULL_CHECK,
                            HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS);
                }
                break;
            default:
                if (!fromCallback)
                {
                    std::uniform_real_distribution<float> x(-4.0f, 4.0f);
                    hkAabb box;
                    box.m_min.set(x(m_random), 0.0f, -1.0f);
                    // The maximum starts as a copy of the minimum and grows by 2 on each axis: a
                    // drawn x of -1.5 gives a box from (-1.5, 0, -1) to (0.5, 2, 1). The phantom
                    // may be in the world or out of it.
                    box.m_max = box.m_min;
                    box.m_max.add4(hkVector4(2.0f, 2.0f, 2.0f));
                    phantom->setAabb(box);
                }
                break;
        }
    }

    // The world's bookkeeping against itself and the model; the first inconsistency found, or "".
    std::string check() const
    {
        std::ostringstream err;
        // An operation still queued would be in the model but not in the world, so lock and queue
        // are tested first; otherwise the fault would show up later as a misleading membership
        // error.
        if (m_world->areCriticalOperationsLocked()) return "world left locked";
        if (m_world->m_pendingOperationsCount != 0) return "operations left pending";
        // Islands: lists, indices and back links.
        std::set<const hkpEntity*> inIslands;
        // Index 0 is the active list and index 1 the inactive one; the flag test below derives
        // from that index what each island should say about itself.
        const hkArray<hkpSimulationIsland*>* lists[2] = {&m_world->m_activeSimulationIslands,
                                                         &m_world->m_inactiveSimulationIslands};
        for (int l = 0; l < 2; ++l)
            for (int i = 0; i < lists[l]->getSize(); ++i)
            {
                const hkpSimulationIsland* island = (*lists[l])[i];
                if (island->m_storageIndex != i) return "island storage index";
                if (int(island->m_isInActiveIslandsArray) != (l == 0 ? 1 : 0)) return "island list flag";
                if (island->m_world != m_world) return "island world";
                for (int e = 0; e < island->getEntityCount(); ++e)
                {
                    const hkpEntity* entity = island->m_entities[e];
                    if (entity->getSimulationIsland() != island || entity->m_storageIndex != e)
                        return "entity back link";
                    if (entity->isFixed()) return "fixed entity in a dynamic island";
                    // The set grows over both lists and the fixed island, so a failed insert means
                    // that an entity is held by two islands, or twice by one. It is used again
                    // below to compare each entity's world with its island.
                    if (!inIslands.insert(entity).second) return "entity in two islands";
                }
            }
        const hkpSimulationIsland* fixedIsland = m_world->m_fixedIsland;
        for (int e = 0; e < fixedIsland->getEntityCount(); ++e)
        {
            const hkpEntity* entity = fixedIsland->m_entities[e];
            // The world's own fixed body is not in the pool, so neither the model nor the
            // reference count knows it.
            if (entity == m_world->getFixedRigidBody()) continue;
            if (entity->getSimulationIsland() != fixedIsland || entity->m_storageIndex != e)
                return "fixed entity back link";
            if (!entity->isFixed()) return "moving entity in the fixed island";
            if (!inIslands.insert(entity).second) return "entity in two islands";
        }
        // Membership of every object against the model.
        int shapedEntities = 0;
        for (const hkpEntity* entity : m_entities)
        {
            // Three sources must agree on whether an entity is in: its own world pointer, the
            // model, and the islands just walked.
            const bool in = worldOf(entity) == m_world;
            if (in != (m_model.in.count(entity) != 0))
                return err << "entity " << entity << " in " << in << ", model says " << !in, err.str();
            if (in != (inIslands.count(entity) != 0)) return "entity membership against its island";
            if (in && entity->getCollidable()->getShape()) ++shapedEntities;
            if (!in && entity->getCollidable()->getCollisionEntries().getSize() != 0)
                return "entity out of the world with agents";
            // The sum comes to 1 for the scene, 1 if in the world, and 1 for each constraint end.
            // Body 0 is an end of constraint 0, so it should have 3 references while in the world
            // and 2 while out, whether or not the constraint itself has been added.
            if (entity->getReferenceCount() != 2 + (in ? 1 : 0) - 1 + countConstraintReferences(entity))
            {
                // References: the scene's, the world's, and one for each constraint that names it.
                return err << "entity references " << entity->getReferenceCount(), err.str();
            }
        }
        int phantomsIn = 0;
        for (const hkpAabbPhantom* p : m_phantoms)
        {
            const bool in = worldOf(p) == m_world;
            // The phantom's world pointer, the world's phantom list and the model must give the
            // same answer. The const_cast serves only the search, which does not change the
            // phantom.
            if (in != (m_world->getPhantoms().indexOf(const_cast<hkpAabbPhantom*>(p)) >= 0))
                return "phantom listed against its world";
            if (in != (m_model.in.count(p) != 0)) return "phantom membership against the model";
            if (p->getReferenceCount() != 1 + (in ? 1 : 0)) return "phantom references";
            phantomsIn += in;
        }
        // A leaked or missing broad-phase entry changes this total. With all 15 entities in, each
        // with a shape, and two phantoms, 17 objects are expected on top of the count noted at
        // construction.
        if (m_world->getBroadPhase()->getNumObjects() !=
            shapedEntities + phantomsIn + m_otherBroadPhaseObjects)
            return err << "broad phase holds " << m_world->getBroadPhase()->getNumObjects()
                       << " objects, world " << shapedEntities + phantomsIn,
                   err.str();
        // Constraints: owner, both ends in the world, master and slave lists.
        for (hkpConstraintInstance* c : m_constraints)
        {
            const bool in = c->getOwner() != nullptr;
            if (in != (m_model.in.count(c) != 0))
                return err << "constraint in " << in << ", model says " << !in, err.str();
            if (c->getReferenceCount() != 1 + (in ? 1 : 0)) return "constraint references";
            hkpEntity* ends[2] = {c->getEntityA(), c->getEntityB()};
            // Both ends are added up before judging: a constraint that is in must be master on one
            // end and slave on the other, giving 1 and 1, and one that is out must give 0 and 0.
            // Which end is the master is left open.
            int masters = 0, slaves = 0;
            for (hkpEntity* e : ends)
            {
                for (const hkpConstraintInternal& internal : e->getConstraintsMaster())
                    masters += internal.m_constraint == c;
                slaves += e->getConstraintsSlave().indexOf(c) >= 0;
            }
            if (!in)
            {
                if (masters || slaves) return "constraint out of the world still listed on an entity";
                continue;
            }
            if (worldOf(ends[0]) != m_world || worldOf(ends[1]) != m_world)
                return "constraint end out of the world";
            if (masters != 1 || slaves != 1) return "constraint master and slave lists";
            // Two moving ends must share an island. An end that is fixed is exempt, since fixed
            // entities live in the fixed island, as verified above, and do not pull a constraint's
            // other end in with them.
            if (!ends[0]->isFixed() && !ends[1]->isFixed() &&
                ends[0]->getSimulationIsland() != ends[1]->getSimulationIsland())
                return "constraint joins two islands";
        }
        // Actions.
        for (LeavingPairAction* a : m_actions)
        {
            const bool in = a->m_world == m_world;
            if (in != (m_model.in.count(a) != 0))
                return err << "action in " << in << ", model says " << !in, err.str();
            if (a->getReferenceCount() != 1 + (in ? 1 : 0)) return "action references";
            hkpEntity* ends[2] = {a->m_a, a->m_b};
            for (hkpEntity* e : ends)
            {
                // Each end must list the action exactly while it is in the world. A leftover entry
                // on the body that did not leave would be caught here.
                const bool listed = e->m_actions.indexOf(a) >= 0;
                if (listed != in) return "action listed on its entity against its membership";
            }
            if (!in) continue;
            // The island pointer must be set and the island must list the action in return; each
            // end that is not fixed must then be in that same island.
            if (!a->m_island || a->m_island->m_actions.indexOf(a) < 0) return "action not in its island";
            for (hkpEntity* e : ends)
                if (!e->isFixed() && e->getSimulationIsland() != a->m_island)
                    return "action's entity in another island";
        }
        // Agents: symmetric entries, partners in the world, one island, and exactly the broad phase's
        // overlapping pairs that the filter enables and that hold a moving body.
        for (const hkpEntity* entity : m_entities)
        {
            if (worldOf(entity) != m_world) continue;
            std::set<const hkpEntity*> partners;
            for (const hkpLinkedCollidable::CollisionEntry& entry :
                 entity->getCollidable()->getCollisionEntries())
            {
                // The cast holds because the partners found here are the collidables of entities;
                // a phantom's overlaps are kept in its own list and are checked separately below.
                const hkpEntity* partner = static_cast<const hkpEntity*>(entry.m_partner->getOwner());
                if (worldOf(partner) != m_world) return "agent with an entity out of the world";
                if (!partners.insert(partner).second) return "two agents for one pair";
                // The other side must have an entry that points back and names the same agent
                // entry. Comparing the partner alone would miss two sides that refer to different
                // agents.
                bool mirrored = false;
                for (const hkpLinkedCollidable::CollisionEntry& back :
                     partner->getCollidable()->getCollisionEntries())
                    mirrored |=
                        back.m_partner == entity->getCollidable() && back.m_agentEntry == entry.m_agentEntry;
                if (!mirrored) return "agent entry not mirrored";
                if (!entity->isFixed() && !partner->isFixed() &&
                    entity->getSimulationIsland() != partner->getSimulationIsland())
                    return "agent joins two islands";
            }
            // An entity without a shape has no broad-phase entry, which is also how the object
            // count above treats it, so there is no box to query.
            if (!entity->getCollidable()->getShape()) continue;
            hkAabb box;
            // Uses the box stored in the broad phase and not one worked out from the body's
            // position, since the overlaps, and so the agents, follow from the stored box.
            m_world->getBroadPhase()->getAabb(entity->getCollidable()->getBroadPhaseHandle(), box);
            hkArray<hkpBroadPhasePair> pairs;
            m_world->getBroadPhase()->querySingleAabb(box, pairs);
            std::set<const hkpEntity*> overlapping;
            for (const hkpBroadPhasePair& pair : pairs)
            {
                const hkpEntity* other = entityOfHandle(pair.m_b);
                // The query with the entity's own box also returns the entity itself, as well as
                // phantoms, for which entityOfHandle gives null.
                if (!other || other == entity) continue;
                overlapping.insert(other);
                // Keyframed and fixed bodies need no agent between them.
                const bool moving = isDynamic(entity) || isDynamic(other);
                const bool enabled =
                    m_filter->isCollisionEnabled(*entity->getCollidable(), *other->getCollidable());
                // The query may list pairs a unit of the broad phase's integers apart; those that overlap
                // by more than a few units must have their agent.
                hkAabb otherBox;
                m_world->getBroadPhase()->getAabb(other->getCollidable()->getBroadPhaseHandle(), otherBox);
                // Agents are held between two bounds. An overlap beyond the slack on every axis
                // requires an agent, while an agent is accepted for whatever the query lists. A
                // pair that overlaps by 0.005 may thus go either way, which keeps rounding to
                // integer units from being reported as a fault.
                const bool surely = surelyOverlap(box, otherBox);
                if (moving && enabled && surely && !partners.count(other))
                {
                    hkAabb ob;
                    m_world->getBroadPhase()->getAabb(other->getCollidable()->getBroadPhaseHandle(), ob);
                    err << "overlapping pair without an agent (" << entity->getUid() << ", "
                        << other->getUid() << ") motions "
                        << int(static_cast<const hkpRigidBody*>(entity)->getMotionType()) << " "
                        << int(static_cast<const hkpRigidBody*>(other)->getMotionType()) << " boxes";
                    for (const hkAabb* b : {&box, &ob})
                        err << " (" << b->m_min(0) << " " << b->m_min(1) << " " << b->m_min(2) << " / "
                            << b->m_max(0) << " " << b->m_max(1) << " " << b->m_max(2) << ")";
                    return err.str();
                }
                if (!enabled && partners.count(other)) return "agent for a pair the filter disables";
            }
            // The upper bound: an agent whose pair the query does not even list is left over from
            // an earlier overlap.
            for (const hkpEntity* partner : partners)
                if (!overlapping.count(partner)) return "agent for a pair whose boxes do not overlap";
        }
        // Phantoms list the entities whose boxes overlap theirs.
        for (const hkpAabbPhantom* p : m_phantoms)
        {
            if (worldOf(p) != m_world) continue;
            hkArray<hkpBroadPhasePair> pairs;
            hkAabb box;
            m_world->getBroadPhase()->getAabb(p->getCollidable()->getBroadPhaseHandle(), box);
            m_world->getBroadPhase()->querySingleAabb(box, pairs);
            // The listed entities must include all of must and lie within may. must holds overlaps
            // beyond the slack, may whatever the query returns and the filter enables, so
            // borderline boxes are allowed either way.
            std::set<const hkpCollidable*> may, must, listed;
            for (const hkpBroadPhasePair& pair : pairs)
            {
                const hkpEntity* other = entityOfHandle(pair.m_b);
                if (!other || !m_filter->isCollisionEnabled(*p->getCollidable(), *other->getCollidable()))
                    continue;
                may.insert(other->getCollidable());
                hkAabb otherBox;
                m_world->getBroadPhase()->getAabb(other->getCollidable()->getBroadPhaseHandle(), otherBox);
                const bool surely = surelyOverlap(box, otherBox);
                if (surely) must.insert(other->getCollidable());
            }
            // Entries that are not entities, such as other phantoms, are passed over because may
            // and must are built from entities alone.
            for (const hkpCollidable* c : p->getOverlappingCollidables())
                if (static_cast<const hkpTypedBroadPhaseHandle*>(c->getBroadPhaseHandle())->getType() ==
                    hkpTypedBroadPhaseHandle::BROAD_PHASE_ENTITY)
                    if (!listed.insert(c).second) return "phantom lists a collidable twice";
            for (const hkpCollidable* c : must)
                if (!listed.count(c)) return "phantom misses an overlapping entity";
            for (const hkpCollidable* c : listed)
                if (!may.count(c)) return "phantom lists an entity whose box does not overlap its own";
        }
        return "";
    }

    // Counts ends and ignores whether the constraint is in the world, since an instance refers to
    // its two entities from its construction until it is released.
    int countConstraintReferences(const hkpEntity* entity) const
    {
        int n = 0;
        for (hkpConstraintInstance* c : m_constraints)
            n += (c->getEntityA() == entity) + (c->getEntityB() == entity);
        return n;
    }

    // The one source of randomness for the round kinds, the operations and the callbacks. During a
    // step the callbacks draw from it under the listener's mutex, while the stepping code itself
    // does not touch it. With several threads the order of the draws can differ between runs of
    // one seed.
    std::mt19937 m_random;
    std::unique_ptr<hkpTestBoxWorld> m_scene;
    // Borrowed from m_scene and not owned; it dangles once m_scene is reset, so the destructor
    // makes its last world calls before that.
    hkpWorld* m_world = nullptr;
    hkpTestPairFilter* m_filter = nullptr;
    hkpRigidBody* m_ground = nullptr;
    std::vector<hkpRigidBody*> m_bodies;
    std::vector<hkpEntity*> m_entities;
    hkpLimitedHingeConstraintData* m_data = nullptr;
    std::vector<hkpConstraintInstance*> m_constraints;
    std::vector<LeavingPairAction*> m_actions;
    std::vector<hkpAabbPhantom*> m_phantoms;
    hkpShape* m_otherShape = nullptr;
    Model m_model;
    // Taken in the constructor, when the pool's entities are in the world and its phantoms are
    // not, and then treated as constant by check.
    int m_otherBroadPhaseObjects = 0;
};

// Makes random operations from contact callbacks (the world is locked then). On several threads, only
// those whose outcome is the same in any order of the threads' calls.
class OperatingListener : public hkpCollisionListener
{
public:
    OperatingListener(RandomOperationsScene* scene, bool multithreaded)
        : m_scene(scene), m_multithreaded(multithreaded)
    {
    }
    void contactPointAddedCallback(hkpContactPointAddedEvent&) override
    {
        // Guards m_random, m_log, m_threads and m_calls. Because the operation is made and logged
        // under the same lock, the log has the order in which the world received the calls, and
        // the two halves of a respawn are not split by another callback.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        // A move run from the world's queue finds its contact points at once, and what a callback does
        // then runs right after that move, before the rest of the queue: an order the model, which takes
        // the operations in the order they were made, does not follow. No operation is made then.
        if (m_scene->m_world->m_pendingOperationQueueCount > 1) return;
        // About one callback in four acts, so that a step with many contacts is not swamped. The
        // thread was recorded above in any case, so m_threads counts threads that reported
        // contacts, not just those that made operations.
        if (m_scene->m_random() % 4 != 0) return;
        m_scene->randomOperation(m_log, true, m_multithreaded);
        ++m_calls;
    }
    void contactPointConfirmedCallback(hkpContactPointConfirmedEvent&) override {}
    void contactPointRemovedCallback(hkpContactPointRemovedEvent&) override {}
    void contactProcessCallback(hkpContactProcessEvent&) override {}

    RandomOperationsScene* m_scene;
    bool m_multithreaded;
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
    std::vector<std::pair<std::string, const void*>> m_log;
    int m_calls = 0;
};

// A variable that is set but not a number gives 0 and not the fallback. A seed count of 0 runs no
// sequences, and the test then fails on its demand for at least one callback operation.
int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

// threads: 0 steps the world with stepDeltaTime, 1 or more with that many threads (a multithreaded world).
std::string runSequence(unsigned seed, int simulationType, int rounds, int* callbackCalls, int threads = 0)
{
    // Declared first and so destroyed last, after the stepper and the listener that hold pointers
    // into it.
    RandomOperationsScene scene(seed, simulationType);
    // Only several threads limit the callbacks to order-free operations; a multithreaded world
    // stepped by one thread gets the full set.
    OperatingListener listener(&scene, threads > 1);
    scene.m_world->addCollisionListener(&listener);
    std::unique_ptr<hkpTestMtStepper> stepper;
    if (threads > 0) stepper.reset(new hkpTestMtStepper(scene.m_world, threads, seed));
    std::string fault;
    for (int round = 0; round < rounds && fault.empty(); ++round)
    {
        std::vector<std::pair<std::string, const void*>> log;
        // One round in three makes a single direct operation, one makes a locked block, and one
        // steps the world.
        const int kind = int(scene.m_random() % 3);
        if (kind == 0)
        {
            scene.randomOperation(log, false);
        }
        else if (kind == 1)
        {
            // One to four operations are made under the lock and take effect at the latest when it
            // is released. The model takes them as if made singly, so this round tests that
            // queueing does not change the outcome.
            scene.m_world->lockCriticalOperations();
            const int n = 1 + int(scene.m_random() % 4);
            for (int i = 0; i < n; ++i) scene.randomOperation(log, false);
            scene.m_world->unlockCriticalOperations();
        }
        else
        {
            if (stepper)
                stepper->step(hkpTestBoxWorld::kDeltaTime);
            else
                scene.m_world->stepDeltaTime(hkpTestBoxWorld::kDeltaTime);
        }
        // Contact callbacks run in steps and also when a move finds new contact points at once.
        log.insert(log.end(), listener.m_log.begin(), listener.m_log.end());
        // Emptied after being appended, so that the next round does not replay these entries.
        listener.m_log.clear();
        // The round's own operations come first and those of the callbacks after them, as the
        // world received them. Replaying all before the check matters, since the model is only
        // meant to match the world between rounds.
        for (const auto& entry : log) scene.applyToModel(entry.first, entry.second);
        fault = scene.check();
        if (!fault.empty())
        {
            fault = "round " + std::to_string(round) + ": " + fault;
            if (envInt("HK_RANDOM_OPS_VERBOSE", 0))
            {
                std::ostringstream out;
                out << " [kind " << kind << ":";
                for (const auto& entry : log)
                {
                    out << " " << entry.first << " ";
                    // Both entity operations have Entity in their name, and only for those does
                    // the pointer lead to an hkpEntity with a uid; constraints, actions and
                    // phantoms are printed as addresses. Moves, impulses and filter changes are
                    // not logged and do not appear.
                    if (entry.first.find("Entity") != std::string::npos)
                        out << "uid " << static_cast<const hkpEntity*>(entry.second)->getUid();
                    else
                        out << entry.second;
                }
                out << "]";
                fault += out.str();
            }
        }
    }
    // The stepper was built on this world, so it goes before the listener is taken off and the
    // world ends.
    stepper.reset();
    if (envInt("HK_RANDOM_OPS_VERBOSE", 0))
        printf("seed %u: %d operations from callbacks on %zu threads\n", seed, listener.m_calls,
               listener.m_threads.size());
    *callbackCalls += listener.m_calls;
    // The listener is a local declared after the scene and would be destroyed before it, leaving
    // the world with a dangling pointer while the scene's destructor removes objects.
    scene.m_world->removeCollisionListener(&listener);
    return fault;
}
} // namespace

TEST(hkpWorldRandomOperationsTest, RandomSequencesKeepEveryOperationAndTheWorldConsistent)
{
    hkScopedTestMemory memory;
    // The value is the last seed and not the number of seeds: with a first seed of 3 and the
    // default 4, seeds 3 and 4 run. Setting both variables to one number replays a single
    // sequence.
    const int seeds = envInt("HK_RANDOM_OPS_SEEDS", 4);
    const int rounds = envInt("HK_RANDOM_OPS_ROUNDS", 300);
    int callbackCalls = 0;
    for (int simulationType :
         {hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS})
        for (int seed = envInt("HK_RANDOM_OPS_FIRST_SEED", 1); seed <= seeds; ++seed)
        {
            // The simulation type is part of the seed, so the two world types do not run through
            // the same draws. The fault text carries the small seed, which is the one to pass back
            // through the environment.
            const std::string fault =
                runSequence(unsigned(seed * 7919 + simulationType), simulationType, rounds, &callbackCalls);
            EXPECT_EQ(fault, "") << "seed " << seed << ", simulation " << simulationType;
        }
    // Without any operation from a callback the sequences would pass while leaving the locked path
    // during steps untested.
    EXPECT_GT(callbackCalls, 0);
}

// The same on a multithreaded world stepped by one and by four threads, whose contact callbacks run on
// whichever thread found the contact.
TEST(hkpWorldRandomOperationsTest, RandomSequencesOnSeveralThreadsKeepEveryOperationAndTheWorldConsistent)
{
    hkScopedTestMemory memory;
    const int seeds = envInt("HK_RANDOM_OPS_SEEDS", 2);
    const int rounds = envInt("HK_RANDOM_OPS_ROUNDS", 300);
    int callbackCalls = 0;
    // One thread keeps all operations in play on a multithreaded world; four threads test the
    // concurrent callbacks with the order-free ones.
    for (const int threads : {1, 4})
        for (int seed = envInt("HK_RANDOM_OPS_FIRST_SEED", 1); seed <= seeds; ++seed)
        {
            // The factor keeps the seeds apart between thread counts: seed 2 with four threads
            // gives 2 * 104729 + 4 = 209462, and with one thread 209459.
            const std::string fault =
                runSequence(unsigned(seed * 104729 + threads), hkpWorldCinfo::SIMULATION_TYPE_MULTITHREADED,
                            rounds, &callbackCalls, threads);
            EXPECT_EQ(fault, "") << "seed " << seed << ", " << threads << " threads";
        }
    EXPECT_GT(callbackCalls, 0);
}

namespace
{
// An action that stays in the world when its entities leave.
class StayingPairAction : public LeavingPairAction
{
public:
    using LeavingPairAction::LeavingPairAction;
    // Undoes the base class's removal, so the action keeps its world while its bodies are gone.
    // Whoever uses it must take it out of the world explicitly.
    void entityRemovedCallback(hkpEntity*) override {}
};

// Compares addresses and never looks into the island, so it can be asked about a pointer whose
// island may already have been deleted.
bool islandListed(const hkpWorld* world, const hkpSimulationIsland* island)
{
    return world->m_activeSimulationIslands.indexOf(const_cast<hkpSimulationIsland*>(island)) >= 0 ||
           world->m_inactiveSimulationIslands.indexOf(const_cast<hkpSimulationIsland*>(island)) >= 0 ||
           island == world->m_fixedIsland;
}
} // namespace

// An action whose island loses its last entity: the island goes, and the action must not keep pointing at
// it, whether the action leaves the world from its entity-removed callback (the removal is queued, the
// world being locked, and runs after the island went) or stays. Bodies leave one by one, in a batch, or
// in a locked block; the action joins a body and the ground, or two bodies.
TEST(hkpWorldRandomOperationsTest, AnActionOutlivesTheIslandItsEntitiesLeft)
{
    hkScopedTestMemory memory;
    enum Removal
    {
        ONE_BY_ONE,
        BATCH,
        LOCKED
    };
    for (const bool leaves : {true, false})
        for (const bool withGround : {true, false})
            for (const Removal removal : {ONE_BY_ONE, BATCH, LOCKED})
            {
                const std::string name =
                    std::string(leaves ? "leaving" : "staying") +
                    (withGround ? " action of a body and the ground" : " action of two bodies") +
                    (removal == ONE_BY_ONE ? ", one by one"
                     : removal == BATCH    ? ", batch"
                                           : ", locked");
                hkpTestBoxWorld scene(hkpTestBoxWorld::sceneWorldCinfo(true));
                hkpRigidBody* ground = scene.addGround(10.0f);
                hkpRigidBody* a = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f));
                // The bodies stand 3 apart with half widths of 0.5, which leaves a gap of 2, so no
                // contact joins them and the action is the only link.
                hkpRigidBody* b = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(3.0f, 0.5f, 0.0f));
                hkpEntity* second = withGround ? static_cast<hkpEntity*>(ground) : b;
                LeavingPairAction* action =
                    leaves ? new LeavingPairAction(a, second) : new StayingPairAction(a, second);
                ASSERT_EQ(scene.m_world->addAction(action), action) << name;
                scene.step(2);
                hkpEntity* removed[2] = {a, b};
                // With the ground as second end only the first body leaves and b stays in the
                // world unconnected; otherwise both ends leave, and the last of them empties the
                // island.
                const int count = withGround ? 1 : 2;
                if (removal == BATCH)
                    scene.m_world->removeEntityBatch(removed, count);
                else
                {
                    // Under the lock the removals are queued and run at the unlock; in the
                    // one-by-one case each takes effect within its own call.
                    if (removal == LOCKED) scene.m_world->lockCriticalOperations();
                    for (int i = 0; i < count; ++i) scene.m_world->removeEntity(removed[i]);
                    if (removal == LOCKED) scene.m_world->unlockCriticalOperations();
                }
                EXPECT_EQ(action->m_world != nullptr, !leaves) << name;
                // The pointer may be null or name an island the world still lists, the fixed one
                // included. Anything else would be the address of an island that has gone.
                EXPECT_TRUE(!action->m_island || islandListed(scene.m_world, action->m_island)) << name;
                // Steps with a staying action still in the world, so that a wrong island pointer
                // has a chance to show up in use as well.
                scene.step(2);
                if (action->m_world) scene.m_world->removeAction(action);
                // Whether the callback or the line above took the action out, the world's
                // reference must be gone and only the creation reference left.
                EXPECT_EQ(action->getReferenceCount(), 1) << name;
                action->removeReference();
            }
}

// An action naming a body that is not in the world is refused with a warning, added directly or through
// the queue of a locked world (where the body's removal may come first), so that both forms end alike;
// once the body is back, the action is added.
TEST(hkpWorldRandomOperationsTest, AnActionIsAddedOnlyWhileEveryEntityItNamesIsInTheWorld)
{
    hkScopedTestMemory memory;
    for (const bool locked : {false, true})
        for (const bool removeFirst : {false, true})
        {
            const std::string name =
                std::string(locked ? "locked" : "unlocked") +
                (removeFirst ? ", body removed before the add" : ", body out of the world");
            hkpTestBoxWorld scene(hkpTestBoxWorld::sceneWorldCinfo(true));
            scene.addGround(10.0f);
            hkpRigidBody* a = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(0.0f, 0.5f, 0.0f));
            hkpRigidBody* b = scene.addBox(hkVector4(0.5f, 0.5f, 0.5f), hkVector4(3.0f, 0.5f, 0.0f));
            // In these cases the body is out before the lock is taken; in the others it leaves
            // after it, just ahead of the add.
            if (!removeFirst) scene.m_world->removeEntity(b);
            LeavingPairAction* action = new LeavingPairAction(a, b);
            // Created after the scene has been set up, so that only messages from the removal, the
            // add and the unlock are looked at.
            hkMessageRecorder messages;
            if (locked) scene.m_world->lockCriticalOperations();
            // When locked, this removal is only queued and b is still in the world as the action
            // is added. The refusal must therefore come from a test made when the queued add runs,
            // not when it is requested.
            if (removeFirst) scene.m_world->removeEntity(b);
            // Null in all four cases, for two reasons: unlocked, the add is refused on the spot;
            // locked, it has merely been queued and has no result yet.
            EXPECT_EQ(scene.m_world->addAction(action), nullptr) << name;
            if (locked) scene.m_world->unlockCriticalOperations();
            EXPECT_EQ(action->m_world, nullptr) << name;
            EXPECT_EQ(action->getReferenceCount(), 1) << name;
            // a is in the world throughout, so a half-finished add would leave the action on its
            // list even though b was missing.
            EXPECT_EQ(a->m_actions.getSize(), 0) << name;
            // Counts by message id, so unrelated messages do not disturb the result.
            int warnings = 0;
            for (const hkMessageRecorder::Message& m : messages.messages())
                warnings += m.id == hkpWorld::ACTION_REFUSED_ID;
            // The queued add is skipped when it runs, as a queued constraint is, without a second report.
            EXPECT_EQ(warnings, locked ? 0 : 1) << name;

            // The earlier refusal must not leave anything behind that blocks the same action from
            // being added now.
            scene.m_world->addEntity(b);
            EXPECT_EQ(scene.m_world->addAction(action), action) << name;
            EXPECT_EQ(action->m_island, a->getSimulationIsland()) << name;
            // The two bodies are too far apart to touch, so a shared island can only come from the
            // action that joins them.
            EXPECT_EQ(a->getSimulationIsland(), b->getSimulationIsland()) << name;
            scene.m_world->removeAction(action);
            action->removeReference();
        }
}

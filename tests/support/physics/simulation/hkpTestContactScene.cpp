/*
 * Steps boxes through the island solver with contact points computed directly from the box poses.
 * Boxes are added first, then addContact ties an upper box to a lower one through a contact atom
 * and a constraint record on the upper body. Each step sets up the solver info, has updatePair
 * rewrite every pair's points, adds up the solver's space needs and solves all dynamic boxes as
 * one island. The atom is shared by the pair, the record and, for bouncing contacts, the
 * constraint data, so its ownership decides the order of cleanup.
 */
#include "tests/support/physics/simulation/hkpTestContactScene.h"

#include "physics/base/math/hkUFloat8.h"
#include "physics/collide/world/hkpConstraintInstance.h"
#include "physics/constraint/data/hkpConstraintCallbackRequest.h"
#include "physics/dynamics/simulation/hkpMotionIntegrateUtil.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int kPointsPerPair = 4;
constexpr hkReal kFarAway = 1000.0f; // distance of the points of a pair whose faces do not overlap

hkUint64 fnv(hkUint64 h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
    {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}
} // namespace

hkpTestContactScene::hkpTestContactScene(hkReal dt, hkReal gravityY) : m_deltaTime(dt)
{
    m_gravity.set(0.0f, gravityY, 0.0f, 0.0f);
    // The build input starts as all zero bytes; step refreshes its step factors before each solve.
    memset(static_cast<void*>(&m_buildInput), 0, sizeof(m_buildInput));
}

hkpTestContactScene::~hkpTestContactScene()
{
    for (Pair& p : m_pairs)
    {
        // The atom has one owner: the constraint data where there is one, otherwise the pair.
        // Freeing it here in both cases would free a bouncing contact's atom twice.
        if (p.m_data)
        {
            p.m_data->removeReference(); // frees the atom with it
            p.m_instance->removeReference();
        }
        else
        {
            hkpSimpleContactConstraintAtom::freeAtom(p.m_atom);
        }
    }
    for (hkpRigidBody* b : m_bodies)
    {
        // The records still point at the atoms freed above, so they are dropped before the body
        // leaves the world.
        b->getConstraintsMaster().clear();
        m_world.removeEntity(b);
        b->removeReference();
    }
    for (hkpTestBoxShape* s : m_shapes) s->removeReference();
}

hkpRigidBody* hkpTestContactScene::addBox(const hkVector4& halfExtents, const hkVector4& position,
                                          hkReal mass, hkReal friction, hkReal restitution)
{
    hkpTestBoxShape* shape = new hkpTestBoxShape(halfExtents);
    m_shapes.push_back(shape);
    // A box without mass is fixed through its motion type; the mass of 1 only gives the helper a
    // usable number.
    const int type = mass > 0.0f ? hkpMotion::MOTION_DYNAMIC : hkpMotion::MOTION_FIXED;
    hkpRigidBodyCinfo info =
        hkpTestBoxBodyInfo(shape, halfExtents, position, mass > 0.0f ? mass : 1.0f, type);
    info.m_friction = friction;
    info.m_restitution = restitution;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world.addEntity(body);
    m_bodies.push_back(body);
    // m_halfExtents runs parallel to m_bodies, fixed boxes included, and addContact relies on that
    // to find a box's size.
    m_halfExtents.push_back(halfExtents);
    if (type != hkpMotion::MOTION_FIXED) m_dynamic.push_back(body);
    return body;
}

hkpRigidBody* hkpTestContactScene::addGround(hkReal halfSize)
{
    return addBox(hkVector4(halfSize, 1.0f, halfSize), hkVector4(0.0f, -1.0f, 0.0f), 0.0f);
}

void hkpTestContactScene::addContact(hkpRigidBody* upper, hkpRigidBody* lower)
{
    Pair pair;
    pair.m_upper = upper;
    pair.m_lower = lower;
    // Both boxes must come from this scene's addBox, or the pair's half extents are never filled
    // in. They are copied, so updatePair needs no search.
    for (size_t i = 0; i < m_bodies.size(); ++i)
    {
        if (m_bodies[i] == upper) pair.m_upperHalf = m_halfExtents[i];
        if (m_bodies[i] == lower) pair.m_lowerHalf = m_halfExtents[i];
    }
    pair.m_atom = hkpSimpleContactConstraintAtom::allocateAtom(kPointsPerPair, 0, 0, kPointsPerPair);
    pair.m_atom->m_numContactPoints = kPointsPerPair;
    pair.m_atom->m_infoFlags = hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY;
    // The geometric mean of the two values: frictions 0.9 and 0.4 give 0.6. For restitution it
    // means that one box with 0 stops the bounce altogether.
    const hkReal friction =
        std::sqrt(upper->getMaterial().getFriction() * lower->getMaterial().getFriction());
    pair.m_frictionCode = hkUFloat8::encode(friction);
    const hkReal restitution =
        std::sqrt(upper->getMaterial().getRestitution() * lower->getMaterial().getRestitution());
    // Restitution is stored in steps of 1/128, so 0.5 becomes 64, and is capped at 255 to fit the
    // byte. A value below 1/256 rounds to 0 and the contact is treated as not bouncing.
    const hkUint8 restitutionCode =
        hkUint8(std::lround(restitution * 128.0f > 255.0f ? 255.0f : restitution * 128.0f));
    pair.m_instance = HK_NULL;
    pair.m_data = HK_NULL;
    // Starting far away makes a point that is already close in the first step count as newly
    // arrived.
    for (hkReal& d : pair.m_previousDistance) d = kFarAway;
    if (restitutionCode > 0)
    {
        pair.m_instance = new hkpConstraintInstance(hkUint8(1));
        pair.m_instance->m_entities[0] = upper;
        pair.m_instance->m_entities[1] = lower;
        pair.m_data = new hkpSimpleContactConstraintData(pair.m_instance, 0, 0);
        // The data comes with an atom of its own. That one is freed and replaced by the pair's, so
        // that the points updatePair writes are the ones the data reads.
        hkpSimpleContactConstraintAtom::freeAtom(pair.m_data->m_atom);
        pair.m_data->m_atom = pair.m_atom;
        pair.m_data->m_atomSize = pair.m_atom->m_sizeOfAllAtoms;
        pair.m_instance->m_data = pair.m_data;
    }
    for (int i = 0; i < kPointsPerPair; ++i)
    {
        hkpContactPointProperties* props = pair.m_atom->getProperties(i);
        // Clears the full stride of a point's properties, which may be larger than the struct
        // itself, before the fields are set.
        memset(static_cast<void*>(props), 0, pair.m_atom->m_contactPointPropertiesStriding);
        props->m_friction = pair.m_frictionCode;
        props->m_restitution = restitutionCode;
        // Points 0 and 1, 2 and 3 lie on diagonals of the face and are solved as pairs.
        props->m_flags = (i & 1) ? hkUint8(hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2) : hkUint8(0);
    }
    // The pair is copied into a vector that may move when it grows. The record below therefore
    // holds the atom and instance pointers, never the address of the pair.
    m_pairs.push_back(pair);

    hkpConstraintInternal record;
    memset(static_cast<void*>(&record), 0, sizeof(record));
    record.m_entities[0] = upper;
    record.m_entities[1] = lower;
    record.m_atoms = pair.m_atom;
    record.m_atomsSize = pair.m_atom->m_sizeOfAllAtoms;
    record.m_priority = 1;
    record.m_constraint = pair.m_instance;
    // Only the upper body gets the record, and updatePair later finds it there by its atom.
    upper->getConstraintsMaster().pushBack(record);
}

void hkpTestContactScene::buildColumn(int count, hkReal x, hkReal z, hkpRigidBody* ground)
{
    // A ground passed in should have its top at y = 0, because the first box is placed with its
    // centre at 0.5. Several columns can stand on one ground this way.
    if (!ground) ground = addGround();
    const hkVector4 half(0.5f, 0.5f, 0.5f);
    hkpRigidBody* below = ground;
    for (int i = 0; i < count; ++i)
    {
        hkpRigidBody* box = addBox(half, hkVector4(x, 0.5f + hkReal(i), z));
        addContact(box, below);
        below = box;
    }
}

void hkpTestContactScene::buildPyramid(int rows)
{
    hkpRigidBody* ground = addGround();
    const hkVector4 half(0.5f, 0.5f, 0.5f);
    std::vector<hkpRigidBody*> below;
    for (int row = 0; row < rows; ++row)
    {
        // With 3 rows the boxes sit at x = -1, 0, 1, then -0.5, 0.5, then 0. A row has one box
        // fewer than the row below, so below[i + 1] always exists, and the 3 rows make 3 + 4 + 2 =
        // 9 contacts.
        const int n = rows - row;
        std::vector<hkpRigidBody*> current;
        for (int i = 0; i < n; ++i)
        {
            const hkReal x = hkReal(i) - 0.5f * hkReal(n - 1);
            hkpRigidBody* box = addBox(half, hkVector4(x, 0.5f + hkReal(row), 0.0f));
            if (row == 0)
            {
                addContact(box, ground);
            }
            else
            {
                addContact(box, below[i]);
                addContact(box, below[i + 1]);
            }
            current.push_back(box);
        }
        below = current;
    }
}

// Works in the lower box's frame, where its top face is a plain rectangle, and takes the bounds of
// the upper box's four bottom corners there. For a box turned about the vertical these bounds
// enclose the footprint rather than follow it.
int hkpTestContactScene::updatePair(Pair& pair)
{
    const hkTransform& ta = pair.m_upper->getMotion()->getTransform();
    const hkTransform& tb = pair.m_lower->getMotion()->getTransform();
    const hkVector4& ha = pair.m_upperHalf;
    const hkVector4& hb = pair.m_lowerHalf;

    // The upper box's bottom corners in the lower box's frame: their footprint on its top face.
    hkReal x0 = 1e30f, x1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
    for (int c = 0; c < 4; ++c)
    {
        hkVector4 local(c & 1 ? ha(0) : -ha(0), -ha(1), c & 2 ? ha(2) : -ha(2), 0.0f);
        hkVector4 world;
        world.setTransformedPos(ta, local);
        hkVector4 inB;
        inB.setTransformedInversePos(tb, world);
        x0 = inB(0) < x0 ? inB(0) : x0;
        x1 = inB(0) > x1 ? inB(0) : x1;
        z0 = inB(2) < z0 ? inB(2) : z0;
        z1 = inB(2) > z1 ? inB(2) : z1;
    }
    // Cut to the lower face. A unit box shifted by 0.5 along x over another spans 0 to 1, which
    // leaves 0 to 0.5. Faces that only share an edge have x0 equal to x1 and do not overlap.
    x0 = x0 > -hb(0) ? x0 : -hb(0);
    x1 = x1 < hb(0) ? x1 : hb(0);
    z0 = z0 > -hb(2) ? z0 : -hb(2);
    z1 = z1 < hb(2) ? z1 : hb(2);
    const bool overlap = x0 < x1 && z0 < z1;

    const hkVector4& normal = tb.rotation.getColumn(1);
    const hkVector4& upA = ta.rotation.getColumn(1);
    hkVector4 bottomA;
    bottomA.setAddMul4(ta.translation, upA, -ha(1));
    const hkReal cosine = normal.dot3(upA);

    hkContactPoint* points = pair.m_atom->getContactPoints();
    // Without overlap the four points sit at the middle of the face at kFarAway. The count stays
    // 4, so the solver's space needs and the order of the points do not change from step to step.
    for (int c = 0; c < kPointsPerPair; ++c)
    {
        // Corners in diagonal pairs: (x0, z0) (x1, z1), then (x1, z0) (x0, z1).
        const hkReal x = overlap ? ((c == 1 || c == 2) ? x1 : x0) : 0.0f;
        const hkReal z = overlap ? ((c == 1 || c == 3) ? z1 : z0) : 0.0f;
        hkVector4 local(x, hb(1), z, 0.0f);
        hkVector4 p;
        p.setTransformedPos(tb, local);
        p(3) = 0.0f;
        hkReal distance = kFarAway;
        if (overlap && cosine > 0.1f)
        {
            hkVector4 d;
            d.setSub4(bottomA, p);
            // The gap measured along the lower box's normal to the plane of the upper box's bottom
            // face, negative when the boxes overlap in depth. Dividing by the cosine corrects for
            // tilt; past about 84 degrees the cosine is too small for that and the point stays far
            // away.
            distance = d.dot3(upA) / cosine;
        }
        points[c].set(p, normal, distance);
        // A point is new only in the step where it crosses the limit: going from 0.08 to 0.04
        // marks it, going on to 0.03 does not. Both the point's flag and the record's callback
        // request are set, the first to tell which point, the second to ask for the callback.
        if (pair.m_data && distance <= kNewPointDistance && pair.m_previousDistance[c] > kNewPointDistance)
        {
            pair.m_atom->getProperties(c)->m_flags |= hkUint8(hkpContactPointProperties::CONTACT_IS_NEW);
            hkSmallArray<hkpConstraintInternal>& records = pair.m_upper->getConstraintsMaster();
            for (int r = 0; r < records.getSize(); ++r)
                if (records[r].m_atoms == pair.m_atom)
                    records[r].m_callbackRequest |=
                        hkUint8(hkpConstraintCallbackRequest::CALLBACK_REQUEST_CONTACT_POINT);
        }
        pair.m_previousDistance[c] = distance;
    }
    return kPointsPerPair;
}

void hkpTestContactScene::step()
{
    // The order matters: the solver info is made from the step info, and the build input from
    // both.
    m_stepInfo = hkpStepInfo(m_time, m_time + m_deltaTime);
    hkpSolverSetupUtil::setSolverInfoForStep(m_solverInfo, m_stepInfo, m_gravity);
    m_buildInput.setStepFactors(m_stepInfo, m_solverInfo);

    m_island.m_constraintInfo.clear();
    for (Pair& pair : m_pairs)
    {
        const int n = updatePair(pair);
        hkpConstraintInfo cost;
        hkpConstraintInfoUtil::getContactCost(n, cost);
        m_island.m_constraintInfo.add(cost.m_sizeOfSchemas, cost.m_numSolverResults,
                                      cost.m_numSolverElemTemps);
        // The sizes are summed over the pairs, but the largest schema is a maximum, so it is kept
        // apart from add.
        if (cost.m_maxSizeOfSchema > m_island.m_constraintInfo.m_maxSizeOfSchema)
            m_island.m_constraintInfo.m_maxSizeOfSchema = cost.m_maxSizeOfSchema;
    }

    hkpEntity* const* entities = m_dynamic.data();
    const int n = int(m_dynamic.size());
    // With no contacts there is nothing to solve, and the boxes only fall: one step of 1/60 s adds
    // about -0.1635 to the vertical speed under the default gravity.
    if (m_pairs.empty())
    {
        hkVector4 increment;
        increment.setMul4(m_deltaTime, m_gravity);
        m_lastInactiveFrames = hkpMotionIntegrateUtil::applyGravityAndIntegrate(
            m_solverInfo, m_stepInfo, increment, entities, n, hkpMotionIntegrateUtil::getEntityMotionOffset(),
            &m_numVelocityResets);
    }
    else
    {
        m_lastInactiveFrames = hkpSolverSetupUtil::solveIsland(
            m_stepInfo, m_solverInfo, m_buildInput, m_island, this, entities, n, &m_numVelocityResets);
    }
    hkpSolverSetupUtil::advanceDeactivationCounters(m_solverInfo);
    // Time moves on only after the solve, so m_stepInfo still describes the step just done when
    // step returns.
    m_time += m_deltaTime;
}

void hkpTestContactScene::stepFor(hkReal seconds)
{
    // Rounded, because a quotient just under a whole number, such as 59.99999, would otherwise
    // lose a step.
    const int steps = int(std::lround(seconds / m_deltaTime));
    for (int i = 0; i < steps; ++i) step();
}

hkUint64 hkpTestContactScene::hashState() const
{
    hkUint64 h = 1469598103934665603ull;
    // Fixed boxes are left out, and the order of adding counts, so compare only scenes built in
    // the same way.
    for (hkpEntity* e : m_dynamic)
    {
        const hkpMotion* m = e->getMotion();
        h = fnv(h, &m->getTransform(), sizeof(hkTransform));
        h = fnv(h, &m->getLinearVelocity(), sizeof(hkVector4));
        h = fnv(h, &m->getAngularVelocity(), sizeof(hkVector4));
    }
    return h;
}

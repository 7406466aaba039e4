/*
 * Wraps a physics world filled with boxes and measures how they behave. The add functions create a
 * shape and a body, put the body in the world and keep a reference to both until the destructor.
 * Boxes made by addBox with a mass above zero are also listed in m_dynamic, with their start
 * positions at the same index in m_startPositions. The counting, sleeping and hashing functions
 * walk that list, so fixed and keyframed boxes do not affect their answers.
 */
#include "tests/support/physics/simulation/hkpTestBoxWorld.h"

#include "physics/dispatch/hkpAgentRegistration.h"
#include "physics/dynamics/world/hkpSimulationIsland.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"

#include <cmath>
#include <cstring>

namespace
{
// Each byte is mixed in by xor and then multiplied, so the result depends on the order of the
// bytes as well as on their values. Passing the last result as h chains several blocks into one
// hash.
hkUint64 hashBytes(hkUint64 h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
} // namespace

hkpWorldCinfo hkpTestBoxWorld::sceneWorldCinfo(bool wantDeactivation)
{
    hkpWorldCinfo info;
    info.m_gravity.set(0.0f, -9.81f, 0.0f, 0.0f);
    info.m_simulationType = hkpWorldCinfo::SIMULATION_TYPE_DISCRETE;
    info.setBroadPhaseWorldSize(1000.0f);
    info.m_solverIterations = 10;
    info.m_wantDeactivation = wantDeactivation;
    return info;
}

hkpTestBoxWorld::hkpTestBoxWorld(const hkpWorldCinfo& info)
{
    m_world = new hkpWorld(info);
    // Agents are registered before a box can be added, so the first step already finds them in the
    // dispatcher.
    hkpAgentRegistration::registerAllAgents(m_world->m_collisionDispatcher);
}

hkpTestBoxWorld::~hkpTestBoxWorld()
{
    for (hkpRigidBody* body : m_bodies)
    {
        // A test may have taken a body out of the world itself, so only those still in it are
        // removed. The world goes after the bodies, and the shapes last, because bodies refer to
        // them.
        if (body->getWorld()) m_world->removeEntity(body);
        body->removeReference();
    }
    m_world->removeReference();
    for (hkpShape* shape : m_shapes) shape->removeReference();
}

hkpRigidBody* hkpTestBoxWorld::addBox(const hkVector4& halfExtents, const hkVector4& position, hkReal mass,
                                      hkReal friction, hkReal restitution, const hkQuaternion& rotation,
                                      int motionType)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    m_shapes.push_back(shape);
    // The mass alone decides whether a box is fixed, and a negative one counts as zero. The helper
    // is then given mass 1, so that it never works with a mass of zero or less, and the real 0 is
    // written afterwards.
    const bool fixed = mass <= 0.0f;
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(shape, halfExtents, position, fixed ? 1.0f : mass,
                                                fixed ? hkpMotion::MOTION_FIXED : motionType);
    if (fixed) info.m_mass = 0.0f;
    info.m_rotation = rotation;
    info.m_friction = friction;
    info.m_restitution = restitution;
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    if (!fixed)
    {
        // These two lists must grow together, since countInPlace pairs them by index.
        m_dynamic.push_back(body);
        m_startPositions.push_back(position);
    }
    return body;
}

// The body goes into m_bodies for cleanup but not into m_dynamic, so a platform moved by a test is
// neither counted nor hashed.
hkpRigidBody* hkpTestBoxWorld::addKeyframedBox(const hkVector4& halfExtents, const hkVector4& position)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    m_shapes.push_back(shape);
    hkpRigidBodyCinfo info =
        hkpTestBoxBodyInfo(shape, halfExtents, position, 1.0f, hkpMotion::MOTION_KEYFRAMED);
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_bodies.push_back(body);
    return body;
}

hkpRigidBody* hkpTestBoxWorld::addGround(hkReal halfSize)
{
    // m_ground holds the latest ground only; a second call adds another box and leaves the first
    // in the world.
    m_ground = addBox(hkVector4(halfSize, 1.0f, halfSize), hkVector4(0.0f, -1.0f, 0.0f), 0.0f);
    return m_ground;
}

void hkpTestBoxWorld::buildScene(Scene scene)
{
    addGround();
    const hkVector4 unitHalf(0.5f, 0.5f, 0.5f);
    switch (scene)
    {
        case SCENE_PYRAMID20:
            // Row r holds 20 - r boxes centred on x = 0: the bottom row runs from -9.5 to 9.5, the
            // next from -9 to 9. That makes 210 boxes, each touching the row below.
            for (int r = 0; r < 20; ++r)
                for (int i = 0; i <= 19 - r; ++i)
                    addBox(unitHalf, hkVector4(hkReal(i) - hkReal(19 - r) * 0.5f, 0.5f + hkReal(r), 0.0f));
            break;
        case SCENE_GRID1000:
            for (int gx = 0; gx < 10; ++gx)
                for (int gz = 0; gz < 10; ++gz)
                    for (int k = 0; k < 10; ++k)
                        addBox(unitHalf, hkVector4(2.0f * hkReal(gx), 0.5f + hkReal(k), 2.0f * hkReal(gz)));
            break;
        case SCENE_STACK10:
            for (int k = 0; k < 10; ++k) addBox(unitHalf, hkVector4(0.0f, 0.5f + hkReal(k), 0.0f));
            break;
        case SCENE_FALL3000:
        {
            // 47 layers of 8 by 8 make 3008 boxes. Boxes 2 wide at a spacing of 3 start 1 apart,
            // the lowest 1 above the ground, and each layer is shifted by -0.35 in x and z so that
            // the boxes do not fall straight onto each other.
            hkReal o = -12.0f;
            for (int layer = 0; layer < 47; ++layer)
            {
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j)
                        addBox(hkVector4(1.0f, 1.0f, 1.0f),
                               hkVector4(o + 3.0f * hkReal(i), 2.0f + 3.0f * hkReal(layer),
                                         o + 3.0f * hkReal(j)),
                               2.0f);
                o -= 0.35f;
            }
            break;
        }
    }
}

void hkpTestBoxWorld::step(int count)
{
    for (int i = 0; i < count; ++i) m_world->stepDeltaTime(kDeltaTime);
}

int hkpTestBoxWorld::countInPlace(hkReal distance) const
{
    int n = 0;
    for (size_t i = 0; i < m_dynamic.size(); ++i)
    {
        hkVector4 d;
        d.setSub4(m_dynamic[i]->getPosition(), m_startPositions[i]);
        if (d.length3() < distance) ++n;
    }
    return n;
}

int hkpTestBoxWorld::countResting() const
{
    int n = 0;
    for (const hkpRigidBody* body : m_dynamic)
    {
        const hkpSimulationIsland* island = body->getSimulationIsland();
        // A body in an inactive island counts whatever its stored velocity; one without an island
        // is judged by its speeds alone.
        const bool asleep = island && !island->isActive();
        if (asleep || (body->getLinearVelocity().length3() < kRestingSpeed &&
                       body->getMotion()->m_angularVelocity.length3() < kRestingSpeed))
            ++n;
    }
    return n;
}

bool hkpTestBoxWorld::allAsleep() const
{
    for (const hkpRigidBody* body : m_dynamic)
    {
        const hkpSimulationIsland* island = body->getSimulationIsland();
        // A body without an island counts as awake here. With no dynamic boxes the answer is true.
        if (!island || island->isActive()) return false;
    }
    return true;
}

// Bodies are hashed in the order they were added, bit for bit. Two runs agree only if they add
// boxes in the same order and get identical floats; even 0.0 and -0.0 differ.
hkUint64 hkpTestBoxWorld::hashState() const
{
    hkUint64 h = 1469598103934665603ull;
    for (const hkpRigidBody* body : m_dynamic)
    {
        const hkpMotion* motion = body->getMotion();
        h = hashBytes(h, &motion->getTransform(), sizeof(hkTransform));
        h = hashBytes(h, &motion->m_linearVelocity, sizeof(hkVector4));
        h = hashBytes(h, &motion->m_angularVelocity, sizeof(hkVector4));
    }
    return h;
}

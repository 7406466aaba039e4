// Bullet's side of the physics comparisons, as every benchmark sets it up: a discrete world with the
// default collision configuration, a dynamic-tree broad phase, the sequential-impulse solver at 10
// iterations and fixed 1/60 s steps; a body's pose in our types; a triangle mesh over our terrain's arrays.
// Only for benchmarks built with Bullet.
#pragma once

#ifdef HK_BENCH_WITH_BULLET
#include "physics/base/math/hkTransform.h"
#include "tests/support/physics/harness/hkpTestMoppTerrain.h"

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

struct hkBenchBulletWorld
{
    explicit hkBenchBulletWorld(const btVector3& gravity)
        : m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_solver, &m_configuration)
    {
        m_world.setGravity(gravity);
        m_world.getSolverInfo().m_numIterations = 10;
    }
    ~hkBenchBulletWorld()
    {
        for (auto& body : m_bodies) m_world.removeRigidBody(body.get());
    }
    hkBenchBulletWorld(const hkBenchBulletWorld&) = delete;
    hkBenchBulletWorld& operator=(const hkBenchBulletWorld&) = delete;

    // A body of the shape (which the caller keeps) at the pose, mass 0 for a fixed one; a dynamic body
    // never sleeps unless asked to.
    btRigidBody* addBody(btCollisionShape* shape, btScalar mass, const btVector3& inertia,
                         const btTransform& pose, btScalar friction, btScalar restitution,
                         bool maySleep = false)
    {
        m_states.emplace_back(new btDefaultMotionState(pose));
        btRigidBody::btRigidBodyConstructionInfo info(mass, m_states.back().get(), shape, inertia);
        info.m_friction = friction;
        info.m_restitution = restitution;
        m_bodies.emplace_back(new btRigidBody(info));
        if (mass > 0.0f && !maySleep) m_bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        m_world.addRigidBody(m_bodies.back().get());
        return m_bodies.back().get();
    }
    void step() { m_world.stepSimulation(1.0f / 60.0f, 0, 1.0f / 60.0f); }

    btDefaultCollisionConfiguration m_configuration;
    btCollisionDispatcher m_dispatcher;
    btDbvtBroadphase m_broadphase;
    btSequentialImpulseConstraintSolver m_solver;
    btDiscreteDynamicsWorld m_world;
    std::vector<std::unique_ptr<btDefaultMotionState>> m_states;
    std::vector<std::unique_ptr<btRigidBody>> m_bodies;
};

inline hkTransform hkBenchPoseOf(const btRigidBody& body)
{
    const btTransform& t = body.getWorldTransform();
    const btQuaternion q = t.getRotation();
    hkTransform out;
    out.set(hkQuaternion(q.x(), q.y(), q.z(), q.w()),
            hkVector4(t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z()));
    return out;
}

// The terrain's own vertex and index arrays (which must outlive the mesh) as Bullet's triangle arrays.
inline btTriangleIndexVertexArray* hkBenchNewTriangleArrays(const hkpTestMoppTerrain& terrain)
{
    return new btTriangleIndexVertexArray(
        terrain.getNumTriangles(), reinterpret_cast<int*>(const_cast<unsigned*>(terrain.getIndices().data())),
        3 * sizeof(int), int(terrain.getVertices().size() / 4),
        const_cast<btScalar*>(terrain.getVertices().data()), 4 * sizeof(float));
}
#endif

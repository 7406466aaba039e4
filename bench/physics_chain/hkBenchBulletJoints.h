// A Bullet world of boxes and joints for the joint benchmarks, measured as ours are: Bullet is only the
// peer the figures are compared with. Built only where CMake found Bullet.
#pragma once

#ifdef NE_BENCH_WITH_BULLET
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

class BulletJoints
{
public:
    static constexpr btScalar kGravity = 9.81f;

    BulletJoints(int iterations, bool sleeping, bool gravity = true)
        : m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_solver, &m_configuration),
          m_sleeping(sleeping)
    {
        m_world.setGravity(btVector3(0.0f, gravity ? -kGravity : 0.0f, 0.0f));
        m_world.getSolverInfo().m_numIterations = iterations;
    }
    ~BulletJoints()
    {
        for (Joint& j : m_joints) m_world.removeConstraint(j.m_constraint.get());
        for (auto& b : m_bodies) m_world.removeRigidBody(b.get());
    }

    btRigidBody* addBox(const btVector3& half, const btTransform& pose, btScalar mass,
                        btScalar angularDamping = 0.0f)
    {
        m_shapes.emplace_back(new btBoxShape(half));
        btVector3 inertia;
        m_shapes.back()->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, m_shapes.back().get(), inertia);
        info.m_startWorldTransform = pose;
        info.m_angularDamping = angularDamping;
        m_bodies.emplace_back(new btRigidBody(info));
        if (!m_sleeping) m_bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        // The bodies of a joint scene never collide, as in ours.
        m_world.addRigidBody(m_bodies.back().get(), 1, 0);
        return m_bodies.back().get();
    }
    // A joint; b null: to the world, pivotB then a world point.
    template<class CONSTRAINT>
    CONSTRAINT* addJoint(CONSTRAINT* c, btRigidBody* a, const btVector3& pivotA, btRigidBody* b,
                         const btVector3& pivotB)
    {
        m_world.addConstraint(c, true);
        m_joints.push_back({std::unique_ptr<btTypedConstraint>(c), a, pivotA, b, pivotB});
        return c;
    }
    void step(btScalar dt = 1.0f / 60.0f) { m_world.stepSimulation(dt, 0, dt); }

    double maxPivotSeparation() const
    {
        double worst = 0.0;
        for (const Joint& j : m_joints)
        {
            const btVector3 a = j.m_a->getCenterOfMassTransform() * j.m_pivotA;
            const btVector3 b = j.m_b ? j.m_b->getCenterOfMassTransform() * j.m_pivotB : j.m_pivotB;
            worst = std::max(worst, double((a - b).length()));
        }
        return worst;
    }
    double maxSpeed() const
    {
        double fastest = 0.0;
        for (const auto& b : m_bodies) fastest = std::max(fastest, double(b->getLinearVelocity().length()));
        return fastest;
    }

    // How far a body is turned about z (atan2 of its x axis' y and x).
    static double turnAboutZ(const btRigidBody* body)
    {
        const btMatrix3x3& r = body->getCenterOfMassTransform().getBasis();
        return std::atan2(double(r[1][0]), double(r[0][0]));
    }

private:
    struct Joint
    {
        std::unique_ptr<btTypedConstraint> m_constraint;
        btRigidBody* m_a;
        btVector3 m_pivotA;
        btRigidBody* m_b;
        btVector3 m_pivotB;
    };
    btDefaultCollisionConfiguration m_configuration;
    btCollisionDispatcher m_dispatcher;
    btDbvtBroadphase m_broadphase;
    btSequentialImpulseConstraintSolver m_solver;
    btDiscreteDynamicsWorld m_world;
    bool m_sleeping;
    std::vector<std::unique_ptr<btCollisionShape>> m_shapes;
    std::vector<std::unique_ptr<btRigidBody>> m_bodies;
    std::vector<Joint> m_joints;
};
#endif

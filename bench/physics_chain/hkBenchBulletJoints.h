// A Bullet world of boxes and joints for the joint benchmarks, measured as ours are: Bullet is only the
// peer the figures are compared with. Built only where CMake found Bullet.
#pragma once

#ifdef HK_BENCH_WITH_BULLET
#include "bench/support/hkBenchBullet.h"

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
        : m_bullet(btVector3(0.0f, gravity ? -kGravity : 0.0f, 0.0f)), m_sleeping(sleeping)
    {
        m_bullet.m_world.getSolverInfo().m_numIterations = iterations;
    }
    ~BulletJoints()
    {
        for (Joint& j : m_joints) m_bullet.m_world.removeConstraint(j.m_constraint.get());
    }

    btRigidBody* addBox(const btVector3& half, const btTransform& pose, btScalar mass,
                        btScalar angularDamping = 0.0f)
    {
        m_shapes.emplace_back(new btBoxShape(half));
        btVector3 inertia;
        m_shapes.back()->calculateLocalInertia(mass, inertia);
        btRigidBody* body =
            m_bullet.addBody(m_shapes.back().get(), mass, inertia, pose, 0.5f, 0.0f, m_sleeping);
        body->setDamping(0.0f, angularDamping);
        // The bodies of a joint scene never collide, as in ours.
        body->getBroadphaseProxy()->m_collisionFilterMask = 0;
        return body;
    }
    // A joint; b null: to the world, pivotB then a world point.
    template<class CONSTRAINT>
    CONSTRAINT* addJoint(CONSTRAINT* c, btRigidBody* a, const btVector3& pivotA, btRigidBody* b,
                         const btVector3& pivotB)
    {
        m_bullet.m_world.addConstraint(c, true);
        m_joints.push_back({std::unique_ptr<btTypedConstraint>(c), a, pivotA, b, pivotB});
        return c;
    }
    void step(btScalar dt = 1.0f / 60.0f) { m_bullet.m_world.stepSimulation(dt, 0, dt); }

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
        for (const auto& b : m_bullet.m_bodies)
            fastest = std::max(fastest, double(b->getLinearVelocity().length()));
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
    std::vector<std::unique_ptr<btCollisionShape>> m_shapes;
    hkBenchBulletWorld m_bullet; // after the shapes: its bodies leave before them
    bool m_sleeping;
    std::vector<Joint> m_joints; // taken out of the world by the destructor, deleted before the bodies
};
#endif

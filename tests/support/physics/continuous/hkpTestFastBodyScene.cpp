#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/physics/dynamics/hkpTestScenes.h"

hkpWorldCinfo hkpTestFastBodyScene::worldCinfo(int simulationType, bool wantDeactivation)
{
    hkpWorldCinfo info = sceneWorldCinfo(wantDeactivation);
    info.m_simulationType = hkInt8(simulationType);
    return info;
}

hkpTestFastBodyScene::hkpTestFastBodyScene(int simulationType, bool wantDeactivation)
    : hkpTestBoxWorld(worldCinfo(simulationType, wantDeactivation))
{
}

hkpTestFastBodyScene::hkpTestFastBodyScene(const hkpWorldCinfo& info) : hkpTestBoxWorld(info) {}

hkpTestFastBodyScene::~hkpTestFastBodyScene()
{
    for (hkpRigidBody* body : m_ownBodies)
    {
        if (body->getWorld()) m_world->removeEntity(body);
        body->removeReference();
    }
    for (hkpShape* shape : m_ownShapes) shape->removeReference();
}

hkpRigidBody* hkpTestFastBodyScene::addBody(hkpShape* shape, const hkpRigidBodyCinfo& info)
{
    m_ownShapes.push_back(shape);
    hkpRigidBody* body = new hkpRigidBody(info);
    m_world->addEntity(body);
    m_ownBodies.push_back(body);
    return body;
}

hkpRigidBody* hkpTestFastBodyScene::addSphere(hkReal radius, const hkVector4& position,
                                              const hkVector4& velocity, int qualityType, hkReal mass)
{
    hkpShape* shape = new hkpSphereShape(radius);
    hkpRigidBodyCinfo info;
    info.m_shape = shape;
    info.m_position = position;
    info.m_linearVelocity = velocity;
    info.m_mass = mass;
    const hkReal inertia = 0.4f * mass * radius * radius;
    info.m_inertiaTensor.setDiagonal(inertia, inertia, inertia);
    info.m_qualityType = hkInt8(qualityType);
    info.m_restitution = 0.0f;
    return addBody(shape, info);
}

hkpRigidBody* hkpTestFastBodyScene::addBoxBody(const hkVector4& halfExtents, const hkVector4& position,
                                               const hkVector4& velocity, int qualityType, hkReal mass)
{
    hkpShape* shape = new hkpBoxShape(halfExtents, 0.0f);
    const bool fixed = mass <= 0.0f;
    hkpRigidBodyCinfo info = hkpTestBoxBodyInfo(shape, halfExtents, position, fixed ? 1.0f : mass,
                                                fixed ? hkpMotion::MOTION_FIXED : hkpMotion::MOTION_DYNAMIC);
    if (fixed) info.m_mass = 0.0f;
    info.m_linearVelocity = velocity;
    info.m_qualityType = hkInt8(fixed ? 0 : qualityType);
    info.m_friction = 0.6f;
    info.m_restitution = 0.0f;
    return addBody(shape, info);
}

hkpRigidBody* hkpTestFastBodyScene::addWall(hkReal halfSize, const hkVector4& center)
{
    m_wall = addBoxBody(hkVector4(0.5f * WALL_THICKNESS, halfSize, halfSize), center,
                        hkVector4(0.0f, 0.0f, 0.0f), 0, 0.0f);
    return m_wall;
}

void hkpTestFastBodyScene::buildBullets(int count, hkReal minSpeed, hkReal maxSpeed)
{
    int side = 1;
    while (side * side < count) ++side;
    const hkReal span = 0.5f * hkReal(side - 1);
    addWall(0.5f * span + 1.0f, hkVector4(0.0f, 0.5f + 0.5f * span, 0.0f));
    for (int i = 0; i < count; ++i)
    {
        const hkReal y = 0.5f + 0.5f * hkReal(i / side);
        const hkReal z = -0.5f * span + 0.5f * hkReal(i % side);
        const hkReal speed =
            count > 1 ? minSpeed + (maxSpeed - minSpeed) * hkReal(i) / hkReal(count - 1) : minSpeed;
        m_spheres.push_back(
            addSphere(BULLET_RADIUS, hkVector4(BULLET_START_X, y, z), hkVector4(speed, 0.0f, 0.0f)));
    }
}

int hkpTestFastBodyScene::countTunnelled() const
{
    int n = 0;
    for (const hkpRigidBody* sphere : m_spheres)
        if (sphere->getPosition()(0) > 0.0f) ++n;
    return n;
}

hkUint64 hkpTestFastBodyScene::hashAll() const
{
    hkUint64 h = hashState();
    auto mix = [&h](const void* data, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (const hkpRigidBody* body : m_ownBodies)
    {
        const hkpMotion* motion = body->getMotion();
        mix(&motion->getTransform(), sizeof(hkTransform));
        mix(&motion->m_linearVelocity, sizeof(hkVector4));
        mix(&motion->m_angularVelocity, sizeof(hkVector4));
    }
    return h;
}

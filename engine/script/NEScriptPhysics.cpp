#include "engine/script/NEScriptPhysics.h"

#include "assets/NEMesh.h"
#include "engine/NEDebugOutput.h"
#include "engine/script/NEScriptArgs.h"
#include "physics/base/math/hkMatrix3.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/world/hkpRigidBodyCinfo.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"

#include <cmath>

namespace
{

// The model of the id argument when it has a body (and, with movable, its fixed flag is clear).
NEModel* BodyModel(const NEScriptArgs& args, bool movable)
{
    NEModel* model = args.Model(1);
    if (!model || !model->rigidBody) return nullptr;
    if (movable && model->physicsFixed) return nullptr;
    return model;
}

bool Finite(const char* function, const NEModel& model, std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
        {
            NEDebugOutput::Write("[Physics] %s ignored a value that is not finite for object %d", function,
                                 model.id);
            return false;
        }
    return true;
}

void StopBody(hkpRigidBody& body)
{
    const hkVector4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    body.activate();
    body.getMotion()->setLinearVelocity(zero);
    body.activate();
    body.getMotion()->setAngularVelocity(zero);
}

// Sets the body's mass with the inertia of a body of that mass over its shape, as a mesh description
// with that mass makes it: a tensor kept from another mass turns the body as if it were that heavy, so
// that a crate made a thousand times heavier rocked on its corners and went through its floor. A shape
// without volume keeps the body's tensor.
void SetMassAndInertia(hkpRigidBody& body, float mass)
{
    body.setMass(mass);
    const hkpShape* shape = body.getCollidable()->getShape();
    if (!shape) return;
    hkpRigidBodyCinfo info;
    if (hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(shape, mass, info) == HK_MASS_RESULT_NO_VOLUME)
        return;
    body.setInertiaLocal(info.m_inertiaTensor);
}

// Gives a body made infinitely heavy by a mass of 0 back the mass it was made with (its mesh's), so
// that, no longer fixed for the scripts, it takes part in the simulation again. Anything else keeps its
// mass.
void RestoreMass(NEModel& model)
{
    hkpRigidBody& body = *model.rigidBody;
    if (body.getMotion()->getMassInv() != 0.0f || !model.mesh || !(model.mesh->mass > 0.0f)) return;
    if (body.getMotion()->getType() == hkpMotion::MOTION_FIXED ||
        body.getMotion()->getType() == hkpMotion::MOTION_KEYFRAMED)
        return;
    SetMassAndInertia(body, model.mesh->mass);
}

} // namespace

int NEPhysicsPush(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NEModel* model = BodyModel(args, true);
    if (!model) return 0;
    const D3DXVECTOR3 v = args.Vector(2);
    if (!Finite("NEPhysicsPush", *model, {v.x, v.y, v.z})) return 0;
    model->rigidBody->activate();
    model->rigidBody->getMotion()->setLinearVelocity(hkVector4(v.x, v.y, v.z, 0.0f));
    return 0;
}

int NEPhysicsClearForces(lua_State* state)
{
    NEModel* model = BodyModel(NEScriptArgs(state, __func__), true);
    if (model) StopBody(*model->rigidBody);
    return 0;
}

int NEPhysicsSetFixed(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NEModel* model = BodyModel(args, false);
    if (!model || !model->mesh || model->mesh->massless) return 0;
    const bool fixed = args.Bool(2);
    model->rigidBody->setMotionType(fixed ? hkpMotion::MOTION_FIXED : hkpMotion::MOTION_DYNAMIC, 1, 0);
    if (!fixed)
    {
        // A body that was dynamic already keeps its motion: wake it as a change of type would.
        RestoreMass(*model);
        model->rigidBody->activate();
        // A mesh described fixed is not read back while it holds; let go, its model follows its body
        // as any other with a mass does.
        model->noReadBack = 0;
    }
    model->physicsFixed = fixed ? 1 : 0;
    return 0;
}

int NEPhysicsSetMass(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NEModel* model = BodyModel(args, true);
    if (!model) return 0;
    const float mass = args.Float(2);
    if (!Finite("NEPhysicsSetMass", *model, {mass})) return 0;
    if (mass < 0.0f)
    {
        NEDebugOutput::Write("[Physics] NEPhysicsSetMass ignored the negative mass %g for object %d", mass,
                             model->id);
        return 0;
    }
    if (mass > 0.0f && !std::isfinite(1.0f / mass))
    {
        NEDebugOutput::Write(
            "[Physics] NEPhysicsSetMass ignored the mass %g for object %d: too small to invert", mass,
            model->id);
        return 0;
    }
    hkpRigidBody* body = model->rigidBody;
    if (mass > 0.0f)
        SetMassAndInertia(*body, mass);
    else
        body->setMass(mass);
    if (mass == 0.0f)
    {
        // Infinitely heavy and fixed for the scripts: the body stops where it is, and neither contacts
        // nor gravity move or turn it (its inverse mass and inverse inertia are 0).
        hkMatrix3 none;
        none.setZero();
        body->setInertiaInvLocal(none);
        StopBody(*body);
    }
    model->physicsFixed = mass == 0.0f ? 1 : 0;
    return 0;
}

int NEPhysicsGetMass(lua_State* state)
{
    const NEModel* model = NEScriptArgs(state, __func__).Model(1);
    if (!model || !model->mesh) return 0;
    return NEScriptPush(state, model->mesh->mass);
}

int NEObjectCreatePhysicDummy(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    if (NEObject* object = args.Object(1)) object->CreatePhysicDummy(args.Int(2), args.Float(3));
    return 0;
}

int NEObjectDeletePhysicDummy(lua_State* state)
{
    if (NEObject* object = NEScriptArgs(state, __func__).Object(1)) object->DeletePhysicDummy();
    return 0;
}

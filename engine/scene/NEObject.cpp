/*
 * Turns position, rotation and scale into a world matrix and keeps it in step with a parent
 * object, a rigid body and the scene graph. The setters store a value, mark it dirty and wake the
 * object; Update then rebuilds the local matrix, applies the parent, lets a moving body override
 * the result, and updates the children last. The changed flag carries the news from parent to
 * child and to derived classes. Wake and Update share awakeUntil, which decides when a top-level
 * node is queued for freezing.
 */
#include "engine/scene/NEObject.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/NEPhysicsGlue.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NESceneNode.h"
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/dynamics/entity/hkpRigidBody.h"
#include "physics/dynamics/motion/hkpMotion.h"
#include "render/NERenderDevice.h"

#include <cmath>
#include <utility>

namespace
{

// The fourth column is left alone, so a matrix that began as identity keeps 0, 0, 0, 1 there.
void SetRow(D3DXMATRIX& m, int row, const D3DXVECTOR3& v)
{
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
}

D3DXVECTOR3 Row(const D3DXMATRIX& m, int row)
{
    return D3DXVECTOR3(m.m[row][0], m.m[row][1], m.m[row][2]);
}

bool IsFinite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

hkVector4 ToPhysics(const D3DXVECTOR3& v)
{
    return hkVector4(v.x * NEObject::kToPhysics, v.y * NEObject::kToPhysics, v.z * NEObject::kToPhysics,
                     0.0f);
}

// Yaw about y, pitch about x, roll about z, as the object's own rotation matrix turns.
hkQuaternion ToPhysicsRotation(const D3DXVECTOR3& euler)
{
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, euler.y, euler.x, euler.z);
    return hkQuaternion(q.x, q.y, q.z, q.w);
}

} // namespace

// Both dirty flags start at 1, so the first update builds every matrix even if no setter was
// called.
NEObject::NEObject()
{
    D3DXMatrixIdentity(&translationMatrix);
    D3DXMatrixIdentity(&rotationMatrix);
    D3DXMatrixIdentity(&localMatrix);
    D3DXMatrixIdentity(&worldMatrix);
    D3DXMatrixIdentity(&scaleMatrix);
    D3DXMatrixIdentity(&worldViewProjection);
    worldPositionH.w = 1.0f;
}

NEObject::~NEObject()
{
    // After the physics world is gone its memory went with it: the pointers are only forgotten.
    if (NEPhysicsGlue::World()) DeletePhysicDummy();
    DeleteSceneNode();
}

NEObject::NEObject(NEObject&& other) noexcept : NEObject()
{
    TakeOver(other);
}

NEObject& NEObject::operator=(NEObject&& other) noexcept
{
    // Assigning a record to itself would delete the very node it is about to take.
    if (this != &other)
    {
        DeleteSceneNode();
        TakeOver(other);
    }
    return *this;
}

// Ownership moves rather than being shared: the other record's pointers become null, so its
// destructor finds nothing to free. The node's back pointer must be turned to this record, or the
// graph would go on updating the old slot.
void NEObject::TakeOver(NEObject& other)
{
    CopyFrom(other);
    sceneNode = std::exchange(other.sceneNode, nullptr);
    if (sceneNode) sceneNode->object = this;
    rigidBody = std::exchange(other.rigidBody, nullptr);
    dummyShape = std::exchange(other.dummyShape, nullptr);
}

// The scene node, the body and the dummy shape are left out because the record owns them; copying
// the pointers would give them two owners.
void NEObject::CopyFrom(const NEObject& other)
{
    position = other.position;
    positionDirty = other.positionDirty;
    translationMatrix = other.translationMatrix;
    rotation = other.rotation;
    rotationDirty = other.rotationDirty;
    rotationMatrix = other.rotationMatrix;
    forward = other.forward;
    right = other.right;
    up = other.up;
    localMatrix = other.localMatrix;
    worldMatrix = other.worldMatrix;
    worldPosition = other.worldPosition;
    worldPositionH = other.worldPositionH;
    scaleMatrix = other.scaleMatrix;
    scaled = other.scaled;
    worldViewProjection = other.worldViewProjection;
    changed = other.changed;
    awakeUntil = other.awakeUntil;
    noReadBack = other.noReadBack;
    bodyOffset = other.bodyOffset;
    active = other.active;
    id = other.id;
}

float NEObject::EngineSeconds()
{
    const NEEngine* engine = NEEngine::Instance();
    return engine ? engine->SecondsSinceStart() : 0.0f;
}

// With a body offset of 2, a position of x = 50 puts the body at (50 + 2) * 0.1 = 5.2. A refused
// value returns before anything is stored, so the object and its body keep agreeing.
void NEObject::SetPosition(const D3DXVECTOR3& value)
{
    if (rigidBody)
    {
        if (!IsFinite(value))
        {
            NEDebugOutput::Write("[Physics] Ignored a position that is not finite for object %d", id);
            return;
        }
        // What the physics does not move by itself follows the script's path (it carries what rests on
        // it); a moving body is put where it is asked to be.
        if (rigidBody->isFixedOrKeyframed())
            NEPhysicsGlue::MoveBody(rigidBody, ToPhysics(value + bodyOffset));
        else
            rigidBody->setPosition(ToPhysics(value + bodyOffset));
    }
    position = value;
    positionDirty = 1;
    Wake();
}

void NEObject::SetRotation(const D3DXVECTOR3& value)
{
    if (rigidBody)
    {
        if (!IsFinite(value))
        {
            NEDebugOutput::Write("[Physics] Ignored a rotation that is not finite for object %d", id);
            return;
        }
        // The body turns at once, while the object's own matrix waits for the next update.
        rigidBody->setRotation(ToPhysicsRotation(value));
    }
    rotation = value;
    rotationDirty = 1;
    Wake();
}

void NEObject::SetScale(const D3DXVECTOR3& value)
{
    scaleMatrix._11 = value.x;
    scaleMatrix._22 = value.y;
    scaleMatrix._33 = value.z;
    // The comparison is exact; a scale of 1, 1, 1 lets Update leave out the scale product.
    scaled = (value.x == 1.0f && value.y == 1.0f && value.z == 1.0f) ? 0 : 1;
    // The local matrix is rebuilt at the next update even when nothing else changes.
    positionDirty = 1;
    Wake();
}

void NEObject::Update()
{
    // Cleared on entry, so after the call the flag speaks for this update alone. Children and
    // derived classes read it afterwards.
    changed = 0;
    if (HasDirtyFlag())
    {
        if (rotationDirty)
        {
            // Rz x Rx x Ry, each factor only for an angle that is not 0.
            D3DXMatrixIdentity(&rotationMatrix);
            // The first angle that is not 0 builds straight into the result; later ones are
            // multiplied on the right. With all three at 0 the identity stays.
            bool first = true;
            auto apply = [&](float angle, D3DXMATRIX* (*build)(D3DXMATRIX*, float))
            {
                if (angle == 0.0f) return;
                if (first)
                    build(&rotationMatrix, angle);
                else
                {
                    D3DXMATRIX factor;
                    build(&factor, angle);
                    D3DXMatrixMultiply(&rotationMatrix, &rotationMatrix, &factor);
                }
                first = false;
            };
            // With row vectors the leftmost factor acts first: roll, then pitch, then yaw.
            // ToPhysicsRotation uses the same order, so changing one without the other would turn
            // the body away from the object.
            apply(rotation.z, &D3DXMatrixRotationZ);
            apply(rotation.x, &D3DXMatrixRotationX);
            apply(rotation.y, &D3DXMatrixRotationY);
            rotationDirty = 0;
        }
        if (positionDirty)
        {
            SetRow(translationMatrix, 3, position);
            positionDirty = 0;
        }
        if (scaled)
        {
            // Scale comes first so that it stretches along the object's own axes; after the
            // rotation it would skew a turned object.
            D3DXMatrixMultiply(&localMatrix, &scaleMatrix, &rotationMatrix);
            D3DXMatrixMultiply(&localMatrix, &localMatrix, &translationMatrix);
        }
        else
            D3DXMatrixMultiply(&localMatrix, &rotationMatrix, &translationMatrix);
        // Holds as it stands for an object without a parent; with one, the matrix is built again
        // below.
        worldMatrix = localMatrix;
        ApplyParentMatrix(nullptr);
        changed = 1;
    }

    NEObject* parent = sceneNode && sceneNode->owner ? sceneNode->owner->object : nullptr;
    if (parent)
    {
        // A parent with a pending change is brought up to date first, so the child does not
        // combine with an old matrix.
        if (parent->HasDirtyFlag()) parent->Update();
        if (changed || parent->changed)
        {
            // Starts again from the local matrix because the world matrix may already contain the
            // parent. With the parent at x = 100 and the child at 5 the result is 105; multiplying
            // the old result once more would give 205.
            worldMatrix = localMatrix;
            ApplyParentMatrix(&parent->worldMatrix);
            changed = 1;
        }
    }

    if (rigidBody && !noReadBack)
    {
        // Also once after the body fell asleep: the step that put it to sleep may have moved it. A fixed or
        // keyframed body moves only where the script puts it, and the object holds that already.
        const BYTE bodyActive = rigidBody->isActive() && !rigidBody->isFixedOrKeyframed() ? 1 : 0;
        // Comes after the parent step, so for a moving body the physics has the last word on the
        // world matrix.
        if (bodyActive || bodyWasActive) ReadBackBody();
        bodyWasActive = bodyActive;
    }

    if (sceneNode)
    {
        // Children run only now, when this object's world matrix is final for the update.
        sceneNode->UpdateChildren();
        if (changed) Wake();
        NESceneNode* activeRoot = ObjectUpdateList::ActiveRoot();
        // Only nodes directly under the active root are queued; what hangs below goes with them. A
        // last change at 12 s keeps the object awake until 22 s, and the first update after that
        // queues it.
        if (activeRoot && sceneNode->owner == activeRoot && EngineSeconds() > awakeUntil)
            ObjectUpdateList::QueueFreeze(sceneNode);
    }
}

// The body's rotation columns become the world matrix's first three rows and its translation x 10
// the last; position = that translation - body offset; the world translation is then corrected by
// the rotated offset, so that the mesh's centre sits where the body is.
void NEObject::ReadBackBody()
{
    const hkTransform& transform = rigidBody->getTransform();
    // The body's rotation acts on column vectors and the world matrix on row vectors, so columns
    // turn into rows.
    for (int row = 0; row < 3; ++row)
    {
        const hkVector4& column = transform.getRotation().getColumn(row);
        SetRow(worldMatrix, row, D3DXVECTOR3(column(0), column(1), column(2)));
    }
    const hkVector4& t = transform.getTranslation();
    const D3DXVECTOR3 translation(t(0) * kFromPhysics, t(1) * kFromPhysics, t(2) * kFromPhysics);
    // The reverse of SetPosition: a body at x = 5.2 gives 52, less an offset of 2 is 50. No dirty
    // flag is set, as the world matrix is written directly here.
    position = translation - bodyOffset;
    const D3DXVECTOR3 rotatedOffset = bodyOffset.x * Row(worldMatrix, 0) +
                                      bodyOffset.y * Row(worldMatrix, 1) + bodyOffset.z * Row(worldMatrix, 2);
    SetRow(worldMatrix, 3, translation - rotatedOffset);
    // Without a parent matrix this only refreshes the axes and position copies; the body's
    // transform is already in world space.
    ApplyParentMatrix(nullptr);
    changed = 1;
}

void NEObject::PlaceBody() const
{
    if (rigidBody)
        rigidBody->setTransform(hkTransform(ToPhysicsRotation(rotation), ToPhysics(position + bodyOffset)));
}

void NEObject::CreatePhysicDummy(int kind, float radius)
{
    hkpWorld* world = NEPhysicsGlue::World();
    if (kind != 3 || rigidBody || !world) return;
    if (!std::isfinite(radius) || radius < 0.0f)
    {
        NEDebugOutput::Write(
            "[Physics] Ignored a physic dummy whose radius is not a finite number of 0 or more "
            "for object %d",
            id);
        return;
    }
    hkpRigidBodyCinfo info;
    dummyShape = new hkpSphereShape(radius * kToPhysics);
    if (!dummyShape) return; // out of physics memory (reported by the library)
    info.m_shape = dummyShape;
    hkpMassPropertiesUtil::setBodyMassPropertiesFromShape(dummyShape, 0.0f, info);
    info.m_motionType = hkpMotion::MOTION_KEYFRAMED;
    info.m_qualityType = 2; // keyframed
    rigidBody = new hkpRigidBody(info);
    if (!rigidBody)
    {
        // The body is null here, so this releases just the shape.
        DeletePhysicDummy();
        return;
    }
    bodyOffset = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    // From here the object leads and the body follows; Update does not read the transform back.
    noReadBack = 1;
    NEPhysicsGlue::AddEntity(rigidBody);
    // The body starts where the object is, not at the origin.
    PlaceBody();
}

// The body leaves the world before its reference is dropped, and goes before the shape it was
// built on. The pointers are cleared, so a second call does nothing.
void NEObject::DeletePhysicDummy()
{
    if (rigidBody)
    {
        NEPhysicsGlue::RemoveEntity(rigidBody);
        rigidBody->removeReference();
        rigidBody = nullptr;
    }
    if (dummyShape)
    {
        dummyShape->removeReference();
        dummyShape = nullptr;
    }
}

void NEObject::Wake()
{
    const float until = EngineSeconds() + kAwakeSeconds;
    awakeUntil = until;
    // A change under a frozen parent must reach the screen: the whole chain of parents wakes, and
    // the topmost one comes back under the active root.
    NESceneNode* top = sceneNode;
    // Climbs until the owner carries no object, which marks a root. For a wheel under a car under
    // the frozen root it stops at the car, and moving the car's node brings the wheel along.
    while (top && top->owner && top->owner->object)
    {
        top = top->owner;
        top->object->awakeUntil = until;
    }
    NESceneNode* frozenRoot = ObjectUpdateList::FrozenRoot();
    if (top && frozenRoot && top->owner == frozenRoot) top->MoveUnder(ObjectUpdateList::ActiveRoot());
}

void NEObject::AttachSceneNode()
{
    // A node from an earlier call is reused, so calling again moves it back under the active root
    // instead of making a second one.
    if (!sceneNode) sceneNode = new NESceneNode();
    sceneNode->object = this;
    if (NESceneNode* activeRoot = ObjectUpdateList::ActiveRoot()) sceneNode->MoveUnder(activeRoot);
    awakeUntil = EngineSeconds() + kAwakeSeconds;
}

void NEObject::DeleteSceneNode()
{
    delete sceneNode;
    sceneNode = nullptr;
}

void NEObject::ApplyParentMatrix(const D3DXMATRIX* parent)
{
    if (parent) D3DXMatrixMultiply(&worldMatrix, &worldMatrix, parent);
    RefreshFromWorldMatrix();
}

void NEObject::RefreshFromWorldMatrix()
{
    right = Row(worldMatrix, 0);
    up = Row(worldMatrix, 1);
    forward = Row(worldMatrix, 2);
    worldPosition = Row(worldMatrix, 3);
    worldPositionH = D3DXVECTOR4(worldPosition, 1.0f);
}

bool NEObject::FaceCameraY(D3DXVECTOR3& lastFacing)
{
    const NERenderDevice* device = NERenderDevice::Instance();
    const NEObject* camera = device ? device->camera : nullptr;
    if (!camera) return false;
    D3DXVECTOR3 facing = camera->worldPosition - worldPosition;
    facing.y = 0.0f;
    const float length = D3DXVec3Length(&facing);
    // A zero length means the camera is straight above or below; dividing by it would fill the
    // rows with invalid numbers.
    if (length > 0.0f && std::isfinite(length))
        lastFacing = facing / length;
    else if (lastFacing == D3DXVECTOR3())
        return false;
    // Horizontal and at right angles to the unit facing vector, so it has unit length too and the
    // cross product needs no normalising. The translation row is not touched.
    const D3DXVECTOR3 side(-lastFacing.z, 0.0f, lastFacing.x);
    D3DXVECTOR3 second;
    D3DXVec3Cross(&second, &lastFacing, &side);
    SetRow(worldMatrix, 0, side);
    SetRow(worldMatrix, 1, second);
    SetRow(worldMatrix, 2, lastFacing);
    RefreshFromWorldMatrix();
    Wake();
    return true;
}

void NEObject::LookAt(const D3DXVECTOR3& target)
{
    D3DXVECTOR3 direction = target - position;
    D3DXVec3Normalize(&direction, &direction);
    // A positive pitch looks down: a target one unit ahead in z and one below gives 45 degrees.
    // Yaw is 0 along +z and 90 degrees along +x.
    const D3DXVECTOR3 turned(
        std::atan2(-direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z)),
        std::atan2(direction.x, direction.z), rotation.z);
    if (turned != rotation)
        SetRotation(turned);
    else
        Wake();
}

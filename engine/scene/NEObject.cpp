#include "engine/scene/NEObject.h"

#include "engine/NEEngine.h"
#include "engine/scene/NECamera.h"
#include "engine/scene/NESceneNode.h"
#include "render/NERenderDevice.h"

#include <cmath>
#include <utility>

namespace
{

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

} // namespace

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
    DeleteSceneNode();
}

NEObject::NEObject(NEObject&& other) noexcept : NEObject()
{
    TakeOver(other);
}

NEObject& NEObject::operator=(NEObject&& other) noexcept
{
    if (this != &other)
    {
        DeleteSceneNode();
        TakeOver(other);
    }
    return *this;
}

void NEObject::TakeOver(NEObject& other)
{
    CopyFrom(other);
    sceneNode = std::exchange(other.sceneNode, nullptr);
    if (sceneNode) sceneNode->object = this;
    rigidBody = std::exchange(other.rigidBody, nullptr);
    dummyShape = std::exchange(other.dummyShape, nullptr);
}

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

void NEObject::SetPosition(const D3DXVECTOR3& value)
{
    position = value;
    // With a rigid body: (position + body offset) x 0.1 goes to the body's position.
    positionDirty = 1;
    Wake();
}

void NEObject::SetRotation(const D3DXVECTOR3& value)
{
    rotation = value;
    // With a rigid body: the yaw-pitch-roll quaternion (y, x, z) goes to the body's rotation.
    rotationDirty = 1;
    Wake();
}

void NEObject::SetScale(const D3DXVECTOR3& value)
{
    scaleMatrix._11 = value.x;
    scaleMatrix._22 = value.y;
    scaleMatrix._33 = value.z;
    scaled = (value.x == 1.0f && value.y == 1.0f && value.z == 1.0f) ? 0 : 1;
    // The local matrix is rebuilt at the next update even when nothing else changes.
    positionDirty = 1;
    Wake();
}

void NEObject::Update()
{
    changed = 0;
    if (HasDirtyFlag())
    {
        if (rotationDirty)
        {
            // Rz x Rx x Ry, each factor only for an angle that is not 0.
            D3DXMatrixIdentity(&rotationMatrix);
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
            D3DXMatrixMultiply(&localMatrix, &scaleMatrix, &rotationMatrix);
            D3DXMatrixMultiply(&localMatrix, &localMatrix, &translationMatrix);
        }
        else
            D3DXMatrixMultiply(&localMatrix, &rotationMatrix, &translationMatrix);
        worldMatrix = localMatrix;
        ApplyParentMatrix(nullptr);
        changed = 1;
    }

    NEObject* parent = sceneNode && sceneNode->owner ? sceneNode->owner->object : nullptr;
    if (parent)
    {
        if (parent->HasDirtyFlag()) parent->Update();
        if (changed || parent->changed)
        {
            worldMatrix = localMatrix;
            ApplyParentMatrix(&parent->worldMatrix);
            changed = 1;
        }
    }

    // With a rigid body that is active and read back: the body's rotation and translation x 10 make
    // the world matrix, position = that translation - body offset, and the translation is corrected
    // by the rotated offset; changed = 1.

    if (sceneNode)
    {
        sceneNode->UpdateChildren();
        if (changed) Wake();
        NESceneNode* activeRoot = ObjectUpdateList::ActiveRoot();
        if (activeRoot && sceneNode->owner == activeRoot && EngineSeconds() > awakeUntil)
            ObjectUpdateList::QueueFreeze(sceneNode);
    }
}

void NEObject::Wake()
{
    const float until = EngineSeconds() + kAwakeSeconds;
    awakeUntil = until;
    // A change under a frozen parent must reach the screen: the whole chain of parents wakes, and
    // the topmost one comes back under the active root.
    NESceneNode* top = sceneNode;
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
    if (length > 0.0f && std::isfinite(length))
        lastFacing = facing / length;
    else if (lastFacing == D3DXVECTOR3())
        return false;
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
    const D3DXVECTOR3 turned(
        std::atan2(-direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z)),
        std::atan2(direction.x, direction.z), rotation.z);
    if (turned != rotation)
        SetRotation(turned);
    else
        Wake();
}

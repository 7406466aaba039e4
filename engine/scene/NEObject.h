// The base of every scene object: its local transform, the world matrix built from it (and from the
// parent object's when it hangs under one), its node in the scene graph, and the time it stays awake.
// An object whose transform has not changed for ten seconds of engine time moves to the frozen root
// and is not updated until something changes it.
//
// Records live by value in the world manager's pools, which move them when they grow: a record moved
// into a new slot takes over its scene node (and the node follows it) and its rigid body, and the old
// slot keeps neither.
//
// An object may own a rigid body in the physics world: SetPosition and SetRotation hand the new
// transform to the body (engine units times 0.1, after the body offset), Update reads a moving body's
// transform back (times 10), and the physic-dummy operations make and free a keyframed sphere body.
// A position or rotation that is not finite never reaches a body: the call is ignored with a log line.
#pragma once

#include "platform/NED3DX.h"
#include "platform/NEWin32.h"

class NESceneNode;
class hkpRigidBody;
class hkpSphereShape;

class NEObject
{
public:
    // The objects' kinds as scripts and the scene-graph dumps see them.
    enum Type
    {
        kTypeCamera = 0,
        kTypeModel = 1,
        kTypeDummy = 2,
        kTypeLight = 3,
        kTypeSubModel = 4,
    };

    static constexpr float kAwakeSeconds = 10.0f;
    // Engine units to physics units and back.
    static constexpr float kToPhysics = 0.1f;
    static constexpr float kFromPhysics = 10.0f;

    NEObject();
    virtual ~NEObject(); // destroys the scene node when the object still has one
    NEObject(NEObject&& other) noexcept;
    NEObject& operator=(NEObject&& other) noexcept;
    NEObject(const NEObject&) = delete;
    NEObject& operator=(const NEObject&) = delete;

    void SetPosition(const D3DXVECTOR3& value);
    // Euler angles in radians: x pitch, y yaw, z roll.
    void SetRotation(const D3DXVECTOR3& value);
    // The new scale reaches the world matrix at the next update.
    void SetScale(const D3DXVECTOR3& value);
    // Once per frame for each active object the scene graph reaches, on the main thread or on the
    // scene graph's worker; each object on one thread per frame.
    virtual void Update();
    virtual int GetType() const = 0;

    // Back under the active root when frozen, and awake for another ten seconds.
    void Wake();
    // The object's node, made when it has none, under the active root; awake for ten seconds.
    void AttachSceneNode();
    void DeleteSceneNode();
    // With a parent matrix the world matrix is carried by it; the world-position copies and the
    // axes are refreshed from the world matrix in every case.
    void ApplyParentMatrix(const D3DXMATRIX* parent);
    // The transform fields and matrices of the other record.
    void CopyFrom(const NEObject& other);
    // Turns the world matrix's rotation rows about the vertical axis to face the current camera.
    // lastFacing holds the horizontal direction used the previous time (zero before the first): with
    // the camera straight above or below, there is no horizontal direction and that one is used
    // again (or the rows stay as they are when there is none). Without a current camera nothing
    // turns. True when the rows were written.
    bool FaceCameraY(D3DXVECTOR3& lastFacing);
    // Pitch and yaw towards the target; roll stays. Marks the rotation only when it changed.
    void LookAt(const D3DXVECTOR3& target);

    // A keyframed sphere body of radius x 0.1 at the object's position and rotation, for kind 3
    // (sphere) only, and only while the object has no body and the physics world exists. A radius that
    // is negative or not finite is refused with a log line.
    void CreatePhysicDummy(int kind, float radius);
    // Removes the object's body from the world and releases it and the dummy shape; nothing without.
    void DeletePhysicDummy();
    // The body's transform for the object's current position (plus the body offset) and rotation.
    void PlaceBody() const;

    bool HasDirtyFlag() const { return positionDirty || rotationDirty; }
    // Engine seconds since start, 0 before the engine exists.
    static float EngineSeconds();

    D3DXVECTOR3 position;
    BYTE positionDirty = 1;
    D3DXMATRIX translationMatrix;
    D3DXVECTOR3 rotation;
    BYTE rotationDirty = 1;
    D3DXMATRIX rotationMatrix;
    D3DXVECTOR3 forward; // third row of the world matrix
    D3DXVECTOR3 right;   // first row
    D3DXVECTOR3 up;      // second row
    D3DXMATRIX localMatrix;
    D3DXMATRIX worldMatrix;
    D3DXVECTOR3 worldPosition;
    D3DXVECTOR4 worldPositionH; // (x, y, z, 1) for the plane tests
    D3DXMATRIX scaleMatrix;
    BYTE scaled = 0;
    D3DXMATRIX worldViewProjection; // written by the render queue build
    BYTE changed = 0;               // the world matrix was recomputed this frame
    float awakeUntil = 0.0f;
    NESceneNode* sceneNode = nullptr; // owned
    BYTE noReadBack = 0;              // the body follows the object, not the other way
    BYTE bodyWasActive = 0;           // the body was awake at the last update
    hkpRigidBody* rigidBody = nullptr;
    D3DXVECTOR3 bodyOffset;
    hkpSphereShape* dummyShape = nullptr;
    BYTE active = 0;
    int id = 0;

private:
    void ReadBackBody();
    void TakeOver(NEObject& other);
    void RefreshFromWorldMatrix();
};

// One object of a model's mesh, drawn with the model's materials; optionally a billboard that turns
// about the vertical axis to face the current camera.
#pragma once

#include "engine/scene/NEObject.h"

class NEMesh;
struct NEMeshFileObject;
struct NEMeshObject;

class NESubModel : public NEObject
{
public:
    int GetType() const override { return kTypeSubModel; }
    // The base update; a billboard then faces the current camera.
    void Update() override;

    // The mesh-file object it draws, or null.
    const NEMeshFileObject* FileObject() const;
    // The radius of its mesh-file object's bounds; 0 without one.
    float BoundsRadius() const;

    NEMeshObject* meshObject = nullptr;
    NEMesh* mesh = nullptr; // the model's
    BYTE visible = 1;
    // The horizontal direction of the last billboard turn, kept for a camera straight overhead.
    D3DXVECTOR3 billboardFacing;
};

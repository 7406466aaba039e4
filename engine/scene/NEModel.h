// An instance of a mesh: its sub-models (one per object of the mesh file), its dummies, its own copies
// of the materials' parameters, and the flags and animation range the render paths read. Decals are
// model records too.
#pragma once

#include "assets/NEMesh.h"
#include "engine/NEArray.h"
#include "engine/scene/NEDummy.h"
#include "engine/scene/NEObject.h"

class NESubModel;

// A sub-model of a model: where it is in the sub-model pool, its id, and the record itself (found
// again from the pool index whenever the pool grows).
struct NEModelSubObject
{
    int poolIndex = 0;
    int id = 0;
    NESubModel* subModel = nullptr;
};

// The model's own copy of one material's unique parameters, which scripts may change per instance.
struct NEModelMaterial
{
    NEArray<MeshMaterialRecord> params{1};
};

class NEModel : public NEObject
{
public:
    int GetType() const override { return kTypeModel; }

    // The debug drawing of the model's collision data draws nothing; the model is brought up to date.
    void DrawWireframe(bool triangles, bool bounds, bool normals);
    // One material record per material of the mesh, each a copy of its unique parameters.
    void CopyMaterials(const NEMesh& source);
    // The mesh's name, or the empty text without a mesh.
    const char* MeshName() const;

    NEMesh* mesh = nullptr; // holds one use of the mesh while the model lives
    NEArray<NEModelSubObject> subObjects{1};
    // The dummies stay where they are when the model record moves: the array hands its storage over.
    NEArray<model::NEDummy> dummies{1};
    NEArray<NEModelMaterial> materials{1};
    BYTE visible = 1;
    BYTE collide = 1; // only collidable models take part in ray casts
    BYTE physicsFixed = 0; // set by the scripts: the body stays where it is
    int particleLimit = 0;
    int particlePass = -1;
    int firstFrame = 0;
    int lastFrame = 1;
    float animationTime = 0.0f;
    // A new number each time the record is taken for a model, never 0 for one in use: what is kept
    // by id for a deleted model does not reach the model that takes its id and record next.
    unsigned int serial = 0;
};

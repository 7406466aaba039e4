/*
 * Follows a sub-model's mesh object to its file object, where either link may be null, and turns
 * billboards after the base update.
 */
#include "engine/scene/NESubModel.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshData.h"

void NESubModel::Update()
{
    NEObject::Update();
    if (meshObject && meshObject->billboard) FaceCameraY(billboardFacing);
}

const NEMeshFileObject* NESubModel::FileObject() const
{
    return meshObject ? meshObject->fileObject : nullptr;
}

float NESubModel::BoundsRadius() const
{
    const NEMeshFileObject* object = FileObject();
    return object ? object->bounds.radius : 0.0f;
}

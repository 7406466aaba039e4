/*
 * Updates a model on a wireframe request, copies its mesh's material parameters and reports the
 * mesh name.
 */
#include "engine/scene/NEModel.h"

void NEModel::DrawWireframe(bool, bool, bool)
{
    Update();
}

void NEModel::CopyMaterials(const NEMesh& source)
{
    // Emptied first, so a second call replaces the records instead of adding to them.
    materials.Free();
    materials.Grow(source.materials.Count());
    for (const NEMeshMaterial& material : source.materials)
    {
        NEModelMaterial copy;
        copy.params.Grow(material.uniqueParams.Count());
        for (const MeshMaterialRecord& record : material.uniqueParams) copy.params.Append(record);
        materials.Append(std::move(copy));
    }
}

const char* NEModel::MeshName() const
{
    return mesh ? mesh->name.c_str() : "";
}

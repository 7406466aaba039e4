/*
 * Fills and frees the value packs of a material's shader parameters, answers small lookups on a
 * loaded mesh and hands back what the mesh holds. A pack goes through Reserve, Add and Pack in
 * that order, since Pack sizes its buffer from the total that Add builds up. Release lowers use
 * counts and deletes no mesh file or texture itself.
 */
#include "assets/NEMesh.h"

#include "assets/NEMeshData.h"
#include "assets/NETexture.h"

#include <algorithm>
#include <cstring>

const float* MeshMaterialRecord::Values() const
{
    switch (kind)
    {
        case kFloat:
            return &value1;
        case kFloat2:
            return value2;
        case kFloat3:
            return value3;
        case kFloat4:
            return value4;
        default:
            return nullptr;
    }
}

void NEMaterialParamBlock::Reserve(NEShaderHandle* parameter, int count)
{
    handle = parameter;
    byteTotal = 0;
    entries.Grow(count);
}

bool NEMaterialParamBlock::Add(const std::string& name, uint32_t byteSize, const void* value)
{
    // The value array holds 16 bytes, so a larger size is turned away before the copy, with the
    // total unchanged.
    if (byteSize > NEMaterialParam::kMaxBytes) return false;
    NEMaterialParam entry;
    entry.name = name;
    entry.byteSize = byteSize;
    std::memcpy(entry.value, value, byteSize);
    entries.Append(std::move(entry));
    byteTotal += byteSize;
    return true;
}

void NEMaterialParamBlock::Pack()
{
    // Values of 4 and 12 bytes give a buffer of 16 with the second value at offset 4; a total of 0
    // leaves no buffer.
    packed.reset(byteTotal ? new uint8_t[byteTotal] : nullptr);
    uint32_t offset = 0;
    for (const NEMaterialParam& entry : entries)
    {
        std::memcpy(packed.get() + offset, entry.value, entry.byteSize);
        offset += entry.byteSize;
    }
}

void NEMaterialParamBlock::Free()
{
    packed.reset();
    entries.Free();
    byteTotal = 0;
}

NEMeshMaterial* NEMesh::FindMaterial(const std::string& materialName)
{
    for (NEMeshMaterial& material : materials)
        if (material.name == materialName) return &material;
    return nullptr;
}

bool NEMesh::HasSlot(int32_t slot) const
{
    return slot == -1 || std::find(slots.begin(), slots.end(), slot) != slots.end();
}

void NEMesh::SetDecalSize(float width, float height)
{
    // Width 2 and height 3 give 3, 2, 3, 1.
    decalSize[0] = std::max(width, height);
    decalSize[1] = width;
    decalSize[2] = height;
    decalSize[3] = 1.0f;
}

void NEMesh::Release()
{
    if (meshData) --meshData->refCount;
    // Frame 0 is meshData, already let go of.
    if (animated)
        for (int i = 1; i < animationFrames.Count(); ++i)
            if (animationFrames[i]) --animationFrames[i]->refCount;
    // With the pointer cleared and the lists emptied, the destructor's own call to Release lowers
    // no count a second time.
    meshData = nullptr;
    animationFrames.Free();
    // The slots' textures are let go of too, so that the texture bank's purge can remove them.
    for (NEMeshMaterial& material : materials)
        for (NEMeshTextureSlot& slot : material.textures)
            if (slot.texture) slot.texture->ReleaseReference();
    materials.Free();
    objects.Free();
    slots.Free();
    name.clear();
}

#include "engine/script/NEScriptShader.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "engine/script/NEScriptArgs.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <memory>
#include <vector>

namespace
{

// Where a material parameter lies: an entry of the shared parameters of one material of a mesh. The
// entry is found again from these at every call, so a mesh that was purged, or whose parameters were
// read again and now differ, is noticed instead of read.
struct ParamLocation
{
    const NEMesh* mesh = nullptr;
    int material = 0;
    int entry = 0;
    std::string name; // the parameter's name when the number was handed out

    bool operator==(const ParamLocation& other) const
    {
        return mesh == other.mesh && material == other.material && entry == other.entry && name == other.name;
    }
};

NEScriptReferences<NEShaderEffect> g_effects;
NEScriptReferences<NEShaderHandle> g_handles;
NEScriptReferences<ParamLocation> g_params;
std::vector<std::unique_ptr<ParamLocation>> g_locations; // every location a number was handed out for

// The effect a reference names, when the shader bank still holds it.
NEShaderEffect* EffectArgument(const NEScriptArgs& args, int position)
{
    NEShaderEffect* effect = args.Reference(position, g_effects);
    const NEShaderBank* bank = NEShaderBank::Instance();
    if (!effect || !bank) return nullptr;
    for (int i = 0; i < bank->EffectCount(); ++i)
        if (bank->EffectAt(i) == effect) return effect;
    return nullptr;
}

// Calls set(effect, handle) for the effect and handle references of the first two arguments when the
// handle is one of that effect's, then clears the handle's last value, so that the draw code sends its
// own value again. A handle reference of 0 (a parameter the effect lacks) does nothing.
template<typename Set>
int WithHandle(lua_State* state, Set set)
{
    const NEScriptArgs args(state);
    NEShaderEffect* effect = EffectArgument(args, 1);
    NEShaderHandle* handle = args.Reference(2, g_handles);
    if (!effect || !handle || !effect->OwnsHandle(handle)) return 0;
    set(*effect, handle, args);
    handle->ClearLastValue();
    return 0;
}

int ReferenceFor(const ParamLocation& location)
{
    for (const auto& known : g_locations)
        if (*known == location) return g_params.Reference(known.get());
    g_locations.push_back(std::make_unique<ParamLocation>(location));
    return g_params.Reference(g_locations.back().get());
}

// The first entry of that name in the material's shared parameters, as a location.
bool FindInMaterial(const NEMesh& mesh, int material, const std::string& parameter, ParamLocation* found)
{
    const NEArray<MeshMaterialRecord>& records = mesh.materials[material].sharedParams;
    for (int entry = 0; entry < records.Count(); ++entry)
    {
        const NEShaderHandle* handle = records[entry].handle;
        if (!handle || handle->GetName() != parameter) continue;
        *found = {&mesh, material, entry, parameter};
        return true;
    }
    return false;
}

// The record a parameter reference names, when its mesh is still in the bank and the entry still
// holds the parameter it was handed out for.
MeshMaterialRecord* ParamArgument(const NEScriptArgs& args)
{
    const ParamLocation* location = args.Reference(1, g_params);
    const NEMeshBank* bank = NEMeshBank::Instance();
    if (!location || !bank) return nullptr;
    for (NEMesh* mesh : bank->Meshes())
    {
        if (mesh != location->mesh) continue;
        if (!mesh->materials.Valid(location->material)) return nullptr;
        NEArray<MeshMaterialRecord>& records = mesh->materials[location->material].sharedParams;
        if (!records.Valid(location->entry)) return nullptr;
        MeshMaterialRecord& record = records[location->entry];
        if (!record.handle || record.handle->GetName() != location->name) return nullptr;
        return &record;
    }
    return nullptr;
}

// Stores the values in the record's slot of that kind and makes it the record's kind.
template<int Kind>
int SetParam(lua_State* state)
{
    const NEScriptArgs args(state);
    MeshMaterialRecord* record = ParamArgument(args);
    if (!record) return 0;
    float* slot = Kind == MeshMaterialRecord::kFloat    ? &record->value1
                  : Kind == MeshMaterialRecord::kFloat2 ? record->value2
                  : Kind == MeshMaterialRecord::kFloat3 ? record->value3
                                                        : record->value4;
    for (int i = 0; i < Kind; ++i) slot[i] = args.Float(2 + i);
    record->kind = Kind;
    return 0;
}

} // namespace

int NEShaderReload(lua_State* state)
{
    NEShaderBank* bank = NEShaderBank::Instance();
    return NEScriptPush(state, bank ? bank->ReloadShader(NEScriptArgs(state).String(1)) : false);
}

// An effect that cannot be found has the reference 0, and so has a parameter the effect lacks.
int NEShaderHandleGetHandle(lua_State* state)
{
    const NEScriptArgs args(state);
    NEShaderBank* bank = NEShaderBank::Instance();
    NEShaderEffect* effect = bank ? bank->GetShader(args.String(1)) : nullptr;
    if (!effect) return NEScriptPush(state, 0, 0);
    NEShaderHandle* handle = effect->GetHandle(args.String(2).c_str(), false);
    return NEScriptPush(state, g_effects.Reference(effect), g_handles.Reference(handle));
}

int NEShaderHandleSetFloat(lua_State* state)
{
    return WithHandle(state, [](NEShaderEffect& effect, NEShaderHandle* handle, const NEScriptArgs& args)
                      { effect.SetFloat(handle, args.Float(3)); });
}

int NEShaderHandleSetVector2(lua_State* state)
{
    return WithHandle(state,
                      [](NEShaderEffect& effect, NEShaderHandle* handle, const NEScriptArgs& args)
                      {
                          const float xy[2] = {args.Float(3), args.Float(4)};
                          effect.SetVector2(handle, xy);
                      });
}

int NEShaderHandleSetVector3(lua_State* state)
{
    return WithHandle(state,
                      [](NEShaderEffect& effect, NEShaderHandle* handle, const NEScriptArgs& args)
                      {
                          const float xyz[3] = {args.Float(3), args.Float(4), args.Float(5)};
                          effect.SetVector3(handle, xyz);
                      });
}

int NEShaderParamGetValue(lua_State* state)
{
    const MeshMaterialRecord* record = ParamArgument(NEScriptArgs(state));
    if (!record) return 0;
    switch (record->kind)
    {
        case MeshMaterialRecord::kFloat:
            return NEScriptPush(state, record->value1);
        case MeshMaterialRecord::kFloat2:
            return NEScriptPush(state, record->value2[0], record->value2[1]);
        case MeshMaterialRecord::kFloat3:
            return NEScriptPush(state, record->value3[0], record->value3[1], record->value3[2]);
        case MeshMaterialRecord::kFloat4:
            return NEScriptPush(state, record->value4[0], record->value4[1], record->value4[2],
                                record->value4[3]);
        default:
            return 0;
    }
}

int NEShaderParamSetFloat(lua_State* state)
{
    return SetParam<MeshMaterialRecord::kFloat>(state);
}

int NEShaderParamSetVector2(lua_State* state)
{
    return SetParam<MeshMaterialRecord::kFloat2>(state);
}

int NEShaderParamSetVector3(lua_State* state)
{
    return SetParam<MeshMaterialRecord::kFloat3>(state);
}

int NEShaderParamSetVector4(lua_State* state)
{
    return SetParam<MeshMaterialRecord::kFloat4>(state);
}

int NEShaderParamReference(const NEMesh& mesh, const std::string& parameter, const std::string& material)
{
    ParamLocation found;
    for (int i = 0; i < mesh.materials.Count(); ++i)
    {
        if (!material.empty() && mesh.materials[i].name != material) continue;
        if (FindInMaterial(mesh, i, parameter, &found)) return ReferenceFor(found);
        if (!material.empty()) return 0; // only the first material of that name is searched
    }
    return 0;
}

void NEScriptShaderForgetReferences()
{
    g_effects.ForgetAll();
    g_handles.ForgetAll();
    g_params.ForgetAll();
    g_locations.clear();
}

#include "engine/script/NEScriptShader.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NEWorldManager.h"
#include "engine/script/NEScriptArgs.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace
{

// Where a material parameter lies: an entry of the shared parameters of one material of a mesh, or
// an entry of a model's own parameters for one material. The entry is found again from these at every
// call, never kept by address: model records move when their pool grows, a model may be deleted and
// its id and record taken by another (the serial tells them apart), and a mesh may be purged or its
// parameters read again and now differ. What is no longer there is noticed instead of read.
struct ParamLocation
{
    const NEMesh* mesh = nullptr; // a mesh material's entry, or null for a model's own entry
    int modelId = 0;
    unsigned int modelSerial = 0;
    int material = 0;
    int entry = 0;
    std::string name; // the parameter's name when the number was handed out

    auto Key() const { return std::tie(mesh, modelId, modelSerial, material, entry, name); }
    bool operator<(const ParamLocation& other) const { return Key() < other.Key(); }
};

NEScriptReferences<NEShaderEffect> g_effects;
NEScriptReferences<NEShaderHandle> g_handles;
NEScriptReferences<const ParamLocation> g_params;
// Every location a number was handed out for; the set's nodes stay where they are, so the numbers
// name them by address.
std::set<ParamLocation> g_locations;
// Locations that can never name anything again are let go once the set has grown to this size.
constexpr size_t kFirstSweep = 64;
size_t g_sweepAt = kFirstSweep;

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

// The mesh of a location, when the bank still holds it.
NEMesh* LiveMesh(const ParamLocation& location)
{
    const NEMeshBank* bank = NEMeshBank::Instance();
    if (!bank) return nullptr;
    for (NEMesh* mesh : bank->Meshes())
        if (mesh == location.mesh) return mesh;
    return nullptr;
}

// The model of a location, when its id still names the model it was handed out for.
NEModel* LiveModel(const ParamLocation& location)
{
    NEWorldManager* world = NEWorldManager::Instance();
    NEModel* model = world ? world->GetModel(location.modelId) : nullptr;
    return model && model->serial == location.modelSerial ? model : nullptr;
}

// True when the location's mesh or model is gone for good: its number can never name anything again.
bool Gone(const ParamLocation& location)
{
    return location.mesh ? !LiveMesh(location) : !LiveModel(location);
}

// The entry of that place when it still holds the parameter of that name.
MeshMaterialRecord* EntryNamed(NEArray<MeshMaterialRecord>& records, int entry, const std::string& name)
{
    if (!records.Valid(entry)) return nullptr;
    MeshMaterialRecord& record = records[entry];
    return record.handle && record.handle->GetName() == name ? &record : nullptr;
}

// The record a location names now, or null.
MeshMaterialRecord* Resolve(const ParamLocation& location)
{
    if (location.mesh)
    {
        NEMesh* mesh = LiveMesh(location);
        if (!mesh || !mesh->materials.Valid(location.material)) return nullptr;
        return EntryNamed(mesh->materials[location.material].sharedParams, location.entry, location.name);
    }
    NEModel* model = LiveModel(location);
    if (!model || !model->materials.Valid(location.material)) return nullptr;
    return EntryNamed(model->materials[location.material].params, location.entry, location.name);
}

// Lets go of the locations whose mesh or model is gone, so that a game that keeps making models and
// asking for their parameters does not keep every location it ever asked for.
void SweepLocations()
{
    for (auto it = g_locations.begin(); it != g_locations.end();)
    {
        if (!Gone(*it))
        {
            ++it;
            continue;
        }
        g_params.Forget(&*it);
        it = g_locations.erase(it);
    }
    g_sweepAt = std::max(kFirstSweep, 2 * g_locations.size());
}

int ReferenceFor(const ParamLocation& location)
{
    if (g_locations.size() >= g_sweepAt) SweepLocations();
    return g_params.Reference(&*g_locations.insert(location).first);
}

// The index of the first entry of that name, or -1.
int FindEntry(const NEArray<MeshMaterialRecord>& records, const std::string& parameter)
{
    for (int entry = 0; entry < records.Count(); ++entry)
    {
        const NEShaderHandle* handle = records[entry].handle;
        if (handle && handle->GetName() == parameter) return entry;
    }
    return -1;
}

// The number for the first parameter of that name among the model's own, in material order; 0 when
// it has none.
int ModelParamReference(const NEModel& model, const std::string& parameter)
{
    for (int material = 0; material < model.materials.Count(); ++material)
    {
        const int entry = FindEntry(model.materials[material].params, parameter);
        if (entry >= 0) return ReferenceFor({nullptr, model.id, model.serial, material, entry, parameter});
    }
    return 0;
}

// The record a parameter reference names, or null.
MeshMaterialRecord* ParamArgument(const NEScriptArgs& args)
{
    const ParamLocation* location = args.Reference(1, g_params);
    return location ? Resolve(*location) : nullptr;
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

// The model's own parameters come first, whatever the material name; then its mesh's.
int NEShaderParamGetHandle(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    const NEModel* model = args.Model(1);
    if (!model) return 0;
    const std::string parameter = args.String(2);
    int reference = ModelParamReference(*model, parameter);
    if (!reference && model->mesh)
        reference = NEShaderParamReference(*model->mesh, parameter, args.String(3));
    return reference ? NEScriptPush(state, reference) : 0;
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
    for (int i = 0; i < mesh.materials.Count(); ++i)
    {
        if (!material.empty() && mesh.materials[i].name != material) continue;
        const int entry = FindEntry(mesh.materials[i].sharedParams, parameter);
        if (entry >= 0) return ReferenceFor({&mesh, 0, 0, i, entry, parameter});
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
    g_sweepAt = kFirstSweep;
}

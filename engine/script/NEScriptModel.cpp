/*
 * Lua-callable functions that create models, decals and slots through the world manager and change
 * or query what exists. The model setters share SetModel, which resolves the id in argument 1 and
 * hands the model and the remaining arguments to a small lambda. As Lua expects, each function
 * returns the number of values it pushed, so 0 means that the script gets nothing back. The
 * creation functions that need the world manager push nothing while there is none.
 */
#include "engine/script/NEScriptModel.h"

#include "assets/NEMesh.h"
#include "assets/NEMeshBank.h"
#include "assets/NEMeshData.h"
#include "engine/script/NEScriptArgs.h"
#include "engine/script/NEScriptObject.h"
#include "render/NEShaderEffect.h"

namespace
{

// Applies the setter to the model or decal the first argument names.
template<typename Setter>
int SetModel(lua_State* state, const char* function, Setter setter)
{
    const NEScriptArgs args(state, function);
    // An id that resolves to nothing skips the setter, and the result is 0 values either way, so a
    // script cannot tell the two cases apart.
    if (NEModel* model = args.Model(1)) setter(*model, args);
    return 0;
}

// Pushes a list of {name = ..., handle = id} records.
template<typename Entry>
void PushHandles(lua_State* state, int count, Entry entry)
{
    // The callback must leave exactly one value on the Lua stack for each index. The name and id
    // start out fresh for every record, so nothing carries over from the one before.
    NEScriptPushList(state, count,
                     [&](int i)
                     {
                         std::string name;
                         int id = 0;
                         entry(i, name, id);
                         // Sized for no array part and two named fields; the table stays on top of
                         // the stack as the list's element.
                         lua_createtable(state, 0, 2);
                         NEScriptSetField(state, "name", name);
                         NEScriptSetField(state, "handle", id);
                     });
}

} // namespace

// The id and node, then the sub-models (the mesh file's object names) and the dummies, each list
// in the model's order and always present.
int NEModelAdd(lua_State* state)
{
    NEWorldManager* world = NEWorldManager::Instance();
    if (!world) return 0;
    const int id = world->AddModel(NEScriptArgs(state).String(1));
    const NEModel& model = *world->GetModel(id);
    // The push order is the order of the script's results, so the id and node have to go before
    // the two lists.
    NEScriptPushNewObject(state, id);
    PushHandles(state, model.subObjects.Count(),
                [&model](int i, std::string& name, int& handle)
                {
                    // A sub-model without a file object still gets a record, with an empty name,
                    // so list positions keep matching the model's.
                    const NEMeshFileObject* object = model.subObjects[i].subModel->FileObject();
                    name = object ? object->name : std::string();
                    handle = model.subObjects[i].id;
                });
    // Dummy names are held by the mesh data, not by the model's dummies. Without a mesh or its
    // data the handles are still listed, with empty names.
    const NEMeshData* file = model.mesh ? model.mesh->meshData : nullptr;
    PushHandles(state, model.dummies.Count(),
                [&model, file](int i, std::string& name, int& handle)
                {
                    // File and model dummies are paired by index. With three dummies in the model
                    // and two in the file, the third record has an empty name and a valid handle.
                    name = file && file->dummies.Valid(i) ? file->dummies[i].name : std::string();
                    handle = model.dummies[i].id;
                });
    // Two values from NEScriptPushNewObject (id and node reference) and one list from each
    // PushHandles call: 2 + 1 + 1 = 4.
    return 4;
}

// Returns the same first two results as NEModelAdd, id and node reference, but no lists.
int NEDecalAdd(lua_State* state)
{
    NEWorldManager* world = NEWorldManager::Instance();
    if (!world) return 0;
    return NEScriptPushNewObject(state, world->AddDecal(NEScriptArgs(state).String(1)));
}

// Only passes the name to the mesh bank; no scene object is made and the script gets no result.
int NEModelPreload(lua_State* state)
{
    if (NEMeshBank* bank = NEMeshBank::Instance()) bank->PreloadMesh(NEScriptArgs(state).String(1));
    return 0;
}

// Pushes the one value AddSlot returns, without the node reference that models and decals come
// with.
int NESlotAdd(lua_State* state)
{
    NEWorldManager* world = NEWorldManager::Instance();
    return world ? NEScriptPush(state, world->AddSlot(NEScriptArgs(state).String(1))) : 0;
}

int NEModelSetVisible(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args) { model.visible = args.Bool(2) ? 1 : 0; });
}

int NEModelSetCollide(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args) { model.collide = args.Bool(2) ? 1 : 0; });
}

int NEModelUpdate(lua_State* state)
{
    return SetModel(state, __func__, [](NEModel& model, const NEScriptArgs&) { model.Update(); });
}

// The third flag is read and has no effect.
int NEModelDrawWireframe(lua_State* state)
{
    // Argument 4 is skipped, so the last flag has to stay at position 5.
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args)
                    { model.DrawWireframe(args.Bool(2), args.Bool(3), args.Bool(5)); });
}

// The mesh file's bounding radius, centre and extents (min x, max x, min y, max y, min z, max z).
int NEModelGetCollision(lua_State* state)
{
    const NEModel* model = NEScriptArgs(state, __func__).Model(1);
    const NEMeshData* file = model && model->mesh ? model->mesh->meshData : nullptr;
    // An unknown id, a model without a mesh and a mesh without data all give no results instead of
    // zeros.
    if (!file) return 0;
    const NEMeshBounds& b = file->bounds;
    // Ten values: 1 radius, 3 for the centre and 6 extents. They come from the mesh data, so the
    // object's own position, rotation and scale are not applied.
    return NEScriptPush(state, b.radius, b.centre.x, b.centre.y, b.centre.z, b.minX, b.maxX, b.minY, b.maxY,
                        b.minZ, b.maxZ);
}

// Does not use SetModel because the id in argument 1 is resolved as a sub-model, not as a model.
int NESubModelSetVisible(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    if (NESubModel* subModel = args.SubModel(1)) subModel->visible = args.Bool(2) ? 1 : 0;
    return 0;
}

int NEModelSetAnimationFrames(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args)
                    {
                        // Both ends are stored exactly as given, and the animation time is left
                        // alone.
                        model.firstFrame = args.Int(2);
                        model.lastFrame = args.Int(3);
                    });
}

int NEModelSetAnimationT(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args) { model.animationTime = args.Float(2); });
}

int NEParticleLimit(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args) { model.particleLimit = args.Int(2); });
}

// The pass of that name in the effect of the mesh's first material that has one; a mesh without an
// effect leaves the pass as it is.
int NEParticlePass(lua_State* state)
{
    return SetModel(state, __func__,
                    [](NEModel& model, const NEScriptArgs& args)
                    {
                        if (!model.mesh) return;
                        // The first material with an effect decides, and the search ends there
                        // whatever GetPass returns. If material 0 has no effect but 1 and 2 do,
                        // only the effect of material 1 is asked.
                        for (const NEMeshMaterial& material : model.mesh->materials)
                            if (material.effect)
                            {
                                model.particlePass = material.effect->GetPass(args.String(2).c_str());
                                return;
                            }
                    });
}

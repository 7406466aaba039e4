#include "engine/script/NEScriptRaycast.h"

#include "engine/script/NEScriptArgs.h"

namespace
{

int Raycast(lua_State* state, bool collisionParts)
{
    const NEScriptArgs args(state);
    NEWorldManager* world = NEWorldManager::Instance();
    // Any id that is not a model's ignores nothing.
    if (!world || !world->Raycast(args.Vector(1), args.Vector(4), args.Float(7), args.Int(8), args.Model(9),
                                  collisionParts))
        return 0;
    const NEArray<NEWorldManager::RayHit>& hits = world->Hits();
    return NEScriptPushList(state, hits.Count(),
                            [&](int i)
                            {
                                const NEWorldManager::RayHit& hit = hits[i];
                                lua_createtable(state, 0, 4);
                                NEScriptSetField(state, "distance", hit.distance);
                                lua_createtable(state, 0, 3);
                                NEScriptSetField(state, "x", hit.normal.x);
                                NEScriptSetField(state, "y", hit.normal.y);
                                NEScriptSetField(state, "z", hit.normal.z);
                                lua_setfield(state, -2, "normal");
                                NEScriptSetField(state, "object", hit.model->id);
                                NEScriptSetField(state, "subobject", hit.subObject->id);
                            });
}

} // namespace

int NERaycastLine(lua_State* state)
{
    return Raycast(state, false);
}

int NERaycastLineFast(lua_State* state)
{
    return Raycast(state, true);
}

int NERaycastFindModels(lua_State* state)
{
    const NEScriptArgs args(state);
    NEWorldManager* world = NEWorldManager::Instance();
    if (!world || !world->FindModels(args.Vector(1), args.Float(4), args.Int(5))) return 0;
    const NEArray<int>& found = world->Found();
    return NEScriptPushList(state, found.Count(), [&](int i) { lua_pushinteger(state, found[i]); });
}

/*
 * Lua-callable searches over the scene's models: the arguments are read by position, the world
 * manager runs the search, and its result array is then turned into a new Lua list. Both ray
 * functions go through Raycast and differ only in the flag that selects the collision parts. The
 * manager holds the results, so they are read right after the search that filled them.
 */
#include "engine/script/NEScriptRaycast.h"

#include "engine/script/NEScriptArgs.h"

namespace
{

// The model the ray passes through: none for a negative id (the usual -1), and none, with the log line,
// for an id that names no model or decal.
const NEModel* IgnoredModel(const NEScriptArgs& args)
{
    int id = 0;
    // The sign is tested before the lookup so that -1 does not cause a log line. An id of 0 is not
    // negative and is looked up like any other.
    if (args.Id(9, id) && id < 0) return nullptr;
    return args.Model(9);
}

int Raycast(lua_State* state, const char* function, bool collisionParts)
{
    const NEScriptArgs args(state, function);
    NEWorldManager* world = NEWorldManager::Instance();
    // Each Vector call takes three arguments, 1 to 3 and 4 to 6, which puts the distance at 7 and
    // the slot at 8. A failed cast returns no value, not an empty list, so scripts have to test
    // for nil.
    if (!world || !world->Raycast(args.Vector(1), args.Vector(4), args.Float(7), args.Int(8),
                                  IgnoredModel(args), collisionParts))
        return 0;
    const NEArray<NEWorldManager::RayHit>& hits = world->Hits();
    return NEScriptPushList(state, hits.Count(),
                            [&](int i)
                            {
                                const NEWorldManager::RayHit& hit = hits[i];
                                lua_createtable(state, 0, 4);
                                NEScriptSetField(state, "distance", hit.distance);
                                // The normal is a nested table built on top of the hit's record,
                                // so the next three fields go into it.
                                lua_createtable(state, 0, 3);
                                NEScriptSetField(state, "x", hit.normal.x);
                                NEScriptSetField(state, "y", hit.normal.y);
                                NEScriptSetField(state, "z", hit.normal.z);
                                // Pops the normal and stores it in the record below it, at -2; the
                                // record is on top again for the remaining fields.
                                lua_setfield(state, -2, "normal");
                                NEScriptSetField(state, "object", hit.model->id);
                                NEScriptSetField(state, "subobject", hit.subObject->id);
                            });
}

} // namespace

int NERaycastLine(lua_State* state)
{
    return Raycast(state, __func__, false);
}

int NERaycastLineFast(lua_State* state)
{
    return Raycast(state, __func__, true);
}

int NERaycastFindModels(lua_State* state)
{
    const NEScriptArgs args(state);
    NEWorldManager* world = NEWorldManager::Instance();
    // The centre takes arguments 1 to 3, so the radius is 4 and the slot 5.
    if (!world || !world->FindModels(args.Vector(1), args.Float(4), args.Int(5))) return 0;
    const NEArray<int>& found = world->Found();
    // Unlike the ray hits, the elements are plain ids, one integer pushed for each index.
    return NEScriptPushList(state, found.Count(), [&](int i) { lua_pushinteger(state, found[i]); });
}

#include "engine/script/NEScriptObject.h"

#include "engine/scene/NESceneNode.h"
#include "engine/script/NEScriptArgs.h"

namespace
{

NEScriptReferences<NESceneNode> g_nodes;

// The object's Update, run count times, then its vector pushed.
int PushAfterUpdate(lua_State* state, const char* function, int updates, const D3DXVECTOR3 NEObject::*field)
{
    NEObject* object = NEScriptArgs(state, function).Object(1);
    if (!object) return 0;
    for (int i = 0; i < updates; ++i) object->Update();
    const D3DXVECTOR3& value = object->*field;
    return NEScriptPush(state, value.x, value.y, value.z);
}

// Applies the setter to the object with the vector of arguments 2 to 4.
template<typename Setter>
int SetVector(lua_State* state, const char* function, Setter setter)
{
    const NEScriptArgs args(state, function);
    if (NEObject* object = args.Object(1)) setter(*object, args.Vector(2));
    return 0;
}

} // namespace

int NEScriptPushNewObject(lua_State* state, int id)
{
    NEWorldManager* world = NEWorldManager::Instance();
    NEObject* object = world ? world->GetObject(id) : nullptr;
    NESceneNode* node = object ? object->sceneNode : nullptr;
    // A reused record keeps its node: the new object gets a number of its own, and the number of the
    // object that held the record before names nothing any more.
    g_nodes.Forget(node);
    return NEScriptPush(state, id, g_nodes.Reference(node));
}

NESceneNode* NEScriptResolveNode(int reference)
{
    return g_nodes.Resolve(reference);
}

void NEScriptForgetNodes()
{
    g_nodes.ForgetAll();
}

// Parent 0 stands for the active root (so the object with id 0 is never a parent). A move that
// would hang a node under itself or its own branch is refused, and so is a parent that names
// nothing.
int NENodeChange(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NEObject* object = args.Object(1);
    if (!object || !object->sceneNode) return 0;
    // A moved object's world matrix is built again at its next update, under its new parent.
    int parentId = -1;
    if (args.Id(2, parentId) && parentId == 0)
    {
        if (!object->sceneNode->MoveUnder(ObjectUpdateList::ActiveRoot())) return 0;
        object->positionDirty = 1;
        object->Wake();
        return 0;
    }
    NEObject* parent = args.Object(2);
    if (parent && parent->sceneNode && object->sceneNode->MoveUnder(parent->sceneNode))
        object->positionDirty = 1;
    return 0;
}

int NEObjectSetPosition(lua_State* state)
{
    return SetVector(state, __func__,
                     [](NEObject& object, const D3DXVECTOR3& value) { object.SetPosition(value); });
}

int NEObjectSetRotation(lua_State* state)
{
    return SetVector(state, __func__,
                     [](NEObject& object, const D3DXVECTOR3& value) { object.SetRotation(value); });
}

int NEObjectSetScale(lua_State* state)
{
    return SetVector(state, __func__,
                     [](NEObject& object, const D3DXVECTOR3& value) { object.SetScale(value); });
}

// The field alone: the object is not marked changed and does not wake.
int NEObjectSetPositionVector(lua_State* state)
{
    return SetVector(state, __func__,
                     [](NEObject& object, const D3DXVECTOR3& value) { object.position = value; });
}

int NEObjectSetRotationVector(lua_State* state)
{
    return SetVector(state, __func__,
                     [](NEObject& object, const D3DXVECTOR3& value) { object.rotation = value; });
}

// The axes are read after two updates: the second catches a parent that changed in the first.
int NEObjectGetForward(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 2, &NEObject::forward);
}

int NEObjectGetRight(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 2, &NEObject::right);
}

int NEObjectGetUp(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 2, &NEObject::up);
}

int NEObjectGetPosition(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 1, &NEObject::position);
}

int NEObjectGetRotation(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 1, &NEObject::rotation);
}

int NEObjectGetWorldPosition(lua_State* state)
{
    return PushAfterUpdate(state, __func__, 1, &NEObject::worldPosition);
}

int NEObjectDelete(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NEWorldManager* world = NEWorldManager::Instance();
    NEObject* object = args.Object(1);
    int id = 0;
    if (!world || !object || !args.Id(1, id)) return 0;
    g_nodes.Forget(object->sceneNode);
    world->DeleteObject(id);
    return 0;
}

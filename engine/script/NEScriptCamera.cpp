#include "engine/script/NEScriptCamera.h"

#include "engine/script/NEScriptArgs.h"
#include "engine/script/NEScriptObject.h"

namespace
{

// A deferred light is drawn as a volume half as large again as its range.
constexpr float kDeferredVolumeScale = 1.5f;

// Applies the setter to the light the first argument names.
template<typename Setter>
int SetLight(lua_State* state, const char* function, Setter setter)
{
    const NEScriptArgs args(state, function);
    if (NELight* light = args.Light(1)) setter(*light, args);
    return 0;
}

} // namespace

int NECameraAdd(lua_State* state)
{
    const NEScriptArgs args(state);
    NEWorldManager* world = NEWorldManager::Instance();
    if (!world) return 0;
    return NEScriptPushNewObject(state, world->AddCamera(args.Int(1), args.Float(2), args.Float(3)));
}

int NECameraSetFov(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NECamera* camera = args.Camera(1);
    if (camera) camera->SetProjection(args.Int(2), camera->nearDistance, camera->farDistance);
    return 0;
}

int NECameraMouseToWorld(lua_State* state)
{
    const NEScriptArgs args(state, __func__);
    NECamera* camera = args.Camera(1);
    if (!camera) return 0;
    // A camera moved since the last frame picks from where it is now.
    if (camera->HasDirtyFlag()) camera->Update();
    D3DXVECTOR3 nearPoint;
    D3DXVECTOR3 farPoint;
    camera->MouseToWorld(static_cast<float>(args.Int(2)), static_cast<float>(args.Int(3)), &nearPoint,
                         &farPoint);
    return NEScriptPush(state, nearPoint.x, nearPoint.y, nearPoint.z, farPoint.x, farPoint.y, farPoint.z);
}

int NELightAdd(lua_State* state)
{
    NEWorldManager* world = NEWorldManager::Instance();
    if (!world) return 0;
    return NEScriptPushNewObject(state, world->AddLight(NEScriptArgs(state).Int(1)));
}

int NELightSetEnabled(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args) { light.enabled = args.Bool(2) ? 1 : 0; });
}

int NELightSetColor(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args) { light.colour = args.Vector(2); });
}

// The direction as set and the world direction both take it; a light that turns with its rotation
// recomputes the world one at its next update.
int NELightSetDirection(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args)
                    {
                        light.localDirection = args.Vector(2);
                        light.direction = light.localDirection;
                    });
}

// The scale reaches the light's world matrix at its next update even when the light does not move.
int NELightSetRange(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args)
                    {
                        const float range = args.Float(2);
                        if (light.deferred)
                        {
                            const float volume = range * kDeferredVolumeScale;
                            light.boundingRange = volume;
                            light.SetScale(D3DXVECTOR3(volume, volume, volume));
                        }
                        else
                            light.boundingRange = range;
                        light.range = range;
                    });
}

int NELightSetCone(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args) { light.cone = args.Float(2); });
}

int NELightSetParam(lua_State* state)
{
    return SetLight(state, __func__,
                    [](NELight& light, const NEScriptArgs& args) { light.parameter = args.Float(2); });
}

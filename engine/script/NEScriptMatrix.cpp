#include "engine/script/NEScriptMatrix.h"

#include "engine/script/NEScriptArgs.h"
#include "platform/NED3DXMath.h"

namespace
{

D3DXMATRIX IdentityMatrix()
{
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    return matrix;
}

// Scripts run on the main thread only, so one matrix serves every call. It starts as the identity, so
// NEMatrixMulLast before any other call hands the point back unchanged.
D3DXMATRIX g_kept = IdentityMatrix();

// Multiplies the rotation on the right of the kept matrix; the first rotation is taken alone.
void Turn(bool& first, const D3DXMATRIX& rotation)
{
    if (first)
        g_kept = rotation;
    else
        D3DXMatrixMultiply(&g_kept, &g_kept, &rotation);
    first = false;
}

// The point (x, y, z, 1) through the kept matrix; its first three components are the results.
int PushTransformedPoint(lua_State* state, const D3DXVECTOR3& point)
{
    D3DXVECTOR4 result;
    D3DXVec3Transform(&result, &point, &g_kept);
    return NEScriptPush(state, result.x, result.y, result.z);
}

D3DXVECTOR3 ReadVector(const NEScriptArgs& args, int first)
{
    return D3DXVECTOR3(args.Float(first), args.Float(first + 1), args.Float(first + 2));
}

} // namespace

// Arguments x, y, z, rx, ry, rz: the point is turned about Z, then X, then Y; an angle of exactly 0
// adds no rotation, and three zero angles leave the identity.
int NEMatrixMul(lua_State* state)
{
    const NEScriptArgs args(state);
    const float rx = args.Float(4);
    const float ry = args.Float(5);
    const float rz = args.Float(6);
    D3DXMATRIX rotation;
    bool first = true;
    D3DXMatrixIdentity(&g_kept);
    if (rz != 0.0f) Turn(first, *D3DXMatrixRotationZ(&rotation, rz));
    if (rx != 0.0f) Turn(first, *D3DXMatrixRotationX(&rotation, rx));
    if (ry != 0.0f) Turn(first, *D3DXMatrixRotationY(&rotation, ry));
    return PushTransformedPoint(state, ReadVector(args, 1));
}

int NEMatrixMulLast(lua_State* state)
{
    return PushTransformedPoint(state, ReadVector(NEScriptArgs(state), 1));
}

// Arguments x, y, z, yaw, pitch, roll: the kept matrix becomes the yaw-pitch-roll rotation and the
// vector is turned as a direction, without translation.
int NEMatrixMulNormal(lua_State* state)
{
    const NEScriptArgs args(state);
    D3DXMatrixRotationYawPitchRoll(&g_kept, args.Float(4), args.Float(5), args.Float(6));
    const D3DXVECTOR3 direction = ReadVector(args, 1);
    D3DXVECTOR3 result;
    D3DXVec3TransformNormal(&result, &direction, &g_kept);
    return NEScriptPush(state, result.x, result.y, result.z);
}

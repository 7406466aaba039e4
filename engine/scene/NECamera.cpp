/*
 * Derives a camera's view, combined matrices and culling planes from its world transform, and
 * answers visibility and picking queries. The base update tells whether the world matrix was
 * recomputed; only then is the view inverted and RefreshProducts run, which also follows a
 * projection change. The sphere tests read the planes, while MouseToWorld works straight from the
 * field of view and the world matrix. The shadow setup ends by replacing the planes with those of
 * its orthographic matrix.
 */
#include "engine/scene/NECamera.h"

#include "engine/scene/NELight.h"
#include "engine/scene/NEModel.h"
#include "engine/scene/NESubModel.h"
#include "render/NERenderDevice.h"

#include <cmath>

namespace
{

// Points are row vectors here, so column c holds the factors that give clip coordinate c.
D3DXPLANE Column(const D3DXMATRIX& m, int c)
{
    return D3DXPLANE(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
}

D3DXPLANE Sum(const D3DXPLANE& a, const D3DXPLANE& b, float sign)
{
    return D3DXPLANE(a.a + sign * b.a, a.b + sign * b.b, a.c + sign * b.c, a.d + sign * b.d);
}

} // namespace

NECamera::NECamera()
{
    D3DXMatrixIdentity(&inverseViewProjection);
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&projection);
    D3DXMatrixIdentity(&viewProjection);
    D3DXMatrixIdentity(&shadowViewProjection);
}

float NECamera::Aspect()
{
    const NERenderDevice* device = NERenderDevice::Instance();
    if (!device || device->width <= 0 || device->height <= 0) return 1.0f;
    return static_cast<float>(device->width) / static_cast<float>(device->height);
}

void NECamera::Update()
{
    NEObject::Update();
    // A camera hanging under a moving object changes without a dirty flag of its own, so the view
    // follows every recomputed world matrix.
    if (!changed) return;
    D3DXMatrixInverse(&view, &worldDeterminant, &worldMatrix);
    RefreshProducts();
}

void NECamera::RefreshProducts()
{
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    D3DXMatrixInverse(&inverseViewProjection, nullptr, &viewProjection);
    ExtractFrustumPlanes(viewProjection);
}

void NECamera::SetProjection(int fovDegrees, float nearValue, float farValue)
{
    if (fovDegrees != -1) fov = fovDegrees;
    if (nearValue != -1.0f) nearDistance = nearValue;
    if (farValue != -1.0f) farDistance = farValue;
    D3DXMatrixPerspectiveFovLH(&projection, static_cast<float>(fov) * kDegreesToRadians, Aspect(),
                               nearDistance, farDistance);
    // The planes follow the new projection at once, so culling never uses the old field of view.
    RefreshProducts();
}

void NECamera::ReapplyProjection()
{
    SetProjection(fov, nearDistance, farDistance);
}

void NECamera::ExtractFrustumPlanes(const D3DXMATRIX& m)
{
    // A point is inside when -w <= x <= w, -w <= y <= w and 0 <= z <= w. Each bound becomes a
    // plane: x >= -w is c4 + c1, and the near one is c3 alone because depth starts at 0.
    const D3DXPLANE c1 = Column(m, 0), c2 = Column(m, 1), c3 = Column(m, 2), c4 = Column(m, 3);
    frustum[kPlaneLeft] = Sum(c4, c1, 1.0f);
    frustum[kPlaneRight] = Sum(c4, c1, -1.0f);
    frustum[kPlaneTop] = Sum(c4, c2, -1.0f);
    frustum[kPlaneBottom] = Sum(c4, c2, 1.0f);
    frustum[kPlaneNear] = c3;
    frustum[kPlaneFar] = Sum(c4, c3, -1.0f);
    // Unit normals make the plane dot product a distance that can be compared with a radius.
    for (D3DXPLANE& plane : frustum) D3DXPlaneNormalize(&plane, &plane);
}

bool NECamera::IsSphereVisible(const D3DXVECTOR4& centre, float radius)
{
    if (HasDirtyFlag()) Update();
    // A centre 5 behind a plane with radius 5 gives 0 and still counts as visible.
    for (const D3DXPLANE& plane : frustum)
        if (D3DXPlaneDot(&plane, &centre) + radius < 0.0f) return false;
    return true;
}

bool NECamera::IsSphereVisible(const NELight& light)
{
    return IsSphereVisible(light.worldPositionH, light.range);
}

bool NECamera::IsModelVisible(const NESubModel& subModel, const NEModel& model)
{
    const float decalExtent = model.mesh ? model.mesh->decalSize[0] : 0.0f;
    return IsSphereVisible(subModel.worldPositionH, subModel.BoundsRadius() + decalExtent);
}

void NECamera::MouseToWorld(float x, float y, D3DXVECTOR3* nearPoint, D3DXVECTOR3* farPoint) const
{
    const NERenderDevice* device = NERenderDevice::Instance();
    const float width = device && device->width > 0 ? static_cast<float>(device->width) : 1.0f;
    const float height = device && device->height > 0 ? static_cast<float>(device->height) : 1.0f;
    const float t = std::tan(static_cast<float>(fov) * kDegreesToRadians * 0.5f);
    // On a screen 800 wide, x = 400 gives 0 and x = 800 gives t times the aspect; y is flipped
    // because screen rows grow downwards.
    const float dx = (x / (width / 2.0f) - 1.0f) * t * (width / height);
    const float dy = (1.0f - y / (height / 2.0f)) * t;
    const D3DXVECTOR3 onNear(dx * nearDistance, dy * nearDistance, nearDistance);
    const D3DXVECTOR3 onFar(dx * farDistance, dy * farDistance, farDistance);
    D3DXVec3TransformCoord(nearPoint, &onNear, &worldMatrix);
    D3DXVec3TransformCoord(farPoint, &onFar, &worldMatrix);
}

void NECamera::UpdateShadowCamera(const NECamera& mainCamera)
{
    const float d = (mainCamera.farDistance - mainCamera.nearDistance) * kShadowOffsetFactor;
    const D3DXVECTOR3& p = mainCamera.position;
    // LookAt aims from the stored position, so that is set first. With near 1 and far 1001, d is
    // about 707 and the eye lies about 1000 from the target.
    SetPosition(D3DXVECTOR3(p.x + d, p.y + d, 0.0f));
    LookAt(D3DXVECTOR3(p.x, p.y, 0.0f));
    Update();
    D3DXMATRIX orthographic;
    D3DXMatrixOrthoLH(&orthographic, kShadowSize, kShadowSize, kShadowNear, kShadowFar);
    D3DXMatrixMultiply(&shadowViewProjection, &view, &orthographic);
    // Has to follow Update, which fills the planes from the perspective product.
    ExtractFrustumPlanes(shadowViewProjection);
}

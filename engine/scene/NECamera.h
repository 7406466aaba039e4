// A camera: the view from its world matrix, a left-handed perspective projection, the frustum planes
// for culling, the visibility tests of lights and sub-models, mouse picking, and the orthographic
// shadow camera of the deferred renderer.
#pragma once

#include "engine/scene/NEObject.h"

class NELight;
class NEModel;
class NESubModel;

class NECamera : public NEObject
{
public:
    static constexpr float kDegreesToRadians = 0.017453292f;
    static constexpr float kShadowOffsetFactor = 0.707106f;
    static constexpr float kShadowSize = 8000.0f;
    static constexpr float kShadowNear = 1.0f;
    static constexpr float kShadowFar = 8000.0f;
    // The frustum planes, in the order they are extracted.
    enum Plane
    {
        kPlaneLeft = 0,
        kPlaneRight = 1,
        kPlaneTop = 2,
        kPlaneBottom = 3,
        kPlaneNear = 4,
        kPlaneFar = 5,
        kPlaneCount = 6,
    };

    NECamera();

    int GetType() const override { return kTypeCamera; }
    // The base update; when the world matrix changed, the view, its products and the planes follow.
    void Update() override;

    // fov in whole degrees; -1 (or -1.0 for the distances) keeps the stored value. The aspect is
    // the back buffer's width / height.
    void SetProjection(int fovDegrees, float nearDistance, float farDistance);
    void ReapplyProjection();
    // The six planes of the matrix's frustum, each normalised.
    void ExtractFrustumPlanes(const D3DXMATRIX& m);
    // Outside when the sphere lies wholly behind one plane; touching from inside is visible. The
    // camera first catches up with a pending change of its own.
    bool IsSphereVisible(const D3DXVECTOR4& centre, float radius);
    bool IsSphereVisible(const NELight& light);
    // The sub-model's sphere: its world position, the radius of its mesh-file object's bounds plus
    // the model's decal extent.
    bool IsModelVisible(const NESubModel& subModel, const NEModel& model);
    // The points under the screen position on the near and the far plane, in world space.
    void MouseToWorld(float x, float y, D3DXVECTOR3* nearPoint, D3DXVECTOR3* farPoint) const;
    // This camera becomes the shadow camera of the main one: above and beside it, looking down at
    // the point under it, with an orthographic projection.
    void UpdateShadowCamera(const NECamera& mainCamera);

    D3DXMATRIX inverseViewProjection;
    D3DXMATRIX view;
    float worldDeterminant = 0.0f;
    D3DXMATRIX projection;
    D3DXMATRIX viewProjection;
    D3DXMATRIX shadowViewProjection;
    D3DXPLANE frustum[kPlaneCount];
    int fov = 0;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;

private:
    void RefreshProducts();
    // The back buffer's width / height; 1 while there is no back buffer.
    static float Aspect();
};

// The deferred-shading render path ("deferred"): opaque geometry into four screen-sized geometry
// targets, decals blended into them, lights drawn as volumes into a light target, an optional
// shadow map, and a composite into the scene target; transparent items as the forward path does.
#pragma once

#include "engine/NESingleton.h"
#include "engine/scene/NECamera.h"
#include "render/NERenderManager.h"
#include "render/NERenderTarget.h"

class NERenderDeferred : public NERenderManager, public NESingleton<NERenderDeferred>
{
public:
    static constexpr int kShadowMapSize = 2048;
    static constexpr int kShadowFov = 120;
    static constexpr float kShadowNear = 100.0f;
    static constexpr float kShadowFar = 30000.0f;
    static constexpr const char* kLightVolumeMesh = "deferred_point.xml";

    // False, with a log line, when an effect or the light volume the path draws with is missing. A
    // "shadows" value that names no pass of the composite effect is logged and drawn as 0.
    bool Start(bool clearFlag, int shadows, bool lightCountWarning);
    void Stop();

    void RenderSky() override;
    void RenderDepthPrepass() override;
    void RenderOpaque() override;
    void RenderAlpha() override;

    // 0: no shadow map; otherwise also the composite's pass.
    int Shadows() const { return m_shadows; }
    const NERenderTarget& PositionTarget() const { return m_position; }
    const NERenderTarget& DiffuseTarget() const { return m_diffuse; }
    const NERenderTarget& NormalTarget() const { return m_normal; }
    const NERenderTarget& SpecularTarget() const { return m_specular; }
    const NERenderTarget& LightTarget() const { return m_light; }
    const NERenderTarget& ShadowTarget() const { return m_shadowTarget; }
    const NECamera& ShadowCamera() const { return m_shadowCamera; }

private:
    friend class NESingleton<NERenderDeferred>;
    NERenderDeferred() = default;
    ~NERenderDeferred() override;

    // The vertex buffer, index buffer and depth buffers of one object of one animation frame (frame
    // numbers outside the animation take the mesh's own file).
    static const NEMeshFileObject& FrameObject(const NEDrawItem& item, int frame);
    // The depth-only indices when the object has them, else its own.
    static IDirect3DIndexBuffer9* DepthIndices(const NEMeshFileObject& object);
    void DrawDepth(NEShaderEffect* depth, const NESubModel& subModel, int vertexCount, int triangleCount);
    // Ends the open pass when the effect or pass changes, then begins the item's.
    void SwitchPass(NEShaderEffect* effect, int pass);
    void EndOpenPass();

    void GeometryPass();
    void DecalPass();
    void LightPass();
    void DrawLights(); // the light volumes of the enabled lights in view
    void DrawLightVolume(NELight& light, int outsidePass);
    void ShadowPass();
    void CompositePass();

    NERenderTarget m_position;
    NERenderTarget m_diffuse;
    NERenderTarget m_normal;
    NERenderTarget m_specular;
    NERenderTarget m_light;
    NEShaderEffect* m_geometryEffect = nullptr;
    NEShaderEffect* m_decalEffect = nullptr;
    NEShaderEffect* m_lightEffect = nullptr;
    NEShaderHandle* m_lightTextures[4] = {}; // position, diffuse, normal, specular
    NEShaderHandle* m_lightHandle = nullptr;
    NEShaderEffect* m_compositeEffect = nullptr;
    NEShaderHandle* m_compositeTextures[5] = {}; // position, diffuse, normal, light, specular
    int m_shadows = 0;
    NEMesh* m_lightVolume = nullptr;
    NEShaderHandle* m_animHandle = nullptr;
    NEShaderEffect* m_shadowEffect = nullptr;
    NERenderTarget m_shadowTarget;
    NECamera m_shadowCamera;
    NEShaderHandle* m_shadowMapHandle = nullptr;
    NEShaderHandle* m_lightMatrixHandle = nullptr;

    // The pass open across draws of one effect.
    NEShaderEffect* m_passEffect = nullptr;
    int m_openPass = -1;
};

// The deferred-shading render path ("deferred"): opaque geometry into four screen-sized geometry
// targets, decals blended into them, lights drawn as volumes into a light target, an optional
// shadow map, and a composite into the scene target; transparent items as the forward path does.
#pragma once

#include "engine/NESingleton.h"
#include "render/NERenderManager.h"

class NERenderDeferred : public NERenderManager, public NESingleton<NERenderDeferred>
{
public:
    void Start(bool clearFlag, int shadows, bool lightCountWarning);
    void Stop();

    void RenderSky() override;
    void RenderDepthPrepass() override;
    void RenderOpaque() override;
    void RenderAlpha() override;

    // 0 or less: no shadow map; otherwise also the composite's pass.
    int Shadows() const { return m_shadows; }

private:
    friend class NESingleton<NERenderDeferred>;
    NERenderDeferred() = default;
    ~NERenderDeferred() override = default;

    int m_shadows = 0;
};

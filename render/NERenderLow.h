// The render path for weak hardware ("low"): every opaque object with the one effect "LowEnd",
// without lights, after a depth pre-pass; no sky and no transparent objects.
#pragma once

#include "engine/NESingleton.h"
#include "render/NERenderManager.h"

class NERenderLow : public NERenderManager, public NESingleton<NERenderLow>
{
public:
    // False, with a log line, when an effect the path draws with is missing.
    bool Start(bool clearFlag);
    void Stop();

    void RenderSky() override;
    void RenderDepthPrepass() override;
    void RenderOpaque() override;
    void RenderAlpha() override;

private:
    friend class NESingleton<NERenderLow>;
    NERenderLow() = default;
    ~NERenderLow() override = default;

    NEShaderEffect* m_lowEffect = nullptr;
};

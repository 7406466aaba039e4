// The forward-lit render path ("forward"): sky box, depth pre-pass, every opaque item with its own
// material effect and the nearby lights it declares, then the transparent items from far to near.
#pragma once

#include "engine/NESingleton.h"
#include "render/NERenderManager.h"

class NERenderHigh : public NERenderManager, public NESingleton<NERenderHigh>
{
public:
    // False, with a log line, when an effect the path draws with is missing.
    bool Start(bool lightCountWarning, bool clearFlag);
    void Stop();

    void RenderSky() override;
    void RenderDepthPrepass() override;
    void RenderOpaque() override;
    void RenderAlpha() override;

private:
    friend class NESingleton<NERenderHigh>;
    NERenderHigh() = default;
    ~NERenderHigh() override = default;
};

// The 2D overlay: textured quads, plain quads and bitmap-font text in screen pixels, ordered by
// depth and drawn after post-processing with one vertex buffer and the effect "GuiShader".
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "platform/NED3D9.h"
#include "render/NEGuiElement.h"

class NEGuiFont;
class NERenderManager;
class NEShaderEffect;
class NEShaderHandle;

class NEGuiManager : public NESingleton<NEGuiManager>
{
public:
    static constexpr int kPoolStep = 20;

    // A draw-list entry: the element's depth and slot.
    struct DrawEntry
    {
        float depth = 0.0f;
        int slot = 0;
    };

    // A run of triangles drawn with one texture and one pass.
    struct Batch
    {
        NETexture* texture = nullptr;
        int firstVertex = 0;
        int triangleCount = 0;
        int kind = 0;
    };

    // Takes the device and the engine's render path, makes the first free element records and
    // logs the start.
    void Start();
    // Frees the vertex storage, fonts and element records and logs the stop.
    void Stop();
    // Draws the visible elements (once per frame, after post-processing).
    void Render();

    int ElementCapacity() const { return m_elements.Count(); }
    const NEGuiElement* Element(int id) const { return m_elements.Valid(id) ? &m_elements[id] : nullptr; }

private:
    friend class NESingleton<NEGuiManager>;
    NEGuiManager() = default;
    ~NEGuiManager() = default;
    NEGuiManager(const NEGuiManager&) = delete;
    NEGuiManager& operator=(const NEGuiManager&) = delete;

    // Rebuilds the vertices of changed elements.
    void UpdateGeometry();

    IDirect3DDevice9* m_device = nullptr;
    NERenderManager* m_renderManager = nullptr;
    uint8_t m_flags[2] = {0, 0}; // geometry dirty, order dirty
    NEShaderEffect* m_effect = nullptr;
    NEShaderHandle* m_textureHandle = nullptr;
    int m_currentPass = -1;
    int m_quadCount = 0;
    NEArray<NEGuiFont*> m_fonts{1};
    NEArray<NEGuiElement> m_elements{kPoolStep};
    NEArray<DrawEntry> m_drawList{1};
    NEArray<Batch> m_batches{1};
};

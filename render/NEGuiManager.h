// The 2D overlay: textured quads, plain quads and bitmap-font text in screen pixels, ordered by
// depth and drawn after post-processing with one vertex buffer and the effect "GuiShader", whose pass
// is the element's kind. Texture and kind changes in the depth order split the draw into batches.
//
// Elements are addressed by id (their pool slot) and never by a kept pointer: the pool moves them when
// it grows. Setters mark what changed; the next Render rewrites only the changed elements' vertices in
// place, or, when the draw order changed, rebuilds the order, the batches and the whole buffer.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "platform/NED3D9.h"
#include "render/NEGuiElement.h"

#include <string>
#include <vector>

class NEGuiFont;
class NERenderManager;
class NEShaderEffect;
class NEShaderHandle;

class NEGuiManager : public NESingleton<NEGuiManager>
{
public:
    static constexpr int kPoolStep = 20;
    static constexpr const char* kEffectName = "GuiShader";
    static constexpr const char* kTextureHandleName = "texGui";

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

        bool operator==(const Batch& other) const
        {
            return texture == other.texture && firstVertex == other.firstVertex &&
                   triangleCount == other.triangleCount && kind == other.kind;
        }
    };

    // Takes the device, the engine's render path and the "GuiShader" effect, makes the first free
    // element records and logs the start.
    void Start();
    // Frees the vertex storage, fonts and element records and logs the stop. The textures the
    // elements and fonts hold are left to the texture bank, which stops later.
    void Stop();
    // Draws the visible elements (once per frame, after post-processing).
    void Render();

    // A new element showing the texture of that name (a plain quad for an empty name), with its
    // defaults; its id. A full pool grows by kPoolStep records.
    int AddElement(const std::string& textureName);
    // Gives back the element's texture and frees its slot; nothing for an id that names no element.
    void RemoveElement(int id);
    // Gives the element the font of that file (loaded or shared), whose page becomes its texture and
    // whose pass its kind; an empty name takes the font away. The font's size, or 0 for an empty name,
    // a font that cannot be loaded (the element is then unchanged) or an id that names no element.
    float SetElementFont(int id, const std::string& fontName);
    // The font of that file, loaded on its first request, with one reference to its page texture for
    // the caller. Null when it cannot be loaded; a failed font is not kept.
    NEGuiFont* LoadFont(const std::string& fileName);

    // The element in use at that id, or null.
    NEGuiElement* GetElement(int id);
    const NEGuiElement* Element(int id) const { return m_elements.Valid(id) ? &m_elements[id] : nullptr; }
    int ElementCapacity() const { return m_elements.Count(); }

    // What the last rebuild made, for tests and tools.
    const NEArray<DrawEntry>& DrawList() const { return m_drawList; }
    const NEArray<Batch>& Batches() const { return m_batches; }
    const std::vector<NEGuiVertex>& Vertices() const { return m_vertices; }
    int QuadCount() const { return m_quadCount; }
    IDirect3DVertexBuffer9* VertexBuffer() const { return m_vertexBuffer; }
    int FontCount() const { return m_fonts.Count(); }
    NEGuiFont* FontAt(int i) const { return m_fonts.Valid(i) ? m_fonts[i] : nullptr; }
    NEShaderEffect* Effect() const { return m_effect; }
    bool GeometryDirty() const { return m_flags[NEGuiElement::kGeometryDirty] != 0; }
    bool OrderDirty() const { return m_flags[NEGuiElement::kOrderDirty] != 0; }

private:
    friend class NESingleton<NEGuiManager>;
    NEGuiManager() = default;
    ~NEGuiManager();
    NEGuiManager(const NEGuiManager&) = delete;
    NEGuiManager& operator=(const NEGuiManager&) = delete;

    // Rebuilds what the setters marked: the changed elements' vertices, or everything.
    void UpdateGeometry();
    void UpdateElements();
    void RebuildAll();
    // The sorted draw list of the visible elements, the batches and the quad count.
    void UpdateDrawOrder();
    void InsertByDepth(float depth, int slot);
    void DrawBatches();
    void ReleaseBuffer();
    void DeleteFonts();

    IDirect3DDevice9* m_device = nullptr;
    NERenderManager* m_renderManager = nullptr;
    uint8_t m_flags[2] = {0, 0}; // geometry dirty, order dirty
    NEShaderEffect* m_effect = nullptr;
    NEShaderHandle* m_textureHandle = nullptr;
    int m_currentPass = -1;
    std::vector<NEGuiVertex> m_vertices; // the buffer's copy in main memory, six per quad
    int m_quadCount = 0;
    IDirect3DVertexBuffer9* m_vertexBuffer = nullptr;
    NEArray<NEGuiFont*> m_fonts{1};
    NEArray<NEGuiElement> m_elements{kPoolStep};
    NEArray<DrawEntry> m_drawList{1};
    NEArray<Batch> m_batches{1};
};

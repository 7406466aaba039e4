// One element of the 2D overlay, held by value in the GUI manager's pool; its slot number is the
// id scripts hold. The setters change the fields and mark what the manager must rebuild before the
// next GUI pass: the element's own vertices, the geometry, or the whole draw order.
#pragma once

#include "platform/NED3D9.h"
#include "platform/NED3DXMath.h"

#include <cstdint>
#include <string>

class NEGuiFont;
class NETexture;

// A pre-transformed vertex of the overlay: screen position, corner colour, texture coordinate, and
// the corner's alpha in the first float of the second texture coordinate.
struct NEGuiVertex
{
    static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2; // 0x244

    float x = 0.0f, y = 0.0f, z = 0.0f, rhw = 1.0f;
    uint32_t colour = 0;
    float u = 0.0f, v = 0.0f;
    float alpha = 0.0f;
    float unused = 0.0f;
};
static_assert(sizeof(NEGuiVertex) == 36, "the vertex format's stride");

struct NEGuiElement
{
    // The kind is also the effect pass the element is drawn with.
    enum Kind
    {
        kTexturedQuad = 0,
        kText = 1,
        kPlainQuad = 2,
    };
    // Corners, in the order of the alphas and colours.
    enum Corner
    {
        kTopLeft = 0,
        kTopRight = 1,
        kBottomLeft = 2,
        kBottomRight = 3,
    };
    // The manager's two flags that every element points to.
    enum ManagerFlag
    {
        kGeometryDirty = 0,
        kOrderDirty = 1,
    };
    static constexpr int kQuadVertices = 6;
    static constexpr uint32_t kOpaque = 0xFF000000u;

    uint8_t inUse = 0;
    int id = 0;
    NETexture* texture = nullptr; // one reference held
    int kind = kTexturedQuad;
    NEGuiFont* font = nullptr;
    uint8_t visible = 0;
    float x = 0.0f, y = 0.0f;          // top-left corner, screen pixels
    float width = 0.0f, height = 0.0f; // pixels
    float uMin = 0.0f, vMin = 0.0f, uMax = 0.0f, vMax = 0.0f;
    float depth = 0.0f;                 // draw order, smaller first
    float alphas[4] = {};               // top-left, top-right, bottom-left, bottom-right
    float pivotX = 0.0f, pivotY = 0.0f; // relative to the position
    float rotation = 0.0f;              // radians
    uint8_t rotationChanged = 0;
    D3DXMATRIX rotationMatrix;
    uint32_t colors[4] = {}; // 0xFFRRGGBB, corners as the alphas
    std::string text;
    int glyphCount = 0; // characters of the text other than spaces
    float textWidth = 0.0f;
    float textSpacing = 0.0f;
    float textScale = 0.0f;
    uint32_t vertexByteOffset = 0;
    uint32_t firstVertex = 0;
    uint8_t dirty = 0;
    uint8_t* managerFlags = nullptr; // the manager's geometry-dirty and order-dirty bytes

    // Red, green and blue of each corner in corner order; every colour is opaque.
    void SetColor(const uint8_t (&rgb)[12]);
    void SetAlpha(float topLeft, float topRight, float bottomLeft, float bottomRight);
    void SetPivot(float px, float py);
    void SetUV(float firstU, float firstV, float secondU, float secondV);
    void SetSize(float w, float h);
    void SetDepth(float d);
    void SetRotation(float angle);
    void SetPosition(float px, float py);
    // Shown or hidden changes the draw order, not the element's vertices.
    void SetVisible(uint8_t on);
    // Each returns the new text width (which the scale does not change).
    float SetText(const std::string& newText);
    float SetTextSpacing(float spacing);
    float SetTextScale(float scale);

    // The width of the text in the element's font at its spacing; unchanged without a font.
    void UpdateTextWidth();
    // Quads the element draws: one per glyph of its text in a font, else one.
    int QuadCount() const;
    // Writes the element's vertices (QuadCount() x 6) from out on, clears its dirty byte and returns
    // how many it wrote.
    int BuildVertices(NEGuiVertex* out);

    // Writes one quad, six vertices, from out on: the corners' positions in corner order, the texture
    // rectangle, and the element's corner colours and alphas.
    void WriteQuad(NEGuiVertex* out, const float (&cornerX)[4], const float (&cornerY)[4], float firstU,
                   float firstV, float secondU, float secondV) const;

    // Sets the element's dirty byte and the manager's geometry flag; with order, the order flag too.
    void Mark(bool order = false);
    // Sets both manager flags without touching the element's own byte.
    void MarkManager();

private:
    int BuildQuadVertices(NEGuiVertex* out);
};

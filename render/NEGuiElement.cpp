/*
 * Stores changes made to an overlay element and turns its fields into screen-space triangles.
 * Setters only write fields and raise flags; vertices are computed later, when the GUI manager
 * updates its geometry and calls BuildVertices. That call goes to the font if the element has one,
 * else to BuildQuadVertices, and both write through WriteQuad. The number of vertices written must
 * match QuadCount, because the manager lays out vertex ranges from it.
 */
#include "render/NEGuiElement.h"

#include "render/NEGuiFont.h"

#include <algorithm>

void NEGuiElement::Mark(bool order)
{
    // The element's own byte is set even without a manager, whose flags are reached only through
    // the pointer.
    dirty = 1;
    if (!managerFlags) return;
    // The geometry flag goes up in both cases because the manager looks at the order flag only
    // once this one is set.
    managerFlags[kGeometryDirty] = 1;
    if (order) managerFlags[kOrderDirty] = 1;
}

void NEGuiElement::MarkManager()
{
    if (!managerFlags) return;
    managerFlags[kGeometryDirty] = 1;
    managerFlags[kOrderDirty] = 1;
}

void NEGuiElement::SetColor(const uint8_t (&rgb)[12])
{
    for (int corner = 0; corner < 4; ++corner)
    {
        const uint8_t* c = rgb + 3 * corner;
        // The channels occupy separate bits, so adding packs them: bytes 255, 128, 0 give
        // 0xFF000000 + 0xFF0000 + 0x8000 + 0 = 0xFFFF8000.
        colors[corner] = kOpaque + (uint32_t{c[0]} << 16) + (uint32_t{c[1]} << 8) + c[2];
    }
    Mark();
}

void NEGuiElement::SetAlpha(float topLeft, float topRight, float bottomLeft, float bottomRight)
{
    alphas[kTopLeft] = topLeft;
    alphas[kTopRight] = topRight;
    alphas[kBottomLeft] = bottomLeft;
    alphas[kBottomRight] = bottomRight;
    Mark();
}

void NEGuiElement::SetPivot(float px, float py)
{
    pivotX = px;
    pivotY = py;
    Mark();
}

void NEGuiElement::SetUV(float firstU, float firstV, float secondU, float secondV)
{
    uMin = firstU;
    vMin = firstV;
    uMax = secondU;
    vMax = secondV;
    Mark();
}

void NEGuiElement::SetSize(float w, float h)
{
    width = w;
    height = h;
    Mark();
}

void NEGuiElement::SetDepth(float d)
{
    depth = d;
    Mark(true);
}

void NEGuiElement::SetRotation(float angle)
{
    rotation = angle;
    // The matrix is computed when the quad is next built, so several turns between two builds cost
    // one computation.
    rotationChanged = 1;
    Mark();
}

void NEGuiElement::SetPosition(float px, float py)
{
    x = px;
    y = py;
    Mark();
}

void NEGuiElement::SetVisible(uint8_t on)
{
    visible = on;
    MarkManager();
}

// A new text can have another number of glyphs, and so another share of the vertex buffer.
float NEGuiElement::SetText(const std::string& newText)
{
    text = newText;
    // Spaces draw nothing and get no quad: "a bc" has 4 characters but a count of 3, hence 18
    // vertices.
    glyphCount = static_cast<int>(text.size() - std::count(text.begin(), text.end(), ' '));
    Mark(true);
    UpdateTextWidth();
    return textWidth;
}

float NEGuiElement::SetTextSpacing(float spacing)
{
    textSpacing = spacing;
    Mark();
    UpdateTextWidth();
    return textWidth;
}

float NEGuiElement::SetTextScale(float scale)
{
    textScale = scale;
    Mark();
    UpdateTextWidth();
    return textWidth;
}

void NEGuiElement::UpdateTextWidth()
{
    if (font) textWidth = font->TextWidth(text, textSpacing);
}

int NEGuiElement::QuadCount() const
{
    return font ? glyphCount : 1;
}

int NEGuiElement::BuildVertices(NEGuiVertex* out)
{
    const int written = font ? font->BuildTextVertices(*this, out) : BuildQuadVertices(out);
    dirty = 0;
    return written;
}

void NEGuiElement::WriteQuad(NEGuiVertex* out, const float (&cornerX)[4], const float (&cornerY)[4],
                             float firstU, float firstV, float secondU, float secondV) const
{
    // Two triangles: top-left, bottom-left, top-right, then top-right, bottom-left, bottom-right.
    static constexpr int kOrder[kQuadVertices] = {kTopLeft,  kBottomLeft, kTopRight,
                                                  kTopRight, kBottomLeft, kBottomRight};
    for (int i = 0; i < kQuadVertices; ++i)
    {
        const int corner = kOrder[i];
        const bool right = corner == kTopRight || corner == kBottomRight;
        const bool bottom = corner == kBottomLeft || corner == kBottomRight;
        NEGuiVertex& vertex = out[i];
        // A fresh vertex supplies z 0 and rhw 1, which the lines below do not write.
        vertex = NEGuiVertex();
        vertex.x = cornerX[corner];
        vertex.y = cornerY[corner];
        vertex.colour = colors[corner];
        vertex.u = right ? secondU : firstU;
        vertex.v = bottom ? secondV : firstV;
        vertex.alpha = alphas[corner];
    }
}

int NEGuiElement::BuildQuadVertices(NEGuiVertex* out)
{
    if (rotationChanged)
    {
        D3DXMatrixRotationZ(&rotationMatrix, rotation);
        rotationChanged = 0;
    }
    // The corners' offsets from the pivot, in corner order.
    const float offsetX[4] = {-pivotX, width - pivotX, -pivotX, width - pivotX};
    const float offsetY[4] = {-pivotY, -pivotY, height - pivotY, height - pivotY};
    float cornerX[4];
    float cornerY[4];
    for (int corner = 0; corner < 4; ++corner)
    {
        // Unturned, the pivot only shifts the quad; turned, the quad turns about its position.
        if (rotation == 0.0f)
        {
            // With width 100, pivotX 50 and x 200 the offsets are -50 and 50, so the edges land at
            // 150 and 250.
            cornerX[corner] = x + offsetX[corner];
            cornerY[corner] = y + offsetY[corner];
            continue;
        }
        const D3DXVECTOR4 offset(offsetX[corner], offsetY[corner], 0.0f, 1.0f);
        D3DXVECTOR4 turned;
        D3DXVec4Transform(&turned, &offset, &rotationMatrix);
        // The position is added after the turn; added before, it would be turned too and the quad
        // would swing about the screen's origin.
        cornerX[corner] = turned.x + x;
        cornerY[corner] = turned.y + y;
    }
    WriteQuad(out, cornerX, cornerY, uMin, vMin, uMax, vMax);
    return kQuadVertices;
}

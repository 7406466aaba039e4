// One element of the 2D overlay, held by value in the GUI manager's pool; its slot number is the
// id scripts hold.
#pragma once

#include "platform/NED3DXMath.h"

#include <cstdint>
#include <string>

class NEGuiFont;
class NETexture;

struct NEGuiElement
{
    // The kind is also the effect pass the element is drawn with.
    enum Kind
    {
        kTexturedQuad = 0,
        kText = 1,
        kPlainQuad = 2,
    };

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
    int glyphCount = 0;
    float textWidth = 0.0f;
    float textSpacing = 0.0f;
    float textScale = 0.0f;
    uint32_t vertexByteOffset = 0;
    uint32_t firstVertex = 0;
    uint8_t dirty = 0;
    uint8_t* managerFlags = nullptr; // the manager's geometry-dirty and order-dirty bytes
};

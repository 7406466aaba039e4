/*
 * Keeps the overlay's pool of elements and its fonts, and draws the visible elements in depth
 * order. Changes to an element raise flags in the manager; Render first calls UpdateGeometry,
 * which either rewrites the dirty elements in place or rebuilds order, batches and buffer
 * together. The vertices exist twice, in m_vertices and in the Direct3D buffer, and a drawn
 * element remembers its range in both. DrawBatches then issues one draw call per run of neighbours
 * with the same kind and texture. Start has to come before Render, since it fetches the effect and
 * the device.
 */
#include "render/NEGuiManager.h"

#include "assets/NETexture.h"
#include "assets/NETextureBank.h"
#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "render/NEGuiFont.h"
#include "render/NERenderDevice.h"
#include "render/NERenderManager.h"
#include "render/NEShaderBank.h"
#include "render/NEShaderEffect.h"

#include <cstring>

namespace
{

constexpr UINT kVertexBytes = sizeof(NEGuiVertex);
// Direct3D 9 does not allow dynamic buffers in the managed pool, so the buffer is created in the
// default pool.
constexpr DWORD kBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY; // 0x208
constexpr float kDefaultDepth = 0.5f;
constexpr int kTrianglesPerQuad = 2;
constexpr int kVerticesPerTriangle = 3;

// Copies vertices into a range of the buffer.
void Upload(IDirect3DVertexBuffer9* buffer, UINT byteOffset, const NEGuiVertex* vertices, UINT count,
            DWORD flags)
{
    // Direct3D takes a lock with offset and size 0 as the whole buffer, so an empty range must not
    // reach Lock.
    if (!buffer || count == 0) return;
    void* data = nullptr;
    const UINT bytes = count * kVertexBytes;
    if (FAILED(buffer->Lock(byteOffset, bytes, &data, flags)) || !data) return;
    std::memcpy(data, vertices, bytes);
    buffer->Unlock();
}

} // namespace

NEGuiManager::~NEGuiManager()
{
    ReleaseBuffer();
    DeleteFonts();
}

void NEGuiManager::Start()
{
    ReleaseBuffer();
    m_vertices.clear();
    m_quadCount = 0;
    // Without the effect (its file is missing, which the bank logs) the overlay keeps its elements but
    // draws nothing.
    NEShaderBank* shaders = NEShaderBank::Instance();
    m_effect = shaders ? shaders->GetShader(kEffectName) : nullptr;
    m_textureHandle = m_effect ? m_effect->GetHandle(kTextureHandleName, true) : nullptr;
    m_device = NERenderDevice::Instance() ? NERenderDevice::Instance()->device : nullptr;
    m_renderManager = NEEngine::Instance() ? NEEngine::Instance()->RenderPath() : nullptr;
    m_elements.Grow(kPoolStep);
    // All slots count as present at once; inUse, not the count, tells whether a slot holds an
    // element.
    m_elements.count = m_elements.capacity;
    NEDebugOutput::Write("NEGuiManager::Start()");
}

void NEGuiManager::Stop()
{
    ReleaseBuffer();
    m_vertices.clear();
    m_vertices.shrink_to_fit();
    DeleteFonts();
    m_elements.Free();
    m_drawList.Free();
    m_batches.Free();
    m_quadCount = 0;
    m_flags[NEGuiElement::kGeometryDirty] = m_flags[NEGuiElement::kOrderDirty] = 0;
    m_effect = nullptr;
    m_textureHandle = nullptr;
    NEDebugOutput::Write("NEGuiManager::Stop()");
}

void NEGuiManager::ReleaseBuffer()
{
    if (m_vertexBuffer) m_vertexBuffer->Release();
    m_vertexBuffer = nullptr;
}

void NEGuiManager::DeleteFonts()
{
    // Elements point to these fonts without owning them, so their text must not be built after
    // this; Stop frees the elements right afterwards.
    for (NEGuiFont*& font : m_fonts)
    {
        delete font;
        font = nullptr;
    }
    m_fonts.Free();
}

// ---- Elements ----

int NEGuiManager::AddElement(const std::string& textureName)
{
    // The lowest free slot is taken, so the id of a removed element can come back for a new one.
    int slot = 0;
    while (slot < m_elements.Count() && m_elements[slot].inUse) ++slot;
    if (slot == m_elements.Count())
    {
        const int capacity = m_elements.capacity;
        NEDebugOutput::Write("[GUI] Out of GUI memory, expanding from %i to %i", capacity,
                             capacity + kPoolStep);
        // Growing may move the pool, so do not keep pointers from GetElement across AddElement.
        // The search ended at the old count, which now becomes the first new slot.
        m_elements.Grow(kPoolStep);
        m_elements.count = m_elements.capacity;
    }

    NEGuiElement& element = m_elements[slot];
    // The reset clears what the slot's former element left behind. managerFlags has to be set
    // before the setters below, or their marks would not reach the manager.
    element = NEGuiElement();
    element.inUse = 1;
    element.id = slot;
    element.managerFlags = m_flags;
    NETextureBank* textures = NETextureBank::Instance();
    if (!textureName.empty())
    {
        // A texture that cannot be loaded leaves the quad without one; it is drawn on its own.
        element.texture = textures ? textures->GetTexture(textureName) : nullptr;
        element.kind = NEGuiElement::kTexturedQuad;
    }
    else
        element.kind = NEGuiElement::kPlainQuad;

    element.SetVisible(1);
    element.SetPosition(0.0f, 0.0f);
    element.SetRotation(0.0f);
    element.SetDepth(kDefaultDepth);
    element.SetSize(0.0f, 0.0f);
    element.SetUV(0.0f, 0.0f, 1.0f, 1.0f);
    element.SetAlpha(1.0f, 1.0f, 1.0f, 1.0f);
    element.SetPivot(0.0f, 0.0f);
    // Twelve zero bytes give opaque black, 0xFF000000, at each corner.
    element.SetColor({});
    element.font = nullptr;
    element.SetText(std::string());
    element.SetTextSpacing(0.0f);
    element.SetTextScale(1.0f);
    element.MarkManager();
    return slot;
}

NEGuiElement* NEGuiManager::GetElement(int id)
{
    if (!m_elements.Valid(id) || !m_elements[id].inUse) return nullptr;
    return &m_elements[id];
}

void NEGuiManager::RemoveElement(int id)
{
    NEGuiElement* element = GetElement(id);
    if (!element) return;
    if (element->texture) element->texture->ReleaseReference();
    element->texture = nullptr;
    element->inUse = 0;
    // The old draw list and batches can still name this slot and its texture; with both flags set,
    // the next Render rebuilds them before drawing.
    element->MarkManager();
}

float NEGuiManager::SetElementFont(int id, const std::string& fontName)
{
    NEGuiElement* element = GetElement(id);
    if (!element) return 0.0f;
    if (fontName.empty())
    {
        element->font = nullptr;
        element->Mark();
        element->MarkManager();
        return 0.0f;
    }
    NEGuiFont* font = LoadFont(fontName);
    if (!font) return 0.0f;
    // The font's page takes the place of whatever the element showed, and that reference goes back.
    if (element->texture) element->texture->ReleaseReference();
    element->font = font;
    element->texture = font->texture;
    element->kind = NEGuiElement::kText;
    element->Mark();
    // Mark alone would leave the order flag down, but a font can change the kind, the texture and
    // the number of quads, so batches and vertex ranges must be laid out anew.
    element->MarkManager();
    return font->size;
}

NEGuiFont* NEGuiManager::LoadFont(const std::string& fileName)
{
    for (NEGuiFont* font : m_fonts)
        if (font->name == fileName)
        {
            // The list holds only fonts that loaded, and those have a page, so texture is not null
            // here.
            font->texture->AddReference();
            return font;
        }
    auto* font = new NEGuiFont(fileName);
    if (!font->Load())
    {
        delete font;
        return nullptr;
    }
    font->texture->AddReference(); // the caller's; the font keeps the one it loaded with
    m_fonts.Append(font);
    return font;
}

// ---- Geometry ----

void NEGuiManager::InsertByDepth(float depth, int slot)
{
    // Behind the last entry that is not deeper, so that equal depths keep pool order.
    int at = m_drawList.Count();
    while (at > 0 && !(m_drawList[at - 1].depth <= depth)) --at;
    m_drawList.Append(DrawEntry());
    // Entries move from the end down so that each is copied before it is overwritten. Inserting
    // 0.5 into 0.2, 0.5, 0.9 stops at index 2, and only 0.9 moves.
    for (int i = m_drawList.Count() - 1; i > at; --i) m_drawList[i] = m_drawList[i - 1];
    m_drawList[at] = {depth, slot};
}

void NEGuiManager::UpdateDrawOrder()
{
    m_drawList.count = 0;
    for (int slot = 0; slot < m_elements.Count(); ++slot)
    {
        const NEGuiElement& element = m_elements[slot];
        if (element.inUse && element.visible) InsertByDepth(element.depth, slot);
    }

    m_batches.count = 0;
    m_quadCount = 0;
    Batch open;
    for (const DrawEntry& entry : m_drawList)
    {
        const NEGuiElement& element = m_elements[entry.slot];
        // A batch is one pass with one texture. A quad whose texture could not be loaded has none and
        // so never draws with the texture of the batch it would otherwise have joined.
        if (element.kind != open.kind || element.texture != open.texture)
        {
            if (open.triangleCount > 0) m_batches.Append(open);
            // The next batch starts where the open one ends: after 2 quads, or 4 triangles, from
            // vertex 0, it starts at 0 + 3 x 4 = 12. This agrees with the ranges RebuildAll gives
            // out, as both walk the draw list in the same order.
            open = {element.texture, open.firstVertex + kVerticesPerTriangle * open.triangleCount, 0,
                    element.kind};
        }
        const int quads = element.QuadCount();
        m_quadCount += quads;
        open.triangleCount += kTrianglesPerQuad * quads;
    }
    if (open.triangleCount > 0) m_batches.Append(open);
}

void NEGuiManager::UpdateElements()
{
    for (const DrawEntry& entry : m_drawList)
    {
        NEGuiElement& element = m_elements[entry.slot];
        // The stored ranges still hold here, because a new text or font raises the order flag and
        // leads to RebuildAll instead.
        if (!element.dirty) continue;
        NEGuiVertex* first = m_vertices.data() + element.firstVertex;
        const int count = element.BuildVertices(first);
        Upload(m_vertexBuffer, element.vertexByteOffset, first, static_cast<UINT>(count),
               D3DLOCK_NOOVERWRITE);
    }
    m_flags[NEGuiElement::kGeometryDirty] = m_flags[NEGuiElement::kOrderDirty] = 0;
}

void NEGuiManager::RebuildAll()
{
    ReleaseBuffer();
    m_vertices.clear();
    UpdateDrawOrder();
    // Nothing visible: the rebuild is tried again next frame (the flags stay set).
    if (m_drawList.Count() == 0) return;

    // The array gets its full size before the loop, because pointers into it might not survive a
    // later resize.
    m_vertices.resize(static_cast<size_t>(m_quadCount) * NEGuiElement::kQuadVertices);
    uint32_t running = 0;
    for (const DrawEntry& entry : m_drawList)
    {
        NEGuiElement& element = m_elements[entry.slot];
        element.firstVertex = running;
        // For a quad followed by a text of 3 glyphs, the ranges start at vertices 0 and 6, bytes 0
        // and 216, and running ends at 24.
        element.vertexByteOffset = running * kVertexBytes;
        running += static_cast<uint32_t>(element.BuildVertices(m_vertices.data() + running));
    }
    // Texts without glyphs only: there is nothing to put in a buffer, and a buffer of 0 bytes cannot
    // be made.
    if (m_quadCount > 0)
    {
        if (!m_device || FAILED(m_device->CreateVertexBuffer(
                             static_cast<UINT>(m_vertices.size()) * kVertexBytes, kBufferUsage,
                             NEGuiVertex::kFVF, D3DPOOL_DEFAULT, &m_vertexBuffer, nullptr)))
        {
            m_vertexBuffer = nullptr;
            // The elements' dirty bytes are already clear, but the order flag is still set and a
            // rebuild does not look at those bytes.
            return; // tried again next frame
        }
        Upload(m_vertexBuffer, 0, m_vertices.data(), static_cast<UINT>(m_vertices.size()), 0);
    }
    m_flags[NEGuiElement::kGeometryDirty] = m_flags[NEGuiElement::kOrderDirty] = 0;
}

void NEGuiManager::UpdateGeometry()
{
    if (!m_flags[NEGuiElement::kGeometryDirty]) return;
    if (m_flags[NEGuiElement::kOrderDirty])
        RebuildAll();
    else
        UpdateElements();
}

// ---- Drawing ----

void NEGuiManager::Render()
{
    if (m_elements.Count() == 0) return;
    UpdateGeometry();
    if (m_batches.Count() == 0) return;
    if (!m_device || !m_renderManager || !m_vertexBuffer || !m_effect || !m_effect->GetEffect()) return;

    m_device->SetRenderTarget(0, m_renderManager->BackBuffer());
    m_device->SetDepthStencilSurface(m_renderManager->DepthSurface());
    m_renderManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_renderManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_renderManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With the depth test off, overlap is decided by draw order alone, which is why the list is
    // sorted by depth.
    m_renderManager->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetFVF(NEGuiVertex::kFVF);
    DrawBatches();
}

void NEGuiManager::DrawBatches()
{
    ID3DXEffect* effect = m_effect->GetEffect();
    effect->Begin(nullptr, 0);
    m_device->SetStreamSource(0, m_vertexBuffer, 0, kVertexBytes);
    // No pass is open yet; kinds start at 0, so the first batch differs from -1 and begins one.
    m_currentPass = -1;
    for (const Batch& batch : m_batches)
    {
        if (batch.texture)
            m_effect->SetTexture(m_textureHandle, batch.texture->GetD3DTexture());
        else if (batch.kind == NEGuiElement::kTexturedQuad)
            m_effect->SetTexture(m_textureHandle, nullptr); // its texture failed: drawn without one
        // When a batch shares the pass already open, its texture takes effect only through
        // CommitChanges; a new pass applies the current values in BeginPass.
        effect->CommitChanges();
        m_effect->SetNeedsCommit(false);
        if (batch.kind != m_currentPass)
        {
            if (m_currentPass >= 0) effect->EndPass();
            m_currentPass = batch.kind;
            effect->BeginPass(static_cast<UINT>(batch.kind));
        }
        m_device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(batch.firstVertex),
                                static_cast<UINT>(batch.triangleCount));
    }
    // The loop ends a pass only when another begins, so the last one is closed here, before End.
    if (m_currentPass >= 0) effect->EndPass();
    effect->End();
}

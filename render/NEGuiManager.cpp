#include "render/NEGuiManager.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "render/NERenderDevice.h"

void NEGuiManager::Start()
{
    m_quadCount = 0;
    // The vertex copy and buffer, the "GuiShader" effect and its "texGui" handle come with the
    // elements' drawing.
    m_device = NERenderDevice::Instance() ? NERenderDevice::Instance()->device : nullptr;
    m_renderManager = NEEngine::Instance() ? NEEngine::Instance()->RenderPath() : nullptr;
    m_elements.Grow(kPoolStep);
    m_elements.count = m_elements.capacity;
    NEDebugOutput::Write("NEGuiManager::Start()");
}

void NEGuiManager::Stop()
{
    // Releasing the vertex buffer and deleting the fonts come with them.
    m_fonts.Free();
    m_elements.Free();
    m_drawList.Free();
    m_batches.Free();
    m_quadCount = 0;
    NEDebugOutput::Write("NEGuiManager::Stop()");
}

void NEGuiManager::UpdateGeometry()
{
    // Rebuilding the vertices of marked elements comes with the elements, which the GUI script
    // functions make and change; until then nothing marks the geometry or the draw order.
}

void NEGuiManager::Render()
{
    if (m_elements.Count() == 0) return;
    UpdateGeometry();
    if (m_batches.Count() == 0) return;
    // Drawing the batches comes with the elements.
}

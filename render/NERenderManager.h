// The base of the three render paths: the device-state cache that skips redundant calls, the
// back-buffer and depth surfaces, the draw items of the registered models, the per-frame render
// queue, and the frame itself (object updates, queue, the four passes, the hand-over to
// post-processing).
#pragma once

#include "engine/NEArray.h"
#include "platform/NED3D9.h"

#include <cstdint>

class NECamera;
class NEMesh;
class NEModel;
class NESceneNode;
class NEShaderEffect;
class NEShaderHandle;
class NETexture;
class NEVertexDeclaration;
class NEWorldManager;

// One object and material of a registered model.
struct NEDrawItem
{
    NEShaderEffect* effect = nullptr;
    NETexture* texture = nullptr;
    NEMesh* mesh = nullptr;
    NEModel* model = nullptr;
    int objectIndex = 0;
    int materialIndex = 0;
    uint8_t alpha = 0;
    uint8_t decal = 0;
    float distance = 0.0f;
};

// A draw item in a list sorted by camera distance.
struct NEDistanceEntry
{
    float key = 0.0f;
    int item = 0;
};

// One object of a model in the opaque queue, standing for all of its materials.
struct NEDrawBatch
{
    NEModel* model = nullptr;
    int objectIndex = 0;
    int item = 0;
};

class NERenderManager
{
public:
    enum PathKind
    {
        kPathLow = 0,
        kPathForward = 1,
        kPathDeferred = 2,
    };

    static constexpr int kRenderStateCount = 210; // every D3DRENDERSTATETYPE is below this
    static constexpr int kUnknownState = 666;     // a cached value no state has: the first set is sent
    static constexpr int kListCapacity = 200;
    static constexpr int kListStep = 100;

    virtual ~NERenderManager(); // lets go of the surfaces a path left held

    // The four passes of the scene draw, in slot order.
    virtual void RenderSky() = 0;
    virtual void RenderDepthPrepass() = 0;
    virtual void RenderOpaque() = 0;
    virtual void RenderAlpha() = 0;

    // The frame: rebuilds the draw items when the models changed, then draws the scene.
    void Render();
    // Sets the device up for screen-space drawing.
    void Begin2D();
    // Render target 0 and the depth surface back to the device's own.
    void BindBackBuffer();
    void EndFrame();

    // Sends the state only when it differs from the cached value.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);

    int Kind() const { return m_pathKind; }
    IDirect3DDevice9* Device() const { return m_device; }
    IDirect3DSurface9* BackBuffer() const { return m_backBuffer; }
    IDirect3DSurface9* DepthSurface() const { return m_depthSurface; }
    // The picture post-processing starts from; null until the scene target exists.
    IDirect3DSurface9* OutputSurface() const { return m_outputSurface; }
    bool LightCountWarning() const { return m_lightCountWarning != 0; }
    bool ClearFlag() const { return m_clearFlag != 0; }
    int DebugMode() const { return m_debugMode; }
    void SetDebugMode(int mode) { m_debugMode = mode; }
    D3DCOLOR ClearColor() const { return m_clearColor; }
    void SetClearColor(D3DCOLOR color) { m_clearColor = color; }
    // The scene's ambient light colour (red, green, blue).
    const float* Ambient() const { return m_ambient; }
    void SetAmbient(float red, float green, float blue)
    {
        m_ambient[0] = red;
        m_ambient[1] = green;
        m_ambient[2] = blue;
    }
    // The mesh drawn as the sky; none until a script sets one.
    NEMesh* SkyBox() const { return m_skyBox; }
    void SetSkyBox(NEMesh* mesh) { m_skyBox = mesh; }
    // The script ids of the registered models and decals; whoever changes them marks the queue.
    NEArray<int>& ModelIds() { return m_modelIds; }
    void MarkQueueDirty() { m_queueDirty = 1; }
    bool QueueDirty() const { return m_queueDirty != 0; }

protected:
    NERenderManager() = default;
    NERenderManager(const NERenderManager&) = delete;
    NERenderManager& operator=(const NERenderManager&) = delete;

    // The shared start of every path, after the path has set its kind.
    void Start(bool lightCountWarning, bool clearFlag);
    // Lets go of the back-buffer and depth surfaces and logs the base's stop line.
    void Stop();

    bool OpaqueEmpty() const { return m_opaqueByDistance.Count() == 0; }
    bool AlphaEmpty() const { return m_alphaByDistance.Count() == 0; }

    int m_pathKind = kPathLow;

private:
    void RebuildDrawItems();
    void RenderScene();
    void BuildRenderQueue();

    IDirect3DDevice9* m_device = nullptr; // not owned
    uint8_t m_lightCountWarning = 0;
    NEWorldManager* m_worldManager = nullptr;
    uint8_t m_clearFlag = 0;
    int m_debugMode = 0;
    NESceneNode* m_activeRoot = nullptr;
    NEArray<int> m_renderStates{1};
    NEArray<NEShaderEffect*> m_effects{1};
    NEArray<NEDrawItem> m_drawItems{kListStep};
    NEArray<int> m_opaque{kListStep};
    NEArray<NEDistanceEntry> m_opaqueByDistance{kListStep};
    NEArray<NEDistanceEntry> m_alphaByDistance{kListStep};
    NEArray<int> m_decals{kListStep};
    NEArray<NEDrawBatch> m_batches{kListStep};
    IDirect3DSurface9* m_backBuffer = nullptr;   // a reference of our own
    IDirect3DSurface9* m_depthSurface = nullptr; // a reference of our own
    IDirect3DSurface9* m_outputSurface = nullptr;
    D3DCOLOR m_clearColor = 0;
    NECamera* m_camera = nullptr;
    NEShaderEffect* m_globals = nullptr;
    float m_ambient[3] = {0.0f, 0.0f, 0.0f};
    NEMesh* m_skyBox = nullptr;
    NEShaderEffect* m_openEffect = nullptr;
    NEArray<int> m_modelIds{kListStep};
    uint8_t m_queueDirty = 0;
};

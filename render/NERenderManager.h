// The base of the three render paths: the device-state caches that skip redundant calls, the
// back-buffer and depth surfaces, the scene target every path draws into, the draw items of the
// registered models, the per-frame render queue, and the frame itself (camera, object updates, queue,
// frame parameters, the four passes, the hand-over to post-processing).
#pragma once

#include "engine/NEArray.h"
#include "platform/NED3D9.h"
#include "platform/NED3DXMath.h"
#include "render/NERenderTarget.h"

#include <cstdint>

class NECamera;
class NELight;
class NEMesh;
class NEModel;
class NESceneNode;
class NEShaderEffect;
class NEShaderHandle;
class NESubModel;
class NETexture;
class NEVertexDeclaration;
class NEWorldManager;
struct NEMaterialPart;
struct NEMeshFileObject;
struct NEMeshMaterial;

// One object and material of a registered model. Only items whose object, part and material effect
// exist are made, so the passes trust what an item points at.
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
    int objectSlot = 0; // the same for every item of one object of one model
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
    static constexpr float kUnsortedAlphaKey = 100000.0f; // transparent items without depth sorting
    static constexpr D3DCOLOR kInitialClearColor = 0x00000000;

    virtual ~NERenderManager(); // lets go of the surfaces and targets a path left held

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

    // Cached device setters: each reaches the device only on a change.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void SetVertexDeclaration(NEVertexDeclaration* declaration);
    void SetStreamSource(IDirect3DVertexBuffer9* vertexBuffer, IDirect3DIndexBuffer9* indexBuffer);
    // Two frames of an animated mesh: stream 1 is bound again only when stream 0 changes.
    void SetStreamSourcePair(IDirect3DVertexBuffer9* vertexBuffer0, IDirect3DVertexBuffer9* vertexBuffer1,
                             IDirect3DIndexBuffer9* indexBuffer);
    // Keeps one effect open across draws: a different one ends the open one and begins itself.
    void SetEffect(NEShaderEffect* effect);
    // Ends the open effect, if any.
    void EndEffect();
    void SetQuadStream(const NERenderTarget& target);
    // The stream, index and declaration caches forget what they hold.
    void ForgetStreams();

    // Adds the draw items of one model (or decal) record: one per object and material whose effect
    // exists, kept ordered by (effect, texture).
    void AddModelDrawItems(NEModel* model);
    // Empties the draw items and the effect list.
    void ClearDrawItems();

    int Kind() const { return m_pathKind; }
    IDirect3DDevice9* Device() const { return m_device; }
    IDirect3DSurface9* BackBuffer() const { return m_backBuffer; }
    IDirect3DSurface9* DepthSurface() const { return m_depthSurface; }
    const NERenderTarget& SceneTarget() const { return m_sceneTarget; }
    // The picture post-processing starts from; null until the first scene draw.
    IDirect3DTexture9* OutputTexture() const { return m_outputTexture; }
    IDirect3DSurface9* OutputSurface() const { return m_outputSurface; }
    void SetOutput(IDirect3DTexture9* texture, IDirect3DSurface9* surface)
    {
        m_outputTexture = texture;
        m_outputSurface = surface;
    }
    const float* TargetSize() const { return m_targetSize; }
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

    // The draw items and the render queue of the last frame, for the passes and for tests.
    const NEArray<NEDrawItem>& DrawItems() const { return m_drawItems; }
    const NEArray<NEShaderEffect*>& Effects() const { return m_effects; }
    const NEArray<int>& OpaqueList() const { return m_opaque; }
    const NEArray<NEDistanceEntry>& OpaqueByDistance() const { return m_opaqueByDistance; }
    const NEArray<NEDistanceEntry>& AlphaByDistance() const { return m_alphaByDistance; }
    const NEArray<int>& DecalList() const { return m_decals; }
    const NEArray<NEDrawBatch>& Batches() const { return m_batches; }
    // The lights of this frame: the world manager's point-light and spot-light lists, gathered at
    // the start of each scene draw (left as they are without a world manager).
    NEArray<NELight*>& PointLights() { return m_pointLights; }
    NEArray<NELight*>& SpotLights() { return m_spotLights; }
    NEShaderEffect* OpenEffect() const { return m_openEffect; }
    NEShaderEffect* DepthEffect() const { return m_depthEffect; }

    // The render queue of the camera: the visible items sorted into the lists. Run by the frame.
    void BuildRenderQueue(NECamera* camera);

protected:
    NERenderManager() = default;
    NERenderManager(const NERenderManager&) = delete;
    NERenderManager& operator=(const NERenderManager&) = delete;

    // The shared start of every path, after the path has set its kind. False, with a log line, when
    // something every path draws with is missing.
    bool Start(bool lightCountWarning, bool clearFlag);
    // Lets go of the back-buffer and depth surfaces and logs the base's stop line.
    void Stop();
    // The effect of that name from the shader bank, with a log line when there is none.
    static NEShaderEffect* RequireEffect(const char* name);
    // An effect of the path whose handles must not carry values from one frame into the next.
    void ResetEachFrame(NEShaderEffect* effect);

    bool OpaqueEmpty() const { return m_opaqueByDistance.Count() == 0; }
    bool AlphaEmpty() const { return m_alphaByDistance.Count() == 0; }
    NECamera* Camera() const { return m_camera; }
    NEVertexDeclaration* DepthDeclaration() const { return m_depthDeclaration; }
    NEVertexDeclaration* DepthAnimDeclaration() const { return m_depthAnimDeclaration; }
    NEShaderHandle* DepthAnimHandle() const { return m_depthAnimHandle; }

    // What an item draws.
    static NEMeshFileObject& ItemObject(const NEDrawItem& item);
    static NEMaterialPart& ItemPart(const NEDrawItem& item);
    static NEMeshMaterial& ItemMaterial(const NEDrawItem& item);
    static NESubModel& ItemSubModel(const NEDrawItem& item);

    // Draws one material part, or a whole object (the pre-pass and the shadow map).
    void DrawPart(const NEMaterialPart& part);
    void DrawObject(const NEMeshFileObject& object);
    // The object's vertices with that many triangles from the start of the bound index buffer.
    void DrawDepthObject(int vertexCount, int triangleCount);
    // CommitChanges when the effect has values not yet sent.
    static void Commit(NEShaderEffect* effect);
    static void BeginPass(NEShaderEffect* effect, int pass);
    static void EndPass(NEShaderEffect* effect);

    // A light's parameter block for the effects: position, bounding range, colour, parameter,
    // direction, cone.
    static constexpr int kLightBlockFloats = 12;
    static void LightBlock(const NELight& light, float block[kLightBlockFloats]);

    // Shared by the forward and deferred paths.
    // The sky box's objects with their own effects; depth testing stays off after it.
    void DrawSkyBox();
    // Declaration, effect, streams, world matrix, textures and parameters of one item.
    void SetupMaterial(const NEDrawItem& item);
    // Textures, parameter packs, shared parameters and the model's own parameters of one item.
    void SetMaterialParameters(NEShaderEffect* effect, const NEDrawItem& item);
    // The lights of one item passed to its effect; the pass they select.
    int AssignLights(NEShaderEffect* effect, const NEDrawItem& item, bool* spot);
    // The transparent items, far to near, with the depth test given.
    void DrawTransparent(D3DCMPFUNC depthTest);
    // The depth-only draw of the opaque items of the low and forward paths.
    void DrawDepthPrepass();
    // An item that writes its own depth in the opaque pass: a back-face material, an object without a
    // depth vertex buffer (which the pre-pass cannot draw), or on the deferred path a part with the
    // depth flag (which its pre-pass leaves out).
    bool DrawsOwnDepth(const NEDrawItem& item) const;
    // Culling off for a back-face material, and the ordinary depth test with depth writes for an
    // item that writes its own depth; End puts the opaque pass's states back.
    void BeginOwnDepth(const NEDrawItem& item);
    void EndOwnDepth(const NEDrawItem& item);

    int m_pathKind = kPathLow;

private:
    void RebuildDrawItems();
    // The model or decal record of a registered id; null for an id that names neither.
    NEModel* ResolveModel(int id) const;
    void RenderScene();
    void SetFrameParameters();
    void GatherLights();
    void AddDrawItem(const NEDrawItem& item);
    int AddBatch(NEModel* model, int objectIndex, int item);
    void ReleaseResources();

    IDirect3DDevice9* m_device = nullptr; // not owned
    uint8_t m_lightCountWarning = 0;
    NEWorldManager* m_worldManager = nullptr;
    uint8_t m_clearFlag = 0;
    int m_debugMode = 0;
    NEShaderHandle* m_halfTexelHandle = nullptr;
    NEShaderHandle* m_targetSizeHandle = nullptr;
    float m_targetSize[2] = {1.0f, 1.0f};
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
    NERenderTarget m_sceneTarget;
    IDirect3DTexture9* m_outputTexture = nullptr;
    IDirect3DSurface9* m_outputSurface = nullptr;
    D3DCOLOR m_clearColor = kInitialClearColor;
    NECamera* m_camera = nullptr;
    NEShaderEffect* m_globals = nullptr;
    float m_ambient[3] = {0.0f, 0.0f, 0.0f};
    NEShaderHandle* m_ambientHandle = nullptr;
    NEMesh* m_skyBox = nullptr;
    NEShaderEffect* m_depthEffect = nullptr;
    NEShaderHandle* m_depthAnimHandle = nullptr;
    NEShaderEffect* m_openEffect = nullptr;
    NEVertexDeclaration* m_depthDeclaration = nullptr;
    NEVertexDeclaration* m_depthAnimDeclaration = nullptr;
    IDirect3DVertexBuffer9* m_streamCache = nullptr;
    IDirect3DIndexBuffer9* m_indexCache = nullptr;
    NEVertexDeclaration* m_declarationCache = nullptr;
    NEArray<int> m_modelIds{kListStep};
    uint8_t m_queueDirty = 0;
    NEArray<NEShaderEffect*> m_frameEffects{4}; // path effects reset with the material effects
    NEArray<NELight*> m_pointLights{kListStep};
    NEArray<NELight*> m_spotLights{kListStep};
    int m_objectSlots = 0;                 // objects with draw items
    NEArray<int> m_batchOfSlot{kListStep}; // this frame's batch of each object, or -1
};

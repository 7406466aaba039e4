// One compiled effect and its named parameters. The effect binds the engine-wide parameters every
// effect may declare (camera matrices, time, the light array), and its setters send a value only when
// it differs from the one last sent for that parameter; each value sent marks the effect, and the
// drawing code calls CommitChanges for a marked effect before it draws.
//
// The parameter caches keep copies of the values sent, not the callers' pointers, so a caller may pass
// a temporary or reuse its storage: the comparison is always against what the effect really holds.
#pragma once

#include "engine/NEArray.h"
#include "platform/NED3DX.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One named parameter of one effect, with the value last sent for it.
class NEShaderHandle
{
public:
    static constexpr float kNoFloat = -0.123456f; // the cached float while none has been sent

    // keep: the value survives the per-frame reset (ResetCachedValues).
    NEShaderHandle(const std::string& name, D3DXHANDLE handle, bool keep);

    const std::string& GetName() const { return m_name; }
    D3DXHANDLE GetD3DHandle() const { return m_handle; }
    bool ResetsEachFrame() const { return m_resetEachFrame; }
    float CachedFloat() const { return m_cachedFloat; }

    // Whether the value last sent is exactly these bytes, or this texture.
    bool Holds(const void* data, size_t bytes) const;
    bool HoldsTexture(IDirect3DBaseTexture9* texture) const { return m_holdsTexture && m_texture == texture; }
    bool HoldsValue() const { return m_holdsValue || m_holdsTexture; }

    void StoreValue(const void* data, size_t bytes);
    void StoreTexture(IDirect3DBaseTexture9* texture);
    void StoreFloat(float value) { m_cachedFloat = value; }
    // Forgets the last value (not the cached float), so the next set sends again.
    void ClearLastValue();
    // Forgets the last value and the cached float.
    void Reset();

private:
    friend class NEShaderEffect;

    std::string m_name;
    D3DXHANDLE m_handle;
    bool m_resetEachFrame;
    float m_cachedFloat = kNoFloat;
    bool m_holdsValue = false;
    std::vector<uint8_t> m_value; // a copy of the bytes last sent
    bool m_holdsTexture = false;
    IDirect3DBaseTexture9* m_texture = nullptr; // the effect holds a reference while it is set
};

class NEShaderEffect
{
public:
    // The engine parameters, in the order they are bound.
    enum EngineParameter
    {
        kViewProjectionMatrix,
        kWorldMatrix,
        kWorldViewProjectionMatrix,
        kViewMatrix,
        kInvViewProjection,
        kCamera,
        kCameraFar,
        kCameraFarPlane,
        kTime,
        kLightBack,
        kEngineParameterCount,
    };
    static const char* const kEngineParameterNames[kEngineParameterCount];

    static constexpr DWORD kCompileFlags = D3DXSHADER_OPTIMIZATION_LEVEL3 | D3DXFX_NOT_CLONEABLE;
    static constexpr int kMaxPasses = 100;           // passes searched by GetPass
    static constexpr int kLightNameLength = 100;     // of the "Light[%i]" names
    static constexpr size_t kObjectBlockFloats = 12; // a scene object's or light's parameter block

    NEShaderEffect() = default;
    ~NEShaderEffect();
    NEShaderEffect(const NEShaderEffect&) = delete;
    NEShaderEffect& operator=(const NEShaderEffect&) = delete;

    // Takes the effect (owned from now on) loaded from path under name ("Water.fxc"), on the device
    // and in the pool that reloads use, and binds the engine parameters.
    void Bind(ID3DXEffect* effect, const std::string& name, const std::string& path, IDirect3DDevice9* device,
              ID3DXEffectPool* pool);
    // Compiles the file again. True when the new effect replaced the old one; false when it did not
    // compile (the compiler's text is logged) or could not be created, and the old one stays.
    bool Reload();
    // Releases the effect and deletes every handle.
    void Release();

    // The handle of a parameter, made on first request; null when the effect lacks it (logged once
    // binding is done). An existing handle is returned as it is, whatever keep says.
    NEShaderHandle* GetHandle(const char* name, bool keep);
    // The index of the named pass of technique 0; 0, with a log line, when there is none.
    int GetPass(const char* name);

    // Setters: a null handle (or one the current effect lacks) sends nothing, and so does a value
    // equal to the one last sent. Each value sent marks the effect for CommitChanges.
    void SetParamValue(NEShaderHandle* handle, const void* data, size_t bytes); // a parameter pack
    void SetVector4(NEShaderHandle* handle, const float* xyzw);
    void SetVector3(NEShaderHandle* handle, const float* xyz);
    void SetVector2(NEShaderHandle* handle, const float* xy);
    void SetMatrixUncached(NEShaderHandle* handle, const D3DXMATRIX* matrix); // always sends
    void SetMatrix(NEShaderHandle* handle, const D3DXMATRIX* matrix);
    // False when the texture was already set (nothing sent), true when it was sent.
    bool SetTexture(NEShaderHandle* handle, IDirect3DBaseTexture9* texture);
    // A scene object's or light's 12-float parameter block.
    void SetObjectMatrix(NEShaderHandle* handle, const float* block);
    // Compared with the handle's cached float (a NaN always differs); leaves the last value alone.
    void SetFloat(NEShaderHandle* handle, float value);
    // A material parameter of kind 1 (float), 2, 3 or 4 (vectors of that many floats); other kinds
    // do nothing.
    void SetParam(NEShaderHandle* handle, int kind, const float* values);

    // The per-frame reset: every handle without keep forgets its last value and cached float.
    void ResetCachedValues();

    // Inside an open Begin: CommitChanges, then the pass drawn as a two-triangle strip.
    void DrawQuadPass(int pass);
    // Begin, the pass drawn as a two-triangle strip, End.
    void DrawQuad(int pass);
    // CommitChanges when a value was set since the last commit.
    void CommitIfNeeded();

    ID3DXEffect* GetEffect() const { return m_effect; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetPath() const { return m_filePath; }
    bool NeedsCommit() const { return m_needsCommit; }
    void SetNeedsCommit(bool needed) { m_needsCommit = needed; }
    NEShaderHandle* GetEngineHandle(EngineParameter parameter) const { return m_engineHandles[parameter]; }
    int GetLightCount() const { return m_lightCount; }
    NEShaderHandle* GetLightHandle(int i) const
    {
        return m_lightHandles.Valid(i) ? m_lightHandles[i] : nullptr;
    }
    int GetHandleCount() const { return m_handles.Count(); }
    // Whether the handle is one of this effect's (compared by address only, so any value may be asked).
    bool OwnsHandle(const NEShaderHandle* handle) const
    {
        for (const NEShaderHandle* own : m_handles)
            if (own == handle) return true;
        return false;
    }

private:
    // Sends bytes through the effect call unless the handle already holds them.
    template<typename Send>
    void SendCached(NEShaderHandle* handle, const void* data, size_t bytes, Send send);
    void BindLights();
    bool Usable(const NEShaderHandle* handle) const { return handle && handle->m_handle && m_effect; }

    NEPtrArray<NEShaderHandle> m_handles;
    bool m_reportMissing = false;
    bool m_needsCommit = true;
    std::string m_filePath;
    std::string m_name;
    ID3DXEffect* m_effect = nullptr;
    IDirect3DDevice9* m_device = nullptr; // not owned
    ID3DXEffectPool* m_pool = nullptr;    // not owned: the bank's
    NEShaderHandle* m_engineHandles[kEngineParameterCount] = {};
    NEArray<NEShaderHandle*> m_lightHandles;
    int m_lightCount = 0;
};

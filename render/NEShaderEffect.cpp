/*
 * Sends parameter values to a Direct3D 9 effect and skips those the effect already holds. Bind
 * takes over a loaded effect and looks up its handles; most setters then compare the incoming
 * bytes with the copy in the handle, send, store the copy and raise m_needsCommit, which
 * CommitIfNeeded lowers again after CommitChanges. Floats go through a separate cache in the same
 * handle. Reload swaps the effect underneath the existing handle objects, so pointers that callers
 * hold survive it. Release deletes those objects, and pointers to them must not be used
 * afterwards.
 */
#include "render/NEShaderEffect.h"

#include "engine/NEDebugOutput.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---- Handles ----

NEShaderHandle::NEShaderHandle(const std::string& name, D3DXHANDLE handle, bool keep)
    : m_name(name), m_handle(handle), m_resetEachFrame(!keep)
{
}

// The sizes are compared first, so memcmp does not read past the stored copy and 12 stored bytes
// never match a request of 16. The comparison is by bits: 0.0f and -0.0f differ here and the value
// is sent again.
bool NEShaderHandle::Holds(const void* data, size_t bytes) const
{
    return m_holdsValue && m_value.size() == bytes && std::memcmp(m_value.data(), data, bytes) == 0;
}

// A handle holds either bytes or a texture. Dropping the texture flag makes a later SetTexture
// send even when m_texture still has the same pointer.
void NEShaderHandle::StoreValue(const void* data, size_t bytes)
{
    const auto* begin = static_cast<const uint8_t*>(data);
    m_value.assign(begin, begin + bytes); // keeps its storage once grown: no allocation per frame
    m_holdsValue = true;
    m_holdsTexture = false;
}

// Null is stored like any other texture: the flag tells "null was sent" from "nothing was sent",
// so a second null in a row is skipped.
void NEShaderHandle::StoreTexture(IDirect3DBaseTexture9* texture)
{
    m_texture = texture;
    m_holdsTexture = true;
    m_holdsValue = false;
}

void NEShaderHandle::ClearLastValue()
{
    m_holdsValue = false;
    m_holdsTexture = false;
    m_texture = nullptr;
}

void NEShaderHandle::Reset()
{
    ClearLastValue();
    // SetFloat looks at this field alone, so clearing the two flags would not make an unchanged
    // float go out again.
    m_cachedFloat = kNoFloat;
}

// ---- Effects ----

const char* const NEShaderEffect::kEngineParameterNames[kEngineParameterCount] = {"ViewProjectionMatrix",
                                                                                  "WorldMatrix",
                                                                                  "WorldViewProjectionMatrix",
                                                                                  "ViewMatrix",
                                                                                  "InvViewProjection",
                                                                                  "Camera",
                                                                                  "CameraFar",
                                                                                  "CameraFarPlane",
                                                                                  "Time",
                                                                                  "LightBack"};

NEShaderEffect::~NEShaderEffect()
{
    Release();
}

// The members are set before the first lookup because GetHandle asks m_effect. An effect bound
// earlier must be released beforehand, since the pointer is simply overwritten.
void NEShaderEffect::Bind(ID3DXEffect* effect, const std::string& name, const std::string& path,
                          IDirect3DDevice9* device, ID3DXEffectPool* pool)
{
    m_filePath = path;
    m_name = name;
    m_effect = effect;
    m_device = device;
    m_pool = pool;
    // Nothing is logged for engine parameters an effect does not declare: most declare few.
    for (int i = 0; i < kEngineParameterCount; ++i)
        m_engineHandles[i] = GetHandle(kEngineParameterNames[i], false);
    BindLights();
    m_reportMissing = true;
}

// The light array: "Light[0]", "Light[1]", ... up to the first index the effect lacks.
void NEShaderEffect::BindLights()
{
    // This list only points at handles that m_handles owns, so it can be dropped and rebuilt
    // without touching them.
    m_lightHandles.Free();
    m_lightCount = 0;
    if (!m_effect) return;
    for (int i = 0;; ++i)
    {
        char name[kLightNameLength];
        std::snprintf(name, sizeof name, "Light[%i]", i);
        // The effect itself is asked, not GetHandle, which also returns handles left from before a
        // reload. If a new file has two lights where the old had four, "Light[2]" fails here and
        // the count is 2, although its handle object still exists.
        if (!m_effect->GetParameterByName(nullptr, name)) break;
        NEShaderHandle* handle = GetHandle(name, false);
        if (!handle) break;
        m_lightHandles.Append(handle);
        ++m_lightCount;
    }
}

bool NEShaderEffect::Reload()
{
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    D3DXCreateEffectFromFileA(m_device, m_filePath.c_str(), nullptr, nullptr, kCompileFlags, m_pool, &effect,
                              &errors);
    // Compiler text of any sort rejects the new effect, even when an effect came with it; that one
    // is released here so it does not leak.
    if (errors)
    {
        const char* text = static_cast<const char*>(errors->GetBufferPointer());
        NEDebugOutput::Write("[Shader] Reload error:");
        NEDebugOutput::Write("%s", std::string(text, strnlen(text, errors->GetBufferSize())).c_str());
        errors->Release();
        if (effect) effect->Release();
        return false; // the old effect stays in use
    }
    // Neither text nor effect: the reload fails without a log line.
    if (!effect) return false;

    // The old effect goes only now, when its replacement exists, so each failure above leaves the
    // handles and the current effect as they were.
    if (m_effect) m_effect->Release();
    m_effect = effect;
    for (NEShaderHandle* handle : m_handles)
    {
        // A D3DXHANDLE belongs to the effect that gave it out, so each one is looked up again by
        // name. A parameter the new file lacks gets null, which Usable turns into a setter that
        // does nothing. The caches are reset because their values went to the old effect.
        handle->m_handle = m_effect->GetParameterByName(nullptr, handle->m_name.c_str());
        handle->Reset();
    }
    // The new file may declare another number of lights.
    const bool report = m_reportMissing;
    m_reportMissing = false;
    BindLights();
    m_reportMissing = report;
    m_needsCommit = true;
    NEDebugOutput::Write("[Shader] Reloaded shader [ %s ]", m_name.c_str());
    return true;
}

// May run twice, as it does when the destructor follows an explicit call: the pointer is nulled
// and the lists are emptied. The device and the pool are not owned and keep their references.
void NEShaderEffect::Release()
{
    if (m_effect) m_effect->Release();
    m_effect = nullptr;
    m_handles.Clear();
    m_handles.Free();
    m_lightHandles.Free();
    m_lightCount = 0;
    for (NEShaderHandle*& handle : m_engineHandles) handle = nullptr;
    m_filePath.clear();
    m_name.clear();
}

// Names are compared whole and by case. A name that is not found is not remembered, so each
// further request asks the effect again and logs again.
NEShaderHandle* NEShaderEffect::GetHandle(const char* name, bool keep)
{
    if (!name) return nullptr;
    for (NEShaderHandle* handle : m_handles)
        if (handle->m_name == name) return handle;
    D3DXHANDLE found = m_effect ? m_effect->GetParameterByName(nullptr, name) : nullptr;
    if (!found)
    {
        if (m_reportMissing)
            NEDebugOutput::Write("[Shader][ERROR] Could not find handle [ %s ] in [ %s ]", name,
                                 m_name.c_str());
        return nullptr;
    }
    return m_handles.AddNew(name, found, keep);
}

// The effect gives a pass handle for a name but no index, so the index is found by comparing that
// handle with the one at each position: the third pass matches at i = 2. A result of 0 can mean
// the first pass or a failed search; the log line tells them apart.
int NEShaderEffect::GetPass(const char* name)
{
    if (m_effect && name)
    {
        D3DXHANDLE technique = m_effect->GetTechnique(0);
        D3DXHANDLE pass = m_effect->GetPassByName(technique, name);
        if (pass)
            for (int i = 0; i < kMaxPasses; ++i)
                if (m_effect->GetPass(technique, static_cast<UINT>(i)) == pass) return i;
    }
    NEDebugOutput::Write("[Shader][ERROR] Could not find pass [ %s ] in [ %s ], defaulting to 0.",
                         name ? name : "", m_name.c_str());
    return 0;
}

// The copy is stored after the send, so the next call compares with what went out. Sending {1, 2,
// 3} twice through SetVector3 makes one effect call; the second returns at the first line and
// leaves m_needsCommit alone.
template<typename Send>
void NEShaderEffect::SendCached(NEShaderHandle* handle, const void* data, size_t bytes, Send send)
{
    if (!Usable(handle) || !data || handle->Holds(data, bytes)) return;
    send(handle->m_handle);
    handle->StoreValue(data, bytes);
    m_needsCommit = true;
}

void NEShaderEffect::SetParamValue(NEShaderHandle* handle, const void* data, size_t bytes)
{
    SendCached(handle, data, bytes,
               [&](D3DXHANDLE h) { m_effect->SetValue(h, data, static_cast<UINT>(bytes)); });
}

void NEShaderEffect::SetVector4(NEShaderHandle* handle, const float* xyzw)
{
    SendCached(handle, xyzw, 4 * sizeof(float),
               [&](D3DXHANDLE h)
               {
                   const D3DXVECTOR4 vector(xyzw);
                   m_effect->SetVector(h, &vector);
               });
}

void NEShaderEffect::SetVector3(NEShaderHandle* handle, const float* xyz)
{
    // SetVector would read four floats; SetValue with 12 bytes stays within the three the caller
    // gives.
    SendCached(handle, xyz, 3 * sizeof(float),
               [&](D3DXHANDLE h) { m_effect->SetValue(h, xyz, 3 * sizeof(float)); });
}

void NEShaderEffect::SetVector2(NEShaderHandle* handle, const float* xy)
{
    SendCached(handle, xy, 2 * sizeof(float),
               [&](D3DXHANDLE h) { m_effect->SetValue(h, xy, 2 * sizeof(float)); });
}

// Skips the comparison but still stores the matrix, so a SetMatrix with the same contents right
// after it sends nothing.
void NEShaderEffect::SetMatrixUncached(NEShaderHandle* handle, const D3DXMATRIX* matrix)
{
    if (!Usable(handle) || !matrix) return;
    m_effect->SetMatrix(handle->m_handle, matrix);
    handle->StoreValue(matrix, sizeof(D3DMATRIX));
    m_needsCommit = true;
}

void NEShaderEffect::SetMatrix(NEShaderHandle* handle, const D3DXMATRIX* matrix)
{
    SendCached(handle, matrix, sizeof(D3DMATRIX), [&](D3DXHANDLE h) { m_effect->SetMatrix(h, matrix); });
}

// An unusable handle also gives false, so false alone does not prove that the texture is set.
bool NEShaderEffect::SetTexture(NEShaderHandle* handle, IDirect3DBaseTexture9* texture)
{
    if (!Usable(handle) || handle->HoldsTexture(texture)) return false;
    m_effect->SetTexture(handle->m_handle, texture);
    handle->StoreTexture(texture);
    m_needsCommit = true;
    return true;
}

// The block goes out as 48 raw bytes (12 floats) through SetValue, without the matrix conversion
// of SetMatrix.
void NEShaderEffect::SetObjectMatrix(NEShaderHandle* handle, const float* block)
{
    const size_t bytes = kObjectBlockFloats * sizeof(float);
    SendCached(handle, block, bytes,
               [&](D3DXHANDLE h) { m_effect->SetValue(h, block, static_cast<UINT>(bytes)); });
}

void NEShaderEffect::SetFloat(NEShaderHandle* handle, float value)
{
    // An unordered comparison (a NaN on either side) counts as a change.
    if (!Usable(handle) ||
        (!std::isunordered(value, handle->m_cachedFloat) && value == handle->m_cachedFloat))
        return;
    handle->m_cachedFloat = value;
    m_effect->SetFloat(handle->m_handle, value);
    m_needsCommit = true;
}

// The array must hold at least as many floats as kind says: kind 3 reads values[0] to values[2].
void NEShaderEffect::SetParam(NEShaderHandle* handle, int kind, const float* values)
{
    if (!values) return;
    switch (kind)
    {
        case 1:
            SetFloat(handle, values[0]);
            break;
        case 2:
            SetVector2(handle, values);
            break;
        case 3:
            SetVector3(handle, values);
            break;
        case 4:
            SetVector4(handle, values);
            break;
        default:
            break;
    }
}

void NEShaderEffect::ResetCachedValues()
{
    for (NEShaderHandle* handle : m_handles)
        if (handle->m_resetEachFrame) handle->Reset();
}

// The caller has called Begin, has set the vertex stream and calls End later. Two strip triangles
// read four vertices, starting at vertex 0. m_needsCommit is left as it is.
void NEShaderEffect::DrawQuadPass(int pass)
{
    if (!m_effect || !m_device) return;
    m_effect->CommitChanges();
    m_effect->BeginPass(static_cast<UINT>(pass));
    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    m_effect->EndPass();
}

// Needs no CommitChanges, because BeginPass applies the values set before it. With flags 0, Begin
// saves the device state and End restores it.
void NEShaderEffect::DrawQuad(int pass)
{
    if (!m_effect || !m_device) return;
    m_effect->Begin(nullptr, 0);
    m_effect->BeginPass(static_cast<UINT>(pass));
    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    m_effect->EndPass();
    m_effect->End();
}

// CommitChanges matters inside an open pass: values set after BeginPass reach the device through
// it, so this belongs before the draw call.
void NEShaderEffect::CommitIfNeeded()
{
    if (!m_needsCommit || !m_effect) return;
    m_effect->CommitChanges();
    m_needsCommit = false;
}

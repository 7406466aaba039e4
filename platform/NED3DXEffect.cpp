// Effects of the headless stand-in: compiled effect files are opaque here, so an effect is a record of
// parameter values and of the Begin/pass/commit sequence, shaped by what tests declare for its file.
#include "platform/NED3D9Device.h"
#include "platform/NED3DX.h"
#include "platform/NEPath.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace
{

// Test controls file a declaration under a bare file name, and D3DXCreateEffectFromFileA copies
// the matching one into each new effect, so a file has to be declared before it is loaded. The
// effect then answers name queries from its copy and hands out handles that are pointers to its
// own strings. Setters find a parameter by such a handle and keep the bytes or the texture, which
// the NED3D9Test functions read back by name. Most calls open with a NED3D9Call, whose injected
// result comes before the usual outcome.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
// Bounds the growth in BeginPass, so a wild index such as 0xFFFFFFFF cannot fill memory with
// passes.
constexpr UINT kUndeclaredPassLimit = 100; // the passes an undeclared effect can be made to have

// Guards g_declarations alone. Effects work from their own copies and need no lock after creation.
std::mutex g_declarationMutex;
std::map<std::string, NED3D9Test::EffectDeclaration> g_declarations; // by lower-case file name

// Cuts at the last slash of either kind and lowers the rest: "Data\FX\Water.fxo" becomes
// "water.fxo". Files of the same name in different directories therefore share one declaration.
std::string LowerFileName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may have.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Answers a copy made under the lock, so a later DeclareEffect or ClearEffectDeclarations cannot
// alter it. An unknown file gives a default declaration.
NED3D9Test::EffectDeclaration DeclarationFor(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_declarationMutex);
    auto found = g_declarations.find(LowerFileName(path));
    return found == g_declarations.end() ? NED3D9Test::EffectDeclaration() : found->second;
}

bool Contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The vector is sized once and zero-filled, then never resized, so the pointer handed out holds
// for the buffer's lifetime.
class NED3DXBuffer final : public NED3D9Counted<ID3DXBuffer>
{
public:
    explicit NED3DXBuffer(size_t bytes) : m_bytes(bytes) {}

    LPVOID GetBufferPointer() override { return m_bytes.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

class NED3DXEffectPool final : public NED3D9Counted<ID3DXEffectPool>
{
};

// A pass can be open (m_pass >= 0) only while m_begun is true: BeginPass demands m_begun and End
// refuses while a pass is open. Parameters and passes are added but never removed, which keeps the
// handles valid until the effect is destroyed.
class NED3DXEffect final : public NED3D9Counted<ID3DXEffect>
{
public:
    NED3DXEffect(IDirect3DDevice9* device, ID3DXEffectPool* pool, std::string file,
                 NED3D9Test::EffectDeclaration declaration)
        : m_device(device), m_pool(pool), m_file(std::move(file)), m_declaration(std::move(declaration))
    {
        m_device->AddRef();
        if (m_pool) m_pool->AddRef();
        // Reads the member, since the argument of the same type has been moved from. A non-empty
        // list fixes the passes for good: GetPass, GetPassByName and BeginPass add passes only
        // when none were declared.
        for (const std::string& pass : m_declaration.passes) AddPass(pass);
    }

    // The device reference goes last, so the device is still held while the textures and the pool
    // are released.
    ~NED3DXEffect() override
    {
        for (auto& entry : m_parameters)
            if (entry.second.texture) entry.second.texture->Release();
        if (m_pool) m_pool->Release();
        m_device->Release();
    }

    // An unchecked cast: the pointer must come from D3DXCreateEffectFromFileA.
    static NED3DXEffect* From(ID3DXEffect* effect) { return static_cast<NED3DXEffect*>(effect); }

    HRESULT GetDevice(IDirect3DDevice9** device) override
    {
        if (!device) return D3DERR_INVALIDCALL;
        m_device->AddRef();
        *device = m_device;
        return D3D_OK;
    }

    // An effect created without a pool answers D3D_OK and a null pool; otherwise the caller
    // receives a reference to release.
    HRESULT GetPool(ID3DXEffectPool** pool) override
    {
        if (!pool) return D3DERR_INVALIDCALL;
        if (m_pool) m_pool->AddRef();
        *pool = m_pool;
        return D3D_OK;
    }

    // Plain names exist unless declared missing, while names with a '[' exist only if declared: by
    // default "Lights" is found and "Lights[0]" is not. The first successful query creates the
    // parameter, and setters work only after it.
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override
    {
        NED3D9Call call(this, "GetParameterByName", {NED3D9Ptr(parent), NED3D9Text(name)});
        if (call.Injected() || parent || !name || !*name) return Missing(call);
        const bool indexed = std::strchr(name, '[') != nullptr;
        if (indexed ? !Contains(m_declaration.indexedParameters, name)
                    : Contains(m_declaration.missingParameters, name))
            return Missing(call);
        // try_emplace leaves an existing entry and its value alone, so asking twice gives the same
        // handle.
        auto found = m_parameters.try_emplace(name).first;
        D3DXHANDLE handle = found->first.c_str();
        m_byHandle[handle] = &found->second;
        return handle;
    }

    D3DXHANDLE GetTechnique(UINT index) override
    {
        NED3D9Call call(this, "GetTechnique", {NED3D9Int(index)});
        if (call.Injected() || index != 0) return Missing(call);
        return m_technique.c_str();
    }

    // PassCount is at least 1, so index 0 is accepted even while m_passes is empty; the entry must
    // then be made before it is indexed.
    D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override
    {
        NED3D9Call call(this, "GetPass", {NED3D9Ptr(technique), NED3D9Int(index)});
        if (call.Injected() || technique != m_technique.c_str() || index >= PassCount()) return Missing(call);
        if (m_passes.empty()) AddPass(""); // pass 0, not yet named
        return m_passes[index].handle.c_str();
    }

    // On an undeclared effect, GetPass(0) makes an unnamed pass, asking for "Glow" then names it,
    // and asking for "Blur" adds a second one. Asking for either again finds the same handle.
    D3DXHANDLE GetPassByName(D3DXHANDLE technique, LPCSTR name) override
    {
        NED3D9Call call(this, "GetPassByName", {NED3D9Ptr(technique), NED3D9Text(name)});
        if (call.Injected() || technique != m_technique.c_str() || !name || !*name) return Missing(call);
        for (const Pass& pass : m_passes)
            if (pass.name == name) return pass.handle.c_str();
        // A declared list is complete, so a name outside it is missing and not added.
        if (!m_declaration.passes.empty()) return Missing(call);
        // An undeclared effect names its passes in the order they are asked for.
        if (m_passes.size() == 1 && m_passes.front().name.empty())
            m_passes.front().name = name;
        else
            AddPass(name);
        return m_passes.back().handle.c_str();
    }

    HRESULT SetValue(D3DXHANDLE parameter, LPCVOID data, UINT bytes) override
    {
        NED3D9Call call(this, "SetValue", {NameOf(parameter), NED3D9Ptr(data), NED3D9Int(bytes)});
        return call.Return(Store(call, parameter, data, bytes));
    }

    HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) override
    {
        NED3D9Call call(this, "SetFloat", {NameOf(parameter), NED3D9Float(value)});
        return call.Return(Store(call, parameter, &value, sizeof value));
    }

    HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) override
    {
        NED3D9Call call(this, "SetVector", {NameOf(parameter)});
        // A null vector adds no numbers to the log and is then refused by Store.
        if (vector)
            for (float f : {vector->x, vector->y, vector->z, vector->w}) call.AddArg(NED3D9Float(f));
        return call.Return(Store(call, parameter, vector, sizeof(D3DXVECTOR4)));
    }

    // Logs the 16 elements row by row after the name, and stores them as 64 bytes.
    HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) override
    {
        NED3D9Call call(this, "SetMatrix", {NameOf(parameter)});
        if (matrix)
            for (const float* row : matrix->m)
                for (int c = 0; c < 4; ++c) call.AddArg(NED3D9Float(row[c]));
        return call.Return(Store(call, parameter, matrix, sizeof(D3DMATRIX)));
    }

    HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) override
    {
        NED3D9Call call(this, "SetTexture", {NameOf(parameter), NED3D9Ptr(texture)});
        if (call.Injected()) return call.InjectedResult();
        Parameter* found = Find(parameter);
        if (!found) return call.Return(D3DERR_INVALIDCALL);
        // Taking the new reference before dropping the old one matters when the same texture is
        // set again: releasing first could destroy it if the effect held the last reference.
        if (texture) texture->AddRef();
        if (found->texture) found->texture->Release();
        found->texture = texture;
        return call.Return(D3D_OK);
    }

    HRESULT Begin(UINT* passes, DWORD flags) override
    {
        NED3D9Call call(this, "Begin", {NED3D9Ptr(passes), NED3D9Int(flags)});
        if (call.Injected()) return call.InjectedResult();
        if (m_begun) return call.Return(D3DERR_INVALIDCALL);
        m_begun = true;
        // An undeclared effect with no passes yet reports 1, and BeginPass may still add more
        // afterwards.
        if (passes) *passes = PassCount();
        return call.Return(D3D_OK);
    }

    HRESULT BeginPass(UINT pass) override
    {
        NED3D9Call call(this, "BeginPass", {NED3D9Int(pass)});
        if (call.Injected()) return call.InjectedResult();
        if (!m_begun || m_pass >= 0) return call.Return(D3DERR_INVALIDCALL);
        // An undeclared effect has every pass it is asked to draw, so code drawing by pass index needs
        // no declaration; the passes it makes for that are unnamed.
        if (m_declaration.passes.empty() && pass < kUndeclaredPassLimit)
            while (m_passes.size() <= pass) AddPass("");
        // With no declaration, BeginPass(2) on a fresh effect has just made passes 0 to 2 and gets
        // through, while BeginPass(100) made none and fails here. An effect declared with two
        // passes takes only 0 and 1.
        if (pass >= PassCount()) return call.Return(D3DERR_INVALIDCALL);
        m_pass = static_cast<int>(pass);
        return call.Return(D3D_OK);
    }

    // Succeeds with or without an open pass. Setters store at once, so there is nothing pending to
    // send.
    HRESULT CommitChanges() override
    {
        NED3D9Call call(this, "CommitChanges", {});
        if (call.Injected()) return call.InjectedResult();
        return call.Return(D3D_OK);
    }

    HRESULT EndPass() override
    {
        NED3D9Call call(this, "EndPass", {});
        if (call.Injected()) return call.InjectedResult();
        if (m_pass < 0) return call.Return(D3DERR_INVALIDCALL);
        m_pass = -1;
        return call.Return(D3D_OK);
    }

    // Refused while a pass is open, and the state stays as it was, so EndPass can still follow.
    HRESULT End() override
    {
        NED3D9Call call(this, "End", {});
        if (call.Injected()) return call.InjectedResult();
        if (!m_begun || m_pass >= 0) return call.Return(D3DERR_INVALIDCALL);
        m_begun = false;
        return call.Return(D3D_OK);
    }

    // Values, textures and handles all survive a lost device and its reset.
    HRESULT OnLostDevice() override
    {
        NED3D9Call call(this, "OnLostDevice", {});
        return call.Injected() ? call.InjectedResult() : D3D_OK;
    }

    HRESULT OnResetDevice() override
    {
        NED3D9Call call(this, "OnResetDevice", {});
        return call.Injected() ? call.InjectedResult() : D3D_OK;
    }

    // For the test controls.
    const std::string& File() const { return m_file; }
    bool Begun() const { return m_begun; }
    int OpenPass() const { return m_pass; }
    // Null means the parameter was never looked up; an empty vector means it was, but holds no
    // value. The pointer leads into the effect, and later setters change what it shows.
    const std::vector<uint8_t>* ValueOf(const std::string& name) const
    {
        auto found = m_parameters.find(name);
        return found == m_parameters.end() ? nullptr : &found->second.value;
    }
    // No reference is added, so the caller must not release the result.
    IDirect3DBaseTexture9* TextureOf(const std::string& name) const
    {
        auto found = m_parameters.find(name);
        return found == m_parameters.end() ? nullptr : found->second.texture;
    }

private:
    struct Pass
    {
        std::string handle; // never changes, so handles given out stay valid
        std::string name;
    };

    // The two fields are independent: SetTexture leaves value alone, and the other setters leave
    // texture alone.
    struct Parameter
    {
        std::vector<uint8_t> value;
        IDirect3DBaseTexture9* texture = nullptr; // one reference held
    };

    // Handle queries have no HRESULT to return, so the failure goes to the call and the caller
    // sees null.
    static D3DXHANDLE Missing(NED3D9Call& call)
    {
        call.Return(D3DERR_NOTFOUND);
        return nullptr;
    }

    // The number is the count before the insertion, so handles run "pass0", "pass1" and match the
    // pass index.
    void AddPass(const std::string& name)
    {
        m_passes.push_back({"pass" + std::to_string(m_passes.size()), name});
    }

    UINT PassCount() const { return std::max<UINT>(1, static_cast<UINT>(m_passes.size())); }

    // Looks up the pointer itself, not its text: a string literal spelling a parameter's name is
    // not a handle.
    Parameter* Find(D3DXHANDLE handle)
    {
        auto found = m_byHandle.find(handle);
        return found == m_byHandle.end() ? nullptr : found->second;
    }

    // Handles are logged by their parameter's name; a handle this effect never gave out as null.
    NED3D9Test::Value NameOf(D3DXHANDLE handle)
    {
        // A known handle points at the parameter's zero-terminated name, so it can be logged as
        // text; an unknown pointer is never read as a string.
        return Find(handle) ? NED3D9Text(handle) : NED3D9Ptr(handle);
    }

    // Replaces the whole value with no check of type or size: SetFloat after SetMatrix leaves 4
    // bytes, not 64. The caller passes the result on to call.Return.
    HRESULT Store(const NED3D9Call& call, D3DXHANDLE handle, const void* data, size_t bytes)
    {
        if (call.Injected()) return call.InjectedResult();
        Parameter* found = Find(handle);
        if (!found || !data) return D3DERR_INVALIDCALL;
        const auto* begin = static_cast<const uint8_t*>(data);
        found->value.assign(begin, begin + bytes);
        return D3D_OK;
    }

    IDirect3DDevice9* m_device;
    ID3DXEffectPool* m_pool;
    std::string m_file;
    NED3D9Test::EffectDeclaration m_declaration;
    // Handles point at names that stay where they are: map keys and deque elements.
    std::map<std::string, Parameter> m_parameters;
    std::unordered_map<D3DXHANDLE, Parameter*> m_byHandle;
    const std::string m_technique = "technique0";
    // A deque does not move its elements when it grows at the end. A vector would, and short
    // handles such as "pass0" may be stored inside the string object, so handles given out would
    // dangle.
    std::deque<Pass> m_passes;
    bool m_begun = false;
    int m_pass = -1;
};

} // namespace

HRESULT D3DXCreateBuffer(DWORD bytes, ID3DXBuffer** buffer)
{
    NED3D9Call call(nullptr, "D3DXCreateBuffer", {NED3D9Int(bytes), NED3D9Ptr(buffer)});
    // Cleared before any failure can return, so the caller never keeps a stale pointer.
    if (buffer) *buffer = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!buffer) return call.Return(D3DERR_INVALIDCALL);
    *buffer = new NED3DXBuffer(bytes);
    return call.Return(D3D_OK);
}

HRESULT D3DXCreateEffectPool(ID3DXEffectPool** pool)
{
    NED3D9Call call(nullptr, "D3DXCreateEffectPool", {NED3D9Ptr(pool)});
    if (pool) *pool = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!pool) return call.Return(D3DERR_INVALIDCALL);
    *pool = new NED3DXEffectPool();
    return call.Return(D3D_OK);
}

// Only the file's existence is tested; its contents are not read, and defines, include and flags
// are just logged.
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, LPCSTR srcFile, const D3DXMACRO* defines,
                                  ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool,
                                  ID3DXEffect** effect, ID3DXBuffer** compilationErrors)
{
    NED3D9Call call(device, "D3DXCreateEffectFromFileA",
                    {NED3D9Ptr(device), NED3D9Text(srcFile), NED3D9Ptr(defines), NED3D9Ptr(include),
                     NED3D9Int(flags), NED3D9Ptr(pool), NED3D9Ptr(effect), NED3D9Ptr(compilationErrors)});
    if (effect) *effect = nullptr;
    if (compilationErrors) *compilationErrors = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!device || !srcFile || !effect) return call.Return(D3DERR_INVALIDCALL);
    // A directory counts as missing. The code is the HRESULT form of the Windows file-not-found
    // error. This test precedes the declaration, so a declared compile error shows only for a file
    // that exists.
    if (!NEPlatformFileExists(srcFile) || NEPlatformIsDirectory(srcFile)) return call.Return(kFileNotFound);

    NED3D9Test::EffectDeclaration declaration = DeclarationFor(srcFile);
    if (!declaration.compileError.empty())
    {
        if (compilationErrors)
        {
            const std::string& text = declaration.compileError;
            // One byte more than the text, for the terminating zero: "abc" gives a buffer of size
            // 4.
            auto* buffer = new NED3DXBuffer(text.size() + 1);
            std::memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
            *compilationErrors = buffer;
        }
        return call.Return(E_FAIL);
    }
    *effect = new NED3DXEffect(device, pool, srcFile, std::move(declaration));
    return call.Return(D3D_OK);
}

namespace NED3D9Test
{

// Replaces any earlier declaration for the name; effects already loaded keep the one they copied.
void DeclareEffect(const std::string& fileName, const EffectDeclaration& declaration)
{
    std::lock_guard<std::mutex> lock(g_declarationMutex);
    g_declarations[LowerFileName(fileName)] = declaration;
}

void ClearEffectDeclarations()
{
    std::lock_guard<std::mutex> lock(g_declarationMutex);
    g_declarations.clear();
}

// The path as it was given at creation, with its directory and case.
std::string EffectFile(ID3DXEffect* effect)
{
    return effect ? NED3DXEffect::From(effect)->File() : std::string();
}

// Answers a copy, empty for a null effect, an unknown parameter or one without a value. After
// SetFloat it holds the 4 bytes of the float.
std::vector<uint8_t> EffectValue(ID3DXEffect* effect, const std::string& parameter)
{
    const std::vector<uint8_t>* value = effect ? NED3DXEffect::From(effect)->ValueOf(parameter) : nullptr;
    return value ? *value : std::vector<uint8_t>();
}

IDirect3DBaseTexture9* EffectTexture(ID3DXEffect* effect, const std::string& parameter)
{
    return effect ? NED3DXEffect::From(effect)->TextureOf(parameter) : nullptr;
}

bool EffectBegun(ID3DXEffect* effect)
{
    return effect && NED3DXEffect::From(effect)->Begun();
}

// -1 stands both for a null effect and for no open pass.
int EffectPass(ID3DXEffect* effect)
{
    return effect ? NED3DXEffect::From(effect)->OpenPass() : -1;
}

} // namespace NED3D9Test

// The call log of the headless Direct3D stand-in and its process-wide test settings.
#include "platform/NED3D9Device.h"
#include "platform/NED3D9Test.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace
{

constexpr size_t kDefaultLogLimit = 8192; // a few frames of a running game, in bounded memory
constexpr uint64_t kDefaultVideoMemory = 512ull << 20;

// A planned failure: the next `skip` calls pass, then `count` calls fail with `result`. Stored
// entries have a count above zero and a skip of zero or more.
struct Injection
{
    HRESULT result;
    int count;
    int skip;
};

// Guards all the mutable state below except g_liveObjects, which is atomic. It is not recursive,
// so code that holds it must not call a function here that locks it again.
std::mutex g_mutex;
std::deque<NED3D9Test::Call> g_log;
size_t g_limit = kDefaultLogLimit;
// Counts finished calls, including those dropped from g_log or never stored there.
uint64_t g_count = 0;
std::map<std::string, Injection> g_injections;
std::vector<NED3D9Test::Adapter> g_adapters;
bool g_adaptersSet = false; // an empty list set by a test means no adapter at all
uint64_t g_videoMemory = kDefaultVideoMemory;
std::atomic<int> g_liveObjects{0};

std::vector<NED3D9Test::Adapter> DefaultAdapters()
{
    NED3D9Test::Adapter adapter;
    adapter.description = "NE Headless Display Adapter";
    return {adapter};
}

// The caller must hold g_mutex. Writes *result only when it returns true. With skip 1 and count 2,
// the first call passes, the second and third fail, and the entry is erased on the third, so the
// fourth passes.
bool TakeInjection(const std::string& name, HRESULT* result)
{
    auto found = g_injections.find(name);
    if (found == g_injections.end()) return false;
    if (found->second.skip > 0)
    {
        --found->second.skip;
        return false;
    }
    *result = found->second.result;
    if (--found->second.count <= 0) g_injections.erase(found);
    return true;
}

struct NamedValue
{
    DWORD value;
    const char* name;
};

// A state without an entry here is still logged, as its plain number.
const NamedValue kRenderStateNames[] = {
    {D3DRS_ZENABLE, "D3DRS_ZENABLE"},
    {D3DRS_FILLMODE, "D3DRS_FILLMODE"},
    {D3DRS_SHADEMODE, "D3DRS_SHADEMODE"},
    {D3DRS_ZWRITEENABLE, "D3DRS_ZWRITEENABLE"},
    {D3DRS_ALPHATESTENABLE, "D3DRS_ALPHATESTENABLE"},
    {D3DRS_LASTPIXEL, "D3DRS_LASTPIXEL"},
    {D3DRS_SRCBLEND, "D3DRS_SRCBLEND"},
    {D3DRS_DESTBLEND, "D3DRS_DESTBLEND"},
    {D3DRS_CULLMODE, "D3DRS_CULLMODE"},
    {D3DRS_ZFUNC, "D3DRS_ZFUNC"},
    {D3DRS_ALPHAREF, "D3DRS_ALPHAREF"},
    {D3DRS_ALPHAFUNC, "D3DRS_ALPHAFUNC"},
    {D3DRS_DITHERENABLE, "D3DRS_DITHERENABLE"},
    {D3DRS_ALPHABLENDENABLE, "D3DRS_ALPHABLENDENABLE"},
    {D3DRS_FOGENABLE, "D3DRS_FOGENABLE"},
    {D3DRS_SPECULARENABLE, "D3DRS_SPECULARENABLE"},
    {D3DRS_STENCILENABLE, "D3DRS_STENCILENABLE"},
    {D3DRS_STENCILFUNC, "D3DRS_STENCILFUNC"},
    {D3DRS_STENCILREF, "D3DRS_STENCILREF"},
    {D3DRS_LIGHTING, "D3DRS_LIGHTING"},
    {D3DRS_AMBIENT, "D3DRS_AMBIENT"},
    {D3DRS_COLORVERTEX, "D3DRS_COLORVERTEX"},
    {D3DRS_NORMALIZENORMALS, "D3DRS_NORMALIZENORMALS"},
    {D3DRS_POINTSIZE, "D3DRS_POINTSIZE"},
    {D3DRS_POINTSPRITEENABLE, "D3DRS_POINTSPRITEENABLE"},
    {D3DRS_MULTISAMPLEANTIALIAS, "D3DRS_MULTISAMPLEANTIALIAS"},
    {D3DRS_COLORWRITEENABLE, "D3DRS_COLORWRITEENABLE"},
    {D3DRS_BLENDOP, "D3DRS_BLENDOP"},
    {D3DRS_SCISSORTESTENABLE, "D3DRS_SCISSORTESTENABLE"},
    {D3DRS_SLOPESCALEDEPTHBIAS, "D3DRS_SLOPESCALEDEPTHBIAS"},
    {D3DRS_TWOSIDEDSTENCILMODE, "D3DRS_TWOSIDEDSTENCILMODE"},
    {D3DRS_SRGBWRITEENABLE, "D3DRS_SRGBWRITEENABLE"},
    {D3DRS_DEPTHBIAS, "D3DRS_DEPTHBIAS"},
    {D3DRS_SEPARATEALPHABLENDENABLE, "D3DRS_SEPARATEALPHABLENDENABLE"},
};

const char* RenderStateName(int64_t state)
{
    for (const NamedValue& entry : kRenderStateNames)
        if (entry.value == state) return entry.name;
    return nullptr;
}

std::string ResultName(HRESULT result)
{
    static const struct
    {
        HRESULT result;
        const char* name;
    } kNames[] = {{D3D_OK, "D3D_OK"},
                  {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
                  {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
                  {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
                  {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
                  {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
                  {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
                  {E_FAIL, "E_FAIL"},
                  {E_OUTOFMEMORY, "E_OUTOFMEMORY"}};
    for (const auto& entry : kNames)
        if (entry.result == result) return entry.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string ValueText(const NED3D9Test::Value& value)
{
    // The longest formatted text is a rectangle: four numbers of up to 11 characters and 8 of
    // punctuation make 52. Text values bypass the buffer, so their length is not limited by it.
    char text[96];
    switch (value.kind)
    {
        case NED3D9Test::Value::kInteger:
            std::snprintf(text, sizeof text, "%" PRId64, value.integer);
            return text;
        case NED3D9Test::Value::kFloat:
            std::snprintf(text, sizeof text, "%g", value.real);
            return text;
        case NED3D9Test::Value::kPointer:
            // Handled apart because what %p prints for null differs between C libraries.
            if (!value.pointer) return "null";
            std::snprintf(text, sizeof text, "%p", value.pointer);
            return text;
        case NED3D9Test::Value::kRect:
            std::snprintf(text, sizeof text, "{%d, %d, %d, %d}", static_cast<int>(value.rect.left),
                          static_cast<int>(value.rect.top), static_cast<int>(value.rect.right),
                          static_cast<int>(value.rect.bottom));
            return text;
        case NED3D9Test::Value::kText:
            return "\"" + value.text + "\"";
    }
    return "";
}

} // namespace

// ---- Values and calls ----

NED3D9Test::Value NED3D9Int(int64_t value)
{
    NED3D9Test::Value v;
    v.kind = NED3D9Test::Value::kInteger;
    v.integer = value;
    return v;
}

NED3D9Test::Value NED3D9Float(double value)
{
    NED3D9Test::Value v;
    v.kind = NED3D9Test::Value::kFloat;
    v.real = value;
    return v;
}

NED3D9Test::Value NED3D9Ptr(const void* value)
{
    NED3D9Test::Value v;
    v.kind = NED3D9Test::Value::kPointer;
    v.pointer = value;
    return v;
}

// Copies the rectangle, so the log does not depend on the caller's memory. A null rectangle is
// recorded as a null pointer and prints as null.
NED3D9Test::Value NED3D9Rect(const RECT* rect)
{
    if (!rect) return NED3D9Ptr(nullptr);
    NED3D9Test::Value v;
    v.kind = NED3D9Test::Value::kRect;
    v.rect = *rect;
    return v;
}

NED3D9Test::Value NED3D9Text(const char* text)
{
    if (!text) return NED3D9Ptr(nullptr);
    NED3D9Test::Value v;
    v.kind = NED3D9Test::Value::kText;
    v.text = text;
    return v;
}

// Lives for the length of one API call. A matching injection is used up here, before the call does
// its work, while the log entry is written by the destructor. Nested calls therefore appear in the
// log before the call that made them.
NED3D9Call::NED3D9Call(const void* object, const char* name, std::initializer_list<NED3D9Test::Value> args)
{
    m_call.object = object;
    m_call.name = name;
    m_call.args = args;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_injected = TakeInjection(m_call.name, &m_result);
}

NED3D9Call::~NED3D9Call()
{
    m_call.result = m_result;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_count;
    // With a limit of zero the size test below would be true for an empty log, and pop_front on an
    // empty deque is undefined.
    if (g_limit == 0) return;
    // Removing one entry is enough, because SetCallLogLimit trims the log whenever the limit
    // drops.
    if (g_log.size() >= g_limit) g_log.pop_front();
    g_log.push_back(std::move(m_call));
}

// Appends after the constructor's arguments, so their indexes do not change. The injection was
// already decided by name and is not affected.
void NED3D9Call::AddArg(NED3D9Test::Value value)
{
    m_call.args.push_back(std::move(value));
}

// Returns a copy made under the lock, so a later SetAdapters does not alter a list already handed
// out.
std::vector<NED3D9Test::Adapter> NED3D9ConfiguredAdapters()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_adaptersSet ? g_adapters : DefaultAdapters();
}

uint64_t NED3D9ConfiguredVideoMemory()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_videoMemory;
}

void NED3D9CountObject(int delta)
{
    g_liveObjects += delta;
}

// ---- Test controls ----

namespace NED3D9Test
{

// An index past the end gives 0. The kind is not checked and nothing is converted: on a float
// argument this returns the integer field, not the rounded value. The accessors below work the
// same way.
int64_t Call::Int(size_t index) const
{
    return index < args.size() ? args[index].integer : 0;
}
double Call::Float(size_t index) const
{
    return index < args.size() ? args[index].real : 0.0;
}
const void* Call::Pointer(size_t index) const
{
    return index < args.size() ? args[index].pointer : nullptr;
}
RECT Call::Rect(size_t index) const
{
    return index < args.size() ? args[index].rect : RECT{};
}

const std::string& Call::Text(size_t index) const
{
    // Static because the function returns a reference, which must outlive the call even when the
    // index is out of range.
    static const std::string kEmpty;
    return index < args.size() ? args[index].text : kEmpty;
}

std::string Call::Line() const
{
    std::string line = name + "(";
    const bool namesState = name == "SetRenderState" || name == "GetRenderState";
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (i) line += ", ";
        // Only the first argument of the two render state calls is looked up by name, giving lines
        // such as SetRenderState(D3DRS_ZENABLE, 1) = D3D_OK.
        const char* state = namesState && i == 0 ? RenderStateName(args[i].integer) : nullptr;
        line += state ? state : ValueText(args[i]);
    }
    return line + ") = " + ResultName(result);
}

// Copies the log, oldest call first, so the caller can walk it while other threads add entries. A
// call still in progress is not in it yet.
std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return {g_log.begin(), g_log.end()};
}

std::vector<Call> CallsNamed(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Call> calls;
    for (const Call& call : g_log)
        if (call.name == name) calls.push_back(call);
    return calls;
}

std::vector<std::string> CallNames()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> names;
    names.reserve(g_log.size());
    for (const Call& call : g_log) names.push_back(call.name);
    return names;
}

void ClearCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
    g_count = 0;
}

// Trims at once from the oldest end: a log of five calls with a new limit of 2 keeps the last two.
// Zero empties the log and stops recording, but calls are still counted.
void SetCallLogLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_limit = limit;
    while (g_log.size() > g_limit) g_log.pop_front();
}

// Can exceed the size of Calls(): after five calls with a limit of 2 this returns 5.
uint64_t CallCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

// Replaces any earlier plan for the same name, including what was left of it. Skip 2 with count 1
// fails only the third call from now. A count of zero or less cancels the plan, and a negative
// skip is taken as zero.
void InjectFailure(const std::string& name, HRESULT result, int count, int skip)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (count > 0)
        g_injections[name] = {result, count, skip > 0 ? skip : 0};
    else
        g_injections.erase(name);
}

void ClearFailures()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_injections.clear();
}

// Replaces the whole list. Passing an empty list does not bring back the default adapter; only
// Reset does.
void SetAdapters(const std::vector<Adapter>& adapters)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_adapters = adapters;
    g_adaptersSet = true;
}

std::vector<Adapter> Adapters()
{
    return NED3D9ConfiguredAdapters();
}

void SetVideoMemory(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_videoMemory = bytes;
}

void Reset()
{
    // Runs before the lock is taken, so it does not execute with the non-recursive g_mutex held.
    ClearEffectDeclarations();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
    g_count = 0;
    g_limit = kDefaultLogLimit;
    g_injections.clear();
    g_adapters.clear();
    g_adaptersSet = false;
    g_videoMemory = kDefaultVideoMemory;
}

// Reset leaves this count alone, so objects that are still alive across a Reset remain counted.
int LiveObjects()
{
    return g_liveObjects.load();
}

} // namespace NED3D9Test
